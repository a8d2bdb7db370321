#include "venues/gate/support.hpp"

#include <utility>

namespace rr::fixtures {

GateHarness make_gate(GateOptions options) {
  VenueSetup setup{.market = options.market,
                   .mode = options.mode,
                   .margin = options.margin,
                   .testnet = options.testnet,
                   .ws = true,
                   .clock_ms = kGateNow};
  if (options.credentials) setup.credentials = credentials("key", "secret");
  GateHarness h = make_venue<gate::Gate>(std::move(setup));
  h->set_reply_wait(instant_wait());
  return h;
}

std::shared_ptr<int64_t> movable_clock(GateHarness& h) {
  auto now = std::make_shared<int64_t>(kGateNow);
  h->state().clock = [now] { return *now; };
  return now;
}

void accept_gate_subscriptions(FakeWsHub& hub) {
  hub.responder = [](FakeWsState& connection, const std::string& sent) {
    auto parsed = json::parse(sent);
    if (!parsed.ok() || parsed->get("auth") == nullptr) return;
    connection.push_text(R"({"time":1700000000,"channel":)" + json::write(*parsed->get("channel")) +
                         R"(,"event":"subscribe","error":null,"result":{"status":"success"}})");
  };
}

std::string gate_routing_refusal(std::string_view market) {
  return "exchange error (code unsupported): Gate: " + std::string(market) +
         " is not routed by this client; the request would reach" + std::string(18, ' ') +
         "a different market than the one asked for";
}

}  // namespace rr::fixtures
