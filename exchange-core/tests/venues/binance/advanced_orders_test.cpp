// Binance advanced orders: amend, batches, batch cancel and OCO lists.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");

// One order as the REST endpoints describe it; `extra` adds members.
std::string order_json(std::string_view type, std::string_view price = "25.5", std::string_view extra = "",
                       std::string_view side = "SELL", std::string_view qty = "1.00000000", uint64_t id = 42) {
  return fmt::format(
      R"({{"symbol":"BTCUSDT","orderId":{},"clientOrderId":"c1","price":"{}","origQty":"{}","executedQty":"0",)"
      R"("cummulativeQuoteQty":"0","status":"NEW","type":"{}","side":"{}"{}}})",
      id, price, qty, type, side, extra);
}

std::string replaced(const std::string& order) {
  return R"({"cancelResult":"SUCCESS","newOrderResult":)" + order + "}";
}

// ---- amend -----------------------------------------------------------------------

TEST(BinanceAdvancedAmend, SpotLimitWithNewQuantityKeepsPriceAndTimeInForce) {
  auto h = make_signed_binance();
  h.script->reply(200, order_json("LIMIT", "25.50000000", R"(,"timeInForce":"GTC","stopPrice":"0.00000000")"));
  h.script->reply(200, replaced(order_json("LIMIT", "25.5", "", "SELL", "2", 43)));
  auto order = h->amend_order(kBtc, "42", std::nullopt, dec("2.000"));
  ASSERT_TRUE(order.ok()) << order.error().to_string();
  ASSERT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.request(0).method, HttpMethod::Get);
  EXPECT_EQ(h.path(0), "/api/v3/order");
  EXPECT_EQ(h.params(0), "symbol=BTCUSDT&orderId=42");
  EXPECT_EQ(h.request(1).method, HttpMethod::Post);
  EXPECT_EQ(h.request(1).url,
            "https://api.binance.com/api/v3/order/cancelReplace?symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&"
            "cancelOrderId=42&side=SELL&type=LIMIT&quantity=2&price=25.5&timeInForce=GTC&newOrderRespType=RESULT&"
            "recvWindow=5000&timestamp=1700000000000&"
            "signature=27db25c4eed0db0dc69c4cb8543b739866aed860bc4670e1a2e73cab838f89df");
  EXPECT_EQ(h.request(1).headers, (HeaderList{{"X-MBX-APIKEY", "key"}}));
  EXPECT_FALSE(h.request(1).body.has_value());
  EXPECT_EQ(order->id, "43");
  EXPECT_EQ(order->symbol, kBtc);
  EXPECT_EQ(order->quantity, dec("2"));
  EXPECT_EQ(order->order_type, OrderType::Limit);
}

TEST(BinanceAdvancedAmend, SpotReplacementRepeatsTheRestingOrdersOwnTerms) {
  struct Case {
    std::string live;
    std::optional<std::string> price, quantity;
    std::string tail;  // the parameters after cancelOrderId=42&side=..
  };
  const std::vector<Case> cases = {
      // A market order carries neither price nor time in force.
      {order_json("MARKET", "0.00000000"), std::nullopt, "3", "type=MARKET&quantity=3"},
      {order_json("LIMIT", "25.5", R"(,"timeInForce":"IOC")"), "26", std::nullopt,
       "type=LIMIT&quantity=1&price=26&timeInForce=IOC"},
      // Post-only stays post-only.
      {order_json("LIMIT_MAKER", "25.5", R"(,"timeInForce":"GTC")"), "26.0", std::nullopt,
       "type=LIMIT_MAKER&quantity=1&price=26"},
      {order_json("STOP_LOSS", "0.00000000", R"(,"timeInForce":"GTC","stopPrice":"30000.00000000")"), std::nullopt, "2",
       "type=STOP_LOSS&quantity=2&stopPrice=30000"},
      {order_json("TAKE_PROFIT", "0", R"(,"stopPrice":"31000")"), std::nullopt, std::nullopt,
       "type=TAKE_PROFIT&quantity=1&stopPrice=31000"},
      {order_json("STOP_LOSS_LIMIT", "29900", R"(,"timeInForce":"FOK","stopPrice":"30000")"), std::nullopt, "0.5",
       "type=STOP_LOSS_LIMIT&quantity=0.5&price=29900&stopPrice=30000&timeInForce=FOK"},
      {order_json("TAKE_PROFIT_LIMIT", "31100", R"(,"timeInForce":"GTC","stopPrice":"31000")", "BUY"), "31200",
       std::nullopt, "type=TAKE_PROFIT_LIMIT&quantity=1&price=31200&stopPrice=31000&timeInForce=GTC"},
  };
  for (const auto& c : cases) {
    auto h = make_signed_binance();
    h.script->reply(200, c.live);
    h.script->reply(200, replaced(order_json("LIMIT")));
    std::optional<Decimal> price, quantity;
    if (c.price) price = dec(*c.price);
    if (c.quantity) quantity = dec(*c.quantity);
    auto got = h->amend_order(kBtc, "42", price, quantity);
    ASSERT_TRUE(got.ok()) << c.tail << ": " << got.error().to_string();
    ASSERT_EQ(h.sent(), 2u);
    const std::string side = contains(c.live, R"("side":"BUY")") ? "BUY" : "SELL";
    EXPECT_EQ(h.params(1), "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=42&side=" + side + "&" +
                               c.tail + "&newOrderRespType=RESULT");
  }
}

