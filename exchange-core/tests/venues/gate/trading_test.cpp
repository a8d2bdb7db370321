// Gate order placement on its four paths, and the order queries, cancels and
// balances.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/trigger_rows.hpp"
#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

const Symbol kBtc = Symbol::make("BTC", "USDT");

constexpr std::string_view kSpotAnswer =
    R"({"id":"123","text":"t-abc","side":"buy","type":"limit","status":"open","amount":"1.5","left":"1.5",
        "price":"100"})";
constexpr std::string_view kFuturesAnswer = R"({"id":456,"size":-3,"left":3,"price":"100.5","status":"open"})";

OrderRequest order(OrderType type, Side side, std::string_view quantity, std::optional<std::string_view> price = {}) {
  OrderRequest request;
  request.symbol = kBtc;
  request.side = side;
  request.order_type = type;
  request.quantity = dec(quantity);
  if (price) request.price = dec(*price);
  return request;
}

std::string unsupported(std::string_view feature, std::string_view reason) {
  return unsupported_on_order_path("Gate", feature, reason).to_string();
}

// ---- spot ------------------------------------------------------------------------

TEST(GateSpotOrders, LimitBodyIsSortedCompactAndSigned) {
  auto h = make_gate();
  h.script->reply(201, std::string(kSpotAnswer));
  OrderRequest request = order(OrderType::Limit, Side::Buy, "1.50", "100.0");
  request.client_order_id = "abc";
  Result<Order> placed = h->place_order(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(*placed, (Order{"123", "t-abc", kBtc, Side::Buy, OrderType::Limit, OrderStatus::New, dec("1.5"), dec("0"),
                            dec("100"), std::nullopt}));
  const HttpRequest& sent = h.script->last();
  EXPECT_EQ(sent.method, HttpMethod::Post);
  EXPECT_EQ(sent.url, "https://api.gateio.ws/api/v4/spot/orders");
  EXPECT_EQ(sent.body,
            R"({"amount":"1.5","currency_pair":"BTC_USDT","price":"100","side":"buy","text":"t-abc","type":"limit"})");
  EXPECT_EQ(fixtures::header_value(sent.headers, "Content-Type"), "application/json");
}

// The body written on the stack against the tree writer's text of the same
// object, where a caller's text needs an escape or does not fit.
TEST(GateSpotOrders, BodyTextIsTheObjectsText) {
  struct Case {
    std::string client;
    std::string quantity;
  };
  const Case cases[] = {
      {"abc", "0.01"},
      {"q\"uote", "1"},
      {"back\\slash", "1"},
      {std::string("ctl\x01"), "1"},
      {"caf\xc3\xa9", "1"},
      {std::string(300, 'x'), "1"},
      {std::string(330, 'y'), "123456789012345678.123456789012"},
      {"", "79228162514264337593543950335"},
  };
  for (const Case& c : cases) {
    OrderRequest request = order(OrderType::Limit, Side::Sell, c.quantity, "30000.50");
    request.client_order_id = c.client;
    request.stp = SelfTradePrevention::ExpireBoth;
    for (const std::optional<std::string_view> tif :
         {std::optional<std::string_view>(), std::optional<std::string_view>("poc")}) {
      OrderBodyRoom room;
      EXPECT_EQ(order_body_text(request, tif, room), json::write(order_body(request, tif))) << c.client;
    }
  }
}

TEST(GateSpotOrders, TimeInForceSelfTradeAndClientTexts) {
  struct Case {
    OrderRequest request;
    std::string body;
  };
  OrderRequest post_only = order(OrderType::Limit, Side::Sell, "1", "2");
  post_only.post_only = true;
  post_only.stp = SelfTradePrevention::ExpireMaker;
  OrderRequest ioc = order(OrderType::Limit, Side::Buy, "1", "2");
  ioc.time_in_force = TimeInForce::Ioc;
  ioc.stp = SelfTradePrevention::ExpireTaker;
  ioc.client_order_id = "t-x";
  OrderRequest fok = order(OrderType::Limit, Side::Buy, "1", "2");
  fok.time_in_force = TimeInForce::Fok;
  fok.stp = SelfTradePrevention::ExpireBoth;
  fok.client_order_id = "t";
  OrderRequest market_sell = order(OrderType::Market, Side::Sell, "0.5", "9");
  market_sell.client_order_id = "";
  OrderRequest market_fok = order(OrderType::Market, Side::Sell, "0.5");
  market_fok.time_in_force = TimeInForce::Fok;
  const Case cases[] = {
      {post_only,
       R"({"amount":"1","currency_pair":"BTC_USDT","price":"2","side":"sell","stp_act":"co","time_in_force":"poc","type":"limit"})"},
      {ioc,
       R"({"amount":"1","currency_pair":"BTC_USDT","price":"2","side":"buy","stp_act":"cn","text":"t-x","time_in_force":"ioc","type":"limit"})"},
      {fok,
       R"({"amount":"1","currency_pair":"BTC_USDT","price":"2","side":"buy","stp_act":"cb","text":"t-t","time_in_force":"fok","type":"limit"})"},
      // A market order must say IOC or FOK; a price given with it is sent.
      {market_sell,
       R"({"amount":"0.5","currency_pair":"BTC_USDT","price":"9","side":"sell","text":"t-","time_in_force":"ioc","type":"market"})"},
      {market_fok,
       R"({"amount":"0.5","currency_pair":"BTC_USDT","side":"sell","time_in_force":"fok","type":"market"})"},
  };
  for (const Case& c : cases) {
    auto h = make_gate();
    h.script->reply(201, std::string(kSpotAnswer));
    ASSERT_TRUE(h->place_order(c.request).ok()) << c.body;
    EXPECT_EQ(h.script->last().body, c.body);
  }
}

TEST(GateSpotOrders, RefusalsSendNothing) {
  OrderRequest reduce = order(OrderType::Limit, Side::Sell, "0", "1");
  reduce.reduce_only = true;
  OrderRequest post_ioc = order(OrderType::Limit, Side::Buy, "1", "1");
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  OrderRequest market_post = order(OrderType::Market, Side::Sell, "1");
  market_post.post_only = true;
  OrderRequest stop_market_buy = order(OrderType::StopMarket, Side::Buy, "1");
  stop_market_buy.stop_price = dec("90");
  OrderRequest priced_stop_market = order(OrderType::StopMarket, Side::Sell, "1", "89");
  priced_stop_market.stop_price = dec("90");
  OrderRequest stop_tif = order(OrderType::StopLimit, Side::Sell, "1", "89");
  stop_tif.stop_price = dec("90");
  stop_tif.time_in_force = TimeInForce::Ioc;
  const std::pair<OrderRequest, std::string> cases[] = {
      // Reduce-only on spot is refused before the quantity is looked at.
      {reduce,
       unsupported("reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce")},
      {order(OrderType::Limit, Side::Buy, "1"), "invalid order: limit order requires a price"},
      {post_ioc, unsupported("post_only together with a non-GTC time-in-force",
                             "`poc` is Gate's post-only and is itself a time-in-force")},
      {order(OrderType::Market, Side::Buy, "1"),
       unsupported("a spot market buy",
                   "Gate counts a market buy's `amount` in the quote coin, so the base quantity "
                   "asked for would be spent as quote")},
      {market_post,
       unsupported("post_only on a market order", "a market order takes liquidity and cannot rest as a maker")},
      // A triggered market buy would spend its amount as quote too.
      {stop_market_buy, unsupported("a spot market buy",
                                    "Gate counts a market buy's `amount` in the quote coin, so the base quantity "
                                    "asked for would be spent as quote")},
      {priced_stop_market,
       unsupported("a price on a stop-market order",
                   "a stop-market order fills at market once triggered, and a price would make it a stop-limit order")},
      {stop_tif, unsupported("a non-GTC time-in-force on a price-triggered order",
                             "Gate's price-triggered order is sent here with its trigger, pair, price and size only")},
  };
  for (const auto& [request, expected] : cases) {
    auto h = make_gate();
    EXPECT_EQ(error_text(h->place_order(request)), expected);
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(GateSpotOrders, PriceTriggeredLimitReadsOnlyTheId) {
  auto h = make_gate();
  h.script->reply(200, R"({"user_id":1,"key":{"mode":1}})")
      .reply(201, R"({"id":1234567})")
      .reply(201, R"({"ok":true})");
  OrderRequest stop = order(OrderType::StopLimit, Side::Buy, "2", "101");
  stop.stop_price = dec("100.0");
  Result<Order> placed = h->place_order(stop);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(*placed, (Order{"trigger:1234567", std::nullopt, kBtc, Side::Buy, OrderType::StopLimit, OrderStatus::New,
                            dec("2"), dec("0"), dec("101"), std::nullopt}));
  EXPECT_EQ(h.url(0), "https://api.gateio.ws/api/v4/account/detail");
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/spot/price_orders");
  EXPECT_EQ(
      h.script->last().body,
      R"({"market":"BTC_USDT","put":{"account":"normal","amount":"2","price":"101","side":"buy","time_in_force":"gtc","type":"limit"},"trigger":{"expiration":0,"price":"100","rule":">="}})");
  // An accepted order without its id is not an order.
  stop.side = Side::Sell;
  EXPECT_EQ(error_text(h->place_order(stop)), "deserialization error: missing order id");
  EXPECT_NE(h.script->last().body->find(R"("rule":"<=")"), std::string::npos);
}

// A stop-market order is a price-triggered market order; the account it trades
// on follows the account's mode, read once.
TEST(GateSpotOrders, PriceTriggeredMarketSellOnTheAccountsOwnKind) {
  for (const auto& [mode, account] : {std::pair{"1", "normal"}, std::pair{"2", "unified"}}) {
    auto h = make_gate();
    h.script->reply(200, std::string(R"({"user_id":1,"key":{"mode":)") + mode + "}}")
        .reply(201, R"({"id":"41"})")
        .reply(201, R"({"id":"42"})");
    OrderRequest stop = order(OrderType::StopMarket, Side::Sell, "2");
    stop.stop_price = dec("90");
    Result<Order> placed = h->place_order(stop);
    ASSERT_TRUE(placed.ok()) << error_text(placed);
    EXPECT_EQ(placed->id, "trigger:41");
    EXPECT_FALSE(placed->price.has_value());
    EXPECT_EQ(h.body(1), std::string(R"({"market":"BTC_USDT","put":{"account":")") + account +
                             R"(","amount":"2","side":"sell","time_in_force":"ioc","type":"market"},)"
                             R"("trigger":{"expiration":0,"price":"90","rule":"<="}})");
    ASSERT_TRUE(h->place_order(stop).ok());
    EXPECT_EQ(h.sent(), 3u);
    EXPECT_EQ(h.path(2), "/api/v4/spot/price_orders");
  }
  // Without the account's mode nothing is placed.
  auto h = make_gate();
  h.script->reply(401, R"({"label":"INVALID_KEY","message":"bad key"})");
  OrderRequest stop = order(OrderType::StopMarket, Side::Sell, "2");
  stop.stop_price = dec("90");
  EXPECT_FALSE(h->place_order(stop).ok());
  EXPECT_EQ(h.sent(), 1u);
}

// ---- futures -------------------------------------------------------------------------

TEST(GateFuturesOrders, BodiesOnTheOrderPath) {
  struct Case {
    OrderRequest request;
    PositionMode mode;
    std::string body;
  };
  OrderRequest limit = order(OrderType::Limit, Side::Sell, "3", "100.50");
  limit.time_in_force = TimeInForce::Ioc;
  limit.client_order_id = "c1";
  limit.stp = SelfTradePrevention::ExpireBoth;
  OrderRequest market = order(OrderType::Market, Side::Buy, "2");
  OrderRequest reduce = order(OrderType::Market, Side::Sell, "2");
  reduce.reduce_only = true;
  const Case cases[] = {
      {limit, PositionMode::OneWay,
       R"({"contract":"BTC_USDT","price":"100.5","reduce_only":false,"size":"-3","stp_act":"cb","text":"t-c1","tif":"ioc"})"},
      {market, PositionMode::OneWay,
       R"({"contract":"BTC_USDT","price":"0","reduce_only":false,"size":"2","tif":"ioc"})"},
      {reduce, PositionMode::OneWay,
       R"({"contract":"BTC_USDT","price":"0","reduce_only":true,"size":"-2","tif":"ioc"})"},
      // In hedge mode too a reduce-only order reduces by its own size, never
      // the whole side.
      {reduce, PositionMode::Hedge,
       R"({"contract":"BTC_USDT","price":"0","reduce_only":true,"size":"-2","tif":"ioc"})"},
  };
  for (const Case& c : cases) {
    auto h = make_gate({.market = MarketKind::UsdMFutures, .mode = c.mode});
    h.script->reply(201, std::string(kFuturesAnswer));
    ASSERT_TRUE(h->place_order(c.request).ok()) << c.body;
    EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/orders");
    EXPECT_EQ(h.script->last().body, c.body);
  }
}

// Gate, announcement 48788: "the fractional lot ordering functionality will be
// gradually rolled out to contracts"; announcement 49639: `enable_decimal`
// ("GET /futures/{settle}/contracts/{contract}") "Indicates whether the
// futures contract supports decimal contract size in string format". A
// fractional quantity asks the contract first: sent where it takes one,
// refused before the order is sent where it does not (and asked again later,
// as the venue opens contracts one by one); a whole quantity asks nothing.
TEST(GateFuturesOrders, AFractionIsSentOnlyWhereTheContractTakesOne) {
  OrderRequest fractional = order(OrderType::Limit, Side::Buy, "1.50", "1");
  OrderRequest hedge_fraction = order(OrderType::Market, Side::Sell, "0.4");
  hedge_fraction.reduce_only = true;
  OrderRequest stop_fraction = order(OrderType::StopMarket, Side::Sell, "0.5");
  stop_fraction.stop_price = dec("90");
  for (const OrderRequest& request : {fractional, hedge_fraction, stop_fraction}) {
    auto h = make_gate({.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge});
    h.script->reply(200, R"({"name":"BTC_USDT","enable_decimal":false})");
    EXPECT_EQ(error_text(h->place_order(request)), "invalid order: quantity must be a whole number of contracts");
    ASSERT_EQ(h.sent(), 1u);
    EXPECT_EQ(h.request(0).url, "https://api.gateio.ws/api/v4/futures/usdt/contracts/BTC_USDT?");
  }

  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(200, R"({"name":"BTC_USDT"})")
      .reply(200, R"({"name":"BTC_USDT","enable_decimal":true})")
      .reply(201, R"({"id":456,"size":"1.5","left":"1.5","price":"1","status":"open"})")
      .reply(201, R"({"id":"79"})")
      .reply(201, std::string(kFuturesAnswer));
  EXPECT_EQ(error_text(h->place_order(fractional)), "invalid order: quantity must be a whole number of contracts");
  Result<Order> placed = h->place_order(fractional);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(placed->quantity, dec("1.5"));
  EXPECT_EQ(h.request(2).body, R"({"contract":"BTC_USDT","price":"1","reduce_only":false,"size":"1.5"})");
  // The venue's yes is remembered; a whole quantity never asks.
  ASSERT_TRUE(h->place_order(stop_fraction).ok());
  EXPECT_EQ(
      h.request(3).body,
      R"({"initial":{"contract":"BTC_USDT","price":"0","size":"-0.5","tif":"ioc"},"trigger":{"price":"90","price_type":0,"rule":2,"strategy_type":0}})");
  ASSERT_TRUE(h->place_order(order(OrderType::Limit, Side::Sell, "3", "1")).ok());
  EXPECT_EQ(h.sent(), 5u);
  // A contract whose facts cannot be read places nothing.
  auto down = make_gate({.market = MarketKind::UsdMFutures});
  down.script->reply(500, R"({"label":"SERVER_ERROR","message":"busy"})");
  EXPECT_EQ(error_text(down->place_order(fractional)), "exchange error (code SERVER_ERROR): busy");
  EXPECT_EQ(down.sent(), 1u);
}

TEST(GateFuturesOrders, RefusalsSendNothing) {
  OrderRequest fok = order(OrderType::Market, Side::Buy, "1");
  fok.time_in_force = TimeInForce::Fok;
  OrderRequest post_market = order(OrderType::Market, Side::Buy, "1");
  post_market.post_only = true;
  OrderRequest reduce_stop = order(OrderType::StopMarket, Side::Sell, "1");
  reduce_stop.stop_price = dec("90");
  reduce_stop.reduce_only = true;
  OrderRequest named_stop = order(OrderType::StopLimit, Side::Sell, "1", "89");
  named_stop.stop_price = dec("90");
  named_stop.client_order_id = "x";
  OrderRequest stp_stop = named_stop;
  stp_stop.client_order_id.reset();
  stp_stop.stp = SelfTradePrevention::ExpireTaker;
  OrderRequest post_stop = stp_stop;
  post_stop.stp = SelfTradePrevention::None;
  post_stop.post_only = true;
  const std::string trigger_reason =
      "Gate's price-triggered order is sent here with its trigger, pair, price and size only";
  const std::pair<OrderRequest, std::string> cases[] = {
      {fok,
       unsupported("a FOK time-in-force on a futures market order", "the futures market order is a zero-price IOC")},
      {post_market,
       unsupported("post_only on a market order", "a market order takes liquidity and cannot rest as a maker")},
      {reduce_stop, unsupported("reduce_only on a price-triggered order", trigger_reason)},
      {named_stop, unsupported("a client order id on a price-triggered order", trigger_reason)},
      {stp_stop, unsupported("self-trade prevention on a price-triggered order", trigger_reason)},
      {post_stop, unsupported("post_only on a price-triggered order", trigger_reason)},
  };
  for (const auto& [request, expected] : cases) {
    auto h = make_gate({.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge});
    EXPECT_EQ(error_text(h->place_order(request)), expected);
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(GateFuturesOrders, PriceTriggeredMarketAndLimit) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(201, R"({"id":"77"})").reply(201, R"({"id":78})");
  OrderRequest stop = order(OrderType::StopMarket, Side::Sell, "2");
  stop.stop_price = dec("90");
  Result<Order> placed = h->place_order(stop);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(placed->id, "trigger:77");
  EXPECT_EQ(placed->quantity, dec("2"));
  EXPECT_FALSE(placed->price.has_value());
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/price_orders");
  EXPECT_EQ(
      h.script->last().body,
      R"({"initial":{"contract":"BTC_USDT","price":"0","size":"-2","tif":"ioc"},"trigger":{"price":"90","price_type":0,"rule":2,"strategy_type":0}})");

  OrderRequest stop_limit = order(OrderType::StopLimit, Side::Buy, "3", "111");
  stop_limit.stop_price = dec("110");
  EXPECT_EQ(h->place_order(stop_limit)->id, "trigger:78");
  EXPECT_EQ(
      h.script->last().body,
      R"({"initial":{"contract":"BTC_USDT","price":"111","size":"3"},"trigger":{"price":"110","price_type":0,"rule":1,"strategy_type":0}})");
}

TEST(GateOrders, RoutingAndCredentialsComeAfterTheOrderChecks) {
  auto coin = make_gate({.market = MarketKind::CoinMFutures});
  // A fraction is judged by the contract, which an unrouted market cannot ask.
  EXPECT_EQ(error_text(coin->place_order(order(OrderType::Limit, Side::Buy, "1.5", "1"))),
            gate_routing_refusal("coin-margined (inverse) futures"));
  EXPECT_EQ(error_text(coin->place_order(order(OrderType::Limit, Side::Buy, "2", "1"))),
            gate_routing_refusal("coin-margined (inverse) futures"));
  auto anonymous = make_gate({.credentials = false});
  EXPECT_EQ(error_text(anonymous->place_order(order(OrderType::Limit, Side::Buy, "2", "1"))),
            "invalid credentials: signed endpoint requires credentials");
  EXPECT_EQ(coin.sent(), 0u);
  EXPECT_EQ(anonymous.sent(), 0u);
}

// ---- queries, cancels and balances ---------------------------------------------------

TEST(GateQueries, PathsQueriesAndEncodedIds) {
  auto spot = make_gate();
  spot.script->reply(200, std::string(kSpotAnswer))
      .reply(200, std::string(kSpotAnswer))
      .reply(200, "[]")
      .reply(200, R"({"user_id":1,"key":{"mode":1}})")
      .reply(200, "[]");
  EXPECT_EQ(spot->query_order(kBtc, "123")->id, "123");
  EXPECT_EQ(spot.request(0).url, "https://api.gateio.ws/api/v4/spot/orders/123?currency_pair=BTC_USDT");
  // An id holding "/" or "?" stays one path segment, and is signed as sent.
  ASSERT_TRUE(spot->cancel_order(kBtc, "1/2?x").ok());
  EXPECT_EQ(spot.request(1).method, HttpMethod::Delete);
  EXPECT_EQ(spot.request(1).url, "https://api.gateio.ws/api/v4/spot/orders/1%2F2%3Fx?currency_pair=BTC_USDT");
  ASSERT_TRUE(spot->open_orders(kBtc).ok());
  EXPECT_EQ(spot.request(2).url,
            "https://api.gateio.ws/api/v4/spot/orders?currency_pair=BTC_USDT&status=open&limit=100");

  auto futures = make_gate({.market = MarketKind::UsdMFutures});
  futures.script->reply(200, std::string(kFuturesAnswer))
      .reply(200, "{}")
      .reply(200, "[" + std::string(kFuturesAnswer) + "]")
      .reply(200, "[]");
  EXPECT_EQ(futures->query_order(kBtc, "456")->side, Side::Sell);
  EXPECT_EQ(futures.request(0).url, "https://api.gateio.ws/api/v4/futures/usdt/orders/456");
  ASSERT_TRUE(futures->cancel_order(kBtc, "456").ok());
  EXPECT_EQ(futures.request(1).url, "https://api.gateio.ws/api/v4/futures/usdt/orders/456");
  Result<std::vector<Order>> open = futures->open_orders(Symbol::make("ETH", "USDT"));
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->at(0).symbol, Symbol::make("ETH", "USDT"));
  EXPECT_EQ(futures.request(2).url,
            "https://api.gateio.ws/api/v4/futures/usdt/orders?contract=ETH_USDT&status=open&limit=100");
}

// Gate, announcement 48788: "size-related field types change from Integer to
// String. Supports receiving decimal data"; a contract opened to fractions
// has fractional orders and fills. Integers (the older form) still read; a
// size that is neither fails the order rather than read as 0.
TEST(GateQueries, FuturesSizesReadExactly) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(200, R"({"id":456,"size":"-1.5","left":"0.5","price":"100","fill_price":"99.5","status":"open"})")
      .reply(200, std::string(kFuturesAnswer))
      .reply(200, R"({"id":77,"status":"open","initial":{"contract":"BTC_USDT","size":"0.25","price":"0"}})")
      .reply(200, R"({"id":456,"size":"1.5x","status":"open"})")
      .reply(200, R"({"id":456,"size":-1,"left":[],"status":"open"})");
  Result<Order> fractional = h->query_order(kBtc, "456");
  ASSERT_TRUE(fractional.ok()) << error_text(fractional);
  EXPECT_EQ(*fractional, (Order{"456", std::nullopt, kBtc, Side::Sell, OrderType::Limit, OrderStatus::PartiallyFilled,
                                dec("1.5"), dec("1"), dec("100"), dec("99.5")}));
  EXPECT_EQ(h.request(0).headers.back(), (std::pair<std::string, std::string>{"X-Gate-Size-Decimal", "1"}));
  Result<Order> whole = h->query_order(kBtc, "456");
  ASSERT_TRUE(whole.ok()) << error_text(whole);
  EXPECT_EQ(whole->quantity, dec("3"));
  EXPECT_EQ(whole->filled_quantity, dec("0"));
  Result<Order> trigger = h->query_order(kBtc, "trigger:77");
  ASSERT_TRUE(trigger.ok()) << error_text(trigger);
  EXPECT_EQ(trigger->quantity, dec("0.25"));
  EXPECT_EQ(h->query_order(kBtc, "456").error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(h->query_order(kBtc, "456").error().kind, ErrorKind::Deserialization);
}

TEST(GateQueries, FailuresOfTheListsAndTheCancel) {
  // Without a symbol nothing is checked or sent.
  auto anonymous = make_gate({.market = MarketKind::Margin, .credentials = false});
  EXPECT_EQ(error_text(anonymous->open_orders(std::nullopt)), "invalid order: Gate open_orders requires a symbol");
  EXPECT_EQ(anonymous.sent(), 0u);

  auto h = make_gate();
  h.script
      ->reply(200,
              "[" + std::string(kSpotAnswer) + R"(,{"id":"2","side":"buy","type":"limit","status":"x","amount":"1"}])")
      .reply(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})")
      .reply(200, "not json");
  EXPECT_EQ(error_text(h->open_orders(kBtc)), R"(deserialization error: unknown status "x")");
  EXPECT_EQ(error_text(h->cancel_order(kBtc, "9")), "not found: Order not found");
  EXPECT_EQ(h->cancel_order(kBtc, "9").error().kind, ErrorKind::Deserialization);
}

