#include "support/clocks.hpp"

#include <string>

#include "rr/fault.hpp"

namespace rr::fixtures {

Clock fixed_clock(int64_t ms) {
  return [ms] { return ms; };
}

Clock TestClock::clock() const {
  return [ms = ms_] { return *ms; };
}

Clock pre_epoch_clock() {
  return []() -> int64_t { throw Fault(std::string(kPreEpochFault)); };
}

}  // namespace rr::fixtures
