// Bybit REST trading: placement, queries and balances.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");
const Symbol kEth = Symbol::make("ETH", "USDT");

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
      {"linear one-way limit", linear, one_way, bybit_limit_buy(),
       R"({"category":"linear","orderType":"Limit","price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear hedge limit buy", linear, hedge, bybit_limit_buy(),
       R"({"category":"linear","orderType":"Limit","positionIdx":1,"price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear hedge sell", linear, hedge, bybit_market(Side::Sell),
       R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear hedge reduce-only sell", linear, hedge,
       with(bybit_market(Side::Sell), [](auto& r) { r.reduce_only = true; }),
       R"({"category":"linear","orderType":"Market","positionIdx":1,"qty":"1","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear hedge reduce-only buy", linear, hedge,
       with(bybit_market(Side::Buy), [](auto& r) { r.reduce_only = true; }),
       R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"1","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"linear one-way reduce-only", linear, one_way,
       with(bybit_market(Side::Sell), [](auto& r) { r.reduce_only = true; }),
       R"({"category":"linear","orderType":"Market","qty":"1","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"spot hedge has no index", spot, hedge, bybit_limit_buy(),
       R"({"category":"spot","orderType":"Limit","price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"spot market IOC", spot, one_way,
       with(bybit_market(Side::Buy), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
       R"({"category":"spot","marketUnit":"baseCoin","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})"},
      // A spot market order counts its quantity in the base coin, sells too.
      {"spot market sell", spot, one_way, bybit_market(Side::Sell),
       R"({"category":"spot","marketUnit":"baseCoin","orderType":"Market","qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"limit FOK", spot, one_way, with(bybit_limit_buy(), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       R"({"category":"spot","orderType":"Limit","price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"FOK"})"},
      {"post-only", spot, one_way, with(bybit_limit_buy(), [](auto& r) { r.post_only = true; }),
       R"({"category":"spot","orderType":"Limit","price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"})"},
      {"market with a price sends it", linear, one_way,
       with(bybit_market(Side::Buy), [](auto& r) { r.price = dec("5.0"); }),
       R"({"category":"linear","orderType":"Market","price":"5","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"spot stop market", spot, one_way,
       with(bybit_market(Side::Sell),
            [](auto& r) {
              r.order_type = OrderType::StopMarket;
              r.stop_price = dec("25000");
            }),
       // The venue takes triggerDirection on linear and inverse orders only.
       R"({"category":"spot","marketUnit":"baseCoin","orderFilter":"StopOrder","orderType":"Market","qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerPrice":"25000"})"},
      {"linear stop market", linear, one_way,
       with(bybit_market(Side::Sell),
            [](auto& r) {
              r.order_type = OrderType::StopMarket;
              r.stop_price = dec("25000");
            }),
       R"({"category":"linear","orderType":"Market","qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":2,"triggerPrice":"25000"})"},
      {"stop limit buy", linear, one_way,
       with(bybit_limit_buy("2", "10"),
            [](auto& r) {
              r.order_type = OrderType::StopLimit;
              r.stop_price = dec("9.50");
            }),
       R"({"category":"linear","orderType":"Limit","price":"10","qty":"2","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC","triggerDirection":1,"triggerPrice":"9.5"})"},
      {"stp maker", linear, one_way,
       with(bybit_market(Side::Buy), [](auto& r) { r.stp = SelfTradePrevention::ExpireMaker; }),
       R"({"category":"linear","orderType":"Market","qty":"1","side":"Buy","smpType":"CancelMaker","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"stp taker", linear, one_way,
       with(bybit_market(Side::Buy), [](auto& r) { r.stp = SelfTradePrevention::ExpireTaker; }),
       R"({"category":"linear","orderType":"Market","qty":"1","side":"Buy","smpType":"CancelTaker","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"client id", linear, one_way, with(bybit_market(Side::Buy), [](auto& r) { r.client_order_id = "abc"; }),
       R"({"category":"linear","orderLinkId":"abc","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"empty client id", linear, one_way, with(bybit_market(Side::Buy), [](auto& r) { r.client_order_id = ""; }),
       R"({"category":"linear","orderLinkId":"","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"client id escaped", linear, one_way,
       with(bybit_market(Side::Buy), [](auto& r) { r.client_order_id = "a\"b\\c\n"; }),
       R"({"category":"linear","orderLinkId":"a\"b\\c\n","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"every member on linear hedge", linear, hedge,
       with(bybit_limit_buy("3", "7"),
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
       with(bybit_limit_buy("3", "7"),
            [](auto& r) {
              r.order_type = OrderType::StopLimit;
              r.stop_price = dec("6");
              r.client_order_id = "id-2";
              r.stp = SelfTradePrevention::ExpireBoth;
              r.time_in_force = TimeInForce::Ioc;
            }),
       R"({"category":"spot","orderFilter":"StopOrder","orderLinkId":"id-2","orderType":"Limit","price":"7","qty":"3","side":"Buy","smpType":"CancelBoth","symbol":"BTCUSDT","timeInForce":"IOC","triggerPrice":"6"})"},
  };
  for (const auto& c : cases) {
    auto h = make_ordering_bybit({.market = c.market, .mode = c.mode});
    h.script->reply(200, fixtures::bybit_ok(R"({"orderId":"1","orderLinkId":""})"));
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
  auto h = make_ordering_bybit();
  OrderRequest request = bybit_limit_buy();
  request.client_order_id = "mine";
  h.script->reply(200, fixtures::bybit_ok(R"({"orderId":"1321003749386327552","orderLinkId":"spot-test-postonly"})"))
      .reply(200, fixtures::bybit_ok(R"({"orderId":"2","orderLinkId":""})"))
      .reply(200, fixtures::bybit_ok(R"(["3"])"));
  auto placed = h->place_order(request);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(
      debug(*placed),
      "Order { id: \"1321003749386327552\", client_order_id: Some(\"spot-test-postonly\"), symbol: Symbol { base: "
      "\"BTC\", quote: \"USDT\" }, side: Buy, order_type: Limit, status: New, quantity: 0.010, filled_quantity: "
      "0, price: Some(30000.50), average_price: None }");
  auto unlinked = h->place_order(request);
  ASSERT_TRUE(unlinked.ok());
  EXPECT_EQ(unlinked->client_order_id, std::nullopt);  // the request's own id is not used
  OrderRequest stop = bybit_market(Side::Sell);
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
    BybitOrderOptions options;
    OrderRequest request;
    std::string text;
  };
  OrderRequest zero_reduce = bybit_market(Side::Sell, "0");
  zero_reduce.reduce_only = true;
  OrderRequest no_price = bybit_market(Side::Buy);
  no_price.order_type = OrderType::Limit;
  OrderRequest zero_price = bybit_limit_buy("1", "0");
  OrderRequest no_stop = bybit_market(Side::Buy);
  no_stop.order_type = OrderType::StopMarket;
  OrderRequest post_ioc = bybit_limit_buy();
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  OrderRequest post_fok_zero = post_ioc;
  post_fok_zero.time_in_force = TimeInForce::Fok;
  post_fok_zero.quantity = dec("0");
  const Case cases[] = {
      {"spot reduce-only before validation", {.market = MarketKind::Spot}, zero_reduce, kBybitSpotReduce},
      {"margin trades as spot", {.market = MarketKind::Margin}, zero_reduce, kBybitSpotReduce},
      {"zero quantity", {}, bybit_market(Side::Buy, "0"), "invalid order: quantity must be positive"},
      {"limit without price", {}, no_price, "invalid order: limit order requires a price"},
      {"zero price", {}, zero_price, "invalid order: price must be positive"},
      {"stop without stop price", {}, no_stop, "invalid order: stop order requires a stop price"},
      {"post-only IOC", {}, post_ioc, kBybitPostOnlyTif},
      {"validation before the post-only refusal", {}, post_fok_zero, "invalid order: quantity must be positive"},
      {"refusals before credentials", {.credentials = false}, post_ioc, kBybitPostOnlyTif},
      {"credentials",
       {.credentials = false},
       bybit_limit_buy(),
       "invalid credentials: signed endpoint requires credentials"},
      {"route after validation",
       {.market = MarketKind::CoinMFutures},
       bybit_market(Side::Buy, "0"),
       "invalid order: quantity must be positive"},
  };
  for (const auto& c : cases) {
    auto h = make_ordering_bybit(c.options);
    EXPECT_EQ(error_text(h->place_order(c.request)), c.text) << c.name;
    EXPECT_TRUE(h.script->requests.empty()) << c.name;
  }
  auto inverse = make_ordering_bybit({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(inverse->place_order(bybit_limit_buy()).error().code, "unsupported");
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
    auto h = make_ordering_bybit();
    h.script->reply(200, c.body);
    auto placed = h->place_order(bybit_limit_buy());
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
  auto h = make_ordering_bybit({.mode = PositionMode::Hedge});
  OrderRequest reduce = bybit_market(Side::Buy, "0");
  reduce.reduce_only = true;
  reduce.order_type = OrderType::StopMarket;  // leg bodies carry no trigger members
  reduce.stop_price = dec("3");
  EXPECT_EQ(
      json::write(h->leg_body(reduce, "IOC")),
      R"({"orderType":"Market","positionIdx":2,"qty":"0","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"IOC"})");

  OrderRequest post_fok = bybit_limit_buy();
  post_fok.post_only = true;
  post_fok.time_in_force = TimeInForce::Fok;
  OrderRequest post_gtc = bybit_limit_buy();
  post_gtc.post_only = true;
  auto texts = bybit::leg_time_in_force_texts({bybit_limit_buy(), post_gtc, bybit_market(Side::Sell)});
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(*texts, (std::vector<std::string_view>{"GTC", "PostOnly", "GTC"}));
  EXPECT_EQ(error_text(bybit::leg_time_in_force_texts({bybit_limit_buy(), post_fok})), kBybitPostOnlyTif);

  const std::vector<OrderRequest> legs{bybit_limit_buy(), bybit_market(Side::Sell), bybit_limit_buy("1", "2")};
  const std::vector<bybit::CreateResult> acks{{"a1", "x"}, {"", ""}};
  BatchResult results = bybit::orders_from_acks(legs, acks, {});
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0]->id, "a1");
  EXPECT_EQ(results[0]->client_order_id, "x");
  EXPECT_EQ(error_text(results[1]), "order rejected by exchange (code batch): order rejected in batch");
  EXPECT_EQ(results[2].error().code, "no_answer");
  EXPECT_TRUE(bybit::orders_from_acks({}, acks, {}).empty());

  auto spot = make_ordering_bybit({.market = MarketKind::Spot});
  EXPECT_EQ(
      json::write(spot->leg_body(bybit_market(Side::Buy), "GTC")),
      R"({"marketUnit":"baseCoin","orderType":"Market","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})");
}

