#include "rr/replies.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "rr/text.hpp"

namespace rr {

namespace {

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
    const int64_t position =
        first_nonzero < point ? int64_t(point - first_nonzero) : -int64_t(first_nonzero - point - 1);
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

}  // namespace rr
