// bybit::Bybit REST trading: placement, queries, balances, advanced orders and the
// linear derivatives operations.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/bybit/bybit.hpp"
#include "support/clocks.hpp"
#include "support/fake_transport.hpp"

namespace rr {
namespace {

using fixtures::TransportScript;

struct Options {
  MarketKind market = MarketKind::UsdMFutures;
  PositionMode mode = PositionMode::OneWay;
  bool credentials = true;
};

struct Harness {
  std::shared_ptr<TransportScript> script;
  std::unique_ptr<bybit::Bybit> bybit;
  bybit::Bybit* operator->() { return bybit.get(); }
  std::string body(size_t i) const { return script->requests.at(i).body.value_or("<no body>"); }
  const std::string& url(size_t i) const { return script->requests.at(i).url; }
};

Harness make(Options o = {}) {
  auto [transport, script] = fixtures::make_fake_transport();
  TransportConfig config;
  config.market = o.market;
  config.position_mode = o.mode;
  std::optional<Credentials> credentials;
  if (o.credentials) {
    credentials.emplace();
    credentials->api_key = SecretString("k");
    credentials->api_secret = SecretString("secret");
  }
  auto bybit = std::make_unique<bybit::Bybit>(std::move(transport), config, std::move(credentials));
  bybit->state().clock = (fixtures::fixed_clock(1700000000000));
  return {script, std::move(bybit)};
}

std::string ok(std::string_view result) { return R"({"retCode":0,"retMsg":"OK","result":)" + std::string(result) + "}"; }

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}
std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }

const Symbol kBtc = Symbol::make("BTC", "USDT");
const Symbol kEth = Symbol::make("ETH", "USDT");

OrderRequest limit_buy(std::string_view qty = "0.010", std::string_view price = "30000.50") {
  return OrderRequest{.symbol = kBtc, .side = Side::Buy, .order_type = OrderType::Limit, .quantity = dec(qty),
                      .price = dec(price)};
}

OrderRequest market(Side side, std::string_view qty = "1") {
  return OrderRequest{.symbol = kBtc, .side = side, .order_type = OrderType::Market, .quantity = dec(qty)};
}

const std::string kGap(18, ' ');
const std::string kOrderPathTail = kGap + "sending the order without it would place a different order than requested";
const std::string kSpotReduce =
    "exchange error (code unsupported): Bybit: reduce_only on a spot order cannot be expressed on this order path "
    "(spot holds balances, not positions, and has none to reduce);" + kOrderPathTail;
const std::string kPostOnlyTif =
    "exchange error (code unsupported): Bybit: post_only together with a non-GTC time-in-force cannot be expressed "
    "on this order path (`PostOnly` is one of the values Bybit's `timeInForce` field takes);" + kOrderPathTail;
const std::string kTrigger = "exchange error (code unsupported): Bybit: trigger (stop) orders are not implemented on "
                             "this path;" + kGap + "sending one without its trigger price would execute immediately" +
                             kGap + "instead of resting";

// ---- order bodies ------------------------------------------------------------------

