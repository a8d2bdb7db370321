// KuCoin order placement, cancels, queries, open orders and balances.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "venues/kucoin/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

constexpr uint64_t kFirstId = 1734250000000;

OrderRequest order(OrderType type, Side side, std::string_view quantity, std::optional<std::string_view> price = {},
                   std::optional<std::string_view> stop = {}) {
  return kucoin_order(kBtcUsdt, type, side, quantity, price, stop);
}

// ---- bodies ------------------------------------------------------------------------

// KuCoin lists POST /api/v1/orders among its "Abandoned Endpoints" ("Add Order - Old": "It is recommended to
// use the POST /api/v1/hf/orders endpoint instead of this endpoint"); spot orders go there. Spot stop orders keep
// POST /api/v1/stop-order and futures orders the futures POST /api/v1/orders.
TEST(KuCoinPlaceOrder, BodiesAndPathsByMarket) {
  struct Case {
    const char* name;
    MarketKind market;
    uint32_t leverage;
    OrderRequest request;
    const char* path;
    const char* body;
  } cases[] = {
      {"spot limit", MarketKind::Spot, 1, order(OrderType::Limit, Side::Buy, "0.5", "30000"), "/api/v1/hf/orders",
       R"({"clientOid":"vara-1734250000000","price":"30000","side":"buy","size":"0.5","symbol":"BTC-USDT","type":"limit"})"},
      {"futures stop market", MarketKind::UsdMFutures, 5,
       with(order(OrderType::StopMarket, Side::Sell, "2", {}, "25000"),
            [](auto& r) { r.reduce_only = true, r.time_in_force = TimeInForce::Ioc; }),
       "/api/v1/orders",
       R"({"clientOid":"vara-1734250000000","leverage":"5","marginMode":"CROSS","reduceOnly":true,"side":"sell","size":"2","stop":"down","stopPrice":"25000","stopPriceType":"MP","symbol":"XBTUSDTM","type":"market"})"},
      {"spot stop limit", MarketKind::Spot, 1, order(OrderType::StopLimit, Side::Buy, "1", "101", "100"),
       "/api/v1/stop-order",
       R"({"clientOid":"vara-1734250000000","price":"101","side":"buy","size":"1","stop":"entry","stopPrice":"100","symbol":"BTC-USDT","type":"limit"})"},
      {"spot stop loss", MarketKind::Spot, 1, order(OrderType::StopMarket, Side::Sell, "1", {}, "90"),
       "/api/v1/stop-order",
       R"({"clientOid":"vara-1734250000000","side":"sell","size":"1","stop":"loss","stopPrice":"90","symbol":"BTC-USDT","type":"market"})"},
      {"futures stop limit", MarketKind::UsdMFutures, 1, order(OrderType::StopLimit, Side::Buy, "3", "101", "100"),
       "/api/v1/orders",
       R"({"clientOid":"vara-1734250000000","leverage":"1","marginMode":"CROSS","price":"101","side":"buy","size":"3","stop":"up","stopPrice":"100","stopPriceType":"MP","symbol":"XBTUSDTM","type":"limit"})"},
      {"market with a price", MarketKind::Spot, 1, order(OrderType::Market, Side::Sell, "1.2300", "5.500"),
       "/api/v1/hf/orders",
       R"({"clientOid":"vara-1734250000000","price":"5.5","side":"sell","size":"1.23","symbol":"BTC-USDT","type":"market"})"},
      {"post-only, stp, client id", MarketKind::Spot, 1,
       with(order(OrderType::Limit, Side::Buy, "1", "2"),
            [](auto& r) { r.post_only = true, r.stp = SelfTradePrevention::ExpireBoth, r.client_order_id = "abc"; }),
       "/api/v1/hf/orders",
       R"({"clientOid":"abc","postOnly":true,"price":"2","side":"buy","size":"1","stp":"CB","symbol":"BTC-USDT","type":"limit"})"},
      {"FOK and expire maker", MarketKind::Spot, 1,
       with(order(OrderType::Limit, Side::Buy, "1", "2"),
            [](auto& r) { r.time_in_force = TimeInForce::Fok, r.stp = SelfTradePrevention::ExpireMaker; }),
       "/api/v1/hf/orders",
       R"({"clientOid":"vara-1734250000000","price":"2","side":"buy","size":"1","stp":"CO","symbol":"BTC-USDT","timeInForce":"FOK","type":"limit"})"},
      {"futures IOC limit, expire taker", MarketKind::UsdMFutures, 1,
       with(order(OrderType::Limit, Side::Sell, "7", "2"),
            [](auto& r) { r.time_in_force = TimeInForce::Ioc, r.stp = SelfTradePrevention::ExpireTaker; }),
       "/api/v1/orders",
       R"({"clientOid":"vara-1734250000000","leverage":"1","marginMode":"CROSS","price":"2","side":"sell","size":"7","stp":"CN","symbol":"XBTUSDTM","timeInForce":"IOC","type":"limit"})"},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin({.market = c.market});
    h->state().ids.seed(kFirstId);
    if (c.market != MarketKind::Spot) {
      h.script->reply(200, kucoin_ok("true"));
      ASSERT_TRUE(h->set_leverage(kBtcUsdt, c.leverage).ok());
    }
    h.script->reply(200, kucoin_ok(R"({"orderId":"5bd6e9286d99522a52e458de"})"));
    auto placed = h->place_order(c.request);
    ASSERT_TRUE(placed.ok()) << c.name << ": " << error_text(placed);
    const HttpRequest& sent = h.script->last();
    EXPECT_EQ(sent.method, HttpMethod::Post) << c.name;
    EXPECT_EQ(sent.url, std::string(c.market == MarketKind::Spot ? kKuCoinSpotHost : kKuCoinFuturesHost) + c.path)
        << c.name;
    EXPECT_EQ(sent.body, c.body) << c.name;
    EXPECT_EQ(header_value(sent.headers, "Content-Type"), "application/json");
    Order expected;
    // A stop order is held under the trigger form of its id.
    expected.id = is_trigger(c.request.order_type) ? "trigger:5bd6e9286d99522a52e458de" : "5bd6e9286d99522a52e458de";
    expected.client_order_id = c.request.client_order_id ? *c.request.client_order_id : "vara-1734250000000";
    expected.symbol = kBtcUsdt;
    expected.side = c.request.side;
    expected.order_type = c.request.order_type;
    expected.quantity = c.request.quantity;  // as asked, not normalised
    expected.price = c.request.price;
    EXPECT_EQ(*placed, expected) << c.name;
  }
}

