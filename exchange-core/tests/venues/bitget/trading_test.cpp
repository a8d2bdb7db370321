// Bitget REST trading: order bodies on both markets and both position modes,
// the refusals that send nothing, placement replies, queries and balances.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/trigger_rows.hpp"
#include "venues/bitget/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");
constexpr MarketKind kSpot = MarketKind::Spot;
constexpr MarketKind kFutures = MarketKind::UsdMFutures;
constexpr PositionMode kOneWay = PositionMode::OneWay;
constexpr PositionMode kHedge = PositionMode::Hedge;

OrderRequest order(Side side, OrderType type, std::string_view qty, std::optional<std::string_view> price = {}) {
  OrderRequest request;
  request.symbol = kBtc;
  request.side = side;
  request.order_type = type;
  request.quantity = dec(qty);
  if (price) request.price = dec(*price);
  return request;
}

template <class F>
OrderRequest with(OrderRequest request, F&& change) {
  change(request);
  return request;
}

const std::string kGap(18, ' ');
std::string path_refusal(std::string_view feature, std::string_view reason) {
  return "exchange error (code unsupported): Bitget: " + std::string(feature) +
         " cannot be expressed on this order path (" + std::string(reason) + ");" + kGap +
         "sending the order without it would place a different order than requested";
}
const std::string kSpotReduce =
    path_refusal("reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce");
const std::string kPostOnlyTif = path_refusal("post_only together with a non-GTC time-in-force",
                                              "`post_only` is one of the values Bitget's `force` field takes");
const std::string kSpotMarketBuy = path_refusal(
    "a market buy on spot",
    "Bitget counts a spot market buy's size in the quote coin and has no form that counts it in the base coin");

// ---- order bodies ------------------------------------------------------------------

TEST(BitgetPlaceOrder, BodiesAreExact) {
  const auto limit_buy = order(Side::Buy, OrderType::Limit, "0.0100", "30000.50");
  const auto market_sell = order(Side::Sell, OrderType::Market, "1");
  const auto reduce = [](OrderRequest& r) { r.reduce_only = true; };
  const auto stop = [](std::string_view at) { return [at](OrderRequest& r) { r.stop_price = dec(at); }; };
  struct Case {
    const char* name;
    MarketKind market;
    PositionMode mode;
    OrderRequest request;
    const char* path;
    const char* body;
  } cases[] = {
      {"spot limit buy", kSpot, kOneWay, limit_buy, "/api/v2/spot/trade/place-order",
       R"({"force":"gtc","orderType":"limit","price":"30000.5","side":"buy","size":"0.01","symbol":"BTCUSDT"})"},
      {"spot market sell IOC with a price", kSpot, kOneWay,
       with(market_sell,
            [](auto& r) {
              r.time_in_force = TimeInForce::Ioc;
              r.price = dec("5.0");
            }),
       "/api/v2/spot/trade/place-order",
       R"({"force":"ioc","orderType":"market","price":"5","side":"sell","size":"1","symbol":"BTCUSDT"})"},
      {"post-only, stp and client id", kSpot, kOneWay,
       with(limit_buy,
            [](auto& r) {
              r.post_only = true;
              r.stp = SelfTradePrevention::ExpireBoth;
              r.client_order_id = "a\"b";
            }),
       "/api/v2/spot/trade/place-order",
       R"({"clientOid":"a\"b","force":"post_only","orderType":"limit","price":"30000.5","side":"buy","size":"0.01","stpMode":"cancel_both","symbol":"BTCUSDT"})"},
      {"stp maker and taker", kSpot, kOneWay,
       with(limit_buy,
            [](auto& r) {
              r.stp = SelfTradePrevention::ExpireMaker;
              r.time_in_force = TimeInForce::Fok;
            }),
       "/api/v2/spot/trade/place-order",
       R"({"force":"fok","orderType":"limit","price":"30000.5","side":"buy","size":"0.01","stpMode":"cancel_maker","symbol":"BTCUSDT"})"},
      {"futures one-way reduce-only", kFutures, kOneWay, with(market_sell, reduce), "/api/v2/mix/order/place-order",
       R"({"clientOid":"oclose-7","force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","reduceOnly":"YES","side":"sell","size":"1","symbol":"BTCUSDT"})"},
      {"futures one-way open", kFutures, kOneWay, market_sell, "/api/v2/mix/order/place-order",
       R"({"force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","side":"sell","size":"1","symbol":"BTCUSDT"})"},
      // Hedge mode names the position: selling off a long is "buy" + "close".
      {"futures hedge close of a long", kFutures, kHedge, with(market_sell, reduce), "/api/v2/mix/order/place-order",
       R"({"clientOid":"oclose-7","force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","side":"buy","size":"1","symbol":"BTCUSDT","tradeSide":"close"})"},
      {"futures hedge open", kFutures, kHedge, limit_buy, "/api/v2/mix/order/place-order",
       R"({"force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"limit","price":"30000.5","productType":"USDT-FUTURES","side":"buy","size":"0.01","symbol":"BTCUSDT","tradeSide":"open"})"},
      {"futures stop-limit", kFutures, kOneWay, with(order(Side::Buy, OrderType::StopLimit, "2", "10"), stop("9.50")),
       "/api/v2/mix/order/place-plan-order",
       R"({"marginCoin":"USDT","marginMode":"crossed","orderType":"limit","planType":"normal_plan","price":"10","productType":"USDT-FUTURES","side":"buy","size":"2","symbol":"BTCUSDT","triggerPrice":"9.5","triggerType":"mark_price"})"},
      {"futures hedge stop-market closing a short", kFutures, kHedge,
       with(with(order(Side::Buy, OrderType::StopMarket, "3"), stop("40000")), reduce),
       "/api/v2/mix/order/place-plan-order",
       R"({"clientOid":"oclose-7","marginCoin":"USDT","marginMode":"crossed","orderType":"market","planType":"normal_plan","productType":"USDT-FUTURES","side":"sell","size":"3","symbol":"BTCUSDT","tradeSide":"close","triggerPrice":"40000","triggerType":"mark_price"})"},
      {"spot stop-market sell", kSpot, kOneWay, with(order(Side::Sell, OrderType::StopMarket, "1"), stop("25000")),
       "/api/v2/spot/trade/place-plan-order",
       R"({"orderType":"market","side":"sell","size":"1","symbol":"BTCUSDT","triggerPrice":"25000","triggerType":"fill_price"})"},
      {"spot stop-limit buy with client id", kSpot, kOneWay,
       with(with(order(Side::Buy, OrderType::StopLimit, "1", "26000"), stop("25900")),
            [](auto& r) { r.client_order_id = "c1"; }),
       "/api/v2/spot/trade/place-plan-order",
       R"({"clientOid":"c1","executePrice":"26000","orderType":"limit","side":"buy","size":"1","symbol":"BTCUSDT","triggerPrice":"25900","triggerType":"fill_price"})"},
  };
  for (const auto& c : cases) {
    auto h = make_bitget({.market = c.market, .mode = c.mode});
    h->state().ids.seed(7);
    h.script->reply(200, bitget_ok(R"({"orderId":"1","clientOid":""})"));
    auto placed = h->place_order(c.request);
    ASSERT_TRUE(placed.ok()) << c.name << ": " << error_text(placed);
    ASSERT_EQ(h.sent(), 1u) << c.name;
    EXPECT_EQ(h.url(), std::string("https://api.bitget.com") + c.path) << c.name;
    EXPECT_EQ(h.body(), c.body) << c.name;
  }
}

