/*
 * Checks that JSON is parsed, written and read into described structs with exact values and exact
 * error messages. A struct is filled by one of two routes: `read` on the text, which tries a
 * reader of the raw bytes and falls back to the full reader, or `parse` into a `Value` tree
 * followed by `read` on that. Small helpers reduce an outcome to a string, so that routes can be
 * compared as text, with `full_read` as the usual reference. The `Describe` specialisations stand
 * before the tests because they must be declared before a read of their type is instantiated.
 */
#include "rr/json.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/text.hpp"

using rr::BookLevel;
using rr::dec;
using rr::Decimal;
using rr::ErrorKind;
using rr::json::Value;

namespace {

// `a` and `b` must be given, while `c` falls back to a default. Many exact-message tests read into
// this record, so changing its members or their order shifts the lengths and columns they expect.
struct Pair {
  std::string a;
  int64_t b = 0;
  std::string c;
};

struct One {
  std::string id;
};

struct Inner {
  std::string name;
  int64_t n = 0;
};

// `expect_sample` and `shown` list these members by hand, so a new member has to be added there
// too or its reading goes unchecked.
struct Sample {
  std::string s;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool flag = false;
  Decimal price;
  std::optional<std::string> note;
  std::vector<int64_t> list;
  Inner inner;
  Value any;
  std::vector<BookLevel> levels;
  int32_t small = 0;
  std::vector<Inner> rows;
};

struct Aliased {
  std::string id;
  std::string other;
};
// Names of 63 bytes and more share one length among those a record keeps.
constexpr char kLongA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";  // 63 bytes
constexpr char kLongB[] =
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";  // 80 bytes
struct LongNames {
  std::string a;
  int64_t b = 0;
};

// Recursive: [[[...]]] nests one level per bracket.
struct Node {
  // A vector of the still incomplete `Node` is legal as a member since C++17. In array form the
  // brackets alternate: the first opens a `Node`, the second its `kids`, the third the first
  // child, and so on.
  std::vector<Node> kids;
};

struct Ints {
  int64_t i = 0;
  uint64_t u = 0;
  int32_t i32 = 0;
  uint8_t u8 = 0;
};

}  // namespace

template <>
struct rr::json::Describe<Pair> {
  // The order matters as well as the names: a record may also arrive as an array, and its elements
  // then fill the fields in this order. `c` may be left off the end, since `field_or` supplies
  // "x".
  static constexpr auto value =
      record<Pair>("Pair", field("a", &Pair::a), field("b", &Pair::b), field_or("c", &Pair::c, "x"));
};
template <>
struct rr::json::Describe<One> {
  static constexpr auto value = record<One>("One", field("id", &One::id));
};
template <>
struct rr::json::Describe<Inner> {
  // The default 7 differs from the struct's own 0, so a test can tell that the described default
  // was applied and not the member initialiser.
  static constexpr auto value =
      record<Inner>("Inner", field("name", &Inner::name), field_or("n", &Inner::n, int64_t{7}));
};
template <>
struct rr::json::Describe<Sample> {
  // An `inline const` object, so its initialiser need not be a constant expression. `note` uses
  // plain `field` and may still be missing, because its type is optional; `list`, `any`, `levels`
  // and `rows` are left empty or null when absent, and `small` becomes 3.
  static inline const auto value =
      record<Sample>("Sample", field("s", &Sample::s), field("i", &Sample::i), field("u", &Sample::u),
                     field("d", &Sample::d), field("flag", &Sample::flag), field("price", &Sample::price),
                     field("note", &Sample::note), field_default("list", &Sample::list), field("inner", &Sample::inner),
                     field_default("any", &Sample::any), field_default("levels", &Sample::levels),
                     field_or("small", &Sample::small, 3), field_default("rows", &Sample::rows));
};
template <>
struct rr::json::Describe<Aliased> {
  // `ordId` is a second spelling of the same field, not a field of its own: giving both is a
  // duplicate, and errors name the field `orderId` whichever spelling was used.
  static constexpr auto value = record<Aliased>("Aliased", field("orderId", &Aliased::id).alias("ordId"),
                                                field_default("other", &Aliased::other));
};
template <>
struct rr::json::Describe<LongNames> {
  static constexpr auto value = record<LongNames>("LongNames", field_default(std::string_view(kLongA), &LongNames::a),
                                                  field_default(std::string_view(kLongB), &LongNames::b).alias("bb"));
};
template <>
struct rr::json::Describe<Node> {
  static constexpr auto value = record<Node>("Node", field_default("kids", &Node::kids));
};
template <>
struct rr::json::Describe<Ints> {
  static constexpr auto value = record<Ints>("Ints", field_default("i", &Ints::i), field_default("u", &Ints::u),
                                             field_default("i32", &Ints::i32), field_default("u8", &Ints::u8));
};

// Every scalar member kind; read straight from an object's bytes when the
// object is in the common form. Its twin declares one list more, which keeps
// it on the full reader: the two must read every text alike.
struct Flat {
  std::string s;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  rr::Decimal price;
  std::optional<std::string> note;
  rr::json::Lenient<std::string> ls;
  rr::json::Lenient<int32_t> li;
  rr::json::Loose any;
  std::optional<int64_t> maybe;
};
struct FlatTwin : Flat {
  std::vector<int64_t> list;
};
template <class T>
constexpr auto flat_fields() {
  using namespace rr::json;
  // A template, so that `Flat` and `FlatTwin` share one set of names, aliases and defaults and
  // cannot drift apart. The order is also that of the array form:
  // `["a",1,2,3.5,true,"1","n","x",1,null,2]` fills `s` to `maybe`. The default 9 for `u` differs
  // from the member's 0, which makes an applied default visible.
  return std::make_tuple(field("s", &T::s).alias("S"), field_default("i", &T::i), field_or("u", &T::u, uint64_t{9}),
                         field_default("d", &T::d), field_default("b", &T::b), field_default("price", &T::price),
                         field("note", &T::note), field_default("ls", &T::ls), field_default("li", &T::li),
                         field_default("any", &T::any), field("maybe", &T::maybe));
}
template <>
struct rr::json::Describe<Flat> {
  static constexpr auto value = std::apply([](auto... f) { return record<Flat>("Flat", f...); }, flat_fields<Flat>());
};
template <>
struct rr::json::Describe<FlatTwin> {
  // The twin carries the same record name, "Flat", so messages that name the struct match. Its
  // extra field comes last, so array elements keep their places. A too short array would still be
  // told apart, since the length error counts fields: 11 for `Flat`, 12 here.
  static constexpr auto value =
      std::apply([](auto... f) { return record<FlatTwin>("Flat", f..., field_default("zz", &FlatTwin::list)); },
                 flat_fields<FlatTwin>());
};

// Records that give the same keys to other members, and one with keys of
// every width the bytes after a key's quote are compared in: a flat read
// remembers the keys of one object for the next one of its record.
template <int N>
struct Swapped {
  std::string a, b;
};
template <int N>
struct rr::json::Describe<Swapped<N>> {
  // Even `N` reads `k` into `a` and `j` into `b`; odd `N` reads them the other way round.
  // `{"k":"x"}` therefore sets `a` for N = 0 and `b` for N = 1, which shows at once if keys
  // remembered for one record were applied to another.
  static constexpr auto value = record<Swapped<N>>("Swapped", field_default(N % 2 == 0 ? "k" : "j", &Swapped<N>::a),
                                                   field_default(N % 2 == 0 ? "j" : "k", &Swapped<N>::b));
};
struct Named {
  std::string mid, wide, longest;
  std::optional<std::string> note;
};
template <>
struct rr::json::Describe<Named> {
  // The key lengths are 14, 15, 30 and 4 bytes; with the closing quote and the colon they take 16,
  // 17, 32 and 6. Renaming a key changes which widths the comparison is tried with.
  static constexpr auto value = record<Named>(
      "Named", field_default("client_orderid", &Named::mid), field_default("client_order_id", &Named::wide),
      field_default("client_order_id_of_the_trades_", &Named::longest), field("note", &Named::note));
};

// The member kinds a flat record has not: containers read in place.
struct Wide {
  std::map<std::string, int64_t, std::less<>> tags;
  rr::DepthLevels bids;
  rr::NumericDepthLevels asks;
  rr::json::Loose loose;
  std::optional<std::vector<Inner>> rows;
  std::pair<std::string, int64_t> pair;
  rr::json::Lenient<Inner> lenient;
  rr::json::Lenient<std::vector<int64_t>> list;
};
template <>
struct rr::json::Describe<Wide> {
  static inline const auto value = record<Wide>(
      "Wide", field_default("tags", &Wide::tags), field_default("bids", &Wide::bids),
      field_default("asks", &Wide::asks), field_default("loose", &Wide::loose), field("rows", &Wide::rows),
      field_default("pair", &Wide::pair), field_default("lenient", &Wide::lenient), field_default("list", &Wide::list));
};

namespace rr::json {
// Readable failure output.
void PrintTo(const Value& v, std::ostream* os) { *os << write(v); }
}  // namespace rr::json

