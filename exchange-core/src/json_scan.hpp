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

// Where the run from text[j] of bytes that are no quote, backslash, control
// byte or (while `ascii`) byte past ASCII ends, found a word at a time; at
// most 7 bytes short of the end of the text, which the caller steps byte by
// byte.
inline size_t plain_run(std::string_view text, size_t j, bool ascii) {
  const size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
  for (; j + 16 <= n; j += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + j));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                       _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
    auto found = unsigned(_mm_movemask_epi8(marks));
    if (ascii) found |= unsigned(_mm_movemask_epi8(x));
    if (found != 0) return j + size_t(std::countr_zero(found));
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
