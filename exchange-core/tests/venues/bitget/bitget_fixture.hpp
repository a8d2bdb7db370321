#pragma once
// A Bitget adapter on the recording fake transport and the scripted fake
// connector, its clock frozen, with readers for what it sent.
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/clocks.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"
#include "venues/bitget/bitget.hpp"

namespace rr::fixtures {

inline constexpr int64_t kBitgetNow = 1700000000000;

struct BitgetSetup {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  MarginMode margin = MarginMode::Cross;
  bool credentials = true;  // key "k", secret "secret"
  std::optional<std::string> passphrase = "pass";
  bool testnet = false;
  int64_t clock_ms = kBitgetNow;
};

struct BitgetHarness {
  std::shared_ptr<TransportScript> script;
  std::shared_ptr<FakeWsHub> hub;
  std::unique_ptr<Bitget> bitget;
  Bitget* operator->() const { return bitget.get(); }

  const HttpRequest& request(std::size_t i) const { return script->requests.at(i); }
  std::size_t sent() const { return script->requests.size(); }
  std::string body(std::size_t i) const { return request(i).body.value_or("<no body>"); }
  std::string body() const { return script->last().body.value_or("<no body>"); }
  const std::string& url() const { return script->last().url; }
};

inline BitgetHarness make_bitget(BitgetSetup setup = {}) {
  auto [transport, script] = make_fake_transport();
  auto [connector, hub] = make_fake_ws();
  TransportConfig config;
  config.market = setup.market;
  config.position_mode = setup.mode;
  config.margin_mode = setup.margin;
  config.testnet = setup.testnet;
  std::optional<Credentials> credentials;
  if (setup.credentials) {
    credentials.emplace();
    credentials->api_key = SecretString("k");
    credentials->api_secret = SecretString("secret");
    if (setup.passphrase) credentials->passphrase = SecretString(*setup.passphrase);
  }
  auto bitget = std::make_unique<Bitget>(std::move(transport), config, std::move(credentials));
  bitget->set_clock(fixed_clock(setup.clock_ms));
  bitget->set_ws_connector(std::move(connector));
  return {script, hub, std::move(bitget)};
}

// Every login sent on any connection is answered with `answer` (nothing when
// empty); a wait that never really sleeps keeps unanswered logins quick.
inline void answer_logins(BitgetHarness& h, std::string answer = R"({"event":"login","code":0,"msg":""})") {
  h.hub->responder = [answer](FakeWsState& connection, const std::string& sent) {
    if (!answer.empty() && sent.starts_with(R"({"op":"login")")) connection.push_text(answer);
  };
  for (auto& connection : h.hub->connections) connection->responder = h.hub->responder;
  toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(50);
  auto now = std::make_shared<int64_t>(0);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  h.bitget->set_reply_wait(std::move(wait));
}

// A success envelope around `data`.
inline std::string bitget_ok(std::string_view data) {
  return R"({"code":"00000","msg":"success","requestTime":1700000000001,"data":)" + std::string(data) + "}";
}

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}
inline std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }

}  // namespace rr::fixtures