// A record described from inside a venue namespace.
namespace rr::venue_x {
struct RawThing {
  std::string id;
  Decimal qty;
};
// Found by argument-dependent lookup: the argument type `Tag<RawThing>` brings in the namespace of
// its template argument, `rr::venue_x`, so no `Describe` specialisation is needed. Moving the
// function to an unrelated namespace would hide it.
inline constexpr auto describe_json(rr::json::Tag<RawThing>) {
  return rr::json::record<RawThing>("RawThing", rr::json::field("id", &RawThing::id),
                                    rr::json::field("qty", &RawThing::qty));
}
}  // namespace rr::venue_x

namespace {

using rr::json::parse;
using rr::json::read;
using rr::json::write;

// The error kind is checked here as a side effect, so a test that compares a message through the
// helpers below also verifies that the failure counts as a deserialisation error. `EXPECT_EQ` does
// not return, so the message is still handed back when the kind is wrong.
std::string message_of(const rr::ExchangeError& e) {
  EXPECT_EQ(e.kind, ErrorKind::Deserialization);
  return e.message;
}

template <class T>
std::string text_error(std::string_view text) {
  auto r = read<T>(text);
  if (r.ok()) return "<ok>";
  return message_of(r.error());
}

template <class T>
std::string tree_error(std::string_view text) {
  auto v = parse(text);
  // A text that does not even parse gets its own marker, so a typo in a test's JSON cannot pass
  // for an error of the typed read.
  if (!v.ok()) return "<parse failed: " + v.error().message + ">";
  auto r = read<T>(*v);
  if (r.ok()) return "<ok>";
  return message_of(r.error());
}

std::string parse_error(std::string_view text) {
  auto r = parse(text);
  if (r.ok()) return "<ok>";
  return message_of(r.error());
}

std::string nested(size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// ---- dynamic value -----------------------------------------------------------

TEST(JsonValue, ObjectsAreKeyOrderedAndLastDuplicateWins) {
  // The second `a` replaces the first whole, without merging, so `z` and `y` are gone. Keys sort
  // by byte value, which puts `B` (0x42) before `a` (0x61).
  auto v = parse(R"({"b":1,"a":{"z":true,"y":null},"B":[],"a":{"k":"v","c":2}})");
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(write(*v), R"({"B":[],"a":{"c":2,"k":"v"},"b":1})");
  EXPECT_EQ(v->get("a")->get("k")->as_string()->size(), 1u);
  EXPECT_EQ(v->get("missing"), nullptr);
}

TEST(JsonValue, NumberBoundaries) {
  struct Case {
    const char* text;
    Value::Type type;
    Value expected;
  };
  // The token's form and size choose the type. A whole number without a sign is `UInt`, a negative
  // one `Int`, and one past 64 bits becomes a `Double`: 18446744073709551615 is the last `UInt`,
  // and one more is a double. A fraction or an exponent makes a double even of a whole value, as
  // `1e2` does.
  const Case cases[] = {
      {"0", Value::Type::UInt, Value(uint64_t(0))},
      {"-1", Value::Type::Int, Value(int64_t(-1))},
      {"9223372036854775807", Value::Type::UInt, Value(uint64_t(INT64_MAX))},
      {"9223372036854775808", Value::Type::UInt, Value(uint64_t(1) << 63)},
      {"18446744073709551615", Value::Type::UInt, Value(UINT64_MAX)},
      {"18446744073709551616", Value::Type::Double, Value(18446744073709551616.0)},
      {"-9223372036854775808", Value::Type::Int, Value(INT64_MIN)},
      {"-9223372036854775809", Value::Type::Double, Value(-9223372036854775809.0)},
      {"1.0", Value::Type::Double, Value(1.0)},
      {"1e2", Value::Type::Double, Value(100.0)},
      {"1e-400", Value::Type::Double, Value(0.0)},
      {"4.9e-324", Value::Type::Double, Value(4.9e-324)},
      // Long mantissas with large exponents are rounded correctly.
      {"1797693134862315800000e287", Value::Type::Double, Value(1.7976931348623157e308)},
      {"0.0000000000000000000000179769313486231580e331", Value::Type::Double, Value(1.7976931348623158e308)},
      {"17976931348623158e292", Value::Type::Double, Value(1.7976931348623157e308)},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
  // Integers have no negative zero, so `-0` must become a double to keep its sign. `-0.0 == 0.0`
  // is true in C++, hence the check through `signbit`.
  auto neg_zero = parse("-0");
  ASSERT_TRUE(neg_zero.ok());
  ASSERT_TRUE(neg_zero->is_double());
  EXPECT_TRUE(std::signbit(*neg_zero->as_double()));
  // Overflow is an error while underflow is not: `1e400` fails here, but `1e-400` above reads as
  // 0. The limit is judged after rounding: 17976931348623158e292 still rounds to the largest
  // double, 17976931348623159e292 rounds past it. The column is that of the number's first
  // character, the minus sign included.
  EXPECT_EQ(parse_error("1e400"), "number out of range at line 1 column 1");
  EXPECT_EQ(parse_error("[17976931348623159e292]"), "number out of range at line 1 column 2");
  EXPECT_EQ(parse_error("[0.300999999999999378540000000047882e310]"), "number out of range at line 1 column 2");
  EXPECT_EQ(parse_error("[1, -1e400]"), "number out of range at line 1 column 5");
  EXPECT_EQ(parse_error("[1" + std::string(400, '0') + "]"), "number out of range at line 1 column 2");
}

TEST(JsonValue, IntegersCompareAcrossRepresentationsButNotWithDoubles) {
  EXPECT_EQ(Value(5), *parse("5"));
  EXPECT_EQ(Value(int64_t(-5)), *parse("-5"));
  EXPECT_NE(Value(1), *parse("1.0"));
  // Converting both to 64 unsigned bits would make these equal, since -1 has the same bit pattern
  // as `UINT64_MAX`; the comparison has to take the sign into account.
  EXPECT_NE(Value(-1), Value(UINT64_MAX));
  EXPECT_EQ(parse("5")->to_i64(), 5);
  EXPECT_EQ(parse("-5")->to_u64(), std::nullopt);
  EXPECT_EQ(parse("18446744073709551615")->to_i64(), std::nullopt);
}

TEST(JsonWriter, DoublesInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The table marks where the form changes: 1e15 is written out in full and 1e16 with an exponent,
  // 0.00001234 in full and 1.5e-6 with an exponent. Whole values keep a `.0`, without which `2.0`
  // would read back as an integer. JSON has no NaN or infinity, so these become `null`.
  const Case cases[] = {
      {1e-7, "1e-7"},
      {0.1, "0.1"},
      {1e30, "1e30"},
      {1.5, "1.5"},
      {2.0, "2.0"},
      {123456789.125, "123456789.125"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {0.0001, "0.0001"},
      {0.00001234, "0.00001234"},
      {1.5e-6, "1.5e-6"},
      {-2.5e-10, "-2.5e-10"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(Value(c.value)), c.text);
    // Non-finite values are left out of the way back, since their `null` is not a double. The sign
    // is compared separately because equality treats -0.0 and 0.0 as the same.
    if (std::isfinite(c.value)) {
      auto back = parse(c.text);
      ASSERT_TRUE(back.ok()) << c.text;
      ASSERT_TRUE(back->is_double()) << c.text;
      EXPECT_EQ(std::signbit(*back->as_double()), std::signbit(c.value));
      EXPECT_EQ(*back->as_double(), c.value) << c.text;
    }
  }
  EXPECT_EQ(write(Value(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(write(Value(UINT64_MAX)), "18446744073709551615");
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(rr::json::quote("a\"b\\c/d\n\r\t\b\f"), R"("a\"b\\c/d\n\r\t\b\f")");
  EXPECT_EQ(rr::json::quote(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
  EXPECT_EQ(rr::json::quote(std::string("\0", 1)), R"("\u0000")");
  EXPECT_EQ(rr::json::quote("é€😀"), "\"é€😀\"");
  // Bytes that are not UTF-8 become U+FFFD so the output always reads back.
  EXPECT_EQ(rr::json::quote("a\xff"
                            "b\xc3"),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
  // These three bytes would encode the surrogate U+D800, which UTF-8 does not permit. Each byte is
  // replaced on its own, so the result has three replacement characters.
  EXPECT_EQ(rr::json::quote("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // Each kind of byte that needs care, at every place in a text long enough
  // to be scanned a word at a time, plain ASCII around it.
  const std::pair<std::string, std::string> marks[] = {{"\"", "\\\""},
                                                       {"\\", "\\\\"},
                                                       {"\n", "\\n"},
                                                       {std::string(1, '\0'), "\\u0000"},
                                                       {"\x1f", "\\u001f"},
                                                       {"\x7f", "\x7f"},
                                                       {"\xc3\xa9", "\xc3\xa9"},
                                                       {"\xff", "\xEF\xBF\xBD"}};
  for (const auto& [raw, written] : marks) {
    for (size_t at = 0; at <= 20; ++at) {
      // The filler adds up to 20 bytes whatever `at` is, so the mark moves from the very start to
      // the very end while the length stays the same. With at = 3 it has three `a` before it and
      // seventeen `z` after.
      const std::string before(at, 'a'), after(20 - at, 'z');
      std::string text = before;
      text.append(raw).append(after);
      std::string quoted = "\"" + before;
      quoted.append(written).append(after).append("\"");
      EXPECT_EQ(rr::json::quote(text), quoted) << at;
    }
  }
  auto v = parse(R"("\u00e9\ud83d\ude00\/\u0000")");
  ASSERT_TRUE(v.ok());
  // The length 8 is 2 bytes for `é`, 4 for the emoji, 1 for the slash and 1 for the zero byte, at
  // which a bare literal would end.
  EXPECT_EQ(*v->as_string(), std::string("é😀/\0", 8));
  EXPECT_EQ(write(*v), std::string("\"é😀/\\u0000\""));
}

TEST(JsonValue, RoundTripsThroughWriter) {
  // These texts are already in the writer's own form, with sorted keys, no blanks and shortest
  // numbers, so the output can be compared with the input byte for byte. A new entry must follow
  // that form.
  const char* texts[] = {
      R"({"a":[1,-2,3.5,"x",true,false,null,{}],"b":{"c":[[]]},"d":"\"\\\n"})",
      R"([18446744073709551615,-9223372036854775808,1e-7,1e30,2.0,-0.0])",
      R"("plain")",
      "null",
      "[]",
  };
  for (const char* t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v.ok()) << t << ": " << v.error().message;
    std::string out = write(*v);
    EXPECT_EQ(out, t);
    auto again = parse(out);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *v);
  }
}

TEST(JsonParse, SyntaxErrorsNameTheirPosition) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Lines and columns count from 1. A wrong token is reported at its first character, a bad escape
  // at its backslash, a broken UTF-8 sequence at its first bad byte, and a trailing comma at the
  // bracket that follows it, as in `[1,]` at column 4. An early end is one past the last
  // character: the 5 characters of `["abc` give column 6.
  const Case cases[] = {
      {"", "expected value at line 1 column 1"},
      {"<html><body>502</body></html>", "expected value at line 1 column 1"},
      {"   ", "expected value at line 1 column 4"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"a\" \"b\"", "trailing characters at line 1 column 5"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"[1]\f", "trailing characters at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,\n  tru]", "expected value at line 2 column 3"},
      {"[01]", "invalid number at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 2"},
      {"[\"a\\x\"]", "invalid escape at line 1 column 4"},
      {"[\"\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 3"},
      {"[\"\\udc00\"]", "lone trailing surrogate in hex escape at line 1 column 3"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"a\xff\"]", "invalid UTF-8 at line 1 column 4"},
      {"[\"\xc0\xaf\"]", "invalid UTF-8 at line 1 column 3"},
      {"[1,\n[2,\n", "EOF while parsing a list at line 3 column 1"},
      {"{\"a\":", "EOF while parsing an object at line 1 column 6"},
      {"[\"abc", "EOF while parsing a string at line 1 column 6"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
  EXPECT_EQ(parse_error(" \t\r\n[1]\r\n\t "), "<ok>");
  // Lone scalars follow the same rules.
  EXPECT_EQ(parse_error("false1"), "trailing characters at line 1 column 6");
  EXPECT_EQ(parse_error("nul"), "expected value at line 1 column 1");
  for (const char* t : {"null\n", " true ", "\t-0.5\r\n", "\"x\" "}) EXPECT_EQ(parse_error(t), "<ok>") << t;
}

TEST(JsonParse, NestingLimit) {
  EXPECT_EQ(parse_error(nested(128)), "<ok>");
  // The 129th opening bracket is the one refused, so the column equals its position. It is the
  // same for 100000 brackets, closed or not, which shows that reading stops at the limit instead
  // of going deeper.
  EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_error(nested(100000)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // Each level is the five characters `{"a":`, so 128 levels take 640 columns and the 129th brace
  // stands at 641.
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 641");
}

// ---- typed records -------------------------------------------------------------

constexpr const char* kSampleText = R"({
  "s": "text", "i": -5, "u": 18446744073709551615, "d": 2, "flag": true, "price": "0.1000",
  "note": null, "list": [1, 2], "inner": {"name": "n", "extra": [1, {"x": null}]},
  "any": {"z": [1.5, "x"], "a": null}, "levels": [["1.5", "2"], ["1.25", "0.001"]],
  "rows": [{"name": "r1", "n": 1}, ["r2"]], "ignored": "\u00e9"
})";

// Shared by the text route and the value route, so both are held to the same expectations. An
// `ASSERT_` macro returns from the function it is in, here just this helper; the calling test goes
// on.
void expect_sample(const Sample& s) {
  EXPECT_EQ(s.s, "text");
  EXPECT_EQ(s.i, -5);
  EXPECT_EQ(s.u, UINT64_MAX);
  EXPECT_EQ(s.d, 2.0);
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.price, dec("0.1"));
  EXPECT_EQ(s.price.to_string(), "0.1000");
  EXPECT_EQ(s.note, std::nullopt);
  EXPECT_EQ(s.list, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(s.inner.name, "n");
  // The text's `inner` has no `n`, so the described default 7 applies. The second row shows the
  // same for the array form: `["r2"]` fills `name` and leaves `n` at 7.
  EXPECT_EQ(s.inner.n, 7);
  EXPECT_EQ(write(s.any), R"({"a":null,"z":[1.5,"x"]})");
  ASSERT_EQ(s.levels.size(), 2u);
  EXPECT_EQ(s.levels[1], (BookLevel{dec("1.25"), dec("0.001")}));
  EXPECT_EQ(s.small, 3);
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0].n, 1);
  EXPECT_EQ(s.rows[1].name, "r2");
  EXPECT_EQ(s.rows[1].n, 7);
}

TEST(JsonRecord, ReadsEveryFieldKindFromTextAndFromValue) {
  auto from_text = read<Sample>(kSampleText);
  ASSERT_TRUE(from_text.ok()) << from_text.error().message;
  expect_sample(*from_text);
  auto v = parse(kSampleText);
  ASSERT_TRUE(v.ok());
  auto from_value = read<Sample>(*v);
  ASSERT_TRUE(from_value.ok()) << from_value.error().message;
  expect_sample(*from_value);
}

TEST(JsonRecord, DefaultsOptionalsAndArrayForm) {
  auto p = read<Pair>(R"({"b":2,"a":"1"})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->c, "x");
  // In array form the elements fill the fields by position. The missing third one is allowed
  // because `c` has a default; leaving out `b` as well is an error, which the message tests cover
  // with `["1"]`.
  auto arr = read<Pair>(R"(["1",2])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->a, "1");
  EXPECT_EQ(arr->b, 2);
  EXPECT_EQ(arr->c, "x");
  auto full = read<Pair>(R"(["1",2,"y"])");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->c, "y");

  auto s = read<Sample>(R"({"s":"","i":0,"u":0,"d":1.5,"flag":false,"price":"1","note":"hi","inner":["a",1]})");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->note, "hi");
  EXPECT_TRUE(s->list.empty());
  EXPECT_TRUE(s->levels.empty());
  EXPECT_TRUE(s->any.is_null());
  EXPECT_EQ(s->inner.n, 1);
  auto absent_note = read<Sample>(R"({"s":"","i":0,"u":0,"d":1,"flag":false,"price":"1","inner":{"name":""}})");
  ASSERT_TRUE(absent_note.ok()) << absent_note.error().message;
  EXPECT_EQ(absent_note->note, std::nullopt);
}

TEST(JsonRecord, KeysMatchExactlyAfterUnescaping) {
  auto p = read<Pair>(R"({"\u0061":"1","b":2,"A":"ignored","c ":"ignored","b\"":"ignored","\\":0})");
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->a, "1");
  EXPECT_EQ(p->c, "x");
  auto spaced = read<Pair>("{ \"a\" :\n\"1\" ,\t\"b\"\r\n:\n2 , \"c\" : \"z\" }");
  ASSERT_TRUE(spaced.ok()) << spaced.error().message;
  EXPECT_EQ(spaced->b, 2);
  EXPECT_EQ(spaced->c, "z");
  // The escaped and the plain spelling are the same key, so the second is a duplicate. Column 21
  // is its opening quote.
  EXPECT_EQ(text_error<Pair>(R"({"a":"1","\u0062":2,"b":3})"), "duplicate field `b` at line 1 column 21");
}

TEST(JsonRecord, MessagesFromText) {
  struct Case {
    std::string text;
    const char* message;
  };
  // The position depends on the kind of error. A wrong type points at the value, a repeated key at
  // its second appearance, a missing field at the closing brace and a short array at its closing
  // bracket. 9223372036854775808 is an integer that does not fit `i64`, so it is an `invalid
  // value`; 99999999999999999999 has already become a double, so it is an `invalid type`. Members
  // without a field are still checked, as the `zz` cases show.
  const Case cases[] = {
      {R"({"b":2})", "missing field `a` at line 1 column 7"},
      {"{\"b\":2\n}", "missing field `a` at line 2 column 1"},
      {R"({"a":"1","a":"2","b":1})", "duplicate field `a` at line 1 column 10"},
      {R"({"a":1,"b":2})", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"({"a":null,"b":2})", "invalid type: null, expected a string at line 1 column 6"},
      {R"({"a":true,"b":2})", "invalid type: boolean `true`, expected a string at line 1 column 6"},
      {R"({"a":[],"b":2})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"a":{},"b":2})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"a":"1","b":"2"})", "invalid type: string \"2\", expected i64 at line 1 column 14"},
      {R"({"a":"1","b":"q\"\n"})", "invalid type: string \"q\\\"\\n\", expected i64 at line 1 column 14"},
      {R"({"a":"1","b":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
      {R"({"a":"1","b":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 14"},
      {R"({"a":"1","b":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 14"},
      {R"({"a":"1","b":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 14"},
      {R"({"a":"1","b":99999999999999999999})",
       "invalid type: floating point `1e20`, expected i64 at line 1 column 14"},
      {R"(["1"])", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Pair with 3 elements at line 1 column 2"},
      {R"(["1",2,"y",4])", "trailing characters at line 1 column 12"},
      {"5", "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
      {" \"x\"", "invalid type: string \"x\", expected struct Pair at line 1 column 2"},
      {"null", "invalid type: null, expected struct Pair at line 1 column 1"},
      {"", "expected value at line 1 column 1"},
      {"<html>", "expected value at line 1 column 1"},
      {R"({"a":"1","b":2} x)", "trailing characters at line 1 column 17"},
      {"{\"a\":\"1\",\n\"b\":2,\n\"zz\":tru}", "expected value at line 3 column 6"},
      {R"({"a":"1","b":2,"zz":[1 2]})", "expected `,` or `]` at line 1 column 24"},
      {R"({"a":"1","b":2,"zz":"\q"})", "invalid escape at line 1 column 22"},
      {R"({"a":"1","b":2,"zz":1e999})", "number out of range at line 1 column 21"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error<Pair>(c.text), c.message) << c.text;
  EXPECT_EQ(text_error<One>("[]"), "invalid length 0, expected struct One with 1 element at line 1 column 2");
  // An undeclared string stepped over is still followed by what the grammar allows.
  EXPECT_EQ(text_error<Node>(R"({"x":"":"y","kids":[]})"), "expected `,` or `}` at line 1 column 8");
  // After the empty string at columns 20 and 21 the grammar allows a comma or a brace, so the
  // colon at column 22 is the error. The required members come first, which rules out a missing
  // field as the cause.
  EXPECT_EQ(text_error<Pair>(R"({"a":"1","b":2,"x":"":"y"})"), "expected `,` or `}` at line 1 column 22");
}

TEST(JsonRecord, MessagesFromValueCarryNoPosition) {
  struct Case {
    std::string text;
    const char* message;
  };
  // A value knows the length of its array in advance, so `["1",2,"y",4]` fails as too long here,
  // while the text reader takes three elements and then reports trailing characters.
  const Case cases[] = {
      {R"({"b":2})", "missing field `a`"},
      {R"({"a":1,"b":2})", "invalid type: integer `1`, expected a string"},
      {R"({"a":"1","b":"2"})", "invalid type: string \"2\", expected i64"},
      {R"({"a":"1","b":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"a":"1","b":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64"},
      {R"(["1"])", "invalid length 1, expected struct Pair with 3 elements"},
      {R"(["1",2,"y",4])", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Pair"},
      {"[[]]", "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_error<Pair>(c.text), c.message) << c.text;
  // A repeated key reached the value once, with its last value.
  auto v = parse(R"({"a":1,"a":"2","b":3})");
  ASSERT_TRUE(v.ok());
  auto p = read<Pair>(*v);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->a, "2");
  EXPECT_EQ(tree_error<One>("[]"), "invalid length 0, expected struct One with 1 element");
}

// The full reader alone, without the read from the bytes in front of it.
template <class T>
rr::Result<T> full_read(std::string_view text) {
  T out{};
  // `read_text` fills `out` through the given root reader and reports through the status, so `out`
  // is moved into the result only after success. On failure the partly filled object is dropped.
  rr::Status st = rr::json::detail::read_text(text, &rr::json::detail::read_root<T>, &out);
  if (!st.ok()) return std::move(st).error();
  return rr::Result<T>(std::move(out));
}

// What a flat record read gives, every field written out.
std::string shown(const rr::Result<Flat>& r) {
  if (!r.ok()) return "error: " + r.error().message;
  const Flat& f = *r;
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}:{}|{}:{}|{}:{}|{}", f.s, f.i, f.u, f.d, f.b, f.price.to_string(),
                     f.note.value_or("<none>"), f.ls.given, f.ls.value.value_or("<none>"), f.li.given,
                     f.li.value ? std::to_string(*f.li.value) : "<none>", int(f.any.kind), write(f.any),
                     f.maybe ? std::to_string(*f.maybe) : "<none>");
}

TEST(JsonRecord, FlatRecordsReadFromBytesAsTheFullReaderDoes) {
  // The cases mix plain texts with escapes, duplicates, wrong types and broken syntax; an error
  // has to match down to its column. In the last two, the object and 126 or 127 arrays make 127
  // and 128 containers, up to the limit that the readers accept.
  const std::string cases[] = {
      R"({"s":"a","note":null,"maybe":null})",
      R"({"s":"a","i":-5,"u":18446744073709551615,"d":1.5e3,"b":true,"price":"0.1000","note":"n","ls":"x","li":7,"any":-0.50,"maybe":3})",
      " {\n \"S\" : \"b\" ,\t\"x\":[1,{\"y\":[null,true,false,\"\\u00e9\"]}],\r\n\"note\":\"\" } ",
      R"({"s":"a","ls":5,"li":"5","any":{"k":[1]},"zz":[1,2],"note":null})",
      R"({"s":"a","li":2147483648,"note":null})",
      R"({"s":"\u0041","note":"q\"","price":"1"})",
      R"({"\u0073":"a","note":null})",
      R"({"s":"a","s":"b","note":null})",
      R"({"s":"a","S":"b","note":null})",
      R"({"s":"a","x":1,"x":2,"note":null})",
      R"({"note":null})",
      R"({"s":"a"})",
      R"({"s":1,"note":null})",
      R"({"s":"a","i":1.5,"note":null})",
      R"({"s":"a","i":"1","note":null})",
      R"({"s":"a","u":-1,"note":null})",
      R"({"s":"a","price":"1e2","note":null})",
      R"({"s":"a","price":"x","note":null})",
      R"({"s":"a","price":1,"note":null})",
      R"({"s":"a","b":null,"note":null})",
      R"({"s":"a","d":1e999,"note":null})",
      R"({"s":"a","x":1e999,"note":null})",
      R"({"s":"a","x":01,"note":null})",
      R"({"s":"a","x":tru,"note":null})",
      R"({"s":"a","x":truex,"note":null})",
      R"({"s":"a","x":"\q","note":null})",
      "{\"s\":\"a\tb\",\"note\":null}",
      "{\"s\":\"a\",\"x\":\"\xff\",\"note\":null}",
      R"({"s":"a","note":null,})",
      R"({"s":"a","note":null)",
      R"({"s":"a" "note":null})",
      R"({"s":"a","note":null}})",
      R"({"s":"a","note":[]})",
      R"(["a",1,2,3.5,true,"1","n","x",1,null,2])",
      R"({})",
      "{\"s\":\"a\",\"note\":null,\"deep\":" + nested(126) + "}",
      "{\"s\":\"a\",\"note\":null,\"deep\":" + nested(127) + "}",
  };
  for (const std::string& text : cases) {
    auto twin = read<FlatTwin>(text);
    // `Flat(*twin)` copies just the base part, dropping the extra list, so both results can go
    // through the same `shown`. An error is passed on as it is.
    const rr::Result<Flat> as_base = twin.ok() ? rr::Result<Flat>(Flat(*twin)) : rr::Result<Flat>(twin.error());
    EXPECT_EQ(shown(read<Flat>(text)), shown(as_base)) << text;
    EXPECT_EQ(shown(read<Flat>(text)), shown(full_read<Flat>(text))) << text;
  }
  // Rows of a list and members of a message take the same path.
  auto rows = read<std::vector<Flat>>(R"([{"s":"a","note":null},{"s":"b","note":"c","i":2}])");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ(rows->at(1).i, 2);
  EXPECT_EQ(text_error<std::vector<Flat>>(R"([{"s":"a","note":null},{"s":"b","s":"c","note":null}])"),
            "duplicate field `s` at line 1 column 33");
}

// Texts are stepped a word at a time: whatever ends the plain run (the
// closing quote, an escape, a control byte, a byte past ASCII, broken UTF-8)
// is judged as the full reader judges it, at every offset of the first words,
// in a text that is read, one that is skipped and a key.
TEST(JsonRecord, TextsReadFromBytesAtEveryOffsetAsTheFullReaderDoes) {
  const std::string marks[] = {
      "",     "\\n",  "\\u00e9",      "\t",          "\x7f", "\xc3\xa9", "\xe2\x82\xac\xc3\xa9",
      "\xff", "\xc3", "\xc3\xa9\x01", "\xc3\xa9\\\""};
  for (const std::string& mark : marks)
    for (size_t at = 0; at <= 17; ++at) {
      // `at` bytes of `a` push the mark along, and 0, 4 or 8 bytes of `b` follow it, so the
      // closing quote is not at a fixed distance from the mark. With at = 5 there are five `a`,
      // the mark and eight `b`.
      const std::string text = std::string(at, 'a') + mark + std::string(at % 3 * 4, 'b');
      for (const std::string& doc :
           {R"({"s":")" + text + R"(","note":null})", R"({"s":"a","x":")" + text + R"(","note":null})",
            R"({")" + text + R"(":1,"s":"a","note":null})"})
        EXPECT_EQ(shown(read<Flat>(doc)), shown(full_read<Flat>(doc))) << doc;
    }
}

// A member is mostly taken from one sixteen-byte load (its key with a short
// text after it, an integer, a literal); the load ends inside keys, texts
// and numbers of every length, and the text ends inside them at every cut.
// Each is read as the twin, which the full reader reads, reads it.
TEST(JsonRecord, MembersAcrossTheLoadsAndTheTextsEndReadAsTheFullReaderDoes) {
  std::vector<std::string> keys = {"i", "d", "b", "li", "any", "maybe", "ls", "s"};
  for (size_t size = 0; size <= 17; ++size) keys.emplace_back(size, 'k');
  // Integers short, long and malformed; other numbers; literals whole and
  // cut; texts short and long, escaped, with a control byte, past ASCII.
  std::vector<std::string> values;
  // Each group is split at blanks, so a value containing a space cannot be listed here. Several
  // lengths sit around sixteen bytes: numbers of 15 and 16 digits with and without a sign, and
  // texts of 14, 15 and 16 letters.
  for (const char* group :
       {"0 7 -7 -0 01 -01 00 - -x 123456789012345 -123456789012345 1234567890123456 -1234567890123456",
        "12345678901234567890 9223372036854775808 1.5 1. 1e5 1E+5 1e 2.5e-3 1e400 [1] {}",
        "true false null tru fals falsy nul nulll t",
        "\"\" \"abcdefghijklmn\" \"abcdefghijklmno\" \"abcdefghijklmnop\" \"a\\\"b\" \"a\x01\" \"\xc3\xa9\""}) {
    std::istringstream words(group);
    for (std::string word; words >> word;) values.push_back(word);
  }
  // Where the member stands: first, last, and last with blanks around it.
  const std::pair<std::string, std::string> places[] = {{"{", R"(,"s":"a","note":null,"maybe":null})"},
                                                        {R"({"s":"a","note":null,"maybe":null,)", "}"},
                                                        {R"({"note":null,"maybe":null,"s":"a" , )", " }"}};
  for (const std::string& key : keys)
    for (const std::string& value : values)
      for (const auto& [before, after] : places) {
        const std::string member = fmt::format("\"{}\"{}{}", key, after == " }" ? " :\t" : ":", value);
        const std::string doc = fmt::format("{}{}{}", before, member, after);
        // Each cut in a buffer of its own size, so a read past the end is seen.
        auto same = [](std::string_view cut) {
          const auto bytes = std::make_unique<char[]>(cut.size());
          std::memcpy(bytes.get(), cut.data(), cut.size());
          const std::string_view text(bytes.get(), cut.size());
          auto twin = read<FlatTwin>(text);
          const rr::Result<Flat> as_base = twin.ok() ? rr::Result<Flat>(Flat(*twin)) : rr::Result<Flat>(twin.error());
          EXPECT_EQ(shown(read<Flat>(text)), shown(as_base)) << cut;
        };
        // The cuts run from just before the member to one character past it. For `{` and the
        // member `"i":0` that is 1 to 7 characters, so each prefix of the member is tried as a
        // text that ends too soon.
        for (size_t cut = before.size(); cut <= before.size() + member.size() + 1; ++cut) same(doc.substr(0, cut));
        same(doc);
      }
}

// Keys are matched against those of the object read before at the same
// place: a key that differs from it anywhere, or stands at a place the last
// object had not, or belongs to another record, is read as the full reader
// reads it.
TEST(JsonRecord, KeysSeenInTheLastObjectAreMatchedOnlyWhereTheSame) {
  const auto shown = [](const rr::Result<Named>& r) {
    return r.ok() ? fmt::format("{}|{}|{}|{}", r->mid, r->wide, r->longest, r->note.value_or("<none>"))
                  : "error: " + r.error().message;
  };
  // One member, then more; each key then changed at each of its bytes and
  // at its quote and colon, then back.
  const std::string keys[] = {"note", "client_orderid", "client_order_id", "client_order_id_of_the_trades_"};
  std::vector<std::string> docs = {R"({"note":"n"})"};
  for (size_t k = 0; k < std::size(keys); ++k) {
    // Builds an object with the four keys in a fixed order and the values "0" to "3", where key
    // `k` and what follows its name can be replaced. `colon` includes the key's closing quote,
    // which is how a key can be made longer or left without a colon. The last member `z` takes up
    // the trailing comma.
    const auto doc = [&](std::string_view key, std::string_view colon = "\":") {
      std::string out = "{";
      for (size_t m = 0; m < std::size(keys); ++m)
        out += fmt::format("\"{}{}\"{}\",", m == k ? key : keys[m], m == k ? colon : "\":", m);
      return out + R"("z":0})";
    };
    docs.push_back(doc(keys[k]));
    for (size_t at = 0; at < keys[k].size(); ++at) {
      std::string changed = keys[k];
      // Where the key already has `_` at this place, the text is unchanged and simply repeats the
      // object. Elsewhere the changed key is unknown, so its field stays unset: `note` becomes
      // `_ote`, `n_te` and so on. The unchanged object comes right after, to see that it is still
      // matched once another key has stood in its place.
      changed[at] = '_';
      docs.push_back(doc(changed));
      docs.push_back(doc(keys[k]));
    }
    for (const char* colon : {"\" :", "\"\t:", "_\":", "\"::", "\",", "\"}"}) {
      docs.push_back(doc(keys[k], colon));
      docs.push_back(doc(keys[k]));
    }
  }
  // On a thread of their own, which has seen no keys yet.
  std::thread([&] {
    // The order of `docs` is part of the test: an object is read with what earlier reads left
    // behind, so the list must not be shuffled or split between threads. Joining at once keeps the
    // captured locals alive while the thread uses them.
    for (const std::string& doc : docs) {
      // A buffer of the text's own size, so a compare past its end is seen.
      const auto bytes = std::make_unique<char[]>(doc.size());
      std::memcpy(bytes.get(), doc.data(), doc.size());
      const std::string_view text(bytes.get(), doc.size());
      EXPECT_EQ(shown(read<Named>(text)), shown(full_read<Named>(text))) << doc;
    }
  }).join();
  // Records naming other members by the same keys, read one after another.
  const auto swapped = []<int... N>(std::integer_sequence<int, N...>) {
    std::string out;
    // `M` has to be a compile-time constant because it picks a different record type, so it is
    // passed as the type of an `integral_constant`. The fold below runs from left to right, which
    // puts the forty records in the order that `expected` assumes.
    const auto one = [&]<int M>(std::integral_constant<int, M>) {
      for (const char* doc :
           {R"({"k":"x","pad":"0123456789abcdef"})", R"({"k":"x","j":"y","pad":"0123456789abcdef"})"}) {
        auto r = read<Swapped<M>>(doc);
        out += r.ok() ? r->a + "|" + r->b + " " : r.error().message;
      }
    };
    (one(std::integral_constant<int, N>{}), ...);
    return out;
  };
  std::string expected;
  // An even record reads the first text as `x|` and the second as `x|y`; an odd one has the fields
  // swapped and gives `|x` and `y|x`. Keys remembered from the neighbouring record would turn one
  // into the other.
  for (int n = 0; n < 40; ++n) expected += n % 2 == 0 ? "x| x|y " : "|x y|x ";
  EXPECT_EQ(swapped(std::make_integer_sequence<int, 40>{}), expected);
}

std::string shown(const rr::Result<Sample>& r) {
  if (!r.ok()) return "error: " + r.error().message;
  const Sample& v = *r;
  std::string out = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}", v.s, v.i, v.u, v.d, v.flag, v.price.to_string(),
                                v.note.value_or("<none>"), fmt::join(v.list, ","), write(v.any));
  out += fmt::format("|{}:{}|{}", v.inner.name, v.inner.n, v.small);
  for (const BookLevel& l : v.levels) out += fmt::format("|{}@{}", l.quantity.to_string(), l.price.to_string());
  for (const Inner& row : v.rows) out += fmt::format("|{}:{}", row.name, row.n);
  return out;
}

std::string shown(const rr::DepthLevels& d) {
  std::string out = d.listed ? "listed" : "unlisted";
  for (const BookLevel& l : d.levels) out += fmt::format(" {}@{}", l.quantity.to_string(), l.price.to_string());
  // A failure can be held inside the member itself, so a record that read successfully may still
  // carry one. Printing it, next to the levels and the `listed` flag, makes a difference in any of
  // the three visible.
  if (d.failure) out += " failed: " + d.failure->message;
  return out;
}

std::string shown(const rr::Result<Wide>& r) {
  if (!r.ok()) return "error: " + r.error().message;
  const Wide& v = *r;
  std::string out;
  for (const auto& [key, n] : v.tags) out += fmt::format("{}={},", key, n);
  out += "|" + shown(v.bids) + "|" + shown(v.asks);
  out += fmt::format("|{}:{}", int(v.loose.kind), write(v.loose));
  if (v.rows)
    for (const Inner& row : *v.rows) out += fmt::format("|{}:{}", row.name, row.n);
  out += fmt::format("|{}:{}|{}:{}:{}|{}:{}", v.pair.first, v.pair.second, v.lenient.given, v.lenient.value.has_value(),
                     v.lenient.value ? v.lenient.value->name : "", v.list.given,
                     v.list.value ? fmt::format("{}", fmt::join(*v.list.value, ",")) : "<none>");
  return out;
}

// Whole documents are read from their bytes where they are in the common
// form, and by the full reader otherwise: the outcome is the full reader's,
// value for value and failure for failure.
TEST(JsonRecord, DocumentsReadFromBytesAsTheFullReaderDoes) {
  const std::string plain = R"({"s":"t","i":-5,"u":1,"d":2.5,"flag":true,"price":"0.10","note":"n","list":[1,2],)"
                            R"("inner":{"name":"x","more":[1,{"y":null}]},"any":{"z":[1.5,"x",{}],"a":null,"a":2},)"
                            R"("levels":[["1.5","2"],["1.25","0.001"]],"rows":[{"name":"r1","n":1},["r2"],["r3",4]]})";
  const std::string samples[] = {
      plain,
      kSampleText,
      " \n" + plain + "\t\r\n",
      plain + " x",
      plain + ",",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":["n",2,3]})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":["n"],"rows":[[]]})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n"},"levels":[["1","2","3"]]})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n"},"levels":[["1",2]]})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n"},"levels":[["1"]]})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n"},"levels":[["\u0031","2"]]})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n"},"list":[1,"2"]})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n"},"any":{"k":"\n","k2":[1e5,-0]}})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n","name":"m"}})",
      "{\"s\":\"t\",\"i\":0,\"u\":0,\"d\":0,\"flag\":false,\"price\":\"1\",\"inner\":{\"name\":\"n\"},\"x\":\"\xc3\xa9\"}",
      "{\"s\":\"t\",\"i\":0,\"u\":0,\"d\":0,\"flag\":false,\"price\":\"1\",\"inner\":{\"name\":\"n\"},\"y\":\"\xff\"}",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n"},"rows":[{"n":1}]})",
      R"({"s":"t","i":0,"u":0,"d":0,"flag":false,"price":"1","inner":{"name":"n"},"rows":{}})",
      "{\"s\":\"t\",\"i\":0,\"u\":0,\"d\":0,\"flag\":false,\"price\":\"1\",\"inner\":{\"name\":\"n\"},\"any\":" +
          nested(31) + "}",
      "{\"s\":\"t\",\"i\":0,\"u\":0,\"d\":0,\"flag\":false,\"price\":\"1\",\"inner\":{\"name\":\"n\"},\"skip\":" +
          nested(40) + "}",
      "{\"s\":\"t\",\"i\":0,\"u\":0,\"d\":0,\"flag\":false,\"price\":\"1\",\"inner\":{\"name\":\"n\"},\"skip\":" +
          nested(128) + "}",
  };
  // The last sample puts 128 arrays inside the object, 129 containers in all, which is one past
  // the limit: both reads must refuse it with the same message. The one with 40 arrays is well
  // inside it.
  for (const std::string& text : samples) EXPECT_EQ(shown(read<Sample>(text)), shown(full_read<Sample>(text))) << text;
  // The common form is read from the bytes (escapes in what is skipped
  // included); an escape in a text that is read leaves it to the full reader.
  Sample scratch;
  // `read_bytes` returns whether it could take the text by itself; false leaves the text to the
  // full reader. Without this check the comparisons above would also pass if nothing were read
  // from the bytes.
  EXPECT_TRUE(rr::json::detail::read_bytes(plain, &rr::json::detail::read_root<Sample>, &scratch));
  EXPECT_EQ(scratch.rows.size(), 3u);
  EXPECT_TRUE(rr::json::detail::read_bytes(kSampleText, &rr::json::detail::read_root<Sample>, &scratch));
  std::string escaped = plain;
  escaped.replace(escaped.find(R"("s":"t")"), 7, R"("s":"\u0074")");
  EXPECT_FALSE(rr::json::detail::read_bytes(escaped, &rr::json::detail::read_root<Sample>, &scratch));
  EXPECT_EQ(shown(read<Sample>(escaped)), shown(full_read<Sample>(plain)));

  const std::string wides[] = {
      std::string(R"({"tags":{"b":2,"a":1},"bids":[["1.5","2"],["1","3"]],"asks":[[1.5,2],["1",0.25]],)") +
          R"("loose":[1,["a",{"k":2,"j":[]}],null,true],"rows":null,"pair":["x",1],"lenient":{"name":"n"},"list":[3]})",
      R"({"tags":{"a":1,"a":2}})",
      R"({"tags":{"a":"1"}})",
      R"({"bids":"none","asks":null,"loose":{"b":1,"a":[1,2]},"rows":[],"pair":["x",1,2],"lenient":5,"list":"x"})",
      R"({"bids":[["1","x"],["1","2"]],"asks":[1]})",
      R"({"bids":[["1","2","extra",4]],"asks":[["1","2","\u00e9"]]})",
      "{\"bids\":[[\"1\",\"2\",\"\xc3\xa9\"]]}",
      "{\"bids\":[[\"1\",\"2\",\"\xff\"]]}",
      R"({"bids":[["1","2"],{"p":1}]})",
      R"({"bids":[["1e2","2"]],"asks":[[1e400,1]]})",
      R"({"pair":["x"]})",
      R"({"rows":[{"name":"a"},{"name":"b","n":-1}],"loose":"\u00e9"})",
      R"({"rows":[{"name":"a"},{"n":1}]})",
      R"([])",
      R"({"tags":{}, "loose":{}})",
      R"({"tags":{"a":1}} {})",
  };
  for (const std::string& text : wides) EXPECT_EQ(shown(read<Wide>(text)), shown(full_read<Wide>(text))) << text;
  Wide wide;
  // `wides[0]` gives a value to each member of the record and must stay the first entry, because
  // this line checks that the byte reader handles it alone.
  EXPECT_TRUE(rr::json::detail::read_bytes(wides[0], &rr::json::detail::read_root<Wide>, &wide));

  const std::string lists[] = {R"([{"name":"a"},["b",2]])", R"([{"name":"a"},{"name":1}])", "[]", "[1]"};
  for (const std::string& text : lists) {
    auto bytes = read<std::vector<Inner>>(text);
    auto full = full_read<std::vector<Inner>>(text);
    ASSERT_EQ(bytes.ok(), full.ok()) << text;
    if (!full.ok()) {
      EXPECT_EQ(bytes.error().message, full.error().message) << text;
    } else {
      ASSERT_EQ(bytes->size(), full->size());
      for (size_t k = 0; k < full->size(); ++k) EXPECT_EQ((*bytes)[k].n, (*full)[k].n);
    }
  }
}