TEST(GateQueries, EveryPageOfTheOpenListsIsFollowed) {
  // `count` rows from id `first` on, as a JSON list.
  auto rows = [](std::string_view form, int first, int count) {
    std::string text = "[";
    for (int i = first; i < first + count; ++i) text += (i == first ? "" : ",") + fmt::format(fmt::runtime(form), i);
    return text + "]";
  };
  const std::string spot_row = R"({{"id":"{}","side":"buy","type":"limit","status":"open","amount":"1","price":"2"}})";
  const std::string spot_price_row =
      R"({{"id":{},"put":{{"type":"limit","side":"buy","price":"2","amount":"1"}},"status":"open"}})";
  const std::string host = "https://api.gateio.ws/api/v4";
  auto spot = make_gate();
  spot.script->reply(200, rows(spot_row, 1000, 100))
      .reply(200, rows(spot_row, 1100, 3))
      .reply(200, rows(spot_row, 1099, 1))
      .reply(200, R"({"user_id":1,"key":{"mode":2}})")
      .reply(200, rows(spot_price_row, 2000, 100))
      .reply(200, rows(spot_price_row, 2099, 1));
  Result<std::vector<Order>> open = spot->open_orders(kBtc);
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(open->size(), 203u);
  EXPECT_EQ(open->at(103).id, "trigger:2000");
  // Spot orders are paged by number from 1, and the row before page 2 is
  // read on its own (page 100 of single rows) to check that nothing moved.
  EXPECT_EQ(spot.url(1), host + "/spot/orders?currency_pair=BTC_USDT&status=open&limit=100&page=2");
  EXPECT_EQ(spot.url(2), host + "/spot/orders?currency_pair=BTC_USDT&status=open&limit=1&page=100");
  // Price-triggered orders go by row offset, each later page starting on the
  // row that ended the one before; a unified account's are listed under it.
  EXPECT_EQ(spot.url(4), host + "/spot/price_orders?status=open&market=BTC_USDT&account=unified&limit=100");
  EXPECT_EQ(spot.url(5), host + "/spot/price_orders?status=open&market=BTC_USDT&account=unified&limit=100&offset=99");

  const std::string futures_row = R"({{"id":{},"size":1,"left":1,"price":"2","status":"open"}})";
  auto futures = make_gate({.market = MarketKind::UsdMFutures});
  futures.script->reply(200, rows(futures_row, 1000, 100))
      .reply(200, rows(futures_row, 1099, 100))
      .reply(200, rows(futures_row, 1198, 1))
      .reply(200, "[]");
  open = futures->open_orders(kBtc);
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(open->size(), 199u);
  EXPECT_EQ(futures.url(1), host + "/futures/usdt/orders?contract=BTC_USDT&status=open&limit=100&offset=99");
  EXPECT_EQ(futures.url(2), host + "/futures/usdt/orders?contract=BTC_USDT&status=open&limit=100&offset=198");

  // A venue that hands the same page again fails the listing rather than loop.
  auto looping = make_gate();
  for (int i = 0; i < 8; ++i) looping.script->reply(200, rows(spot_row, 1000, 100));
  EXPECT_EQ(error_text(looping->open_orders(kBtc)),
            "deserialization error: open orders kept moving while it was read (4 readings)");
}

