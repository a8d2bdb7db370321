#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "rr/clock.hpp"
#include "rr/interfaces.hpp"
#include "rr/json.hpp"
#include "rr/levels.hpp"
#include "rr/positions.hpp"
#include "rr/refusals.hpp"
#include "rr/replies.hpp"
#include "rr/text.hpp"

namespace rr {
namespace {

const std::string k18(18, ' ');

// ---- refusals -----------------------------------------------------------------

TEST(HelpersRefusal, EnsureRouted) {
  EXPECT_TRUE(ensure_routed("Binance", MarketKind::Spot, {MarketKind::Spot, MarketKind::UsdMFutures}).ok());
  EXPECT_TRUE(ensure_routed("Binance", MarketKind::UsdMFutures, {MarketKind::Spot, MarketKind::UsdMFutures}).ok());
  struct Case {
    MarketKind market;
    const char* description;
  };
  for (const auto& c : {Case{MarketKind::CoinMFutures, "coin-margined (inverse) futures"},
                        Case{MarketKind::Margin, "the margin market"}}) {
    Status s = ensure_routed("Binance", c.market, {MarketKind::Spot, MarketKind::UsdMFutures});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::Exchange);
    EXPECT_EQ(s.error().code, "unsupported");
    EXPECT_EQ(s.error().message, std::string("Binance: ") + c.description +
                                     " is not routed by this client; the request would reach" + k18 +
                                     "a different market than the one asked for");
  }
  Status spot = ensure_routed("Bybit", MarketKind::Spot, {MarketKind::UsdMFutures});
  ASSERT_FALSE(spot.ok());
  EXPECT_EQ(spot.error().message.substr(0, 22), "Bybit: the spot market");
}

TEST(HelpersRefusal, OrderPathAndTriggerTemplates) {
  const ExchangeError e = unsupported_on_order_path("Bybit", "post-only", "no such flag");
  EXPECT_EQ(e.kind, ErrorKind::Exchange);
  EXPECT_EQ(e.code, "unsupported");
  EXPECT_EQ(e.message, "Bybit: post-only cannot be expressed on this order path (no such flag);" + k18 +
                           "sending the order without it would place a different order than requested");
  const ExchangeError t = trigger_refusal("OKX");
  EXPECT_EQ(t.code, "unsupported");
  EXPECT_EQ(t.message, "OKX: trigger (stop) orders are not implemented on this path;" + k18 +
                           "sending one without its trigger price would execute immediately" + k18 +
                           "instead of resting");
  EXPECT_EQ(spot_reduce_only_refusal("OKX").message,
            "OKX: reduce_only on a spot order cannot be expressed on this order path (spot holds balances, not "
            "positions, and has none to reduce);" +
                k18 + "sending the order without it would place a different order than requested");
  EXPECT_EQ(kNeedsCredentials, "signed endpoint requires credentials");
  EXPECT_EQ(kUserDataNeedsCredentials, "user-data stream requires credentials");
}

// ---- validation ---------------------------------------------------------------

std::optional<Decimal> opt(const char* s) { return s ? std::optional<Decimal>(dec(s)) : std::nullopt; }

TEST(HelpersValidation, OrderRequestFirstFailureWins) {
  struct Case {
    OrderType type;
    const char* quantity;
    const char* price;
    const char* stop;
    const char* failure;  // nullptr: valid
  };
  const Case cases[] = {
      {OrderType::Limit, "0", nullptr, nullptr, "quantity must be positive"},
      {OrderType::Market, "-1", nullptr, nullptr, "quantity must be positive"},
      {OrderType::Market, "-0", nullptr, nullptr, "quantity must be positive"},
      {OrderType::StopLimit, "1", nullptr, nullptr, "limit order requires a price"},
      {OrderType::Limit, "1", "0", nullptr, "price must be positive"},
      {OrderType::Limit, "1", "-2", nullptr, "price must be positive"},
      {OrderType::StopLimit, "1", "5", nullptr, "stop order requires a stop price"},
      {OrderType::StopMarket, "1", nullptr, nullptr, "stop order requires a stop price"},
      {OrderType::StopMarket, "1", nullptr, "-1", nullptr},
      {OrderType::StopMarket, "1", "-5", "1", nullptr},
      {OrderType::Market, "0.001", "100", nullptr, nullptr},
      {OrderType::Limit, "1.50", "0.00000001", nullptr, nullptr},
      {OrderType::StopLimit, "1", "2", "0", nullptr},
  };
  for (const auto& c : cases) {
    OrderRequest r;
    r.symbol = Symbol::make("BTC", "USDT");
    r.order_type = c.type;
    r.quantity = dec(c.quantity);
    r.price = opt(c.price);
    r.stop_price = opt(c.stop);
    Status s = r.validate();
    if (!c.failure) {
      EXPECT_TRUE(s.ok()) << debug(r) << " " << s.error().to_string();
    } else {
      ASSERT_FALSE(s.ok()) << debug(r);
      EXPECT_EQ(s.error().kind, ErrorKind::InvalidOrder);
      EXPECT_EQ(s.error().message, c.failure);
    }
  }
}

TEST(HelpersValidation, OcoRequest) {
  struct Case {
    const char *quantity, *price, *stop, *stop_limit, *failure;
  };
  const Case cases[] = {
      {"1", "100", "90", nullptr, nullptr},
      {"1", "100", "90", "89", nullptr},
      {"0", "-1", "0", "-1", "quantity must be positive"},
      {"1", "100", "0", nullptr, "OCO prices must be positive"},
      {"1", "-100", "90", "-1", "OCO prices must be positive"},
      {"1", "100", "90", "0", "stop limit price must be positive"},
  };
  for (const auto& c : cases) {
    OcoRequest r;
    r.quantity = dec(c.quantity);
    r.price = dec(c.price);
    r.stop_price = dec(c.stop);
    r.stop_limit_price = opt(c.stop_limit);
    Status s = r.validate();
    if (!c.failure) {
      EXPECT_TRUE(s.ok()) << debug(r);
    } else {
      ASSERT_FALSE(s.ok()) << debug(r);
      EXPECT_EQ(s.error().to_string(), std::string("invalid order: ") + c.failure);
    }
  }
}

// ---- decimals -----------------------------------------------------------------

TEST(HelpersDecimal, ParseDecimalTable) {
  struct Case {
    std::string in;
    const char* value;  // the expected value, or nullptr
    const char* error;  // full error text when it fails
  };
  const Case cases[] = {
      {"1.5", "1.5", nullptr},
      {" 1.5 ", "1.5", nullptr},
      {"\t\n1.50\r\x0b\x0c", "1.50", nullptr},
      {"\xc2\xa0"
       "2\xe3\x80\x80",
       "2", nullptr},  // NBSP, ideographic space
      {"\xc2\x85"
       "3\xe2\x80\xa8\xe2\x80\x8a",
       "3", nullptr},  // NEL, LS, hair space
      {"1e-3", "0.001", nullptr},
      {"2.5E2", "250", nullptr},
      {"abc", nullptr, "deserialization error: invalid decimal \"abc\": Invalid decimal: unknown character"},
      {"1.5.1", nullptr, "deserialization error: invalid decimal \"1.5.1\": Invalid decimal: two decimal points"},
      {"", nullptr, "deserialization error: invalid decimal \"\": Invalid decimal: empty"},
      {"  ", nullptr, "deserialization error: invalid decimal \"  \": Invalid decimal: empty"},
      {" x\"y\n", nullptr, "deserialization error: invalid decimal \" x\\\"y\\n\": Invalid decimal: unknown character"},
      {"\xe2\x80\x8b"
       "1",
       nullptr,  // zero-width space is not white space
       "deserialization error: invalid decimal \"\\u{200b}1\": Invalid decimal: unknown character"},
  };
  for (const auto& c : cases) {
    auto r = parse_decimal(c.in);
    // The in-place form: the same value or error, the slot kept on failure.
    Decimal slot = dec("-7.25");
    const Status st = parse_decimal(c.in, slot);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().to_string();
      EXPECT_EQ(*r, dec(c.value)) << c.in;
      ASSERT_TRUE(st.ok()) << c.in;
      EXPECT_EQ(slot.to_string(), dec(c.value).to_string()) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().kind, ErrorKind::Deserialization);
      EXPECT_EQ(r.error().to_string(), c.error);
      ASSERT_FALSE(st.ok()) << c.in;
      EXPECT_EQ(st.error().to_string(), c.error);
      EXPECT_EQ(slot.to_string(), "-7.25") << c.in;
    }
  }
}

