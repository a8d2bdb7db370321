// The OKX adapter over the real WebSocket connector, against a loopback
// stand-in for the venue's public stream, private stream and order entry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/okx/okx.hpp"

namespace rr::okx {
namespace {

using namespace nettest;
using fixtures::kinds;

constexpr const char* kKey = "e2e-key";
constexpr const char* kPassphrase = "e2e-phrase";
constexpr const char* kSecret = "e2e-secret";

Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

class OkxE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new Server({script("okx_peer.py"), "--key", kKey, "--passphrase", kPassphrase, "--secret", kSecret});
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override { clear_proxy_env(env_); }

  // An adapter on the real clock whose streams lead to the peer; REST goes to a recording fake.
  std::unique_ptr<Okx> adapter(MarketKind market, std::string_view passphrase = kPassphrase) {
    Credentials credentials = fixtures::credentials(kKey, kSecret);
    credentials.passphrase = SecretString(passphrase);
    auto h =
        fixtures::make_venue<Okx>({.market = market, .credentials = std::move(credentials), .clock_ms = std::nullopt},
                                  Endpoints{"http://127.0.0.1:9", base() + "/ws/v5/public", base() + "/ws/v5/private",
                                            base() + "/ws/v5/business"});
    rest_ = h.script;
    h->state().install_connector(std::make_unique<WsClientConnector>());
    return std::move(h.adapter);
  }

  static std::string base() { return "ws://127.0.0.1:" + std::to_string(peer_->port()); }