// Gate API v4, GET /spot/orders ("List orders"): paged by `page` and `limit`,
// newest first. Order 1003 ends after page 1 was read: 1100 moves up onto
// page 1 and page 2 starts at 1101; the row before page 2 tells, and the
// listing is read again so that 1100 is listed.
TEST(GateQueries, AnOrderEndingWhileThePagesAreReadHidesNoLiveOrder) {
  auto rows = [](int first, int count, int skip = -1) {
    std::string text;
    for (int i = first; i < first + count; ++i)
      if (i != skip)
        text += (text.empty() ? "" : ",") +
                fmt::format(R"({{"id":"{}","side":"buy","type":"limit","status":"open","amount":"1","price":"2"}})", i);
    return "[" + text + "]";
  };
  auto h = make_gate();
  h.script->reply(200, rows(1000, 100))
      .reply(200, rows(1101, 2))
      .reply(200, rows(1100, 1))
      .reply(200, rows(1000, 101, 1003))
      .reply(200, rows(1101, 2))
      .reply(200, rows(1100, 1))
      .reply(200, R"({"user_id":1,"key":{"mode":1}})")
      .reply(200, "[]");
  Result<std::vector<Order>> open = h->open_orders(kBtc);
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(open->size(), 102u);
  EXPECT_TRUE(std::any_of(open->begin(), open->end(), [](const Order& o) { return o.id == "1100"; }));
  EXPECT_FALSE(std::any_of(open->begin(), open->end(), [](const Order& o) { return o.id == "1003"; }));
  EXPECT_EQ(h.sent(), 8u);
}

