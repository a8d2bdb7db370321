#include "rr/decimal.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "rr/fault.hpp"

namespace rr {

namespace {

constexpr std::string_view kErrEmpty = "Invalid decimal: empty";
constexpr std::string_view kErrUnknownChar = "Invalid decimal: unknown character";
constexpr std::string_view kErrTwoPoints = "Invalid decimal: two decimal points";
constexpr std::string_view kErrNoDigits = "Invalid decimal: no digits found";
constexpr std::string_view kErrTooManyDigits = "Invalid decimal: overflow from too many digits";
constexpr std::string_view kErrRoundOverflow = "Invalid decimal: overflow from mantissa after rounding";
constexpr std::string_view kErrLead = "Invalid decimal: must start lead with a number";
constexpr std::string_view kErrRoundsToZero = "Invalid decimal: non-zero value rounds to zero";

constexpr u128 kMax = Decimal::kMaxMantissa;
constexpr u128 kMaxDiv10 = kMax / 10;                    // 7922816251426433759354395033
constexpr unsigned kMaxLastDigit = unsigned(kMax % 10);  // 5
constexpr uint32_t kMaxScale = Decimal::kMaxScale;

struct Pow10Table {
  u128 v[39];
  constexpr Pow10Table() : v() {
    v[0] = 1;
    for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
  }
};
constexpr Pow10Table kPow10;

// Largest m with m * 10^k < 2^127, so two aligned operands add without carry-out.
struct AlignLimitTable {
  u128 v[29];
  constexpr AlignLimitTable() : v() {
    for (int k = 0; k < 29; ++k) v[k] = ((u128(1) << 127) - 1) / kPow10.v[k];
  }
};
constexpr AlignLimitTable kAlignLimit;

// ---------------------------------------------------------------------------
// Fixed-width unsigned integer wide enough for every intermediate value:
// the largest is a 96-bit mantissa scaled by 10^56 during division (< 2^283).
struct Big {
  static constexpr int kLimbs = 6;
  uint64_t w[kLimbs] = {};

  static Big from(u128 v) {
    Big b;
    b.w[0] = uint64_t(v);
    b.w[1] = uint64_t(v >> 64);
    return b;
  }

  bool fits96() const {
    for (int i = 2; i < kLimbs; ++i)
      if (w[i]) return false;
    return (w[1] >> 32) == 0;
  }
  u128 low128() const { return (u128(w[1]) << 64) | w[0]; }
  bool is_zero() const {
    for (uint64_t x : w)
      if (x) return false;
    return true;
  }

  unsigned bit_length() const {
    for (int i = kLimbs - 1; i >= 0; --i)
      if (w[i]) return unsigned(i * 64 + 64 - __builtin_clzll(w[i]));
    return 0;
  }

  void mul_small(uint64_t m) {
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
      u128 p = u128(w[i]) * m + carry;
      w[i] = uint64_t(p);
      carry = uint64_t(p >> 64);
    }
  }

  // Multiplies by 10^k, k up to 56 in the callers.
  void mul_pow10(uint32_t k) {
    while (k > 19) {
      mul_small(uint64_t(kPow10.v[19]));
      k -= 19;
    }
    if (k) mul_small(uint64_t(kPow10.v[k]));
  }

  void add(const Big& o) {
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
      u128 s = u128(w[i]) + o.w[i] + carry;
      w[i] = uint64_t(s);
      carry = uint64_t(s >> 64);
    }
  }

  // Requires *this >= o.
  void sub(const Big& o) {
    uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
      u128 d = u128(w[i]) - o.w[i] - borrow;
      w[i] = uint64_t(d);
      borrow = uint64_t(d >> 64) ? 1 : 0;
    }
  }

  int cmp(const Big& o) const {
    for (int i = kLimbs - 1; i >= 0; --i)
      if (w[i] != o.w[i]) return w[i] < o.w[i] ? -1 : 1;
    return 0;
  }

  // In-place division by d (0 < d < 2^96); returns the remainder. Works in
  // 32-bit steps so that (remainder << 32 | next) always fits 128 bits.
  u128 divmod(u128 d) {
    u128 rem = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      uint64_t hi = w[i] >> 32, lo = w[i] & 0xffffffffu;
      u128 cur = (rem << 32) | hi;
      uint64_t qh = uint64_t(cur / d);
      rem = cur - u128(qh) * d;
      cur = (rem << 32) | lo;
      uint64_t ql = uint64_t(cur / d);
      rem = cur - u128(ql) * d;
      w[i] = (qh << 32) | ql;
    }
    return rem;
  }
};

