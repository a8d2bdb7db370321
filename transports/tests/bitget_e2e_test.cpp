// The Bitget adapter over the real WebSocket connector, against a loopback
// stand-in for the venue's public and private streams.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/bitget/bitget.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::kinds;

constexpr const char* kKey = "e2e-key";
constexpr const char* kSecret = "e2e-secret";
constexpr const char* kPassphrase = "e2e \"pass\"";

Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

class BitgetE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new Server({script("bitget_peer.py"), "--key", kKey, "--secret", kSecret, "--passphrase", kPassphrase});
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override { clear_proxy_env(env_); }

  // An adapter whose streams both lead to the peer; no REST request is expected.
  std::unique_ptr<bitget::Bitget> adapter(MarketKind market = MarketKind::Spot, const std::string& secret = kSecret) {
    Credentials credentials = fixtures::credentials(kKey, secret);
    credentials.passphrase = SecretString(kPassphrase);
    auto h = fixtures::make_venue<bitget::Bitget>(
        {.market = market, .credentials = std::move(credentials), .clock_ms = std::nullopt},
        bitget::Endpoints{"http://127.0.0.1:9", base()});
    rest_ = h.script;
    h->state().install_connector(std::make_unique<WsClientConnector>());
    return std::move(h.adapter);
  }

  static std::string base() { return "ws://127.0.0.1:" + std::to_string(peer_->port()); }

  // Closes, from the peer's side, every connection open on `path`.
  static void kick(const std::string& path) { ASSERT_TRUE(nettest::kick(*peer_, base(), path)); }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
  std::shared_ptr<fixtures::TransportScript> rest_;
};

