// HTX batches and the refusals of amend and OCO.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venues/htx/support.hpp"

namespace rr::htx {
namespace {

using namespace fixtures;

constexpr std::string_view kAccounts = R"({"status":"ok","data":[{"id":100,"type":"spot"}]})";

OrderRequest leg(OrderType type, Side side, std::string_view quantity, std::optional<std::string_view> price = {}) {
  OrderRequest r;
  r.symbol = btc_usdt();
  r.side = side;
  r.order_type = type;
  r.quantity = dec(quantity);
  if (price) r.price = dec(*price);
  if (is_trigger(type)) r.stop_price = dec("1");
  return r;
}

TEST(HtxBatch, LegsGoOutAsOneArrayAndEachGetsOneAnswer) {
  auto h = make_htx();
  OrderRequest a = leg(OrderType::Limit, Side::Buy, "1", "100.50");
  a.client_order_id = "c1";
  OrderRequest b = leg(OrderType::Limit, Side::Sell, "2", "101");
  b.post_only = true;
  OrderRequest c = leg(OrderType::Market, Side::Sell, "3");
  OrderRequest d = leg(OrderType::Limit, Side::Sell, "4", "102");
  h.script->reply(200, std::string(kAccounts))
      .reply(200, htx_ok(R"([{"order-id":11,"client-order-id":"c1"},)"
                         R"({"client-order-id":"x","err-code":"order-value-min-error","err-msg":"too small"},)"
                         R"({"order-id":"13","err-code":""}])"));
  Result<BatchResult> results = h->place_batch({a, b, c, d});
  ASSERT_TRUE(results.ok()) << error_text(results);
  EXPECT_EQ(h.path(1), "/v1/order/batch-orders");
  EXPECT_EQ(h.body(1), R"([{"account-id":"100","amount":"1","client-order-id":"c1","price":"100.5","symbol":"btcusdt",)"
                       R"("type":"buy-limit"},{"account-id":"100","amount":"2","price":"101","symbol":"btcusdt",)"
                       R"("type":"sell-limit-maker"},{"account-id":"100","amount":"3","symbol":"btcusdt",)"
                       R"("type":"sell-market"},{"account-id":"100","amount":"4","price":"102","symbol":"btcusdt",)"
                       R"("type":"sell-limit"}])");
  ASSERT_EQ(results->size(), 4u);
  EXPECT_EQ((*results)[0].value(), (Order{"11", "c1", btc_usdt(), Side::Buy, OrderType::Limit, OrderStatus::New,
                                          dec("1"), Decimal(), dec("100.50"), std::nullopt}));
  EXPECT_EQ(error_text((*results)[1]), "order rejected by exchange (code order-value-min-error): too small");
  EXPECT_EQ((*results)[2].value().id, "13");
  ASSERT_FALSE((*results)[3].ok());
  EXPECT_EQ((*results)[3].error().kind, ErrorKind::Exchange);
  EXPECT_EQ((*results)[3].error().code, "no_answer");
  EXPECT_EQ((*results)[3].error(), toolkit::leg_without_answer());
}

TEST(HtxBatch, AnAcceptedLegWithoutAnIdIsNoOrder) {
  auto h = make_htx();
  h.script->reply(200, std::string(kAccounts)).reply(200, htx_ok(R"([{"client-order-id":"c"},{"order-id":null}])"));
  Result<BatchResult> results =
      h->place_batch({leg(OrderType::Limit, Side::Buy, "1", "1"), leg(OrderType::Limit, Side::Buy, "1", "1")});
  ASSERT_TRUE(results.ok());
  for (const auto& r : *results) EXPECT_EQ(error_text(r), "deserialization error: missing order id");
  h.script->reply(200, htx_ok("{}"));
  EXPECT_EQ(error_text(h->place_batch({leg(OrderType::Limit, Side::Buy, "1", "1")})),
            "deserialization error: missing batch data");
}

TEST(HtxBatch, WholeCallRefusalsInTheirOrder) {
  struct Row {
    MarketKind market;
    std::vector<OrderRequest> legs;
    std::string want;
  };
  auto with = [](OrderRequest r, auto&& change) {
    change(r);
    return r;
  };
  const OrderRequest limit = leg(OrderType::Limit, Side::Buy, "1", "1");
  const std::string path = " cannot be expressed on this order path (";
  for (const Row& row : std::vector<Row>{
           {MarketKind::UsdMFutures,
            {leg(OrderType::StopLimit, Side::Buy, "1", "1"), limit},
            "exchange error (code unsupported): HTX: trigger (stop) orders are not implemented on this path;"},
           {MarketKind::UsdMFutures,
            {limit, limit},
            "exchange error (code unsupported): HTX batch-orders is a spot endpoint"},
           {MarketKind::Spot,
            {with(limit, [](auto& r) { r.stp = SelfTradePrevention::ExpireBoth; }),
             with(limit, [](auto& r) { r.reduce_only = true; })},
            "exchange error (code unsupported): HTX: reduce_only on a spot order" + path},
           {MarketKind::Spot,
            {limit, with(limit, [](auto& r) { r.stp = SelfTradePrevention::ExpireBoth; })},
            "exchange error (code unsupported): HTX: a self-trade-prevention policy" + path},
           {MarketKind::Spot,
            {limit, with(limit, [](auto& r) { r.post_only = true, r.time_in_force = TimeInForce::Ioc; })},
            "exchange error (code unsupported): HTX: post_only together with a non-GTC time-in-force" + path},
           {MarketKind::Spot,
            {limit, leg(OrderType::Market, Side::Buy, "5")},
            "exchange error (code unsupported): HTX: a spot market buy" + path},
           {MarketKind::CoinMFutures,
            {limit},
            "exchange error (code unsupported): HTX batch-orders is a spot endpoint"},
           {MarketKind::Margin,
            {limit},
            ensure_routed("HTX", MarketKind::Margin, {MarketKind::Spot}).error().to_string()},
       }) {
    auto h = make_htx({.market = row.market});
    const std::string got = error_text(h->place_batch(row.legs));
    EXPECT_EQ(got.substr(0, row.want.size()), row.want);
    EXPECT_EQ(h.sent(), 0u) << row.want;
  }
  auto h = make_htx();
  EXPECT_TRUE(h->place_batch({})->empty());
  EXPECT_EQ(h.sent(), 0u);
}

TEST(HtxBatch, SpotBatchCancelReportsTheFirstFailure) {
  auto h = make_htx();
  h.script->reply(200, htx_ok(R"({"success":["1","2"],"failed":[]})"))
      .reply(200, htx_ok(R"({"success":["1"],"failed":[{"order-id":"2","err-code":"order-orderstate-error",)"
                         R"("err-msg":"state error"},{"order-id":"3","err-code":"x","err-msg":"y"}]})"))
      .reply(200, htx_ok(R"({"failed":[{"order-id":"2","err-code":"base-record-invalid","err-msg":"no such order"}]})"))
      .reply(200, htx_ok("{}"));
  ASSERT_TRUE(h->cancel_batch(btc_usdt(), {"1", "2"}).ok());
  EXPECT_EQ(h.path(0), "/v1/order/orders/batchcancel");
  EXPECT_EQ(h.body(0), R"({"order-ids":["1","2"]})");
  EXPECT_EQ(error_text(h->cancel_batch(btc_usdt(), {"1", "2", "3"})),
            "order rejected by exchange (code order-orderstate-error): state error");
  EXPECT_EQ(error_text(h->cancel_batch(btc_usdt(), {"2"})), "not found: no such order");
  ASSERT_TRUE(h->cancel_batch(btc_usdt(), {}).ok());
  EXPECT_EQ(h.body(3), R"({"order-ids":[]})");
}

TEST(HtxBatch, SwapBatchCancelJoinsTheIds) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok(R"({"errors":[{"order_id":"2","err_code":1061,"err_msg":"gone"}],"successes":"1"})"))
      .reply(200, htx_ok(R"({"errors":[{"order_id":"9","err_code":1071,"err_msg":"x"},)"
                         R"({"order_id":"2","err_code":1062,"err_msg":"Cancelling"}],"successes":"1"})"));
  EXPECT_EQ(error_text(h->cancel_batch(btc_usdt(), {"1", "2"})), "not found: gone");
  ASSERT_TRUE(h->cancel_batch(btc_usdt(), {"1", "2"}).ok());
  EXPECT_EQ(h.path(0), "/linear-swap-api/v1/swap_cross_cancel");
  EXPECT_EQ(h.body(0), R"({"contract_code":"BTC-USDT","order_id":"1,2"})");
  EXPECT_EQ(error_text(h->cancel_batch(btc_usdt(), {"1", "2,3"})),
            "invalid order: HTX linear-swap order ids are numbers");
  ASSERT_TRUE(h->cancel_batch(btc_usdt(), {}).ok());
  EXPECT_EQ(h.sent(), 2u);
}

