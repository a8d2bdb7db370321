#pragma once
// A Gate adapter over the recording fake transport and the scripted fake
// connector, its clock frozen at kNow.
#include <memory>
#include <string>

#include <chrono>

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

// A wait whose clock moves only by its own sleeps, so a time-out costs nothing.
inline toolkit::ReplyWait instant_wait() {
  toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(50);
  auto now = std::make_shared<int64_t>(0);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  return wait;
}

struct Harness {
  std::shared_ptr<fixtures::TransportScript> script;
  std::shared_ptr<fixtures::FakeWsHub> hub;
  std::unique_ptr<Gate> gate;
  // The adapter's clock, in milliseconds; kNow until a test moves it.
  std::shared_ptr<int64_t> now;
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
  auto now = std::make_shared<int64_t>(kNow);
  gate->set_clock([now] { return *now; });
  gate->set_reply_wait(instant_wait());
  return {script, hub, std::move(gate), now};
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

// Answers each private subscription the way the venue accepts one.
inline void accept_subscriptions(fixtures::FakeWsHub& hub) {
  hub.responder = [](fixtures::FakeWsState& connection, const std::string& sent) {
    auto parsed = json::parse(sent);
    if (!parsed.ok() || parsed->get("auth") == nullptr) return;
    connection.push_text(R"({"time":1700000000,"channel":)" + json::write(*parsed->get("channel")) +
                         R"(,"event":"subscribe","error":null,"result":{"status":"success"}})");
  };
}

inline std::string path_of(const HttpRequest& request) {
  const std::string_view url = request.url;
  const size_t host_end = url.find('/', url.find("//") + 2);
  return std::string(url.substr(host_end));
}

}  // namespace rr::gate_test
