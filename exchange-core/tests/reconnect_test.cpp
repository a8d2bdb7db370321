#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rr/streams.hpp"
#include "support/fake_ws.hpp"
#include "support/log_capture.hpp"

namespace rr {
namespace {

using fixtures::FakeWsHub;
using fixtures::LogCapture;
using Lines = std::vector<std::string>;

constexpr const char* kUrl = "wss://stream.example.test/ws";

const std::vector<std::string> kSubs = {R"({"op":"subscribe","args":["a"]})", R"({"op":"subscribe","args":["b"]})",
                                        R"({"op":"subscribe","args":["c"]})"};

std::vector<EventKind> kinds(const std::vector<Event>& events) {
  std::vector<EventKind> out;
  for (const auto& e : events) out.push_back(event_kind(e));
  return out;
}

// A stream as an adapter holds it: the connector, the slot and the events of
// the running poll.
struct Stream {
  std::unique_ptr<WsConnector> connector;
  std::shared_ptr<FakeWsHub> hub;
  StreamSlot slot;
  std::vector<std::string> subscriptions = kSubs;
  std::vector<Event> events;

  Stream() {
    auto fake = fixtures::make_fake_ws();
    connector = std::move(fake.connector);
    hub = fake.hub;
  }
  // Opens the stream the way a subscribe call does, through the connector.
  void open() {
    auto c = connector->connect(kUrl);
    ASSERT_TRUE(c.ok());
    slot.connection = std::move(c).value();
  }
  void poll() {
    events.clear();
    reconnect_and_replay(connector.get(), kUrl, slot, subscriptions, events);
  }
};

const std::string kClosed = R"(INFO "stream closed by the peer; reconnecting" subscriptions=3u64)";
const std::string kReplayed = R"(INFO "reconnected and replayed every subscription" subscriptions=3u64)";
const std::string kConnectFailed = R"(WARN "reconnect could not open a connection; the next poll retries")";

TEST(ReconnectNothingToDo, LeavesTheStreamAlone) {
  {
    SCOPED_TRACE("never opened");
    LogCapture logs;
    Stream s;
    s.poll();
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.hub->connect_calls(), 0u);
    EXPECT_FALSE(s.slot.connection);
    EXPECT_TRUE(logs.records().empty());
  }
  {
    SCOPED_TRACE("open");
    LogCapture logs;
    Stream s;
    s.open();
    s.poll();
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.hub->connect_calls(), 1u);
    EXPECT_TRUE(s.hub->connection(0).sent.empty());
    EXPECT_TRUE(logs.records().empty());
  }
  {
    SCOPED_TRACE("closed, but nothing recorded to replay");
    LogCapture logs;
    Stream s;
    s.subscriptions.clear();
    s.open();
    s.hub->connection(0).set_open(false);
    s.poll();
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.hub->connect_calls(), 1u);
    EXPECT_TRUE(s.slot.connection);  // not even released
    EXPECT_FALSE(s.hub->connection(0).dropped);
    EXPECT_TRUE(logs.records().empty());
  }
  {
    SCOPED_TRACE("peer has ended but the last item is not taken yet");
    Stream s;
    s.open();
    s.hub->connection(0).push_end();
    s.poll();
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.hub->connect_calls(), 1u);
  }
}

TEST(ReconnectReplay, ClosedStreamIsReopenedWithEverySubscriptionInOrder) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "closed by close()" : "ended by the peer");
    LogCapture logs;
    Stream s;
    s.open();
    if (stopped) {
      s.slot.connection->close();
    } else {
      s.hub->connection(0).push_end();
      EXPECT_TRUE(s.slot.connection->try_recv().ok());  // drained, as poll_events does first
    }
    s.events.push_back(DisconnectedEvent{});  // stands for events parsed earlier in the poll
    s.events.push_back(ReconnectedEvent{});

    reconnect_and_replay(s.connector.get(), kUrl, s.slot, s.subscriptions, s.events);

    EXPECT_EQ(kinds(s.events), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                       EventKind::Disconnected, EventKind::Reconnected}));
    EXPECT_EQ(s.hub->urls, (std::vector<std::string>{kUrl, kUrl}));
    EXPECT_TRUE(s.hub->connection(0).dropped);
    EXPECT_EQ(s.hub->connection(1).sent, kSubs);
    ASSERT_TRUE(s.slot.connection);
    EXPECT_TRUE(s.slot.connection->is_open());
    EXPECT_FALSE(s.slot.reconnect_due);
    EXPECT_FALSE(s.hub->connection(1).dropped);
    EXPECT_EQ(logs.lines(log::kWsutilTarget), (Lines{kClosed, kReplayed}));
    auto records = logs.records(log::kWsutilTarget);
    EXPECT_EQ(records[0].level, log::Level::Info);
    EXPECT_EQ(records[1].level, log::Level::Info);

    s.poll();  // the new connection is open: nothing more
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.hub->connect_calls(), 2u);
  }
}

