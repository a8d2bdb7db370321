// Bybit private stream: signed authentication, its subscription, keep-alive.
#include <gtest/gtest.h>

#include <limits>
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
