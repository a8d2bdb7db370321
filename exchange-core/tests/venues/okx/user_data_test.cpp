// OKX private stream: login, subscription, revival and keep-alive.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr std::string_view kPrivate = "wss://ws.okx.com:8443/ws/v5/private";
constexpr std::string_view kSwapSubscription =
    R"({"op":"subscribe","args":[{"channel":"orders","instType":"SWAP"},{"channel":"account"}]})";

std::string login_text(std::string_view timestamp, std::string_view sign) {
  return fmt::format(
      R"({{"op":"login","args":[{{"apiKey":"key","passphrase":"phrase","timestamp":"{}","sign":"{}"}}]}})", timestamp,
      sign);
}

Texts kinds(const std::vector<Event>& events) {
  Texts out;
  for (const Event& e : events) {
    if (std::holds_alternative<DisconnectedEvent>(e))
      out.emplace_back("Disconnected");
    else if (std::holds_alternative<ReconnectedEvent>(e))
      out.emplace_back("Reconnected");
    else if (std::holds_alternative<Order>(e))
      out.emplace_back("OrderUpdate");
    else if (std::holds_alternative<std::vector<Balance>>(e))
      out.emplace_back("BalanceUpdate");
    else
      out.emplace_back("other");
  }
  return out;
}

TEST(OkxLogin, SignsTheSecondsWithoutTheOffset) {
  auto h = make_okx();
  h->state().clock = fixed_clock(1709622489999);
  auto login = h->ws_login();
  ASSERT_TRUE(login.ok());
  // base64(HMAC-SHA256("secret", "1709622489GET/users/self/verify")), computed independently.
  EXPECT_EQ(login->str(), login_text("1709622489", "YqGH/eGAUjGmUvMq0SjXs6ewQso7drN6rySPjKJg4uM="));

  auto [transport, script] = fixtures::make_fake_transport();
  Credentials odd = fixtures::credentials("k\"ey", "secret");
  odd.passphrase = SecretString("pa\\ss");
  Okx okx(std::move(transport), TransportConfig{}, std::move(odd));
  auto escaped = okx.ws_login();
  ASSERT_TRUE(escaped.ok());
  auto parsed = json::parse(escaped->view());
  ASSERT_TRUE(parsed.ok()) << escaped->str();
  const json::Value& args = *parsed->get("args")->at(0);
  EXPECT_EQ(*args.get("apiKey")->as_string(), "k\"ey");
  EXPECT_EQ(*args.get("passphrase")->as_string(), "pa\\ss");
}

TEST(OkxUserData, WaitsForTheLoginThenSubscribes) {
  auto h = make_okx({.market = MarketKind::UsdMFutures, .ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->urls, Texts{std::string(kPrivate)});
  const Texts sent = h.hub->connection(0).sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(
      sent[0].starts_with(R"({"op":"login","args":[{"apiKey":"key","passphrase":"phrase","timestamp":"1709622489")"));
  EXPECT_EQ(sent[1], kSwapSubscription);
  EXPECT_TRUE(h->streams().private_stream().wanted());

  // Orders carry the symbol of their own instrument id; balances come whole.
  auto& stream = h.hub->connection(0);
  stream.push_text(R"({"arg":{"channel":"orders","instType":"SWAP"},"data":[{"instId":"ETH-USDT-SWAP","ordId":"1",
      "side":"sell","ordType":"market","state":"live","sz":"2"}]})");
  stream.push_text(R"({"arg":{"channel":"account"},"data":[{"details":[{"ccy":"USDT","availBal":"5"}]}]})");
  auto events = h->poll_events();
  EXPECT_EQ(kinds(events), (Texts{"OrderUpdate", "BalanceUpdate"}));
  EXPECT_EQ(std::get<Order>(events[0]).symbol, Symbol::make("ETH", "USDT"));

  // A second call opens a fresh connection and releases the first.
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_EQ(h.hub->connection(1).sent.size(), 2u);
}

TEST(OkxUserData, ARefusedLoginIsAnError) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub, R"({"event":"error","code":"60009","msg":"Login failed.","connId":"x"})");
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: Login failed.");
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);  // no subscription after a refused login
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h->streams().private_stream().wanted());

  // No answer at all ends at the wait's bound.
  auto silent = make_okx({.ws = true});
  EXPECT_EQ(error_text(silent->subscribe_user_data()), "request timed out");
  EXPECT_FALSE(silent->streams().private_stream().connected());
}

