// Binance construction, hosts, signing, error mapping and wire records.

#include <gtest/gtest.h>

#include "rr/fault.hpp"
#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Harness = fixtures::BinanceHarness;

constexpr int64_t kNow = fixtures::kNow;

Credentials creds(std::string_view key = "k", std::string_view secret = "s") {
  return fixtures::credentials(key, secret);
}

Harness make(MarketKind market = MarketKind::Spot, std::optional<Credentials> credentials = creds(),
             bool testnet = false) {
  return fixtures::make_binance({.market = market, .credentials = std::move(credentials), .testnet = testnet});
}

// ---- construction and hosts ----------------------------------------------------

TEST(BinanceHosts, DefaultTableByMarketAndTestnet) {
  struct Case {
    MarketKind market;
    bool testnet;
    const char *rest, *stream, *ws_api;
  } cases[] = {
      {MarketKind::Spot, false, "https://api.binance.com", "wss://stream.binance.com:9443/ws",
       "wss://ws-api.binance.com:443/ws-api/v3"},
      {MarketKind::Spot, true, "https://testnet.binance.vision", "wss://testnet.binance.vision/ws",
       "wss://ws-api.testnet.binance.vision/ws-api/v3"},
      // USD-M: the stream host's root, to which each route is added.
      {MarketKind::UsdMFutures, false, "https://fapi.binance.com", "wss://fstream.binance.com",
       "wss://ws-fapi.binance.com/ws-fapi/v1"},
      {MarketKind::UsdMFutures, true, "https://testnet.binancefuture.com", "wss://stream.binancefuture.com",
       "wss://testnet.binancefuture.com/ws-fapi/v1"},
  };
  for (const auto& c : cases) {
    auto h = make(c.market, creds(), c.testnet);
    EXPECT_EQ(h->endpoints().rest_base, c.rest);
    EXPECT_EQ(h->endpoints().stream_base, c.stream);
    EXPECT_EQ(h->endpoints().ws_api_url, c.ws_api);
  }
}

TEST(BinanceHosts, EveryRoleTakesItsOwnHost) {
  const binance::Hosts hosts{"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9", "h10"};
  auto e = [&](MarketKind m, bool t) { return binance::Endpoints::from_hosts(hosts, m, t); };
  auto spot = e(MarketKind::Spot, false);
  EXPECT_EQ(spot.rest_base + " " + spot.stream_base + " " + spot.ws_api_url,
            "https://h1 wss://h5:9443/ws wss://h8:443/ws-api/v3");
  auto spot_test = e(MarketKind::Spot, true);
  EXPECT_EQ(spot_test.rest_base + " " + spot_test.stream_base + " " + spot_test.ws_api_url,
            "https://h2 wss://h2/ws wss://h9/ws-api/v3");
  auto fut = e(MarketKind::UsdMFutures, false);
  EXPECT_EQ(fut.rest_base + " " + fut.stream_base + " " + fut.ws_api_url, "https://h3 wss://h6 wss://h10/ws-fapi/v1");
  auto fut_test = e(MarketKind::UsdMFutures, true);
  EXPECT_EQ(fut_test.rest_base + " " + fut_test.stream_base + " " + fut_test.ws_api_url,
            "https://h4 wss://h7 wss://h4/ws-fapi/v1");
  // Markets Binance is not routed for take the spot hosts (and are refused later).
  EXPECT_EQ(e(MarketKind::CoinMFutures, false).rest_base, "https://h1");
  EXPECT_EQ(e(MarketKind::Margin, true).rest_base, "https://h2");
}