// Levels are scanned straight from the bytes (the byte and the text reader
// alike); the value reader takes each decimal text through parse_decimal.
// Every price text and every list length reads the same in all three.
TEST(JsonRecord, DepthListsReadAsTheValueReaderDoes) {
  // The value route is the reference here: `parse` first, then the read from the tree. Failure
  // output is cut to 200 characters because the long books below have up to 3000 levels a side.
  // `ASSERT_TRUE` leaves just this lambda, not the test.
  auto all_agree = [](const std::string& text) {
    auto from_value = parse(text);
    ASSERT_TRUE(from_value.ok()) << text;
    const std::string want = shown(read<Wide>(*from_value));
    EXPECT_EQ(shown(read<Wide>(text)), want) << text.substr(0, 200);
    EXPECT_EQ(shown(full_read<Wide>(text)), want) << text.substr(0, 200);
  };
  const char* prices[] = {"25000.00",
                          "0.5",
                          ".5",
                          "5.",
                          "0",
                          "007.10",
                          "0.00",
                          "1234567890123456789",
                          "12345678901234567890",
                          "1234567890.123456789",
                          "0.0000000000000000001",
                          "99999999999999999999.99",
                          "-1.5",
                          "+2",
                          "1e-3",
                          "1E2",
                          "1.2.3",
                          "",
                          ".",
                          " 1",
                          "1 "};
  for (const char* price : prices)
    all_agree(fmt::format(R"({{"bids":[["{}","1"],["2","{}"]],"asks":[["{}",1]]}})", price, price, price));

  // Lists past the buffer kept for stream messages: long, failing late, or
  // leaving the scan late (an escape) for the full reader.
  auto book = [](size_t count, size_t odd_at, const std::string& odd) {
    // Bids fall from 100000 and asks rise from 0.5, so no price repeats within a side and a lost
    // or swapped level shows. `odd` is put in as raw JSON with its own quotes, which allows `[]`
    // as well as a text; `odd_at` equal to `count` is beyond the last index and leaves the book
    // regular.
    std::string bids, asks;
    for (size_t i = 0; i < count; ++i) {
      const std::string price = i == odd_at ? odd : fmt::format("\"{}.{}\"", 100000 - i, i % 100);
      bids += fmt::format("{}[{},\"0.{:03}\"]", i ? "," : "", price, i % 1000 + 1);
      asks += fmt::format("{}[\"{}.5\",\"{}\"]", i ? "," : "", i, i + 1);
    }
    return R"({"bids":[)" + bids + R"(],"asks":[)" + asks + "]}";
  };
  for (size_t count : {1023, 1024, 1025, 3000}) {
    const std::string text = book(count, count, "");
    auto read_back = read<Wide>(text);
    ASSERT_TRUE(read_back.ok()) << count;
    ASSERT_EQ(read_back->bids.levels.size(), count);
    ASSERT_EQ(read_back->asks.levels.size(), count);
    // The last bid has index count - 1, so its whole part is 100000 - (count - 1). For 1024 levels
    // the text is 98977.23.
    EXPECT_EQ(read_back->bids.levels.back().price.to_string(), fmt::format("{}.{}", 100001 - count, (count - 1) % 100));
    all_agree(text);
  }
  // In these three books 1500 regular bids come before a text that is not a decimal, an escaped
  // `1`, or a list where a price belongs. The outcome must not depend on how much had been read by
  // then.
  all_agree(book(2000, 1500, R"("x")"));
  all_agree(book(2000, 1500, R"("\u0031")"));
  all_agree(book(2000, 1500, "[]"));
}

