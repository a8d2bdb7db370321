// Kraken private streams: the spot token flow, Kraken Futures on the Unified
// WebSocket, refusals, the private readers and revival after a drop.
#include <gtest/gtest.h>

#include "rr/crypto.hpp"
#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

KrakenHarness spot_private() {
  auto h = make_kraken();
  h.hub->responder = answer_like_kraken;
  h.script->reply(200, kraken_token_reply(R"(tok\"1)"));
  EXPECT_TRUE(h->subscribe_user_data().ok());
  return h;
}

// ---- spot --------------------------------------------------------------------------

TEST(KrakenSpotPrivate, ATokenThenBothSubscriptionsAcknowledged) {
  auto h = spot_private();
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://ws-auth.kraken.com/v2"}));
  EXPECT_EQ(h.hub->connection(0).sent,
            (std::vector<std::string>{
                R"({"method":"subscribe","params":{"channel":"executions","token":"tok\"1","snap_orders":true}})",
                R"({"method":"subscribe","params":{"channel":"balances","token":"tok\"1","snapshot":true}})"}));
  EXPECT_TRUE(h->private_stream_open());
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"method":"ping"})");
}

TEST(KrakenSpotPrivate, ARefusedSubscriptionIsAnAuthenticationFailure) {
  auto h = make_kraken();
  h.hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
    if (sent.find("executions") != std::string::npos)
      c.push_text(R"({"method":"subscribe","success":false,"error":"EAPI:Invalid key","time_in":"x"})");
  };
  h.script->reply(200, kraken_token_reply("t"));
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: EAPI:Invalid key");
  EXPECT_FALSE(h->private_stream_open());
  // No answer at all ends in a time-out, a closed connection in NotConnected.
  h.hub->responder = nullptr;
  h.script->reply(200, kraken_token_reply("t")).reply(200, kraken_token_reply("t"));
  EXPECT_EQ(error_text(h->subscribe_user_data()), "request timed out");
  h.hub->responder = [](fixtures::FakeWsState& c, const std::string&) { c.push_end(); };
  EXPECT_EQ(error_text(h->subscribe_user_data()), "not connected");
}

TEST(KrakenSpotPrivate, AMissingTokenOpensNothing) {
  auto h = make_kraken();
  h.script->reply(200, R"({"error":[],"result":{"expires":900}})");
  EXPECT_EQ(error_text(h->subscribe_user_data()), "deserialization error: missing WebSockets token");
  EXPECT_TRUE(h.hub->urls.empty());
  auto none = make_kraken({.credentials = false});
  EXPECT_EQ(error_text(none->subscribe_user_data()), "invalid credentials: signed endpoint requires credentials");
}

TEST(KrakenSpotPrivate, ExecutionsFillInWhatStatusOnlyUpdatesLeaveOut) {
  auto h = spot_private();
  auto& c = h.hub->connection(0);
  c.push_text(R"({"channel":"executions","type":"snapshot","data":[{"order_id":"OA","symbol":"BTC/USD",
      "order_qty":0.5,"cum_qty":0,"order_type":"limit","side":"buy","limit_price":30000,"order_status":"new",
      "cl_ord_id":"c1"}]})");
  c.push_text(R"({"channel":"executions","type":"update","data":[{"order_id":"OA","exec_type":"trade",
      "order_status":"partially_filled","last_qty":0.2,"last_price":30000,"avg_price":30000}]})");
  c.push_text(R"({"channel":"executions","type":"update","data":[{"order_id":"OA","exec_type":"filled",
      "order_status":"filled","cum_qty":0.5}]})");
  c.push_text(R"({"channel":"executions","type":"update","data":[{"order_id":"OB","exec_type":"canceled",
      "order_status":"canceled"}]})");
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 3u);
  const Order first{"OA",       "c1",      sym("BTC", "USD"), Side::Buy,   OrderType::Limit, OrderStatus::New,
                    dec("0.5"), Decimal(), dec("30000"),      std::nullopt};
  EXPECT_EQ(std::get<Order>(events[0]), first);
  Order partial = first;
  partial.status = OrderStatus::PartiallyFilled;
  partial.filled_quantity = dec("0.2");
  partial.average_price = dec("30000");
  EXPECT_EQ(std::get<Order>(events[1]), partial);
  Order filled = partial;
  filled.status = OrderStatus::Filled;
  filled.filled_quantity = dec("0.5");
  EXPECT_EQ(std::get<Order>(events[2]), filled);
}

