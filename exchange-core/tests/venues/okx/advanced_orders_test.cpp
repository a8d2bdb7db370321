// OKX advanced orders: amend with read-back, batches and OCO.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");

TEST(OkxAmend, SendsOnlyWhatChangesAndReadsTheOrderBack) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok(R"([{"ordId":"7","sCode":"0","sMsg":""}])"));
  h.script->reply(200, okx_ok(R"([{"ordId":"7","side":"buy","ordType":"limit","state":"partially_filled","sz":"2.5",
      "accFillSz":"1","px":"10"}])"));
  auto amended = h->amend_order(kBtc, "7", std::nullopt, dec("2.50"));
  ASSERT_TRUE(amended.ok()) << error_text(amended);
  EXPECT_EQ(h.target(0), "/api/v5/trade/amend-order");
  EXPECT_EQ(h.body(0), R"({"instId":"BTC-USDT-SWAP","newSz":"2.5","ordId":"7"})");
  EXPECT_EQ(h.target(1), "/api/v5/trade/order?instId=BTC-USDT-SWAP&ordId=7");
  EXPECT_EQ(amended->status, OrderStatus::PartiallyFilled);
  EXPECT_EQ(amended->filled_quantity, dec("1"));

  const std::pair<std::string, std::string_view> cases[] = {
      {okx_ok(R"([{"ordId":"7","sCode":"51503","sMsg":"Order does not exist"}])"),
       "order rejected by exchange (code 51503): Order does not exist"},
      {R"({"code":"1","msg":"failed","data":[{"ordId":"7","sCode":"51503","sMsg":"gone"}]})",
       "order rejected by exchange (code 51503): gone"},
      {okx_ok("[]"), "exchange error (code empty): empty amend response"},
  };
  for (const auto& [body, text] : cases) {
    auto r = make_okx();
    r.script->reply(200, body);
    EXPECT_EQ(error_text(r->amend_order(kBtc, "7", dec("1"), std::nullopt)), text) << body;
    EXPECT_EQ(r.sent(), 1u);
    EXPECT_EQ(r.body(0), R"({"instId":"BTC-USDT","newPx":"1","ordId":"7"})");
  }
}

TEST(OkxBatch, WholeCallRefusalsSendNothing) {
  auto stop_limit = okx_order(OrderType::StopLimit, Side::Buy, "1", "2");
  stop_limit.stop_price = dec("3");
  auto reduce = okx_order(OrderType::Limit, Side::Sell, "1", "2");
  reduce.reduce_only = true;
  auto post_only_market = okx_order(OrderType::Market, Side::Buy, "1");
  post_only_market.post_only = true;
  const std::pair<std::vector<OrderRequest>, std::string_view> cases[] = {
      {{okx_order(OrderType::Limit, Side::Buy, "1", "2"), stop_limit, okx_order(OrderType::Limit, Side::Buy, "1", "2")},
       "OKX: trigger (stop) orders are not implemented on this path;"},
      {{okx_order(OrderType::Limit, Side::Buy, "1", "2"), reduce}, "OKX: reduce_only on a spot order"},
      {{okx_order(OrderType::Limit, Side::Buy, "1", "2"), post_only_market}, "OKX: post_only on a market order"},
  };
  for (const auto& [legs, start] : cases) {
    auto h = make_okx();
    auto result = h->place_batch(legs);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "unsupported");
    EXPECT_TRUE(result.error().message.starts_with(start)) << result.error().message;
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(OkxBatch, EveryLegGetsItsOwnAnswer) {
  auto h = make_okx({.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge});
  auto first = okx_order(OrderType::Limit, Side::Buy, "1", "2");
  first.client_order_id = "a";
  const std::vector<OrderRequest> legs{first, okx_order(OrderType::Market, Side::Sell, "0"),
                                       okx_order(OrderType::Limit, Side::Buy, "3", "4")};
  h.script->reply(200, R"({"code":"2","msg":"partial","data":[{"ordId":"1","clOrdId":"a","sCode":"0"},
      {"ordId":"","sCode":"51008","sMsg":"Insufficient"}]})");
  auto result = h->place_batch(legs);
  ASSERT_TRUE(result.ok()) << error_text(result);
  EXPECT_EQ(h.target(), "/api/v5/trade/batch-orders");
  EXPECT_EQ(
      h.body(),
      R"([{"clOrdId":"a","instId":"BTC-USDT-SWAP","ordType":"limit","posSide":"long","px":"2","side":"buy","sz":"1","tdMode":"cross"},)"
      R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"short","side":"sell","sz":"0","tdMode":"cross"},)"
      R"({"instId":"BTC-USDT-SWAP","ordType":"limit","posSide":"long","px":"4","side":"buy","sz":"3","tdMode":"cross"}])");
  ASSERT_EQ(result->size(), 3u);
  ASSERT_TRUE(result->at(0).ok());
  EXPECT_EQ(result->at(0)->id, "1");
  EXPECT_EQ(result->at(0)->client_order_id, "a");
  EXPECT_EQ(error_text(result->at(1)), "order rejected by exchange (code 51008): Insufficient");
  EXPECT_EQ(result->at(2).error().code, "no_answer");
  EXPECT_EQ(error_text(result->at(2)),
            "exchange error (code no_answer): the venue's answer names no outcome for this leg; it may or may not have "
            "been placed, so reconcile it with the open orders before sending it again");

  h.script->reply(200, okx_ok("[]"));
  auto empty = h->place_batch({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(h.body(), "[]");
}

TEST(OkxCancelBatch, TheFirstRefusedRowIsTheAnswer) {
  auto h = make_okx();
  h.script->reply(200, okx_ok(R"([{"ordId":"1","sCode":"0"},{"ordId":"2","sCode":"0"}])"));
  ASSERT_TRUE(h->cancel_batch(kBtc, {"1", "2"}).ok());
  EXPECT_EQ(h.target(), "/api/v5/trade/cancel-batch-orders");
  EXPECT_EQ(h.body(), R"([{"instId":"BTC-USDT","ordId":"1"},{"instId":"BTC-USDT","ordId":"2"}])");
  h.script->reply(200, R"({"code":"2","msg":"","data":[{"ordId":"1","sCode":"0"},{"ordId":"2","sCode":"51400",
      "sMsg":"already filled"},{"ordId":"3","sCode":"51401","sMsg":"other"}]})");
  EXPECT_EQ(error_text(h->cancel_batch(kBtc, {"1", "2", "3"})),
            "order rejected by exchange (code 51400): already filled");
}

