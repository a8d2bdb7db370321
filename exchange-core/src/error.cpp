#include "rr/error.hpp"

#include <fmt/format.h>

#include "rr/records.hpp"

namespace rr {

namespace {

// `head` then the text as shown: a venue's text can be of any size and hold
// control characters that would forge lines in a log.
std::string shown(std::string_view head, std::string_view text) {
  std::string out(head);
  append_shown_text(out, text, kShownTextLimit);
  return out;
}

// "{head} (code {code}): {message}", both texts as shown.
std::string coded(std::string_view head, std::string_view code, std::string_view message) {
  std::string out = shown(head, code);
  out += "): ";
  append_shown_text(out, message, kShownTextLimit);
  return out;
}

}  // namespace

std::string ExchangeError::to_string() const {
  switch (kind) {
    case ErrorKind::UnsupportedExchange: return shown("unsupported exchange: ", message);
    case ErrorKind::InvalidSymbol: return shown("invalid symbol: ", message);
    case ErrorKind::InvalidCredentials: return shown("invalid credentials: ", message);
    case ErrorKind::InvalidOrder: return shown("invalid order: ", message);
    case ErrorKind::FilterViolation: return shown("order violates exchange filter: ", message);
    case ErrorKind::AuthenticationFailed: return shown("authentication failed: ", message);
    case ErrorKind::InsufficientBalance: return "insufficient balance";
    case ErrorKind::RateLimited:
      if (!retry_after) return "rate limited";
      // fmt rounds from the exact binary value of the double, as intended.
      return fmt::format("rate limited (retry after {:.1f}s)", retry_after->as_secs_f64());
    case ErrorKind::OrderRejected: return coded("order rejected by exchange (code ", code, message);
    case ErrorKind::Exchange: return coded("exchange error (code ", code, message);
    case ErrorKind::NotFound: return shown("not found: ", message);
    case ErrorKind::Timeout: return "request timed out";
    case ErrorKind::NotConnected: return "not connected";
    case ErrorKind::Network: return shown("network error: ", message);
    case ErrorKind::Deserialization: return shown("deserialization error: ", message);
  }
  return coded("exchange error (code ", code, message);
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
