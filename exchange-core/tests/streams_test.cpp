// The venue-neutral stream supervisor: subscriptions, the poll's fixed
// order, the private stream revived across polls, and the WebSocket
// request/reply channel.
#include "rr/streams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rr/clock.hpp"
#include "rr/interrupt.hpp"
#include "support/fake_ws.hpp"
#include "support/log_capture.hpp"

namespace rr::toolkit {
namespace {

using fixtures::FakeWsHub;
using Texts = std::vector<std::string>;

constexpr const char* kUrl = "wss://public.example.test/ws";
constexpr const char* kPrivateUrl = "wss://private.example.test/ws";

// Every message becomes one event naming where it came from, so the order of
// a poll's events shows the order of its steps.
MessageHandler tagging(std::string tag) {
  return [tag = std::move(tag)](std::string_view message, std::vector<Event>& events) {
    events.emplace_back(SubscribedEvent{tag + ":" + std::string(message)});
  };
}

// The events of a poll as short texts: the tag of tagged messages, or the
// recovery event's name.
Texts names(const std::vector<Event>& events) {
  Texts out;
  for (const Event& event : events) {
    if (const auto* tagged = std::get_if<SubscribedEvent>(&event))
      out.push_back(tagged->channel);
    else if (std::holds_alternative<DisconnectedEvent>(event))
      out.push_back("Disconnected");
    else if (std::holds_alternative<ReconnectedEvent>(event))
      out.push_back("Reconnected");
    else
      out.push_back("?");
  }
  return out;
}

// A venue whose private stream logs in: "login" goes out, the venue answers
// "welcome" (not part of the opening), then "accepted" or "refused"; the
// subscription "sub" follows the acceptance.
struct Venue {
  std::unique_ptr<WsConnector> connector;
  std::shared_ptr<FakeWsHub> hub;
  StreamSupervisor streams;
  int64_t now = 0;
  int openings = 0;
  std::optional<ExchangeError> opener_fails;

  Venue() {
    auto fake = fixtures::make_fake_ws();
    connector = std::move(fake.connector);
    hub = fake.hub;
  }
  Status subscribe(std::string_view venue_symbol, std::string_view channel) {
    return streams.subscribe(connector.get(), kUrl, now, venue_symbol, Symbol::make(venue_symbol, "USDT"),
                             [&](uint64_t id) { return std::string(channel) + "#" + std::to_string(id); });
  }
  RevivedStream::Opener opener() {
    return [this]() -> Result<Opening> {
      ++openings;
      if (opener_fails) return *opener_fails;
      RR_TRY(std::unique_ptr<WsConnection> connection, connector->connect(kPrivateUrl));
      RR_TRY_STATUS(connection->send_text("login"));
      return Opening{std::move(connection), [](std::string_view text, WsConnection& c) -> Result<Answer> {
                       if (text == "refused") return ExchangeError::authentication_failed("bad key");
                       if (text == "busy") return ExchangeError::exchange("500", "try again");
                       if (text != "accepted") return Answer::Other;
                       RR_TRY_STATUS(c.send_text("sub"));
                       return Answer::Complete;
                     }};
    };
  }
  // Answers each login with `answers`, from now on.
  void answer_logins(const Texts& answers) {
    hub->responder = [answers](fixtures::FakeWsState& c, const std::string& sent) {
      if (sent != "login") return;
      for (const std::string& text : answers) c.push_text(text);
    };
  }
  Status open_private() { return streams.private_stream().open(opener(), instant(), now); }
  static ReplyWait instant() {
    ReplyWait wait;
    wait.timeout = std::chrono::milliseconds(50);
    auto clock = std::make_shared<int64_t>(0);
    wait.now_ms = [clock] { return *clock; };
    wait.sleep = [clock](std::chrono::milliseconds pause) { *clock += pause.count(); };
    return wait;
  }
  std::vector<Event> poll() {
    return streams.poll(connector.get(), kUrl,
                        {.on_public = tagging("pub"),
                         .on_private = tagging("priv"),
                         .open_private = opener(),
                         .answer_timeout_ms = 10000},
                        now);
  }
};

// ---- symbols -------------------------------------------------------------------

TEST(StreamsSymbols, FirstSymbolPerTextWinsAndMissesKeepTheWholeText) {
  StreamSymbols symbols;
  symbols.remember("ETHBTC", Symbol::make("ETH", "BTC"));
  symbols.remember("ETHBTC", Symbol::make("E", "THBTC"));
  symbols.remember("BTCUSDT", Symbol::make("BTC", "USDT"));
  EXPECT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols.entries()[0].first, "ETHBTC");
  EXPECT_EQ(symbols.resolve("ETHBTC"), Symbol::make("ETH", "BTC"));
  EXPECT_EQ(symbols.resolve("BTCUSDT"), Symbol::make("BTC", "USDT"));
  EXPECT_EQ(symbols.resolve("xrpeur"), (Symbol{"XRPEUR", ""}));
  EXPECT_EQ(symbols.find("ethbtc"), nullptr);  // exact text only
  EXPECT_EQ(StreamSymbols().find("ETHBTC"), nullptr);
}

// Thousands of pairs, remembered as the table grows: each is found with the
// Symbol it was first given, texts that differ by a character or a prefix miss.
TEST(StreamsSymbols, EveryPairOfAManyStaysFoundAsTheTableGrows) {
  StreamSymbols symbols;
  constexpr int kPairs = 5000;
  for (int i = 0; i < kPairs; ++i) {
    symbols.remember("S" + std::to_string(i) + "USDT", Symbol::make("S" + std::to_string(i), "USDT"));
    symbols.remember("S" + std::to_string(i) + "USDT", Symbol::make("X", "Y"));
  }
  ASSERT_EQ(symbols.size(), std::size_t(kPairs));
  for (int i = 0; i < kPairs; ++i) {
    const std::string text = "S" + std::to_string(i) + "USDT";
    const Symbol* found = symbols.find(text);
    ASSERT_NE(found, nullptr) << text;
    EXPECT_EQ(*found, Symbol::make("S" + std::to_string(i), "USDT"));
    EXPECT_EQ(symbols.entries()[std::size_t(i)].first, text);
    EXPECT_EQ(symbols.find(text.substr(0, text.size() - 1)), nullptr);
    EXPECT_EQ(symbols.find("s" + text.substr(1)), nullptr);
  }
  EXPECT_EQ(symbols.find(""), nullptr);
}

// ---- subscribe -----------------------------------------------------------------

TEST(StreamsSubscribe, OpensOnceNumbersMessagesAndRecordsEachText) {
  Venue v;
  ASSERT_TRUE(v.subscribe("ETHBTC", "trade").ok());
  ASSERT_TRUE(v.subscribe("ETHBTC", "depth").ok());
  ASSERT_TRUE(v.subscribe("BTCUSDT", "trade").ok());
  EXPECT_EQ(v.hub->urls, Texts{kUrl});
  EXPECT_EQ(v.hub->connection(0).sent, (Texts{"trade#1", "depth#2", "trade#3"}));
  EXPECT_EQ(v.streams.public_stream().subscriptions(), (Texts{"trade#1", "depth#2", "trade#3"}));
  EXPECT_EQ(v.streams.symbols().size(), 2u);
  EXPECT_EQ(v.streams.subscription_id(), 3u);
}

TEST(StreamsSubscribe, EqualTextsAreRecordedOnce) {
  Venue v;
  auto same = [&] {
    return v.streams.subscribe(v.connector.get(), kUrl, 0, "X", Symbol::make("X", ""),
                               [](uint64_t) { return std::string("same"); });
  };
  ASSERT_TRUE(same().ok());
  ASSERT_TRUE(same().ok());
  EXPECT_EQ(v.hub->connection(0).sent, (Texts{"same", "same"}));
  EXPECT_EQ(v.streams.public_stream().subscriptions(), Texts{"same"});
}

TEST(StreamsSubscribe, FailuresRecordNothing) {
  {
    SCOPED_TRACE("no connector: nothing opened, no id taken");
    StreamSupervisor streams;
    Status s = streams.subscribe(nullptr, kUrl, 0, "X", Symbol::make("X", ""), [](uint64_t) { return "m"; });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::NotConnected);
    EXPECT_EQ(streams.subscription_id(), 0u);
    EXPECT_TRUE(streams.public_stream().subscriptions().empty());
  }
  {
    SCOPED_TRACE("connect fails: its error, no id taken");
    Venue v;
    v.hub->fail_connect(1);
    Status s = v.subscribe("X", "trade");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), v.hub->connect_error);
    EXPECT_FALSE(v.streams.public_stream().connected());
    EXPECT_EQ(v.streams.subscription_id(), 0u);
  }
  {
    SCOPED_TRACE("sends fail on every connection: the error, the id used, nothing recorded");
    Venue v;
    v.hub->fail_send = 1;
    Status s = v.subscribe("X", "trade");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::NotConnected);
    EXPECT_TRUE(v.streams.public_stream().subscriptions().empty());
    EXPECT_EQ(v.streams.symbols().size(), 0u);
    EXPECT_EQ(v.streams.subscription_id(), 1u);
  }
}