TEST(JsonRecord, AliasesShareOneField) {
  auto a = read<Aliased>(R"({"ordId":"7"})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->id, "7");
  EXPECT_EQ(text_error<Aliased>(R"({"orderId":"7","ordId":"8"})"), "duplicate field `orderId` at line 1 column 16");
  // Unlike a key repeated in the same spelling, two spellings are two different keys to the tree,
  // so both survive parsing and the value reader has to detect the clash.
  EXPECT_EQ(tree_error<Aliased>(R"({"orderId":"7","ordId":"8"})"), "duplicate field `orderId`");
  EXPECT_EQ(text_error<Aliased>(R"({"other":""})"), "missing field `orderId` at line 1 column 12");
}

// Keys are turned away by their length before they are looked up: long
// names, aliases and names of a length no field has are judged alike by
// every reader.
TEST(JsonRecord, KeysOfEveryLengthAreLookedUp) {
  const std::string a(kLongA), b(kLongB);
  ASSERT_EQ(a.size(), 63u);
  ASSERT_EQ(b.size(), 80u);
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({")" + std::string(64, 'b') + R"(":1,")" + a + R"(":"x",")" + b + R"(":2,"b":3,"":4})", "x|2"},
      {R"({")" + std::string(62, 'a') + R"(":"y","bb":5})", "|5"},
      {R"({")" + b + R"(":1,"bb":2})", "duplicate field"},
  };
  // The 64 bytes of `b` in the first case name no field, yet their length falls in the group
  // shared by names of 63 bytes and more, so comparing the full name has to reject them. The 62
  // bytes of `a` in the second case are one short of `kLongA`.
  for (const auto& c : cases) {
    auto from_text = read<LongNames>(c.text);
    auto full = full_read<LongNames>(c.text);
    auto value = parse(c.text);
    ASSERT_TRUE(value.ok());
    auto from_tree = read<LongNames>(*value);
    for (const rr::Result<LongNames>* r : {&from_text, &full, &from_tree}) {
      if (c.want == "duplicate field") {
        ASSERT_FALSE(r->ok()) << c.text;
        // The text readers append a position and the value reader does not, so the message is
        // compared by its beginning. The field is named by its 80-byte name even though the second
        // key was `bb`.
        EXPECT_TRUE(r->error().message.starts_with("duplicate field `" + b + "`")) << r->error().message;
      } else {
        ASSERT_TRUE(r->ok()) << c.text << ": " << r->error().message;
        EXPECT_EQ(fmt::format("{}|{}", (*r)->a, (*r)->b), c.want) << c.text;
      }
    }
  }
}

