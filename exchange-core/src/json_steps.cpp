// Stepping over the bytes of well-formed JSON: strings, numbers and whole
// values by the strict scanner's rules.
#include "json_steps.hpp"

#include <string_view>

namespace rr::json::reading {

bool short_number(std::string_view tok) {
  while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
  if (tok.empty() || tok.size() > 300) return false;
  bool integer = true;
  if (number_end(tok, 0, &integer) != tok.size()) return false;
  for (char c : tok)  // a plain loop: find_first_of calls memchr once per character
    if (c == 'e' || c == 'E') return false;
  return true;
}

bool step_plain_string(std::string_view text, size_t& i) {
  const size_t n = text.size();
  size_t j = i + 1;
  bool ascii = true;
  for (;;) {
    j = detail::plain_run(text, j, ascii);
    if (j >= n) return false;
    const auto c = static_cast<unsigned char>(text[j]);
    if (c == '"') break;
    if (c == '\\' || c < 0x20) return false;
    ascii &= c < 0x80;
    ++j;
  }
  if (!ascii) {
    size_t k = i;
    if (scan_string(text, k) || k != j + 1) return false;
  }
  i = j + 1;
  return true;
}

namespace {

// Whether a well-formed token of at most 300 characters whose exponent is
// written last surely fits a double: below 10^(length + exponent).
bool exponent_fits(std::string_view tok) {
  size_t k = tok.size();
  while (k > 0 && is_digit(tok[k - 1])) --k;
  if (tok.size() - k > 3) return false;
  if (k > 0 && tok[k - 1] == '-') return true;
  int exponent = 0;
  for (size_t d = k; d < tok.size(); ++d) exponent = exponent * 10 + (tok[d] - '0');
  return tok.size() + size_t(exponent) < 300;
}

}  // namespace

bool step_number(std::string_view text, size_t& i) {
  bool integer = true;
  bool exponent = false;
  const size_t end = number_end(text, i, &integer, &exponent);
  if (end == std::string_view::npos) return false;
  if (end - i > 300 || (exponent && !exponent_fits(text.substr(i, end - i)))) {
    size_t k = i;
    if (scan_number(text, k)) return false;
  }
  i = end;
  return true;
}

// Steps over one well-formed value at text[i] (the strict scanner's rules),

bool skip_strict(std::string_view text, size_t& i, size_t room) {
  const size_t n = text.size();
  if (i >= n) return false;
  const char c = text[i];
  if (c == '"') return step_plain_string(text, i) || !scan_string(text, i);
  if (c == '-' || is_digit(c)) return step_number(text, i);
  if (text.substr(i, 4) == "true" || text.substr(i, 4) == "null") {
    i += 4;
    return true;
  }
  if (text.substr(i, 5) == "false") {
    i += 5;
    return true;
  }
  if (c != '[' && c != '{') return false;
  if (room == 0) return false;
  const char close = c == '[' ? ']' : '}';
  auto blanks = [&] {
    while (i < n && is_blank(text[i])) ++i;
  };
  ++i;
  blanks();
  if (i < n && text[i] == close) {
    ++i;
    return true;
  }
  for (;;) {
    if (c == '{') {
      if (i >= n || text[i] != '"' || !(step_plain_string(text, i) || !scan_string(text, i))) return false;
      blanks();
      if (i >= n || text[i] != ':') return false;
      ++i;
      blanks();
    }
    if (!skip_strict(text, i, room - 1)) return false;
    blanks();
    if (i >= n) return false;
    if (text[i] == close) {
      ++i;
      return true;
    }
    if (text[i] != ',') return false;
    ++i;
    blanks();
  }
}

// The token of a scalar a field reads at text[i]: a string without escapes,

bool scan_scalar(std::string_view text, size_t& i) {
  const char c = text[i];
  if (c == '"') return step_plain_string(text, i);
  if (c == '-' || is_digit(c)) return step_number(text, i);
  if (c == '[' || c == '{') return false;
  return skip_strict(text, i, 0);
}

}  // namespace rr::json::reading