// ---- a stream whose messages carry tokens ----------------------------------------

// Keys are recorded; each message is the key with the number of the token
// built for it, so a message sent again shows whether it was built afresh.
struct TokenVenue {
  std::unique_ptr<WsConnector> connector;
  std::shared_ptr<FakeWsHub> hub;
  RebuiltStream stream;
  int tokens = 0;
  bool builds = true;
  int64_t now = 0;
  RebuiltStream::Builder build = [this](std::string_view key) -> Result<std::string> {
    if (!builds) return ExchangeError::invalid_credentials("no key today");
    return std::string(key) + "@" + std::to_string(++tokens);
  };

  TokenVenue() {
    auto fake = fixtures::make_fake_ws();
    connector = std::move(fake.connector);
    hub = fake.hub;
  }
  Status subscribe(std::string key) {
    RR_TRY_STATUS(stream.ensure_open(connector.get(), kUrl, build, now));
    return stream.send_and_record(connector.get(), kUrl, build, now, std::move(key));
  }
  Texts poll() {
    std::vector<Event> events;
    stream.drain(tagging("pub"), events);
    stream.recover(connector.get(), kUrl, build, KeepAlive{}, now, events);
    return names(events);
  }
};

TEST(StreamsTokens, KeysAreRecordedOnceAndEachSendBuildsAFreshMessage) {
  TokenVenue v;
  ASSERT_TRUE(v.subscribe("trades A").ok());
  ASSERT_TRUE(v.subscribe("book A").ok());
  ASSERT_TRUE(v.subscribe("trades A").ok());
  EXPECT_EQ(v.hub->urls, Texts{kUrl});
  EXPECT_EQ(v.hub->connection(0).sent, (Texts{"trades A@1", "book A@2", "trades A@3"}));
  EXPECT_EQ(v.stream.keys(), (Texts{"trades A", "book A"}));

  // An open stream builds nothing while it is polled.
  v.hub->connection(0).push_text("m");
  EXPECT_EQ(v.poll(), Texts{"pub:m"});
  EXPECT_EQ(v.tokens, 3);

  // A dropped one is reopened with every key's message built afresh, in order.
  v.hub->connection(0).push_end();
  EXPECT_EQ(v.poll(), (Texts{"Disconnected", "Reconnected"}));
  EXPECT_EQ(v.hub->connection(1).sent, (Texts{"trades A@4", "book A@5"}));
  EXPECT_EQ(v.hub->urls, (Texts{kUrl, kUrl}));
}

// A subscribe that finds the stream closed, or its worker gone before the
// close was read, replaces the connection; the poll reports the gap once.
TEST(StreamsTokens, ASubscribeReplacesAClosedOrDeadConnectionAndTheGapIsReportedOnce) {
  TokenVenue v;
  ASSERT_TRUE(v.subscribe("trades A").ok());
  // What the closed connection still held comes before the gap.
  v.hub->connection(0).push_text("old");
  v.hub->connection(0).set_open(false);
  ASSERT_TRUE(v.subscribe("book B").ok());
  EXPECT_EQ(v.hub->connection(1).sent, (Texts{"trades A@2", "book B@3"}));
  EXPECT_EQ(v.poll(), (Texts{"pub:old", "Disconnected", "Reconnected"}));
  EXPECT_TRUE(v.hub->connection(0).dropped);

  v.hub->connection(1).push_text("n");
  EXPECT_EQ(v.poll(), Texts{"pub:n"});
  v.hub->connection(1).worker_running = false;  // gone, its close not yet read
  ASSERT_TRUE(v.subscribe("ticker C").ok());
  // The new key's message was built before the dead connection refused it.
  EXPECT_EQ(v.hub->connection(2).sent, (Texts{"trades A@5", "book B@6", "ticker C@4"}));
  EXPECT_EQ(v.poll(), (Texts{"Disconnected", "Reconnected"}));
  EXPECT_EQ(v.poll(), Texts{});
}

// A replaced connection holding more than a poll takes is drained over the
// next polls, in order, before its gap and the new connection's messages.
TEST(StreamsTokens, AReplacedConnectionIsDrainedOverPollsBeforeItsGap) {
  TokenVenue v;
  ASSERT_TRUE(v.subscribe("trades A").ok());
  for (std::size_t i = 0; i <= kMaxPollEvents; ++i) v.hub->connection(0).push_text("old");
  v.hub->connection(0).set_open(false);
  ASSERT_TRUE(v.subscribe("book B").ok());
  v.hub->connection(1).push_text("new");
  const Texts first = v.poll();
  ASSERT_EQ(first.size(), kMaxPollEvents);
  EXPECT_EQ(first.back(), "pub:old");
  EXPECT_EQ(v.poll(), (Texts{"pub:old", "Disconnected", "Reconnected", "pub:new"}));
  EXPECT_EQ(v.poll(), Texts{});
}

