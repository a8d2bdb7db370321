// KuCoin private stream: the token, the acknowledged subscriptions, order and
// balance updates, revival after a drop, and the keep-alive ping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rr/interrupt.hpp"
#include "rr/throttle.hpp"
#include "venues/kucoin/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

constexpr const char* kServer = "wss://ws-api-spot.kucoin.com/";

std::string private_sub(int64_t id, std::string_view topic) {
  return R"({"id":")" + std::to_string(id) + R"(","type":"subscribe","topic":")" + std::string(topic) +
         R"(","privateChannel":true,"response":true})";
}

std::string message(std::string_view topic, std::string_view data) {
  return R"({"type":"message","topic":")" + std::string(topic) + R"(","channelType":"private","data":)" +
         std::string(data) + "}";
}

// ---- subscribing -----------------------------------------------------------------

// KuCoin "Private Order Change V2" (Topic: /spotMarket/tradeOrdersV2): "This topic will push all change events of
// your orders. Compared with v1, v2 adds an Order Status: "new"".
TEST(KuCoinUserData, SignedTokenThenAcknowledgedSubscriptions) {
  for (auto [market, host, topics] :
       {std::tuple{MarketKind::Spot, kKuCoinSpotHost,
                   Texts{"/spotMarket/tradeOrdersV2", "/account/balance", "/spotMarket/advancedOrders"}},
        std::tuple{MarketKind::UsdMFutures, kKuCoinFuturesHost,
                   Texts{"/contractMarket/tradeOrders", "/contractAccount/wallet"}}}) {
    auto h = make_kucoin({.market = market});
    h.script->reply(200, kucoin_bullet(kServer, "private-token"));
    ASSERT_TRUE(h->subscribe_user_data().ok());
    const HttpRequest& token = h.script->last();
    EXPECT_EQ(token.method, HttpMethod::Post);
    EXPECT_EQ(token.url, std::string(host) + "/api/v1/bullet-private");
    EXPECT_EQ(header_value(token.headers, "KC-API-KEY"), "key");
    EXPECT_FALSE(token.body.has_value());
    EXPECT_EQ(h.hub->urls, Texts{"wss://ws-api-spot.kucoin.com/?token=private-token&connectId=1700000000000"});
    Texts subscriptions;
    for (const std::string& topic : topics)
      subscriptions.push_back(private_sub(kNow + int64_t(subscriptions.size()), topic));
    EXPECT_EQ(h.hub->connection(0).sent, subscriptions);
    EXPECT_TRUE(h->streams().private_stream().connected());
  }
}

TEST(KuCoinUserData, FailuresLeaveThePrivateStreamAsItWas) {
  struct Case {
    KuCoinOptions options;
    std::string reply;
    std::string error;
    bool token_sent;
    size_t connects;
  } cases[] = {
      {{.credentials = false}, "", "invalid credentials: signed endpoint requires credentials", false, 0},
      {{.passphrase = false}, "", "invalid credentials: KuCoin requires a passphrase", false, 0},
      {{.market = MarketKind::Margin}, "", kucoin_routing_refusal("the margin market"), false, 0},
      {{.connector = false}, kucoin_bullet(), "not connected", true, 0},
      {{},
       kucoin_ok(R"({"token":"t","instanceServers":[]})"),
       "not found: bullet-private returned no instance server",
       true,
       0},
      {{},
       kucoin_bullet("ws://127.0.0.1:1/"),
       "exchange error (code unsupported): KuCoin: the stream server is not a wss:// URL; its token would travel in "
       "the clear",
       true,
       0},
      {{},
       R"({"code":"400003","msg":"KC-API-KEY not exists"})",
       "authentication failed: KC-API-KEY not exists",
       true,
       0},
      {{.acks = false}, kucoin_bullet(), "request timed out", true, 1},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin(c.options);
    if (!c.reply.empty()) h.script->reply(200, c.reply);
    EXPECT_EQ(error_text(h->subscribe_user_data()), c.error);
    EXPECT_EQ(h.script->requests.size(), c.token_sent ? 1u : 0u) << c.error;
    if (h.hub) {
      EXPECT_EQ(h.hub->connect_calls(), c.connects) << c.error;
    }
    EXPECT_FALSE(h->streams().private_stream().connected()) << c.error;
    EXPECT_FALSE(h->streams().private_stream().wanted()) << c.error;
  }
}

