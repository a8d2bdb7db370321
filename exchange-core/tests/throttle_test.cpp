#include "rr/throttle.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rr/interrupt.hpp"
#include "support/fake_transport.hpp"
#include "support/log_capture.hpp"

namespace rr {
namespace {

using fixtures::LogCapture;
using fixtures::TransportScript;
using Lines = std::vector<std::string>;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A throttle over the fake transport whose sleeps are recorded, not slept.
struct Rig {
  std::shared_ptr<TransportScript> script;
  std::vector<Duration> sleeps;
  std::unique_ptr<Throttle> throttle;

  explicit Rig(double jitter = 1.0, RetryPolicy policy = {}) {
    auto fake = fixtures::make_fake_transport();
    script = fake.script;
    throttle = std::make_unique<Throttle>(std::move(fake.transport), policy);
    throttle->set_sleep([this](Duration d) { sleeps.push_back(d); });
    throttle->set_jitter([jitter] { return jitter; });
  }
  Result<HttpResponse> run(HttpMethod method) {
    HttpRequest request;
    request.url = "https://api.example.test/v1/order?x=1";
    request.method = method;
    request.header("X-KEY", "k");
    if (method != HttpMethod::Get) request.body = "{\"a\":1}";
    return throttle->execute(request);
  }
};

Duration ms(uint64_t v) { return Duration::from_millis(v); }

TEST(ThrottleBackoff, RetryableGetErrorsBackOffThenExhaustTheBudget) {
  for (const ExchangeError& error :
       {ExchangeError::timeout(), ExchangeError::network("reset"), ExchangeError::rate_limited(ms(5))}) {
    SCOPED_TRACE(error.kind_name());
    LogCapture logs;
    Rig rig;
    for (int i = 0; i < 4; ++i) rig.script->fail(error);

    auto out = rig.run(HttpMethod::Get);

    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), error);
    EXPECT_EQ(rig.script->requests.size(), 4u);
    EXPECT_EQ(rig.sleeps, (std::vector<Duration>{ms(250), ms(500), ms(1000)}));
    EXPECT_EQ(logs.lines(log::kThrottleTarget),
              (Lines{R"(DEBUG "retrying after delay" attempt=0u32 delay_ms=250u128 venue_advised=false)",
                     R"(DEBUG "retrying after delay" attempt=1u32 delay_ms=500u128 venue_advised=false)",
                     R"(DEBUG "retrying after delay" attempt=2u32 delay_ms=1000u128 venue_advised=false)",
                     R"(DEBUG "retry budget exhausted; returning the outcome" attempt=3u32)"}));
  }
}

TEST(ThrottleBackoff, SameRequestIsSentAgainAndSuccessEndsTheLoop) {
  Rig rig(0.5);
  rig.script->fail(ExchangeError::timeout()).fail(ExchangeError::network("x")).reply(200, "ok");

  auto out = rig.run(HttpMethod::Get);

  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->body, "ok");
  EXPECT_EQ(rig.sleeps, (std::vector<Duration>{ms(125), ms(250)}));
  ASSERT_EQ(rig.script->requests.size(), 3u);
  for (const auto& r : rig.script->requests) {
    EXPECT_EQ(r.url, "https://api.example.test/v1/order?x=1");
    EXPECT_EQ(r.headers, (HeaderList{{"X-KEY", "k"}}));
    EXPECT_EQ(r.method, HttpMethod::Get);
  }
}

