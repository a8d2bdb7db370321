// Gate derivatives: leverage and what the adapter remembers of it.
#include <gtest/gtest.h>

#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

const Symbol kBtc = Symbol::make("BTC", "USDT");

std::string close_position_error(GateHarness& h) {
  Result<Order> closed = h->close_position(kBtc);
  if (closed.ok()) return "<ok>";
  const std::string& message = closed.error().message;
  return message.substr(6, message.find(" cannot") - 6);
}

constexpr std::string_view kIsolatedBtc = R"([{"contract":"BTC_USDT","size":1,"leverage":"5"}])";

TEST(GateLeverage, RememberedOnlyOnceTheVenueAccepts) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  EXPECT_EQ(h->leverage(), 1u);
  h.script->reply(200, std::string(kIsolatedBtc)).reply(200, R"({"leverage":"10"})");
  ASSERT_TRUE(h->set_leverage(kBtc, 10).ok());
  EXPECT_EQ(h.url(0), "https://api.gateio.ws/api/v4/futures/usdt/positions");
  EXPECT_EQ(h.script->last().method, HttpMethod::Post);
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/positions/BTC_USDT/leverage?leverage=10");
  EXPECT_FALSE(h.script->last().body.has_value());
  EXPECT_EQ(h->leverage(), 10u);

  // A refused change leaves the remembered value.
  h.script->reply(200, std::string(kIsolatedBtc)).reply(400, R"({"label":"INVALID_PARAM_VALUE","message":"too high"})");
  EXPECT_EQ(error_text(h->set_leverage(kBtc, 500)), "exchange error (code INVALID_PARAM_VALUE): too high");
  EXPECT_EQ(h->leverage(), 10u);

  // 0 is sent as given and remembered as 1.
  h.script->reply(200, std::string(kIsolatedBtc)).reply(200, "{}");
  ASSERT_TRUE(h->set_leverage(kBtc, 0).ok());
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/positions/BTC_USDT/leverage?leverage=0");
  EXPECT_EQ(h->leverage(), 1u);
}

// A non-zero leverage is isolated margin at Gate: a cross position keeps its
// mode by taking the leverage as its cross limit.
TEST(GateLeverage, KeepsThePositionsMarginMode) {
  struct Case {
    std::string rows;
    MarginMode adapter_mode;
    std::string query;
  };
  const Case cases[] = {
      {R"([{"contract":"BTC_USDT","size":-3,"leverage":"0","cross_leverage_limit":"25"}])", MarginMode::Isolated,
       "leverage=0&cross_leverage_limit=10"},
      {std::string(kIsolatedBtc), MarginMode::Cross, "leverage=10"},
      // No row for the contract: the adapter's own margin mode decides.
      {R"([{"contract":"ETH_USDT","size":1,"leverage":"3"}])", MarginMode::Cross, "leverage=0&cross_leverage_limit=10"},
      {"[]", MarginMode::Isolated, "leverage=10"},
  };
  for (const Case& c : cases) {
    auto h = make_gate({.market = MarketKind::UsdMFutures, .margin = c.adapter_mode});
    h.script->reply(200, c.rows).reply(200, "{}");
    ASSERT_TRUE(h->set_leverage(kBtc, 10).ok()) << c.rows;
    EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/positions/BTC_USDT/leverage?" + c.query);
  }
  // A failed read sends no leverage.
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(500, "{}");
  EXPECT_FALSE(h->set_leverage(kBtc, 10).ok());
  EXPECT_EQ(h.sent(), 1u);
}

constexpr std::string_view kRows =
    R"([{"contract":"ETH_USDT","size":5,"leverage":"3"},{"contract":"BTC_USDT","size":0,"leverage":"10"},
        {"contract":"BTC_USDT","size":-3,"leverage":"0","cross_leverage_limit":"25"},
        {"contract":"BTC_USDT","size":2,"leverage":"10"}])";

TEST(GatePositions, FlatRowsAndOtherContractsAreLeftOut) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(200, std::string(kRows)).reply(200, std::string(kRows));
  Result<std::vector<Position>> mine = h->positions(kBtc);
  ASSERT_TRUE(mine.ok()) << error_text(mine);
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ(mine->at(0).side, PositionSide::Short);
  EXPECT_EQ(mine->at(0).margin_mode, MarginMode::Cross);
  EXPECT_EQ(mine->at(1).leverage, dec("10"));
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/positions");
  EXPECT_EQ(h->positions(std::nullopt)->size(), 3u);
}