TEST(JsonRecord, IntegerRanges) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"u":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"u":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"i":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"u":"1"})", "invalid type: string \"1\", expected u64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tree_error<Ints>(c.text), c.message) << c.text;
    EXPECT_EQ(text_error<Ints>(c.text).substr(0, strlen(c.message)), c.message) << c.text;
  }
  auto ok = read<Ints>(R"({"i":-9223372036854775808,"u":18446744073709551615,"i32":-2147483648,"u8":255})");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->i, INT64_MIN);
  EXPECT_EQ(ok->u, UINT64_MAX);
  EXPECT_EQ(ok->i32, INT32_MIN);
  EXPECT_EQ(ok->u8, 255);

  // A hand-built value holds small counts as signed integers.
  rr::json::Object built;
  // The parser would make an unsigned integer of the same number. An unsigned field must accept
  // both forms, and refuse the signed one when it is negative, as -3 below.
  built["u"] = rr::json::Value(3);
  built["u8"] = rr::json::Value(int64_t{7});
  auto from_tree = read<Ints>(rr::json::Value(built));
  ASSERT_TRUE(from_tree.ok()) << from_tree.error().message;
  EXPECT_EQ(from_tree->u, 3u);
  EXPECT_EQ(from_tree->u8, 7);
  rr::json::Object negative;
  negative["u"] = rr::json::Value(-3);
  EXPECT_EQ(read<Ints>(rr::json::Value(negative)).error().message, "invalid value: integer `-3`, expected u64");
}

