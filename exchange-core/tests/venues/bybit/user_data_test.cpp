// Bybit private stream: signed authentication, its subscription, keep-alive.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rr/fault.hpp"
#include "rr/log.hpp"
#include "support/log_capture.hpp"
#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr const char* kPrivate = "wss://stream.bybit.com/v5/private";

using Options = fixtures::BybitOptions;

BybitHarness make(const Options& o = {}) { return make_bybit(o); }

// ---- private stream --------------------------------------------------------------

TEST(BybitPrivate, AuthenticatesWithASignedExpiryThenSubscribes) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->urls, Texts{kPrivate});
  EXPECT_EQ(h.hub->connection(0).sent, (Texts{kBybitAuth, kBybitPrivateSubscription}));
  EXPECT_TRUE(h.script->requests.empty());
}

TEST(BybitPrivate, ExpiryWindowHostAndKeyEscaping) {
  {
    SCOPED_TRACE("window 10000 on testnet");
    auto h = make({.testnet = true, .recv_window = 10000});
    ASSERT_TRUE(h->subscribe_user_data().ok());
    EXPECT_EQ(h.hub->urls, Texts{"wss://stream-testnet.bybit.com/v5/private"});
    EXPECT_EQ(
        h.hub->connection(0).sent.at(0),
        R"({"op":"auth","args":["k",1700000010000,"7ccf9bb4db01ad0e1ee2c3eef8d8b4730fc9bcab069e44972f6723cde7f692f3"]})");
  }
  {
    SCOPED_TRACE("a window beyond 64 signed bits counts as 5000");
    auto h = make({.recv_window = std::numeric_limits<uint64_t>::max()});
    ASSERT_TRUE(h->subscribe_user_data().ok());
    EXPECT_EQ(h.hub->connection(0).sent.at(0), kBybitAuth);
  }
  {
    SCOPED_TRACE("the key is caller text");
    auto h = make({.api_key = "a\"b\\"});
    ASSERT_TRUE(h->subscribe_user_data().ok());
    EXPECT_EQ(h.hub->connection(0).sent.at(0).substr(0, 45), R"({"op":"auth","args":["a\"b\\",1700000005000,")");
  }
}

TEST(BybitPrivate, RefusalsInTheirOrder) {
  {
    auto h = make({.market = MarketKind::CoinMFutures, .credentials = false, .connector = false});
    EXPECT_EQ(error_text(h->subscribe_user_data()), kBybitCoinMRefusal);
  }
  {
    auto h = make({.credentials = false});
    EXPECT_EQ(error_text(h->subscribe_user_data()), "invalid credentials: user-data stream requires credentials");
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    auto h = make({.connector = false});
    EXPECT_EQ(error_text(h->subscribe_user_data()), "not connected");
  }
  {
    auto h = make();
    h.hub->fail_connect(1);
    EXPECT_EQ(error_text(h->subscribe_user_data()), "network error: fake connector: connect refused");
    EXPECT_FALSE(h->streams().private_stream().wanted());
  }
  {
    auto h = make();
    h->state().clock = (fixtures::pre_epoch_clock());
    EXPECT_THROW((void)h->subscribe_user_data(), Fault);
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
}

TEST(BybitPrivate, EachCallReplacesTheConnectionAndAFailedSendKeepsTheOldOne) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h.hub->connection(1).dropped);
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{kBybitAuth, kBybitPrivateSubscription}));

  for (std::size_t failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    h.hub->fail_send = failing;
    EXPECT_EQ(error_text(h->subscribe_user_data()), "not connected");
    EXPECT_TRUE(h.hub->last_connection().dropped);
  }
  h.hub->fail_send.reset();
  EXPECT_FALSE(h.hub->connection(1).dropped);
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connection(1).sent.back(), R"({"op":"ping"})");
}

