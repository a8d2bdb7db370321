// Kraken Futures derivatives: positions, leverage preferences, margin modes
// and closing a position.
#include <gtest/gtest.h>

#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

// Kraken's Unified WebSocket "Positions" page (docs.kraken.com/exchange/
// api-reference/unified-ws/positions): "Subscribing with with_margin: true
// streams an enriched payload sourced from the margin service"; "No type
// field. Every message is complete per-position state"; "Figures are
// omitted when unavailable"; its example row {"tradeable":"PF_XBTUSD",
// "size":0.04,"entry_price":26911.75,"mark_price":29900.81124638736,...,
// "pnl":119.56244985549435,...,"max_fixed_leverage":50,"pnl_currency":"USD"}.
// The "Ledgers" page gives derivatives position sizes signed ("For
// derivatives, the position size after the entry": a sale of 31141 leaves 0).
const std::string kPositions = R"({"channel":"positions","data":{"time":"2023-10-16T13:18:35.318297123Z","futures":[
    {"tradeable":"PF_XBTUSD","size":0.04,"entry_price":26911.75,"mark_price":29900.81,"index_price":29900.47,
     "fill_time":"2023-10-16T09:12:44.104512000Z","pnl":119.56,"max_fixed_leverage":50,"pnl_currency":"USD"},
    {"tradeable":"PF_ETHUSD","size":-2,"entry_price":1800,"mark_price":1790,"pnl":20,"max_fixed_leverage":5},
    {"tradeable":"PF_SOLUSD","size":0,"entry_price":20,"mark_price":21},
    {"tradeable":"PI_XBTUSD","size":10000,"entry_price":20000,"mark_price":25000}],
    "options":[{"tradeable":"OP_XBT-20250630-50000-C","size":5,"entry_price":1250.5}]}})";
// The "Margin" page: the multi-collateral section's "isolated object[]
// Per-instrument margin figures for isolated-margin positions. Always
// present, and may be empty."
const std::string kMargin = R"({"channel":"margin","type":"multi_collateral","data":{
    "time":"2023-10-16T13:18:35.318297123Z","balance_value":20411.3030,"available_margin":19536.1345,
    "isolated":[{"tradeable":"PF_ETHUSD","initial_margin":183.0000,"pnl":6.0000}]}})";
const std::string kSingleCollateral =
    R"({"channel":"margin","type":"single_collateral","data":{"time":"2023-10-16T13:20:01.442310555Z","wallets":[]}})";
// The margin channel sends the single-collateral section first here, which
// is not the one read.
FakeWsState::Responder positions_and_margin(std::string positions = kPositions, const std::string& margin = kMargin) {
  auto answer = answer_subscriptions_with({{"positions", std::move(positions)}, {"margin", kSingleCollateral}});
  return [answer, margin](FakeWsState& c, const std::string& sent) {
    answer(c, sent);
    if (sent.starts_with(R"({"method":"subscribe","params":{"asset_class":"derivatives","channel":"margin")"))
      c.push_text(margin);
  };
}
const std::string kIsolatedEth =
    R"({"result":"success","leveragePreferences":[{"symbol":"PF_ETHUSD","maxLeverage":5}]})";

