// REST calls a stream needs, run off the caller's thread: asked on one poll,
// taken up on a later one, cut short and dropped with their stream.
#include "rr/fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rr/interrupt.hpp"
#include "rr/streams.hpp"
#include "support/fake_ws.hpp"

namespace rr::toolkit {
namespace {

using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;

// A job that waits, as a venue that does not answer, until `open` is set
// or its wait is cut short.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> cut{false};

  Result<std::string> wait_then(std::string value) {
    entered = true;
    while (!open) {
      if (!sleep_unless_interrupted(std::chrono::milliseconds(5))) {
        cut = true;
        return ExchangeError::network("request interrupted");
      }
    }
    return value;
  }
  void await_entered() const {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!entered && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(Fetches, RunOffTheCallersThreadAndAreTakenOnceArrived) {
  FetchWorker worker;
  Gate gate;
  Fetch<std::string> fetch;
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  EXPECT_TRUE(fetch.idle());
  const auto start = Clock::now();
  fetch.start(worker, [&] {
    ran_on = std::this_thread::get_id();
    return gate.wait_then("token");
  });
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  gate.await_entered();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(fetch.take().has_value());
  EXPECT_TRUE(fetch.asked());
  // The outcome is counted as an arrival once it can be taken, so a poll
  // answered without asking (QuietPolls) cannot pass it by.
  const uint64_t before = arrivals();
  gate.open = true;
  ASSERT_TRUE(worker.settle());
  EXPECT_NE(arrivals(), before);
  std::optional<Result<std::string>> got = fetch.take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value(), "token");
  EXPECT_NE(ran_on, caller);
  EXPECT_TRUE(fetch.idle());
  EXPECT_FALSE(fetch.take().has_value());
}

TEST(Fetches, RunInTheOrderTheyWereStartedAndKeepTheirErrors) {
  FetchWorker worker;
  std::vector<int> order;
  Fetch<int> first;
  Fetch<int> second;
  first.start(worker, [&]() -> Result<int> {
    order.push_back(1);
    return ExchangeError::rate_limited();
  });
  second.start(worker, [&]() -> Result<int> {
    order.push_back(2);
    return 2;
  });
  ASSERT_TRUE(worker.settle());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(first.take()->error().kind, ErrorKind::RateLimited);
  EXPECT_EQ(second.take()->value(), 2);
}

TEST(Fetches, ACancelledFetchIsCutShortAndItsOutcomeDropped) {
  FetchWorker worker;
  Gate gate;
  auto fetch = std::make_unique<Fetch<std::string>>();
  fetch->start(worker, [&] { return gate.wait_then("token"); });
  gate.await_entered();
  const auto start = Clock::now();
  fetch.reset();  // the stream that wanted it went
  ASSERT_TRUE(worker.settle());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(gate.cut);

  // A fetch cancelled before its turn never runs.
  Gate blocker;
  Fetch<std::string> busy;
  busy.start(worker, [&] { return blocker.wait_then("a"); });
  bool ran = false;
  Fetch<std::string> queued;
  queued.start(worker, [&]() -> Result<std::string> {
    ran = true;
    return std::string("b");
  });
  blocker.await_entered();
  queued.cancel();
  blocker.open = true;
  ASSERT_TRUE(worker.settle());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(busy.take()->ok());
}

TEST(Fetches, AWorkerThatGoesCutsItsFetchShort) {
  Gate gate;
  Fetch<std::string> fetch;
  const auto start = Clock::now();
  {
    FetchWorker worker;
    fetch.start(worker, [&] { return gate.wait_then("token"); });
    gate.await_entered();
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(gate.cut);
  // What the cut-short job gave: its failure, never its value.
  std::optional<Result<std::string>> got = fetch.take();
  EXPECT_TRUE(!got || !got->ok());
}

TEST(Fetches, AFaultInTheJobFailsThatFetchOnly) {
  FetchWorker worker;
  Fetch<int> fetch;
  fetch.start(worker, []() -> Result<int> { throw std::runtime_error("clock before the epoch"); });
  ASSERT_TRUE(worker.settle());
  EXPECT_EQ(fetch.take()->error().kind, ErrorKind::NotConnected);
  fetch.start(worker, []() -> Result<int> { return 7; });
  ASSERT_TRUE(worker.settle());
  EXPECT_EQ(fetch.take()->value(), 7);
}

// ---- a connection dialled once its fetch arrived ---------------------------------

TEST(FetchedConnections, QueueWhatIsSentUntilTheFetchArrivesThenSendItInOrder) {
  FetchWorker worker;
  auto [connector, hub] = fixtures::make_fake_ws();
  Gate gate;
  FetchedConnection connection(worker, [&, c = connector.get()]() -> Result<FetchedConnection::Dialer> {
    RR_TRY(std::string url, gate.wait_then("wss://stream.example.test/?token=t"));
    return FetchedConnection::Dialer([c, url] { return c->connect(url); });
  });
  ASSERT_TRUE(connection.send_text("sub 1").ok());
  ASSERT_TRUE(connection.send_text("sub 2").ok());
  gate.await_entered();
  EXPECT_TRUE(connection.is_open());
  EXPECT_FALSE(connection.progress().opened);
  EXPECT_FALSE(connection.try_recv()->has_value());
  EXPECT_EQ(hub->connect_calls(), 0u);
  gate.open = true;
  ASSERT_TRUE(worker.settle());
  EXPECT_TRUE(connection.progress().opened);
  ASSERT_EQ(hub->connect_calls(), 1u);
  EXPECT_EQ(hub->urls[0], "wss://stream.example.test/?token=t");
  ASSERT_TRUE(connection.send_text("sub 3").ok());
  EXPECT_EQ(hub->connection(0).sent, (Texts{"sub 1", "sub 2", "sub 3"}));
  hub->connection(0).push_text("data");
  EXPECT_EQ(connection.try_recv()->value_or(""), "data");
  connection.close();
  EXPECT_TRUE(hub->connection(0).stopped);
}

TEST(FetchedConnections, AFailedFetchIsTheConnectionsErrorByKindOnly) {
  FetchWorker worker;
  FetchedConnection connection(worker, []() -> Result<FetchedConnection::Dialer> {
    return ExchangeError::authentication_failed("key abc123 refused");
  });
  ASSERT_TRUE(worker.settle());
  Result<std::optional<std::string>> item = connection.try_recv();
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().kind, ErrorKind::Network);
  EXPECT_EQ(item.error().to_string().find("abc123"), std::string::npos);
  EXPECT_FALSE(connection.is_open());
  EXPECT_FALSE(connection.send_text("late").ok());
}

TEST(FetchedConnections, ClosingDropsTheFetch) {
  FetchWorker worker;
  Gate gate;
  FetchedConnection connection(worker, [&]() -> Result<FetchedConnection::Dialer> {
    RR_TRY(std::string url, gate.wait_then("wss://x"));
    return FetchedConnection::Dialer([]() -> Result<std::unique_ptr<WsConnection>> {
      ADD_FAILURE() << "dialled after close";
      return ExchangeError::not_connected();
    });
  });
  gate.await_entered();
  connection.close();
  ASSERT_TRUE(worker.settle());
  EXPECT_TRUE(gate.cut);
  EXPECT_FALSE(connection.is_open());
}

// ---- a revival whose attempt needs a REST call first -----------------------------------

struct Prepared {
  FetchWorker worker;
  std::unique_ptr<WsConnector> connector;
  std::shared_ptr<fixtures::FakeWsHub> hub;
  RevivedStream stream;
  Gate gate;
  std::atomic<int> fetches{0};
  std::optional<ExchangeError> fetch_fails;  // set before the fetch starts
  std::vector<std::string> tokens_dialled;

