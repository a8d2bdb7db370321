// Bybit linear derivatives: positions, leverage, margin mode and closing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");
const Symbol kEth = Symbol::make("ETH", "USDT");

// ---- derivatives -------------------------------------------------------------------

std::string position_row(std::string_view symbol, std::string_view side, std::string_view size,
                         std::string_view leverage = "20", std::string_view avg = "100") {
  return fmt::format(R"({{"symbol":"{}","side":"{}","size":"{}","avgPrice":"{}","markPrice":"101","leverage":"{}",)"
                     R"("unrealisedPnl":"1","tradeMode":0,"positionIdx":0}})",
                     symbol, side, size, avg, leverage);
}

std::string position_list(std::initializer_list<std::string> rows) {
  std::string joined;
  for (const std::string& row : rows) joined += (joined.empty() ? "" : ",") + row;
  return fixtures::bybit_ok(R"({"category":"linear","list":[)" + joined + "]}");
}

TEST(BybitPositions, QueriesAndSkipsFlatRows) {
  auto h = make_ordering_bybit();
  h.script
      ->reply(200, position_list({position_row("BTCUSDT", "Buy", "0.5"), position_row("ETHUSDT", "", "0"),
                                  position_row("ETHUSDT", "Sell", "2")}))
      .reply(200, position_list({}));
  auto all = h->positions(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/position/list?category=linear&settleCoin=USDT");
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].symbol, kBtc);
  EXPECT_EQ((*all)[0].side, PositionSide::Long);
  EXPECT_EQ((*all)[1].symbol, kEth);
  EXPECT_EQ((*all)[1].side, PositionSide::Short);
  EXPECT_EQ((*all)[1].quantity, dec("2"));
  ASSERT_TRUE(h->positions(kBtc).ok());
  EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/position/list?category=linear&symbol=BTCUSDT");

  h.script->reply(
      200, position_list({position_row("BTCUSDT", "Buy", "1"), position_row("BTCUSDT", "Buy", "1", "20", "n/a")}));
  EXPECT_EQ(error_text(h->positions(kBtc)),
            R"(deserialization error: invalid decimal "n/a": Invalid decimal: unknown character)");
}

TEST(BybitLeverage, BothSidesGetTheSameText) {
  auto h = make_ordering_bybit();
  h.script->reply(200, fixtures::bybit_ok("{}"))
      .reply(200, fixtures::bybit_ok("{}"))
      .reply(200, R"({"retCode":110043,"retMsg":"leverage not modified"})");
  EXPECT_TRUE(h->set_leverage(kBtc, 5).ok());
  EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/position/set-leverage");
  EXPECT_EQ(h.body(0), R"({"buyLeverage":"5","category":"linear","sellLeverage":"5","symbol":"BTCUSDT"})");
  EXPECT_TRUE(h->set_leverage(kBtc, 0).ok());
  EXPECT_EQ(h.body(1), R"({"buyLeverage":"0","category":"linear","sellLeverage":"0","symbol":"BTCUSDT"})");
  EXPECT_EQ(error_text(h->set_leverage(kBtc, 4294967295u)), "exchange error (code 110043): leverage not modified");
  EXPECT_EQ(h.body(2),
            R"({"buyLeverage":"4294967295","category":"linear","sellLeverage":"4294967295","symbol":"BTCUSDT"})");
}

// Bybit "Set Margin Mode" (POST /v5/account/set-margin-mode): "setMarginMode | true | string | ISOLATED_MARGIN,
// REGULAR_MARGIN(i.e. Cross margin), PORTFOLIO_MARGIN"; "reasons | array | Object. If requested successfully, it is
// an empty array". "Different Account Modes": the classic account, whose "Switch Cross/Isolated Margin" selects the
// mode "per symbol level" (POST /v5/position/switch-isolated), is the mode the unified accounts replaced.
TEST(BybitMarginMode, TheAccountsModeIsSetAndNoLeverageIsSent) {
  struct Case {
    MarginMode mode;
    const char* body;
  } cases[] = {
      {MarginMode::Isolated, R"({"setMarginMode":"ISOLATED_MARGIN"})"},
      {MarginMode::Cross, R"({"setMarginMode":"REGULAR_MARGIN"})"},
  };
  for (const auto& c : cases) {
    auto h = make_ordering_bybit();
    h->state().margin_mode = c.mode == MarginMode::Cross ? MarginMode::Isolated : MarginMode::Cross;
    h.script->reply(200, fixtures::bybit_ok(R"({"reasons":[]})"));
    EXPECT_TRUE(h->set_margin_mode(kBtc, c.mode).ok()) << c.body;
    ASSERT_EQ(h.script->requests.size(), 1u) << c.body;
    EXPECT_EQ(h.request(0).method, HttpMethod::Post);
    EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/account/set-margin-mode");
    EXPECT_EQ(h.body(0), c.body);
    // Remembered once the venue took it.
    EXPECT_EQ(h->state().margin_mode, c.mode);
  }
  // An answer without reasons is a switch made too.
  auto h = make_ordering_bybit();
  h.script->reply(200, fixtures::bybit_ok("{}"));
  EXPECT_TRUE(h->set_margin_mode(kBtc, MarginMode::Isolated).ok());
}

