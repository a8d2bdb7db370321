// Bitget futures positions, leverage, margin mode (remembered only once the
// venue accepted it) and closing a position.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/bitget/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");
constexpr MarketKind kFutures = MarketKind::UsdMFutures;

constexpr const char* kPositions = R"([
  {"symbol":"ETHUSDT","holdSide":"long","total":"x","leverage":"x"},
  {"symbol":"BTCUSDT","holdSide":"long","total":"0","leverage":"x"},
  {"symbol":"btcusdt","holdSide":"long","total":"0.5","openPriceAvg":"30000","markPrice":"30100","leverage":"10",
   "unrealizedPL":"50","marginMode":"crossed"},
  {"symbol":"BTCUSDT","holdSide":"short","total":"0.2","openPriceAvg":"31000","markPrice":"30100","leverage":"5",
   "unrealizedPL":"180","marginMode":"ISOLATED"}])";

TEST(BitgetPositions, RowsOfTheAskedSymbolOnly) {
  auto h = make_bitget({.market = kFutures});
  h.script->reply(200, bitget_ok(kPositions));
  auto positions = h->positions(kBtc);
  ASSERT_TRUE(positions.ok()) << error_text(positions);
  EXPECT_EQ(h.url(),
            "https://api.bitget.com/api/v2/mix/position/all-position?productType=USDT-FUTURES&marginCoin=USDT");
  EXPECT_EQ(
      *positions,
      (std::vector<Position>{
          {kBtc, PositionSide::Long, dec("0.5"), dec("30000"), dec("30100"), dec("10"), dec("50"), MarginMode::Cross},
          {kBtc, PositionSide::Short, dec("0.2"), dec("31000"), dec("30100"), dec("5"), dec("180"),
           MarginMode::Isolated},
      }));
  // Without a symbol every row is read, and the unreadable ETH row fails the call.
  h.script->reply(200, bitget_ok(kPositions));
  EXPECT_EQ(error_text(h->positions(std::nullopt)),
            "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character");
  h.script->reply(200, bitget_ok(R"([{"symbol":"BTCUSDT","holdSide":"long","total":"1","leverage":"3"}])"));
  EXPECT_EQ(error_text(h->positions(kBtc)), "deserialization error: invalid decimal \"\": Invalid decimal: empty");
  // A size written with a sign is still the size, and closing it sends that size.
  constexpr const char* kSigned = R"([{"symbol":"BTCUSDT","holdSide":"short","total":"-.2","openPriceAvg":"1",
      "markPrice":"1","leverage":"1","unrealizedPL":"0"}])";
  h.script->reply(200, bitget_ok(kSigned));
  auto signed_size = h->positions(kBtc);
  ASSERT_TRUE(signed_size.ok()) << error_text(signed_size);
  ASSERT_EQ(signed_size->size(), 1u);
  EXPECT_EQ((*signed_size)[0].side, PositionSide::Short);
  EXPECT_EQ((*signed_size)[0].quantity, dec("0.2"));
  h.script->reply(200, bitget_ok(kSigned));
  h.script->reply(200, bitget_ok(R"({"orderId":"78","clientOid":""})"));
  ASSERT_TRUE(h->close_position(kBtc).ok());
  EXPECT_NE(h.body().find(R"("size":"0.2")"), std::string::npos) << h.body();
}

TEST(BitgetLeverageAndMarginMode, BodiesAndTheRememberedMode) {
  auto h = make_bitget({.market = kFutures});
  h.script->reply(200, bitget_ok("{}"));
  ASSERT_TRUE(h->set_leverage(kBtc, 0).ok());
  EXPECT_EQ(h.url(), "https://api.bitget.com/api/v2/mix/account/set-leverage");
  EXPECT_EQ(h.body(), R"({"leverage":"0","marginCoin":"USDT","productType":"USDT-FUTURES","symbol":"BTCUSDT"})");

  // A refused switch changes nothing.
  h.script->reply(400, R"({"code":"45117","msg":"has position"})");
  EXPECT_EQ(error_text(h->set_margin_mode(kBtc, MarginMode::Isolated)), "exchange error (code 45117): has position");
  EXPECT_EQ(h->margin_mode(kBtc), MarginMode::Cross);

  h.script->reply(200, bitget_ok("{}"));
  ASSERT_TRUE(h->set_margin_mode(kBtc, MarginMode::Isolated).ok());
  EXPECT_EQ(h.url(), "https://api.bitget.com/api/v2/mix/account/set-margin-mode");
  EXPECT_EQ(h.body(),
            R"({"marginCoin":"USDT","marginMode":"isolated","productType":"USDT-FUTURES","symbol":"BTCUSDT"})");

  // Later orders of that symbol trade in the new mode; other symbols keep theirs.
  OrderRequest request;
  request.symbol = kBtc;
  request.side = Side::Sell;
  request.order_type = OrderType::Market;
  request.quantity = dec("1");
  h.script->reply(200, bitget_ok(R"({"orderId":"1"})"));
  ASSERT_TRUE(h->place_order(request).ok());
  EXPECT_NE(h.body().find(R"("marginMode":"isolated")"), std::string::npos) << h.body();
  request.symbol = Symbol::make("ETH", "USDT");
  h.script->reply(200, bitget_ok(R"({"orderId":"2"})"));
  ASSERT_TRUE(h->place_order(request).ok());
  EXPECT_NE(h.body().find(R"("marginMode":"crossed")"), std::string::npos) << h.body();

  h.script->reply(200, bitget_ok("{}"));
  ASSERT_TRUE(h->set_margin_mode(kBtc, MarginMode::Cross).ok());
  EXPECT_EQ(h.body(),
            R"({"marginCoin":"USDT","marginMode":"crossed","productType":"USDT-FUTURES","symbol":"BTCUSDT"})");
  EXPECT_EQ(h->margin_mode(kBtc), MarginMode::Cross);
}

