// KuCoin batches, batch cancels, OCO orders and the amend refusal.
#include <gtest/gtest.h>

#include "venues/kucoin/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

OrderRequest leg(const Symbol& symbol, OrderType type, Side side, std::string_view quantity,
                 std::optional<std::string_view> price = {}) {
  return kucoin_order(symbol, type, side, quantity, price);
}

OcoRequest oco(std::optional<std::string_view> stop_limit = {}) {
  OcoRequest r;
  r.symbol = kBtcUsdt;
  r.side = Side::Sell;
  r.quantity = dec("0.5");
  r.price = dec("35000");
  r.stop_price = dec("29000");
  if (stop_limit) r.stop_limit_price = dec(*stop_limit);
  return r;
}

// ---- batches -----------------------------------------------------------------------

TEST(KuCoinBatch, SpotLegsGoUnderOneSymbolAndEachLegGetsAnAnswer) {
  auto h = make_kucoin();
  h->state().ids.seed(7);
  std::vector<OrderRequest> legs{
      leg(kBtcUsdt, OrderType::Limit, Side::Buy, "1", "100"), leg(kBtcUsdt, OrderType::Limit, Side::Sell, "2", "200"),
      leg(kBtcUsdt, OrderType::Market, Side::Buy, "3"), leg(kBtcUsdt, OrderType::Limit, Side::Buy, "4", "50"),
      leg(kBtcUsdt, OrderType::Limit, Side::Buy, "5", "60")};
  legs[1].client_order_id = "mine";
  legs[1].post_only = true;
  legs[2].time_in_force = TimeInForce::Ioc;  // what a market order does anyway
  legs[3].stp = SelfTradePrevention::ExpireTaker;
  h.script->reply(200, kucoin_ok(R"({"data":[
      {"id":"o1","status":"success","failMsg":null,"clientOid":"vara-7"},
      {"id":"o2","status":"success","failMsg":null},
      {"status":"fail","failMsg":"balance insufficient"},
      {"status":"fail"}]})"));
  auto results = h->place_batch(legs);
  ASSERT_TRUE(results.ok()) << error_text(results);
  const HttpRequest& sent = h.script->last();
  EXPECT_EQ(sent.url, "https://api.kucoin.com/api/v1/orders/multi");
  EXPECT_EQ(sent.body,
            R"({"orderList":[)"
            R"({"clientOid":"vara-7","price":"100","side":"buy","size":"1","type":"limit"},)"
            R"({"clientOid":"mine","postOnly":true,"price":"200","side":"sell","size":"2","type":"limit"},)"
            R"({"clientOid":"vara-8","side":"buy","size":"3","type":"market"},)"
            R"({"clientOid":"vara-9","price":"50","side":"buy","size":"4","stp":"CN","type":"limit"},)"
            R"({"clientOid":"vara-10","price":"60","side":"buy","size":"5","type":"limit"}],"symbol":"BTC-USDT"})");
  ASSERT_EQ(results->size(), legs.size());
  ASSERT_TRUE((*results)[0].ok());
  EXPECT_EQ((*results)[0]->id, "o1");
  EXPECT_FALSE((*results)[0]->client_order_id.has_value());  // a generated id is not the caller's
  EXPECT_EQ((*results)[0]->status, OrderStatus::New);
  EXPECT_EQ((*results)[0]->price, dec("100"));
  ASSERT_TRUE((*results)[1].ok());
  EXPECT_EQ((*results)[1]->client_order_id, "mine");
  EXPECT_EQ((*results)[1]->quantity, dec("2"));
  EXPECT_EQ(error_text((*results)[2]), "order rejected by exchange (code batch): balance insufficient");
  EXPECT_EQ(error_text((*results)[3]), "order rejected by exchange (code batch): order rejected in batch");
  EXPECT_EQ(error_text((*results)[4]),
            "exchange error (code no_answer): the venue gave no answer for this leg; reconcile it before placing it "
            "again");
}