TEST(StreamsTokens, FailuresRecordNothingAndARecoveryIsRetried) {
  TokenVenue v;
  EXPECT_EQ(v.stream.send_and_record(v.connector.get(), kUrl, v.build, 0, "x").error().kind, ErrorKind::NotConnected);
  v.builds = false;
  EXPECT_EQ(v.subscribe("trades A").error().kind, ErrorKind::InvalidCredentials);
  EXPECT_TRUE(v.hub->connection(0).sent.empty());
  // Every connection refuses its first send: the dead one is replaced once,
  // then the error is returned and nothing is recorded.
  TokenVenue u;
  u.hub->fail_send = 1;
  EXPECT_EQ(u.subscribe("trades A").error().kind, ErrorKind::NotConnected);
  EXPECT_EQ(u.hub->connect_calls(), 2u);
  EXPECT_TRUE(u.stream.keys().empty());

  TokenVenue w;
  ASSERT_TRUE(w.subscribe("trades A").ok());
  w.hub->connection(0).push_text("m");
  EXPECT_EQ(w.poll(), Texts{"pub:m"});
  w.hub->connection(0).push_end();
  w.hub->fail_connect(2);
  EXPECT_EQ(w.poll(), Texts{"Disconnected"});
  // A message that cannot be built is a failed attempt as well.
  w.now += 1000;
  w.builds = false;
  EXPECT_EQ(w.poll(), Texts{});
  w.builds = true;
  w.now += 1999;
  EXPECT_EQ(w.poll(), Texts{});  // two seconds after the second failure
  w.now += 1;
  EXPECT_EQ(w.poll(), Texts{"Reconnected"});
  // @2 went with the connect that failed.
  EXPECT_EQ(w.hub->last_connection().sent, Texts{"trades A@3"});
}

// ---- poll ----------------------------------------------------------------------

TEST(StreamsPoll, NothingOpenedMeansNothingHappens) {
  Venue v;
  EXPECT_TRUE(v.poll().empty());
  EXPECT_EQ(v.hub->connect_calls(), 0u);
  EXPECT_EQ(v.openings, 0);
}

TEST(StreamsPoll, FixedOrderPublicThenPrivateThenPrivateRevivalThenPublicRecovery) {
  Venue v;
  v.answer_logins({"accepted"});
  ASSERT_TRUE(v.subscribe("A", "trade").ok());
  ASSERT_TRUE(v.open_private().ok());
  auto& pub = v.hub->connection(0);
  auto& priv = v.hub->connection(1);
  pub.push_text("p1");
  pub.push_text("p2");
  priv.push_text("q1");
  EXPECT_EQ(names(v.poll()), (Texts{"pub:p1", "pub:p2", "priv:q1"}));
  pub.push_text("p3");
  pub.push_end();
  priv.push_text("q2");
  priv.push_end();

  EXPECT_EQ(names(v.poll()),
            (Texts{"pub:p3", "priv:q2", "Disconnected", "Reconnected", "Disconnected", "Reconnected"}));
  // The private stream came back first, then the public one with its replay.
  EXPECT_EQ(v.hub->urls, (Texts{kUrl, kPrivateUrl, kPrivateUrl, kUrl}));
  EXPECT_EQ(v.hub->connection(2).sent, (Texts{"login", "sub"}));
  EXPECT_EQ(v.hub->connection(3).sent, Texts{"trade#1"});
  EXPECT_TRUE(priv.dropped);
  EXPECT_EQ(names(v.poll()), Texts{});
}

TEST(StreamsPoll, AReceiveErrorEndsTheDrainOfThatConnectionOnly) {
  Venue v;
  v.answer_logins({"accepted"});
  ASSERT_TRUE(v.subscribe("A", "trade").ok());
  ASSERT_TRUE(v.open_private().ok());
  auto& pub = v.hub->connection(0);
  pub.push_text("p1");
  pub.push_error(ExchangeError::network("reset"));
  pub.push_text("never read");
  v.hub->connection(1).push_text("q1");
  EXPECT_EQ(names(v.poll()), (Texts{"pub:p1", "priv:q1", "Disconnected", "Reconnected"}));
  EXPECT_EQ(v.hub->connection(2).sent, Texts{"trade#1"});
}

TEST(StreamsPoll, APollTakesABoundedBatchAndTheRestWaitsInOrder) {
  Venue v;
  ASSERT_TRUE(v.subscribe("A", "trade").ok());
  auto& pub = v.hub->connection(0);
  const std::size_t queued = kMaxDrainBatch + 5;
  for (std::size_t i = 0; i < queued; ++i) pub.push_text(std::to_string(i));
  pub.push_end();

  const std::vector<Event> first = v.poll();
  ASSERT_EQ(first.size(), kMaxDrainBatch);  // a still-open stream: no recovery yet
  EXPECT_EQ(names({first.back()}), Texts{"pub:" + std::to_string(kMaxDrainBatch - 1)});
  EXPECT_EQ(names(v.poll()), (Texts{"pub:" + std::to_string(queued - 5), "pub:" + std::to_string(queued - 4),
                                    "pub:" + std::to_string(queued - 3), "pub:" + std::to_string(queued - 2),
                                    "pub:" + std::to_string(queued - 1), "Disconnected", "Reconnected"}));
}

// ---- polls answered without asking ------------------------------------------------

// A client's poll as the Python module makes it: a quiet poll gives nothing at
// once; any other asks the supervisor.
struct QuietClient {
  Venue& venue;
  KeepAlive keep;
  QuietPolls polls;
  int asked = 0;

  explicit QuietClient(Venue& v, KeepAlive k = {}, bool enabled = true) : venue(v), keep(std::move(k)) {
    if (enabled) polls.enable();
  }
  std::vector<Event> poll() {
    if (polls.quiet(venue.now)) return {};
    polls.asking(venue.now);
    ++asked;
    std::vector<Event> events = venue.streams.poll(venue.connector.get(), kUrl,
                                                   {.on_public = tagging("pub"), .public_keepalive = keep}, venue.now);
    if (events.empty()) polls.found_nothing();
    return events;
  }
};

// As a connection's worker does: the text can be taken, then it is counted.
void arrive(fixtures::FakeWsState& connection, std::string text) {
  connection.push_text(std::move(text));
  note_arrival();
}