TEST(BybitPlaceOrder, BodiesAreExact) {
  const MarketKind spot = MarketKind::Spot, linear = MarketKind::UsdMFutures;
  const PositionMode one_way = PositionMode::OneWay, hedge = PositionMode::Hedge;
  auto with = [](OrderRequest r, auto&& change) {
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    MarketKind market;
    PositionMode mode;
    OrderRequest request;
    const char* body;
  } cases[] = {
      {"linear one-way limit", linear, one_way, limit_buy(),
       R"({"category":"linear","orderType":"Limit","price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear hedge limit buy", linear, hedge, limit_buy(),
       R"({"category":"linear","orderType":"Limit","positionIdx":1,"price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear hedge sell", linear, hedge, market(Side::Sell),
       R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear hedge reduce-only sell", linear, hedge, with(market(Side::Sell), [](auto& r) { r.reduce_only = true; }),
       R"({"category":"linear","orderType":"Market","positionIdx":1,"qty":"1","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear hedge reduce-only buy", linear, hedge, with(market(Side::Buy), [](auto& r) { r.reduce_only = true; }),
       R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"1","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear one-way reduce-only", linear, one_way, with(market(Side::Sell), [](auto& r) { r.reduce_only = true; }),
       R"({"category":"linear","orderType":"Market","qty":"1","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"spot hedge has no index", spot, hedge, limit_buy(),
       R"({"category":"spot","orderType":"Limit","price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"spot market IOC", spot, one_way, with(market(Side::Buy), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
       R"({"category":"spot","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"},
      {"limit FOK", spot, one_way, with(limit_buy(), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       R"({"category":"spot","orderType":"Limit","price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"FOK"})"},
      {"post-only", spot, one_way, with(limit_buy(), [](auto& r) { r.post_only = true; }),
       R"({"category":"spot","orderType":"Limit","price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"})"},
      {"market with a price sends it", linear, one_way, with(market(Side::Buy), [](auto& r) { r.price = dec("5.0"); }),
       R"({"category":"linear","orderType":"Market","price":"5","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"spot stop market", spot, one_way,
       with(market(Side::Sell), [](auto& r) { r.order_type = OrderType::StopMarket; r.stop_price = dec("25000"); }),
       R"({"category":"spot","orderFilter":"StopOrder","orderType":"Market","qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":2,"triggerPrice":"25000"})"},
      {"linear stop market", linear, one_way,
       with(market(Side::Sell), [](auto& r) { r.order_type = OrderType::StopMarket; r.stop_price = dec("25000"); }),
       R"({"category":"linear","orderType":"Market","qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":2,"triggerPrice":"25000"})"},
      {"stop limit buy", linear, one_way,
       with(limit_buy("2", "10"), [](auto& r) { r.order_type = OrderType::StopLimit; r.stop_price = dec("9.50"); }),
       R"({"category":"linear","orderType":"Limit","price":"10","qty":"2","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":1,"triggerPrice":"9.5"})"},
      {"stp maker", linear, one_way, with(market(Side::Buy), [](auto& r) { r.stp = SelfTradePrevention::ExpireMaker; }),
       R"({"category":"linear","orderType":"Market","qty":"1","side":"Buy","smpType":"CancelMaker","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"stp taker", linear, one_way, with(market(Side::Buy), [](auto& r) { r.stp = SelfTradePrevention::ExpireTaker; }),
       R"({"category":"linear","orderType":"Market","qty":"1","side":"Buy","smpType":"CancelTaker","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"client id", linear, one_way, with(market(Side::Buy), [](auto& r) { r.client_order_id = "abc"; }),
       R"({"category":"linear","orderLinkId":"abc","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"empty client id", linear, one_way, with(market(Side::Buy), [](auto& r) { r.client_order_id = ""; }),
       R"({"category":"linear","orderLinkId":"","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"client id escaped", linear, one_way,
       with(market(Side::Buy), [](auto& r) { r.client_order_id = "a\"b\\c\n"; }),
       R"({"category":"linear","orderLinkId":"a\"b\\c\n","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"every member on linear hedge", linear, hedge,
       with(limit_buy("3", "7"),
            [](auto& r) {
              r.side = Side::Sell;
              r.order_type = OrderType::StopLimit;
              r.stop_price = dec("8");
              r.reduce_only = true;
              r.post_only = true;
              r.client_order_id = "id-1";
              r.stp = SelfTradePrevention::ExpireBoth;
            }),
       R"({"category":"linear","orderLinkId":"id-1","orderType":"Limit","positionIdx":1,"price":"7","qty":"3","reduceOnly":true,"side":"Sell","smpType":"CancelBoth","symbol":"BTCUSDT","timeInForce":"PostOnly","triggerDirection":2,"triggerPrice":"8"})"},
      {"every member on spot", spot, hedge,
       with(limit_buy("3", "7"),
            [](auto& r) {
              r.order_type = OrderType::StopLimit;
              r.stop_price = dec("6");
              r.client_order_id = "id-2";
              r.stp = SelfTradePrevention::ExpireBoth;
              r.time_in_force = TimeInForce::Ioc;
            }),
       R"({"category":"spot","orderFilter":"StopOrder","orderLinkId":"id-2","orderType":"Limit","price":"7","qty":"3","side":"Buy","smpType":"CancelBoth","symbol":"BTCUSDT","timeInForce":"IOC","triggerDirection":1,"triggerPrice":"6"})"},
  };
  for (const auto& c : cases) {
    auto h = make({.market = c.market, .mode = c.mode});
    h.script->reply(200, ok(R"({"orderId":"1","orderLinkId":""})"));
    auto placed = h->place_order(c.request);
    ASSERT_TRUE(placed.ok()) << c.name << ": " << placed.error().to_string();
    const HttpRequest& request = h.script->last();
    EXPECT_EQ(request.method, HttpMethod::Post) << c.name;
    EXPECT_EQ(request.url, "https://api.bybit.com/v5/order/create") << c.name;
    EXPECT_EQ(h.body(0), c.body) << c.name;
    // The exact text sent is the text signed.
    EXPECT_EQ(fixtures::header_value(request.headers, "X-BAPI-SIGN"),
              hmac_sha256_hex("secret", "1700000000000k5000" + h.body(0)))
        << c.name;
  }
}

TEST(BybitPlaceOrder, ReturnsTheOrderItAskedFor) {
  auto h = make();
  OrderRequest request = limit_buy();
  request.client_order_id = "mine";
  h.script->reply(200, ok(R"({"orderId":"1321003749386327552","orderLinkId":"spot-test-postonly"})"))
      .reply(200, ok(R"({"orderId":"2","orderLinkId":""})"))
      .reply(200, ok(R"(["3"])"));
  auto placed = h->place_order(request);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(debug(*placed),
            "Order { id: \"1321003749386327552\", client_order_id: Some(\"spot-test-postonly\"), symbol: Symbol { base: "
            "\"BTC\", quote: \"USDT\" }, side: Buy, order_type: Limit, status: New, quantity: 0.010, filled_quantity: "
            "0, price: Some(30000.50), average_price: None }");
  auto unlinked = h->place_order(request);
  ASSERT_TRUE(unlinked.ok());
  EXPECT_EQ(unlinked->client_order_id, std::nullopt);  // the request's own id is not used
  OrderRequest stop = market(Side::Sell);
  stop.order_type = OrderType::StopMarket;
  stop.stop_price = dec("1");
  auto from_array = h->place_order(stop);
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(from_array->id, "3");
  EXPECT_EQ(from_array->price, std::nullopt);  // the stop price is not carried over
}

TEST(BybitPlaceOrder, RefusalsInOrderAndNothingSent) {
  struct Case {
    const char* name;
    Options options;
    OrderRequest request;
    std::string text;
  };
  OrderRequest zero_reduce = market(Side::Sell, "0");
  zero_reduce.reduce_only = true;
  OrderRequest no_price = market(Side::Buy);
  no_price.order_type = OrderType::Limit;
  OrderRequest zero_price = limit_buy("1", "0");
  OrderRequest no_stop = market(Side::Buy);
  no_stop.order_type = OrderType::StopMarket;
  OrderRequest post_ioc = limit_buy();
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  OrderRequest post_fok_zero = post_ioc;
  post_fok_zero.time_in_force = TimeInForce::Fok;
  post_fok_zero.quantity = dec("0");
  const Case cases[] = {
      {"spot reduce-only before validation", {.market = MarketKind::Spot}, zero_reduce, kSpotReduce},
      {"margin trades as spot", {.market = MarketKind::Margin}, zero_reduce, kSpotReduce},
      {"zero quantity", {}, market(Side::Buy, "0"), "invalid order: quantity must be positive"},
      {"limit without price", {}, no_price, "invalid order: limit order requires a price"},
      {"zero price", {}, zero_price, "invalid order: price must be positive"},
      {"stop without stop price", {}, no_stop, "invalid order: stop order requires a stop price"},
      {"post-only IOC", {}, post_ioc, kPostOnlyTif},
      {"validation before the post-only refusal", {}, post_fok_zero, "invalid order: quantity must be positive"},
      {"refusals before credentials", {.credentials = false}, post_ioc, kPostOnlyTif},
      {"credentials", {.credentials = false}, limit_buy(), "invalid credentials: signed endpoint requires credentials"},
      {"route after validation", {.market = MarketKind::CoinMFutures}, market(Side::Buy, "0"),
       "invalid order: quantity must be positive"},
  };
  for (const auto& c : cases) {
    auto h = make(c.options);
    EXPECT_EQ(error_text(h->place_order(c.request)), c.text) << c.name;
    EXPECT_TRUE(h.script->requests.empty()) << c.name;
  }
  auto inverse = make({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(inverse->place_order(limit_buy()).error().code, "unsupported");
  EXPECT_TRUE(inverse.script->requests.empty());
}

TEST(BybitPlaceOrder, AcknowledgementFailures) {
  struct Case {
    const char* body;
    const char* text;  // exact, or a needle for decoding failures
    bool exact;
  } cases[] = {
      {R"({"retCode":0,"result":null})", "invalid type: null", false},
      {R"({"retCode":0})", "missing field `result`", false},
      {R"({"retCode":0,"result":{}})", "missing field `orderId`", false},
      {R"({"retCode":0,"result":{"orderId":1}})", "invalid type", false},
      {R"({"retCode":0,"result":["a","b","c"]})", "trailing characters", false},
      {R"({"retCode":0,"result":{"orderId":"1","orderId":"2"}})", "duplicate field `orderId`", false},
      {R"({"retCode":110007,"retMsg":"ab not enough for new order"})", "insufficient balance", true},
      {R"({"retCode":10001,"retMsg":"params error"})", "authentication failed: params error", true},
      {R"({"retCode":170137,"retMsg":"Order quantity has too many decimals."})",
       "exchange error (code 170137): Order quantity has too many decimals.", true},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, c.body);
    auto placed = h->place_order(limit_buy());
    ASSERT_FALSE(placed.ok()) << c.body;
    if (c.exact) {
      EXPECT_EQ(placed.error().to_string(), c.text);
    } else {
      EXPECT_EQ(placed.error().kind, ErrorKind::Deserialization) << c.body;
      EXPECT_NE(placed.error().message.find(c.text), std::string::npos) << placed.error().message;
    }
    EXPECT_EQ(h.script->requests.size(), 1u) << "nothing else is tried";
  }
}

TEST(BybitPlaceOrder, BatchHelpers) {
  auto h = make({.mode = PositionMode::Hedge});
  OrderRequest reduce = market(Side::Buy, "0");
  reduce.reduce_only = true;
  reduce.order_type = OrderType::StopMarket;  // leg bodies carry no trigger members
  reduce.stop_price = dec("3");
  EXPECT_EQ(json::write(h->leg_body(reduce, "IOC")),
            R"({"orderType":"Market","positionIdx":2,"qty":"0","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})");

  OrderRequest post_fok = limit_buy();
  post_fok.post_only = true;
  post_fok.time_in_force = TimeInForce::Fok;
  OrderRequest post_gtc = limit_buy();
  post_gtc.post_only = true;
  auto texts = bybit::leg_time_in_force_texts({limit_buy(), post_gtc, market(Side::Sell)});
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(*texts, (std::vector<std::string_view>{"GTC", "PostOnly", "GTC"}));
  EXPECT_EQ(error_text(bybit::leg_time_in_force_texts({limit_buy(), post_fok})), kPostOnlyTif);

  const std::vector<OrderRequest> legs{limit_buy(), market(Side::Sell), limit_buy("1", "2")};
  const std::vector<bybit::CreateResult> acks{{"a1", "x"}, {"", ""}};
  BatchResult results = bybit::orders_from_acks(legs, acks);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0]->id, "a1");
  EXPECT_EQ(results[0]->client_order_id, "x");
  EXPECT_EQ(error_text(results[1]), "order rejected by exchange (code batch): order rejected in batch");
  EXPECT_TRUE(bybit::orders_from_acks({}, acks).empty());
}

