#pragma once
// A Kraken adapter on the recording fake transport and the scripted fake
// connector, with a clock the test moves by hand.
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
    credentials->api_key = SecretString("key");
    credentials->api_secret = SecretString(o.secret);
  }
  Harness h{script, nullptr, std::make_shared<int64_t>(kNow), nullptr};
  h.kraken = std::make_unique<Kraken>(std::move(transport), config, std::move(credentials));
  h.kraken->set_clock([now = h.now] { return *now; });
  return h;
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