// ---- queries and balances ----------------------------------------------------------

TEST(BybitQueries, OpenOrdersNameOrdersByRowOrByCaller) {
  auto h = make_ordering_bybit();
  h.script->reply(200, fixtures::bybit_ok(fixtures::kBybitOrderRows))
      .reply(200, fixtures::bybit_ok(R"({"list":[],"nextPageCursor":""})"))
      .reply(200, fixtures::bybit_ok(fixtures::kBybitOrderRows));
  auto all = h->open_orders(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  // Linear lists need a symbol or a settle coin: each settle coin is asked.
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/realtime?category=linear&settleCoin=USDT&limit=50");
  EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/order/realtime?category=linear&settleCoin=USDC&limit=50");
  EXPECT_EQ(h.script->requests[0].method, HttpMethod::Get);
  EXPECT_FALSE(h.script->requests[0].body.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].symbol, kEth);
  EXPECT_EQ((*all)[1].symbol, Symbol::make("SOL", "USDC"));
  EXPECT_EQ((*all)[1].status, OrderStatus::Filled);
  EXPECT_EQ((*all)[1].average_price, dec("20.5"));

  auto mine = h->open_orders(kBtc);
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(h.url(2), "https://api.bybit.com/v5/order/realtime?category=linear&symbol=BTCUSDT&limit=50");
  EXPECT_EQ((*mine)[0].symbol, kBtc);
  EXPECT_EQ((*mine)[1].symbol, kBtc);

  auto spot = make_ordering_bybit({.market = MarketKind::Spot});
  spot.script->reply(200, fixtures::bybit_ok(R"({"list":[]})")).reply(200, fixtures::bybit_ok(R"({"list":[]})"));
  ASSERT_TRUE(spot->open_orders(std::nullopt).ok());
  EXPECT_EQ(spot.url(0), "https://api.bybit.com/v5/order/realtime?category=spot&limit=50");
  EXPECT_EQ(spot.url(1), "https://api.bybit.com/v5/order/realtime?category=spot&orderFilter=StopOrder&limit=50");
}

