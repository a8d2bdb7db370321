// Coinbase REST trading: order bodies and refusals, the placement answer,
// cancel, queries with their order configurations, lists read page by page,
// and balances.
#include <gtest/gtest.h>

#include "venues/coinbase/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtcUsd = Symbol::make("BTC", "USD");
constexpr const char* kPlaced = R"({"success":true,"success_response":{"order_id":"o-1"}})";

OrderRequest market(Side side, std::string_view qty = "0.5") { return coinbase_order(OrderType::Market, side, qty); }
OrderRequest limit(Side side, std::string_view qty = "0.0100", std::string_view price = "50000.00") {
  return coinbase_order(OrderType::Limit, side, qty, price);
}
OrderRequest stop_limit(Side side) { return coinbase_order(OrderType::StopLimit, side, "1", "29000", "29500"); }

// ---- placement ---------------------------------------------------------------------

TEST(CoinbasePlace, BodiesForEachConfiguration) {
  struct Case {
    OrderRequest request;
    const char* body;
  } cases[] = {
      {limit(Side::Buy),
       R"({"client_order_id":"cid-1","order_configuration":{"limit_limit_gtc":{"base_size":"0.01","limit_price":"50000","post_only":false}},"product_id":"BTC-USD","side":"BUY"})"},
      {with(limit(Side::Sell), [](OrderRequest& r) { r.post_only = true; }),
       R"({"client_order_id":"cid-1","order_configuration":{"limit_limit_gtc":{"base_size":"0.01","limit_price":"50000","post_only":true}},"product_id":"BTC-USD","side":"SELL"})"},
      {with(market(Side::Sell), [](OrderRequest& r) { r.client_order_id = "abc\"x"; }),
       R"({"client_order_id":"abc\"x","order_configuration":{"market_market_ioc":{"base_size":"0.5"}},"product_id":"BTC-USD","side":"SELL"})"},
      {with(market(Side::Buy), [](OrderRequest& r) { r.time_in_force = TimeInForce::Ioc; }),
       R"({"client_order_id":"cid-1","order_configuration":{"market_market_ioc":{"base_size":"0.5"}},"product_id":"BTC-USD","side":"BUY"})"},
      {with(limit(Side::Buy), [](OrderRequest& r) { r.time_in_force = TimeInForce::Fok; }),
       R"({"client_order_id":"cid-1","order_configuration":{"limit_limit_fok":{"base_size":"0.01","limit_price":"50000"}},"product_id":"BTC-USD","side":"BUY"})"},
      {stop_limit(Side::Sell),
       R"({"client_order_id":"cid-1","order_configuration":{"stop_limit_stop_limit_gtc":{"base_size":"1","limit_price":"29000","stop_direction":"STOP_DIRECTION_STOP_DOWN","stop_price":"29500"}},"product_id":"BTC-USD","side":"SELL"})"},
      {stop_limit(Side::Buy),
       R"({"client_order_id":"cid-1","order_configuration":{"stop_limit_stop_limit_gtc":{"base_size":"1","limit_price":"29000","stop_direction":"STOP_DIRECTION_STOP_UP","stop_price":"29500"}},"product_id":"BTC-USD","side":"BUY"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto h = make_coinbase();
    h.script->reply(200, kPlaced);
    Result<Order> order = h->place_order(c.request);
    ASSERT_TRUE(order.ok()) << order.error().to_string();
    EXPECT_EQ(h.request(0).method, HttpMethod::Post);
    EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/orders");
    EXPECT_EQ(h.body(0), c.body);
    EXPECT_TRUE(verifies_under(bearer_token(h.request(0))));
  }
}