// The replacement keeps the resting order's self-trade prevention, as it
// keeps its type and time in force; NONE is the venue's default and not sent.
TEST(BinanceAdvancedAmend, SpotReplacementKeepsSelfTradePrevention) {
  struct Case {
    std::string stp;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {R"(,"selfTradePreventionMode":"EXPIRE_MAKER")", "&selfTradePreventionMode=EXPIRE_MAKER"},
      {R"(,"selfTradePreventionMode":"EXPIRE_BOTH")", "&selfTradePreventionMode=EXPIRE_BOTH"},
      {R"(,"selfTradePreventionMode":"NONE")", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto h = make_signed_binance();
    h.script->reply(200, order_json("LIMIT", "25.5", R"(,"timeInForce":"GTC")" + c.stp));
    h.script->reply(200, replaced(order_json("LIMIT")));
    ASSERT_TRUE(h->amend_order(kBtc, "42", dec("26"), std::nullopt).ok()) << c.stp;
    EXPECT_EQ(h.params(1),
              "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=42&side=SELL&type=LIMIT&"
              "quantity=1&price=26&timeInForce=GTC" +
                  c.sent + "&newOrderRespType=RESULT")
        << c.stp;
  }
}

TEST(BinanceAdvancedAmend, SpotReplacementTakesOverOnlyTheOpenQuantity) {
  std::string live = order_json("LIMIT", "25.5", R"(,"timeInForce":"GTC")", "BUY", "1.0");
  live.replace(live.find(R"("executedQty":"0")"), 17, R"("executedQty":"0.4")");
  auto h = make_signed_binance();
  h.script->reply(200, live);
  h.script->reply(200, replaced(order_json("LIMIT")));
  ASSERT_TRUE(h->amend_order(kBtc, "42", dec("26"), std::nullopt).ok());
  EXPECT_EQ(h.params(1),
            "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=42&side=BUY&type=LIMIT&"
            "quantity=0.6&price=26&timeInForce=GTC&newOrderRespType=RESULT");
  // A quantity the caller gives is the replacement's quantity.
  h.script->reply(200, live);
  h.script->reply(200, replaced(order_json("LIMIT")));
  ASSERT_TRUE(h->amend_order(kBtc, "42", std::nullopt, dec("0.8")).ok());
  EXPECT_EQ(h.params(3),
            "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=42&side=BUY&type=LIMIT&"
            "quantity=0.8&price=25.5&timeInForce=GTC&newOrderRespType=RESULT");
  // Futures modify the whole order, whose filled part the venue keeps.
  auto f = make_signed_binance(MarketKind::UsdMFutures);
  f.script->reply(200, live);
  f.script->reply(200, live);
  ASSERT_TRUE(f->amend_order(kBtc, "42", dec("26"), std::nullopt).ok());
  EXPECT_EQ(f.params(1), "symbol=BTCUSDT&orderId=42&side=BUY&quantity=1&price=26");
}

TEST(BinanceAdvancedAmend, SpotRefusesAReplacementThatWouldDiffer) {
  const std::string no_price_reason = "that order type carries no limit price";
  const std::string trigger = binance_refusal("the trigger price of the resting order",
                                              "the venue reported no fixed one, as with trailing stops");
  const std::string tif =
      binance_refusal("the time in force of the resting order", "the venue reported none that Binance spot accepts");
  struct Case {
    std::string live;
    std::optional<std::string> price;
    std::string error;
  };
  const std::vector<Case> cases = {
      {order_json("MARKET", "0"), "5", binance_refusal("a new price on a MARKET order", no_price_reason)},
      {order_json("STOP_LOSS", "0", R"(,"stopPrice":"30000")"), "29000",
       binance_refusal("a new price on a STOP_LOSS order", no_price_reason)},
      {order_json("STOP_LOSS", "0", R"(,"stopPrice":"30000","trailingDelta":100)"), std::nullopt, trigger},
      {order_json("STOP_LOSS", "0", R"(,"stopPrice":"0.00000000")"), std::nullopt, trigger},
      {order_json("TAKE_PROFIT_LIMIT", "5", R"(,"timeInForce":"GTC")"), std::nullopt, trigger},
      {order_json("LIMIT", "25.5"), std::nullopt, tif},
      {order_json("LIMIT", "25.5", R"(,"timeInForce":"GTX")"), std::nullopt, tif},
      {order_json("LIMIT", "0", R"(,"timeInForce":"GTC")"), std::nullopt,
       binance_refusal("a LIMIT order without its limit price", "the venue reported none")},
  };
  for (const auto& c : cases) {
    auto h = make_signed_binance();
    h.script->reply(200, c.live);
    std::optional<Decimal> price;
    if (c.price) price = dec(*c.price);
    auto got = h->amend_order(kBtc, "42", price, dec("1"));
    ASSERT_FALSE(got.ok()) << c.live;
    EXPECT_EQ(got.error().to_string(), c.error) << c.live;
    EXPECT_EQ(h.sent(), 1u) << "only the query may go out";
  }
}

TEST(BinanceAdvancedAmend, SpotReplyDecoding) {
  const std::string live = order_json("LIMIT", "25.5", R"(,"timeInForce":"GTC")");
  auto run = [&](uint16_t status, std::string reply) {
    auto h = make_signed_binance();
    h.script->reply(200, live);
    h.script->reply(status, std::move(reply));
    return h->amend_order(kBtc, "42", dec("26"), std::nullopt);
  };
  EXPECT_EQ(run(200, R"({"cancelResult":"SUCCESS"})").error().to_string(),
            "deserialization error: missing newOrderResult");
  EXPECT_EQ(run(200, "[]").error().message, "missing newOrderResult");
  // The venue's own shape: the outcome as a word, the order beside it.
  auto venue = run(200, R"({"cancelResult":"SUCCESS","newOrderResult":"SUCCESS","cancelResponse":{},)"
                        R"("newOrderResponse":)" +
                            order_json("LIMIT", "26", "", "SELL", "1", 77) + "}");
  ASSERT_TRUE(venue.ok()) << venue.error().to_string();
  EXPECT_EQ(venue->id, "77");
  EXPECT_EQ(venue->price, dec("26"));
  auto word = run(200, R"({"newOrderResult":"SUCCESS"})");
  EXPECT_EQ(word.error().kind, ErrorKind::Deserialization);
  EXPECT_TRUE(contains(word.error().message, "expected struct RawOrder")) << word.error().message;
  EXPECT_TRUE(contains(run(200, R"({"newOrderResult":{"orderId":1}})").error().message, "missing field `side`"));
  EXPECT_EQ(run(200, "not json").error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(run(400, R"({"code":-2022,"msg":"Order cancel-replace failed."})").error().to_string(),
            "exchange error (code -2022): Order cancel-replace failed.");
}

TEST(BinanceAdvancedAmend, NothingChangesUnlessTheQuerySucceeds) {
  auto h = make_signed_binance();
  h.script->reply(400, R"({"code":-2013,"msg":"Order does not exist."})");
  EXPECT_EQ(h->amend_order(kBtc, "42", dec("1"), std::nullopt).error().to_string(),
            "exchange error (code -2013): Order does not exist.");
  EXPECT_EQ(h.sent(), 1u);

  h.script->reply(200, R"({"orderId":42})");
  EXPECT_TRUE(contains(h->amend_order(kBtc, "42", dec("1"), std::nullopt).error().message, "missing field"));
  EXPECT_EQ(h.sent(), 2u);

  auto anon = make_signed_binance(MarketKind::Spot, PositionMode::OneWay, false);
  EXPECT_EQ(anon->amend_order(kBtc, "42", dec("1"), std::nullopt).error().to_string(),
            "invalid credentials: signed endpoint requires credentials");
  EXPECT_EQ(anon.sent(), 0u);

  // A caller's id cannot add parameters to either request.
  auto ids = make_signed_binance();
  ids.script->reply(200, order_json("LIMIT", "25.5", R"(,"timeInForce":"GTC")"));
  ids.script->reply(200, replaced(order_json("LIMIT")));
  ASSERT_TRUE(ids->amend_order(kBtc, "7&side=BUY", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(ids.params(0), "symbol=BTCUSDT&orderId=7%26side%3DBUY");
  EXPECT_EQ(ids.params(1),
            "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=7%26side%3DBUY&side=SELL&"
            "type=LIMIT&quantity=1&price=25.5&timeInForce=GTC&newOrderRespType=RESULT");
}

TEST(BinanceAdvancedAmend, FuturesModifiesInPlaceWithSideAndQuantity) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  // A post-only order: the venue keeps its type and time in force itself.
  h.script->reply(200, order_json("LIMIT", "25.5", R"(,"timeInForce":"GTX","stopPrice":"0")", "BUY", "0.010", 7));
  h.script->reply(200, order_json("LIMIT", "26", R"(,"timeInForce":"GTX")", "BUY", "0.010", 7));
  auto order = h->amend_order(kBtc, "7", dec("26.00"), std::nullopt);
  ASSERT_TRUE(order.ok()) << order.error().to_string();
  ASSERT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.request(0).method, HttpMethod::Get);
  EXPECT_EQ(h.path(0), "/fapi/v1/order");
  EXPECT_EQ(h.request(1).method, HttpMethod::Put);
  EXPECT_EQ(h.path(1), "/fapi/v1/order");
  EXPECT_EQ(h.params(1), "symbol=BTCUSDT&orderId=7&side=BUY&quantity=0.01&price=26");
  EXPECT_EQ(order->price, dec("26"));
  EXPECT_EQ(order->symbol, kBtc);

  // Without any price (a stop-market order) none is sent; futures types decode.
  h.script->reply(200, order_json("STOP_MARKET", "0", R"(,"stopPrice":"24")", "SELL", "1", 8));
  h.script->reply(200, order_json("STOP_MARKET", "0", R"(,"stopPrice":"24")", "SELL", "2", 8));
  auto stop = h->amend_order(kBtc, "8", std::nullopt, dec("2"));
  ASSERT_TRUE(stop.ok()) << stop.error().to_string();
  EXPECT_EQ(h.params(3), "symbol=BTCUSDT&orderId=8&side=SELL&quantity=2");
  EXPECT_EQ(stop->order_type, OrderType::StopMarket);

  h.script->reply(200, order_json("LIMIT", "25.5", "", "BUY"));
  h.script->reply(400, R"({"code":-5027,"msg":"No need to modify the order."})");
  EXPECT_EQ(h->amend_order(kBtc, "7", std::nullopt, std::nullopt).error().to_string(),
            "exchange error (code -5027): No need to modify the order.");
}

// ---- place_batch -----------------------------------------------------------------

TEST(BinanceAdvancedBatch, SpotPlacesEachRequestAndKeepsEveryOutcome) {
  auto h = make_signed_binance();
  h.script->reply(200, order_json("LIMIT", "25.5", "", "BUY", "0.01", 1));
  h.script->reply(400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})");
  const std::vector<OrderRequest> requests = {
      binance_order(OrderType::Limit, "25.5"),
      with(binance_order(OrderType::Limit, "25.5"), [](auto& r) { r.quantity = dec("0"); }),
      with(binance_order(OrderType::Market), [](auto& r) { r.post_only = true; }),
      binance_order(OrderType::Market),
  };
  auto got = h->place_batch(requests);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 4u);
  ASSERT_TRUE(got->at(0).ok());
  EXPECT_EQ(got->at(0)->id, "1");
  EXPECT_EQ(got->at(1).error().to_string(), "invalid order: quantity must be positive");
  EXPECT_EQ(got->at(2).error().to_string(), binance_refusal("post_only on an order type other than limit",
                                                            "Binance offers post-only only on limit orders"));
  EXPECT_EQ(got->at(3).error().to_string(), "insufficient balance");
  ASSERT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.path(0), "/api/v3/order");
  EXPECT_EQ(h.params(0),
            "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=25.5&timeInForce=GTC&newOrderRespType=RESULT");
  EXPECT_EQ(h.params(1), "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01&newOrderRespType=RESULT");

  auto empty = h->place_batch({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(h.sent(), 2u);
}

TEST(BinanceAdvancedBatch, FuturesSendsOneRequestWithFuturesTypes) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(200, "[" + order_json("LIMIT", "25.5", "", "BUY", "0.01", 5) +
                           R"(,{"code":-2019,"msg":"Margin is insufficient."},)" + R"({"code":1.5,"msg":"x"}])");
  const std::vector<OrderRequest> requests = {
      binance_order(OrderType::Limit, "25.50"),
      with(binance_order(OrderType::Market),
           [](auto& r) {
             r.side = Side::Sell;
             r.reduce_only = true;
           }),
      with(binance_order(OrderType::Limit, "25"), [](auto& r) { r.post_only = true; }),
  };
  auto got = h->place_batch(requests);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  ASSERT_EQ(h.sent(), 1u);
  EXPECT_EQ(h.request(0).method, HttpMethod::Post);
  EXPECT_EQ(
      h.request(0).url,
      "https://fapi.binance.com/fapi/v1/batchOrders?batchOrders="
      "%5B%7B%22price%22%3A%2225.5%22%2C%22quantity%22%3A%220.01%22%2C%22side%22%3A%22BUY%22%2C%22symbol%22%3A%"
      "22BTCUSDT%22%2C%22timeInForce%22%3A%22GTC%22%2C%22type%22%3A%22LIMIT%22%7D%2C%7B%22quantity%22%3A%220.01%22%"
      "2C%22reduceOnly%22%3A%22true%22%2C%22side%22%3A%22SELL%22%2C%22symbol%22%3A%22BTCUSDT%22%2C%22type%22%3A%"
      "22MARKET%22%7D%2C%7B%22price%22%3A%2225%22%2C%22quantity%22%3A%220.01%22%2C%22side%22%3A%22BUY%22%2C%"
      "22symbol%22%3A%22BTCUSDT%22%2C%22timeInForce%22%3A%22GTX%22%2C%22type%22%3A%22LIMIT%22%7D%5D&"
      "recvWindow=5000&timestamp=1700000000000&"
      "signature=cef17731c4326a793e2636fa05ce05ea888639294ebdf52a2ba90ab30ed959ae");
  ASSERT_EQ(got->size(), 3u);
  ASSERT_TRUE(got->at(0).ok()) << got->at(0).error().to_string();
  EXPECT_EQ(got->at(0)->id, "5");
  EXPECT_EQ(got->at(0)->symbol, kBtc);  // split from the reply
  EXPECT_EQ(got->at(1).error().kind, ErrorKind::OrderRejected);
  EXPECT_EQ(got->at(1).error().code, "-2019");
  EXPECT_EQ(got->at(1).error().to_string(), "order rejected by exchange (code -2019): Margin is insufficient.");
  // A fractional code is no failed leg: it is read as an order and fails as one.
  EXPECT_EQ(got->at(2).error().kind, ErrorKind::Deserialization);
  EXPECT_TRUE(contains(got->at(2).error().message, "missing field `orderId`")) << got->at(2).error().message;
}

