#pragma once
// The one error type of the core. Nothing in the core throws it; operations
// return it inside a Result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rr {

// Whole seconds plus nanoseconds; wide enough for any Retry-After we accept.
struct Duration {
  uint64_t secs = 0;
  uint32_t nanos = 0;
  static Duration from_millis(uint64_t ms) { return {ms / 1000, uint32_t(ms % 1000) * 1000000u}; }
  // Whole milliseconds, as the log fields want them.
  unsigned __int128 as_millis() const { return (unsigned __int128)secs * 1000u + nanos / 1000000u; }
  double as_secs_f64() const { return double(secs) + double(nanos) / 1e9; }
  bool operator==(const Duration&) const = default;
};

enum class ErrorKind : uint8_t {
  UnsupportedExchange,
  InvalidSymbol,
  InvalidCredentials,
  InvalidOrder,
  FilterViolation,
  AuthenticationFailed,
  InsufficientBalance,
  RateLimited,
  OrderRejected,
  Exchange,
  NotFound,
  Timeout,
  NotConnected,
  Network,
  Deserialization,
};

// Bytes of an error's message or code that its text shows.
inline constexpr size_t kShownTextLimit = 1024;

struct ExchangeError {
  ErrorKind kind = ErrorKind::Exchange;
  // Payload of the one-text variants, or the message of the two-field ones.
  std::string message;
  // Code of OrderRejected and Exchange.
  std::string code;
  // Only for RateLimited.
  std::optional<Duration> retry_after;

  static ExchangeError unsupported_exchange(std::string t) {
    return {ErrorKind::UnsupportedExchange, std::move(t), {}, {}};
  }
  static ExchangeError invalid_symbol(std::string t) { return {ErrorKind::InvalidSymbol, std::move(t), {}, {}}; }
  static ExchangeError invalid_credentials(std::string t) {
    return {ErrorKind::InvalidCredentials, std::move(t), {}, {}};
  }
  static ExchangeError invalid_order(std::string t) { return {ErrorKind::InvalidOrder, std::move(t), {}, {}}; }
  static ExchangeError filter_violation(std::string t) { return {ErrorKind::FilterViolation, std::move(t), {}, {}}; }
  static ExchangeError authentication_failed(std::string t) {
    return {ErrorKind::AuthenticationFailed, std::move(t), {}, {}};
  }
  static ExchangeError insufficient_balance() { return {ErrorKind::InsufficientBalance, {}, {}, {}}; }
  static ExchangeError rate_limited(std::optional<Duration> d = std::nullopt) {
    return {ErrorKind::RateLimited, {}, {}, d};
  }
  static ExchangeError order_rejected(std::string code, std::string msg) {
    return {ErrorKind::OrderRejected, std::move(msg), std::move(code), {}};
  }
  static ExchangeError exchange(std::string code, std::string msg) {
    return {ErrorKind::Exchange, std::move(msg), std::move(code), {}};
  }
  static ExchangeError not_found(std::string t) { return {ErrorKind::NotFound, std::move(t), {}, {}}; }
  static ExchangeError timeout() { return {ErrorKind::Timeout, {}, {}, {}}; }
  static ExchangeError not_connected() { return {ErrorKind::NotConnected, {}, {}, {}}; }
  static ExchangeError network(std::string t) { return {ErrorKind::Network, std::move(t), {}, {}}; }
  static ExchangeError deserialization(std::string t) { return {ErrorKind::Deserialization, std::move(t), {}, {}}; }

  // The caller-visible text, e.g. "exchange error (code 503): oops". The
  // message and the code, often a venue's own text, show with what is not
  // printable escaped and at most kShownTextLimit bytes of each.
  std::string to_string() const;
  // Variant name, e.g. "RateLimited" (for tests and diagnostics).
  const char* kind_name() const;
  bool operator==(const ExchangeError&) const = default;
};

}  // namespace rr