TEST(CoinbasePlace, RefusalsInTheirOrderWithNothingSent) {
  const std::string r1 = coinbase_refusal("reduce_only on a spot order",
                                          "Coinbase Advanced Trade is spot-only and holds no positions to reduce");
  const std::string r2 =
      coinbase_refusal("a per-order self-trade-prevention policy", "Coinbase sets self-trade prevention per portfolio");
  const std::string r3 = coinbase_refusal("a FOK time-in-force on a market order",
                                          "Coinbase's market configuration is `market_market_ioc`");
  const std::string r4 =
      coinbase_refusal("an IOC time-in-force on a limit order", "Coinbase's limit configurations are GTC, GTD and FOK");
  const std::string r5 =
      coinbase_refusal("post_only on a market order", "`post_only` belongs to the limit configurations");
  const std::string r6 =
      coinbase_refusal("post_only together with a FOK time-in-force", "`limit_limit_fok` carries no post-only flag");
  const std::string r7 = coinbase_refusal(
      "a stop-market order",
      "Coinbase's only trigger configuration is `stop_limit_stop_limit_gtc`, and choosing a limit price here would "
      "decide how much slippage the caller's stop may take");
  const std::string stop_tif = coinbase_refusal("an IOC or FOK time-in-force on a stop-limit order",
                                                "`stop_limit_stop_limit_gtc` is good till cancelled");
  const std::string stop_post =
      coinbase_refusal("post_only on a stop-limit order", "`stop_limit_stop_limit_gtc` carries no post-only flag");
  auto tif = [](TimeInForce t) { return [t](OrderRequest& r) { r.time_in_force = t; }; };
  auto post_only = [](OrderRequest& r) { r.post_only = true; };
  auto stp = [](OrderRequest& r) { r.stp = SelfTradePrevention::ExpireBoth; };
  struct Case {
    OrderRequest request;
    std::string text;
  } cases[] = {
      {with(market(Side::Buy, "0"), [](OrderRequest& r) { r.reduce_only = true; }), r1},
      {with(with(market(Side::Buy, "0"), stp), [](OrderRequest& r) { r.reduce_only = false; }),
       "invalid order: quantity must be positive"},
      {with(limit(Side::Buy), stp), r2},
      {with(market(Side::Sell), tif(TimeInForce::Fok)), r3},
      {with(limit(Side::Sell), tif(TimeInForce::Ioc)), r4},
      {with(with(limit(Side::Sell), tif(TimeInForce::Ioc)), post_only), r4},
      {with(market(Side::Sell), post_only), r5},
      {with(with(limit(Side::Buy), tif(TimeInForce::Fok)), post_only), r6},
      {coinbase_order(OrderType::StopMarket, Side::Sell, "1", std::nullopt, "29500"), r7},
      {with(stop_limit(Side::Sell), tif(TimeInForce::Fok)), stop_tif},
      {with(stop_limit(Side::Buy), tif(TimeInForce::Ioc)), stop_tif},
      {with(stop_limit(Side::Sell), post_only), stop_post},
      {coinbase_order(OrderType::StopLimit, Side::Sell, "1", "29000"),
       "invalid order: stop order requires a stop price"},
      {coinbase_order(OrderType::Limit, Side::Sell, "1", "0"), "invalid order: price must be positive"},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    EXPECT_EQ(error_text(h->place_order(c.request)), c.text) << debug(c.request);
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(CoinbasePlace, TheAnswerIsJudged) {
  struct Case {
    const char* answer;
    const char* text;  // the error's start; nullptr: placed as "abc"
  } cases[] = {
      {R"({"success":true,"success_response":{"order_id":"abc"}})", nullptr},
      {R"({"order_id":"abc"})", nullptr},
      {R"({"success":"false","success_response":{"order_id":"abc"},"order_id":"x"})", nullptr},
      {R"({"success":false,"error_response":{"error":"INSUFFICIENT_FUND","message":"x"}})",
       "order rejected by exchange (code INSUFFICIENT_FUND): x"},
      {R"({"success":false})", "order rejected by exchange (code rejected): "},
      {R"({"success":true})", "deserialization error: missing order id"},
      {R"({"success":true,"success_response":{"order_id":""}})", "deserialization error: missing order id"},
      {R"({"success":true,"success_response":{"order_id":7},"order_id":"abc"})",
       "deserialization error: missing order id"},
      // A member given twice is not an answer to trust.
      {R"({"success":true,"success":false,"order_id":"abc"})", "deserialization error: duplicate field `success`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto h = make_coinbase();
    h.script->reply(200, c.answer);
    Result<Order> order = h->place_order(limit(Side::Buy));
    if (c.text != nullptr) {
      EXPECT_TRUE(error_text(order).starts_with(c.text)) << error_text(order);
      continue;
    }
    ASSERT_TRUE(order.ok()) << order.error().to_string();
    Order expected;
    expected.id = "abc";
    expected.client_order_id = "cid-1";
    expected.symbol = kBtcUsd;
    expected.side = Side::Buy;
    expected.order_type = OrderType::Limit;
    expected.status = OrderStatus::New;
    expected.quantity = dec("0.01");
    expected.price = dec("50000");
    EXPECT_EQ(*order, expected);
  }
}

TEST(CoinbasePlace, EachPlacementWithoutAnIdTakesAFreshOne) {
  auto h = make_coinbase();
  h.script->reply(200, kPlaced).reply(200, kPlaced);
  EXPECT_EQ(h->place_order(market(Side::Buy)).value().client_order_id, "cid-1");
  EXPECT_EQ(h->place_order(market(Side::Buy)).value().client_order_id, "cid-2");
  EXPECT_NE(h.body(1).find(R"("client_order_id":"cid-2")"), std::string::npos);
}

// ---- cancel ------------------------------------------------------------------------

TEST(CoinbaseCancel, TheResultForTheOrderDecides) {
  struct Case {
    const char* answer;
    const char* text;
  } cases[] = {
      {R"({"results":[{"success":true,"failure_reason":"UNKNOWN_CANCEL_FAILURE_REASON","order_id":"abc"}]})", "<ok>"},
      {R"({"results":[{"success":false,"order_id":"zzz"},{"success":true,"order_id":"abc"}]})", "<ok>"},
      {R"({"results":[{"success":true}]})", "<ok>"},
      {R"({"results":[{"success":false,"failure_reason":"COMMANDER_REJECTED_CANCEL_ORDER","order_id":"abc"}]})",
       "order rejected by exchange (code COMMANDER_REJECTED_CANCEL_ORDER): cancel of order abc declined"},
      {R"({"results":[{"success":false,"order_id":"abc"}]})",
       "order rejected by exchange (code rejected): cancel of order abc declined"},
      {R"({"results":[{"success":false,"failure_reason":"UNKNOWN_CANCEL_ORDER","order_id":"abc"}]})",
       "not found: order abc"},
      {R"({"results":[]})", "deserialization error: missing cancel result"},
      {R"({})", "deserialization error: missing cancel result"},
      {R"({"results":[{"success":"true","order_id":"abc"}]})", "deserialization error: missing cancel result"},
      {R"({"results":[{"success":true,"order_id":"x"},{"success":true,"order_id":"y"}]})",
       "deserialization error: missing cancel result"},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    h.script->reply(200, c.answer);
    EXPECT_EQ(error_text(h->cancel_order(kBtcUsd, "abc")), c.text) << c.answer;
    EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/orders/batch_cancel");
    EXPECT_EQ(h.body(0), R"({"order_ids":["abc"]})");
  }
}

// ---- reading orders ----------------------------------------------------------------

Order order_of(OrderType type, OrderStatus status, std::string_view qty, std::optional<std::string_view> price,
               std::string_view filled = "0") {
  Order o;
  o.id = "o-1";
  o.symbol = kBtcUsd;
  o.side = Side::Sell;
  o.order_type = type;
  o.status = status;
  o.quantity = dec(qty);
  o.filled_quantity = dec(filled);
  if (price) o.price = dec(*price);
  return o;
}

std::string order_json(std::string_view configuration, std::string_view status = "OPEN",
                       std::string_view filled = "0") {
  return R"({"order":{"order_id":"o-1","product_id":"BTC-USD","side":"SELL","status":")" + std::string(status) +
         R"(","filled_size":")" + std::string(filled) + R"(","order_configuration":)" + std::string(configuration) +
         "}}";
}

TEST(CoinbaseOrders, EachConfigurationReadsBackAsItsOrder) {
  using T = OrderType;
  const OrderStatus open = OrderStatus::New;
  struct Case {
    std::string configuration;
    Order order;
  } cases[] = {
      {R"({"market_market_ioc":{"base_size":"0.5"}})", order_of(T::Market, open, "0.5", std::nullopt)},
      // Figures as the venue wrote them, texts or JSON numbers.
      {R"({"market_market_ioc":{"base_size":0.5}})", order_of(T::Market, open, "0.5", std::nullopt)},
      {R"({"limit_limit_gtc":{"base_size":"1","limit_price":"100","post_only":false}})",
       order_of(T::Limit, open, "1", "100")},
      {R"({"limit_limit_gtd":{"base_size":"1","limit_price":"100","end_time":"2030-01-01T00:00:00Z"}})",
       order_of(T::Limit, open, "1", "100")},
      {R"({"limit_limit_fok":{"base_size":"2","limit_price":"101.50"}})", order_of(T::Limit, open, "2", "101.5")},
      {R"({"sor_limit_ioc":{"base_size":"2","limit_price":"7"}})", order_of(T::Limit, open, "2", "7")},
      {R"({"stop_limit_stop_limit_gtc":{"base_size":"1","limit_price":"29000","stop_price":"29500","stop_direction":"STOP_DIRECTION_STOP_DOWN"}})",
       order_of(T::StopLimit, open, "1", "29000")},
      {R"({"stop_limit_stop_limit_gtd":{"base_size":"3","limit_price":"5","stop_price":"6"}})",
       order_of(T::StopLimit, open, "3", "5")},
      {R"({"limit_limit_gtc":{"base_size":"1","limit_price":"0"}})", order_of(T::Limit, open, "1", std::nullopt)},
      {R"({"limit_limit_gtc":{"base_size":"","limit_price":7}})", order_of(T::Limit, open, "0", "7")},
      // Create Order (docs.cdp.coinbase.com/api-reference/advanced-trade-api/rest-api/orders/create-order)
      // lists "trigger_bracket_gtc": {"base_size", "limit_price", "stop_trigger_price"} and
      // "twap_limit_gtd" with a "limit_price": limit orders, never market ones.
      {R"({"trigger_bracket_gtc":{"base_size":"0.001","limit_price":"10000.00","stop_trigger_price":"20000.00"}})",
       order_of(T::Limit, open, "0.001", "10000")},
      {R"({"trigger_bracket_gtd":{"base_size":"1","limit_price":"5","stop_trigger_price":"4","end_time":"2030-01-01T00:00:00Z"}})",
       order_of(T::Limit, open, "1", "5")},
      {R"({"twap_limit_gtd":{"base_size":"4","limit_price":"9"}})", order_of(T::Limit, open, "4", "9")},
      // A kind the venue may add later that names a limit price rests at it.
      {R"({"new_kind_gtc":{"base_size":"4","limit_price":"9"}})", order_of(T::Limit, open, "4", "9")},
      {R"({})", order_of(T::Market, open, "0", std::nullopt)},
      {R"(null)", order_of(T::Market, open, "0", std::nullopt)},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    h.script->reply(200, order_json(c.configuration));
    Result<Order> order = h->query_order(kBtcUsd, "o-1");
    ASSERT_TRUE(order.ok()) << c.configuration << " " << order.error().to_string();
    EXPECT_EQ(*order, c.order) << c.configuration;
  }
}

// An order sized in the quote currency names no base quantity: once done it
// reports what it filled, before that none (0), never one made up from its
// quote size.
TEST(CoinbaseOrders, AQuoteSizedOrderReportsTheBaseTheVenueGives) {
  const std::string config = R"({"market_market_ioc":{"quote_size":"10"}})";
  auto h = make_coinbase();
  h.script->reply(200, order_json(config, "FILLED", "0.00025"))
      .reply(200, order_json(config, "OPEN", "0"))
      .reply(200, order_json(R"({"market_market_ioc":{"base_size":true}})"))
      .reply(200, order_json(config, "OPEN", "abc"));
  Result<Order> done = h->query_order(kBtcUsd, "o-1");
  ASSERT_TRUE(done.ok()) << error_text(done);
  EXPECT_EQ(done->quantity, dec("0.00025"));
  EXPECT_EQ(done->filled_quantity, dec("0.00025"));
  Result<Order> open = h->query_order(kBtcUsd, "o-1");
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(open->quantity, Decimal());
  EXPECT_EQ(open->status, OrderStatus::New);
  // A figure that is there but does not read fails the order.
  EXPECT_EQ(error_text(h->query_order(kBtcUsd, "o-1")), R"(deserialization error: "base_size" is not a decimal)");
  EXPECT_EQ(error_text(h->query_order(kBtcUsd, "o-1")),
            R"(deserialization error: invalid decimal "abc": Invalid decimal: unknown character)");
}

TEST(CoinbaseOrders, StatusesFillsAndAveragePrices) {
  const std::string config = R"({"limit_limit_gtc":{"base_size":"1","limit_price":"100"}})";
  struct Case {
    const char* status;
    const char* filled;
    OrderStatus expected;
  } cases[] = {
      {"OPEN", "0", OrderStatus::New},
      {"OPEN", "0.5", OrderStatus::PartiallyFilled},
      {"QUEUED", "0", OrderStatus::New},
      {"PENDING", "0", OrderStatus::New},
      {"EDIT_QUEUED", "0.1", OrderStatus::PartiallyFilled},
      {"FILLED", "1", OrderStatus::Filled},
      {"CANCELLED", "0.5", OrderStatus::Canceled},
      // GET /api/v3/brokerage/orders/historical/{order_id} (docs.cdp.coinbase.com, "Get Order")
      // lists CANCEL_QUEUED beside CANCELLED: the cancel is queued, not carried out, and the
      // order can still fill, so it reads as open by its fills.
      {"CANCEL_QUEUED", "0", OrderStatus::New},
      {"CANCEL_QUEUED", "0.4", OrderStatus::PartiallyFilled},
      {"FAILED", "0", OrderStatus::Rejected},
      {"REJECTED", "0", OrderStatus::Rejected},
      {"EXPIRED", "0", OrderStatus::Expired},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    h.script->reply(200, order_json(config, c.status, c.filled));
    Result<Order> order = h->query_order(kBtcUsd, "o-1");
    ASSERT_TRUE(order.ok()) << c.status << " " << order.error().to_string();
    EXPECT_EQ(order->status, c.expected) << c.status;
    EXPECT_EQ(order->filled_quantity, dec(c.filled)) << c.status;
  }
  auto h = make_coinbase();
  h.script
      ->reply(200, R"({"order":{"order_id":"o-1","client_order_id":"c-9","side":"BUY","status":"FILLED",
      "filled_size":"","average_filled_price":101.5}})")
      .reply(
          200,
          R"({"order":{"order_id":"o-1","client_order_id":"","side":"BUY","status":"FILLED","average_filled_price":"0"}})");
  Result<Order> order = h->query_order(kBtcUsd, "o-1");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(order->client_order_id, "c-9");
  EXPECT_EQ(order->filled_quantity, dec("0"));
  EXPECT_EQ(order->average_price, dec("101.5"));
  order = h->query_order(kBtcUsd, "o-1");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(order->client_order_id, std::nullopt);
  EXPECT_EQ(order->average_price, std::nullopt);
}