TEST(KuCoinPlaceOrder, GeneratedIdsCountUpAndTheVenueMustNameTheOrder) {
  auto h = make_kucoin();
  const OrderRequest limit = order(OrderType::Limit, Side::Buy, "1", "2");
  h.script->reply(200, kucoin_ok(R"({"orderId":"1"})")).reply(200, kucoin_ok(R"({"orderId":"2"})"));
  auto first = h->place_order(limit);
  auto second = h->place_order(limit);
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string a = *first->client_order_id, b = *second->client_order_id;
  ASSERT_TRUE(a.starts_with("vara-") && b.starts_with("vara-"));
  EXPECT_EQ(std::stoull(b.substr(5)), std::stoull(a.substr(5)) + 1);

  // An accepted order without an id is no order the caller can follow.
  h.script->reply(200, kucoin_ok("{}")).reply(200, kucoin_ok(R"("x")"));
  EXPECT_EQ(error_text(h->place_order(limit)), "deserialization error: missing order id");
  EXPECT_EQ(error_text(h->place_order(limit)),
            "deserialization error: invalid type: string \"x\", expected struct PlaceResult");
  h.script->reply(200, R"({"code":"200004","msg":"Balance insufficient!"})");
  EXPECT_EQ(error_text(h->place_order(limit)), "insufficient balance");
}