// Integer tokens are read by a short loop up to 18 digits and by the full
// conversion past that: at the seam and at the 64-bit limits each reads as
// the number grammar says (negative integers signed, others unsigned, "-0"
// and anything past 64 bits, with a fraction or an exponent a double), from
// the bytes as the full reader reads it.
TEST(JsonRecord, IntegerTokensAtTheShortReadSeam) {
  const char* tokens[] = {"0",
                          "-0",
                          "7",
                          "-7",
                          "10",
                          "999999999999999999",
                          "-999999999999999999",
                          "1000000000000000000",
                          "-1000000000000000000",
                          "9223372036854775807",
                          "9223372036854775808",
                          "-9223372036854775808",
                          "-9223372036854775809",
                          "18446744073709551615",
                          "18446744073709551616",
                          "123456789012345678901234",
                          "2147483647",
                          "-2147483649",
                          "1.5",
                          "-2.50",
                          "1e3",
                          "1E+2",
                          "-0.0",
                          "0e0"};
  for (const char* token : tokens) {
    const std::string_view tok(token);
    auto v = rr::json::parse(tok);
    ASSERT_TRUE(v.ok()) << tok;
    const bool integer = tok.find_first_of(".eE") == std::string_view::npos;
    int64_t as_signed = 0;
    uint64_t as_unsigned = 0;
    const char* end = tok.data() + tok.size();
    // The expected type is worked out with `from_chars` and not taken from a table. When it
    // reports out of range, as for -9223372036854775809, the token falls through to the last
    // branch and must have been read as a double; `-0` is sent there by name.
    if (integer && tok[0] == '-' && tok != "-0" && std::from_chars(tok.data(), end, as_signed).ec == std::errc{}) {
      ASSERT_NE(v->as_int(), nullptr) << tok;
      EXPECT_EQ(*v->as_int(), as_signed) << tok;
    } else if (integer && tok[0] != '-' && std::from_chars(tok.data(), end, as_unsigned).ec == std::errc{}) {
      ASSERT_NE(v->as_uint(), nullptr) << tok;
      EXPECT_EQ(*v->as_uint(), as_unsigned) << tok;
    } else {
      ASSERT_NE(v->as_double(), nullptr) << tok;
      EXPECT_EQ(*v->as_double(), std::strtod(token, nullptr)) << tok;
      EXPECT_EQ(std::signbit(*v->as_double()), tok[0] == '-') << tok;
    }
    for (const char* key : {"i", "u", "d", "li", "any"}) {
      const std::string doc = fmt::format(R"({{"s":"a","note":null,"{}":{}}})", key, tok);
      EXPECT_EQ(shown(read<Flat>(doc)), shown(full_read<Flat>(doc))) << doc;
    }
  }
  auto signed_read = read<Flat>(R"({"s":"a","note":null,"i":-999999999999999999,"li":-2147483648})");
  ASSERT_TRUE(signed_read.ok()) << signed_read.error().message;
  EXPECT_EQ(signed_read->i, -999999999999999999);
  EXPECT_EQ(signed_read->li.value, std::optional<int32_t>(INT32_MIN));
  // A lenient integer out of its range is given without a value.
  auto wide = read<Flat>(R"({"s":"a","note":null,"li":2147483648})");
  ASSERT_TRUE(wide.ok()) << wide.error().message;
  EXPECT_TRUE(wide->li.given);
  EXPECT_FALSE(wide->li.value.has_value());
  // The typed read is checked to fail, besides agreeing with the full reader: two readers that
  // both accepted `01` would agree as well. `error: ` is 7 characters long, the prefix that
  // `shown` gives to failures.
  for (const char* broken : {"01", "-01", "00", "-", "1-", "-a", "0x1", "+1", "1.", "--1"}) {
    EXPECT_FALSE(rr::json::parse(broken).ok()) << broken;
    const std::string doc = fmt::format(R"({{"s":"a","note":null,"i":{}}})", broken);
    EXPECT_EQ(shown(read<Flat>(doc)), shown(full_read<Flat>(doc))) << doc;
    EXPECT_EQ(shown(read<Flat>(doc)).substr(0, 7), "error: ") << doc;
  }
}

