#include "rr/clock.hpp"

#include <chrono>

#include "rr/fault.hpp"

namespace rr {

int64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) throw Fault(std::string(kPreEpochFault));
  // Whole seconds times 1000 plus the sub-second part truncated to milliseconds.
  return (ns / 1000000000) * 1000 + (ns % 1000000000) / 1000000;
}

Clock default_clock() { return &wall_clock_ms; }

int64_t steady_clock_ms() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Clock steady_clock() { return &steady_clock_ms; }

int64_t NonceSource::next(int64_t now_ms) {
  int64_t last = last_.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t candidate = now_ms > last ? now_ms : last + 1;
    if (last_.compare_exchange_weak(last, candidate, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      return candidate;
    }
  }
}

}  // namespace rr