TEST(KuCoinUserData, ARefusedSubscriptionIsAnAuthenticationFailure) {
  auto h = make_kucoin({.acks = false});
  h.hub->responder = [](FakeWsState& connection, const std::string& sent) {
    const std::string id = json::write(*json::parse(sent).value().get("id"));
    connection.push_text(R"({"id":)" + id + R"(,"type":"error","code":401,"data":"token is invalid"})");
  };
  h.script->reply(200, kucoin_bullet());
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: token is invalid");
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h->streams().private_stream().connected());
}

TEST(KuCoinUserData, AnInterruptedCallerStopsWaitingForTheAcks) {
  auto h = make_kucoin({.acks = false});
  // A wait whose clock stands still for 2000 looks of a millisecond each; the
  // interrupt check is asked every 50 ms.
  auto looks = std::make_shared<int>(0);
  toolkit::ReplyWait wait;
  wait.now_ms = [looks] { return *looks < 2000 ? int64_t{0} : int64_t{1} << 40; };
  wait.sleep = [looks](std::chrono::milliseconds) {
    ++*looks;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  h->set_reply_wait(wait);
  h.script->reply(200, kucoin_bullet());
  InterruptScope scope([] { return true; });
  EXPECT_EQ(error_text(h->subscribe_user_data()), "request timed out");
  EXPECT_LT(*looks, 1000);
  EXPECT_FALSE(h->streams().private_stream().connected());
}

TEST(KuCoinUserData, MessagesArrivingBeforeTheAcksAreKeptForThePoll) {
  auto h = make_kucoin({.acks = false});
  const std::string early = message("/account/balance", R"({"currency":"USDT","available":"1","hold":"0"})");
  h.hub->responder = [&](FakeWsState& connection, const std::string& sent) {
    const std::string id = json::write(*json::parse(sent).value().get("id"));
    connection.push_text(R"({"id":)" + id + R"(,"type":"welcome"})");
    connection.push_text(early);
    connection.push_text(R"({"id":)" + id + R"(,"type":"ack"})");
  };
  h.script->reply(200, kucoin_bullet());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(kinds(h->poll_events()),
            (Kinds{EventKind::BalanceUpdate, EventKind::BalanceUpdate, EventKind::BalanceUpdate}));
}

TEST(KuCoinUserData, KeepaliveSendsAPingOnlyOnAnOpenPrivateStream) {
  auto h = make_kucoin();
  EXPECT_TRUE(h->keepalive_user_data().ok());
  EXPECT_TRUE(h.hub->urls.empty());
  h.script->reply(200, kucoin_bullet());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.advance(5);
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"id":"1700000000005","type":"ping"})");
  h.hub->connection(0).set_open(false);
  EXPECT_EQ(error_text(h->keepalive_user_data()), "not connected");
}

// ---- updates ---------------------------------------------------------------------

Order order_event(std::string_view topic, std::string_view data) {
  toolkit::StreamSymbols none;
  auto parsed = kucoin::parse_stream_message(message(topic, data), none);
  if (!parsed.ok() || !parsed->has_value() || !std::holds_alternative<Order>(**parsed)) {
    ADD_FAILURE() << "no order from " << data << ": " << (parsed.ok() ? "nothing" : parsed.error().to_string());
    return {};
  }
  return std::get<Order>(**parsed);
}

