// Gate WebSocket order API: login, requests paired with their replies, and
// the refusals made before anything is opened.
#include <gtest/gtest.h>

#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

const Symbol kBtc = Symbol::make("BTC", "USDT");
using Texts = std::vector<std::string>;

// HMAC-SHA512("secret", "api\nspot.login\n\n1700000000"), computed independently.
constexpr std::string_view kLoginSign =
    "fda6efd05e40791f1059365daecc597f520349bd009ecaa64454e137d73a181e6bcdeb466148db04b38adfc8800a2e46ab4e4ac02eee77a8a2"
    "a2ece43d6d720c";

constexpr std::string_view kOrder =
    R"({"id":"55","text":"t-a","side":"sell","type":"limit","status":"open","amount":"1","left":"1","price":"100"})";

std::string reply(std::string_view request_id, std::string_view status, std::string_view data, bool ack = false) {
  return R"({"request_id":")" + std::string(request_id) + "\"" + (ack ? R"(,"ack":true)" : "") +
         R"(,"header":{"status":")" + std::string(status) + R"("},"data":)" + std::string(data) + "}";
}

// Answers the login, then each request with an acknowledgement and `answer`
// (its "data" member), as the venue does.
void answer_with(fixtures::FakeWsHub& hub, const std::string& status, const std::string& data) {
  hub.responder = [status, data](fixtures::FakeWsState& c, const std::string& sent) {
    auto message = json::parse(sent);
    if (!message.ok()) return;
    const json::Value* channel = message->get("channel");
    if (channel != nullptr && *channel == json::Value("spot.login")) {
      c.push_text(reply(*message->get("payload")->get("req_id")->as_string(), "200", R"({"result":{"uid":"1"}})"));
      return;
    }
    const std::string id = *message->get("payload")->get("req_id")->as_string();
    c.push_text(reply(id, "200", R"({"result":{"req_id":")" + id + "\"}}", true));
    c.push_text(reply(id, status, data));
  };
}

OrderRequest limit_sell() {
  OrderRequest request;
  request.symbol = kBtc;
  request.side = Side::Sell;
  request.order_type = OrderType::Limit;
  request.quantity = dec("1");
  request.price = dec("100");
  request.client_order_id = "a";
  return request;
}

TEST(GateWsOrders, LoginOnceThenEachRequestTakesItsAnswer) {
  auto h = make_gate();
  answer_with(*h.hub, "200", R"({"result":)" + std::string(kOrder) + "}");
  Result<Order> placed = h->place_order_ws(limit_sell());
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(placed->id, "55");
  EXPECT_EQ(placed->client_order_id, "t-a");
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "55").ok());
  ASSERT_EQ(h.hub->urls, Texts{"wss://api.gateio.ws/ws/v4/"});
  EXPECT_EQ(
      h.hub->connection(0).sent,
      (Texts{
          R"({"time":1700000000,"channel":"spot.login","event":"api","payload":{"req_id":"vara-login-1700000000999","api_key":"key","signature":")" +
              std::string(kLoginSign) + R"(","timestamp":"1700000000"}})",
          R"({"channel":"spot.order_place","event":"api","payload":{"req_id":"vara-1700000000999","req_param":{"account":"spot","amount":"1","currency_pair":"BTC_USDT","price":"100","side":"sell","text":"t-a","type":"limit"}},"time":1700000000})",
          R"({"channel":"spot.order_cancel","event":"api","payload":{"req_id":"vara-1700000000999","req_param":{"currency_pair":"BTC_USDT","order_id":"55"}},"time":1700000000})"}));
}

TEST(GateWsOrders, RefusedAndEmptyAnswers) {
  struct Case {
    std::string status;
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {"400", R"({"errs":{"label":"BALANCE_NOT_ENOUGH","message":"M"}})",
       "order rejected by exchange (code BALANCE_NOT_ENOUGH): M"},
      {"400", "null", "order rejected by exchange (code ws): order rejected"},
      {"400", R"({"errs":{"label":"ORDER_NOT_FOUND","message":"gone"}})", "not found: gone"},
      {"200", "{}", ""},
  };
  for (const Case& c : cases) {
    auto h = make_gate();
    answer_with(*h.hub, c.status, c.data);
    Result<Order> placed = h->place_order_ws(limit_sell());
    if (c.expected.empty())
      EXPECT_EQ(placed.error().kind, ErrorKind::Deserialization);  // a success without the order
    else
      EXPECT_EQ(error_text(placed), c.expected);
  }
  // A cancel succeeds whatever its result holds.
  auto h = make_gate();
  answer_with(*h.hub, "200", "{}");
  EXPECT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
}