TEST(KuCoinPlaceOrder, RefusalsInOrderSendNothingAndTakeNoId) {
  const std::string reduce_only =
      "exchange error (code unsupported): KuCoin: reduce_only on a spot order cannot be expressed on this order path "
      "(spot holds balances, not positions, and has none to reduce);" +
      std::string(kBlanks18) + "sending the order without it would place a different order than requested";
  const std::string hedge =
      "exchange error (code unsupported): KuCoin Futures is one-way only; PositionMode::Hedge cannot be"
      "                           expressed on its orders";
  auto path = [](std::string_view feature, std::string_view reason) {
    return "exchange error (code unsupported): KuCoin: " + std::string(feature) +
           " cannot be expressed on this order path (" + std::string(reason) + ");" + std::string(kBlanks18) +
           "sending the order without it would place a different order than requested";
  };
  struct Case {
    MarketKind market;
    PositionMode mode;
    OrderRequest request;
    std::string error;
  } cases[] = {
      {MarketKind::Spot, PositionMode::Hedge,
       with(order(OrderType::Limit, Side::Buy, "0", "1"), [](auto& r) { r.reduce_only = true; }), reduce_only},
      {MarketKind::UsdMFutures, PositionMode::Hedge, order(OrderType::Limit, Side::Buy, "0", "1"), hedge},
      {MarketKind::CoinMFutures, PositionMode::Hedge, order(OrderType::Limit, Side::Buy, "1", "1"), hedge},
      {MarketKind::Spot, PositionMode::OneWay, order(OrderType::Limit, Side::Buy, "-1", "1"),
       "invalid order: quantity must be positive"},
      {MarketKind::Spot, PositionMode::OneWay, order(OrderType::Limit, Side::Buy, "1"),
       "invalid order: limit order requires a price"},
      {MarketKind::Spot, PositionMode::OneWay, order(OrderType::StopLimit, Side::Buy, "1", "0", "1"),
       "invalid order: price must be positive"},
      {MarketKind::Spot, PositionMode::OneWay, order(OrderType::StopMarket, Side::Buy, "1"),
       "invalid order: stop order requires a stop price"},
      {MarketKind::UsdMFutures, PositionMode::OneWay,
       with(order(OrderType::Limit, Side::Buy, "1", "1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       path("FOK time in force on a futures order", "KuCoin Futures takes GTC and IOC only")},
      {MarketKind::Spot, PositionMode::OneWay,
       with(order(OrderType::Market, Side::Buy, "1"), [](auto& r) { r.post_only = true; }),
       path("post_only on a market order", "a market order takes liquidity and never rests")},
      {MarketKind::Spot, PositionMode::OneWay,
       with(order(OrderType::Limit, Side::Buy, "1", "1"),
            [](auto& r) { r.post_only = true, r.time_in_force = TimeInForce::Ioc; }),
       path("post_only with an IOC or FOK time in force", "KuCoin ignores postOnly on an order that does not rest")},
      {MarketKind::Spot, PositionMode::OneWay,
       with(order(OrderType::Market, Side::Buy, "1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       path("FOK time in force on a market order", "KuCoin market orders take no time in force")},
      {MarketKind::UsdMFutures, PositionMode::OneWay, order(OrderType::Limit, Side::Buy, "1.5", "1"),
       "invalid order: quantity must be a whole number of contracts"},
      {MarketKind::CoinMFutures, PositionMode::OneWay, order(OrderType::Limit, Side::Buy, "1", "1"),
       kucoin_routing_refusal("coin-margined (inverse) futures")},
      {MarketKind::Margin, PositionMode::OneWay, order(OrderType::Limit, Side::Buy, "1", "1"),
       kucoin_routing_refusal("the margin market")},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin({.market = c.market, .position_mode = c.mode});
    h->state().ids.seed(kFirstId);
    EXPECT_EQ(error_text(h->place_order(c.request)), c.error);
    EXPECT_TRUE(h.script->requests.empty());
    if (c.market != MarketKind::CoinMFutures && c.market != MarketKind::Margin) {
      EXPECT_EQ(h->state().ids.next(), 1734250000000u) << c.error;
    }
  }
}

// ---- cancel and query --------------------------------------------------------------

// KuCoin "Cancel Order By OrderId": DELETE /api/v1/hf/orders/{orderId}, "symbol | String | Yes"; the classic
// DELETE /api/v1/orders/{orderId} is listed among the "Abandoned Endpoints" and still reaches orders placed there.
TEST(KuCoinCancel, DeletesTheHighFrequencyOrderWithItsPairAndTheIdEncoded) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok(R"({"orderId":"abc123"})")).reply(200, kucoin_ok(R"({"orderId":"x"})"));
  ASSERT_TRUE(h->cancel_order(kBtcUsdt, "abc123").ok());
  const HttpRequest& sent = h.script->requests[0];
  EXPECT_EQ(sent.method, HttpMethod::Delete);
  EXPECT_EQ(sent.url, "https://api.kucoin.com/api/v1/hf/orders/abc123?symbol=BTC-USDT");
  EXPECT_FALSE(sent.body.has_value());
  EXPECT_FALSE(header_value(sent.headers, "Content-Type").has_value());
  // "1700000000000DELETE/api/v1/hf/orders/abc123?symbol=BTC-USDT"
  EXPECT_EQ(header_value(sent.headers, "KC-API-SIGN"), "Nd03yOzr0/RReoyiwtem4Oi2kY+YvTs8ZX77iTx01D8=");

  // A caller's id cannot reach another path or add a query.
  ASSERT_TRUE(h->cancel_order(kBtcUsdt, "../x?y=1").ok());
  EXPECT_EQ(h.script->requests[1].url, "https://api.kucoin.com/api/v1/hf/orders/..%2Fx%3Fy%3D1?symbol=BTC-USDT");

  // An order placed on the classic endpoints before is cancelled there.
  const std::string not_exist = R"({"code":"400100","msg":"order not exist."})";
  h.script->reply(200, not_exist).reply(200, kucoin_ok(R"({"cancelledOrderIds":["old1"]})"));
  ASSERT_TRUE(h->cancel_order(kBtcUsdt, "old1").ok());
  EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v1/orders/old1");
  // "1700000000000DELETE/api/v1/orders/abc123": the classic path signs without a query.
  h.script->reply(200, not_exist).reply(200, kucoin_ok("{}"));
  ASSERT_TRUE(h->cancel_order(kBtcUsdt, "abc123").ok());
  EXPECT_EQ(header_value(h.script->last().headers, "KC-API-SIGN"), "TKX/EjXPAGfzVQm9tnE57FB0ROoxFhnkkyWSiAo2wfI=");

  // Known nowhere: the high-frequency answer, after the stop orders were asked too.
  h.script->reply(200, not_exist)
      .reply(200, R"({"code":"400100","msg":"classic: order not exist"})")
      .reply(200, R"({"code":"400100","msg":"stop: order not exist"})");
  EXPECT_EQ(error_text(h->cancel_order(kBtcUsdt, "nope")), "not found: order not exist.");
  EXPECT_EQ(h.path(), "/api/v1/stop-order/nope");
  // Any other refusal of the high-frequency cancel is the answer.
  h.script->reply(200, R"({"code":"400001","msg":"Missing symbol"})");
  EXPECT_EQ(error_text(h->cancel_order(kBtcUsdt, "o")), "exchange error (code 400001): Missing symbol");
  EXPECT_EQ(h.path(), "/api/v1/hf/orders/o");
}

TEST(KuCoinQueryOrder, StatusesAndConversions) {
  struct Case {
    const char* fields;
    const char* status;
  } cases[] = {
      {R"("active":true,"dealSize":"0.5")", "partially_filled"},
      {R"("active":true,"dealSize":"0")", "new"},
      {R"("active":true,"dealSize":"")", "new"},
      {R"("active":true)", "new"},
      {R"("active":false,"cancelExist":true,"dealSize":"0.5")", "canceled"},
      {R"("active":false,"cancelExist":false,"dealSize":"1")", "filled"},
      {R"("dealSize":"1")", "filled"},
  };
  // KuCoin "Get Order By OrderId": GET /api/v1/hf/orders/{orderId}?symbol={symbol}, whose order says
  // "active": true (the classic record said "isActive").
  for (const Case& c : cases) {
    auto h = make_kucoin();
    h.script->reply(200, kucoin_ok(std::string(R"({"id":"o1","side":"buy","type":"limit","size":"1","price":"10",)") +
                                   c.fields + "}"));
    auto queried = h->query_order(kBtcUsdt, "o1");
    ASSERT_TRUE(queried.ok()) << error_text(queried);
    EXPECT_EQ(text(queried->status), c.status) << c.fields;
    EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v1/hf/orders/o1?symbol=BTC-USDT");
  }
  {
    // An order the high-frequency side does not know is read from the classic endpoint.
    auto h = make_kucoin();
    h.script->reply(200, R"({"code":"400100","msg":"order not exist."})")
        .reply(200,
               kucoin_ok(R"({"id":"o1","side":"buy","type":"limit","size":"1","isActive":false,"cancelExist":true})"));
    auto classic = h->query_order(kBtcUsdt, "o1");
    ASSERT_TRUE(classic.ok()) << error_text(classic);
    EXPECT_EQ(classic->status, OrderStatus::Canceled);
    EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v1/orders/o1");
  }

  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200,
                  kucoin_ok(R"({"id":"o2","symbol":"XBTUSDTM","clientOid":"","side":"sell","type":"market","size":20,
                              "dealSize":3,"price":"0","isActive":true})"));
  auto futures = h->query_order(kEthUsdt, "o2");
  ASSERT_TRUE(futures.ok()) << error_text(futures);
  Order expected;
  expected.id = "o2";
  expected.symbol = kEthUsdt;  // the asked symbol, not the row's
  expected.side = Side::Sell;
  expected.order_type = OrderType::Market;
  expected.status = OrderStatus::PartiallyFilled;
  expected.quantity = dec("20");
  expected.filled_quantity = dec("3");
  EXPECT_EQ(*futures, expected);
  EXPECT_EQ(h.script->last().url, "https://api-futures.kucoin.com/api/v1/orders/o2");
}

TEST(KuCoinQueryOrder, RecordsThatDoNotConvert) {
  struct Case {
    const char* data;
    const char* error;
  } cases[] = {
      {R"({"id":"o","side":"BUY","type":"limit","size":"1"})", "unknown side \"BUY\""},
      {R"({"id":"o","side":"buy","type":"stop","size":"1"})", "unknown order type \"stop\""},
      {R"({"id":"o","side":"buy","type":"limit","size":""})", "invalid decimal \"\": Invalid decimal: empty"},
      {R"({"id":"o","side":"buy","type":"limit","size":"1","dealSize":"lots"})",
       "invalid decimal \"lots\": Invalid decimal: unknown character"},
      {R"({"id":"o","side":"buy","type":"limit","size":"1","price":"9x"})",
       "invalid decimal \"9x\": Invalid decimal: unknown character"},
      {R"({"id":"","side":"buy","type":"limit","size":"1"})", "missing order id"},
      {R"({"id":"o","side":"buy","type":"limit","size":"1","active":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"o","side":"buy","type":"limit","size":"1","active":true,"isActive":true})",
       "duplicate field `isActive`"},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin();
    h.script->reply(200, kucoin_ok(c.data));
    EXPECT_EQ(error_text(h->query_order(kBtcUsdt, "o")), std::string("deserialization error: ") + c.error) << c.data;
  }
  auto h = make_kucoin();
  h.script->reply(200, R"({"code":"404000","msg":"order not exist"})")
      .reply(200, R"({"code":"404000","msg":"classic: gone"})")
      .reply(200, R"({"code":"404000","msg":"stop: gone"})");
  EXPECT_EQ(error_text(h->query_order(kBtcUsdt, "o")), "not found: order not exist");
  EXPECT_EQ(h.path(), "/api/v1/stop-order/o");
}

// ---- open orders -------------------------------------------------------------------

// KuCoin "Get Open Orders": GET /api/v1/hf/orders/active, "symbol | String | Yes", answering a list of orders;
// "Get Symbols With Open Order": GET /api/v1/hf/orders/active/symbols answers {"symbols":[...]}.
TEST(KuCoinOpenOrders, QueriesAndRowSymbolsByMarket) {
  auto spot = make_kucoin();
  spot.script->reply(200, kucoin_ok(R"({"symbols":["ETH-BTC","XBTUSDTM"]})"))
      .reply(200, kucoin_ok(R"([
      {"id":"a","symbol":"ETH-BTC","side":"buy","type":"limit","size":"1","price":"0.05","active":true}])"))
      .reply(200, kucoin_ok(R"([
      {"id":"b","symbol":"XBTUSDTM","side":"sell","type":"limit","size":"2","price":"1","active":true}])"));
  for (int i = 0; i < 2; ++i) spot.script->reply(200, kucoin_ok(R"({"items":[]})"));
  auto all = spot->open_orders(std::nullopt);
  ASSERT_TRUE(all.ok()) << error_text(all);
  EXPECT_EQ(spot.script->requests[0].url, "https://api.kucoin.com/api/v1/hf/orders/active/symbols");
  EXPECT_EQ(spot.script->requests[1].url, "https://api.kucoin.com/api/v1/hf/orders/active?symbol=ETH-BTC");
  EXPECT_EQ(spot.script->requests[2].url, "https://api.kucoin.com/api/v1/hf/orders/active?symbol=XBTUSDTM");
  EXPECT_EQ(spot.script->requests[3].url, "https://api.kucoin.com/api/v1/stop-order");
  EXPECT_EQ(spot.script->requests[4].url, "https://api.kucoin.com/api/v3/oco/orders?pageSize=500&currentPage=1");
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].symbol, Symbol::make("ETH", "BTC"));
  EXPECT_EQ((*all)[0].status, OrderStatus::New);
  EXPECT_EQ((*all)[1].symbol, Symbol::make("XBTUSDTM", ""));
  spot.script->reply(200, kucoin_ok("[]"));
  for (int i = 0; i < 2; ++i) spot.script->reply(200, kucoin_ok(R"({"items":[]})"));
  ASSERT_TRUE(spot->open_orders(kEthUsdt).ok());
  EXPECT_EQ(spot.script->requests[5].url, "https://api.kucoin.com/api/v1/hf/orders/active?symbol=ETH-USDT");
  EXPECT_EQ(spot.script->requests[6].url, "https://api.kucoin.com/api/v1/stop-order?symbol=ETH-USDT");
  EXPECT_EQ(spot.script->requests[7].url,
            "https://api.kucoin.com/api/v3/oco/orders?pageSize=500&symbol=ETH-USDT&currentPage=1");

  // No pair with open orders: nothing more to ask on the order side.
  spot.script->reply(200, kucoin_ok(R"({"symbols":[]})"));
  for (int i = 0; i < 2; ++i) spot.script->reply(200, kucoin_ok(R"({"items":[]})"));
  auto none = spot->open_orders(std::nullopt);
  ASSERT_TRUE(none.ok()) << error_text(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(spot.script->requests[9].url, "https://api.kucoin.com/api/v1/stop-order");
  // One unreadable row fails the call.
  spot.script->reply(200, kucoin_ok(R"([{"id":"b","side":"hold","type":"limit","size":"1"}])"));
  EXPECT_EQ(error_text(spot->open_orders(kBtcUsdt)), "deserialization error: unknown side \"hold\"");

  auto futures = make_kucoin({.market = MarketKind::UsdMFutures});
  futures.script->reply(200, kucoin_ok(R"({"items":[{"id":"c","symbol":"XBTUSDTM","side":"buy","type":"limit","size":3,
                                              "dealSize":1,"price":"30000","isActive":true}]})"));
  for (int i = 0; i < 3; ++i) futures.script->reply(200, kucoin_ok(R"({"items":[]})"));
  auto rows = futures->open_orders(std::nullopt);
  ASSERT_TRUE(rows.ok()) << error_text(rows);
  EXPECT_EQ(futures.script->requests[0].url, "https://api-futures.kucoin.com/api/v1/orders?status=active");
  EXPECT_EQ(futures.script->requests[1].url, "https://api-futures.kucoin.com/api/v1/stopOrders");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].symbol, kBtcUsdt);
  EXPECT_EQ((*rows)[0].status, OrderStatus::PartiallyFilled);
  ASSERT_TRUE(futures->open_orders(kEthUsdt).ok());
  EXPECT_EQ(futures.script->requests[2].url,
            "https://api-futures.kucoin.com/api/v1/orders?status=active&symbol=ETHUSDTM");
  EXPECT_EQ(futures.script->requests[3].url, "https://api-futures.kucoin.com/api/v1/stopOrders?symbol=ETHUSDTM");
}

