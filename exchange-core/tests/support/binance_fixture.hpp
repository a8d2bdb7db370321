#pragma once
// A binance::Binance adapter on a fake transport (and, when asked, a fake WebSocket
// connector) with its clock frozen, plus readers for the requests it sent.
//
//   auto h = rr::fixtures::make_binance({.market = MarketKind::UsdMFutures,
//                                        .credentials = rr::fixtures::credentials("key", "secret")});
//   h.script->reply(200, "...");
//   h->place_order(...);
//   EXPECT_EQ(h.path(), "/fapi/v1/order");
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "venues/binance/binance.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"

namespace rr::fixtures {

inline constexpr int64_t kBinanceNow = 1700000000000;

Credentials credentials(std::string_view key, std::string_view secret);

struct BinanceSetup {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  std::optional<Credentials> credentials{};  // none by default
  bool testnet = false;
  bool ws = false;                                // attach a fake WebSocket connector
  std::optional<int64_t> clock_ms = kBinanceNow;  // nullopt keeps the adapter's own clock
};

// What the adapter asked to sign: the query between "?" and recvWindow.
std::string signed_query(const std::string& url);
// The path of a URL, without host and query.
std::string url_path(const std::string& url);

struct BinanceHarness {
  std::shared_ptr<TransportScript> script;
  std::shared_ptr<FakeWsHub> hub;  // set when the setup asked for `ws`
  std::unique_ptr<binance::Binance> binance;
  binance::Binance* operator->() const { return binance.get(); }

  const HttpRequest& request(std::size_t i) const { return script->requests.at(i); }
  std::size_t sent() const { return script->requests.size(); }
  std::string params(std::size_t i) const { return signed_query(request(i).url); }
  std::string params() const { return signed_query(script->last().url); }
  std::string path(std::size_t i) const { return url_path(request(i).url); }
  std::string path() const { return url_path(script->last().url); }
};

BinanceHarness make_binance(BinanceSetup setup);
// The adapter the signed REST tests use: key "key", secret "secret" (or none).
BinanceHarness make_signed_binance(MarketKind market, PositionMode mode, bool with_credentials);

}  // namespace rr::fixtures
