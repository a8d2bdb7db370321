// KuCoin batches, batch cancels, OCO orders and the amend refusal.
#include <fmt/format.h>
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

// KuCoin "Batch Add Orders": POST /api/v1/hf/orders/multi, each leg of "orderList" with its own "symbol" (its change
// log: "support batch orders for different trading pairs"), answered by a list of
// {"orderId":..,"clientOid":..,"success":true} or "success":false with "failMsg". The classic
// POST /api/v1/orders/multi is among the "Abandoned Endpoints".
TEST(KuCoinBatch, SpotLegsNameTheirPairsAndEachLegGetsAnAnswer) {
  auto h = make_kucoin();
  h->state().ids.seed(7);
  std::vector<OrderRequest> legs{
      leg(kBtcUsdt, OrderType::Limit, Side::Buy, "1", "100"), leg(kEthUsdt, OrderType::Limit, Side::Sell, "2", "200"),
      leg(kBtcUsdt, OrderType::Market, Side::Buy, "3"), leg(kBtcUsdt, OrderType::Limit, Side::Buy, "4", "50"),
      leg(kBtcUsdt, OrderType::Limit, Side::Buy, "5", "60")};
  legs[1].client_order_id = "mine";
  legs[1].post_only = true;
  legs[2].time_in_force = TimeInForce::Ioc;  // what a market order does anyway
  legs[3].stp = SelfTradePrevention::ExpireTaker;
  h.script->reply(200, kucoin_ok(R"([
      {"orderId":"o1","clientOid":"vara-7","success":true},
      {"orderId":"o2","clientOid":"mine","success":true},
      {"success":false,"failMsg":"balance insufficient"},
      {"success":false}])"));
  auto results = h->place_batch(legs);
  ASSERT_TRUE(results.ok()) << error_text(results);
  const HttpRequest& sent = h.script->last();
  EXPECT_EQ(sent.url, "https://api.kucoin.com/api/v1/hf/orders/multi");
  EXPECT_EQ(
      sent.body,
      R"({"orderList":[)"
      R"({"clientOid":"vara-7","price":"100","side":"buy","size":"1","symbol":"BTC-USDT","type":"limit"},)"
      R"({"clientOid":"mine","postOnly":true,"price":"200","side":"sell","size":"2","symbol":"ETH-USDT","type":"limit"},)"
      R"({"clientOid":"vara-8","side":"buy","size":"3","symbol":"BTC-USDT","type":"market"},)"
      R"({"clientOid":"vara-9","price":"50","side":"buy","size":"4","stp":"CN","symbol":"BTC-USDT","type":"limit"},)"
      R"({"clientOid":"vara-10","price":"60","side":"buy","size":"5","symbol":"BTC-USDT","type":"limit"}]})");
  ASSERT_EQ(results->size(), legs.size());
  ASSERT_TRUE((*results)[0].ok());
  EXPECT_EQ((*results)[0]->id, "o1");
  EXPECT_FALSE((*results)[0]->client_order_id.has_value());  // a generated id is not the caller's
  EXPECT_EQ((*results)[0]->status, OrderStatus::New);
  EXPECT_EQ((*results)[0]->price, dec("100"));
  ASSERT_TRUE((*results)[1].ok());
  EXPECT_EQ((*results)[1]->client_order_id, "mine");
  EXPECT_EQ((*results)[1]->symbol, kEthUsdt);
  EXPECT_EQ((*results)[1]->quantity, dec("2"));
  EXPECT_EQ(error_text((*results)[2]), "order rejected by exchange (code batch): balance insufficient");
  EXPECT_EQ(error_text((*results)[3]), "order rejected by exchange (code batch): order rejected in batch");
  EXPECT_EQ(error_text((*results)[4]),
            "exchange error (code no_answer): the venue's answer names no outcome for this leg; it may or may not have "
            "been placed, so reconcile it with the open orders before sending it again");
}

TEST(KuCoinBatch, AnAcceptedLegWithoutAnIdIsNoOrder) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok(R"([{"success":true},{"orderId":""}])"));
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
  h.script->reply(200, kucoin_ok(R"({"orderId":"x"})"));
  EXPECT_EQ(error_text(h->place_batch({leg(kBtcUsdt, OrderType::Limit, Side::Buy, "1", "1")})),
            "deserialization error: invalid type: map, expected a sequence");
}