Big mul_wide(u128 a, u128 b) {
  uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64);
  uint64_t b0 = uint64_t(b), b1 = uint64_t(b >> 64);
  Big r;
  u128 p00 = u128(a0) * b0;
  u128 p01 = u128(a0) * b1;
  u128 p10 = u128(a1) * b0;
  u128 p11 = u128(a1) * b1;
  r.w[0] = uint64_t(p00);
  u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
  r.w[1] = uint64_t(mid);
  u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + uint64_t(p11);
  r.w[2] = uint64_t(high);
  r.w[3] = uint64_t((high >> 64) + (p11 >> 64));
  return r;
}

// Where the discarded part lies relative to half a unit of the kept last place.
enum class Tail { Zero, Below, Half, Above };

Tail classify(u128 rem, u128 half, bool sticky) {
  if (rem < half) return (rem == 0 && !sticky) ? Tail::Zero : Tail::Below;
  if (rem == half) return sticky ? Tail::Above : Tail::Half;
  return Tail::Above;
}

// q /= 10^k (k >= 1); classifies the dropped digits, `sticky` meaning that
// something nonzero lies below them.
Tail divide_pow10(Big& q, uint32_t k, bool sticky) {
  while (k > kMaxScale) {
    sticky |= q.divmod(kPow10.v[kMaxScale]) != 0;
    k -= kMaxScale;
  }
  u128 rem = q.divmod(kPow10.v[k]);
  return classify(rem, kPow10.v[k] / 2, sticky);
}

bool round_up(Tail t, u128 kept) { return t == Tail::Above || (t == Tail::Half && (kept & 1)); }

enum class FitErr { None, IntOverflow, RoundOverflow };

struct Fitted {
  u128 mant = 0;
  uint32_t scale = 0;
  bool exact = true;
};

// Brings mag / 10^scale (plus `tail`, a fraction of one unit of its last
// place) into range: at most 28 places and a 96-bit mantissa, dropping as
// few places as possible and rounding half to even once.
FitErr fit(const Big& mag, uint32_t scale, Tail tail, Fitted& out) {
  uint32_t k = scale > kMaxScale ? scale - kMaxScale : 0;
  unsigned bits = mag.bit_length();
  if (bits > 96) {
    // A lower bound on the decimal digit count; fewer than digits-29 drops
    // would leave 30 digits, always above the mantissa limit.
    uint32_t digits_low = uint32_t((uint64_t(bits - 1) * 30102) / 100000) + 1;
    if (digits_low > 29 && digits_low - 29 > k) k = digits_low - 29;
  }
  for (;;) {
    if (k > scale) return FitErr::IntOverflow;
    Big q = mag;
    Tail t = k == 0 ? tail : divide_pow10(q, k, tail != Tail::Zero);
    if (!q.fits96()) {
      if (k == scale) return FitErr::IntOverflow;
      ++k;
      continue;
    }
    u128 m = q.low128();
    if (round_up(t, m)) {
      ++m;
      if (m > kMax) {
        if (k == scale) return FitErr::RoundOverflow;
        ++k;
        continue;
      }
    }
    out.mant = m;
    out.scale = scale - k;
    out.exact = t == Tail::Zero;
    return FitErr::None;
  }
}

// ---------------------------------------------------------------------------
// Parsing.

struct Parsed {
  u128 mant = 0;
  uint32_t scale = 0;
  bool neg = false;
};

// Accumulates digits into a 96-bit mantissa. Fraction digits that no longer
// fit (scale 28 or mantissa limit) are kept only as a rounding digit and a
// sticky flag.
struct Accumulator {
  u128 m = 0;
  uint32_t scale = 0;
  bool stopped = false;
  int round_digit = -1;
  bool sticky = false;

  static bool fits_next(u128 m, unsigned d) { return m < kMaxDiv10 || (m == kMaxDiv10 && d <= kMaxLastDigit); }