// `count` futures rows named `prefix` + number, from `first` on, as one page.
std::string futures_page(int first, int count, std::string_view prefix = "o", std::string_view skip = "") {
  std::string items;
  for (int i = first; i < first + count; ++i) {
    const std::string id = fmt::format("{}{}", prefix, i);
    if (id == skip) continue;
    items += (items.empty() ? "" : ",") +
             fmt::format(R"({{"id":"{}","side":"buy","type":"limit","size":"1","isActive":true}})", id);
  }
  return kucoin_ok(fmt::format(R"({{"totalPage":9,"items":[{}]}})", items));
}

TEST(KuCoinOpenOrders, EveryFuturesPageIsReadAndOneBadRowFailsTheCall) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  // A full page of 50 is followed by the next; the row before that one is
  // read in the smallest page the venue serves (10) to check nothing moved.
  h.script->reply(200, futures_page(0, 50))
      .reply(200, futures_page(50, 1))
      .reply(200, futures_page(40, 10))
      .reply(200, kucoin_ok(R"({"items":[]})"));
  auto orders = h->open_orders(kBtcUsdt);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  ASSERT_EQ(orders->size(), 51u);
  EXPECT_EQ(orders->back().id, "o50");
  EXPECT_EQ(h.script->requests[1].url,
            "https://api-futures.kucoin.com/api/v1/orders?status=active&symbol=XBTUSDTM&currentPage=2");
  EXPECT_EQ(h.script->requests[2].url,
            "https://api-futures.kucoin.com/api/v1/orders?pageSize=10&status=active&symbol=XBTUSDTM&currentPage=5");

  h.script->reply(200, kucoin_ok(R"({"items":[{"id":"a","side":"buy","type":"limit","size":"1","isActive":true},)"
                                 R"({"id":"b","side":"hold","type":"limit","size":"1"}]})"));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), "deserialization error: unknown side \"hold\"");
  h.script->reply(200, kucoin_ok(R"({"totalPage":1})"));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), "deserialization error: missing field `items`");
}

