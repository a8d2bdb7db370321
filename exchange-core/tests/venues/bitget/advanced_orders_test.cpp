// Bitget batches: generated leg ids and their matching, whole-batch
// refusals, one result per leg, batch cancels that report refused orders;
// and the refusals of amend and OCO.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/bitget/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");
constexpr MarketKind kFutures = MarketKind::UsdMFutures;

OrderRequest leg(Side side, std::string_view qty, std::string_view price, std::optional<std::string> id = {}) {
  OrderRequest request;
  request.symbol = kBtc;
  request.side = side;
  request.order_type = OrderType::Limit;
  request.quantity = dec(qty);
  request.price = dec(price);
  request.client_order_id = std::move(id);
  return request;
}

TEST(BitgetBatch, GeneratedIdsAreSentAndMatched) {
  auto h = make_bitget();
  const uint64_t first = 1700000000123;
  h->state().ids.seed(first);
  const std::string a = fmt::format("obatch-{}", first), b = fmt::format("obatch-{}", first + 1);
  h.script->reply(200, bitget_ok(fmt::format(
                           R"({{"successList":[{{"orderId":"22","clientOid":"{}"}},{{"orderId":"21","clientOid":"{}"}}],
                               "failureList":[]}})",
                           b, a)));
  auto results = h->place_batch({leg(Side::Buy, "1", "10"), leg(Side::Sell, "2", "11")});
  ASSERT_TRUE(results.ok()) << error_text(results);
  EXPECT_EQ(h.url(), "https://api.bitget.com/api/v2/spot/trade/batch-orders");
  EXPECT_EQ(h.body(), fmt::format(R"({{"orderList":[{{"clientOid":"{}","force":"gtc","orderType":"limit","price":"10",)"
                                  R"("side":"buy","size":"1"}},{{"clientOid":"{}","force":"gtc","orderType":"limit",)"
                                  R"("price":"11","side":"sell","size":"2"}}],"symbol":"BTCUSDT"}})",
                                  a, b));
  ASSERT_EQ(results->size(), 2u);
  // A generated id is not the caller's: the order carries none.
  EXPECT_EQ((*results)[0].value(), (Order{"21", std::nullopt, kBtc, Side::Buy, OrderType::Limit, OrderStatus::New,
                                          dec("1"), Decimal(), dec("10"), std::nullopt}));
  EXPECT_EQ((*results)[1]->id, "22");
  EXPECT_EQ(h->state().ids.next(), first + 2);
}

TEST(BitgetBatch, EveryLegGetsItsOwnResult) {
  auto h = make_bitget({.market = kFutures, .mode = PositionMode::Hedge});
  h.script->reply(200, bitget_ok(R"({"successList":[{"orderId":"1","clientOid":"a"},{"orderId":"2","clientOid":"a"},
      {"orderId":"","clientOid":"e"}],
      "failureList":[{"clientOid":"b","errorMsg":"","errorCode":""},{"clientOid":"c","errorMsg":"too small","errorCode":45110}]})"));
  auto reduce = leg(Side::Sell, "1", "10", "d");
  reduce.reduce_only = true;
  auto results = h->place_batch({leg(Side::Buy, "1", "10", "a"), leg(Side::Buy, "1", "10", "b"),
                                 leg(Side::Buy, "1", "10", "c"), reduce, leg(Side::Buy, "1", "10", "e")});
  ASSERT_TRUE(results.ok()) << error_text(results);
  EXPECT_EQ(h.url(), "https://api.bitget.com/api/v2/mix/order/batch-place-order");
  const std::string legs_prefix = R"({"marginCoin":"USDT","marginMode":"crossed","orderList":[)";
  EXPECT_TRUE(h.body().starts_with(legs_prefix)) << h.body();
  // The reduce-only leg closes a long: "buy" + "close"; the symbol stands once.
  EXPECT_NE(
      h.body().find(
          R"({"clientOid":"d","force":"gtc","orderType":"limit","price":"10","side":"buy","size":"1","tradeSide":"close"})"),
      std::string::npos);
  EXPECT_TRUE(h.body().ends_with(R"(],"productType":"USDT-FUTURES","symbol":"BTCUSDT"})")) << h.body();

  ASSERT_EQ(results->size(), 5u);
  EXPECT_EQ((*results)[0]->id, "2");  // the later row for one id wins
  EXPECT_EQ((*results)[0]->client_order_id, "a");
  EXPECT_EQ(error_text((*results)[1]), "order rejected by exchange (code batch): ");
  EXPECT_EQ(error_text((*results)[2]), "order rejected by exchange (code 45110): too small");
  EXPECT_EQ((*results)[3].error().code, "no_answer");
  EXPECT_EQ(error_text((*results)[4]), "deserialization error: missing order id");
}

