// The KuCoin adapter over the real WebSocket connector, against a loopback
// TLS stand-in for the venue's token-based public and private streams. The
// stream tokens come from scripted REST replies naming the stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/kucoin/kucoin.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::kinds;

constexpr int64_t kStart = 1700000000000;

Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

class KuCoinE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls_dir_ = new TempDir();
    peer_ = new Server({script("kucoin_peer.py"), "--tls", tls_dir_->path()});
    ca_pem_ = new std::string(read_file(tls_dir_->path() + "/ca.pem"));
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete tls_dir_;
    delete ca_pem_;
    peer_ = nullptr;
    tls_dir_ = nullptr;
    ca_pem_ = nullptr;
  }

  void SetUp() override { clear_proxy_env(env_); }

  // An adapter whose stream tokens name the stand-in; the clock only moves when a test moves it.
  std::unique_ptr<kucoin::KuCoin> adapter() {
    Credentials keys = fixtures::credentials("e2e-key", "e2e-secret");
    keys.passphrase = SecretString("e2e-pass");
    auto h = fixtures::make_venue<kucoin::KuCoin>({.credentials = std::move(keys), .clock_ms = std::nullopt},
                                                  kucoin::Endpoints{"https://127.0.0.1:9", "https://127.0.0.1:9"});
    rest_ = h.script;
    WsConnectorOptions options;
    options.extra_root_pem = *ca_pem_;
    h->state().install_connector(std::make_unique<WsClientConnector>(options));
    h->state().clock = [now = now_] { return now->load(); };
    h->state().steady = [now = now_] { return now->load(); };
    return std::move(h.adapter);
  }

  // A token reply naming the stand-in's `where` path.
  static std::string bullet(std::string_view where, std::string_view token, int64_t ping_interval) {
    return R"({"code":"200000","data":{"token":")" + std::string(token) +
           R"(","instanceServers":[{"endpoint":"wss://127.0.0.1:)" + std::to_string(peer_->port()) +
           std::string(where) + R"(","encrypt":true,"protocol":"websocket","pingInterval":)" +
           std::to_string(ping_interval) + R"(,"pingTimeout":10000}]}})";
  }

  static void kick(const std::string& path) {
    WsClientConnector connector(WsConnectorOptions{*ca_pem_, std::chrono::milliseconds(10000), {}});
    auto handle = connector.connect("wss://127.0.0.1:" + std::to_string(peer_->port()) + "/kick" + path);
    ASSERT_TRUE(handle.ok());
    ASSERT_EQ(peer_->wait_for("KICKED " + path + " "), "KICKED " + path + " 1");
  }

  static inline Server* peer_ = nullptr;
  static inline TempDir* tls_dir_ = nullptr;
  static inline std::string* ca_pem_ = nullptr;
  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(kStart);
  EnvGuard env_;
  std::shared_ptr<fixtures::TransportScript> rest_;
};

TEST_F(KuCoinE2e, PublicStreamOnATokenIsPingedAndComesBackWithAFreshToken) {
  auto venue = adapter();
  rest_->reply(200, bullet("/public/", "pub-1", 1000)).reply(200, bullet("/public/", "pub-2", 1000));
  ASSERT_TRUE(venue->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(venue->subscribe_book(btc_usdt()).ok());
  EXPECT_EQ(peer_->wait_for("TOKEN /public/ "), "TOKEN /public/ pub-1 1700000000000");
  EXPECT_EQ(
      peer_->wait_for("MSG /public/ "),
      R"(MSG /public/ {"id":"1700000000000","type":"subscribe","topic":"/market/match:BTC-USDT","response":true})");
  EXPECT_EQ(
      peer_->wait_for("MSG /public/ "),
      R"(MSG /public/ {"id":"1700000000000","type":"subscribe","topic":"/market/level2:BTC-USDT","response":true})");

  // The welcome and the acks give no event.
  const std::vector<Event> first = poll_until(*venue, 2);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::Trade, EventKind::BookDelta}));
  EXPECT_EQ(std::get<TradePrint>(first[0]),
            (TradePrint{btc_usdt(), dec("25000.10"), dec("0.5"), Side::Sell, 1700000000000000000}));
  EXPECT_EQ(
      std::get<BookDelta>(first[1]),
      (BookDelta{btc_usdt(), 101, 102, {{dec("24999.8"), dec("0")}}, {{dec("25000.2"), dec("2.25")}}, 1700000000004}));

  // Once the token's ping interval has passed, the next poll pings.
  now_->store(kStart + 1000);
  EXPECT_TRUE(venue->poll_events().empty());
  EXPECT_EQ(peer_->wait_for("MSG /public/ "), R"(MSG /public/ {"id":"1700000001000","type":"ping"})");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());  // the pong

  kick("/public/?token=pub-1&connectId=1700000000000");
  const std::vector<Event> after = poll_until(*venue, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected, EventKind::Trade,
                                                  EventKind::BookDelta}));
  EXPECT_EQ(peer_->wait_for("TOKEN /public/ "), "TOKEN /public/ pub-2 1700000001000");
  ASSERT_EQ(rest_->requests.size(), 2u);
  EXPECT_EQ(rest_->requests[1].url, "https://127.0.0.1:9/api/v1/bullet-public");
}

TEST_F(KuCoinE2e, PrivateStreamWaitsForItsAcksAndIsRevivedWithAFreshToken) {
  auto venue = adapter();
  rest_->reply(200, bullet("/private/", "priv-1", 60000)).reply(200, bullet("/private/", "priv-2", 60000));
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  EXPECT_EQ(peer_->wait_for("TOKEN /private/ "), "TOKEN /private/ priv-1 1700000000000");
  EXPECT_EQ(fixtures::header_value(rest_->requests[0].headers, "KC-API-KEY"), "e2e-key");

  const std::vector<Event> first = poll_until(*venue, 2);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  Order order;
  order.id = "k-42";
  order.client_order_id = "priv-1";
  order.symbol = btc_usdt();
  order.side = Side::Buy;
  order.order_type = OrderType::Limit;
  order.status = OrderStatus::PartiallyFilled;
  order.quantity = dec("0.01");
  order.filled_quantity = dec("0.004");
  order.price = dec("25000");
  EXPECT_EQ(std::get<Order>(first[0]), order);
  EXPECT_EQ(std::get<std::vector<Balance>>(first[1]), (std::vector<Balance>{{"USDT", dec("900"), dec("100")}}));

  ASSERT_TRUE(venue->keepalive_user_data().ok());
  std::optional<std::string> ping = peer_->wait_for(R"(MSG /private/ {"id":"1700000000000","type":"ping"})");
  EXPECT_TRUE(ping.has_value());

  kick("/private/?token=priv-1&connectId=1700000000000");
  const std::vector<Event> after = poll_until(*venue, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_EQ(std::get<Order>(after[2]).client_order_id, "priv-2");
  ASSERT_EQ(rest_->requests.size(), 2u);
  EXPECT_EQ(rest_->requests[1].url, "https://127.0.0.1:9/api/v1/bullet-private");
}

}  // namespace
}  // namespace rr
