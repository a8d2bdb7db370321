#pragma once
// A Gate adapter over the recording fake transport and the scripted fake
// connector, its clock frozen at kNow.
#include <memory>
#include <string>

#include "support/clocks.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"
#include "venues/gate/gate.hpp"

namespace rr::gate_test {

// 1700000000 seconds and 999 ms: signing must drop the milliseconds.
constexpr int64_t kNow = 1700000000999;

struct Options {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  bool credentials = true;
  bool testnet = false;
};

struct Harness {
  std::shared_ptr<fixtures::TransportScript> script;
  std::shared_ptr<fixtures::FakeWsHub> hub;
  std::unique_ptr<Gate> gate;
  Gate* operator->() { return gate.get(); }
  const std::vector<HttpRequest>& sent() const { return script->requests; }
};

inline Harness make(Options o = {}) {
  auto [transport, script] = fixtures::make_fake_transport();
  auto [connector, hub] = fixtures::make_fake_ws();
  TransportConfig config;
  config.market = o.market;
  config.position_mode = o.mode;
  config.testnet = o.testnet;
  std::optional<Credentials> credentials;
  if (o.credentials) {
    credentials.emplace();
    credentials->api_key = SecretString("key");
    credentials->api_secret = SecretString("secret");
  }
  auto gate = std::make_unique<Gate>(std::move(transport), config, std::move(credentials));
  gate->set_ws_connector(std::move(connector));
  gate->set_clock(fixtures::fixed_clock(kNow));
  return {script, hub, std::move(gate)};
}

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}

inline std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }

inline std::string routing_refusal(std::string_view market) {
  return "exchange error (code unsupported): Gate: " + std::string(market) +
         " is not routed by this client; the request would reach                  a different market than the one "
         "asked for";
}

inline std::string path_of(const HttpRequest& request) {
  const std::string_view url = request.url;
  const size_t host_end = url.find('/', url.find("//") + 2);
  return std::string(url.substr(host_end));
}

}  // namespace rr::gate_test
