// HTX derivatives: positions, lever rates, the margin mode and closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venues/htx/support.hpp"

namespace rr::htx {
namespace {

using namespace fixtures;

TEST(HtxDerivatives, PositionsReadEveryRow) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok(R"([{"contract_code":"BTC-USDT","direction":"sell","volume":2,"cost_open":30000.5,)"
                              R"("last_price":"29000","lever_rate":10,"profit_unreal":-1.5},)"
                              R"({"contract_code":"ETH-USDT","direction":"buy","volume":0}])"));
  Result<std::vector<Position>> positions = h->positions(std::nullopt);
  ASSERT_TRUE(positions.ok()) << error_text(positions);
  EXPECT_EQ(h.path(0), "/linear-swap-api/v1/swap_cross_position_info");
  EXPECT_EQ(h.body(0), "{}");
  EXPECT_EQ(*positions, (std::vector<Position>{{btc_usdt(), PositionSide::Short, dec("2"), dec("30000.5"), dec("29000"),
                                                dec("10"), dec("-1.5"), MarginMode::Cross},
                                               {Symbol::make("ETH", "USDT"), PositionSide::Long, Decimal(), Decimal(),
                                                Decimal(), Decimal(), Decimal(), MarginMode::Cross}}));
  h.script->reply(200, htx_ok("[]"));
  ASSERT_TRUE(h->positions(Symbol::make("sol", "usdt")).ok());
  EXPECT_EQ(h.body(1), R"({"contract_code":"SOL-USDT"})");
}

TEST(HtxDerivatives, PositionRowFailures) {
  struct Row {
    std::string row;
    std::string want;
  };
  for (const Row& row : std::vector<Row>{
           {R"({"direction":"long","volume":1})", R"(deserialization error: unknown position direction "long")"},
           {R"({"volume":1})", R"(deserialization error: unknown position direction "")"},
           {R"({"direction":"buy"})", R"(deserialization error: missing field "volume")"},
           {R"({"direction":"buy","volume":1,"cost_open":"x"})",
            R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
       }) {
    auto h = make_htx({.market = MarketKind::UsdMFutures});
    h.script->reply(200, htx_ok("[" + row.row + "]"));
    EXPECT_EQ(error_text(h->positions(std::nullopt)), row.want) << row.row;
  }
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok("{}"));
  EXPECT_EQ(error_text(h->positions(std::nullopt)), "deserialization error: missing position data");
}

TEST(HtxDerivatives, MarginModes) {
  auto h = make_htx({.market = MarketKind::UsdMFutures, .credentials = false});
  EXPECT_TRUE(h->set_margin_mode(btc_usdt(), MarginMode::Cross).ok());
  EXPECT_EQ(error_text(h->set_margin_mode(btc_usdt(), MarginMode::Isolated)),
            "exchange error (code unsupported): HTX linear-swap binding uses the cross-margin family; isolated is not "
            "switchable per-symbol");
  EXPECT_EQ(h.sent(), 0u);
}

TEST(HtxDerivatives, ClosingPlacesAReduceOnlyMarketOrderAtThePositionsRate) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script
      ->reply(200, htx_ok(R"([{"contract_code":"ETH-USDT","direction":"buy","volume":9,"lever_rate":2},)"
                          R"({"contract_code":"BTC-USDT","direction":"buy","volume":3,"lever_rate":20}])"))
      .reply(200, htx_ok(R"({"order_id_str":"77"})"));
  Result<Order> closed = h->close_position(btc_usdt());
  ASSERT_TRUE(closed.ok()) << error_text(closed);
  ASSERT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.path(1), "/linear-swap-api/v1/swap_cross_order");
  EXPECT_EQ(h.body(1), R"({"contract_code":"BTC-USDT","direction":"sell","lever_rate":20,"offset":"close",)"
                       R"("order_price_type":"optimal_5","volume":3})");
  EXPECT_EQ(closed->id, "77");
  EXPECT_EQ(closed->side, Side::Sell);

  h.script->reply(200, htx_ok(R"([{"contract_code":"ETH-USDT","direction":"sell","volume":1}])"));
  EXPECT_EQ(error_text(h->close_position(btc_usdt())), "not found: no open position for BTC/USDT");
  EXPECT_EQ(h.sent(), 3u);
}

TEST(HtxDerivatives, DerivativesAlwaysUseTheSwapHost) {
  auto h = make_htx({.market = MarketKind::Spot});
  h.script->reply(200, htx_ok("[]")).reply(200, htx_ok("{}"));
  ASSERT_TRUE(h->positions(std::nullopt).ok());
  ASSERT_TRUE(h->set_leverage(btc_usdt(), 3).ok());
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(h.request(i).url.rfind("https://api.hbdm.com/linear-swap-api/", 0), 0u);
  auto coin = make_htx({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(error_text(coin->positions(std::nullopt)), kHtxCoinMRefusal);
  EXPECT_EQ(error_text(coin->set_leverage(btc_usdt(), 3)), kHtxCoinMRefusal);
  EXPECT_EQ(error_text(coin->close_position(btc_usdt())), kHtxCoinMRefusal);
  EXPECT_EQ(coin.sent(), 0u);
}

}  // namespace
}  // namespace rr::htx
