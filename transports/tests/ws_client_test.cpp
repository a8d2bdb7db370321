#include "rr/transports/ws_client.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "net_support.hpp"
#include "rr/fault.hpp"

namespace rr {
namespace {

using namespace nettest;

// Everything a handle gave until it closed, `want` texts arrived or time ran out.
struct Drained {
  std::vector<std::string> texts;
  std::optional<std::string> error;
  bool ended = false;
};

// How a look that found nothing waits for the next: a pause, or (`by_count`)
// until something new is counted (rr::arrivals()), as a poll that skips
// unchanged counts does; a count that never comes ends the drain at once.
Drained drain(WsConnection& c, size_t want = SIZE_MAX, std::chrono::milliseconds timeout = 20s, bool by_count = false) {
  Drained d;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const uint64_t seen = arrivals();
    auto r = c.try_recv();
    if (!r.ok()) {
      d.error = shown(r.error());
      d.ended = !c.is_open();
      return d;
    }
    if (*r) {
      d.texts.push_back(std::move(**r));
      if (d.texts.size() >= want) return d;
      continue;
    }
    if (!c.is_open()) {
      d.ended = true;
      return d;
    }
    if (!by_count) {
      std::this_thread::sleep_for(1ms);
    } else if (!eventually([&] { return arrivals() != seen; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
      return d;
    }
  }
  return d;
}

class WsClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls_dir_ = new TempDir();
    plain_ = new Server({script("ws_server.py")});
    tls_ = new Server({script("ws_server.py"), "--tls", tls_dir_->path()});
    ca_pem_ = new std::string(read_file(tls_dir_->path() + "/ca.pem"));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    delete tls_dir_;
    delete ca_pem_;
  }

  static std::string ws_url(const std::string& path) {
    return "ws://127.0.0.1:" + std::to_string(plain_->port()) + path;
  }
  static std::string wss_url(const std::string& path) {
    return "wss://localhost:" + std::to_string(tls_->port()) + path;
  }

  static std::unique_ptr<WsConnection> open(const std::string& url, WsConnectorOptions options = {}) {
    WsClientConnector connector(std::move(options));
    auto c = connector.connect(url);
    if (!c.ok()) throw std::runtime_error("connect returned an error");
    return std::move(c).value();
  }

  static inline TempDir* tls_dir_ = nullptr;
  static inline Server* plain_ = nullptr;
  static inline Server* tls_ = nullptr;
  static inline std::string* ca_pem_ = nullptr;
};

TEST_F(WsClientTest, TextsQueuedBeforeTheHandshakeLeaveInOrder) {
  auto c = open(ws_url("/echo"));
  auto first = c->try_recv();
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());
  EXPECT_TRUE(c->is_open());
  const std::string big(300000, 'z');
  for (const std::string& t : {std::string("a"), std::string("b"), std::string(""), big, std::string("c")}) {
    ASSERT_TRUE(c->send_text(t).ok());
  }
  Drained d = drain(*c, 5);
  EXPECT_EQ(d.texts, (std::vector<std::string>{"a", "b", "", big, "c"}));
  EXPECT_EQ(d.error, std::nullopt);
  EXPECT_TRUE(c->is_open());
}

// A venue may take an option of the connection from its upgrade request.
TEST_F(WsClientTest, UpgradeRequestCarriesTheCallersHeaderFields) {
  WsClientConnector connector;
  auto with = connector.connect_with_headers(ws_url("/headers"), {{"X-Gate-Size-Decimal", "1"}, {"X-Two", "a b"}});
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(drain(**with, 3).texts, (std::vector<std::string>{"x-gate-size-decimal: 1", "x-two: a b", "end"}));
  auto without = connector.connect(ws_url("/headers"));
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(drain(**without, 1).texts, std::vector<std::string>{"end"});
  // A field that would end its line early, or a name that is no name, opens nothing.
  for (const HeaderList& bad : {HeaderList{{"X-A", "1\r\nX-B: 2"}}, HeaderList{{"X-A\n", "1"}}, HeaderList{{"", "1"}},
                                HeaderList{{"X-A:", "1"}}}) {
    auto refused = connector.connect_with_headers(ws_url("/headers"), bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "network error: invalid WebSocket upgrade header");
  }
}

