#pragma once
// Pieces every venue fuzz target shares: the invariant stop, fixed
// credentials, and a transport that answers every request with one reply.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/toolkit.hpp"
#include "rr/transport.hpp"

namespace fuzzsupport {

inline const char* g_venue = "venue";

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "%s invariant broken: %s\n", g_venue, what);
  std::abort();
}

// With a passphrase, which the venues that sign with one need and the others ignore.
inline rr::Credentials credentials() {
  rr::Credentials c;
  c.api_key = rr::SecretString("key");
  c.api_secret = rr::SecretString("secret");
  c.passphrase = rr::SecretString("phrase");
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

// A limit order of 1 at 2.
inline rr::OrderRequest limit_order(const rr::Symbol& symbol, rr::Side side) {
  rr::OrderRequest request;
  request.symbol = symbol;
  request.side = side;
  request.order_type = rr::OrderType::Limit;
  request.quantity = rr::Decimal::from_i64(1);
  request.price = rr::Decimal::from_i64(2);
  return request;
}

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

// ---- venues whose body carries its own verdict -------------------------------------

// What the venue's envelope made of one body.
struct Verdict {
  bool envelope_ok;  // the body reads as an envelope (any code)
  rr::Result<rr::json::Value> checked;
  // The kinds the venue maps a refused envelope's code to.
  std::vector<rr::ErrorKind> mapped = {rr::ErrorKind::RateLimited, rr::ErrorKind::AuthenticationFailed,
                                       rr::ErrorKind::InsufficientBalance};
  // A rate limit the venue's own reply form stands for, with its wait (in
  // place of the reply's Retry-After).
  std::optional<rr::Duration> rate_limit_wait = std::nullopt;
};

// A failure must be one the reply can explain: a decoding failure only where
// the envelope was accepted or the status was 2xx, a status error only for a
// body that is no envelope, venue errors only from a refused envelope.
inline void check_error(const rr::ExchangeError& error, const rr::HttpResponse& reply, const Verdict& verdict) {
  (void)error.to_string();
  switch (error.kind) {
    case rr::ErrorKind::Deserialization:
      if (!verdict.checked.ok() && (verdict.envelope_ok || !rr::toolkit::is_success_status(reply.status)))
        fail("decoding failure where the envelope or the status decides");
      return;
    case rr::ErrorKind::Exchange:
      if (!verdict.envelope_ok && error.code != std::to_string(reply.status)) fail("status error without the status");
      return;
    case rr::ErrorKind::NotFound:
    case rr::ErrorKind::OrderRejected: return;
    default: break;
  }
  if (std::find(verdict.mapped.begin(), verdict.mapped.end(), error.kind) == verdict.mapped.end())
    fail("failure of an unexpected kind");
  if (verdict.checked.ok()) fail("venue error from an accepted envelope");
  const std::optional<rr::Duration> wait =
      verdict.rate_limit_wait ? verdict.rate_limit_wait : rr::read_retry_after(reply);
  if (error.kind == rr::ErrorKind::RateLimited && error.retry_after != wait)
    fail("rate limit without the reply's delay");
}

// A Result or a Status: true when it holds a value.
template <class Outcome>
bool check(const Outcome& outcome, const rr::HttpResponse& reply, const Verdict& verdict) {
  if (outcome.ok()) {
    if (!verdict.checked.ok()) fail("a refused envelope gave a value");
    return true;
  }
  check_error(outcome.error(), reply, verdict);
  return false;
}

inline void check_status(const rr::Status& outcome, const rr::HttpResponse& reply, const Verdict& verdict) {
  (void)check(outcome, reply, verdict);
}

// An order holds no price that is not positive and always has its debug form.
inline void check_order(const rr::Order& order) {
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && !order.average_price->is_positive()) fail("non-positive average price kept");
  (void)rr::debug(order);
}

}  // namespace fuzzsupport