TEST(KrakenPositions, TheVenuesMarkAndPnlWithIsolationFromTheMarginChannel) {
  auto h = make_kraken_futures();
  h.hub->responder = positions_and_margin();
  h.script->reply(200, kraken_token_reply("tk"));
  auto all = h->positions(std::nullopt);
  ASSERT_TRUE(all.ok()) << error_text(all);
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>(2, "wss://uws.kraken.com/v2/private")));
  EXPECT_EQ(h.hub->connection(0).sent.at(0),
            R"({"method":"subscribe","params":{"asset_class":"derivatives","channel":"positions","token":"tk",)"
            R"("with_margin":true}})");
  EXPECT_EQ(h.hub->connection(1).sent.at(0),
            R"({"method":"subscribe","params":{"asset_class":"derivatives","channel":"margin","token":"tk"}})");
  ASSERT_EQ(all->size(), 3u);  // the closed (size 0) one and the option left out
  // A cross position has no fixed leverage of its own (0), whatever the row says.
  EXPECT_EQ(all->at(0), (Position{sym("BTC", "USD"), PositionSide::Long, dec("0.04"), dec("26911.75"), dec("29900.81"),
                                  Decimal(), dec("119.56"), MarginMode::Cross}));
  EXPECT_EQ(all->at(1), (Position{sym("ETH", "USD"), PositionSide::Short, dec("2"), dec("1800"), dec("1790"), dec("5"),
                                  dec("20"), MarginMode::Isolated}));
  // No PnL given: the inverse contract's own, size x (1/entry - 1/mark), in the base coin.
  EXPECT_EQ(all->at(2).unrealized_pnl, dec("0.1"));
  EXPECT_EQ(all->at(2).mark_price, dec("25000"));

  auto btc = h->positions(sym("BTC", "USDT"));
  ASSERT_TRUE(btc.ok()) << error_text(btc);
  ASSERT_EQ(btc->size(), 1u);
  EXPECT_EQ(btc->at(0).symbol, sym("BTC", "USDT"));
  EXPECT_EQ(h.sent(), 1u);  // the token is kept
}

TEST(KrakenPositions, OnlyMultiCollateralPositionsAskTheMarginChannel) {
  auto h = make_kraken_futures();
  h.hub->responder = positions_and_margin(
      R"({"channel":"positions","data":{"futures":[{"tradeable":"PI_XBTUSD","size":-1,"entry_price":2,"mark_price":2}],)"
      R"("options":[]}})");
  h.script->reply(200, kraken_token_reply("tk"));
  auto inverse = h->positions(std::nullopt);
  ASSERT_TRUE(inverse.ok()) << error_text(inverse);
  ASSERT_EQ(inverse->size(), 1u);
  EXPECT_EQ(inverse->at(0).side, PositionSide::Short);
  EXPECT_EQ(inverse->at(0).margin_mode, MarginMode::Cross);
  ASSERT_TRUE(h->positions(sym("ETH", "USD"))->empty());
  EXPECT_EQ(h.hub->urls.size(), 2u);  // one positions snapshot each, no margin
}

TEST(KrakenPositions, WhatTheVenueCannotServeOrAnUnreadableRowFailsTheList) {
  struct Case {
    std::string positions;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // "Snapshot Too Large": "the futures and options lists are empty".
      {R"({"channel":"positions","error":"snapshot_too_large","data":{"futures":[],"options":[]}})",
       "exchange error (code kraken): snapshot_too_large"},
      {R"({"channel":"positions","data":{"futures":[{"tradeable":"PF_XBTUSD","size":1,"entry_price":2}]}})",
       R"(deserialization error: no mark price for "PF_XBTUSD")"},
      {R"({"channel":"positions","data":{"futures":[{"tradeable":"PF_XBTUSD","size":true,"entry_price":2}]}})",
       "deserialization error: not a number: true"},
      {R"({"channel":"positions","data":{"futures":[{"size":1,"entry_price":2,"mark_price":2}]}})",
       "deserialization error: missing position tradeable"},
      {R"({"channel":"positions","data":{"options":[]}})", "deserialization error: missing futures positions"},
  };
  for (const Case& c : cases) {
    auto h = make_kraken_futures();
    h.hub->responder = positions_and_margin(c.positions);
    h.script->reply(200, kraken_token_reply("tk"));
    EXPECT_EQ(error_text(h->positions(std::nullopt)), c.expected) << c.positions;
  }
  // The page's refusal of the margin figures: {"method":"subscribe",
  // "success":false,...,"result":{"channel":"positions"},"error":"margin_unavailable"}.
  auto refused = make_kraken_futures();
  refused.hub->responder = [](FakeWsState& c, const std::string& sent) {
    if (sent.starts_with(R"({"method":"subscribe")"))
      c.push_text(R"({"method":"subscribe","success":false,"req_id":101,"result":{"channel":"positions"},)"
                  R"("error":"margin_unavailable"})");
  };
  refused.script->reply(200, kraken_token_reply("tk"));
  EXPECT_EQ(error_text(refused->positions(std::nullopt)), "exchange error (code kraken): margin_unavailable");
  // "Margin Unavailable" on the margin channel: {"channel":"margin","error":"margin_unavailable"}.
  auto margin = make_kraken_futures();
  margin.hub->responder = positions_and_margin(kPositions, R"({"channel":"margin","error":"margin_unavailable"})");
  margin.script->reply(200, kraken_token_reply("tk"));
  EXPECT_EQ(error_text(margin->positions(std::nullopt)), "exchange error (code kraken): margin_unavailable");
}