// Get Open & Closed Orders (bybit-exchange.github.io/docs/v5/order/open-order): "limit ... Limit for data
// size per page. [1, 50]. Default: 20"; "cursor ... Use the nextPageCursor token from the response to
// retrieve the next page of the result set".
TEST(BybitQueries, OpenOrdersFollowEveryPageAndListEachIdOnce) {
  auto row = [](int id) {
    return fmt::format(R"({{"symbol":"BTCUSDT","orderId":"{}","side":"Buy","orderType":"Limit",)"
                       R"("orderStatus":"New","qty":"1","cumExecQty":"0","price":"100"}})",
                       id);
  };
  std::string first = "{\"list\":[";
  for (int id = 1; id <= 50; ++id) first += (id > 1 ? "," : "") + row(id);
  first += R"(],"nextPageCursor":"page%3D2","category":"spot"})";
  auto h = make_ordering_bybit({.market = MarketKind::Spot});
  h.script
      ->reply(200, fixtures::bybit_ok(first))
      // The venue repeats row 50 on the next page.
      .reply(200, fixtures::bybit_ok(R"({"list":[)" + row(50) + "," + row(51) + R"(],"nextPageCursor":""})"))
      .reply(200, fixtures::bybit_ok(R"({"list":[)" + row(51) + "," + row(52) + R"(],"nextPageCursor":""})"));
  auto open = h->open_orders(kBtc);
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(h.url(1),
            "https://api.bybit.com/v5/order/realtime?category=spot&symbol=BTCUSDT&limit=50&cursor=page%253D2");
  EXPECT_EQ(h.url(2),
            "https://api.bybit.com/v5/order/realtime?category=spot&symbol=BTCUSDT&orderFilter=StopOrder&limit=50");
  ASSERT_EQ(open->size(), 52u);
  EXPECT_EQ(open->at(49).id, "50");
  EXPECT_EQ(open->at(50).id, "51");
  EXPECT_EQ(open->at(51).id, "52");  // the stop listing's own order; its repeat of 51 is dropped

  // A venue that names the same page again fails the listing instead of ending it short.
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[)" + row(1) + R"(],"nextPageCursor":"a"})"))
      .reply(200, fixtures::bybit_ok(R"({"list":[)" + row(2) + R"(],"nextPageCursor":"a"})"));
  EXPECT_EQ(error_text(h->open_orders(kBtc)), "deserialization error: open orders: the venue repeated a page");
}