TEST(CoinbaseOrders, QueriesThatCannotGiveAnOrder) {
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {R"({"orders":[]})", "not found: order abc"},
      {order_json("{}", "UNKNOWN_ORDER_STATUS"), R"(deserialization error: unknown status "UNKNOWN_ORDER_STATUS")"},
      {R"({"order":{"order_id":"o","side":"buy","status":"OPEN"}})", R"(deserialization error: unknown side "buy")"},
      {R"({"order":{"order_id":"o","side":"buy","status":"NEW"}})", R"(deserialization error: unknown side "buy")"},
      {R"({"order":{"order_id":"o","status":"OPEN"}})", R"(deserialization error: missing string field "side")"},
      {R"({"order":{"order_id":"o","side":"BUY"}})", R"(deserialization error: missing string field "status")"},
      {R"({"order":{"order_id":5,"side":"BUY","status":"OPEN"}})",
       R"(deserialization error: missing string field "order_id")"},
      {R"({"order":null})", R"(deserialization error: missing string field "side")"},
      // A size or price that is there but does not read is no zero.
      {order_json("{}", "FILLED", "junk"),
       R"(deserialization error: invalid decimal "junk": Invalid decimal: unknown character)"},
      {R"({"order":{"order_id":"o","side":"BUY","status":"FILLED","average_filled_price":"1,5"}})",
       R"(deserialization error: invalid decimal "1,5": Invalid decimal: unknown character)"},
      {order_json(R"({"limit_limit_gtc":{"base_size":"x","limit_price":"1"}})"),
       R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
      {order_json(R"({"limit_limit_gtc":{"base_size":"1","limit_price":"abc"}})"),
       R"(deserialization error: invalid decimal "abc": Invalid decimal: unknown character)"},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    h.script->reply(200, c.body);
    EXPECT_EQ(error_text(h->query_order(kBtcUsd, "abc")), c.text) << c.body;
    EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/orders/historical/abc");
  }
}