TEST(BitgetPlaceOrder, RefusalsSendNothing) {
  const auto limit_buy = order(Side::Buy, OrderType::Limit, "1", "10");
  const auto stop_limit =
      with(order(Side::Sell, OrderType::StopLimit, "1", "10"), [](auto& r) { r.stop_price = dec("11"); });
  const std::string trigger_force = "Bitget's plan orders carry no `force` field";
  struct Case {
    const char* name;
    MarketKind market;
    OrderRequest request;
    std::string expected;
  } cases[] = {
      {"spot reduce-only", kSpot, with(limit_buy, [](auto& r) { r.reduce_only = true; }), kSpotReduce},
      {"spot reduce-only comes before validation", kSpot,
       with(order(Side::Sell, OrderType::Market, "0"), [](auto& r) { r.reduce_only = true; }), kSpotReduce},
      {"zero quantity", kFutures, order(Side::Buy, OrderType::Market, "0"), "invalid order: quantity must be positive"},
      {"limit without price", kSpot, order(Side::Buy, OrderType::Limit, "1"),
       "invalid order: limit order requires a price"},
      {"stop without stop price", kFutures, order(Side::Buy, OrderType::StopMarket, "1"),
       "invalid order: stop order requires a stop price"},
      {"spot market buy", kSpot, order(Side::Buy, OrderType::Market, "1"), kSpotMarketBuy},
      {"spot stop-market buy", kSpot,
       with(order(Side::Buy, OrderType::StopMarket, "1"), [](auto& r) { r.stop_price = dec("1"); }), kSpotMarketBuy},
      {"post-only IOC", kSpot,
       with(limit_buy,
            [](auto& r) {
              r.post_only = true;
              r.time_in_force = TimeInForce::Ioc;
            }),
       kPostOnlyTif},
      {"post-only market", kFutures,
       with(order(Side::Buy, OrderType::Market, "1"), [](auto& r) { r.post_only = true; }),
       path_refusal("post_only on a market order", "a market order takes liquidity and never rests on the book")},
      // The venue ignores `force` on a market order: FOK would be dropped.
      {"FOK market", kFutures,
       with(order(Side::Buy, OrderType::Market, "1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       path_refusal("a FOK time-in-force on a market order", "Bitget ignores `force` on a market order")},
      {"trigger with IOC", kFutures, with(stop_limit, [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
       path_refusal("a non-GTC time-in-force on a trigger order", trigger_force)},
      {"trigger post-only", kSpot, with(stop_limit, [](auto& r) { r.post_only = true; }),
       path_refusal("post_only on a trigger order", trigger_force)},
      {"trigger with stp", kFutures, with(stop_limit, [](auto& r) { r.stp = SelfTradePrevention::ExpireTaker; }),
       path_refusal("self-trade prevention on a trigger order", "Bitget's plan orders carry no `stpMode` field")},
  };
  for (const auto& c : cases) {
    auto h = make_bitget({.market = c.market});
    EXPECT_EQ(error_text(h->place_order(c.request)), c.expected) << c.name;
    EXPECT_EQ(h.sent(), 0u) << c.name;
  }
}

TEST(BitgetPlaceOrder, TheReturnedOrder) {
  auto plain = with(order(Side::Sell, OrderType::Limit, "0.5", "100"), [](auto& r) { r.client_order_id = "mine"; });
  auto h = make_bitget();
  h.script->reply(200, bitget_ok(R"({"orderId":"11","clientOid":"theirs"})"));
  auto placed = h->place_order(plain);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(*placed, (Order{"11", std::string("theirs"), kBtc, Side::Sell, OrderType::Limit, OrderStatus::New,
                            dec("0.5"), Decimal(), dec("100"), std::nullopt}));
  // An empty clientOid in the reply leaves none; the array form reads too.
  h.script->reply(200, bitget_ok(R"(["12",""])"));
  EXPECT_EQ(h->place_order(plain)->client_order_id, std::nullopt);
  // A plan order keeps the caller's id whatever the reply says.
  auto plan = with(order(Side::Sell, OrderType::StopMarket, "1"), [](auto& r) {
    r.stop_price = dec("5");
    r.client_order_id = "mine";
  });
  h.script->reply(200, bitget_ok(R"({"orderId":"13","clientOid":"other"})"));
  EXPECT_EQ(h->place_order(plan)->client_order_id, "mine");

  struct Case {
    const char* data;
    const char* expected;
  } cases[] = {
      {R"({"clientOid":"x"})", "deserialization error: missing order id"},
      {R"({"orderId":""})", "deserialization error: missing order id"},
      {"null", "deserialization error: invalid type: null, expected struct PlaceResult"},
      {R"({"orderId":5})", "deserialization error: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    h.script->reply(200, bitget_ok(c.data));
    EXPECT_EQ(error_text(h->place_order(plain)), c.expected) << c.data;
  }
  h.script->reply(400, R"({"code":"43012","msg":"balance"})");
  EXPECT_EQ(error_text(h->place_order(plain)), "insufficient balance");
}

// ---- cancel and queries ------------------------------------------------------------

TEST(BitgetCancelOrder, BodiesOnBothMarkets) {
  auto spot = make_bitget();
  spot.script->reply(200, bitget_ok(R"({"orderId":"7"})"));
  ASSERT_TRUE(spot->cancel_order(kBtc, "7").ok());
  EXPECT_EQ(spot.url(), "https://api.bitget.com/api/v2/spot/trade/cancel-order");
  EXPECT_EQ(spot.body(), R"({"orderId":"7","symbol":"BTCUSDT"})");

  auto futures = make_bitget({.market = kFutures});
  futures.script->reply(200, bitget_ok("null"));
  ASSERT_TRUE(futures->cancel_order(kBtc, "7\"").ok());
  EXPECT_EQ(futures.url(), "https://api.bitget.com/api/v2/mix/order/cancel-order");
  EXPECT_EQ(futures.body(), R"({"marginCoin":"USDT","orderId":"7\"","productType":"USDT-FUTURES","symbol":"BTCUSDT"})");
  futures.script->reply(400, R"({"code":"40034","msg":"order does not exist"})");
  EXPECT_EQ(error_text(futures->cancel_order(kBtc, "8")), "not found: order does not exist");
}

std::string row(std::string_view status, std::string_view extra = "") {
  return fmt::format(R"({{"symbol":"BTCUSDT","orderId":"9","clientOid":"","side":"sell","orderType":"limit",
      "status":"{}","size":"2","baseVolume":"0.5","price":"100","priceAvg":"99.5"{}}})",
                     status, extra);
}

TEST(BitgetQueryOrder, StatusesAndFields) {
  struct Case {
    const char* status;
    std::optional<OrderStatus> expected;
  } cases[] = {
      {"new", OrderStatus::New},           {"live", OrderStatus::New},
      {"init", OrderStatus::New},          {"partially_filled", OrderStatus::PartiallyFilled},
      {"filled", OrderStatus::Filled},     {"full_fill", OrderStatus::Filled},
      {"canceled", OrderStatus::Canceled}, {"cancelled", OrderStatus::Canceled},
      {"rejected", std::nullopt},          {"Filled", std::nullopt},
  };
  for (const auto& c : cases) {
    auto h = make_bitget();
    h.script->reply(200, bitget_ok("[" + row(c.status) + "]"));
    auto got = h->query_order(kBtc, "9");
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << c.status << ": " << error_text(got);
      EXPECT_EQ(got->status, *c.expected) << c.status;
    } else {
      EXPECT_EQ(error_text(got), fmt::format("deserialization error: unknown status \"{}\"", c.status));
    }
  }
}

TEST(BitgetQueryOrder, SpotAsksByIdAndKeepsTheRequestedSymbol) {
  auto h = make_bitget();
  h.script->reply(200, bitget_ok("[" + row("live") + "]"));
  const Symbol asked = Symbol::make("ETH", "USDT");
  auto got = h->query_order(asked, "9&x=1");
  ASSERT_TRUE(got.ok()) << error_text(got);
  EXPECT_EQ(h.url(), "https://api.bitget.com/api/v2/spot/trade/orderInfo?orderId=9%26x%3D1");
  EXPECT_EQ(*got, (Order{"9", std::nullopt, asked, Side::Sell, OrderType::Limit, OrderStatus::New, dec("2"), dec("0.5"),
                         dec("100"), dec("99.5")}));

  h.script->reply(200, bitget_ok("[]"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "9")), "not found: order 9");

  // A spot market buy is counted in the quote coin: its quantity is what it bought.
  h.script->reply(200, bitget_ok(R"([{"orderId":"3","side":"buy","orderType":"market","status":"filled",
      "size":"100","baseVolume":"0.0033","price":"0","priceAvg":"30100"}])"));
  auto bought = h->query_order(kBtc, "3");
  ASSERT_TRUE(bought.ok()) << error_text(bought);
  EXPECT_EQ(bought->quantity, dec("0.0033"));
  EXPECT_EQ(bought->filled_quantity, dec("0.0033"));
  EXPECT_EQ(bought->price, std::nullopt);

  struct Case {
    const char* data;
    const char* expected;
  } cases[] = {
      {R"([{"orderId":"1","side":"BUY","orderType":"limit","status":"live","size":"1"}])",
       "deserialization error: unknown side \"BUY\""},
      {R"([{"orderId":"1","side":"buy","orderType":"stop","status":"live","size":"1"}])",
       "deserialization error: unknown order type \"stop\""},
      {R"([{"orderId":"1","side":"buy","orderType":"limit","status":"live","size":""}])",
       "deserialization error: invalid decimal \"\": Invalid decimal: empty"},
      {R"([{"orderId":"1","side":"buy","orderType":"limit","status":"live","size":"1","baseVolume":"?"}])",
       "deserialization error: invalid decimal \"?\": Invalid decimal: unknown character"},
      {R"([{"orderId":"1","side":"buy","orderType":"limit","status":"live","size":"1","baseVolume":"","price":"0"}])",
       "<ok>"},
  };
  for (const auto& c : cases) {
    h.script->reply(200, bitget_ok(c.data));
    EXPECT_EQ(error_text(h->query_order(kBtc, "1")), c.expected) << c.data;
  }
}