TEST(KrakenSpotPrivate, ExecutionRecordsReadAlone) {
  kraken::OrderMemory orders;
  auto read = [&](std::string_view json) {
    return kraken::execution_from_raw(*json::read<kraken::RawV2Execution>(json), orders);
  };
  auto cancelled = read(R"({"order_id":"O1","symbol":"ETH/USD","order_qty":1,"order_type":"stop-loss-limit",
      "side":"sell","limit_price":0,"order_status":"cancelled"})");
  ASSERT_TRUE(cancelled.ok() && cancelled->has_value());
  EXPECT_EQ((*cancelled)->status, OrderStatus::Canceled);
  EXPECT_EQ((*cancelled)->order_type, OrderType::StopLimit);
  EXPECT_EQ((*cancelled)->price, std::nullopt);
  EXPECT_EQ(orders.size(), 0u);
  auto pending = read(R"({"order_id":"O2","symbol":"ETH/USD","order_qty":1,"order_type":"market","side":"buy",
      "order_status":"pending_new"})");
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ((*pending)->status, OrderStatus::New);
  EXPECT_EQ(orders.size(), 1u);
  EXPECT_EQ(error_text(read(R"({"symbol":"ETH/USD"})")), "deserialization error: missing order_id");
  EXPECT_EQ(error_text(read(R"({"order_id":"O3","side":"long","order_type":"market"})")),
            R"(deserialization error: unknown side "long")");
  // An order the stream never described, without its size, is not guessed at.
  auto unknown = read(R"({"order_id":"O4","symbol":"ETH/USD","side":"buy","order_type":"limit","cum_qty":1})");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());
}

TEST(KrakenSpotPrivate, BalancesCountTheSpotWalletOnly) {
  auto h = spot_private();
  auto& c = h.hub->connection(0);
  c.push_text(R"({"channel":"balances","type":"snapshot","data":[
      {"asset":"BTC","asset_class":"currency","balance":1.5,"wallets":[{"type":"spot","id":"main","balance":1.2},
       {"type":"earn","id":"flex","balance":0.3}]},{"asset":"USD","balance":"100"}]})");
  c.push_text(R"({"channel":"balances","type":"update","data":[{"asset":"BTC","wallet_type":"earn","balance":0.4}]})");
  c.push_text(R"({"channel":"balances","type":"update","data":[{"asset":"BTC","wallet_type":"spot","balance":1.1}]})");
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<std::vector<Balance>>(events[0]),
            (std::vector<Balance>{{"BTC", dec("1.2"), Decimal()}, {"USD", dec("100"), Decimal()}}));
  EXPECT_EQ(std::get<std::vector<Balance>>(events[1]), (std::vector<Balance>{{"BTC", dec("1.1"), Decimal()}}));
}

// ---- futures -----------------------------------------------------------------------