// ---- queries and balances ----------------------------------------------------------

constexpr const char* kOrderRows = R"({"list":[
  {"symbol":"ETHUSDT","orderId":"1","orderLinkId":"","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1","cumExecQty":"0","price":"100","avgPrice":""},
  {"symbol":"SOLUSDC","orderId":"2","orderLinkId":"c2","side":"Sell","orderType":"Market","orderStatus":"Filled","qty":"2","cumExecQty":"2","price":"0","avgPrice":"20.5"}],
  "nextPageCursor":"","category":"linear"})";

TEST(BybitQueries, OpenOrdersNameOrdersByRowOrByCaller) {
  auto h = make();
  h.script->reply(200, ok(kOrderRows)).reply(200, ok(kOrderRows));
  auto all = h->open_orders(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/realtime?category=linear");
  EXPECT_EQ(h.script->requests[0].method, HttpMethod::Get);
  EXPECT_FALSE(h.script->requests[0].body.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].symbol, kEth);
  EXPECT_EQ((*all)[1].symbol, Symbol::make("SOL", "USDC"));
  EXPECT_EQ((*all)[1].status, OrderStatus::Filled);
  EXPECT_EQ((*all)[1].average_price, dec("20.5"));

  auto mine = h->open_orders(kBtc);
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/order/realtime?category=linear&symbol=BTCUSDT");
  EXPECT_EQ((*mine)[0].symbol, kBtc);
  EXPECT_EQ((*mine)[1].symbol, kBtc);
}

