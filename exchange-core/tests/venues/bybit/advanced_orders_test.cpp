// Bybit advanced orders: amend, batches, batch cancel and the OCO refusal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");
const Symbol kEth = Symbol::make("ETH", "USDT");

// ---- advanced orders ---------------------------------------------------------------

TEST(BybitAmend, AmendsThenReadsTheOrderBack) {
  auto h = make_ordering_bybit();
  h.script->reply(200, fixtures::bybit_ok(R"({"orderId":"o1","orderLinkId":""})"))
      .reply(200, fixtures::bybit_ok(fixtures::kBybitOrderRows));
  auto amended = h->amend_order(kBtc, "o1", std::nullopt, dec("0.50"));
  ASSERT_TRUE(amended.ok()) << amended.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/amend");
  EXPECT_EQ(h.body(0), R"({"category":"linear","orderId":"o1","qty":"0.5","symbol":"BTCUSDT"})");
  EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/order/realtime?category=linear&symbol=BTCUSDT&orderId=o1");
  EXPECT_EQ(amended->id, "1");  // whatever the re-read says
  EXPECT_EQ(amended->symbol, kBtc);

  // Known to neither the live list nor the order history.
  h.script->reply(200, fixtures::bybit_ok("{}"))
      .reply(200, fixtures::bybit_ok(R"({"list":[]})"))
      .reply(200, fixtures::bybit_ok(R"({"list":[]})"));
  EXPECT_EQ(error_text(h->amend_order(kBtc, "o2", dec("101.0"), std::nullopt)), "not found: order o2");
  EXPECT_EQ(h.body(2), R"({"category":"linear","orderId":"o2","price":"101","symbol":"BTCUSDT"})");

  h.script->reply(200, fixtures::bybit_ok("{}")).reply(200, fixtures::bybit_ok(fixtures::kBybitOrderRows));
  ASSERT_TRUE(h->amend_order(kBtc, "o3", dec("1"), dec("2")).ok());
  EXPECT_EQ(h.body(5), R"({"category":"linear","orderId":"o3","price":"1","qty":"2","symbol":"BTCUSDT"})");
  h.script->reply(200, fixtures::bybit_ok("{}")).reply(200, fixtures::bybit_ok(fixtures::kBybitOrderRows));
  ASSERT_TRUE(h->amend_order(kBtc, "o4", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(h.body(7), R"({"category":"linear","orderId":"o4","symbol":"BTCUSDT"})");

  h.script->reply(200, R"({"retCode":110001,"retMsg":"order not exists"})");
  EXPECT_EQ(error_text(h->amend_order(kBtc, "o5", dec("1"), std::nullopt)), "not found: order not exists");
  EXPECT_EQ(h.script->requests.size(), 10u);  // no re-read after a refused amendment
}

TEST(BybitBatch, RefusalsCoverTheWholeListBeforeSending) {
  OrderRequest stop = bybit_market(Side::Sell);
  stop.order_type = OrderType::StopMarket;
  stop.stop_price = dec("1");
  OrderRequest reduce = bybit_market(Side::Sell);
  reduce.reduce_only = true;
  OrderRequest post_ioc = bybit_limit_buy();
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  struct Case {
    const char* name;
    MarketKind market;
    std::vector<OrderRequest> legs;
    std::string text;
  } cases[] = {
      {"second leg a trigger", MarketKind::UsdMFutures, {bybit_limit_buy(), stop, bybit_limit_buy()}, kBybitTrigger},
      {"trigger before spot reduce-only", MarketKind::Spot, {reduce, stop}, kBybitTrigger},
      {"spot reduce-only before post-only", MarketKind::Spot, {post_ioc, reduce}, kBybitSpotReduce},
      {"post-only IOC", MarketKind::UsdMFutures, {bybit_limit_buy(), post_ioc}, kBybitPostOnlyTif},
      {"refused before the route", MarketKind::CoinMFutures, {stop}, kBybitTrigger},
  };
  for (const auto& c : cases) {
    auto h = make_ordering_bybit({.market = c.market});
    EXPECT_EQ(error_text(h->place_batch(c.legs)), c.text) << c.name;
    EXPECT_TRUE(h.script->requests.empty()) << c.name;
  }
}

TEST(BybitBatch, SendsLegsAsGivenAndPairsAcknowledgements) {
  auto h = make_ordering_bybit({.mode = PositionMode::Hedge});
  OrderRequest first = bybit_limit_buy();
  first.client_order_id = "c1";
  OrderRequest zero = bybit_market(Side::Sell, "0");
  zero.reduce_only = true;
  OrderRequest post = bybit_limit_buy("1", "2");
  post.post_only = true;
  h.script->reply(200, R"({"retCode":0,"retMsg":"OK","result":{"list":[
      {"category":"linear","symbol":"BTCUSDT","orderId":"id1","orderLinkId":"c1","createAt":"1"},
      {"category":"linear","symbol":"BTCUSDT","orderId":"","orderLinkId":""}]},
      "retExtInfo":{"list":[{"code":0,"msg":"OK"},{"code":10001,"msg":"bad"}]}})");
  auto results = h->place_batch({first, zero, post});
  ASSERT_TRUE(results.ok()) << results.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/create-batch");
  EXPECT_EQ(
      h.body(0),
      R"({"category":"linear","request":[)"
      R"({"orderLinkId":"c1","orderType":"Limit","positionIdx":1,"price":"30000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"},)"
      R"({"orderType":"Market","positionIdx":1,"qty":"0","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"},)"
      R"({"orderType":"Limit","positionIdx":1,"price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"}]})");
  // One entry per leg: the refused leg keeps the venue's code and message,
  // and the leg the answer does not cover says so.
  ASSERT_EQ(results->size(), 3u);
  ASSERT_TRUE((*results)[0].ok());
  EXPECT_EQ((*results)[0]->id, "id1");
  EXPECT_EQ((*results)[0]->status, OrderStatus::New);
  EXPECT_EQ((*results)[0]->price, dec("30000.50"));
  EXPECT_EQ((*results)[1].error(), ExchangeError::order_rejected("10001", "bad"));
  EXPECT_EQ((*results)[2].error(), toolkit::leg_without_answer());

  h.script->reply(200, fixtures::bybit_ok(R"({"list":[]})"))
      .reply(200, fixtures::bybit_ok(R"({"list":[{"orderLinkId":""}]})"));
  auto empty = h->place_batch({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(h.body(1), R"({"category":"linear","request":[]})");
  EXPECT_EQ(h->place_batch({bybit_limit_buy()}).error().kind, ErrorKind::Deserialization);
}

TEST(BybitBatch, EachLegIsJudgedByItsOwnOutcome) {
  auto h = make_ordering_bybit();
  const std::vector<OrderRequest> legs{bybit_limit_buy(), bybit_limit_buy(), bybit_limit_buy(), bybit_limit_buy()};
  h.script->reply(200, R"({"retCode":0,"retMsg":"OK","result":{"list":[
      {"orderId":"a","orderLinkId":""},{"orderId":"","orderLinkId":""},{"orderId":"","orderLinkId":""},
      {"orderId":"d","orderLinkId":""}]},
      "retExtInfo":{"list":[{"code":0,"msg":"OK"},{"code":170131,"msg":"Insufficient balance."},
      {"code":0,"msg":"OK"}]}})");
  auto results = h->place_batch(legs);
  ASSERT_TRUE(results.ok()) << results.error().to_string();
  ASSERT_EQ(results->size(), 4u);
  EXPECT_EQ((*results)[0]->id, "a");
  EXPECT_EQ((*results)[1].error(), ExchangeError::order_rejected("170131", "Insufficient balance."));
  // Accepted, yet without an id: nothing the caller could cancel.
  EXPECT_EQ((*results)[2].error(), toolkit::missing_order_id());
  // No outcome listed: an acknowledgement with an id stands.
  EXPECT_EQ((*results)[3]->id, "d");

  // Without any outcomes, an empty id is the venue's refusal of that leg.
  h.script->reply(200, bybit_ok(R"({"list":[{"orderId":"","orderLinkId":""}]})"));
  auto bare = h->place_batch({bybit_limit_buy()});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(error_text(bare->at(0)), "order rejected by exchange (code batch): order rejected in batch");

  h.script->reply(200, R"({"retCode":0,"result":{"list":[]},"retExtInfo":{"list":[{"msg":"no code"}]}})");
  EXPECT_EQ(h->place_batch({bybit_limit_buy()}).error().kind, ErrorKind::Deserialization);
}