// Kraken's Unified WebSocket "Set Preference" page (docs.kraken.com/exchange/
// api-reference/unified-ws/set_preference): "Currently, leverage_mode is the
// supported preference and applies to derivatives markets. Send a numeric
// max_leverage to set fixed leverage, or explicitly send null to restore
// cross margin"; "symbol and max_leverage must be nested inside this
// object"; a refusal: {"method":"set_preference","success":false,"error":
// "Insufficient margin for the requested leverage",...}. Which symbols hold
// a preference only the Derivatives REST API tells.
const std::string kPreferenceSet = R"("method":"set_preference","result":{},"success":true)";
std::string preference(std::string_view mode, int nth = 0) {
  return R"({"method":"set_preference","params":{"asset_class":"derivatives","leverage_mode":)" + std::string(mode) +
         R"(,"token":"tk"},"req_id":)" + std::to_string(kKrakenNow + nth) + "}";
}

TEST(KrakenLeverage, EachSymbolKeepsItsOwn) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_requests_with({
      kPreferenceSet,
      kPreferenceSet,
      R"("method":"set_preference","success":false,"error":"Insufficient margin for the requested leverage")",
      kPreferenceSet,
  });
  // An isolated symbol takes its leverage at once, remembered once accepted.
  h.script->reply(200, kIsolatedEth).reply(200, kraken_token_reply("tk"));
  ASSERT_TRUE(h->set_leverage(sym("ETH", "USD"), 0).ok());
  EXPECT_EQ(h.request(0).url, "https://futures.kraken.com/derivatives/api/v3/leveragepreferences");
  EXPECT_EQ(h.request(0).method, HttpMethod::Get);
  EXPECT_EQ(h.hub->connection(0).sent.at(0), preference(R"({"max_leverage":1,"symbol":"PF_ETHUSD"})"));
  EXPECT_EQ(h->leverage(sym("ETH", "USD")), 1u);
  h.script->reply(200, kIsolatedEth);
  ASSERT_TRUE(h->set_leverage(sym("ETH", "USD"), 50).ok());
  h.script->reply(200, kIsolatedEth);
  EXPECT_EQ(error_text(h->set_leverage(sym("ETH", "USD"), 99)),
            "order rejected by exchange (code ws): Insufficient margin for the requested leverage");
  EXPECT_EQ(h->leverage(sym("ETH", "USD")), 50u);

  // Another symbol has none of its own, and switching it to isolated is
  // refused rather than sent at ETH's 50x.
  EXPECT_EQ(h->leverage(sym("BTC", "USD")), std::nullopt);
  h.script->reply(200, kIsolatedEth);
  EXPECT_EQ(error_text(h->set_margin_mode(sym("BTC", "USD"), MarginMode::Isolated)),
            "exchange error (code unsupported): Kraken Futures margins PF_XBTUSD in isolation at a leverage of its "
            "own, and none was set for it; call set_leverage for it first");
  EXPECT_EQ(h.sent(), 5u);
  EXPECT_EQ(h.hub->connection(0).sent.size(), 3u);

  // A cross symbol's leverage waits for the switch (a preference now would
  // switch it), then goes with it.
  h.script->reply(200, kIsolatedEth);
  ASSERT_TRUE(h->set_leverage(sym("BTC", "USDT"), 3).ok());
  EXPECT_EQ(h.hub->connection(0).sent.size(), 3u);
  h.script->reply(200, kIsolatedEth);
  ASSERT_TRUE(h->set_margin_mode(sym("BTC", "USD"), MarginMode::Isolated).ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(), preference(R"({"max_leverage":3,"symbol":"PF_XBTUSD"})", 3));
}