TEST_F(WsClientTest, TextsOfEveryLengthFormGoOutWholeAndComeBack) {
  auto c = open(ws_url("/echo"));
  std::vector<std::string> sent;
  for (size_t n : {size_t(125), size_t(126), size_t(65535), size_t(65536), size_t(65537), size_t(200000)}) {
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i) text[i] = char('a' + (i * 7 + n) % 26);
    ASSERT_TRUE(c->send_text(text).ok());
    sent.push_back(std::move(text));
  }
  Drained d = drain(*c, sent.size());
  EXPECT_EQ(d.texts, sent);
  EXPECT_EQ(d.error, std::nullopt);
}

TEST_F(WsClientTest, FramesAreDecodedInOrderThenThePeersCloseEndsTheHandle) {
  auto c = open(ws_url("/push"));
  Drained d = drain(*c);
  // Undecodable binary frames (bad UTF-8, gzip of bad UTF-8, corrupt gzip) give no item.
  EXPECT_EQ(d.texts, (std::vector<std::string>{"hello", R"({"a":1})", R"({"plain":true})", "", "after"}));
  EXPECT_EQ(d.error, std::nullopt);
  EXPECT_TRUE(d.ended);
  EXPECT_FALSE(c->is_open());
  // The closing handshake is answered with the peer's own code.
  EXPECT_EQ(plain_->wait_for("CLOSED /push"), "CLOSED /push rcvd=1000");
  auto sent = c->send_text("late");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(shown(sent.error()), "NotConnected");
  auto again = c->try_recv();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
}

TEST_F(WsClientTest, FragmentsAreJoinedAroundControlFrames) {
  auto c = open(ws_url("/fragments"));
  Drained d = drain(*c);
  EXPECT_EQ(d.texts, (std::vector<std::string>{"Hello", R"({"b":2})"}));
  EXPECT_EQ(d.error, "Network(UTF-8 encoding error)");
  EXPECT_TRUE(d.ended);
}

TEST_F(WsClientTest, ProtocolViolationsEndTheStreamAfterEarlierTexts) {
  const std::string protocol = "Network(WebSocket protocol error: ";
  const std::pair<std::string, std::string> cases[] = {
      {"rsv", protocol + "Reserved bits are non-zero)"},
      {"masked", protocol + "Received a masked frame from server)"},
      {"opcode", protocol + "Encountered invalid opcode)"},
      {"continuation", protocol + "Continue frame but nothing to continue)"},
      {"bigping", protocol + "Control frame too big (payload must be 125 bytes or less))"},
      {"splitping", protocol + "Fragmented control frame)"},
      {"toolong", "Network(Space limit exceeded: Message too long)"},
  };
  for (const auto& [name, text] : cases) {
    auto c = open(ws_url("/raw/" + name));
    Drained d = drain(*c);
    EXPECT_EQ(d.texts, (std::vector<std::string>{"ok"})) << name;
    EXPECT_EQ(d.error, text) << name;
    EXPECT_TRUE(d.ended) << name;
  }
}

TEST_F(WsClientTest, APeerThatNeverClosesItsSideIsNotWaitedForLong) {
  const int baseline = thread_count();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"rsv", "Network(WebSocket protocol error: Reserved bits are non-zero)"},
      {"close", std::nullopt},
  };
  for (const auto& [name, error] : cases) {
    auto start = Clock::now();
    auto c = open(ws_url("/silent/" + name));
    Drained d = drain(*c);
    EXPECT_EQ(d.texts, (std::vector<std::string>{"ok"})) << name;
    EXPECT_EQ(d.error, error) << name;
    EXPECT_TRUE(d.ended) << name;
    c.reset();
    EXPECT_TRUE(threads_back_to(baseline, 5s)) << name;
    EXPECT_LT(Clock::now() - start, 5s) << name;
  }
}