TEST(BinanceConstruction, CopiesOptionsAndIgnoresMarginMode) {
  TransportConfig config;
  config.market = MarketKind::UsdMFutures;
  config.testnet = true;
  config.position_mode = PositionMode::Hedge;
  config.recv_window_ms = 7000;
  config.margin_mode = MarginMode::Isolated;
  auto a = binance::Binance::from_config(fixtures::make_fake_transport().transport, config, creds());
  config.margin_mode = MarginMode::Cross;
  auto b = binance::Binance::from_config(fixtures::make_fake_transport().transport, config, std::nullopt);
  for (const binance::Binance* x : {&a, &b}) {
    EXPECT_EQ(x->name(), "binance");
    EXPECT_EQ(x->state().market, MarketKind::UsdMFutures);
    EXPECT_TRUE(x->state().testnet);
    EXPECT_EQ(x->state().position_mode, PositionMode::Hedge);
    EXPECT_EQ(x->state().recv_window_ms, 7000u);
    EXPECT_EQ(x->state().time_offset_ms, 0);
    EXPECT_EQ(x->endpoints().rest_base, "https://testnet.binancefuture.com");
    EXPECT_FALSE((x->state().connector != nullptr));
  }
  EXPECT_TRUE(a.state().credentials.has_value());
  EXPECT_FALSE(b.state().credentials.has_value());
}

struct CountingConnector : WsConnector {
  explicit CountingConnector(int* released) : released(released) {}
  ~CountingConnector() override { ++*released; }
  Result<std::unique_ptr<WsConnection>> connect(std::string_view) override { return ExchangeError::network("unused"); }
  int* released;
};

TEST(BinanceConstruction, SecondConnectorReleasesTheFirst) {
  int first = 0, second = 0;
  {
    auto binance =
        binance::Binance::from_config(fixtures::make_fake_transport().transport, TransportConfig{}, std::nullopt)
            .with_ws_connector(std::make_unique<CountingConnector>(&first));
    EXPECT_TRUE((binance.state().connector != nullptr));
    EXPECT_EQ(first, 0);
    binance = std::move(binance).with_ws_connector(std::make_unique<CountingConnector>(&second));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
  }
  EXPECT_EQ(second, 1);
}

// ---- signing and request rules -------------------------------------------------

TEST(BinanceSigning, SignatureMatchesTheDocumentedExample) {
  auto h = make(MarketKind::Spot, creds("vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A",
                                        "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"));
  h->state().clock = (fixtures::fixed_clock(1499827319559));
  h.script->reply(200, "{}");
  auto body = h->signed_request(HttpMethod::Post, "/api/v3/order",
                                "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1");
  ASSERT_TRUE(body.ok()) << body.error().to_string();
  EXPECT_EQ(*body, "{}");
  ASSERT_EQ(h.script->requests.size(), 1u);
  const HttpRequest& r = h.script->requests[0];
  EXPECT_EQ(r.method, HttpMethod::Post);
  EXPECT_EQ(r.url,
            "https://api.binance.com/api/v3/order?symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&"
            "price=0.1&recvWindow=5000&timestamp=1499827319559&signature="
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
  EXPECT_EQ(r.headers,
            (HeaderList{{"X-MBX-APIKEY", "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"}}));
  EXPECT_FALSE(r.body.has_value());
}

TEST(BinanceSigning, EmptyParametersStartAtRecvWindow) {
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, "[]");
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/fapi/v1/openOrders", "").ok());
  const std::string& url = h.script->last().url;
  const std::string prefix = "https://fapi.binance.com/fapi/v1/openOrders?recvWindow=5000&timestamp=1700000000000";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  EXPECT_EQ(url.substr(prefix.size()),
            "&signature=" + toolkit::hmac_hex(toolkit::Hmac::Sha256, "s", "recvWindow=5000&timestamp=1700000000000"));
}