TEST(BybitQueries, OpenOrdersFailOnTheFirstBadRow) {
  auto h = make();
  h.script->reply(200, ok(R"({"list":[
    {"orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1"},
    {"orderId":"2","side":"Buy","orderType":"Limit","orderStatus":"Expired","qty":"1"}]})"))
      .reply(200, ok(R"({"list":{}})"));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), R"(deserialization error: unknown status "Expired")");
  EXPECT_EQ(h->open_orders(std::nullopt).error().kind, ErrorKind::Deserialization);
}

TEST(BybitQueries, QueryOrderTakesTheFirstRow) {
  auto h = make({.market = MarketKind::Spot});
  h.script->reply(200, ok(kOrderRows)).reply(200, ok(R"({"list":[]})"));
  auto order = h->query_order(kBtc, "1");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/realtime?category=spot&symbol=BTCUSDT&orderId=1");
  EXPECT_EQ(order->id, "1");
  EXPECT_EQ(order->symbol, kBtc);  // the row says ETHUSDT
  EXPECT_EQ(error_text(h->query_order(kBtc, "77")), "not found: order 77");
}

TEST(BybitQueries, CallerOrderIdIsPercentEncodedAndSignedAsSent) {
  auto h = make({.market = MarketKind::Spot});
  h.script->reply(200, ok(R"({"list":[]})"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "a b&c")), "not found: order a b&c");
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/realtime?category=spot&symbol=BTCUSDT&orderId=a%20b%26c");
  // HMAC-SHA256("secret", "1700000000000k5000category=spot&symbol=BTCUSDT&orderId=a%20b%26c"), computed independently.
  EXPECT_EQ(fixtures::header_value(h.script->last().headers, "X-BAPI-SIGN"),
            "74c477daa4d928d80959c1094068590a37041697c6c953ba996ce0a7f6c6b306");
}