// POST /linear-swap-api/v1/swap_cross_cancel takes up to ten comma-joined
// order ids a request. A longer batch goes out in groups of ten, every group
// tried, and the first refusal is the answer; an id the venue cannot take
// refuses the batch before anything is sent.
TEST(HtxBatch, SwapBatchCancelLongerThanTenGoesInGroupsOfTen) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  std::vector<std::string> ids;
  for (int i = 1; i <= 23; ++i) ids.push_back(std::to_string(i));
  h.script
      ->reply(200, htx_ok(R"({"errors":[{"order_id":"4","err_code":1061,"err_msg":"gone"}],)"
                          R"("successes":"1,2,3,5,6,7,8,9,10"})"))
      .reply(200, htx_ok(R"({"errors":[],"successes":"11,12,13,14,15,16,17,18,19,20"})"))
      .reply(200, htx_ok(R"({"errors":[],"successes":"21,22,23"})"));
  EXPECT_EQ(error_text(h->cancel_batch(btc_usdt(), ids)), "not found: gone");
  ASSERT_EQ(h.sent(), 3u);
  EXPECT_EQ(h.body(0), R"({"contract_code":"BTC-USDT","order_id":"1,2,3,4,5,6,7,8,9,10"})");
  EXPECT_EQ(h.body(1), R"({"contract_code":"BTC-USDT","order_id":"11,12,13,14,15,16,17,18,19,20"})");
  EXPECT_EQ(h.body(2), R"({"contract_code":"BTC-USDT","order_id":"21,22,23"})");

  ids.back() = "x";
  EXPECT_EQ(error_text(h->cancel_batch(btc_usdt(), ids)), "invalid order: HTX linear-swap order ids are numbers");
  EXPECT_EQ(h.sent(), 3u);
}