// ---- lists -------------------------------------------------------------------------

TEST(CoinbaseLists, OpenOrdersFilterByProductAndFollowTheCursorToTheEnd) {
  auto h = make_coinbase();
  h.script
      ->reply(200, R"({"orders":[{"order_id":"1","product_id":"ETH-USD","side":"BUY","status":"OPEN"}],
                          "has_next":true,"cursor":"c/1"})")
      .reply(200, R"({"orders":[{"order_id":"2","side":"SELL","status":"OPEN"}],"has_next":false,"cursor":""})");
  Result<std::vector<Order>> orders = h->open_orders(kBtcUsd);
  ASSERT_TRUE(orders.ok()) << orders.error().to_string();
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].symbol, kBtcUsd);  // the caller's pair
  EXPECT_EQ((*orders)[1].id, "2");
  EXPECT_EQ(h.url(0),
            "https://api.coinbase.com/api/v3/brokerage/orders/historical/batch?order_status=OPEN&product_ids=BTC-USD");
  EXPECT_EQ(h.url(1),
            "https://api.coinbase.com/api/v3/brokerage/orders/historical/batch?order_status=OPEN&product_ids="
            "BTC-USD&cursor=c%2F1");

  // Without a pair, each row names its own.
  h.script->reply(200, R"({"orders":[{"order_id":"1","product_id":"ETH-USD","side":"BUY","status":"OPEN"},
                                      {"order_id":"2","side":"BUY","status":"OPEN"}]})");
  orders = h->open_orders(std::nullopt);
  ASSERT_TRUE(orders.ok()) << orders.error().to_string();
  EXPECT_EQ((*orders)[0].symbol, Symbol::make("ETH", "USD"));
  EXPECT_EQ((*orders)[1].symbol, Symbol::make("", ""));
  EXPECT_EQ(h.url(2), "https://api.coinbase.com/api/v3/brokerage/orders/historical/batch?order_status=OPEN");
}

