// The Kraken adapter over the real WebSocket connector, against a loopback
// stand-in for the venue's spot v2 public and authenticated streams and
// the Unified WebSocket's public and private endpoints.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/kraken/kraken.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::kinds;
using kraken::Kraken;

constexpr const char* kKey = "e2e-key";
// base64 of "e2e-secret-bytes"
constexpr const char* kSecret = "ZTYwNPUjA8OlhW3yjDScwd==";
// The peer gets this token on its command line and the adapter gets it from the scripted REST
// reply. The peer's "AUTH ... ok" lines depend on the two being equal.
constexpr const char* kToken = "WS-TOKEN-1";

Symbol btc_usd() { return Symbol::make("BTC", "USD"); }

// The peer lives for the whole suite while adapters live for one test. Its numbering of private
// connections shows up in order ids such as "OA-1", so the order of the tests matters: one that
// opens a private stream earlier would shift those ids.
class KrakenE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("kraken_peer.py"), "--token", kToken}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  // Clears the proxy variables before any connector is used, so that loopback traffic goes
  // straight to the peer.
  void SetUp() override { clear_proxy_env(env_); }

  // An adapter whose streams all lead to the peer; REST (the token) is scripted.
  std::unique_ptr<Kraken> adapter(MarketKind market = MarketKind::Spot) {
    const std::string ws = base();
    auto h = fixtures::make_venue<Kraken>(
        {.market = market, .credentials = fixtures::credentials(kKey, kSecret), .clock_ms = std::nullopt},
        kraken::Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9", ws + "/public/v2", ws + "/private/v2",
                          ws + "/uws/public", ws + "/uws/private"});
    // Kept so that tests can queue token replies and count REST requests. It is null until
    // adapter() has run.
    rest_ = h.script;
    // Must precede the first subscription or order, since the adapter opens its streams through
    // this connector.
    h->state().install_connector(std::make_unique<WsClientConnector>());
    // The adapter is a member of the local harness, so it is not moved implicitly on return.
    // Without std::move the unique_ptr would have to be copied, which does not compile.
    return std::move(h.adapter);
  }

  // Call it after adapter(), which sets rest_. The count is the number of token requests the test
  // expects: two where a stream is revived, one where the token is reused.
  void script_tokens(int count) {
    // With kToken filled in, each reply reads
    // {"error":[],"result":{"token":"WS-TOKEN-1","expires":900}}.
    for (int i = 0; i < count; ++i)
      rest_->reply(200, std::string(R"({"error":[],"result":{"token":")") + kToken + R"(","expires":900}})");
  }

  static std::string base() { return "ws://127.0.0.1:" + std::to_string(peer_->port()); }

  static std::vector<Event> poll_until(Kraken& venue, size_t want, std::chrono::milliseconds timeout = 20s) {
    std::vector<Event> all;
    const auto deadline = nettest::Clock::now() + timeout;
    // Ends when enough events are in or the deadline passes. A timeout is not reported here; the
    // caller sees it as a list of kinds that is too short.
    while (all.size() < want && nettest::Clock::now() < deadline) {
      for (Event& e : venue.poll_events()) all.push_back(std::move(e));
      std::this_thread::sleep_for(2ms);
    }
    return all;
  }

  static void kick(const std::string& path) {
    WsClientConnector connector;
    auto handle = connector.connect(base() + "/kick" + path);
    ASSERT_TRUE(handle.ok());
    // Any count after the path is accepted, so this shows that the peer handled the kick but not
    // how many connections it closed. A failed ASSERT returns from this helper only.
    ASSERT_TRUE(peer_->wait_for("KICKED " + path + " "));
  }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
  std::shared_ptr<fixtures::TransportScript> rest_;
};

