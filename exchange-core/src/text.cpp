#include "rr/text.hpp"

#include <fmt/format.h>

#include "rr/records.hpp"

namespace rr {

// ---- UTF-8 ------------------------------------------------------------------

Utf8Step utf8_step(std::string_view s, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return {0xFFFD, k, false};
    const unsigned char b = byte(pos + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return {0xFFFD, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// ---- white space ------------------------------------------------------------

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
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

// ---- decimals -------------------------------------------------------------

Result<Decimal> parse_decimal(std::string_view text) {
  // A text plain notation takes whole has nothing to trim: the common case
  // skips the trimming scan, and is read without a reason to hand back.
  if (Decimal d; d.assign_plain(text)) return d;
  const std::string_view trimmed = trim_unicode_white_space(text);
  auto plain = Decimal::parse_plain(trimmed);
  if (const Decimal* d = std::get_if<Decimal>(&plain)) return *d;
  std::string_view reason = std::get<std::string_view>(plain);
  if (trimmed.find_first_of("eE") != std::string_view::npos) {
    auto sci = Decimal::parse_scientific(trimmed);
    if (const Decimal* d = std::get_if<Decimal>(&sci)) return *d;
    reason = std::get<std::string_view>(sci);
  }
  // A number is shown by its first digits only, so the reason stays in view.
  constexpr size_t kShown = 64;
  if (text.size() <= kShown)
    return ExchangeError::deserialization(fmt::format("invalid decimal {}: {}", debug_str(text), reason));
  return ExchangeError::deserialization(fmt::format("invalid decimal {}...[cut: {} bytes in all]: {}",
                                                    debug_str(text.substr(0, kShown)), text.size(), reason));
}

Status parse_decimal(std::string_view text, Decimal& out) {
  if (out.assign_plain(text)) return {};
  RR_TRY(out, parse_decimal(text));
  return {};
}

std::string decimal_to_string(const Decimal& d) { return d.to_normalized_string(); }

}  // namespace rr