  // false on overflow of the whole part.
  bool push_int(unsigned d) {
    if (!fits_next(m, d)) return false;
    m = m * 10 + d;
    return true;
  }

  void push_frac(unsigned d) {
    if (stopped) {
      sticky |= d != 0;
      return;
    }
    if (scale == kMaxScale || !fits_next(m, d)) {
      stopped = true;
      round_digit = int(d);
      return;
    }
    m = m * 10 + d;
    ++scale;
  }

  // Rounds away the dropped digits; when rounding carries past the limit the
  // value is rounded again from the original digits at one place fewer.
  std::string_view finish() {
    if (!stopped) return {};
    Tail t;
    if (round_digit < 5)
      t = (round_digit == 0 && !sticky) ? Tail::Zero : Tail::Below;
    else if (round_digit == 5)
      t = sticky ? Tail::Above : Tail::Half;
    else
      t = Tail::Above;
    for (;;) {
      // A value finer than the last place is refused rather than read as 0.
      if (!round_up(t, m)) return m == 0 && t != Tail::Zero ? kErrRoundsToZero : std::string_view{};
      if (m < kMax) {
        ++m;
        return {};
      }
      if (scale == 0) return kErrRoundOverflow;
      // m == kMax here and the dropped part was nonzero, so the new dropped
      // part is its last digit plus something: never an exact tie.
      unsigned last = unsigned(m % 10);
      m /= 10;
      --scale;
      t = last < 5 ? Tail::Below : Tail::Above;
    }
  }
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `body` (digits with at most one '.', no sign) as a magnitude, with the
// decimal point moved right by `exp` places.
// Up to 19 digits with at most one point, nothing moved: every such text
// fits a u64 mantissa and a scale below the limit, so one pass reads it.
bool parse_short_body(std::string_view body, Parsed& out) {
  if (body.empty() || body.size() > 20) return false;
  uint64_t m = 0;
  size_t digits = 0;
  size_t point = std::string_view::npos;
  for (size_t i = 0; i < body.size(); ++i) {
    const unsigned d = unsigned(body[i]) - unsigned('0');
    if (d < 10) {
      m = m * 10 + d;
      ++digits;
    } else if (body[i] == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 19) return false;
  out.mant = m;
  out.scale = point == std::string_view::npos ? 0 : uint32_t(body.size() - point - 1);
  return true;
}

std::string_view parse_body(std::string_view body, int64_t exp, Parsed& out) {
  if (exp == 0 && parse_short_body(body, out)) return {};
  size_t int_digits = 0, total = 0;
  bool seen_point = false;
  for (char c : body) {
    if (is_digit(c)) {
      ++total;
      if (!seen_point) ++int_digits;
    } else if (c == '.') {
      if (seen_point) return kErrTwoPoints;
      seen_point = true;
    } else {
      return kErrUnknownChar;
    }
  }
  if (total == 0) return kErrNoDigits;

  Accumulator acc;
  int64_t point = int64_t(int_digits) + exp;  // digits before the moved point
  if (point < 0) {
    // Beyond 29 leading zeros nothing more can change the result.
    int64_t zeros = -point > 30 ? 30 : -point;
    for (int64_t i = 0; i < zeros; ++i) acc.push_frac(0);
  }
  int64_t idx = 0;
  for (char c : body) {
    if (c == '.') continue;
    unsigned d = unsigned(c - '0');
    if (idx < point) {
      if (!acc.push_int(d)) return kErrTooManyDigits;
    } else {
      acc.push_frac(d);
    }
    ++idx;
  }
  if (point > int64_t(total) && acc.m != 0) {
    for (int64_t i = int64_t(total); i < point; ++i)
      if (!acc.push_int(0)) return kErrTooManyDigits;
  }
  if (auto err = acc.finish(); !err.empty()) return err;
  out.mant = acc.m;
  out.scale = acc.scale;
  return {};
}

std::string_view parse_plain_impl(std::string_view s, Parsed& out) {
  if (s.empty()) return kErrEmpty;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    out.neg = s[0] == '-';
    i = 1;
  }
  return parse_body(s.substr(i), 0, out);
}

std::string_view parse_scientific_impl(std::string_view s, Parsed& out) {
  if (s.empty()) return kErrEmpty;
  char c0 = s[0];
  if (!(is_digit(c0) || c0 == '-' || c0 == '+' || c0 == '.')) return kErrLead;
  size_t epos = s.find_first_of("eE");
  std::string_view mant = s.substr(0, epos);
  int64_t exp = 0;
  if (epos != std::string_view::npos) {
    std::string_view e = s.substr(epos + 1);
    bool eneg = false;
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) {
      eneg = e[0] == '-';
      e.remove_prefix(1);
    }
    if (e.empty()) return kErrNoDigits;
    constexpr int64_t kExpCap = int64_t(1) << 40;  // far past any effect
    for (char c : e) {
      if (!is_digit(c)) return kErrUnknownChar;
      if (exp < kExpCap) exp = exp * 10 + (c - '0');
    }
    if (eneg) exp = -exp;
  }
  size_t i = 0;
  if (mant[0] == '-' || mant[0] == '+') {
    out.neg = mant[0] == '-';
    i = 1;
  }
  return parse_body(mant.substr(i), exp, out);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of v (at least one) ending at `end`; returns the start.
char* write_digits(uint64_t v, char* end) {
  char* p = end;
  while (v >= 100) {
    const size_t pair = size_t(v % 100) * 2;
    v /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + pair, 2);
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + size_t(v) * 2, 2);
  } else {
    *--p = char('0' + v);
  }
  return p;
}