// ---- price-triggered orders by the id place_order returned ---------------------------

// Rows as the venue documents them; an untriggered spot row says "status": "".
constexpr std::string_view kSpotPriceRow =
    R"({"trigger":{"price":"100","rule":">=","expiration":3600},"put":{"type":"limit","side":"buy","price":"101",
        "amount":"2","account":"normal","time_in_force":"gtc"},"id":1432329,"user":1234,"market":"BTC_USDT",
        "ctime":1616397800,"ftime":0,"fired_order_id":0,"status":"","reason":""})";
constexpr std::string_view kFuturesPriceRow =
    R"({"initial":{"contract":"BTC_USDT","size":-2,"price":"0","tif":"ioc"},"trigger":{"strategy_type":0,
        "price_type":0,"price":"90","rule":2,"expiration":0},"id":1432329,"user":1234,"create_time":1514764800,
        "finish_time":0,"trade_id":0,"status":"open","finish_as":"","reason":""})";

struct PriceOrderMarket {
  MarketKind market;
  std::string_view row;
  std::string_view plain_row;
  std::string path;  // the price-triggered orders' path
  std::string list;  // their open list
  Order read;        // the untriggered row
};

std::vector<PriceOrderMarket> price_order_markets() {
  const std::string host = "https://api.gateio.ws/api/v4";
  return {
      {MarketKind::Spot, kSpotPriceRow, kSpotAnswer, host + "/spot/price_orders",
       host + "/spot/price_orders?status=open&market=BTC_USDT&limit=100",
       Order{"trigger:1432329", std::nullopt, kBtc, Side::Buy, OrderType::StopLimit, OrderStatus::New, dec("2"),
             dec("0"), dec("101"), std::nullopt}},
      {MarketKind::UsdMFutures, kFuturesPriceRow, kFuturesAnswer, host + "/futures/usdt/price_orders",
       host + "/futures/usdt/price_orders?status=open&contract=BTC_USDT&limit=100",
       Order{"trigger:1432329", std::nullopt, kBtc, Side::Sell, OrderType::StopMarket, OrderStatus::New, dec("2"),
             dec("0"), std::nullopt, std::nullopt}},
  };
}

