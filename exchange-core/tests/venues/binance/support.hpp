#pragma once
// Binance tests: the generic venue harness, plus what the adapter asked to sign.
#include <cstddef>
#include <string>
#include <string_view>

#include "support/venue_harness.hpp"
#include "venues/binance/binance.hpp"

namespace rr::fixtures {

// The signed query of a URL: what lies between "?" and recvWindow.
std::string signed_query(const std::string& url);

struct BinanceHarness : VenueHarness<binance::Binance> {
  std::string params(std::size_t i) const { return signed_query(request(i).url); }
  std::string params() const { return signed_query(script->last().url); }
};

inline BinanceHarness make_binance(VenueSetup setup) { return {make_venue<binance::Binance>(std::move(setup))}; }

// The adapter the signed REST tests use: key "key", secret "secret" (or none).
BinanceHarness make_signed_binance(MarketKind market = MarketKind::Spot, PositionMode mode = PositionMode::OneWay,
                                   bool with_credentials = true);

// The adapter the stream tests use: key "key-1", secret "secret", the scripted
// connector, and replies that are awaited on a fake clock.
Credentials binance_stream_credentials();
BinanceHarness make_streaming_binance(MarketKind market = MarketKind::Spot,
                                      std::optional<Credentials> credentials = binance_stream_credentials(),
                                      bool connector = true);
inline constexpr const char* kBinanceSpotStream = "wss://stream.binance.com:9443/ws";
inline constexpr const char* kBinanceSpotWsApi = "wss://ws-api.binance.com:443/ws-api/v3";
// The USD-M stream host's routes: "Public (high-frequency public market data):
// wss://fstream.binance.com/public - Market (regular market data):
// wss://fstream.binance.com/market" (Important WebSocket Change Notice).
inline constexpr const char* kBinanceFuturesPublic = "wss://fstream.binance.com/public/ws";
inline constexpr const char* kBinanceFuturesMarket = "wss://fstream.binance.com/market/ws";
// The listen-key stream of `key` on the private route, opened for the account
// events the adapter reads: "wss://fstream.binance.com/private/ws?listenKey=
// <listenKey1>&events=ORDER_TRADE_UPDATE/ACCOUNT_UPDATE" (the same notice).
inline std::string binance_listen_key_url(std::string_view key) {
  return "wss://fstream.binance.com/private/ws?listenKey=" + std::string(key) +
         "&events=ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE/listenKeyExpired";
}

// Every account subscription sent on a connection made from now on is
// answered with `reply`, "ID" in it replaced by the request's id.
void answer_account_subscriptions(BinanceHarness& h,
                                  std::string reply = R"({"id":ID,"status":200,"result":{"subscriptionId":0}})");
// Spot account stream messages as the venue wraps them.
std::string account_event(std::string_view event, int64_t subscription_id = 0);

// HMAC-SHA256 in lower-case hex, computed without the library's signer.
std::string hmac_sha256_oracle(std::string_view secret, std::string_view payload);

// A buy of 0.010 BTC/USDT of `type`, with the prices given.
OrderRequest binance_order(OrderType type, std::optional<std::string> price = std::nullopt,
                           std::optional<std::string> stop = std::nullopt);
inline std::string binance_refusal(std::string_view feature, std::string_view reason) {
  return order_path_refusal("Binance", feature, reason);
}

}  // namespace rr::fixtures