// A signed request carries a time or nonce the venue refuses to see twice:
// every attempt is the builder's, signed afresh, for a repeated error or a
// venue-advised wait alike.
TEST(ThrottleSigned, EveryAttemptIsBuiltAfresh) {
  for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
    SCOPED_TRACE(debug_name(method));
    Rig rig;
    // A GET is also repeated after a time-out; any method after a 429.
    if (method == HttpMethod::Get) rig.script->fail(ExchangeError::timeout());
    rig.script->reply(429, "").reply(200, "ok");
    int builds = 0;
    auto build = [&]() -> Result<HttpRequest> {
      ++builds;
      HttpRequest request{"https://api.example.test/v1/order?nonce=" + std::to_string(builds), {}, {}, method};
      request.header("X-SIGN", "sig-" + std::to_string(builds));
      return request;
    };

    auto out = rig.throttle->execute_signed(build);

    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->body, "ok");
    const size_t attempts = method == HttpMethod::Get ? 3 : 2;
    EXPECT_EQ(builds, int(attempts));
    ASSERT_EQ(rig.script->requests.size(), attempts);
    for (size_t i = 0; i < attempts; ++i) {
      EXPECT_EQ(rig.script->requests[i].url, "https://api.example.test/v1/order?nonce=" + std::to_string(i + 1));
      EXPECT_EQ(rig.script->requests[i].headers, (HeaderList{{"X-SIGN", "sig-" + std::to_string(i + 1)}}));
    }
  }
}

TEST(ThrottleSigned, AFailedBuildEndsTheCallWithItsError) {
  Rig rig;
  rig.script->reply(429, "");
  int builds = 0;
  auto build = [&]() -> Result<HttpRequest> {
    if (++builds == 2) return ExchangeError::invalid_credentials("signed endpoint requires credentials");
    return HttpRequest{"https://api.example.test/v1/order", {}, {}, HttpMethod::Get};
  };
  auto out = rig.throttle->execute_signed(build);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().to_string(), "invalid credentials: signed endpoint requires credentials");
  EXPECT_EQ(rig.script->requests.size(), 1u);
}

TEST(ThrottleSigned, ATransportThatNeverRepeatsBuildsOnce) {
  auto fake = fixtures::make_fake_transport();
  fake.script->reply(429, "");
  int builds = 0;
  auto build = [&]() -> Result<HttpRequest> {
    ++builds;
    return HttpRequest{"https://a.test/", {{"K", "v"}}, {}, HttpMethod::Get};
  };
  auto out = fake.transport->execute_signed(build);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 429);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(fake.script->last().headers, (HeaderList{{"K", "v"}}));
}

TEST(ThrottleBackoff, ZeroJitterRepeatsAtOnce) {
  LogCapture logs;
  Rig rig(0.0);
  rig.script->fail(ExchangeError::timeout()).reply(200, "");

  EXPECT_TRUE(rig.run(HttpMethod::Get).ok());
  EXPECT_EQ(rig.sleeps, (std::vector<Duration>{ms(0)}));
  EXPECT_EQ(logs.lines(log::kThrottleTarget),
            (Lines{R"(DEBUG "retrying after delay" attempt=0u32 delay_ms=0u128 venue_advised=false)"}));
}

TEST(ThrottleBackoff, DelayFormula) {
  struct Case {
    uint64_t base, cap;
    uint32_t attempt;
    double jitter;
    uint64_t want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {250, 8000, 0, 1.0, 250},
      {250, 8000, 2, 1.0, 1000},
      {250, 8000, 5, 1.0, 8000},      // 8000 exactly
      {250, 8000, 6, 1.0, 8000},      // capped
      {250, 8000, 0, 0.999999, 249},  // truncated
      {250, 8000, 1, 0.3, 150},
      {250, 8000, 2, 1.5, 1000},  // clamped to 1
      {250, 8000, 2, inf, 1000},
      {250, 8000, 2, -0.5, 0},
      {250, 8000, 2, -inf, 0},
      {250, 8000, 2, nan, 0},
      {250, 8000, 64, 1.0, 8000},  // 2^64 saturates, cap still applies
      {250, 8000, 4000000000u, 1.0, 8000},
      {1, kMax, 63, 1.0, uint64_t(1) << 63},
      {1, kMax, 64, 1.0, kMax},                 // saturated factor, and 2^64 as a double saturates too
      {uint64_t(1) << 63, kMax, 1, 1.0, kMax},  // product saturates
      {3, kMax, 63, 1.0, kMax},
      {0, 8000, 70, 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "base " << c.base << " cap " << c.cap << " attempt " << c.attempt << " jitter "
                                    << c.jitter);
    EXPECT_EQ(backoff_delay_ms(RetryPolicy{c.base, c.cap, 3}, c.attempt, c.jitter), c.want);
  }
}

