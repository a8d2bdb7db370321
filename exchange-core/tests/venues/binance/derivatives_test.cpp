// Binance USD-M futures positions, leverage, margin type and closing a position.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Harness = fixtures::BinanceHarness;

// The defaults give a one-way USD-M adapter with credentials. Each call builds a new harness, so
// its request indices start at 0 and replies scripted in one test case don't reach another.
Harness make(MarketKind market = MarketKind::UsdMFutures, PositionMode mode = PositionMode::OneWay,
             bool with_creds = true) {
  return fixtures::make_signed_binance(market, mode, with_creds);
}

const Symbol kBtc = Symbol::make("BTC", "USDT");

// One positionRisk row.
std::string row(std::string_view symbol, std::string_view amount, std::string_view margin = "cross",
                std::string_view entry = "30000.5", std::string_view mark = "30100.25",
                std::string_view leverage = "20", std::string_view pnl = "1.00250000") {
  // The doubled braces are fmt escapes for literal JSON braces. The arguments follow the order of
  // the JSON fields, not of the parameters: margin is the third parameter but fills the last
  // placeholder.
  return fmt::format(
      R"({{"symbol":"{}","positionAmt":"{}","entryPrice":"{}","markPrice":"{}","unRealizedProfit":"{}",)"
      R"("liquidationPrice":"0","leverage":"{}","maxNotionalValue":"250000","marginType":"{}",)"
      R"("isolatedMargin":"0.00000000","isAutoAddMargin":"false","positionSide":"BOTH"}})",
      symbol, amount, entry, mark, pnl, leverage, margin);
}