// KuCoin, "Get Stop Orders List": "Items are paginated and sorted to show the
// latest first." Order o3 ends after page 1 was read: o50 moves up onto page
// 1 and page 2 starts at o51; the listing is read again and o50 is listed.
TEST(KuCoinOpenOrders, AnOrderEndingWhileThePagesAreReadHidesNoLiveOrder) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, futures_page(0, 50))
      .reply(200, futures_page(51, 1))
      .reply(200, futures_page(41, 10))
      .reply(200, futures_page(0, 51, "o", "o3"))
      .reply(200, futures_page(51, 1))
      .reply(200, futures_page(41, 10))
      .reply(200, kucoin_ok(R"({"items":[]})"));
  auto orders = h->open_orders(kBtcUsdt);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  EXPECT_EQ(orders->size(), 51u);
  EXPECT_TRUE(std::any_of(orders->begin(), orders->end(), [](const Order& o) { return o.id == "o50"; }));
  EXPECT_FALSE(std::any_of(orders->begin(), orders->end(), [](const Order& o) { return o.id == "o3"; }));
  EXPECT_EQ(h.sent(), 7u);
}

TEST(KuCoinOpenOrders, AListingThatRepeatsItselfOrNeverEndsFails) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  for (int p = 0; p < 8; ++p) h.script->reply(200, futures_page(0, 50));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)),
            "deserialization error: open orders kept moving while it was read (4 readings)");
  EXPECT_EQ(h.sent(), 8u);
  auto endless = make_kucoin({.market = MarketKind::UsdMFutures});
  endless.script->reply(200, futures_page(0, 50));
  for (int p = 1; p < 50; ++p)
    endless.script->reply(200, futures_page(50 * p, 50)).reply(200, futures_page(50 * p - 10, 10));
  endless.script->reply(200, futures_page(2500, 50));
  EXPECT_EQ(error_text(endless->open_orders(std::nullopt)),
            "deserialization error: open orders did not end after 100 pages");
  EXPECT_EQ(endless.sent(), 100u);
}

