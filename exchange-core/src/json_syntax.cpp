// The strict syntax scanner: on the error path only, it names the first
// offending byte of a text whatever the fast readers happened to notice.
#include <algorithm>
#include <string>

#include "json_reading.hpp"
#include "rr/text.hpp"

namespace rr::json::reading {

std::string position_suffix(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

namespace {

int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::optional<Diagnosis> scan_string(std::string_view s, size_t& i) {
  const size_t n = s.size();
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  size_t j = i + 1;
  for (;;) {
    if (j >= n) return Diagnosis{"EOF while parsing a string", n};
    unsigned char c = u[j];
    if (c == '"') {
      i = j + 1;
      return std::nullopt;
    }
    if (c == '\\') {
      if (j + 1 >= n) return Diagnosis{"EOF while parsing a string", n};
      char e = s[j + 1];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        j += 2;
        continue;
      }
      if (e != 'u') return Diagnosis{"invalid escape", j};
      int cp = hex4(s, j + 2);
      if (cp < 0) return j + 6 > n ? Diagnosis{"EOF while parsing a string", n} : Diagnosis{"invalid escape", j};
      if (cp >= 0xDC00 && cp <= 0xDFFF) return Diagnosis{"lone trailing surrogate in hex escape", j};
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        int low = (j + 7 < n && s[j + 6] == '\\' && s[j + 7] == 'u') ? hex4(s, j + 8) : -1;
        if (low < 0xDC00 || low > 0xDFFF) return Diagnosis{"lone leading surrogate in hex escape", j};
        j += 12;
        continue;
      }
      j += 6;
      continue;
    }
    if (c < 0x20) return Diagnosis{"control character (\\u0000-\\u001F) found while parsing a string", j};
    if (c >= 0x80) {
      size_t len = detail::utf8_sequence(u + j, u + n);
      if (len == 0) return Diagnosis{"invalid UTF-8", j};
      j += len;
      continue;
    }
    ++j;
  }
}

// Whether a well-formed number token is too large for a double (an underflow
// to zero is fine).
bool overflows_double(std::string_view tok) {
  double d;
  auto r = std::from_chars(tok.data(), tok.data() + tok.size(), d);
  if (r.ec != std::errc::result_out_of_range) return false;
  size_t i = tok[0] == '-' ? 1 : 0;
  long long int_digits = 0, first_nonzero = -1, pos = 0;
  bool in_fraction = false;
  long long exp = 0;
  for (; i < tok.size(); ++i) {
    char c = tok[i];
    if (c == '.') {
      in_fraction = true;
    } else if (c == 'e' || c == 'E') {
      ++i;
      bool neg = false;
      if (tok[i] == '+' || tok[i] == '-') neg = tok[i++] == '-';
      for (; i < tok.size(); ++i) exp = std::min<long long>(exp * 10 + (tok[i] - '0'), 1000000000LL);
      if (neg) exp = -exp;
      break;
    } else {
      if (!in_fraction) ++int_digits;
      if (c != '0' && first_nonzero < 0) first_nonzero = pos;
      ++pos;
    }
  }
  if (first_nonzero < 0) return false;
  return int_digits - 1 - first_nonzero + exp > 0;
}

std::optional<Diagnosis> scan_number(std::string_view s, size_t& i) {
  size_t end = number_end(s, i);
  if (end == std::string_view::npos) return Diagnosis{"invalid number", i};
  if (overflows_double(s.substr(i, end - i))) return Diagnosis{"number out of range", i};
  i = end;
  return std::nullopt;
}

std::optional<Diagnosis> diagnose(std::string_view s) {
  enum State { kValue, kValueOrClose, kAfter, kKey, kKeyOrClose, kColon };
  const size_t n = s.size();
  size_t i = 0;
  std::string stack;
  State st = kValue;
  auto eof = [&]() {
    return Diagnosis{stack.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object", n};
  };
  for (;;) {
    while (i < n && is_blank(s[i])) ++i;
    switch (st) {
      case kValue:
      case kValueOrClose: {
        if (i == n) return stack.empty() ? Diagnosis{"expected value", n} : eof();
        char c = s[i];
        if (c == ']' && !stack.empty()) {
          if (st == kValue) return Diagnosis{"trailing comma", i};
          stack.pop_back();
          ++i;
          st = kAfter;
          continue;
        }
        if (c == '[' || c == '{') {
          if (stack.size() >= kMaxDepth) return Diagnosis{"recursion limit exceeded", i};
          stack.push_back(c);
          ++i;
          st = c == '[' ? kValueOrClose : kKeyOrClose;
          continue;
        }
        if (c == '"') {
          if (auto d = scan_string(s, i)) return d;
        } else if (c == '-' || is_digit(c)) {
          if (auto d = scan_number(s, i)) return d;
        } else if (s.substr(i, 4) == "true" || s.substr(i, 4) == "null") {
          i += 4;
        } else if (s.substr(i, 5) == "false") {
          i += 5;
        } else {
          return Diagnosis{"expected value", i};
        }
        st = kAfter;
        continue;
      }
      case kAfter: {
        if (stack.empty()) {
          if (i == n) return std::nullopt;
          return Diagnosis{"trailing characters", i};
        }
        if (i == n) return eof();
        char c = s[i];
        bool list = stack.back() == '[';
        if (c == ',') {
          ++i;
          st = list ? kValue : kKey;
        } else if (c == (list ? ']' : '}')) {
          stack.pop_back();
          ++i;
        } else {
          return Diagnosis{list ? "expected `,` or `]`" : "expected `,` or `}`", i};
        }
        continue;
      }
      case kKey:
      case kKeyOrClose: {
        if (i == n) return eof();
        if (s[i] == '}') {
          if (st == kKey) return Diagnosis{"trailing comma", i};
          stack.pop_back();
          ++i;
          st = kAfter;
          continue;
        }
        if (s[i] != '"') return Diagnosis{"key must be a string", i};
        if (auto d = scan_string(s, i)) return d;
        st = kColon;
        continue;
      }
      case kColon: {
        if (i == n) return eof();
        if (s[i] != ':') return Diagnosis{"expected `:`", i};
        ++i;
        st = kValue;
        continue;
      }
    }
  }
}

}  // namespace rr::json::reading