// A Sample object whose member `key` holds `json` (added when not a base member).
std::string sample_with(const std::string& key, const std::string& json) {
  // These are the members without which a `Sample` does not read, with plain valid values. `json`
  // is inserted as it stands, so mistyped values can be given; the key is quoted below.
  std::vector<std::pair<std::string, std::string>> members = {{"s", "\"\""},
                                                              {"i", "0"},
                                                              {"u", "0"},
                                                              {"d", "1"},
                                                              {"flag", "false"},
                                                              {"price", "\"1\""},
                                                              {"inner", R"({"name":""})"}};
  bool replaced = false;
  for (auto& m : members) {
    if (m.first == key) {
      m.second = json;
      replaced = true;
    }
  }
  if (!replaced) members.emplace_back(key, json);
  std::string out = "{";
  for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + rr::json::quote(k) + ":" + v;
  return out + "}";
}

TEST(JsonRecord, OtherFieldTypeMessages) {
  struct Case {
    const char* key;
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {"d", R"("1")", "invalid type: string \"1\", expected f64"},
      {"flag", "1", "invalid type: integer `1`, expected a boolean"},
      {"price", "0.1", "invalid type: floating point `0.1`, expected a string"},
      {"note", "5", "invalid type: integer `5`, expected a string"},
      {"list", "{}", "invalid type: map, expected a sequence"},
      {"list", R"([1,"2"])", "invalid type: string \"2\", expected i64"},
      {"inner", R"("x")", "invalid type: string \"x\", expected struct Inner"},
      {"inner", "{}", "missing field `name`"},
      {"levels", "5", "invalid type: integer `5`, expected a sequence"},
      {"levels", "[5]", "invalid type: integer `5`, expected an array of length 2"},
      {"levels", R"([["1"]])", "invalid length 1, expected an array of length 2"},
      {"levels", "[[]]", "invalid length 0, expected an array of length 2"},
      {"levels", R"([["1",2]])", "invalid type: integer `2`, expected a string"},
      {"rows", R"([{"n":1}])", "missing field `name`"},
  };
  for (const Case& c : cases) {
    std::string text = sample_with(c.key, c.json);
    EXPECT_EQ(tree_error<Sample>(text), c.message) << text;
    std::string from_text = text_error<Sample>(text);
    EXPECT_EQ(from_text.substr(0, strlen(c.message)), c.message) << text;
    EXPECT_NE(from_text.find(" at line 1 column "), std::string::npos) << from_text;
  }
  // A level with a third element: from a value a length error, from text the
  // reader stops after two and reports what follows.
  std::string three = R"({"levels":[["1","2","3"]],)" + sample_with("s", R"("")").substr(1);
  EXPECT_EQ(tree_error<Sample>(three), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(text_error<Sample>(three), "trailing characters at line 1 column 21");
}

TEST(JsonRecord, DecimalErrorsPassThroughUnchanged) {
  const std::string text = R"({"s":"","i":0,"u":0,"d":1,"flag":false,"price":"abc","inner":{"name":""}})";
  // The expected error is taken from `parse_decimal` itself, so this checks that the reader hands
  // it on as it is, without adding a position.
  auto expected = rr::parse_decimal("abc");
  ASSERT_FALSE(expected.ok());
  auto r = read<Sample>(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), expected.error());
  auto from_value = read<Sample>(*parse(text));
  ASSERT_FALSE(from_value.ok());
  EXPECT_EQ(from_value.error(), expected.error());
  // Texts that need trimming or scientific notation read as parse_decimal reads them.
  auto loose = read<std::vector<BookLevel>>(R"([[" 1.50\t","1E-3"]])");
  ASSERT_TRUE(loose.ok()) << loose.error().message;
  EXPECT_EQ((*loose)[0].price.to_string(), rr::parse_decimal(" 1.50\t")->to_string());
  EXPECT_EQ((*loose)[0].quantity, *rr::parse_decimal("1E-3"));
  auto level = read<std::vector<BookLevel>>(R"([["1","x"]])");
  ASSERT_FALSE(level.ok());
  EXPECT_EQ(level.error(), rr::parse_decimal("x").error());
}