TEST(ReconnectReplay, FailingConnectStaysDueUntilAConnectSucceeds) {
  LogCapture logs;
  Stream s;
  s.open();
  s.hub->fail_connect(2);
  s.hub->fail_connect(3);
  s.hub->connect_error = ExchangeError::network("refused by secret-host?token=abc");
  s.hub->connection(0).push_error(ExchangeError::network("reset"));
  EXPECT_FALSE(s.slot.connection->try_recv().ok());

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    logs.clear();
    s.poll();
    EXPECT_EQ(kinds(s.events), (std::vector<EventKind>{EventKind::Disconnected}));
    EXPECT_FALSE(s.slot.connection);
    EXPECT_TRUE(s.slot.reconnect_due);
    EXPECT_EQ(logs.lines(log::kWsutilTarget), (Lines{kClosed, kConnectFailed}));
    EXPECT_EQ(logs.records(log::kWsutilTarget).at(1).level, log::Level::Warn);
  }
  EXPECT_TRUE(s.hub->connection(0).dropped);

  logs.clear();
  s.poll();
  EXPECT_EQ(kinds(s.events), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(s.hub->urls, (std::vector<std::string>(4, kUrl)));
  ASSERT_EQ(s.hub->connections.size(), 2u);
  EXPECT_EQ(s.hub->connection(1).sent, kSubs);
  EXPECT_FALSE(s.slot.reconnect_due);
  EXPECT_EQ(logs.lines(log::kWsutilTarget), (Lines{kClosed, kReplayed}));
}

TEST(ReconnectGivenUp, FailedReplayLeavesTheStreamClosed) {
  LogCapture logs;
  Stream s;
  s.open();
  s.hub->fail_send = 2;
  s.slot.reconnect_due = false;
  s.hub->connection(0).set_open(false);

  s.poll();

  EXPECT_EQ(kinds(s.events), (std::vector<EventKind>{EventKind::Disconnected}));
  EXPECT_FALSE(s.slot.connection);
  EXPECT_FALSE(s.slot.reconnect_due);
  ASSERT_EQ(s.hub->connections.size(), 2u);
  EXPECT_EQ(s.hub->connection(1).sent, (std::vector<std::string>{kSubs[0]}));
  EXPECT_EQ(s.hub->connection(1).send_calls, 2u);  // stopped at the first failure
  EXPECT_TRUE(s.hub->connection(1).dropped);
  EXPECT_EQ(logs.lines(log::kWsutilTarget),
            (Lines{kClosed,
                   R"(WARN "reconnected, but replaying the subscriptions failed; staying closed" replayed=1u64 subscriptions=3u64)"}));

  logs.clear();
  s.poll();
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.hub->connect_calls(), 2u);
  EXPECT_TRUE(logs.records().empty());
}

TEST(ReconnectGivenUp, MissingConnectorReportsOnce) {
  LogCapture logs;
  Stream s;
  s.open();
  s.hub->connection(0).set_open(false);
  std::vector<Event> events;

  reconnect_and_replay(nullptr, kUrl, s.slot, s.subscriptions, events);

  EXPECT_EQ(kinds(events), (std::vector<EventKind>{EventKind::Disconnected}));
  EXPECT_FALSE(s.slot.connection);
  EXPECT_FALSE(s.slot.reconnect_due);
  EXPECT_TRUE(s.hub->connection(0).dropped);
  EXPECT_EQ(logs.lines(log::kWsutilTarget),
            (Lines{kClosed, R"(WARN "no WebSocket transport is configured; the stream stays closed")"}));

  // Even a due reconnect is given up without a connector.
  events.clear();
  reconnect_and_replay(nullptr, kUrl, s.slot, s.subscriptions, events);
  EXPECT_TRUE(events.empty());
  s.slot.reconnect_due = true;
  reconnect_and_replay(nullptr, kUrl, s.slot, s.subscriptions, events);
  EXPECT_EQ(kinds(events), (std::vector<EventKind>{EventKind::Disconnected}));
  EXPECT_FALSE(s.slot.reconnect_due);
}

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
  EXPECT_EQ(fake.hub->urls, (std::vector<std::string>{"wss://x.test/a", "wss://x.test/b", "wss://x.test/c", "wss://x.test/d"}));
}

TEST(ReconnectFakeWs, ResponderAnswersIntoTheSameInbox) {
  auto fake = fixtures::make_fake_ws();
  fake.hub->responder = [](fixtures::FakeWsState& conn, const std::string& sent) {
    conn.push_text("ack:" + sent);
  };
  auto conn = std::move(fake.connector->connect("wss://x.test/").value());
  ASSERT_TRUE(conn->send_text("ping").ok());
  EXPECT_EQ(conn->try_recv().value(), std::optional<std::string>("ack:ping"));
  EXPECT_FALSE(conn->try_recv().value().has_value());
}

}  // namespace
}  // namespace rr