TEST(BinanceSigning, MissingCredentialsSendNothingAndReadNoClock) {
  auto h = make(MarketKind::Spot, std::nullopt);
  int clock_reads = 0;
  h->state().clock = ([&] { return ++clock_reads, kNow; });
  auto got = h->signed_request(HttpMethod::Get, "/api/v3/account", "");
  EXPECT_EQ(got.error().to_string(), "invalid credentials: signed endpoint requires credentials");
  EXPECT_TRUE(h.script->requests.empty());
  EXPECT_EQ(clock_reads, 0);
  // The public side of the same object still works, unsigned and without headers.
  h.script->reply(200, "pong");
  auto pub = h->public_get("/api/v3/ping", "");
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(h.script->last().url, "https://api.binance.com/api/v3/ping");
  EXPECT_TRUE(h.script->last().headers.empty());
  EXPECT_EQ(h.script->last().method, HttpMethod::Get);
  EXPECT_EQ(clock_reads, 0);
}

TEST(BinanceSigning, UnroutedMarketsAreRefusedBeforeAnything) {
  for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
    auto h = make(market, std::nullopt);  // the route check comes before the credential check
    h->state().clock = (fixtures::pre_epoch_clock());
    const std::string expected = std::string("exchange error (code unsupported): Binance: ") +
                                 std::string(text(market)) +
                                 " is not routed by this client; the request would reach                  a "
                                 "different market than the one asked for";
    EXPECT_EQ(h->signed_request(HttpMethod::Get, "/api/v3/account", "").error().to_string(), expected);
    EXPECT_EQ(h->public_get("/api/v3/ping", "").error().to_string(), expected);
    EXPECT_TRUE(h.script->requests.empty());
  }
}

TEST(BinanceSigning, PreEpochClockFaultsBeforeSendingAndLeavesTheObjectUsable) {
  auto h = make();
  h->state().clock = (fixtures::pre_epoch_clock());
  try {
    (void)h->signed_request(HttpMethod::Get, "/api/v3/account", "");
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "system clock is before the Unix epoch");
  }
  EXPECT_TRUE(h.script->requests.empty());
  h->state().clock = (fixtures::fixed_clock(kNow));
  h.script->reply(200, "ok");
  EXPECT_TRUE(h->signed_request(HttpMethod::Get, "/api/v3/account", "").ok());
}

TEST(BinanceSigning, StatusRulesAndTransportErrors) {
  auto h = make();
  for (uint16_t status : {200, 299}) {
    h.script->reply(status, "body");
    EXPECT_EQ(*h->signed_request(HttpMethod::Get, "/p", "a=1"), "body");
    h.script->reply(status, "body");
    EXPECT_EQ(*h->public_get("/p", "a=1"), "body");
  }
  for (uint16_t status : {199, 300, 400, 429}) {
    h.script->reply(status, R"({"code":-1121,"msg":"Invalid symbol."})");
    EXPECT_EQ(h->signed_request(HttpMethod::Get, "/p", "").error().to_string(), "invalid symbol: Invalid symbol.");
    h.script->reply(status, "oops");
    EXPECT_EQ(h->public_get("/p", "").error().to_string(),
              "exchange error (code " + std::to_string(status) + "): oops");
  }
  h.script->fail(ExchangeError::timeout());
  EXPECT_EQ(h->signed_request(HttpMethod::Delete, "/p", "").error(), ExchangeError::timeout());
  h.script->fail(ExchangeError::network("reset"));
  EXPECT_EQ(h->public_get("/p", "").error(), ExchangeError::network("reset"));
  EXPECT_EQ(h.script->requests.back().url, "https://api.binance.com/p");
}

// ---- error mapping -------------------------------------------------------------