TEST_F(BitgetE2e, PublicStreamDeliversEventsAndIsReplayedAfterThePeerCloses) {
  auto venue = adapter();
  ASSERT_TRUE(venue->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(venue->subscribe_book(btc_usdt()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN /v2/ws/public #"), "OPEN /v2/ws/public #1");
  const std::string trade_sub =
      R"(MSG /v2/ws/public {"op":"subscribe","args":[{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"}]})";
  const std::string book_sub =
      R"(MSG /v2/ws/public {"op":"subscribe","args":[{"instType":"SPOT","channel":"books","instId":"BTCUSDT"}]})";
  EXPECT_EQ(peer_->wait_for("MSG /v2/ws/public "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /v2/ws/public "), book_sub);

  // The acknowledgements give no event; the two trades of one message come in
  // order, then the book snapshot and its update.
  const std::vector<EventKind> expected{EventKind::Trade, EventKind::Trade, EventKind::BookSnapshot,
                                        EventKind::BookDelta};
  std::vector<Event> first = poll_until(*venue, 4);
  ASSERT_EQ(kinds(first), expected);
  EXPECT_EQ(std::get<TradePrint>(first[0]),
            (TradePrint{btc_usdt(), dec("25000.10"), dec("0.5"), Side::Sell, 1700000000000}));
  EXPECT_EQ(std::get<TradePrint>(first[1]),
            (TradePrint{btc_usdt(), dec("25000.2"), dec("0.25"), Side::Buy, 1700000000001}));
  const OrderBookSnapshot snapshot{btc_usdt(),
                                   100,
                                   {{dec("24999.9"), dec("1.5")}, {dec("24999.8"), dec("3")}},
                                   {{dec("25000.2"), dec("2.25")}},
                                   100};
  const BookDelta delta{btc_usdt(), 101, 101, {{dec("24999.8"), dec("0")}}, {{dec("25000.3"), dec("1")}}, 101};
  EXPECT_EQ(std::get<OrderBookSnapshot>(first[2]), snapshot);
  EXPECT_EQ(std::get<BookDelta>(first[3]), delta);

  kick("/v2/ws/public");
  // The close is reported, a new connection to the same URL is made at once
  // and both subscriptions are sent again in order; the peer answers them.
  std::vector<Event> after = poll_until(*venue, 6);
  std::vector<EventKind> replayed{EventKind::Disconnected, EventKind::Reconnected};
  replayed.insert(replayed.end(), expected.begin(), expected.end());
  ASSERT_EQ(kinds(after), replayed);
  EXPECT_EQ(peer_->wait_for("OPEN /v2/ws/public #"), "OPEN /v2/ws/public #2");
  EXPECT_EQ(peer_->wait_for("MSG /v2/ws/public "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /v2/ws/public "), book_sub);
  EXPECT_EQ(std::get<OrderBookSnapshot>(after[4]), snapshot);

  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());
  EXPECT_TRUE(rest_->requests.empty());
}

TEST_F(BitgetE2e, PrivateStreamLogsInSubscribesAndIsRevived) {
  auto venue = adapter(MarketKind::UsdMFutures);
  // The login is answered before the subscription goes out.
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  EXPECT_EQ(peer_->wait_for("OPEN /v2/ws/private #"), "OPEN /v2/ws/private #1");
  // The peer checks the key, the passphrase (escaped in the login text), the
  // timestamp in seconds and the signature over it.
  EXPECT_EQ(peer_->wait_for("LOGIN /v2/ws/private "), "LOGIN /v2/ws/private ok");
  EXPECT_EQ(peer_->wait_for("MSG /v2/ws/private {\"op\":\"subscribe\""),
            R"(MSG /v2/ws/private {"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"orders",)"
            R"("instId":"default"},{"instType":"USDT-FUTURES","channel":"account","coin":"default"},)"
            R"({"instType":"USDT-FUTURES","channel":"orders-algo","instId":"default"}]})");

  // The account acknowledgement gives an empty update, then the pushed order
  // and account.
  std::vector<Event> first = poll_until(*venue, 3);
  ASSERT_EQ(kinds(first),
            (std::vector<EventKind>{EventKind::BalanceUpdate, EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_TRUE(std::get<std::vector<Balance>>(first[0]).empty());
  EXPECT_EQ(std::get<Order>(first[1]),
            (Order{"o-42", std::string("link-1"), btc_usdt(), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled,
                   dec("0.01"), dec("0.004"), dec("25000"), dec("25000")}));
  EXPECT_EQ(std::get<std::vector<Balance>>(first[2]), (std::vector<Balance>{{"USDT", dec("900"), dec("100")}}));

  ASSERT_TRUE(venue->keepalive_user_data().ok());
  EXPECT_EQ(peer_->wait_for("MSG /v2/ws/private ping"), "MSG /v2/ws/private ping");
  // The pong is no JSON and gives no event.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());

  kick("/v2/ws/private");
  // A new connection logs in afresh and subscribes again; its order tells
  // which connection it came over.
  std::vector<Event> after = poll_until(*venue, 5);
  ASSERT_EQ(kinds(after),
            (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected, EventKind::BalanceUpdate,
                                    EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_EQ(std::get<Order>(after[3]).client_order_id, "link-2");
  EXPECT_EQ(peer_->wait_for("OPEN /v2/ws/private #"), "OPEN /v2/ws/private #2");
  EXPECT_EQ(peer_->wait_for("LOGIN /v2/ws/private "), "LOGIN /v2/ws/private ok");
  EXPECT_TRUE(peer_->wait_for("MSG /v2/ws/private {\"op\":\"subscribe\""));
  EXPECT_TRUE(rest_->requests.empty());
}

TEST_F(BitgetE2e, ARefusedLoginIsAnAuthenticationFailure) {
  auto venue = adapter(MarketKind::Spot, "wrong-secret");
  Status status = venue->subscribe_user_data();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().to_string(), "authentication failed: Invalid sign (code 30005)");
  EXPECT_EQ(peer_->wait_for("LOGIN /v2/ws/private "), "LOGIN /v2/ws/private bad");
  // Nothing was subscribed on it, and it is not kept.
  EXPECT_FALSE(peer_->wait_for(R"(MSG /v2/ws/private {"op":"subscribe","args":[{"instType":"SPOT")", 200ms));
  EXPECT_FALSE(venue->streams().private_stream().connected());
}

}  // namespace
}  // namespace rr