TEST(BitgetBatch, WholeBatchRefusalsSendNothing) {
  const std::string gap(18, ' ');
  auto stop = leg(Side::Buy, "1", "10");
  stop.order_type = OrderType::StopLimit;
  stop.stop_price = dec("9");
  auto other_symbol = leg(Side::Buy, "1", "10");
  other_symbol.symbol = Symbol::make("ETH", "USDT");
  auto reduce = leg(Side::Sell, "1", "10");
  reduce.reduce_only = true;
  auto market_buy = leg(Side::Buy, "1", "10");
  market_buy.order_type = OrderType::Market;
  auto post_ioc = leg(Side::Buy, "1", "10");
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  struct Case {
    const char* name;
    std::vector<OrderRequest> legs;
    std::string expected;
  } cases[] = {
      {"a trigger leg",
       {leg(Side::Buy, "1", "10"), stop},
       "exchange error (code unsupported): Bitget: trigger (stop) orders are not implemented on this path;" + gap +
           "sending one without its trigger price would execute immediately" + gap + "instead of resting"},
      {"two symbols",
       {leg(Side::Buy, "1", "10"), other_symbol},
       "invalid order: every leg of this venue's batch must name the same symbol"},
      {"spot reduce-only", {reduce}, "reduce_only on a spot order"},
      {"spot market buy", {market_buy}, "a market buy on spot"},
      {"post-only IOC", {leg(Side::Buy, "1", "10"), post_ioc}, "post_only together with a non-GTC time-in-force"},
  };
  for (const auto& c : cases) {
    auto h = make_bitget();
    h->state().ids.seed(7);
    const std::string got = error_text(h->place_batch(c.legs));
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.name << ": " << got;
    EXPECT_EQ(h.sent(), 0u) << c.name;
    EXPECT_EQ(h->state().ids.next(), 7u) << c.name;
  }
  auto h = make_bitget({.credentials = false});
  EXPECT_TRUE(h->place_batch({})->empty());
  EXPECT_EQ(h.sent(), 0u);
}

TEST(BitgetBatch, AFailedRequestOrUnreadableAnswerFailsTheWholeBatch) {
  auto h = make_bitget();
  h.script->reply(400, R"({"code":"40808","msg":"bad"})");
  EXPECT_EQ(error_text(h->place_batch({leg(Side::Buy, "1", "10")})), "exchange error (code 40808): bad");
  h.script->reply(200, bitget_ok(R"({"successList":[{"orderId":1}]})"));
  EXPECT_EQ(error_text(h->place_batch({leg(Side::Buy, "1", "10")})),
            "deserialization error: invalid type: integer `1`, expected a string");
}

TEST(BitgetCancelBatch, BodiesOnBothMarkets) {
  auto spot = make_bitget();
  spot.script->reply(200, bitget_ok(R"({"successList":[{"orderId":"1"},{"orderId":"2"}],"failureList":[]})"));
  ASSERT_TRUE(spot->cancel_batch(kBtc, {"1", "2"}).ok());
  EXPECT_EQ(spot.url(), "https://api.bitget.com/api/v2/spot/trade/batch-cancel-order");
  EXPECT_EQ(spot.body(), R"({"orderList":[{"orderId":"1"},{"orderId":"2"}],"symbol":"BTCUSDT"})");

  auto futures = make_bitget({.market = kFutures});
  futures.script->reply(200, bitget_ok(R"({"successList":[{"orderId":"1"}],"failureList":[]})"));
  ASSERT_TRUE(futures->cancel_batch(kBtc, {"1"}).ok());
  EXPECT_EQ(futures.url(), "https://api.bitget.com/api/v2/mix/order/batch-cancel-orders");
  EXPECT_EQ(futures.body(),
            R"({"marginCoin":"USDT","orderIdList":[{"orderId":"1"}],"productType":"USDT-FUTURES","symbol":"BTCUSDT"})");
}

TEST(BitgetCancelBatch, ARefusedEntryIsAFailure) {
  struct Case {
    const char* data;
    const char* expected;
  } cases[] = {
      {R"({"successList":[{"orderId":"1"}],"failureList":[{"orderId":"3","errorMsg":"gone","errorCode":"43001"},
          {"orderId":"2","errorMsg":"busy","errorCode":"40808"}]})",
       "order rejected by exchange (code 40808): busy"},  // the caller's order decides which comes first
      {R"({"successList":[{"orderId":"1"},{"orderId":"2"}],"failureList":[{"orderId":"3","errorMsg":"no such order",
          "errorCode":"43001"}]})",
       "not found: no such order"},
      {R"({"successList":[{"orderId":"1"}]})", "exchange error (code no_answer): "},
      {"null", "deserialization error: invalid type: null, expected struct BatchOrdersResult"},
  };
  for (const auto& c : cases) {
    auto h = make_bitget();
    h.script->reply(200, bitget_ok(c.data));
    const std::string got = error_text(h->cancel_batch(kBtc, {"1", "2", "3"}));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.data << ": " << got;
  }
}

