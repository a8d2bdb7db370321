// The Upbit adapter over the real transports, against loopback stand-ins for
// the venue: its public stream on the real WebSocket connector, and its REST
// API on the real HTTP client, where the stand-in checks every token as the
// venue documents it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/http_client.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/upbit/upbit.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::kinds;

constexpr const char* kKey = "e2e-access";
constexpr const char* kSecret = "e2e-secret";

const Symbol kBtc = Symbol::make("BTC", "KRW");
const Symbol kEth = Symbol::make("ETH", "KRW");

// ---- the public stream ---------------------------------------------------------

class UpbitStreamE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("upbit_peer.py"), "--stream"}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override { clear_proxy_env(env_); }

  static std::string base() { return "ws://127.0.0.1:" + std::to_string(peer_->port()); }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
};

TEST_F(UpbitStreamE2e, OneMessageCarriesEverySubscriptionAndIsSentAgainAfterAClose) {
  auto h = fixtures::make_venue<upbit::Upbit>({}, upbit::Endpoints{"http://127.0.0.1:9", base() + "/websocket/v1"});
  auto now = std::make_shared<int64_t>(fixtures::kNow);
  h->state().clock = [now] { return *now; };
  h->state().steady = [now] { return *now; };
  h->state().install_connector(std::make_unique<WsClientConnector>());

  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  EXPECT_EQ(peer_->wait_for("OPEN /websocket/v1 #"), "OPEN /websocket/v1 #1");
  EXPECT_EQ(
      peer_->wait_for("MSG /websocket/v1 "),
      R"(MSG /websocket/v1 [{"ticket":"vara-1700000000000"},{"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true},)"
      R"({"format":"DEFAULT"}])");
  std::vector<Event> first = poll_until(*h.adapter, 1);
  ASSERT_EQ(kinds(first), std::vector<EventKind>{EventKind::Trade});
  EXPECT_EQ(std::get<TradePrint>(first[0]),
            (TradePrint{kBtc, dec("50000000"), dec("0.0125"), Side::Buy, 1700000000000}));

  // The second subscribe message replaces the first on the venue, so it lists both.
  *now += 1;
  ASSERT_TRUE(h->subscribe_book(kEth).ok());
  const std::string both =
      R"([{"ticket":"vara-1700000000001"},{"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true},)"
      R"({"type":"orderbook","codes":["KRW-ETH"]},{"format":"DEFAULT"}])";
  EXPECT_EQ(peer_->wait_for("MSG /websocket/v1 "), "MSG /websocket/v1 " + both);
  std::vector<Event> second = poll_until(*h.adapter, 2);
  ASSERT_EQ(kinds(second), (std::vector<EventKind>{EventKind::Trade, EventKind::BookSnapshot}));
  const OrderBookSnapshot book{kEth,
                               0,
                               {{dec("3000"), dec("1.25")}, {dec("2999.5"), dec("0.75")}},
                               {{dec("3001"), dec("0.5")}, {dec("3002"), dec("1")}},
                               1700000000200};
  EXPECT_EQ(std::get<OrderBookSnapshot>(second[1]), book);

  // A quiet connection is kept open with the venue's ping; its answer gives no event.
  *now += upbit::Upbit::kPingAfterMs;
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(peer_->wait_for("MSG /websocket/v1 "), "MSG /websocket/v1 PING");

  WsClientConnector kicker;
  ASSERT_TRUE(kicker.connect(base() + "/kick/websocket/v1").ok());
  ASSERT_EQ(peer_->wait_for("KICKED /websocket/v1 "), "KICKED /websocket/v1 1");
  std::vector<Event> after = poll_until(*h.adapter, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected, EventKind::Trade,
                                                  EventKind::BookSnapshot}));
  EXPECT_EQ(peer_->wait_for("OPEN /websocket/v1 #"), "OPEN /websocket/v1 #2");
  EXPECT_EQ(peer_->wait_for("MSG /websocket/v1 "), "MSG /websocket/v1 " + both);
  EXPECT_EQ(std::get<OrderBookSnapshot>(after[3]), book);
  EXPECT_TRUE(h.script->requests.empty());
}