TEST(BinanceAdvancedBatch, FuturesHedgeLegsCarryPositionSide) {
  auto h = make_signed_binance(MarketKind::UsdMFutures, PositionMode::Hedge);
  h.script->reply(200, "[]");
  auto got = h->place_batch({with(binance_order(OrderType::Market), [](auto& r) {
    r.side = Side::Sell;
    r.reduce_only = true;
  })});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(h.params(0),
            "batchOrders=%5B%7B%22positionSide%22%3A%22LONG%22%2C%22quantity%22%3A%220.01%22%2C%22side%22%3A%22SELL%"
            "22%2C%22symbol%22%3A%22BTCUSDT%22%2C%22type%22%3A%22MARKET%22%7D%5D");
}

// One entry per leg, in leg order, whatever the length of the venue's answer.
TEST(BinanceAdvancedBatch, FuturesGivesOneEntryPerLeg) {
  const std::string placed = order_json("LIMIT", "25.5", "", "BUY", "0.01", 5);
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(200, "[" + placed + "," + order_json("LIMIT", "1", "", "BUY", "1", 6) +
                           R"(,{"code":-2019,"msg":"Margin is insufficient."}])");
  auto longer = h->place_batch({binance_order(OrderType::Limit, "25.5")});
  ASSERT_TRUE(longer.ok()) << longer.error().to_string();
  ASSERT_EQ(longer->size(), 1u);
  ASSERT_TRUE(longer->at(0).ok());
  EXPECT_EQ(longer->at(0)->id, "5");

  h.script->reply(200, "[" + placed + "]");
  auto shorter = h->place_batch({binance_order(OrderType::Limit, "25.5"), binance_order(OrderType::Market)});
  ASSERT_TRUE(shorter.ok()) << shorter.error().to_string();
  ASSERT_EQ(shorter->size(), 2u);
  EXPECT_EQ(shorter->at(0)->id, "5");
  EXPECT_EQ(shorter->at(1).error(), toolkit::leg_without_answer());
  EXPECT_EQ(shorter->at(1).error().code, "no_answer");
}