TEST_F(KrakenE2e, SpotPublicStreamDeliversEventsAndIsReplayedAfterThePeerCloses) {
  auto venue = adapter();
  ASSERT_TRUE(venue->subscribe_trades(btc_usd()).ok());
  ASSERT_TRUE(venue->subscribe_book(btc_usd()).ok());
  const std::string trade_sub =
      R"(MSG /public/v2 {"method":"subscribe","params":{"channel":"trade","symbol":["BTC/USD"]}})";
  const std::string book_sub =
      R"(MSG /public/v2 {"method":"subscribe","params":{"channel":"book","symbol":["BTC/USD"]}})";
  // The whole message is the search text, so the peer must have received exactly this JSON, with
  // its keys in this order.
  EXPECT_EQ(peer_->wait_for(trade_sub), trade_sub);
  EXPECT_EQ(peer_->wait_for(book_sub), book_sub);

  const std::vector<EventKind> expected{EventKind::Trade, EventKind::BookSnapshot, EventKind::BookDelta};
  std::vector<Event> first = poll_until(*venue, 3);
  ASSERT_EQ(kinds(first), expected);
  // The peer's times are the pages' RFC 3339 texts ("2023-09-25T07:49:37.708706Z").
  constexpr int64_t kTime = 1695628177708;
  // Times are cut to whole milliseconds: 07:49:37.708706 becomes 1695628177708, and the last 706
  // microseconds are dropped.
  EXPECT_EQ(std::get<TradePrint>(first[0]), (TradePrint{btc_usd(), dec("27000.1"), dec("0.5"), Side::Sell, kTime}));
  // The streamed snapshot is expected with sequence 0 and time 0, while the delta after it carries
  // the peer's time.
  EXPECT_EQ(std::get<OrderBookSnapshot>(first[1]),
            (OrderBookSnapshot{btc_usd(), 0, {{dec("26999.9"), dec("1.5")}}, {{dec("27000.2"), dec("2")}}, 0}));
  // The delta names the snapshot's bid at 26999.9 with quantity 0. The zero must reach the caller
  // as it is, because it is what tells a book to drop that level.
  EXPECT_EQ(std::get<BookDelta>(first[2]), (BookDelta{btc_usd(), 0, 0, {{dec("26999.9"), dec("0")}}, {}, kTime}));

  kick("/public/v2");
  // Five events are Disconnected, Reconnected and the three market events again.
  std::vector<Event> after = poll_until(*venue, 5);
  std::vector<EventKind> replayed{EventKind::Disconnected, EventKind::Reconnected};
  replayed.insert(replayed.end(), expected.begin(), expected.end());
  ASSERT_EQ(kinds(after), replayed);
  // The first copy of this line was already taken by the earlier wait, so a match now means the
  // adapter sent the subscription a second time.
  EXPECT_EQ(peer_->wait_for(trade_sub), trade_sub);
  EXPECT_EQ(peer_->wait_for(book_sub), book_sub);
  // Gives stray events time to arrive. A subscription replayed twice, for example, would leave
  // extra events for the empty check.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(venue->poll_events().empty());
  // Public streams need no token, so not a single REST request may have been made.
  EXPECT_TRUE(rest_->requests.empty());
}

// Kraken Futures market data on the Unified WebSocket's public endpoint, as
// the derivatives asset class in the v2 form.
TEST_F(KrakenE2e, FuturesPublicStreamOnTheUnifiedWebSocketCarriesTheSubscribedSymbolAndIsReplayed) {
  auto venue = adapter(MarketKind::UsdMFutures);
  // The caller asks for BTC/USDT, the wire carries PF_XBTUSD, and the event must come back as
  // BTC/USDT. The adapter therefore has to remember which symbol was subscribed and not derive one
  // from the venue's name.
  ASSERT_TRUE(venue->subscribe_ticker(Symbol::make("BTC", "USDT")).ok());
  const std::string sub =
      R"(MSG /uws/public {"method":"subscribe","params":{"channel":"ticker","asset_class":"derivatives",)"
      R"("symbol":["PF_XBTUSD"]}})";
  EXPECT_EQ(peer_->wait_for(sub), sub);
  const Ticker ticker{
      Symbol::make("BTC", "USDT"), dec("27000"), dec("26999.5"), dec("27000.5"), dec("1234.5"), 1695628177708};
  std::vector<Event> first = poll_until(*venue, 1);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::Ticker}));
  EXPECT_EQ(std::get<Ticker>(first[0]), ticker);
  kick("/uws/public");
  // Three events: the two connection changes and one ticker from the replayed subscription.
  std::vector<Event> after = poll_until(*venue, 3);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected, EventKind::Ticker}));
  EXPECT_EQ(std::get<Ticker>(after[2]), ticker);
}

