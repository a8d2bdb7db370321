#include "rr/error.hpp"

#include <fmt/format.h>

namespace rr {

std::string ExchangeError::to_string() const {
  switch (kind) {
    case ErrorKind::UnsupportedExchange: return "unsupported exchange: " + message;
    case ErrorKind::InvalidSymbol: return "invalid symbol: " + message;
    case ErrorKind::InvalidCredentials: return "invalid credentials: " + message;
    case ErrorKind::InvalidOrder: return "invalid order: " + message;
    case ErrorKind::FilterViolation: return "order violates exchange filter: " + message;
    case ErrorKind::AuthenticationFailed: return "authentication failed: " + message;
    case ErrorKind::InsufficientBalance: return "insufficient balance";
    case ErrorKind::RateLimited:
      if (!retry_after) return "rate limited";
      // fmt rounds from the exact binary value of the double, as intended.
      return fmt::format("rate limited (retry after {:.1f}s)", retry_after->as_secs_f64());
    case ErrorKind::OrderRejected: return "order rejected by exchange (code " + code + "): " + message;
    case ErrorKind::Exchange: return "exchange error (code " + code + "): " + message;
    case ErrorKind::NotFound: return "not found: " + message;
    case ErrorKind::Timeout: return "request timed out";
    case ErrorKind::NotConnected: return "not connected";
    case ErrorKind::Network: return "network error: " + message;
    case ErrorKind::Deserialization: return "deserialization error: " + message;
  }
  return "exchange error (code " + code + "): " + message;
}

const char* ExchangeError::kind_name() const {
  switch (kind) {
    case ErrorKind::UnsupportedExchange: return "UnsupportedExchange";
    case ErrorKind::InvalidSymbol: return "InvalidSymbol";
    case ErrorKind::InvalidCredentials: return "InvalidCredentials";
    case ErrorKind::InvalidOrder: return "InvalidOrder";
    case ErrorKind::FilterViolation: return "FilterViolation";
    case ErrorKind::AuthenticationFailed: return "AuthenticationFailed";
    case ErrorKind::InsufficientBalance: return "InsufficientBalance";
    case ErrorKind::RateLimited: return "RateLimited";
    case ErrorKind::OrderRejected: return "OrderRejected";
    case ErrorKind::Exchange: return "Exchange";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::Timeout: return "Timeout";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::Network: return "Network";
    case ErrorKind::Deserialization: return "Deserialization";
  }
  return "Exchange";
}

}  // namespace rr
