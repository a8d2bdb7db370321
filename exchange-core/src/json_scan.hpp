// The word scan shared by the reader's string stepping and the writer's
// quoting: both stop at the same bytes, so they find them the same way.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace rr::json::detail {

#if defined(__SSE2__)
// Bit k set where p[k] (k < 16) is a quote, backslash, control byte or
// (while `ascii`) byte past ASCII.
inline unsigned plain_marks(const char* p, bool ascii) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  if (ascii) {
    // Flipping bit 1 turns the quote into 0x20 and keeps the control bytes
    // below it; compared as signed, bytes past ASCII fall below it too. One
    // comparison finds all three.
    const __m128i flipped = _mm_xor_si128(x, _mm_set1_epi8(0x02));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(backslash, _mm_cmpgt_epi8(_mm_set1_epi8(0x21), flipped))));
  }
  const __m128i control = _mm_set1_epi8(0x1f);
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  return unsigned(_mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(quote, backslash), _mm_cmpeq_epi8(_mm_max_epu8(x, control), control))));
}
#endif

// Where the run from text[j] of bytes that are no quote, backslash, control
// byte or (while `ascii`) byte past ASCII ends, found a word at a time; at
// most 7 bytes short of the end of the text, which the caller steps byte by
// byte.
inline size_t plain_run(std::string_view text, size_t j, bool ascii) {
  const size_t n = text.size();
#if defined(__SSE2__)
  for (; j + 16 <= n; j += 16) {
    const unsigned found = plain_marks(text.data() + j, ascii);
    if (found != 0) return j + size_t(std::countr_zero(found));
  }
  // The last sixteen bytes of the text, those before j shifted out: exact
  // to the end without a byte loop.
  if (j < n && n >= 16) {
    const size_t base = n - 16;
    const unsigned found = plain_marks(text.data() + base, ascii) >> (j - base);
    return found != 0 ? j + size_t(std::countr_zero(found)) : n;
  }
#endif
  // Borrows only mark bytes after a true mark, so the lowest mark is exact.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  const uint64_t highs = ascii ? kHighs : 0;
  for (; j + 8 <= n; j += 8) {
    uint64_t x;
    std::memcpy(&x, text.data() + j, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    const uint64_t marks = below(x, 0x20) | below(x ^ (kOnes * '"'), 1) | below(x ^ (kOnes * '\\'), 1) | (x & highs);
    if (marks != 0) return j + size_t(std::countr_zero(marks)) / 8;
  }
  return j;
}

}  // namespace rr::json::detail
