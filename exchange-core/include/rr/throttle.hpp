#pragma once
// The one place where a request is repeated.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "rr/error.hpp"
#include "rr/transport.hpp"

namespace rr {

struct RetryPolicy {
  uint64_t base_ms = 250;
  uint64_t cap_ms = 8000;
  uint32_t max_retries = 3;
};

class Throttle : public Transport {
 public:
  using SleepFn = std::function<void(Duration)>;
  using JitterFn = std::function<double()>;

  Throttle(std::unique_ptr<Transport> inner, RetryPolicy policy);
  // Tests inject these to run without waiting.
  void set_sleep(SleepFn f) { sleep_ = std::move(f); }
  void set_jitter(JitterFn f) { jitter_ = std::move(f); }

  Result<HttpResponse> execute(const HttpRequest& request) override;
  // Each repeat is built and signed afresh.
  Result<HttpResponse> execute_signed(RequestBuilder build, RateLimitSignal rate_limit = {}) override;

 private:
  // The wait before the next attempt, or none when `outcome` is final.
  std::optional<Duration> retry_delay(const Result<HttpResponse>& outcome, HttpMethod method, uint32_t attempt,
                                      RateLimitSignal rate_limit = {});

  std::unique_ptr<Transport> inner_;
  SleepFn sleep_;
  JitterFn jitter_;
  RetryPolicy policy_;
};

// Default jitter: sub-millisecond part of the wall clock as a fraction.
double clock_jitter();

// Longest venue-advised wait that is slept; a longer one hands the 429/418
// reply back at once.
inline constexpr Duration kMaxVenueWait{30, 0};

// min(cap, base * 2^attempt) * clamp(jitter, 0, 1) in whole milliseconds,
// saturating; NaN or negative gives 0.
uint64_t backoff_delay_ms(const RetryPolicy& policy, uint32_t attempt, double jitter);

}  // namespace rr
