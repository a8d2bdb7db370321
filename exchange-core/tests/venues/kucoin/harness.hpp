#pragma once
// A KuCoin adapter on the recording transport, the scripted connector and a
// fixed clock, plus the small readers its tests share.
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
};

struct Harness {
  std::shared_ptr<fixtures::TransportScript> script;
  std::shared_ptr<fixtures::FakeWsHub> hub;
  std::unique_ptr<KuCoin> kucoin;
  KuCoin* operator->() { return kucoin.get(); }
};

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
  kucoin->set_clock(fixtures::fixed_clock(kNow));
  std::shared_ptr<fixtures::FakeWsHub> hub;
  if (o.connector) {
    auto fake = fixtures::make_fake_ws();
    hub = fake.hub;
    kucoin->set_ws_connector(std::move(fake.connector));
  }
  return {script, hub, std::move(kucoin)};
}

// A success envelope around `data` (JSON text).
inline std::string ok(std::string_view data) { return R"({"code":"200000","data":)" + std::string(data) + "}"; }

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}
inline std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }


inline const Symbol kBtc = Symbol::make("BTC", "USDT");
inline const Symbol kEth = Symbol::make("ETH", "USDT");

inline constexpr std::string_view kBlanks18 = "                  ";

inline std::string routing_refusal(std::string_view market) {
  return "exchange error (code unsupported): KuCoin: " + std::string(market) +
         " is not routed by this client; the request would reach" + std::string(kBlanks18) +
         "a different market than the one asked for";
}

}  // namespace rr::kucoin_test
