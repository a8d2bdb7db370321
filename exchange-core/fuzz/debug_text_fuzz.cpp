// Arbitrary bytes through the debug form of a text. The result must be valid
// UTF-8 between double quotes, show no code point that is not printable, and
// read back to the input whenever the input was valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rr/text.hpp"
#include "rr/records.hpp"
#include "unprintable_ranges.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "debug text invariant broken: %s\n", what);
  std::abort();
}

// Linear scan: an oracle apart from the binary search under test.
bool hidden(char32_t c) {
  for (const auto& r : rr::unprintable::kRanges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The text the debug form stands for.
std::string read_back(std::string_view shown) {
  if (shown.size() < 2 || shown.front() != '"' || shown.back() != '"') fail("not between double quotes");
  std::string out;
  size_t i = 1;
  const size_t end = shown.size() - 1;
  while (i < end) {
    const rr::Utf8Step st = rr::utf8_step(shown, i);
    if (!st.valid) fail("invalid UTF-8 in the output");
    const char32_t c = st.code_point;
    if (c == '"') fail("unescaped double quote");
    if (c != '\\') {
      if (hidden(c)) fail("unprintable code point shown raw");
      out.append(shown.substr(i, st.length));
      i += st.length;
      continue;
    }
    if (i + 1 >= end) fail("dangling backslash");
    const char e = shown[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 'u': {
        if (i >= end || shown[i] != '{') fail("\\u without a brace");
        const size_t close = shown.find('}', i);
        if (close == std::string_view::npos || close >= end || close == i + 1 || close > i + 7) fail("bad \\u{}");
        char32_t cp = 0;
        for (size_t k = i + 1; k < close; ++k) {
          const char h = shown[k];
          const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
          if (v < 0) fail("not lower-case hex in \\u{}");
          cp = cp * 16 + char32_t(v);
        }
        if (!hidden(cp) && cp != 0xFFFD) fail("printable code point escaped");
        put_utf8(out, cp);
        i = close + 1;
        break;
      }
      default: fail("unknown escape");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  bool valid = true;
  for (size_t i = 0; i < in.size() && valid;) {
    const rr::Utf8Step st = rr::utf8_step(in, i);
    valid = st.valid;
    i += st.length;
  }
  const std::string back = read_back(rr::debug_str(in));
  if (valid && back != in) fail("does not read back to the input");
  return 0;
}