TEST(BybitQueries, CancelOrderBodyAndAnyAcceptedReply) {
  auto h = make();
  h.script->reply(200, ok("{}")).reply(200, R"({"retCode":0})").reply(200, R"({"retCode":110001,"retMsg":"gone"})");
  EXPECT_TRUE(h->cancel_order(kBtc, "abc").ok());
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/cancel");
  EXPECT_EQ(h.body(0), R"({"category":"linear","orderId":"abc","symbol":"BTCUSDT"})");
  EXPECT_EQ(fixtures::header_value(h.script->requests[0].headers, "X-BAPI-SIGN"),
            "48a95310b86b20660269a871668b867cff03be74decfc8443ee1459a8e9bbff6");
  EXPECT_TRUE(h->cancel_order(kBtc, "x\"y").ok());
  EXPECT_EQ(h.body(1), R"({"category":"linear","orderId":"x\"y","symbol":"BTCUSDT"})");
  EXPECT_EQ(error_text(h->cancel_order(kBtc, "abc")), "not found: gone");
}

TEST(BybitBalances, FirstAccountOnlyWithLenientAmounts) {
  auto h = make();
  h.script->reply(200, ok(R"({"list":[
      {"accountType":"UNIFIED","totalEquity":"1","coin":[
        {"coin":"USDT","availableToWithdraw":"100.50","locked":"0","equity":"1"},
        {"coin":"btc","availableToWithdraw":"","locked":"null"},
        {"coin":"ETH"}]},
      {"coin":[{"coin":"XRP","availableToWithdraw":"1","locked":"1"}]}]})"))
      .reply(200, ok(R"({"list":[]})"))
      .reply(200, ok(R"({"list":[{"coin":[{"availableToWithdraw":"1"}]}]})"));
  auto balances = h->balances();
  ASSERT_TRUE(balances.ok()) << balances.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/account/wallet-balance?accountType=UNIFIED");
  EXPECT_EQ(*balances, (std::vector<Balance>{{"USDT", dec("100.5"), dec("0")},
                                             {"btc", dec("0"), dec("0")},
                                             {"ETH", dec("0"), dec("0")}}));
  EXPECT_EQ(error_text(h->balances()), "not found: no wallet account");
  auto missing = h->balances();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing field `coin`"), std::string::npos);
}

// ---- advanced orders ---------------------------------------------------------------