TEST(GateWsOrders, RefusalsOpenNoConnection) {
  OrderRequest stop = limit_sell();
  stop.order_type = OrderType::StopLimit;
  stop.stop_price = dec("90");
  OrderRequest post_ioc = limit_sell();
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  OrderRequest market = limit_sell();
  market.order_type = OrderType::Market;
  struct Case {
    MarketKind market;
    OrderRequest request;
    std::string expected;
  };
  const std::string rest_hint =
      "exchange error (code unsupported): Gate's WebSocket order API is wired for spot here; place futures orders "
      "over REST (/api/v4/futures/usdt/orders)";
  const Case cases[] = {
      {MarketKind::UsdMFutures, stop, trigger_refusal("Gate").to_string()},
      {MarketKind::UsdMFutures, market, rest_hint},
      {MarketKind::Spot, post_ioc,
       unsupported_on_order_path("Gate", "post_only together with a non-GTC time-in-force",
                                 "`poc` is Gate's post-only and is itself a time-in-force")
           .to_string()},
      {MarketKind::Margin, limit_sell(), gate_routing_refusal("the margin market")},
  };
  for (const Case& c : cases) {
    auto h = make_gate({.market = c.market});
    EXPECT_EQ(error_text(h->place_order_ws(c.request)), c.expected);
    EXPECT_TRUE(h.hub->urls.empty());
  }
  auto futures = make_gate({.market = MarketKind::UsdMFutures});
  EXPECT_EQ(error_text(futures->cancel_order_ws(kBtc, "1")),
            "exchange error (code unsupported): Gate's WebSocket order API is wired for spot here; cancel futures "
            "orders over REST");
  auto anonymous = make_gate({.credentials = false});
  EXPECT_EQ(error_text(anonymous->place_order_ws(limit_sell())),
            "invalid credentials: WebSocket order API requires credentials");
  EXPECT_TRUE(futures.hub->urls.empty());
  EXPECT_TRUE(anonymous.hub->urls.empty());
}

TEST(GateWsOrders, ARefusedLoginIsAnErrorAndTheNextCallLogsInAgain) {
  auto h = make_gate();
  h.hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
    auto message = json::parse(sent);
    c.push_text(reply(*message->get("payload")->get("req_id")->as_string(), "401",
                      R"({"errs":{"label":"INVALID_KEY","message":"Invalid key provided"}})"));
  };
  EXPECT_EQ(error_text(h->place_order_ws(limit_sell())), "authentication failed: Invalid key provided");
  EXPECT_FALSE(h->order_channel().connected());
  answer_with(*h.hub, "200", R"({"result":)" + std::string(kOrder) + "}");
  ASSERT_TRUE(h->place_order_ws(limit_sell()).ok());
  EXPECT_EQ(h.hub->connections.size(), 2u);
}

TEST(GateWsOrders, AClosedConnectionIsReopenedAndLoggedInAgain) {
  auto h = make_gate();
  answer_with(*h.hub, "200", R"({"result":)" + std::string(kOrder) + "}");
  ASSERT_TRUE(h->place_order_ws(limit_sell()).ok());
  h.hub->connection(0).set_open(false);
  ASSERT_TRUE(h->place_order_ws(limit_sell()).ok());
  ASSERT_EQ(h.hub->connections.size(), 2u);
  EXPECT_EQ(h.hub->connection(1).sent.size(), 2u);
  EXPECT_NE(h.hub->connection(1).sent[0].find("spot.login"), std::string::npos);
  // A close not yet taken off the connection (behind a stale reply) is seen too.
  h.hub->connection(1).push_text("stale");
  h.hub->connection(1).push_end();
  ASSERT_TRUE(h->place_order_ws(limit_sell()).ok());
  ASSERT_EQ(h.hub->connections.size(), 3u);
  EXPECT_EQ(h.hub->connection(2).sent.size(), 2u);
  // A connection that ends before the answer is NotConnected.
  h.hub->connection(2).responder = [](fixtures::FakeWsState& c, const std::string&) { c.push_end(); };
  EXPECT_EQ(error_text(h->place_order_ws(limit_sell())), "not connected");
}

}  // namespace
}  // namespace rr