// A number too fine for the decimal, or too long to read, fails with its first
// digits shown and the reason after them.
TEST(HelpersDecimal, LongNumbersFailShownCut) {
  const std::pair<std::string, std::string> cases[] = {
      {"0." + std::string(70, '0') + "1",
       "deserialization error: invalid decimal \"0." + std::string(62, '0') +
           "\"...[cut: 73 bytes in all]: Invalid decimal: non-zero value rounds to zero"},
      {std::string(10000, '9'), "deserialization error: invalid decimal \"" + std::string(64, '9') +
                                    "\"...[cut: 10000 bytes in all]: Invalid decimal: overflow from too many digits"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_decimal(text);
    ASSERT_FALSE(r.ok()) << text.size();
    EXPECT_EQ(r.error().to_string(), error);
  }
}

TEST(HelpersDecimal, PlainTextKeepsItsScale) {
  auto r = parse_decimal("\t1.50 ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->to_string(), "1.50");
}

TEST(HelpersDecimal, ScientificFailureReportsTheLastAttempt) {
  // Plain reading fails first; the reason shown is the scientific reader's.
  auto plain_only = Decimal::parse_plain("e5");
  auto scientific = Decimal::parse_scientific("e5");
  ASSERT_TRUE(std::holds_alternative<std::string_view>(scientific));
  auto r = parse_decimal("e5");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            std::string("invalid decimal \"e5\": ") + std::string(std::get<std::string_view>(scientific)));
  // Without an exponent letter only the plain reader runs.
  auto q = parse_decimal("1x");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message, std::string("invalid decimal \"1x\": ") +
                                   std::string(std::get<std::string_view>(Decimal::parse_plain("1x"))));
  (void)plain_only;
}

