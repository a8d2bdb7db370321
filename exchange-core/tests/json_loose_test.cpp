// Loosely typed members and keyed objects in the record reader.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rr/json.hpp"
#include "rr/json_record.hpp"

namespace {

using rr::json::Loose;
using Kind = rr::json::Loose::Kind;

struct Row {
  Loose a;
  Loose b;
  // Keys stay sorted because this is a `std::map`, so a test can expect one fixed order whatever
  // order the JSON listed them in.
  std::map<std::string, Loose, std::less<>> keyed;
};

constexpr auto describe_json(rr::json::Tag<Row>) {
  using namespace rr::json;
  return record<Row>("Row", field_default("a", &Row::a), field_default("b", &Row::b),
                     field_default("keyed", &Row::keyed));
}

// The same members read from text and from an already parsed value.
template <class T>
std::pair<rr::Result<T>, rr::Result<T>> both(std::string_view text) {
  auto parsed = rr::json::parse(text);
  // A text that does not parse still gives two results: what the text read made of it, and the
  // parser's error standing in for the value read. Dereferencing `parsed` on the next line depends
  // on this early return.
  if (!parsed.ok()) return {rr::json::read<T>(text), parsed.error()};
  return {rr::json::read<T>(text), rr::json::read<T>(*parsed)};
}

TEST(JsonLoose, EveryKindReadsAndAnAbsentMemberStaysAbsent) {
  struct Case {
    const char* json;
    Kind kind;
    const char* text;
  };
  // An object's `text` is its compact JSON with the keys sorted, so `{"z":1,"a":[2]}` is kept as
  // `{"a":[2],"z":1}`. A string's `text` is its content without the quotes.
  const Case cases[] = {
      {R"("1.50")", Kind::String, "1.50"},
      {"true", Kind::Bool, "true"},
      {"null", Kind::Null, "null"},
      {"-12", Kind::Number, "-12"},
      {R"({"z":1,"a":[2]})", Kind::Object, R"({"a":[2],"z":1})"},
  };
  for (const Case& c : cases) {
    auto [from_text, from_value] = both<Row>(std::string(R"({"a":)") + c.json + "}");
    for (const auto* r : {&from_text, &from_value}) {
      ASSERT_TRUE(r->ok()) << c.json << " " << r->error().to_string();
      EXPECT_EQ((*r)->a.kind, c.kind) << c.json;
      EXPECT_EQ((*r)->a.text, c.text) << c.json;
      EXPECT_TRUE((*r)->b.absent());
    }
  }
}

TEST(JsonLoose, NumbersFromTextKeepTheirDigitsAndArraysTheirElements) {
  auto row = rr::json::read<Row>(R"({"a": 123456789.12345678901234 , "b":[1e-7,["x",null],0.10]})");
  ASSERT_TRUE(row.ok()) << row.error().to_string();
  // The 23 digits survive because the text reader keeps the token's characters; a double, which
  // holds about 17 significant digits, would have lost the last ones. The blanks around the number
  // are not part of it.
  EXPECT_EQ(row->a.text, "123456789.12345678901234");
  ASSERT_TRUE(row->b.is_array());
  ASSERT_EQ(row->b.elements.size(), 3u);
  EXPECT_EQ(row->b.at(0)->text, "1e-7");
  EXPECT_EQ(row->b.at(2)->text, "0.10");
  EXPECT_EQ(*row->b.at(1)->at(0)->as_string(), "x");
  EXPECT_EQ(row->b.at(3), nullptr);
  EXPECT_EQ(rr::json::write(row->b), R"([1e-7,["x",null],0.10])");
  // A parsed value holds a binary number already: it reads in its shortest form.
  auto tree = rr::json::read<Row>(*rr::json::parse(R"({"a":0.10,"b":7})"));
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->a.text, "0.1");
  EXPECT_EQ(tree->b.text, "7");
}

TEST(JsonLoose, AMalformedNumberIsStillASyntaxError) {
  auto row = rr::json::read<Row>(R"({"a":-})");
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().kind, rr::ErrorKind::Deserialization);
}

TEST(JsonKeyedObject, MembersComeInKeyOrderFromTextAndValue) {
  auto [from_text, from_value] = both<Row>(R"({"keyed":{"ZUSD":"1","XXBT":2,"ETH":null}})");
  for (const auto* r : {&from_text, &from_value}) {
    ASSERT_TRUE(r->ok()) << r->error().to_string();
    std::string keys;
    for (const auto& [key, value] : (*r)->keyed) keys += key + "=" + value.text + ";";
    EXPECT_EQ(keys, "ETH=null;XXBT=2;ZUSD=1;");
  }
}

TEST(JsonKeyedObject, ARepeatedKeyInTextFailsWithItsPosition) {
  auto r = rr::json::read<Row>(R"({"keyed":{"a":1,"b":2,"a":3}})");
  ASSERT_FALSE(r.ok());
  // Column 23 is the opening quote of the second `a`: the nested object opens at column 10, and
  // the members `"a":1,` and `"b":2,` take columns 11 to 22.
  EXPECT_EQ(r.error().message, "duplicate field `a` at line 1 column 23");
  // A parsed value kept the last one.
  auto tree = rr::json::read<Row>(*rr::json::parse(R"({"keyed":{"a":1,"b":2,"a":3}})"));
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->keyed.at("a").text, "3");
}

TEST(JsonKeyedObject, ANonObjectIsATypeError) {
  auto [from_text, from_value] = both<Row>(R"({"keyed":[1]})");
  ASSERT_FALSE(from_text.ok());
  EXPECT_EQ(from_text.error().message, "invalid type: sequence, expected a map at line 1 column 10");
  ASSERT_FALSE(from_value.ok());
  // The text error ends with the position of the `[`, column 10; a value has no positions, so its
  // message is the same without that ending.
  EXPECT_EQ(from_value.error().message, "invalid type: sequence, expected a map");
}

TEST(JsonKeyedObject, KeyedRecordsNestAndTheDepthStaysBounded) {
  using Nested = std::map<std::string, std::map<std::string, Loose, std::less<>>, std::less<>>;
  auto nested = rr::json::read<Nested>(R"({"x":{"y":[1]}})");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(rr::json::write(nested->at("x").at("y")), "[1]");
  // 200 brackets exceed what the reader nests, and the failure comes back as an ordinary error.
  // The test looks for the phrase alone, so a position may follow it.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = rr::json::read<Loose>(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
