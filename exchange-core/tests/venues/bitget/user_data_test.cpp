// Bitget private stream: the login text and its signature, waiting for the
// venue's answer, the subscription, keep-alive, and the WebSocket order-entry
// refusals.
#include <gtest/gtest.h>

#include "venues/bitget/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr const char* kPrivateUrl = "wss://ws.bitget.com/v2/ws/private";

std::string private_sub(std::string_view type) {
  return R"({"op":"subscribe","args":[{"instType":")" + std::string(type) +
         R"(","channel":"orders","instId":"default"},{"instType":")" + std::string(type) +
         R"(","channel":"account","coin":"default"},{"instType":")" + std::string(type) +
         R"(","channel":"orders-algo","instId":"default"}]})";
}

TEST(BitgetUserData, LoginThenSubscribe) {
  auto h = make_bitget({.clock_ms = 1999});
  answer_logins(h);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->urls, Texts{kPrivateUrl});
  // base64(HMAC-SHA256("secret", "1GET/user/verify")), computed independently with Python.
  EXPECT_EQ(
      h.hub->connection(0).sent,
      (Texts{
          R"({"op":"login","args":[{"apiKey":"k","passphrase":"pass","timestamp":"1","sign":"JkdrMFJHslVF6BiRaz5LFcmwxde4z3Xwa0UGtZYdNnc="}]})",
          private_sub("SPOT")}));
  EXPECT_TRUE(h->streams().private_stream().connected());

  auto futures = make_bitget({.market = MarketKind::UsdMFutures, .clock_ms = 999});
  answer_logins(futures);
  ASSERT_TRUE(futures->subscribe_user_data().ok());
  const Texts& sent = futures.hub->connection(0).sent;
  EXPECT_NE(sent.at(0).find(R"("timestamp":"0","sign":"xyY/LcDeWFLgC8yX9MqrskWsI5sYa8CS2mWNdRGpo4M=")"),
            std::string::npos);
  EXPECT_EQ(sent.at(1), private_sub("USDT-FUTURES"));
}

TEST(BitgetUserData, KeyAndPassphraseAreEscaped) {
  auto [transport, script] = fixtures::make_fake_transport();
  auto [connector, hub] = fixtures::make_fake_ws();
  Credentials credentials;
  credentials.api_key = SecretString("k\"ey");
  credentials.api_secret = SecretString("secret");
  credentials.passphrase = SecretString("pa\\ss\"");
  bitget::Bitget bitget(std::move(transport), TransportConfig{}, std::move(credentials));
  bitget.state().install_connector(std::move(connector));
  hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
    if (sent.starts_with(R"({"op":"login")")) return c.push_text(R"({"event":"login","code":"0"})");
    c.push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"orders","instId":"default"}})");
    c.push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"account","coin":"default"}})");
    c.push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"orders-algo","instId":"default"}})");
  };
  bitget.set_reply_wait(instant_wait());
  ASSERT_TRUE(bitget.subscribe_user_data().ok());
  auto login = json::parse(hub->connection(0).sent.at(0));
  ASSERT_TRUE(login.ok()) << login.error().to_string();
  const json::Value& args = login->get("args")->as_array()->at(0);
  EXPECT_EQ(*args.get("apiKey"), json::Value("k\"ey"));
  EXPECT_EQ(*args.get("passphrase"), json::Value("pa\\ss\""));
}

TEST(BitgetUserData, ARefusedOrUnansweredLoginIsAnError) {
  auto h = make_bitget();
  answer_logins(h, R"({"event":"error","code":30005,"msg":"Invalid sign"})");
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: Invalid sign (code 30005)");
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);  // nothing subscribed
  EXPECT_FALSE(h->streams().private_stream().connected());

  answer_logins(h, R"({"event":"login","code":40037,"msg":""})");
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: login refused (code 40037)");

  answer_logins(h, "");
  EXPECT_EQ(error_text(h->subscribe_user_data()), "request timed out");
  EXPECT_FALSE(h->streams().private_stream().connected());

  // Other messages before the answer are passed over.
  answer_logins(h);
  h.hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
    if (!sent.starts_with(R"({"op":"login")")) {
      c.push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"orders","instId":"default"}})");
      c.push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"account","coin":"default"}})");
      c.push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"orders-algo","instId":"default"}})");
      return;
    }
    c.push_text("pong");
    c.push_text(R"({"event":"subscribe"})");
    c.push_text(R"({"event":"login","code":0})");
  };
  EXPECT_TRUE(h->subscribe_user_data().ok());
}

TEST(BitgetUserData, RefusalsBeforeAnyConnection) {
  auto none = make_bitget({.credentials = false});
  EXPECT_EQ(error_text(none->subscribe_user_data()), "invalid credentials: user-data stream requires credentials");
  auto no_passphrase = make_bitget({.passphrase = std::nullopt});
  EXPECT_EQ(error_text(no_passphrase->subscribe_user_data()), "invalid credentials: Bitget requires a passphrase");
  auto unrouted = make_bitget({.market = MarketKind::Margin});
  EXPECT_EQ(unrouted->subscribe_user_data().error().code, "unsupported");
  EXPECT_EQ(none.hub->connect_calls() + no_passphrase.hub->connect_calls() + unrouted.hub->connect_calls(), 0u);

  auto unwired = make_bitget();
  unwired->state().install_connector(nullptr);
  EXPECT_EQ(error_text(unwired->subscribe_user_data()), "not connected");
}

TEST(BitgetUserData, ASecondSubscriptionReplacesTheFirst) {
  auto h = make_bitget();
  answer_logins(h);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h.hub->connection(1).dropped);
}

TEST(BitgetUserData, KeepaliveSendsTheVenuesPing) {
  auto h = make_bitget();
  answer_logins(h);
  EXPECT_TRUE(h->keepalive_user_data().ok());  // nothing to keep alive yet
  EXPECT_EQ(h.hub->connect_calls(), 0u);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(), "ping");
  h.hub->connection(0).set_open(false);
  EXPECT_EQ(error_text(h->keepalive_user_data()), "not connected");
}

TEST(BitgetWsExecution, RefusedOnEveryMarketWithoutSending) {
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
    auto h = make_bitget({.market = market, .credentials = false});
    EXPECT_EQ(error_text(h->place_order_ws(OrderRequest{})),
              "exchange error (code unsupported): Bitget has no WebSocket order-entry API; place orders over REST "
              "(POST /api/v2/spot/trade/place-order)");
    EXPECT_EQ(error_text(h->cancel_order_ws(Symbol::make("BTC", "USDT"), "1")),
              "exchange error (code unsupported): Bitget has no WebSocket order-entry API; cancel orders over REST "
              "(POST /api/v2/spot/trade/cancel-order)");
    EXPECT_EQ(h.sent() + h.hub->connect_calls(), 0u);
  }
}

}  // namespace
}  // namespace rr