TEST(HelpersDecimal, DecimalToString) {
  struct Case {
    const char *in, *out;
  };
  for (const auto& c : {Case{"1.500", "1.5"}, Case{"2.0", "2"}, Case{"0.00010", "0.0001"}, Case{"0", "0"},
                        Case{"0.000", "0"}, Case{"-0", "0"}, Case{"-0.0", "0"}, Case{"-1.10", "-1.1"},
                        Case{"100", "100"}, Case{"12345678901234567890.123400", "12345678901234567890.1234"}}) {
    EXPECT_EQ(decimal_to_string(dec(c.in)), c.out) << c.in;
  }
}

TEST(HelpersText, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_white_space(" \t a b \n"), "a b");
  EXPECT_EQ(trim_unicode_white_space("\xe1\x9a\x80x\xe2\x80\xaf"), "x");  // U+1680, U+202F
  EXPECT_EQ(trim_unicode_white_space("\xe2\x81\x9f\xe2\x80\xa9"), "");    // U+205F, U+2029
  EXPECT_EQ(trim_unicode_white_space("x\xa0"), "x\xa0");                  // lone byte is not white space
  EXPECT_EQ(trim_unicode_white_space("\xc2"), "\xc2");
  EXPECT_EQ(symbol_display(Symbol::make("eth", "btc")), "ETH/BTC");
}

// Every length around the word sizes the short copy switches on, with the
// bytes on either side of the copy left alone.
TEST(HelpersText, CopyTextEveryShortLength) {
  std::string source;
  for (int i = 0; i < 48; ++i) source += char('A' + i);
  for (size_t n = 0; n <= 40; ++n) {
    std::string room(64, '.');
    char* end = copy_text(room.data() + 8, std::string_view(source).substr(3, n));
    EXPECT_EQ(end, room.data() + 8 + n);
    EXPECT_EQ(room, std::string(8, '.') + source.substr(3, n) + std::string(56 - n, '.')) << n;
  }
}

// ---- replies ------------------------------------------------------------------

HttpResponse with_headers(HeaderList headers) {
  HttpResponse r;
  r.status = 429;
  r.headers = std::move(headers);
  return r;
}

