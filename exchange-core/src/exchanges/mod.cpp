// Helpers shared by the venue adapters and the offline accounts.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "rr/helpers.hpp"
#include "rr/interfaces.hpp"
#include "rr/json.hpp"

namespace rr {

namespace {
constexpr std::string_view kEighteenBlanks = "                  ";
static_assert(kEighteenBlanks.size() == 18);
}  // namespace

// ---- refusals -------------------------------------------------------------

Status ensure_routed(std::string_view venue, MarketKind market, std::initializer_list<MarketKind> routed) {
  if (std::find(routed.begin(), routed.end(), market) != routed.end()) return {};
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      fmt::format("{}: {} is not routed by this client; the request would reach{}a different market than the one "
                  "asked for",
                  venue, text(market), kEighteenBlanks));
}

ExchangeError unsupported_on_order_path(std::string_view venue, std::string_view feature, std::string_view reason) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      fmt::format("{}: {} cannot be expressed on this order path ({});{}sending the order without it would place a "
                  "different order than requested",
                  venue, feature, reason, kEighteenBlanks));
}

ExchangeError trigger_refusal(std::string_view venue) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      fmt::format("{}: trigger (stop) orders are not implemented on this path;{}sending one without its trigger "
                  "price would execute immediately{}instead of resting",
                  venue, kEighteenBlanks, kEighteenBlanks));
}

// ---- white space ------------------------------------------------------------

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step st = utf8_step(text, begin);
    if (!st.valid || !is_unicode_white_space(st.code_point)) break;
    begin += st.length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last scalar value (at most 4 bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Step st = utf8_step(text, start);
    if (!st.valid || start + st.length != end || !is_unicode_white_space(st.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// ---- decimals -------------------------------------------------------------

Result<Decimal> parse_decimal(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  auto plain = Decimal::parse_plain(trimmed);
  if (const Decimal* d = std::get_if<Decimal>(&plain)) return *d;
  std::string_view reason = std::get<std::string_view>(plain);
  if (trimmed.find_first_of("eE") != std::string_view::npos) {
    auto sci = Decimal::parse_scientific(trimmed);
    if (const Decimal* d = std::get_if<Decimal>(&sci)) return *d;
    reason = std::get<std::string_view>(sci);
  }
  return ExchangeError::deserialization(fmt::format("invalid decimal {}: {}", debug_str(text), reason));
}

std::string decimal_to_string(const Decimal& d) { return d.to_normalized_string(); }

// ---- candles --------------------------------------------------------------

std::variant<Candle, AnalyticsError> candle_validate(double open, double high, double low, double close,
                                                     double volume, int64_t timestamp) {
  if (!std::isfinite(open) || !std::isfinite(high) || !std::isfinite(low) || !std::isfinite(close)) {
    return AnalyticsError{"open, high, low, close must all be finite"};
  }
  if (!std::isfinite(volume)) return AnalyticsError{"volume must be finite"};
  if (volume < 0) return AnalyticsError{"volume must be non-negative"};
  if (low > high) return AnalyticsError{"high must be >= low"};
  if (open > high || close > high) return AnalyticsError{"high must be >= open and >= close"};
  if (low > open || low > close) return AnalyticsError{"low must be <= open and <= close"};
  return Candle{open, high, low, close, volume, timestamp};
}

Result<Candle> checked_candle(double open, double high, double low, double close, double volume,
                              int64_t timestamp) {
  auto checked = candle_validate(open, high, low, close, volume, timestamp);
  if (auto* failure = std::get_if<AnalyticsError>(&checked)) {
    return ExchangeError::deserialization(failure->to_string());
  }
  return std::get<Candle>(checked);
}

// ---- replies ----------------------------------------------------------------

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits a finite double into mantissa * 2^exponent.
void decompose(double v, uint64_t& mantissa, int& exponent) {
  int e = 0;
  const double frac = std::frexp(v, &e);  // v = frac * 2^e, frac in [0.5, 1)
  mantissa = static_cast<uint64_t>(std::ldexp(frac, 53));
  exponent = e - 53;
}

// Seconds (finite, >= 0) to the nearest nanosecond, ties to even; none when the
// result does not fit the duration.
std::optional<Duration> seconds_to_duration(double secs) {
  if (secs == 0) return Duration{0, 0};
  uint64_t mantissa = 0;
  int exponent = 0;
  decompose(secs, mantissa, exponent);
  // 2^64 seconds and more cannot be held.
  if (exponent >= 12) return std::nullopt;
  const u128 scaled = u128(mantissa) * 1000000000u;  // below 2^83
  u128 nanos;
  if (exponent >= 0) {
    nanos = scaled << exponent;
  } else if (-exponent >= 100) {
    nanos = 0;  // far below half a nanosecond
  } else {
    const int shift = -exponent;
    nanos = scaled >> shift;
    const u128 rest = scaled - (nanos << shift);
    const u128 half = u128(1) << (shift - 1);
    if (rest > half || (rest == half && (nanos & 1))) ++nanos;
  }
  const u128 whole = nanos / 1000000000u;
  if (whole > std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return Duration{uint64_t(whole), uint32_t(nanos % 1000000000u)};
}

}  // namespace

std::optional<Duration> read_retry_after_value(std::string_view value) {
  std::string_view t = trim_unicode_white_space(value);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (ascii_iequal(t, "inf") || ascii_iequal(t, "infinity") || ascii_iequal(t, "nan")) return std::nullopt;

  // digits [. digits] [(e|E) [sign] digits], with at least one mantissa digit.
  size_t i = 0, mantissa_digits = 0;
  size_t first_nonzero = std::string_view::npos, point = std::string_view::npos;
  while (i < t.size() && is_digit(t[i])) {
    if (t[i] != '0' && first_nonzero == std::string_view::npos) first_nonzero = i;
    ++i, ++mantissa_digits;
  }
  point = i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) {
      if (t[i] != '0' && first_nonzero == std::string_view::npos) first_nonzero = i;
      ++i, ++mantissa_digits;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  int64_t exp10 = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    while (i < t.size() && is_digit(t[i])) {
      if (exp10 < 1000000000) exp10 = exp10 * 10 + (t[i] - '0');
      ++i;
    }
    if (exp_negative) exp10 = -exp10;
  }
  if (i != t.size()) return std::nullopt;

  // Zero of either sign, however written.
  if (first_nonzero == std::string_view::npos) return Duration{0, 0};

  double secs = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), secs, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Decimal magnitude decides between overflow and underflow.
    const int64_t position = first_nonzero < point ? int64_t(point - first_nonzero)
                                                   : -int64_t(first_nonzero - point - 1);
    if (position + exp10 > 0) return std::nullopt;  // infinite
    return Duration{0, 0};                          // rounds to zero, either sign
  }
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (!std::isfinite(secs)) return std::nullopt;
  if (secs == 0) return Duration{0, 0};
  if (negative) return std::nullopt;
  return seconds_to_duration(secs);
}