  Prepared() {
    auto fake = fixtures::make_fake_ws();
    connector = std::move(fake.connector);
    hub = fake.hub;
    hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
      if (sent.starts_with("login")) c.push_text("accepted");
    };
  }
  RevivedStream::Opener open_with(const std::string& token) {
    return [this, token]() -> Result<Opening> {
      tokens_dialled.push_back(token);
      RR_TRY(std::unique_ptr<WsConnection> connection, connector->connect("wss://private.example.test/ws"));
      RR_TRY_STATUS(connection->send_text("login " + token));
      return Opening{std::move(connection), [](std::string_view text, WsConnection&) -> Result<Answer> {
                       return text == "accepted" ? Answer::Complete : Answer::Other;
                     }};
    };
  }
  RevivedStream::Preparer prepare() {
    return [this]() -> Result<RevivedStream::Opener> {
      const int n = ++fetches;
      if (fetch_fails) return *fetch_fails;
      RR_TRY(std::string token, gate.wait_then("tok" + std::to_string(n)));
      return open_with(token);
    };
  }
  // The stream opened by the caller, then dropped: the first poll reports it.
  void open_then_drop() {
    ASSERT_TRUE(stream.open(open_with("first"), wait(), 0).ok());
    hub->connection(0).push_end();
    EXPECT_EQ(step(0), std::vector<EventKind>{EventKind::Disconnected});
  }
  static ReplyWait wait() {
    ReplyWait quick;
    quick.timeout = std::chrono::milliseconds(50);
    return quick;
  }
  std::vector<EventKind> step(int64_t now) {
    std::vector<Event> events;
    const MessageHandler ignore = [](std::string_view, std::vector<Event>&) {};
    stream.drain(ignore, events);
    stream.revive_prepared(worker, prepare(), KeepAlive{}, 10000, now, ignore, events);
    std::vector<EventKind> out;
    for (const Event& event : events) out.push_back(event_kind(event));
    return out;
  }
};

TEST(PreparedRevival, PollsNeverWaitForTheFetchAndTheRevivalCompletesOnceItArrives) {
  Prepared p;
  p.open_then_drop();
  p.gate.await_entered();
  // The venue takes its time: 20 s of polls, none waiting, and no second request.
  for (int64_t now = 0; now < 20000; now += 500) {
    const auto start = Clock::now();
    EXPECT_TRUE(p.step(now).empty());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
  }
  EXPECT_EQ(p.fetches, 1);
  EXPECT_EQ(p.hub->connect_calls(), 1u);
  p.gate.open = true;
  ASSERT_TRUE(p.worker.settle());
  // The answer's time-out counts from the connection, not from the fetch.
  EXPECT_EQ(p.step(20000), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_EQ(p.tokens_dialled, (Texts{"first", "tok1"}));
  EXPECT_EQ(p.hub->connection(1).sent, Texts{"login tok1"});
}

TEST(PreparedRevival, AFailedFetchBacksOffAndARefusedOneStopsTheRevival) {
  Prepared p;
  p.fetch_fails = ExchangeError::timeout();
  p.open_then_drop();
  ASSERT_TRUE(p.worker.settle());
  EXPECT_TRUE(p.step(0).empty());  // taken up: failed, backed off
  EXPECT_EQ(p.stream.backoff().delay_ms(), Backoff::kFirstDelayMs);
  EXPECT_TRUE(p.step(999).empty());
  ASSERT_TRUE(p.worker.settle());
  EXPECT_EQ(p.fetches, 1);
  p.fetch_fails = ExchangeError::authentication_failed("key expired");
  EXPECT_TRUE(p.step(1000).empty());
  ASSERT_TRUE(p.worker.settle());
  EXPECT_TRUE(p.step(1000).empty());
  EXPECT_EQ(p.fetches, 2);
  EXPECT_FALSE(p.stream.wanted());
  EXPECT_TRUE(p.step(60000).empty());
  ASSERT_TRUE(p.worker.settle());
  EXPECT_EQ(p.fetches, 2);
  EXPECT_EQ(p.stream.open(p.open_with("again"), Prepared::wait(), 60000).error().to_string(),
            "authentication failed: key expired");
}

TEST(PreparedRevival, TheCallersOwnSubscriptionDropsTheFetchUnderWay) {
  Prepared p;
  p.open_then_drop();
  p.gate.await_entered();
  EXPECT_TRUE(p.stream.preparing());
  ASSERT_TRUE(p.stream.open(p.open_with("caller"), Prepared::wait(), 10).ok());
  ASSERT_TRUE(p.worker.settle());
  EXPECT_TRUE(p.gate.cut);
  EXPECT_FALSE(p.stream.preparing());
  EXPECT_EQ(p.step(20), std::vector<EventKind>{EventKind::Reconnected});  // the caller's stream
  EXPECT_EQ(p.tokens_dialled, (Texts{"first", "caller"}));
}

}  // namespace
}  // namespace rr::toolkit
