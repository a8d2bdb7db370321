// The upkeep of every venue's streams, venue by venue: a private stream
// revives across polls without a poll ever waiting on the venue's answer, and
// each connection is kept alive as its venue documents (the ping after the
// idle time) and replaced once silent for too long.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rr/interrupt.hpp"
#include "rr/json.hpp"
#include "rr/throttle.hpp"
#include "venues/binance/support.hpp"
#include "venues/bitget/support.hpp"
#include "venues/bybit/support.hpp"
#include "venues/gate/support.hpp"
#include "venues/htx/support.hpp"
#include "venues/kraken/support.hpp"
#include "venues/kucoin/support.hpp"
#include "venues/okx/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

// One venue with a market subscription and an accepted private stream.
struct Venue {
  std::shared_ptr<void> harness;
  UserData* adapter = nullptr;
  std::shared_ptr<FakeWsHub> hub;
  std::shared_ptr<TransportScript> script;
  TestClock time{0};
  std::function<void(toolkit::ReplyWait)> set_reply_wait;
  FakeWsState::Responder answer;     // the venue's answers to logins and subscriptions
  std::function<void()> queue_rest;  // the REST replies one attempt needs (a token)
  std::function<bool()> settle;      // waits for the REST calls made off the polling thread
  std::function<toolkit::VenueState&()> state;
  std::string trade;  // a trade on the market stream
};

template <class H>
Venue hold(H h, const Symbol& symbol, std::string trade, const std::function<void(TransportScript&)>& rest = {}) {
  auto held = std::make_shared<H>(std::move(h));
  Venue v;
  v.adapter = held->adapter.get();
  v.hub = held->hub;
  v.script = held->script;
  v.time = held->time;
  v.set_reply_wait = [adapter = held->adapter.get()](toolkit::ReplyWait wait) {
    adapter->set_reply_wait(std::move(wait));
  };
  v.answer = held->hub->responder;
  if (rest) v.queue_rest = [script = held->script, rest] { rest(*script); };
  v.settle = [held] { return held->settle(); };
  v.state = [adapter = held->adapter.get()]() -> toolkit::VenueState& { return adapter->state(); };
  v.trade = std::move(trade);
  v.harness = held;
  if (v.queue_rest) v.queue_rest();
  EXPECT_TRUE(v.adapter->subscribe_trades(symbol).ok());
  // The market stream may have taken a token of its own.
  if (v.queue_rest && v.script->remaining() == 0) v.queue_rest();
  EXPECT_TRUE(v.adapter->subscribe_user_data().ok());
  return v;
}

const Symbol kBtcUsdt = Symbol::make("BTC", "USDT");

// What the gaps and the market stream said; account events are left out (a
// venue may send an account snapshot with its answers).
std::vector<EventKind> said(const std::vector<Event>& events) {
  std::vector<EventKind> out;
  for (EventKind kind : kinds(events))
    if (kind != EventKind::BalanceUpdate && kind != EventKind::OrderUpdate) out.push_back(kind);
  return out;
}

// The acceptance of an HTX login and of its private subscriptions.
void answer_like_htx(FakeWsState& connection, const std::string& sent) {
  Result<json::Value> request = json::parse(sent);
  if (!request.ok()) return;
  const json::Value* action = request->get("action");
  const json::Value* ch = request->get("ch");
  if (action == nullptr || ch == nullptr) return;
  if (*ch == json::Value("auth"))
    connection.push_text(R"({"action":"req","code":200,"ch":"auth","data":{}})");
  else
    connection.push_text(R"({"action":"sub","code":200,"ch":)" + json::write(*ch) + R"(,"data":{}})");
}

// One poll, which must not wait on the venue: what its gaps and the market
// stream said.
std::vector<EventKind> said_within_bound(Venue& v) {
  constexpr auto kBound = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  std::vector<Event> events = v.adapter->poll_events();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  return said(events);
}

struct Row {
  const char* name;
  std::function<Venue()> make;
  // Each attempt at the private stream first asks REST for a token, off the polling thread.
  bool token = false;
  // The private stream is open once its handshake completed: nothing is sent
  // on it, and a silent peer withholds the handshake.
  bool handshake_opens = false;
};