// One open order sized in the quote coin, or of a kind this system does not
// place, leaves the rest of the listing readable.
TEST(CoinbaseLists, OneQuoteSizedOrBracketOrderDoesNotFailTheListing) {
  auto h = make_coinbase();
  h.script->reply(
      200,
      R"({"orders":[{"order_id":"1","side":"BUY","status":"OPEN","order_configuration":{"limit_limit_gtc":{"quote_size":"50","limit_price":"100"}}},)"
      R"({"order_id":"2","side":"SELL","status":"OPEN","order_configuration":{"trigger_bracket_gtc":{"base_size":"1","limit_price":"200","stop_trigger_price":"150"}}},)"
      R"({"order_id":"3","side":"SELL","status":"OPEN","order_configuration":{"limit_limit_gtc":{"base_size":"2","limit_price":"300"}}}],"has_next":false})");
  Result<std::vector<Order>> orders = h->open_orders(kBtcUsd);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  ASSERT_EQ(orders->size(), 3u);
  EXPECT_EQ((*orders)[0].quantity, Decimal());
  EXPECT_EQ((*orders)[0].price, dec("100"));
  EXPECT_EQ((*orders)[1].order_type, OrderType::Limit);
  EXPECT_EQ((*orders)[1].price, dec("200"));
  EXPECT_EQ((*orders)[2].quantity, dec("2"));
  // A kind without a limit price cannot be told from a market order: that row fails plainly.
  h.script->reply(200, order_json(R"({"new_kind":{"base_size":"1"}})"));
  EXPECT_EQ(error_text(h->query_order(kBtcUsd, "o-1")),
            R"(deserialization error: unknown order configuration "new_kind")");
}