TEST(BybitMarginMode, ARefusalCarriesTheVenuesReasonAndChangesNothing) {
  auto h = make_ordering_bybit();
  h->state().margin_mode = MarginMode::Cross;
  // The page's own example of a refused switch.
  h.script
      ->reply(200, R"({"retCode":3400045,"retMsg":"Set margin mode failed","result":{"reasons":[)"
                   R"({"reasonCode":"3400000","reasonMsg":"Equity needs to be equal to or greater than 1000 USDC"}]}})")
      .reply(200, fixtures::bybit_ok(R"({"reasons":[{"reasonCode":"3400001","reasonMsg":"has open orders"}]})"))
      .reply(200, R"({"retCode":10001,"retMsg":"bad"})")
      .reply(200, R"({"retCode":3400045,"retMsg":"Set margin mode failed","result":{}})");
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)),
            "exchange error (code 3400045): Set margin mode failed (3400000: Equity needs to be equal to or greater "
            "than 1000 USDC)");
  // A switch the venue did not make is no success, whatever the envelope says.
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)),
            "exchange error (code 3400001): has open orders");
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)), "authentication failed: bad");
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)),
            "exchange error (code 3400045): Set margin mode failed");
  EXPECT_EQ(h->state().margin_mode, MarginMode::Cross);
  auto anonymous = make_ordering_bybit({.credentials = false});
  EXPECT_EQ(error_text(anonymous->set_margin_mode(kBtc, MarginMode::Cross)),
            "invalid credentials: signed endpoint requires credentials");
  EXPECT_TRUE(anonymous.script->requests.empty());
}

TEST(BybitClosePosition, PlacesAReduceOnlyMarketOrderOfTheOtherSide) {
  struct Case {
    const char* name;
    PositionMode mode;
    std::string positions;
    const char* body;
  } cases[] = {
      {"long", PositionMode::OneWay, position_list({position_row("BTCUSDT", "Buy", "0.50")}),
       R"({"category":"linear","orderType":"Market","qty":"0.5","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"short", PositionMode::OneWay, position_list({position_row("BTCUSDT", "Sell", "2")}),
       R"({"category":"linear","orderType":"Market","qty":"2","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"hedge closes the first listed", PositionMode::Hedge,
       position_list({position_row("BTCUSDT", "Sell", "3"), position_row("BTCUSDT", "Buy", "1")}),
       R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"3","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"flat rows are passed over", PositionMode::OneWay,
       position_list({position_row("BTCUSDT", "Buy", "0"), position_row("BTCUSDT", "Sell", "1")}),
       R"({"category":"linear","orderType":"Market","qty":"1","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
  };
  for (const auto& c : cases) {
    auto h = make_ordering_bybit({.mode = c.mode});
    h.script->reply(200, c.positions).reply(200, fixtures::bybit_ok(R"({"orderId":"c1","orderLinkId":""})"));
    auto closed = h->close_position(kBtc);
    ASSERT_TRUE(closed.ok()) << c.name << ": " << closed.error().to_string();
    EXPECT_EQ(h.url(0), "https://api.bybit.com/v5/position/list?category=linear&symbol=BTCUSDT") << c.name;
    EXPECT_EQ(h.url(1), "https://api.bybit.com/v5/order/create") << c.name;
    EXPECT_EQ(h.body(1), c.body) << c.name;
    EXPECT_EQ(closed->id, "c1");
    EXPECT_EQ(closed->order_type, OrderType::Market);
    EXPECT_EQ(closed->status, OrderStatus::New);
    EXPECT_EQ(closed->price, std::nullopt);
  }
}

TEST(BybitClosePosition, NothingToClose) {
  auto h = make_ordering_bybit();
  h.script->reply(200, position_list({position_row("ETHUSDT", "Buy", "1"), position_row("BTCUSDT", "Buy", "0")}))
      .reply(200, R"({"retCode":10006})", {{"retry-after", "3"}});
  EXPECT_EQ(error_text(h->close_position(kBtc)), "not found: no open position for BTC/USDT");
  EXPECT_EQ(error_text(h->close_position(kBtc)), "rate limited (retry after 3.0s)");
  EXPECT_EQ(h.script->requests.size(), 2u);
  auto spot = make_ordering_bybit({.market = MarketKind::Spot});
  spot.script->reply(200, position_list({position_row("BTCUSDT", "Buy", "1")}));
  EXPECT_EQ(error_text(spot->close_position(kBtc)), kBybitSpotReduce);
}

}  // namespace
}  // namespace rr