TEST(BybitPrivate, TheLoginAnswerIsAwaitedAndARefusalIsAuthenticationFailed) {
  struct Case {
    const char* answer;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {R"({"success":false,"ret_msg":"Params Error","op":"auth","conn_id":"c"})",
       "authentication failed: Params Error"},
      {R"({"success":false,"op":"auth"})", "authentication failed: "},
      {R"({"op":"auth","retCode":10004,"retMsg":"Invalid sign"})", "authentication failed: Invalid sign"},
      {R"({"op":"auth","success":"true"})", "authentication failed: "},
      {nullptr, "request timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    auto h = make();
    const char* answer = c.answer;
    h.hub->responder = [answer](FakeWsState& connection, const std::string&) {
      connection.push_text(R"({"op":"pong"})");
      if (answer != nullptr) connection.push_text(answer);
    };
    EXPECT_EQ(error_text(h->subscribe_user_data()), c.outcome);
    // Nothing is subscribed on a connection the venue did not log in.
    EXPECT_EQ(h.hub->connection(0).sent, Texts{kBybitAuth});
    EXPECT_TRUE(h.hub->connection(0).dropped);
    EXPECT_FALSE(h->streams().private_stream().wanted());
  }
}

// Bybit, "Connect" (bybit-exchange.github.io/docs/v5/ws/connect): the answers
// carry "success" and "ret_msg" beside their "op", the login's ("op":"auth")
// and the subscription's ("op":"subscribe") alike.
TEST(BybitPrivate, TheSubscriptionIsAwaitedAndARefusalIsAuthenticationFailed) {
  struct Case {
    const char* answer;  // to the subscription
    std::string outcome;
  };
  const std::vector<Case> cases{
      {kBybitSubscriptionOk, "<ok>"},
      {R"({"success":false,"ret_msg":"error:handler not found,topic:wallet","op":"subscribe","conn_id":"c"})",
       "authentication failed: error:handler not found,topic:wallet"},
      {R"({"success":false,"op":"subscribe"})", "authentication failed: the venue refused the private subscription"},
      // Data of a subscribed topic shows the subscription accepted, and is kept.
      {R"({"topic":"wallet","creationTime":1,"data":[]})", "<ok>"},
      {nullptr, "request timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    auto h = make();
    const char* answer = c.answer;
    h.hub->responder = [answer](FakeWsState& connection, const std::string& sent) {
      if (sent == kBybitAuth) connection.push_text(kBybitPrivateAuthOk);
      if (sent == kBybitPrivateSubscription && answer != nullptr) connection.push_text(answer);
    };
    EXPECT_EQ(error_text(h->subscribe_user_data()), c.outcome);
    EXPECT_EQ(h.hub->connection(0).sent, (Texts{kBybitAuth, kBybitPrivateSubscription}));
    EXPECT_EQ(h->streams().private_stream().wanted(), c.outcome == "<ok>");
  }
}

TEST(BybitPrivate, ARevivalWhoseSubscriptionIsRefusedStopsAndSaysSo) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->responder = [](FakeWsState& connection, const std::string& sent) {
    if (sent == kBybitAuth) connection.push_text(kBybitPrivateAuthOk);
    if (sent == kBybitPrivateSubscription)
      connection.push_text(R"({"success":false,"ret_msg":"permission denied","op":"subscribe"})");
  };
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  EXPECT_FALSE(h->streams().private_stream().wanted());
  h.time.advance(60000);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: permission denied");
}

// The login's expiry covers the whole wait for its answer; one the venue
// refuses because it expired on its way is tried again, not taken for a
// refused key.
TEST(BybitPrivate, ALoginThatExpiredOnItsWayIsAFailedAttempt) {
  auto h = make();
  auto wall = std::make_shared<int64_t>(kNow);
  h->state().clock = [wall] { return *wall; };
  toolkit::ReplyWait wait = instant_wait(std::chrono::milliseconds(10000));
  h->set_reply_wait(wait);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.at(0).substr(0, 38), R"({"op":"auth","args":["k",1700000010000)");
  h.hub->responder = nullptr;
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  ASSERT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_EQ(h.hub->connection(1).sent.at(0).substr(0, 38), R"({"op":"auth","args":["k",1700000010000)");
  // The answer comes 9 s on (within the 10 s wait), past the 5 s window but
  // not past the login's expiry: that refusal is the venue's word.
  *wall += 9000;
  h.time.advance(9000);
  h.hub->connection(1).push_text(R"({"success":false,"ret_msg":"Params Error","op":"auth"})");
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_FALSE(h->streams().private_stream().wanted());
  EXPECT_EQ(error_text(h->subscribe_user_data()).substr(0, 21), "authentication failed");

  // Once the expiry has passed, the same refusal is a stale login: tried again after the pause.
  h.hub->responder = bybit_logins_accepted();
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->responder = nullptr;
  h.hub->last_connection().push_end();
  // The stream the refusal had stopped is back, and then drops.
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Reconnected, EventKind::Disconnected}));
  FakeWsState& late = h.hub->last_connection();
  *wall += 10000;
  h.time.advance(9999);
  late.push_text(R"({"success":false,"ret_msg":"Params Error","op":"auth"})");
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_TRUE(h->streams().private_stream().wanted());
  EXPECT_EQ(h->streams().private_stream().backoff().delay_ms(), 1000);
  h.hub->responder = bybit_logins_accepted();
  const std::size_t made = h.hub->connect_calls();
  h.time.advance(1000);
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_EQ(h.hub->connect_calls(), made + 1);
}

TEST(BybitPrivate, KeepaliveSendsAPingOnlyOnAHeldConnection) {
  auto h = make({.market = MarketKind::CoinMFutures, .credentials = false});
  EXPECT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connect_calls(), 0u);

  auto g = make();
  ASSERT_TRUE(g->subscribe_user_data().ok());
  ASSERT_TRUE(g->keepalive_user_data().ok());
  EXPECT_EQ(g.hub->connection(0).sent, (Texts{kBybitAuth, kBybitPrivateSubscription, R"({"op":"ping"})"}));
  g.hub->connection(0).set_open(false);
  EXPECT_EQ(error_text(g->keepalive_user_data()), "not connected");
}

}  // namespace
}  // namespace rr
