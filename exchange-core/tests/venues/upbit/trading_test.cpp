// Upbit trading: order bodies and refusals, the order reader, open orders
// over every page, and balances.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "venues/upbit/support.hpp"

namespace rr::upbit {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "KRW");

OrderRequest order(Side side, OrderType type, std::string_view qty, std::optional<std::string_view> price = {}) {
  OrderRequest r;
  r.symbol = kBtc;
  r.side = side;
  r.order_type = type;
  r.quantity = *parse_decimal(qty);
  if (price) r.price = *parse_decimal(*price);
  return r;
}

std::string refusal(std::string_view feature, std::string_view reason) {
  return order_path_refusal("Upbit", feature, reason);
}

constexpr const char* kAccepted =
    R"({"uuid":"9ca023a5-851b-4fec-9f0a-48cd83c2eaae","side":"bid","ord_type":"limit","price":"50000000",)"
    R"("state":"wait","market":"KRW-BTC","created_at":"2023-11-15T07:13:20+09:00","volume":"0.01",)"
    R"("remaining_volume":"0.01","reserved_fee":"250","locked":"500250","executed_volume":"0","trades_count":0})";

// ---- placing -----------------------------------------------------------------------

TEST(UpbitPlace, BodiesAreJsonInKeyOrder) {
  struct Case {
    OrderRequest request;
    std::string body;
  };
  const Case cases[] = {
      {order(Side::Buy, OrderType::Limit, "0.0100", "50000000"),
       R"({"market":"KRW-BTC","ord_type":"limit","price":"50000000","side":"bid","volume":"0.01"})"},
      {with(order(Side::Sell, OrderType::Limit, "2", "1.50"), [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
       R"({"market":"KRW-BTC","ord_type":"limit","price":"1.5","side":"ask","time_in_force":"ioc","volume":"2"})"},
      {with(order(Side::Buy, OrderType::Limit, "1", "3"),
            [](auto& r) {
              r.time_in_force = TimeInForce::Fok;
              r.client_order_id = "a\"b";
            }),
       R"({"identifier":"a\"b","market":"KRW-BTC","ord_type":"limit","price":"3","side":"bid","time_in_force":"fok",)"
       R"("volume":"1"})"},
      {order(Side::Sell, OrderType::Market, "0.5"),
       R"({"market":"KRW-BTC","ord_type":"market","side":"ask","volume":"0.5"})"},
      // The venue's `time_in_force` takes post_only for a GTC limit order.
      {with(order(Side::Buy, OrderType::Limit, "1", "3"), [](auto& r) { r.post_only = true; }),
       R"({"market":"KRW-BTC","ord_type":"limit","price":"3","side":"bid","time_in_force":"post_only","volume":"1"})"},
      // IOC is what a market order does anyway.
      {with(order(Side::Sell, OrderType::Market, "0.5"),
            [](auto& r) {
              r.time_in_force = TimeInForce::Ioc;
              r.client_order_id = "abc";
            }),
       R"({"identifier":"abc","market":"KRW-BTC","ord_type":"market","side":"ask","volume":"0.5"})"},
  };
  for (const Case& c : cases) {
    auto h = make_upbit();
    h.script->reply(201, kAccepted);
    ASSERT_TRUE(h->place_order(c.request).ok()) << c.body;
    EXPECT_EQ(h.request(0).body.value_or("<none>"), c.body);
    EXPECT_EQ(h.request(0).url, "https://api.upbit.com/v1/orders");
  }
}

TEST(UpbitPlace, RefusalsInOrderWithNothingSent) {
  const std::string trigger =
      "exchange error (code unsupported): Upbit: trigger (stop) orders are not implemented on this path;"
      "                  sending one without its trigger price would execute immediately                  instead "
      "of resting";
  struct Case {
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {with(order(Side::Buy, OrderType::StopLimit, "0", "1"), [](auto& r) { r.stop_price = Decimal::from_i64(1); }),
       trigger},
      {order(Side::Sell, OrderType::StopMarket, "1"), trigger},
      {order(Side::Buy, OrderType::Limit, "1"), "invalid order: limit order requires a price"},
      {order(Side::Buy, OrderType::Limit, "1", "0"), "invalid order: price must be positive"},
      {order(Side::Sell, OrderType::Market, "-1"), "invalid order: quantity must be positive"},
      {order(Side::Buy, OrderType::Market, "1"),
       refusal("a market buy of a base quantity", "Upbit sizes a market buy by the total to spend")},
      {order(Side::Buy, OrderType::Market, "1", "10000"),
       refusal("a market buy of a base quantity", "Upbit sizes a market buy by the total to spend")},
      {order(Side::Sell, OrderType::Market, "1", "10000"),
       refusal("a price on a market order", "Upbit's market sell carries the volume alone")},
      {with(order(Side::Sell, OrderType::Market, "1"), [](auto& r) { r.post_only = true; }),
       refusal("post_only on a market order", "Upbit takes `post_only` on limit orders only")},
      {with(order(Side::Buy, OrderType::Limit, "1", "2"),
            [](auto& r) {
              r.post_only = true;
              r.time_in_force = TimeInForce::Ioc;
            }),
       refusal("post_only together with a non-GTC time-in-force",
               "`post_only` is one of the values Upbit's `time_in_force` takes")},
      // The venue refuses post_only together with smp_type.
      {with(order(Side::Buy, OrderType::Limit, "1", "2"),
            [](auto& r) {
              r.post_only = true;
              r.stp = SelfTradePrevention::ExpireMaker;
            }),
       refusal("post_only together with a self-trade-prevention policy",
               "Upbit refuses `post_only` together with `smp_type`")},
      {with(order(Side::Buy, OrderType::Limit, "1", "2"), [](auto& r) { r.stp = SelfTradePrevention::ExpireBoth; }),
       refusal("a self-trade-prevention policy", "Upbit's order API carries no STP field")},
      {with(order(Side::Buy, OrderType::Limit, "1", "2"), [](auto& r) { r.reduce_only = true; }),
       refusal("reduce_only", "Upbit is spot-only and has no positions to reduce")},
      {with(order(Side::Sell, OrderType::Market, "1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
       refusal("a FOK time-in-force on a market order", "Upbit accepts time_in_force only on a limit order")},
  };
  auto h = make_upbit();
  for (const Case& c : cases) EXPECT_EQ(error_text(h->place_order(c.request)), c.expected) << debug(c.request);
  EXPECT_EQ(h.sent(), 0u);
}

TEST(UpbitPlace, TheAcceptedOrderAsTheVenueDescribesIt) {
  auto h = make_upbit();
  h.script->reply(201, kAccepted).reply(201, R"({"side":"bid","state":"wait"})");
  Result<Order> placed = h->place_order(order(Side::Buy, OrderType::Limit, "0.01", "50000000"));
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(placed->id, "9ca023a5-851b-4fec-9f0a-48cd83c2eaae");
  EXPECT_EQ(placed->status, OrderStatus::New);
  EXPECT_EQ(placed->symbol, kBtc);
  EXPECT_EQ(decimal_to_string(placed->quantity), "0.01");
  EXPECT_EQ(decimal_to_string(*placed->price), "50000000");
  EXPECT_FALSE(placed->client_order_id.has_value());
  // Accepted, yet without an id: that is no order a caller could follow.
  EXPECT_EQ(error_text(h->place_order(order(Side::Buy, OrderType::Limit, "0.01", "1"))),
            "deserialization error: missing order id");
}

// ---- reading orders ----------------------------------------------------------------

Result<Order> read(std::string_view members) {
  return order_from_raw(*json::read<RawOrder>(std::string(R"({"uuid":"u")") + std::string(members) + "}"), kBtc);
}

TEST(UpbitOrders, StatusTable) {
  struct Case {
    std::string_view members;
    OrderStatus status;
    std::string_view filled;
  } cases[] = {
      {R"(,"side":"bid","state":"wait","volume":"2","executed_volume":"0")", OrderStatus::New, "0"},
      {R"(,"side":"bid","state":"wait","volume":"2","executed_volume":"0.5")", OrderStatus::PartiallyFilled, "0.5"},
      {R"(,"side":"ask","state":"watch","volume":"2")", OrderStatus::New, "0"},
      {R"(,"side":"ask","state":"done","volume":"2","executed_volume":"1.5")", OrderStatus::Filled, "1.5"},
      {R"(,"side":"ask","state":"cancel","volume":"2","executed_volume":"0.5")", OrderStatus::Canceled, "0.5"},
      {R"(,"side":"ask","volume":"2","executed_volume":null)", OrderStatus::New, "0"},
  };
  for (const Case& c : cases) {
    Result<Order> o = read(c.members);
    ASSERT_TRUE(o.ok()) << c.members << " " << error_text(o);
    EXPECT_EQ(o->status, c.status) << c.members;
    EXPECT_EQ(decimal_to_string(o->filled_quantity), c.filled) << c.members;
  }
}

TEST(UpbitOrders, FieldsAndFailures) {
  Result<Order> best = read(R"(,"side":"ask","ord_type":"best","state":"wait","volume":1,"price":"0","identifier":"")");
  ASSERT_TRUE(best.ok());
  EXPECT_EQ(best->order_type, OrderType::Limit);
  EXPECT_EQ(best->side, Side::Sell);
  EXPECT_FALSE(best->price.has_value());
  EXPECT_FALSE(best->client_order_id.has_value());
  Result<Order> named = read(R"(,"side":"bid","ord_type":"market","volume":"1","price":null,"identifier":"c-1")");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->order_type, OrderType::Market);
  EXPECT_EQ(named->client_order_id, "c-1");
  EXPECT_FALSE(named->price.has_value());

  struct Case {
    std::string_view members, expected;
  } cases[] = {
      {R"(,"side":"buy","state":"wait")", "deserialization error: unknown side \"buy\""},
      {R"(,"state":"trade")", "deserialization error: unknown side \"\""},
      {R"(,"side":"bid","state":"trade")", "deserialization error: unknown state \"trade\""},
      {R"(,"side":"bid","state":"wait","volume":"abc")", "invalid decimal \"abc\""},
      {R"(,"side":"bid","state":"wait","volume":"1","executed_volume":true)", "not a number: true"},
      {R"(,"side":"bid","state":"wait","volume":"1","price":"x")", "invalid decimal \"x\""},
  };
  for (const Case& c : cases) EXPECT_TRUE(contains(error_text(read(c.members)), c.expected)) << c.members;
  EXPECT_EQ(error_text(order_from_raw(*json::read<RawOrder>(R"({"side":"bid","uuid":""})"), kBtc)),
            "deserialization error: missing order id");
}

TEST(UpbitOrders, AMarketBuyIsPricedFromItsFunds) {
  // Sized by the total to spend: "price" is that total and "volume" is null.
  Result<Order> o = read(R"(,"side":"bid","ord_type":"price","state":"cancel","price":"10000","volume":null,)"
                         R"("executed_volume":"0.0002","executed_funds":"9999.8")");
  ASSERT_TRUE(o.ok()) << error_text(o);
  EXPECT_EQ(o->order_type, OrderType::Market);
  EXPECT_FALSE(o->price.has_value());
  EXPECT_EQ(decimal_to_string(o->quantity), "0.0002");
  EXPECT_EQ(decimal_to_string(o->filled_quantity), "0.0002");
  EXPECT_EQ(decimal_to_string(*o->average_price), "49999000");
  // Nothing executed: no average.
  Result<Order> idle = read(R"(,"side":"ask","state":"wait","volume":"1","executed_volume":"0","executed_funds":"0")");
  ASSERT_TRUE(idle.ok());
  EXPECT_FALSE(idle->average_price.has_value());
}

// ---- cancel and query --------------------------------------------------------------

TEST(UpbitCancelAndQuery, ReplyHandling) {
  auto h = make_upbit();
  h.script->reply(200, R"({"anything":true})")
      .reply(200, "not json")
      .reply(200, R"({"uuid":"u-9","side":"ask","state":"done","volume":"1.5","executed_volume":"1.5",
                      "market":"KRW-ETH"})");
  EXPECT_TRUE(h->cancel_order(kBtc, "u-9").ok());
  EXPECT_EQ(error_text(h->cancel_order(kBtc, "u-9")), "deserialization error: expected value at line 1 column 1");
  // The caller's symbol, not the venue's market.
  Result<Order> o = h->query_order(kBtc, "u-9");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->symbol, kBtc);
  EXPECT_EQ(o->status, OrderStatus::Filled);
  EXPECT_EQ(h.request(2).url, "https://api.upbit.com/v1/order?uuid=u-9");
}

