#pragma once
// Gate tests: the generic venue harness with Gate's usual setup.
#include <memory>
#include <string>
#include <string_view>

#include "support/venue_harness.hpp"
#include "venues/gate/gate.hpp"

namespace rr::fixtures {

using GateHarness = VenueHarness<gate::Gate>;

struct GateOptions {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  MarginMode margin = MarginMode::Cross;
  bool credentials = true;  // key "key", secret "secret"
  bool testnet = false;
};

// 1700000000 seconds and 999 ms: signing must drop the milliseconds.
inline constexpr int64_t kGateNow = 1700000000999;

// The scripted connector attached, replies awaited on an instant wait.
GateHarness make_gate(GateOptions options = {});
// Replaces the adapter's clock with one the test moves; it reads kGateNow.
std::shared_ptr<int64_t> movable_clock(GateHarness& h);
// Answers each private subscription the way the venue accepts one.
void accept_gate_subscriptions(FakeWsHub& hub);
// The routing refusal naming `market` (its description).
std::string gate_routing_refusal(std::string_view market);

}  // namespace rr::fixtures
