#pragma once
// Upbit tests: the generic venue harness with numbered token nonces, and
// independent readers of the web token a request carries.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/venue_harness.hpp"
#include "venues/upbit/upbit.hpp"

namespace rr::fixtures {

using UpbitHarness = VenueHarness<upbit::Upbit>;

struct UpbitOptions {
  MarketKind market = MarketKind::Spot;
  bool credentials = true;  // key "access", secret "secret" unless given
  bool connector = false;   // attach the scripted connector
  std::string api_key = "access";
  std::string api_secret = "secret";
};

// Nonces "nonce-1", "nonce-2", ... in the order requests are signed; the
// clock reads *now (kNow at first).
struct UpbitWithClock {
  UpbitHarness h;
  std::shared_ptr<int64_t> now;
};
UpbitHarness make_upbit(const UpbitOptions& options = {});
// The harness with a clock the test moves.
UpbitWithClock make_upbit_with_clock(const UpbitOptions& options = {});

// ---- independent oracles ------------------------------------------------------------

std::string base64url_decode(std::string_view text);
std::string base64url_encode(std::string_view bytes);
std::string sha512_hex_oracle(std::string_view text);
std::string hs512_oracle(std::string_view key, std::string_view message);

// A token split into its decoded header and claims, its tag checked against
// the oracle under `secret`.
struct DecodedToken {
  std::string header;
  std::string claims;
  bool tag_matches = false;
};
DecodedToken decode_token(std::string_view token, std::string_view secret = "secret");
// The token of a sent request's "Authorization: Bearer ..." header.
DecodedToken request_token(const HttpRequest& request, std::string_view secret = "secret");
// The claims of a token for this nonce and unencoded query text.
std::string expected_claims(std::string_view nonce, std::string_view query, std::string_view key = "access");

}  // namespace rr::fixtures
