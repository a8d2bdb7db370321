#pragma once
// HTX tests: the generic venue harness with HTX's usual setup (its clock at a
// second with a fraction, so timestamps show the truncation), the success
// envelope, and an HMAC oracle that does not go through the library's own
// signing code.
#include <string>
#include <string_view>

#include "support/venue_harness.hpp"
#include "venues/htx/htx.hpp"

namespace rr::fixtures {

using HtxHarness = VenueHarness<htx::Htx>;

// 2024-01-05T03:04:05.123 UTC, and that second as a signed query writes it.
inline constexpr int64_t kHtxNow = 1704423845123;
inline constexpr std::string_view kHtxTimestamp = "2024-01-05T03%3A04%3A05";

struct HtxOptions {
  MarketKind market = MarketKind::Spot;
  bool credentials = true;
  std::string key = "key";
  std::string secret = "secret";
  bool ws = false;  // attach the scripted connector (its replies awaited without waiting)
};

HtxHarness make_htx(const HtxOptions& options = {});

// Base64 of HMAC-SHA256, straight from OpenSSL.
std::string hmac_oracle(std::string_view secret, std::string_view prehash);
// "%XX" for every byte outside A-Z a-z 0-9 - . _ ~, written out apart from
// the library's encoder.
std::string percent_oracle(std::string_view text);

// {"status":"ok","data":<data>}
std::string htx_ok(std::string_view data);

inline Symbol btc_usdt() { return Symbol::make("BTC", "USDT"); }

inline constexpr std::string_view kHtxCoinMRefusal =
    "exchange error (code unsupported): HTX: coin-margined (inverse) futures is not routed by this client; the "
    "request would reach                  a different market than the one asked for";

}  // namespace rr::fixtures