TEST(GatePriceOrders, ReachedByTheIdPlaceOrderReturnedAlsoInALaterProcess) {
  for (const PriceOrderMarket& m : price_order_markets()) {
    auto placing = make_gate({.market = m.market});
    // A spot trigger order reads the account's kind first.
    if (m.market == MarketKind::Spot) placing.script->reply(200, R"({"user_id":1,"key":{"mode":1}})");
    placing.script->reply(201, R"({"id":1432329})");
    OrderRequest stop = order(m.read.order_type, m.read.side, "2", std::optional<std::string_view>("101"));
    if (m.read.order_type == OrderType::StopMarket) stop.price.reset();
    stop.stop_price = dec("100");
    Result<Order> placed = placing->place_order(stop);
    ASSERT_TRUE(placed.ok()) << error_text(placed);
    ASSERT_EQ(placed->id, "trigger:1432329");

    // Nothing is remembered between the calls: a fresh adapter holds only the id.
    auto h = make_gate({.market = m.market});
    h.script->reply(200, std::string(m.row))
        .reply(200, std::string(m.row))
        .reply(200, "[" + std::string(m.plain_row) + "]");
    if (m.market == MarketKind::Spot) h.script->reply(200, R"({"user_id":1,"key":{"mode":1}})");
    h.script->reply(200, "[" + std::string(m.row) + "]");
    ASSERT_TRUE(h->cancel_order(kBtc, placed->id).ok());
    EXPECT_EQ(h.request(0).method, HttpMethod::Delete);
    EXPECT_EQ(h.url(0), m.path + "/1432329");
    EXPECT_EQ(h->query_order(kBtc, placed->id).value(), m.read);
    EXPECT_EQ(h.request(1).method, HttpMethod::Get);
    EXPECT_EQ(h.url(1), m.path + "/1432329");
    Result<std::vector<Order>> open = h->open_orders(kBtc);
    ASSERT_TRUE(open.ok()) << error_text(open);
    ASSERT_EQ(open->size(), 2u);
    EXPECT_EQ(open->at(0).order_type, OrderType::Limit);
    EXPECT_EQ(open->at(1), m.read);
    EXPECT_EQ(h.script->last().url, m.list);
    EXPECT_EQ(h.sent(), m.market == MarketKind::Spot ? 5u : 4u);
  }
}

