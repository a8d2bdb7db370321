// OKX derivatives: positions, leverage, margin mode and closing a position.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");

std::string position_row(std::string_view pos_side, std::string_view pos, std::string_view lever = "10") {
  return fmt::format(R"({{"instId":"BTC-USDT-SWAP","posSide":"{}","pos":"{}","avgPx":"100","markPx":"101",
      "lever":"{}","upl":"1","mgnMode":"cross"}})",
                     pos_side, pos, lever);
}

TEST(OkxPositions, FlatRowsAreLeftOut) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok("[" + position_row("net", "0") + "," + position_row("net", "-2") + "]"));
  auto positions = h->positions(kBtc);
  ASSERT_TRUE(positions.ok()) << error_text(positions);
  EXPECT_EQ(h.target(), "/api/v5/account/positions?instType=SWAP&instId=BTC-USDT-SWAP");
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->at(0).side, PositionSide::Short);
  EXPECT_EQ(positions->at(0).quantity, dec("2"));
  h.script->reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->positions(std::nullopt).ok());
  EXPECT_EQ(h.target(), "/api/v5/account/positions?instType=SWAP");
  h.script->reply(200, okx_ok("[" + position_row("net", "1", "x") + "]"));
  EXPECT_EQ(error_text(h->positions(std::nullopt)),
            "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character");
}

TEST(OkxLeverage, TakesTheAdaptersOwnMarginMode) {
  auto h = make_okx({.market = MarketKind::UsdMFutures, .margin = MarginMode::Isolated});
  h.script->reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->set_leverage(kBtc, 5).ok());
  ASSERT_EQ(h.sent(), 1u);
  EXPECT_EQ(h.target(), "/api/v5/account/set-leverage");
  EXPECT_EQ(h.body(), R"({"instId":"BTC-USDT-SWAP","lever":"5","mgnMode":"isolated"})");

  // Isolated leverage in hedge mode is kept per position side.
  auto hedge =
      make_okx({.market = MarketKind::UsdMFutures, .margin = MarginMode::Isolated, .mode = PositionMode::Hedge});
  hedge.script->reply(200, okx_ok("[]")).reply(200, okx_ok("[]"));
  ASSERT_TRUE(hedge->set_leverage(kBtc, 7).ok());
  EXPECT_EQ(hedge.body(0), R"({"instId":"BTC-USDT-SWAP","lever":"7","mgnMode":"isolated","posSide":"long"})");
  EXPECT_EQ(hedge.body(1), R"({"instId":"BTC-USDT-SWAP","lever":"7","mgnMode":"isolated","posSide":"short"})");

  auto refused = make_okx({.market = MarketKind::UsdMFutures});
  refused.script->reply(200, R"({"code":"59000","msg":"Setting failed"})");
  EXPECT_EQ(error_text(refused->set_leverage(kBtc, 5)), "exchange error (code 59000): Setting failed");
}

TEST(OkxMarginMode, KeepsTheLeverageTheVenueReports) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok(R"([{"instId":"BTC-USDT-SWAP","mgnMode":"cross","posSide":"","lever":"10.0"}])"));
  h.script->reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->set_margin_mode(kBtc, MarginMode::Isolated).ok());
  EXPECT_EQ(h.target(0), "/api/v5/account/leverage-info?instId=BTC-USDT-SWAP&mgnMode=cross");
  EXPECT_EQ(h.body(1), R"({"instId":"BTC-USDT-SWAP","lever":"10","mgnMode":"isolated"})");
  EXPECT_EQ(h->td_mode(), "isolated");
  EXPECT_EQ(h->state().margin_mode, MarginMode::Isolated);

  // The mode is remembered, so the next order and the next leverage call use it.
  h.script->reply(200, okx_ok(R"([{"ordId":"1","sCode":"0"}])"));
  ASSERT_TRUE(h->place_order(okx_order(OrderType::Limit, Side::Buy, "1", "2")).ok());
  EXPECT_NE(h.body().find(R"("tdMode":"isolated")"), std::string::npos);
  h.script->reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->set_leverage(kBtc, 4).ok());
  EXPECT_NE(h.body().find(R"("mgnMode":"isolated")"), std::string::npos);

  // Nothing reported: the fixed default.
  h.script->reply(200, okx_ok("[]")).reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->set_margin_mode(kBtc, MarginMode::Cross).ok());
  EXPECT_EQ(h.target(h.sent() - 2), "/api/v5/account/leverage-info?instId=BTC-USDT-SWAP&mgnMode=isolated");
  EXPECT_EQ(h.body(), R"({"instId":"BTC-USDT-SWAP","lever":"3","mgnMode":"cross"})");
}