// The venue's own sample answer of POST /api/v2/mix/order/batch-cancel-orders and
// /api/v2/mix/order/cancel-plan-order lists order 3 (client id "123") under
// failureList beside the cancelled order 123 under successList. Each id asked for
// is judged by its order id: a failure row about another order is no failure of the
// batch asked for.
TEST(BitgetCancelBatch, JudgedByTheOrderIdsAskedForNotByAnotherOrdersRow) {
  const std::string sample = bitget_ok(R"({"successList":[{"orderId":"123","clientOid":"BITGET#123"}],
      "failureList":[{"orderId":"3","clientOid":"123","errorMsg":"order not exist","errorCode":"40768"}]})");
  auto futures = make_bitget({.market = kFutures});
  futures.script->reply(200, sample).reply(200, sample);
  EXPECT_TRUE(futures->cancel_batch(kBtc, {"123"}).ok());
  EXPECT_EQ(futures.url(0), "https://api.bitget.com/api/v2/mix/order/batch-cancel-orders");
  EXPECT_TRUE(futures->cancel_batch(kBtc, {"trigger:123"}).ok());
  EXPECT_EQ(futures.url(1), "https://api.bitget.com/api/v2/mix/order/cancel-plan-order");
  // The same row, asked for by its own order id, is that order's refusal.
  futures.script->reply(200, sample);
  EXPECT_EQ(error_text(futures->cancel_batch(kBtc, {"123", "3"})),
            "order rejected by exchange (code 40768): order not exist");
  // A row that names no order id answers for none of them.
  auto spot = make_bitget();
  spot.script->reply(200, bitget_ok(R"({"successList":[{"orderId":"1"},{"orderId":"2"}],
      "failureList":[{"clientOid":"x","errorMsg":"odd"}]})"));
  EXPECT_TRUE(spot->cancel_batch(kBtc, {"1", "2"}).ok());
}

TEST(BitgetCancelBatch, PlanIdsGoToThePlanCancelBesideThePlainBatch) {
  auto futures = make_bitget({.market = kFutures});
  futures.script->reply(200, bitget_ok(R"({"successList":[{"orderId":"1"}],"failureList":[]})"))
      .reply(200, bitget_ok(R"({"successList":[{"orderId":"2"}],"failureList":[{"orderId":"3","errorMsg":"gone",
          "errorCode":"43001"}]})"));
  EXPECT_EQ(error_text(futures->cancel_batch(kBtc, {"1", "trigger:2", "trigger:3"})), "not found: gone");
  ASSERT_EQ(futures.sent(), 2u);
  EXPECT_EQ(futures.url(0), "https://api.bitget.com/api/v2/mix/order/batch-cancel-orders");
  EXPECT_EQ(futures.body(0),
            R"({"marginCoin":"USDT","orderIdList":[{"orderId":"1"}],"productType":"USDT-FUTURES","symbol":"BTCUSDT"})");
  EXPECT_EQ(futures.url(1), "https://api.bitget.com/api/v2/mix/order/cancel-plan-order");
  EXPECT_EQ(
      futures.body(1),
      R"({"marginCoin":"USDT","orderIdList":[{"orderId":"2"},{"orderId":"3"}],"planType":"normal_plan","productType":"USDT-FUTURES","symbol":"BTCUSDT"})");

  // Spot plan orders are cancelled one by one, every one tried; no plain batch is sent.
  auto spot = make_bitget();
  spot.script->reply(400, R"({"code":"43001","msg":"no such order"})").reply(200, bitget_ok(R"({"result":"success"})"));
  EXPECT_EQ(error_text(spot->cancel_batch(kBtc, {"trigger:2", "trigger:3"})), "not found: no such order");
  ASSERT_EQ(spot.sent(), 2u);
  EXPECT_EQ(spot.body(0), R"({"orderId":"2"})");
  EXPECT_EQ(spot.body(1), R"({"orderId":"3"})");
}

TEST(BitgetAdvanced, AmendAndOcoAreRefusedWithoutSending) {
  for (MarketKind market : {MarketKind::Spot, kFutures}) {
    auto h = make_bitget({.market = market, .credentials = false});
    EXPECT_EQ(error_text(h->amend_order(kBtc, "1", dec("1"), std::nullopt)),
              "exchange error (code unsupported): Bitget has no in-place amend; cancel and re-place the order");
    EXPECT_EQ(error_text(h->place_oco(OcoRequest{})),
              "exchange error (code unsupported): Bitget has no OCO order-list; use plan/trigger orders");
    EXPECT_EQ(h.sent(), 0u);
  }
}

}  // namespace
}  // namespace rr