TEST(GatePriceOrders, ATriggeredOrderReadsAsFarAsTheOrderItPlaced) {
  struct Case {
    MarketKind market;
    std::string row;
    std::string placed_url;  // "" when nothing is followed
    std::string placed;
    OrderStatus status;
    std::string_view filled;
    std::optional<std::string_view> average;
  };
  const std::string host = "https://api.gateio.ws/api/v4";
  const std::string spot_put =
      R"("put":{"type":"limit","side":"buy","price":"101","amount":"2","account":"normal"},"market":"BTC_USDT",)";
  const std::string futures_initial = R"("initial":{"contract":"BTC_USDT","size":-2,"price":"0"},)";
  const Case cases[] = {
      {MarketKind::Spot, "{" + spot_put + R"("id":1432329,"status":"finish","fired_order_id":555})",
       host + "/spot/orders/555?currency_pair=BTC_USDT",
       R"({"id":"555","side":"buy","type":"limit","status":"closed","amount":"2","left":"0","price":"101",
           "avg_deal_price":"100.5"})",
       OrderStatus::Filled, "2", "100.5"},
      {MarketKind::Spot, "{" + spot_put + R"("id":1432329,"status":"cancelled","fired_order_id":0})", "", "",
       OrderStatus::Canceled, "0", std::nullopt},
      {MarketKind::Spot, "{" + spot_put + R"("id":1432329,"status":"expired"})", "", "", OrderStatus::Expired, "0",
       std::nullopt},
      {MarketKind::UsdMFutures,
       "{" + futures_initial + R"("id":1432329,"status":"finished","finish_as":"succeeded","trade_id":99})",
       host + "/futures/usdt/orders/99",
       R"({"id":99,"size":-2,"left":-1,"price":"0","fill_price":"89.5","status":"finished","finish_as":"cancelled"})",
       OrderStatus::Canceled, "1", "89.5"},
      {MarketKind::UsdMFutures, "{" + futures_initial + R"("id":1432329,"status":"finished","finish_as":"cancelled"})",
       "", "", OrderStatus::Canceled, "0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto h = make_gate({.market = c.market});
    h.script->reply(200, c.row);
    if (!c.placed_url.empty()) h.script->reply(200, c.placed);
    Result<Order> read = h->query_order(kBtc, "trigger:1432329");
    ASSERT_TRUE(read.ok()) << c.row << " " << error_text(read);
    EXPECT_EQ(read->id, "trigger:1432329");
    EXPECT_EQ(read->status, c.status) << c.row;
    EXPECT_EQ(read->filled_quantity, dec(c.filled)) << c.row;
    EXPECT_EQ(read->average_price, c.average ? std::optional<Decimal>(dec(*c.average)) : std::nullopt) << c.row;
    EXPECT_EQ(h.sent(), c.placed_url.empty() ? 1u : 2u) << c.row;
    if (!c.placed_url.empty()) {
      EXPECT_EQ(h.url(1), c.placed_url);
    }
  }
}