TEST_F(WsClientTest, PingIsAnsweredWithItsPayloadAndQueuesNothing) {
  auto c = open(ws_url("/ping"));
  Drained d = drain(*c, 1);
  EXPECT_EQ(d.texts, (std::vector<std::string>{"pong-ok"}));
  auto next = c->try_recv();
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE(next->has_value());
}

// What a stream layer judges a connection by: whether the upgrade completed,
// and whether anything (a ping counts, a close does not) has arrived.
TEST_F(WsClientTest, ProgressTellsTheHandshakeAndTheFramesThatArrived) {
  WsConnectorOptions options;
  options.handshake_timeout = 1000ms;
  auto stalled = open(ws_url("/stall"), options);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(stalled->progress().opened);
  EXPECT_EQ(stalled->progress().frames, 0u);

  auto pinged = open(ws_url("/ping"));
  Drained d = drain(*pinged, 1);
  ASSERT_EQ(d.texts, (std::vector<std::string>{"pong-ok"}));
  EXPECT_TRUE(pinged->progress().opened);
  EXPECT_EQ(pinged->progress().frames, 2u);  // the ping, then the text

  auto bye = open(ws_url("/bye"));
  Drained ended = drain(*bye);
  EXPECT_EQ(ended.texts, (std::vector<std::string>{"bye"}));
  EXPECT_TRUE(ended.ended);
  EXPECT_TRUE(bye->progress().opened);
  EXPECT_EQ(bye->progress().frames, 1u);

  auto refused = open("ws://127.0.0.1:" + std::to_string(closed_port()) + "/");
  drain(*refused);
  EXPECT_FALSE(refused->progress().opened);
}

// A poll that finds the arrival count unchanged since a look that found
// nothing does not look again (rr::toolkit::QuietPolls). Taken that way, a
// handle must still give everything: each text, ping and end is counted once
// it can be taken, so every look that finds nothing is followed by a count.
TEST_F(WsClientTest, EverythingAHandleGivesIsCountedOnceItCanBeTaken) {
  auto echo = open(ws_url("/echo"));
  for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(echo->send_text(text).ok());
  EXPECT_EQ(drain(*echo, 3, 10s, true).texts, (std::vector<std::string>{"a", "b", "c"}));

  auto pinged = open(ws_url("/ping"));
  EXPECT_EQ(drain(*pinged, 1, 10s, true).texts, (std::vector<std::string>{"pong-ok"}));

  auto bye = open(ws_url("/bye"));
  const Drained ended = drain(*bye, SIZE_MAX, 10s, true);
  EXPECT_EQ(ended.texts, (std::vector<std::string>{"bye"}));
  EXPECT_TRUE(ended.ended);

  auto refused = open("ws://127.0.0.1:" + std::to_string(closed_port()) + "/");
  const Drained failed = drain(*refused, SIZE_MAX, 10s, true);
  EXPECT_TRUE(failed.ended);
  EXPECT_TRUE(failed.error.has_value());
}

TEST_F(WsClientTest, TextsBeforeAFailureComeFirstAndTheErrorIsLast) {
  auto c = open(ws_url("/reset"));
  Drained d = drain(*c);
  EXPECT_EQ(d.texts, (std::vector<std::string>{"before-reset"}));
  ASSERT_TRUE(d.error.has_value());
  EXPECT_EQ(d.error->rfind("Network(IO error: ", 0), 0u) << *d.error;
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(shown(c->send_text("x").error()), "NotConnected");
}