const Row kRows[] = {
    {"Binance",
     [] {
       auto h = make_streaming_binance();
       answer_account_subscriptions(h);
       return hold(std::move(h), kBtcUsdt,
                   R"({"e":"trade","E":1,"s":"BTCUSDT","t":1,"p":"1","q":"2","T":5,"m":false})");
     }},
    {"Binance futures",
     [] {
       return hold(make_streaming_binance(MarketKind::UsdMFutures), kBtcUsdt,
                   R"({"e":"aggTrade","E":1,"s":"BTCUSDT","a":1,"p":"1","q":"2","T":5,"m":false})",
                   [](TransportScript& script) { script.reply(200, R"({"listenKey":"k"})"); });
     },
     true, true},
    {"Bitget",
     [] {
       auto h = make_bitget();
       answer_logins(h);
       return hold(std::move(h), kBtcUsdt,
                   R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},)"
                   R"("data":[{"price":"1","size":"2","side":"buy","ts":"5","tradeId":"1"}],"ts":1})");
     }},
    {"Bybit",
     [] {
       return hold(make_bybit({}), kBtcUsdt,
                   R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT","p":"1","v":"2","S":"Buy","T":5}]})");
     }},
    {"Gate",
     [] {
       auto h = make_gate();
       accept_gate_subscriptions(*h.hub);
       return hold(std::move(h), kBtcUsdt,
                   R"({"time":1,"channel":"spot.trades","event":"update","result":{"id":1,"create_time_ms":"5",)"
                   R"("side":"sell","currency_pair":"BTC_USDT","amount":"2","price":"1"}})");
     }},
    {"HTX",
     [] {
       auto h = make_htx({.ws = true});
       h.hub->responder = answer_like_htx;
       return hold(std::move(h), kBtcUsdt,
                   R"({"ch":"market.btcusdt.trade.detail","ts":1,"tick":{"id":9,"ts":2,"data":[{"id":1,"ts":5,)"
                   R"("tradeId":1,"amount":2,"price":1,"direction":"buy"}]}})");
     }},
    {"Kraken",
     [] {
       auto h = make_kraken();
       h.hub->responder = answer_like_kraken;
       return hold(std::move(h), Symbol::make("BTC", "USD"),
                   R"({"channel":"trade","type":"update","data":[{"symbol":"BTC/USD","side":"sell","price":1,)"
                   R"("qty":"2","ord_type":"market"}]})",
                   [](TransportScript& script) { script.reply(200, kraken_token_reply("tok")); });
     },
     true},
    {"Kraken futures",
     [] {
       auto h = make_kraken_futures();
       h.hub->responder = answer_like_kraken;
       return hold(std::move(h), Symbol::make("BTC", "USD"),
                   R"({"channel":"trade","type":"update","data":[{"symbol":"PF_XBTUSD","side":"sell","price":1,)"
                   R"("qty":"2","ord_type":"market"}]})",
                   [](TransportScript& script) { script.reply(200, kraken_token_reply("tok")); });
     },
     true},
    {"KuCoin",
     [] {
       return hold(make_kucoin(), kBtcUsdt,
                   R"({"type":"message","topic":"/market/match:BTC-USDT","subject":"trade.l3match","data":)"
                   R"({"sequence":"1","symbol":"BTC-USDT","side":"sell","price":"1","size":"2","tradeId":"t",)"
                   R"("time":"1700000000123456789"}})",
                   [](TransportScript& script) { script.reply(200, kucoin_bullet()); });
     },
     true},
    {"OKX",
     [] {
       auto h = make_okx({.ws = true});
       answer_logins(*h.hub);
       return hold(std::move(h), kBtcUsdt,
                   R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","px":"1",)"
                   R"("sz":"2","side":"buy","ts":"5"}]})");
     }},
};