TEST(BybitQueries, OpenOrdersFailOnTheFirstBadRow) {
  auto h = make_ordering_bybit();
  h.script
      ->reply(200, fixtures::bybit_ok(R"({"list":[
    {"orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1"},
    {"orderId":"2","side":"Buy","orderType":"Limit","orderStatus":"Expired","qty":"1"}]})"))
      .reply(200, fixtures::bybit_ok(R"({"list":{}})"));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), R"(deserialization error: unknown status "Expired")");
  EXPECT_EQ(h->open_orders(std::nullopt).error().kind, ErrorKind::Deserialization);
}

TEST(BybitQueries, QueryOrderTakesTheFirstRow) {
  auto h = make_ordering_bybit({.market = MarketKind::Spot});
  h.script->reply(200, fixtures::bybit_ok(fixtures::kBybitOrderRows));
  for (int i = 0; i < 4; ++i) h.script->reply(200, fixtures::bybit_ok(R"({"list":[]})"));
  auto order = h->query_order(kBtc, "1");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/realtime?category=spot&symbol=BTCUSDT&orderId=1");
  EXPECT_EQ(order->id, "1");
  EXPECT_EQ(order->symbol, kBtc);  // the row says ETHUSDT
  // Known to neither the live list nor the history, under either filter.
  EXPECT_EQ(error_text(h->query_order(kBtc, "77")), "not found: order 77");
  EXPECT_EQ(h.url(2), "https://api.bybit.com/v5/order/history?category=spot&symbol=BTCUSDT&orderId=77");
  EXPECT_EQ(h.url(4),
            "https://api.bybit.com/v5/order/history?category=spot&symbol=BTCUSDT&orderId=77&orderFilter=StopOrder");
}