TEST(BinanceAdvancedBatch, FuturesEmptyBatchStillSendsTheEmptyList) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(200, "[]");
  auto got = h->place_batch({});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  ASSERT_EQ(h.sent(), 1u);
  EXPECT_EQ(h.request(0).url,
            "https://fapi.binance.com/fapi/v1/batchOrders?batchOrders=%5B%5D&recvWindow=5000&timestamp=1700000000000&"
            "signature=dfff4619d684df1be57b6c322f0ec803656a759005459f3efd7361f3cb66bf18");
}

TEST(BinanceAdvancedBatch, FuturesRefusedLegFailsTheWholeCallBeforeSending) {
  const std::string post_only_tif =
      binance_refusal("post_only together with a non-GTC time-in-force",
                      "Binance futures marks post-only as timeInForce GTX, which takes the place of IOC and FOK");
  struct Case {
    OrderRequest refused;
    std::string error;
  };
  const std::vector<Case> cases = {
      {with(binance_order(OrderType::Limit, "1"),
            [](auto& r) {
              r.post_only = true;
              r.time_in_force = TimeInForce::Ioc;
            }),
       post_only_tif},
      {with(binance_order(OrderType::StopLimit, "1", "1"), [](auto& r) { r.post_only = true; }),
       binance_refusal("post_only on an order type other than limit", "Binance offers post-only only on limit orders")},
      {with(binance_order(OrderType::Market), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       binance_refusal("a FOK time-in-force on a market order",
                       "Binance accepts timeInForce only on the limit order types")},
  };
  for (const auto& c : cases) {
    // Without credentials too: the refusal comes first.
    for (bool creds : {true, false}) {
      auto h = make_signed_binance(MarketKind::UsdMFutures, PositionMode::OneWay, creds);
      auto got = h->place_batch({binance_order(OrderType::Limit, "1"), c.refused, binance_order(OrderType::Market)});
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().to_string(), c.error);
      EXPECT_EQ(h.sent(), 0u);
    }
  }
}

