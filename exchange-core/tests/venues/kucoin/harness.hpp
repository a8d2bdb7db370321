#pragma once
// A KuCoin adapter on the recording transport, the scripted connector and a
// fixed clock, plus the small readers its tests share.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/clocks.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"
#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin_test {

inline constexpr int64_t kNow = 1700000000000;
inline constexpr const char* kSpotHost = "https://api.kucoin.com";
inline constexpr const char* kFuturesHost = "https://api-futures.kucoin.com";

struct Options {
  MarketKind market = MarketKind::Spot;
  PositionMode position_mode = PositionMode::OneWay;
  MarginMode margin_mode = MarginMode::Cross;
  bool credentials = true;
  bool passphrase = true;
  bool connector = true;
  // The venue acknowledges every private subscription.
  bool acks = true;
};

struct Harness {
  std::shared_ptr<fixtures::TransportScript> script;
  std::shared_ptr<fixtures::FakeWsHub> hub;
  std::unique_ptr<KuCoin> kucoin;
  // The adapter's clock, in milliseconds; tests move it.
  std::shared_ptr<int64_t> now;
  // Milliseconds the private subscriptions spent waiting for answers.
  std::shared_ptr<int64_t> waited;
  KuCoin* operator->() { return kucoin.get(); }
};

// Answers each private subscription with {"id":..,"type":"ack"}.
inline void ack_private_subscriptions(fixtures::FakeWsState& connection, const std::string& sent) {
  auto request = json::parse(sent);
  if (!request.ok() || request->get("privateChannel") == nullptr) return;
  const json::Value* id = request->get("id");
  connection.push_text(R"({"id":)" + json::write(id != nullptr ? *id : json::Value()) + R"(,"type":"ack"})");
}

inline Harness make(Options o = {}) {
  auto [transport, script] = fixtures::make_fake_transport();
  TransportConfig config;
  config.market = o.market;
  config.position_mode = o.position_mode;
  config.margin_mode = o.margin_mode;
  std::optional<Credentials> credentials;
  if (o.credentials) {
    credentials.emplace();
    credentials->api_key = SecretString("key");
    credentials->api_secret = SecretString("secret");
    if (o.passphrase) credentials->passphrase = SecretString("pass");
  }
  auto kucoin = std::make_unique<KuCoin>(std::move(transport), config, std::move(credentials));
  auto now = std::make_shared<int64_t>(kNow);
  kucoin->set_clock([now] { return *now; });
  auto waited = std::make_shared<int64_t>(0);
  toolkit::ReplyWait wait;
  wait.now_ms = [waited] { return *waited; };
  wait.sleep = [waited](std::chrono::milliseconds pause) { *waited += pause.count(); };
  kucoin->set_reply_wait(std::move(wait));
  std::shared_ptr<fixtures::FakeWsHub> hub;
  if (o.connector) {
    auto fake = fixtures::make_fake_ws();
    hub = fake.hub;
    if (o.acks) hub->responder = ack_private_subscriptions;
    kucoin->set_ws_connector(std::move(fake.connector));
  }
  return {script, hub, std::move(kucoin), now, waited};
}

// A success envelope around `data` (JSON text).
inline std::string ok(std::string_view data) { return R"({"code":"200000","data":)" + std::string(data) + "}"; }

// A stream token reply naming one instance server.
inline std::string bullet(std::string_view endpoint = "wss://ws-api-spot.kucoin.com/", std::string_view token = "tok",
                          int64_t ping_interval = 18000) {
  return ok(R"({"token":")" + std::string(token) + R"(","instanceServers":[{"endpoint":")" + std::string(endpoint) +
            R"(","encrypt":true,"protocol":"websocket","pingInterval":)" + std::to_string(ping_interval) +
            R"(,"pingTimeout":10000}]})");
}

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}
inline std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }


using Texts = std::vector<std::string>;
using Kinds = std::vector<EventKind>;

inline Kinds kinds(const std::vector<Event>& events) {
  Kinds out;
  for (const Event& e : events) out.push_back(event_kind(e));
  return out;
}

inline const Symbol kBtc = Symbol::make("BTC", "USDT");
inline const Symbol kEth = Symbol::make("ETH", "USDT");

inline OrderRequest order(const Symbol& symbol, OrderType type, Side side, std::string_view quantity,
                          std::optional<std::string_view> price = {}, std::optional<std::string_view> stop = {}) {
  OrderRequest r;
  r.symbol = symbol;
  r.order_type = type;
  r.side = side;
  r.quantity = dec(quantity);
  if (price) r.price = dec(*price);
  if (stop) r.stop_price = dec(*stop);
  return r;
}

inline constexpr std::string_view kBlanks18 = "                  ";

inline std::string routing_refusal(std::string_view market) {
  return "exchange error (code unsupported): KuCoin: " + std::string(market) +
         " is not routed by this client; the request would reach" + std::string(kBlanks18) +
         "a different market than the one asked for";
}

}  // namespace rr::kucoin_test
