#include "rr/throttle.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "rr/interrupt.hpp"
#include "rr/log.hpp"
#include "rr/replies.hpp"

namespace rr {

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Ends early when the caller interrupts the wait.
void sleep_on_this_thread(Duration d) {
  // Whole seconds in bounded steps so a huge count cannot overflow the
  // clock's representation.
  constexpr uint64_t kStep = uint64_t(1) << 30;
  uint64_t secs = d.secs;
  while (secs > 0) {
    uint64_t s = std::min(secs, kStep);
    if (!sleep_unless_interrupted(std::chrono::seconds(int64_t(s)))) return;
    secs -= s;
  }
  if (d.nanos > 0) sleep_unless_interrupted(std::chrono::nanoseconds(d.nanos));
}

bool retryable(const ExchangeError& e) {
  return e.kind == ErrorKind::RateLimited || e.kind == ErrorKind::Timeout || e.kind == ErrorKind::Network;
}

void log_budget_exhausted(uint32_t attempt) {
  if (!log::enabled()) return;
  log::emit(log::Level::Debug, log::kThrottleTarget, "retry budget exhausted; returning the outcome",
            {{"attempt", attempt}});
}

}  // namespace

uint64_t backoff_delay_ms(const RetryPolicy& policy, uint32_t attempt, double jitter) {
  uint64_t factor = attempt >= 64 ? kU64Max : (uint64_t(1) << attempt);
  uint64_t raw = 0;
  if (__builtin_mul_overflow(policy.base_ms, factor, &raw)) raw = kU64Max;
  raw = std::min(policy.cap_ms, raw);
  // NaN survives the clamp and is turned into zero below, like a negative.
  double fraction = std::isnan(jitter) ? jitter : std::clamp(jitter, 0.0, 1.0);
  double scaled = double(raw) * fraction;
  if (!(scaled > 0.0)) return 0;
  // 2^64 and above do not fit; the largest value stands for them.
  if (scaled >= 18446744073709551616.0) return kU64Max;
  return uint64_t(scaled);
}

double clock_jitter() {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0.0;
  auto nanos_in_second = duration_cast<nanoseconds>(since_epoch - duration_cast<seconds>(since_epoch)).count();
  return double(nanos_in_second % 1000000) / 1000000.0;
}

Throttle::Throttle(std::unique_ptr<Transport> inner, RetryPolicy policy)
    : inner_(std::move(inner)), sleep_(sleep_on_this_thread), jitter_(clock_jitter), policy_(policy) {}

std::optional<Duration> Throttle::retry_delay(const Result<HttpResponse>& outcome, HttpMethod method, uint32_t attempt,
                                              RateLimitSignal rate_limit) {
  Duration delay;
  bool venue_advised = false;
  if (!outcome.ok()) {
    const ExchangeError& error = outcome.error();
    if (!retryable(error)) return std::nullopt;
    if (method != HttpMethod::Get) {
      if (log::enabled()) {
        log::emit(log::Level::Warn, log::kThrottleTarget,
                  "not repeating a request the venue may have executed; reconcile the order state",
                  {{"method", std::string(debug_name(method))}});
      }
      return std::nullopt;
    }
    // A caller who interrupted the wait gets the outcome as it stands.
    if (interrupted()) return std::nullopt;
    if (attempt >= policy_.max_retries) {
      log_budget_exhausted(attempt);
      return std::nullopt;
    }
    delay = Duration::from_millis(backoff_delay_ms(policy_, attempt, jitter_()));
  } else {
    const HttpResponse& response = outcome.value();
    std::optional<Duration> advised;
    if (response.status == 429 || response.status == 418) {
      advised = read_retry_after(response).value_or(Duration{1, 0});
    } else if (rate_limit) {
      advised = rate_limit(response);
    }
    if (!advised) return std::nullopt;
    if (interrupted()) return std::nullopt;
    const Duration wait = *advised;
    if (log::enabled()) {
      log::emit(log::Level::Debug, log::kThrottleTarget, "venue rate-limited; cooling off",
                {{"wait_ms", wait.as_millis()}});
    }
    if (attempt >= policy_.max_retries) {
      log_budget_exhausted(attempt);
      return std::nullopt;
    }
    // Holding the caller's thread (and the interpreter lock) for minutes is
    // worse than letting the caller see the rate limit and decide.
    if (kMaxVenueWait.secs < wait.secs || (kMaxVenueWait.secs == wait.secs && kMaxVenueWait.nanos < wait.nanos)) {
      return std::nullopt;
    }
    delay = wait;
    venue_advised = true;
  }
  if (log::enabled()) {
    log::emit(log::Level::Debug, log::kThrottleTarget, "retrying after delay",
              {{"attempt", attempt}, {"delay_ms", delay.as_millis()}, {"venue_advised", venue_advised}});
  }
  return delay;
}

Result<HttpResponse> Throttle::execute(const HttpRequest& request) {
  for (uint32_t attempt = 0;; ++attempt) {
    Result<HttpResponse> outcome = inner_->execute(request);
    std::optional<Duration> delay = retry_delay(outcome, request.method, attempt);
    if (!delay) return outcome;
    sleep_(*delay);
    if (interrupted()) return outcome;
  }
}

Result<HttpResponse> Throttle::execute_signed(RequestBuilder build, RateLimitSignal rate_limit) {
  for (uint32_t attempt = 0;; ++attempt) {
    // A repeat of the first bytes would carry a used nonce or a stale time.
    RR_TRY(HttpRequest request, build());
    Result<HttpResponse> outcome = inner_->execute(request);
    wipe_header_values(request);
    std::optional<Duration> delay = retry_delay(outcome, request.method, attempt, rate_limit);
    if (!delay) return outcome;
    sleep_(*delay);
    if (interrupted()) return outcome;
  }
}

}  // namespace rr