// Writes the lowest `count` decimal digits of v, zeros where it has fewer,
// ending at `end`, two at a time, and takes them off v; returns the start.
char* write_places(uint64_t& v, uint32_t count, char* end) {
  char* p = end;
  for (; count >= 2; count -= 2) {
    const size_t pair = size_t(v % 100) * 2;
    v /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + pair, 2);
  }
  if (count != 0) {
    *--p = char('0' + v % 10);
    v /= 10;
  }
  return p;
}

char* write_digits(u128 v, char* end) {
  constexpr uint64_t k19 = 10000000000000000000ull;
  char* p = end;
  while (v >= k19) {
    uint64_t chunk = uint64_t(v % k19);
    v /= k19;
    for (int i = 0; i < 19; ++i) {
      *--p = char('0' + chunk % 10);
      chunk /= 10;
    }
  }
  return write_digits(uint64_t(v), p);
}

size_t digit_count(u128 v) {
  if (v >> 64 == 0) {
    // From the bit length: log10(2) ~ 1233 / 4096, one step short at most.
    const uint64_t low = uint64_t(v) | 1;  // the same digit count, and 0 has one
    const auto bits = size_t(64 - std::countl_zero(low));
    const size_t guess = (bits * 1233) >> 12;
    return guess + (low >= uint64_t(kPow10.v[guess]) ? 1 : 0);
  }
  size_t digits = 20;
  while (digits < 39 && v >= kPow10.v[digits]) ++digits;
  return digits;
}

// The eight digits of v < 10^8, leading zeros included, as a word whose
// bytes in memory are the digits' values in text order: both halves split
// at once in their lanes of the word, by multiplying in place of dividing.
inline uint64_t eight_digits(uint64_t v) {
  uint64_t x = v / 10000 | (v % 10000) << 32;
  const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007FULL;  // /100 in each 32-bit lane
  x = hundreds | (x - hundreds * 100) << 16;
  const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000FULL;  // /10 in each 16-bit lane
  return tens | (x - tens * 10) << 8;
}

// The text of a decimal of at most 16 digits shown, zeros before the point
// included, written at `o`; its length. The digits are made as words of
// eight (one where eight hold them), then moved in whole 16-byte copies
// that may run past the text, within the 48 bytes.
[[gnu::always_inline]] inline size_t format_short(uint64_t v, uint32_t scale, char* o) {
  uint64_t words[2] = {0, 0};
  size_t width = 8, n = 0;
  if (v < 100000000 && scale < 8) {
    words[0] = eight_digits(v);
    n = 8 - size_t(std::countr_zero(words[0])) / 8;  // none for 0
  } else {
    words[0] = eight_digits(v / 100000000);
    words[1] = eight_digits(v % 100000000);
    width = 16;
    n = words[0] != 0 ? 16 - size_t(std::countr_zero(words[0])) / 8 : 8 - size_t(std::countr_zero(words[1])) / 8;
  }
  constexpr uint64_t kZeros = 0x3030303030303030ULL;
  // The 16 bytes from a place in the digits (zeros past them) are taken by
  // shifting both words as one number: loaded from memory, they would span
  // the two words just stored, which stalls the load until the stores land.
  const u128 digits = u128(words[1] | kZeros) << 64 | (words[0] | kZeros);
  const auto copy_from = [&](char* to, size_t at) {
    const u128 part = digits >> (8 * at);  // at < 16
    std::memcpy(to, &part, 16);
  };
  const size_t shown = std::max(n, size_t(scale) + 1);
  copy_from(o, width - shown);
  if (scale == 0) return shown;
  const size_t whole = shown - scale;
  copy_from(o + whole + 1, width - scale);
  o[whole] = '.';
  return shown + 1;
}