TEST(KuCoinUserData, SpotAndFuturesStatusTables) {
  struct Case {
    const char* topic;
    const char* status;
    const char* type;
    const char* filled;
    OrderStatus expected;
  } cases[] = {
      {"/spotMarket/tradeOrders", "done", "canceled", "0", OrderStatus::Canceled},
      {"/spotMarket/tradeOrders", "done", "filled", "1", OrderStatus::Filled},
      {"/spotMarket/tradeOrders", "match", "match", "0.5", OrderStatus::PartiallyFilled},
      // A fill that leaves the order open; an update that ends it short.
      {"/spotMarket/tradeOrders", "open", "match", "0.5", OrderStatus::PartiallyFilled},
      {"/spotMarket/tradeOrders", "open", "update", "0.5", OrderStatus::PartiallyFilled},
      {"/spotMarket/tradeOrders", "done", "update", "0.5", OrderStatus::Canceled},
      {"/spotMarket/tradeOrders", "done", "update", "1", OrderStatus::Filled},
      {"/spotMarket/tradeOrders", "open", "open", "0", OrderStatus::New},
      {"/spotMarket/tradeOrders", "open", "canceled", "0", OrderStatus::New},
      // The second version: "received" with status "new" when the order enters the matching system.
      {"/spotMarket/tradeOrdersV2", "new", "received", "0", OrderStatus::New},
      {"/spotMarket/tradeOrdersV2", "open", "open", "0", OrderStatus::New},
      {"/spotMarket/tradeOrdersV2", "open", "match", "0.5", OrderStatus::PartiallyFilled},
      {"/spotMarket/tradeOrdersV2", "done", "filled", "1", OrderStatus::Filled},
      {"/spotMarket/tradeOrdersV2", "done", "canceled", "0", OrderStatus::Canceled},
      {"/contractMarket/tradeOrders", "open", "canceled", "0", OrderStatus::Canceled},
      {"/contractMarket/tradeOrders", "done", "match", "1", OrderStatus::Filled},
      {"/contractMarket/tradeOrders", "match", "x", "0.5", OrderStatus::PartiallyFilled},
      {"/contractMarket/tradeOrders", "open", "match", "0.5", OrderStatus::PartiallyFilled},
      {"/contractMarket/tradeOrders", "open", "update", "0.5", OrderStatus::PartiallyFilled},
      {"/contractMarket/tradeOrders", "open", "filled", "1", OrderStatus::Filled},
      {"/contractMarket/tradeOrders", "open", "open", "0", OrderStatus::New},
  };
  for (const Case& c : cases) {
    const std::string data = std::string(R"({"orderId":"o","symbol":"XBTUSDTM","side":"buy","orderType":"limit",)") +
                             R"("size":"1","filledSize":")" + c.filled + R"(","status":")" + c.status +
                             R"(","type":")" + c.type + R"("})";
    EXPECT_EQ(order_event(c.topic, data).status, c.expected)
        << c.topic << " " << c.status << "/" << c.type << " " << c.filled;
  }
}

