// Stepping over the bytes of well-formed JSON by the strict scanner's rules,
// without a parse: what the readers from bytes and the message index walk
// with. The short common cases are inline; the rest is out of line.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json_reading.hpp"
#include "json_scan.hpp"

namespace rr::json::reading {

inline const char* skip_blanks(const char* p, const char* end) {
  while (p < end && is_blank(*p)) ++p;
  return p;
}

// Whether the next byte of `text` from i other than a blank is `c`, i moved
// past the blanks; venues send no blanks between tokens, so the first byte
// looked at mostly is.
inline bool next_is(std::string_view text, size_t& i, char c) {
  if (i < text.size() && text[i] == c) return true;
  while (i < text.size() && is_blank(text[i])) ++i;
  return i < text.size() && text[i] == c;
}

inline bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A number token in the JSON grammar that no double conversion can refuse: no
// exponent and too few digits to overflow.
bool short_number(std::string_view tok);

// A string token at text[i] without escapes or control characters, i moved
// past it; false for any other string. Only a text with bytes past ASCII
// goes through the scanner's UTF-8 check.
bool step_plain_string(std::string_view text, size_t& i);

// A number token at text[i] as the strict scanner takes it, i moved past it;
// the double conversion is only asked where it could overflow.
bool step_number(std::string_view text, size_t& i);

// Steps over one well-formed value at text[i] (the strict scanner's rules),
// containers at most `room` deep; false when it is not one.
bool skip_strict(std::string_view text, size_t& i, size_t room);

// The token of a scalar a field reads at text[i]: a string without escapes,
// a number a double holds, or a literal; false for anything else.
bool scan_scalar(std::string_view text, size_t& i);

// `step` over text from i through a copy of i: the caller's own position
// is then never taken by address, and stays in a register.
template <class Step>
[[gnu::always_inline]] inline bool stepped(std::string_view text, size_t& i, Step step) {
  size_t k = i;
  if (!step(text, k)) return false;
  i = k;
  return true;
}

// A string at text[i] as step_plain_string steps it, the usual short ASCII
// one ended by the word scan without a call.
[[gnu::always_inline]] inline bool step_plain_inline(std::string_view text, size_t& i) {
  size_t from = i + 1;
#if defined(__SSE2__)
  if (i + 17 <= text.size()) {
    const unsigned marks = detail::plain_marks(text.data() + from, true);
    if (marks != 0) {
      const size_t j = from + size_t(std::countr_zero(marks));
      if (text[j] != '"') return stepped(text, i, step_plain_string);
      i = j + 1;
      return true;
    }
    from += 16;
  }
#endif
  const size_t j = detail::plain_run(text, from, true);
  if (j < text.size() && text[j] == '"') {
    i = j + 1;
    return true;
  }
  return stepped(text, i, step_plain_string);
}

// Two bytes as one word, to compare them at once.
inline uint16_t word2(const char* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

// Four bytes as one word, to compare a literal at once.
inline uint32_t word4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// A scalar other than a string at text[i] as scan_scalar takes it, i moved
// past it: a short integer and the literals are ended here without a call,
// anything else (a fraction, an exponent, a leading zero, a long integer,
// the text's last bytes) goes through scan_scalar.
[[gnu::always_inline]] inline bool scan_other_inline(std::string_view text, size_t& i) {
  const size_t n = text.size();
  const char* const s = text.data();
  const char c = s[i];
#if defined(__SSE2__)
  if ((c == '-' || is_digit(c)) && i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned digits = unsigned(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)))));
    const size_t sign = c == '-' ? 1 : 0;
    const auto run = size_t(std::countr_zero(~(digits >> sign)));
    const size_t end = i + sign + run;
    // The byte after the digits is within the load while run < 16 - sign.
    if (run != 0 && run < 16 - sign && (run == 1 || s[i + sign] != '0') && s[end] != '.' && (s[end] | 0x20) != 'e') {
      i = end;
      return true;
    }
    return stepped(text, i, scan_scalar);
  }
#endif
  if (i + 4 <= n && !is_digit(c)) {
    const uint32_t w = word4(s + i);
    if (w == word4("true") || w == word4("null")) {
      i += 4;
      return true;
    }
    if (w == word4("fals") && i + 5 <= n && s[i + 4] == 'e') {
      i += 5;
      return true;
    }
  }
  return stepped(text, i, scan_scalar);
}

}  // namespace rr::json::reading
