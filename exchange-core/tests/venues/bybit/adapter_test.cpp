// Bybit construction, hosts, signing, the reply envelope and the wire records.

#include <gtest/gtest.h>

#include "rr/fault.hpp"
#include "rr/throttle.hpp"
#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

constexpr int64_t kNow = fixtures::kNow;

using Options = fixtures::BybitOptions;

BybitHarness make(const Options& o = {}) { return make_bybit(o); }

// ---- construction and hosts ------------------------------------------------------

TEST(BybitHosts, ProductionAndTestnetBases) {
  auto prod = make();
  EXPECT_EQ(prod->endpoints().rest_base, "https://api.bybit.com");
  EXPECT_EQ(prod->endpoints().stream_base, "wss://stream.bybit.com");
  auto test = make({.testnet = true});
  EXPECT_EQ(test->endpoints().rest_base, "https://api-testnet.bybit.com");
  EXPECT_EQ(test->endpoints().stream_base, "wss://stream-testnet.bybit.com");
}

TEST(BybitHosts, AReplacedTableServesEachRoleItsOwnHost) {
  const bybit::Hosts hosts{"rest.invalid", "rest-test.invalid", "stream.invalid", "stream-test.invalid"};
  auto prod = bybit::Endpoints::from_hosts(hosts, false);
  auto test = bybit::Endpoints::from_hosts(hosts, true);
  EXPECT_EQ(prod.rest_base + " " + prod.stream_base, "https://rest.invalid wss://stream.invalid");
  EXPECT_EQ(test.rest_base + " " + test.stream_base, "https://rest-test.invalid wss://stream-test.invalid");

  auto [transport, script] = fixtures::make_fake_transport();
  bybit::Bybit bybit(std::move(transport), TransportConfig{}, std::nullopt, test);
  script->reply(200, fixtures::bybit_ok("{}"));
  ASSERT_TRUE(bybit.public_get("/v5/market/time", "").ok());
  EXPECT_EQ(script->last().url, "https://rest-test.invalid/v5/market/time?");
}

TEST(BybitConstruction, CategoryFollowsTheMarket) {
  EXPECT_EQ(make({.market = MarketKind::Spot})->category(), "spot");
  EXPECT_EQ(make({.market = MarketKind::UsdMFutures})->category(), "linear");
  EXPECT_EQ(make({.market = MarketKind::CoinMFutures})->category(), "inverse");
  EXPECT_EQ(make({.market = MarketKind::Margin})->category(), "spot");
}

TEST(BybitConstruction, FromConfigSendsNothingAndInstallsTheConnector) {
  auto [transport, script] = fixtures::make_fake_transport();
  TransportConfig config;
  config.market = MarketKind::UsdMFutures;
  config.position_mode = PositionMode::Hedge;
  config.recv_window_ms = 7000;
  auto [connector, hub] = fixtures::make_fake_ws();
  bybit::Bybit bybit =
      bybit::Bybit::from_config(std::move(transport), config, std::nullopt).with_ws_connector(std::move(connector));
  EXPECT_EQ(bybit.name(), "bybit");
  EXPECT_TRUE((bybit.state().connector != nullptr));
  EXPECT_FALSE(bybit.state().credentials.has_value());
  EXPECT_EQ(bybit.state().position_mode, PositionMode::Hedge);
  EXPECT_EQ(bybit.state().recv_window_ms, 7000u);
  EXPECT_EQ(bybit.state().time_offset_ms, 0);
  EXPECT_TRUE(script->requests.empty());
  EXPECT_TRUE(hub->urls.empty());
}

// ---- requests ----------------------------------------------------------------------