// ---- open orders -------------------------------------------------------------------

std::string rows(int first, int count, std::string_view market = "KRW-ETH") {
  std::string body = "[";
  for (int i = first; i < first + count; ++i) {
    if (i != first) body += ',';
    body += fmt::format(R"({{"uuid":"o-{}","side":"bid","ord_type":"limit","state":"wait","market":"{}",)"
                        R"("volume":"1","executed_volume":"0","price":"10"}})",
                        i, market);
  }
  return body + "]";
}

TEST(UpbitOpenOrders, EveryPageIsFollowed) {
  auto h = make_upbit();
  // An order placed between the two pages shows o-99 on both.
  h.script->reply(200, rows(0, 100)).reply(200, rows(99, 3));
  Result<std::vector<Order>> orders = h->open_orders(std::nullopt);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  ASSERT_EQ(orders->size(), 102u);
  EXPECT_EQ(orders->front().id, "o-0");
  EXPECT_EQ(orders->back().id, "o-101");
  EXPECT_EQ(orders->front().symbol, Symbol::make("ETH", "KRW"));
  ASSERT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.request(0).url, "https://api.upbit.com/v1/orders/open?state=wait&page=1&limit=100");
  EXPECT_EQ(h.request(1).url, "https://api.upbit.com/v1/orders/open?state=wait&page=2&limit=100");
  EXPECT_EQ(request_token(h.request(1)).claims, expected_claims("nonce-2", "state=wait&page=2&limit=100"));
}

