// Dynamic value accessors and the compact writer. Parsing is the typed
// record reader's (json_text_source.hpp), reading into a Value.
#include "rr/json.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json_scan.hpp"
#include "rr/text.hpp"

namespace rr::json {

namespace detail {

size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const Utf8Step step = utf8_step(std::string_view(reinterpret_cast<const char*>(p), size_t(end - p)), 0);
  return step.valid ? step.length : 0;
}

}  // namespace detail

const Value* Value::get(std::string_view key) const {
  const Object* o = as_object();
  if (o == nullptr) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

const Value* Value::at(size_t index) const {
  const Array* a = as_array();
  if (a == nullptr || index >= a->size()) return nullptr;
  return &(*a)[index];
}

std::optional<double> Value::number() const {
  if (auto p = as_int()) return double(*p);
  if (auto p = as_uint()) return double(*p);
  if (auto p = as_double()) return *p;
  return std::nullopt;
}

std::optional<int64_t> Value::to_i64() const {
  if (auto p = as_int()) return *p;
  if (auto p = as_uint(); p && *p <= uint64_t(INT64_MAX)) return int64_t(*p);
  return std::nullopt;
}

std::optional<uint64_t> Value::to_u64() const {
  if (auto p = as_uint()) return *p;
  if (auto p = as_int(); p && *p >= 0) return uint64_t(*p);
  return std::nullopt;
}

bool Value::operator==(const Value& o) const {
  if (is_integer() && o.is_integer()) {
    if (auto a = as_int(); a && *a < 0) return o.to_i64() == *a;
    return to_u64() == o.to_u64();
  }
  return v_ == o.v_;
}

namespace {

// Lays out the shortest round-trip digits: plain notation for decimal
// exponents in (-5, 16], an exponent without "+" or leading zeros outside.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, size_t(res.ptr - buf));  // [-]d[.ddd]e(+|-)dd
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  char digits[24];
  size_t n = 0;
  for (size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits[n++] = sci[i];
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  // value = 0.digits * 10^kk
  int kk = exp10 + 1;
  int len = int(n);
  std::string_view ds(digits, n);
  if (kk >= len && kk <= 16) {
    out += ds;
    out.append(size_t(kk - len), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += ds.substr(0, size_t(kk));
    out += '.';
    out += ds.substr(size_t(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(size_t(-kk), '0');
    out += ds;
  } else {
    out += ds[0];
    if (n > 1) {
      out += '.';
      out += ds.substr(1);
    }
    out += 'e';
    char eb[8];
    auto r = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, r.ptr);
  }
}

template <class I>
void write_integer(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += *v.as_bool() ? "true" : "false"; break;
    case Value::Type::Int: write_integer(out, *v.as_int()); break;
    case Value::Type::UInt: write_integer(out, *v.as_uint()); break;
    case Value::Type::Double: write_double(out, *v.as_double()); break;
    case Value::Type::String: quote_to(out, *v.as_string()); break;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      break;
    }
    case Value::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.as_object()) {
        if (!first) out += ',';
        first = false;
        quote_to(out, k);
        out += ':';
        write_value(out, e);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

namespace {

// How many bytes from the start of `s` go out as they are: printable ASCII
// other than a quote or a backslash.
size_t verbatim_prefix(std::string_view s) {
  size_t i = detail::plain_run(s, 0, true);
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
  }
  return i;
}

}  // namespace

bool quotes_verbatim(std::string_view s) { return verbatim_prefix(s) == s.size(); }

void quote_to(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts written (keys, venue words, amounts) need no escape: one append.
  const size_t verbatim = verbatim_prefix(s);
  if (verbatim == s.size()) {
    const size_t at = out.size();
    out.resize(at + s.size() + 2);
    char* to = out.data() + at;
    to[0] = '"';
    if (!s.empty()) std::memcpy(to + 1, s.data(), s.size());
    to[s.size() + 1] = '"';
    return;
  }
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + verbatim;
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  const auto* run = reinterpret_cast<const unsigned char*>(s.data());  // start of bytes still to copy verbatim
  while (p < end) {
    unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      size_t n = detail::utf8_sequence(p, end);
      if (n != 0) {
        p += n;
        continue;
      }
    }
    out.append(reinterpret_cast<const char*>(run), size_t(p - run));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
        }
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), size_t(p - run));
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  quote_to(out, s);
  return out;
}

void write_to(std::string& out, const Value& v) { write_value(out, v); }

std::string write(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

}  // namespace rr::json