  static void kick(const std::string& path) { ASSERT_TRUE(nettest::kick(*peer_, path)); }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
  std::shared_ptr<fixtures::TransportScript> rest_;
};

// The book's events, or all the others, in order: the REST book comes off the
// polling thread, so where it falls among the others is not fixed.
std::vector<Event> only(const std::vector<Event>& events, bool book) {
  std::vector<Event> out;
  for (const Event& event : events) {
    const bool is_book = std::holds_alternative<OrderBookSnapshot>(event) || std::holds_alternative<BookDelta>(event);
    if (book == is_book) out.push_back(event);
  }
  return out;
}

// OKX's book channel sends no first snapshot now ("Delist initial snapshot and
// checksum field in order book channels", www.okx.com/docs-v5/log_en: "please
// use the GET / Order book endpoint to get the snapshot data, and use
// seqId/prevSeqId to verify the data accuracy"): the book starts from the REST
// book, fetched off the polling thread, and the updates follow it in order.
TEST_F(OkxE2e, PublicStreamDeliversEventsAndIsReplayedAfterThePeerCloses) {
  auto venue = adapter(MarketKind::Spot);
  const std::string book_reply =
      R"({"code":"0","msg":"","data":[{"asks":[["25000.2","2.25","0","3"]],)"
      R"("bids":[["24999.9","1.5","0","1"],["24999.8","3","0","2"]],"ts":"1700000000004","seqId":100}]})";
  rest_->reply(200, book_reply).reply(200, book_reply);
  ASSERT_TRUE(venue->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(venue->subscribe_book(btc_usdt()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN /ws/v5/public #"), "OPEN /ws/v5/public #1");
  const std::string trade_sub =
      R"(MSG /ws/v5/public {"op":"subscribe","args":[{"channel":"trades","instId":"BTC-USDT"}]})";
  const std::string book_sub =
      R"(MSG /ws/v5/public {"op":"subscribe","args":[{"channel":"books","instId":"BTC-USDT"}]})";
  EXPECT_EQ(peer_->wait_for("MSG /ws/v5/public "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /ws/v5/public "), book_sub);

  // Acknowledgements give no event; then two trades, and the book: the REST
  // book, then the update after it (the one it already holds is dropped).
  const OrderBookSnapshot snapshot{btc_usdt(),
                                   100,
                                   {{dec("24999.9"), dec("1.5")}, {dec("24999.8"), dec("3")}},
                                   {{dec("25000.2"), dec("2.25")}},
                                   1700000000004};
  const BookDelta delta{btc_usdt(),   101, 104, {{dec("24999.8"), dec("0")}}, {{dec("25000.3"), dec("1")}},
                        1700000000005};
  std::vector<Event> first = poll_until(*venue, 4);
  ASSERT_EQ(first.size(), 4u);
  const std::vector<Event> trades = only(first, false);
  ASSERT_EQ(kinds(trades), (std::vector<EventKind>{EventKind::Trade, EventKind::Trade}));
  EXPECT_EQ(std::get<TradePrint>(trades[0]),
            (TradePrint{btc_usdt(), dec("25000.10"), dec("0.5"), Side::Sell, 1700000000000}));
  const std::vector<Event> book = only(first, true);
  ASSERT_EQ(kinds(book), (std::vector<EventKind>{EventKind::BookSnapshot, EventKind::BookDelta}));
  EXPECT_EQ(std::get<OrderBookSnapshot>(book[0]), snapshot);
  EXPECT_EQ(std::get<BookDelta>(book[1]), delta);
  ASSERT_EQ(rest_->received(), 1u);
  EXPECT_EQ(rest_->requests[0].url, "http://127.0.0.1:9/api/v5/market/books?instId=BTC-USDT&sz=400");

  // After the reconnect the book starts again from a new REST book.
  kick("/ws/v5/public");
  std::vector<Event> after = poll_until(*venue, 6);
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(kinds(only(after, false)), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                               EventKind::Trade, EventKind::Trade}));
  const std::vector<Event> book_again = only(after, true);
  ASSERT_EQ(kinds(book_again), (std::vector<EventKind>{EventKind::BookSnapshot, EventKind::BookDelta}));
  EXPECT_EQ(std::get<BookDelta>(book_again[1]), delta);
  EXPECT_EQ(peer_->wait_for("OPEN /ws/v5/public #"), "OPEN /ws/v5/public #2");
  EXPECT_EQ(peer_->wait_for("MSG /ws/v5/public "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /ws/v5/public "), book_sub);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());
  EXPECT_EQ(rest_->received(), 2u);
}

TEST_F(OkxE2e, PrivateStreamLogsInSubscribesAndIsRevived) {
  auto venue = adapter(MarketKind::UsdMFutures);
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  // The peer checked key, passphrase, time and signature before the subscription left.
  EXPECT_EQ(peer_->wait_for("LOGIN /ws/v5/private "), "LOGIN /ws/v5/private ok");
  EXPECT_EQ(
      peer_->wait_for("MSG /ws/v5/private {\"op\":\"subscribe\""),
      R"(MSG /ws/v5/private {"op":"subscribe","args":[{"channel":"orders","instType":"SWAP"},{"channel":"account"}]})");

  // The algo orders' channel on the logged-in business stream.
  EXPECT_EQ(peer_->wait_for("LOGIN /ws/v5/business "), "LOGIN /ws/v5/business ok");
  EXPECT_EQ(peer_->wait_for("MSG /ws/v5/business {\"op\":\"subscribe\""),
            R"(MSG /ws/v5/business {"op":"subscribe","args":[{"channel":"orders-algo","instType":"SWAP"}]})");

  // The two connections' events keep no order between them.
  std::vector<Event> both = poll_until(*venue, 3);
  std::vector<Event> first, algo;
  for (Event& event : both) {
    const Order* update = std::get_if<Order>(&event);
    (update != nullptr && update->id.starts_with("trigger:") ? algo : first).push_back(std::move(event));
  }
  ASSERT_EQ(algo.size(), 1u);
  EXPECT_EQ(std::get<Order>(algo[0]).id, "trigger:a-1");
  EXPECT_EQ(std::get<Order>(algo[0]).status, OrderStatus::New);
  EXPECT_EQ(std::get<Order>(algo[0]).order_type, OrderType::StopMarket);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  const Order& order = std::get<Order>(first[0]);
  EXPECT_EQ(order.symbol, btc_usdt());
  EXPECT_EQ(order.status, OrderStatus::PartiallyFilled);
  EXPECT_EQ(order.quantity, dec("3"));
  EXPECT_EQ(std::get<std::vector<Balance>>(first[1]),
            (std::vector<Balance>{{"BTC", dec("0.5"), dec("0.1")}, {"USDT", dec("900"), dec("100")}}));

  ASSERT_TRUE(venue->keepalive_user_data().ok());
  EXPECT_EQ(peer_->wait_for("MSG /ws/v5/private ping"), "MSG /ws/v5/private ping");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());  // the pong is no event

  kick("/ws/v5/private");
  std::vector<Event> after = poll_until(*venue, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_EQ(std::get<Order>(after[2]).client_order_id, "c-2");
  EXPECT_EQ(peer_->wait_for("LOGIN /ws/v5/private "), "LOGIN /ws/v5/private ok");
  EXPECT_TRUE(peer_->wait_for("MSG /ws/v5/private {\"op\":\"subscribe\""));

  // The business stream is revived on its own.
  kick("/ws/v5/business");
  std::vector<Event> revived = poll_until(*venue, 3);
  ASSERT_EQ(kinds(revived),
            (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected, EventKind::OrderUpdate}));
  EXPECT_EQ(std::get<Order>(revived[2]).id, "trigger:a-2");
  EXPECT_EQ(peer_->wait_for("LOGIN /ws/v5/business "), "LOGIN /ws/v5/business ok");
}

TEST_F(OkxE2e, AWrongPassphraseIsRefusedWithTheVenuesText) {
  auto venue = adapter(MarketKind::Spot, "not-it");
  Status subscribed = venue->subscribe_user_data();
  ASSERT_FALSE(subscribed.ok());
  EXPECT_EQ(subscribed.error().to_string(), "authentication failed: Login failed.");
  EXPECT_EQ(peer_->wait_for("LOGIN /ws/v5/private "), "LOGIN /ws/v5/private bad");
  EXPECT_FALSE(peer_->wait_for("MSG /ws/v5/private {\"op\":\"subscribe\"", 200ms));
}

TEST_F(OkxE2e, OrderEntryLogsInOnceAndPairsEachReplyById) {
  auto venue = adapter(MarketKind::UsdMFutures);
  rest_->reply(200, R"({"code":"0","msg":"","data":[{"instId":"BTC-USDT-SWAP","instIdCode":20010}]})");
  OrderRequest request;
  request.symbol = btc_usdt();
  request.side = Side::Buy;
  request.order_type = OrderType::Limit;
  request.quantity = dec("2");
  request.price = dec("25000.50");
  request.client_order_id = "cid-1";
  Result<Order> placed = venue->place_order_ws(request);
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(placed->id, "okx-777");
  EXPECT_EQ(placed->client_order_id, "cid-1");
  EXPECT_EQ(placed->price, dec("25000.5"));
  EXPECT_EQ(peer_->wait_for("LOGIN /ws/v5/private "), "LOGIN /ws/v5/private ok");
  std::optional<std::string> sent = peer_->wait_for("MSG /ws/v5/private {\"args\"");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->find(R"(MSG /ws/v5/private {"args":[{"clOrdId":"cid-1","instId":"BTC-USDT-SWAP","instIdCode":20010,)"
                       R"("ordType":"limit","px":"25000.5","side":"buy","sz":"2","tdMode":"cross"}],"id":")"),
            0u)
      << *sent;
  EXPECT_EQ(peer_->wait_for("REQ /ws/v5/private "), "REQ /ws/v5/private ok");

  request.client_order_id = "reject-me";
  Result<Order> refused = venue->place_order_ws(request);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "order rejected by exchange (code 51008): Insufficient balance");

  ASSERT_TRUE(venue->cancel_order_ws(btc_usdt(), "okx-777").ok());
  sent = peer_->wait_for("MSG /ws/v5/private {\"args\":[{\"instId\"");
  ASSERT_TRUE(sent);
  EXPECT_EQ(
      sent->find(R"(MSG /ws/v5/private {"args":[{"instId":"BTC-USDT-SWAP","instIdCode":20010,"ordId":"okx-777"}],)"),
      0u)
      << *sent;
  // One login, one instrument lookup, every decoy skipped.
  EXPECT_FALSE(peer_->wait_for("LOGIN /ws/v5/private ", 100ms));
  EXPECT_EQ(rest_->requests.size(), 1u);
  EXPECT_EQ(venue->order_channel().replies_owed(), 0u);
}

}  // namespace
}  // namespace rr::okx