TEST(CoinbaseLists, ListsComeWholeOrNotAtAll) {
  const char* first = R"({"orders":[{"order_id":"1","side":"BUY","status":"OPEN"}],"has_next":true,"cursor":"c1"})";
  struct Case {
    std::vector<std::string> pages;
    const char* text;
  } cases[] = {
      {{R"({"orders":{}})"}, "deserialization error: missing orders"},
      {{first, R"({"orders":[{"order_id":"2","side":"BUY","status":"GONE"}]})"},
       R"(deserialization error: unknown status "GONE")"},
      {{first, R"({"orders":[],"has_next":true})"}, "deserialization error: missing page cursor"},
      {{first, first}, "deserialization error: open orders: the venue repeated a page"},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    for (const std::string& page : c.pages) h.script->reply(200, page);
    EXPECT_EQ(error_text(h->open_orders(std::nullopt)), c.text) << c.pages.back();
    EXPECT_EQ(h.sent(), c.pages.size());
  }
}

TEST(CoinbaseLists, AVenueThatNeverEndsIsGivenUpOn) {
  auto h = make_coinbase();
  for (int i = 0; i < 1000; ++i)
    h.script->reply(200, R"({"accounts":[],"has_next":true,"cursor":"c)" + std::to_string(i) + R"("})");
  EXPECT_EQ(error_text(h->balances()), "deserialization error: balances did not end after 1000 pages");
  EXPECT_EQ(h.sent(), 1000u);
}