TEST(HelpersRetryAfter, HeaderSelection) {
  EXPECT_EQ(read_retry_after(with_headers({{"Retry-After", "2"}})), (Duration{2, 0}));
  EXPECT_EQ(read_retry_after(with_headers({{"RETRY-AFTER", "0.5"}})), Duration::from_millis(500));
  EXPECT_EQ(read_retry_after(with_headers({{"x-other", "9"}, {"retry-after", "1"}})), (Duration{1, 0}));
  EXPECT_EQ(read_retry_after(with_headers({})), std::nullopt);
  // Only the first matching header is read, even when unreadable.
  EXPECT_EQ(read_retry_after(with_headers({{"retry-after", "soon"}, {"retry-after", "5"}})), std::nullopt);
  EXPECT_EQ(read_retry_after(with_headers({{"retry-after ", "5"}, {"retry_after", "6"}, {"xretry-after", "7"}})),
            std::nullopt);
  EXPECT_EQ(read_retry_after(with_headers({{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}})), std::nullopt);
}

TEST(HelpersRetryAfter, ValueTable) {
  struct Case {
    std::string in;
    std::optional<Duration> out;
  };
  const Case cases[] = {
      {"2", Duration{2, 0}},
      {" 3 ", Duration{3, 0}},
      {"\xc2\xa0"
       "4\xe3\x80\x80",
       Duration{4, 0}},
      {"+1.25", Duration{1, 250000000}},
      {"1e3", Duration{1000, 0}},
      {"1E+1", Duration{10, 0}},
      {"5e-1", Duration{0, 500000000}},
      {".5", Duration{0, 500000000}},
      {"1.", Duration{1, 0}},
      {"0", Duration{0, 0}},
      {"-0", Duration{0, 0}},
      {"-0.0e5", Duration{0, 0}},
      {"0.0000000004", Duration{0, 0}},
      {"0.0000000006", Duration{0, 1}},
      {"0.000000001", Duration{0, 1}},
      {"1e-400", Duration{0, 0}},
      {"-1e-400", Duration{0, 0}},  // reads as negative zero
      {"0.1", Duration{0, 100000000}},
      {"18446744073709551615", std::nullopt},                          // rounds to 2^64 as a double
      {"18446744073709549568", Duration{18446744073709549568ull, 0}},  // largest double below 2^64
      {"1.8446744073709552e19", std::nullopt},
      {"1e400", std::nullopt},
      {"-1", std::nullopt},
      {"-0.5", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"0x10", std::nullopt},
      {"0x1p3", std::nullopt},
      {"nan(1)", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1 2", std::nullopt},
      {"++1", std::nullopt},
      {"1,5", std::nullopt},
      {"infinityx", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = read_retry_after_value(c.in);
    EXPECT_EQ(d.has_value(), c.out.has_value()) << "'" << c.in << "'";
    if (d && c.out) {
      EXPECT_EQ(d->secs, c.out->secs) << c.in;
      EXPECT_EQ(d->nanos, c.out->nanos) << c.in;
    }
  }
}

TEST(HelpersEnrich, StatusAndExcerpt) {
  HttpResponse r;
  r.status = 503;
  r.body = "<html>Service Unavailable</html>";
  const ExchangeError decode = ExchangeError::deserialization("expected value at line 1 column 1");
  ExchangeError e = enrich_decode_error(r, decode);
  EXPECT_EQ(e.kind, ErrorKind::Exchange);
  EXPECT_EQ(e.code, "503");
  EXPECT_EQ(e.message, r.body);
  r.status = 199;
  EXPECT_EQ(enrich_decode_error(r, decode).code, "199");
  r.status = 300;
  EXPECT_EQ(enrich_decode_error(r, decode).code, "300");

  // Other errors pass unchanged whatever the status.
  EXPECT_EQ(enrich_decode_error(r, ExchangeError::network("reset")), ExchangeError::network("reset"));
  r.status = 200;
  EXPECT_EQ(enrich_decode_error(r, ExchangeError::rate_limited(Duration{1, 0})),
            ExchangeError::rate_limited(Duration{1, 0}));

  struct Case {
    std::string body, excerpt;
  };
  const std::string e199(199, 'x');
  const std::string three_byte = "\xe2\x82\xac";  // one character, three bytes
  std::string s200_multi;
  for (int i = 0; i < 200; ++i) s200_multi += three_byte;
  const Case cases[] = {
      {"", ""},
      {"short", "short"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "..."},
      {s200_multi, s200_multi},
      {s200_multi + "z", s200_multi + "..."},
      {e199 + three_byte + three_byte, e199 + three_byte + "..."},
  };
  for (uint16_t status : {200, 201, 299}) {
    for (const auto& c : cases) {
      r.status = status;
      r.body = c.body;
      ExchangeError x = enrich_decode_error(r, decode);
      EXPECT_EQ(x.kind, ErrorKind::Deserialization);
      EXPECT_EQ(x.message, "expected value at line 1 column 1 (body: " + c.excerpt + ")") << c.body.size();
    }
  }
}

// ---- positions ----------------------------------------------------------------

Position position(const char* base, PositionSide side, const char* qty) {
  Position p;
  p.symbol = Symbol::make(base, "USDT");
  p.side = side;
  p.quantity = dec(qty);
  return p;
}

TEST(HelpersPositions, FindFirstBySymbol) {
  std::vector<Position> list{position("ETH", PositionSide::Long, "1"), position("BTC", PositionSide::Short, "2"),
                             position("BTC", PositionSide::Long, "3")};
  auto found = find_position_by_symbol(list, Symbol::make("BTC", "USDT"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->quantity, dec("2"));
  EXPECT_FALSE(find_position_by_symbol(list, Symbol{"BTC", "usdt"}).has_value());
  EXPECT_FALSE(find_position_by_symbol({}, Symbol::make("BTC", "USDT")).has_value());
}

class FakeVenue : public Derivatives, public Trading {
 public:
  Result<std::vector<Position>> positions_result = std::vector<Position>{};
  std::vector<std::optional<Symbol>> position_queries;
  std::vector<OrderRequest> placed;

  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override {
    position_queries.push_back(symbol);
    return positions_result;
  }
  Status set_leverage(const Symbol&, uint32_t) override { return {}; }
  Status set_margin_mode(const Symbol&, MarginMode) override { return {}; }
  Result<Order> close_position(const Symbol& symbol) override { return close_position_shared(*this, *this, symbol); }

  Result<Order> place_order(const OrderRequest& request) override {
    placed.push_back(request);
    Order o;
    o.id = "closed-1";
    o.symbol = request.symbol;
    o.side = request.side;
    o.quantity = request.quantity;
    return o;
  }
  Status cancel_order(const Symbol&, std::string_view) override { return {}; }
  Result<Order> query_order(const Symbol&, std::string_view) override { return ExchangeError::not_found("x"); }
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>&) override { return std::vector<Order>{}; }
  Result<std::vector<Balance>> balances() override { return std::vector<Balance>{}; }
};

TEST(HelpersPositions, ClosePositionShared) {
  const Symbol btc = Symbol::make("BTC", "USDT");
  {
    FakeVenue v;
    v.positions_result =
        std::vector<Position>{position("ETH", PositionSide::Long, "9"), position("BTC", PositionSide::Long, "0.5")};
    auto r = v.close_position(btc);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->id, "closed-1");
    ASSERT_EQ(v.position_queries.size(), 1u);
    EXPECT_EQ(v.position_queries[0], btc);
    ASSERT_EQ(v.placed.size(), 1u);
    const OrderRequest& req = v.placed[0];
    EXPECT_EQ(req.symbol, btc);
    EXPECT_EQ(req.side, Side::Sell);
    EXPECT_EQ(req.order_type, OrderType::Market);
    EXPECT_EQ(req.quantity, dec("0.5"));
    EXPECT_TRUE(req.reduce_only);
    EXPECT_FALSE(req.post_only);
    EXPECT_FALSE(req.price || req.stop_price || req.client_order_id);
    EXPECT_EQ(req.time_in_force, TimeInForce::Gtc);
  }
  {
    FakeVenue v;
    v.positions_result = std::vector<Position>{position("BTC", PositionSide::Short, "2")};
    ASSERT_TRUE(v.close_position(btc).ok());
    EXPECT_EQ(v.placed.at(0).side, Side::Buy);
  }
  {
    FakeVenue v;
    v.positions_result = std::vector<Position>{position("ETH", PositionSide::Short, "2")};
    auto r = v.close_position(btc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "not found: no open position for BTC/USDT");
    EXPECT_TRUE(v.placed.empty());
  }
  {
    FakeVenue v;
    v.positions_result = ExchangeError::timeout();
    auto r = v.close_position(btc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
    EXPECT_TRUE(v.placed.empty());
  }
}

// ---- book levels --------------------------------------------------------------

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) ADD_FAILURE() << text << ": " << v.error().to_string();
  return v.ok() ? *v : json::Value();
}

