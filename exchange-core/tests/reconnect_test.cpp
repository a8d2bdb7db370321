// Recovery of a public stream across polls: one Disconnected and one
// Reconnected per gap, the shared back-off, keep-alive and silence, and what
// the warnings say; and the fake connections the tests stand on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rr/streams.hpp"
#include "support/fake_ws.hpp"
#include "support/log_capture.hpp"

namespace rr::toolkit {
namespace {

using fixtures::FakeWsHub;
using fixtures::LogCapture;
using Texts = std::vector<std::string>;

constexpr const char* kUrl = "wss://stream.example.test/ws";

Texts names(const std::vector<Event>& events) {
  Texts out;
  for (const Event& event : events) {
    if (const auto* tagged = std::get_if<SubscribedEvent>(&event))
      out.push_back(tagged->channel);
    else
      out.emplace_back(std::holds_alternative<DisconnectedEvent>(event)  ? "Disconnected"
                       : std::holds_alternative<ReconnectedEvent>(event) ? "Reconnected"
                                                                         : "?");
  }
  return out;
}

// A public stream as an adapter holds it, polled on a clock the test moves.
struct Stream {
  std::unique_ptr<WsConnector> connector;
  std::shared_ptr<FakeWsHub> hub;
  ReplayedStream stream;
  KeepAlive keep;
  int64_t now = 0;