TEST(BinanceErrors, MapsVenueCodes) {
  struct Case {
    uint16_t status;
    const char* body;
    std::string expected;
  } cases[] = {
      {400, R"({"code":-1121,"msg":"m"})", "invalid symbol: m"},
      {400, R"({"code":-2010,"msg":"m"})", "insufficient balance"},
      {400, R"({"code":-2018,"msg":"m"})", "insufficient balance"},
      {400, R"({"code":-2019,"msg":"m"})", "insufficient balance"},
      {401, R"({"code":-2014,"msg":"bad key"})", "authentication failed: bad key"},
      {401, R"({"code":-2015,"msg":"m"})", "authentication failed: m"},
      {400, R"({"code":-1022,"msg":"m"})", "authentication failed: m"},
      {400, R"({"code":-2011,"msg":"Unknown order sent."})", "exchange error (code -2011): Unknown order sent."},
      {400, R"({"code":-2017,"msg":"m"})", "exchange error (code -2017): m"},
      {500, R"({"code":7,"msg":"m","extra":[1]})", "exchange error (code 7): m"},
      {200, R"( {"msg":"m","code":-1121} )", "invalid symbol: m"},  // status is not looked at
      {502, "<html>Bad Gateway</html>", "exchange error (code 502): <html>Bad Gateway</html>"},
      {400, R"({"msg":"m"})", R"(exchange error (code 400): {"msg":"m"})"},
      {400, R"({"code":"-1121","msg":"m"})", R"(exchange error (code 400): {"code":"-1121","msg":"m"})"},
      {400, R"({"code":-1121,"msg":null})", R"(exchange error (code 400): {"code":-1121,"msg":null})"},
      {400, R"({"code":-1121,"code":-1121,"msg":"m"})",
       R"(exchange error (code 400): {"code":-1121,"code":-1121,"msg":"m"})"},
      {418, R"({"code":-1121,"msg":"m"} x)", R"(exchange error (code 418): {"code":-1121,"msg":"m"} x)"},
      {400, R"([-1121,"m"])", "invalid symbol: m"},  // the array form of the record
      {503, "", "exchange error (code 503): "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(binance::map_error(HttpResponse{c.status, {}, c.body}).to_string(), c.expected) << c.body;
  }
}

TEST(BinanceErrors, RateLimitTakesRetryAfterOfTheSameReply) {
  const std::string body = R"({"code":-1003,"msg":"Too many requests"})";
  auto with = binance::map_error(HttpResponse{429, {{"retry-after", "7"}}, body});
  EXPECT_EQ(with.kind, ErrorKind::RateLimited);
  EXPECT_EQ(with.retry_after, Duration::from_millis(7000));
  EXPECT_EQ(with.to_string(), "rate limited (retry after 7.0s)");
  EXPECT_EQ(binance::map_error(HttpResponse{429, {}, body}).to_string(), "rate limited");
  EXPECT_EQ(binance::map_error(HttpResponse{418, {{"retry-after", "soon"}}, body}).to_string(), "rate limited");
}

// ---- symbols and text maps -----------------------------------------------------

TEST(BinanceSymbols, SplitTable) {
  struct Case {
    const char *text, *base, *quote;
  } cases[] = {
      {"BTCUSDT", "BTC", "USDT"}, {"ETHBTC", "ETH", "BTC"}, {"BTCFDUSD", "BTC", "FDUSD"}, {"FDUSD", "FD", "USD"},
      {"BUSD", "B", "USD"},       {"USDT", "USDT", ""},     {"ABCXYZ", "ABCXYZ", ""},     {"btcusdt", "BTCUSDT", ""},
      {"BNBTRY", "BNB", "TRY"},   {"XDAI", "X", "DAI"},     {"EURUSDC", "EUR", "USDC"},   {"BTCTUSD", "BTC", "TUSD"},
      {"ETHEUR", "ETH", "EUR"},   {"ETHBNB", "ETH", "BNB"}, {"BTC", "BTC", ""},           {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(binance::split_symbol(c.text), Symbol::make(c.base, c.quote)) << c.text;
    EXPECT_EQ(binance::split_symbol(c.text).base, c.base) << c.text;
  }
}

TEST(BinanceTexts, MapsAndUnknownTexts) {
  EXPECT_EQ(*binance::status_from_text("PENDING_CANCEL"), OrderStatus::Canceled);
  EXPECT_EQ(*binance::status_from_text("EXPIRED_IN_MATCH"), OrderStatus::Expired);
  EXPECT_EQ(*binance::status_from_text("PARTIALLY_FILLED"), OrderStatus::PartiallyFilled);
  EXPECT_EQ(*binance::status_from_text("REJECTED"), OrderStatus::Rejected);
  EXPECT_EQ(binance::status_from_text("new").error().to_string(), "deserialization error: unknown status \"new\"");
  EXPECT_EQ(*binance::order_type_from_text("LIMIT_MAKER", MarketKind::Spot), OrderType::Limit);
  EXPECT_EQ(*binance::order_type_from_text("TAKE_PROFIT", MarketKind::Spot), OrderType::StopMarket);
  EXPECT_EQ(*binance::order_type_from_text("TAKE_PROFIT_LIMIT", MarketKind::Spot), OrderType::StopLimit);
  EXPECT_EQ(binance::order_type_from_text("STOP_MARKET", MarketKind::Spot).error().message,
            "unknown order type \"STOP_MARKET\"");
  EXPECT_EQ(*binance::side_from_text("SELL"), Side::Sell);
  EXPECT_EQ(binance::side_from_text("Sell \"x\"").error().message, R"(unknown side "Sell \"x\"")");
}

TEST(BinanceTexts, FuturesTypesReadByTheirOwnTable) {
  struct Case {
    const char* text;
    OrderType type;
  } cases[] = {
      {"MARKET", OrderType::Market},
      {"LIMIT", OrderType::Limit},
      {"STOP", OrderType::StopLimit},
      {"TAKE_PROFIT", OrderType::StopLimit},
      {"STOP_MARKET", OrderType::StopMarket},
      {"TAKE_PROFIT_MARKET", OrderType::StopMarket},
      {"TRAILING_STOP_MARKET", OrderType::StopMarket},
  };
  for (const auto& c : cases)
    EXPECT_EQ(*binance::order_type_from_text(c.text, MarketKind::UsdMFutures), c.type) << c.text;
  EXPECT_EQ(binance::order_type_from_text("STOP_LOSS", MarketKind::UsdMFutures).error().message,
            "unknown order type \"STOP_LOSS\"");
  EXPECT_EQ(*binance::order_type_from_text("TAKE_PROFIT", MarketKind::Spot), OrderType::StopMarket);
}

// ---- wire records --------------------------------------------------------------

template <class T>
std::string read_error(const char* text) {
  auto got = json::read<T>(text);
  if (got.ok()) return "read";
  EXPECT_EQ(got.error().kind, ErrorKind::Deserialization);
  return got.error().message;
}

TEST(BinanceRecords, DescriptionsNameEveryRecord) {
  using namespace binance;
  struct Case {
    std::string type_error, length_error, name;
  } cases[] = {
      {read_error<BinanceError>("1"), read_error<BinanceError>("[]"), "BinanceError with 2 elements"},
      {read_error<RawOrder>("1"), read_error<RawOrder>("[]"), "RawOrder with 11 elements"},
      {read_error<RawTicker>("1"), read_error<RawTicker>("[]"), "RawTicker with 5 elements"},
      {read_error<RawFuturesTicker>("1"), read_error<RawFuturesTicker>("[]"), "RawFuturesTicker with 3 elements"},
      {read_error<RawBookTicker>("1"), read_error<RawBookTicker>("[]"), "RawBookTicker with 2 elements"},
      {read_error<RawDepth>("1"), read_error<RawDepth>("[]"), "RawDepth with 4 elements"},
      {read_error<RawAccount>("1"), read_error<RawAccount>("[]"), "RawAccount with 1 element"},
      {read_error<RawBalance>("1"), read_error<RawBalance>("[]"), "RawBalance with 3 elements"},
      {read_error<RawFuturesBalance>("1"), read_error<RawFuturesBalance>("[]"), "RawFuturesBalance with 3 elements"},
      {read_error<RawPosition>("1"), read_error<RawPosition>("[]"), "RawPosition with 7 elements"},
  };
  for (const auto& c : cases) {
    const std::string record = c.name.substr(0, c.name.find(' '));
    EXPECT_TRUE(contains(c.type_error, "expected struct " + record)) << c.type_error;
    EXPECT_FALSE(contains(c.type_error, "with")) << c.type_error;
    EXPECT_TRUE(contains(c.length_error, "expected struct " + c.name)) << c.length_error;
    EXPECT_FALSE(contains(c.length_error, "elementss")) << c.length_error;
  }
}

TEST(BinanceRecords, ReadingRules) {
  using binance::RawTicker;
  // Unknown keys are skipped, absent optional keys take their default.
  auto ok = json::read<RawTicker>(R"( {"x":{"y":[1]},"lastPrice":"1","bidPrice":"2","askPrice":"3","volume":"4"} )");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->close_time, 0);
  EXPECT_TRUE(
      contains(read_error<RawTicker>(R"({"lastPrice":"1","askPrice":"3","volume":"4"})"), "missing field `bidPrice`"));
  EXPECT_TRUE(
      contains(read_error<RawTicker>(R"({"lastPrice":"1","lastPrice":"1","bidPrice":"2","askPrice":"3","volume":"4"})"),
               "duplicate field `lastPrice`"));
  EXPECT_TRUE(contains(read_error<RawTicker>(R"({"lastPrice":1,"bidPrice":"2","askPrice":"3","volume":"4"})"),
                       "expected a string"));
  EXPECT_TRUE(contains(read_error<RawTicker>(R"({"lastPrice":null,"bidPrice":"2","askPrice":"3","volume":"4"})"),
                       "expected a string"));
  EXPECT_NE(read_error<RawTicker>(R"({"lastPrice":"1","bidPrice":"2","askPrice":"3","volume":"4","closeTime":1.5})"),
            "read");
  EXPECT_NE(read_error<RawTicker>(R"({"lastPrice":"1","bidPrice":"2","askPrice":"3","volume":"4"} {})"), "read");
  // The array form holds the members in declaration order; trailing optionals may be left out.
  auto array = json::read<RawTicker>(R"(["1","2","3","4"])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->ask_price, "3");
  EXPECT_NE(read_error<RawTicker>(R"(["1","2","3","4",5,6])"), "read");
  // Unsigned and signed members take JSON integers only.
  EXPECT_NE(read_error<binance::RawDepth>(R"({"lastUpdateId":-1,"bids":[],"asks":[]})"), "read");
  EXPECT_NE(read_error<binance::RawDepth>(R"({"lastUpdateId":"1","bids":[],"asks":[]})"), "read");
  EXPECT_NE(read_error<binance::RawDepth>(R"({"lastUpdateId":1e3,"bids":[],"asks":[]})"), "read");
}

// ---- order conversion ----------------------------------------------------------

std::string order_json(const std::string& members) {
  return R"({"symbol":"ETHBTC","orderId":123,"clientOrderId":"c1","side":"BUY","type":"LIMIT","status":"NEW",)"
         R"("origQty":"2.000","executedQty":"2")" +
         members + "}";
}

TEST(BinanceOrders, ReplyConversion) {
  auto h = make();
  const Symbol symbol = Symbol::make("BTC", "USDT");
  auto order = binance::parse_order_reply(
      order_json(R"(,"price":"25.50","avgPrice":"0.00000","cummulativeQuoteQty":"100")"), symbol, h->state().market);
  ASSERT_TRUE(order.ok()) << order.error().to_string();
  EXPECT_EQ(order->id, "123");
  EXPECT_EQ(order->client_order_id, "c1");
  EXPECT_EQ(order->symbol, symbol);  // never the reply's own symbol
  EXPECT_EQ(order->side, Side::Buy);
  EXPECT_EQ(order->order_type, OrderType::Limit);
  EXPECT_EQ(order->status, OrderStatus::New);
  EXPECT_EQ(order->quantity.to_string(), "2.000");
  EXPECT_EQ(order->filled_quantity, dec("2"));
  EXPECT_EQ(order->price, dec("25.5"));
  EXPECT_EQ(order->average_price, dec("50"));

  struct Case {
    std::string members;
    std::optional<Decimal> average;
  } averages[] = {
      {R"(,"price":"1","avgPrice":"7.5","cummulativeQuoteQty":"100")", dec("7.5")},
      {R"(,"price":"1","avgPrice":"abc","cummulativeQuoteQty":"100")", dec("50")},
      {R"(,"price":"1","cummulativeQuoteQty":"100")", dec("50")},
      {R"(,"price":"1","avgPrice":"0")", std::nullopt},
      {R"(,"price":"1","avgPrice":"-3","cummulativeQuoteQty":"")", std::nullopt},
      // Below zero the venue means "not available" (older orders).
      {R"(,"price":"1","cummulativeQuoteQty":"-1.00000000")", std::nullopt},
  };
  for (const auto& c : averages) {
    auto got = binance::parse_order_reply(order_json(c.members), symbol, h->state().market);
    ASSERT_TRUE(got.ok()) << c.members << got.error().to_string();
    EXPECT_EQ(got->average_price, c.average) << c.members;
  }
  // Nothing filled: no average even with a quote quantity.
  auto unfilled = binance::parse_order_reply(
      R"({"orderId":1,"side":"SELL","type":"MARKET","status":"NEW","origQty":"1","executedQty":"0",)"
      R"("cummulativeQuoteQty":"100","price":"0.00000000","clientOrderId":""})",
      symbol, h->state().market);
  ASSERT_TRUE(unfilled.ok());
  EXPECT_EQ(unfilled->average_price, std::nullopt);
  EXPECT_EQ(unfilled->price, std::nullopt);
  EXPECT_EQ(unfilled->client_order_id, std::nullopt);
}

TEST(BinanceOrders, ConversionFailuresInOrder) {
  auto h = make();
  const Symbol symbol = Symbol::make("BTC", "USDT");
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {order_json(""), "missing field `price`"},
      {order_json(R"(,"price":"1","status":"HOLD")"), "duplicate field `status`"},
      {R"({"orderId":"123","side":"BUY","type":"LIMIT","status":"NEW","origQty":"1","executedQty":"1","price":"1"})",
       "expected u64"},
      {R"({"orderId":1,"side":"BUY","type":"LIMIT","status":"HOLD","origQty":"1","executedQty":"1","price":"1"})",
       "unknown status \"HOLD\""},
      {R"({"orderId":1,"side":"buy","type":"OCO","status":"HOLD","origQty":"1","executedQty":"1","price":"1"})",
       "unknown side \"buy\""},
      {R"({"orderId":1,"side":"BUY","type":"OCO","status":"HOLD","origQty":"1","executedQty":"1","price":"1"})",
       "unknown order type \"OCO\""},
      {R"({"orderId":1,"side":"x","type":"y","status":"z","origQty":"q","executedQty":"x","price":"p"})",
       "invalid decimal \"x\": Invalid decimal: unknown character"},
      {R"({"orderId":1,"side":"x","type":"y","status":"z","origQty":"q","executedQty":"1","price":"p",)"
       R"("cummulativeQuoteQty":"c"})",
       "invalid decimal \"c\": Invalid decimal: unknown character"},
      {R"({"orderId":1,"side":"x","type":"y","status":"z","origQty":"q","executedQty":"1","price":"p"})",
       "invalid decimal \"p\": Invalid decimal: unknown character"},
      {R"({"orderId":1,"side":"BUY","type":"LIMIT","status":"NEW","origQty":"q","executedQty":"1","price":"1"})",
       "invalid decimal \"q\": Invalid decimal: unknown character"},
      {R"({"orderId":1,"side":"BUY","type":"LIMIT","status":"NEW","origQty":"1","executedQty":"1e-28",)"
       R"("cummulativeQuoteQty":"79228162514264337593543950335","price":"1"})",
       "average price out of range"},
  };
  for (const auto& c : cases) {
    auto got = binance::parse_order_reply(c.body, symbol, h->state().market);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error().kind, ErrorKind::Deserialization) << c.body;
    EXPECT_TRUE(contains(got.error().message, c.error)) << got.error().message;
  }
}

