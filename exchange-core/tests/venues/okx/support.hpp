#pragma once
// OKX tests: the generic venue harness with OKX's usual setup (key, secret and
// passphrase; the clock at 2024-03-05T07:08:09.012Z), the reply envelope and
// the login answers of the private connections.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/venue_harness.hpp"
#include "venues/okx/okx.hpp"

namespace rr::fixtures {

inline constexpr int64_t kOkxNow = 1709622489012;  // 2024-03-05T07:08:09.012Z

// Key "key", secret "secret", passphrase "phrase" (or none).
Credentials okx_credentials(bool passphrase = true);

struct OkxOptions {
  MarketKind market = MarketKind::Spot;
  MarginMode margin = MarginMode::Cross;
  PositionMode mode = PositionMode::OneWay;
  bool testnet = false;
  bool credentials = true;
  bool passphrase = true;
  bool ws = false;  // the scripted connector, and replies awaited on a clock that only sleeps move
};

struct OkxHarness : VenueHarness<okx::Okx> {
  const HttpRequest& last() const { return script->last(); }
  // A request's URL after the host: path and query.
  std::string target(std::size_t i) const;
  std::string target() const { return target(sent() - 1); }
  std::string body() const { return VenueHarness::body(sent() - 1); }
  using VenueHarness::body;
};

OkxHarness make_okx(OkxOptions options = {});

// A BTC/USDT order.
OrderRequest okx_order(OrderType type, Side side, std::string_view quantity,
                       std::optional<std::string_view> price = std::nullopt);

// {"code":"0","msg":"","data":DATA}
std::string okx_ok(std::string_view data);

inline constexpr std::string_view kOkxLoginOk = R"({"event":"login","code":"0","msg":"","connId":"a1"})";
// Answers every login on every connection with `answer` (none when empty).
void answer_logins(FakeWsHub& hub, const std::string& answer = std::string(kOkxLoginOk));

inline constexpr std::string_view kOkxCoinMRefusal =
    "exchange error (code unsupported): OKX: coin-margined (inverse) futures is not routed by this client; the "
    "request would reach                  a different market than the one asked for";

}  // namespace rr::fixtures
