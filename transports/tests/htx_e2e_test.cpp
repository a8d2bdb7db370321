// The HTX adapter over the real WebSocket connector, against a loopback
// stand-in that sends gzip-compressed binary frames and pings of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/fake_transport.hpp"
#include "venues/htx/htx.hpp"

namespace rr {
namespace {

using namespace nettest;
using htx::Htx;

// The peer is started with this key and secret and the adapter signs with them, so a login
// succeeds only while both sides hold the same pair. The refusal test changes the key alone.
constexpr const char* kKey = "e2e-key";
constexpr const char* kSecret = "e2e-secret";

Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

// One peer process serves the whole suite while each test builds its own adapter. The peer numbers
// connections and logins from 1 on each path, so the expected "#1" and "#2" hold only as long as
// no other test in the suite uses the same path first.
class HtxE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("htx_peer.py"), "--key", kKey, "--secret", kSecret}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  // Runs before a test builds its adapter, so that proxy settings in the environment do not divert
  // the loopback connections.
  void SetUp() override { clear_proxy_env(env_); }

  // An adapter whose streams all lead to the peer; no REST request is expected.
  std::unique_ptr<Htx> adapter(MarketKind market, const char* key = kKey) {
    auto [transport, script] = fixtures::make_fake_transport();
    // The adapter takes the transport, and the fixture keeps the script so a test can look at the
    // recorded requests. Each call replaces rest_, so after a second adapter() only the newer
    // script can be reached here.
    rest_ = script;
    Credentials credentials;
    credentials.api_key = SecretString(key);
    credentials.api_secret = SecretString(kSecret);
    TransportConfig config;
    config.market = market;
    // Both stream endpoints are the bare base address. The paths the peer reports, such as /ws and
    // /linear-swap-notification, are added by the adapter.
    auto made = std::make_unique<Htx>(std::move(transport), config, std::move(credentials),
                                      htx::Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9", base(), base()});
    // This has to come before the first subscription, since it is what leads the adapter's streams
    // to real sockets.
    made->state().install_connector(std::make_unique<WsClientConnector>());
    return made;
  }

  static std::string base() { return "ws://127.0.0.1:" + std::to_string(peer_->port()); }

  // Polls until `want` events have arrived in all (or the deadline passed).
  static std::vector<Event> poll_until(Htx& venue, size_t want, std::chrono::milliseconds timeout = 20s) {
    std::vector<Event> all;
    const auto deadline = nettest::Clock::now() + timeout;
    while (all.size() < want && nettest::Clock::now() < deadline) {
      // A poll's events are taken whole, so the result can hold more than `want`. After a timeout
      // it holds fewer. Callers compare the full list of kinds, which catches both cases.
      for (Event& e : venue.poll_events()) all.push_back(std::move(e));
      std::this_thread::sleep_for(2ms);
    }
    return all;
  }

  static void kick(const std::string& path) {
    WsClientConnector connector;
    // A second, short-lived connection carries the command in its path: for "/ws" it opens
    // /kick/ws, and the peer then closes the stream on /ws.
    auto handle = connector.connect(base() + "/kick" + path);
    ASSERT_TRUE(handle.ok());
    // The trailing 1 requires that exactly one connection was kicked. A failed ASSERT leaves only
    // this helper, not the test that called it.
    ASSERT_EQ(peer_->wait_for("KICKED " + path + " "), "KICKED " + path + " 1");
  }

  // Tests compare this list before using std::get or an index, because std::get throws when the
  // event holds another type.
  static std::vector<EventKind> kinds(const std::vector<Event>& events) {
    std::vector<EventKind> out;
    for (const Event& e : events) out.push_back(event_kind(e));
    return out;
  }

  // Static because the suite hooks are static and gtest builds a new fixture object for each test.
  static inline Server* peer_ = nullptr;
  EnvGuard env_;
  std::shared_ptr<fixtures::TransportScript> rest_;
};

TEST_F(HtxE2e, GzipMarketFramesArePingedReadAndReplayed) {
  auto venue = adapter(MarketKind::Spot);
  ASSERT_TRUE(venue->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(venue->subscribe_book(btc_usdt()).ok());
  ASSERT_TRUE(venue->subscribe_ticker(btc_usdt()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN /ws #"), "OPEN /ws #1");
  const std::vector<std::string> subs{R"(MSG /ws {"sub":"market.btcusdt.trade.detail","id":"btcusdt"})",
                                      R"(MSG /ws {"sub":"market.btcusdt.depth.step0","id":"btcusdt"})",
                                      R"(MSG /ws {"sub":"market.btcusdt.ticker","id":"btcusdt"})"};
  // Each wait_for moves past the line it returned, so the same prefix yields the three
  // subscriptions in the order they were made.
  for (const std::string& sub : subs) EXPECT_EQ(peer_->wait_for("MSG /ws {\"sub\""), sub);

  // The subscription answers give nothing; each topic one event, in order.
  const std::vector<EventKind> expected{EventKind::Trade, EventKind::BookSnapshot, EventKind::Ticker};
  std::vector<Event> first = poll_until(*venue, 3);
  ASSERT_EQ(kinds(first), expected);
  EXPECT_EQ(peer_->wait_for("PONG /ws "), "PONG /ws ok");
  EXPECT_EQ(std::get<TradePrint>(first[0]),
            (TradePrint{btc_usdt(), dec("30000.5"), dec("0.25"), Side::Sell, 1700000000001}));
  EXPECT_EQ(std::get<OrderBookSnapshot>(first[1]),
            (OrderBookSnapshot{btc_usdt(),
                               100,
                               {{dec("30000.1"), dec("1.5")}, {dec("30000"), dec("2")}},
                               {{dec("30000.6"), dec("0.75")}},
                               1700000000003}));
  EXPECT_EQ(std::get<Ticker>(first[2]),
            (Ticker{btc_usdt(), dec("30000.5"), dec("30000.1"), dec("30000.6"), dec("12.5"), 1700000000004}));

  kick("/ws");
  // Five events are two for the connection change plus the three topics again. The test makes no
  // new subscribe call, so the adapter must resend them itself.
  std::vector<Event> after = poll_until(*venue, 5);
  std::vector<EventKind> replayed{EventKind::Disconnected, EventKind::Reconnected};
  replayed.insert(replayed.end(), expected.begin(), expected.end());
  ASSERT_EQ(kinds(after), replayed);
  // Number 2 shows that the replay went over one new connection, not one for each topic.
  EXPECT_EQ(peer_->wait_for("OPEN /ws #"), "OPEN /ws #2");
  for (const std::string& sub : subs) EXPECT_EQ(peer_->wait_for("MSG /ws {\"sub\""), sub);
  EXPECT_EQ(peer_->wait_for("PONG /ws "), "PONG /ws ok");
  EXPECT_TRUE(rest_->requests.empty());
}

TEST_F(HtxE2e, SwapNotificationsLogInAnswerPingsAndAreRevived) {
  auto venue = adapter(MarketKind::UsdMFutures);
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  // The peer checked the signature over its own host and path before answering.
  EXPECT_EQ(peer_->wait_for("AUTH /linear-swap-notification "), "AUTH /linear-swap-notification ok #1");
  std::vector<Event> first = poll_until(*venue, 2);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  // One of three is filled, which agrees with the PartiallyFilled status.
  EXPECT_EQ(std::get<Order>(first[0]),
            (Order{"9", "1", btc_usdt(), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled, dec("3"), dec("1"),
                   dec("30000"), dec("29999.5")}));
  EXPECT_EQ(std::get<std::vector<Balance>>(first[1]), (std::vector<Balance>{{"USDT", dec("7.5"), dec("2")}}));
  EXPECT_EQ(peer_->wait_for("PONG /linear-swap-notification "), "PONG /linear-swap-notification ok");

  kick("/linear-swap-notification");
  std::vector<Event> after = poll_until(*venue, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  // The login must be repeated on the new connection before the account topics can flow again.
  EXPECT_EQ(peer_->wait_for("AUTH /linear-swap-notification "), "AUTH /linear-swap-notification ok #2");
  // The first update carried client id "1". A "2" here proves the event came from the second
  // connection and is not a repeat of the old one.
  EXPECT_EQ(std::get<Order>(after[2]).client_order_id, "2");
}

TEST_F(HtxE2e, SpotLoginIsAwaitedAndARefusalIsAnError) {
  auto venue = adapter(MarketKind::Spot);
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  EXPECT_EQ(peer_->wait_for("AUTH /ws/v2 "), "AUTH /ws/v2 ok #1");
  std::vector<Event> events = poll_until(*venue, 2);
  ASSERT_EQ(kinds(events), (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  // The asset is expected in lower case here, unlike "USDT" in the swap test, and the comparison
  // is exact.
  EXPECT_EQ(std::get<std::vector<Balance>>(events[1]), (std::vector<Balance>{{"usdt", dec("5"), dec("2")}}));

  // The first adapter is still alive, so this is the second login on /ws/v2, hence "bad #2" below.
  auto refused = adapter(MarketKind::Spot, "wrong-key");
  // The refusal comes back as the result of this call, not as a later event, so the call must wait
  // for the login answer.
  Status status = refused->subscribe_user_data();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().to_string(), "authentication failed: invalid.auth.state");
  EXPECT_EQ(peer_->wait_for("AUTH /ws/v2 "), "AUTH /ws/v2 bad #2");
}

}  // namespace
}  // namespace rr