TEST(GatePriceOrders, AFiredOrderWhosePlacedOrderCannotBeReadFailsRatherThanReadAsWaiting) {
  const std::string fired = R"(deserialization error: order "trigger:1432329" fired, and the order it placed could )"
                            R"(not be read)";
  const std::string not_found = R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})";
  const std::string spot_put =
      R"("put":{"type":"limit","side":"buy","price":"101","amount":"2","account":"normal"},"market":"BTC_USDT",)";
  const std::string futures_initial = R"("initial":{"contract":"BTC_USDT","size":-2,"price":"0"},)";
  struct Case {
    MarketKind market;
    std::string row;
    bool asks_placed;  // the row names the placed order, which the venue no longer knows
  };
  const Case cases[] = {
      {MarketKind::Spot, "{" + spot_put + R"("id":1432329,"status":"finish","fired_order_id":0,"reason":""})", false},
      {MarketKind::Spot, "{" + spot_put + R"("id":1432329,"status":"finish","fired_order_id":555})", true},
      {MarketKind::UsdMFutures,
       "{" + futures_initial + R"("id":1432329,"status":"finished","finish_as":"succeeded","trade_id":0})", false},
  };
  for (const Case& c : cases) {
    auto h = make_gate({.market = c.market});
    h.script->reply(200, c.row);
    if (c.asks_placed) h.script->reply(404, not_found);
    EXPECT_EQ(error_text(h->query_order(kBtc, "trigger:1432329")), fired) << c.row;
    EXPECT_EQ(h.sent(), c.asks_placed ? 2u : 1u) << c.row;
  }
}