TEST(BybitAmend, AmendsThenReadsTheOrderBack) {
  auto h = make();
  h.script->reply(200, ok(R"({"orderId":"o1","orderLinkId":""})")).reply(200, ok(kOrderRows));
  auto amended = h->amend_order(kBtc, "o1", std::nullopt, dec("0.50"));
  ASSERT_TRUE(amended.ok()) << amended.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/amend");
  EXPECT_EQ(h.body(0), R"({"category":"linear","orderId":"o1","qty":"0.5","symbol":"BTCUSDT"})");
  EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/order/realtime?category=linear&symbol=BTCUSDT&orderId=o1");
  EXPECT_EQ(amended->id, "1");  // whatever the re-read says
  EXPECT_EQ(amended->symbol, kBtc);

  h.script->reply(200, ok("{}")).reply(200, ok(R"({"list":[]})"));
  EXPECT_EQ(error_text(h->amend_order(kBtc, "o2", dec("101.0"), std::nullopt)), "not found: order o2");
  EXPECT_EQ(h.body(2), R"({"category":"linear","orderId":"o2","price":"101","symbol":"BTCUSDT"})");

  h.script->reply(200, ok("{}")).reply(200, ok(kOrderRows));
  ASSERT_TRUE(h->amend_order(kBtc, "o3", dec("1"), dec("2")).ok());
  EXPECT_EQ(h.body(4), R"({"category":"linear","orderId":"o3","price":"1","qty":"2","symbol":"BTCUSDT"})");
  h.script->reply(200, ok("{}")).reply(200, ok(kOrderRows));
  ASSERT_TRUE(h->amend_order(kBtc, "o4", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(h.body(6), R"({"category":"linear","orderId":"o4","symbol":"BTCUSDT"})");

  h.script->reply(200, R"({"retCode":110001,"retMsg":"order not exists"})");
  EXPECT_EQ(error_text(h->amend_order(kBtc, "o5", dec("1"), std::nullopt)), "not found: order not exists");
  EXPECT_EQ(h.script->requests.size(), 9u);  // no re-read after a refused amendment
}

TEST(BybitBatch, RefusalsCoverTheWholeListBeforeSending) {
  OrderRequest stop = market(Side::Sell);
  stop.order_type = OrderType::StopMarket;
  stop.stop_price = dec("1");
  OrderRequest reduce = market(Side::Sell);
  reduce.reduce_only = true;
  OrderRequest post_ioc = limit_buy();
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  struct Case {
    const char* name;
    MarketKind market;
    std::vector<OrderRequest> legs;
    std::string text;
  } cases[] = {
      {"second leg a trigger", MarketKind::UsdMFutures, {limit_buy(), stop, limit_buy()}, kTrigger},
      {"trigger before spot reduce-only", MarketKind::Spot, {reduce, stop}, kTrigger},
      {"spot reduce-only before post-only", MarketKind::Spot, {post_ioc, reduce}, kSpotReduce},
      {"post-only IOC", MarketKind::UsdMFutures, {limit_buy(), post_ioc}, kPostOnlyTif},
      {"refused before the route", MarketKind::CoinMFutures, {stop}, kTrigger},
  };
  for (const auto& c : cases) {
    auto h = make({.market = c.market});
    EXPECT_EQ(error_text(h->place_batch(c.legs)), c.text) << c.name;
    EXPECT_TRUE(h.script->requests.empty()) << c.name;
  }
}

TEST(BybitBatch, SendsLegsAsGivenAndPairsAcknowledgements) {
  auto h = make({.mode = PositionMode::Hedge});
  OrderRequest first = limit_buy();
  first.client_order_id = "c1";
  OrderRequest zero = market(Side::Sell, "0");
  zero.reduce_only = true;
  OrderRequest post = limit_buy("1", "2");
  post.post_only = true;
  h.script->reply(200, R"({"retCode":0,"retMsg":"OK","result":{"list":[
      {"category":"linear","symbol":"BTCUSDT","orderId":"id1","orderLinkId":"c1","createAt":"1"},
      {"category":"linear","symbol":"BTCUSDT","orderId":"","orderLinkId":""}]},
      "retExtInfo":{"list":[{"code":0,"msg":"OK"},{"code":10001,"msg":"bad"}]}})");
  auto results = h->place_batch({first, zero, post});
  ASSERT_TRUE(results.ok()) << results.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/create-batch");
  EXPECT_EQ(h.body(0),
            R"({"category":"linear","request":[)"
            R"({"orderLinkId":"c1","orderType":"Limit","positionIdx":1,"price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"},)"
            R"({"orderType":"Market","positionIdx":1,"qty":"0","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"},)"
            R"({"orderType":"Limit","positionIdx":1,"price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"}]})");
  ASSERT_EQ(results->size(), 2u);
  ASSERT_TRUE((*results)[0].ok());
  EXPECT_EQ((*results)[0]->id, "id1");
  EXPECT_EQ((*results)[0]->status, OrderStatus::New);
  EXPECT_EQ((*results)[0]->price, dec("30000.50"));
  EXPECT_EQ(error_text((*results)[1]), "order rejected by exchange (code batch): order rejected in batch");

  h.script->reply(200, ok(R"({"list":[]})")).reply(200, ok(R"({"list":[{"orderLinkId":""}]})"));
  auto empty = h->place_batch({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(h.body(1), R"({"category":"linear","request":[]})");
  EXPECT_EQ(h->place_batch({limit_buy()}).error().kind, ErrorKind::Deserialization);
}

TEST(BybitCancelBatch, BodyAndPerOrderOutcomes) {
  auto h = make();
  const std::string accepted = R"({"retCode":0,"retMsg":"OK","result":{"list":[
      {"category":"linear","symbol":"ETHUSDT","orderId":"a","orderLinkId":""},
      {"category":"linear","symbol":"ETHUSDT","orderId":"b","orderLinkId":""}]},
      "retExtInfo":{"list":[{"code":0,"msg":"OK"},{"code":0,"msg":"OK"}]},"time":1})";
  h.script->reply(200, accepted);
  EXPECT_TRUE(h->cancel_batch(kEth, {"a", "b"}).ok());
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/cancel-batch");
  EXPECT_EQ(h.body(0),
            R"({"category":"linear","request":[{"orderId":"a","symbol":"ETHUSDT"},{"orderId":"b","symbol":"ETHUSDT"}]})");

  h.script->reply(200, R"({"retCode":0,"result":{"list":[]},"retExtInfo":{"list":[
      {"code":0,"msg":"OK"},{"code":170213,"msg":"Order does not exist."},{"code":10001,"msg":"later"}]}})");
  EXPECT_EQ(error_text(h->cancel_batch(kEth, {"a", "b", "c"})),
            "order rejected by exchange (code 170213): Order does not exist.");

  h.script->reply(200, ok("{}")).reply(200, R"({"retCode":0,"retExtInfo":{}})");
  EXPECT_TRUE(h->cancel_batch(kEth, {}).ok());
  EXPECT_EQ(h.body(2), R"({"category":"linear","request":[]})");
  EXPECT_TRUE(h->cancel_batch(kEth, {"a"}).ok());

  h.script->reply(200, R"({"retCode":0,"retExtInfo":{"list":["bad"]}})")
      .reply(200, R"({"retCode":10006})");
  EXPECT_EQ(h->cancel_batch(kEth, {"a"}).error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(error_text(h->cancel_batch(kEth, {"a"})), "rate limited");
}