TEST(PrivateRevival, NoPollWaitsForASilentPeerAndTheRevivalCompletesOnceItAnswers) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Venue v = row.make();
    // The market stream, the private stream, and OKX's business stream of its
    // algo orders beside it.
    const std::size_t held = v.hub->connect_calls();
    ASSERT_EQ(held, std::string_view(row.name) == "OKX" ? 3u : 2u);
    FakeWsState& market = v.hub->connection(0);
    // A real wait from now on: a poll that waited for an answer would take seconds.
    v.set_reply_wait(toolkit::ReplyWait::system(std::chrono::seconds(3)));
    v.hub->responder = nullptr;
    if (row.handshake_opens) v.hub->opens = false;
    if (v.queue_rest) v.queue_rest();
    v.hub->connection(1).push_end();

    auto timed_poll = [&v] { return said_within_bound(v); };
    EXPECT_EQ(timed_poll(), std::vector<EventKind>{EventKind::Disconnected});
    // A token the attempt needs came (off the polling thread), and a poll took it up.
    ASSERT_TRUE(v.settle());
    EXPECT_EQ(timed_poll(), std::vector<EventKind>{});
    ASSERT_EQ(v.hub->connect_calls(), held + 1);  // the attempt went out
    FakeWsState& attempt = v.hub->connection(held);
    ASSERT_NE(attempt.sent.empty(), !row.handshake_opens);
    for (int i = 0; i < 20; ++i) {
      v.time.advance(50);  // within the answer's time-out
      if (i == 10) market.push_text(v.trade);
      EXPECT_EQ(timed_poll(), i == 10 ? std::vector<EventKind>{EventKind::Trade} : std::vector<EventKind>{});
    }
    EXPECT_EQ(v.hub->connect_calls(), held + 1);  // still waiting on the same attempt

    // The peer answers what it was sent, and whatever follows.
    if (row.handshake_opens) attempt.complete_handshake();
    attempt.responder = v.answer;
    const std::vector<std::string> sent = attempt.sent;
    for (const std::string& text : sent) v.answer(attempt, text);
    std::vector<EventKind> after;
    for (int i = 0; i < 4; ++i)
      for (EventKind kind : timed_poll()) after.push_back(kind);
    EXPECT_EQ(after, std::vector<EventKind>{EventKind::Reconnected});
    EXPECT_EQ(v.hub->connect_calls(), held + 1);
    EXPECT_FALSE(attempt.stopped);
  }
}

// A venue whose revival asks REST for a token first, and whose token request
// takes 10 s, or is rate-limited (the throttle waits the 10 s the venue asks
// for, then asks again): no poll waits for it, the market stream's events
// keep coming, and the revival completes once the token came. The refusal's
// form is the test's own: an HTTP 429 with Retry-After, which the throttle
// honours for every venue.
TEST(PrivateRevival, NoPollWaitsForAStalledTokenRequestAndTheRevivalCompletesOnceItCame) {
  for (const Row& row : kRows) {
    if (!row.token) continue;
    for (const bool rate_limited : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (rate_limited ? ", rate-limited" : ", slow"));
      Venue v = row.make();
      ASSERT_EQ(v.hub->connect_calls(), 2u);
      FakeWsState& market = v.hub->connection(0);
      const std::size_t asked = v.script->received();
      std::atomic<bool> cooled{false};
      if (rate_limited) {
        // The throttle's wait on the venue's Retry-After, ended here by the test.
        toolkit::VenueState& state = v.state();
        auto throttle = std::make_unique<Throttle>(std::move(state.transport), RetryPolicy{});
        throttle->set_sleep([&cooled](Duration) {
          while (!cooled)
            if (!sleep_unless_interrupted(std::chrono::milliseconds(2))) return;
        });
        state.transport = std::move(throttle);
        v.script->reply(429, R"({"code":-1003,"msg":"Too many requests."})", {{"Retry-After", "10"}});
      } else {
        v.script->hold();
      }
      v.queue_rest();  // what the peer answers once it does
      v.hub->connection(1).push_end();

      auto timed_poll = [&v] { return said_within_bound(v); };
      EXPECT_EQ(timed_poll(), std::vector<EventKind>{EventKind::Disconnected});
      ASSERT_TRUE(v.script->await_received(asked + 1));
      for (int i = 0; i < 20; ++i) {
        v.time.advance(500);
        market.push_ping();
        if (i % 5 == 0) market.push_text(v.trade);
        EXPECT_EQ(timed_poll(), i % 5 == 0 ? std::vector<EventKind>{EventKind::Trade} : std::vector<EventKind>{});
      }
      EXPECT_EQ(v.hub->connect_calls(), 2u);  // no attempt without its token
      EXPECT_EQ(v.script->received(), asked + 1);

      cooled = true;
      v.script->release();
      ASSERT_TRUE(v.settle());
      EXPECT_EQ(v.script->received(), asked + (rate_limited ? 2 : 1));
      std::vector<EventKind> after;
      for (int i = 0; i < 3; ++i)
        for (EventKind kind : timed_poll()) after.push_back(kind);
      EXPECT_EQ(after, std::vector<EventKind>{EventKind::Reconnected});
      EXPECT_EQ(v.hub->connect_calls(), 3u);
    }
  }
}

// ---- keep-alive ----------------------------------------------------------------------