TEST(BinanceAdvancedBatch, FuturesReplyFailures) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(200, R"({"orderId":1})");
  auto object = h->place_batch({binance_order(OrderType::Market)});
  EXPECT_EQ(object.error().kind, ErrorKind::Deserialization);
  EXPECT_TRUE(contains(object.error().message, "expected a sequence")) << object.error().message;
  h.script->reply(400, R"({"code":-1102,"msg":"Mandatory parameter 'batchOrders' was not sent."})");
  EXPECT_EQ(h->place_batch({binance_order(OrderType::Market)}).error().to_string(),
            "exchange error (code -1102): Mandatory parameter 'batchOrders' was not sent.");
  // The quantity is left for the venue to judge, leg by leg.
  h.script->reply(200, R"([{"code":-4003,"msg":"Quantity less than or equal to zero."}])");
  auto zero = h->place_batch({with(binance_order(OrderType::Market), [](auto& r) { r.quantity = dec("0"); })});
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(contains(h.params(2), "%22quantity%22%3A%220%22"));
  EXPECT_EQ(zero->at(0).error().code, "-4003");
}

// ---- cancel_batch ----------------------------------------------------------------

// Spot has no batch cancel by id: each id is cancelled in order, every one tried,
// and the first failure is the answer.
TEST(BinanceAdvancedCancelBatch, SpotCancelsInOrderTriesEveryIdAndTheFirstFailureIsTheAnswer) {
  auto h = make_signed_binance();
  h.script->reply(200, "{}");
  h.script->reply(400, R"({"code":-2011,"msg":"Unknown order sent."})");
  h.script->reply(200, "{}");
  auto status = h->cancel_batch(kBtc, {"1", "2", "3"});
  EXPECT_EQ(status.error().to_string(), "exchange error (code -2011): Unknown order sent.");
  ASSERT_EQ(h.sent(), 3u);
  EXPECT_EQ(h.request(0).method, HttpMethod::Delete);
  EXPECT_EQ(h.path(0), "/api/v3/order");
  EXPECT_EQ(h.params(0), "symbol=BTCUSDT&orderId=1");
  EXPECT_EQ(h.params(1), "symbol=BTCUSDT&orderId=2");
  EXPECT_EQ(h.params(2), "symbol=BTCUSDT&orderId=3");

  EXPECT_TRUE(h->cancel_batch(kBtc, {}).ok());
  EXPECT_EQ(h.sent(), 3u);
}

