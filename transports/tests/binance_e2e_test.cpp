// The Binance adapter over the real WebSocket connector, against a loopback
// stand-in for the venue's market streams (spot, and the routes of the USD-M
// stream host), its WebSocket API (orders and the spot account stream) and the
// USD-M listen-key stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/ws_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/binance/binance.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::kinds;

constexpr const char* kSecret = "e2e-secret";

Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

class BinanceE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("binance_peer.py"), "--secret", kSecret}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    clear_proxy_env(env_);
    connect(MarketKind::Spot, "/ws-api/v3");
  }

  // A new adapter of `market` whose WebSocket API is served on `ws_api_path`;
  // spot's market stream is /ws, the USD-M stream host's root /fstream.
  void connect(MarketKind market, const std::string& ws_api_path) {
    const std::string base = "ws://127.0.0.1:" + std::to_string(peer_->port());
    const std::string streams = market == MarketKind::UsdMFutures ? base + "/fstream" : base + "/ws";
    auto h = fixtures::make_venue<binance::Binance>(
        {.market = market, .credentials = fixtures::credentials("e2e-key", kSecret), .clock_ms = std::nullopt},
        binance::Endpoints{"http://127.0.0.1:9", streams, base + ws_api_path});
    rest_ = h.script;
    adapter_ = std::move(h.adapter);
    adapter_->state().install_connector(std::make_unique<WsClientConnector>());
  }

  std::vector<Event> poll_until(size_t want) { return nettest::poll_until(*adapter_, want); }

  // Closes, from the peer's side, every connection open on `path`.
  static void kick(const std::string& path) { ASSERT_TRUE(nettest::kick(*peer_, path)); }
  // Ends, from the peer's side, the one account subscription open on `path`.
  static void terminate(const std::string& path) {
    WsClientConnector connector;
    auto handle = connector.connect("ws://127.0.0.1:" + std::to_string(peer_->port()) + "/terminate" + path);
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(peer_->wait_for("TERMINATED " + path + " "), "TERMINATED " + path + " 1");
  }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
  std::shared_ptr<fixtures::TransportScript> rest_;
  std::unique_ptr<binance::Binance> adapter_;
};

