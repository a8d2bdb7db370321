// Stream messages read as records: members that read a wrong type as absent,
// depth lists judged in the reader's order, and messages whose branch text is
// looked at in place before the branch's record is read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/text.hpp"
#include "support/keyed_levels.hpp"

namespace rr {
namespace {

using json::Lenient;

struct Inner {
  Lenient<std::string> x;
};
constexpr auto describe_json(json::Tag<Inner>) {
  return json::record<Inner>("Inner", json::field_default("x", &Inner::x));
}

struct Loose {
  Lenient<std::string> text;
  Lenient<int64_t> i64;
  Lenient<uint64_t> u64;
  Lenient<bool> flag;
  Lenient<std::vector<int64_t>> list;
  Lenient<Inner> inner;
};
constexpr auto describe_json(json::Tag<Loose>) {
  return json::record<Loose>("Loose", json::field_default("t", &Loose::text), json::field_default("i", &Loose::i64),
                             json::field_default("u", &Loose::u64), json::field_default("f", &Loose::flag),
                             json::field_default("l", &Loose::list), json::field_default("o", &Loose::inner));
}

template <class T>
std::string shown(const Lenient<T>& m) {
  if (!m.given) return "absent";
  if (!m.value) return "none";
  if constexpr (std::is_same_v<T, std::string>)
    return "\"" + *m.value + "\"";
  else if constexpr (std::is_same_v<T, bool>)
    return *m.value ? "true" : "false";
  else if constexpr (std::is_integral_v<T>)
    return std::to_string(*m.value);
  else if constexpr (std::is_same_v<T, Inner>)
    return "{" + shown(m.value->x) + "}";
  else
    return std::to_string(m.value->size()) + " items";
}

std::string shown(const Loose& r) {
  return shown(r.text) + " " + shown(r.i64) + " " + shown(r.u64) + " " + shown(r.flag) + " " + shown(r.list) + " " +
         shown(r.inner);
}

TEST(StreamRecords, LenientMembersReadAWrongTypeAsAbsentFromTextAndValue) {
  struct Case {
    const char* body;
    const char* read;
  } cases[] = {
      {R"({})", "absent absent absent absent absent absent"},
      {R"({"t":null,"i":null,"u":null,"f":null,"l":null,"o":null})", "none none none none none {absent}"},
      {R"({"t":"a","i":-3,"u":-3,"f":true,"l":[1,2],"o":{"x":"y"}})", "\"a\" -3 none true 2 items {\"y\"}"},
      {R"({"t":1,"i":"5","u":5.5,"f":"true","l":{},"o":[1]})", "none none none none none {absent}"},
      {R"({"i":9223372036854775808,"u":9223372036854775808})", "absent none 9223372036854775808 absent absent absent"},
      {R"({"i":-0,"u":1e2,"o":"x"})", "absent none none absent absent {absent}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Result<Loose> from_text = json::read<Loose>(c.body);
    ASSERT_TRUE(from_text.ok()) << from_text.error().to_string();
    EXPECT_EQ(shown(*from_text), c.read);
    Result<Loose> from_value = json::read<Loose>(*json::parse(c.body));
    ASSERT_TRUE(from_value.ok()) << from_value.error().to_string();
    EXPECT_EQ(shown(*from_value), c.read);
  }
}

TEST(StreamRecords, LenientMembersStillFailOnBrokenJsonAndRepeatedKeys) {
  for (const char* body : {R"({"t":tru})", R"({"l":[1,}])", R"({"o":{"x":"y"})", R"({"t":"a","t":"b"})"}) {
    Result<Loose> read = json::read<Loose>(body);
    ASSERT_FALSE(read.ok()) << body;
    EXPECT_EQ(read.error().kind, ErrorKind::Deserialization);
  }
  EXPECT_EQ(json::read<Loose>(R"({"t":"a","t":"b"})").error().message, "duplicate field `t` at line 1 column 10");
}

struct Book {
  DepthLevels bids;
};
constexpr auto describe_json(json::Tag<Book>) {
  return json::record<Book>("Book", json::field_default("b", &Book::bids));
}
struct NumericBook {
  NumericDepthLevels bids;
};
constexpr auto describe_json(json::Tag<NumericBook>) {
  return json::record<NumericBook>("NumericBook", json::field_default("b", &NumericBook::bids));
}

template <class B>
std::string depth_outcome(const char* body, bool from_text) {
  Result<B> book = from_text ? json::read<B>(body) : json::read<B>(*json::parse(body));
  if (!book.ok()) return "read failed: " + book.error().to_string();
  Result<std::vector<BookLevel>> levels = depth_levels(book->bids);
  if (!levels.ok()) return levels.error().to_string();
  std::string outcome;
  for (const BookLevel& level : *levels)
    outcome += (outcome.empty() ? "" : " ") + level.price.to_string() + "x" + level.quantity.to_string();
  return outcome;
}

TEST(StreamRecords, DepthListsKeepTheirFirstFailureForTheReaderToReport) {
  struct Case {
    const char* body;
    const char* outcome;  // the levels' debug texts, or the error
    const char* numeric;  // the same where numbers are taken, when it differs
  } cases[] = {
      {R"({"b":[["1.5","2"],["1.4","0","extra",{}]]})", "1.5x2 1.4x0", nullptr},
      {R"({"b":[]})", "", nullptr},
      {R"({"b":[ [ "1.5" , "2" , "0", 3 ] ,["0.25","10",{"x":[]}]] })", "1.5x2 0.25x10", nullptr},
      {R"({"b":[["12345678901234567890.5","0.0000000000000000000000000001"],["007.50","1."]]})",
       "12345678901234567890.5x0.0000000000000000000000000001 7.50x1", nullptr},
      {R"({})", "deserialization error: missing depth levels", nullptr},
      {R"({"b":{}})", "deserialization error: missing depth levels", nullptr},
      {R"({"b":["1"]})", "deserialization error: depth level not an array", nullptr},
      {R"({"b":[[1,"2"]]})", "deserialization error: depth price missing", "1x2"},
      {R"({"b":[["1"]]})", "deserialization error: depth quantity missing", nullptr},
      {R"({"b":[["1",null]]})", "deserialization error: depth quantity missing", nullptr},
      {R"({"b":[["x","2"],["1"]]})", "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character",
       nullptr},
      {R"({"b":[["1","2"],"3",[4]]})", "deserialization error: depth level not an array", nullptr},
      // Texts that need unescaping or trimming read as their unescaped text.
      {R"({"b":[["1\u002e5"," 2 "],["\u0031","-0.0"]]})", "1.5x2 1x0.0", nullptr},
      {R"({"b":[["1e2","2E-1"]]})", "100x0.2", nullptr},
      {R"({"b":[["1\u0041","2"]]})",
       "deserialization error: invalid decimal \"1A\": Invalid decimal: unknown character", nullptr},
      {R"({"b":[[0.1, 12345.125], [1e-3 ,"7"]]})", "deserialization error: depth price missing",
       "0.1x12345.125 0.001x7"},
      {R"({"b":[[true,1]]})", "deserialization error: depth price missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    for (bool from_text : {true, false}) {
      SCOPED_TRACE(from_text ? "from text" : "from a value");
      EXPECT_EQ(depth_outcome<Book>(c.body, from_text), c.outcome);
      EXPECT_EQ(depth_outcome<NumericBook>(c.body, from_text), c.numeric != nullptr ? c.numeric : c.outcome);
    }
    // One level read from a value says the same as the list does.
    Result<json::Value> value = json::parse(c.body);
    if (const json::Value* list = value->get("b"); list != nullptr && list->is_array() && !list->as_array()->empty()) {
      Result<std::vector<BookLevel>> one_by_one = read_book_levels(*list->as_array());
      Result<std::vector<BookLevel>> as_member = depth_levels(json::read<Book>(c.body)->bids);
      EXPECT_EQ(one_by_one.ok(), as_member.ok());
      if (!one_by_one.ok()) {
        EXPECT_EQ(one_by_one.error(), as_member.error());
      }
    }
  }
  // From text, numbers keep their own digits, never a double's.
  EXPECT_EQ(depth_outcome<NumericBook>(R"({"b":[[12345678901234567890.123456789,1]]})", true),
            "12345678901234567890.123456789x1");
  // Malformed JSON inside a level fails the whole read, as it does elsewhere.
  for (const char* body : {R"({"b":[["1","2\x"]]})", R"({"b":[[1,2.]]})", R"({"b":[["1","2"],[01,"2"]]})",
                           R"({"b":[["1","2"],]})", R"({"b":[["1","2"]})", R"({"b":[["1","2",]]})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(json::read<NumericBook>(body).ok());
  }
}

struct Trade {
  Lenient<std::string> p;
};
constexpr auto describe_json(json::Tag<Trade>) {
  return json::record<Trade>("Trade", json::field_default("p", &Trade::p));
}

TEST(StreamRecords, AMessageShowsItsBranchTextInPlace) {
  const std::string text = R"({"stream":"x","data":{"e":"trade","p":"1.5"},"e":"tr\u0061de"})";
  json::Message message(text);
  Result<std::optional<std::string_view>> outer = message.text("data", "e");
  ASSERT_TRUE(outer.ok() && outer->has_value());
  EXPECT_EQ(**outer, "trade");
  EXPECT_GE((*outer)->data(), text.data());  // not copied: a view into the message itself
  EXPECT_LT((*outer)->data(), text.data() + text.size());
  Result<std::optional<std::string_view>> escaped = message.text("e");
  ASSERT_TRUE(escaped.ok() && escaped->has_value());
  EXPECT_EQ(**escaped, "trade");
  EXPECT_TRUE(*message.has("stream"));
  EXPECT_FALSE(*message.has("id"));
  EXPECT_FALSE(message.text("stream", "e")->has_value());  // not an object
  EXPECT_FALSE(message.text("p")->has_value());
  Result<Trade> trade = message.read_member<Trade>("data");
  ASSERT_TRUE(trade.ok()) << trade.error().to_string();
  EXPECT_EQ(*trade->p.value, "1.5");
  EXPECT_EQ(message.read_member<Trade>("id").error().message, "invalid type: null, expected struct Trade");
  EXPECT_TRUE(message.read<Trade>().ok());
}

TEST(StreamRecords, AMessageThatIsNoObjectHasNoBranchUnlessItIsBroken) {
  for (const char* text : {R"([1,2])", R"("e")", "5", "null"}) {
    json::Message message(text);
    Result<std::optional<std::string_view>> kind = message.text("e");
    ASSERT_TRUE(kind.ok()) << text;
    EXPECT_FALSE(kind->has_value()) << text;
    EXPECT_FALSE(*message.has("data")) << text;
  }
  for (const char* text : {"{nope", "not json", "[1,", R"({"a":1 "e":"x"})", ""}) {
    json::Message message(text);
    EXPECT_EQ(message.text("e").error().kind, ErrorKind::Deserialization) << text;
    EXPECT_FALSE(message.has("e").ok()) << text;
    EXPECT_FALSE(message.read<Trade>().ok()) << text;
  }
  // A fault past the branch text shows when the record is read.
  json::Message late(R"({"e":"x" "p":"1"})");
  EXPECT_EQ(**late.text("e"), "x");
  EXPECT_EQ(late.read<Trade>().error().kind, ErrorKind::Deserialization);
}

TEST(StreamRecords, AMessagePeeksABranchTextFromItsBytes) {
  struct Case {
    std::string text;
    const char* peeked;  // none: the peek cannot tell
  } cases[] = {
      {R"({"e":"book","p":"1"})", "book"},
      {" {\n \"x\" : -1.5e3 ,\"y\":null,\t\"e\" : \"book\" , \"e\":\"other\"}", "book"},
      {R"({"x":[],"e":"book"})", nullptr},
      {R"({"e":"book","data":[{"p":1)", "book"},  // the rest is the read's to judge
      {R"({"e":"caf\u00e9"})", nullptr},
      {R"({"\u0065":"book"})", nullptr},
      {R"({"e":5,"e":"book"})", nullptr},
      {R"({"x":tru,"e":"book"})", nullptr},
      {R"({"x":1 "e":"book"})", nullptr},
      {R"({"p":"1"})", nullptr},
      {R"(["e","book"])", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json::Message message(c.text);
    const std::optional<std::string_view> peeked = message.peek_text("e");
    ASSERT_EQ(peeked.has_value(), c.peeked != nullptr);
    if (!peeked) continue;
    EXPECT_EQ(*peeked, c.peeked);
    // Where a lookup answers, it answers the same; the read that follows
    // judges the whole text as ever.
    json::Message looked(c.text);
    Result<std::optional<std::string_view>> text = looked.text("e");
    if (text.ok()) {
      EXPECT_EQ(*text, peeked);
    }
    Result<Trade> read = message.read<Trade>(), alone = json::read<Trade>(c.text);
    ASSERT_EQ(read.ok(), alone.ok());
    if (!alone.ok()) {
      EXPECT_EQ(read.error(), alone.error());
    }
  }
}

// A wrapped event's kind is told from the leading members of the wrapper and
// of the event; the member's read is then the one walk over the message.
TEST(StreamRecords, AMessagePeeksAWrappedBranchTextFromItsBytes) {
  struct Case {
    std::string text;
    const char* peeked;  // none: the peek cannot tell
  } cases[] = {
      {R"({"stream":"s@trade","data":{"e":"trade","p":"1"}})", "trade"},
      {R"({"id":7,"data":{"x":1.5,"e":"trade","p":"2"}})", "trade"},
      {R"({"arg":{"ch":"t"},"data":{"e":"trade"}})", nullptr},
      {R"({"data":{"x":[1],"e":"trade"}})", nullptr},
      {R"({"rows":[[1]],"data":{"e":"trade"}})", nullptr},
      {R"({"data":[{"e":"trade"}]})", nullptr},
      {R"({"data":"e"})", nullptr},
      {R"({"data":{"p":"1"}})", nullptr},
      {R"({"data":{"e":"trade","p":[}})", "trade"},  // the rest is the read's to judge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json::Message message(c.text);
    const std::optional<std::string_view> peeked = message.peek_text("data", "e");
    ASSERT_EQ(peeked.has_value(), c.peeked != nullptr);
    if (peeked) {
      EXPECT_EQ(*peeked, c.peeked);
    }
    // A lookup answers the same, and the member reads as a parse reads it.
    json::Message looked(c.text);
    Result<std::optional<std::string_view>> text = looked.text("data", "e");
    if (peeked) {
      EXPECT_EQ(*text, peeked);
    }
    Result<Trade> read = message.read_member<Trade>("data");
    Result<json::Value> whole = json::parse(c.text);
    if (!whole.ok()) {
      EXPECT_FALSE(read.ok());
      continue;
    }
    Result<Trade> alone = json::read<Trade>(json::write(*whole->get("data")));
    ASSERT_EQ(read.ok(), alone.ok());
    if (alone.ok()) {
      EXPECT_EQ(read->p.value, alone->p.value);
    }
  }
}

TEST(StreamRecords, AMessageReadsItsRecordAsTheTextReaderDoes) {
  for (const char* text :
       {R"({"p":"1"} x)", R"({"p":"1","p":"2"})", R"({"p":1})", R"({"p":[}")", R"({"q":1,"p":"2"})"}) {
    SCOPED_TRACE(text);
    json::Message message(text);
    Result<Trade> in_message = message.read<Trade>();
    Result<Trade> alone = json::read<Trade>(text);
    ASSERT_EQ(in_message.ok(), alone.ok());
    if (!alone.ok()) {
      EXPECT_EQ(in_message.error(), alone.error());
    }
    // A second message read while the first is held.
    json::Message inner(R"({"p":"9"})");
    EXPECT_EQ(*inner.read<Trade>()->p.value, "9");
  }
  // Read after a lookup made the message parse: nested, short and long.
  const std::string long_row = R"(,"rows":[)" + std::string(600, ' ') + "[1,2]]";
  for (const std::string& text :
       {std::string(R"({"q":[{"a":1}],"p":"2"})"), std::string(R"({"q":[1,],"p":"2"})"),
        std::string(R"({"q":[1],"p":2})"), R"({"p":"3")" + long_row + "}", R"({"p":"3","p":"4")" + long_row + "}"}) {
    SCOPED_TRACE(text);
    json::Message message(text);
    (void)message.has("data");
    Result<Trade> in_message = message.read<Trade>();
    Result<Trade> alone = json::read<Trade>(text);
    ASSERT_EQ(in_message.ok(), alone.ok());
    if (alone.ok())
      EXPECT_EQ(in_message->p.value, alone->p.value);
    else
      EXPECT_EQ(in_message.error(), alone.error());
  }
}

// What every lookup and read of a message gives, in order on one Message.
std::string message_answers(const std::string& text) {
  json::Message message(text);
  auto shown_text = [](const Result<std::optional<std::string_view>>& r) {
    if (!r.ok()) return "error " + r.error().to_string();
    return r->has_value() ? "\"" + std::string(**r) + "\"" : std::string("none");
  };
  auto shown_trade = [](const Result<Trade>& r) { return r.ok() ? shown(r->p) : "error " + r.error().to_string(); };
  std::string out = shown_text(message.text("e")) + " | " + shown_text(message.text("data", "e"));
  Result<bool> has = message.has("data");
  out += has.ok() ? (*has ? " | has" : " | lacks") : " | error " + has.error().to_string();
  out += " | " + shown_trade(message.read_member<Trade>("data"));
  Trade whole{};
  Status read = message.read_to(whole);
  out += " | " + (read.ok() ? shown(whole.p) : "error " + read.error().to_string());
  return out;
}

TEST(StreamRecords, ALargeMessagesMemberReadFromItsBytesReadsAsAfterAParse) {
  // Lists of lists make a message too large to index: a member read before
  // any lookup is found, and the rest of the text checked, by a walk of its
  // bytes. It reads as the member of a parsed message does, broken texts
  // included.
  std::string levels = R"("rows":[)";
  for (int i = 0; i < 300; ++i) levels += R"(["1.5","2"],)";
  levels += "[1,2]]";
  for (const std::string& text : {
           "{" + levels + R"(,"data":{"p":"1.5"}})",
           R"({"data":{"p":"1.5"},)" + levels + "}",
           R"( { "data" : {"p":"1"} , "data":{"p":"2"},)" + levels + "} ",
           "{" + levels + "}",
           R"({"data":null,)" + levels + "}",
           R"({"data":{"p":"1"},)" + levels + R"(,"x":tru})",
           R"({"data":{"p":"1"},)" + levels + R"(,"x":[1,]})",
           R"({"data":{"p":"1"},)" + levels + "} x",
           R"({"data":{"p":"1"},)" + levels,
           R"({"x":tru,"data":{"p":"1"},)" + levels + "}",
           R"({"d\u0061ta":{"p":"1"},)" + levels + "}",
           R"({"data":{"p":"1" "q":2},)" + levels + "}",
           R"({"data":{"p":"\u0031"},)" + levels + "}",
       }) {
    SCOPED_TRACE(text.substr(0, 40) + "..." + text.substr(text.size() - 12));
    json::Message walked(text), parsed(text);
    (void)parsed.has("data");
    const Result<Trade> from_bytes = walked.read_member<Trade>("data"), from_parse = parsed.read_member<Trade>("data");
    ASSERT_EQ(from_bytes.ok(), from_parse.ok());
    if (from_parse.ok())
      EXPECT_EQ(from_bytes->p.value, from_parse->p.value);
    else
      EXPECT_EQ(from_bytes.error(), from_parse.error());
  }
  const std::string at_end = "{" + levels + R"(,"data":{"p":"1.5"}})",
                    repeated = R"({"data":{"p":"1"},"data":{"p":"2"},)" + levels + "}";
  json::Message last(at_end), first(repeated);
  EXPECT_EQ(*last.read_member<Trade>("data")->p.value, "1.5");
  EXPECT_EQ(*first.read_member<Trade>("data")->p.value, "1");
}

TEST(StreamRecords, ASmallNestedMessageAnswersAsALargeOneDoes) {
  // Small messages with lists or objects inside are looked up from their
  // bytes, large ones through a parse: blanks after the text make it large.
  for (const char* text : {
           R"({"e":"trade","data":{"e":"x","p":"1.5"},"p":"2"})",
           R"({"data":[1,{"e":"y"}],"e":"t\u0061","p":3})",
           R"({"data":{"e":{"deep":[[],{}]},"p":null},"e":["x"]})",
           R"({"p":"1","data":{"p":"2","p":"3"}})",
           R"({"p":"1","p":"2","data":{}})",
           R"({"e":"a","e":"b","data":{"e":"c","e":"d"}})",
           R"({"data":{"e":"x" "p":1},"e":"y"})",
           R"({"e":"x","data":[1,,2]})",
           R"({"e":"x","data":{"p":tru}})",
           R"({"e":"x","data":{"p":"\q"}})",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(message_answers(text), message_answers(text + std::string(2100, ' ')));
  }
}

}  // namespace
}  // namespace rr

// ---- levels sent as objects --------------------------------------------------------

namespace {

// The list read from text, scanned where it can be (`Scan`) or row by row.
template <bool Scan, bool Units = false>
std::string keyed_outcome(const std::string& body, bool* scanned = nullptr) {
  rr::Result<rr::testing::KeyedBook<Scan, Units>> book = rr::json::read<rr::testing::KeyedBook<Scan, Units>>(body);
  if (!book.ok()) return "read failed: " + book.error().to_string();
  if (scanned != nullptr) *scanned = book->levels.scanned;
  if (book->levels.failure) return book->levels.failure->to_string();
  auto side = [](const std::vector<rr::BookLevel>& levels) {
    std::string text;
    for (const rr::BookLevel& l : levels) text += " " + l.price.to_string() + "x" + l.quantity.to_string();
    return text;
  };
  return "bids" + side(book->levels.bids) + " asks" + side(book->levels.asks);
}

TEST(StreamRecords, LevelObjectsScannedInOnePassReadAsTheirRowsDo) {
  struct Case {
    const char* list;
    bool scanned;         // read in the one pass
    const char* outcome;  // scanned and row by row alike; none: the text does not read
  } cases[] = {
      {R"([{"price":1.5,"qty":"2","side":"bid"},{"qty":3,"price":"0.25"}])", true, "bids 1.5x2 asks 0.25x3"},
      {R"([ { "t" : "x" , "price" : 1e2 , "n" : null , "qty" : 2.50 , "f" : true , "side" : "ask" } ])", true,
       "bids asks 100x2.50"},
      {R"([{"side":"bid","price":"12345678901234567890.5","qty":0.0000000000000000000000000001}])", true,
       "bids 12345678901234567890.5x0.0000000000000000000000000001 asks"},
      {R"([])", true, "bids asks"},
      // Names that begin like, or are the beginning of, the names a level reads.
      {R"([{"pric":9,"prices":8,"price":1,"qt":7,"qtyx":"6","qty":2,"sid":"bid","sidebid":"bid","side":"bid"},)"
       R"({"side":"ask","qty":4,"price":3}])",
       true, "bids 1x2 asks 3x4"},
      // Out of the common form: read row by row, with the rows' own outcome.
      {R"([{"price":1,"qty":2,"x":{}}])", false, "bids asks 1x2"},
      {R"([{"price":"1\u002e5","qty":2}])", false, "bids asks 1.5x2"},
      {R"([{"pr\u0069ce":1,"qty":2}])", false, "bids asks 1x2"},
      {R"([{"price":1,"qty":2,"side":1}])", false, "bids asks 1x2"},
      {R"([[1,2]])", false, "bids asks 1x2"},
      {R"([{"price":1}])", false, "deserialization error: not a decimal"},
      {R"([{"price":"x","qty":1},{"price":1,"qty":1}])", false,
       "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
      {R"([{"price":1e40,"qty":1}])", false,
       "deserialization error: invalid decimal \"1e40\": Invalid decimal: overflow from too many digits"},
      {R"([{"price":1,"price":2,"qty":1}])", false, nullptr},
      {R"([{"price":1,"qty":2},])", false, nullptr},
      {R"([{"price":01,"qty":2}])", false, nullptr},
      // Numbers and texts at the edges of the form read in the same pass.
      {R"([{"price":0,"qty":0.50},{"price":"007","qty":"0.0"},{"price":9999999999999999999,"qty":"1234567890.123456789"}])",
       true, "bids asks 0x0.50 7x0.0 9999999999999999999x1234567890.123456789"},
      {R"([{"price":99999999999999999999,"qty":"12345678901234567890"},{"price":-1.5,"qty":2.5E-1}])", true,
       "bids asks 99999999999999999999x12345678901234567890 -1.5x0.25"},
      {R"([{"price":".5","qty":"1."}])", true, "bids asks 0.5x1"},
      {R"([{"price":"1.2.3","qty":1}])", false,
       "deserialization error: invalid decimal \"1.2.3\": Invalid decimal: two decimal points"},
      {R"([{"price":"","qty":1}])", false, "deserialization error: invalid decimal \"\": Invalid decimal: empty"},
      {R"([{"price":00.5,"qty":1}])", false, nullptr},
      {R"([{"price":1.,"qty":1}])", false, nullptr},
      {R"([{"price":1.5.2,"qty":1}])", false, nullptr},
      // Sides that begin like, or are the beginning of, the first side's text,
      // far from the text's end and near it.
      {R"([{"side":"bidask","price":1,"qty":1},{"side":"bi","price":2,"qty":2},{"side":"bid","price":3,"qty":3},)"
       R"({"side":"","price":4,"qty":4},{"price":5,"qty":5,"side":"bid"},{"price":6,"qty":6,"side":"bi"}])",
       true, "bids 3x3 5x5 asks 1x1 2x2 4x4 6x6"},
      {R"([{"side":"b\u0069d","price":1,"qty":1,"padding":"................"}])", false, "bids 1x1 asks"},
      // Levels after the first whose members differ from its own, or come in
      // another order: each name still read as what it is.
      {R"([{"t":"x","side":"bid","price":1,"qty":2},{"price":3,"t":"y","qty":4,"side":"bid"},)"
       R"({"side":"ask","t":"z","qty":6,"price":5},{"qty":8,"price":7},{"ti":1,"t":2,"price":9,"qty":9}])",
       true, "bids 1x2 3x4 asks 5x6 7x8 9x9"},
      {R"([{"t":"x","price":1,"qty":2},{"t":"a\"b","price":3,"qty":4},{"t":"\u00e9","price":5,"qty":6},)"
       R"({"t":{},"price":7,"qty":8}])",
       false, "bids asks 1x2 3x4 5x6 7x8"},
      {R"([{"t":"x","price":1,"qty":2},{"t":"caf\u00e9 caf\u00e9","price":3,"qty":4},{"t":[1],"price":5,"qty":6}])",
       false, "bids asks 1x2 3x4 5x6"},
      {R"([{"t":"x","price":1,"qty":2},{"t":"\u00e9\"","price":3,"qty":4,"side":"bid"}])", true, "bids 3x4 asks 1x2"},
      {R"([{"a_name_past_sixteen_bytes":1,"price":1,"qty":2},{"a_name_past_sixteen_bytes":2,"price":3,"qty":4}])", true,
       "bids asks 1x2 3x4"},
      {R"([{"price":1,"qty":2},{"price":3,"price":4,"qty":5}])", false, nullptr},
      {R"([{"price":1,"qty":2},{"qty":3,"qty":4,"price":5}])", false, nullptr},
      {R"([{"price":1,"qty":2},{"price":3}])", false, "deserialization error: not a decimal"},
      {R"([{"price":1,"qty":2},{"price":3,"qty":4,"t":tru}])", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const std::string body = std::string(R"({"b":)") + c.list + "}";
    bool scanned = false;
    const std::string from_text = keyed_outcome<true>(body, &scanned);
    EXPECT_EQ(scanned, c.scanned);
    if (c.outcome != nullptr) {
      EXPECT_EQ(from_text, c.outcome);
    } else {  // broken JSON or a repeated key
      EXPECT_EQ(from_text.rfind("read failed: ", 0), 0U) << from_text;
    }
    EXPECT_EQ(keyed_outcome<false>(body), from_text);
  }
}

// Up to twenty digits, with a point before, at or after each, or none.
std::vector<std::string> digit_tokens() {
  const std::string digits = "12345678909876543210";
  std::vector<std::string> tokens;
  for (size_t count = 1; count <= digits.size(); ++count)
    for (size_t at = 0; at <= count + 1; ++at) {
      std::string token = digits.substr(0, count);
      if (at <= count) token.insert(at, ".");
      tokens.push_back(token);
    }
  return tokens;
}

TEST(StreamRecords, LevelDigitsOfEveryLengthAndPointScannedAsTheirRowsRead) {
  // As texts and as numbers, followed by what may end them: scanned and read
  // by rows alike.
  for (const std::string& token : digit_tokens())
    for (const std::string& list : {fmt::format(R"([{{"price":"{}","qty":"1"}}])", token),
                                    fmt::format(R"([{{"price":{0},"qty":1}},{{"qty":{0},"price":2}}])", token),
                                    fmt::format(R"([{{"qty":1,"price":{}}}])", token)}) {
      SCOPED_TRACE(list);
      const std::string body = std::string(R"({"b":)") + list + "}";
      EXPECT_EQ(keyed_outcome<true>(body), keyed_outcome<false>(body));
    }
}

TEST(StreamRecords, ListLevelDigitsOfEveryLengthAndPointScannedAsTheirTextsRead) {
  // As for level objects: a list of lists scanned from text reads every
  // length and point as the decimal parser reads the token, texts and
  // numbers; a number JSON refuses fails the read.
  for (const std::string& token : digit_tokens()) {
    const std::string decimal = rr::parse_decimal(token)->to_string();
    const std::string text = fmt::format(R"({{"b":[["{}","1"]]}})", token);
    SCOPED_TRACE(text);
    EXPECT_EQ(rr::depth_outcome<rr::Book>(text.c_str(), true), decimal + "x1");
    EXPECT_EQ(rr::depth_outcome<rr::NumericBook>(text.c_str(), true), decimal + "x1");
    const bool number = rr::json::parse(token).ok();
    for (const auto& [body, outcome] : {std::pair(fmt::format(R"({{"b":[[{},1]]}})", token), decimal + "x1"),
                                        std::pair(fmt::format(R"({{"b":[[1,{}]]}})", token), "1x" + decimal)}) {
      SCOPED_TRACE(body);
      if (number)
        EXPECT_EQ(rr::depth_outcome<rr::NumericBook>(body.c_str(), true), outcome);
      else
        EXPECT_FALSE(rr::json::read<rr::NumericBook>(body).ok());
    }
  }
}

TEST(StreamRecords, LongLevelObjectListsScannedAsTheirRowsRead) {
  // Around and past the levels a thread keeps for stream books: every level
  // kept in order on its side, and a list that fails or leaves the scan late
  // read by its rows alike.
  auto list = [](size_t count, size_t odd_at, const std::string& odd) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
      const std::string price = i == odd_at ? odd : fmt::format("\"{}.{}\"", 100000 - i, i % 100);
      text += fmt::format(R"({}{{"side":"{}","price":{},"qty":"0.{:03}"}})", i ? "," : "", i % 3 ? "bid" : "ask", price,
                          i % 1000 + 1);
    }
    return R"({"b":)" + text + "]}";
  };
  for (size_t count : {1023, 1024, 1025, 1537, 3000}) {
    SCOPED_TRACE(count);
    const std::string body = list(count, count, "");
    bool scanned = false;
    const std::string from_text = keyed_outcome<true>(body, &scanned);
    EXPECT_TRUE(scanned);
    EXPECT_EQ(from_text, keyed_outcome<false>(body));
    const size_t asks = (count + 2) / 3;
    EXPECT_EQ(std::count(from_text.begin(), from_text.end(), 'x'), count);
    EXPECT_NE(from_text.find(fmt::format(" asks {}.0x0.001 ", 100000)), std::string::npos);
    EXPECT_NE(from_text.find(fmt::format("{}.{}x", 100000 - 3 * (asks - 1), (3 * (asks - 1)) % 100)),
              std::string::npos);
  }
  for (const char* odd : {R"("x")", R"("\u0031")", "[]"}) {
    SCOPED_TRACE(odd);
    const std::string body = list(2000, 1500, odd);
    EXPECT_EQ(keyed_outcome<true>(body), keyed_outcome<false>(body));
  }
}

TEST(StreamRecords, UnitsOfBothSidesScannedInOnePassReadAsTheirRowsDo) {
  struct Case {
    const char* list;
    bool scanned;
    const char* outcome;  // none: the text does not read
  } cases[] = {
      {R"([{"ask_price":101,"bid_price":"100","ask_size":0.1,"bid_size":0.2,"x":null},)"
       R"({"bid_price":99,"bid_size":3.0000000000000000001,"ask_price":102,"ask_size":1e-7}])",
       true, "bids 100x0.2 99x3.0000000000000000001 asks 101x0.1 102x0.0000001"},
      // A unit missing a side, or repeating one, is its rows' to judge.
      {R"([{"ask_price":1,"bid_price":1,"bid_size":1}])", false, "deserialization error: not a decimal"},
      {R"([{"ask_price":1,"ask_price":2,"bid_price":1,"ask_size":1,"bid_size":1}])", false, nullptr},
      {R"([{"ask_price":1,"bid_price":null,"ask_size":1,"bid_size":1}])", false,
       "deserialization error: not a decimal"},
      {R"([{"ask_price":"x","bid_price":1,"ask_size":1,"bid_size":1}])", false,
       "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const std::string body = std::string(R"({"b":)") + c.list + "}";
    bool scanned = false;
    const std::string from_text = keyed_outcome<true, true>(body, &scanned);
    EXPECT_EQ(scanned, c.scanned);
    if (c.outcome != nullptr) {
      EXPECT_EQ(from_text, c.outcome);
    } else {
      EXPECT_EQ(from_text.rfind("read failed: ", 0), 0U) << from_text;
    }
    EXPECT_EQ((keyed_outcome<false, true>(body)), from_text);
  }
}

}  // namespace