TEST(KrakenMarginMode, PreferencesAreSetOrClearedOnlyWhenTheModeChanges) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_requests_with({kPreferenceSet});
  h.script->reply(200, kIsolatedEth);
  ASSERT_TRUE(h->set_margin_mode(sym("ETH", "USD"), MarginMode::Isolated).ok());
  h.script->reply(200, kIsolatedEth).reply(200, kraken_token_reply("tk"));
  ASSERT_TRUE(h->set_margin_mode(sym("ETH", "USD"), MarginMode::Cross).ok());
  EXPECT_EQ(h.hub->connection(0).sent,
            (std::vector<std::string>{preference(R"({"max_leverage":null,"symbol":"PF_ETHUSD"})")}));
  h.script->reply(200, kIsolatedEth);
  ASSERT_TRUE(h->set_margin_mode(sym("BTC", "USD"), MarginMode::Cross).ok());
  EXPECT_EQ(h.sent(), 4u);
  EXPECT_EQ(h.request(3).method, HttpMethod::Get);
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);
}

TEST(KrakenClosePosition, AReduceOnlyMarketOrderOfTheOtherSide) {
  auto h = make_kraken_futures();
  h.hub->responder = [snapshots = positions_and_margin()](FakeWsState& c, const std::string& sent) {
    if (sent.find(R"("method":"add_order")") != std::string::npos)
      answer_like_kraken(c, sent);
    else
      snapshots(c, sent);
  };
  h.script->reply(200, kraken_token_reply("tk"));
  auto closed = h->close_position(sym("ETH", "USD"));
  ASSERT_TRUE(closed.ok()) << error_text(closed);
  EXPECT_EQ(h.hub->connection(2).sent[0],
            R"({"method":"add_order","params":{"asset_class":"derivatives","order_qty":2,"order_type":"market",)"
            R"("reduce_only":true,"side":"buy","symbol":"PF_ETHUSD","token":"tk"},"req_id":1616492376594})");
  EXPECT_EQ(closed->symbol, sym("ETH", "USD"));
  EXPECT_EQ(closed->quantity, dec("2"));

  EXPECT_EQ(error_text(h->close_position(sym("SOL", "USD"))), "not found: no open position for SOL/USD");
  EXPECT_EQ(h.sent(), 1u);  // the token is kept

  auto hedge = make_kraken_futures({.mode = PositionMode::Hedge});
  EXPECT_NE(error_text(hedge->close_position(sym("BTC", "USD"))).find("one-way only"), std::string::npos);
  EXPECT_EQ(hedge.sent(), 0u);
}

TEST(KrakenDerivatives, ASpotAdapterReadsTheUnifiedPositionsAndCannotClose) {
  auto h = make_kraken();
  h.hub->responder = positions_and_margin();
  h.script->reply(200, kraken_token_reply("tk"));
  auto closed = h->close_position(sym("BTC", "USD"));
  EXPECT_NE(error_text(closed).find("reduce_only on a spot order"), std::string::npos);
  EXPECT_EQ(h.hub->urls.at(0), "wss://uws.kraken.com/v2/private");
  EXPECT_EQ(h.sent(), 1u);
}

}  // namespace
}  // namespace rr