TEST(GatePriceOrders, QuoteSizedAndFiredRowsNeitherFailTheListNorInventABaseSize) {
  // A spot market buy placed elsewhere counts its amount in USDT; a row that fired meanwhile no longer waits.
  auto h = make_gate();
  h.script->reply(200, "[]")
      .reply(200, R"({"user_id":1,"key":{"mode":1}})")
      .reply(200, R"([{"put":{"type":"market","side":"buy","price":"0","amount":"50","account":"normal"},"id":1,
                 "market":"BTC_USDT","fired_order_id":0,"status":"open"},
               {"put":{"type":"market","side":"sell","price":"0","amount":"0.5","account":"normal"},"id":2,
                 "market":"BTC_USDT","fired_order_id":0,"status":"open"},
               {"put":{"type":"limit","side":"buy","price":"101","amount":"2","account":"normal"},"id":3,
                 "market":"BTC_USDT","fired_order_id":555,"status":"finish"}])");
  expect_quote_sized_then_base_sized(h->open_orders(kBtc), kBtc, dec("0.5"));
}

TEST(GatePriceOrders, ACancelRefusedForATriggeredOrderCancelsTheOrderItPlaced) {
  const std::string refusal = R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})";
  const std::string host = "https://api.gateio.ws/api/v4";
  // Triggered: the order it placed is cancelled.
  auto h = make_gate();
  h.script->reply(404, refusal)
      .reply(200, R"({"put":{"type":"limit","side":"buy","price":"101","amount":"2"},"id":7,"status":"finish",
                      "fired_order_id":555})")
      .reply(200, std::string(kSpotAnswer));
  ASSERT_TRUE(h->cancel_order(kBtc, "trigger:7").ok());
  EXPECT_EQ(h.url(1), host + "/spot/price_orders/7");
  EXPECT_EQ(h.request(2).method, HttpMethod::Delete);
  EXPECT_EQ(h.url(2), host + "/spot/orders/555?currency_pair=BTC_USDT");

  // Not triggered, or not to be read: the venue's refusal stands.
  auto ended = make_gate({.market = MarketKind::UsdMFutures});
  ended.script->reply(404, refusal)
      .reply(200, R"({"initial":{"size":1,"price":"0"},"id":7,"status":"finished","finish_as":"cancelled"})")
      .reply(404, refusal)
      .reply(404, refusal);
  EXPECT_EQ(error_text(ended->cancel_order(kBtc, "trigger:7")), "not found: Order not found");
  EXPECT_EQ(error_text(ended->cancel_order(kBtc, "trigger:7")), "not found: Order not found");
  EXPECT_EQ(ended.sent(), 4u);

  // A failure of the network is no answer about the order: nothing more is asked.
  auto offline = make_gate();
  offline.script->fail(ExchangeError::network("connection reset"));
  EXPECT_EQ(offline->cancel_order(kBtc, "trigger:7").error().kind, ErrorKind::Network);
  EXPECT_EQ(offline.sent(), 1u);
}

TEST(GatePriceOrders, WebSocketCancelOfATriggerIdGoesByRest) {
  auto h = make_gate();
  h.script->reply(200, std::string(kSpotPriceRow));
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "trigger:1432329").ok());
  EXPECT_EQ(h.url(0), "https://api.gateio.ws/api/v4/spot/price_orders/1432329");
}

TEST(GateBalances, SpotRowsAndTheOneFuturesBalance) {
  auto spot = make_gate();
  spot.script->reply(200, R"([{"currency":"usdt","available":"10","locked":"2"},{"currency":"BTC","available":"x"}])");
  EXPECT_EQ(spot->balances().value(),
            (std::vector<Balance>{{"usdt", dec("10"), dec("2")}, {"BTC", dec("0"), dec("0")}}));
  EXPECT_EQ(spot.script->last().url, "https://api.gateio.ws/api/v4/spot/accounts");

  struct Case {
    std::string body;
    Balance expected;
  };
  const Case cases[] = {
      {R"({"total":"100","available":"40","currency":"USDT","user":1})", {"USDT", dec("40"), dec("60")}},
      {R"({"total":"10","available":"12"})", {"USDT", dec("12"), dec("0")}},
      {R"({"total":"null","available":"3"})", {"USDT", dec("3"), dec("0")}},
  };
  for (const Case& c : cases) {
    auto h = make_gate({.market = MarketKind::UsdMFutures});
    h.script->reply(200, c.body);
    EXPECT_EQ(h->balances().value(), std::vector<Balance>{c.expected}) << c.body;
    EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/accounts");
  }
}

}  // namespace
}  // namespace rr