TEST(BybitCancelBatch, BodyAndPerOrderOutcomes) {
  auto h = make_ordering_bybit();
  const std::string accepted = R"({"retCode":0,"retMsg":"OK","result":{"list":[
      {"category":"linear","symbol":"ETHUSDT","orderId":"a","orderLinkId":""},
      {"category":"linear","symbol":"ETHUSDT","orderId":"b","orderLinkId":""}]},
      "retExtInfo":{"list":[{"code":0,"msg":"OK"},{"code":0,"msg":"OK"}]},"time":1})";
  h.script->reply(200, accepted);
  EXPECT_TRUE(h->cancel_batch(kEth, {"a", "b"}).ok());
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/order/cancel-batch");
  EXPECT_EQ(
      h.body(0),
      R"({"category":"linear","request":[{"orderId":"a","symbol":"ETHUSDT"},{"orderId":"b","symbol":"ETHUSDT"}]})");

  h.script->reply(200, R"({"retCode":0,"result":{"list":[]},"retExtInfo":{"list":[
      {"code":0,"msg":"OK"},{"code":170213,"msg":"Order does not exist."},{"code":10001,"msg":"later"}]}})");
  EXPECT_EQ(error_text(h->cancel_batch(kEth, {"a", "b", "c"})),
            "order rejected by exchange (code 170213): Order does not exist.");

  h.script->reply(200, fixtures::bybit_ok("{}")).reply(200, R"({"retCode":0,"retExtInfo":{}})");
  EXPECT_TRUE(h->cancel_batch(kEth, {}).ok());
  EXPECT_EQ(h.body(2), R"({"category":"linear","request":[]})");
  EXPECT_TRUE(h->cancel_batch(kEth, {"a"}).ok());

  h.script->reply(200, R"({"retCode":0,"retExtInfo":{"list":["bad"]}})").reply(200, R"({"retCode":10006})");
  EXPECT_EQ(h->cancel_batch(kEth, {"a"}).error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(error_text(h->cancel_batch(kEth, {"a"})), "rate limited");
}

TEST(BybitOco, AlwaysRefusedWithoutSending) {
  OcoRequest oco{.symbol = kBtc, .side = Side::Sell, .quantity = dec("0"), .price = dec("1"), .stop_price = dec("0")};
  for (BybitOrderOptions options :
       {BybitOrderOptions{.credentials = false}, BybitOrderOptions{.market = MarketKind::CoinMFutures}}) {
    auto h = make_ordering_bybit(options);
    EXPECT_EQ(
        error_text(h->place_oco(oco)),
        "exchange error (code unsupported): Bybit has no OCO order-list; attach takeProfit/stopLoss to the order");
    EXPECT_TRUE(h.script->requests.empty());
  }
}

}  // namespace
}  // namespace rr