// Joins the rows into a JSON array. The size exceeds 1 only once an item follows the bracket, so
// the first item gets no comma and an empty list gives "[]".
std::string rows(std::initializer_list<std::string> items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

// Canned order reply for every close test. Its side and quantity stay SELL and 0.01 even where the
// test closes a short, so those tests check the request sent, not the returned order.
constexpr const char* kFilledClose =
    R"({"symbol":"BTCUSDT","orderId":9,"clientOrderId":"x","side":"SELL","type":"MARKET","status":"FILLED",)"
    R"("origQty":"0.01","executedQty":"0.01","cumQuote":"301","avgPrice":"30100","price":"0"})";

// ---- positions -------------------------------------------------------------------

TEST(BinanceDerivativesPositions, RowsBecomePositionsAndFlatRowsAreSkipped) {
  auto h = make();
  // Seven rows go in. BTCUSDT at 0.000 and DOGEUSDT at -0E-3 are both zero and drop out. The first
  // one's entry price is unparsable, which shows that a flat row is skipped before its prices are
  // converted.
  h.script->reply(200, rows({row("BTCUSDT", "0.000", "cross", "not a number"), row("ETHUSDT", "-0.5", "isolated"),
                             row("BTCUSDT", "0.010"), row("SOLUSDT", "2", "ISOLATED"), row("XRPUSDT", "1", "crossed"),
                             row("ADAUSDT", "1", "isolated "), row("DOGEUSDT", "-0E-3")}));
  auto got = h->positions(std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  ASSERT_EQ(h.sent(), 1u);
  EXPECT_EQ(h.request(0).method, HttpMethod::Get);
  // No parameters besides the signing ones.
  EXPECT_EQ(h.request(0).url,
            "https://fapi.binance.com/fapi/v2/positionRisk?recvWindow=5000&timestamp=1700000000000&"
            "signature=f98849c4b4d023c32a8377514e4918140ac3f2cfa817c944db3400bef0f7fa0a");
  ASSERT_EQ(got->size(), 5u);
  // The sign of the amount becomes the side and the quantity is kept positive: -0.5 turns into
  // Short with 0.5. Trailing zeros don't matter, as 1.00250000 equals 1.0025.
  EXPECT_EQ(got->at(0), (Position{Symbol::make("ETH", "USDT"), PositionSide::Short, dec("0.5"), dec("30000.5"),
                                  dec("30100.25"), dec("20"), dec("1.0025"), MarginMode::Isolated}));
  // Positions keep the order of the reply, so index 1 is the second BTCUSDT row.
  EXPECT_EQ(got->at(1).symbol, kBtc);
  EXPECT_EQ(got->at(1).side, PositionSide::Long);
  EXPECT_EQ(got->at(1).quantity, dec("0.01"));
  EXPECT_EQ(got->at(1).margin_mode, MarginMode::Cross);
  EXPECT_EQ(got->at(2).margin_mode, MarginMode::Isolated);  // ISOLATED
  EXPECT_EQ(got->at(3).margin_mode, MarginMode::Cross);     // crossed
  EXPECT_EQ(got->at(4).margin_mode, MarginMode::Cross);     // "isolated " is another text
}

TEST(BinanceDerivativesPositions, SymbolIsOnlyARequestParameter) {
  auto h = make();
  // The reply names another symbol than the one asked for, and it is still returned. A caller that
  // needs one symbol must match it itself, as close_position does.
  h.script->reply(200, rows({row("ETHUSDT", "1")}));
  auto got = h->positions(kBtc);
  ASSERT_TRUE(got.ok());
  // params() leaves out recvWindow, timestamp and signature, which do appear in the full URL of
  // the test above.
  EXPECT_EQ(h.params(0), "symbol=BTCUSDT");
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->at(0).symbol, Symbol::make("ETH", "USDT"));

  // The futures path whatever the adapter's market.
  auto spot = make(MarketKind::Spot);
  spot.script->reply(200, "[]");
  ASSERT_TRUE(spot->positions(std::nullopt).ok());
  EXPECT_EQ(spot.path(0), "/fapi/v2/positionRisk");
}

TEST(BinanceDerivativesPositions, AnyUnreadableRowFailsTheWholeCall) {
  const std::string bad = "invalid decimal \"x\": Invalid decimal: unknown character";
  struct Case {
    std::string body;
    std::string message;
  };
  // Where two fields are bad, the first in reading order holds "x" and the next "y". The expected
  // message quotes "x", which pins that order. In the first case a valid row comes before the bad
  // one, yet no partial list is returned.
  const std::vector<Case> cases = {
      {rows({row("BTCUSDT", "1"), row("ETHUSDT", "x")}), bad},
      // Read in the order entry, mark, leverage, profit.
      {rows({row("BTCUSDT", "1", "cross", "x", "y")}), bad},
      {rows({row("BTCUSDT", "1", "cross", "1", "x", "y")}), bad},
      {rows({row("BTCUSDT", "1", "cross", "1", "1", "x", "y")}), bad},
      {rows({row("BTCUSDT", "1", "cross", "1", "1", "1", "x")}), bad},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, c.body);
    auto got = h->positions(std::nullopt);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error().to_string(), "deserialization error: " + c.message) << c.body;
  }
  auto h = make();
  // A flat row must still carry its fields: the amount is zero, but a missing entryPrice fails the
  // call, unlike an entryPrice that is present with unparsable text.
  h.script->reply(200, R"([{"symbol":"BTCUSDT","positionAmt":"0"}])");
  EXPECT_TRUE(h->positions(std::nullopt).error().message.find("missing field `entryPrice`") != std::string::npos);
  h.script->reply(200, R"({"code":0})");
  EXPECT_TRUE(h->positions(std::nullopt).error().message.find("expected a sequence") != std::string::npos);
  h.script->reply(401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})");
  EXPECT_EQ(h->positions(std::nullopt).error().to_string(),
            "authentication failed: Invalid API-key, IP, or permissions for action.");

  // Without credentials the call fails locally, before any request goes out.
  auto anon = make(MarketKind::UsdMFutures, PositionMode::OneWay, false);
  EXPECT_EQ(anon->positions(std::nullopt).error().to_string(),
            "invalid credentials: signed endpoint requires credentials");
  EXPECT_EQ(anon.sent(), 0u);
}

// ---- settings --------------------------------------------------------------------

TEST(BinanceDerivativesSettings, LeverageAndMarginType) {
  auto h = make();
  // Success is decided without decoding the body, so text that isn't JSON passes.
  h.script->reply(200, "not read");
  ASSERT_TRUE(h->set_leverage(kBtc, 20).ok());
  EXPECT_EQ(h.request(0).method, HttpMethod::Post);
  EXPECT_EQ(h.path(0), "/fapi/v1/leverage");
  EXPECT_EQ(h.params(0), "symbol=BTCUSDT&leverage=20");
  // Zero is forwarded as it is; the venue's rejection, not a local range check, produces the
  // error.
  h.script->reply(400, R"({"code":-4028,"msg":"Leverage 0 is not valid"})");
  EXPECT_EQ(h->set_leverage(kBtc, 0).error().to_string(), "exchange error (code -4028): Leverage 0 is not valid");
  EXPECT_EQ(h.params(1), "symbol=BTCUSDT&leverage=0");
  h.script->reply(200, "{}");
  // The largest 32-bit unsigned value must reach the query unchanged, with no wrap to a negative
  // number.
  ASSERT_TRUE(h->set_leverage(kBtc, 4294967295u).ok());
  EXPECT_EQ(h.params(2), "symbol=BTCUSDT&leverage=4294967295");

  h.script->reply(200, R"({"code":200,"msg":"success"})");
  ASSERT_TRUE(h->set_margin_mode(kBtc, MarginMode::Cross).ok());
  // The three leverage calls took indices 0 to 2, so margin requests start at 3.
  EXPECT_EQ(h.request(3).method, HttpMethod::Post);
  EXPECT_EQ(h.path(3), "/fapi/v1/marginType");
  EXPECT_EQ(h.params(3), "symbol=BTCUSDT&marginType=CROSSED");
  h.script->reply(200, "");
  ASSERT_TRUE(h->set_margin_mode(kBtc, MarginMode::Isolated).ok());
  EXPECT_EQ(h.params(4), "symbol=BTCUSDT&marginType=ISOLATED");
  // No venue code counts as success.
  h.script->reply(400, R"({"code":-4046,"msg":"No need to change margin type."})");
  EXPECT_EQ(h->set_margin_mode(kBtc, MarginMode::Isolated).error().to_string(),
            "exchange error (code -4046): No need to change margin type.");

  auto coin = make(MarketKind::CoinMFutures);
  EXPECT_EQ(coin->set_leverage(kBtc, 5).error().code, "unsupported");
  EXPECT_EQ(coin.sent(), 0u);
}

