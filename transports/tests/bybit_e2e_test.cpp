// The Bybit adapter over the real WebSocket connector, against a loopback
// stand-in for the venue's public stream, private stream and trade API.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/bybit/bybit.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::kinds;

constexpr const char* kKey = "e2e-key";
constexpr const char* kSecret = "e2e-secret";

Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

class BybitE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("bybit_peer.py"), "--key", kKey, "--secret", kSecret}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override { clear_proxy_env(env_); }

  // An adapter whose streams all lead to the peer; no REST request is expected.
  std::unique_ptr<bybit::Bybit> adapter(MarketKind market = MarketKind::Spot) {
    auto h = fixtures::make_venue<bybit::Bybit>(
        {.market = market, .credentials = fixtures::credentials(kKey, kSecret), .clock_ms = std::nullopt},
        bybit::Endpoints{"http://127.0.0.1:9", base()});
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

TEST_F(BybitE2e, PublicStreamDeliversEventsAndIsReplayedAfterThePeerCloses) {
  auto venue = adapter();
  ASSERT_TRUE(venue->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(venue->subscribe_book(btc_usdt()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN /v5/public/spot #"), "OPEN /v5/public/spot #1");
  const std::string trade_sub = R"(MSG /v5/public/spot {"op":"subscribe","args":["publicTrade.BTCUSDT"]})";
  const std::string book_sub = R"(MSG /v5/public/spot {"op":"subscribe","args":["orderbook.50.BTCUSDT"]})";
  EXPECT_EQ(peer_->wait_for("MSG /v5/public/spot "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /v5/public/spot "), book_sub);

  // The subscription replies carry no topic and give no event; the two trades
  // of one message come in order, then the book snapshot and its delta.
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
                                   1700000000004};
  const BookDelta delta{btc_usdt(),   101, 101, {{dec("24999.8"), dec("0")}}, {{dec("25000.3"), dec("1")}},
                        1700000000005};
  EXPECT_EQ(std::get<OrderBookSnapshot>(first[2]), snapshot);
  EXPECT_EQ(std::get<BookDelta>(first[3]), delta);

  kick("/v5/public/spot");
  // The close is reported, a new connection to the same URL is made at once
  // and both subscriptions are sent again in order; the peer answers them.
  std::vector<Event> after = poll_until(*venue, 6);
  std::vector<EventKind> replayed{EventKind::Disconnected, EventKind::Reconnected};
  replayed.insert(replayed.end(), expected.begin(), expected.end());
  ASSERT_EQ(kinds(after), replayed);
  EXPECT_EQ(peer_->wait_for("OPEN /v5/public/spot #"), "OPEN /v5/public/spot #2");
  EXPECT_EQ(peer_->wait_for("MSG /v5/public/spot "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /v5/public/spot "), book_sub);
  EXPECT_EQ(std::get<OrderBookSnapshot>(after[4]), snapshot);
  EXPECT_EQ(std::get<BookDelta>(after[5]), delta);

  // A steady stream reports nothing further.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());
  EXPECT_TRUE(rest_->requests.empty());
}

TEST_F(BybitE2e, PrivateStreamAuthenticatesSubscribesAndIsRevived) {
  auto venue = adapter(MarketKind::UsdMFutures);
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  EXPECT_EQ(peer_->wait_for("OPEN /v5/private #"), "OPEN /v5/private #1");
  // The peer checks the key, the expiry and the signature over it.
  EXPECT_EQ(peer_->wait_for("AUTH /v5/private "), "AUTH /v5/private ok #1");
  EXPECT_EQ(peer_->wait_for("MSG /v5/private {\"op\":\"subscribe\""),
            R"(MSG /v5/private {"op":"subscribe","args":["order","wallet"]})");

  std::vector<Event> first = poll_until(*venue, 2);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  Order order;
  order.id = "o-42";
  order.client_order_id = "link-1";
  order.symbol = btc_usdt();
  order.side = Side::Buy;
  order.order_type = OrderType::Limit;
  order.status = OrderStatus::PartiallyFilled;
  order.quantity = dec("0.01");
  order.filled_quantity = dec("0.004");
  order.price = dec("25000");
  order.average_price = dec("25000");
  EXPECT_EQ(std::get<Order>(first[0]), order);
  EXPECT_EQ(std::get<std::vector<Balance>>(first[1]),
            (std::vector<Balance>{{"BTC", dec("0.5"), dec("0.1")}, {"USDT", dec("900"), dec("100")}}));

  ASSERT_TRUE(venue->keepalive_user_data().ok());
  EXPECT_EQ(peer_->wait_for("MSG /v5/private {\"op\":\"ping\""), R"(MSG /v5/private {"op":"ping"})");
  // The pong has no topic and gives no event.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());

  kick("/v5/private");
  // A new connection authenticates afresh and subscribes again; its order
  // tells which connection it came over.
  std::vector<Event> after = poll_until(*venue, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_EQ(std::get<Order>(after[2]).client_order_id, "link-2");
  EXPECT_EQ(peer_->wait_for("OPEN /v5/private #"), "OPEN /v5/private #2");
  EXPECT_EQ(peer_->wait_for("AUTH /v5/private "), "AUTH /v5/private ok #1");
  EXPECT_TRUE(rest_->requests.empty());
}

OrderRequest limit_buy(std::string client_id) {
  OrderRequest r;
  r.symbol = btc_usdt();
  r.side = Side::Buy;
  r.order_type = OrderType::Limit;
  r.quantity = dec("0.0100");
  r.price = dec("25000.50");
  r.client_order_id = std::move(client_id);
  return r;
}

TEST_F(BybitE2e, TradeApiAuthenticatesOnceAndPairsEachReplyByReqId) {
  auto venue = adapter(MarketKind::UsdMFutures);
  Result<Order> placed = venue->place_order_ws(limit_buy("cid-1"));
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  // Not the decoys sent before it: the same id as a number, the next id.
  EXPECT_EQ(placed->id, "bb-777");
  EXPECT_EQ(placed->client_order_id, "cid-1");
  EXPECT_EQ(placed->symbol, btc_usdt());
  EXPECT_EQ(placed->quantity, dec("0.01"));
  EXPECT_EQ(placed->price, dec("25000.5"));
  EXPECT_EQ(placed->status, OrderStatus::New);
  EXPECT_EQ(peer_->wait_for("OPEN /v5/trade #"), "OPEN /v5/trade #1");
  EXPECT_EQ(peer_->wait_for("AUTH /v5/trade "), "AUTH /v5/trade ok #1");
  std::optional<std::string> sent = peer_->wait_for("MSG /v5/trade {\"args\"");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->find(R"(MSG /v5/trade {"args":[{"category":"linear","orderLinkId":"cid-1","orderType":"Limit",)"
                       R"("price":"25000.5","qty":"0.01","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"}],)"
                       R"("header":{"X-BAPI-RECV-WINDOW":"5000","X-BAPI-TIMESTAMP":")"),
            0u)
      << *sent;
  EXPECT_NE(sent->find(R"("op":"order.create","reqId":")"), std::string::npos) << *sent;
  // The header's timestamp is the reqId.
  EXPECT_EQ(peer_->wait_for("REQ /v5/trade "), "REQ /v5/trade ok");

  // A refusal on the same connection: the venue's code and text, as given.
  Result<Order> refused = venue->place_order_ws(limit_buy("reject-me"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::OrderRejected);
  EXPECT_EQ(refused.error().code, "170131");
  EXPECT_EQ(refused.error().message, "Insufficient balance.");
  sent = peer_->wait_for("MSG /v5/trade {\"args\"");
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find(R"("orderLinkId":"reject-me")"), std::string::npos) << *sent;
  EXPECT_EQ(peer_->wait_for("REQ /v5/trade "), "REQ /v5/trade ok");

  // A request refused before sending leaves the connection as it was.
  OrderRequest post_only_ioc = limit_buy("never-sent");
  post_only_ioc.post_only = true;
  post_only_ioc.time_in_force = TimeInForce::Ioc;
  EXPECT_EQ(venue->place_order_ws(post_only_ioc).error().code, "unsupported");

  ASSERT_TRUE(venue->cancel_order_ws(btc_usdt(), "bb-777").ok());
  sent = peer_->wait_for("MSG /v5/trade {\"args\"");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->find(R"(MSG /v5/trade {"args":[{"category":"linear","orderId":"bb-777","symbol":"BTCUSDT"}],)"), 0u)
      << *sent;
  EXPECT_NE(sent->find(R"("op":"order.cancel")"), std::string::npos) << *sent;
  EXPECT_EQ(peer_->wait_for("REQ /v5/trade "), "REQ /v5/trade ok");

  // One connection, authenticated once, for all of it; every decoy skipped.
  EXPECT_EQ(venue->trade_channel().replies_owed(), 0u);
  EXPECT_FALSE(peer_->wait_for("AUTH /v5/trade ", 100ms));
  EXPECT_FALSE(peer_->wait_for("OPEN /v5/trade ", 100ms));
  EXPECT_TRUE(rest_->requests.empty());
}

}  // namespace
}  // namespace rr