TEST(StreamsQuietPolls, APollThatCouldFindNothingAsksNothingUntilSomethingArrivesOrIsAsked) {
  Venue v;
  ASSERT_TRUE(v.subscribe("A", "trade").ok());
  QuietClient client(v);
  EXPECT_TRUE(client.poll().empty());
  EXPECT_TRUE(client.poll().empty());
  EXPECT_EQ(client.asked, 1);

  arrive(v.hub->connection(0), "p1");
  EXPECT_EQ(names(client.poll()), Texts{"pub:p1"});
  // A poll that found something is followed by one that asks.
  EXPECT_TRUE(client.poll().empty());
  EXPECT_TRUE(client.poll().empty());
  EXPECT_EQ(client.asked, 3);

  // Anything else asked of the adapter.
  client.polls.forget();
  EXPECT_TRUE(client.poll().empty());
  EXPECT_EQ(client.asked, 4);

  // A drain that had to leave messages queued counts them again.
  for (int i = 0; i < 3; ++i) arrive(v.hub->connection(0), "q" + std::to_string(i));
  {
    InterruptScope scope([] { return true; });
    while (!interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(client.poll().empty());
  }
  EXPECT_EQ(names(client.poll()), (Texts{"pub:q0", "pub:q1", "pub:q2"}));

  // Never enabled: every poll asks.
  QuietClient plain(v, {}, false);
  plain.poll();
  plain.poll();
  EXPECT_EQ(plain.asked, 2);
}

TEST(StreamsQuietPolls, ADueKeepAliveIsStillSentAndADroppedConnectionStillNoticed) {
  Venue v;
  ASSERT_TRUE(v.subscribe("A", "trade").ok());
  auto& pub = v.hub->connection(0);
  QuietClient client(v, KeepAlive{.ping_after_ms = 1000, .silent_after_ms = 60000, .ping = [] { return "ping"; }});
  const auto pings = [&] { return std::count(pub.sent.begin(), pub.sent.end(), "ping"); };
  EXPECT_TRUE(client.poll().empty());
  v.now = 999;
  EXPECT_TRUE(client.poll().empty());
  EXPECT_EQ(pings(), 0);
  // The millisecond the ping falls due: the first poll in it asks and pings.
  v.now = 1000;
  EXPECT_TRUE(client.poll().empty());
  EXPECT_TRUE(client.poll().empty());
  EXPECT_EQ(pings(), 1);
  EXPECT_EQ(client.asked, 3);

  // The worker ends and counts it: the next poll reports the gap.
  pub.push_end();
  note_arrival();
  EXPECT_EQ(names(client.poll()), Texts{"Disconnected"});
  EXPECT_TRUE(client.poll().empty());
  EXPECT_TRUE(client.poll().empty());
  // The back-off ends at a millisecond of its own, whose first poll reconnects.
  v.now = 2000;
  EXPECT_EQ(names(client.poll()), Texts{"Reconnected"});
  EXPECT_EQ(v.hub->connect_calls(), 2u);
}

// A connection fed by another thread, which counts each text once it can be taken.
class FedConnection final : public WsConnection {
 public:
  struct Feed {
    std::mutex mu;
    std::deque<std::string> texts;
  };
  explicit FedConnection(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  Status send_text(std::string_view) override { return {}; }
  Result<std::optional<std::string>> try_recv() override {
    std::lock_guard<std::mutex> lock(feed_->mu);
    if (feed_->texts.empty()) return std::optional<std::string>();
    std::string text = std::move(feed_->texts.front());
    feed_->texts.pop_front();
    return std::optional<std::string>(std::move(text));
  }
  bool is_open() const override { return true; }
  void close() override {}
  WsProgress progress() const override { return {true, 0}; }

 private:
  std::shared_ptr<Feed> feed_;
};

class FedConnector final : public WsConnector {
 public:
  explicit FedConnector(std::shared_ptr<FedConnection::Feed> feed) : feed_(std::move(feed)) {}
  Result<std::unique_ptr<WsConnection>> connect(std::string_view) override {
    return std::unique_ptr<WsConnection>(std::make_unique<FedConnection>(feed_));
  }

 private:
  std::shared_ptr<FedConnection::Feed> feed_;
};

// Texts arrive while polls run, by the real clock, many of them answered
// without asking: none is passed by, and once the last has arrived one more
// poll takes whatever is left.
TEST(StreamsQuietPolls, TextsArrivingWhilePollsRunAreAllTakenByThePollAfterTheLast) {
  auto feed = std::make_shared<FedConnection::Feed>();
  FedConnector connector(feed);
  StreamSupervisor streams;
  ASSERT_TRUE(
      streams.subscribe(&connector, kUrl, 0, "A", Symbol::make("A", "USDT"), [](uint64_t) { return "sub"; }).ok());
  QuietPolls polls;
  polls.enable();
  Texts got;
  const auto poll = [&] {
    const int64_t now = steady_clock_ms();
    if (polls.quiet(now)) return;
    polls.asking(now);
    const std::vector<Event> events = streams.poll(&connector, kUrl, {.on_public = tagging("pub")}, now);
    if (events.empty()) polls.found_nothing();
    for (const std::string& name : names(events)) got.push_back(name);
  };

  constexpr int kTexts = 20000;
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    for (int i = 0; i < kTexts; ++i) {
      {
        std::lock_guard<std::mutex> lock(feed->mu);
        feed->texts.push_back(std::to_string(i));
      }
      note_arrival();
      if (i % 64 == 0) std::this_thread::yield();
    }
    fed.store(true, std::memory_order_release);
  });
  while (!fed.load(std::memory_order_acquire)) poll();
  feeder.join();
  poll();
  ASSERT_EQ(got.size(), std::size_t(kTexts));
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(got[std::size_t(i)], "pub:" + std::to_string(i));
}

// ---- the private stream ------------------------------------------------------------

TEST(StreamsPrivate, OpenWaitsForTheAnswersAndKeepsWhatCameFirstForThePoll) {
  Venue v;
  v.answer_logins({"welcome", "accepted", "first update"});
  ASSERT_TRUE(v.open_private().ok());
  EXPECT_EQ(v.hub->connection(0).sent, (Texts{"login", "sub"}));
  EXPECT_TRUE(v.streams.private_stream().connected());
  EXPECT_EQ(names(v.poll()), (Texts{"priv:welcome", "priv:first update"}));

  SCOPED_TRACE("a refusal, no answer, a failed opener: the stream held before stays");
  v.answer_logins({"refused"});
  EXPECT_EQ(v.open_private().error().to_string(), "authentication failed: bad key");
  v.answer_logins({"welcome"});
  EXPECT_EQ(v.open_private().error().kind, ErrorKind::Timeout);
  v.opener_fails = ExchangeError::network("no token");
  EXPECT_EQ(v.open_private().error().kind, ErrorKind::Network);
  EXPECT_FALSE(v.hub->connection(0).dropped);
  EXPECT_TRUE(v.hub->connection(1).dropped);
  EXPECT_TRUE(v.hub->connection(2).dropped);
}

// A second subscription replaces the stream held: what it had received and
// nobody read yet is still delivered, in order, before the gap.
TEST(StreamsPrivate, AReplacedStreamsUnreadMessagesComeBeforeItsGap) {
  Venue v;
  v.answer_logins({"welcome", "accepted", "early"});
  ASSERT_TRUE(v.open_private().ok());
  v.hub->connection(0).push_text("update 1");
  v.hub->connection(0).push_text("update 2");
  v.answer_logins({"accepted", "new early"});
  ASSERT_TRUE(v.open_private().ok());
  EXPECT_TRUE(v.hub->connection(0).stopped);
  v.hub->connection(1).push_text("update 3");
  EXPECT_EQ(names(v.poll()), (Texts{"priv:welcome", "priv:early", "priv:update 1", "priv:update 2", "Disconnected",
                                    "Reconnected", "priv:new early", "priv:update 3"}));
  EXPECT_EQ(names(v.poll()), Texts{});
}

// The acceptance of the issue's revival: a poll never waits for the login's
// answer; what was queued is returned at once, and the revival completes on
// the poll that finds the answer.
TEST(StreamsPrivate, ARevivalGoesOutOnOnePollAndIsAnsweredOnALaterOne) {
  Venue v;
  v.answer_logins({"accepted"});
  ASSERT_TRUE(v.subscribe("A", "trade").ok());
  ASSERT_TRUE(v.open_private().ok());
  v.hub->connection(1).push_text("q");
  EXPECT_EQ(names(v.poll()), (Texts{"priv:q"}));

  v.answer_logins({});  // the venue takes its time
  v.hub->connection(1).push_end();
  EXPECT_EQ(names(v.poll()), Texts{"Disconnected"});
  auto& revival = v.hub->connection(2);
  EXPECT_EQ(revival.sent, Texts{"login"});
  for (int i = 0; i < 5; ++i) {
    v.now += 1000;
    v.hub->connection(0).push_text("p" + std::to_string(i));
    EXPECT_EQ(names(v.poll()), Texts{"pub:p" + std::to_string(i)});
  }
  revival.push_text("welcome");
  revival.push_text("accepted");
  revival.push_text("update");
  EXPECT_EQ(names(v.poll()), (Texts{"Reconnected", "priv:welcome"}));
  EXPECT_EQ(revival.sent, (Texts{"login", "sub"}));
  EXPECT_EQ(names(v.poll()), Texts{"priv:update"});
  EXPECT_EQ(v.openings, 2);
}