TEST(KuCoinUserData, OrderAndBalanceConversions) {
  Order spot = order_event("/spotMarket/tradeOrders",
                           R"({"symbol":"KCS-USDT","orderType":"limit","side":"sell","orderId":"5efab07953bdea00089f",
                              "type":"match","orderTime":1670329987026,"size":"0.1","filledSize":"0.05","price":"0.937",
                              "clientOid":"","remainSize":"0.05","status":"match","ts":1670329987311000000})");
  Order expected;
  expected.id = "5efab07953bdea00089f";
  expected.symbol = Symbol::make("KCS", "USDT");
  expected.side = Side::Sell;
  expected.order_type = OrderType::Limit;
  expected.status = OrderStatus::PartiallyFilled;
  expected.quantity = dec("0.1");
  expected.filled_quantity = dec("0.05");
  expected.price = dec("0.937");
  EXPECT_EQ(spot, expected);

  Order futures =
      order_event("/contractMarket/tradeOrders",
                  R"({"orderId":"f1","symbol":"XBTUSDTM","type":"match","status":"open","orderType":"market",
                                 "side":"buy","price":"0","size":3,"filledSize":"1","clientOid":"mine"})");
  EXPECT_EQ(futures.symbol, kBtcUsdt);
  EXPECT_EQ(futures.quantity, dec("3"));
  EXPECT_EQ(futures.filled_quantity, dec("1"));
  EXPECT_FALSE(futures.price.has_value());
  EXPECT_EQ(futures.client_order_id, "mine");
  EXPECT_EQ(futures.order_type, OrderType::Market);

  struct Failure {
    const char* topic;
    const char* data;
    const char* error;
  } failures[] = {
      {"/spotMarket/tradeOrders", R"({"orderId":"o","symbol":"A-B","side":"buy","size":"1"})",
       "deserialization error: missing string field \"orderType\""},
      {"/spotMarket/tradeOrders", R"({"orderId":"o","side":"buy","orderType":"limit","size":"1"})",
       "deserialization error: missing string field \"symbol\""},
      {"/spotMarket/tradeOrders", R"({"orderId":"","symbol":"A-B","side":"buy","orderType":"limit","size":"1"})",
       "deserialization error: missing order id"},
      {"/contractMarket/tradeOrders", R"({"orderId":"o","symbol":"XBTUSDTM","side":"buy","orderType":"stop","size":1})",
       "deserialization error: unknown order type \"stop\""},
      {"/contractMarket/tradeOrders",
       R"({"orderId":"o","symbol":"XBTUSDTM","side":"buy","orderType":"limit","size":"x1"})",
       "deserialization error: invalid decimal \"x1\": Invalid decimal: unknown character"},
      {"/contractMarket/tradeOrders",
       R"({"orderId":"o","symbol":"XBTUSDTM","side":"buy","orderType":"limit","size":true})",
       "deserialization error: missing amount field \"size\""},
  };
  toolkit::StreamSymbols none;
  for (const Failure& f : failures)
    EXPECT_EQ(error_text(kucoin::parse_stream_message(message(f.topic, f.data), none)), f.error) << f.data;

  auto balance = [&](std::string_view topic, std::string_view data) {
    auto parsed = kucoin::parse_stream_message(message(topic, data), none);
    return parsed.ok() && parsed->has_value() ? std::get<std::vector<Balance>>(**parsed) : std::vector<Balance>{};
  };
  EXPECT_EQ(balance("/account/balance", R"({"total":"88","available":"10.5","availableChange":"88","currency":"USDT",
                                            "hold":"","holdChange":"0","relationEvent":"trade.setted",
                                            "relationContext":{"symbol":"BTC-USDT"},"time":"1545743136994"})"),
            (std::vector<Balance>{{"USDT", dec("10.5"), Decimal()}}));
  EXPECT_EQ(balance("/contractAccount/wallet", R"({"availableBalance":5923,"holdBalance":2312.5,"currency":"USDT"})"),
            (std::vector<Balance>{{"USDT", dec("5923"), dec("2312.5")}}));
  EXPECT_EQ(balance("/contractAccount/wallet", R"({"availableBalance":"7","holdBalance":"1","currency":"USDT"})"),
            (std::vector<Balance>{{"USDT", dec("7"), dec("1")}}));
}

// ---- revival ---------------------------------------------------------------------

