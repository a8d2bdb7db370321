#pragma once
// Helpers shared by every venue adapter and the paper account.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rr/decimal.hpp"
#include "rr/error.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rr {

namespace json { class Value; }

// ---- refusals -------------------------------------------------------------
inline constexpr std::string_view kUnsupportedCode = "unsupported";
inline constexpr std::string_view kNeedsCredentials = "signed endpoint requires credentials";
inline constexpr std::string_view kUserDataNeedsCredentials = "user-data stream requires credentials";

// Success when `market` is in `routed`; else the "not routed" refusal.
Status ensure_routed(std::string_view venue, MarketKind market, std::initializer_list<MarketKind> routed);
ExchangeError unsupported_on_order_path(std::string_view venue, std::string_view feature, std::string_view reason);
// "{venue}: trigger (stop) orders are not implemented on this path; ..."
ExchangeError trigger_refusal(std::string_view venue);

// ---- decimals -------------------------------------------------------------
// Trims Unicode white space, reads plain then scientific notation.
// Failure: Deserialization "invalid decimal {debug(text)}: {reason}".
Result<Decimal> parse_decimal(std::string_view text);
// Normalised plain text (1.500 -> "1.5", 0 and -0 -> "0").
std::string decimal_to_string(const Decimal& d);

// ---- candles --------------------------------------------------------------
struct AnalyticsError {
  std::string check;  // one of the six fixed check texts
  std::string to_string() const { return "invalid candle: " + check; }
};
// Returns the candle, or the first failed check.
std::variant<Candle, AnalyticsError> candle_validate(double open, double high, double low, double close,
                                                     double volume, int64_t timestamp);
// candle_validate with a failure folded into Deserialization.
Result<Candle> checked_candle(double open, double high, double low, double close, double volume,
                              int64_t timestamp);

// ---- signing, hashing, codecs ---------------------------------------------
using Bytes = std::string;  // raw bytes

Bytes hmac_sha256(std::string_view key, std::string_view message);
Bytes hmac_sha512(std::string_view key, std::string_view message);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hmac_sha512_hex(std::string_view key, std::string_view message);
// Secret is trimmed and decoded as strict standard base64; a bad secret gives
// InvalidCredentials "api secret must be valid base64".
Result<std::string> hmac_sha512_base64(std::string_view secret, std::string_view message);
Bytes sha256_digest(std::string_view message);
std::string sha256_hex(std::string_view message);
Bytes sha512_digest(std::string_view message);
std::string sha512_hex(std::string_view message);

enum class Base64 : uint8_t { Standard, UrlSafeNoPad };
std::string base64_encode(std::string_view bytes, Base64 variant = Base64::Standard);
// Strict: standard alphabet, canonical padding present. nullopt when invalid.
std::optional<Bytes> base64_decode(std::string_view text);
std::string hex_encode(std::string_view bytes);  // lower case
// Unreserved A-Z a-z 0-9 - . _ ~ kept; everything else %XX upper case.
std::string percent_encode(std::string_view text);

// ---- symbols ---------------------------------------------------------------
inline std::string symbol_display(const Symbol& s) { return s.display(); }

// ---- replies ---------------------------------------------------------------
// The first retry-after header, as seconds; none when absent or unreadable.
std::optional<Duration> read_retry_after(const HttpResponse& response);
std::optional<Duration> read_retry_after_value(std::string_view value);
ExchangeError enrich_decode_error(const HttpResponse& response, ExchangeError error);

// ---- positions -------------------------------------------------------------
std::optional<Position> find_position_by_symbol(std::vector<Position> positions, const Symbol& symbol);

// ---- book levels -----------------------------------------------------------
// One level from a JSON [price text, quantity text] array.
Result<BookLevel> read_book_level(const json::Value& level);
// Every element of a JSON array of levels (a non-array gives "depth level not an array"
// for the value itself); the first failure wins.
Result<std::vector<BookLevel>> read_book_levels(const std::vector<json::Value>& levels);
// From (price text, quantity text) pairs.
Result<std::vector<BookLevel>> book_levels_from_texts(
    const std::vector<std::pair<std::string, std::string>>& levels);
// Other names the adapters use for the same readers.
inline Result<BookLevel> read_depth_level(const json::Value& level) { return read_book_level(level); }
inline Result<std::vector<BookLevel>> book_level_from_texts(
    const std::vector<std::pair<std::string, std::string>>& levels) {
  return book_levels_from_texts(levels);
}
inline Result<std::vector<BookLevel>> read_book_levels(const std::vector<std::pair<std::string, std::string>>& levels) {
  return book_levels_from_texts(levels);
}

// ---- UTF-8 -----------------------------------------------------------------
// One step of decoding at byte `pos`: a scalar value, or an ill-formed
// sequence (the maximal invalid prefix, at least one byte).
struct Utf8Step {
  char32_t code_point;  // U+FFFD when !valid
  size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view text, size_t pos);
// Unicode White_Space, ASCII and beyond.
bool is_unicode_white_space(char32_t c);
// Strips leading and trailing Unicode white space.
std::string_view trim_unicode_white_space(std::string_view text);

// ---- clock -----------------------------------------------------------------
// Milliseconds since the Unix epoch. The default reads the wall clock and
// throws Fault("system clock is before the Unix epoch") before the epoch.
using Clock = std::function<int64_t()>;
int64_t wall_clock_ms();
Clock default_clock();
inline constexpr std::string_view kPreEpochFault = "system clock is before the Unix epoch";

// Strictly increasing nonce: max(now, last + 1), lock-free.
class NonceSource {
 public:
  int64_t next(int64_t now_ms);

 private:
  std::atomic<int64_t> last_{0};
};

}  // namespace rr
