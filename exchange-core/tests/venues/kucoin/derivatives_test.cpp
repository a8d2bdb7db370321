// KuCoin Futures positions, leverage, margin mode and closing a position.
#include <gtest/gtest.h>

#include "venues/kucoin/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

constexpr const char* kRows = R"([
  {"symbol":"XBTUSDTM","currentQty":-3,"avgEntryPrice":30000.5,"markPrice":29000,"realLeverage":2.5,
   "unrealisedPnl":3001.5,"crossMode":false},
  {"symbol":"ETHUSDTM","currentQty":0,"avgEntryPrice":2000},
  {"symbol":"ETHUSDCM","currentQty":7,"avgEntryPrice":2000.25,"markPrice":2001,"realLeverage":5,"unrealisedPnl":5.25,
   "crossMode":true},
  {"symbol":"XBTUSDTM","currentQty":2}])";

Position position(Symbol symbol, PositionSide side, std::string_view qty, std::string_view entry, std::string_view mark,
                  std::string_view leverage, std::string_view pnl, MarginMode mode) {
  return Position{std::move(symbol), side, dec(qty), dec(entry), dec(mark), dec(leverage), dec(pnl), mode};
}

TEST(KuCoinPositions, RowsBecomePositionsFilteredAndFlatOnesLeftOut) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, kucoin_ok(kRows)).reply(200, kucoin_ok(kRows));
  auto all = h->positions(std::nullopt);
  ASSERT_TRUE(all.ok()) << error_text(all);
  EXPECT_EQ(h.script->requests[0].url, "https://api-futures.kucoin.com/api/v1/positions");
  EXPECT_EQ(h.script->requests[0].method, HttpMethod::Get);
  EXPECT_EQ(*all,
            (std::vector<Position>{
                position(kBtcUsdt, PositionSide::Short, "3", "30000.5", "29000", "2.5", "3001.5", MarginMode::Isolated),
                position(Symbol::make("ETH", "USDC"), PositionSide::Long, "7", "2000.25", "2001", "5", "5.25",
                         MarginMode::Cross),
                position(kBtcUsdt, PositionSide::Long, "2", "0", "0", "0", "0", MarginMode::Isolated)}));
  auto btc = h->positions(kBtcUsdt);
  ASSERT_TRUE(btc.ok());
  ASSERT_EQ(btc->size(), 2u);
  EXPECT_EQ((*btc)[0].quantity, dec("3"));
  EXPECT_EQ((*btc)[1].quantity, dec("2"));
}

TEST(KuCoinPositions, WhatDoesNotReadFailsAndSpotIsRefused) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, kucoin_ok(R"([{"symbol":"XBTUSDTM","currentQty":"3"}])"))
      .reply(200, kucoin_ok(R"([{"symbol":"XBTUSDTM","currentQty":1,"markPrice":1e30}])"))
      .reply(200, kucoin_ok("{}"));
  EXPECT_EQ(error_text(h->positions(std::nullopt)), "deserialization error: invalid type: string \"3\", expected f64");
  EXPECT_EQ(error_text(h->positions(std::nullopt)), "deserialization error: position mark price out of range");
  EXPECT_EQ(error_text(h->positions(std::nullopt)), "deserialization error: invalid type: map, expected a sequence");

  auto spot = make_kucoin();
  EXPECT_EQ(error_text(spot->positions(std::nullopt)), kucoin_routing_refusal("the spot market"));
  EXPECT_EQ(error_text(spot->set_margin_mode(kBtcUsdt, MarginMode::Cross)), kucoin_routing_refusal("the spot market"));
  EXPECT_EQ(error_text(spot->close_position(kBtcUsdt)), kucoin_routing_refusal("the spot market"));
  EXPECT_TRUE(spot.script->requests.empty());
}

