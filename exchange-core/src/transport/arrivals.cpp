#include <atomic>
#include <cstdint>

#include "rr/transport.hpp"

namespace rr {

namespace {

// A line of its own: the workers write it, every poll reads it.
struct alignas(64) ArrivalCount {
  std::atomic<uint64_t> value{0};
};
ArrivalCount g_arrivals;

}  // namespace

void note_arrival() noexcept { g_arrivals.value.fetch_add(1, std::memory_order_release); }

uint64_t arrivals() noexcept { return g_arrivals.value.load(std::memory_order_acquire); }

}  // namespace rr
