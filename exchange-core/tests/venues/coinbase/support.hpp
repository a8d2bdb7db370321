#pragma once
// Coinbase tests: the generic venue harness with Coinbase's usual setup (a
// generated P-256 key), the token taken apart, and fixed client ids.
#include <string>
#include <string_view>

#include "support/ec_keys.hpp"
#include "support/venue_harness.hpp"
#include "venues/coinbase/coinbase.hpp"

namespace rr::fixtures {

using CoinbaseHarness = VenueHarness<coinbase::Coinbase>;

struct CoinbaseOptions {
  MarketKind market = MarketKind::Spot;
  bool credentials = true;  // key name kCoinbaseKey
  // The private key's PEM; none leaves it out of the credentials.
  std::optional<std::string> pem = p256_pem();
  bool connector = true;
};

inline constexpr std::string_view kCoinbaseKey = "organizations/org-1/apiKeys/key-1";

// Client ids come as "cid-1", "cid-2", ...
CoinbaseHarness make_coinbase(CoinbaseOptions options = {});

// A token taken apart: header and claims decoded, the signature as 64 bytes.
struct Token {
  std::string header;
  std::string claims;
  std::string signing_input;
  std::string signature;
};
Token decode_token(std::string_view token);
// The token of a request's Authorization header ("Bearer {token}").
Token bearer_token(const HttpRequest& request);
// Whether the token's signature verifies under the public key of `pem`.
bool verifies_under(const Token& token, const std::string& pem = p256_pem());

// BTC/USD orders.
OrderRequest coinbase_order(OrderType type, Side side, std::string_view qty, std::optional<std::string_view> price = {},
                            std::optional<std::string_view> stop = {});

// The refusal of an order property, in Coinbase's words.
std::string coinbase_refusal(std::string_view feature, std::string_view reason);

}  // namespace rr::fixtures