TEST(BybitOco, AlwaysRefusedWithoutSending) {
  OcoRequest oco{.symbol = kBtc, .side = Side::Sell, .quantity = dec("0"), .price = dec("1"), .stop_price = dec("0")};
  for (Options options : {Options{.credentials = false}, Options{.market = MarketKind::CoinMFutures}}) {
    auto h = make(options);
    EXPECT_EQ(error_text(h->place_oco(oco)),
              "exchange error (code unsupported): Bybit has no OCO order-list; attach takeProfit/stopLoss to the order");
    EXPECT_TRUE(h.script->requests.empty());
  }
}

// ---- derivatives -------------------------------------------------------------------

std::string position_row(std::string_view symbol, std::string_view side, std::string_view size,
                         std::string_view leverage = "20", std::string_view avg = "100") {
  return fmt::format(
      R"({{"symbol":"{}","side":"{}","size":"{}","avgPrice":"{}","markPrice":"101","leverage":"{}",)"
      R"("unrealisedPnl":"1","tradeMode":0,"positionIdx":0}})",
      symbol, side, size, avg, leverage);
}

std::string position_list(std::initializer_list<std::string> rows) {
  std::string joined;
  for (const std::string& row : rows) joined += (joined.empty() ? "" : ",") + row;
  return ok(R"({"category":"linear","list":[)" + joined + "]}");
}

TEST(BybitPositions, QueriesAndSkipsFlatRows) {
  auto h = make();
  h.script->reply(200, position_list({position_row("BTCUSDT", "Buy", "0.5"), position_row("ETHUSDT", "", "0"),
                                      position_row("ETHUSDT", "Sell", "2")}))
      .reply(200, position_list({}));
  auto all = h->positions(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/position/list?category=linear&settleCoin=USDT");
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].symbol, kBtc);
  EXPECT_EQ((*all)[0].side, PositionSide::Long);
  EXPECT_EQ((*all)[1].symbol, kEth);
  EXPECT_EQ((*all)[1].side, PositionSide::Short);
  EXPECT_EQ((*all)[1].quantity, dec("2"));
  ASSERT_TRUE(h->positions(kBtc).ok());
  EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/position/list?category=linear&symbol=BTCUSDT");

  h.script->reply(200, position_list({position_row("BTCUSDT", "Buy", "1"), position_row("BTCUSDT", "Buy", "1", "20", "n/a")}));
  EXPECT_EQ(error_text(h->positions(kBtc)),
            R"(deserialization error: invalid decimal "n/a": Invalid decimal: unknown character)");
}

TEST(BybitLeverage, BothSidesGetTheSameText) {
  auto h = make();
  h.script->reply(200, ok("{}")).reply(200, ok("{}")).reply(200, R"({"retCode":110043,"retMsg":"leverage not modified"})");
  EXPECT_TRUE(h->set_leverage(kBtc, 5).ok());
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/position/set-leverage");
  EXPECT_EQ(h.body(0), R"({"buyLeverage":"5","category":"linear","sellLeverage":"5","symbol":"BTCUSDT"})");
  EXPECT_TRUE(h->set_leverage(kBtc, 0).ok());
  EXPECT_EQ(h.body(1), R"({"buyLeverage":"0","category":"linear","sellLeverage":"0","symbol":"BTCUSDT"})");
  EXPECT_EQ(error_text(h->set_leverage(kBtc, 4294967295u)), "exchange error (code 110043): leverage not modified");
  EXPECT_EQ(h.body(2),
            R"({"buyLeverage":"4294967295","category":"linear","sellLeverage":"4294967295","symbol":"BTCUSDT"})");
}