// KuCoin has no batch cancel by id for orders of several kinds, so each id is
// cancelled as cancel_order does it (DELETE /api/v1/hf/orders/{orderId}, the
// classic order endpoint, then the stop list for an id the order endpoints do
// not know). An id that fails keeps
// no later order live: every id is tried, and the first failure is the answer.
TEST(KuCoinCancelBatch, EveryIdIsTriedAndTheFirstFailureIsTheAnswer) {
  auto h = make_kucoin();
  const std::string not_exist = R"({"code":"400100","msg":"order not exist."})";
  h.script->reply(200, kucoin_ok(R"({"orderId":"a"})"))
      .reply(200, not_exist)
      .reply(200, not_exist)
      .reply(200, R"({"code":"400100","msg":"stop order not exist"})")
      .reply(200, kucoin_ok(R"({"orderId":"c"})"))
      .reply(200, kucoin_ok(R"({"cancelledOrderIds":["vs8h"]})"));
  EXPECT_EQ(error_text(h->cancel_batch(kBtcUsdt, {"a", "b", "c", "trigger:vs8h"})), "not found: order not exist.");
  // An id the order endpoints do not know may name a classic order, then a stop order.
  ASSERT_EQ(h.script->requests.size(), 6u);
  EXPECT_EQ(h.script->requests[0].url, "https://api.kucoin.com/api/v1/hf/orders/a?symbol=BTC-USDT");
  EXPECT_EQ(h.script->requests[1].url, "https://api.kucoin.com/api/v1/hf/orders/b?symbol=BTC-USDT");
  EXPECT_EQ(h.script->requests[2].url, "https://api.kucoin.com/api/v1/orders/b");
  EXPECT_EQ(h.script->requests[3].url, "https://api.kucoin.com/api/v1/stop-order/b");
  EXPECT_EQ(h.script->requests[4].url, "https://api.kucoin.com/api/v1/hf/orders/c?symbol=BTC-USDT");
  EXPECT_EQ(h.script->requests[5].url, "https://api.kucoin.com/api/v1/stop-order/vs8h");
  EXPECT_TRUE(h->cancel_batch(kBtcUsdt, {}).ok());
  EXPECT_EQ(h.script->requests.size(), 6u);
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
  expected.id = "oco:oco1";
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

// An OCO pair as GET /api/v3/oco/order/details/{id} gives it: a sell pair
// whose take-profit leg sells at 35000 and whose stop leg fires at 29000.
std::string oco_details(std::string_view status, std::string_view leg_status = "NEW") {
  return kucoin_ok(fmt::format(
      R"({{"orderId":"6572fdd65723280007deb5e0","symbol":"BTC-USDT","clientOid":"c-oco","orderTime":1702034902724,)"
      R"("status":"{}","orders":[)"
      R"({{"id":"vs9hqpbivnb5e8p8003ttdf1","symbol":"BTC-USDT","side":"sell","price":"28900.00000000000000000000",)"
      R"("stopPrice":"29000.00000000000000000000","size":"0.50000000000000000000","status":"{}"}},)"
      R"({{"id":"vs9hqpbivnb5e8p8003ttdf2","symbol":"BTC-USDT","side":"sell","price":"35000.00000000000000000000",)"
      R"("stopPrice":"0.06000000000000000000","size":"0.50000000000000000000","status":"NEW"}}]}})",
      status, leg_status));
}

constexpr std::string_view kOcoId = "6572fdd65723280007deb5e0";

TEST(KuCoinOco, ThePairIsCancelledQueriedAndListedByTheIdPlaceOcoReturned) {
  auto h = make_kucoin();
  h->state().ids.seed(5);
  h.script->reply(200, kucoin_ok(fmt::format(R"({{"orderId":"{}"}})", kOcoId)));
  auto placed = h->place_oco(oco());
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  const std::string held = "oco:" + std::string(kOcoId);
  ASSERT_EQ(placed->size(), 1u);
  EXPECT_EQ((*placed)[0].id, held);

  h.script->reply(200, oco_details("NEW"));
  auto queried = h->query_order(kBtcUsdt, held);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v3/oco/order/details/" + std::string(kOcoId));
  Order expected = (*placed)[0];
  expected.client_order_id = "c-oco";
  EXPECT_EQ(*queried, expected);

  h.script->reply(200, kucoin_ok(R"({"cancelledOrderIds":["vs9hqpbivnb5e8p8003ttdf1","vs9hqpbivnb5e8p8003ttdf2"]})"));
  ASSERT_TRUE(h->cancel_order(kBtcUsdt, held).ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Delete);
  EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v3/oco/order/" + std::string(kOcoId));
  h.script->reply(200, kucoin_ok(R"({"cancelledOrderIds":["vs9hqpbivnb5e8p8003ttdf1"]})"));
  ASSERT_TRUE(h->cancel_batch(kBtcUsdt, {held}).ok());
  EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v3/oco/order/" + std::string(kOcoId));

  // Listed as the pair, whether or not the stop list shows its legs; only waiting pairs are asked for details.
  const std::string leg_row =
      R"({"id":"vs9hqpbivnb5e8p8003ttdf1","symbol":"BTC-USDT","status":"NEW","type":"limit","side":"sell",)"
      R"("price":"28900","size":"0.5","stop":"loss","stopPrice":"29000"})";
  h.script->reply(200, kucoin_ok("[]"))
      .reply(200, kucoin_ok(R"({"currentPage":1,"totalPage":1,"items":[)" + leg_row + "]}"))
      .reply(200, kucoin_ok(fmt::format(
                      R"({{"currentPage":1,"pageSize":500,"totalNum":2,"totalPage":1,"items":[)"
                      R"({{"orderId":"{}","symbol":"BTC-USDT","clientOid":"c-oco","orderTime":1,"status":"NEW"}},)"
                      R"({{"orderId":"done1","symbol":"BTC-USDT","clientOid":"c2","orderTime":1,"status":"DONE"}}]}})",
                      kOcoId)))
      .reply(200, oco_details("NEW"));
  const size_t before = h.sent();
  auto open = h->open_orders(kBtcUsdt);
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(h.script->requests[before + 2].url,
            "https://api.kucoin.com/api/v3/oco/orders?pageSize=500&symbol=BTC-USDT&currentPage=1");
  EXPECT_EQ(h.sent(), before + 4);
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0], expected);

  // The pair is a spot order; a futures adapter sends nothing for it.
  auto futures = make_kucoin({.market = MarketKind::UsdMFutures});
  EXPECT_EQ(error_text(futures->query_order(kBtcUsdt, held)), kucoin_routing_refusal("USD-margined (linear) futures"));
  EXPECT_EQ(error_text(futures->cancel_order(kBtcUsdt, held)), kucoin_routing_refusal("USD-margined (linear) futures"));
  EXPECT_EQ(futures.sent(), 0u);
}