size_t format_long(u128 mant, uint32_t scale, char* o);

// Writes the text form into buf (at least 48 bytes); returns its length.
inline size_t format(u128 mant, uint32_t scale, bool neg, char* buf) {
  char* o = buf;
  if (neg && mant != 0) *o++ = '-';
  if constexpr (std::endian::native == std::endian::little)
    if (mant < kPow10.v[16] && scale < 16) return size_t(o - buf) + format_short(uint64_t(mant), scale, o);
  return size_t(o - buf) + format_long(mant, scale, o);
}

// Any other: digits go straight to their place, the point written between
// them.
[[gnu::noinline]] size_t format_long(u128 mant, uint32_t scale, char* o) {
  const size_t n = digit_count(mant);
  if (scale == 0) {
    if (mant >> 64 == 0)
      write_digits(uint64_t(mant), o + n);
    else
      write_digits(mant, o + n);
    return n;
  }
  if (n > scale) {
    char* p = o + n + 1;
    if (mant >> 64 == 0) {
      uint64_t v = uint64_t(mant);
      p = write_places(v, scale, p);
      *--p = '.';
      write_digits(v, p);
    } else {
      // Written whole, then the integer part moved one left to make room.
      write_digits(mant, p);
      std::memmove(o, o + 1, n - scale);
      o[n - scale] = '.';
    }
    return n + 1;
  }
  o[0] = '0';
  o[1] = '.';
  std::memset(o + 2, '0', scale - n);
  write_digits(mant, o + 2 + scale);
  return 2 + scale;
}

// Aligns both magnitudes to the larger scale.
int cmp_magnitude(u128 ma, uint32_t sa, u128 mb, uint32_t sb) {
  if (sa == sb) return ma < mb ? -1 : (ma > mb ? 1 : 0);
  Big a = Big::from(ma), b = Big::from(mb);
  if (sa < sb)
    a.mul_pow10(sb - sa);
  else
    b.mul_pow10(sa - sb);
  return a.cmp(b);
}

}  // namespace

// ---------------------------------------------------------------------------

Decimal Decimal::from_i64(int64_t v) {
  Decimal d;
  d.neg_ = v < 0;
  d.mant_ = v < 0 ? u128(0) - u128(i128(v)) : u128(v);
  return d;
}

Decimal Decimal::from_u64(uint64_t v) {
  Decimal d;
  d.mant_ = v;
  return d;
}

std::optional<Decimal> Decimal::from_i128(i128 v) {
  u128 mag = v < 0 ? u128(0) - u128(v) : u128(v);
  if (mag > kMaxMantissa) return std::nullopt;
  Decimal d;
  d.neg_ = v < 0;
  d.mant_ = mag;
  return d;
}

std::optional<Decimal> Decimal::from_double(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  if (std::fabs(v) >= 79228162514264337593543950336.0) return std::nullopt;  // 2^96
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  if (res.ec != std::errc()) return std::nullopt;
  Parsed p;
  if (!parse_scientific_impl(std::string_view(buf, size_t(res.ptr - buf)), p).empty()) return std::nullopt;
  Decimal d;
  d.mant_ = p.mant;
  d.scale_ = p.scale;
  d.neg_ = p.neg;
  return d;
}

std::variant<Decimal, std::string_view> Decimal::parse_plain(std::string_view s) {
  Parsed p;
  if (auto err = parse_plain_impl(s, p); !err.empty()) return err;
  Decimal d;
  d.mant_ = p.mant;
  d.scale_ = p.scale;
  d.neg_ = p.neg;
  return d;
}