TEST(JsonRecord, TopLevelArraysOfRecords) {
  auto rows = read<std::vector<Pair>>(R"([{"a":"x","b":1},["y",2,"z"]])");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].c, "z");
  EXPECT_EQ(text_error<std::vector<Pair>>(R"({"a":"x"})"), "invalid type: map, expected a sequence at line 1 column 1");
  // Column 24 is the closing brace of the second row, where it is known that `a` will not come.
  EXPECT_EQ(text_error<std::vector<Pair>>(R"([{"a":"x","b":1},{"b":1}])"), "missing field `a` at line 1 column 24");
  auto empty = read<std::vector<Pair>>("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(JsonRecord, DescribedThroughArgumentDependentLookup) {
  auto t = read<rr::venue_x::RawThing>(R"({"id":"a","qty":"1.50"})");
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->qty.to_string(), "1.50");
  EXPECT_EQ(text_error<rr::venue_x::RawThing>("[1]"),
            "invalid type: integer `1`, expected a string at line 1 column 2");
}

TEST(JsonRecord, NestingLimitInEveryReader) {
  // 127 brackets inside the record object: 128 containers in all.
  std::string ok = R"({"a":"1","b":2,"skip":)" + nested(127) + "}";
  EXPECT_EQ(text_error<Pair>(ok), "<ok>");
  std::string deep = R"({"a":"1","b":2,"skip":)" + nested(100000) + "}";
  // 22 characters stand before the first bracket and the record object is the first container, so
  // the 129th container is the 128th bracket, at column 22 + 128 = 150.
  EXPECT_EQ(text_error<Pair>(deep), "recursion limit exceeded at line 1 column 150");
  std::string any_ok =
      R"({"s":"","i":0,"u":0,"d":1,"flag":false,"price":"1","inner":{"name":""},"any":)" + nested(127) + "}";
  EXPECT_EQ(text_error<Sample>(any_ok), "<ok>");
  std::string any_deep =
      R"({"s":"","i":0,"u":0,"d":1,"flag":false,"price":"1","inner":{"name":""},"any":)" + nested(100000) + "}";
  EXPECT_NE(text_error<Sample>(any_deep).find("recursion limit exceeded at line 1 column "), std::string::npos);
  EXPECT_EQ(text_error<Node>(nested(128)), "<ok>");
  EXPECT_EQ(text_error<Node>(nested(129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(text_error<Node>(nested(100000)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(text_error<Node>(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");

  // A value built in code may be deeper than the parser allows; reading it
  // still stops at the limit.
  Value v = Value(rr::json::Array{});
  // Each pass moves the value into a new one-element array, which gives 201 nested arrays in the
  // end. A value has no text position, so the message ends after `exceeded`.
  for (int i = 0; i < 200; ++i) v = Value(rr::json::Array{std::move(v)});
  EXPECT_EQ(read<Node>(v).error().message, "recursion limit exceeded");
  EXPECT_EQ(read<Node>(*parse(nested(128))).ok(), true);
}

TEST(JsonRecord, SyntaxCheckerAgreesWithParser) {
  const char* texts[] = {"[1,2]", "{\"a\":[true,false,null]}", "[1 2]", "", "\"\\ud83d\\ude00\"", "[\"\\ud83d\"]"};
  for (const char* t : texts) {
    auto checked = rr::json::detail::syntax_error(t);
    auto parsed = parse(t);
    // The checker reports success as an empty optional, so both must agree on whether there is an
    // error, and on its wording and position where there is one.
    EXPECT_EQ(checked.has_value(), !parsed.ok()) << t;
    if (checked) {
      EXPECT_EQ(*checked, parsed.error().message) << t;
    }
  }
}

}  // namespace