TEST(BinanceOrders, FuturesRepliesReadFuturesTypes) {
  auto h = make(MarketKind::UsdMFutures);
  auto got = binance::parse_order_reply(
      R"({"orderId":9,"side":"SELL","type":"TAKE_PROFIT","status":"NEW","origQty":"1","executedQty":"0",)"
      R"("avgPrice":"0","price":"10"})",
      Symbol::make("BTC", "USDT"), h->state().market);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->order_type, OrderType::StopLimit);
}

TEST(BinanceOrders, BatchLegs) {
  auto h = make(MarketKind::UsdMFutures);
  auto leg = [&](const char* text) { return binance::parse_batch_leg(*json::parse(text), h->state().market); };
  EXPECT_EQ(leg(R"({"code":-2019,"msg":"Margin is insufficient."})").error().to_string(),
            "order rejected by exchange (code -2019): Margin is insufficient.");
  EXPECT_EQ(leg(R"({"code":-1})").error(), ExchangeError::order_rejected("-1", ""));
  EXPECT_EQ(leg(R"({"code":-1,"msg":5})").error(), ExchangeError::order_rejected("-1", ""));
  // A code that is no signed integer makes the leg an order, which then lacks its members.
  for (const char* not_code :
       {R"({"code":1.5,"msg":"m"})", R"({"code":18446744073709551615,"msg":"m"})", R"({"code":"-1","msg":"m"})"}) {
    auto got = leg(not_code);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, ErrorKind::Deserialization);
    EXPECT_TRUE(contains(got.error().message, "missing field `orderId`")) << got.error().message;
  }
  EXPECT_TRUE(contains(leg("[1]").error().message, "expected a string")) << leg("[1]").error().message;
  EXPECT_TRUE(contains(leg("true").error().message, "expected struct RawOrder")) << leg("true").error().message;
  auto placed = leg(R"({"symbol":"ETHUSDT","orderId":5,"side":"BUY","type":"STOP_MARKET","status":"NEW",)"
                    R"("origQty":"1","executedQty":"0","avgPrice":"0.00","price":"0"})");
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(placed->symbol, Symbol::make("ETH", "USDT"));
  EXPECT_EQ(placed->order_type, OrderType::StopMarket);
}