bool Decimal::assign_plain(std::string_view s) {
  Parsed p;
  if (!parse_plain_impl(s, p).empty()) return false;
  mant_ = p.mant;
  scale_ = p.scale;
  neg_ = p.neg;
  return true;
}

std::variant<Decimal, std::string_view> Decimal::parse_scientific(std::string_view s) {
  Parsed p;
  if (auto err = parse_scientific_impl(s, p); !err.empty()) return err;
  Decimal d;
  d.mant_ = p.mant;
  d.scale_ = p.scale;
  d.neg_ = p.neg;
  return d;
}

std::string Decimal::to_string() const {
  char buf[64];
  size_t n = format(mant_, scale_, neg_, buf);
  return std::string(buf, n);
}

size_t Decimal::write_text(char* buf) const { return format(mant_, scale_, neg_, buf); }

void Decimal::append_to(std::string& out) const {
  char buf[64];
  out.append(buf, format(mant_, scale_, neg_, buf));
}

size_t Decimal::text_size() const {
  const size_t digits = digit_count(mant_);
  // As format writes it: "0." and leading zeros when the scale covers every digit.
  const size_t body = scale_ == 0 ? digits : (digits > scale_ ? digits + 1 : size_t(scale_) + 2);
  return body + ((neg_ && mant_ != 0) ? 1 : 0);
}

Decimal Decimal::normalize() const {
  Decimal d = *this;
  if (d.mant_ == 0) return Decimal();
  if (d.mant_ >> 64 == 0) {
    // Prices and sizes fit a word: no 128-bit division per trailing zero.
    auto m = uint64_t(d.mant_);
    while (d.scale_ > 0 && m % 10 == 0) {
      m /= 10;
      --d.scale_;
    }
    d.mant_ = m;
    return d;
  }
  while (d.scale_ > 0 && d.mant_ % 10 == 0) {
    d.mant_ /= 10;
    --d.scale_;
  }
  return d;
}

std::string Decimal::to_normalized_string() const { return normalize().to_string(); }

std::optional<Decimal> Decimal::checked_add(const Decimal& o) const {
  bool an = neg_, bn = o.neg_;
  uint32_t s = scale_ > o.scale_ ? scale_ : o.scale_;

  // Fast path: both aligned magnitudes stay below 2^127.
  u128 a = mant_, b = o.mant_;
  bool fast = true;
  if (scale_ < s) {
    if (a > kAlignLimit.v[s - scale_])
      fast = false;
    else
      a *= kPow10.v[s - scale_];
  }
  if (fast && o.scale_ < s) {
    if (b > kAlignLimit.v[s - o.scale_])
      fast = false;
    else
      b *= kPow10.v[s - o.scale_];
  }
  if (fast) {
    u128 r;
    bool rn;
    if (an == bn) {
      r = a + b;
      rn = an;
    } else if (a >= b) {
      r = a - b;
      rn = r == 0 ? (an && bn) : an;
    } else {
      r = b - a;
      rn = bn;
    }
    if (r <= kMaxMantissa) {
      Decimal d;
      d.mant_ = r;
      d.scale_ = s;
      d.neg_ = rn;
      return d;
    }
  }

  Big A = Big::from(mant_), B = Big::from(o.mant_);
  A.mul_pow10(s - scale_);
  B.mul_pow10(s - o.scale_);
  bool rn;
  if (an == bn) {
    A.add(B);
    rn = an;
  } else {
    int c = A.cmp(B);
    if (c >= 0) {
      A.sub(B);
      rn = c == 0 ? false : an;
    } else {
      B.sub(A);
      A = B;
      rn = bn;
    }
  }
  Fitted f;
  if (fit(A, s, Tail::Zero, f) != FitErr::None) return std::nullopt;
  Decimal d;
  d.mant_ = f.mant;
  d.scale_ = f.scale;
  d.neg_ = rn;
  return d;
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& o) const { return checked_add(o.negated()); }