// The venue's page (docs.upbit.com/kr/v1.5.9/reference/대기-주문-조회, "체결 대기
// 주문 (Open Order) 조회", GET /v1/orders/open): "page 페이지 수, default: 1",
// "limit 요청 개수, default: 100, max: 100", order_by "desc : 내림차순
// (default)": pages are counted from the newest order, so one that ends on
// page 1 moves every later row up one place.
TEST(UpbitOpenOrders, AnOrderEndingWhileThePagesAreReadHidesNoLiveOrder) {
  auto h = make_upbit();
  std::string without_o5 = rows(0, 5);
  without_o5.pop_back();
  without_o5 += "," + rows(6, 95).substr(1);
  h.script
      ->reply(200, rows(0, 100))
      // o-5 ended: page 2 starts at o-101, and o-100 sits where o-99 was.
      .reply(200, rows(101, 2))
      .reply(200, rows(100, 1))
      // Read again from the first page, and the row before page 2 holds.
      .reply(200, without_o5)
      .reply(200, rows(101, 2))
      .reply(200, rows(100, 1));
  Result<std::vector<Order>> orders = h->open_orders(std::nullopt);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  EXPECT_EQ(orders->size(), 102u);
  EXPECT_TRUE(std::any_of(orders->begin(), orders->end(), [](const Order& o) { return o.id == "o-100"; }));
  EXPECT_FALSE(std::any_of(orders->begin(), orders->end(), [](const Order& o) { return o.id == "o-5"; }));
  ASSERT_EQ(h.sent(), 6u);
  // The row before page 2 is read as page 100 of single rows.
  EXPECT_EQ(h.request(2).url, "https://api.upbit.com/v1/orders/open?state=wait&page=100&limit=1");
  EXPECT_EQ(h.request(3).url, "https://api.upbit.com/v1/orders/open?state=wait&page=1&limit=100");
}