// A failed connection names the host and port it tried (never the path or
// query, which may carry a stream token).
TEST_F(WsClientTest, ConnectionFailuresArriveThroughTryRecv) {
  const std::string closed = std::to_string(closed_port());
  const std::string plain = std::to_string(plain_->port());
  const std::pair<std::string, std::string> cases[] = {
      {"ws://127.0.0.1:" + closed + "/ws/secret-token?token=t",
       "Network(IO error: Connection refused (connecting to 127.0.0.1:" + closed + "))"},
      {"http://127.0.0.1:" + std::to_string(plain_->port()) + "/echo", "Network(URL error: URL scheme not supported)"},
      {"https://127.0.0.1/", "Network(URL error: URL scheme not supported)"},
      {"127.0.0.1:80", "Network(URL error: URL scheme not supported)"},
      {"ws://", "Network(URL error: No host name in the URL)"},
      {"wss:///path", "Network(URL error: No host name in the URL)"},
      {ws_url("/deny?token=t"), "Network(HTTP error: 404 Not Found (connecting to 127.0.0.1:" + plain + "))"},
  };
  for (const auto& [url, expected] : cases) {
    // The worker starts only once a text is queued: one that fails at once
    // would otherwise race the queueing.
    std::function<void()> worker;
    WsConnectorOptions options;
    options.start_thread = [&worker](std::function<void()> body) { worker = std::move(body); };
    auto c = open(url, options);
    EXPECT_TRUE(c->send_text("queued").ok()) << url;
    std::thread(std::move(worker)).detach();
    Drained d = drain(*c);
    EXPECT_TRUE(d.texts.empty()) << url;
    EXPECT_EQ(d.error, expected) << url;
    EXPECT_TRUE(d.ended) << url;
    EXPECT_FALSE(c->is_open()) << url;
    EXPECT_EQ(shown(c->send_text("after").error()), "NotConnected") << url;
  }
}

TEST_F(WsClientTest, StalledHandshakeIsCutOffByTheBound) {
  WsConnectorOptions options;
  options.handshake_timeout = 1000ms;
  auto start = Clock::now();
  auto c = open(ws_url("/stall"), options);
  // Never blocks, and the handle stays open until the failure is taken.
  for (int i = 0; i < 100; ++i) {
    auto r = c->try_recv();
    ASSERT_TRUE(r.ok());
    ASSERT_FALSE(r->has_value());
  }
  EXPECT_LT(Clock::now() - start, 800ms);
  EXPECT_TRUE(c->is_open());
  Drained d = drain(*c);
  EXPECT_EQ(d.error,
            "Network(IO error: Connection timed out (connecting to 127.0.0.1:" + std::to_string(plain_->port()) + "))");
  EXPECT_TRUE(d.ended);
  EXPECT_GE(Clock::now() - start, 990ms);
}

TEST_F(WsClientTest, CloseReportsNotOpenAtOnceAndTheWorkerSendsClose) {
  const int baseline = thread_count();
  auto c = open(ws_url("/idle?id=close"));
  ASSERT_TRUE(plain_->wait_for("OPEN /idle?id=close"));
  c->close();
  EXPECT_FALSE(c->is_open());
  EXPECT_EQ(plain_->wait_for("CLOSED /idle?id=close"), "CLOSED /idle?id=close rcvd=1005");
  c.reset();
  EXPECT_TRUE(threads_back_to(baseline)) << thread_count() << " threads, " << baseline << " before";
}

TEST_F(WsClientTest, CloseBeforeTheHandshakeStillConnectsButSendsNothing) {
  auto c = open(ws_url("/idle?id=stopfirst"));
  ASSERT_TRUE(c->send_text("never").ok());
  c->close();
  EXPECT_FALSE(c->is_open());
  ASSERT_TRUE(plain_->wait_for("OPEN /idle?id=stopfirst"));
  EXPECT_EQ(plain_->wait_for("CLOSED /idle?id=stopfirst"), "CLOSED /idle?id=stopfirst rcvd=1005");
  EXPECT_EQ(plain_->wait_for("MSG /idle?id=stopfirst", 0ms), std::nullopt);
}