TEST(KuCoinUserData, StopOrderEventsCarryTheIdPlaceOrderReturned) {
  // As the venue documents the stop order event.
  auto stop_event = [](std::string_view type, std::string_view extra) {
    return message("/spotMarket/advancedOrders",
                   R"({"createdAt":1589789942337,"orderId":"vs8hoo8q2ceshiue003b67c0","orderPrice":"0.00062",)"
                   R"("orderType":"stop","side":"sell","size":"1","stop":"entry","stopPrice":"0.00062",)"
                   R"("symbol":"KCS-BTC","tradeType":"TRADE","ts":1589790121382281286,"type":")" +
                       std::string(type) + R"(")" + std::string(extra) + "}");
  };
  toolkit::StreamSymbols none;
  Order expected;
  expected.id = "trigger:vs8hoo8q2ceshiue003b67c0";
  expected.symbol = Symbol::make("KCS", "BTC");
  expected.side = Side::Sell;
  expected.order_type = OrderType::StopLimit;
  expected.quantity = dec("1");
  expected.price = dec("0.00062");
  struct Case {
    const char* type;
    const char* extra;
    std::optional<OrderStatus> status;  // none: no event
  } cases[] = {
      {"open", "", OrderStatus::New},
      {"cancel", "", OrderStatus::Canceled},
      {"triggered", R"(,"triggerSuccess":false,"error":"error.createOrder.accountBalanceInsufficient")",
       OrderStatus::Rejected},
      // Fired: its order is in the book; that order's fills follow on the order topic.
      {"triggered", R"(,"triggerSuccess":true)", OrderStatus::New},
  };
  for (const Case& c : cases) {
    auto parsed = kucoin::parse_stream_message(stop_event(c.type, c.extra), none);
    ASSERT_TRUE(parsed.ok()) << c.type << ": " << parsed.error().to_string();
    if (!c.status) {
      EXPECT_FALSE(parsed->has_value()) << c.type;
      continue;
    }
    ASSERT_TRUE(parsed->has_value() && std::holds_alternative<Order>(**parsed)) << c.type;
    expected.status = *c.status;
    EXPECT_EQ(std::get<Order>(**parsed), expected) << c.type << c.extra;
  }
  auto odd = kucoin::parse_stream_message(stop_event("paused", ""), none);
  EXPECT_EQ(error_text(odd), R"(deserialization error: unknown type "paused")");
}

// KuCoin's stop order events (topic /spotMarket/advancedOrders) announce a stop that fired; the order it places
// keeps the stop's own "vs..." id on /spotMarket/tradeOrdersV2, as the adapter's stop lookups already rely on. A
// stop's whole life, its fills included, reaches the caller under the id place_order returned.
TEST(KuCoinUserData, AFiredStopsFillsArriveUnderTheStopsId) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet(kServer, "private-token"));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  auto& connection = h.hub->connection(0);
  const std::string stop = R"({"orderId":"vs8hoo8q2ceshiue003b67c0","orderPrice":"0.00062","orderType":"stop",)"
                           R"("side":"sell","size":"1","stop":"loss","stopPrice":"0.00062","symbol":"KCS-BTC",)"
                           R"("tradeType":"TRADE","ts":1589790121382281286,)";
  auto placed = [](std::string_view status, std::string_view type, std::string_view filled) {
    return message("/spotMarket/tradeOrdersV2",
                   R"({"orderId":"vs8hoo8q2ceshiue003b67c0","symbol":"KCS-BTC","side":"sell","orderType":"limit",)"
                   R"("price":"0.00062","size":"1","filledSize":")" +
                       std::string(filled) + R"(","status":")" + std::string(status) + R"(","type":")" +
                       std::string(type) + R"("})");
  };
  connection.push_text(message("/spotMarket/advancedOrders", stop + R"("type":"open"})"));
  connection.push_text(message("/spotMarket/advancedOrders", stop + R"("type":"triggered","triggerSuccess":true})"));
  connection.push_text(placed("new", "received", "0"));
  connection.push_text(placed("open", "match", "0.4"));
  connection.push_text(placed("done", "filled", "1"));
  // A plain order of the same symbol stays as it is.
  connection.push_text(message("/spotMarket/tradeOrdersV2",
                               R"({"orderId":"5efab07953bdea00089f","symbol":"KCS-BTC","side":"buy",)"
                               R"("orderType":"limit","size":"1","filledSize":"0","status":"open","type":"open"})"));
  std::vector<Order> orders;
  for (Event& event : h->poll_events())
    if (auto* order = std::get_if<Order>(&event)) orders.push_back(*order);
  ASSERT_EQ(orders.size(), 6u);
  const std::pair<OrderStatus, const char*> expected[] = {
      {OrderStatus::New, "0"},    {OrderStatus::New, "0"},
      {OrderStatus::New, "0"},    {OrderStatus::PartiallyFilled, "0.4"},
      {OrderStatus::Filled, "1"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(orders[i].id, "trigger:vs8hoo8q2ceshiue003b67c0") << i;
    EXPECT_EQ(orders[i].order_type, OrderType::StopLimit) << i;
    EXPECT_EQ(orders[i].status, expected[i].first) << i;
    EXPECT_EQ(orders[i].filled_quantity, dec(expected[i].second)) << i;
    EXPECT_EQ(orders[i].quantity, dec("1")) << i;
  }
  EXPECT_EQ(orders[5].id, "5efab07953bdea00089f");
  EXPECT_EQ(orders[5].order_type, OrderType::Limit);
}