// ---- REST ----------------------------------------------------------------------

class UpbitRestE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new Server({script("upbit_peer.py"), "--rest", "--key", kKey, "--secret", kSecret});
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override { clear_proxy_env(env_); }

  std::unique_ptr<upbit::Upbit> adapter() {
    auto client = build_http_client(TransportConfig{});
    EXPECT_TRUE(client.ok());
    Credentials credentials = fixtures::credentials(kKey, kSecret);
    return std::make_unique<upbit::Upbit>(
        std::move(client).value(), TransportConfig{}, credentials,
        upbit::Endpoints{"http://127.0.0.1:" + std::to_string(peer_->port()), "ws://127.0.0.1:9"});
  }

  // The request line the peer saw, and its verdict on the token.
  static void expect_signed(const std::string& request) {
    EXPECT_EQ(peer_->wait_for("REQ "), "REQ " + request);
    EXPECT_EQ(peer_->wait_for("AUTH "), "AUTH ok");
  }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
};

TEST_F(UpbitRestE2e, TheVenuesOwnHashOfEveryRequestMatchesTheToken) {
  auto venue = adapter();

  Result<Ticker> ticker = venue->ticker(kEth);
  ASSERT_TRUE(ticker.ok()) << ticker.error().to_string();
  EXPECT_EQ(ticker->last, dec("3000.5"));
  EXPECT_EQ(peer_->wait_for("REQ "), "REQ GET /v1/ticker?markets=KRW-ETH");

  Result<std::vector<Balance>> balances = venue->balances();
  ASSERT_TRUE(balances.ok()) << balances.error().to_string();
  EXPECT_EQ(*balances, (std::vector<Balance>{{"KRW", dec("1000000.5"), dec("0")}, {"ETH", dec("2"), dec("0.5")}}));
  expect_signed("GET /v1/accounts");

  OrderRequest sell;
  sell.symbol = kBtc;
  sell.side = Side::Sell;
  sell.order_type = OrderType::Limit;
  sell.quantity = dec("0.50");
  sell.price = dec("3000");
  sell.time_in_force = TimeInForce::Ioc;
  sell.client_order_id = "cid-1&x=\"y\"";
  Result<Order> placed = venue->place_order(sell);
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(placed->id, "placed-1");
  EXPECT_EQ(placed->client_order_id, "cid-1&x=\"y\"");
  EXPECT_EQ(placed->status, OrderStatus::New);
  expect_signed("POST /v1/orders");

  sell.client_order_id = "reject-me";
  EXPECT_EQ(venue->place_order(sell).error().to_string(), "insufficient balance");
  expect_signed("POST /v1/orders");

  ASSERT_TRUE(venue->cancel_order(kBtc, "a/b&c").ok());
  expect_signed("DELETE /v1/order?uuid=a%2Fb%26c");

  Result<Order> queried = venue->query_order(kBtc, "q-1");
  ASSERT_TRUE(queried.ok()) << queried.error().to_string();
  EXPECT_EQ(queried->status, OrderStatus::PartiallyFilled);
  EXPECT_EQ(queried->filled_quantity, dec("0.2"));
  expect_signed("GET /v1/order?uuid=q-1");
  EXPECT_EQ(venue->query_order(kBtc, "gone").error().to_string(), "not found: no such order");
  expect_signed("GET /v1/order?uuid=gone");

  Result<std::vector<Order>> open = venue->open_orders(std::nullopt);
  ASSERT_TRUE(open.ok()) << open.error().to_string();
  ASSERT_EQ(open->size(), 102u);
  EXPECT_EQ(open->back().symbol, kEth);
  expect_signed("GET /v1/orders/open?state=wait&page=1&limit=100");
  expect_signed("GET /v1/orders/open?state=wait&page=2&limit=100");
  // The row before page 2, read on its own: the listing did not move.
  expect_signed("GET /v1/orders/open?state=wait&page=100&limit=1");
  EXPECT_FALSE(peer_->wait_for("REQ ", 100ms));
}

}  // namespace
}  // namespace rr