TEST(BitgetQueryOrder, FuturesDetailIsOneRowAndAHedgeCloseTradesTheOtherWay) {
  auto h = make_bitget({.market = kFutures, .mode = kHedge});
  h.script->reply(200, bitget_ok(R"({"symbol":"BTCUSDT","orderId":"5","clientOid":"c","side":"buy",
      "orderType":"market","state":"filled","size":"1","baseVolume":"1","priceAvg":"30000","tradeSide":"close"})"));
  auto got = h->query_order(kBtc, "5");
  ASSERT_TRUE(got.ok()) << error_text(got);
  EXPECT_EQ(h.url(),
            "https://api.bitget.com/api/v2/mix/order/detail?symbol=BTCUSDT&productType=USDT-FUTURES&orderId=5");
  EXPECT_EQ(*got, (Order{"5", std::string("c"), kBtc, Side::Sell, OrderType::Market, OrderStatus::Filled, dec("1"),
                         dec("1"), std::nullopt, dec("30000")}));
  h.script->reply(200, bitget_ok("[]"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "5")),
            "deserialization error: invalid length 1, expected struct RawOrder with 10 elements");
}

constexpr const char* kNoSpotPlans = R"({"nextFlag":false,"idLessThan":"","orderList":[]})";
constexpr const char* kNoFuturesPlans = R"({"entrustedList":null,"endId":""})";