// Get Open & Closed Orders (bybit-exchange.github.io/docs/v5/order/open-order): "After a server release or
// restart, filled, canceled, and rejected orders of Unified account should only be queried through order
// history."
TEST(BybitQueries, QueryOrderAsksTheHistoryForAnOrderTheLiveListForgot) {
  auto h = make_ordering_bybit();
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[],"nextPageCursor":"","category":"linear"})"))
      .reply(200,
             fixtures::bybit_ok(R"({"list":[{"symbol":"BTCUSDT","orderId":"o1","orderLinkId":"","side":"Sell",)"
                                R"("orderType":"Limit","orderStatus":"Filled","qty":"0.5","cumExecQty":"0.5",)"
                                R"("price":"30000","avgPrice":"30010"}],"nextPageCursor":"","category":"linear"})"));
  auto order = h->query_order(kBtc, "o1");
  ASSERT_TRUE(order.ok()) << error_text(order);
  EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/order/history?category=linear&symbol=BTCUSDT&orderId=o1");
  EXPECT_EQ(order->status, OrderStatus::Filled);
  EXPECT_EQ(order->filled_quantity, dec("0.5"));
  EXPECT_EQ(order->average_price, dec("30010"));
  // A history that cannot be read is that failure, never NotFound.
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[]})")).reply(200, R"({"retCode":10002,"retMsg":"busy"})");
  auto failed = h->query_order(kBtc, "o1");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().kind, ErrorKind::NotFound);
}

TEST(BybitQueries, CallerOrderIdIsPercentEncodedAndSignedAsSent) {
  auto h = make_ordering_bybit({.market = MarketKind::Spot});
  for (int i = 0; i < 4; ++i) h.script->reply(200, fixtures::bybit_ok(R"({"list":[]})"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "a b&c")), "not found: order a b&c");
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/realtime?category=spot&symbol=BTCUSDT&orderId=a%20b%26c");
  // HMAC-SHA256("secret", "1700000000000k5000category=spot&symbol=BTCUSDT&orderId=a%20b%26c"), computed independently.
  EXPECT_EQ(fixtures::header_value(h.script->requests[0].headers, "X-BAPI-SIGN"),
            "74c477daa4d928d80959c1094068590a37041697c6c953ba996ce0a7f6c6b306");
}