// Both token requests go off the caller's thread: the poll that sees the
// drops reports them, and a later poll, once the tokens came, reopens both.
TEST(KuCoinUserData, DroppedStreamsComeBackOnALaterPollOnceTheirTokensArrived) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet(kServer, "pub1")).reply(200, kucoin_bullet(kServer, "priv1"));
  ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  auto& pub = h.hub->connection(0);
  auto& priv = h.hub->connection(1);
  pub.push_text(message("/market/match:BTC-USDT", R"({"price":"1","size":"1","side":"buy"})"));
  pub.push_end();
  priv.push_text(message("/account/balance", R"({"currency":"BTC","available":"1","hold":"0"})"));
  priv.push_end();
  h.script->reply(200, kucoin_bullet(kServer, "priv2")).reply(200, kucoin_bullet(kServer, "pub2"));
  h.script->hold();
  h.advance(1);
  EXPECT_EQ(kinds(h->poll_events()),
            (Kinds{EventKind::Trade, EventKind::BalanceUpdate, EventKind::Disconnected, EventKind::Disconnected}));
  ASSERT_TRUE(h.script->await_received(3));
  h.script->release();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Reconnected, EventKind::Reconnected}));
  ASSERT_EQ(h.script->requests.size(), 4u);
  EXPECT_EQ(h.script->requests[2].url, "https://api.kucoin.com/api/v1/bullet-private");
  EXPECT_EQ(h.script->requests[3].url, "https://api.kucoin.com/api/v1/bullet-public");
  EXPECT_TRUE(header_value(h.script->requests[2].headers, "KC-API-SIGN").has_value());
  // The public stream is drained first in a poll, so it dials first.
  EXPECT_EQ(h.hub->urls[2], "wss://ws-api-spot.kucoin.com/?token=pub2&connectId=1700000000001");
  EXPECT_EQ(h.hub->urls[3], "wss://ws-api-spot.kucoin.com/?token=priv2&connectId=1700000000001");
  EXPECT_EQ(h.hub->connection(3).sent,
            (Texts{private_sub(kNow + 1, "/spotMarket/tradeOrdersV2"), private_sub(kNow + 2, "/account/balance"),
                   private_sub(kNow + 3, "/spotMarket/advancedOrders")}));
  EXPECT_EQ(h.hub->connection(2).sent,
            (Texts{R"({"id":")" + std::to_string(kNow) +
                   R"(","type":"subscribe","topic":"/market/match:BTC-USDT","response":true})"}));
}