// The peer's executions snapshot (one resting buy) and the cancel that names
// the order only: the rest is what the snapshot said.
void check_snapshot_order(const std::vector<Event>& events, const std::string& id) {
  // Callers must have checked the kinds first, since both events are reached by index and std::get
  // without a size check here.
  Order order{id,         "c-1",     btc_usd(),      Side::Buy,   OrderType::Limit, OrderStatus::New,
              dec("0.5"), Decimal(), dec("30000.5"), std::nullopt};
  EXPECT_EQ(std::get<Order>(events[0]), order);
  // Only the status changes between the two comparisons. Price, quantity and client id must
  // survive a cancel message that does not repeat them, so the adapter has to keep the order from
  // the snapshot.
  order.status = OrderStatus::Canceled;
  EXPECT_EQ(std::get<Order>(events[1]), order);
}

TEST_F(KrakenE2e, SpotPrivateStreamSubscribesWithItsTokenAndIsRevivedWithAFreshOne) {
  auto venue = adapter();
  // One token for the first connection and one for the revival. With a single reply the reconnect
  // would have no scripted token to use.
  script_tokens(2);
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  EXPECT_EQ(rest_->requests.size(), 1u);
  // One subscribe_user_data call leads to two authenticated messages on this path, and each wait
  // takes one of the two lines.
  EXPECT_EQ(peer_->wait_for("AUTH /private/v2 "), "AUTH /private/v2 ok");
  EXPECT_EQ(peer_->wait_for("AUTH /private/v2 "), "AUTH /private/v2 ok");

  // Adds the balance to the shared order check. It reads events[2], so it needs at least three
  // events.
  auto check = [](const std::vector<Event>& events, const std::string& id) {
    check_snapshot_order(events, id);
    EXPECT_EQ(std::get<std::vector<Balance>>(events[2]), (std::vector<Balance>{{"BTC", dec("1.25"), Decimal()}}));
  };
  const std::vector<EventKind> expected{EventKind::OrderUpdate, EventKind::OrderUpdate, EventKind::BalanceUpdate};
  std::vector<Event> first = poll_until(*venue, 3);
  ASSERT_EQ(kinds(first), expected);
  check(first, "OA-1");

  // The keepalive must show up as a ping message on the stream itself.
  ASSERT_TRUE(venue->keepalive_user_data().ok());
  EXPECT_EQ(peer_->wait_for("MSG /private/v2 {\"method\":\"ping\""), R"(MSG /private/v2 {"method":"ping"})");

  kick("/private/v2");
  std::vector<Event> after = poll_until(*venue, 5);
  std::vector<EventKind> revived{EventKind::Disconnected, EventKind::Reconnected};
  revived.insert(revived.end(), expected.begin(), expected.end());
  ASSERT_EQ(kinds(after), revived);
  // Skips the two connection events, then expects the same content under "OA-2". The changed id
  // proves that the snapshot came from the new connection.
  check(std::vector<Event>(after.begin() + 2, after.end()), "OA-2");
  // The second request is the fresh token: the revived stream does not reuse the first one.
  EXPECT_EQ(rest_->requests.size(), 2u);
}

// Kraken Futures' account stream on the Unified WebSocket's private
// endpoint, with the token of the spot REST API.
TEST_F(KrakenE2e, FuturesPrivateStreamOnTheUnifiedWebSocketTakesTheSpotTokenAndIsRevived) {
  auto venue = adapter(MarketKind::UsdMFutures);
  script_tokens(2);
  ASSERT_TRUE(venue->subscribe_user_data().ok());
  EXPECT_EQ(peer_->wait_for("AUTH /uws/private "), "AUTH /uws/private ok");
  // No balance event is expected on this stream, so the order check is used without the extra step
  // of the spot test.
  auto check = check_snapshot_order;
  const std::vector<EventKind> expected{EventKind::OrderUpdate, EventKind::OrderUpdate};
  std::vector<Event> first = poll_until(*venue, 2);
  ASSERT_EQ(kinds(first), expected);
  // The id starts again at 1 although the spot test has already used "OA-2", because the peer
  // counts each path separately.
  check(first, "OA-1");
  kick("/uws/private");
  std::vector<Event> after = poll_until(*venue, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::OrderUpdate, EventKind::OrderUpdate}));
  check(std::vector<Event>(after.begin() + 2, after.end()), "OA-2");
  EXPECT_EQ(rest_->requests.size(), 2u);
}