TEST(CoinbaseLists, BalancesOfEveryPage) {
  auto h = make_coinbase();
  h.script
      ->reply(200, R"({"accounts":[
      {"currency":"BTC","available_balance":{"value":"0.5","currency":"BTC"},"hold":{"value":"0.1","currency":"BTC"}},
      {"currency":"ETH","available_balance":{"value":"0"}}],"has_next":true,"cursor":"49","size":2})")
      .reply(200, R"({"accounts":[{"available_balance":{"value":7},"hold":null}],"has_next":false,"cursor":""})");
  Result<std::vector<Balance>> balances = h->balances();
  ASSERT_TRUE(balances.ok()) << balances.error().to_string();
  EXPECT_EQ(*balances, (std::vector<Balance>{
                           {"BTC", dec("0.5"), dec("0.1")}, {"ETH", dec("0"), dec("0")}, {"", dec("0"), dec("0")}}));
  EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/accounts");
  EXPECT_EQ(h.url(1), "https://api.coinbase.com/api/v3/brokerage/accounts?cursor=49");

  h.script->reply(200, R"({"accounts":[{"currency":"BTC","available_balance":{"value":"abc"}}]})")
      .reply(200, R"({"account":[]})");
  EXPECT_EQ(error_text(h->balances()),
            R"(deserialization error: invalid decimal "abc": Invalid decimal: unknown character)");
  EXPECT_EQ(error_text(h->balances()), "deserialization error: missing accounts");
}

}  // namespace
}  // namespace rr
