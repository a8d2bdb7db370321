#pragma once
// An OKX adapter on the recording fake transport (and, when asked, the
// scripted fake connector) with its clock frozen at 2024-03-05T07:08:09.012Z.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <chrono>

#include "support/binance_fixture.hpp"
#include "support/clocks.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"
#include "venues/okx/okx.hpp"

namespace rr::okx_test {

inline constexpr int64_t kNow = 1709622489012;  // 2024-03-05T07:08:09.012Z

inline Credentials okx_credentials(bool passphrase = true) {
  Credentials c = fixtures::credentials("key", "secret");
  if (passphrase) c.passphrase = SecretString("phrase");
  return c;
}

// A reply wait whose sleeps only move a counter clock on: a wait that times
// out ends at once.
struct FakeTime {
  int64_t now = 0;
  static FakeTime& shared() {
    static FakeTime time;
    return time;
  }
  toolkit::ReplyWait wait() {
    toolkit::ReplyWait w;
    w.timeout = std::chrono::milliseconds(10000);
    w.interval = std::chrono::milliseconds(100);
    w.now_ms = [this] { return now; };
    w.sleep = [this](std::chrono::milliseconds pause) { now += pause.count(); };
    return w;
  }
};

inline constexpr std::string_view kLoginOk = R"({"event":"login","code":"0","msg":"","connId":"a1"})";

// Answers every login on every connection with `login_answer` (none when empty).
inline void answer_logins(fixtures::FakeWsHub& hub, std::string login_answer = std::string(kLoginOk)) {
  hub.responder = [login_answer](fixtures::FakeWsState& connection, const std::string& sent) {
    if (sent.starts_with(R"({"op":"login")") && !login_answer.empty()) connection.push_text(login_answer);
  };
}

struct Options {
  MarketKind market = MarketKind::Spot;
  MarginMode margin = MarginMode::Cross;
  PositionMode mode = PositionMode::OneWay;
  bool testnet = false;
  bool credentials = true;
  bool passphrase = true;
  bool ws = false;
};

struct Harness {
  std::shared_ptr<fixtures::TransportScript> script;
  std::shared_ptr<fixtures::FakeWsHub> hub;  // set when the options asked for `ws`
  std::unique_ptr<Okx> okx;
  Okx* operator->() const { return okx.get(); }

  std::size_t sent() const { return script->requests.size(); }
  const HttpRequest& request(std::size_t i) const { return script->requests.at(i); }
  const HttpRequest& last() const { return script->last(); }
  // The URL after the host.
  std::string target(std::size_t i) const { return request(i).url.substr(std::string_view("https://www.okx.com").size()); }
  std::string target() const { return last().url.substr(std::string_view("https://www.okx.com").size()); }
  std::string body() const { return last().body.value_or(""); }
  std::string body(std::size_t i) const { return request(i).body.value_or(""); }
};

inline Harness make(Options options = {}) {
  auto [transport, script] = fixtures::make_fake_transport();
  TransportConfig config;
  config.market = options.market;
  config.margin_mode = options.margin;
  config.position_mode = options.mode;
  config.testnet = options.testnet;
  std::optional<Credentials> credentials;
  if (options.credentials) credentials = okx_credentials(options.passphrase);
  Harness h{script, nullptr, std::make_unique<Okx>(std::move(transport), config, std::move(credentials))};
  h->set_clock(fixtures::fixed_clock(kNow));
  if (options.ws) {
    auto fake = fixtures::make_fake_ws();
    h.hub = fake.hub;
    h->set_ws_connector(std::move(fake.connector));
    h->set_reply_wait(FakeTime::shared().wait());
  }
  return h;
}

inline OrderRequest order(OrderType type, Side side, std::string_view quantity,
                          std::optional<std::string_view> price = std::nullopt) {
  OrderRequest request;
  request.symbol = Symbol::make("BTC", "USDT");
  request.side = side;
  request.order_type = type;
  request.quantity = dec(quantity);
  if (price) request.price = dec(*price);
  return request;
}

// {"code":"0","msg":"","data":DATA}
inline std::string ok(std::string_view data) { return R"({"code":"0","msg":"","data":)" + std::string(data) + "}"; }

template <class R>
std::string error_text(const R& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}

inline constexpr std::string_view kCoinMRefusal =
    "exchange error (code unsupported): OKX: coin-margined (inverse) futures is not routed by this client; the "
    "request would reach                  a different market than the one asked for";

}  // namespace rr::okx_test