// ---- close_position --------------------------------------------------------------

TEST(BinanceDerivativesClose, LongIsClosedByAReduceOnlyMarketSell) {
  auto h = make();
  // Replies are used in the order scripted: first the position lookup, then the order. The ETHUSDT
  // row comes first to show that close_position picks by symbol, not by place.
  h.script->reply(200, rows({row("ETHUSDT", "3"), row("BTCUSDT", "0.010")}));
  h.script->reply(200, kFilledClose);
  auto order = h->close_position(kBtc);
  ASSERT_TRUE(order.ok()) << order.error().to_string();
  ASSERT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.path(0), "/fapi/v2/positionRisk");
  EXPECT_EQ(h.params(0), "symbol=BTCUSDT");
  EXPECT_EQ(h.request(1).method, HttpMethod::Post);
  EXPECT_EQ(h.path(1), "/fapi/v1/order");
  EXPECT_EQ(h.params(1), "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.01&reduceOnly=true");
  EXPECT_EQ(order->id, "9");
  EXPECT_EQ(order->status, OrderStatus::Filled);
}

TEST(BinanceDerivativesClose, HedgeModeSendsThePositionSide) {
  struct Case {
    std::string amount;
    std::string params;
  };
  // The sign picks both values: 0.5 gives SELL with LONG, -0.5 gives BUY with SHORT. In hedge mode
  // positionSide replaces reduceOnly, which Binance doesn't accept there.
  for (const Case& c : {Case{"0.5", "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.5&positionSide=LONG"},
                        Case{"-0.5", "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.5&positionSide=SHORT"}}) {
    auto h = make(MarketKind::UsdMFutures, PositionMode::Hedge);
    h.script->reply(200, rows({row("BTCUSDT", "0"), row("BTCUSDT", c.amount)}));
    h.script->reply(200, kFilledClose);
    ASSERT_TRUE(h->close_position(kBtc).ok());
    EXPECT_EQ(h.params(1), c.params);
  }
  // The first listed position of the symbol is the one closed.
  auto h = make();
  // The short of 0.02 is listed first, so one BUY of 0.02 is sent and the 0.03 long stays open.
  h.script->reply(200, rows({row("BTCUSDT", "-0.02"), row("BTCUSDT", "0.03")}));
  h.script->reply(200, kFilledClose);
  ASSERT_TRUE(h->close_position(kBtc).ok());
  EXPECT_EQ(h.params(1), "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.02&reduceOnly=true");
}

TEST(BinanceDerivativesClose, NoMatchingPositionIsNotFound) {
  struct Case {
    Symbol symbol;
    std::string body;
  };
  const std::vector<Case> cases = {
      {kBtc, "[]"},
      {kBtc, rows({row("BTCUSDT", "0.000"), row("ETHUSDT", "1")})},
      // A venue symbol that splits differently never matches.
      {Symbol::make("BTC", "XYZ"), rows({row("BTCXYZ", "1")})},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, c.body);
    EXPECT_EQ(h->close_position(c.symbol).error().to_string(), "not found: no open position for " + c.symbol.display());
    // Only the lookup was sent; no order follows when nothing matches.
    EXPECT_EQ(h.sent(), 1u);
  }
  auto h = make();
  // A failed lookup also stops before the order. With a body that isn't JSON, the error takes the
  // HTTP status as its code and the raw text as its message.
  h.script->reply(503, "down");
  EXPECT_EQ(h->close_position(kBtc).error().to_string(), "exchange error (code 503): down");
  EXPECT_EQ(h.sent(), 1u);
}

}  // namespace
}  // namespace rr
