#pragma once
// The clock adapters read for signing timestamps, nonces and ids.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace rr {

// Milliseconds since the Unix epoch. The default reads the wall clock and
// throws Fault("system clock is before the Unix epoch") before the epoch.
using Clock = std::function<int64_t()>;
int64_t wall_clock_ms();
Clock default_clock();
// Milliseconds of a steady clock that never jumps: what streams time their
// retries, pings and silences by.
int64_t steady_clock_ms();
Clock steady_clock();
inline constexpr std::string_view kPreEpochFault = "system clock is before the Unix epoch";

// Strictly increasing nonce: max(now, last + 1), lock-free.
class NonceSource {
 public:
  int64_t next(int64_t now_ms);

 private:
  std::atomic<int64_t> last_{0};
};

}  // namespace rr