// POST /api/v2/changeCrossUserLeverage (kucoin.com/docs/rest/futures-trading/positions/
// modify-cross-margin-leverage): "This interface can modify the current symbol's
// cross-margin leverage multiple", body {"symbol":"XBTUSDTM","leverage":"3.00"},
// answer "data: Whether successful". Isolated leverage has no such call: it is the
// `leverage` each order carries. Either way a leverage belongs to its symbol, and is
// remembered only once the venue accepted it.
TEST(KuCoinLeverage, PerSymbolSetAtTheVenueForCrossAndRememberedOnlyWhenAccepted) {
  OrderRequest request;
  request.symbol = kBtcUsdt;
  request.order_type = OrderType::Market;
  request.quantity = dec("1");
  request.client_order_id = "c";
  auto h = make_kucoin({.market = MarketKind::UsdMFutures, .margin_mode = MarginMode::Cross});
  h.script->reply(200, kucoin_ok("true"));
  ASSERT_TRUE(h->set_leverage(kEthUsdt, 25).ok());
  ASSERT_EQ(h.script->requests.size(), 1u);
  EXPECT_EQ(h.script->requests[0].method, HttpMethod::Post);
  EXPECT_EQ(h.script->requests[0].url, "https://api-futures.kucoin.com/api/v2/changeCrossUserLeverage");
  EXPECT_EQ(h.script->requests[0].body, R"({"leverage":"25","symbol":"ETHUSDTM"})");
  EXPECT_EQ(h->leverage(kEthUsdt), 25u);
  // Another symbol keeps its own: a BTC order does not carry ETH's 25.
  EXPECT_EQ(h->leverage(kBtcUsdt), 1u);
  h.script->reply(200, kucoin_ok(R"({"orderId":"1"})"));
  ASSERT_TRUE(h->place_order(request).ok());
  EXPECT_EQ(
      h.script->last().body,
      R"({"clientOid":"c","leverage":"1","marginMode":"CROSS","side":"buy","size":"1","symbol":"XBTUSDTM","type":"market"})");

  // Refused (a refusal in the venue's error envelope; its code and text are the
  // test's own), or answered false: nothing is remembered.
  h.script->reply(200, R"({"code":"300012","msg":"leverage exceeds the limit"})").reply(200, kucoin_ok("false"));
  EXPECT_EQ(h->set_leverage(kEthUsdt, 200).error().code, "300012");
  EXPECT_EQ(error_text(h->set_leverage(kEthUsdt, 50)),
            "exchange error (code rejected): KuCoin did not change the cross leverage of ETHUSDTM to 50");
  EXPECT_EQ(h->leverage(kEthUsdt), 25u);
  // 0 asks for 1.
  h.script->reply(200, kucoin_ok("true"));
  ASSERT_TRUE(h->set_leverage(kEthUsdt, 0).ok());
  EXPECT_EQ(h.script->last().body, R"({"leverage":"1","symbol":"ETHUSDTM"})");
  EXPECT_EQ(h->leverage(kEthUsdt), 1u);

  // An isolated symbol's leverage goes with its orders; nothing is sent for it.
  auto isolated = make_kucoin({.market = MarketKind::UsdMFutures, .margin_mode = MarginMode::Isolated});
  ASSERT_TRUE(isolated->set_leverage(kBtcUsdt, 7).ok());
  EXPECT_TRUE(isolated.script->requests.empty());
  isolated.script->reply(200, kucoin_ok(R"({"orderId":"1"})"));
  ASSERT_TRUE(isolated->place_order(request).ok());
  EXPECT_EQ(
      isolated.script->last().body,
      R"({"clientOid":"c","leverage":"7","marginMode":"ISOLATED","side":"buy","size":"1","symbol":"XBTUSDTM","type":"market"})");

  // The inverse market is not routed: refused before anything is sent.
  auto inverse = make_kucoin({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(inverse->set_leverage(kBtcUsdt, 3).error().code, "unsupported");
  EXPECT_TRUE(inverse.script->requests.empty());
}

TEST(KuCoinMarginMode, TheVenuesAnswerDecidesWhatLaterOrdersCarry) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures, .margin_mode = MarginMode::Cross});
  h.script->reply(200, kucoin_ok("{}")).reply(200, R"({"code":"300016","msg":"The current symbol has positions"})");
  ASSERT_TRUE(h->set_margin_mode(kBtcUsdt, MarginMode::Isolated).ok());
  const HttpRequest& sent = h.script->requests[0];
  EXPECT_EQ(sent.url, "https://api-futures.kucoin.com/api/v2/position/changeMarginMode");
  EXPECT_EQ(sent.body, R"({"marginMode":"ISOLATED","symbol":"XBTUSDTM"})");
  EXPECT_EQ(h->margin_mode(kBtcUsdt), MarginMode::Isolated);
  EXPECT_EQ(h->margin_mode(kEthUsdt), MarginMode::Cross);

  EXPECT_EQ(error_text(h->set_margin_mode(kEthUsdt, MarginMode::Isolated)),
            "exchange error (code 300016): The current symbol has positions");
  EXPECT_EQ(h->margin_mode(kEthUsdt), MarginMode::Cross);

  auto isolated = make_kucoin({.market = MarketKind::UsdMFutures, .margin_mode = MarginMode::Isolated});
  EXPECT_EQ(isolated->margin_mode(kEthUsdt), MarginMode::Isolated);
}