TEST(BitgetOpenOrders, SpotRowsNameTheirPairAndCarryThePriceInPriceAvg) {
  auto h = make_bitget();
  h.script->reply(200, bitget_ok(R"([
      {"symbol":"btcusdt","orderId":"1","side":"buy","orderType":"limit","status":"live","size":"1","priceAvg":"25000"},
      {"symbol":"FOOBAR","orderId":"2","side":"sell","orderType":"limit","status":"partially_filled","size":"3",
       "baseVolume":"1","priceAvg":"7"}])"));
  h.script->reply(200, bitget_ok(kNoSpotPlans));
  auto orders = h->open_orders(std::nullopt);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  EXPECT_EQ(h.url(0), "https://api.bitget.com/api/v2/spot/trade/unfilled-orders?limit=100");
  EXPECT_EQ(h.url(1), "https://api.bitget.com/api/v2/spot/trade/current-plan-order?limit=100");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0], (Order{"1", std::nullopt, kBtc, Side::Buy, OrderType::Limit, OrderStatus::New, dec("1"),
                                 Decimal(), dec("25000"), std::nullopt}));
  EXPECT_EQ((*orders)[1].symbol, Symbol::make("FOOBAR", ""));
  EXPECT_EQ((*orders)[1].price, dec("7"));

  h.script->reply(200, bitget_ok(R"([{"symbol":"ETHUSDT","orderId":"1","side":"buy","orderType":"limit",
      "status":"live","size":"1"},{"orderId":"2","side":"up","orderType":"limit","status":"live","size":"1"}])"));
  EXPECT_EQ(error_text(h->open_orders(kBtc)), "deserialization error: unknown side \"up\"");
  EXPECT_EQ(h.url(), "https://api.bitget.com/api/v2/spot/trade/unfilled-orders?symbol=BTCUSDT&limit=100");
}