// ---- stop orders -------------------------------------------------------------------

// A spot stop order as GET /api/v1/stop-order/{id} and its list give it.
std::string stop_row(std::string_view id, std::string_view status, std::string_view type = "limit") {
  return fmt::format(R"({{"id":"{}","symbol":"BTC-USDT","userId":"u","status":"{}","type":"{}","side":"sell",)"
                     R"("price":"{}","size":"0.5","funds":null,"stp":null,"timeInForce":"GTC","clientOid":"c1",)"
                     R"("stop":"loss","stopTriggerTime":null,"stopPrice":"90.00000000000000000000"}})",
                     id, status, type, type == "limit" ? "89.5" : "0");
}

constexpr std::string_view kStopId = "vs8hoo8q2ceshiue003b67c0";

TEST(KuCoinStopOrders, SpotStopIsCancelledQueriedAndListedOnItsOwnEndpoints) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok(fmt::format(R"({{"orderId":"{}"}})", kStopId)));
  auto placed = h->place_order(order(OrderType::StopLimit, Side::Sell, "0.5", "89.5", "90"));
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  const std::string held = "trigger:" + std::string(kStopId);
  EXPECT_EQ(placed->id, held);

  // Every call below would work as well from a later process: nothing is remembered.
  h.script->reply(200, kucoin_ok(fmt::format(R"({{"cancelledOrderIds":["{}"]}})", kStopId)));
  ASSERT_TRUE(h->cancel_order(kBtcUsdt, held).ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Delete);
  EXPECT_EQ(h.path(), "/api/v1/stop-order/" + std::string(kStopId));

  h.script->reply(200, kucoin_ok(stop_row(kStopId, "NEW")));
  auto queried = h->query_order(kBtcUsdt, held);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.path(), "/api/v1/stop-order/" + std::string(kStopId));
  Order expected;
  expected.id = held;
  expected.client_order_id = "c1";
  expected.symbol = kBtcUsdt;
  expected.side = Side::Sell;
  expected.order_type = OrderType::StopLimit;
  expected.status = OrderStatus::New;
  expected.quantity = dec("0.5");
  expected.price = dec("89.5");
  EXPECT_EQ(*queried, expected);

  h.script
      ->reply(200, kucoin_ok(R"([{"id":"5bd6e9286d99522a52e458de",
              "symbol":"BTC-USDT","side":"buy","type":"limit","size":"1","price":"80","active":true}])"))
      .reply(200, kucoin_ok(R"({"currentPage":1,"totalPage":1,"items":[)" + stop_row(kStopId, "NEW") + "," +
                            stop_row("vs2", "NEW", "market") + "]}"))
      .reply(200, kucoin_ok(R"({"items":[]})"));
  auto open = h->open_orders(kBtcUsdt);
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(h.script->requests[h.sent() - 2].url, "https://api.kucoin.com/api/v1/stop-order?symbol=BTC-USDT");
  ASSERT_EQ(open->size(), 3u);
  EXPECT_EQ((*open)[0].id, "5bd6e9286d99522a52e458de");
  EXPECT_EQ((*open)[1], expected);
  EXPECT_EQ((*open)[2].id, "trigger:vs2");
  EXPECT_EQ((*open)[2].order_type, OrderType::StopMarket);
  EXPECT_FALSE((*open)[2].price.has_value());

  // A batch cancels each kind on its own endpoint, in the caller's order.
  h.script->reply(200, kucoin_ok(R"({"orderId":"p1"})"))
      .reply(200, kucoin_ok(fmt::format(R"({{"cancelledOrderIds":["{}"]}})", kStopId)));
  ASSERT_TRUE(h->cancel_batch(kBtcUsdt, {"p1", held}).ok());
  EXPECT_EQ(url_path(h.script->requests[h.sent() - 2].url), "/api/v1/hf/orders/p1");
  EXPECT_EQ(h.path(), "/api/v1/stop-order/" + std::string(kStopId));
}

TEST(KuCoinStopOrders, SpotStopReadsBackAsItGot) {
  const std::string not_exist = R"({"code":"400100","msg":"order not exist."})";
  const std::string placed_row =
      fmt::format(R"({{"id":"{}","symbol":"BTC-USDT","side":"sell","type":"limit","size":"0.5","price":"89.5",)"
                  R"("dealSize":"0.2","isActive":{},"cancelExist":{},"stop":"loss","stopTriggered":true}})",
                  kStopId, "%a", "%c");
  auto placed = [&](bool active, bool cancelled) {
    std::string row = placed_row;
    row.replace(row.find("%a"), 2, active ? "true" : "false");
    row.replace(row.find("%c"), 2, cancelled ? "true" : "false");
    return kucoin_ok(row);
  };
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    const char* outcome;  // status, or the error text
  } cases[] = {
      {"waiting", {kucoin_ok(stop_row(kStopId, "NEW"))}, "new"},
      {"fired, part filled", {kucoin_ok(stop_row(kStopId, "TRIGGERED")), placed(true, false)}, "partially_filled"},
      // Whatever it became, it no longer waits.
      {"fired, the book no longer has it",
       {kucoin_ok(stop_row(kStopId, "TRIGGERED")), not_exist, not_exist},
       "deserialization error: order \"trigger:vs8hoo8q2ceshiue003b67c0\" fired, and the order it placed could not "
       "be read"},
      {"left the stop list, filled", {not_exist, placed(false, false)}, "filled"},
      {"left the stop list, cancelled", {not_exist, placed(false, true)}, "canceled"},
      {"known nowhere", {not_exist, not_exist, not_exist}, "not found: order not exist."},
      // The same code for a bad request is no "unknown order": nothing else is asked.
      {"refused", {R"({"code":"400100","msg":"Invalid orderId"})"}, "invalid order: Invalid orderId (code 400100)"},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin();
    for (const std::string& reply : c.replies) h.script->reply(200, reply);
    auto queried = h->query_order(kBtcUsdt, "trigger:" + std::string(kStopId));
    EXPECT_EQ(queried.ok() ? std::string(text(queried->status)) : error_text(queried), c.outcome) << c.name;
    EXPECT_EQ(h.sent(), c.replies.size()) << c.name;
    if (queried.ok()) {
      EXPECT_EQ(queried->id, "trigger:" + std::string(kStopId)) << c.name;
      EXPECT_EQ(queried->order_type, OrderType::StopLimit) << c.name;
    }
  }

  // An id taken from the venue's own pages reaches the stop order too.
  auto h = make_kucoin();
  h.script->reply(200, not_exist).reply(200, not_exist).reply(200, kucoin_ok(stop_row(kStopId, "NEW")));
  auto bare = h->query_order(kBtcUsdt, kStopId);
  ASSERT_TRUE(bare.ok()) << error_text(bare);
  EXPECT_EQ(bare->id, "trigger:" + std::string(kStopId));
  EXPECT_EQ(h.sent(), 3u);
}