TEST(StreamsPrivate, FailedRevivalsBackOffWithoutASecondDisconnected) {
  Venue v;
  v.answer_logins({"accepted"});
  ASSERT_TRUE(v.open_private().ok());
  v.hub->connection(0).push_end();
  v.opener_fails = ExchangeError::network("no token");
  EXPECT_EQ(names(v.poll()), Texts{"Disconnected"});
  EXPECT_EQ(v.openings, 2);
  EXPECT_EQ(names(v.poll()), Texts{});
  v.now += 999;
  EXPECT_EQ(names(v.poll()), Texts{});
  EXPECT_EQ(v.openings, 2);
  v.now += 1;
  EXPECT_EQ(names(v.poll()), Texts{});
  EXPECT_EQ(v.openings, 3);

  SCOPED_TRACE("unanswered: given up after the answer time-out, retried later");
  v.opener_fails.reset();
  v.answer_logins({});
  v.now += 2000;
  EXPECT_EQ(names(v.poll()), Texts{});
  EXPECT_EQ(v.openings, 4);
  v.now += 9999;
  EXPECT_EQ(names(v.poll()), Texts{});
  EXPECT_FALSE(v.hub->last_connection().dropped);
  v.now += 1;
  EXPECT_EQ(names(v.poll()), Texts{});
  EXPECT_TRUE(v.hub->last_connection().dropped);
  EXPECT_EQ(v.streams.private_stream().backoff().delay_ms(), 4000);

  SCOPED_TRACE("a venue error that asks for a new attempt is no refusal");
  v.answer_logins({"busy"});
  v.now += 4000;
  EXPECT_EQ(names(v.poll()), Texts{});
  EXPECT_EQ(v.streams.private_stream().backoff().delay_ms(), 8000);
  v.answer_logins({"accepted"});
  v.now += 8000;
  EXPECT_EQ(names(v.poll()), Texts{"Reconnected"});
  EXPECT_EQ(v.streams.private_stream().backoff().delay_ms(), 0);
}

TEST(StreamsPrivate, ARefusedRevivalStopsAndTheNextOpenReturnsTheRefusalOnce) {
  Venue v;
  v.answer_logins({"accepted"});
  ASSERT_TRUE(v.open_private().ok());
  v.hub->connection(0).push_end();
  v.answer_logins({"refused"});
  fixtures::LogCapture logs;
  EXPECT_EQ(names(v.poll()), Texts{"Disconnected"});
  EXPECT_EQ(
      logs.lines(log::kWsutilTarget).back(),
      R"(WARN "private stream refused; not revived until subscribed again" error="authentication failed: bad key")");
  for (int i = 0; i < 3; ++i) {
    v.now += 60000;
    EXPECT_EQ(names(v.poll()), Texts{});
  }
  EXPECT_EQ(v.openings, 2);
  EXPECT_FALSE(v.streams.private_stream().wanted());
  EXPECT_EQ(v.open_private().error().to_string(), "authentication failed: bad key");
  EXPECT_EQ(v.openings, 2);
  v.answer_logins({"accepted"});
  ASSERT_TRUE(v.open_private().ok());
  EXPECT_EQ(names(v.poll()), Texts{"Reconnected"});
}

TEST(StreamsPrivate, ARefusalReadOnTheOpenStreamClosesItForGood) {
  Venue v;
  v.answer_logins({"accepted"});
  ASSERT_TRUE(v.open_private().ok());
  v.hub->connection(0).push_text("after the refusal");
  std::vector<Event> events;
  v.streams.private_stream().refuse(ExchangeError::authentication_failed("channel refused"), events);
  EXPECT_EQ(names(events), Texts{"Disconnected"});
  EXPECT_TRUE(v.hub->connection(0).stopped);
  EXPECT_EQ(names(v.poll()), Texts{});
  v.now += 60000;
  EXPECT_EQ(names(v.poll()), Texts{});
  EXPECT_EQ(v.hub->connect_calls(), 1u);
  EXPECT_EQ(v.open_private().error().to_string(), "authentication failed: channel refused");
}

// Without a judge the stream is open once its handshake completed.
TEST(StreamsPrivate, AStreamWithNothingToAnswerIsOpenOnceItsHandshakeCompleted) {
  Venue v;
  RevivedStream::Opener plain = [&]() -> Result<Opening> {
    RR_TRY(std::unique_ptr<WsConnection> connection, v.connector->connect(kPrivateUrl));
    return Opening{std::move(connection), nullptr};
  };
  RevivedStream& stream = v.streams.private_stream();
  ASSERT_TRUE(stream.open(plain, Venue::instant(), 0).ok());
  v.hub->opens = false;
  v.hub->connection(0).set_open(false);
  std::vector<Event> events;
  stream.revive(plain, KeepAlive{}, 10000, 0, tagging("priv"), events);
  EXPECT_EQ(names(events), Texts{"Disconnected"});
  events.clear();
  stream.revive(plain, KeepAlive{}, 10000, 1, tagging("priv"), events);
  EXPECT_TRUE(events.empty());
  v.hub->connection(1).complete_handshake();
  stream.revive(plain, KeepAlive{}, 10000, 2, tagging("priv"), events);
  EXPECT_EQ(names(events), Texts{"Reconnected"});
}

TEST(StreamsPrivate, ASilentPrivateStreamIsDroppedAndRevived) {
  Venue v;
  v.answer_logins({"accepted"});
  ASSERT_TRUE(v.open_private().ok());
  const KeepAlive keep{.ping_after_ms = 20000, .ping = [] { return std::string("ping"); }};
  std::vector<Event> events;
  auto step = [&](int64_t now) {
    events.clear();
    v.streams.private_stream().revive(v.opener(), keep, 10000, now, tagging("priv"), events);
    return names(events);
  };
  EXPECT_EQ(step(20000), Texts{});
  EXPECT_EQ(v.hub->connection(0).sent, (Texts{"login", "sub", "ping"}));
  EXPECT_EQ(step(40000), (Texts{"Disconnected", "Reconnected"}));
  EXPECT_TRUE(v.hub->connection(0).stopped);
}

// ---- request and reply ---------------------------------------------------------

// A wait that never really sleeps: each sleep moves the clock on.
struct FakeTime {
  int64_t now = 1000;
  int sleeps = 0;
  ReplyWait wait(int64_t timeout_ms = 100) {
    ReplyWait w;
    w.timeout = std::chrono::milliseconds(timeout_ms);
    w.interval = std::chrono::milliseconds(5);
    w.now_ms = [this] { return now; };
    w.sleep = [this](std::chrono::milliseconds pause) {
      now += pause.count();
      ++sleeps;
    };
    return w;
  }
};

