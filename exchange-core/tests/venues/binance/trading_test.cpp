// Binance REST trading: placement, cancel, queries and balances.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");

constexpr const char* kNewOrderReply =
    R"({"symbol":"ETHBTC","orderId":42,"clientOrderId":"abc","side":"BUY","type":"LIMIT","status":"NEW",)"
    R"("origQty":"0.01","executedQty":"0","cummulativeQuoteQty":"0","price":"25.5"})";

// ---- placement -----------------------------------------------------------------

TEST(BinanceTradingPlace, LimitOrderExample) {
  auto h = make_signed_binance();
  h.script->reply(200, kNewOrderReply);
  auto order = h->place_order(binance_order(OrderType::Limit, "25.50"));
  ASSERT_TRUE(order.ok()) << order.error().to_string();
  EXPECT_EQ(h.script->last().method, HttpMethod::Post);
  EXPECT_EQ(h.path(), "/api/v3/order");
  EXPECT_EQ(h.params(),
            "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=25.5&timeInForce=GTC&newOrderRespType=RESULT");
  EXPECT_EQ(order->id, "42");
  EXPECT_EQ(order->symbol, kBtc);  // the request's symbol, not the reply's ETHBTC
  EXPECT_EQ(order->client_order_id, "abc");
}

TEST(BinanceTradingPlace, ParameterTextsBySpotAndFuturesRules) {
  struct Case {
    MarketKind market;
    PositionMode mode;
    OrderRequest req;
    std::string params;
  };
  auto with = [](OrderRequest r, auto edit) {
    edit(r);
    return r;
  };
  const auto spot = MarketKind::Spot;
  const auto fut = MarketKind::UsdMFutures;
  const auto one = PositionMode::OneWay;
  const auto hedge = PositionMode::Hedge;
  const std::vector<Case> cases = {
      {spot, one, with(binance_order(OrderType::Market), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&newOrderRespType=RESULT"},
      {spot, one, with(binance_order(OrderType::Limit, "2.0"), [](auto& r) { r.post_only = true; }),
       "symbol=BTCUSDT&side=BUY&type=LIMIT_MAKER&quantity=0.01&price=2&newOrderRespType=RESULT"},
      {spot, one, binance_order(OrderType::StopMarket, std::nullopt, "30000"),
       "symbol=BTCUSDT&side=BUY&type=STOP_LOSS&quantity=0.01&stopPrice=30000&newOrderRespType=RESULT"},
      {spot, one,
       with(binance_order(OrderType::StopLimit, "30100", "30000"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       "symbol=BTCUSDT&side=BUY&type=STOP_LOSS_LIMIT&quantity=0.01&price=30100&stopPrice=30000&timeInForce=FOK&"
       "newOrderRespType=RESULT"},
      // A price given with a market order is still sent.
      {spot, one, with(binance_order(OrderType::Market, "5"), [](auto& r) { r.quantity = dec("1.500"); }),
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=1.5&price=5&newOrderRespType=RESULT"},
      {spot, one,
       with(binance_order(OrderType::Limit, "1"),
            [](auto& r) {
              r.client_order_id = "my id&x=1";
              r.stp = SelfTradePrevention::ExpireBoth;
              r.side = Side::Sell;
              r.time_in_force = TimeInForce::Ioc;
            }),
       "symbol=BTCUSDT&side=SELL&type=LIMIT&quantity=0.01&price=1&timeInForce=IOC&newClientOrderId=my%20id%26x%3D1&"
       "selfTradePreventionMode=EXPIRE_BOTH&newOrderRespType=RESULT"},
      {spot, one, with(binance_order(OrderType::Market), [](auto& r) { r.client_order_id = ""; }),
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&newClientOrderId=&newOrderRespType=RESULT"},
      {spot, one, with(binance_order(OrderType::Market), [](auto& r) { r.stp = SelfTradePrevention::ExpireMaker; }),
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&selfTradePreventionMode=EXPIRE_MAKER&"
       "newOrderRespType=RESULT"},
      // USD-M futures speak their own order types (trigger orders go to the Algo Service).
      {fut, one, with(binance_order(OrderType::Limit, "2"), [](auto& r) { r.post_only = true; }),
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=2&timeInForce=GTX"},
      {fut, one, with(binance_order(OrderType::Market), [](auto& r) { r.reduce_only = true; }),
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&reduceOnly=true"},
      {fut, hedge,
       with(binance_order(OrderType::Market),
            [](auto& r) {
              r.side = Side::Sell;
              r.reduce_only = true;
              r.stp = SelfTradePrevention::ExpireTaker;
            }),
       "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.01&positionSide=LONG&selfTradePreventionMode=EXPIRE_TAKER"},
      {fut, hedge, binance_order(OrderType::Market),
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&positionSide=LONG"},
      {fut, hedge, with(binance_order(OrderType::Market), [](auto& r) { r.side = Side::Sell; }),
       "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.01&positionSide=SHORT"},
      {fut, hedge, with(binance_order(OrderType::Market), [](auto& r) { r.reduce_only = true; }),
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&positionSide=SHORT"},
  };
  for (const auto& c : cases) {
    auto h = make_signed_binance(c.market, c.mode);
    h.script->reply(200, kNewOrderReply);
    auto got = h->place_order(c.req);
    ASSERT_TRUE(got.ok()) << c.params << ": " << got.error().to_string();
    EXPECT_EQ(h.params(), c.params);
    EXPECT_EQ(h.path(), c.market == fut ? "/fapi/v1/order" : "/api/v3/order");
  }
}

TEST(BinanceTradingPlace, RefusalsAndValidationSendNothing) {
  const std::string fok = binance_refusal("a FOK time-in-force on a market order",
                                          "Binance accepts timeInForce only on the limit order types");
  struct Case {
    MarketKind market;
    OrderRequest req;
    std::string error;
  };
  auto with = [](OrderRequest r, auto edit) {
    edit(r);
    return r;
  };
  const std::vector<Case> cases = {
      {MarketKind::Spot, with(binance_order(OrderType::Market), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       fok},
      {MarketKind::UsdMFutures,
       with(binance_order(OrderType::StopMarket, std::nullopt, "1"),
            [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       fok},
      {MarketKind::Spot,
       with(binance_order(OrderType::Limit, "1"),
            [](auto& r) {
              r.post_only = true;
              r.time_in_force = TimeInForce::Ioc;
            }),
       binance_refusal("post_only together with a non-GTC time-in-force",
                       "`LIMIT_MAKER` is Binance's post-only type and accepts no timeInForce")},
      {MarketKind::UsdMFutures,
       with(binance_order(OrderType::Limit, "1"),
            [](auto& r) {
              r.post_only = true;
              r.time_in_force = TimeInForce::Fok;
            }),
       binance_refusal("post_only together with a non-GTC time-in-force",
                       "Binance futures marks post-only as timeInForce GTX, which takes the place of IOC and FOK")},
      {MarketKind::Spot, with(binance_order(OrderType::Market), [](auto& r) { r.post_only = true; }),
       binance_refusal("post_only on an order type other than limit", "Binance offers post-only only on limit orders")},
      {MarketKind::UsdMFutures,
       with(binance_order(OrderType::StopLimit, "1", "1"), [](auto& r) { r.post_only = true; }),
       binance_refusal("post_only on an order type other than limit", "Binance offers post-only only on limit orders")},
      {MarketKind::Spot, with(binance_order(OrderType::Market), [](auto& r) { r.reduce_only = true; }),
       binance_refusal("reduce_only on a spot order", "spot holds balances, not positions, and rejects the parameter")},
      // Validation comes before every refusal.
      {MarketKind::Spot,
       with(binance_order(OrderType::Market),
            [](auto& r) {
              r.quantity = dec("0");
              r.time_in_force = TimeInForce::Fok;
            }),
       "invalid order: quantity must be positive"},
      {MarketKind::Spot, binance_order(OrderType::StopLimit, std::nullopt, std::nullopt),
       "invalid order: limit order requires a price"},
      {MarketKind::Spot, binance_order(OrderType::StopMarket), "invalid order: stop order requires a stop price"},
      {MarketKind::Spot, binance_order(OrderType::Limit, "-1"), "invalid order: price must be positive"},
  };
  for (const auto& c : cases) {
    // Without credentials: refusals come before the credential check.
    auto h = make_signed_binance(c.market, PositionMode::OneWay, false);
    EXPECT_EQ(h->place_order(c.req).error().to_string(), c.error);
    EXPECT_TRUE(h.script->requests.empty());
  }
  auto no_creds = make_signed_binance(MarketKind::Spot, PositionMode::OneWay, false);
  EXPECT_EQ(no_creds->place_order(binance_order(OrderType::Market)).error().to_string(),
            "invalid credentials: signed endpoint requires credentials");
  EXPECT_TRUE(no_creds.script->requests.empty());
}

TEST(BinanceTradingPlace, VenueRejectionsAreMapped) {
  auto h = make_signed_binance();
  h.script->reply(400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})");
  EXPECT_EQ(h->place_order(binance_order(OrderType::Market)).error().to_string(), "insufficient balance");
  h.script->reply(200, R"({"orderId":1})");
  EXPECT_TRUE(contains(h->place_order(binance_order(OrderType::Market)).error().message, "missing field `side`"));
}

TEST(BinanceTradingPlace, BatchLegJson) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  auto leg = binance_order(OrderType::Limit, "25.50");
  leg.client_order_id = "c\"1";
  auto text = binance::batch_order_json(leg, h->state().market, false);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"newClientOrderId":"c\"1","price":"25.5","quantity":"0.01","side":"BUY","symbol":"BTCUSDT",)"
                   R"("timeInForce":"GTC","type":"LIMIT"})");
  auto full = binance_order(OrderType::StopLimit, "2", "1.0");
  full.side = Side::Sell;
  full.reduce_only = true;
  full.stp = SelfTradePrevention::ExpireMaker;
  EXPECT_EQ(*binance::batch_order_json(full, h->state().market, true),
            R"({"positionSide":"LONG","price":"2","quantity":"0.01","selfTradePreventionMode":"EXPIRE_MAKER",)"
            R"("side":"SELL","stopPrice":"1","symbol":"BTCUSDT","timeInForce":"GTC","type":"STOP"})");
  EXPECT_EQ(*binance::batch_order_json(full, h->state().market, false),
            R"({"price":"2","quantity":"0.01","reduceOnly":"true","selfTradePreventionMode":"EXPIRE_MAKER",)"
            R"("side":"SELL","stopPrice":"1","symbol":"BTCUSDT","timeInForce":"GTC","type":"STOP"})");
  // Not validated here, but refused types still fail.
  auto zero = binance_order(OrderType::Market);
  zero.quantity = dec("0");
  EXPECT_EQ(*binance::batch_order_json(zero, h->state().market, false),
            R"({"quantity":"0","side":"BUY","symbol":"BTCUSDT","type":"MARKET"})");
  zero.time_in_force = TimeInForce::Fok;
  EXPECT_EQ(binance::batch_order_json(zero, h->state().market, false).error().code, "unsupported");
}

// ---- cancel and queries --------------------------------------------------------

TEST(BinanceTradingQueries, CancelAndQuery) {
  auto h = make_signed_binance();
  h.script->reply(200, "not json at all");
  ASSERT_TRUE(h->cancel_order(kBtc, "123").ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Delete);
  EXPECT_EQ(h.path(), "/api/v3/order");
  EXPECT_EQ(h.params(), "symbol=BTCUSDT&orderId=123");

  h.script->reply(400, R"({"code":-2011,"msg":"Unknown order sent."})");
  EXPECT_EQ(h->cancel_order(kBtc, "1").error().to_string(), "exchange error (code -2011): Unknown order sent.");

  h.script->reply(200, kNewOrderReply);
  auto order = h->query_order(kBtc, "abc");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Get);
  EXPECT_EQ(h.params(), "symbol=BTCUSDT&orderId=abc");
  EXPECT_EQ(order->symbol, kBtc);

  // An id cannot add a parameter of its own.
  h.script->reply(200, kNewOrderReply);
  ASSERT_TRUE(h->query_order(kBtc, "1&symbol=ETHBTC").ok());
  EXPECT_EQ(h.params(), "symbol=BTCUSDT&orderId=1%26symbol%3DETHBTC");

  auto f = make_signed_binance(MarketKind::UsdMFutures);
  f.script->reply(200, "{}");
  ASSERT_TRUE(f->cancel_order(kBtc, "9").ok());
  EXPECT_EQ(f.path(), "/fapi/v1/order");
  f.script->reply(200, "{}");
  EXPECT_TRUE(contains(f->query_order(kBtc, "9").error().message, "missing field `orderId`"));
  EXPECT_EQ(f.path(), "/fapi/v1/order");
}

TEST(BinanceTradingQueries, OpenOrders) {
  const char* reply =
      R"([{"symbol":"ETHBTC","orderId":1,"side":"BUY","type":"LIMIT","status":"NEW","origQty":"1","executedQty":"0","price":"0.05"},)"
      R"( {"symbol":"ABCXYZ","orderId":2,"side":"SELL","type":"LIMIT","status":"PARTIALLY_FILLED","origQty":"1","executedQty":"0.5","avgPrice":"3","price":"3"}])";
  auto h = make_signed_binance();
  h.script->reply(200, reply);
  auto all = h->open_orders(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(h.path(), "/api/v3/openOrders");
  EXPECT_EQ(h.script->last().url.substr(0, h.script->last().url.find('?') + 12),
            "https://api.binance.com/api/v3/openOrders?recvWindow=");
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at(0).symbol, Symbol::make("ETH", "BTC"));
  EXPECT_EQ(all->at(1).symbol, Symbol::make("ABCXYZ", ""));
  EXPECT_EQ(all->at(1).average_price, dec("3"));

  h.script->reply(200, reply);
  auto mine = h->open_orders(kBtc);
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(h.params(), "symbol=BTCUSDT");
  EXPECT_EQ(mine->at(0).symbol, kBtc);
  EXPECT_EQ(mine->at(1).symbol, kBtc);

  h.script->reply(200, "[]");
  EXPECT_TRUE(h->open_orders(kBtc)->empty());
  h.script->reply(200, R"([{"symbol":"ETHBTC","orderId":1,"side":"BUY","type":"LIMIT","status":"HOLD",)"
                       R"("origQty":"1","executedQty":"0","price":"1"}])");
  EXPECT_EQ(h->open_orders(std::nullopt).error().message, "unknown status \"HOLD\"");
  h.script->reply(200, "{}");
  EXPECT_TRUE(contains(h->open_orders(std::nullopt).error().message, "expected a sequence"));

  auto f = make_signed_binance(MarketKind::UsdMFutures);
  f.script->reply(200, "[]");
  f.script->reply(200, "[]");
  ASSERT_TRUE(f->open_orders(std::nullopt).ok());
  EXPECT_EQ(f.path(0), "/fapi/v1/openOrders");
  EXPECT_EQ(f.path(1), "/fapi/v1/openAlgoOrders");
}

TEST(BinanceTradingQueries, OpenOrdersListEachIdOnceWhenTheReplyRepeatsIt) {
  const std::string row =
      R"({"symbol":"BTCUSDT","orderId":7,"side":"BUY","type":"LIMIT","status":"NEW","origQty":"1","executedQty":"0","price":"5"})";
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
    auto h = make_signed_binance(market);
    std::string twice = "[";
    twice.append(row).append(",").append(row).append("]");
    h.script->reply(200, twice);
    if (market == MarketKind::UsdMFutures) h.script->reply(200, "[]");
    auto open = h->open_orders(kBtc);
    ASSERT_TRUE(open.ok()) << error_text(open);
    EXPECT_EQ(open->size(), 1u);
  }
}

// ---- futures conditional orders (the Algo Service) ------------------------------

// An algo order in the venue's documented form.
std::string algo_json(std::string_view status, std::string_view actual = "", std::string_view type = "STOP",
                      std::string_view extra = "") {
  return fmt::format(
      R"({{"algoId":2146760,"clientAlgoId":"6B2I9XVcJpCjqPAJ4YoFX7","algoType":"CONDITIONAL","orderType":"{}",)"
      R"("symbol":"BTCUSDT","side":"SELL","positionSide":"BOTH","timeInForce":"GTC","quantity":"0.01",)"
      R"("algoStatus":"{}","actualOrderId":"{}","actualPrice":"0.00000","triggerPrice":"750.000","price":"750.000",)"
      R"("icebergQuantity":null,"tpTriggerPrice":"0.000","tpPrice":"0.000","slTriggerPrice":"0.000",)"
      R"("slPrice":"0.000","tpOrderType":"","selfTradePreventionMode":"EXPIRE_MAKER","workingType":"CONTRACT_PRICE",)"
      R"("priceMatch":"NONE","closePosition":false,"priceProtect":false,"reduceOnly":false,)"
      R"("createTime":1750485492076,"updateTime":1750514545091,"triggerTime":0,"goodTillDate":0{}}})",
      type, status, actual, extra);
}

TEST(BinanceAlgoOrders, PlacedThenCancelledQueriedAndListedWithoutTheOrderEndpoint) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  auto request = binance_order(OrderType::StopLimit, "750", "750");
  request.side = Side::Sell;
  h.script->reply(200, algo_json("NEW"));
  auto placed = h->place_order(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.path(), "/fapi/v1/algoOrder");
  EXPECT_EQ(h.request(0).method, HttpMethod::Post);
  EXPECT_EQ(h.params(),
            "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP&quantity=0.01&price=750&"
            "triggerPrice=750&timeInForce=GTC&newOrderRespType=RESULT");
  const Order expected{"trigger:2146760",
                       "6B2I9XVcJpCjqPAJ4YoFX7",
                       kBtc,
                       Side::Sell,
                       OrderType::StopLimit,
                       OrderStatus::New,
                       dec("0.01"),
                       Decimal(),
                       dec("750"),
                       std::nullopt};
  EXPECT_EQ(*placed, expected);

  h.script->reply(200, R"({"algoId":2146760,"clientAlgoId":"6B2I9XVcJpCjqPAJ4YoFX7","code":"200","msg":"success"})");
  ASSERT_TRUE(h->cancel_order(kBtc, placed->id).ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Delete);
  EXPECT_EQ(h.path(), "/fapi/v1/algoOrder");
  EXPECT_EQ(h.params(), "algoId=2146760");

  h.script->reply(200, algo_json("CANCELED"));
  auto queried = h->query_order(kBtc, placed->id);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.path(), "/fapi/v1/algoOrder");
  EXPECT_EQ(h.params(), "algoId=2146760");
  EXPECT_EQ(queried->status, OrderStatus::Canceled);
  EXPECT_EQ(queried->id, placed->id);

  h.script->reply(200, "[]");
  h.script->reply(200, "[" + algo_json("NEW", "", "STOP_MARKET") + "]");
  auto open = h->open_orders(std::nullopt);
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(h.path(), "/fapi/v1/openAlgoOrders");
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().id, placed->id);
  EXPECT_EQ(open->front().order_type, OrderType::StopMarket);
  EXPECT_EQ(open->front().status, OrderStatus::New);

  // No request of all these reached the order endpoint.
  for (size_t i = 0; i < h.sent(); ++i) EXPECT_NE(h.path(i), "/fapi/v1/order") << i;

  // A plain numeric id stays a plain order, even one equal to an algo id.
  h.script->reply(200, "{}");
  ASSERT_TRUE(h->cancel_order(kBtc, "2146760").ok());
  EXPECT_EQ(h.path(), "/fapi/v1/order");
  EXPECT_EQ(h.params(), "symbol=BTCUSDT&orderId=2146760");
}

TEST(BinanceAlgoOrders, StopMarketParametersAndWhatItsPathsRefuse) {
  auto h = make_signed_binance(MarketKind::UsdMFutures, PositionMode::Hedge);
  auto request = binance_order(OrderType::StopMarket, std::nullopt, "30000");
  request.client_order_id = "mine";
  request.reduce_only = true;
  h.script->reply(200, algo_json("NEW", "", "STOP_MARKET"));
  ASSERT_TRUE(h->place_order(request).ok());
  EXPECT_EQ(h.params(),
            "algoType=CONDITIONAL&symbol=BTCUSDT&side=BUY&type=STOP_MARKET&quantity=0.01&"
            "triggerPrice=30000&clientAlgoId=mine&positionSide=SHORT&newOrderRespType=RESULT");

  const size_t sent = h.sent();
  EXPECT_TRUE(contains(error_text(h->place_batch({binance_order(OrderType::Limit, "1"), request})),
                       "trigger (stop) orders are not implemented on this path"));
  EXPECT_TRUE(contains(error_text(h->amend_order(kBtc, "trigger:5", dec("1"), std::nullopt)),
                       "a trigger order cannot be amended"));
  EXPECT_EQ(h.sent(), sent);

  // A batch cancel reaches each kind on its own endpoint.
  h.script->reply(200, R"([{"orderId":1,"status":"CANCELED"}])");
  h.script->reply(200, R"({"algoId":5,"code":"200","msg":"success"})");
  ASSERT_TRUE(h->cancel_batch(kBtc, {"1", "trigger:5"}).ok());
  EXPECT_EQ(h.path(sent), "/fapi/v1/batchOrders");
  EXPECT_EQ(h.path(sent + 1), "/fapi/v1/algoOrder");
  EXPECT_EQ(h.params(sent + 1), "algoId=5");
  h.script->reply(400, R"({"code":-2011,"msg":"Unknown order sent."})");
  EXPECT_EQ(error_text(h->cancel_batch(kBtc, {"trigger:6"})), "exchange error (code -2011): Unknown order sent.");
}

TEST(BinanceAlgoOrders, ATriggeredOrderIsFollowedToTheOrderItPlaced) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(200, algo_json("FINISHED", "8389765519993908929"));
  h.script->reply(200, R"({"symbol":"BTCUSDT","orderId":8389765519993908929,"side":"SELL","type":"LIMIT",)"
                       R"("status":"FILLED","origQty":"0.01","executedQty":"0.01","avgPrice":"751","price":"750"})");
  auto order = h->query_order(kBtc, "trigger:2146760");
  ASSERT_TRUE(order.ok()) << error_text(order);
  EXPECT_EQ(h.path(), "/fapi/v1/order");
  EXPECT_EQ(h.params(), "symbol=BTCUSDT&orderId=8389765519993908929");
  EXPECT_EQ(*order, (Order{"trigger:2146760", "6B2I9XVcJpCjqPAJ4YoFX7", kBtc, Side::Sell, OrderType::StopLimit,
                           OrderStatus::Filled, dec("0.01"), dec("0.01"), dec("750"), dec("751")}));

  // GET /fapi/v1/algoOrder (developers.binance.com, "Query Algo Order"): TRIGGERED
  // "has been successfully placed into the matching engine", FINISHED "has been
  // filled or canceled in the matching engine"; the placed order is read on the order
  // endpoint, which drops an order cancelled without fills after a few days. Once it
  // is gone (or the row names none) the record says so plainly, rather than read New,
  // or Filled or Canceled by a guess.
  const std::string gone =
      R"(deserialization error: order "trigger:2146760" fired, and the order it placed could not be read)";
  for (std::string_view status : {"TRIGGERED", "FINISHED"}) {
    h.script->reply(200, algo_json(status, "8389765519993908929", "STOP", R"(,"executedQty":"0.01")"));
    h.script->reply(400, R"({"code":-2013,"msg":"Order does not exist."})");
    EXPECT_EQ(error_text(h->query_order(kBtc, "trigger:2146760")), gone) << status;
    h.script->reply(200, algo_json(status, "", "STOP", R"(,"executedQty":"0.004")"));
    EXPECT_EQ(error_text(h->query_order(kBtc, "trigger:2146760")), gone) << status;
  }
  h.script->reply(200, algo_json("FINISHED"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "trigger:2146760")), gone);
  // A failure to reach the order endpoint is the answer as it is.
  h.script->reply(200, algo_json("TRIGGERED", "8389765519993908929"));
  h.script->fail(ExchangeError::network("connection reset"));
  EXPECT_EQ(h->query_order(kBtc, "trigger:2146760").error().kind, ErrorKind::Network);
  const std::pair<std::string_view, OrderStatus> statuses[] = {
      {"TRIGGERING", OrderStatus::New}, {"REJECTED", OrderStatus::Rejected}, {"EXPIRED", OrderStatus::Expired}};
  for (const auto& [text, status] : statuses) {
    h.script->reply(200, algo_json(text));
    EXPECT_EQ(h->query_order(kBtc, "trigger:2146760")->status, status) << text;
  }
}

// ---- balances ------------------------------------------------------------------

TEST(BinanceTradingBalances, Spot) {
  auto h = make_signed_binance();
  h.script->reply(200, R"({"makerCommission":15,"balances":[{"asset":"BTC","free":"4723846.89208129","locked":"0.5"},)"
                       R"({"asset":"LTC","free":"0.00000000","locked":"0.00000000"}]})");
  auto got = h->balances();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(h.path(), "/api/v3/account");
  EXPECT_EQ(h.params(), "");
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at(0), (Balance{"BTC", dec("4723846.89208129"), dec("0.5")}));
  EXPECT_EQ(got->at(1), (Balance{"LTC", dec("0"), dec("0")}));

  h.script->reply(200, R"({"balances":[{"asset":"BTC","free":"f","locked":"l"}]})");
  EXPECT_EQ(h->balances().error().message, "invalid decimal \"f\": Invalid decimal: unknown character");
  h.script->reply(200, R"({"balances":[{"asset":"BTC","free":"1"}]})");
  EXPECT_TRUE(contains(h->balances().error().message, "missing field `locked`"));
}

TEST(BinanceTradingBalances, FuturesLockedIsBalanceMinusAvailable) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(200, R"([{"accountAlias":"x","asset":"USDT","balance":"10","availableBalance":"7.5"},)"
                       R"({"asset":"BNB","balance":"1","availableBalance":"1.2"}])");
  auto got = h->balances();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(h.path(), "/fapi/v2/balance");
  EXPECT_EQ(got->at(0), (Balance{"USDT", dec("7.5"), dec("2.5")}));
  EXPECT_EQ(got->at(1), (Balance{"BNB", dec("1.2"), dec("-0.2")}));

  h.script->reply(200, R"([{"asset":"USDT","balance":"x","availableBalance":"y"}])");
  EXPECT_EQ(h->balances().error().message, "invalid decimal \"x\": Invalid decimal: unknown character");
  h.script->reply(200, R"([{"asset":"USDT","balance":"1","availableBalance":"y"}])");
  EXPECT_EQ(h->balances().error().message, "invalid decimal \"y\": Invalid decimal: unknown character");
  h.script->reply(200, R"({"balances":[]})");
  EXPECT_TRUE(contains(h->balances().error().message, "expected a sequence"));
}

}  // namespace
}  // namespace rr