TEST(BinanceOrders, OrdersFromValuesAllOrNothing) {
  auto h = make();
  const Symbol symbol = Symbol::make("BTC", "USDT");
  EXPECT_TRUE(binance::orders_from_values({}, symbol, h->state().market)->empty());
  auto values = *json::parse(
      R"([{"symbol":"X","orderId":1,"side":"BUY","type":"STOP_LOSS_LIMIT","status":"NEW","origQty":"1","executedQty":"0","price":"9"},)"
      R"( {"orderId":2,"side":"SELL","type":"LIMIT_MAKER","status":"NEW","origQty":"1","executedQty":"0","price":"11"}])");
  auto both = binance::orders_from_values(*values.as_array(), symbol, h->state().market);
  ASSERT_TRUE(both.ok()) << both.error().to_string();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ(both->at(0).symbol, symbol);
  EXPECT_EQ(both->at(1).id, "2");
  EXPECT_EQ(both->at(1).order_type, OrderType::Limit);
  json::Array broken = *values.as_array();
  broken.push_back(*json::parse(R"({"orderId":3})"));
  EXPECT_TRUE(
      contains(binance::orders_from_values(broken, symbol, h->state().market).error().message, "missing field `side`"))
      << binance::orders_from_values(broken, symbol, h->state().market).error().message;
}

}  // namespace
}  // namespace rr