// The values test number formatting. "0.0100" must go out as 0.01, and the price has 20
// significant digits, more than a double can hold, so passing it through floating point would
// change it.
OrderRequest limit_buy(std::string client_id) {
  OrderRequest r;
  r.symbol = btc_usd();
  r.side = Side::Buy;
  r.order_type = OrderType::Limit;
  r.quantity = dec("0.0100");
  r.price = dec("27000.123456789012345");
  r.client_order_id = std::move(client_id);
  return r;
}

TEST_F(KrakenE2e, OrderApiPairsRepliesByReqIdAndReplacesAClosedConnection) {
  auto venue = adapter();
  // A single token reply for the whole test, including the second connection after the kick.
  script_tokens(1);
  Result<Order> placed = venue->place_order_ws(limit_buy("cid-1"));
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  // The id comes from the peer's answer, while the price must still equal the requested one to the
  // last digit.
  EXPECT_EQ(placed->id, "OWS-7");
  EXPECT_EQ(placed->price, dec("27000.123456789012345"));
  std::optional<std::string> sent = peer_->wait_for("MSG /private/v2 {\"method\":\"add_order\"");
  ASSERT_TRUE(sent);
  // A result of 0 means the message starts with this text. The comparison stops at "req_id":
  // because the test does not fix the number that follows.
  EXPECT_EQ(sent->find(R"(MSG /private/v2 {"method":"add_order","params":{"cl_ord_id":"cid-1",)"
                       R"("limit_price":27000.123456789012345,"order_qty":0.01,"order_type":"limit","side":"buy",)"
                       R"("symbol":"BTC/USD","token":"WS-TOKEN-1"},"req_id":)"),
            0u)
      << *sent;

  // The peer refuses orders with this client id. The connection must stay usable, and the venue's
  // reason must reach the caller.
  Result<Order> refused = venue->place_order_ws(limit_buy("reject-me"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "order rejected by exchange (code ws): EOrder:Insufficient funds");

  kick("/private/v2");
  // Lets the close reach the adapter before the next call. Without the pause the cancel could be
  // written to a connection that is about to go away.
  std::this_thread::sleep_for(300ms);
  // The next request finds the connection closed and opens another, with the same token.
  const Status cancelled = venue->cancel_order_ws(btc_usd(), "OWS-7");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().to_string();
  sent = peer_->wait_for("MSG /private/v2 {\"method\":\"cancel_order\"");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->find(R"(MSG /private/v2 {"method":"cancel_order","params":{"order_id":["OWS-7"],)"
                       R"("token":"WS-TOKEN-1"},"req_id":)"),
            0u)
      << *sent;
  // Still one request, so the replacement connection was opened with the token already held.
  EXPECT_EQ(rest_->requests.size(), 1u);
}