TEST(BitgetOpenOrders, FuturesPendingPage) {
  auto h = make_bitget({.market = kFutures, .mode = kHedge});
  h.script->reply(200, bitget_ok(R"({"entrustedList":[
      {"symbol":"BTCUSDT","orderId":"1","side":"sell","orderType":"limit","status":"live","size":"1","price":"31000",
       "priceAvg":"","tradeSide":"close"},
      {"symbol":"ETHUSDT","orderId":"2","side":"sell","orderType":"limit","status":"live","size":"2","price":"2000",
       "tradeSide":"open"}],"endId":"2"})"));
  h.script->reply(200, bitget_ok(kNoFuturesPlans));
  auto orders = h->open_orders(std::nullopt);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  EXPECT_EQ(h.url(0), "https://api.bitget.com/api/v2/mix/order/orders-pending?productType=USDT-FUTURES&limit=100");
  EXPECT_EQ(h.url(1),
            "https://api.bitget.com/api/v2/mix/order/orders-plan-pending?planType=normal_plan&productType=USDT-FUTURES"
            "&limit=100");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].side, Side::Buy);  // closing a short buys
  EXPECT_EQ((*orders)[0].price, dec("31000"));
  EXPECT_EQ((*orders)[1].side, Side::Sell);
  EXPECT_EQ((*orders)[1].symbol, Symbol::make("ETH", "USDT"));

  for (const char* empty : {R"({"entrustedList":null,"endId":null})", "{}"}) {
    h.script->reply(200, bitget_ok(empty)).reply(200, bitget_ok(empty));
    auto none = h->open_orders(kBtc);
    ASSERT_TRUE(none.ok()) << empty << ": " << error_text(none);
    EXPECT_TRUE(none->empty());
  }
  EXPECT_EQ(h.url(),
            "https://api.bitget.com/api/v2/mix/order/orders-plan-pending?planType=normal_plan&productType=USDT-FUTURES"
            "&symbol=BTCUSDT&limit=100");
}

TEST(BitgetOpenOrders, EveryPageIsFollowed) {
  // A full page of rows `first`.. with the next page's end, then a short one.
  auto rows = [](int first, int count, std::string_view extra) {
    std::string text;
    for (int i = first; i < first + count; ++i)
      text += fmt::format(R"({}{{"symbol":"BTCUSDT","orderId":"{}","side":"buy","orderType":"limit",{}"size":"1",
          "price":"10"}})",
                          text.empty() ? "" : ",", i, extra);
    return text;
  };
  const std::string plain = R"("status":"live",)";
  const std::string plan = R"("status":"live","planStatus":"live","executePrice":"10",)";
  auto futures = make_bitget({.market = kFutures});
  futures.script->reply(200, bitget_ok(R"({"entrustedList":[)" + rows(1000, 100, plain) + R"(],"endId":"1099"})"))
      .reply(200, bitget_ok(R"({"entrustedList":[)" + rows(900, 1, plain) + R"(],"endId":"900"})"))
      .reply(200, bitget_ok(R"({"entrustedList":[)" + rows(2000, 100, plan) + R"(],"endId":"2099"})"))
      .reply(200, bitget_ok(kNoFuturesPlans));
  auto orders = futures->open_orders(kBtc);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  EXPECT_EQ(orders->size(), 201u);
  EXPECT_EQ(orders->at(100).id, "900");
  EXPECT_EQ(orders->at(101).id, "trigger:2000");
  EXPECT_EQ(futures.url(1),
            "https://api.bitget.com/api/v2/mix/order/orders-pending?productType=USDT-FUTURES&symbol=BTCUSDT"
            "&idLessThan=1099&limit=100");
  EXPECT_EQ(futures.url(3),
            "https://api.bitget.com/api/v2/mix/order/orders-plan-pending?planType=normal_plan&productType=USDT-FUTURES"
            "&symbol=BTCUSDT&idLessThan=2099&limit=100");

  // Spot plain pages end at their oldest id; plan pages say whether more follow.
  auto spot = make_bitget();
  spot.script->reply(200, bitget_ok("[" + rows(1000, 100, plain) + "]"))
      .reply(200, bitget_ok("[]"))
      .reply(200, bitget_ok(R"({"nextFlag":true,"idLessThan":"2099","orderList":[)" + rows(2000, 100, plan) + "]}"))
      .reply(200, bitget_ok(R"({"nextFlag":false,"idLessThan":"2100","orderList":[)" + rows(2100, 100, plan) + "]}"));
  orders = spot->open_orders(kBtc);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  EXPECT_EQ(orders->size(), 300u);
  EXPECT_EQ(spot.url(1),
            "https://api.bitget.com/api/v2/spot/trade/unfilled-orders?symbol=BTCUSDT&idLessThan=1099&limit=100");
  EXPECT_EQ(spot.url(3),
            "https://api.bitget.com/api/v2/spot/trade/current-plan-order?symbol=BTCUSDT&idLessThan=2099&limit=100");
  EXPECT_EQ(spot.sent(), 4u);

  // A venue that hands the same page again fails the listing rather than loop.
  auto looping = make_bitget({.market = kFutures});
  for (int i = 0; i < 2; ++i)
    looping.script->reply(200, bitget_ok(R"({"entrustedList":[)" + rows(1000, 100, plain) + R"(],"endId":"1099"})"));
  EXPECT_EQ(error_text(looping->open_orders(kBtc)), "deserialization error: open orders: the venue repeated a page");
}