TEST(ThrottleBackoff, DefaultJitterIsAFractionBelowOne) {
  for (int i = 0; i < 1000; ++i) {
    double j = clock_jitter();
    ASSERT_GE(j, 0.0);
    ASSERT_LE(j, 0.999999);
  }
}

TEST(ThrottleBackoff, ZeroRetryBudgetSendsOnce) {
  LogCapture logs;
  Rig rig(1.0, RetryPolicy{250, 8000, 0});
  rig.script->fail(ExchangeError::timeout());
  EXPECT_EQ(rig.run(HttpMethod::Get).error().kind, ErrorKind::Timeout);
  EXPECT_EQ(rig.script->requests.size(), 1u);
  EXPECT_TRUE(rig.sleeps.empty());
  EXPECT_EQ(logs.lines(log::kThrottleTarget),
            (Lines{R"(DEBUG "retry budget exhausted; returning the outcome" attempt=0u32)"}));
}

TEST(ThrottleNonIdempotent, RetryableErrorIsNeverRepeated) {
  const std::pair<HttpMethod, const char*> methods[] = {{HttpMethod::Post, "Post"},
                                                        {HttpMethod::Put, "Put"},
                                                        {HttpMethod::Patch, "Patch"},
                                                        {HttpMethod::Delete, "Delete"}};
  for (auto [method, name] : methods) {
    for (const ExchangeError& error :
         {ExchangeError::timeout(), ExchangeError::network("reset"), ExchangeError::rate_limited()}) {
      SCOPED_TRACE(testing::Message() << name << " " << error.kind_name());
      LogCapture logs;
      Rig rig;
      rig.script->fail(error).reply(200, "never reached");

      auto out = rig.run(method);

      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), error);
      EXPECT_EQ(rig.script->requests.size(), 1u);
      EXPECT_TRUE(rig.sleeps.empty());
      EXPECT_EQ(
          logs.lines(log::kThrottleTarget),
          (Lines{
              std::string(
                  R"(WARN "not repeating a request the venue may have executed; reconcile the order state" method=")") +
              name + "\""}));
      auto records = logs.records(log::kThrottleTarget);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, log::Level::Warn);
    }
  }
}

TEST(ThrottleOther, FinalErrorsAndOrdinaryStatusesReturnAtOnce) {
  for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
    for (const ExchangeError& error : {ExchangeError::invalid_order("bad"), ExchangeError::deserialization("eof"),
                                       ExchangeError::not_connected(), ExchangeError::authentication_failed("x")}) {
      SCOPED_TRACE(error.kind_name());
      LogCapture logs;
      Rig rig;
      rig.script->fail(error);
      auto out = rig.run(method);
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), error);
      EXPECT_EQ(rig.script->requests.size(), 1u);
      EXPECT_TRUE(rig.sleeps.empty());
      EXPECT_TRUE(logs.records().empty());
    }
    for (uint16_t status : {200, 400, 401, 404, 420, 500, 503}) {
      SCOPED_TRACE(status);
      LogCapture logs;
      Rig rig;
      rig.script->reply(status, "body " + std::to_string(status), {{"retry-after", "1"}});
      auto out = rig.run(method);
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(out->status, status);
      EXPECT_EQ(out->body, "body " + std::to_string(status));
      EXPECT_EQ(rig.script->requests.size(), 1u);
      EXPECT_TRUE(rig.sleeps.empty());
      EXPECT_TRUE(logs.records().empty());
    }
  }
}

