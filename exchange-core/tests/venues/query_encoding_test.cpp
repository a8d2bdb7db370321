// Every caller text that Binance and Bybit place in a URL query is
// percent-encoded, so it can never add, end or change a parameter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "venues/binance/support.hpp"
#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

// Caller texts that would reshape a query sent as they are.
const Symbol kHostile = Symbol::make("BTC&X=1", "USDT");
constexpr const char* kHostileSymbol = "BTC%26X%3D1USDT";
constexpr const char* kHostileId = "7&side=BUY#";
constexpr const char* kHostileIdEncoded = "7%26side%3DBUY%23";

OrderRequest limit_on(const Symbol& symbol) {
  OrderRequest request;
  request.symbol = symbol;
  request.side = Side::Buy;
  request.order_type = OrderType::Limit;
  request.quantity = dec("1");
  request.price = dec("2");
  return request;
}

// One call through a fresh adapter, refused by the venue; the URLs it sent.
template <class Harness, class Call>
std::vector<std::string> urls_of(Harness h, std::string_view refusal_status_body, uint16_t status, Call call) {
  for (int i = 0; i < 3; ++i) h.script->reply(status, std::string(refusal_status_body));
  call(*h.adapter);
  std::vector<std::string> urls;
  for (const HttpRequest& request : h.script->requests) urls.push_back(request.url);
  return urls;
}

std::vector<std::string> binance(MarketKind market, const std::function<void(binance::Binance&)>& call) {
  return urls_of(make_signed_binance(market), R"({"code":-1100,"msg":"bad"})", 400, call);
}

std::vector<std::string> bybit(MarketKind market, const std::function<void(bybit::Bybit&)>& call) {
  return urls_of(make_bybit({.market = market}), R"({"retCode":10001,"retMsg":"bad"})", 200, call);
}

struct Case {
  const char* call;
  std::function<std::vector<std::string>()> run;
  std::vector<std::string> fragments;  // in the first URL sent
};

TEST(QueryEncoding, EveryCallerTextInAQueryIsPercentEncoded) {
  constexpr MarketKind kSpot = MarketKind::Spot;
  constexpr MarketKind kLinear = MarketKind::UsdMFutures;
  const std::string symbol = std::string("symbol=") + kHostileSymbol;
  const std::string id = std::string("orderId=") + kHostileId;
  const std::string id_encoded = std::string("orderId=") + kHostileIdEncoded;
  const std::vector<Case> cases{
      {"binance ticker", [&] { return binance(kSpot, [](auto& v) { (void)v.ticker(kHostile); }); }, {symbol}},
      {"binance futures ticker", [&] { return binance(kLinear, [](auto& v) { (void)v.ticker(kHostile); }); }, {symbol}},
      {"binance klines", [&] { return binance(kSpot, [](auto& v) { (void)v.klines(kHostile, "1m", 5); }); }, {symbol}},
      {"binance order book",
       [&] { return binance(kSpot, [](auto& v) { (void)v.order_book(kHostile, 10); }); },
       {symbol}},
      {"binance place order",
       [&] {
         return binance(kSpot, [](auto& v) {
           OrderRequest request = limit_on(kHostile);
           request.client_order_id = "c&d=1";
           (void)v.place_order(request);
         });
       },
       {symbol, "newClientOrderId=c%26d%3D1"}},
      {"binance cancel order",
       [&] { return binance(kSpot, [](auto& v) { (void)v.cancel_order(kHostile, kHostileId); }); },
       {symbol, id_encoded}},
      {"binance query order",
       [&] { return binance(kLinear, [](auto& v) { (void)v.query_order(kHostile, kHostileId); }); },
       {symbol, id_encoded}},
      {"binance open orders", [&] { return binance(kSpot, [](auto& v) { (void)v.open_orders(kHostile); }); }, {symbol}},
      {"binance amend",
       [&] { return binance(kSpot, [](auto& v) { (void)v.amend_order(kHostile, kHostileId, dec("3"), {}); }); },
       {symbol, id_encoded}},
      {"binance futures batch",
       [&] { return binance(kLinear, [](auto& v) { (void)v.place_batch({limit_on(kHostile)}); }); },
       {kHostileSymbol}},
      {"binance futures batch cancel",
       [&] { return binance(kLinear, [](auto& v) { (void)v.cancel_batch(kHostile, {kHostileId}); }); },
       {symbol, kHostileIdEncoded}},
      {"binance oco",
       [&] {
         return binance(kSpot, [](auto& v) {
           OcoRequest oco{
               .symbol = kHostile, .side = Side::Sell, .quantity = dec("1"), .price = dec("3"), .stop_price = dec("2")};
           oco.client_order_id = "l&m=1";
           (void)v.place_oco(oco);
         });
       },
       {symbol, "listClientOrderId=l%26m%3D1"}},
      {"binance positions", [&] { return binance(kLinear, [](auto& v) { (void)v.positions(kHostile); }); }, {symbol}},
      {"binance leverage",
       [&] { return binance(kLinear, [](auto& v) { (void)v.set_leverage(kHostile, 5); }); },
       {symbol}},
      {"binance margin mode",
       [&] { return binance(kLinear, [](auto& v) { (void)v.set_margin_mode(kHostile, MarginMode::Isolated); }); },
       {symbol}},
      {"binance close position",
       [&] { return binance(kLinear, [](auto& v) { (void)v.close_position(kHostile); }); },
       {symbol}},
      {"bybit ticker", [&] { return bybit(kSpot, [](auto& v) { (void)v.ticker(kHostile); }); }, {symbol}},
      {"bybit klines",
       [&] { return bybit(kLinear, [](auto& v) { (void)v.klines(kHostile, "7&limit=1", 5); }); },
       {symbol, "interval=7%26limit%3D1"}},
      {"bybit order book", [&] { return bybit(kSpot, [](auto& v) { (void)v.order_book(kHostile, 10); }); }, {symbol}},
      {"bybit query order",
       [&] { return bybit(kLinear, [](auto& v) { (void)v.query_order(kHostile, kHostileId); }); },
       {symbol, id_encoded}},
      {"bybit open orders", [&] { return bybit(kSpot, [](auto& v) { (void)v.open_orders(kHostile); }); }, {symbol}},
      {"bybit positions", [&] { return bybit(kLinear, [](auto& v) { (void)v.positions(kHostile); }); }, {symbol}},
      {"bybit close position",
       [&] { return bybit(kLinear, [](auto& v) { (void)v.close_position(kHostile); }); },
       {symbol}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::vector<std::string> urls = c.run();
    ASSERT_FALSE(urls.empty());
    for (const std::string& fragment : c.fragments)
      EXPECT_NE(urls.front().find(fragment), std::string::npos) << urls.front();
    for (const std::string& url : urls) {
      EXPECT_EQ(url.find("&X="), std::string::npos) << url;
      EXPECT_EQ(url.find(id), std::string::npos) << url;
      EXPECT_EQ(url.find('#'), std::string::npos) << url;
    }
  }
}

}  // namespace
}  // namespace rr
