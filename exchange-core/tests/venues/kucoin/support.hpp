#pragma once
// KuCoin tests: the generic venue harness with KuCoin's usual setup (a
// passphrase, a movable clock, a connector that acknowledges private
// subscriptions), the reply envelope and the stream token reply.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/venue_harness.hpp"
#include "venues/kucoin/kucoin.hpp"

namespace rr::fixtures {

struct KuCoinOptions {
  MarketKind market = MarketKind::Spot;
  PositionMode position_mode = PositionMode::OneWay;
  MarginMode margin_mode = MarginMode::Cross;
  bool credentials = true;  // key "key", secret "secret"
  bool passphrase = true;   // "pass"
  bool connector = true;    // attach the scripted connector
  bool acks = true;         // the venue acknowledges every private subscription
};

struct KuCoinHarness : VenueHarness<kucoin::KuCoin> {
  // The adapter's clock in milliseconds (kNow at first); tests move it.
  std::shared_ptr<int64_t> now;
  // Moves the adapter's clock and its stream clock together.
  void advance(int64_t ms) {
    *now += ms;
    time.advance(ms);
  }
};

KuCoinHarness make_kucoin(KuCoinOptions options = {});

// Answers a private subscription with {"id":..,"type":"ack"}.
void ack_private_subscriptions(FakeWsState& connection, const std::string& sent);

// A success envelope around `data` (JSON text).
std::string kucoin_ok(std::string_view data);
// A stream token reply naming one instance server.
std::string kucoin_bullet(std::string_view endpoint = "wss://ws-api-spot.kucoin.com/", std::string_view token = "tok",
                          int64_t ping_interval = 18000);

// The refusal of an operation on a market KuCoin does not route, by the market's description.
std::string kucoin_routing_refusal(std::string_view market);

OrderRequest kucoin_order(const Symbol& symbol, OrderType type, Side side, std::string_view quantity,
                          std::optional<std::string_view> price = {}, std::optional<std::string_view> stop = {});

inline constexpr const char* kKuCoinSpotHost = "https://api.kucoin.com";
inline constexpr const char* kKuCoinFuturesHost = "https://api-futures.kucoin.com";
inline const Symbol kBtcUsdt = Symbol::make("BTC", "USDT");
inline const Symbol kEthUsdt = Symbol::make("ETH", "USDT");
inline const std::string kBlanks18(18, ' ');

using Texts = std::vector<std::string>;
using Kinds = std::vector<EventKind>;

}  // namespace rr::fixtures