TEST(UpbitOpenOrders, AListingThatRepeatsItselfOrNeverEndsFails) {
  auto h = make_upbit();
  for (int i = 0; i < 8; ++i) h.script->reply(200, rows(0, 100));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)),
            "deserialization error: open orders kept moving while it was read (4 readings)");
  EXPECT_EQ(h.sent(), 8u);
  // Every later page is followed by the read of the row before it.
  h.script->reply(200, rows(0, 100));
  for (int p = 1; p < 250; ++p) h.script->reply(200, rows(100 * p, 100)).reply(200, rows(100 * p - 1, 1));
  h.script->reply(200, rows(25000, 100));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), "deserialization error: open orders did not end after 500 pages");
  EXPECT_EQ(h.sent(), 508u);
}

TEST(UpbitOpenOrders, SymbolShapesAndFailures) {
  auto h = make_upbit();
  h.script->reply(200, rows(0, 1, "KRW-ETH"))
      .reply(200, R"([{"uuid":"x","side":"bid","state":"wait"}])")
      .reply(200, R"({"orders":[]})")
      .reply(200, R"([{"uuid":"a","side":"bid","state":"wait"},{"uuid":"b","side":"bid","state":"trade"}])");
  Result<std::vector<Order>> mine = h->open_orders(kBtc);
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(mine->front().symbol, kBtc);
  EXPECT_EQ(h.request(0).url, "https://api.upbit.com/v1/orders/open?market=KRW-BTC&state=wait&page=1&limit=100");
  Result<std::vector<Order>> unnamed = h->open_orders(std::nullopt);
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(unnamed->front().symbol, Symbol::make("", ""));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), "deserialization error: missing orders");
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), "deserialization error: unknown state \"trade\"");
}

// ---- balances ----------------------------------------------------------------------

TEST(UpbitBalances, RowsInTheVenuesOrder) {
  auto h = make_upbit();
  h.script
      ->reply(200, R"([{"currency":"KRW","balance":1000.5,"locked":"0","avg_buy_price":"0"},
                            {"currency":"BTC","balance":null,"locked":"0.25"},
                            {"balance":"0"}])")
      .reply(200, R"([{"currency":"KRW","balance":"lots"}])");
  Result<std::vector<Balance>> balances = h->balances();
  ASSERT_TRUE(balances.ok()) << error_text(balances);
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[0], (Balance{"KRW", *parse_decimal("1000.5"), Decimal()}));
  EXPECT_EQ((*balances)[1], (Balance{"BTC", Decimal(), *parse_decimal("0.25")}));
  EXPECT_EQ((*balances)[2].asset, "");
  // A balance that is there but cannot be read is not taken for 0.
  EXPECT_TRUE(contains(error_text(h->balances()), "invalid decimal \"lots\""));
}

}  // namespace
}  // namespace rr::upbit