std::string reply(int id, std::string_view body) {
  return R"({"id":)" + std::to_string(id) + R"(,"body":")" + std::string(body) + R"("})";
}

struct Channel {
  std::unique_ptr<WsConnector> connector;
  std::shared_ptr<FakeWsHub> hub;
  RequestChannel channel;
  FakeTime time;

  Channel() {
    auto fake = fixtures::make_fake_ws();
    connector = std::move(fake.connector);
    hub = fake.hub;
  }
  Result<json::Value> ask(int id, int64_t timeout_ms = 100) {
    if (Status s = channel.ensure_open(connector.get(), "wss://api.example.test"); !s.ok()) return s.error();
    return channel.request("req" + std::to_string(id), reply_with_member("id", json::Value(id)), time.wait(timeout_ms));
  }
  // Answers each request with the given texts, from now on.
  void answer_with(std::deque<Texts> scripts) {
    hub->responder = [scripts = std::make_shared<std::deque<Texts>>(std::move(scripts))](
                         fixtures::FakeWsState& connection, const std::string&) {
      if (scripts->empty()) return;
      for (auto& text : scripts->front()) connection.push_text(text);
      scripts->pop_front();
    };
    for (auto& connection : hub->connections) connection->responder = hub->responder;
  }
};

std::string body_of(const json::Value& value) { return *value.get("body")->as_string(); }

TEST(StreamsAnswer, TheFirstMessageTheJudgeAnswersDecides) {
  auto [connector, hub] = fixtures::make_fake_ws();
  auto connection = std::move(connector->connect("wss://api.example.test")).value();
  FakeTime time;
  auto judge = [](std::string_view message) -> std::optional<Status> {
    if (message == "ok") return Status();
    if (message == "no") return Status(ExchangeError::authentication_failed("refused"));
    return std::nullopt;
  };
  auto& state = hub->connection(0);
  state.push_text("noise");
  state.push_text("no");
  state.push_text("ok");
  EXPECT_EQ(await_answer(*connection, judge, time.wait()).error().to_string(), "authentication failed: refused");
  EXPECT_TRUE(await_answer(*connection, judge, time.wait()).ok());
  EXPECT_EQ(time.sleeps, 0);
  // Nothing comes: the injected sleep runs until the deadline.
  EXPECT_EQ(await_answer(*connection, judge, time.wait(20)).error().kind, ErrorKind::Timeout);
  EXPECT_EQ(time.sleeps, 4);
  state.push_error(ExchangeError::network("reset"));
  EXPECT_EQ(await_answer(*connection, judge, time.wait()).error().kind, ErrorKind::Network);
  EXPECT_EQ(await_answer(*connection, judge, time.wait()).error().kind, ErrorKind::NotConnected);
}

TEST(StreamsAnswer, AnInterruptedCallerStopsWaiting) {
  auto [connector, hub] = fixtures::make_fake_ws();
  auto connection = std::move(connector->connect("wss://api.example.test")).value();
  InterruptScope scope([] { return true; });
  // The real clock and sleep: the interrupt ends a ten-second wait at once.
  const auto start = std::chrono::steady_clock::now();
  Status outcome = await_answer(
      *connection, [](std::string_view) { return std::optional<Status>(); }, ReplyWait::system());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(outcome.error(), ExchangeError::timeout());
  EXPECT_TRUE(scope.fired());
}

// An answer awaited on a public stream: what comes before or around it is
// market data, kept for the next drain in the order it came.
TEST(StreamsAnswer, AnAnswerAwaitedOnAStreamKeepsEveryOtherMessageForTheNextDrain) {
  TokenVenue v;
  FakeTime time;
  auto judge = [](std::string_view message) -> std::optional<Status> {
    if (message == "ok") return Status();
    if (message == "no") return Status(ExchangeError::exchange("2", "unknown pair"));
    return std::nullopt;
  };
  EXPECT_EQ(v.stream.await_answer(judge, time.wait()).error().kind, ErrorKind::NotConnected);
  ASSERT_TRUE(v.subscribe("trades A").ok());
  auto& first = v.hub->connection(0);
  for (const char* text : {"m1", "ok", "m2", "no", "m3"}) first.push_text(text);
  EXPECT_TRUE(v.stream.await_answer(judge, time.wait()).ok());
  EXPECT_EQ(v.stream.await_answer(judge, time.wait()).error().to_string(), "exchange error (code 2): unknown pair");
  EXPECT_EQ(v.stream.await_answer(judge, time.wait(10)).error().kind, ErrorKind::Timeout);
  first.push_text("m4");

  // The connection closes and a subscribe replaces it: what it held, kept or
  // queued, comes before the gap and the new connection's messages.
  first.set_open(false);
  ASSERT_TRUE(v.subscribe("book A").ok());
  v.hub->connection(1).push_text("m5");
  EXPECT_EQ(v.stream.await_answer(judge, time.wait(10)).error().kind, ErrorKind::Timeout);
  v.hub->connection(1).push_text("m6");
  EXPECT_EQ(v.poll(),
            (Texts{"pub:m1", "pub:m2", "pub:m3", "pub:m4", "Disconnected", "Reconnected", "pub:m5", "pub:m6"}));

  // A key forgotten (a subscription the venue refused) is not sent again.
  v.stream.forget("trades A");
  v.stream.forget("never recorded");
  EXPECT_EQ(v.stream.keys(), Texts{"book A"});
  v.hub->connection(1).push_end();
  EXPECT_EQ(v.poll(), (Texts{"Disconnected", "Reconnected"}));
  EXPECT_EQ(v.hub->connection(2).sent, Texts{"book A@4"});
}

// ---- delivered once ------------------------------------------------------------

TEST(StreamsRecentIds, AnIdIsNewOncePerScopeWithinABoundedWindow) {
  RecentIds ids(/*per_scope=*/3, /*max_scopes=*/2);
  EXPECT_TRUE(ids.first_time("BTC", "1"));
  EXPECT_FALSE(ids.first_time("BTC", "1"));
  EXPECT_TRUE(ids.first_time("ETH", "1"));  // scopes apart
  EXPECT_FALSE(ids.contains("BTC", "2"));   // looking remembers nothing
  EXPECT_TRUE(ids.first_time("BTC", "2"));
  EXPECT_TRUE(ids.first_time("BTC", "3"));
  EXPECT_TRUE(ids.first_time("BTC", "4"));  // "1" leaves the window
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_TRUE(ids.first_time("BTC", "1"));
  EXPECT_FALSE(ids.first_time("BTC", "4"));

  // A third scope lets go of the one used longest ago.
  EXPECT_TRUE(ids.first_time("XRP", "1"));
  EXPECT_FALSE(ids.contains("ETH", "1"));
  EXPECT_TRUE(ids.contains("BTC", "4"));
  RecentIds moved = std::move(ids);
  EXPECT_FALSE(moved.first_time("BTC", "4"));
  EXPECT_FALSE(moved.first_time("XRP", "1"));

  // However many ids come, what is held stays within the bounds.
  for (int i = 0; i < 10000; ++i) moved.first_time("scope" + std::to_string(i % 2), std::to_string(i));
  EXPECT_EQ(moved.size(), 6u);
  EXPECT_TRUE(moved.contains("scope1", "9995"));
  EXPECT_FALSE(moved.contains("scope1", "9993"));
}