TEST(OkxUserData, RefusalsComeFirst) {
  struct Case {
    OkxOptions options;
    std::string_view text;
  };
  const Case cases[] = {
      {{.market = MarketKind::CoinMFutures, .credentials = false, .ws = true}, kOkxCoinMRefusal},
      {{.credentials = false, .ws = true}, "invalid credentials: signed WebSocket requires credentials"},
      {{.passphrase = false, .ws = true}, "invalid credentials: OKX requires a passphrase"},
      {{}, "not connected"},
  };
  for (const Case& c : cases) {
    auto h = make_okx(c.options);
    EXPECT_EQ(error_text(h->subscribe_user_data()), c.text);
    if (h.hub) {
      EXPECT_TRUE(h.hub->urls.empty());
    }
  }
}

// A venue that takes messages in order refuses a subscription sent before
// the login was answered ("60011 Please log in"): the revival sends its
// subscription only once the login is accepted, on a later poll.
TEST(OkxUserData, ARevivalSubscribesOnlyAfterTheLoginAnswer) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("BTC", "USDT")).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->responder = nullptr;  // the venue answers the next login later
  for (auto& c : h.hub->connections) c->responder = nullptr;
  h.hub->connection(0).push_text(R"({"event":"subscribe","arg":{"channel":"trades","instId":"BTC-USDT"}})");
  h.hub->connection(0).push_end();
  h.hub->connection(1).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"Disconnected", "Disconnected", "Reconnected"}));
  EXPECT_EQ(h.hub->urls.at(2), kPrivate);
  EXPECT_EQ(h.hub->connection(2).sent.size(), 1u);  // the login alone
  EXPECT_EQ(h.hub->urls.at(3), "wss://ws.okx.com:8443/ws/v5/public");
  EXPECT_EQ(kinds(h->poll_events()), Texts{});
  h.hub->connection(2).push_text(R"({"event":"login","code":"0","msg":"","connId":"a"})");
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Reconnected"});
  ASSERT_EQ(h.hub->connection(2).sent.size(), 2u);
  EXPECT_EQ(h.hub->connection(2).sent[1],
            R"({"op":"subscribe","args":[{"channel":"orders","instType":"SPOT"},{"channel":"account"}]})");
}

TEST(OkxUserData, AFailedRevivalIsTriedAgainOnLaterPolls) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  h.hub->fail_connect(2);
  h.hub->fail_connect(3);
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Disconnected"});
  EXPECT_EQ(kinds(h->poll_events()), Texts{});  // no second Disconnected, no attempt yet
  h.time.advance(1000);
  EXPECT_EQ(kinds(h->poll_events()), Texts{});  // tried again
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  h.time.advance(2000);
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Reconnected"});
  EXPECT_EQ(h.hub->connect_calls(), 4u);
  EXPECT_EQ(kinds(h->poll_events()), Texts{});
}

TEST(OkxUserData, ALoginRefusedAfterARevivalClosesTheStreamForGood) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"Disconnected", "Reconnected"}));
  h.hub->connection(1).push_text(R"({"event":"error","code":"60009","msg":"Login failed.","connId":"x"})");
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Disconnected"});
  EXPECT_EQ(kinds(h->poll_events()), Texts{});
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  // The caller's next subscription is told why; the one after tries again,
  // and raises what the venue says then.
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: Login failed. (code 60009)");
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  answer_logins(*h.hub, R"({"event":"error","code":"60024","msg":"Wrong passphrase"})");
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: Wrong passphrase");
}

TEST(OkxUserData, KeepaliveSendsPingOnlyOnAStream) {
  auto h = make_okx({.ws = true});
  EXPECT_TRUE(h->keepalive_user_data().ok());
  EXPECT_TRUE(h.hub->urls.empty());
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(), "ping");
  h.hub->connection(0).set_open(false);
  EXPECT_EQ(error_text(h->keepalive_user_data()), "not connected");
}

}  // namespace
}  // namespace rr::okx