TEST(KuCoinClosePosition, ReadsThePositionThenPlacesAReduceOnlyMarketOrder) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h->state().ids.seed(9);
  h.script->reply(200, kucoin_ok(R"([{"symbol":"XBTUSDTM","currentQty":2},{"symbol":"ETHUSDTM","currentQty":-4}])"))
      .reply(200, kucoin_ok(R"({"orderId":"close1"})"));
  auto closed = h->close_position(kBtcUsdt);
  ASSERT_TRUE(closed.ok()) << error_text(closed);
  ASSERT_EQ(h.script->requests.size(), 2u);
  EXPECT_EQ(h.script->requests[1].url, "https://api-futures.kucoin.com/api/v1/orders");
  EXPECT_EQ(
      h.script->requests[1].body,
      R"({"clientOid":"vara-9","leverage":"1","marginMode":"CROSS","reduceOnly":true,"side":"sell","size":"2","symbol":"XBTUSDTM","type":"market"})");
  EXPECT_EQ(closed->id, "close1");
  EXPECT_EQ(closed->client_order_id, "vara-9");
  EXPECT_EQ(closed->side, Side::Sell);
  EXPECT_EQ(closed->order_type, OrderType::Market);

  h.script->reply(200, kucoin_ok(R"([{"symbol":"ETHUSDTM","currentQty":-4}])"))
      .reply(200, kucoin_ok(R"({"orderId":"close2"})"));
  ASSERT_TRUE(h->close_position(kEthUsdt).ok());
  EXPECT_EQ(
      h.script->last().body,
      R"({"clientOid":"vara-10","leverage":"1","marginMode":"CROSS","reduceOnly":true,"side":"buy","size":"4","symbol":"ETHUSDTM","type":"market"})");

  h.script->reply(200, kucoin_ok(R"([{"symbol":"XBTUSDTM","currentQty":0}])"));
  EXPECT_EQ(error_text(h->close_position(kBtcUsdt)), "not found: no open position for BTC/USDT");
  h.script->fail(ExchangeError::network("reset"));
  EXPECT_EQ(error_text(h->close_position(kBtcUsdt)), "network error: reset");
  EXPECT_EQ(h.script->requests.size(), 6u);

  auto hedge = make_kucoin({.market = MarketKind::UsdMFutures, .position_mode = PositionMode::Hedge});
  EXPECT_EQ(error_text(hedge->close_position(kBtcUsdt)),
            "exchange error (code unsupported): KuCoin Futures is one-way only; PositionMode::Hedge cannot be"
            "                           expressed on its orders");
  EXPECT_TRUE(hedge.script->requests.empty());
}

}  // namespace
}  // namespace rr