// POST /api/v5/trade/cancel-batch-orders (okx.com/docs-v5, "Cancel multiple orders")
// takes at most 20 orders a request, POST /api/v5/trade/cancel-algos ("Cancel algo
// order") at most 10. A longer batch goes out in groups, every group tried, rather
// than be refused whole at the venue.
TEST(OkxCancelBatch, ABatchLongerThanTheVenueTakesGoesInGroupsAndEveryGroupIsTried) {
  auto h = make_okx();
  std::vector<std::string> ids;
  for (int i = 1; i <= 25; ++i) ids.push_back(std::to_string(i));
  for (int i = 1; i <= 12; ++i) ids.push_back("trigger:a" + std::to_string(i));
  // The first group of plain orders is refused; the rest still goes.
  h.script->reply(200, R"({"code":"1","msg":"","data":[{"ordId":"1","sCode":"51400","sMsg":"gone"}]})")
      .reply(200, okx_ok(R"([{"ordId":"21","sCode":"0","sMsg":""}])"))
      .reply(200, okx_ok(R"([{"algoId":"a1","sCode":"0","sMsg":""}])"))
      .reply(200, okx_ok(R"([{"algoId":"a11","sCode":"0","sMsg":""}])"));
  EXPECT_EQ(error_text(h->cancel_batch(kBtc, ids)), "order rejected by exchange (code 51400): gone");
  ASSERT_EQ(h.sent(), 4u);
  auto entries = [&](size_t i) {
    Result<json::Value> body = json::parse(h.body(i));
    return body.ok() && body->is_array() ? body->as_array()->size() : size_t{0};
  };
  EXPECT_EQ(h.target(0), "/api/v5/trade/cancel-batch-orders");
  EXPECT_EQ(entries(0), 20u);
  EXPECT_EQ(h.target(1), "/api/v5/trade/cancel-batch-orders");
  EXPECT_EQ(entries(1), 5u);
  EXPECT_TRUE(h.body(1).starts_with(R"([{"instId":"BTC-USDT","ordId":"21"})")) << h.body(1);
  EXPECT_EQ(h.target(2), "/api/v5/trade/cancel-algos");
  EXPECT_EQ(entries(2), 10u);
  EXPECT_EQ(h.target(3), "/api/v5/trade/cancel-algos");
  EXPECT_EQ(h.body(3), R"([{"algoId":"a11","instId":"BTC-USDT"},{"algoId":"a12","instId":"BTC-USDT"}])");

  // A refused first group of algo orders keeps none of the later ones from going.
  auto algos = make_okx();
  algos.script->reply(200, R"({"code":"1","msg":"","data":[{"algoId":"a1","sCode":"51400","sMsg":"gone"}]})")
      .reply(200, okx_ok(R"([{"algoId":"a11","sCode":"0","sMsg":""}])"));
  EXPECT_EQ(error_text(algos->cancel_batch(kBtc, std::vector<std::string>(ids.begin() + 25, ids.end()))),
            "order rejected by exchange (code 51400): gone");
  EXPECT_EQ(algos.sent(), 2u);
}