// ---- plan orders by the id place_order returned -------------------------------------

// Rows as the venue documents them; an untriggered row may say "not_trigger".
constexpr const char* kSpotPlanRow =
    R"({"orderId":"1234","clientOid":"c9","symbol":"BTCUSDT","size":"2","executePrice":"101","triggerPrice":"100",
        "status":"not_trigger","orderType":"limit","side":"sell","planType":"amount","triggerType":"fill_price",
        "enterPointSource":"API","uTime":"1668134576563","cTime":"1668134576563"})";
constexpr const char* kFuturesPlanRow =
    R"({"planType":"normal_plan","symbol":"BTCUSDT","size":"3","orderId":"1234","clientOid":"c9","price":"",
        "executePrice":"0","callbackRatio":"","triggerPrice":"90","triggerType":"mark_price","planStatus":"live",
        "side":"sell","posSide":"net","marginCoin":"USDT","marginMode":"crossed","enterPointSource":"API",
        "tradeSide":"open","posMode":"one_way_mode","orderType":"market","cTime":"1","uTime":"1"})";

TEST(BitgetPlanOrders, ReachedByTheIdPlaceOrderReturnedAlsoInALaterProcess) {
  const std::string api = "https://api.bitget.com/api/v2";
  struct Case {
    MarketKind market;
    OrderRequest request;
    std::string cancel_url, cancel_body, cancel_reply;
    std::string query_url, query_reply;
    std::string plain_list, plan_list_url, plan_list;
    Order read;
  };
  const Case cases[] = {
      {kSpot, with(order(Side::Sell, OrderType::StopLimit, "2", "101"), [](auto& r) { r.stop_price = dec("100"); }),
       api + "/spot/trade/cancel-plan-order", R"({"orderId":"1234"})", R"({"result":"success"})",
       api + "/spot/trade/current-plan-order?symbol=BTCUSDT&limit=100",
       R"({"nextFlag":false,"idLessThan":"1234","orderList":[)" + std::string(kSpotPlanRow) + "]}",
       "[" + row("live") + "]", api + "/spot/trade/current-plan-order?symbol=BTCUSDT&limit=100",
       R"({"nextFlag":false,"idLessThan":"1234","orderList":[)" + std::string(kSpotPlanRow) + "]}",
       Order{"trigger:1234", std::string("c9"), kBtc, Side::Sell, OrderType::StopLimit, OrderStatus::New, dec("2"),
             Decimal(), dec("101"), std::nullopt}},
      {kFutures, with(order(Side::Sell, OrderType::StopMarket, "3"), [](auto& r) { r.stop_price = dec("90"); }),
       api + "/mix/order/cancel-plan-order",
       R"({"marginCoin":"USDT","orderIdList":[{"orderId":"1234"}],"planType":"normal_plan","productType":"USDT-FUTURES","symbol":"BTCUSDT"})",
       R"({"successList":[{"orderId":"1234","clientOid":"c9"}],"failureList":[]})",
       api + "/mix/order/orders-plan-pending?orderId=1234&planType=normal_plan&productType=USDT-FUTURES&symbol=BTCUSDT",
       R"({"entrustedList":[)" + std::string(kFuturesPlanRow) + R"(],"endId":"1234"})",
       R"({"entrustedList":[)" + row("live") + R"(],"endId":"9"})",
       api + "/mix/order/orders-plan-pending?planType=normal_plan&productType=USDT-FUTURES&symbol=BTCUSDT&limit=100",
       R"({"entrustedList":[)" + std::string(kFuturesPlanRow) + R"(],"endId":"1234"})",
       Order{"trigger:1234", std::string("c9"), kBtc, Side::Sell, OrderType::StopMarket, OrderStatus::New, dec("3"),
             Decimal(), std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto placing = make_bitget({.market = c.market});
    placing.script->reply(200, bitget_ok(R"({"orderId":"1234","clientOid":"c9"})"));
    Result<Order> placed = placing->place_order(c.request);
    ASSERT_TRUE(placed.ok()) << error_text(placed);
    ASSERT_EQ(placed->id, "trigger:1234");

    // Nothing is remembered between the calls: a fresh adapter holds only the id.
    auto h = make_bitget({.market = c.market});
    h.script->reply(200, bitget_ok(c.cancel_reply))
        .reply(200, bitget_ok(c.query_reply))
        .reply(200, bitget_ok(c.plain_list))
        .reply(200, bitget_ok(c.plan_list));
    ASSERT_TRUE(h->cancel_order(kBtc, placed->id).ok());
    EXPECT_EQ(h.url(0), c.cancel_url);
    EXPECT_EQ(h.body(0), c.cancel_body);
    EXPECT_EQ(h->query_order(kBtc, placed->id).value(), c.read);
    EXPECT_EQ(h.url(1), c.query_url);
    Result<std::vector<Order>> open = h->open_orders(kBtc);
    ASSERT_TRUE(open.ok()) << error_text(open);
    ASSERT_EQ(open->size(), 2u);
    EXPECT_EQ(open->at(0).id, "9");
    EXPECT_EQ(open->at(1), c.read);
    EXPECT_EQ(h.url(3), c.plan_list_url);
    EXPECT_EQ(h.sent(), 4u);
  }
}

TEST(BitgetPlanOrders, ACancelIsJudgedForTheOrderAsked) {
  struct Case {
    MarketKind market;
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {kSpot, R"({"result":"failure"})",
       R"(order rejected by exchange (code rejected): Bitget did not cancel plan order 1234: result "failure")"},
      {kSpot, "{}", R"(order rejected by exchange (code rejected): Bitget did not cancel plan order 1234: result "")"},
      {kFutures,
       R"({"successList":[],"failureList":[{"orderId":"1234","clientOid":"","errorMsg":"order not exist","errorCode":"40768"}]})",
       "order rejected by exchange (code 40768): order not exist"},
      {kFutures, R"({"successList":[],"failureList":[{"orderId":"1234","errorMsg":"gone","errorCode":"43001"}]})",
       "not found: gone"},
      // A success reply that does not name the order did not cancel it.
      {kFutures, R"({"successList":[{"orderId":"99"}],"failureList":[]})", "exchange error (code no_answer): "},
  };
  for (const Case& c : cases) {
    auto h = make_bitget({.market = c.market});
    h.script->reply(200, bitget_ok(c.data));
    const std::string got = error_text(h->cancel_order(kBtc, "trigger:1234"));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.data << ": " << got;
  }
}

TEST(BitgetPlanOrders, AnEndedOrderIsFoundInTheHistoryAndATriggeredOneFollowsTheOrderItPlaced) {
  const std::string api = "https://api.bitget.com/api/v2";
  const std::string executed =
      R"({"nextFlag":false,"idLessThan":"1234","orderList":[{"orderId":"1234","symbol":"BTCUSDT","size":"2",
          "executePrice":"101","status":"executed","orderType":"limit","side":"sell"}]})";
  auto spot = make_bitget();
  spot.script->reply(200, bitget_ok(kNoSpotPlans))
      .reply(200, bitget_ok(executed))
      .reply(200, bitget_ok(R"([{"orderId":"77","price":"101","type":"limit","status":"success"}])"))
      .reply(200, bitget_ok(R"([{"symbol":"BTCUSDT","orderId":"77","clientOid":"","side":"sell","orderType":"limit",
          "status":"filled","size":"2","baseVolume":"2","price":"101","priceAvg":"100.5"}])"));
  Result<Order> read = spot->query_order(kBtc, "trigger:1234");
  ASSERT_TRUE(read.ok()) << error_text(read);
  EXPECT_EQ(*read, (Order{"trigger:1234", std::nullopt, kBtc, Side::Sell, OrderType::StopLimit, OrderStatus::Filled,
                          dec("2"), dec("2"), dec("101"), dec("100.5")}));
  const int64_t now = kNow;
  EXPECT_EQ(spot.url(1),
            fmt::format("{}/spot/trade/history-plan-order?symbol=BTCUSDT&startTime={}&endTime={}&limit=100", api,
                        now - int64_t{90} * 24 * 3600 * 1000, now));
  EXPECT_EQ(spot.url(2), api + "/spot/trade/plan-sub-order?planOrderId=1234");
  EXPECT_EQ(spot.url(3), api + "/spot/trade/orderInfo?orderId=77");

  auto futures = make_bitget({.market = kFutures});
  futures.script->reply(200, bitget_ok(kNoFuturesPlans))
      .reply(200, bitget_ok(R"({"entrustedList":[{"orderId":"1234","symbol":"BTCUSDT","size":"3","side":"sell",
          "orderType":"market","planStatus":"cancelled"}],"endId":"1234"})"))
      .reply(200, bitget_ok(kNoFuturesPlans))
      .reply(200, bitget_ok(kNoFuturesPlans));
  read = futures->query_order(kBtc, "trigger:1234");
  ASSERT_TRUE(read.ok()) << error_text(read);
  EXPECT_EQ(read->status, OrderStatus::Canceled);
  EXPECT_EQ(futures.url(1), api +
                                "/mix/order/orders-plan-history?orderId=1234&planType=normal_plan"
                                "&productType=USDT-FUTURES&symbol=BTCUSDT");
  // Found nowhere: not found, under the id the caller holds.
  EXPECT_EQ(error_text(futures->query_order(kBtc, "trigger:1234")), "not found: order trigger:1234");
}