TEST(BinanceAdvancedCancelBatch, FuturesSendsOneDeleteWithTheQuotedIds) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(
      200, "[" + order_json("LIMIT", "1", "", "BUY", "1", 1) + "," + order_json("LIMIT", "1", "", "BUY", "1", 2) + "]");
  ASSERT_TRUE(h->cancel_batch(kBtc, {"1", "2"}).ok());
  ASSERT_EQ(h.sent(), 1u);
  EXPECT_EQ(h.request(0).method, HttpMethod::Delete);
  EXPECT_EQ(h.request(0).url,
            "https://fapi.binance.com/fapi/v1/batchOrders?symbol=BTCUSDT&orderIdList=%5B%221%22%2C%222%22%5D&"
            "recvWindow=5000&timestamp=1700000000000&"
            "signature=3c1fdfc377142b936ef5a1aeb2c6e1d57de93b712932a0d0efbd21fad892f856");

  // Nothing to cancel sends nothing.
  EXPECT_TRUE(h->cancel_batch(kBtc, {}).ok());
  EXPECT_EQ(h.sent(), 1u);

  h.script->reply(400, R"({"code":-1121,"msg":"Invalid symbol."})");
  EXPECT_EQ(h->cancel_batch(kBtc, {"1"}).error().to_string(), "invalid symbol: Invalid symbol.");
}

