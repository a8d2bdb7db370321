// Gate advanced orders: amend, batch placement and cancel on spot, and the
// OCO refusal.
#include <gtest/gtest.h>

#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

const Symbol kBtc = Symbol::make("BTC", "USDT");

constexpr std::string_view kAnswer =
    R"({"id":"1","side":"sell","type":"limit","status":"open","amount":"2","price":"1.5"})";

OrderRequest leg(OrderType type, Side side, std::string_view price = "1.50") {
  OrderRequest request;
  request.symbol = kBtc;
  request.side = side;
  request.order_type = type;
  request.quantity = dec("2");
  if (type != OrderType::Market) request.price = dec(price);
  return request;
}

TEST(GateAdvanced, SpotOnlyAndOcoRefusedEverywhere) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  const std::string refusal = gate_routing_refusal("USD-margined (linear) futures");
  EXPECT_EQ(error_text(h->amend_order(kBtc, "1", dec("1"), std::nullopt)), refusal);
  EXPECT_EQ(error_text(h->place_batch({leg(OrderType::StopLimit, Side::Buy)})), refusal);
  EXPECT_EQ(error_text(h->cancel_batch(kBtc, {"1"})), refusal);
  auto anonymous = make_gate({.market = MarketKind::Margin, .credentials = false});
  EXPECT_EQ(error_text(anonymous->place_oco(OcoRequest{})),
            "exchange error (code unsupported): Gate has no OCO order-list; use price-triggered orders");
  EXPECT_EQ(h.sent(), 0u);
  EXPECT_EQ(anonymous.sent(), 0u);
}

TEST(GateAdvanced, AmendSendsOnlyWhatChanges) {
  auto h = make_gate();
  h.script->reply(200, std::string(kAnswer)).reply(200, std::string(kAnswer));
  Result<Order> amended = h->amend_order(kBtc, "1", std::nullopt, dec("2.50"));
  ASSERT_TRUE(amended.ok()) << error_text(amended);
  EXPECT_EQ(amended->price, dec("1.5"));
  EXPECT_EQ(h.request(0).method, HttpMethod::Patch);
  EXPECT_EQ(h.request(0).url, "https://api.gateio.ws/api/v4/spot/orders/1?currency_pair=BTC_USDT");
  EXPECT_EQ(h.request(0).body, R"({"amount":"2.5"})");
  ASSERT_TRUE(h->amend_order(kBtc, "1", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(h.request(1).body, "{}");
}

TEST(GateBatch, WholeCallRefusalsSendNothing) {
  OrderRequest reduce = leg(OrderType::Limit, Side::Sell);
  reduce.reduce_only = true;
  OrderRequest post_ioc = leg(OrderType::Limit, Side::Buy);
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  const std::pair<std::vector<OrderRequest>, std::string> cases[] = {
      // The trigger check runs over every leg before the reduce-only check.
      {{reduce, leg(OrderType::Limit, Side::Buy), leg(OrderType::StopLimit, Side::Buy)},
       trigger_refusal("Gate").to_string()},
      {{leg(OrderType::Limit, Side::Buy), reduce},
       unsupported_on_order_path("Gate", "reduce_only on a spot order",
                                 "spot holds balances, not positions, and has none to reduce")
           .to_string()},
      {{leg(OrderType::Limit, Side::Buy), post_ioc},
       unsupported_on_order_path("Gate", "post_only together with a non-GTC time-in-force",
                                 "`poc` is Gate's post-only and is itself a time-in-force")
           .to_string()},
      {{leg(OrderType::Market, Side::Buy)},
       unsupported_on_order_path("Gate", "a spot market buy",
                                 "Gate counts a market buy's `amount` in the quote coin, so the base quantity asked "
                                 "for would be spent as quote")
           .to_string()},
  };
  for (const auto& [legs, expected] : cases) {
    auto h = make_gate();
    EXPECT_EQ(error_text(h->place_batch(legs)), expected);
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(GateBatch, OneResultPerLegInLegOrder) {
  auto h = make_gate();
  OrderRequest named = leg(OrderType::Limit, Side::Buy);
  named.client_order_id = "x1";
  const std::vector<OrderRequest> legs{named, leg(OrderType::Market, Side::Sell), leg(OrderType::Limit, Side::Sell)};
  h.script->reply(200,
                  std::string("[") + std::string(kAnswer) + R"(,{"succeeded":false,"label":"BALANCE_NOT_ENOUGH"}])");
  Result<BatchResult> results = h->place_batch(legs);
  ASSERT_TRUE(results.ok()) << error_text(results);
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/spot/batch_orders");
  EXPECT_EQ(h.script->last().body,
            R"([{"amount":"2","currency_pair":"BTC_USDT","price":"1.5","side":"buy","text":"t-x1","type":"limit"},)"
            R"({"amount":"2","currency_pair":"BTC_USDT","side":"sell","time_in_force":"ioc","type":"market"},)"
            R"({"amount":"2","currency_pair":"BTC_USDT","price":"1.5","side":"sell","type":"limit"}])");
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(results->at(0)->id, "1");
  EXPECT_EQ(error_text(results->at(1)), "order rejected by exchange (code BALANCE_NOT_ENOUGH): BALANCE_NOT_ENOUGH");
  // The venue answered two legs of three: the third must be reconciled, not dropped.
  EXPECT_EQ(error_text(results->at(2)),
            "exchange error (code no_answer): Gate gave no answer for batch leg 3; reconcile it with open_orders");
}

TEST(GateBatch, EntriesTheVenueRefusedOrCouldNotName) {
  auto h = make_gate();
  const std::vector<OrderRequest> legs{leg(OrderType::Limit, Side::Buy), leg(OrderType::Limit, Side::Buy),
                                       leg(OrderType::Limit, Side::Buy)};
  h.script->reply(200, R"([{"succeeded":false,"message":null,"label":"X"},{"succeeded":false,"label":"","message":"m"},
                           {"id":1},{"extra":true}])");
  Result<BatchResult> results = h->place_batch(legs);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(error_text(results->at(0)), "order rejected by exchange (code X): order rejected in batch");
  EXPECT_EQ(error_text(results->at(1)), "order rejected by exchange (code batch): m");
  EXPECT_EQ(results->at(2).error().kind, ErrorKind::Deserialization);
}

TEST(GateBatch, CancelJudgesEachOrder) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  const Case cases[] = {
      {R"([{"currency_pair":"BTC_USDT","id":"a","succeeded":true},{"id":"b","succeeded":true}])", "<ok>"},
      {R"([{"id":"a","succeeded":true},{"id":"b","succeeded":false,"label":"ORDER_CLOSED","message":"done"},
           {"id":"c","succeeded":false,"label":"ORDER_NOT_FOUND","message":"gone"}])",
       "order rejected by exchange (code ORDER_CLOSED): done"},
      {R"([{"id":"c","succeeded":false,"label":"ORDER_NOT_FOUND","message":"gone"}])", "not found: gone"},
      {R"({"id":"a"})", ""},
  };
  for (const Case& c : cases) {
    auto h = make_gate();
    h.script->reply(200, c.answer);
    Status outcome = h->cancel_batch(kBtc, {"a", "b"});
    if (c.expected.empty())
      EXPECT_EQ(outcome.error().kind, ErrorKind::Deserialization);
    else
      EXPECT_EQ(error_text(outcome), c.expected) << c.answer;
    EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/spot/cancel_batch_orders");
    EXPECT_EQ(h.script->last().body,
              R"([{"currency_pair":"BTC_USDT","id":"a"},{"currency_pair":"BTC_USDT","id":"b"}])");
  }
}