// Kraken's "Unified WebSocket" page: "Private channels and trading require a
// WebSocket token, retrieved via the Spot REST endpoint GetWebSocketsToken
// ... Derivatives API keys and the Derivatives WebSocket signed challenge are
// not used"; its executions page: "asset_class string required One of: spot,
// derivatives"; "Derivatives: there is no pending_new event. A live order is
// reported with exec_type: new."
TEST(KrakenFuturesPrivate, ExecutionsOnTheUnifiedWebSocketWithTheSpotToken) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_like_kraken;
  h.script->reply(200, kraken_token_reply("tk"));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://uws.kraken.com/v2/private"}));
  // Kraken's Unified WebSocket "Balances" page: the channel "does not
  // accept an asset_class parameter"; its "Multi-collateral Wallet
  // Transfer" update names the wallet: "wallet_type":
  // "derivatives_multi_collateral".
  EXPECT_EQ(h.hub->connection(0).sent,
            (std::vector<std::string>{R"({"method":"subscribe","params":{"channel":"executions",)"
                                      R"("asset_class":"derivatives","token":"tk","snap_orders":true}})",
                                      R"({"method":"subscribe","params":{"channel":"balances","token":"tk",)"
                                      R"("snapshot":true}})"}));
  h.hub->connection(0).push_text(
      R"({"channel":"executions","type":"update","data":[{"order_id":"c0ffee00-0000-4000-8000-000000000001",)"
      R"("symbol":"PF_XBTUSD","side":"sell","order_type":"limit","order_qty":2,"limit_price":27000.5,)"
      R"("exec_type":"new","order_status":"new","timestamp":"2026-05-30T00:00:00Z"}]})");
  h.hub->connection(0).push_text(
      R"({"channel":"balances","type":"update","data":[{"ledger_id":"LZDO5L-2CS66-QBCCBG",)"
      R"("timestamp":"2026-06-23T12:57:29.627269Z","type":"derivativestransfer","asset":"USD",)"
      R"("wallet_type":"derivatives_multi_collateral","wallet_id":"main","amount":-1.0000,"fee":0.0000,)"
      R"("balance":20411.3030}]})");
  h.hub->connection(0).push_text(
      R"({"channel":"balances","type":"update","data":[{"ledger_id":"LKBFAQ-EEU5S-D2BRPD",)"
      R"("timestamp":"2026-06-23T12:57:29.627269Z","type":"derivativestransfer","asset":"USD",)"
      R"("wallet_type":"derivatives_holding","wallet_id":"main","amount":1.0000,"fee":0.0000,"balance":4854.0000}]})");
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<Order>(events[0]),
            (Order{"c0ffee00-0000-4000-8000-000000000001", std::nullopt, sym("BTC", "USD"), Side::Sell,
                   OrderType::Limit, OrderStatus::New, dec("2"), Decimal(), dec("27000.5"), std::nullopt}));
  // The holding wallet's change says nothing of the multi-collateral one.
  EXPECT_EQ(std::get<std::vector<Balance>>(events[1]), (std::vector<Balance>{{"USD", dec("20411.303"), Decimal()}}));
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"method":"ping"})");

  // A refused subscription fails the call; a key the spot REST API refuses
  // says what the Unified API needs.
  auto refused = make_kraken_futures();
  refused.hub->responder = [](fixtures::FakeWsState& c, const std::string&) {
    c.push_text(R"({"method":"subscribe","success":false,"error":"EAPI:Invalid token"})");
  };
  refused.script->reply(200, kraken_token_reply("tk"));
  EXPECT_EQ(error_text(refused->subscribe_user_data()), "authentication failed: EAPI:Invalid token");
  EXPECT_FALSE(refused->private_stream_open());
  auto derivatives_key = make_kraken_futures();
  derivatives_key.script->reply(200, R"({"error":["EAPI:Invalid key"]})");
  EXPECT_EQ(error_text(derivatives_key->subscribe_user_data()),
            "authentication failed: Kraken's Unified API needs a Kraken API key with WebSocket access (a "
            "Derivatives API key is not accepted): EAPI:Invalid key");
  EXPECT_TRUE(derivatives_key.hub->urls.empty());
}

// A stop order that fires keeps its id on Kraken's v2 APIs and goes on as
// the order it became: Kraken's "Execution Report" (Unified FIX) page: "For
// triggered orders, after the trigger the OrderType will reflect the new
// execution model of the order (market or limit)". So its fills are the
// stop's: never read as a cancel, never dropped.
TEST(KrakenFuturesPrivate, AFiredStopGoesOnAsTheOrderItBecame) {
  kraken::OrderMemory orders;
  toolkit::StreamSymbols products;
  products.remember("PF_XBTUSD", sym("BTC", "USD"));
  auto read = [&](const std::string& data) {
    auto events = kraken::parse_stream_message(R"({"channel":"executions","type":"update","data":[)" + data + "]}",
                                               products, orders);
    EXPECT_TRUE(events.ok()) << error_text(events);
    EXPECT_EQ(events->size(), 1u) << data;
    return events->empty() ? Order{} : std::get<Order>(events->front());
  };
  Order armed = read(R"({"order_id":"s1","symbol":"PF_XBTUSD","side":"sell","order_type":"stop-loss-limit",)"
                     R"("order_qty":2,"cum_qty":0,"limit_price":26000,"order_status":"new","exec_type":"new",)"
                     R"("triggers":{"price":26100,"reference":"index"}})");
  EXPECT_EQ(armed.order_type, OrderType::StopLimit);
  Order fired = read(R"({"order_id":"s1","order_type":"limit","order_status":"new","exec_type":"status"})");
  EXPECT_EQ(fired.status, OrderStatus::New);
  EXPECT_EQ(fired.order_type, OrderType::Limit);
  Order part = read(R"({"order_id":"s1","exec_type":"trade","last_qty":0.5,"cum_qty":0.5,"last_price":26000,)"
                    R"("avg_price":26000,"order_status":"partially_filled"})");
  EXPECT_EQ(part, (Order{"s1", std::nullopt, sym("BTC", "USD"), Side::Sell, OrderType::Limit,
                         OrderStatus::PartiallyFilled, dec("2"), dec("0.5"), dec("26000"), dec("26000")}));
  Order done = read(R"({"order_id":"s1","exec_type":"filled","cum_qty":2,"order_status":"filled"})");
  EXPECT_EQ(done.status, OrderStatus::Filled);
  EXPECT_EQ(done.filled_quantity, dec("2"));
}