TEST(KuCoinBatch, AnAcceptedLegWithoutAnIdIsNoOrder) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok(R"({"data":[{"status":"success"},{"status":"","id":""}]})"));
  auto results = h->place_batch(
      {leg(kBtcUsdt, OrderType::Limit, Side::Buy, "1", "1"), leg(kBtcUsdt, OrderType::Limit, Side::Buy, "1", "1")});
  ASSERT_TRUE(results.ok());
  EXPECT_EQ(error_text((*results)[0]), "deserialization error: missing order id");
  EXPECT_EQ(error_text((*results)[1]), "order rejected by exchange (code batch): order rejected in batch");
}

TEST(KuCoinBatch, RefusalsInOrderSendNothing) {
  OrderRequest trigger = leg(kBtcUsdt, OrderType::StopLimit, Side::Buy, "1", "1");
  trigger.stop_price = dec("1");
  OrderRequest reduce = leg(kBtcUsdt, OrderType::Limit, Side::Buy, "1", "1");
  reduce.reduce_only = true;
  OrderRequest post_market = leg(kBtcUsdt, OrderType::Market, Side::Buy, "1");
  post_market.post_only = true;
  const OrderRequest plain = leg(kBtcUsdt, OrderType::Limit, Side::Buy, "1", "1");
  const std::string trigger_text =
      "exchange error (code unsupported): KuCoin: trigger (stop) orders are not implemented on this path;" +
      std::string(kBlanks18) + "sending one without its trigger price would execute immediately" +
      std::string(kBlanks18) + "instead of resting";
  struct Case {
    MarketKind market;
    PositionMode mode;
    std::vector<OrderRequest> legs;
    std::string error;
  } cases[] = {
      {MarketKind::Spot, PositionMode::OneWay, {reduce, trigger}, trigger_text},
      {MarketKind::Spot,
       PositionMode::OneWay,
       {plain, reduce},
       "exchange error (code unsupported): KuCoin: reduce_only on a spot order cannot be expressed on this order "
       "path (spot holds balances, not positions, and has none to reduce);" +
           std::string(kBlanks18) + "sending the order without it would place a different order than requested"},
      {MarketKind::UsdMFutures,
       PositionMode::Hedge,
       {},
       "exchange error (code unsupported): KuCoin Futures is one-way only; PositionMode::Hedge cannot be"
       "                           expressed on its orders"},
      {MarketKind::UsdMFutures,
       PositionMode::OneWay,
       {plain},
       "exchange error (code unsupported): KuCoin multi-order is a spot endpoint"},
      {MarketKind::Spot,
       PositionMode::OneWay,
       {plain, leg(kEthUsdt, OrderType::Limit, Side::Buy, "1", "1")},
       "invalid order: every leg of a KuCoin batch must name one symbol (BTC/USDT and ETH/USDT were given)"},
      {MarketKind::Spot,
       PositionMode::OneWay,
       {plain, post_market},
       "exchange error (code unsupported): KuCoin: post_only on a market order cannot be expressed on this order "
       "path (a market order takes liquidity and never rests);" +
           std::string(kBlanks18) + "sending the order without it would place a different order than requested"},
      {MarketKind::CoinMFutures, PositionMode::OneWay, {}, ""},
      {MarketKind::Spot, PositionMode::OneWay, {}, ""},
      {MarketKind::UsdMFutures, PositionMode::OneWay, {}, ""},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin({.market = c.market, .position_mode = c.mode});
    h->state().ids.seed(1);
    auto results = h->place_batch(c.legs);
    if (c.error.empty()) {
      ASSERT_TRUE(results.ok());
      EXPECT_TRUE(results->empty());
    } else {
      EXPECT_EQ(error_text(results), c.error);
    }
    EXPECT_TRUE(h.script->requests.empty()) << c.error;
    EXPECT_EQ(h->state().ids.next(), 1u) << c.error;
  }
}

TEST(KuCoinBatch, AnUnreadableAnswerFailsTheWholeCall) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok(R"({"data":{"id":"x"}})"));
  EXPECT_EQ(error_text(h->place_batch({leg(kBtcUsdt, OrderType::Limit, Side::Buy, "1", "1")})),
            "deserialization error: invalid type: map, expected a sequence");
}