TEST(GateMarginMode, KeepsTheLeverageTheVenueHolds) {
  struct Case {
    std::string rows;
    MarginMode mode;
    std::string query;
  };
  const Case cases[] = {
      // Isolated at the venue's isolated leverage, else at its cross limit.
      {R"([{"contract":"BTC_USDT","size":0,"leverage":"10"}])", MarginMode::Isolated, "leverage=10"},
      {R"([{"contract":"BTC_USDT","size":0,"leverage":"0","cross_leverage_limit":"25"}])", MarginMode::Isolated,
       "leverage=25"},
      // Cross keeps an isolated leverage as its limit.
      {R"([{"contract":"BTC_USDT","size":1,"leverage":"10"}])", MarginMode::Cross,
       "leverage=0&cross_leverage_limit=10"},
      {R"([{"contract":"BTC_USDT","size":1,"leverage":"0","cross_leverage_limit":"25"}])", MarginMode::Cross,
       "leverage=0"},
      // Nothing reported: the leverage last accepted (7, below).
      {R"([{"contract":"ETH_USDT","size":1,"leverage":"3"}])", MarginMode::Isolated, "leverage=7"},
  };
  for (const Case& c : cases) {
    auto h = make_gate({.market = MarketKind::UsdMFutures, .margin = MarginMode::Isolated});
    h.script->reply(200, "[]").reply(200, "{}").reply(200, c.rows).reply(200, "{}");
    ASSERT_TRUE(h->set_leverage(kBtc, 7).ok());
    ASSERT_TRUE(h->set_margin_mode(kBtc, c.mode).ok()) << c.rows;
    EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/positions/BTC_USDT/leverage?" + c.query);
    EXPECT_EQ(h->leverage(), 7u);
  }
  // A failed read sends no leverage.
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(500, "{}");
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)), "exchange error (code ): ");
  EXPECT_EQ(h.sent(), 1u);
}

TEST(GateClosePosition, ReduceOnlyMarketOrderOfTheOtherSide) {
  auto oneway = make_gate({.market = MarketKind::UsdMFutures});
  oneway.script->reply(200, std::string(kRows)).reply(201, R"({"id":5,"size":3,"left":3,"price":"0","status":"open"})");
  Result<Order> closed = oneway->close_position(kBtc);
  ASSERT_TRUE(closed.ok()) << error_text(closed);
  EXPECT_EQ(closed->side, Side::Buy);
  EXPECT_EQ(oneway.script->last().body,
            R"({"contract":"BTC_USDT","price":"0","reduce_only":true,"size":"3","tif":"ioc"})");

  // Closing a side of a dual-mode position closes it whole: the venue sizes it.
  auto hedge = make_gate({.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge});
  hedge.script->reply(200, std::string(kRows)).reply(201, R"({"id":5,"size":0,"price":"0","status":"open"})");
  ASSERT_TRUE(hedge->close_position(kBtc).ok());
  EXPECT_EQ(
      hedge.script->last().body,
      R"({"auto_size":"close_short","contract":"BTC_USDT","price":"0","reduce_only":true,"size":"0","tif":"ioc"})");

  auto flat = make_gate({.market = MarketKind::UsdMFutures});
  flat.script->reply(200, R"([{"contract":"BTC_USDT","size":0}])");
  EXPECT_EQ(error_text(flat->close_position(kBtc)), "not found: no open position for BTC/USDT");
  EXPECT_EQ(flat.sent(), 1u);

  // A position of half a contract (Gate, announcement 48788: "size-related
  // field types change from Integer to String. Supports receiving decimal
  // data") reads exactly and is closed by exactly that size, on a contract
  // the venue opened to fractions (announcement 49639: `enable_decimal`
  // "Indicates whether the futures contract supports decimal contract size").
  auto half = make_gate({.market = MarketKind::UsdMFutures});
  half.script->reply(200, R"([{"contract":"BTC_USDT","size":"-0.5","leverage":"5","entry_price":"100"}])")
      .reply(200, R"([{"contract":"BTC_USDT","size":"-0.5","leverage":"5"}])")
      .reply(200, R"({"name":"BTC_USDT","enable_decimal":true})")
      .reply(201, R"({"id":6,"size":"0.5","left":"0.5","price":"0","status":"open"})");
  Result<std::vector<Position>> positions = half->positions(kBtc);
  ASSERT_TRUE(positions.ok()) << error_text(positions);
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->front().side, PositionSide::Short);
  EXPECT_EQ(positions->front().quantity, dec("0.5"));
  Result<Order> closing = half->close_position(kBtc);
  ASSERT_TRUE(closing.ok()) << error_text(closing);
  EXPECT_EQ(closing->quantity, dec("0.5"));
  EXPECT_EQ(half.request(2).url, "https://api.gateio.ws/api/v4/futures/usdt/contracts/BTC_USDT?");
  EXPECT_EQ(half.script->last().body,
            R"({"contract":"BTC_USDT","price":"0","reduce_only":true,"size":"0.5","tif":"ioc"})");

  // On spot the position is read, and its reduce-only order refused.
  auto spot = make_gate();
  spot.script->reply(200, std::string(kRows));
  EXPECT_EQ(close_position_error(spot), "reduce_only on a spot order");
}

}  // namespace
}  // namespace rr