// An answer that cannot be read says nothing of the orders: it is no success.
TEST(BinanceAdvancedCancelBatch, AnUnreadableAnswerIsADeserializationFailure) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  for (const char* body : {"not json", R"({"orderId":1})"}) {
    h.script->reply(200, body);
    const Status status = h->cancel_batch(kBtc, {"1"});
    ASSERT_FALSE(status.ok()) << body;
    EXPECT_EQ(status.error().kind, ErrorKind::Deserialization) << body;
  }
  // So is the Algo Service's answer to a cancel.
  for (const char* body : {"not json", "[]"}) {
    h.script->reply(200, body);
    const Status status = h->cancel_batch(kBtc, {"trigger:5"});
    ASSERT_FALSE(status.ok()) << body;
    EXPECT_EQ(status.error().kind, ErrorKind::Deserialization) << body;
  }
}

// DELETE /fapi/v1/batchOrders (developers.binance.com, USDS-M futures "Cancel Multiple
// Orders"): orderIdList "max length 10" ("最多支持10个订单"). A longer batch goes out in
// groups of ten, every group tried; the first refused id is the answer.
TEST(BinanceAdvancedCancelBatch, FuturesBatchesLongerThanTenGoInGroupsOfTen) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  std::vector<std::string> ids;
  for (int i = 1; i <= 23; ++i) ids.push_back(std::to_string(i));
  h.script->reply(200, R"([{"code":-2011,"msg":"Unknown order sent."}])")
      .reply(200, R"([{"orderId":11,"status":"CANCELED"}])")
      .reply(200, R"([{"orderId":21,"status":"CANCELED"}])");
  EXPECT_EQ(h->cancel_batch(kBtc, ids).error(), ExchangeError::order_rejected("-2011", "Unknown order sent."));
  ASSERT_EQ(h.sent(), 3u);
  EXPECT_EQ(h.params(0),
            "symbol=BTCUSDT&orderIdList=%5B%221%22%2C%222%22%2C%223%22%2C%224%22%2C%225%22%2C%226%22%2C%227%22%2C%"
            "228%22%2C%229%22%2C%2210%22%5D");
  EXPECT_TRUE(h.params(1).starts_with("symbol=BTCUSDT&orderIdList=%5B%2211%22%2C")) << h.params(1);
  EXPECT_EQ(h.params(2), "symbol=BTCUSDT&orderIdList=%5B%2221%22%2C%2222%22%2C%2223%22%5D");
}

// The first id the venue refused is the outcome, read as a refused batch leg is.
TEST(BinanceAdvancedCancelBatch, FuturesReportsAnIdTheVenueCouldNotCancel) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(200, "[" + order_json("LIMIT", "1", "", "BUY", "1", 1) +
                           R"(,{"code":-2011,"msg":"Unknown order sent."},{"code":-1,"msg":"later"}])");
  EXPECT_EQ(h->cancel_batch(kBtc, {"1", "2", "3"}).error(),
            ExchangeError::order_rejected("-2011", "Unknown order sent."));
  h.script->reply(200, R"([{"code":-2011}])");
  EXPECT_EQ(h->cancel_batch(kBtc, {"1"}).error(), ExchangeError::order_rejected("-2011", ""));
  // Only integer codes mark a failed id.
  h.script->reply(200, R"([{"code":1.5,"msg":"x"},{"orderId":2,"status":"CANCELED"}])");
  EXPECT_TRUE(h->cancel_batch(kBtc, {"1", "2"}).ok());
}