TEST(KuCoinStopOrders, SpotStopCancelIsJudgedForItsOwnId) {
  const std::string held = "trigger:" + std::string(kStopId);
  const std::string not_exist = R"({"code":"400100","msg":"order not exist."})";
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    const char* outcome;  // "" for success
    const char* last_path;
  } cases[] = {
      {"cancelled", {kucoin_ok(fmt::format(R"({{"cancelledOrderIds":["{}"]}})", kStopId))}, "", "/api/v1/stop-order/"},
      // Refused, the stop may have fired: the book does not know the id either, so the refusal stands.
      {"another order cancelled",
       {kucoin_ok(R"({"cancelledOrderIds":["vs9"]})"), not_exist, not_exist},
       "order rejected by exchange (code cancel): KuCoin did not cancel stop order vs8hoo8q2ceshiue003b67c0",
       "/api/v1/orders/"},
      {"fired: cancelled in the book", {not_exist, kucoin_ok("{}")}, "", "/api/v1/hf/orders/"},
      {"known nowhere", {not_exist, not_exist, not_exist}, "not found: order not exist.", "/api/v1/orders/"},
      {"bad request",
       {R"({"code":"400100","msg":"Invalid orderId"})"},
       "invalid order: Invalid orderId (code 400100)",
       "/api/v1/stop-order/"},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin();
    for (const std::string& reply : c.replies) h.script->reply(200, reply);
    Status outcome = h->cancel_order(kBtcUsdt, held);
    EXPECT_EQ(outcome.ok() ? std::string() : error_text(outcome), c.outcome) << c.name;
    EXPECT_EQ(h.path(), c.last_path + std::string(kStopId)) << c.name;
    EXPECT_EQ(h.sent(), c.replies.size()) << c.name;
  }
  // No in-place change of a stop order either.
  auto h = make_kucoin();
  EXPECT_EQ(error_text(h->amend_order(kBtcUsdt, held, dec("1"), std::nullopt)),
            "exchange error (code unsupported): KuCoin has no in-place amend; cancel and re-place the order");
  EXPECT_EQ(h.sent(), 0u);
}

TEST(KuCoinStopOrders, FuturesStopsShareTheOrderEndpointsAndListApart) {
  // As GET /api/v1/stopOrders gives an untriggered stop order.
  const std::string waiting =
      R"({"id":"622076e79f12700001f84138","symbol":"XBTUSDTM","type":"limit","side":"sell","price":"32000","size":2,)"
      R"("value":"0","dealValue":"0","dealSize":0,"stp":"","stop":"down","stopPriceType":"TP","stopTriggered":null,)"
      R"("stopPrice":"3000","timeInForce":"GTC","clientOid":null,"isActive":true,"cancelExist":false,"status":"open"})";
  const std::string held = "trigger:622076e79f12700001f84138";
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, kucoin_ok(R"({"orderId":"622076e79f12700001f84138"})"));
  auto placed = h->place_order(order(OrderType::StopLimit, Side::Sell, "2", "32000", "3000"));
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(placed->id, held);

  h.script->reply(200, kucoin_ok(R"({"cancelledOrderIds":["622076e79f12700001f84138"]})"));
  ASSERT_TRUE(h->cancel_order(kBtcUsdt, held).ok());
  EXPECT_EQ(h.script->last().url, "https://api-futures.kucoin.com/api/v1/orders/622076e79f12700001f84138");

  Order expected;
  expected.id = held;
  expected.symbol = kBtcUsdt;
  expected.side = Side::Sell;
  expected.order_type = OrderType::StopLimit;
  expected.status = OrderStatus::New;
  expected.quantity = dec("2");
  expected.price = dec("32000");
  h.script->reply(200, kucoin_ok(waiting));
  auto queried = h->query_order(kBtcUsdt, held);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(*queried, expected);
  EXPECT_EQ(h.path(), "/api/v1/orders/622076e79f12700001f84138");

  // The order endpoint not knowing it yet, the untriggered list does.
  h.script->reply(200, R"({"code":"404000","msg":"order not exist"})")
      .reply(200, kucoin_ok(R"({"currentPage":1,"totalPage":1,"items":[)" + waiting + "]}"));
  queried = h->query_order(kBtcUsdt, held);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(*queried, expected);
  EXPECT_EQ(h.script->last().url, "https://api-futures.kucoin.com/api/v1/stopOrders?symbol=XBTUSDTM");

  // Fired: the same id, read from the order endpoint with the venue's status.
  std::string fired = waiting;
  fired.replace(fired.find(R"("dealSize":0)"), 12, R"("dealSize":2)");
  fired.replace(fired.find(R"("stopTriggered":null)"), 20, R"("stopTriggered":true)");
  fired.replace(fired.find(R"("isActive":true)"), 15, R"("isActive":false)");
  h.script->reply(200, kucoin_ok(fired));
  queried = h->query_order(kBtcUsdt, held);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(queried->status, OrderStatus::Filled);
  EXPECT_EQ(queried->id, held);

  // Listed beside the plain orders, once even when both lists carry it.
  h.script
      ->reply(200, kucoin_ok(R"({"items":[{"id":"c","symbol":"XBTUSDTM","side":"buy","type":"limit","size":3,
                                           "dealSize":0,"price":"30000","isActive":true},)" +
                             waiting + "]}"))
      .reply(200, kucoin_ok(R"({"items":[)" + waiting + "]}"));
  auto open = h->open_orders(std::nullopt);
  ASSERT_TRUE(open.ok()) << error_text(open);
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].id, "c");
  EXPECT_EQ((*open)[1], expected);
}