// A batch holding trigger ids goes by kind: plain ids to the plain batch cancel, each
// trigger id to its own endpoint (linear swap: POST /linear-swap-api/v1/
// swap_cross_trigger_cancel; spot: POST /v2/algo-orders/cancellation, "Cancel
// conditional orders (before triggering)": an algo order "can be only cancelled via
// this endpoint"). A trigger id in the swap batch no longer refuses the plain ids.
TEST(HtxBatch, TriggerIdsAreCancelledOnTheirOwnEndpointsBesideThePlainBatch) {
  auto swap = make_htx({.market = MarketKind::UsdMFutures});
  swap.script->reply(200, htx_ok(R"({"errors":[],"successes":"1,2"})"))
      .reply(200, htx_ok(R"({"errors":[],"successes":"35"})"))
      .reply(200, htx_ok(R"({"errors":[],"successes":"36"})"));
  ASSERT_TRUE(swap->cancel_batch(btc_usdt(), {"1", "trigger:35", "2", "trigger:36"}).ok());
  ASSERT_EQ(swap.sent(), 3u);
  EXPECT_EQ(swap.path(0), "/linear-swap-api/v1/swap_cross_cancel");
  EXPECT_EQ(swap.body(0), R"({"contract_code":"BTC-USDT","order_id":"1,2"})");
  EXPECT_EQ(swap.path(1), "/linear-swap-api/v1/swap_cross_trigger_cancel");
  EXPECT_EQ(swap.body(1), R"({"contract_code":"BTC-USDT","order_id":"35"})");
  EXPECT_EQ(swap.body(2), R"({"contract_code":"BTC-USDT","order_id":"36"})");

  auto spot = make_htx();
  spot.script->reply(200, htx_ok(R"({"success":["100"],"failed":[]})"))
      .reply(200, R"({"code":200,"data":{"accepted":["a001"],"rejected":[]}})");
  ASSERT_TRUE(spot->cancel_batch(btc_usdt(), {"100", "trigger:a001"}).ok());
  ASSERT_EQ(spot.sent(), 2u);
  EXPECT_EQ(spot.path(0), "/v1/order/orders/batchcancel");
  EXPECT_EQ(spot.body(0), R"({"order-ids":["100"]})");
  EXPECT_EQ(spot.path(1), "/v2/algo-orders/cancellation");
  EXPECT_EQ(spot.body(1), R"({"clientOrderIds":["a001"]})");

  // Only trigger ids: no plain batch is sent. A refused one keeps no later one armed.
  auto only = make_htx({.market = MarketKind::UsdMFutures});
  only.script
      ->reply(200, htx_ok(R"({"errors":[{"order_id":"35","err_code":1071,"err_msg":"refused"}],"successes":""})"))
      .reply(200, htx_ok(R"({"orders":[],"total_page":0,"current_page":1})"))
      .reply(200, htx_ok(R"({"orders":[],"total_page":0,"current_page":1})"))
      .reply(200, htx_ok(R"({"errors":[],"successes":"36"})"));
  EXPECT_EQ(error_text(only->cancel_batch(btc_usdt(), {"trigger:35", "trigger:36"})),
            "order rejected by exchange (code 1071): refused");
  ASSERT_EQ(only.sent(), 4u);
  EXPECT_EQ(only.path(0), "/linear-swap-api/v1/swap_cross_trigger_cancel");
  EXPECT_EQ(only.path(3), "/linear-swap-api/v1/swap_cross_trigger_cancel");
  EXPECT_EQ(only.body(3), R"({"contract_code":"BTC-USDT","order_id":"36"})");
}

TEST(HtxBatch, AmendAndOcoAreRefusedWithoutTouchingTheNetwork) {
  auto h = make_htx({.credentials = false});
  EXPECT_EQ(error_text(h->amend_order(btc_usdt(), "1", dec("1"), std::nullopt)),
            "exchange error (code unsupported): HTX has no in-place amend; cancel and re-place the order");
  EXPECT_EQ(error_text(h->place_oco(OcoRequest{})), "exchange error (code unsupported): HTX has no OCO order-list");
  EXPECT_EQ(h.sent(), 0u);
}

}  // namespace
}  // namespace rr::htx