std::optional<Decimal> Decimal::checked_mul(const Decimal& o) const {
  bool rn = neg_ != o.neg_;
  uint32_t s = scale_ + o.scale_;
  if ((mant_ >> 64) == 0 && (o.mant_ >> 64) == 0 && s <= kMaxScale) {
    u128 p = mant_ * o.mant_;
    if (p <= kMaxMantissa) {
      Decimal d;
      d.mant_ = p;
      d.scale_ = s;
      d.neg_ = rn;
      return d;
    }
  }
  Big p = mul_wide(mant_, o.mant_);
  Fitted f;
  if (fit(p, s, Tail::Zero, f) != FitErr::None) return std::nullopt;
  Decimal d;
  d.mant_ = f.mant;
  d.scale_ = f.scale;
  d.neg_ = rn;
  return d;
}

std::optional<Decimal> Decimal::checked_div(const Decimal& o) const {
  if (o.mant_ == 0) return std::nullopt;
  bool rn = neg_ != o.neg_;
  // Quotient at 28 places: mant_ * 10^(28 + o.scale_ - scale_) / o.mant_.
  uint32_t e = kMaxScale + o.scale_ - scale_;
  Big n = Big::from(mant_);
  n.mul_pow10(e);
  u128 rem = n.divmod(o.mant_);
  // 2*rem < 2^97: no overflow.
  Tail t = rem == 0 ? Tail::Zero : (2 * rem < o.mant_ ? Tail::Below : (2 * rem == o.mant_ ? Tail::Half : Tail::Above));
  Fitted f;
  if (fit(n, kMaxScale, t, f) != FitErr::None) return std::nullopt;
  Decimal d;
  d.mant_ = f.mant;
  d.scale_ = f.scale;
  d.neg_ = rn;
  if (f.exact) {
    // An exact quotient keeps only the places its operands call for.
    uint32_t preferred = scale_ > o.scale_ ? scale_ - o.scale_ : 0;
    while (d.scale_ > preferred && d.mant_ % 10 == 0) {
      d.mant_ /= 10;
      --d.scale_;
    }
  }
  return d;
}

Decimal Decimal::round_dp(uint32_t dp) const {
  if (scale_ <= dp) return *this;
  uint32_t k = scale_ - dp;
  u128 f = kPow10.v[k];
  u128 q = mant_ / f, r = mant_ % f;
  if (round_up(classify(r, f / 2, false), q)) ++q;
  Decimal d;
  d.mant_ = q;
  d.scale_ = dp;
  d.neg_ = neg_;
  return d;
}

Decimal Decimal::trunc_dp(uint32_t dp) const {
  if (scale_ <= dp) return *this;
  Decimal d;
  d.mant_ = mant_ / kPow10.v[scale_ - dp];
  d.scale_ = dp;
  d.neg_ = neg_;
  return d;
}

double Decimal::to_double() const {
  if (mant_ == 0) return 0.0;
  char buf[64];
  size_t n = format(mant_, scale_, neg_, buf);
  double v = 0.0;
  std::from_chars(buf, buf + n, v);
  return v;
}

std::optional<int64_t> Decimal::to_i64() const {
  u128 whole = mant_ / kPow10.v[scale_];
  if (neg_) {
    if (whole > u128(1) << 63) return std::nullopt;
    return int64_t(u128(0) - whole);
  }
  if (whole > u128(INT64_MAX)) return std::nullopt;
  return int64_t(whole);
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
  bool an = is_negative(), bn = o.is_negative();
  bool az = mant_ == 0, bz = o.mant_ == 0;
  if (az && bz) return std::strong_ordering::equal;
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  // Same sign (zero counts as non-negative here).
  int c;
  if (az)
    c = -1;
  else if (bz)
    c = 1;
  else
    c = cmp_magnitude(mant_, scale_, o.mant_, o.scale_);
  if (an) c = -c;
  return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

size_t Decimal::hash() const {
  Decimal n = normalize();
  uint64_t lo = uint64_t(n.mant_), hi = uint64_t(n.mant_ >> 64);
  uint64_t h = lo * 0x9E3779B97F4A7C15ull;
  h ^= (hi + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
  h ^= (uint64_t(n.scale_) << 1 | uint64_t(n.neg_)) * 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return size_t(h);
}

Decimal dec(std::string_view s) {
  auto r = Decimal::parse_plain(s);
  if (auto* d = std::get_if<Decimal>(&r)) return *d;
  throw Fault("invalid decimal literal \"" + std::string(s) + "\": " + std::string(std::get<std::string_view>(r)));
}

}  // namespace rr
