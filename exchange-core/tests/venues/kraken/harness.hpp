#pragma once
// A Kraken adapter on the recording fake transport and the scripted fake
// connector, with a clock the test moves by hand.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"
#include "venues/kraken/kraken.hpp"

namespace rr::kraken_test {

// The secret of Kraken's published signing example.
inline constexpr std::string_view kSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
inline constexpr int64_t kNow = 1616492376594;

struct Options {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  bool credentials = true;
  std::string key = "key";
  std::string secret = std::string(kSecret);
  bool testnet = false;
};

struct Harness {
  std::shared_ptr<fixtures::TransportScript> script;
  std::shared_ptr<fixtures::FakeWsHub> hub;
  std::shared_ptr<int64_t> now;  // the adapter's clock reads it
  std::unique_ptr<Kraken> kraken;

  Kraken* operator->() const { return kraken.get(); }
  const HttpRequest& request(size_t i) const { return script->requests.at(i); }
  size_t sent() const { return script->requests.size(); }
};

inline Harness make(Options o = {}) {
  auto [transport, script] = fixtures::make_fake_transport();
  TransportConfig config;
  config.market = o.market;
  config.position_mode = o.mode;
  config.testnet = o.testnet;
  std::optional<Credentials> credentials;
  if (o.credentials) {
    credentials.emplace();
    credentials->api_key = SecretString(o.key);
    credentials->api_secret = SecretString(o.secret);
  }
  auto [connector, hub] = fixtures::make_fake_ws();
  Harness h{script, hub, std::make_shared<int64_t>(kNow), nullptr};
  h.kraken = std::make_unique<Kraken>(
      Kraken(std::move(transport), config, std::move(credentials)).with_ws_connector(std::move(connector)));
  h.kraken->set_clock([now = h.now] { return *now; });
  // Waits for WebSocket answers run on a clock of their own that a sleep moves.
  toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(10000);
  auto waited = std::make_shared<int64_t>(0);
  wait.now_ms = [waited] { return *waited; };
  wait.sleep = [waited](std::chrono::milliseconds pause) { *waited += pause.count(); };
  h.kraken->set_reply_wait(std::move(wait));
  return h;
}

// Answers the way the venue does: private subscriptions are acknowledged,
// the futures challenge is handed out, WebSocket orders are accepted with
// the id "OWS-1". Anything else sent gets no answer.
inline void answer_like_the_venue(fixtures::FakeWsState& connection, const std::string& sent) {
  auto has = [&](std::string_view part) { return sent.find(part) != std::string::npos; };
  if (has(R"("method":"subscribe")") && has(R"("token")")) {
    const std::string channel = has(R"("channel":"executions")") ? "executions" : "balances";
    connection.push_text(R"({"method":"subscribe","result":{"channel":")" + channel +
                         R"(","snapshot":true},"success":true,"time_in":"x","time_out":"y"})");
  } else if (has(R"("event":"challenge")")) {
    connection.push_text(R"({"event":"challenge","message":"226aee50-88fc-4618-a42a-34f7709570b2"})");
  } else if (has(R"("event":"subscribe")") && has(R"("signed_challenge")")) {
    const std::string feed = has(R"("feed":"open_orders")") ? "open_orders" : "balances";
    connection.push_text(R"({"event":"subscribed","feed":")" + feed + R"("})");
  } else if (has(R"("method":"add_order")") || has(R"("method":"cancel_order")")) {
    const size_t at = sent.find(R"("req_id":)") + 9;
    const std::string req_id = sent.substr(at, sent.find('}', at) - at);
    connection.push_text(R"({"method":"x","req_id":)" + req_id + R"(,"result":{"order_id":"OWS-1"},"success":true})");
  }
}

// A spot reply to GetWebSocketsToken.
inline std::string token_reply(std::string_view token, std::string_view expires = "900") {
  return R"({"error":[],"result":{"token":")" + std::string(token) + R"(","expires":)" + std::string(expires) + "}}";
}

inline Harness make_futures(Options o = {}) {
  o.market = MarketKind::UsdMFutures;
  return make(std::move(o));
}

// A spot reply envelope around `result`.
inline std::string spot_ok(std::string_view result) {
  return R"({"error":[],"result":)" + std::string(result) + "}";
}

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}
inline std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }

inline Symbol sym(std::string_view base, std::string_view quote) { return Symbol::make(base, quote); }

}  // namespace rr::kraken_test