TEST(KuCoinCancelBatch, StopsAtTheFirstFailure) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok("{}"))
      .reply(200, R"({"code":"400100","msg":"order not exist."})")
      .reply(200, R"({"code":"400100","msg":"stop order not exist"})");
  EXPECT_EQ(error_text(h->cancel_batch(kBtcUsdt, {"a", "b", "c"})), "not found: order not exist.");
  // An id the order endpoints do not know may name a stop order.
  ASSERT_EQ(h.script->requests.size(), 3u);
  EXPECT_EQ(h.script->requests[0].url, "https://api.kucoin.com/api/v1/orders/a");
  EXPECT_EQ(h.script->requests[1].url, "https://api.kucoin.com/api/v1/orders/b");
  EXPECT_EQ(h.script->requests[2].url, "https://api.kucoin.com/api/v1/stop-order/b");
  EXPECT_TRUE(h->cancel_batch(kBtcUsdt, {}).ok());
  EXPECT_EQ(h.script->requests.size(), 3u);
}

// ---- OCO ---------------------------------------------------------------------------

TEST(KuCoinOco, BodyAndTheOneOrderItStandsFor) {
  auto h = make_kucoin();
  h->state().ids.seed(5);
  h.script->reply(200, kucoin_ok(R"({"orderId":"oco1"})")).reply(200, kucoin_ok(R"({"orderId":"oco2"})"));
  auto placed = h->place_oco(oco());
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.script->requests[0].url, "https://api.kucoin.com/api/v3/oco/order");
  EXPECT_EQ(
      h.script->requests[0].body,
      R"({"clientOid":"vara-5","limitPrice":"29000","price":"35000","side":"sell","size":"0.5","stopPrice":"29000","symbol":"BTC-USDT"})");
  Order expected;
  expected.id = "oco1";
  expected.client_order_id = "vara-5";
  expected.symbol = kBtcUsdt;
  expected.side = Side::Sell;
  expected.order_type = OrderType::StopLimit;
  expected.quantity = dec("0.5");
  expected.price = dec("35000");
  EXPECT_EQ(*placed, std::vector<Order>{expected});

  OcoRequest own = oco("28900.50");
  own.client_order_id = "mine";
  ASSERT_TRUE(h->place_oco(own).ok());
  EXPECT_EQ(
      h.script->requests[1].body,
      R"({"clientOid":"mine","limitPrice":"28900.5","price":"35000","side":"sell","size":"0.5","stopPrice":"29000","symbol":"BTC-USDT"})");
}

TEST(KuCoinOco, RefusalsAndReplies) {
  struct Case {
    MarketKind market;
    OcoRequest request;
    std::string error;
  } cases[] = {
      {MarketKind::UsdMFutures, oco(), kucoin_routing_refusal("USD-margined (linear) futures")},
      {MarketKind::Spot,
       [] {
         auto r = oco();
         r.quantity = Decimal();
         return r;
       }(),
       "invalid order: quantity must be positive"},
      {MarketKind::Spot,
       [] {
         auto r = oco();
         r.stop_price = dec("-1");
         return r;
       }(),
       "invalid order: OCO prices must be positive"},
      {MarketKind::Spot, oco("0"), "invalid order: stop limit price must be positive"},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin({.market = c.market});
    EXPECT_EQ(error_text(h->place_oco(c.request)), c.error);
    EXPECT_TRUE(h.script->requests.empty());
  }
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok("{}"));
  EXPECT_EQ(error_text(h->place_oco(oco())), "deserialization error: missing order id");
}

TEST(KuCoinAmend, AlwaysRefusedWithoutARequest) {
  for (MarketKind market : {MarketKind::Spot, MarketKind::CoinMFutures}) {
    auto h = make_kucoin({.market = market, .credentials = false});
    EXPECT_EQ(error_text(h->amend_order(kBtcUsdt, "1", dec("1"), std::nullopt)),
              "exchange error (code unsupported): KuCoin has no in-place amend; cancel and re-place the order");
    EXPECT_TRUE(h.script->requests.empty());
  }
}

}  // namespace
}  // namespace rr