TEST(StreamsRequest, TakesTheReplyWithTheMatchingIdAndSkipsEverythingElse) {
  Channel c;
  c.answer_with({{"not json", reply(6, "other request"), R"({"event":"ping"})", R"({"id":"7","body":"string id"})",
                  reply(7, "mine"), reply(7, "second copy")}});
  auto outcome = c.ask(7);
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(body_of(*outcome), "mine");
  EXPECT_EQ(c.hub->connection(0).sent, Texts{"req7"});
  EXPECT_EQ(c.time.sleeps, 0);
}

TEST(StreamsRequest, WaitsWithTheInjectedSleepAndGivesUpAtTheDeadline) {
  Channel c;
  auto outcome = c.ask(1, 100);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().to_string(), "request timed out");
  EXPECT_EQ(c.time.sleeps, 20);  // 100 ms in steps of 5
  EXPECT_EQ(c.channel.replies_owed(), 1u);
}

// After a wait ended, the late reply must not be taken for a later request,
// even one that carries the same id.
TEST(StreamsRequest, AnInterruptedCallerStopsWaitingAndTheReplyIsOwed) {
  Channel c;
  int asked = 0;
  InterruptScope scope([&] { return ++asked >= 2; });
  // The real clock and sleep: the interrupt ends a ten-second wait.
  ASSERT_TRUE(c.channel.ensure_open(c.connector.get(), "wss://api.example.test").ok());
  const auto start = std::chrono::steady_clock::now();
  auto outcome = c.channel.request("req1", reply_with_member("id", json::Value(1)), ReplyWait::system());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), ExchangeError::timeout());
  EXPECT_TRUE(scope.fired());
  EXPECT_EQ(c.channel.replies_owed(), 1u);
}

TEST(StreamsRequest, ALateReplyIsSkippedEvenWhenTheNextRequestReusesItsId) {
  Channel c;
  ASSERT_FALSE(c.ask(5).ok());
  c.answer_with({{reply(5, "late"), reply(5, "fresh")}});
  auto outcome = c.ask(5);
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(body_of(*outcome), "fresh");
  EXPECT_EQ(c.channel.replies_owed(), 0u);
}

// A connection on which a failed receive leaves it open: venue code may turn
// a frame it cannot read into an error that fails the waiting request.
struct Scripted : WsConnection {
  std::deque<Result<std::optional<std::string>>> inbox;
  Status send_text(std::string_view) override { return {}; }
  Result<std::optional<std::string>> try_recv() override {
    if (inbox.empty()) return std::optional<std::string>();
    Result<std::optional<std::string>> item = std::move(inbox.front());
    inbox.pop_front();
    return item;
  }
  bool is_open() const override { return true; }
  void close() override {}
  WsProgress progress() const override { return {true, 0}; }
};

// Whatever ends a request before its reply, that reply is owed: it is never
// taken for a later request that carries the same id.
TEST(StreamsRequest, ARequestEndedByAReceiveErrorIsStillOwedItsReply) {
  auto scripted = std::make_unique<Scripted>();
  Scripted& connection = *scripted;
  RequestChannel channel;
  channel.adopt(std::move(scripted));
  FakeTime time;
  connection.inbox.emplace_back(ExchangeError::deserialization("not JSON"));
  connection.inbox.emplace_back(std::optional<std::string>(reply(3, "first")));
  auto first = channel.request("req3", reply_with_member("id", json::Value(3)), time.wait());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(channel.replies_owed(), 1u);

  connection.inbox.emplace_back(std::optional<std::string>(reply(3, "second")));
  auto second = channel.request("req3", reply_with_member("id", json::Value(3)), time.wait());
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(body_of(*second), "second");
  EXPECT_EQ(channel.replies_owed(), 0u);
}

TEST(StreamsRequest, AFloodOfForeignMessagesStillEndsAtTheDeadline) {
  // A connection that always has another message for someone else.
  struct Chatty : WsConnection {
    Status send_text(std::string_view) override { return {}; }
    Result<std::optional<std::string>> try_recv() override { return std::optional<std::string>(R"({"id":0})"); }
    bool is_open() const override { return true; }
    void close() override {}
    WsProgress progress() const override { return {true, 0}; }
  };
  struct ChattyConnector : WsConnector {
    Result<std::unique_ptr<WsConnection>> connect(std::string_view) override {
      return std::unique_ptr<WsConnection>(std::make_unique<Chatty>());
    }
  };
  ChattyConnector connector;
  RequestChannel channel;
  ASSERT_TRUE(channel.ensure_open(&connector, "wss://x").ok());
  int64_t now = 0;
  ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(50);
  wait.now_ms = [&] { return now++; };
  wait.sleep = [](std::chrono::milliseconds) { FAIL() << "no sleep while messages keep coming"; };
  auto outcome = channel.request("req", reply_with_member("id", json::Value(1)), wait);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, ErrorKind::Timeout);
}

TEST(StreamsRequest, ConnectionFailuresAreReturned) {
  {
    SCOPED_TRACE("a receive error");
    Channel c;
    c.hub->responder = [](fixtures::FakeWsState& s, const std::string&) {
      s.push_error(ExchangeError::network("reset"));
    };
    auto outcome = c.ask(1);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_string(), "network error: reset");
  }
  {
    SCOPED_TRACE("the connection ends first, and the next request opens a new one");
    Channel c;
    c.hub->responder = [](fixtures::FakeWsState& s, const std::string&) { s.push_end(); };
    auto outcome = c.ask(1);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, ErrorKind::NotConnected);
    EXPECT_EQ(c.channel.replies_owed(), 1u);
    // What the old connection owed can never come on the new one.
    c.answer_with({{reply(1, "fresh")}});
    auto again = c.ask(1);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(body_of(*again), "fresh");
    EXPECT_EQ(c.channel.replies_owed(), 0u);
    EXPECT_EQ(c.hub->connect_calls(), 2u);
    EXPECT_TRUE(c.hub->connection(0).dropped);
  }
  {
    SCOPED_TRACE("the send fails");
    Channel c;
    c.hub->fail_send = 1;
    auto outcome = c.ask(1);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, ErrorKind::NotConnected);
  }
  {
    SCOPED_TRACE("no connector, no connection");
    RequestChannel channel;
    Status s = channel.ensure_open(nullptr, "wss://x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::NotConnected);
    auto outcome = channel.request("req", reply_with_member("id", json::Value(1)), FakeTime().wait());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, ErrorKind::NotConnected);
  }
  {
    SCOPED_TRACE("connect fails");
    Channel c;
    c.hub->fail_connect(1);
    auto outcome = c.ask(1);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.hub->connect_error);
    EXPECT_FALSE(c.channel.connected());
  }
}

TEST(StreamsRequest, SendAndWaitApart) {
  Channel c;
  EXPECT_EQ(c.channel.send("x").error().kind, ErrorKind::NotConnected);
  EXPECT_EQ(c.channel.await_reply(reply_with_member("id", json::Value(1)), c.time.wait()).error().kind,
            ErrorKind::NotConnected);
  ASSERT_TRUE(c.channel.ensure_open(c.connector.get(), "wss://api.example.test").ok());
  ASSERT_TRUE(c.channel.send("req3").ok());
  EXPECT_EQ(c.hub->connection(0).sent.back(), "req3");
  c.hub->connection(0).push_text(reply(3, "three"));
  auto outcome = c.channel.await_reply(reply_with_member("id", json::Value(3)), c.time.wait());
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(body_of(*outcome), "three");
}