TEST_F(WsClientTest, DroppedHandleFlushesQueuedTextsThenSendsClose) {
  const int baseline = thread_count();
  {
    auto c = open(ws_url("/idle?id=drop"));
    ASSERT_TRUE(plain_->wait_for("OPEN /idle?id=drop"));
    ASSERT_TRUE(c->send_text("x").ok());
    ASSERT_TRUE(c->send_text("y").ok());
  }
  EXPECT_EQ(plain_->wait_for("MSG /idle?id=drop"), "MSG /idle?id=drop x");
  EXPECT_EQ(plain_->wait_for("MSG /idle?id=drop"), "MSG /idle?id=drop y");
  EXPECT_EQ(plain_->wait_for("CLOSED /idle?id=drop"), "CLOSED /idle?id=drop rcvd=1005");
  EXPECT_TRUE(threads_back_to(baseline)) << thread_count() << " threads, " << baseline << " before";

  // Dropped while still connecting: it connects, sends, then closes.
  {
    auto c = open(ws_url("/idle?id=early"));
    ASSERT_TRUE(c->send_text("early").ok());
  }
  EXPECT_EQ(plain_->wait_for("MSG /idle?id=early"), "MSG /idle?id=early early");
  EXPECT_EQ(plain_->wait_for("CLOSED /idle?id=early"), "CLOSED /idle?id=early rcvd=1005");
  EXPECT_TRUE(threads_back_to(baseline)) << thread_count() << " threads, " << baseline << " before";
}