// Kraken Futures orders as the derivatives asset class on the same endpoint:
// the WebSocket order API and the order calls alike.
TEST_F(KrakenE2e, FuturesOrdersGoToTheUnifiedPrivateEndpointAsDerivatives) {
  auto venue = adapter(MarketKind::UsdMFutures);
  script_tokens(1);
  Result<Order> placed = venue->place_order_ws(limit_buy("cid-2"));
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(placed->id, "OWS-7");
  std::optional<std::string> sent = peer_->wait_for("MSG /uws/private {\"method\":\"add_order\"");
  ASSERT_TRUE(sent);
  // Compared with the spot order, the message gains asset_class and names the contract PF_XBTUSD.
  // The number formatting is the same.
  EXPECT_EQ(sent->find(R"(MSG /uws/private {"method":"add_order","params":{"asset_class":"derivatives",)"
                       R"("cl_ord_id":"cid-2","limit_price":27000.123456789012345,"order_qty":0.01,)"
                       R"("order_type":"limit","side":"buy","symbol":"PF_XBTUSD","token":"WS-TOKEN-1"},"req_id":)"),
            0u)
      << *sent;
  const Status cancelled = venue->cancel_order_ws(btc_usd(), "OWS-7");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().to_string();

  // Copies the limit order, so the stop keeps its limit price of 27000.123456789012345 next to the
  // trigger price of 27500.
  OrderRequest stop = limit_buy("cid-3");
  stop.order_type = OrderType::StopLimit;
  stop.stop_price = dec("27500");
  // This is the ordinary order call, not the _ws one, yet for futures it must use the same
  // WebSocket endpoint.
  Result<Order> stopped = venue->place_order(stop);
  ASSERT_TRUE(stopped.ok()) << stopped.error().to_string();
  EXPECT_EQ(stopped->order_type, OrderType::StopLimit);
  // The add_order of "cid-2" was taken by the earlier wait, so this one returns the stop order's
  // message.
  sent = peer_->wait_for("MSG /uws/private {\"method\":\"add_order\"");
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find(R"("order_type":"stop-loss-limit")"), std::string::npos) << *sent;
  EXPECT_NE(sent->find(R"("triggers":{"price":27500,"reference":"index"})"), std::string::npos) << *sent;
  // A refusal must read the same through place_order as through place_order_ws.
  Result<Order> refused = venue->place_order(limit_buy("reject-me"));
  EXPECT_EQ(refused.error().to_string(), "order rejected by exchange (code ws): EOrder:Insufficient funds");
  ASSERT_TRUE(venue->cancel_order(btc_usd(), "OWS-7").ok());
  const Status batch = venue->cancel_batch(btc_usd(), {"OWS-7", "OWS-8"});
  ASSERT_TRUE(batch.ok()) << batch.error().to_string();
  sent = peer_->wait_for("MSG /uws/private {\"method\":\"batch_cancel\"");
  ASSERT_TRUE(sent);
  // Both ids travel in one batch_cancel message, not as two separate cancels.
  EXPECT_NE(sent->find(R"("orders":["OWS-7","OWS-8"],"token":"WS-TOKEN-1")"), std::string::npos) << *sent;

  // A batch on the same connection: one batch_add, one answer per leg.
  OrderRequest stop_leg = stop;
  // Covers a leg without a client id. Its result can then be matched only by its place in the
  // batch.
  stop_leg.client_order_id.reset();
  // The middle leg is refused on purpose, to show that one bad leg fails neither the batch nor its
  // neighbours.
  Result<BatchResult> batch_placed = venue->place_batch({limit_buy("cid-4"), limit_buy("reject-me"), stop_leg});
  ASSERT_TRUE(batch_placed.ok()) << batch_placed.error().to_string();
  // One result for each leg, in request order. The outer result is ok even though a leg failed, so
  // callers must check every entry.
  ASSERT_EQ(batch_placed->size(), 3u);
  ASSERT_TRUE(batch_placed->at(0).ok()) << batch_placed->at(0).error().to_string();
  EXPECT_EQ(batch_placed->at(0)->id, "OB-0");
  EXPECT_EQ(batch_placed->at(0)->client_order_id, "cid-4");
  EXPECT_EQ(batch_placed->at(1).error().to_string(), "order rejected by exchange (code ws): EOrder:Insufficient funds");
  ASSERT_TRUE(batch_placed->at(2).ok()) << batch_placed->at(2).error().to_string();
  // The number follows the leg's position: leg 0 is OB-0, leg 1 was refused, and leg 2 is OB-2.
  // Results shifted to close the gap would fail here.
  EXPECT_EQ(batch_placed->at(2)->id, "OB-2");
  EXPECT_EQ(batch_placed->at(2)->order_type, OrderType::StopLimit);
  sent = peer_->wait_for("MSG /uws/private {\"method\":\"batch_add\"");
  ASSERT_TRUE(sent);
  EXPECT_NE(
      sent->find(R"({"method":"batch_add","params":{"asset_class":"derivatives","orders":[{"cl_ord_id":"cid-4",)"),
      std::string::npos)
      << *sent;
  // The trigger object closes the orders array, so the stop leg is last, and the symbol and token
  // are stated once for the whole batch.
  EXPECT_NE(
      sent->find(R"("triggers":{"price":27500,"reference":"index"}}],"symbol":"PF_XBTUSD","token":"WS-TOKEN-1"})"),
      std::string::npos)
      << *sent;
  EXPECT_EQ(rest_->requests.size(), 1u);  // the token, and no Derivatives REST call
}