TEST(KuCoinUserData, AFailedRevivalIsTriedAgainAfterAPause) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  // A poll, then another once the token request it may have started has ended.
  auto settled_polls = [&h] {
    Kinds all = kinds(h->poll_events());
    EXPECT_TRUE(h.settle());
    for (EventKind kind : kinds(h->poll_events())) all.push_back(kind);
    return all;
  };
  h.script->reply(200, kucoin_bullet(kServer, "t1"));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  h.script->fail(ExchangeError::network("down"));
  EXPECT_EQ(settled_polls(), (Kinds{EventKind::Disconnected}));
  EXPECT_EQ(settled_polls(), Kinds{});  // no token asked for within the pause
  EXPECT_EQ(h.script->requests.size(), 2u);
  h.time.advance(1000);
  h.script->reply(200, R"({"code":"500000","msg":"busy"})");
  EXPECT_EQ(settled_polls(), Kinds{});
  EXPECT_EQ(h.script->requests.size(), 3u);
  h.time.advance(1999);
  EXPECT_EQ(settled_polls(), Kinds{});
  EXPECT_EQ(h.script->requests.size(), 3u);
  h.time.advance(1);
  h.script->reply(200, kucoin_bullet(kServer, "t4"));
  EXPECT_EQ(settled_polls(), (Kinds{EventKind::Reconnected}));
  EXPECT_EQ(h.script->requests.size(), 4u);
  EXPECT_EQ(h.hub->urls.back(), "wss://ws-api-spot.kucoin.com/?token=t4&connectId=1700000000000");
  h.hub->last_connection().push_text(message("/contractAccount/wallet", R"({"availableBalance":1,"currency":"USDT"})"));
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::BalanceUpdate}));
  EXPECT_EQ(h.script->requests.size(), 4u);
}

// A token request the venue takes 10 s to answer, or rate-limits, holds no
// poll: the market stream's events keep coming, and the private stream is
// back once the token arrived.
TEST(KuCoinUserData, ASlowOrRateLimitedTokenRequestHoldsNoPoll) {
  using Clock = std::chrono::steady_clock;
  for (const bool rate_limited : {false, true}) {
    SCOPED_TRACE(rate_limited ? "rate-limited" : "slow");
    auto h = make_kucoin();
    std::atomic<bool> cooled{false};
    if (rate_limited) {
      // The throttle's wait on the venue's Retry-After, ended here by the test.
      auto throttle = std::make_unique<Throttle>(std::move(h->state().transport), RetryPolicy{});
      throttle->set_sleep([&cooled](Duration) {
        while (!cooled)
          if (!sleep_unless_interrupted(std::chrono::milliseconds(2))) return;
      });
      h->state().transport = std::move(throttle);
    }
    h.script->reply(200, kucoin_bullet(kServer, "pub")).reply(200, kucoin_bullet(kServer, "priv1"));
    ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());
    ASSERT_TRUE(h->subscribe_user_data().ok());
    if (rate_limited) {
      h.script->reply(429, R"({"code":"429000","msg":"Too many requests"})", {{"retry-after", "10"}});
    } else {
      h.script->hold();
    }
    h.script->reply(200, kucoin_bullet(kServer, "priv2"));
    h.hub->connection(1).push_end();
    EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Disconnected}));
    ASSERT_TRUE(h.script->await_received(3));
    for (int i = 0; i < 20; ++i) {
      h.advance(500);
      h.hub->connection(0).push_text(message("/market/match:BTC-USDT", R"({"price":"1","size":"1","side":"buy"})"));
      h.hub->connection(0).push_ping();
      const auto start = Clock::now();
      EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Trade}));
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    }
    EXPECT_EQ(h.hub->connect_calls(), 2u);
    cooled = true;
    h.script->release();
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Reconnected}));
    EXPECT_EQ(h.hub->urls.back(), "wss://ws-api-spot.kucoin.com/?token=priv2&connectId=1700000010000");
    EXPECT_EQ(h.script->requests.size(), rate_limited ? 4u : 3u);
  }
}

// The adapter goes while its token request hangs: the request is cut short.
TEST(KuCoinUserData, AnAdapterThatGoesCutsItsTokenRequestShort) {
  using Clock = std::chrono::steady_clock;
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet(kServer, "priv1"));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.script->hold();
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Disconnected}));
  ASSERT_TRUE(h.script->await_received(2));
  const auto start = Clock::now();
  h.adapter.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST(KuCoinUserData, ThePrivateStreamIsPingedAtItsInterval) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet(kServer, "t", 30000));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.advance(29999);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connection(0).sent.size(), 3u);
  h.advance(1);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"id":"1700000030000","type":"ping"})");
}

}  // namespace
}  // namespace rr
