#pragma once
// Exact decimal: sign, 96-bit unsigned mantissa, scale 0..28.
// value = (negative ? -1 : 1) * mantissa / 10^scale
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace rr {

using u128 = unsigned __int128;
using i128 = __int128;

class Decimal {
 public:
  static constexpr uint32_t kMaxScale = 28;
  // 2^96 - 1
  static constexpr u128 kMaxMantissa = (u128(1) << 96) - 1;

  constexpr Decimal() = default;  // 0, scale 0

  // Fails (nullopt) when mantissa > kMaxMantissa or scale > kMaxScale.
  // Inline: readers make one per level, and a call returning the optional
  // through memory stalls the load that follows it.
  static std::optional<Decimal> from_parts(u128 mantissa, uint32_t scale, bool negative) {
    Decimal d;
    if (!d.assign_parts(mantissa, scale, negative)) return std::nullopt;
    return d;
  }
  // As from_parts, into this decimal (left as it was on failure): a reader
  // making one per level writes the members where they stay, with no
  // temporary to copy through.
  bool assign_parts(u128 mantissa, uint32_t scale, bool negative) {
    if (mantissa > kMaxMantissa || scale > kMaxScale) return false;
    mant_ = mantissa;
    scale_ = scale;
    neg_ = negative;
    return true;
  }
  static Decimal from_i64(int64_t v);
  static Decimal from_u64(uint64_t v);
  // |v| must be below 2^96.
  static std::optional<Decimal> from_i128(i128 v);
  // Shortest round-trip digits of the double (0.1 gives 0.1), rounded half
  // to even at 28 places; NaN, infinities, |v| >= 2^96 and a non-zero value
  // that would round to 0 are refused.
  static std::optional<Decimal> from_double(double v);

  // Plain notation: optional sign, digits with at most one '.', no blanks.
  // Digits beyond what fits are rounded (half to even) away where scale
  // allows; a non-zero text that would round to 0 is refused ("Invalid
  // decimal: non-zero value rounds to zero"). On failure the error is one of
  // the fixed reason texts ("Invalid decimal: empty", ...).
  static std::variant<Decimal, std::string_view> parse_plain(std::string_view s);
  // As parse_plain, into this decimal (left as it was on failure). A value
  // copied out of a variant just written field by field stalls the copy's
  // wide loads; this writes the fields where they stay.
  bool assign_plain(std::string_view s);
  // Scientific: mantissa (plain), 'e' or 'E', optional sign, exponent digits.
  // The value is exact where it fits (1e-3 -> 0.001, 1E+2 -> 100); places
  // beyond 28 or the mantissa limit are rounded as in parse_plain. Text
  // without an exponent reads as plain.
  static std::variant<Decimal, std::string_view> parse_scientific(std::string_view s);

  u128 mantissa() const { return mant_; }
  uint32_t scale() const { return scale_; }
  // True for negative values (not for negative zero).
  bool is_negative() const { return neg_ && mant_ != 0; }
  bool is_sign_negative() const { return neg_; }
  bool is_zero() const { return mant_ == 0; }
  bool is_positive() const { return !neg_ && mant_ != 0; }

  // Own text form: plain positional, scale kept (1.50 -> "1.50"), no exponent.
  // Negative zero prints without its sign ("0.00").
  std::string to_string() const;
  // The same text appended to `out`, and its length without writing it.
  void append_to(std::string& out) const;
  size_t text_size() const;
  // The same text written at `buf` (room for kMaxTextSize bytes); its length.
  static constexpr size_t kMaxTextSize = 48;
  size_t write_text(char* buf) const;
  // Lowest scale with the same value (1.500 -> 1.5, -0 -> 0).
  Decimal normalize() const;
  // normalize().to_string(): the form sent to venues.
  std::string to_normalized_string() const;

  Decimal negated() const {
    Decimal d = *this;
    d.neg_ = !d.neg_;
    return d;
  }
  Decimal abs() const {
    Decimal d = *this;
    d.neg_ = false;
    return d;
  }

  // Exact where representable; otherwise rounded half to even to the largest
  // scale that fits (at most 28). nullopt on overflow or division by zero.
  // Scales: add/sub the larger operand scale, mul the sum of both; an exact
  // quotient keeps max(0, scale - o.scale) places when that is enough
  // (1.00 / 2 -> 0.50, 10 / 4 -> 2.5), an inexact one as many as fit
  // (1 / 3 -> 0.3333333333333333333333333333). A zero result of x - x is
  // positive zero; products and quotients take the sign rule.
  std::optional<Decimal> checked_add(const Decimal& o) const;
  std::optional<Decimal> checked_sub(const Decimal& o) const;
  std::optional<Decimal> checked_mul(const Decimal& o) const;
  std::optional<Decimal> checked_div(const Decimal& o) const;

  // Half to even to `dp` fractional digits (no-op when scale <= dp).
  Decimal round_dp(uint32_t dp) const;
  // Half to even to a whole number.
  Decimal round() const { return round_dp(0); }
  // Towards zero to `dp` fractional digits.
  Decimal trunc_dp(uint32_t dp) const;

  // Correctly rounded nearest double (ties to even); zeros give +0.0.
  double to_double() const;
  // Whole part when it fits (truncated towards zero).
  std::optional<int64_t> to_i64() const;

  std::strong_ordering operator<=>(const Decimal& o) const;
  bool operator==(const Decimal& o) const { return std::is_eq(*this <=> o); }

  size_t hash() const;  // equal values hash equally

 private:
  u128 mant_ = 0;
  uint32_t scale_ = 0;
  bool neg_ = false;
};

// Convenience for tests and literals: parse_plain, throwing rr::Fault on bad text.
Decimal dec(std::string_view s);

}  // namespace rr

template <>
struct std::hash<rr::Decimal> {
  size_t operator()(const rr::Decimal& d) const noexcept { return d.hash(); }
};
