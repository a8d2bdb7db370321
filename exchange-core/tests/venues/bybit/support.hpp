#pragma once
// Bybit tests: the generic venue harness with Bybit's usual setup, the reply
// envelope and the private stream's fixed texts.
#include <string>
#include <string_view>

#include "support/venue_harness.hpp"
#include "venues/bybit/bybit.hpp"

namespace rr::fixtures {

using BybitHarness = VenueHarness<bybit::Bybit>;

struct BybitOptions {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  bool credentials = true;  // key "k" (or `api_key`), secret "secret"
  bool connector = true;    // attach the scripted connector
  bool testnet = false;
  uint64_t recv_window = 5000;
  std::string api_key = "k";
};

// With the connector, every login is answered as accepted (see
// bybit_logins_accepted); waits run on a clock only their sleeps move.
BybitHarness make_bybit(const BybitOptions& options);

// The venue's acceptance of a login, in each stream's own form.
inline constexpr const char* kBybitPrivateAuthOk = R"({"success":true,"ret_msg":"","op":"auth","conn_id":"c"})";
inline constexpr const char* kBybitTradeAuthOk = R"({"retCode":0,"retMsg":"OK","op":"auth","connId":"c"})";
// The private stream's acceptance of its subscription.
inline constexpr const char* kBybitSubscriptionOk = R"({"success":true,"ret_msg":"","op":"subscribe","conn_id":"c"})";
// Answers each login sent on a connection, and the private subscription, with their acceptance.
FakeWsState::Responder bybit_logins_accepted();

// The order tests' setup: linear futures unless a test names another market.
struct BybitOrderOptions {
  MarketKind market = MarketKind::UsdMFutures;
  PositionMode mode = PositionMode::OneWay;
  bool credentials = true;
};
BybitHarness make_ordering_bybit(BybitOrderOptions options = {});

// BTC/USDT orders.
OrderRequest bybit_limit_buy(std::string_view qty = "0.010", std::string_view price = "30000.50");
OrderRequest bybit_market(Side side, std::string_view qty = "1");

// The order-path refusals Bybit's order tests meet.
extern const std::string kBybitSpotReduce;
extern const std::string kBybitPostOnlyTif;
extern const std::string kBybitTrigger;

// A successful reply envelope around `result`.
std::string bybit_ok(std::string_view result);

// The private stream's authentication at the frozen clock for key "k", and its subscription.
// HMAC-SHA256 of "GET/realtime1700000005000" under "secret".
inline constexpr const char* kBybitAuth =
    R"({"op":"auth","args":["k",1700000005000,"870a92b7592554e69a02b26e07d3cd0f25689e17ef588149eaf04b9c1358a6fa"]})";
inline constexpr const char* kBybitPrivateSubscription = R"({"op":"subscribe","args":["order","wallet"]})";
inline constexpr std::string_view kBybitCoinMRefusal =
    "exchange error (code unsupported): Bybit: coin-margined (inverse) futures is not routed by this client; the "
    "request would reach                  a different market than the one asked for";

// Two order rows of an order list: ETHUSDT id 1 (open), SOLUSDC id 2 (filled).
inline constexpr const char* kBybitOrderRows = R"({"list":[
  {"symbol":"ETHUSDT","orderId":"1","orderLinkId":"","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1","cumExecQty":"0","price":"100","avgPrice":""},
  {"symbol":"SOLUSDC","orderId":"2","orderLinkId":"c2","side":"Sell","orderType":"Market","orderStatus":"Filled","qty":"2","cumExecQty":"2","price":"0","avgPrice":"20.5"}],
  "nextPageCursor":"","category":"linear"})";

}  // namespace rr::fixtures
