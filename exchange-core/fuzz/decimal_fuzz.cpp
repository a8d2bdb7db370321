// Arbitrary text into both parsers, then arithmetic on whatever parsed, with
// the invariants that must hold for every value checked on each step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "rr/decimal.hpp"

using rr::Decimal;

namespace {

[[noreturn]] void fail(const char* what, const Decimal& a, const Decimal& b) {
  std::fprintf(stderr, "decimal invariant broken: %s (a=%s b=%s)\n", what, a.to_string().c_str(),
               b.to_string().c_str());
  std::abort();
}

void check(bool ok, const char* what, const Decimal& a, const Decimal& b = Decimal()) {
  if (!ok) fail(what, a, b);
}

bool same_repr(const Decimal& x, const Decimal& y) {
  return x.mantissa() == y.mantissa() && x.scale() == y.scale() &&
         (x.is_zero() || x.is_sign_negative() == y.is_sign_negative());
}

std::optional<Decimal> parse(std::string_view s, bool scientific) {
  auto r = scientific ? Decimal::parse_scientific(s) : Decimal::parse_plain(s);
  if (auto* d = std::get_if<Decimal>(&r)) return *d;
  if (std::get<std::string_view>(r).substr(0, 17) != "Invalid decimal: ") std::abort();
  return std::nullopt;
}

void check_single(const Decimal& a) {
  check(a.mantissa() <= Decimal::kMaxMantissa && a.scale() <= Decimal::kMaxScale, "range", a);
  auto back = parse(a.to_string(), false);
  check(back && same_repr(*back, a), "text round trip", a);

  Decimal n = a.normalize();
  check(n == a, "normalize keeps value", a);
  check(n.scale() == 0 || n.mantissa() % 10 != 0, "normalize strips zeros", a);
  auto nback = parse(a.to_normalized_string(), false);
  check(nback && *nback == a && nback->hash() == a.hash(), "normalized text", a);

  for (uint32_t dp : {0u, 2u, 8u, 27u}) {
    Decimal r = a.round_dp(dp), t = a.trunc_dp(dp);
    check(t.abs() <= a.abs(), "trunc towards zero", a);
    auto err = a.checked_sub(r);
    check(err && err->abs() <= *Decimal::from_parts(5, dp + 1, false), "round within half a unit", a);
    auto terr = a.checked_sub(t);
    check(terr && terr->abs() < *Decimal::from_parts(1, dp, false), "trunc within a unit", a);
  }

  double v = a.to_double();
  check(v == v && (a.is_zero() ? v == 0 : (v < 0) == a.is_negative()), "to_double sign", a);
  auto again = Decimal::from_double(v);
  // Only values that round up to 2^96 as a double are refused on the way back.
  check(again.has_value() || std::fabs(v) == 0x1p96, "from_double of to_double", a);
}

void check_pair(const Decimal& a, const Decimal& b) {
  auto ab = a <=> b, ba = b <=> a;
  check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "ordering antisymmetric", a, b);
  if (ab == 0) check(a.hash() == b.hash(), "hash follows equality", a, b);

  auto s1 = a.checked_add(b), s2 = b.checked_add(a);
  check(s1.has_value() == s2.has_value() && (!s1 || same_repr(*s1, *s2)), "add commutes", a, b);
  if (s1 && s1->scale() == std::max(a.scale(), b.scale())) {
    auto back = s1->checked_sub(b);
    check(back && *back == a, "exact add undone by sub", a, b);
  }
  auto d1 = a.checked_sub(b), d2 = b.checked_sub(a);
  check(d1.has_value() == d2.has_value() && (!d1 || *d1 == d2->negated()), "sub antisymmetric", a, b);
  if (d1) check((*d1 <=> Decimal()) == ab, "sub sign matches ordering", a, b);

  auto p1 = a.checked_mul(b), p2 = b.checked_mul(a);
  check(p1.has_value() == p2.has_value() && (!p1 || same_repr(*p1, *p2)), "mul commutes", a, b);
  if (p1 && !p1->is_zero()) check(p1->is_negative() == (a.is_negative() != b.is_negative()), "mul sign", a, b);

  auto q = a.checked_div(b);
  check(b.is_zero() ? !q.has_value() : true, "division by zero refused", a, b);
  if (q && !q->is_zero()) check(q->is_negative() == (a.is_negative() != b.is_negative()), "div sign", a, b);
  if (q && b.abs() >= Decimal::from_i64(1)) check(q->abs() <= a.abs(), "div by >=1 shrinks", a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Two operands separated by the first '|'.
  size_t bar = in.find('|');
  std::string_view left = in.substr(0, bar);
  std::string_view right = bar == std::string_view::npos ? std::string_view("1.5") : in.substr(bar + 1);

  std::optional<Decimal> vals[4] = {parse(left, false), parse(left, true), parse(right, false),
                                    parse(right, true)};
  // Anything plain is also valid scientific text and means the same.
  if (vals[0]) check(vals[1] && same_repr(*vals[0], *vals[1]), "plain agrees with scientific", *vals[0]);
  if (vals[2]) check(vals[3] && same_repr(*vals[2], *vals[3]), "plain agrees with scientific", *vals[2]);

  for (const auto& v : vals)
    if (v) check_single(*v);
  const Decimal& a = vals[1] ? *vals[1] : Decimal::from_i64(7);
  const Decimal& b = vals[3] ? *vals[3] : Decimal::from_i64(-3);
  check_pair(a, b);
  check_pair(b, a);
  check_pair(a, a);
  return 0;
}