TEST(OkxMarginMode, AFailedSwitchChangesNothing) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok(R"([{"lever":"5"}])"));
  h.script->reply(200, R"({"code":"59108","msg":"Your account leverage is too low"})");
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)),
            "exchange error (code 59108): Your account leverage is too low");
  EXPECT_EQ(h->td_mode(), "cross");
  h.script->reply(200, okx_ok(R"([{"ordId":"1","sCode":"0"}])"));
  ASSERT_TRUE(h->place_order(okx_order(OrderType::Limit, Side::Buy, "1", "2")).ok());
  EXPECT_NE(h.body().find(R"("tdMode":"cross")"), std::string::npos);

  // A failed read sends nothing more.
  auto failed = make_okx({.market = MarketKind::UsdMFutures});
  failed.script->reply(200, R"({"code":"50113","msg":"Invalid Sign"})");
  EXPECT_EQ(error_text(failed->set_margin_mode(kBtc, MarginMode::Isolated)), "authentication failed: Invalid Sign");
  EXPECT_EQ(failed.sent(), 1u);
}

TEST(OkxMarginMode, HedgeIsolatedSendsEachSidesLeverageAndSpotStaysCash) {
  auto h = make_okx({.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge});
  h.script->reply(200, okx_ok(R"([{"posSide":"long","lever":"8"},{"posSide":"short","lever":"6"}])"));
  h.script->reply(200, okx_ok("[]")).reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->set_margin_mode(kBtc, MarginMode::Isolated).ok());
  EXPECT_EQ(h.body(1), R"({"instId":"BTC-USDT-SWAP","lever":"8","mgnMode":"isolated","posSide":"long"})");
  EXPECT_EQ(h.body(2), R"({"instId":"BTC-USDT-SWAP","lever":"6","mgnMode":"isolated","posSide":"short"})");

  auto spot = make_okx();
  spot.script->reply(200, okx_ok(R"([{"lever":"2"}])")).reply(200, okx_ok("[]"));
  ASSERT_TRUE(spot->set_margin_mode(kBtc, MarginMode::Isolated).ok());
  EXPECT_EQ(spot->td_mode(), "cash");
}

TEST(OkxClosePosition, AReduceOnlyMarketOrderOfTheWholePosition) {
  struct Case {
    PositionMode mode;
    std::string_view body;
  };
  const Case cases[] = {
      {PositionMode::OneWay,
       R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"sell","sz":"0.5","tdMode":"cross"})"},
      {PositionMode::Hedge,
       R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"long","side":"sell","sz":"0.5","tdMode":"cross"})"},
  };
  for (const Case& c : cases) {
    auto h = make_okx({.market = MarketKind::UsdMFutures, .mode = c.mode});
    h.script->reply(200, okx_ok("[" + position_row("long", "0.5") + "]"));
    h.script->reply(200, okx_ok(R"([{"ordId":"88","sCode":"0"}])"));
    auto closed = h->close_position(kBtc);
    ASSERT_TRUE(closed.ok()) << error_text(closed);
    EXPECT_EQ(closed->side, Side::Sell);
    EXPECT_EQ(closed->quantity, dec("0.5"));
    EXPECT_EQ(h.body(), c.body);
  }
  auto flat = make_okx({.market = MarketKind::UsdMFutures});
  flat.script->reply(200, okx_ok("[]"));
  EXPECT_EQ(error_text(flat->close_position(kBtc)), "not found: no open position for BTC/USDT");
  EXPECT_EQ(flat.sent(), 1u);
}

// In hedge mode a symbol can hold both sides: each is closed by its own
// reduce-only market order, never one of them silently.
TEST(OkxClosePosition, HedgeModeClosesBothSides) {
  const std::string both = okx_ok("[" + position_row("long", "0.5") + "," + position_row("short", "0.3") + "]");
  auto h = make_okx({.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge});
  h.script->reply(200, both)
      .reply(200, okx_ok(R"([{"ordId":"88","sCode":"0"}])"))
      .reply(200, okx_ok(R"([{"ordId":"89","sCode":"0"}])"));
  auto closed = h->close_position(kBtc);
  ASSERT_TRUE(closed.ok()) << error_text(closed);
  EXPECT_EQ(closed->id, "88");
  EXPECT_EQ(
      h.body(1),
      R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"long","side":"sell","sz":"0.5","tdMode":"cross"})");
  EXPECT_EQ(
      h.body(2),
      R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"short","side":"buy","sz":"0.3","tdMode":"cross"})");

  // A side that cannot be closed after the other was is named with both.
  auto half = make_okx({.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge});
  half.script->reply(200, both)
      .reply(200, okx_ok(R"([{"ordId":"88","sCode":"0"}])"))
      .reply(200, okx_ok(R"([{"ordId":"","sCode":"51008","sMsg":"no margin"}])"));
  EXPECT_EQ(error_text(half->close_position(kBtc)),
            "exchange error (code partial_close): closed the long side of BTC/USDT with order 88, but closing the "
            "short side failed: order rejected by exchange (code 51008): no margin");
}

}  // namespace
}  // namespace rr::okx