TEST(ThrottleVenueAdvised, RetryAfterIsWaitedExactlyForAnyMethod) {
  struct Case {
    HttpMethod method;
    uint16_t status;
    HeaderList headers;
    Duration want;
  };
  const Case cases[] = {
      {HttpMethod::Post, 429, {{"retry-after", "2"}}, Duration{2, 0}},
      {HttpMethod::Delete, 418, {{"retry-after", "2"}}, Duration{2, 0}},
      {HttpMethod::Get, 429, {{"retry-after", "2"}}, Duration{2, 0}},
      {HttpMethod::Post, 429, {}, Duration{1, 0}},
      {HttpMethod::Put, 418, {{"content-type", "text/plain"}}, Duration{1, 0}},
      {HttpMethod::Post, 429, {{"retry-after", "30"}}, Duration{30, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << debug_name(c.method) << " " << c.status << " wait " << c.want.secs);
    LogCapture logs;
    Rig rig(0.0);  // the venue's wait takes no jitter
    rig.script->reply(c.status, "slow down", c.headers).reply(200, "done");

    auto out = rig.run(c.method);

    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->body, "done");
    EXPECT_EQ(rig.script->requests.size(), 2u);
    EXPECT_EQ(rig.sleeps, (std::vector<Duration>{c.want}));
    const std::string wait = std::to_string(c.want.secs * 1000);
    EXPECT_EQ(logs.lines(log::kThrottleTarget),
              (Lines{R"(DEBUG "venue rate-limited; cooling off" wait_ms=)" + wait + "u128",
                     R"(DEBUG "retrying after delay" attempt=0u32 delay_ms=)" + wait + "u128 venue_advised=true"}));
  }
}

TEST(ThrottleVenueAdvised, RateLimitedReplyOnTheFourthSendIsReturnedAsAResponse) {
  LogCapture logs;
  Rig rig;
  for (int i = 0; i < 4; ++i) rig.script->reply(429, "limit " + std::to_string(i), {{"retry-after", "3"}});

  auto out = rig.run(HttpMethod::Post);

  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 429);
  EXPECT_EQ(out->body, "limit 3");
  EXPECT_EQ(rig.script->requests.size(), 4u);
  EXPECT_EQ(rig.sleeps, (std::vector<Duration>(3, Duration{3, 0})));
  const std::string cool = R"(DEBUG "venue rate-limited; cooling off" wait_ms=3000u128)";
  EXPECT_EQ(logs.lines(log::kThrottleTarget),
            (Lines{cool, R"(DEBUG "retrying after delay" attempt=0u32 delay_ms=3000u128 venue_advised=true)", cool,
                   R"(DEBUG "retrying after delay" attempt=1u32 delay_ms=3000u128 venue_advised=true)", cool,
                   R"(DEBUG "retrying after delay" attempt=2u32 delay_ms=3000u128 venue_advised=true)", cool,
                   R"(DEBUG "retry budget exhausted; returning the outcome" attempt=3u32)"}));
}

TEST(ThrottleVenueAdvised, VenueWaitAndBackOffShareOneBudget) {
  Rig rig(1.0);
  rig.script->fail(ExchangeError::timeout())
      .reply(429, "", {{"retry-after", "2"}})
      .fail(ExchangeError::timeout())
      .reply(200, "ok");

  ASSERT_TRUE(rig.run(HttpMethod::Get).ok());
  // The back-off grows with the shared attempt counter: the third send waited 1000 ms, not 500.
  EXPECT_EQ(rig.sleeps, (std::vector<Duration>{ms(250), Duration{2, 0}, ms(1000)}));
}

TEST(ThrottleVenueAdvised, WaitLongerThanThirtySecondsIsNotSlept) {
  for (HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
    LogCapture logs;
    Rig rig;
    rig.script->reply(429, "banned", {{"retry-after", "31"}}).reply(200, "never reached");

    auto out = rig.run(method);

    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->status, 429);
    EXPECT_EQ(out->body, "banned");
    EXPECT_EQ(rig.script->requests.size(), 1u);
    EXPECT_TRUE(rig.sleeps.empty());
    EXPECT_EQ(logs.lines(log::kThrottleTarget),
              (Lines{R"(DEBUG "venue rate-limited; cooling off" wait_ms=31000u128)"}));
  }
}

