// Kraken Futures derivatives: positions, leverage preferences, margin modes
// and closing a position.
#include <gtest/gtest.h>

#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

const std::string kPositions = R"({"result":"success","openPositions":[
    {"side":"long","symbol":"pf_xbtusd","price":27000.5,"size":0.5,"unrealizedFunding":0.1},
    {"side":"short","symbol":"PF_ETHUSD","price":"1800","size":"2","maxFixedLeverage":5},
    {"side":"long","symbol":"PI_XBTUSD","price":"20000","size":"10000"}]})";
// The positions reply carries no mark price: the tickers do.
const std::string kTickers = R"({"result":"success","tickers":[
    {"symbol":"PF_XBTUSD","markPrice":27100.5,"last":27099},
    {"symbol":"PF_ETHUSD","markPrice":"1790"},
    {"symbol":"PI_XBTUSD","markPrice":"25000"}]})";
const std::string kIsolatedEth =
    R"({"result":"success","leveragePreferences":[{"symbol":"PF_ETHUSD","maxLeverage":5}]})";
const std::string kOk = R"({"result":"success"})";

TEST(KrakenPositions, MarkedAtTheTickersMarkPriceWithTheContractsPnl) {
  auto h = make_kraken_futures();
  h.script->reply(200, kPositions).reply(200, kTickers).reply(200, kPositions).reply(200, kTickers);
  auto all = h->positions(std::nullopt);
  ASSERT_TRUE(all.ok()) << error_text(all);
  EXPECT_EQ(h.request(0).url, "https://futures.kraken.com/derivatives/api/v3/openpositions");
  EXPECT_EQ(h.request(1).url, "https://futures.kraken.com/derivatives/api/v3/tickers");
  ASSERT_EQ(all->size(), 3u);
  // Linear: (mark - entry) x size; a cross position has no fixed leverage (0).
  EXPECT_EQ(all->at(0), (Position{sym("BTC", "USD"), PositionSide::Long, dec("0.5"), dec("27000.5"), dec("27100.5"),
                                  Decimal(), dec("50"), MarginMode::Cross}));
  // A short gains what the mark lost.
  EXPECT_EQ(all->at(1), (Position{sym("ETH", "USD"), PositionSide::Short, dec("2"), dec("1800"), dec("1790"), dec("5"),
                                  dec("20"), MarginMode::Isolated}));
  // Inverse: size x (1/entry - 1/mark), in the base coin.
  EXPECT_EQ(all->at(2).unrealized_pnl, dec("0.1"));
  EXPECT_EQ(all->at(2).mark_price, dec("25000"));
  auto btc = h->positions(sym("BTC", "USD"));
  ASSERT_TRUE(btc.ok());
  ASSERT_EQ(btc->size(), 1u);
  EXPECT_EQ(btc->at(0).symbol, sym("BTC", "USD"));
}

TEST(KrakenPositions, NoMarkPriceNoPosition) {
  auto h = make_kraken_futures();
  h.script->reply(200, kPositions).reply(200, R"({"result":"success","tickers":[{"symbol":"PF_XBTUSD"}]})");
  EXPECT_EQ(error_text(h->positions(std::nullopt)), R"(deserialization error: no mark price for "pf_xbtusd")");
  // Without positions no ticker is asked for.
  h.script->reply(200, R"({"result":"success","openPositions":[]})");
  EXPECT_TRUE(h->positions(std::nullopt)->empty());
  EXPECT_EQ(h.sent(), 3u);
}

TEST(KrakenPositions, AnUnknownSideOrAnUnreadableSizeFailsTheList) {
  auto h = make_kraken_futures();
  h.script->reply(200, R"({"openPositions":[{"side":"LONG","symbol":"PF_XBTUSD"}]})")
      .reply(200, kTickers)
      .reply(200, kOk);
  EXPECT_EQ(error_text(h->positions(std::nullopt)), R"(deserialization error: unknown position side "LONG")");
  EXPECT_EQ(error_text(h->positions(std::nullopt)), "deserialization error: missing openPositions");
  h.script->reply(200, R"({"openPositions":[{"side":"long","symbol":"PF_XBTUSD","size":true}]})").reply(200, kTickers);
  EXPECT_EQ(error_text(h->positions(std::nullopt)), "deserialization error: not a number: true");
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
  h.hub->responder = answer_like_kraken;
  h.script->reply(200, kPositions).reply(200, kTickers).reply(200, kraken_token_reply("tk"));
  auto closed = h->close_position(sym("BTC", "USDT"));
  ASSERT_TRUE(closed.ok()) << error_text(closed);
  EXPECT_EQ(h.request(2).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  EXPECT_EQ(h.hub->connection(0).sent[0],
            R"({"method":"add_order","params":{"asset_class":"derivatives","order_qty":0.5,"order_type":"market",)"
            R"("reduce_only":true,"side":"sell","symbol":"PF_XBTUSD","token":"tk"},"req_id":1616492376594})");
  EXPECT_EQ(closed->symbol, sym("BTC", "USDT"));
  EXPECT_EQ(closed->quantity, dec("0.5"));

  h.script->reply(200, kPositions);
  EXPECT_EQ(error_text(h->close_position(sym("SOL", "USD"))), "not found: no open position for SOL/USD");
  EXPECT_EQ(h.sent(), 4u);  // the token is kept

  auto hedge = make_kraken_futures({.mode = PositionMode::Hedge});
  EXPECT_NE(error_text(hedge->close_position(sym("BTC", "USD"))).find("one-way only"), std::string::npos);
  EXPECT_EQ(hedge.sent(), 0u);
}

TEST(KrakenDerivatives, ASpotAdapterReachesTheFuturesHostAndCannotClose) {
  auto h = make_kraken();
  h.script->reply(200, kPositions).reply(200, kTickers);
  auto closed = h->close_position(sym("BTC", "USD"));
  EXPECT_NE(error_text(closed).find("reduce_only on a spot order"), std::string::npos);
  EXPECT_EQ(h.request(0).url, "https://futures.kraken.com/derivatives/api/v3/openpositions");
  EXPECT_EQ(h.sent(), 2u);
}

}  // namespace
}  // namespace rr