std::optional<Duration> read_retry_after(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name.size() == 11 && ascii_iequal(name, "retry-after")) return read_retry_after_value(value);
  }
  return std::nullopt;
}

ExchangeError enrich_decode_error(const HttpResponse& response, ExchangeError error) {
  if (error.kind != ErrorKind::Deserialization) return error;
  if (response.status < 200 || response.status > 299) {
    return ExchangeError::exchange(std::to_string(response.status), response.body);
  }
  const std::string_view body = response.body;
  size_t pos = 0;
  for (int chars = 0; chars < 200 && pos < body.size(); ++chars) pos += utf8_step(body, pos).length;
  std::string message = std::move(error.message);
  message += " (body: ";
  message.append(body.substr(0, pos));
  if (pos < body.size()) message += "...";
  message += ')';
  return ExchangeError::deserialization(std::move(message));
}

// ---- positions -------------------------------------------------------------

std::optional<Position> find_position_by_symbol(std::vector<Position> positions, const Symbol& symbol) {
  for (Position& p : positions) {
    if (p.symbol == symbol) return std::move(p);
  }
  return std::nullopt;
}

Result<Order> close_position_shared(Derivatives& derivatives, Trading& trading, const Symbol& symbol) {
  RR_TRY(std::vector<Position> positions, derivatives.positions(symbol));
  std::optional<Position> position = find_position_by_symbol(std::move(positions), symbol);
  if (!position) return ExchangeError::not_found("no open position for " + symbol.display());
  OrderRequest request;
  request.symbol = symbol;
  request.side = position->side == PositionSide::Long ? Side::Sell : Side::Buy;
  request.order_type = OrderType::Market;
  request.quantity = position->quantity;
  request.reduce_only = true;
  return trading.place_order(request);
}

// ---- book levels -----------------------------------------------------------

Result<BookLevel> read_book_level(const json::Value& level) {
  if (!level.is_array()) return ExchangeError::deserialization("depth level not an array");
  const json::Value* price_text = level.at(0);
  if (!price_text || !price_text->is_string()) return ExchangeError::deserialization("depth price missing");
  RR_TRY(Decimal price, parse_decimal(*price_text->as_string()));
  const json::Value* quantity_text = level.at(1);
  if (!quantity_text || !quantity_text->is_string()) return ExchangeError::deserialization("depth quantity missing");
  RR_TRY(Decimal quantity, parse_decimal(*quantity_text->as_string()));
  return BookLevel{price, quantity};
}

Result<std::vector<BookLevel>> read_book_levels(const std::vector<json::Value>& levels) {
  std::vector<BookLevel> out;
  out.reserve(levels.size());
  for (const json::Value& level : levels) {
    RR_TRY(BookLevel parsed, read_book_level(level));
    out.push_back(parsed);
  }
  return out;
}

Result<std::vector<BookLevel>> book_levels_from_texts(const std::vector<std::pair<std::string, std::string>>& levels) {
  std::vector<BookLevel> out;
  out.reserve(levels.size());
  for (const auto& [price_text, quantity_text] : levels) {
    RR_TRY(Decimal price, parse_decimal(price_text));
    RR_TRY(Decimal quantity, parse_decimal(quantity_text));
    out.push_back(BookLevel{price, quantity});
  }
  return out;
}

}  // namespace rr