TEST_F(WsClientTest, ABusyStreamDoesNotStarveOutgoingTexts) {
  const int baseline = thread_count();
  {
    auto c = open(ws_url("/flood"));
    Drained first = drain(*c, 1);
    ASSERT_EQ(first.texts.size(), 1u);
    ASSERT_TRUE(c->send_text("stop").ok());
    bool stopped = false;
    auto deadline = Clock::now() + 20s;
    while (!stopped && Clock::now() < deadline) {
      auto r = c->try_recv();
      ASSERT_TRUE(r.ok()) << shown(r.error());
      if (*r) stopped = **r == "stopped";
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(plain_->wait_for("MSG /flood"), "MSG /flood stop");
  }
  // A handle dropped while frames keep arriving ends its worker too.
  {
    auto c = open(ws_url("/flood"));
    drain(*c, 100);
  }
  EXPECT_TRUE(threads_back_to(baseline)) << thread_count() << " threads, " << baseline << " before";
}

TEST_F(WsClientTest, AGzipFrameMayInflateUpToTheMessageCapAndNoFurther) {
  WsConnectorOptions options;
  options.max_message_bytes = 1 << 20;
  auto fits = open(ws_url("/bomb/1048576"), options);
  Drained ok = drain(*fits, 3);
  ASSERT_EQ(ok.texts.size(), 3u) << ok.error.value_or("");
  EXPECT_TRUE(ok.texts[1] == std::string(1 << 20, '\0'));
  EXPECT_EQ(ok.texts[2], "after");

  // 16 MiB from 16 KiB: inflating stops at the cap and the stream ends.
  auto bomb = open(ws_url("/bomb/16777216"), options);
  Drained d = drain(*bomb);
  ASSERT_EQ(d.texts.size(), 1u);  // never printed whole: it could be huge
  EXPECT_EQ(d.texts[0], "before");
  EXPECT_EQ(d.error, "Network(Space limit exceeded: Message too long)");
  EXPECT_TRUE(d.ended);
}

TEST_F(WsClientTest, AGzipBombStaysWithinAnAddressSpaceBound) {
  if (!kAddressLimitsWork) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  const std::string url = ws_url("/bomb/268435456");
  auto outcome = run_bounded(size_t(512) << 20, [&] {
    auto c = open(url);
    Drained d = drain(*c);
    std::printf("%zu texts, %s\n", d.texts.size(), d.error.value_or("no error").c_str());
    return d.texts == std::vector<std::string>{"before"} && d.error == "Network(Space limit exceeded: Message too long)"
               ? 0
               : 2;
  });
  EXPECT_EQ(outcome, "exit 0");
}

TEST_F(WsClientTest, AConsumerThatFallsBehindGetsWhatWasQueuedThenAnError) {
  struct Case {
    size_t messages;
    size_t bytes;
    const char* id;
  };
  for (const Case& k : {Case{1000, size_t(256) << 20, "count"}, Case{1000000, 20000, "bytes"}}) {
    WsConnectorOptions options;
    options.max_queued_messages = k.messages;
    options.max_queued_bytes = k.bytes;
    const std::string path = std::string("/flood?id=") + k.id;
    auto c = open(ws_url(path), options);
    // Nobody polls: the worker ends the stream on its own.
    ASSERT_TRUE(plain_->wait_for("CLOSED " + path)) << k.id;
    Drained d = drain(*c);
    ASSERT_FALSE(d.texts.empty()) << k.id;
    size_t queued = 0;
    for (size_t i = 0; i < d.texts.size(); ++i) {
      ASSERT_EQ(d.texts[i], "f" + std::to_string(i)) << k.id;  // in order, none skipped
      queued += 4 + d.texts[i].size();
    }
    EXPECT_LE(d.texts.size(), k.messages) << k.id;
    EXPECT_LE(queued, k.bytes) << k.id;
    EXPECT_TRUE(d.texts.size() == k.messages || queued + 12 > k.bytes) << k.id;
    EXPECT_EQ(d.error, "Network(consumer fell behind: more than " + std::to_string(k.messages) + " messages or " +
                           std::to_string(k.bytes) + " bytes were waiting to be polled)")
        << k.id;
    EXPECT_TRUE(d.ended) << k.id;
  }
}

TEST_F(WsClientTest, AnUnpolledStreamStaysWithinAnAddressSpaceBound) {
  if (!kAddressLimitsWork) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  const std::string url = ws_url("/flood-big");
  // The default bound (256 MiB of texts) fits; an unbounded queue does not.
  auto outcome = run_bounded(size_t(640) << 20, [&] {
    auto c = open(url);
    if (!plain_->wait_for("CLOSED /flood-big", 60s)) return 3;
    Drained d = drain(*c);
    std::printf("%zu texts, %s\n", d.texts.size(), d.error.value_or("no error").c_str());
    return d.texts.size() >= 200 && d.texts.size() <= 256 &&
                   d.error.value_or("").rfind("Network(consumer fell behind: ", 0) == 0
               ? 0
               : 2;
  });
  EXPECT_EQ(outcome, "exit 0");
}

TEST_F(WsClientTest, SecureStreamsTrustOnlyBuiltInRootsUnlessOneIsAdded) {
  EnvGuard env;  // OpenSSL's own defaults point at the test CA: not consulted
  env.set("SSL_CERT_FILE", tls_dir_->path() + "/ca.pem");
  env.set("SSL_CERT_DIR", tls_dir_->path());
  auto refused = open(wss_url("/echo"));
  Drained d = drain(*refused);
  ASSERT_TRUE(d.error.has_value());
  EXPECT_EQ(d.error->rfind("Network(TLS error: certificate verify failed", 0), 0u) << *d.error;

  WsConnectorOptions options;
  options.extra_root_pem = *ca_pem_;
  for (const std::string& url : {wss_url("/echo"), "wss://127.0.0.1:" + std::to_string(tls_->port()) + "/echo"}) {
    auto c = open(url, options);
    ASSERT_TRUE(c->send_text("over tls").ok());
    Drained ok = drain(*c, 1);
    EXPECT_EQ(ok.texts, (std::vector<std::string>{"over tls"})) << url << " " << ok.error.value_or("");
  }
}

TEST_F(WsClientTest, RefusedThreadIsAFault) {
  WsConnectorOptions options;
  options.start_thread = [](const std::function<void()>&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  WsClientConnector connector(options);
  try {
    (void)connector.connect(ws_url("/echo"));
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "failed to spawn thread");
  }
}

TEST_F(WsClientTest, ManyConnectionsEndTheirThreadsWhenDropped) {
  const int baseline = thread_count();
  {
    std::vector<std::unique_ptr<WsConnection>> handles;
    for (int i = 0; i < 8; ++i) {
      handles.push_back(open(ws_url("/echo")));
      ASSERT_TRUE(handles.back()->send_text("n" + std::to_string(i)).ok());
    }
    EXPECT_GE(thread_count(), baseline + 1);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(drain(*handles[i], 1).texts, (std::vector<std::string>{"n" + std::to_string(i)}));
    }
  }
  EXPECT_TRUE(threads_back_to(baseline)) << thread_count() << " threads, " << baseline << " before";
}

}  // namespace
}  // namespace rr