TEST(BitgetClosePosition, AReduceOnlyMarketOrderOfTheOtherSide) {
  struct Case {
    PositionMode mode;
    const char* hold_side;
    const char* body;
    Side side;
  } cases[] = {
      {PositionMode::OneWay, "long",
       R"({"clientOid":"oclose-7","force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","reduceOnly":"YES","side":"sell","size":"0.5","symbol":"BTCUSDT"})",
       Side::Sell},
      {PositionMode::Hedge, "long",
       R"({"clientOid":"oclose-7","force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","side":"buy","size":"0.5","symbol":"BTCUSDT","tradeSide":"close"})",
       Side::Sell},
      {PositionMode::Hedge, "short",
       R"({"clientOid":"oclose-7","force":"gtc","marginCoin":"USDT","marginMode":"crossed","orderType":"market","productType":"USDT-FUTURES","side":"sell","size":"0.5","symbol":"BTCUSDT","tradeSide":"close"})",
       Side::Buy},
  };
  for (const auto& c : cases) {
    auto h = make_bitget({.market = kFutures, .mode = c.mode});
    h->state().ids.seed(7);
    h.script->reply(200, bitget_ok(fmt::format(R"([{{"symbol":"BTCUSDT","holdSide":"{}","total":"0.5",
        "openPriceAvg":"1","markPrice":"1","leverage":"1","unrealizedPL":"0"}}])",
                                               c.hold_side)));
    h.script->reply(200, bitget_ok(R"({"orderId":"77","clientOid":""})"));
    auto closed = h->close_position(kBtc);
    ASSERT_TRUE(closed.ok()) << error_text(closed);
    ASSERT_EQ(h.sent(), 2u);
    EXPECT_EQ(h.url(), "https://api.bitget.com/api/v2/mix/order/place-order");
    EXPECT_EQ(h.body(), c.body);
    EXPECT_EQ(*closed, (Order{"77", std::nullopt, kBtc, c.side, OrderType::Market, OrderStatus::New, dec("0.5"),
                              Decimal(), std::nullopt, std::nullopt}));
  }
}

// A one-way reduce-only order may be answered without its orderId: it is
// read back by the client id it carried.
TEST(BitgetClosePosition, AnAnswerWithoutTheOrderIdIsReadBackByTheClientId) {
  auto h = make_bitget({.market = kFutures});
  h->state().ids.seed(7);
  const std::string position = bitget_ok(R"([{"symbol":"BTCUSDT","holdSide":"long","total":"0.5",
      "openPriceAvg":"1","markPrice":"1","leverage":"1","unrealizedPL":"0"}])");
  h.script->reply(200, position)
      .reply(200, bitget_ok(R"({"orderId":null,"clientOid":"oclose-7"})"))
      .reply(200, bitget_ok(R"({"symbol":"BTCUSDT","size":"0.5","orderId":"88","clientOid":"oclose-7",
          "baseVolume":"0.5","priceAvg":"30000","price":"","side":"sell","status":"filled","orderType":"market",
          "tradeSide":"sell_single","reduceOnly":"YES"})"));
  auto closed = h->close_position(kBtc);
  ASSERT_TRUE(closed.ok()) << error_text(closed);
  ASSERT_EQ(h.sent(), 3u);
  EXPECT_EQ(h.url(),
            "https://api.bitget.com/api/v2/mix/order/detail?symbol=BTCUSDT&productType=USDT-FUTURES&"
            "clientOid=oclose-7");
  EXPECT_EQ(*closed, (Order{"88", "oclose-7", kBtc, Side::Sell, OrderType::Market, OrderStatus::Filled, dec("0.5"),
                            dec("0.5"), std::nullopt, dec("30000")}));

  // Not found by it either: the failure names the id to reconcile with.
  h.script->reply(200, position)
      .reply(200, bitget_ok(R"({"clientOid":"oclose-8"})"))
      .reply(400, R"({"code":"40034","msg":"Parameter does not exist","data":null})");
  EXPECT_EQ(error_text(h->close_position(kBtc)),
            "deserialization error: missing order id; the order was placed with client id oclose-8 and could not be "
            "read back by it: not found: Parameter does not exist");
}

TEST(BitgetClosePosition, NoPositionSendsNothingMore) {
  auto h = make_bitget({.market = kFutures});
  h.script->reply(200, bitget_ok(R"([{"symbol":"BTCUSDT","holdSide":"long","total":"0","leverage":"1"}])"));
  EXPECT_EQ(error_text(h->close_position(kBtc)), "not found: no open position for BTC/USDT");
  // A quote the suffix list does not know reads back without its quote.
  const Symbol odd = Symbol::make("BTC", "DAI");
  h.script->reply(200, bitget_ok(R"([{"symbol":"BTCDAI","holdSide":"long","total":"1","openPriceAvg":"1",
      "markPrice":"1","leverage":"1","unrealizedPL":"0"}])"));
  EXPECT_EQ(error_text(h->close_position(odd)), "not found: no open position for BTC/DAI");
  EXPECT_EQ(h.sent(), 2u);
}

}  // namespace
}  // namespace rr