TEST(HelpersLevels, OneJsonLevel) {
  struct Case {
    const char* json;
    const char* price;  // nullptr: fails with `error`
    const char* quantity;
    const char* error;
  };
  const Case cases[] = {
      {R"(["100.5","2"])", "100.5", "2", nullptr},
      {R"(["1e2"," 0.10 ","ignored",3])", "100", "0.10", nullptr},
      {R"({"p":"1"})", nullptr, nullptr, "deserialization error: depth level not an array"},
      {R"("1")", nullptr, nullptr, "deserialization error: depth level not an array"},
      {R"([])", nullptr, nullptr, "deserialization error: depth price missing"},
      {R"([100.5,"2"])", nullptr, nullptr, "deserialization error: depth price missing"},
      {R"([null,"2"])", nullptr, nullptr, "deserialization error: depth price missing"},
      {R"(["100.5"])", nullptr, nullptr, "deserialization error: depth quantity missing"},
      {R"(["100.5",2])", nullptr, nullptr, "deserialization error: depth quantity missing"},
      // The price's own failure comes before the missing quantity.
      {R"(["abc"])", nullptr, nullptr,
       "deserialization error: invalid decimal \"abc\": Invalid decimal: unknown character"},
      {R"(["1","x"])", nullptr, nullptr,
       "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
  };
  for (const auto& c : cases) {
    auto r = read_book_level(parsed(c.json));
    if (c.price) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().to_string();
      EXPECT_EQ(r->price.to_string(), c.price);
      EXPECT_EQ(r->quantity.to_string(), c.quantity);
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error().to_string(), c.error) << c.json;
    }
  }
}