TEST(GateBatch, TriggerIdsAreCancelledOneByOneBesideThePlainBatch) {
  auto h = make_gate();
  const std::string_view row =
      R"({"put":{"type":"limit","side":"buy","price":"1","amount":"2"},"id":7,"status":"cancelled"})";
  h.script->reply(200, R"([{"id":"1","succeeded":true}])")
      .reply(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})")
      .reply(200, std::string(row))
      .reply(200, std::string(row));
  // The first failure is the answer, and every other order is still cancelled.
  EXPECT_EQ(error_text(h->cancel_batch(kBtc, {"1", "trigger:7", "trigger:8"})), "not found: Order not found");
  ASSERT_EQ(h.sent(), 4u);
  EXPECT_EQ(h.body(0), R"([{"currency_pair":"BTC_USDT","id":"1"}])");
  EXPECT_EQ(h.url(1), "https://api.gateio.ws/api/v4/spot/price_orders/7");
  EXPECT_EQ(h.url(3), "https://api.gateio.ws/api/v4/spot/price_orders/8");
  EXPECT_EQ(h.request(3).method, HttpMethod::Delete);

  // Trigger ids alone send no plain batch.
  auto only = make_gate();
  only.script->reply(200, std::string(row));
  ASSERT_TRUE(only->cancel_batch(kBtc, {"trigger:8"}).ok());
  EXPECT_EQ(only.sent(), 1u);
}

TEST(GateAdvanced, ATriggerIdIsNotAmended) {
  auto h = make_gate();
  EXPECT_EQ(error_text(h->amend_order(kBtc, "trigger:7", dec("2"), std::nullopt)),
            "exchange error (code unsupported): Gate: a trigger order cannot be amended on this venue; cancel it and "
            "place it again");
  EXPECT_EQ(h.sent(), 0u);
}

}  // namespace
}  // namespace rr