TEST_F(BinanceE2e, MarketStreamDeliversEventsAndIsReplayedAfterThePeerCloses) {
  ASSERT_TRUE(adapter_->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(adapter_->subscribe_book(btc_usdt()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN /ws #"), "OPEN /ws #1");
  const std::string trade_sub = R"(MSG /ws {"method":"SUBSCRIBE","params":["btcusdt@trade"],"id":1})";
  const std::string book_sub = R"(MSG /ws {"method":"SUBSCRIBE","params":["btcusdt@depth"],"id":2})";
  EXPECT_EQ(peer_->wait_for("MSG /ws "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /ws "), book_sub);

  // The subscription replies carry no event; the pushed trade and depth update do.
  std::vector<Event> first = poll_until(2);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::Trade, EventKind::BookDelta}));
  EXPECT_EQ(std::get<TradePrint>(first[0]),
            (TradePrint{btc_usdt(), dec("25000.10"), dec("0.5"), Side::Sell, 1700000000000}));
  BookDelta delta{btc_usdt(),
                  100,
                  102,
                  {{dec("24999.9"), dec("1.5")}, {dec("24999.8"), dec("0")}},
                  {{dec("25000.2"), dec("2.25")}},
                  1700000000002};
  EXPECT_EQ(std::get<BookDelta>(first[1]), delta);

  kick("/ws");
  // The close is reported, a new connection is made at once and both
  // subscriptions are sent again with their first ids; the peer answers them
  // with a new trade and depth update.
  std::vector<Event> after = poll_until(4);
  EXPECT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected, EventKind::Trade,
                                                  EventKind::BookDelta}));
  EXPECT_EQ(peer_->wait_for("OPEN /ws #"), "OPEN /ws #2");
  EXPECT_EQ(peer_->wait_for("MSG /ws "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /ws "), book_sub);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(std::get<BookDelta>(after[3]), delta);

  // A steady stream reports nothing further.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(adapter_->poll_events().empty());
}

TEST_F(BinanceE2e, SpotAccountStreamIsASignedSubscriptionOnTheWebSocketApiAndComesBack) {
  // A path of its own, so that the kick below closes this connection only.
  const std::string path = "/ws-api/v3?account";
  connect(MarketKind::Spot, path);
  ASSERT_TRUE(adapter_->subscribe_user_data().ok());
  EXPECT_TRUE(rest_->requests.empty());
  EXPECT_EQ(peer_->wait_for("OPEN " + path + " #"), "OPEN " + path + " #1");
  std::optional<std::string> sent = peer_->wait_for("MSG " + path + " ");
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find(R"("method":"userDataStream.subscribe.signature","params":{"apiKey":"e2e-key",)"
                       R"("recvWindow":"5000","signature":")"),
            std::string::npos)
      << *sent;
  EXPECT_EQ(peer_->wait_for("SIG " + path + " "), "SIG " + path + " ok");
  EXPECT_EQ(adapter_->account_subscription(), 0);

  // Another request's reply and another subscription's event are not events.
  std::vector<Event> first = poll_until(2);
  ASSERT_EQ(kinds(first), (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  const Order& order = std::get<Order>(first[0]);
  EXPECT_EQ(order.id, "4242");
  EXPECT_EQ(order.client_order_id, "account-1");
  EXPECT_EQ(order.symbol, btc_usdt());
  EXPECT_EQ(order.status, OrderStatus::PartiallyFilled);
  EXPECT_EQ(order.filled_quantity, dec("0.004"));
  EXPECT_EQ(order.average_price, dec("25000"));
  EXPECT_EQ(std::get<std::vector<Balance>>(first[1]),
            (std::vector<Balance>{{"BTC", dec("0.5"), dec("0.1")}, {"USDT", dec("900"), dec("100")}}));
  EXPECT_TRUE(adapter_->keepalive_user_data().ok());

  // The venue ends the subscription: a new connection, subscribed afresh.
  terminate(path);
  std::vector<Event> after = poll_until(4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_EQ(std::get<Order>(after[2]).client_order_id, "account-2");
  EXPECT_EQ(peer_->wait_for("OPEN " + path + " #"), "OPEN " + path + " #2");
  EXPECT_EQ(peer_->wait_for("SIG " + path + " "), "SIG " + path + " ok");

  // The connection drops: the same again.
  kick(path);
  after = poll_until(4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_EQ(std::get<Order>(after[2]).client_order_id, "account-3");
  EXPECT_EQ(peer_->wait_for("OPEN " + path + " #"), "OPEN " + path + " #3");
  EXPECT_TRUE(adapter_->keepalive_user_data().ok());
  EXPECT_TRUE(rest_->requests.empty());
}

// The peer serves each USD-M stream on its route only, as the venue does
// since the split: "Public (high-frequency public market data):
// wss://fstream.binance.com/public", "Market (regular market data):
// wss://fstream.binance.com/market"; "Streams belonging to /market or
// /private will not push data on unrouted connections" (Important WebSocket
// Change Notice — Base URL Split & Migration; USD-M Websocket Market Streams).
TEST_F(BinanceE2e, FuturesMarketStreamsEachComeOnTheirRoute) {
  connect(MarketKind::UsdMFutures, "/ws-fapi/v1");
  ASSERT_TRUE(adapter_->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(adapter_->subscribe_book(btc_usdt()).ok());
  ASSERT_TRUE(adapter_->subscribe_ticker(btc_usdt()).ok());
  const std::string trade_sub = R"(MSG /fstream/market/ws {"method":"SUBSCRIBE","params":["btcusdt@aggTrade"],"id":1})";
  const std::string ticker_sub = R"(MSG /fstream/market/ws {"method":"SUBSCRIBE","params":["btcusdt@ticker"],"id":3})";
  EXPECT_EQ(peer_->wait_for("OPEN /fstream/market/ws #"), "OPEN /fstream/market/ws #1");
  EXPECT_EQ(peer_->wait_for("OPEN /fstream/public/ws #"), "OPEN /fstream/public/ws #1");
  EXPECT_EQ(peer_->wait_for("MSG /fstream/market/ws "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /fstream/public/ws "),
            R"(MSG /fstream/public/ws {"method":"SUBSCRIBE","params":["btcusdt@depth"],"id":2})");
  EXPECT_EQ(peer_->wait_for("MSG /fstream/market/ws "), ticker_sub);

  std::vector<Event> first = poll_until(3);
  ASSERT_EQ(first.size(), 3u);
  // The routes' connections are independent: their events may come in any order.
  std::vector<EventKind> got = kinds(first);
  std::vector<EventKind> want{EventKind::Trade, EventKind::Ticker, EventKind::BookDelta};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  for (const Event& event : first) {
    if (const auto* print = std::get_if<TradePrint>(&event)) {
      EXPECT_EQ(*print, (TradePrint{btc_usdt(), dec("25000.10"), dec("0.5"), Side::Sell, 1700000000000}));
    }
    if (const auto* ticker = std::get_if<Ticker>(&event)) {
      EXPECT_EQ(*ticker, (Ticker{btc_usdt(), dec("25000.10"), Decimal(), Decimal(), dec("1234.5"), 1700000000005}));
    }
  }

  // The /market route drops: it alone is reopened and sent its subscriptions again.
  kick("/fstream/market/ws");
  std::vector<Event> after = poll_until(4);
  EXPECT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected, EventKind::Trade,
                                                  EventKind::Ticker}));
  EXPECT_EQ(peer_->wait_for("OPEN /fstream/market/ws #"), "OPEN /fstream/market/ws #2");
  EXPECT_EQ(peer_->wait_for("MSG /fstream/market/ws "), trade_sub);
  EXPECT_EQ(peer_->wait_for("MSG /fstream/market/ws "), ticker_sub);
  EXPECT_FALSE(peer_->wait_for("OPEN /fstream/public/ws #", 50ms));
  // Nothing went to an unrouted connection.
  EXPECT_FALSE(peer_->wait_for("OPEN /fstream/ws ", 50ms));
}

// "Private (user data): wss://fstream.binance.com/private ... wss://
// fstream.binance.com/private/ws?listenKey=<listenKey1>&events=
// ORDER_TRADE_UPDATE/ACCOUNT_UPDATE" (Important WebSocket Change Notice): the
// peer pushes only the events the URL names. listenKeyExpired: "No more user
// data event will be updated after this event received until a new valid
// listenKey used" (Event: User Data Stream Expired); a keep-alive answered
// -1125 "This listenKey does not exist.": "Please use POST /fapi/v1/listenKey
// to recreate listenKey" (User Data Streams Connect).
TEST_F(BinanceE2e, FuturesAccountStreamIsOnThePrivateRouteAndOutlivesItsKeys) {
  connect(MarketKind::UsdMFutures, "/ws-fapi/v1");
  const std::string events = "&events=ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE/listenKeyExpired";
  const std::string unknown_key = R"({"code":-1125,"msg":"This listenKey does not exist."})";
  rest_->reply(200, R"({"listenKey":"key-one"})")
      .reply(200, R"({"listenKey":"key-two"})")
      .reply(400, unknown_key)
      .reply(200, R"({"listenKey":"key-three"})");
  ASSERT_TRUE(adapter_->subscribe_user_data().ok());
  ASSERT_EQ(rest_->requests.size(), 1u);
  EXPECT_EQ(rest_->requests[0].url, "http://127.0.0.1:9/fapi/v1/listenKey");
  EXPECT_EQ(rest_->requests[0].method, HttpMethod::Post);
  EXPECT_EQ(fixtures::header_value(rest_->requests[0].headers, "X-MBX-APIKEY"), "e2e-key");
  EXPECT_EQ(peer_->wait_for("OPEN /fstream/private/ws?listenKey=key-one"),
            "OPEN /fstream/private/ws?listenKey=key-one" + events + " #1");

  // Every account event the adapter reads: an order, a balance, a trigger order.
  auto account_events = [&](const std::vector<Event>& got, const std::string& key) {
    ASSERT_EQ(kinds(got),
              (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate, EventKind::OrderUpdate}));
    const Order& order = std::get<Order>(got[0]);
    EXPECT_EQ(order.id, "4242");
    EXPECT_EQ(order.client_order_id, key);
    EXPECT_EQ(order.symbol, btc_usdt());
    EXPECT_EQ(order.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(order.filled_quantity, dec("0.004"));
    EXPECT_EQ(order.average_price, dec("25000"));
    EXPECT_EQ(std::get<std::vector<Balance>>(got[1]), (std::vector<Balance>{{"USDT", dec("900"), dec("0")}}));
    const Order& trigger = std::get<Order>(got[2]);
    EXPECT_EQ(trigger.id, "trigger:2148719");
    EXPECT_EQ(trigger.client_order_id, key);
    EXPECT_EQ(trigger.status, OrderStatus::New);
  };
  account_events(poll_until(3), "key-one");
  // A gap, then the account events of the new key's stream.
  auto revived = [&](const std::string& key) {
    std::vector<Event> got = poll_until(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(kinds({got.begin(), got.begin() + 2}),
              (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
    account_events({got.begin() + 2, got.end()}, key);
  };

  // The key expires: the stream is dropped and revived with a new key.
  {
    WsClientConnector connector;
    ASSERT_TRUE(connector.connect("ws://127.0.0.1:" + std::to_string(peer_->port()) + "/expire/key-one").ok());
    EXPECT_EQ(peer_->wait_for("EXPIRED key-one "), "EXPIRED key-one 1");
  }
  revived("key-two");
  EXPECT_EQ(rest_->requests.size(), 2u);
  EXPECT_EQ(adapter_->listen_key(), "key-two");
  EXPECT_EQ(peer_->wait_for("OPEN /fstream/private/ws?listenKey=key-two"),
            "OPEN /fstream/private/ws?listenKey=key-two" + events + " #1");

  // The venue forgot the key: the keep-alive asks for a new one, and the
  // stream comes back with it.
  EXPECT_TRUE(adapter_->keepalive_user_data().ok());
  EXPECT_EQ(rest_->requests[2].method, HttpMethod::Put);
  revived("key-three");
  EXPECT_EQ(rest_->requests.size(), 4u);
  EXPECT_EQ(rest_->requests[3].method, HttpMethod::Post);
  EXPECT_EQ(adapter_->listen_key(), "key-three");
  EXPECT_EQ(peer_->wait_for("OPEN /fstream/private/ws?listenKey=key-three"),
            "OPEN /fstream/private/ws?listenKey=key-three" + events + " #1");
}

// A market stream that floods trades from the first SUBSCRIBE on.
std::unique_ptr<binance::Binance> flooded_adapter(int port, const std::string& path, WsConnectorOptions options) {
  const std::string base = "ws://127.0.0.1:" + std::to_string(port);
  auto h = fixtures::make_venue<binance::Binance>(
      {.clock_ms = std::nullopt}, binance::Endpoints{"http://127.0.0.1:9", base + path, base + "/ws-api/v3"});
  h.adapter->state().install_connector(std::make_unique<WsClientConnector>(std::move(options)));
  return std::move(h.adapter);
}

TEST_F(BinanceE2e, APollUnderAFloodTakesABoundedBatch) {
  auto adapter = flooded_adapter(peer_->port(), "/flood?id=batch", {});
  ASSERT_TRUE(adapter->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(peer_->wait_for("MSG /flood?id=batch "));
  // Let a backlog build while the flood goes on. How fast the peer floods
  // depends on the machine's load, so the wait grows until a poll finds a
  // whole batch waiting; no poll may ever take more than one.
  int full_batches = 0;
  std::chrono::milliseconds wait = 300ms, grown = 300ms;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       full_batches < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(wait);
    std::vector<Event> events = adapter->poll_events();
    // Messages are counted, and the subscription's reply carries no event.
    ASSERT_LE(events.size(), toolkit::kMaxDrainBatch);
    if (!events.empty()) {
      EXPECT_EQ(event_kind(events.front()), EventKind::Trade);
      EXPECT_EQ(event_kind(events.back()), EventKind::Trade);
    }
    if (events.size() >= toolkit::kMaxDrainBatch - 1) {
      ++full_batches;
      wait = 0ms;  // what is left of the backlog may fill the next batch at once
    } else {
      wait = grown = std::min(grown * 2, std::chrono::milliseconds(5000));
    }
  }
  EXPECT_EQ(full_batches, 2);
}

TEST_F(BinanceE2e, AStreamWhoseConsumerFellBehindEndsAndIsRecoveredLikeADroppedOne) {
  WsConnectorOptions options;
  options.max_queued_messages = 2000;
  auto adapter = flooded_adapter(peer_->port(), "/flood?id=behind", options);
  ASSERT_TRUE(adapter->subscribe_trades(btc_usdt()).ok());
  const std::string subscribe = R"(MSG /flood?id=behind {"method":"SUBSCRIBE","params":["btcusdt@trade"],"id":1})";
  ASSERT_EQ(peer_->wait_for("MSG /flood?id=behind "), subscribe);
  // Nobody polls: the worker ends the connection once 2000 messages wait.
  ASSERT_TRUE(peer_->wait_for("CLOSED /flood?id=behind"));
  std::vector<Event> events = adapter->poll_events();
  // Every message queued before the end is delivered (the subscription's reply
  // carries no event), then the gap is reported.
  ASSERT_GE(events.size(), 2000u);
  for (size_t i = 0; i < 1999; ++i) ASSERT_EQ(event_kind(events[i]), EventKind::Trade) << i;
  EXPECT_EQ(event_kind(events[1999]), EventKind::Disconnected);
  EXPECT_EQ(peer_->wait_for("MSG /flood?id=behind "), subscribe);
  // Reconnected once the new connection's handshake completed: on a quick
  // machine within the same poll, else on a later one.
  std::vector<Event> back(events.begin() + 2000, events.end());
  if (back.empty()) back = nettest::poll_until(*adapter, 1);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(event_kind(back.front()), EventKind::Reconnected);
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

TEST_F(BinanceE2e, OrderApiPairsEachReplyWithItsRequest) {
  Result<Order> placed = adapter_->place_order_ws(limit_buy("cid-1"));
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(placed->id, "777");
  EXPECT_EQ(placed->client_order_id, "cid-1");
  EXPECT_EQ(placed->quantity, dec("0.01"));
  EXPECT_EQ(placed->price, dec("25000.5"));
  EXPECT_EQ(placed->status, OrderStatus::New);
  std::optional<std::string> sent = peer_->wait_for("MSG /ws-api/v3 ");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->find(R"(MSG /ws-api/v3 {"id":)"), 0u) << *sent;
  EXPECT_NE(sent->find(R"("method":"order.place","params":{"apiKey":"e2e-key","newClientOrderId":"cid-1",)"
                       R"("newOrderRespType":"RESULT","price":"25000.5","quantity":"0.01","side":"BUY","signature":")"),
            std::string::npos)
      << *sent;
  EXPECT_EQ(peer_->wait_for("SIG /ws-api/v3 "), "SIG /ws-api/v3 ok");

  // A refusal on the same connection: the venue's code and text, as given.
  Result<Order> refused = adapter_->place_order_ws(limit_buy("reject-me"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::OrderRejected);
  EXPECT_EQ(refused.error().code, "-2010");
  EXPECT_EQ(refused.error().message, "Account has insufficient balance for requested action.");

  EXPECT_TRUE(adapter_->cancel_order_ws(btc_usdt(), "777").ok());
  EXPECT_EQ(peer_->wait_for("SIG /ws-api/v3 "), "SIG /ws-api/v3 ok");
  EXPECT_EQ(peer_->wait_for("SIG /ws-api/v3 "), "SIG /ws-api/v3 ok");
  // Every decoy was skipped while waiting; none is still owed.
  EXPECT_EQ(adapter_->ws_api().replies_owed(), 0u);
}

}  // namespace
}  // namespace rr