TEST(BitgetPlanOrders, AFiredFuturesPlanReadsAsTheOrderItPlacedAndNeverAsWaiting) {
  const std::string api = "https://api.bitget.com/api/v2";
  const std::string executed = R"({"entrustedList":[{"planType":"normal_plan","symbol":"BTCUSDT","size":"3",
      "orderId":"1234","price":"","executePrice":"0","triggerPrice":"90","planStatus":"executed","side":"sell",
      "tradeSide":"open","orderType":"market"}],"endId":"1234"})";
  const std::string detail = R"({"symbol":"BTCUSDT","orderId":"88","clientOid":"","side":"sell","orderType":"market",
      "state":"partially_filled","size":"3","baseVolume":"1","priceAvg":"89.5"})";
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // after the pending page and the history page
    const char* outcome;               // status, or the error text
  } cases[] = {
      {"followed",
       {R"([{"orderId":"88","price":"0","type":"market","status":"success"}])", detail},
       "partially_filled"},
      {"no order named",
       {R"([{"orderId":"","price":"0","type":"market","status":"fail"}])"},
       R"(deserialization error: order "trigger:1234" fired, and the order it placed could not be read)"},
  };
  for (const Case& c : cases) {
    auto h = make_bitget({.market = kFutures});
    h.script->reply(200, bitget_ok(kNoFuturesPlans)).reply(200, bitget_ok(executed));
    for (const std::string& reply : c.replies) h.script->reply(200, bitget_ok(reply));
    Result<Order> read = h->query_order(kBtc, "trigger:1234");
    EXPECT_EQ(read.ok() ? std::string(text(read->status)) : error_text(read), c.outcome) << c.name;
    EXPECT_EQ(h.sent(), 2 + c.replies.size()) << c.name;
    EXPECT_EQ(h.url(2),
              api + "/mix/order/plan-sub-order?planOrderId=1234&planType=normal_plan&productType=USDT-FUTURES")
        << c.name;
    if (read.ok()) {
      EXPECT_EQ(h.url(3), api + "/mix/order/detail?symbol=BTCUSDT&productType=USDT-FUTURES&orderId=88");
      EXPECT_EQ(read->id, "trigger:1234");
      EXPECT_EQ(read->filled_quantity, dec("1"));
    }
  }
}