// ---- revival -----------------------------------------------------------------------

// A poll, then another once the token request it may have started (off the
// polling thread) has ended: what both said.
std::vector<EventKind> settled_polls(KrakenHarness& h) {
  std::vector<EventKind> all = kinds(h->poll_events());
  EXPECT_TRUE(h.settle());
  for (EventKind kind : kinds(h->poll_events())) all.push_back(kind);
  return all;
}

TEST(KrakenPrivateRevival, ADropIsReportedOnceAndRetriedUntilItComesBack) {
  auto h = spot_private();
  h.hub->connection(0).push_end();
  h.script->fail(ExchangeError::network("down"));
  EXPECT_EQ(settled_polls(h), std::vector<EventKind>{EventKind::Disconnected});
  EXPECT_FALSE(h->private_stream_open());
  EXPECT_EQ(h.sent(), 2u);
  // Within the back-off nothing is tried; after it, a fresh token.
  EXPECT_EQ(settled_polls(h), std::vector<EventKind>{});
  EXPECT_EQ(h.sent(), 2u);
  h.time.advance(1000);
  h.script->reply(200, kraken_token_reply("fresh"));
  EXPECT_EQ(settled_polls(h), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_EQ(h.sent(), 3u);
  EXPECT_EQ(h.request(2).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  ASSERT_EQ(h.hub->urls.size(), 2u);
  EXPECT_NE(h.hub->connection(1).sent[0].find(R"("token":"fresh")"), std::string::npos);
}

TEST(KrakenPrivateRevival, FuturesRevivesWithAFreshToken) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_like_kraken;
  h.script->reply(200, kraken_token_reply("first"));
  h.script->reply(200, kraken_token_reply("fresh"));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_error(ExchangeError::network("reset"));
  EXPECT_EQ(settled_polls(h), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  ASSERT_EQ(h.hub->urls.size(), 2u);
  EXPECT_EQ(h.hub->urls[1], "wss://uws.kraken.com/v2/private");
  EXPECT_NE(h.hub->connection(1).sent[0].find(R"("asset_class":"derivatives","token":"fresh")"), std::string::npos);
}

// A refused token request stops the revival: nothing is dialled, and the
// caller's next subscribe says why. "API Key Permissions Required: WebSocket
// interface - On" (Get Websockets Token, docs.kraken.com/api-reference/
// trading/get-websockets-token); "Granting too few causes EGeneral:Permission
// denied errors" (API keys, docs.kraken.com/exchange/guides/rest/api-keys).
TEST(KrakenPrivateRevival, ARefusedTokenStopsTheRevival) {
  auto h = spot_private();
  h.hub->connection(0).push_end();
  h.script->reply(200, R"({"error":["EGeneral:Permission denied"]})");
  EXPECT_EQ(settled_polls(h), std::vector<EventKind>{EventKind::Disconnected});
  h.time.advance(60000);
  EXPECT_EQ(settled_polls(h), std::vector<EventKind>{});
  EXPECT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.hub->connect_calls(), 1u);
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: EGeneral:Permission denied");
}

}  // namespace
}  // namespace rr