TEST(HelpersLevels, ListsKeepOrderAndStopAtFirstFailure) {
  const json::Value good = parsed(R"([["3","1"],["2","0.5"]])");
  auto levels = read_book_levels(*good.as_array());
  ASSERT_TRUE(levels.ok());
  ASSERT_EQ(levels->size(), 2u);
  EXPECT_EQ((*levels)[0], (BookLevel{dec("3"), dec("1")}));
  EXPECT_EQ((*levels)[1], (BookLevel{dec("2"), dec("0.5")}));

  const json::Value bad = parsed(R"([["3","1"],"x",["bad"]])");
  auto failed = read_book_levels(*bad.as_array());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "depth level not an array");
  EXPECT_TRUE(read_book_levels(std::vector<json::Value>{}).ok());

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto texts = book_level_from_texts(Pairs{{"1.0", "2"}, {" 3 ", "4e0"}});
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts->at(1), (BookLevel{dec("3"), dec("4")}));
  auto bad_price = book_level_from_texts(Pairs{{"1", "2"}, {"p", "q"}});
  ASSERT_FALSE(bad_price.ok());
  EXPECT_EQ(bad_price.error().message, "invalid decimal \"p\": Invalid decimal: unknown character");
  auto bad_quantity = book_level_from_texts(Pairs{{"1", "q"}});
  ASSERT_FALSE(bad_quantity.ok());
  EXPECT_EQ(bad_quantity.error().message, "invalid decimal \"q\": Invalid decimal: unknown character");
}

// ---- clock and nonces ---------------------------------------------------------

TEST(HelpersClock, WallClockInMilliseconds) {
  const int64_t before = wall_clock_ms();
  const int64_t now = default_clock()();
  EXPECT_GE(now, before);
  EXPECT_GT(now, int64_t(1600000000000));  // after 2020
  EXPECT_LT(now, int64_t(4102444800000));  // before 2100
}

TEST(HelpersClock, NonceSourceStrictlyIncreasesAcrossThreads) {
  NonceSource nonces;
  EXPECT_EQ(nonces.next(1000), 1000);
  EXPECT_EQ(nonces.next(1000), 1001);
  EXPECT_EQ(nonces.next(5), 1002);  // clock went back
  EXPECT_EQ(nonces.next(2000), 2000);

  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int64_t n = nonces.next(3000);
        if (!seen[t].empty() && n <= seen[t].back()) ADD_FAILURE() << "not increasing";
        seen[t].push_back(n);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // no value handed out twice
  EXPECT_EQ(all.front(), 3000);
  EXPECT_EQ(all.back(), 3000 + kThreads * kEach - 1);
}

}  // namespace
}  // namespace rr