TEST(KuCoinOco, ThePairReadsBackAsItGot) {
  const std::string not_exist = R"({"code":"400100","msg":"order not exist."})";
  const std::string leg_order =
      kucoin_ok(R"({"id":"vs9hqpbivnb5e8p8003ttdf1","symbol":"BTC-USDT","side":"sell","type":"limit","size":"0.5",)"
                R"("price":"28900","dealSize":"0.2","isActive":true,"cancelExist":false,"stop":"loss",)"
                R"("stopTriggered":true})");
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    const char* outcome;  // status, or the error text
  } cases[] = {
      {"waiting", {oco_details("NEW")}, "new"},
      {"done", {oco_details("DONE")}, "filled"},
      {"cancelled", {oco_details("CANCELLED")}, "canceled"},
      {"a leg fired into the book", {oco_details("TRIGGERED", "TRIGGERED"), leg_order}, "partially_filled"},
      // Whatever it became, it no longer waits.
      {"a leg fired, its order unread",
       {oco_details("TRIGGERED", "TRIGGERED"), not_exist, not_exist},
       "deserialization error: order \"oco:6572fdd65723280007deb5e0\" fired, and the order it placed could not be "
       "read"},
      {"an unknown state", {oco_details("PAUSED")}, "deserialization error: unknown status \"PAUSED\""},
      {"unknown", {not_exist}, "not found: order not exist."},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin();
    for (const std::string& reply : c.replies) h.script->reply(200, reply);
    auto queried = h->query_order(kBtcUsdt, "oco:" + std::string(kOcoId));
    EXPECT_EQ(queried.ok() ? std::string(text(queried->status)) : error_text(queried), c.outcome) << c.name;
    EXPECT_EQ(h.sent(), c.replies.size()) << c.name;
    // The fired leg's order is read from the high-frequency endpoint, then the classic one.
    if (c.replies.size() == 2) {
      EXPECT_EQ(h.path(), "/api/v1/hf/orders/vs9hqpbivnb5e8p8003ttdf1") << c.name;
    } else if (c.replies.size() == 3) {
      EXPECT_EQ(h.path(), "/api/v1/orders/vs9hqpbivnb5e8p8003ttdf1") << c.name;
    }
    if (queried.ok() && queried->status == OrderStatus::PartiallyFilled) {
      EXPECT_EQ(queried->filled_quantity, dec("0.2"));
    }
  }

  // A cancel is judged by what the venue says it cancelled.
  struct CancelCase {
    const char* name;
    std::string reply;
    const char* outcome;
  } cancels[] = {
      {"nothing cancelled", kucoin_ok(R"({"cancelledOrderIds":[]})"),
       "order rejected by exchange (code cancel): KuCoin cancelled no leg of OCO order 6572fdd65723280007deb5e0"},
      {"already gone", not_exist, "not found: order not exist."},
  };
  for (const CancelCase& c : cancels) {
    auto h = make_kucoin();
    h.script->reply(200, c.reply);
    EXPECT_EQ(error_text(h->cancel_order(kBtcUsdt, "oco:" + std::string(kOcoId))), c.outcome) << c.name;
  }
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