TEST(StreamsRequest, OneConnectionServesEveryRequest) {
  Channel c;
  c.answer_with({{reply(1, "a")}, {reply(2, "b")}});
  ASSERT_TRUE(c.ask(1).ok());
  ASSERT_TRUE(c.ask(2).ok());
  EXPECT_EQ(c.hub->connect_calls(), 1u);
  EXPECT_EQ(c.hub->connection(0).sent, (Texts{"req1", "req2"}));
}

// Between requests a poll keeps the order connection alive; one gone silent
// is closed so the next request opens a fresh one.
TEST(StreamsRequest, KeepAliveBetweenRequestsPingsAndClosesASilentConnection) {
  Channel c;
  c.answer_with({{reply(1, "one")}});
  ASSERT_TRUE(c.ask(1).ok());
  const KeepAlive keep{.ping_after_ms = 20000, .ping = [] { return std::string("ping"); }};
  c.channel.keep_alive(keep, 0);
  c.channel.keep_alive(keep, 19999);
  EXPECT_EQ(c.hub->connection(0).sent, Texts{"req1"});
  c.channel.keep_alive(keep, 20000);
  EXPECT_EQ(c.hub->connection(0).sent, (Texts{"req1", "ping"}));
  EXPECT_TRUE(c.channel.open());
  c.channel.keep_alive(keep, 40000);
  EXPECT_FALSE(c.channel.open());
  c.answer_with({{reply(2, "two")}});
  auto outcome = c.ask(2);
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(c.hub->connect_calls(), 2u);
}

// ---- events per poll -------------------------------------------------------------

// A message that fans out into many events ends the drain once the poll holds
// a poll's worth; the next message waits on the connection.
TEST(StreamsPollBound, ADrainStopsTakingMessagesOnceThePollHoldsItsEvents) {
  auto fake = fixtures::make_fake_ws();
  auto connection = fake.connector->connect(kUrl);
  ASSERT_TRUE(connection.ok());
  for (const char* text : {"0", "1", "2"}) fake.hub->connection(0).push_text(text);
  const MessageHandler fan_out = [](std::string_view message, std::vector<Event>& events) {
    for (int i = 0; i < 30000; ++i) events.emplace_back(SubscribedEvent{std::string(message)});
  };
  std::vector<Event> events;
  drain(**connection, fan_out, events);
  ASSERT_EQ(events.size(), 60000u);
  EXPECT_EQ(names({events.back()}), Texts{"1"});
  events.clear();
  drain(**connection, fan_out, events);
  ASSERT_EQ(events.size(), 30000u);
  EXPECT_EQ(names({events.front()}), Texts{"2"});
}

TEST(StreamsPollBound, AnInterruptedCallerGetsThePollBackAndTheQueueKeepsTheRest) {
  auto fake = fixtures::make_fake_ws();
  auto connection = fake.connector->connect(kUrl);
  ASSERT_TRUE(connection.ok());
  fake.hub->connection(0).push_text("a");
  fake.hub->connection(0).push_text("b");
  std::vector<Event> events;
  {
    InterruptScope scope([] { return true; });
    while (!interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    drain(**connection, tagging("pub"), events);
  }
  EXPECT_EQ(names(events), Texts{});
  drain(**connection, tagging("pub"), events);
  EXPECT_EQ(names(events), (Texts{"pub:a", "pub:b"}));
}

TEST(StreamsPollBound, AnInterruptDuringADrainStopsItAndTheRestWaitsInOrder) {
  auto fake = fixtures::make_fake_ws();
  auto connection = fake.connector->connect(kUrl);
  ASSERT_TRUE(connection.ok());
  constexpr int kQueued = 1000;
  for (int i = 0; i < kQueued; ++i) fake.hub->connection(0).push_text(std::to_string(i));
  // The first few hundred messages take a millisecond each: the drain
  // outlasts the interrupt's polling interval (which starts when the drain
  // first asks), so the check says stop while the drain is under way.
  MessageHandler slow = [](std::string_view message, std::vector<Event>& events) {
    if (events.size() < 300) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    events.emplace_back(SubscribedEvent{std::string(message)});
  };
  std::vector<Event> events;
  {
    InterruptScope scope([] { return true; });
    EXPECT_FALSE(drain(**connection, slow, events));
  }
  ASSERT_FALSE(events.empty());
  EXPECT_LT(events.size(), std::size_t(kQueued));
  EXPECT_TRUE(drain(**connection, slow, events));
  ASSERT_EQ(events.size(), std::size_t(kQueued));
  for (int i = 0; i < kQueued; ++i) EXPECT_EQ(std::get<SubscribedEvent>(events[size_t(i)]).channel, std::to_string(i));
}

TEST(StreamsPollBound, TheBacklogHandsOutAtMostAPollsWorthInOrder) {
  auto numbered = [](std::size_t first, std::size_t count) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < count; ++i) events.emplace_back(SubscribedEvent{std::to_string(first + i)});
    return events;
  };
  EventBacklog backlog;
  EXPECT_TRUE(backlog.take().empty());
  backlog.keep(numbered(0, 120001));
  EXPECT_FALSE(backlog.has_room());
  std::vector<Event> out;
  for (std::size_t expected : {kMaxPollEvents, kMaxPollEvents}) {
    std::vector<Event> batch = backlog.take();
    ASSERT_EQ(batch.size(), expected);
    out.insert(out.end(), batch.begin(), batch.end());
  }
  EXPECT_TRUE(backlog.has_room());
  EXPECT_EQ(backlog.waiting(), 20001u);
  backlog.keep(numbered(120001, 3));
  std::vector<Event> last = backlog.take();
  ASSERT_EQ(last.size(), 20004u);
  out.insert(out.end(), last.begin(), last.end());
  EXPECT_TRUE(backlog.take().empty());
  EXPECT_EQ(names(out), names(numbered(0, 120004)));
}

TEST(StreamsPollBound, ABatchPutBackIsTakenAgainFirstAndInOrder) {
  auto numbered = [](std::size_t first, std::size_t count) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < count; ++i) events.emplace_back(SubscribedEvent{std::to_string(first + i)});
    return events;
  };
  EventBacklog backlog;
  backlog.keep(numbered(0, 120001));
  std::vector<Event> out = backlog.take();
  // The second batch never reached the caller, while more came in behind it.
  backlog.put_back(backlog.take());
  backlog.keep(numbered(120001, 3));
  EXPECT_FALSE(backlog.has_room());
  for (std::vector<Event> batch = backlog.take(); !batch.empty(); batch = backlog.take())
    out.insert(out.end(), batch.begin(), batch.end());
  EXPECT_EQ(names(out), names(numbered(0, 120004)));
  // Everything taken at once and put back: the backlog is as it was.
  backlog.keep(numbered(0, 3));
  backlog.put_back(backlog.take());
  EXPECT_EQ(names(backlog.take()), names(numbered(0, 3)));
}

}  // namespace
}  // namespace rr::toolkit