TEST(BybitQueries, CancelOrderBodyAndAnyAcceptedReply) {
  auto h = make_ordering_bybit();
  h.script->reply(200, fixtures::bybit_ok("{}"))
      .reply(200, R"({"retCode":0})")
      .reply(200, R"({"retCode":110001,"retMsg":"gone"})");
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
  auto h = make_ordering_bybit();
  h.script
      ->reply(200, fixtures::bybit_ok(R"({"list":[
      {"accountType":"UNIFIED","totalEquity":"1","coin":[
        {"coin":"USDT","availableToWithdraw":"100.50","locked":"0","equity":"1"},
        {"coin":"btc","availableToWithdraw":"","locked":"null"},
        {"coin":"ETH"},
        {"coin":"SOL","availableToWithdraw":"","walletBalance":"2.5","locked":"0.5"},
        {"coin":"DOT","walletBalance":"1","locked":"3"}]},
      {"coin":[{"coin":"XRP","availableToWithdraw":"1","locked":"1"}]}]})"))
      .reply(200, fixtures::bybit_ok(R"({"list":[]})"))
      .reply(200, fixtures::bybit_ok(R"({"list":[{"coin":[{"availableToWithdraw":"1"}]}]})"));
  auto balances = h->balances();
  ASSERT_TRUE(balances.ok()) << balances.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/account/wallet-balance?accountType=UNIFIED");
  EXPECT_EQ(*balances, (std::vector<Balance>{{"USDT", dec("100.5"), dec("0")},
                                             {"btc", dec("0"), dec("0")},
                                             {"ETH", dec("0"), dec("0")},
                                             // Unified accounts leave availableToWithdraw empty:
                                             // the wallet less what is locked, never below 0.
                                             {"SOL", dec("2.0"), dec("0.5")},
                                             {"DOT", dec("0"), dec("3")}}));
  EXPECT_EQ(error_text(h->balances()), "not found: no wallet account");
  auto missing = h->balances();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing field `coin`"), std::string::npos);
}

}  // namespace
}  // namespace rr

namespace rr {
namespace {

const Symbol kSpotBtc = Symbol::make("BTC", "USDT");

// A spot conditional order row of /v5/order/realtime, in the venue's documented form.
std::string stop_row(std::string_view status) {
  return std::string(R"({"orderId":"1793413584185012992","orderLinkId":"","blockTradeId":"","symbol":"BTCUSDT",)"
                     R"("price":"0","qty":"0.001","side":"Sell","isLeverage":"0","positionIdx":0,"orderStatus":")") +
         std::string(status) +
         R"(","cancelType":"UNKNOWN","rejectReason":"EC_NoError","avgPrice":"","leavesQty":"0.001",)"
         R"("leavesValue":"0","cumExecQty":"0","cumExecValue":"0","cumExecFee":"0","timeInForce":"IOC",)"
         R"("orderType":"Market","stopOrderType":"StopOrder","orderIv":"","triggerPrice":"25000",)"
         R"("takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"","triggerDirection":2,)"
         R"("triggerBy":"LastPrice","lastPriceOnCreated":"","reduceOnly":false,"closeOnTrigger":false,)"
         R"("smpType":"None","smpGroup":0,"smpOrderId":"","tpslMode":"","tpLimitPrice":"","slLimitPrice":"",)"
         R"("placeType":"","createdTime":"1716461364452","updatedTime":"1716461364452"})";
}

