#include "rr/toolkit.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <limits>

#include "rr/fault.hpp"
#include "support/clocks.hpp"

namespace rr::toolkit {
namespace {

// ---- queries and signing -------------------------------------------------------

TEST(ToolkitQuery, JoinsPairsInOrderAndEncodesCallerText) {
  Query q;
  EXPECT_TRUE(q.empty());
  q.add("symbol", "BTCUSDT").add_int("limit", uint32_t{0}).add_int("offset", int64_t{-5});
  EXPECT_EQ(q.str(), "symbol=BTCUSDT&limit=0&offset=-5");
  // A caller text cannot smuggle in a parameter of its own.
  Query injected;
  injected.add_text("symbol", "BTC&recvWindow=1 é").add_text("id", "A-z_0.9~").add("timestamp", "1");
  EXPECT_EQ(injected.str(), "symbol=BTC%26recvWindow%3D1%20%C3%A9&id=A-z_0.9~&timestamp=1");
  Query empty_value;
  empty_value.add_text("newClientOrderId", "");
  EXPECT_EQ(std::move(empty_value).str(), "newClientOrderId=");
}

TEST(ToolkitQuery, UrlsWithAndWithoutQuery) {
  EXPECT_EQ(url_with_query("https://h", "/p", ""), "https://h/p");
  EXPECT_EQ(url_with_query("https://h", "/p", "a=1"), "https://h/p?a=1");
  EXPECT_EQ(signed_url("https://h", "/p", "a=1&b=2", "signature", "ab"), "https://h/p?a=1&b=2&signature=ab");
}

TEST(ToolkitSigning, HmacHexMatchesKnownVectors) {
  // RFC 4231, test case 2.
  EXPECT_EQ(hmac_hex(Hmac::Sha256, "Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac_hex(Hmac::Sha512, "Jefe", "what do ya want for nothing?"),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

TEST(ToolkitSigning, HmacBase64IsTheSameTagInBase64) {
  // RFC 4231, test case 2, as base64.
  EXPECT_EQ(hmac_base64(Hmac::Sha256, "Jefe", "what do ya want for nothing?"),
            "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
  EXPECT_EQ(hmac_base64(Hmac::Sha512, "k", "m"), base64_encode(hmac_sha512("k", "m")));
}

TEST(ToolkitSigning, Iso8601UtcMillis) {
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1709622489012, "2024-03-05T07:08:09.012Z"},
      {1709596800007, "2024-03-05T00:00:00.007Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {-62162035200000, "0000-03-01T00:00:00.000Z"},
      {-62162035200001, "0000-02-29T23:59:59.999Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(iso8601_utc_ms(ms), text) << ms;
  // The extremes format without overflow.
  EXPECT_FALSE(iso8601_utc_ms(std::numeric_limits<int64_t>::max()).empty());
  EXPECT_FALSE(iso8601_utc_ms(std::numeric_limits<int64_t>::min()).empty());
}

TEST(ToolkitSigning, Rfc3339TextsReadAsMillisecondsAndEveryOtherFormIsRefused) {
  // Kraken's v2 streams write "2023-09-25T07:49:37.708706Z"; digits past the
  // millisecond are dropped, an offset is taken off, every instant the writer
  // above produces reads back.
  const std::vector<std::pair<std::string_view, int64_t>> read{
      {"2023-09-25T07:49:37.708706Z", 1695628177708},
      {"2023-09-25T07:49:37Z", 1695628177000},
      {"2023-09-25T07:49:37.7Z", 1695628177700},
      {"2023-09-25t07:49:37.708z", 1695628177708},
      {"2023-09-25T09:49:37.708+02:00", 1695628177708},
      {"2023-09-25T05:19:37.708-02:30", 1695628177708},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2000-02-29T00:00:00.000Z", 951782400000},
      {"0000-03-01T00:00:00.000Z", -62162035200000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
  };
  for (const auto& [text, ms] : read) EXPECT_EQ(rfc3339_ms(text), std::optional<int64_t>(ms)) << text;
  for (int64_t ms : {int64_t(0), int64_t(1709622489012), int64_t(-62162035200001)})
    EXPECT_EQ(rfc3339_ms(iso8601_utc_ms(ms)), std::optional<int64_t>(ms));
  for (std::string_view bad :
       {"", "2023-09-25", "2023-09-25T07:49:37", "2023-09-25T07:49:37.Z", "2023-09-25 07:49:37Z",
        "2023-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2023-09-31T00:00:00Z",
        "2023-09-25T24:00:00Z", "2023-09-25T07:60:00Z", "2023-09-25T07:49:37Zjunk", "2023-09-25T07:49:37+0200",
        "+2023-09-25T07:49:37Z", "1695628177708", "2023-09-25T07:49:3aZ"})
    EXPECT_EQ(rfc3339_ms(bad), std::nullopt) << bad;
}

TEST(ToolkitSigning, KeyedRequestCarriesOnlyTheKeyHeader) {
  HttpRequest r = keyed_request(HttpMethod::Delete, "https://h/p?x=1", "X-KEY", "k1");
  EXPECT_EQ(r.method, HttpMethod::Delete);
  EXPECT_EQ(r.url, "https://h/p?x=1");
  EXPECT_EQ(r.headers, (HeaderList{{"X-KEY", "k1"}}));
  EXPECT_FALSE(r.body.has_value());
}

TEST(ToolkitSigning, TimestampAddsOffsetAndPassesTheClockFault) {
  EXPECT_EQ(timestamp_ms(fixtures::fixed_clock(1000), 0), 1000);
  EXPECT_EQ(timestamp_ms(fixtures::fixed_clock(1000), -250), 750);
  EXPECT_EQ(timestamp_ms(fixtures::fixed_clock(std::numeric_limits<int64_t>::max()), 1),
            std::numeric_limits<int64_t>::max());
  try {
    (void)timestamp_ms(fixtures::pre_epoch_clock(), 0);
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "system clock is before the Unix epoch");
  }
}

// ---- judging replies -----------------------------------------------------------

TEST(ToolkitUuid, VersionAndVariantBitsOverTheGivenBytes) {
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ(uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
  std::array<uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<uint8_t, 16> counting{};
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = uint8_t(i * 17);
  EXPECT_EQ(uuid_v4(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

// A venue refuses a nonce it has seen: a process forked from another (a
// multiprocessing worker) must not hand out the ids its parent will.
TEST(ToolkitUuid, AForkedChildDrawsIdsOfItsOwn) {
  const std::string before = random_uuid();  // the thread now holds drawn bytes
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = random_uuid();
    const ssize_t written = write(pipe_ends[1], id.data(), id.size());
    _exit(written == ssize_t(id.size()) ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string from_child(36, '\0');
  ASSERT_EQ(read(pipe_ends[0], from_child.data(), from_child.size()), 36);
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string parent_next = random_uuid();
  EXPECT_NE(from_child, parent_next);
  EXPECT_NE(from_child, before);
}

TEST(ToolkitUuid, RandomUuidsHaveTheFormAndDiffer) {
  const std::string a = random_uuid();
  const std::string b = random_uuid();
  EXPECT_NE(a, b);
  for (const std::string& u : {a, b}) {
    ASSERT_EQ(u.size(), 36u) << u;
    for (size_t i = 0; i < u.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23)
        EXPECT_EQ(u[i], '-') << u;
      else
        EXPECT_NE(std::string_view("0123456789abcdef").find(u[i]), std::string_view::npos) << u;
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos) << u;
  }
}

TEST(ToolkitJudge, OnlyTwoHundredsAreSuccess) {
  int mapped = 0;
  auto mapper = [&](const HttpResponse& r) {
    ++mapped;
    EXPECT_EQ(r.headers.size(), 1u);  // the whole reply reaches the mapper
    return ExchangeError::exchange(std::to_string(r.status), r.body);
  };
  for (uint16_t status : {200, 204, 299}) {
    auto got = judge_reply(HttpResponse{status, {{"h", "v"}}, "body"}, mapper);
    ASSERT_TRUE(got.ok()) << status;
    EXPECT_EQ(*got, "body");
  }
  EXPECT_EQ(mapped, 0);
  for (uint16_t status : {0, 199, 300, 400, 429, 500}) {
    auto got = judge_reply(HttpResponse{status, {{"h", "v"}}, "b"}, mapper);
    ASSERT_FALSE(got.ok()) << status;
    EXPECT_EQ(got.error().to_string(), "exchange error (code " + std::to_string(status) + "): b");
  }
  EXPECT_EQ(mapped, 6);
  auto timeout = judge_reply(ExchangeError::timeout(), mapper);
  EXPECT_EQ(timeout.error(), ExchangeError::timeout());
  EXPECT_EQ(mapped, 6);
}

// ---- symbols and texts ---------------------------------------------------------

TEST(ToolkitSymbols, SuffixSplitNeedsABaseCharacter) {
  constexpr std::array<std::string_view, 3> quotes{"USDT", "USD", "T"};
  struct Case {
    std::string_view text, base, quote;
  } cases[] = {
      {"BTCUSDT", "BTC", "USDT"}, {"USDT", "USD", "T"}, {"USD", "USD", ""}, {"T", "T", ""}, {"", "", ""},
      {"ethusd", "ETHUSD", ""},
  };
  for (const auto& c : cases) {
    Symbol s = split_by_quote_suffix(c.text, quotes);
    EXPECT_EQ(s.base, c.base) << c.text;
    EXPECT_EQ(s.quote, c.quote) << c.text;
  }
  EXPECT_EQ(joined_symbol(Symbol::make("eth", "btc")), "ETHBTC");
}

TEST(ToolkitTexts, MapsExactlyAndQuotesUnknownText) {
  constexpr std::array<TextMapEntry<int>, 2> table{{{"ONE", 1}, {"TWO", 2}}};
  EXPECT_EQ(*map_text<int>(table, "TWO", "number"), 2);
  auto lower = map_text<int>(table, "one", "number");
  EXPECT_EQ(lower.error().to_string(), "deserialization error: unknown number \"one\"");
  auto escaped = map_text<int>(table, "A\"B\\C", "status");
  EXPECT_EQ(escaped.error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(escaped.error().message, R"(unknown status "A\"B\\C")");
}

// ---- orders --------------------------------------------------------------------

TEST(ToolkitOrders, AnAcceptedOrderIsTheRequestUnderTheVenuesIdWithNothingFilled) {
  OrderRequest request;
  request.symbol = Symbol::make("BTC", "USDT");
  request.side = Side::Sell;
  request.order_type = OrderType::StopLimit;
  request.quantity = dec("1.2300");
  request.price = dec("30000");
  request.stop_price = dec("29000");
  request.client_order_id = "mine";
  Order order = accepted_order(request, "v-1", "sent-1");
  EXPECT_EQ(order.id, "v-1");
  // The id the venue was sent, which may differ from the request's.
  EXPECT_EQ(order.client_order_id, "sent-1");
  EXPECT_EQ(order.symbol, request.symbol);
  EXPECT_EQ(order.side, Side::Sell);
  EXPECT_EQ(order.order_type, OrderType::StopLimit);
  EXPECT_EQ(order.status, OrderStatus::New);
  EXPECT_EQ(order.quantity.to_string(), "1.2300");
  EXPECT_TRUE(order.filled_quantity.is_zero());
  // The limit price, never the trigger.
  EXPECT_EQ(order.price, request.price);
  EXPECT_FALSE(order.average_price);
}

// ---- level texts ---------------------------------------------------------------

struct LevelHolder {
  std::vector<TextLevel> levels;
};
constexpr auto describe_json(json::Tag<LevelHolder>) {
  return json::record<LevelHolder>("LevelHolder", json::field("levels", &LevelHolder::levels));
}

TEST(ToolkitLevels, ExactlyTwoTextsPerLevelFromTextAndValue) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"levels":[["1.5","2"],["x","y"]]})", nullptr},
      {R"({"levels":[["1.5"]]})", "invalid length 1, expected an array of length 2"},
      {R"({"levels":[["1","2","3"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"levels":[[1.5,"2"]]})", "expected a string"},
      {R"({"levels":["1.5"]})", "expected a sequence"},
  };
  for (const auto& c : cases) {
    auto from_text = json::read<LevelHolder>(c.body);
    auto value = json::parse(c.body);
    ASSERT_TRUE(value.ok());
    auto from_value = json::read<LevelHolder>(*value);
    for (const auto* got : {&from_text, &from_value}) {
      if (c.error == nullptr) {
        ASSERT_TRUE(got->ok()) << c.body << ": " << got->error().to_string();
        ASSERT_EQ((*got)->levels.size(), 2u);
        EXPECT_EQ((*got)->levels[1].first, "x");  // decimals are read later
      } else {
        ASSERT_FALSE(got->ok()) << c.body;
        EXPECT_EQ(got->error().kind, ErrorKind::Deserialization);
        EXPECT_NE(got->error().message.find(c.error), std::string::npos) << got->error().message;
      }
    }
  }
}

struct LooseLevelHolder {
  std::vector<TextOrNumberLevel> levels;
};
constexpr auto describe_json(json::Tag<LooseLevelHolder>) {
  return json::record<LooseLevelHolder>("LooseLevelHolder", json::field("levels", &LooseLevelHolder::levels));
}

TEST(ToolkitLevels, NumbersMayStandForEitherText) {
  struct Case {
    const char* body;
    const char* prices;  // nullptr: fails with `error`
    const char* error;
  } cases[] = {
      {R"({"levels":[["1.5","2"],[27000.5,3],[1e-7,"4"]]})", "1.5 27000.5 0.0000001", nullptr},
      {R"({"levels":[[1,2]]})", "1", nullptr},
      {R"({"levels":[[true,"2"]]})", nullptr, "invalid type: boolean `true`, expected a string or a number"},
      {R"({"levels":[["1",null]]})", nullptr, "invalid type: null, expected a string or a number"},
      {R"({"levels":[[1]]})", nullptr, "invalid length 1, expected an array of length 2"},
      {R"({"levels":[[1,2,3]]})", nullptr, "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.body);
    ASSERT_TRUE(value.ok());
    auto from_text = json::read<LooseLevelHolder>(c.body);
    auto from_value = json::read<LooseLevelHolder>(*value);
    for (const auto* got : {&from_text, &from_value}) {
      if (c.prices == nullptr) {
        ASSERT_FALSE(got->ok()) << c.body;
        EXPECT_NE(got->error().message.find(c.error), std::string::npos) << got->error().message;
        continue;
      }
      ASSERT_TRUE(got->ok()) << c.body << ": " << got->error().to_string();
      auto levels = book_level_from_text_or_numbers((*got)->levels);
      ASSERT_TRUE(levels.ok()) << levels.error().to_string();
      std::string prices;
      for (const BookLevel& level : *levels) prices += (prices.empty() ? "" : " ") + level.price.to_string();
      EXPECT_EQ(prices, c.prices);
    }
  }
}

TEST(ToolkitLevels, ConversionStopsAtTheFirstBadText) {
  auto ok = book_level_from_texts({{"1.50", "2"}, {"3", "4e-1"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->at(0), (BookLevel{dec("1.5"), dec("2")}));
  EXPECT_EQ(ok->at(1), (BookLevel{dec("3"), dec("0.4")}));
  auto bad = book_level_from_texts({{"1", "2"}, {"p", "q"}, {"r", "1"}});
  EXPECT_EQ(bad.error().message, "invalid decimal \"p\": Invalid decimal: unknown character");
}

// ---- field readers ---------------------------------------------------------------

struct Members {
  json::Lenient<std::string> p, n, e, q;
};
constexpr auto describe_json(json::Tag<Members>) {
  return json::record<Members>("Members", json::field_default("p", &Members::p), json::field_default("n", &Members::n),
                               json::field_default("e", &Members::e), json::field_default("q", &Members::q));
}

TEST(ToolkitFields, RequiredTextAndDecimal) {
  auto error = [](const auto& r) { return r.ok() ? std::string("<ok>") : r.error().to_string(); };
  const Members m = *json::read<Members>(R"({"p":"1.5","n":1,"e":""})");
  EXPECT_EQ(*required_text(m.p, "p"), "1.5");
  EXPECT_EQ(*required_text(m.e, "e"), "");
  EXPECT_EQ(error(required_text(m.n, "n")), R"(deserialization error: missing string field "n")");
  EXPECT_EQ(error(required_text(m.q, "q")), R"(deserialization error: missing string field "q")");
  // A record read from null has every member absent.
  const auto from_null = *json::read<json::Lenient<Members>>("null");
  EXPECT_EQ(error(required_text(from_null.value->p, "p")), R"(deserialization error: missing string field "p")");
  EXPECT_EQ(*required_decimal(m.p, "p"), dec("1.5"));
  EXPECT_EQ(error(required_decimal(m.e, "e")), parse_decimal("").error().to_string());
  EXPECT_EQ(error(required_decimal(m.n, "n")), R"(deserialization error: missing string field "n")");
}

TEST(ToolkitFields, LenientDecimals) {
  EXPECT_EQ(toolkit::lenient_decimal("\u00a0 2.5\t").value_or(Decimal()), dec("2.5"));
  EXPECT_EQ(toolkit::lenient_decimal(" null ").value_or(Decimal()), dec("0"));
  EXPECT_EQ(toolkit::lenient_decimal("NULL").value_or(Decimal()), dec("0"));
  EXPECT_EQ(toolkit::lenient_decimal("1e-3").value_or(Decimal()), dec("0.001"));
  EXPECT_EQ(toolkit::positive_decimal(" 3 "), dec("3"));
  EXPECT_EQ(toolkit::positive_decimal("0.000"), std::nullopt);
  EXPECT_EQ(toolkit::positive_decimal("-2"), std::nullopt);
  EXPECT_EQ(toolkit::positive_decimal("null"), std::nullopt);
  EXPECT_EQ(toolkit::positive_decimal("1.2.3"), std::nullopt);
  const Members m = *json::read<Members>(R"({"p":" 2 ","n":2,"e":"null"})");
  EXPECT_EQ(lenient_decimal(m.p), dec("2"));
  EXPECT_EQ(lenient_decimal(m.n), std::nullopt);
  EXPECT_EQ(lenient_decimal(m.e), std::nullopt);
  EXPECT_EQ(lenient_decimal(m.q), std::nullopt);
}

// ---- numbers from text ---------------------------------------------------------

TEST(ToolkitNumbers, FloatGrammarAndReasons) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Good {
    const char* text;
    double value;
  } good[] = {{"1.5", 1.5},
              {"-2", -2},
              {"+3", 3},
              {".5", 0.5},
              {"5.", 5},
              {"1e3", 1000},
              {"1E-2", 0.01},
              {"-0", -0.0},
              {"inf", inf},
              {"-Infinity", -inf},
              {"INF", inf},
              {"1e400", inf},
              {"-1e400", -inf},
              {"1e-400", 0.0},
              {"0.000e99999999999", 0.0},
              {"12345678901234567890123", 1.2345678901234568e22}};
  for (const auto& g : good) {
    auto got = parse_f64(g.text);
    ASSERT_TRUE(std::holds_alternative<double>(got)) << g.text;
    EXPECT_EQ(std::get<double>(got), g.value) << g.text;
    EXPECT_EQ(std::signbit(std::get<double>(got)), std::signbit(g.value)) << g.text;
  }
  EXPECT_TRUE(std::isnan(std::get<double>(parse_f64("NaN"))));
  EXPECT_EQ(std::get<std::string_view>(parse_f64("")), "cannot parse float from empty string");
  for (const char* bad : {"abc", ".", "+", "-", "1e", "1e+", "e5", " 1", "1 ", "0x10", "1.2.3", "in", "nan1", "1,5"})
    EXPECT_EQ(std::get<std::string_view>(parse_f64(bad)), "invalid float literal") << bad;
}

TEST(ToolkitNumbers, IntegerReasons) {
  EXPECT_EQ(std::get<int64_t>(parse_i64("+17")), 17);
  EXPECT_EQ(std::get<int64_t>(parse_i64("-9223372036854775808")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(std::get<int64_t>(parse_i64("9223372036854775807")), std::numeric_limits<int64_t>::max());
  struct Bad {
    const char* text;
    std::string_view reason;
  } bad[] = {
      {"", "cannot parse integer from empty string"},
      {"-", "invalid digit found in string"},
      {"1e3", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"},
      // The overflow is met before the stray letter, as the digits are read.
      {"99999999999999999999x", "number too large to fit in target type"},
  };
  for (const auto& b : bad) EXPECT_EQ(std::get<std::string_view>(parse_i64(b.text)), b.reason) << b.text;
}

TEST(ToolkitNumbers, UnsignedIntegersRefuseASign) {
  EXPECT_EQ(std::get<uint64_t>(parse_u64("18446744073709551615")), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(std::get<uint64_t>(parse_u64("007")), 7u);
  struct Bad {
    const char* text;
    std::string_view reason;
  } bad[] = {
      {"", "cannot parse integer from empty string"},
      {"+1", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"-5", "invalid digit found in string"},
      {"1 ", "invalid digit found in string"},
      {" 5", "invalid digit found in string"},
      {"18446744073709551616", "number too large to fit in target type"},
  };
  for (const auto& b : bad) EXPECT_EQ(std::get<std::string_view>(parse_u64(b.text)), b.reason) << b.text;
  // Where a venue may write a plus sign.
  EXPECT_EQ(plus_u64("+17"), 17u);
  EXPECT_EQ(plus_u64("18446744073709551615"), UINT64_MAX);
  for (std::string_view text : {"", "+", "++1", "-1", "18446744073709551616", "1e3"})
    EXPECT_EQ(plus_u64(text), std::nullopt) << text;
  EXPECT_EQ(magnitude(std::numeric_limits<int64_t>::min()), uint64_t{1} << 63);
  EXPECT_EQ(magnitude(-42), 42u);
  EXPECT_EQ(magnitude(42), 42u);
}

// ---- candle rows ---------------------------------------------------------------

json::Array row_of(const char* text) { return *json::parse(text)->as_array(); }

// ---- loosely typed members ---------------------------------------------------------

struct LooseRow {
  TextOrNumber size;
};

constexpr auto describe_json(json::Tag<LooseRow>) {
  return json::record<LooseRow>("LooseRow", json::field_default("size", &LooseRow::size));
}

TEST(ToolkitLooseMembers, NumbersKeepTheirWrittenForm) {
  for (bool from_text : {true, false}) {
    auto read = [&](std::string_view text) {
      return from_text ? json::read<LooseRow>(text) : json::read<LooseRow>(json::parse(text).value());
    };
    EXPECT_EQ(read(R"({"size":"1.50"})")->size.text, "1.50");
    EXPECT_EQ(read(R"({"size":-3})")->size.text, "-3");
    EXPECT_EQ(read(R"({"size":18446744073709551615})")->size.text, "18446744073709551615");
    EXPECT_EQ(read(R"({"size":0.1})")->size.text, "0.1");
    for (const auto& [body, reason] :
         {std::pair{R"({"size":null})", "invalid type: null, expected a string or a number"},
          std::pair{R"({"size":[1]})", "invalid type: sequence, expected a string or a number"}}) {
      const std::string message = read(body).error().message;
      EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
  }
}

TEST(ToolkitTimes, UtcTimesToEpochMilliseconds) {
  EXPECT_EQ(utc_time_ms("1970-01-01T00:00:00"), 0);
  EXPECT_EQ(utc_time_ms("2023-11-14T22:13:20"), 1700000000000);
  EXPECT_EQ(utc_time_ms("2023-11-14T22:13:20Z"), 1700000000000);
  EXPECT_EQ(utc_time_ms("2023-11-14T22:13:20.5Z"), 1700000000500);
  EXPECT_EQ(utc_time_ms("2023-11-14T22:13:20.123456"), 1700000000123);
  EXPECT_EQ(utc_time_ms("2024-02-29T23:59:59"), 1709251199000);
  EXPECT_EQ(utc_time_ms("1969-12-31T23:59:59"), -1000);
  EXPECT_EQ(utc_time_ms("2000-03-01T00:00:00"), 951868800000);
  for (std::string_view bad :
       {"", "2023-11-14", "2023-11-14 22:13:20", "2023-11-14T22:13:20+09:00", "2023-13-01T00:00:00",
        "2023-02-29T00:00:00", "1900-02-29T00:00:00", "2023-04-31T00:00:00", "2023-11-14T24:00:00",
        "2023-11-14T22:60:00", "2023-11-14T22:13:60", "2023-11-14T22:13:20.", "2023-11-14T22:13:20Zx",
        "+023-11-14T22:13:20", "2023-1a-14T22:13:20", "2023-11-00T22:13:20"})
    EXPECT_EQ(utc_time_ms(bad), std::nullopt) << bad;
}

TEST(ToolkitKlines, RowChecksInOrder) {
  struct Case {
    const char* row;
    const char* error;
  } cases[] = {
      {R"([1,"1","2","0.5","1.5"])", "kline row too short"},
      {R"([1.0,"1","2","0.5","1.5","10"])", "kline open time not an integer"},
      {R"(["1","1","2","0.5","1.5","10"])", "kline open time not an integer"},
      {R"([9223372036854775808,"1","2","0.5","1.5","10"])", "kline open time not an integer"},
      {R"([1,1,"2","0.5","1.5","10"])", "kline field not a string"},
      {R"([1,"1","2","0.5","1.5",null])", "kline field not a string"},
      {R"([1,"abc",2,"0.5","1.5","10"])", "kline field not a number: invalid float literal"},
      {R"([1,"1","","0.5","1.5","10"])", "kline field not a number: cannot parse float from empty string"},
      {R"([1,"1","0.5","2","1","10"])", "invalid candle: high must be >= low"},
      {R"([1,"1","2","0.5","1.5","nan"])", "invalid candle: volume must be finite"},
      {R"([1,"1","2","0.5","1.5","-1"])", "invalid candle: volume must be non-negative"},
  };
  for (const auto& c : cases) {
    auto got = kline_row(row_of(c.row));
    ASSERT_FALSE(got.ok()) << c.row;
    EXPECT_EQ(got.error().to_string(), std::string("deserialization error: ") + c.error) << c.row;
  }
  auto ok = kline_row(row_of(R"([-5,"1","2","0.5","1.5","-0","ignored",{}])"));
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(*ok, (Candle{1, 2, 0.5, 1.5, -0.0, -5}));
}

TEST(ToolkitKlines, TextRowsReadTheStartAsIntegerText) {
  using Row = std::vector<std::string>;
  auto ok = kline_row_from_texts(Row{"+1700", "1", "2", "0.5", "1.5", "3", "x"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->timestamp, 1700);
  EXPECT_EQ(kline_row_from_texts(Row{"1", "1", "2", "0.5", "1.5"}).error().message, "kline row too short");
  EXPECT_EQ(kline_row_from_texts(Row{"1e3", "1", "2", "0.5", "1.5", "3"}).error().message,
            "kline start not an integer: invalid digit found in string");
  EXPECT_EQ(kline_row_from_texts(Row{"", "1", "2", "0.5", "1.5", "3"}, "ts").error().message,
            "kline ts not an integer: cannot parse integer from empty string");
  EXPECT_EQ(kline_row_from_texts(Row{"1", "1", "2", "0.5", "x", "3"}).error().message,
            "kline field not a number: invalid float literal");
  EXPECT_EQ(kline_row_from_texts(Row{"1", "1", "2", "0.5", "1.5", "inf"}).error().message,
            "invalid candle: volume must be finite");
}

// ---- shared refusals ------------------------------------------------------------

TEST(ToolkitRefusals, TextsAndKinds) {
  EXPECT_EQ(no_test_environment("kucoin").to_string(),
            "exchange error (code unsupported): kucoin: no test environment; connect without testnet");
  EXPECT_EQ(missing_order_id().to_string(), "deserialization error: missing order id");
  EXPECT_EQ(leg_without_answer().kind, ErrorKind::Exchange);
  EXPECT_EQ(leg_without_answer().code, "no_answer");
  EXPECT_EQ(batch_symbols_differ().kind, ErrorKind::InvalidOrder);
}

}  // namespace
}  // namespace rr::toolkit
