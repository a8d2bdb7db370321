#pragma once
// Clocks for adapters under test: one frozen at a chosen millisecond, and one
// that reads before the Unix epoch and so stops the call with the fault
// "system clock is before the Unix epoch", like the default clock would.
#include <cstdint>
#include <memory>

#include "rr/clock.hpp"

namespace rr::fixtures {

Clock fixed_clock(int64_t ms);
Clock pre_epoch_clock();

// A clock the test moves by hand; copies share the time.
class TestClock {
 public:
  explicit TestClock(int64_t start_ms = 0) : ms_(std::make_shared<int64_t>(start_ms)) {}
  Clock clock() const;
  int64_t now() const { return *ms_; }
  void advance(int64_t ms) { *ms_ += ms; }

 private:
  std::shared_ptr<int64_t> ms_;
};

}  // namespace rr::fixtures