TEST(BybitSpotConditionalOrders, PlacedThenCancelledQueriedAndListedUnderTheirFilter) {
  auto h = fixtures::make_ordering_bybit({.market = MarketKind::Spot});
  auto request = fixtures::bybit_market(Side::Sell, "0.001");
  request.order_type = OrderType::StopMarket;
  request.stop_price = dec("25000");
  h.script->reply(200, fixtures::bybit_ok(R"({"orderId":"1793413584185012992","orderLinkId":""})"));
  auto placed = h->place_order(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_TRUE(fixtures::contains(h.body(0), R"("orderFilter":"StopOrder")"));
  const std::string id = placed->id;

  // The default filter does not know it; the StopOrder filter cancels it.
  h.script->reply(200, R"({"retCode":170213,"retMsg":"Order does not exist.","result":{},"retExtInfo":{}})")
      .reply(200, fixtures::bybit_ok(R"({"orderId":"1793413584185012992","orderLinkId":""})"));
  ASSERT_TRUE(h->cancel_order(kSpotBtc, id).ok());
  EXPECT_EQ(h.body(1), R"({"category":"spot","orderId":"1793413584185012992","symbol":"BTCUSDT"})");
  EXPECT_EQ(h.body(2),
            R"({"category":"spot","orderFilter":"StopOrder","orderId":"1793413584185012992","symbol":"BTCUSDT"})");

  h.script->reply(200, fixtures::bybit_ok(R"({"list":[]})"))
      .reply(200, fixtures::bybit_ok(R"({"list":[]})"))
      .reply(200, fixtures::bybit_ok(R"({"list":[)" + stop_row("Cancelled") + "]}"));
  auto queried = h->query_order(kSpotBtc, id);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.url(5),
            "https://api.bybit.com/v5/order/realtime?category=spot&symbol=BTCUSDT&"
            "orderId=1793413584185012992&orderFilter=StopOrder");
  EXPECT_EQ(queried->status, OrderStatus::Canceled);

  // Listed by both filters on some accounts: kept once, as an untriggered stop.
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[)" + stop_row("Untriggered") + "]}"))
      .reply(200, fixtures::bybit_ok(R"({"list":[)" + stop_row("Untriggered") + "]}"));
  auto open = h->open_orders(std::nullopt);
  ASSERT_TRUE(open.ok()) << error_text(open);
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().id, id);
  EXPECT_EQ(open->front().order_type, OrderType::StopMarket);
  EXPECT_EQ(open->front().status, OrderStatus::New);

  // Unknown under both filters: the plain answer stands.
  h.script->reply(200, R"({"retCode":170213,"retMsg":"Order does not exist."})")
      .reply(200, R"({"retCode":170213,"retMsg":"Order does not exist."})");
  EXPECT_EQ(error_text(h->cancel_order(kSpotBtc, "9")), "not found: Order does not exist.");
}

TEST(BybitSpotConditionalOrders, BatchCancelAndAmendNeverSayMoreThanTheVenueDid) {
  auto h = fixtures::make_ordering_bybit({.market = MarketKind::Spot});
  // The batch misses the conditional order "s"; it is cancelled on its own.
  h.script
      ->reply(200, R"({"retCode":0,"retMsg":"OK","result":{"list":[]},"retExtInfo":{"list":[)"
                   R"({"code":0,"msg":"OK"},{"code":170213,"msg":"Order does not exist."}]}})")
      .reply(200, R"({"retCode":170213,"retMsg":"Order does not exist."})")
      .reply(200, fixtures::bybit_ok(R"({"orderId":"s","orderLinkId":""})"));
  ASSERT_TRUE(h->cancel_batch(kSpotBtc, {"p", "s"}).ok());
  ASSERT_EQ(h.sent(), 3u);
  EXPECT_EQ(h.body(2), R"({"category":"spot","orderFilter":"StopOrder","orderId":"s","symbol":"BTCUSDT"})");

  // One that neither finds is reported, not taken as cancelled.
  h.script
      ->reply(200, R"({"retCode":0,"retMsg":"OK","result":{"list":[]},"retExtInfo":{"list":[)"
                   R"({"code":170213,"msg":"Order does not exist."}]}})")
      .reply(200, R"({"retCode":170213,"retMsg":"Order does not exist."})")
      .reply(200, R"({"retCode":170213,"retMsg":"Order does not exist."})");
  EXPECT_EQ(error_text(h->cancel_batch(kSpotBtc, {"x"})), "not found: Order does not exist.");

  // The amend endpoint cannot reach a conditional order: refused plainly.
  h.script->reply(200, R"({"retCode":170213,"retMsg":"Order does not exist."})")
      .reply(200, fixtures::bybit_ok(R"({"list":[)" + stop_row("Untriggered") + "]}"));
  EXPECT_TRUE(fixtures::contains(error_text(h->amend_order(kSpotBtc, "1793413584185012992", dec("1"), std::nullopt)),
                                 "amending a spot conditional order"));
}

}  // namespace
}  // namespace rr
