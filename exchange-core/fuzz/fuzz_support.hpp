#pragma once
// Pieces every venue fuzz target shares: the invariant stop, fixed
// credentials, and a transport that answers every request with one reply.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rr/records.hpp"
#include "rr/transport.hpp"

namespace fuzzsupport {

inline const char* g_venue = "venue";

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "%s invariant broken: %s\n", g_venue, what);
  std::abort();
}

inline rr::Credentials credentials() {
  rr::Credentials c;
  c.api_key = rr::SecretString("key");
  c.api_secret = rr::SecretString("secret");
  return c;
}

// The same with a P-256 key (the key reader's seed) for venues that sign with one.
inline rr::Credentials credentials_with_ec_key() {
  rr::Credentials c = credentials();
  c.private_key = rr::SecretString(
      "-----BEGIN EC PRIVATE KEY-----\n"
      "MHcCAQEEIGpxIW0vOwDVFhk6bzIEGBWhiMBi/w1DaFWOJc6mq3rtoAoGCCqGSM49\n"
      "AwEHoUQDQgAE46RBNbDaPGp+E54cvG+BHVVChPy12Aj48tQba82NVcWuq8q5hlQl\n"
      "5+JTcnIPAn9orEb/E0O37hb9aRfW9NAMNw==\n"
      "-----END EC PRIVATE KEY-----\n");
  return c;
}

// Every candle a venue call returned passed the candle check.
inline void check_candles(const std::vector<rr::Candle>& candles) {
  for (const rr::Candle& c : candles) {
    if (!std::isfinite(c.open) || !std::isfinite(c.high) || !std::isfinite(c.low) || !std::isfinite(c.close) ||
        !std::isfinite(c.volume) || c.volume < 0 || c.low > c.high)
      fail("candle that fails the candle check");
  }
}

// Answers every request with the same reply.
class EchoTransport : public rr::Transport {
 public:
  explicit EchoTransport(rr::HttpResponse reply) : reply_(std::move(reply)) {}
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest&) override { return reply_; }

 private:
  rr::HttpResponse reply_;
};

// An adapter over the echoing transport, its clock fixed.
template <class Adapter>
std::unique_ptr<Adapter> echo_adapter(const rr::HttpResponse& reply, rr::MarketKind market, rr::PositionMode mode) {
  rr::TransportConfig config;
  config.market = market;
  config.position_mode = mode;
  auto venue = std::make_unique<Adapter>(std::make_unique<EchoTransport>(reply), config, credentials());
  venue->state().clock = [] { return int64_t{1700000000000}; };
  return venue;
}

}  // namespace fuzzsupport