TEST(BinanceAdvancedCancelBatch, FuturesIdCannotNameFurtherOrders) {
  auto h = make_signed_binance(MarketKind::UsdMFutures);
  h.script->reply(200, "[]");
  ASSERT_TRUE(h->cancel_batch(kBtc, {R"(1","2)"}).ok());
  EXPECT_EQ(h.params(0), "symbol=BTCUSDT&orderIdList=%5B%221%5C%22%2C%5C%222%22%5D");
}

// ---- place_oco -------------------------------------------------------------------

OcoRequest oco() {
  OcoRequest r;
  r.symbol = kBtc;
  r.side = Side::Sell;
  r.quantity = dec("1.50");
  r.price = dec("31000.0");
  r.stop_price = dec("29000");
  return r;
}

TEST(BinanceAdvancedOco, SpotSendsTheListAndReadsItsReports) {
  auto h = make_signed_binance();
  h.script->reply(200, R"({"orderListId":0,"contingencyType":"OCO","orders":[],"orderReports":[)" +
                           order_json("STOP_LOSS_LIMIT", "28900", R"(,"stopPrice":"29000")", "SELL", "1.5", 2) + "," +
                           order_json("LIMIT_MAKER", "31000", "", "SELL", "1.5", 3) + "]}");
  auto full = oco();
  full.stop_limit_price = dec("28900");
  full.client_order_id = "my list";
  auto got = h->place_oco(full);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  ASSERT_EQ(h.sent(), 1u);
  EXPECT_EQ(h.request(0).method, HttpMethod::Post);
  EXPECT_EQ(h.path(0), "/api/v3/order/oco");
  EXPECT_EQ(h.params(0),
            "symbol=BTCUSDT&side=SELL&quantity=1.5&price=31000&stopPrice=29000&stopLimitPrice=28900&"
            "stopLimitTimeInForce=GTC&listClientOrderId=my%20list&newOrderRespType=RESULT");
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at(0).id, "2");
  EXPECT_EQ(got->at(0).order_type, OrderType::StopLimit);
  EXPECT_EQ(got->at(1).order_type, OrderType::Limit);
  EXPECT_EQ(got->at(1).symbol, kBtc);

  h.script->reply(200, R"({"orderReports":[]})");
  auto plain = h->place_oco(oco());
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->empty());
  EXPECT_EQ(h.params(1), "symbol=BTCUSDT&side=SELL&quantity=1.5&price=31000&stopPrice=29000&newOrderRespType=RESULT");
}

TEST(BinanceAdvancedOco, ValidationThenFuturesRefusalSendNothing) {
  const std::string futures_refusal =
      "exchange error (code unsupported): Binance USD-M futures has no OCO order-list; use separate take-profit / "
      "stop orders";
  struct Case {
    MarketKind market;
    OcoRequest req;
    std::string error;
  };
  auto edit = [](auto change) {
    OcoRequest r = oco();
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {MarketKind::Spot, edit([](auto& r) { r.quantity = dec("0"); }), "invalid order: quantity must be positive"},
      {MarketKind::Spot, edit([](auto& r) { r.price = dec("-1"); }), "invalid order: OCO prices must be positive"},
      {MarketKind::UsdMFutures, edit([](auto& r) { r.stop_price = dec("0"); }),
       "invalid order: OCO prices must be positive"},
      {MarketKind::Spot, edit([](auto& r) { r.stop_limit_price = dec("0"); }),
       "invalid order: stop limit price must be positive"},
      {MarketKind::UsdMFutures, oco(), futures_refusal},
  };
  for (const auto& c : cases) {
    auto h = make_signed_binance(c.market);
    EXPECT_EQ(h->place_oco(c.req).error().to_string(), c.error);
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(BinanceAdvancedOco, ReplyFailures) {
  auto h = make_signed_binance();
  for (const char* body : {R"({"orderReports":{}})", R"({"orders":[]})", "[]"}) {
    h.script->reply(200, body);
    EXPECT_EQ(h->place_oco(oco()).error().to_string(), "deserialization error: missing orderReports") << body;
  }
  h.script->reply(200, R"({"orderReports":[)" + order_json("LIMIT") + "," +
                           order_json("LIMIT").replace(order_json("LIMIT").find("NEW"), 3, "HOLD") + "]}");
  EXPECT_EQ(h->place_oco(oco()).error().message, "unknown status \"HOLD\"");
  h.script->reply(200, "<html>");
  EXPECT_EQ(h->place_oco(oco()).error().kind, ErrorKind::Deserialization);
  h.script->reply(400, R"({"code":-1013,"msg":"Filter failure: PRICE_FILTER"})");
  EXPECT_EQ(h->place_oco(oco()).error().to_string(), "exchange error (code -1013): Filter failure: PRICE_FILTER");
}

}  // namespace
}  // namespace rr