// Kraken Futures market data, open orders and an amended order's read-back
// are one-shot snapshots of the Unified WebSocket's channels: subscribed,
// the snapshot taken, unsubscribed, closed. (Last: the peer numbers its
// private connections, which the stream tests above count on.)
TEST_F(KrakenE2e, FuturesReadsAreOneShotSnapshotsOfTheUnifiedChannels) {
  auto venue = adapter(MarketKind::UsdMFutures);
  // One token must serve both the open-orders read and the amend below.
  script_tokens(1);
  constexpr int64_t kTime = 1695628177708;
  Result<Ticker> ticker = venue->ticker(Symbol::make("BTC", "USDT"));
  ASSERT_TRUE(ticker.ok()) << ticker.error().to_string();
  EXPECT_EQ(*ticker,
            (Ticker{Symbol::make("BTC", "USDT"), dec("27000"), dec("26999.5"), dec("27000.5"), dec("1234.5"), kTime}));
  // The unsubscription goes out just before the close, which may overtake it.
  const std::string sub =
      R"(MSG /uws/public {"method":"subscribe","params":{"asset_class":"derivatives","channel":"ticker",)"
      R"("symbol":["PF_XBTUSD"]}})";
  // The one-shot read puts asset_class before channel, unlike the streaming ticker subscription,
  // so this exact match cannot be met by the other form.
  EXPECT_EQ(peer_->wait_for(sub), sub);

  Result<OrderBookSnapshot> book = venue->order_book(btc_usd(), 1);
  ASSERT_TRUE(book.ok()) << book.error().to_string();
  // The one-shot book carries the peer's time, whereas the streamed spot snapshot is expected with
  // time 0.
  EXPECT_EQ(*book,
            (OrderBookSnapshot{btc_usd(), 0, {{dec("26999.9"), dec("1.5")}}, {{dec("27000.2"), dec("2")}}, kTime}));
  // The caller asked for one level, but the subscription goes out with depth 10.
  const std::string book_sub =
      R"(MSG /uws/public {"method":"subscribe","params":{"asset_class":"derivatives","channel":"book",)"
      R"("depth":10,"symbol":["PF_XBTUSD"]}})";
  EXPECT_EQ(peer_->wait_for(book_sub), book_sub);

  Result<std::vector<Candle>> candles = venue->klines(btc_usd(), "1h", 10);
  ASSERT_TRUE(candles.ok()) << candles.error().to_string();
  // The candle's time is 07:00:00 UTC, the start of the hour that contains the other test time,
  // 07:49:37. Prices here are plain floating-point numbers, not decimals.
  EXPECT_EQ(*candles, (std::vector<Candle>{{27000, 27010.5, 26990, 27005, 3.5, 1695625200000}}));

  // Half a unit of two is filled, which agrees with PartiallyFilled. The order has no client id,
  // and that must come back as an empty optional.
  const Order open{"F-OPEN", std::nullopt, btc_usd(),      Side::Sell,  OrderType::Limit, OrderStatus::PartiallyFilled,
                   dec("2"), dec("0.5"),   dec("27100.5"), std::nullopt};
  Result<std::vector<Order>> orders = venue->open_orders(std::nullopt);
  ASSERT_TRUE(orders.ok()) << orders.error().to_string();
  EXPECT_EQ(*orders, std::vector<Order>{open});
  EXPECT_EQ(peer_->wait_for("AUTH /uws/private "), "AUTH /uws/private ok");
  // Amends to the price the order already has and leaves the quantity unset, so the read-back can
  // be compared with the same `open` value.
  Result<Order> amended = venue->amend_order(btc_usd(), "F-OPEN", dec("27100.5"), std::nullopt);
  ASSERT_TRUE(amended.ok()) << amended.error().to_string();
  EXPECT_EQ(*amended, open);
  EXPECT_EQ(rest_->requests.size(), 1u);  // the token, and no Derivatives REST call
}

}  // namespace
}  // namespace rr