TEST(BybitMarginMode, KeepsTheLeverageTheVenueReports) {
  struct Case {
    const char* name;
    std::string positions;
    MarginMode mode;
    const char* body;
  } cases[] = {
      {"no row at all", position_list({}), MarginMode::Isolated,
       R"({"buyLeverage":"10","category":"linear","sellLeverage":"10","symbol":"BTCUSDT","tradeMode":1})"},
      {"open position", position_list({position_row("BTCUSDT", "Buy", "1", "20")}), MarginMode::Isolated,
       R"({"buyLeverage":"20","category":"linear","sellLeverage":"20","symbol":"BTCUSDT","tradeMode":1})"},
      {"flat row keeps its leverage", position_list({position_row("BTCUSDT", "", "0", "25")}), MarginMode::Cross,
       R"({"buyLeverage":"25","category":"linear","sellLeverage":"25","symbol":"BTCUSDT","tradeMode":0})"},
      {"normalised", position_list({position_row("BTCUSDT", "Sell", "1", "12.50"), position_row("BTCUSDT", "Buy", "1", "3")}),
       MarginMode::Cross,
       R"({"buyLeverage":"12.5","category":"linear","sellLeverage":"12.5","symbol":"BTCUSDT","tradeMode":0})"},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, c.positions).reply(200, ok("{}"));
    EXPECT_TRUE(h->set_margin_mode(kBtc, c.mode).ok()) << c.name;
    ASSERT_EQ(h.script->requests.size(), 2u) << c.name;
    EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/position/list?category=linear&symbol=BTCUSDT") << c.name;
    EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/position/switch-isolated") << c.name;
    EXPECT_EQ(h.body(1), c.body) << c.name;
  }
}

TEST(BybitMarginMode, FailuresStopBeforeTheSwitch) {
  auto h = make();
  h.script->reply(200, R"({"retCode":10001,"retMsg":"bad"})")
      .reply(200, position_list({position_row("BTCUSDT", "", "0", "")}))
      .reply(200, position_list({position_row("BTCUSDT", "Buy", "1", "5", "bad")}));
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)), "authentication failed: bad");
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)),
            R"(deserialization error: invalid decimal "": Invalid decimal: empty)");
  EXPECT_EQ(h->set_margin_mode(kBtc, MarginMode::Isolated).error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(h.script->requests.size(), 3u);
  auto anonymous = make({.credentials = false});
  EXPECT_EQ(error_text(anonymous->set_margin_mode(kBtc, MarginMode::Cross)),
            "invalid credentials: signed endpoint requires credentials");
  EXPECT_TRUE(anonymous.script->requests.empty());
}

TEST(BybitClosePosition, PlacesAReduceOnlyMarketOrderOfTheOtherSide) {
  struct Case {
    const char* name;
    PositionMode mode;
    std::string positions;
    const char* body;
  } cases[] = {
      {"long", PositionMode::OneWay, position_list({position_row("BTCUSDT", "Buy", "0.50")}),
       R"({"category":"linear","orderType":"Market","qty":"0.5","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"short", PositionMode::OneWay, position_list({position_row("BTCUSDT", "Sell", "2")}),
       R"({"category":"linear","orderType":"Market","qty":"2","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"hedge closes the first listed", PositionMode::Hedge,
       position_list({position_row("BTCUSDT", "Sell", "3"), position_row("BTCUSDT", "Buy", "1")}),
       R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"3","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"flat rows are passed over", PositionMode::OneWay,
       position_list({position_row("BTCUSDT", "Buy", "0"), position_row("BTCUSDT", "Sell", "1")}),
       R"({"category":"linear","orderType":"Market","qty":"1","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
  };
  for (const auto& c : cases) {
    auto h = make({.mode = c.mode});
    h.script->reply(200, c.positions).reply(200, ok(R"({"orderId":"c1","orderLinkId":""})"));
    auto closed = h->close_position(kBtc);
    ASSERT_TRUE(closed.ok()) << c.name << ": " << closed.error().to_string();
    EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/position/list?category=linear&symbol=BTCUSDT") << c.name;
    EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/order/create") << c.name;
    EXPECT_EQ(h.body(1), c.body) << c.name;
    EXPECT_EQ(closed->id, "c1");
    EXPECT_EQ(closed->order_type, OrderType::Market);
    EXPECT_EQ(closed->status, OrderStatus::New);
    EXPECT_EQ(closed->price, std::nullopt);
  }
}

TEST(BybitClosePosition, NothingToClose) {
  auto h = make();
  h.script->reply(200, position_list({position_row("ETHUSDT", "Buy", "1"), position_row("BTCUSDT", "Buy", "0")}))
      .reply(200, R"({"retCode":10006})", {{"retry-after", "3"}});
  EXPECT_EQ(error_text(h->close_position(kBtc)), "not found: no open position for BTC/USDT");
  EXPECT_EQ(error_text(h->close_position(kBtc)), "rate limited (retry after 3.0s)");
  EXPECT_EQ(h.script->requests.size(), 2u);
  auto spot = make({.market = MarketKind::Spot});
  spot.script->reply(200, position_list({position_row("BTCUSDT", "Buy", "1")}));
  EXPECT_EQ(error_text(spot->close_position(kBtc)), kSpotReduce);
}

}  // namespace
}  // namespace rr
