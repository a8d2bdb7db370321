// The Coinbase adapter over the real WebSocket connector, against a loopback
// stand-in for the venue's market-data stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "venues/coinbase/support.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::kinds;

Symbol btc_usd() { return Symbol::make("BTC", "USD"); }

class CoinbaseE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("coinbase_peer.py")}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    clear_proxy_env(env_);
    Credentials credentials = fixtures::credentials(fixtures::kCoinbaseKey, "");
    credentials.private_key = SecretString(fixtures::p256_pem(fixtures::Form::Sec1));
    auto h = fixtures::make_venue<coinbase::Coinbase>({.credentials = std::move(credentials), .clock_ms = std::nullopt},
                                                      coinbase::Endpoints{"http://127.0.0.1:9", base()});
    rest_ = h.script;
    adapter_ = std::move(h.adapter);
    adapter_->state().install_connector(std::make_unique<WsClientConnector>());
  }

  static std::string base() { return "ws://127.0.0.1:" + std::to_string(peer_->port()); }

  // The next subscription the peer saw, as "<channel> <products>", with its
  // token checked against the key and kept in `tokens_`.
  std::string next_subscription() {
    std::optional<std::string> line = peer_->wait_for("SUB ");
    if (!line) return "<none>";
    const size_t jwt = line->rfind(' ');
    tokens_.push_back(line->substr(jwt + 1));
    fixtures::Token token = fixtures::decode_token(tokens_.back());
    EXPECT_TRUE(fixtures::verifies_under(token, fixtures::p256_pem())) << *line;
    EXPECT_EQ(token.claims.find("\"uri\""), std::string::npos) << token.claims;
    return line->substr(4, jwt - 4);
  }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
  std::shared_ptr<fixtures::TransportScript> rest_;
  std::unique_ptr<coinbase::Coinbase> adapter_;
  std::vector<std::string> tokens_;
};

TEST_F(CoinbaseE2e, StreamDeliversEventsAndIsSubscribedAgainWithFreshTokensAfterThePeerCloses) {
  ASSERT_TRUE(adapter_->subscribe_trades(btc_usd()).ok());
  ASSERT_TRUE(adapter_->subscribe_book(btc_usd()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN / #"), "OPEN / #1");
  EXPECT_EQ(next_subscription(), "heartbeats -");
  EXPECT_EQ(next_subscription(), "market_trades BTC-USD");
  EXPECT_EQ(next_subscription(), "level2 BTC-USD");

  // Subscription answers and heartbeats give no event; the trades' sides are
  // the makers', so the aggressors are the other sides.
  const std::vector<EventKind> expected{EventKind::Trade, EventKind::Trade, EventKind::BookSnapshot,
                                        EventKind::BookDelta};
  std::vector<Event> first = poll_until(*adapter_, 4);
  ASSERT_EQ(kinds(first), expected);
  EXPECT_EQ(std::get<TradePrint>(first[0]), (TradePrint{btc_usd(), dec("37000.1"), dec("0.5"), Side::Buy, 0}));
  EXPECT_EQ(std::get<TradePrint>(first[1]), (TradePrint{btc_usd(), dec("37000.2"), dec("0.25"), Side::Sell, 0}));
  const OrderBookSnapshot snapshot{btc_usd(), 0, {{dec("36999.9"), dec("1.5")}}, {{dec("37000.2"), dec("2.25")}}, 0};
  const BookDelta delta{btc_usd(), 0, 0, {}, {{dec("37000.2"), dec("0")}}, 0};
  EXPECT_EQ(std::get<OrderBookSnapshot>(first[2]), snapshot);
  EXPECT_EQ(std::get<BookDelta>(first[3]), delta);

  WsClientConnector connector;
  auto kicker = connector.connect(base() + "/kick/");
  ASSERT_TRUE(kicker.ok());
  ASSERT_EQ(peer_->wait_for("KICKED / "), "KICKED / 1");

  std::vector<Event> after = poll_until(*adapter_, 6);
  std::vector<EventKind> replayed{EventKind::Disconnected, EventKind::Reconnected};
  replayed.insert(replayed.end(), expected.begin(), expected.end());
  ASSERT_EQ(kinds(after), replayed);
  EXPECT_EQ(peer_->wait_for("OPEN / #"), "OPEN / #2");
  EXPECT_EQ(next_subscription(), "heartbeats -");
  EXPECT_EQ(next_subscription(), "market_trades BTC-USD");
  EXPECT_EQ(next_subscription(), "level2 BTC-USD");
  ASSERT_EQ(tokens_.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(tokens_[i], tokens_[i + 3]) << "a token sent twice";

  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(adapter_->poll_events().empty());
  EXPECT_TRUE(rest_->requests.empty());
}

}  // namespace
}  // namespace rr