// ---- balances ----------------------------------------------------------------------

// KuCoin "Get Account List - Spot": GET /api/v1/accounts, "type | String | No | Account type main、trade、margin、
// trade_hf"; the spot orders trade from the high-frequency account (trade_hf), which the trading account's rows alone
// leave out.
TEST(KuCoinBalances, SpotTradingAndHighFrequencyRowsAndFuturesOverview) {
  auto spot = make_kucoin();
  spot.script->reply(
      200, kucoin_ok(R"([{"id":"1","currency":"BTC","type":"trade","balance":"1.5","available":"1.2","holds":"0.3"},
                         {"id":"2","currency":"USDT","type":"main","balance":"9","available":"9","holds":"0"},
                         {"id":"3","currency":"USDT","type":"trade_hf","available":"","holds":"null"},
                         {"id":"4","currency":"BTC","type":"trade_hf","balance":"2.5","available":"2","holds":"0.5"},
                         {"id":"5","currency":"ETH","type":"margin","available":"4","holds":"0"},
                         {"currency":"KCS","type":"trade"}])"));
  auto rows = spot->balances();
  ASSERT_TRUE(rows.ok()) << error_text(rows);
  EXPECT_EQ(spot.script->last().url, "https://api.kucoin.com/api/v1/accounts");
  // One row a coin, both spot accounts added; the main and margin accounts trade nothing here.
  EXPECT_EQ(*rows,
            (std::vector<Balance>{
                {"BTC", dec("3.2"), dec("0.8")}, {"USDT", Decimal(), Decimal()}, {"KCS", Decimal(), Decimal()}}));
  // An account that is all high-frequency.
  spot.script->reply(200, kucoin_ok(R"([{"currency":"USDT","type":"trade_hf","available":"10.5","holds":"1"}])"));
  rows = spot->balances();
  ASSERT_TRUE(rows.ok()) << error_text(rows);
  EXPECT_EQ(*rows, (std::vector<Balance>{{"USDT", dec("10.5"), dec("1")}}));
  // An amount that is there but does not read is no zero balance.
  spot.script->reply(200, kucoin_ok(R"([{"currency":"BTC","type":"trade_hf","available":"1","holds":"abc"}])"));
  EXPECT_EQ(error_text(spot->balances()),
            "deserialization error: invalid decimal \"abc\": Invalid decimal: unknown character");
  spot.script->reply(200, kucoin_ok(R"({"currency":"BTC"})"));
  EXPECT_EQ(error_text(spot->balances()), "deserialization error: invalid type: map, expected a sequence");
  // A sum beyond the decimal's range fails rather than wrap.
  spot.script->reply(200, kucoin_ok(R"([{"currency":"BTC","type":"trade","available":"79228162514264337593543950335"},
                                        {"currency":"BTC","type":"trade_hf","available":"79228162514264337593543950335"}])"));
  EXPECT_EQ(error_text(spot->balances()), "deserialization error: balance out of range");

  auto futures = make_kucoin({.market = MarketKind::UsdMFutures});
  futures.script->reply(200,
                        kucoin_ok(R"({"accountEquity":99.8999305281,"unrealisedPNL":0,"marginBalance":99.8999305281,
                                    "positionMargin":10.5,"orderMargin":1.25,"frozenFunds":0,
                                    "availableBalance":88.1499305281,"currency":"USDT"})"));
  auto overview = futures->balances();
  ASSERT_TRUE(overview.ok()) << error_text(overview);
  EXPECT_EQ(futures.script->last().url, "https://api-futures.kucoin.com/api/v1/account-overview?currency=USDT");
  EXPECT_EQ(*overview, (std::vector<Balance>{{"USDT", dec("88.1499305281"), dec("11.75")}}));
}

// ---- WebSocket order entry ------------------------------------------------------------

TEST(KuCoinWsExecution, RefusedOnEveryMarketWithoutAnyRequest) {
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures, MarketKind::CoinMFutures}) {
    auto h = make_kucoin({.market = market, .credentials = false});
    EXPECT_EQ(error_text(h->place_order_ws(order(OrderType::Limit, Side::Buy, "1", "1"))),
              "exchange error (code unsupported): KuCoin has no WebSocket order-entry API; place orders over REST "
              "(POST /api/v1/orders)");
    EXPECT_EQ(error_text(h->cancel_order_ws(kBtcUsdt, "1")),
              "exchange error (code unsupported): KuCoin has no WebSocket order-entry API; cancel orders over REST "
              "(DELETE /api/v1/orders/{orderId})");
    EXPECT_TRUE(h.script->requests.empty());
    EXPECT_TRUE(h.hub->urls.empty());
  }
}

}  // namespace
}  // namespace rr