TEST(BybitSigning, SignedGetSignsTimestampKeyWindowAndQuery) {
  auto h = make();
  h.script->reply(200, fixtures::bybit_ok("{}"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/v5/order/realtime", "category=spot&symbol=BTCUSDT", "").ok());
  const HttpRequest& request = h.script->last();
  EXPECT_EQ(request.method, HttpMethod::Get);
  EXPECT_EQ(request.url, "https://api.bybit.com/v5/order/realtime?category=spot&symbol=BTCUSDT");
  // HMAC-SHA256("secret", "1700000000000k5000category=spot&symbol=BTCUSDT"), computed independently.
  EXPECT_EQ(request.headers,
            (HeaderList{{"X-BAPI-API-KEY", "k"},
                        {"X-BAPI-TIMESTAMP", "1700000000000"},
                        {"X-BAPI-RECV-WINDOW", "5000"},
                        {"X-BAPI-SIGN", "a73abf5e0cec06c89b1f5b4074b05ca522d357164e2682e52775e2077733b469"}}));
  EXPECT_FALSE(request.body.has_value());
}

TEST(BybitSigning, PostSignsTheBodyAndAddsTheContentType) {
  auto h = make({.market = MarketKind::UsdMFutures});
  h.script->reply(200, fixtures::bybit_ok("{}"));
  const std::string body = R"({"category":"linear","orderId":"abc","symbol":"BTCUSDT"})";
  ASSERT_TRUE(h->signed_request(HttpMethod::Post, "/v5/order/cancel", "", body).ok());
  const HttpRequest& request = h.script->last();
  EXPECT_EQ(request.method, HttpMethod::Post);
  EXPECT_EQ(request.url, "https://api.bybit.com/v5/order/cancel");
  EXPECT_EQ(request.headers,
            (HeaderList{{"X-BAPI-API-KEY", "k"},
                        {"X-BAPI-TIMESTAMP", "1700000000000"},
                        {"X-BAPI-RECV-WINDOW", "5000"},
                        {"X-BAPI-SIGN", "48a95310b86b20660269a871668b867cff03be74decfc8443ee1459a8e9bbff6"},
                        {"Content-Type", "application/json"}}));
  EXPECT_EQ(request.body, body);
}

TEST(BybitSigning, EmptyQueryOnlyThePublicUrlKeepsItsQuestionMark) {
  auto h = make({.recv_window = 10000});
  h.script->reply(200, fixtures::bybit_ok("{}")).reply(200, fixtures::bybit_ok("{}"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/v5/account/info", "", "").ok());
  EXPECT_EQ(h.script->requests[0].url, "https://api.bybit.com/v5/account/info");
  EXPECT_EQ(fixtures::header_value(h.script->requests[0].headers, "X-BAPI-RECV-WINDOW"), "10000");
  ASSERT_TRUE(h->public_get("/v5/market/time", "").ok());
  EXPECT_EQ(h.script->requests[1].url, "https://api.bybit.com/v5/market/time?");
  EXPECT_TRUE(h.script->requests[1].headers.empty());
  EXPECT_FALSE(h.script->requests[1].body.has_value());
}

TEST(BybitSigning, SignatureIsSixtyFourLowerHexCharacters) {
  auto h = make();
  h.script->reply(200, fixtures::bybit_ok("{}"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/v5/account/info", "", "").ok());
  EXPECT_EQ(fixtures::header_value(h.script->last().headers, "X-BAPI-SIGN"),
            "e372644222024336735ee12d917ecd5b8ec04e89790a30641b35801245c56b07");
}

TEST(BybitSigning, RefusalsComeBeforeAnythingIsSent) {
  auto anonymous = make({.credentials = false});
  EXPECT_EQ(error_text(anonymous->signed_request(HttpMethod::Get, "/v5/order/realtime", "category=spot", "")),
            "invalid credentials: signed endpoint requires credentials");
  auto inverse = make({.market = MarketKind::CoinMFutures, .credentials = false});
  EXPECT_EQ(error_text(inverse->signed_request(HttpMethod::Get, "/v5/order/realtime", "category=inverse", "")),
            kBybitCoinMRefusal);
  EXPECT_EQ(error_text(inverse->public_get("/v5/market/tickers", "category=inverse")), kBybitCoinMRefusal);
  EXPECT_TRUE(anonymous.script->requests.empty());
  EXPECT_TRUE(inverse.script->requests.empty());
}

TEST(BybitSigning, ClockBeforeTheEpochFaultsBeforeSendingAndLeavesTheAdapterUsable) {
  auto h = make();
  h->state().clock = (fixtures::pre_epoch_clock());
  try {
    (void)h->signed_request(HttpMethod::Get, "/v5/account/info", "", "");
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_TRUE(std::string_view(fault.what()).starts_with("system clock is before the Unix epoch"));
  }
  EXPECT_TRUE(h.script->requests.empty());
  h->state().clock = (fixtures::fixed_clock(kNow));
  h.script->reply(200, fixtures::bybit_ok("1"));
  EXPECT_TRUE(h->signed_request(HttpMethod::Get, "/v5/account/info", "", "").ok());
}

// ---- envelope ----------------------------------------------------------------------

TEST(BybitEnvelope, SuccessIsTheResultWhateverTheStatus) {
  struct Case {
    uint16_t status;
    const char* body;
    const char* result;
  } cases[] = {
      {200, R"({"retCode":0,"retMsg":"OK","result":{}})", "{}"},
      {200, R"({"retCode":0})", "null"},
      {200, R"([0,"OK",{"a":1}])", R"({"a":1})"},
      {200, R"({"retCode":0,"retMsg":"OK","result":[1],"retExtInfo":{},"time":1})", "[1]"},
      {503, R"({"retCode":0,"result":"fine"})", R"("fine")"},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(c.status, c.body);
    auto result = h->public_get("/v5/x", "a=1");
    ASSERT_TRUE(result.ok()) << c.body << " -> " << result.error().to_string();
    EXPECT_EQ(json::write(*result), c.result) << c.body;
  }
}

TEST(BybitEnvelope, RetCodesAndStatusesMapToTheirErrors) {
  struct Case {
    uint16_t status;
    const char* body;
    HeaderList headers;
    const char* text;
  } cases[] = {
      {200, R"({"retCode":10006,"retMsg":"slow"})", {{"retry-after", "2"}}, "rate limited (retry after 2.0s)"},
      {200, R"({"retCode":10006,"retMsg":"slow"})", {}, "rate limited"},
      {200, R"({"retCode":10018,"retMsg":"slow"})", {}, "rate limited"},
      {200, R"({"retCode":110007,"retMsg":"anything at all"})", {}, "insufficient balance"},
      {200, R"({"retCode":110004,"retMsg":"x"})", {}, "insufficient balance"},
      {200, R"({"retCode":170131,"retMsg":"x"})", {}, "insufficient balance"},
      {200, R"({"retCode":170213,"retMsg":"Order does not exist."})", {}, "not found: Order does not exist."},
      {200, R"({"retCode":110001,"retMsg":"gone"})", {}, "not found: gone"},
      {200, R"({"retCode":10001,"retMsg":"a"})", {}, "authentication failed: a"},
      {200, R"({"retCode":10004,"retMsg":"b"})", {}, "authentication failed: b"},
      {200, R"({"retCode":10005,"retMsg":"c"})", {}, "authentication failed: c"},
      {200, R"({"retCode":33004,"retMsg":"d"})", {}, "authentication failed: d"},
      {403, R"({"retCode":10004,"retMsg":"bad sign"})", {}, "authentication failed: bad sign"},
      // "403, access too frequent": the address is banned for ten minutes at least.
      {403, "access too frequent", {}, "rate limited (retry after 600.0s)"},
      {200, R"({"retCode":10002,"retMsg":"x"})", {}, "exchange error (code 10002): x"},
      {200, R"({"retCode":10003})", {}, "exchange error (code 10003): "},
      {200, R"({"retCode":110003,"retMsg":"y"})", {}, "exchange error (code 110003): y"},
      {200, R"({"retCode":-1,"retMsg":"neg"})", {}, "exchange error (code -1): neg"},
      {502, "<html>bad gateway</html>", {}, "exchange error (code 502): <html>bad gateway</html>"},
      {429, "Too Many Requests", {{"retry-after", "1"}}, "exchange error (code 429): Too Many Requests"},
      {500, R"({"retMsg":"no code"})", {}, R"(exchange error (code 500): {"retMsg":"no code"})"},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(c.status, c.body, c.headers);
    EXPECT_EQ(error_text(h->public_get("/v5/x", "a=1")), c.text) << c.status << " " << c.body;
  }
}

// The venue's API limit comes as retCode 10006 in a 200 reply: it reaches
// the throttle, which waits until the venue's reset time and sends the
// request again, signed afresh.
TEST(BybitEnvelope, TheApiLimitIsWaitedOutByTheThrottle) {
  auto h = make();
  std::vector<Duration> sleeps;
  auto throttle = std::make_unique<Throttle>(std::move(h->state().transport), RetryPolicy{});
  throttle->set_sleep([&sleeps](Duration d) { sleeps.push_back(d); });
  h->state().transport = std::move(throttle);
  h.script->reply(200, R"({"retCode":10006,"retMsg":"Too many visits!"})",
                  {{"x-bapi-limit-reset-timestamp", std::to_string(kNow + 1500)}});
  h.script->reply(200, R"({"retCode":0,"result":{"list":[]}})");
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/v5/x", "a=1", "").ok());
  EXPECT_EQ(h.sent(), 2u);
  EXPECT_EQ(sleeps, (std::vector<Duration>{Duration::from_millis(1500)}));

  // Still limited after the throttle's budget: RateLimited for the caller.
  for (int i = 0; i < 4; ++i) h.script->reply(200, R"({"retCode":10006,"retMsg":"Too many visits!"})");
  EXPECT_EQ(error_text(h->signed_request(HttpMethod::Get, "/v5/x", "a=1", "")), "rate limited");
  EXPECT_EQ(h.sent(), 6u);
  EXPECT_EQ(sleeps.back(), Duration::from_millis(1000));
  EXPECT_EQ(bybit::api_limit_wait(HttpResponse{200, {}, R"({"retCode":10001})"}, kNow), std::nullopt);
}

TEST(BybitEnvelope, UndecodableSuccessfulRepliesAreDecodingErrorsWithAnExcerpt) {
  struct Case {
    const char* body;
    const char* needle;
  } cases[] = {
      {"not json", "(body: not json)"},
      {R"({"retMsg":"x"})", "missing field `retCode`"},
      {R"({"retCode":0,"retCode":0})", "duplicate field `retCode`"},
      {R"({"retCode":"0"})", "invalid type"},
      {R"({"retCode":1.5})", "invalid type"},
      {R"({"retCode":0,"retMsg":7})", "invalid type"},
      {"null", "Envelope"},
      {"[]", "Envelope"},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, c.body);
    auto result = h->public_get("/v5/x", "");
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_EQ(result.error().kind, ErrorKind::Deserialization) << c.body;
    EXPECT_NE(result.error().message.find(c.needle), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("(body: "), std::string::npos) << result.error().message;
  }
  std::string long_body(300, 'x');
  auto h = make();
  h.script->reply(200, long_body);
  auto result = h->public_get("/v5/x", "");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message.find("(body: " + std::string(200, 'x') + "...)"), std::string::npos);
}

TEST(BybitEnvelope, TransportErrorsPassUnchanged) {
  auto h = make();
  h.script->fail(ExchangeError::timeout()).fail(ExchangeError::network("reset"));
  EXPECT_EQ(error_text(h->public_get("/v5/x", "")), "request timed out");
  EXPECT_EQ(error_text(h->signed_request(HttpMethod::Post, "/v5/x", "", "{}")), "network error: reset");
}

TEST(BybitEnvelope, CheckEnvelopeAlone) {
  EXPECT_EQ(json::write(*bybit::check_envelope(R"({"retCode":0,"result":{"b":[],"a":2}})")), R"({"a":2,"b":[]})");
  EXPECT_EQ(bybit::check_envelope(R"({"retCode":10006})").error().retry_after, std::nullopt);
  EXPECT_EQ(error_text(bybit::check_envelope(R"({"retCode":9223372036854775807,"retMsg":"m"})")),
            "exchange error (code 9223372036854775807): m");
  EXPECT_EQ(bybit::check_envelope(R"({"retCode":9223372036854775808})").error().kind, ErrorKind::Deserialization);
}

// ---- wire records --------------------------------------------------------------------

TEST(BybitRecords, SplitSymbolBySuffix) {
  struct Case {
    const char* venue;
    const char* base;
    const char* quote;
  } cases[] = {
      {"BTCUSDT", "BTC", "USDT"},   {"ETHUSDC", "ETH", "USDC"}, {"ETHBTC", "ETH", "BTC"}, {"BTCEUR", "BTC", "EUR"},
      {"EURUSD", "EUR", "USD"},     {"BTCUSD", "BTC", "USD"},   {"USDT", "USDT", ""},     {"USD", "USD", ""},
      {"SOLJPY", "SOLJPY", ""},     {"btcusdt", "BTCUSDT", ""}, {"XETH", "X", "ETH"},     {"", "", ""},
      {"USDCUSDT", "USDC", "USDT"},
  };
  for (const auto& c : cases) {
    const Symbol s = bybit::split_symbol(c.venue);
    EXPECT_EQ(s.base, c.base) << c.venue;
    EXPECT_EQ(s.quote, c.quote) << c.venue;
  }
}

Result<Order> order_of(std::string_view row_json) {
  RR_TRY(bybit::RawOrder row, json::read<bybit::RawOrder>(row_json));
  return bybit::order_from_raw(Symbol::make("BTC", "USDT"), row);
}

std::string order_row(std::string_view status, std::string_view extra = "") {
  return std::string(R"({"symbol":"ETHBTC","orderId":"42","orderLinkId":"","side":"Buy","orderType":"Limit",)") +
         R"("orderStatus":")" + std::string(status) + R"(","qty":"1.50")" + std::string(extra) + "}";
}

TEST(BybitRecords, OrderStatusTable) {
  struct Case {
    const char* text;
    OrderStatus status;
  } cases[] = {
      {"New", OrderStatus::New},
      {"PartiallyFilled", OrderStatus::PartiallyFilled},
      {"Filled", OrderStatus::Filled},
      {"Cancelled", OrderStatus::Canceled},
      {"PartiallyFilledCanceled", OrderStatus::Canceled},
      {"Deactivated", OrderStatus::Canceled},
      {"Rejected", OrderStatus::Rejected},
      {"Triggered", OrderStatus::New},
      {"Untriggered", OrderStatus::New},
  };
  for (const auto& c : cases) {
    auto order = order_of(order_row(c.text));
    ASSERT_TRUE(order.ok()) << c.text;
    EXPECT_EQ(order->status, c.status) << c.text;
  }
  EXPECT_EQ(error_text(order_of(order_row("Expired"))), R"(deserialization error: unknown status "Expired")");
  EXPECT_EQ(error_text(order_of(order_row("Canceled"))), R"(deserialization error: unknown status "Canceled")");
  EXPECT_EQ(error_text(order_of(order_row(R"(a\"b)"))), R"(deserialization error: unknown status "a\"b")");
}

TEST(BybitRecords, OrderFromRawReadsLeniently) {
  auto repeated = order_of(order_row("New", R"(,"orderLinkId":"x")"));
  ASSERT_FALSE(repeated.ok());
  EXPECT_NE(repeated.error().message.find("duplicate field `orderLinkId`"), std::string::npos);

  auto bare = order_of(R"({"orderId":"42","side":"Sell","orderType":"Market","orderStatus":"New","qty":"2",)"
                       R"("cumExecQty":"","price":"0","avgPrice":"null"})");
  ASSERT_TRUE(bare.ok()) << bare.error().to_string();
  EXPECT_EQ(bare->id, "42");
  EXPECT_EQ(bare->client_order_id, std::nullopt);
  EXPECT_EQ(bare->symbol, Symbol::make("BTC", "USDT"));  // the given symbol, not the row's
  EXPECT_EQ(bare->side, Side::Sell);
  EXPECT_EQ(bare->order_type, OrderType::Market);
  EXPECT_EQ(bare->filled_quantity, dec("0"));
  EXPECT_EQ(bare->price, std::nullopt);
  EXPECT_EQ(bare->average_price, std::nullopt);

  auto filled = order_of(R"({"orderId":"7","orderLinkId":"mine","side":"Buy","orderType":"Limit",)"
                         R"("orderStatus":"Filled","qty":"1.50","cumExecQty":" 1.5 ","price":"100.10",)"
                         R"("avgPrice":"100.05"})");
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(filled->client_order_id, "mine");
  EXPECT_EQ(filled->quantity.to_string(), "1.50");
  EXPECT_EQ(filled->filled_quantity, dec("1.5"));
  EXPECT_EQ(filled->price, dec("100.10"));
  EXPECT_EQ(filled->average_price, dec("100.05"));

  auto negative = order_of(order_row("New", R"(,"price":"-1","avgPrice":"abc","cumExecQty":"x")"));
  ASSERT_TRUE(negative.ok());
  EXPECT_EQ(negative->price, std::nullopt);
  EXPECT_EQ(negative->average_price, std::nullopt);
  EXPECT_EQ(negative->filled_quantity, dec("0"));
}

TEST(BybitRecords, OrderFromRawFailuresInCheckOrder) {
  EXPECT_EQ(
      error_text(order_of(R"({"orderId":"1","side":"SELL","orderType":"Bogus","orderStatus":"Bogus","qty":"x"})")),
      R"(deserialization error: unknown side "SELL")");
  EXPECT_EQ(
      error_text(order_of(R"({"orderId":"1","side":"Buy","orderType":"StopLimit","orderStatus":"Bogus","qty":"x"})")),
      R"(deserialization error: unknown order type "StopLimit")");
  EXPECT_EQ(error_text(order_of(R"({"orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"abc"})")),
            R"(deserialization error: invalid decimal "abc": Invalid decimal: unknown character)");
  auto no_qty = order_of(R"({"orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New"})");
  ASSERT_FALSE(no_qty.ok());
  EXPECT_NE(no_qty.error().message.find("missing field `qty`"), std::string::npos);
}

TEST(BybitRecords, RawOrderArrayFormNeedsItsFirstSevenElements) {
  auto seven = json::read<bybit::RawOrder>(R"(["BTCUSDT","1","","Buy","Limit","New","1"])");
  ASSERT_TRUE(seven.ok()) << seven.error().to_string();
  EXPECT_EQ(seven->qty, "1");
  EXPECT_EQ(seven->avg_price, "");
  auto ten = json::read<bybit::RawOrder>(R"(["BTCUSDT","1","","Buy","Limit","New","1","0","2","3"])");
  ASSERT_TRUE(ten.ok());
  EXPECT_EQ(ten->avg_price, "3");
  auto six = json::read<bybit::RawOrder>(R"(["BTCUSDT","1","","Buy","Limit","New"])");
  ASSERT_FALSE(six.ok());
  EXPECT_NE(six.error().message.find("struct RawOrder"), std::string::npos);
  EXPECT_FALSE(json::read<bybit::RawOrder>(R"(["BTCUSDT","1","","Buy","Limit","New","1","0","2","3","4"])").ok());
  EXPECT_FALSE(json::read<bybit::RawOrder>("null").ok());
  EXPECT_FALSE(
      json::read<bybit::RawOrder>(R"({"orderId":1,"side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1"})")
          .ok());
}

TEST(BybitRecords, OtherRecordShapes) {
  auto depth = json::read<bybit::RawDepth>(R"({"u":5,"b":[["1","2"]],"a":[]})");
  ASSERT_TRUE(depth.ok());
  EXPECT_EQ(depth->ts, 0);
  EXPECT_EQ(depth->u, 5u);
  EXPECT_FALSE(json::read<bybit::RawDepth>(R"({"ts":1,"b":[],"a":[]})").ok());
  EXPECT_FALSE(json::read<bybit::RawDepth>(R"({"u":1,"b":[["1","2","3"]],"a":[]})").ok());
  EXPECT_FALSE(json::read<bybit::RawDepth>(R"({"u":-1,"b":[],"a":[]})").ok());

  auto one = json::read<bybit::CreateResult>(R"(["abc"])");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->order_id, "abc");
  EXPECT_EQ(one->order_link_id, "");
  auto three = json::read<bybit::CreateResult>(R"(["a","b","c"])");
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error().kind, ErrorKind::Deserialization);
  EXPECT_FALSE(json::read<bybit::CreateResult>(R"({"orderLinkId":"x"})").ok());

  auto position = json::read<bybit::RawPosition>(
      R"({"symbol":"BTCUSDT","side":"Buy","size":"1","avgPrice":"1","markPrice":"1","leverage":"1","unrealisedPnl":"0"})");
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->trade_mode, 0);
}

Result<std::optional<Position>> position_of(std::string_view size, std::string_view side, int trade_mode,
                                            std::string_view mark = "101") {
  bybit::RawPosition row{"ETHUSDT", std::string(side), std::string(size), "100", std::string(mark), "20",
                         "-1.5",    trade_mode};
  return bybit::position_from_raw(row);
}

TEST(BybitRecords, PositionFromRaw) {
  for (const char* flat : {"0", "0.000", "-0"}) {
    auto skipped = position_of(flat, "Buy", 0);
    ASSERT_TRUE(skipped.ok());
    EXPECT_FALSE(skipped->has_value()) << flat;
  }
  auto isolated = position_of("0.5", "Buy", 1);
  ASSERT_TRUE(isolated.ok() && isolated->has_value());
  const Position& p = **isolated;
  EXPECT_EQ(p.symbol, Symbol::make("ETH", "USDT"));
  EXPECT_EQ(p.side, PositionSide::Long);
  EXPECT_EQ(p.quantity, dec("0.5"));
  EXPECT_EQ(p.entry_price, dec("100"));
  EXPECT_EQ(p.mark_price, dec("101"));
  EXPECT_EQ(p.leverage, dec("20"));
  EXPECT_EQ(p.unrealized_pnl, dec("-1.5"));
  EXPECT_EQ(p.margin_mode, MarginMode::Isolated);
  EXPECT_EQ((**position_of("2", "Sell", 0)).side, PositionSide::Short);
  EXPECT_EQ((**position_of("2", "Sell", 2)).margin_mode, MarginMode::Cross);
  EXPECT_EQ((**position_of("2", "", 0)).side, PositionSide::Long);
  EXPECT_EQ((**position_of("-3", "sell", 0)).quantity, dec("-3"));
  EXPECT_EQ(error_text(position_of("1", "Buy", 0, "")),
            R"(deserialization error: invalid decimal "": Invalid decimal: empty)");
  EXPECT_EQ(error_text(position_of("x", "Buy", 0, "")),
            R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)");
}

TEST(BybitRecords, BalanceRowsAndLenientReaders) {
  const std::vector<bybit::CoinBalance> rows{
      {"USDT", "", "", "null"}, {"btc", " 1.50 ", "9", "abc"}, {"ETH", "0", "9", "0"}, {"SOL", "null", "4", "1"}};
  const std::vector<Balance> balances = bybit::balances_from_rows(rows).value();
  ASSERT_EQ(balances.size(), 4u);
  EXPECT_EQ(balances[0], (Balance{"USDT", dec("0"), dec("0")}));
  EXPECT_EQ(balances[1], (Balance{"btc", dec("1.5"), dec("0")}));
  EXPECT_EQ(balances[2], (Balance{"ETH", dec("0"), dec("0")}));
  EXPECT_EQ(balances[3], (Balance{"SOL", dec("3"), dec("1")}));
  EXPECT_TRUE(bybit::balances_from_rows({}).value().empty());
}

TEST(BybitRecords, Side) {
  EXPECT_EQ(*bybit::side_from_text("Buy"), Side::Buy);
  EXPECT_EQ(*bybit::side_from_text("Sell"), Side::Sell);
  EXPECT_EQ(error_text(bybit::side_from_text("buy")), R"(deserialization error: unknown side "buy")");
}

}  // namespace
}  // namespace rr
