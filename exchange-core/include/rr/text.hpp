#pragma once
// Reading text: UTF-8 steps, Unicode white space, and decimals from venue texts;
// and the short-text copy the request writers share.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "rr/decimal.hpp"
#include "rr/result.hpp"

namespace rr {

// Copies `s` to `to`; the end of the copy. A short text (most keys, venue
// words, amounts and separators a request is written from) is moved by two
// overlapping words inline rather than by a call.
inline char* copy_text(char* to, std::string_view s) {
  const size_t n = s.size();
  const char* from = s.data();
  const auto pair = [&]<class Word>(Word) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
  };
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else {
      pair(uint64_t{});
    }
  } else if (n >= 4) {
    pair(uint32_t{});
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
  return to + n;
}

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
// Equal when ASCII letters are compared without their case.
bool ascii_iequal(std::string_view a, std::string_view b);

// Trims Unicode white space, reads plain then scientific notation.
// Failure: Deserialization "invalid decimal {debug(text)}: {reason}", a text
// over 64 bytes shown by its first 64 and "...[cut: {size} bytes in all]".
Result<Decimal> parse_decimal(std::string_view text);
// As parse_decimal, into `out` (left as it was on failure): the value is
// written where it stays rather than copied out of a result.
Status parse_decimal(std::string_view text, Decimal& out);
// Normalised plain text (1.500 -> "1.5", 0 and -0 -> "0").
std::string decimal_to_string(const Decimal& d);

}  // namespace rr