TEST(ThrottleVenueAdvised, UnrepresentableRetryAfterFallsBackToOneSecond) {
  LogCapture logs;
  Rig rig;
  rig.script->reply(429, "", {{"retry-after", "99999999999999999999999999"}}).reply(200, "ok");

  ASSERT_TRUE(rig.run(HttpMethod::Get).ok());
  EXPECT_EQ(rig.sleeps, (std::vector<Duration>{Duration{1, 0}}));
  EXPECT_EQ(logs.lines(log::kThrottleTarget).at(0), R"(DEBUG "venue rate-limited; cooling off" wait_ms=1000u128)");
}

TEST(ThrottleDefaults, SleepBlocksTheCallingThreadForTheDelay) {
  auto fake = fixtures::make_fake_transport();
  fake.script->fail(ExchangeError::timeout()).reply(200, "ok");
  Throttle throttle(std::move(fake.transport), RetryPolicy{40, 40, 1});
  throttle.set_jitter([] { return 1.0; });
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(throttle.execute(HttpRequest{"https://a.test/", {}, {}, HttpMethod::Get}).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(ThrottleFakeTransport, RunningPastTheScriptFailsTheTest) {
  auto fake = fixtures::make_fake_transport();
  fake.script->reply(200, "one");
  ASSERT_TRUE(fake.transport->execute(HttpRequest{"https://a.test/1", {}, {}, HttpMethod::Get}).ok());
  Result<HttpResponse> second = HttpResponse{};
  EXPECT_NONFATAL_FAILURE(
      second = fake.transport->execute(HttpRequest{"https://a.test/2", {}, std::string("b"), HttpMethod::Post}),
      "no scripted reply left for request 2 (POST https://a.test/2)");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ErrorKind::Network);
  ASSERT_EQ(fake.script->requests.size(), 2u);
  EXPECT_EQ(fake.script->last().body, std::optional<std::string>("b"));
}

// An interrupted caller gets the outcome in hand: no further send, and the
// default sleep between sends ends at the interrupt.
TEST(ThrottleInterrupt, AnInterruptedCallerIsNotMadeToWaitForRetries) {
  for (bool rate_limited : {false, true}) {
    SCOPED_TRACE(rate_limited);
    auto fake = fixtures::make_fake_transport();
    if (rate_limited) {
      fake.script->reply(429, "slow down", {{"retry-after", "20"}});
    } else {
      fake.script->fail(ExchangeError::timeout());
    }
    fake.script->reply(200, "never sent");
    Throttle throttle(std::move(fake.transport), RetryPolicy{20000, 20000, 3});
    throttle.set_jitter([] { return 1.0; });
    const auto start = std::chrono::steady_clock::now();
    InterruptScope scope([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); });
    HttpRequest request;
    request.url = "https://api.example.test/v1/ticker";

    auto out = throttle.execute(request);

    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(scope.fired());
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(fake.script->requests.size(), 1u);
    if (rate_limited) {
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(out->status, 429);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), ExchangeError::timeout());
    }
  }
}

TEST(ThrottleInterrupt, TheCheckIsAskedAtMostOncePerPollAndAYesSticks) {
  int asked = 0;
  bool answer = false;
  EXPECT_FALSE(interrupted());  // nothing installed
  {
    InterruptScope scope([&] {
      ++asked;
      return answer;
    });
    EXPECT_FALSE(interrupted());
    EXPECT_EQ(asked, 0);  // not before a poll interval has passed
    EXPECT_TRUE(sleep_unless_interrupted(kInterruptPoll * 3));
    EXPECT_GE(asked, 2);
    EXPECT_LE(asked, 4);
    answer = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleep_unless_interrupted(std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kInterruptPoll * 3);
    answer = false;
    const int before = asked;
    EXPECT_TRUE(interrupted());
    EXPECT_EQ(asked, before);
    EXPECT_TRUE(scope.fired());
  }
  EXPECT_FALSE(interrupted());
}

}  // namespace
}  // namespace rr