TEST(OkxOco, ChecksBodyAndTheOneOrderOfThePair) {
  OcoRequest request;
  request.symbol = kBtc;
  request.side = Side::Sell;
  request.quantity = dec("2");
  request.price = dec("110");
  request.stop_price = dec("90");
  request.client_order_id = "oco1";
  auto h = make_okx({.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge});
  h.script->reply(200, okx_ok(R"([{"algoId":"A1","sCode":"0","sMsg":""}])"));
  auto placed = h->place_oco(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.target(), "/api/v5/trade/order-algo");
  EXPECT_EQ(h.body(),
            R"({"algoClOrdId":"oco1","instId":"BTC-USDT-SWAP","ordType":"oco","posSide":"long","side":"sell",)"
            R"("slOrdPx":"-1","slTriggerPx":"90","sz":"2","tdMode":"cross","tpOrdPx":"110","tpTriggerPx":"110"})");
  EXPECT_EQ(*placed, (std::vector<Order>{{"trigger:A1", "oco1", kBtc, Side::Sell, OrderType::StopLimit,
                                          OrderStatus::New, dec("2"), Decimal(), dec("110"), std::nullopt}}));

  // On spot a stop leg at market is sized in base; a stop-limit leg is priced.
  auto spot = make_okx();
  request.client_order_id.reset();
  request.side = Side::Buy;
  spot.script->reply(200, okx_ok(R"([{"algoId":"A2","sCode":"0"}])"));
  ASSERT_TRUE(spot->place_oco(request).ok());
  EXPECT_EQ(spot.body(),
            R"({"instId":"BTC-USDT","ordType":"oco","side":"buy","slOrdPx":"-1","slTriggerPx":"90","sz":"2",)"
            R"("tdMode":"cash","tgtCcy":"base_ccy","tpOrdPx":"110","tpTriggerPx":"110"})");
  request.stop_limit_price = dec("89");
  spot.script->reply(200, okx_ok(R"([{"algoId":"A3","sCode":"51277","sMsg":"bad trigger"}])"));
  EXPECT_EQ(error_text(spot->place_oco(request)), "order rejected by exchange (code 51277): bad trigger");
  EXPECT_NE(spot.body().find(R"("slOrdPx":"89")"), std::string::npos);
  EXPECT_EQ(spot.body().find("tgtCcy"), std::string::npos);
  spot.script->reply(200, okx_ok("[]"));
  EXPECT_EQ(error_text(spot->place_oco(request)), "exchange error (code empty): empty algo response");
}

TEST(OkxOco, InvalidPairsSendNothing) {
  OcoRequest base;
  base.symbol = kBtc;
  base.quantity = dec("1");
  base.price = dec("2");
  base.stop_price = dec("1");
  const std::pair<std::function<void(OcoRequest&)>, std::string_view> cases[] = {
      {[](OcoRequest& r) { r.quantity = Decimal(); }, "invalid order: quantity must be positive"},
      {[](OcoRequest& r) { r.price = Decimal(); }, "invalid order: OCO prices must be positive"},
      {[](OcoRequest& r) { r.stop_price = dec("-1"); }, "invalid order: OCO prices must be positive"},
      {[](OcoRequest& r) { r.stop_limit_price = Decimal(); }, "invalid order: stop limit price must be positive"},
  };
  for (const auto& [change, text] : cases) {
    auto h = make_okx();
    OcoRequest request = base;
    change(request);
    EXPECT_EQ(error_text(h->place_oco(request)), text);
    EXPECT_EQ(h.sent(), 0u);
  }
}

}  // namespace
}  // namespace rr::okx
