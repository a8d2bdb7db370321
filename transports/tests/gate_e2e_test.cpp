// The Gate adapter over the real WebSocket connector, against a loopback
// stand-in for the venue's public streams, private streams and order API.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/gate/gate.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::kinds;

constexpr const char* kKey = "e2e-key";
constexpr const char* kSecret = "e2e-secret";

Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

class GateE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("gate_peer.py"), "--key", kKey, "--secret", kSecret}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override { clear_proxy_env(env_); }

  // An adapter whose streams all lead to the peer; no REST request is expected.
  std::unique_ptr<gate::Gate> adapter(MarketKind market = MarketKind::Spot, const char* secret = kSecret) {
    auto h = fixtures::make_venue<gate::Gate>(
        {.market = market, .credentials = fixtures::credentials(kKey, secret), .clock_ms = std::nullopt},
        gate::Endpoints{"http://127.0.0.1:9", base() + "/ws/v4/", base() + "/v4/ws/usdt"});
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

// Gate, announcement 48788: "Both REST and WebSocket APIs have introduced a
// new header field, X-Gate-Size-Decimal"; without it sizes are integers,
// "Truncates towards zero". The peer sends the fractional size only to a
// connection whose upgrade request asked for it.
TEST_F(GateE2e, FuturesStreamAsksForDecimalSizesInItsUpgradeRequest) {
  auto venue = adapter(MarketKind::UsdMFutures);
  ASSERT_TRUE(venue->subscribe_trades(btc_usdt()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN /v4/ws/usdt #"), "OPEN /v4/ws/usdt #1");
  std::vector<Event> events = poll_until(*venue, 1);
  ASSERT_EQ(kinds(events), std::vector<EventKind>{EventKind::Trade});
  EXPECT_EQ(std::get<TradePrint>(events[0]),
            (TradePrint{btc_usdt(), dec("25000.2"), dec("3.5"), Side::Sell, 1700000000002}));
}

TEST_F(GateE2e, PublicStreamDeliversEventsAndIsReplayedAfterThePeerCloses) {
  auto venue = adapter();
  ASSERT_TRUE(venue->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(venue->subscribe_book(btc_usdt()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN /ws/v4/ #"), "OPEN /ws/v4/ #1");
  std::optional<std::string> trades = peer_->wait_for("MSG /ws/v4/ ");
  ASSERT_TRUE(trades);
  EXPECT_NE(trades->find(R"("channel":"spot.trades","event":"subscribe","payload":["BTC_USDT"]})"), std::string::npos)
      << *trades;
  std::optional<std::string> book = peer_->wait_for("MSG /ws/v4/ ");
  ASSERT_TRUE(book);
  EXPECT_NE(book->find(R"("payload":["BTC_USDT","100ms"]})"), std::string::npos) << *book;
  // The venue's refusal comes back from the call; nothing of it is kept.
  EXPECT_EQ(fixtures::error_text(venue->subscribe_trades(Symbol::make("NOPE", "USDT"))),
            "exchange error (code 2): unknown currency pair NOPE_USDT");
  EXPECT_EQ(venue->public_stream().keys().size(), 2u);

  const std::vector<EventKind> expected{EventKind::Trade, EventKind::BookSnapshot, EventKind::BookDelta};
  std::vector<Event> first = poll_until(*venue, 3);
  ASSERT_EQ(kinds(first), expected);
  EXPECT_EQ(std::get<TradePrint>(first[0]),
            (TradePrint{btc_usdt(), dec("25000.1"), dec("0.5"), Side::Sell, 1700000000001}));
  const OrderBookSnapshot snapshot{
      btc_usdt(), 100, {{dec("24999.9"), dec("1.5")}}, {{dec("25000.2"), dec("2.25")}}, 1700000000004};
  EXPECT_EQ(std::get<OrderBookSnapshot>(first[1]), snapshot);
  EXPECT_EQ(std::get<BookDelta>(first[2]),
            (BookDelta{btc_usdt(), 101, 102, {{dec("24999.9"), dec("0")}}, {}, 1700000000005}));

  kick("/ws/v4/");
  std::vector<Event> after = poll_until(*venue, 5);
  std::vector<EventKind> replayed{EventKind::Disconnected, EventKind::Reconnected};
  replayed.insert(replayed.end(), expected.begin(), expected.end());
  ASSERT_EQ(kinds(after), replayed);
  EXPECT_EQ(peer_->wait_for("OPEN /ws/v4/ #"), "OPEN /ws/v4/ #2");
  EXPECT_EQ(std::get<OrderBookSnapshot>(after[3]), snapshot);
  EXPECT_TRUE(rest_->requests.empty());
}

TEST_F(GateE2e, PrivateStreamIsSignedAwaitedAndRevived) {
  auto venue = adapter();
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  EXPECT_EQ(peer_->wait_for("SUB /ws/v4/ "), "SUB /ws/v4/ spot.orders ok");
  EXPECT_EQ(peer_->wait_for("SUB /ws/v4/ "), "SUB /ws/v4/ spot.priceorders ok");
  EXPECT_EQ(peer_->wait_for("SUB /ws/v4/ "), "SUB /ws/v4/ spot.balances ok");
  std::optional<std::string> opened = peer_->wait_for("OPEN /ws/v4/ #");
  ASSERT_TRUE(opened);
  const std::string first_connection = opened->substr(std::string("OPEN /ws/v4/ #").size());

  std::vector<Event> first = poll_until(*venue, 2);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  const Order order{"o-" + first_connection,      "t-mine",    btc_usdt(),   Side::Buy,    OrderType::Limit,
                    OrderStatus::PartiallyFilled, dec("0.01"), dec("0.004"), dec("25000"), std::nullopt};
  EXPECT_EQ(std::get<Order>(first[0]), order);
  EXPECT_EQ(std::get<std::vector<Balance>>(first[1]), (std::vector<Balance>{{"USDT", dec("900"), dec("100")}}));

  ASSERT_TRUE(venue->keepalive_user_data().ok());
  std::optional<std::string> ping;
  do ping = peer_->wait_for("MSG /ws/v4/ ");
  while (ping && ping->find("spot.ping") == std::string::npos);
  ASSERT_TRUE(ping);
  EXPECT_NE(ping->find(R"("channel":"spot.ping"})"), std::string::npos) << *ping;
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());

  kick("/ws/v4/");
  std::vector<Event> after = poll_until(*venue, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_NE(std::get<Order>(after[2]).id, order.id);
  EXPECT_EQ(peer_->wait_for("SUB /ws/v4/ "), "SUB /ws/v4/ spot.orders ok");
  EXPECT_EQ(peer_->wait_for("SUB /ws/v4/ "), "SUB /ws/v4/ spot.priceorders ok");
  EXPECT_EQ(peer_->wait_for("SUB /ws/v4/ "), "SUB /ws/v4/ spot.balances ok");

  // A wrong secret is refused by the venue and reported, not left silent.
  auto refused = adapter(MarketKind::Spot, "wrong");
  const Status status = refused->subscribe_user_data();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().to_string(), "authentication failed: Signature mismatch");
  EXPECT_EQ(peer_->wait_for("SUB /ws/v4/ "), "SUB /ws/v4/ spot.orders bad");
  EXPECT_TRUE(rest_->requests.empty());
}

OrderRequest limit_sell(std::string client_id) {
  OrderRequest r;
  r.symbol = btc_usdt();
  r.side = Side::Sell;
  r.order_type = OrderType::Limit;
  r.quantity = dec("0.0100");
  r.price = dec("25000.50");
  r.client_order_id = std::move(client_id);
  return r;
}

TEST_F(GateE2e, OrderApiLogsInSkipsTheAcknowledgementAndLogsInAgainAfterAClose) {
  auto venue = adapter();
  Result<Order> placed = venue->place_order_ws(limit_sell("c1"));
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(*placed, (Order{"gt-777", "t-c1", btc_usdt(), Side::Sell, OrderType::Limit, OrderStatus::New, dec("0.01"),
                            dec("0"), dec("25000.5"), std::nullopt}));
  EXPECT_EQ(peer_->wait_for("LOGIN /ws/v4/ "), "LOGIN /ws/v4/ ok");
  EXPECT_EQ(peer_->wait_for("REQ /ws/v4/ "), "REQ /ws/v4/ spot.order_place");

  Result<Order> refused = venue->place_order_ws(limit_sell("reject-me"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "order rejected by exchange (code BALANCE_NOT_ENOUGH): Not enough balance");
  ASSERT_TRUE(venue->cancel_order_ws(btc_usdt(), "gt-777").ok());
  EXPECT_EQ(peer_->wait_for("REQ /ws/v4/ "), "REQ /ws/v4/ spot.order_place");
  EXPECT_EQ(peer_->wait_for("REQ /ws/v4/ "), "REQ /ws/v4/ spot.order_cancel");
  EXPECT_FALSE(peer_->wait_for("LOGIN /ws/v4/ ", 100ms));

  kick("/ws/v4/");
  // The peer has closed the connection: the next request sees it, opens a
  // new one and logs in again.
  Result<Order> again = venue->place_order_ws(limit_sell("c2"));
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(peer_->wait_for("LOGIN /ws/v4/ "), "LOGIN /ws/v4/ ok");
  EXPECT_TRUE(rest_->requests.empty());
}

}  // namespace
}  // namespace rr