TEST(BitgetPlanOrders, QuoteSizedAndFiredRowsNeitherFailTheListNorInventABaseSize) {
  // A spot plan buy placed elsewhere "by total" counts its size in USDT; a fired row no longer waits.
  auto h = make_bitget();
  h.script->reply(200, bitget_ok("[]")).reply(200, bitget_ok(R"({"nextFlag":false,"idLessThan":"3","orderList":[
          {"orderId":"1","symbol":"BTCUSDT","size":"50","executePrice":"0","triggerPrice":"100","status":"live",
           "orderType":"market","side":"buy","planType":"total"},
          {"orderId":"2","symbol":"BTCUSDT","size":"0.5","executePrice":"0","triggerPrice":"90","status":"live",
           "orderType":"market","side":"sell","planType":"amount"},
          {"orderId":"3","symbol":"BTCUSDT","size":"1","executePrice":"101","triggerPrice":"100",
           "status":"executed","orderType":"limit","side":"buy","planType":"amount"}]})"));
  expect_quote_sized_then_base_sized(h->open_orders(kBtc), kBtc, dec("0.5"));
}

// ---- balances ----------------------------------------------------------------------

TEST(BitgetBalances, RowsOnBothMarkets) {
  auto spot = make_bitget();
  spot.script->reply(200, bitget_ok(R"([{"coin":"BTC","available":"1.5","frozen":"0.5","locked":"9"},
                                        {"coin":"usdt","available":"","frozen":"null"}])"));
  auto got = spot->balances();
  ASSERT_TRUE(got.ok()) << error_text(got);
  EXPECT_EQ(spot.url(), "https://api.bitget.com/api/v2/spot/account/assets");
  EXPECT_EQ(*got, (std::vector<Balance>{{"BTC", dec("1.5"), dec("0.5")}, {"usdt", Decimal(), Decimal()}}));
  spot.script->reply(200, bitget_ok(R"([{"coin":"BTC","available":"lots"}])"));
  EXPECT_EQ(error_text(spot->balances()),
            "deserialization error: invalid decimal \"lots\": Invalid decimal: unknown character");

  auto futures = make_bitget({.market = kFutures});
  futures.script->reply(200, bitget_ok(R"([{"marginCoin":"USDT","available":"100.25","locked":"3","frozen":"9"}])"));
  auto margin = futures->balances();
  ASSERT_TRUE(margin.ok()) << error_text(margin);
  EXPECT_EQ(futures.url(), "https://api.bitget.com/api/v2/mix/account/accounts?productType=USDT-FUTURES");
  EXPECT_EQ(*margin, (std::vector<Balance>{{"USDT", dec("100.25"), dec("3")}}));
}

}  // namespace
}  // namespace rr
