#pragma once
// Clocks for adapters under test: one frozen at a chosen millisecond, and one
// that reads before the Unix epoch and so stops the call with the fault
// "system clock is before the Unix epoch", like the default clock would.
#include <cstdint>

#include "rr/clock.hpp"

namespace rr::fixtures {

Clock fixed_clock(int64_t ms);
Clock pre_epoch_clock();

}  // namespace rr::fixtures