  Stream() {
    auto fake = fixtures::make_fake_ws();
    connector = std::move(fake.connector);
    hub = fake.hub;
  }
  Status subscribe(std::string text) {
    RR_TRY_STATUS(stream.ensure_open(connector.get(), kUrl, now));
    return stream.send_and_record(connector.get(), kUrl, now, std::move(text));
  }
  Texts poll() {
    std::vector<Event> events;
    stream.drain([](std::string_view m, std::vector<Event>& out) { out.emplace_back(SubscribedEvent{std::string(m)}); },
                 events);
    stream.recover(connector.get(), kUrl, keep, now, events);
    return names(events);
  }
};

// ---- one gap, one pair -------------------------------------------------------------

TEST(StreamRecovery, ADroppedStreamIsReopenedAtOnceAndReconnectedOnceItsHandshakeCompleted) {
  Stream s;
  ASSERT_TRUE(s.subscribe("a").ok());
  ASSERT_TRUE(s.subscribe("b").ok());
  s.hub->connection(0).push_text("m");
  EXPECT_EQ(s.poll(), Texts{"m"});

  s.hub->opens = false;
  s.hub->connection(0).push_end();
  EXPECT_EQ(s.poll(), Texts{"Disconnected"});  // reopened at once, not yet open
  EXPECT_EQ(s.hub->connection(1).sent, (Texts{"a", "b"}));
  EXPECT_EQ(s.poll(), Texts{});
  s.now += 5000;
  EXPECT_EQ(s.poll(), Texts{});  // still connecting: nothing more to say
  s.hub->connection(1).complete_handshake();
  EXPECT_EQ(s.poll(), Texts{"Reconnected"});
  EXPECT_EQ(s.poll(), Texts{});
  EXPECT_EQ(s.hub->connect_calls(), 2u);
}

// A machine without network: every connection fails before it opens. The
// caller sees one Disconnected, and attempts space out.
TEST(StreamRecovery, ARefusingPeerGivesOneDisconnectedAndAttemptsThatBackOff) {
  Stream s;
  ASSERT_TRUE(s.subscribe("a").ok());
  s.hub->connection(0).push_text("m");
  EXPECT_EQ(s.poll(), Texts{"m"});
  s.hub->refuse_every_connection = true;
  s.hub->connection(0).push_end();

  std::vector<int64_t> attempts;
  std::size_t disconnected = 0;
  for (s.now = 0; s.now <= 60000; ++s.now) {  // 60 s of polling at 1 kHz
    const std::size_t before = s.hub->connect_calls();
    for (const std::string& name : s.poll()) {
      EXPECT_NE(name, "Reconnected");
      disconnected += name == "Disconnected" ? 1 : 0;
    }
    if (s.hub->connect_calls() > before) attempts.push_back(s.now);
  }
  EXPECT_EQ(disconnected, 1u);
  // At once, then after 1, 2, 4, 8 and 16 s; the next waits 30 s. (A refused
  // connection of the fake refuses its replay at once, so each attempt
  // fails as it is made.)
  EXPECT_EQ(attempts, (std::vector<int64_t>{0, 1000, 3000, 7000, 15000, 31000}));
  EXPECT_LE(attempts.size(), 8u);

  // The first connection that opens closes the gap; once something arrived
  // on it, the back-off starts over.
  s.hub->refuse_every_connection = false;
  Texts last;
  while (s.hub->connect_calls() == attempts.size() + 1) {
    ++s.now;
    last = s.poll();
  }
  EXPECT_EQ(s.now, 61000);
  EXPECT_EQ(last, Texts{"Reconnected"});
  s.hub->last_connection().push_text("n");
  EXPECT_EQ(s.poll(), Texts{"n"});
  s.hub->last_connection().push_end();
  EXPECT_EQ(s.poll(), (Texts{"Disconnected", "Reconnected"}));  // at once again
}

// A connection that opens and closes before anything arrived proved nothing.
TEST(StreamRecovery, AConnectionClosedBeforeAnythingArrivedIsAFailedAttempt) {
  Stream s;
  ASSERT_TRUE(s.subscribe("a").ok());
  s.hub->connection(0).push_text("m");
  EXPECT_EQ(s.poll(), Texts{"m"});
  s.hub->connection(0).push_end();
  EXPECT_EQ(s.poll(), (Texts{"Disconnected", "Reconnected"}));  // the fake opens at once
  // It opened (Reconnected), then closed before a message: a new gap, and
  // the next attempt waits a second, the one after that two.
  s.hub->connection(1).push_end();
  EXPECT_EQ(s.poll(), Texts{"Disconnected"});
  s.now += 999;
  EXPECT_EQ(s.poll(), Texts{});
  EXPECT_EQ(s.hub->connect_calls(), 2u);
  s.now += 1;
  EXPECT_EQ(s.poll(), Texts{"Reconnected"});
  s.hub->connection(2).push_end();
  EXPECT_EQ(s.poll(), Texts{"Disconnected"});
  s.now += 1999;
  EXPECT_EQ(s.poll(), Texts{});
  s.now += 1;
  EXPECT_EQ(s.poll(), Texts{"Reconnected"});
  EXPECT_EQ(s.hub->connect_calls(), 4u);
}

// A subscribe that finds the connection closed replaces it; the poll reads
// what the old one held, then reports the gap once, also when the poll had
// already seen the stream go.
TEST(StreamRecovery, ASubscribeOnAClosedStreamReplacesItAndTheGapIsReportedOnce) {
  Stream s;
  ASSERT_TRUE(s.subscribe("a").ok());
  s.hub->connection(0).push_text("m");
  EXPECT_EQ(s.poll(), Texts{"m"});
  s.hub->connection(0).push_text("old");
  s.hub->connection(0).set_open(false);
  s.hub->opens = false;
  ASSERT_TRUE(s.subscribe("b").ok());
  EXPECT_EQ(s.hub->connection(1).sent, (Texts{"a", "b"}));
  EXPECT_EQ(s.poll(), (Texts{"old", "Disconnected"}));
  s.hub->connection(1).complete_handshake();
  EXPECT_EQ(s.poll(), Texts{"Reconnected"});

  SCOPED_TRACE("reported by a poll first, then a subscribe during the back-off");
  s.hub->opens = true;
  s.hub->connection(1).push_text("x");
  EXPECT_EQ(s.poll(), Texts{"x"});
  s.hub->refuse_every_connection = true;
  s.hub->connection(1).push_end();
  EXPECT_EQ(s.poll(), Texts{"Disconnected"});
  EXPECT_EQ(s.poll(), Texts{});  // connection 2 failed: waiting a second
  s.hub->refuse_every_connection = false;
  ASSERT_TRUE(s.subscribe("c").ok());
  EXPECT_EQ(s.hub->last_connection().sent, (Texts{"a", "b", "c"}));
  EXPECT_EQ(s.poll(), Texts{"Reconnected"});
  EXPECT_EQ(s.poll(), Texts{});
}

// A connection whose worker has ended refuses every send before its close
// is read: a subscribe replaces it instead of failing "not connected".
TEST(StreamRecovery, ASubscribeOnADeadButUndrainedConnectionReplacesIt) {
  Stream s;
  ASSERT_TRUE(s.subscribe("a").ok());
  s.hub->connection(0).push_text("m");
  EXPECT_EQ(s.poll(), Texts{"m"});
  s.hub->connection(0).push_text("late");
  s.hub->connection(0).worker_running = false;  // gone, its close not yet read
  ASSERT_TRUE(s.hub->connection(0).closed == false);
  ASSERT_TRUE(s.subscribe("b").ok());
  EXPECT_EQ(s.hub->connection(1).sent, (Texts{"a", "b"}));
  EXPECT_EQ(s.stream.subscriptions(), (Texts{"a", "b"}));
  EXPECT_EQ(s.poll(), (Texts{"late", "Disconnected", "Reconnected"}));
  EXPECT_EQ(s.poll(), Texts{});
}

TEST(StreamRecovery, WithoutAConnectorTheStreamStaysClosedUntilASubscribe) {
  Stream s;
  ASSERT_TRUE(s.subscribe("a").ok());
  s.hub->connection(0).push_text("m");
  EXPECT_EQ(s.poll(), Texts{"m"});
  s.hub->connection(0).push_end();
  std::vector<Event> events;
  s.stream.drain([](std::string_view, std::vector<Event>&) {}, events);
  LogCapture logs;
  s.stream.recover(nullptr, kUrl, s.keep, s.now, events);
  s.stream.recover(nullptr, kUrl, s.keep, s.now + 60000, events);
  EXPECT_EQ(names(events), Texts{"Disconnected"});
  EXPECT_EQ(logs.lines(log::kWsutilTarget),
            (Texts{R"(INFO "stream closed by the peer; reconnecting" subscriptions=1u64)",
                   R"(WARN "no WebSocket transport is configured; the stream stays closed")"}));
  ASSERT_TRUE(s.subscribe("b").ok());
  EXPECT_EQ(s.poll(), Texts{"Reconnected"});
}

// ---- keep-alive and silence ----------------------------------------------------------

TEST(StreamRecovery, ThePingGoesOutAfterItsIntervalAndASilentConnectionIsReplaced) {
  Stream s;
  s.keep = {.ping_after_ms = 20000, .ping = [] { return std::string("ping"); }};
  ASSERT_TRUE(s.subscribe("a").ok());
  s.hub->connection(0).push_text("m");
  EXPECT_EQ(s.poll(), Texts{"m"});
  s.now = 19999;
  s.poll();
  EXPECT_EQ(s.hub->connection(0).sent, Texts{"a"});
  s.now = 20000;
  s.poll();
  EXPECT_EQ(s.hub->connection(0).sent, (Texts{"a", "ping"}));
  s.now = 39999;
  EXPECT_EQ(s.poll(), Texts{});  // no answer yet, and the next ping waits for its interval
  EXPECT_EQ(s.hub->connection(0).sent, (Texts{"a", "ping"}));
  // Nothing at all arrived for twice the interval: dropped and reopened.
  s.now = 40000;
  LogCapture logs;
  EXPECT_EQ(s.poll(), (Texts{"Disconnected", "Reconnected"}));
  EXPECT_TRUE(s.hub->connection(0).stopped);
  EXPECT_EQ(s.hub->connection(0).sent, (Texts{"a", "ping"}));
  EXPECT_EQ(s.hub->connection(1).sent, Texts{"a"});
  EXPECT_EQ(logs.lines(log::kWsutilTarget).at(0),
            R"(WARN "stream failed; reconnecting" subscriptions=1u64 error="silent for 40000 ms")");
}

TEST(StreamRecovery, AWebSocketPingFromThePeerKeepsAQuietConnectionAlive) {
  Stream s;
  s.keep = {.silent_after_ms = 40000};
  ASSERT_TRUE(s.subscribe("a").ok());
  for (s.now = 0; s.now <= 200000; s.now += 1000) {
    if (s.now % 20000 == 0) s.hub->connection(0).push_ping();
    EXPECT_EQ(s.poll(), Texts{});
  }
  EXPECT_EQ(s.hub->connect_calls(), 1u);
  EXPECT_EQ(s.hub->connection(0).sent, Texts{"a"});  // nothing of ours: the venue pings
}

// A venue that wants a ping only on a quiet connection: traffic postpones it.
TEST(StreamRecovery, APingAfterQuietWaitsForTheConnectionToGoQuiet) {
  Stream s;
  s.keep = {
      .ping_after_ms = 25000, .when_quiet = true, .silent_after_ms = 30000, .ping = [] { return std::string("ping"); }};
  ASSERT_TRUE(s.subscribe("a").ok());
  for (s.now = 0; s.now <= 100000; s.now += 10000) {
    s.hub->connection(0).push_text("tick");
    s.poll();
  }
  EXPECT_EQ(s.hub->connection(0).sent, Texts{"a"});
  s.now = 125000;
  s.poll();
  EXPECT_EQ(s.hub->connection(0).sent, (Texts{"a", "ping"}));
  s.hub->connection(0).push_text("pong");
  s.now = 126000;
  s.poll();
  s.now = 150999;
  EXPECT_EQ(s.poll(), Texts{});  // the pong kept it alive
  s.now = 155999;
  EXPECT_EQ(s.poll(), Texts{});
  EXPECT_EQ(s.hub->connection(0).sent, (Texts{"a", "ping", "ping"}));
  s.now = 156000;  // the second pong never came
  EXPECT_EQ(s.poll(), (Texts{"Disconnected", "Reconnected"}));
}

// ---- what the warnings say -------------------------------------------------------------

TEST(StreamRecovery, AFailedConnectionIsLoggedWithItsCause) {
  Stream s;
  ASSERT_TRUE(s.subscribe("a").ok());
  s.hub->connection(0).push_text("m");
  EXPECT_EQ(s.poll(), Texts{"m"});
  s.hub->connection(0).push_error(ExchangeError::network("IO error: Connection reset by peer (os error 104)"));
  s.hub->refuse_every_connection = true;
  LogCapture logs;
  EXPECT_EQ(s.poll(), Texts{"Disconnected"});
  s.poll();
  EXPECT_EQ(
      logs.lines(log::kWsutilTarget),
      (Texts{
          R"x(WARN "stream failed; reconnecting" subscriptions=1u64 error="network error: IO error: Connection reset by peer (os error 104)")x",
          R"x(WARN "reconnect could not open a connection; retrying later" error="network error: IO error: Connection refused (os error 111)" retry_in_ms=1000u64)x"}));
}

// ---- the fakes -------------------------------------------------------------------------

TEST(ReconnectFakeWs, TryRecvFollowsTheHandleContract) {
  auto fake = fixtures::make_fake_ws();
  auto c = fake.connector->connect("wss://x.test/a");
  ASSERT_TRUE(c.ok());
  auto conn = std::move(c).value();
  auto& st = fake.hub->connection(0);

  // Nothing yet, worker running: open, no text.
  auto r = conn->try_recv();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  EXPECT_TRUE(conn->is_open());

  st.push_text("one");
  st.push_error(ExchangeError::network("IO error: reset"));
  EXPECT_TRUE(conn->is_open());  // failed, but the error is not taken yet
  EXPECT_EQ(conn->send_text("late").error().kind, ErrorKind::NotConnected);
  EXPECT_EQ(conn->try_recv().value(), std::optional<std::string>("one"));
  EXPECT_TRUE(conn->is_open());
  EXPECT_EQ(conn->try_recv().error(), ExchangeError::network("IO error: reset"));
  EXPECT_FALSE(conn->is_open());

  // End marker; and the worker gone with an empty inbox.
  auto c2 = fake.connector->connect("wss://x.test/b");
  auto c3 = fake.connector->connect("wss://x.test/c");
  auto& st2 = fake.hub->connection(1);
  auto& st3 = fake.hub->connection(2);
  st2.push_end();
  EXPECT_FALSE(c2.value()->try_recv().value().has_value());
  EXPECT_FALSE(c2.value()->is_open());
  st3.worker_running = false;
  EXPECT_TRUE(c3.value()->is_open());
  EXPECT_FALSE(c3.value()->try_recv().value().has_value());
  EXPECT_FALSE(c3.value()->is_open());

  // close() closes at once; dropping is recorded.
  auto c4 = fake.connector->connect("wss://x.test/d");
  c4.value()->close();
  EXPECT_FALSE(c4.value()->is_open());
  c4 = ExchangeError::not_connected();
  EXPECT_TRUE(fake.hub->connection(3).dropped);
  EXPECT_EQ(fake.hub->urls, (Texts{"wss://x.test/a", "wss://x.test/b", "wss://x.test/c", "wss://x.test/d"}));
}

TEST(ReconnectFakeWs, ProgressTellsAHandshakeAndTheFramesThatArrived) {
  auto fake = fixtures::make_fake_ws();
  auto opened = std::move(fake.connector->connect("wss://x.test/a").value());
  EXPECT_TRUE(opened->progress().opened);
  fake.hub->connection(0).push_text("one");
  fake.hub->connection(0).push_ping();
  EXPECT_EQ(opened->progress().frames, 2u);

  fake.hub->opens = false;
  auto waiting = std::move(fake.connector->connect("wss://x.test/b").value());
  EXPECT_FALSE(waiting->progress().opened);
  fake.hub->connection(1).complete_handshake();
  EXPECT_TRUE(waiting->progress().opened);

  fake.hub->refuse_every_connection = true;
  auto refused = std::move(fake.connector->connect("wss://x.test/c").value());
  EXPECT_FALSE(refused->progress().opened);
  EXPECT_EQ(refused->try_recv().error().kind, ErrorKind::Network);
  EXPECT_FALSE(refused->is_open());
}

TEST(ReconnectFakeWs, ResponderAnswersIntoTheSameInbox) {
  auto fake = fixtures::make_fake_ws();
  fake.hub->responder = [](fixtures::FakeWsState& conn, const std::string& sent) { conn.push_text("ack:" + sent); };
  auto conn = std::move(fake.connector->connect("wss://x.test/").value());
  ASSERT_TRUE(conn->send_text("ping").ok());
  EXPECT_EQ(conn->try_recv().value(), std::optional<std::string>("ack:ping"));
  EXPECT_FALSE(conn->try_recv().value().has_value());
}

}  // namespace
}  // namespace rr::toolkit
