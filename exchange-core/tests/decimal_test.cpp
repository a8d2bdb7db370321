/*
 * Checks Decimal, a sign with a mantissa below 2^96 and a scale of 0 to 28, through parsing, text
 * output, comparison, arithmetic, rounding and conversion to and from double. Tables pin exact
 * texts, including trailing zeros and failure reasons; small helpers turn either outcome into a
 * string so that success and failure share one comparison. The random tests turn operands into
 * Ref, a digit string of unlimited length, redo the operation by hand and let fit_ref round the
 * exact result to what Decimal should return. Division is checked the other way round, by
 * multiplying the quotient back and measuring the error.
 */
#include "rr/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unordered_set>

#include "rr/fault.hpp"

namespace rr {
namespace {

constexpr std::string_view kMaxText = "79228162514264337593543950335";  // 2^96 - 1

// "ok:<text form>" or the failure reason, so one table covers both outcomes.
std::string plain(std::string_view s) {
  // The parser returns either a Decimal or a view of the reason. The "ok:" prefix keeps a value
  // from being mistaken for a reason.
  auto r = Decimal::parse_plain(s);
  if (auto* d = std::get_if<Decimal>(&r)) return "ok:" + d->to_string();
  return std::string(std::get<std::string_view>(r));
}

// Counterpart of plain for the parser that accepts an exponent.
std::string sci(std::string_view s) {
  auto r = Decimal::parse_scientific(s);
  if (auto* d = std::get_if<Decimal>(&r)) return "ok:" + d->to_string();
  return std::string(std::get<std::string_view>(r));
}

// "none" stands for an empty optional, so tables can list overflow and division by zero next to
// ordinary results.
std::string opt_text(const std::optional<Decimal>& d) { return d ? d->to_string() : "none"; }

struct TextCase {
  std::string in;
  std::string out;
};

TEST(DecimalParse, PlainTable) {
  // One digit after these zeros sits at the 28th place, the last one a Decimal has, and further
  // digits fall past it. With "25" the value is 2.5 units of that place, a tie that goes to the
  // even 2; "251" is past the tie and gives 3, so the digits after the 29th place still count.
  const std::string zeros27(27, '0');
  // Zero prints without its sign but with its places: "-0.00" gives "0.00". At the mantissa limit
  // the last digit decides a tie: the maximum ends in 5, so adding .5 rounds up and overflows,
  // while the number one below it ends in 4 and stays as it is.
  const TextCase cases[] = {
      {"0", "ok:0"},
      {"1.50", "ok:1.50"},
      {"-1.50", "ok:-1.50"},
      {"+2", "ok:2"},
      {"5.", "ok:5"},
      {".5", "ok:0.5"},
      {"-.5", "ok:-0.5"},
      {"007.10", "ok:7.10"},
      {"-0.00", "ok:0.00"},
      {"", "Invalid decimal: empty"},
      {"-", "Invalid decimal: no digits found"},
      {"+", "Invalid decimal: no digits found"},
      {".", "Invalid decimal: no digits found"},
      {"-.", "Invalid decimal: no digits found"},
      {"abc", "Invalid decimal: unknown character"},
      {"1_000", "Invalid decimal: unknown character"},
      {" 1", "Invalid decimal: unknown character"},
      {"1 ", "Invalid decimal: unknown character"},
      {"--1", "Invalid decimal: unknown character"},
      {"1e5", "Invalid decimal: unknown character"},
      {"1,5", "Invalid decimal: unknown character"},
      {"1.5.1", "Invalid decimal: two decimal points"},
      {"..", "Invalid decimal: two decimal points"},
      // Mantissa limit.
      {std::string(kMaxText), "ok:" + std::string(kMaxText)},
      {"-" + std::string(kMaxText), "ok:-" + std::string(kMaxText)},
      {"79228162514264337593543950336", "Invalid decimal: overflow from too many digits"},
      {"100000000000000000000000000000", "Invalid decimal: overflow from too many digits"},
      {"000000000000000000000000000000000001", "ok:1"},
      // Scale limit: the 29th place is rounded half to even.
      {"0." + zeros27 + "1", "ok:0." + zeros27 + "1"},
      {"0." + zeros27 + "15", "ok:0." + zeros27 + "2"},
      {"0." + zeros27 + "25", "ok:0." + zeros27 + "2"},
      {"0." + zeros27 + "251", "ok:0." + zeros27 + "3"},
      {"0." + zeros27 + "249999", "ok:0." + zeros27 + "2"},
      {"0." + zeros27 + "05", "Invalid decimal: non-zero value rounds to zero"},
      {"1.0000000000000000000000000000", "ok:1.0000000000000000000000000000"},
      {"1.00000000000000000000000000005", "ok:1.0000000000000000000000000000"},
      {"1.00000000000000000000000000015", "ok:1.0000000000000000000000000002"},
      // Mantissa limit with a fraction: as many places as fit are kept.
      {"7922816251426433759354395033.5", "ok:7922816251426433759354395033.5"},
      {"7922816251426433759354395033.46", "ok:7922816251426433759354395033.5"},
      {"7922816251426433759354395033.54", "ok:7922816251426433759354395033.5"},
      // .6 at one place would be a mantissa of 2^96: the whole number it is.
      {"7922816251426433759354395033.56", "ok:7922816251426433759354395034"},
      {"7922816251426433759354395033.6", "ok:7922816251426433759354395034"},
      {"7922816251426433759354395033.9", "ok:7922816251426433759354395034"},
      {"7922816251426433759354395033.1", "ok:7922816251426433759354395033.1"},
      {std::string(kMaxText) + ".4999", "ok:" + std::string(kMaxText)},
      {std::string(kMaxText) + ".5", "Invalid decimal: overflow from mantissa after rounding"},
      {std::string(kMaxText) + ".9", "Invalid decimal: overflow from mantissa after rounding"},
      {"79228162514264337593543950334.5", "ok:79228162514264337593543950334"},
      {"3.14159265358979323846264338327950288", "ok:3.1415926535897932384626433833"},
      // Digits past the last place round half to even; a value they would
      // leave as 0 is refused, a zero written with many places is 0.
      {"0." + std::string(40, '0') + "1", "Invalid decimal: non-zero value rounds to zero"},
      {"-0." + std::string(9997, '0') + "1", "Invalid decimal: non-zero value rounds to zero"},
      {"0." + zeros27 + "051", "ok:0." + zeros27 + "1"},
      {"0." + std::string(60, '0'), "ok:0." + std::string(28, '0')},
      {"1." + std::string(40, '0') + "1", "ok:1." + std::string(28, '0')},
      // A bad character after the overflow point is still reported as such.
      {"1.00000000000000000000000000000000x", "Invalid decimal: unknown character"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain(c.in), c.out) << "input \"" << c.in << "\"";
}

TEST(DecimalParse, ScientificTable) {
  // The exponent shifts the scale: "12345e-2" ends with two places, and "1E+2" needs the mantissa
  // multiplied to 100. At the fine end "5e-29" is half a unit of the last place, ties to 0 and is
  // refused, while "6e-29" rounds up to one unit. Exponents of 21 digits do not fit 64 bits but
  // must still end as too small or too large according to their sign.
  const TextCase cases[] = {
      {"1e-3", "ok:0.001"},
      {"1E+2", "ok:100"},
      {"1.5e1", "ok:15"},
      {"-1.5E-2", "ok:-0.015"},
      {"+2.50e0", "ok:2.50"},
      {".5e1", "ok:5"},
      {"5.e-1", "ok:0.5"},
      {"12345e-2", "ok:123.45"},
      {"0e5", "ok:0"},
      {"0e-50", "ok:0.0000000000000000000000000000"},
      {"1e-28", "ok:0.0000000000000000000000000001"},
      // Finer than the last place: refused rather than read as 0.
      {"1e-29", "Invalid decimal: non-zero value rounds to zero"},
      {"5e-29", "Invalid decimal: non-zero value rounds to zero"},
      {"-4.9e-29", "Invalid decimal: non-zero value rounds to zero"},
      {"0.0e-40", "ok:0.0000000000000000000000000000"},
      {"6e-29", "ok:0.0000000000000000000000000001"},
      {"15e-29", "ok:0.0000000000000000000000000002"},
      {"1e-999999999999999999999", "Invalid decimal: non-zero value rounds to zero"},
      {"7.9228162514264337593543950335e28", "ok:" + std::string(kMaxText)},
      // Digits beyond the mantissa limit before the exponent still count.
      {"1.23456789012345678901234567890123e5", "ok:123456.78901234567890123456789"},
      {"1e28", "ok:10000000000000000000000000000"},
      {"1e29", "Invalid decimal: overflow from too many digits"},
      {"8e28", "Invalid decimal: overflow from too many digits"},
      {"1e999999999999999999999", "Invalid decimal: overflow from too many digits"},
      {"7.92281625142643375935439503355e28", "Invalid decimal: overflow from mantissa after rounding"},
      {"", "Invalid decimal: empty"},
      {"e5", "Invalid decimal: must start lead with a number"},
      {"x1e5", "Invalid decimal: must start lead with a number"},
      {" 1e5", "Invalid decimal: must start lead with a number"},
      {"1e", "Invalid decimal: no digits found"},
      {"1e+", "Invalid decimal: no digits found"},
      {"-e5", "Invalid decimal: no digits found"},
      {"1e5x", "Invalid decimal: unknown character"},
      {"1e5e3", "Invalid decimal: unknown character"},
      {"1.2.3e4", "Invalid decimal: two decimal points"},
      {"1.5", "ok:1.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(sci(c.in), c.out) << "input \"" << c.in << "\"";
}

TEST(DecimalParse, DecThrowsFault) {
  EXPECT_EQ(dec("-12.340").to_string(), "-12.340");
  // dec follows the plain grammar, so an exponent is a fault here although parse_scientific takes
  // it.
  EXPECT_THROW(dec("1e5"), Fault);
  EXPECT_THROW(dec(""), Fault);
}

TEST(DecimalText, NormalizeAndParts) {
  const TextCase cases[] = {
      {"1.500", "1.5"},
      {"2.0", "2"},
      {"0.00010", "0.0001"},
      {"100", "100"},
      {"0.000", "0"},
      {"-0.000", "0"},
      {"-0", "0"},
      {"-1.10", "-1.1"},
      {"10.010", "10.01"},
      // Mantissas either side of 2^64, where the trailing zeros are cut in a word or in 128 bits.
      {"18446744073709551.610", "18446744073709551.61"},
      {"-1844674407370955161.50", "-1844674407370955161.5"},
      {"18446744073709551616.00", "18446744073709551616"},
  };
  for (const auto& c : cases) {
    Decimal d = dec(c.in);
    // Normalizing drops trailing zeros after the point but not those of a whole number: "100"
    // stays "100".
    EXPECT_EQ(d.to_normalized_string(), c.out) << c.in;
    // Equality is by value, so cutting zeros must not make the number compare as different.
    EXPECT_EQ(d.normalize(), d) << c.in;
    // to_string keeps the places as written but drops the sign of a zero, so for "-0.000" the
    // expected text is the input without its first character.
    EXPECT_EQ(d.to_string(), c.in[0] == '-' && d.is_zero() ? c.in.substr(1) : c.in);
  }
  EXPECT_FALSE(dec("-0").normalize().is_sign_negative());

  // The size the debug texts reserve is the length append_to writes.
  for (const char* in : {"0", "-0.00", "7", "10", "-1.10", "0.0001", "0.5", "12.345", "99999999999999999999.99",
                         "-0.0000000000000000000000000001"}) {
    Decimal v = dec(in);
    // Starting from a non-empty string shows that append_to adds to the text and does not replace
    // it.
    std::string appended = "x";
    v.append_to(appended);
    EXPECT_EQ(appended, "x" + v.to_string()) << in;
    EXPECT_EQ(v.text_size(), v.to_string().size()) << in;
  }
  // Texts in their written form come back unchanged: the point and leading
  // zeros in place on both sides of the 64-bit mantissa boundary.
  for (const char* in :
       {"0", "0.00", "7", "-7", "10.5", "-0.001", "0.0000000000000000000000000001", "12.345", "18446744073709551615",
        "18446744073709551616", "1844674407370955161.6", "1844674407370955161.7", "-99999999999999999999.99",
        "0.00000000000000000000001234", "79228162514264337593543950335", "7922816251426433759354395033.5",
        "-7.9228162514264337593543950335"})
    EXPECT_EQ(dec(in).to_string(), in);
  const Decimal widest = *Decimal::from_parts(Decimal::kMaxMantissa, 0, true);
  EXPECT_EQ(widest.text_size(), widest.to_string().size());
  // Every digit count, at both ends, across the 64-bit boundary.
  unsigned __int128 power = 1;
  // power is the smallest number with this many digits, and power * 10 - 1 the largest. At 29
  // digits 10^28 fits, but 10^29 - 1 is above the mantissa limit and is skipped. The scale cycles
  // through 0, 1 and 2 so that texts with and without a point are covered.
  for (int digits = 1; digits <= 29; ++digits, power *= 10) {
    for (unsigned __int128 m : {power, power * 10 - 1, power * 10 - 2}) {
      const std::optional<Decimal> fits = Decimal::from_parts(m, uint32_t(digits % 3), false);
      if (!fits) continue;  // past the mantissa limit
      const Decimal v = *fits;
      char buf[Decimal::kMaxTextSize];
      // write_text returns the number of characters written, and the string is built from that
      // length, so no terminator in the buffer is relied on.
      EXPECT_EQ(std::string(buf, v.write_text(buf)), v.to_string()) << digits;
      EXPECT_EQ(v.text_size(), v.to_string().size()) << v.to_string();
    }
  }
  // Zero, which the loop above does not reach, and the top of the 64-bit range.
  for (uint64_t m : {uint64_t(0), uint64_t(1), ~uint64_t(0), ~uint64_t(0) - 1}) {
    const Decimal v = *Decimal::from_parts(m, 0, false);
    EXPECT_EQ(v.text_size(), v.to_string().size()) << v.to_string();
  }

  // The value is the mantissa divided by 10^scale: 150 with scale 2 and the negative flag is
  // -1.50.
  auto d = Decimal::from_parts(150, 2, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->to_string(), "-1.50");
  EXPECT_EQ(d->mantissa(), 150u);
  EXPECT_EQ(d->scale(), 2u);
  EXPECT_TRUE(d->is_negative());
  // One step past each limit: a mantissa of 2^96 and a scale of 29 are both refused, not rounded.
  EXPECT_FALSE(Decimal::from_parts(Decimal::kMaxMantissa + 1, 0, false));
  EXPECT_FALSE(Decimal::from_parts(1, 29, false));
  EXPECT_EQ(Decimal::from_parts(1, 28, false)->to_string(), "0.0000000000000000000000000001");

  // The sign flag and the sign of the value are separate things: a parsed "-0.0" keeps the flag,
  // yet counts as neither negative nor positive. Code that asks whether an amount is below zero
  // needs is_negative.
  Decimal nz = dec("-0.0");
  EXPECT_TRUE(nz.is_sign_negative());
  EXPECT_FALSE(nz.is_negative());
  EXPECT_FALSE(nz.is_positive());
  EXPECT_TRUE(nz.is_zero());
}

// The text of every digit count and scale around the 16 digits written as
// two words, built here from the digits: the point, the zeros after "0." and
// the digits on both sides of each word in their place.
TEST(DecimalText, EveryWidthAndScale) {
  // 19 digits at most, and even 19 nines stay below 2^64, so each mantissa here fits one 64-bit
  // word.
  const std::string pattern = "9081726354453627189";
  for (size_t digits = 1; digits <= 19; ++digits) {
    for (const std::string& body :
         {pattern.substr(0, digits), std::string(digits, '9'), "1" + std::string(digits - 1, '0')}) {
      for (size_t scale = 0; scale <= 18; ++scale) {
        std::string text = body;
        // With the body "908", scale 5 gives "0.00908", scale 3 gives "0.908" and scale 2 puts the
        // point after the first digit, "9.08".
        if (scale >= digits)
          text = "0." + std::string(scale - digits, '0') + body;
        else if (scale > 0)
          text.insert(digits - scale, ".");
        for (const std::string& signed_text : {text, "-" + text}) {
          const Decimal v = dec(signed_text);
          EXPECT_EQ(v.to_string(), signed_text);
          char buf[Decimal::kMaxTextSize];
          // The filler makes a byte that write_text counts but does not write appear as '#' in the
          // comparison.
          std::memset(buf, '#', sizeof(buf));
          EXPECT_EQ(std::string(buf, v.write_text(buf)), signed_text);
        }
      }
    }
  }
  // Zero needs its own check, because the bodies above are non-zero and keep their minus sign.
  EXPECT_EQ(dec("-0.000").to_string(), "0.000");
}

TEST(DecimalText, FromIntegers) {
  // The magnitude of INT64_MIN is 2^63, which does not fit int64_t, so negating the input before
  // widening it would overflow.
  EXPECT_EQ(Decimal::from_i64(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(Decimal::from_i64(-7).to_string(), "-7");
  EXPECT_EQ(Decimal::from_u64(UINT64_MAX).to_string(), "18446744073709551615");
  EXPECT_EQ(opt_text(Decimal::from_i128(i128(Decimal::kMaxMantissa))), kMaxText);
  EXPECT_EQ(opt_text(Decimal::from_i128(-i128(Decimal::kMaxMantissa))), "-" + std::string(kMaxText));
  EXPECT_FALSE(Decimal::from_i128(i128(Decimal::kMaxMantissa) + 1));
  // The range is symmetric, plus or minus 2^96 - 1, unlike that of a two's complement integer.
  EXPECT_FALSE(Decimal::from_i128(-i128(Decimal::kMaxMantissa) - 1));
  // The smallest i128 has no positive counterpart, so the range check must cope with a value that
  // cannot be negated.
  EXPECT_FALSE(Decimal::from_i128(std::numeric_limits<i128>::min()));

  // The fraction is cut toward zero before the range check. Rounding this value to the nearest
  // integer would give one below INT64_MIN and no result.
  EXPECT_EQ(dec("-9223372036854775808.9").to_i64(), INT64_MIN);
  EXPECT_EQ(dec("9223372036854775807.99").to_i64(), INT64_MAX);
  EXPECT_FALSE(dec("9223372036854775808").to_i64());
  EXPECT_FALSE(dec("-9223372036854775809").to_i64());
  EXPECT_EQ(dec("-2.7").to_i64(), -2);
}

TEST(DecimalCompare, ByValue) {
  EXPECT_EQ(dec("1.50"), dec("1.5"));
  EXPECT_EQ(dec("-0"), dec("0.000"));
  EXPECT_LT(dec("-0.0000000000000000000000000001"), dec("-0"));
  EXPECT_LT(dec("-2"), dec("-1.99"));
  EXPECT_LT(dec("1.99"), dec("2"));
  // Bringing the maximum to one decimal place would need ten times the largest mantissa, so the
  // comparison cannot simply rescale within 96 bits.
  EXPECT_GT(dec(kMaxText), dec("7922816251426433759354395033.5"));
  EXPECT_LT(dec("0.0000000000000000000000000001"), dec("0.000000000000000000000000001"));
  // At a common scale of 28 the left side would be about 7.9 * 10^56, far past 128 bits, so this
  // pair needs wider arithmetic or a shortcut on magnitude.
  EXPECT_GT(dec(kMaxText), dec("0.0000000000000000000000000001"));
  EXPECT_NE(dec("1.0000000000000000000000000001"), dec("1"));
  EXPECT_TRUE(std::is_eq(dec("3") <=> dec("3.000")));

  // A lookup finds an element only if equal values hash alike, so the hash has to ignore trailing
  // zeros and the sign of zero: the stored "1.50" must be found as "1.5" and "-0" as "0.00".
  std::unordered_set<Decimal> set{dec("1.50"), dec("-0"), dec("2")};
  EXPECT_EQ(set.count(dec("1.5")), 1u);
  EXPECT_EQ(set.count(dec("0.00")), 1u);
  EXPECT_EQ(set.count(dec("2.000")), 1u);
  EXPECT_EQ(set.count(dec("-2")), 0u);
}

// The operands and the expected result as text; out is "none" where no value can be returned.
struct ArithCase {
  char op;
  std::string a, b, out;
};

// Any operator other than '+', '-' and '*' divides. The result is empty on overflow or a zero
// divisor.
std::optional<Decimal> apply(char op, const Decimal& a, const Decimal& b) {
  switch (op) {
    case '+': return a.checked_add(b);
    case '-': return a.checked_sub(b);
    case '*': return a.checked_mul(b);
    default: return a.checked_div(b);
  }
}

TEST(DecimalArith, Table) {
  const std::string m(kMaxText);
  // A sum starts with the larger scale of its operands (1.50 + -1.5 is 0.00) and a product with
  // the sum of both (1.5 * 2 is 3.0), then places are given up until the mantissa fits. In the sum
  // ending in 5033.45 two places are too many; at one place it is a tie and the even digit gives
  // 5033.4. Unlike the parsers, multiplication and division may round a non-zero result to 0:
  // 10^-14 times 5 * 10^-15 gives zero at 28 places.
  const ArithCase cases[] = {
      {'+', "1.5", "2.25", "3.75"},
      {'+', "1.50", "-1.5", "0.00"},
      {'+', "-1", "0.001", "-0.999"},
      {'-', "0.1", "0.3", "-0.2"},
      {'+', m, "0", m},
      {'+', m, "1", "none"},
      {'-', "-" + m, "1", "none"},
      {'+', m, "-" + m, "0"},
      {'+', m, "0.4", m},
      {'+', m, "0.5", "none"},
      {'+', "7922816251426433759354395033", "0.45", "7922816251426433759354395033.4"},
      {'+', "7922816251426433759354395033", "0.55", "7922816251426433759354395034"},
      // Ties at the last place that fits go to even.
      {'+', "7922816251426433759354395032", "0.05", "7922816251426433759354395032.0"},
      {'+', "7922816251426433759354395032", "0.15", "7922816251426433759354395032.2"},
      {'+', "1", "0.0000000000000000000000000000", "1.0000000000000000000000000000"},
      {'+', "0.0000000000000000000000000001", "0.0000000000000000000000000001", "0.0000000000000000000000000002"},
      {'*', "1.5", "2", "3.0"},
      {'*', "-0.1", "0.2", "-0.02"},
      {'*', "-0.1", "0", "0.0"},
      {'*', "0.00000000000001", "0.00000000000001", "0.0000000000000000000000000001"},
      {'*', "0.00000000000001", "0.000000000000005", "0.0000000000000000000000000000"},
      {'*', "0.00000000000001", "0.000000000000015", "0.0000000000000000000000000002"},
      {'*', "1.0000000000000000000000000001", "1.0000000000000000000000000001", "1.0000000000000000000000000002"},
      {'*', m, "1", m},
      {'*', m, "1.0000000000", m},
      {'*', m, "-1", "-" + m},
      {'*', m, "2", "none"},
      {'*', m, "0.5", "39614081257132168796771975168"},
      {'*', "39614081257132168796771975168", "2", "none"},
      {'*', "281474976710656", "281474976710656", "none"},  // 2^96
      {'*', "28147497671065.6", "2814749767106.56", "79228162514264337593543950.34"},
      {'*', "4294967296", "4294967296", "18446744073709551616"},
      {'/', "1", "3", "0.3333333333333333333333333333"},
      {'/', "2", "3", "0.6666666666666666666666666667"},
      {'/', "-2", "3", "-0.6666666666666666666666666667"},
      {'/', "1", "4", "0.25"},
      {'/', "1.00", "2", "0.50"},
      {'/', "10", "4", "2.5"},
      {'/', "6", "2", "3"},
      {'/', "6", "0.02", "300"},
      {'/', "0", "5", "0"},
      {'/', "1", "0", "none"},
      {'/', "0", "0", "none"},
      {'/', m, "0.1", "none"},
      {'/', m, "1", m},
      {'/', m, "3", "26409387504754779197847983445"},
      {'/', "1", m, "0.0000000000000000000000000000"},
      {'/', "7", m, "0.0000000000000000000000000001"},
      {'/', "1", "0.0000000000000000000000000001", "10000000000000000000000000000"},
      {'/', "100", "0.0000000000000000000000000001", "none"},
      {'/', "1000", "7", "142.85714285714285714285714286"},
      {'/', "0.0000000000000000000000000001", "2", "0.0000000000000000000000000000"},
      {'/', "0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
  };
  for (const auto& c : cases) {
    // The result is compared as text, because == would accept a wrong number of places.
    auto r = apply(c.op, dec(c.a), dec(c.b));
    EXPECT_EQ(opt_text(r), c.out) << c.a << " " << c.op << " " << c.b;
  }
  // A zero difference of equal operands is not negative zero.
  EXPECT_FALSE(dec("-1.5").checked_sub(dec("-1.5"))->is_sign_negative());
}

TEST(DecimalArith, Rounding) {
  // rounded is the half-to-even result and truncated the one cut toward zero. At two places 1.235
  // goes up to 1.24 and 1.225 stays at 1.22, while -2.51 is past the tie and becomes -3. Asking
  // for more places than the number has leaves it unchanged: 1.2 at five places is still "1.2",
  // not padded.
  const struct {
    std::string in;
    uint32_t dp;
    std::string rounded, truncated;
  } cases[] = {
      {"2.5", 0, "2", "2"},
      {"3.5", 0, "4", "3"},
      {"-2.5", 0, "-2", "-2"},
      {"-2.51", 0, "-3", "-2"},
      {"1.2345", 2, "1.23", "1.23"},
      {"1.235", 2, "1.24", "1.23"},
      {"1.225", 2, "1.22", "1.22"},
      {"1.2", 5, "1.2", "1.2"},
      {"0.5", 0, "0", "0"},
      {"-0.4", 0, "0", "0"},
      {std::string(kMaxText), 0, std::string(kMaxText), std::string(kMaxText)},
      {"7922816251426433759354395033.5", 0, "7922816251426433759354395034", "7922816251426433759354395033"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dec(c.in).round_dp(c.dp).to_string(), c.rounded) << c.in;
    EXPECT_EQ(dec(c.in).trunc_dp(c.dp).to_string(), c.truncated) << c.in;
  }
  // round works at zero places with the same tie rule: -4.5 lies between -4 and -5 and goes to the
  // even one.
  EXPECT_EQ(dec("-4.5").round().to_string(), "-4");
}

TEST(DecimalDouble, FromDouble) {
  // The conversion takes the shortest digits that identify the double, so 0.1 becomes "0.1" and
  // not its long binary expansion. Those digits are then rounded to 28 places: 2.5e-28 ties to the
  // even 2. A non-zero double that would round to 0, such as 1e-30, is refused, as in the parsers.
  const struct {
    double v;
    std::string out;
  } cases[] = {
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {0.30000000000000004, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {1e22, "10000000000000000000000"},
      {7.9e28, "79000000000000000000000000000"},
      {1e-28, "0.0000000000000000000000000001"},
      {1e-30, "none"},
      {2.5e-28, "0.0000000000000000000000000002"},
      {1.2345678901234567e-20, "0.0000000000000000000123456789"},
      {0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(opt_text(Decimal::from_double(c.v)), c.out) << c.v;

  // The mantissa limit is 2^96 - 1, which no double can hold, so 2^96 is the first double out of
  // range. The one just below it is 2^96 - 2^43 and must still convert.
  const double two96 = std::ldexp(1.0, 96);
  EXPECT_TRUE(Decimal::from_double(std::nextafter(two96, 0.0)));
  EXPECT_FALSE(Decimal::from_double(two96));
  EXPECT_FALSE(Decimal::from_double(-two96));
  EXPECT_FALSE(Decimal::from_double(1e300));
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(Decimal::from_double(-std::numeric_limits<double>::infinity()));
}

TEST(DecimalDouble, ToDoubleIsCorrectlyRounded) {
  EXPECT_EQ(dec("0.10").to_double(), 0.1);
  EXPECT_EQ(dec("0.30000000000000004").to_double(), 0.30000000000000004);
  EXPECT_EQ(dec("-1").to_double(), -1.0);
  // The maximum rounds up to 2^96, a double that from_double refuses, so this value does not
  // survive the trip to double and back.
  EXPECT_EQ(dec(kMaxText).to_double(), std::ldexp(1.0, 96));
  EXPECT_EQ(dec("0.0000000000000000000000000001").to_double(), 1e-28);
  EXPECT_EQ(dec("-0.00").to_double(), 0.0);
  // Exactly halfway between two doubles goes to the even one.
  EXPECT_EQ(dec("9007199254740993").to_double(), 9007199254740992.0);
  // Doubles are 2 apart above 2^53, so this value lies midway between ...994 and ...996, and
  // ...996 has the even significand.
  EXPECT_EQ(dec("9007199254740995").to_double(), 9007199254740996.0);
  // The same midpoint plus 10^-12 has to go up, so digits far below the double's precision still
  // decide the rounding.
  EXPECT_EQ(dec("9007199254740993.000000000001").to_double(), 9007199254740994.0);
  // Just above and below 1 + 2^-53.
  EXPECT_EQ(dec("1.0000000000000001110223024626").to_double(), std::nextafter(1.0, 2.0));
  // The halfway point 1 + 2^-53 continues 1.00000000000000011102230246251..., which puts it
  // between these two neighbours at the 28th place.
  EXPECT_EQ(dec("1.0000000000000001110223024625").to_double(), 1.0);
  // Shortest digits round-trip through both conversions.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Shifting by 11 leaves 53 random bits, which a double holds exactly. The exponent runs from
    // -70 to 9, so v stays below 2^62, well inside Decimal's range.
    double v = std::ldexp(double(rng() >> 11), int(rng() % 80) - 70);
    auto d = Decimal::from_double(v);
    ASSERT_TRUE(d);
    // At 1e-9 the 28 places still leave 20 significant digits, more than the 17 that identify any
    // double. Much smaller values lose digits to the scale limit and cannot be expected to come
    // back.
    if (v >= 1e-9) {
      EXPECT_EQ(d->to_double(), v) << d->to_string();
    }
  }
}

// ---------------------------------------------------------------------------
// Randomized cross-check against schoolbook arithmetic on digit strings.

struct Ref {
  // The value is digits divided by 10^scale. The sign may be set on a zero, which ref_cmp and
  // fit_ref allow for.
  bool neg = false;
  std::string digits = "0";  // no leading zeros
  uint32_t scale = 0;
};

// Restores the form without leading zeros that cmp_digits relies on. Text with nothing but zeros,
// or no text, becomes "0".
std::string strip(const std::string& s) {
  size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? "0" : s.substr(i);
}

// Digits come out lowest first and are reversed at the end. The do-while makes zero give "0"
// instead of an empty string.
std::string u128_digits(u128 v) {
  std::string s;
  do {
    s.push_back(char('0' + unsigned(v % 10)));
    v /= 10;
  } while (v);
  std::reverse(s.begin(), s.end());
  return s;
}

// The longer string is the larger number only because neither has leading zeros; with equal
// lengths, character order is numeric order.
int cmp_digits(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string add_digits(const std::string& a, const std::string& b) {
  std::string r;
  int carry = 0;
  // A leftover carry keeps the loop going past both inputs: "99" plus "1" takes a third pass for
  // the leading 1 of "100".
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    r.push_back(char('0' + s % 10));
    carry = s / 10;
  }
  std::reverse(r.begin(), r.end());
  return strip(r);
}

// a >= b
std::string sub_digits(const std::string& a, const std::string& b) {
  std::string r;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // A negative column borrows from the next one: in "100" minus "1" the last column is -1,
    // stored as 9 with a borrow, and the digits "099" are stripped to "99".
    int s = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = s < 0;
    r.push_back(char('0' + (s + 10) % 10));
  }
  std::reverse(r.begin(), r.end());
  return strip(r);
}

std::string mul_digits(const std::string& a, const std::string& b) {
  // The product of digits i and j is added to column i + j + 1, and carries are settled afterwards
  // from right to left. For "12" times "34" the columns are 0, 3, 10, 8, which become 0, 4, 0, 8
  // and so "408". A product has no more digits than both factors together, so the first column
  // stays a single digit.
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string r;
  for (int v : acc) r.push_back(char('0' + v));
  return strip(r);
}

Ref to_ref(const Decimal& d) { return Ref{d.is_sign_negative(), u128_digits(d.mantissa()), d.scale()}; }

// Writes the digits as they would be at a larger scale: 1.5 at scale 3 is "1500". The target must
// not be below r.scale, since the unsigned difference would wrap to a huge count.
std::string aligned(const Ref& r, uint32_t scale) { return strip(r.digits + std::string(scale - r.scale, '0')); }

// Rounds the exact value half to even to the largest scale (<= 28) whose
// mantissa fits 96 bits; "none" when even the whole part does not fit.
std::string fit_ref(const Ref& r) {
  const std::string max_digits(kMaxText);
  // k is the number of digits dropped, starting with what the 28-place limit forces. Each pass
  // rounds again from the exact digits, so a value is not rounded twice: 5033.55 first tries
  // 5033.6, finds it too large, and then gives 5034 from the original.
  uint32_t k = r.scale > 28 ? r.scale - 28 : 0;
  for (; k <= r.scale; ++k) {
    // With k + 1 zeros in front, at least one digit is left after k are cut off, even when the
    // number is shorter than k.
    std::string padded = std::string(k + 1, '0') + r.digits;
    std::string kept = strip(padded.substr(0, padded.size() - k));
    std::string dropped = padded.substr(padded.size() - k);
    if (k > 0) {
      std::string half = "5" + std::string(k - 1, '0');
      // Both strings are k characters long, so comparing them as text compares them as numbers.
      int c = dropped.compare(half);
      bool odd = (kept.back() - '0') % 2 == 1;
      if (c > 0 || (c == 0 && odd)) kept = add_digits(kept, "1");
    }
    if (cmp_digits(kept, max_digits) <= 0) {
      uint32_t s = r.scale - k;
      // Pads so that a digit stands before the point: "5" with two places becomes "005" and then
      // "0.05".
      std::string body = std::string(s + 1 > kept.size() ? s + 1 - kept.size() : 0, '0') + kept;
      std::string text = s ? body.substr(0, body.size() - s) + "." + body.substr(body.size() - s) : body;
      // A result that rounded to zero loses its sign, matching to_string.
      return (r.neg && kept != "0" ? "-" : "") + text;
    }
  }
  return "none";
}

// Exact sum at the larger scale. With unlike signs the smaller magnitude is taken from the larger,
// as sub_digits requires, and the larger one gives the sign. Equal magnitudes give "0", possibly
// with the sign set, which fit_ref does not print.
Ref ref_add(const Ref& a, const Ref& b) {
  uint32_t s = std::max(a.scale, b.scale);
  std::string x = aligned(a, s), y = aligned(b, s);
  Ref r;
  r.scale = s;
  if (a.neg == b.neg) {
    r.digits = add_digits(x, y);
    r.neg = a.neg;
  } else if (cmp_digits(x, y) >= 0) {
    r.digits = sub_digits(x, y);
    r.neg = a.neg;
  } else {
    r.digits = sub_digits(y, x);
    r.neg = b.neg;
  }
  return r;
}

// A negative zero counts as zero. When both are negative the order of the magnitudes is reversed.
int ref_cmp(const Ref& a, const Ref& b) {
  bool an = a.neg && a.digits != "0", bn = b.neg && b.digits != "0";
  if (an != bn) return an ? -1 : 1;
  uint32_t s = std::max(a.scale, b.scale);
  int c = cmp_digits(aligned(a, s), aligned(b, s));
  return an ? -c : c;
}

// Mixes operands likely to hit limits: mantissas at or just under the maximum, single bits, small
// numbers, and a broad spread of sizes for the other half. Extra weight on scales 26 to 28 makes
// sums and products run into the place limit often.
Decimal random_decimal(std::mt19937_64& rng) {
  u128 m;
  switch (rng() % 6) {
    case 0: m = Decimal::kMaxMantissa - rng() % 3; break;
    case 1: m = u128(1) << (rng() % 96); break;
    case 2: m = rng() % 1000; break;
    default: {
      u128 raw = (u128(rng()) << 64) | rng();
      // Shifting 128 random bits by 32 to 127 leaves between 1 and 96, so the mantissa stays in
      // range and from_parts below cannot come back empty.
      m = raw >> (32 + rng() % 96);
    }
  }
  uint32_t scale = rng() % 3 == 0 ? 28 - uint32_t(rng() % 3) : uint32_t(rng() % 29);
  return *Decimal::from_parts(m, scale, rng() % 2 == 0);
}

TEST(DecimalRandom, AgreesWithDigitArithmetic) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    Decimal a = random_decimal(rng), b = random_decimal(rng);
    Ref ra = to_ref(a), rb = to_ref(b);
    SCOPED_TRACE(a.to_string() + " , " + b.to_string());

    EXPECT_EQ(opt_text(a.checked_add(b)), fit_ref(ref_add(ra, rb)));
    // Subtraction is checked as adding the operand with its sign flipped, so the reference needs
    // no subtraction of its own.
    Ref nb = rb;
    nb.neg = !nb.neg;
    EXPECT_EQ(opt_text(a.checked_sub(b)), fit_ref(ref_add(ra, nb)));

    // The product is exact, with a scale of up to 56; bringing it down to 28 places and 96 bits is
    // left to fit_ref.
    Ref prod{a.is_sign_negative() != b.is_sign_negative(), mul_digits(ra.digits, rb.digits), a.scale() + b.scale()};
    EXPECT_EQ(opt_text(a.checked_mul(b)), fit_ref(prod));

    int c = ref_cmp(ra, rb);
    auto ord = a <=> b;
    EXPECT_EQ(std::is_lt(ord), c < 0);
    EXPECT_EQ(std::is_eq(ord), c == 0);
    // Equal values with different scales must share a hash, or unordered containers would miss
    // them.
    if (c == 0) {
      EXPECT_EQ(a.hash(), b.hash());
    }

    // Text form round-trips exactly, scale included.
    auto back = Decimal::parse_plain(a.to_string());
    ASSERT_TRUE(std::holds_alternative<Decimal>(back));
    // Mantissa and scale are compared one by one because == ignores trailing zeros. The sign is
    // left out: the text of a negative zero does not carry it.
    EXPECT_EQ(std::get<Decimal>(back).mantissa(), a.mantissa());
    EXPECT_EQ(std::get<Decimal>(back).scale(), a.scale());
  }
}

// |a/b - q| <= half a unit in q's last place, ties to even, and no larger
// scale would have fit.
TEST(DecimalRandom, DivisionIsCorrectlyRounded) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 5000; ++i) {
    Decimal a = random_decimal(rng), b = random_decimal(rng);
    // A zero divisor has no quotient to measure; the table covers that case.
    if (b.is_zero()) continue;
    SCOPED_TRACE(a.to_string() + " / " + b.to_string());
    auto q = a.checked_div(b);
    // a * 10^(sb+t) vs q * b * 10^(sa): compare |a/b - q| scaled by 2*|b|*10^(sa+sb+t).
    Ref ra = to_ref(a), rb = to_ref(b);
    if (!q) {
      // Overflow only when |a/b| >= kMax + 1/2 (kMax is odd, so a tie rounds up):
      // 2 * |a| * 10^sb >= (2 * kMax + 1) * |b| * 10^sa.
      std::string lhs = mul_digits("2", strip(ra.digits + std::string(rb.scale, '0')));
      // Twice the maximum plus one: doubling both sides keeps the half in the bound a whole
      // number.
      std::string k2 = add_digits(add_digits(std::string(kMaxText), std::string(kMaxText)), "1");
      std::string bound = strip(mul_digits(k2, rb.digits) + std::string(ra.scale, '0'));
      EXPECT_GE(cmp_digits(lhs, bound), 0);
      continue;
    }
    Ref rq = to_ref(*q);
    uint32_t t = rq.scale;
    // Multiplying a/b and q by |b| * 10^(sa+t) turns both into whole numbers, and one unit of q's
    // last place becomes |b| * 10^sa. For 2/3 written as 0.7, exact is 20, approx is 21 and the
    // unit is 3; twice the difference is 2, within the unit, so 0.7 is right for one place.
    std::string exact = strip(ra.digits + std::string(rb.scale + t, '0'));
    std::string approx = strip(mul_digits(rq.digits, rb.digits) + std::string(ra.scale, '0'));
    std::string diff = cmp_digits(exact, approx) >= 0 ? sub_digits(exact, approx) : sub_digits(approx, exact);
    std::string twice = add_digits(diff, diff);
    std::string unit = strip(rb.digits + std::string(ra.scale, '0'));
    int c = cmp_digits(twice, unit);
    EXPECT_LE(c, 0);
    // Equality means an exact tie, where the last digit kept has to be even.
    if (c == 0) {
      EXPECT_EQ((rq.digits.back() - '0') % 2, 0);
    }
    if (diff != "0") {
      // An inexact quotient may stop short of 28 places only if one more digit would push the
      // mantissa, then about ten times as large, past the limit.
      EXPECT_TRUE(t == 28 || q->mantissa() > Decimal::kMaxMantissa / 10 - 1) << q->to_string();
    }
    // A quotient rounded to zero is left out, since is_negative is false for zero whatever the
    // operands' signs.
    if (!q->is_zero()) {
      EXPECT_EQ(q->is_negative(), a.is_negative() != b.is_negative());
    }
  }
}

}  // namespace
}  // namespace rr