struct KeepAliveRow {
  const char* venue;
  std::size_t connection;  // 0: the market stream, 1: the private stream, 2: OKX's business stream
  const char* ping;        // a part of the ping's text; none: the venue pings and the connection answers
  int64_t ping_after_ms;
  int64_t silent_after_ms;
};

Venue make(std::string_view venue) {
  for (const Row& row : kRows)
    if (venue == row.name) return row.make();
  ADD_FAILURE() << "no venue " << venue;
  return Venue{};
}

// The documented intervals: Bybit 20 s, Bitget 30 s, Kraken 30 s, OKX after
// 25 s of quiet (the venue drops a connection quiet for 30 s), KuCoin as its
// token says (18 s here), Gate's own client's 10 s; Binance and HTX ping
// themselves (Binance every 20 s, every 3 minutes on USD-M futures; HTX every
// 5 s on market streams, 20 s on private ones).
const KeepAliveRow kKeepAlive[] = {
    {"Binance", 0, nullptr, 0, 40000},
    {"Binance", 1, nullptr, 0, 40000},
    {"Binance futures", 0, nullptr, 0, 360000},
    {"Binance futures", 1, nullptr, 0, 360000},
    {"Bitget", 0, "ping", 30000, 60000},
    {"Bitget", 1, "ping", 30000, 60000},
    {"Bybit", 0, R"({"op":"ping"})", 20000, 40000},
    {"Bybit", 1, R"({"op":"ping"})", 20000, 40000},
    {"Gate", 0, R"("channel":"spot.ping")", 10000, 20000},
    {"Gate", 1, R"("channel":"spot.ping")", 10000, 20000},
    {"HTX", 0, nullptr, 0, 10000},
    {"HTX", 1, nullptr, 0, 40000},
    {"Kraken", 0, R"({"method":"ping"})", 30000, 60000},
    {"Kraken", 1, R"({"method":"ping"})", 30000, 60000},
    {"Kraken futures", 0, R"({"method":"ping"})", 30000, 60000},
    {"Kraken futures", 1, R"({"method":"ping"})", 30000, 60000},
    {"KuCoin", 0, R"("type":"ping")", 18000, 36000},
    {"KuCoin", 1, R"("type":"ping")", 18000, 36000},
    {"OKX", 0, "ping", 25000, 30000},
    {"OKX", 1, "ping", 25000, 30000},
    {"OKX", 2, "ping", 25000, 30000},
};

TEST(StreamKeepAlive, ThePingGoesOutAfterTheIdleTimeAndASilentConnectionIsReplaced) {
  for (const KeepAliveRow& row : kKeepAlive) {
    SCOPED_TRACE(std::string(row.venue) + " connection " + std::to_string(row.connection));
    Venue v = make(row.venue);
    const std::size_t held = v.hub->connect_calls();
    FakeWsState& watched = v.hub->connection(row.connection);
    const std::size_t sent = watched.sent.size();
    int64_t elapsed = 0;
    auto poll_after = [&](int64_t ms) {
      v.time.advance(ms);
      elapsed += ms;
      // The other connections stay alive.
      for (std::size_t i = 0; i < held; ++i)
        if (i != row.connection) v.hub->connection(i).push_ping();
      return said(v.adapter->poll_events());
    };
    // The venue's first answer: the connection proved itself.
    watched.push_ping();
    EXPECT_TRUE(poll_after(0).empty());
    if (row.ping != nullptr) {
      EXPECT_TRUE(poll_after(row.ping_after_ms - 1).empty());
      EXPECT_EQ(watched.sent.size(), sent);
      EXPECT_TRUE(poll_after(1).empty());
      ASSERT_EQ(watched.sent.size(), sent + 1);
      EXPECT_TRUE(contains(watched.sent.back(), row.ping)) << watched.sent.back();
    }
    EXPECT_TRUE(poll_after(row.silent_after_ms - 1 - elapsed).empty());
    EXPECT_FALSE(watched.stopped);
    if (row.ping == nullptr) {
      EXPECT_EQ(watched.sent.size(), sent);
    }
    if (v.queue_rest) v.queue_rest();
    std::vector<EventKind> events = poll_after(1);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(v.settle());
      for (EventKind kind : said(v.adapter->poll_events())) events.push_back(kind);
    }
    EXPECT_EQ(events, (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
    EXPECT_TRUE(watched.stopped);
    EXPECT_EQ(v.hub->connect_calls(), held + 1);
  }
}

}  // namespace
}  // namespace rr
