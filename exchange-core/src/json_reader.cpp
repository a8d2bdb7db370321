// Reading JSON: the dynamic parse and the typed record reader, both straight
// over simdjson On Demand. Syntax errors are re-diagnosed by a small strict
// scanner so every message names the first offending byte, whatever simdjson's
// lazy iteration happened to notice first.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "json_scan.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/text.hpp"

namespace rr::json {

namespace od = simdjson::ondemand;
using detail::depth_level_of;
using detail::FieldInfo;
using detail::MemberFn;
using detail::read_depth_levels;
using detail::ReadFn;
using detail::RecordInfo;
using simdjson::error_code;

namespace {

constexpr size_t kMaxDepth = 128;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

ExchangeError failure(std::string message) { return ExchangeError::deserialization(std::move(message)); }

// ---- strict syntax scanner (error path only) --------------------------------

struct Diagnosis {
  std::string message;
  size_t offset;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// A string token starting at s[i] == '"'; on success i is past the closing quote.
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

// End of the number token starting at s[i], or npos when it breaks the grammar;
// whether it has a fraction or an exponent, and an exponent, where asked.
size_t number_end(std::string_view s, size_t i, bool* integer = nullptr, bool* exponent = nullptr) {
  const size_t n = s.size();
  size_t j = i;
  if (integer != nullptr) *integer = true;
  if (j < n && s[j] == '-') ++j;
  if (j >= n || !is_digit(s[j])) return std::string_view::npos;
  if (s[j] == '0') {
    ++j;
    if (j < n && is_digit(s[j])) return std::string_view::npos;
  } else {
    while (j < n && is_digit(s[j])) ++j;
  }
  if (j < n && s[j] == '.') {
    if (integer != nullptr) *integer = false;
    ++j;
    if (j >= n || !is_digit(s[j])) return std::string_view::npos;
    while (j < n && is_digit(s[j])) ++j;
  }
  if (j < n && (s[j] == 'e' || s[j] == 'E')) {
    if (integer != nullptr) *integer = false;
    if (exponent != nullptr) *exponent = true;
    ++j;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j >= n || !is_digit(s[j])) return std::string_view::npos;
    while (j < n && is_digit(s[j])) ++j;
  }
  return j;
}

// A number as the Value would hold it, without building one.
struct Num {
  Value::Type type = Value::Type::UInt;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;

  Value value() const {
    if (type == Value::Type::Int) return Value(i);
    if (type == Value::Type::UInt) return Value(u);
    return Value(d);
  }
  static std::optional<Num> of(const Value& v) {
    if (const int64_t* p = v.as_int()) return Num{Value::Type::Int, *p, 0, 0};
    if (const uint64_t* p = v.as_uint()) return Num{Value::Type::UInt, 0, *p, 0};
    if (const double* p = v.as_double()) return Num{Value::Type::Double, 0, 0, *p};
    return std::nullopt;
  }
  double as_double() const { return type == Value::Type::Int ? double(i) : type == Value::Type::UInt ? double(u) : d; }
};

enum class Number { Ok, Invalid, OutOfRange };

// A whole number token as the Value holds it: negative integers signed, other
// integers unsigned, "-0" as the double -0.0, integers beyond 64 bits and
// everything with a fraction or exponent as correctly rounded doubles.
// (simdjson 3.0.1 misreads some long mantissas, e.g. 1797693134862315800000e287
// as 0, so the conversion is done here.)
Number convert_number(std::string_view tok, Num& out) {
  bool integer = true;
  if (tok.empty() || number_end(tok, 0, &integer) != tok.size()) return Number::Invalid;
  const char* first = tok.data();
  const char* last = tok.data() + tok.size();
  if (integer) {
    if (tok[0] == '-') {
      int64_t v;
      if (std::from_chars(first, last, v).ec == std::errc{}) {
        out = v == 0 ? Num{Value::Type::Double, 0, 0, -0.0} : Num{Value::Type::Int, v, 0, 0};
        return Number::Ok;
      }
    } else {
      uint64_t v;
      if (std::from_chars(first, last, v).ec == std::errc{}) {
        out = Num{Value::Type::UInt, 0, v, 0};
        return Number::Ok;
      }
    }
  }
  double d;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc{}) {
    out = Num{Value::Type::Double, 0, 0, d};
    return Number::Ok;
  }
  if (r.ec != std::errc::result_out_of_range) return Number::Invalid;
  if (overflows_double(tok)) return Number::OutOfRange;
  out = Num{Value::Type::Double, 0, 0, tok[0] == '-' ? -0.0 : 0.0};
  return Number::Ok;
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

// ---- shared descriptions ------------------------------------------------------

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::Int:
    case Value::Type::UInt: return "integer `" + write(v) + "`";
    case Value::Type::Double: return "floating point `" + write(v) + "`";
    case Value::Type::String: return "string " + quote(*v.as_string());
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::optional<std::string> to_signed(const Num& n, int64_t& out, int64_t lo, int64_t hi, const char* expected) {
  if (n.type == Value::Type::Int) {
    if (n.i >= lo && n.i <= hi) {
      out = n.i;
      return std::nullopt;
    }
  } else if (n.type == Value::Type::UInt) {
    if (hi >= 0 && n.u <= uint64_t(hi)) {
      out = int64_t(n.u);
      return std::nullopt;
    }
  } else {
    return invalid_type(n.value(), expected);
  }
  return "invalid value: integer `" + write(n.value()) + "`, expected " + expected;
}

std::optional<std::string> to_unsigned(const Num& n, uint64_t& out, uint64_t hi, const char* expected) {
  if (n.type == Value::Type::UInt) {
    if (n.u <= hi) {
      out = n.u;
      return std::nullopt;
    }
  } else if (n.type == Value::Type::Int) {
    // A hand-built Value may hold a non-negative count as signed.
    if (n.i >= 0 && uint64_t(n.i) <= hi) {
      out = uint64_t(n.i);
      return std::nullopt;
    }
  } else {
    return invalid_type(n.value(), expected);
  }
  return "invalid value: integer `" + write(n.value()) + "`, expected " + expected;
}

// An integer as i64 and as u64, each where it fits; a double as neither.
void integer_readings(const Num& n, std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) {
  as_signed.reset();
  as_unsigned.reset();
  if (n.type == Value::Type::Int) {
    as_signed = n.i;
    if (n.i >= 0) as_unsigned = uint64_t(n.i);
  } else if (n.type == Value::Type::UInt) {
    as_unsigned = n.u;
    if (n.u <= uint64_t(std::numeric_limits<int64_t>::max())) as_signed = int64_t(n.u);
  }
}

std::string struct_expectation(const RecordInfo& info) { return "struct " + std::string(info.name); }

std::string length_expectation(const RecordInfo& info) {
  return "struct " + std::string(info.name) + " with " + std::to_string(info.count) +
         (info.count == 1 ? " element" : " elements");
}

// Whether two member names are equal: names are short, and comparing them
// here costs less than a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 4) {
    for (size_t k = 0; k < n; ++k)
      if (a[k] != b[k]) return false;
    return true;
  }
  if (n <= 8) {
    // The first and the last four bytes, overlapping where shorter.
    uint32_t x = 0, y = 0, u = 0, v = 0;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    std::memcpy(&u, a.data() + n - 4, 4);
    std::memcpy(&v, b.data() + n - 4, 4);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  uint64_t x = 0, y = 0;
  for (size_t k = 0; k + 8 <= n; k += 8) {
    std::memcpy(&x, a.data() + k, 8);
    std::memcpy(&y, b.data() + k, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a.data() + n - 8, 8);
  std::memcpy(&y, b.data() + n - 8, 8);
  return x == y;
}

// The index of the field named `key` (by key or alias), -1 for none. Kept
// inline: a wide reply looks up every key it holds.
[[gnu::always_inline]] inline int find_field(const RecordInfo& info, std::string_view key) {
  if ((info.lengths & detail::length_bit(key.size())) == 0) return -1;
  for (uint32_t i = detail::key_hash(key) & info.mask;; i = (i + 1) & info.mask) {
    const uint16_t slot = info.slots[i];
    if (slot == detail::kEmptySlot) return -1;
    const FieldInfo& f = info.fields[slot & 0xFF];
    const uint32_t name = slot >> 8;
    if (same_key(name == 0 ? f.key : f.aliases[name - 1], key)) return int(slot & 0xFF);
  }
}

Status decimal_from(std::string_view text, Decimal& out) {
  Result<Decimal> d = parse_decimal(text);
  if (!d.ok()) return std::move(d).error();
  out = *d;
  return {};
}

// ---- over a parsed Value ---------------------------------------------------

const Value kNull;

class TreeSource final : public detail::Source {
 public:
  TreeSource(const Value* root, std::string suffix) : cur_(root), suffix_(std::move(suffix)) {}

  Status kind(Kind& out) override {
    switch (cur_->type()) {
      case Value::Type::Null: out = Kind::Null; break;
      case Value::Type::Bool: out = Kind::Bool; break;
      case Value::Type::Int:
      case Value::Type::UInt:
      case Value::Type::Double: out = Kind::Number; break;
      case Value::Type::String: out = Kind::String; break;
      case Value::Type::Array: out = Kind::Array; break;
      case Value::Type::Object: out = Kind::Object; break;
    }
    return {};
  }
  Status skip() override { return {}; }
  Status read_integer(std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) override {
    auto n = Num::of(*cur_);
    if (!n) return fail(invalid_type(*cur_, "a number"));
    integer_readings(*n, as_signed, as_unsigned);
    return {};
  }

  Status read_string(std::string& out) override {
    const std::string* s = cur_->as_string();
    if (s == nullptr) return fail(invalid_type(*cur_, "a string"));
    out = *s;
    return {};
  }
  Status read_text(std::string_view& out) override {
    const std::string* s = cur_->as_string();
    if (s == nullptr) return fail(invalid_type(*cur_, "a string"));
    out = *s;
    return {};
  }
  Status read_signed(int64_t& out, int64_t lo, int64_t hi, const char* expected) override {
    auto n = Num::of(*cur_);
    if (!n) return fail(invalid_type(*cur_, expected));
    if (auto m = to_signed(*n, out, lo, hi, expected)) return fail(std::move(*m));
    return {};
  }
  Status read_unsigned(uint64_t& out, uint64_t hi, const char* expected) override {
    auto n = Num::of(*cur_);
    if (!n) return fail(invalid_type(*cur_, expected));
    if (auto m = to_unsigned(*n, out, hi, expected)) return fail(std::move(*m));
    return {};
  }
  Status read_double(double& out) override {
    auto d = cur_->number();
    if (!d) return fail(invalid_type(*cur_, "f64"));
    out = *d;
    return {};
  }
  Status read_bool(bool& out) override {
    const bool* b = cur_->as_bool();
    if (b == nullptr) return fail(invalid_type(*cur_, "a boolean"));
    out = *b;
    return {};
  }
  Status read_decimal(Decimal& out) override {
    const std::string* s = cur_->as_string();
    if (s == nullptr) return fail(invalid_type(*cur_, "a string"));
    return decimal_from(*s, out);
  }
  Status read_value(Value& out) override {
    out = *cur_;
    return {};
  }
  Status read_level(BookLevel& out) override {
    const Array* a = cur_->as_array();
    if (a == nullptr) return fail(invalid_type(*cur_, "an array of length 2"));
    if (depth_ + 1 > kMaxDepth) return fail("recursion limit exceeded");
    for (size_t i = 0; i < a->size() && i < 2; ++i)
      if (!(*a)[i].is_string()) return fail(invalid_type((*a)[i], "a string"));
    if (a->size() < 2) return fail("invalid length " + std::to_string(a->size()) + ", expected an array of length 2");
    if (a->size() > 2)
      return fail("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array");
    RR_TRY_STATUS(decimal_from(*(*a)[0].as_string(), out.price));
    return decimal_from(*(*a)[1].as_string(), out.quantity);
  }
  Status read_levels(std::vector<BookLevel>& out) override {
    const Array* a = cur_->as_array();
    if (a == nullptr) return fail(invalid_type(*cur_, "a sequence"));
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    out.clear();
    out.reserve(a->size());
    for (const Value& level : *a) {
      cur_ = &level;
      RR_TRY_STATUS(read_level(out.emplace_back()));
    }
    --depth_;
    return {};
  }
  Status read_depth(DepthLevels& out, bool numbers) override { return read_depth_levels(*this, out, numbers); }
  Status scan_keyed_levels(const detail::LevelKeys&, std::vector<BookLevel>&, std::vector<BookLevel>&,
                           bool& scanned) override {
    scanned = false;  // read element by element
    return {};
  }
  Status read_loose(Loose& out) override {
    const Value& v = *cur_;
    out.elements.clear();
    switch (v.type()) {
      case Value::Type::Null:
        out.kind = Loose::Kind::Null;
        out.text = "null";
        return {};
      case Value::Type::Bool:
        out.kind = Loose::Kind::Bool;
        out.text = *v.as_bool() ? "true" : "false";
        return {};
      case Value::Type::Int:
      case Value::Type::UInt:
      case Value::Type::Double:
        out.kind = Loose::Kind::Number;
        out.text = write(v);
        return {};
      case Value::Type::String:
        out.kind = Loose::Kind::String;
        out.text = *v.as_string();
        return {};
      case Value::Type::Object:
        out.kind = Loose::Kind::Object;
        out.text = write(v);
        return {};
      case Value::Type::Array: break;
    }
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    out.kind = Loose::Kind::Array;
    out.text.clear();
    for (const Value& e : *v.as_array()) {
      cur_ = &e;
      RR_TRY_STATUS(read_loose(out.elements.emplace_back()));
    }
    --depth_;
    return {};
  }
  Status read_members(void* ctx, MemberFn member) override {
    const Object* o = cur_->as_object();
    if (o == nullptr) return fail(invalid_type(*cur_, "a map"));
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    for (const auto& [key, value] : *o) {
      cur_ = &value;
      RR_TRY_STATUS(member(*this, ctx, key));
    }
    --depth_;
    return {};
  }
  Status read_seq(void* ctx, ReadFn element) override {
    const Array* a = cur_->as_array();
    if (a == nullptr) return fail(invalid_type(*cur_, "a sequence"));
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    for (const Value& e : *a) {
      cur_ = &e;
      RR_TRY_STATUS(element(*this, ctx));
    }
    --depth_;
    return {};
  }
  Status read_record(const RecordInfo& info, void* obj) override {
    if (const Object* o = cur_->as_object()) {
      if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
      uint64_t seen = 0;
      for (const auto& [key, value] : *o) {
        int idx = find_field(info, key);
        if (idx < 0) continue;
        const FieldInfo& f = info.fields[idx];
        if (seen & (uint64_t(1) << idx)) return fail("duplicate field `" + std::string(f.key) + "`");
        seen |= uint64_t(1) << idx;
        cur_ = &value;
        RR_TRY_STATUS(f.read(*this, obj));
      }
      for (uint32_t i = 0; i < info.count; ++i) {
        if (seen & (uint64_t(1) << i)) continue;
        const FieldInfo& f = info.fields[i];
        if (f.required) return fail("missing field `" + std::string(f.key) + "`");
        f.absent(obj);
      }
      --depth_;
      return {};
    }
    if (const Array* a = cur_->as_array()) {
      if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
      uint32_t i = 0;
      for (; i < info.count && i < a->size(); ++i) {
        cur_ = &(*a)[i];
        RR_TRY_STATUS(info.fields[i].read(*this, obj));
      }
      for (uint32_t k = i; k < info.count; ++k) {
        const FieldInfo& f = info.fields[k];
        if (f.required) return fail("invalid length " + std::to_string(k) + ", expected " + length_expectation(info));
        f.absent(obj);
      }
      if (a->size() > info.count)
        return fail("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array");
      --depth_;
      return {};
    }
    return fail(invalid_type(*cur_, struct_expectation(info)));
  }
  bool take_null() override { return cur_->is_null(); }
  size_t element_hint() override {
    const Array* a = cur_->as_array();
    return a != nullptr ? a->size() : 0;
  }

 private:
  ExchangeError fail(std::string message) { return failure(std::move(message) + suffix_); }

  const Value* cur_;
  std::string suffix_;  // a root scalar read from text keeps its position
  size_t depth_ = 0;
};

// ---- over text ---------------------------------------------------------------

// simdjson needs padding after the bytes; each thread keeps one parser and one
// padded buffer.
struct Workspace {
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  bool busy = false;
};

class Lease {
 public:
  explicit Lease(std::string_view text) {
    acquire();
    size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (ws_->capacity < need) {
      size_t cap = std::max(need, std::max<size_t>(ws_->capacity * 2, 4096));
      ws_->buffer.reset(new char[cap]);
      ws_->capacity = cap;
    }
    if (!text.empty()) std::memcpy(ws_->buffer.get(), text.data(), text.size());
    std::memset(ws_->buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    data_ = ws_->buffer.get();
    size_ = text.size();
    room_ = ws_->capacity;
  }
  // The padding goes into the body's own spare room (made once when short),
  // so a reply is parsed where it lies instead of in a copy.
  explicit Lease(std::string& body) {
    acquire();
    const size_t size = body.size();
    body.reserve(size + simdjson::SIMDJSON_PADDING);
    body.append(simdjson::SIMDJSON_PADDING, '\0');
    body.resize(size);
    data_ = body.data();
    size_ = size;
    room_ = size + simdjson::SIMDJSON_PADDING;
  }
  ~Lease() {
    ws_->busy = false;
    // One huge body should not pin memory for good.
    if (ws_->capacity > kKeepBytes) {
      ws_->buffer.reset();
      ws_->capacity = 0;
    }
    if (ws_->parser.capacity() > kKeepBytes) ws_->parser = od::parser{};
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  std::string_view text() const { return {data_, size_}; }
  simdjson::simdjson_result<od::document> iterate() {
    if (ws_->parser.capacity() < size_) {
      size_t cap = std::max<size_t>(ws_->parser.capacity() * 2, 4096);
      cap = std::max(size_, std::min(cap, ws_->parser.max_capacity()));
      if (ws_->parser.allocate(cap) != simdjson::SUCCESS) return simdjson::MEMALLOC;
    }
    return ws_->parser.iterate(data_, size_, room_);
  }

 private:
  void acquire() {
    thread_local Workspace tls;
    ws_ = &tls;
    if (ws_->busy) {
      own_ = std::make_unique<Workspace>();
      ws_ = own_.get();
    }
    ws_->busy = true;
  }

  static constexpr size_t kKeepBytes = size_t(4) << 20;
  Workspace* ws_ = nullptr;
  std::unique_ptr<Workspace> own_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

// Numbers are converted from their token; the parent's iteration steps over
// the token, which simdjson never has to parse.
error_code number_value(od::value& v, Num& out) {
  std::string_view tok = v.raw_json_token();
  while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
  return convert_number(tok, out) == Number::Ok ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
}

// A string token with nothing to unescape or refuse (no backslash, no control
// character): simdjson would only copy it, so a value skipped over is checked
// without unescaping it.
bool plain_string(std::string_view tok) {
  while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
  if (tok.size() < 2 || tok.front() != '"' || tok.back() != '"') return false;
  for (size_t i = 1; i + 1 < tok.size(); ++i) {
    const auto c = static_cast<unsigned char>(tok[i]);
    if (c == '\\' || c < 0x20) return false;
  }
  return true;
}

// A number token in the JSON grammar that no double conversion can refuse: no
// exponent and too few digits to overflow.
bool short_number(std::string_view tok) {
  while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
  if (tok.empty() || tok.size() > 300) return false;
  bool integer = true;
  if (number_end(tok, 0, &integer) != tok.size()) return false;
  for (char c : tok)  // a plain loop: find_first_of calls memchr once per character
    if (c == 'e' || c == 'E') return false;
  return true;
}

// Any scalar into a Value (for the dynamic value and for messages).
error_code scalar_value(od::value& v, od::json_type t, Value& out) {
  switch (t) {
    case od::json_type::string: {
      std::string_view s;
      if (error_code e = v.get_string().get(s)) return e;
      out = Value(s);
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      Num n;
      if (error_code e = number_value(v, n)) return e;
      out = n.value();
      return simdjson::SUCCESS;
    }
    case od::json_type::boolean: {
      bool b;
      if (error_code e = v.get_bool().get(b)) return e;
      out = Value(b);
      return simdjson::SUCCESS;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (error_code e = v.is_null().get(is_null)) return e;
      if (!is_null) return simdjson::N_ATOM_ERROR;
      out = Value();
      return simdjson::SUCCESS;
    }
    default: return simdjson::INCORRECT_TYPE;
  }
}

// An array element's value; simdjson's get() is for rvalues only.
error_code element_value(simdjson::simdjson_result<od::value>& element, od::value& out) {
  return std::move(element).get(out);  // NOLINT(performance-move-const-arg)
}

// ---- depth lists in their common form ---------------------------------------
//
// A book is mostly [["price","qty"],...]: scanned straight from the bytes,
// each decimal read in the same pass. Anything out of the common form
// (escapes, odd types, malformed text) makes the scan give up, and the full
// reader takes the list from the start.

const char* skip_blanks(const char* p, const char* end) {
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

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A JSON number's token; false when it is not one.
bool scan_number(const char*& p, const char* end, std::string_view& token) {
  const char* begin = p;
  while (p < end && number_char(*p)) ++p;
  token = std::string_view(begin, size_t(p - begin));
  Num checked;
  return !token.empty() && convert_number(token, checked) == Number::Ok;
}

// A price or quantity written as most are: at most 19 digits with at most
// one point among them, as a string's whole text or (where numbers are
// taken) as a number, made into the decimal in the same pass, p moved past
// it. False, p unmoved, for any other form. Inlined, and one body for each
// of the two forms: a call or a test of the form per decimal costs a list's
// level a tenth more.
template <bool Quoted>
[[gnu::always_inline]] inline bool common_decimal_as(const char*& p, const char* end, Decimal& out) {
  const char* const begin = p + (Quoted ? 1 : 0);
  const char* q = begin;
  uint64_t mantissa = 0;  // wraps only past 19 digits, refused below
  for (unsigned d; q < end && (d = unsigned(*q) - unsigned('0')) < 10; ++q) mantissa = mantissa * 10 + d;
  const char* const point = q;
  if (q < end && *q == '.')
    for (unsigned d; ++q < end && (d = unsigned(*q) - unsigned('0')) < 10;) mantissa = mantissa * 10 + d;
  const bool pointed = q != point;
  const size_t digits = size_t(q - begin) - (pointed ? 1 : 0);
  if (digits - 1 >= 19) return false;  // none, or more than a word holds
  if constexpr (Quoted) {
    // A point first or last reads as the decimal parser reads it.
    if (q == end || *q != '"') return false;
  } else if ((pointed && (point == begin || point + 1 == q)) || (*begin == '0' && point != begin + 1 && digits > 1) ||
             (q < end && number_char(*q))) {
    return false;  // no JSON number, or one with an exponent or sign
  }
  if (!out.assign_parts(mantissa, pointed ? uint32_t(q - point - 1) : 0U, false)) return false;
  p = q + (Quoted ? 1 : 0);
  return true;
}

[[gnu::always_inline]] inline bool common_decimal(const char*& p, const char* end, bool numbers, Decimal& out) {
  if (*p == '"') return common_decimal_as<true>(p, end, out);
  return numbers && common_decimal_as<false>(p, end, out);
}

// A price or quantity out of the common form: a string of decimal
// characters, or a number where those are taken. Kept out of line so that
// the common form's reading needs no stack frame.
[[gnu::noinline]] bool scan_other_decimal(const char*& p, const char* end, bool numbers, Decimal& out) {
  std::string_view text;
  if (*p == '"') {
    const char* begin = ++p;
    // Anything else of decimal characters (a sign, an exponent, long digits)
    // takes the decimal parser.
    for (; p < end && *p != '"'; ++p)
      if (!number_char(*p)) return false;
    if (p == end) return false;
    text = std::string_view(begin, size_t(p - begin));
    ++p;
  } else if (numbers) {
    const char* begin = p;
    while (p < end && number_char(*p)) ++p;
    text = std::string_view(begin, size_t(p - begin));
    // Only a number a double could refuse is converted as a check; the
    // decimal is read once, from the number's own text, below.
    Num checked;
    if (!short_number(text) && (text.empty() || convert_number(text, checked) != Number::Ok)) return false;
  } else {
    return false;
  }
  Result<Decimal> d = parse_decimal(text);
  if (!d.ok()) return false;
  out = *d;
  return true;
}

// A price or quantity: a string of decimal characters, or a number where
// those are taken.
bool scan_decimal(const char*& p, const char* end, bool numbers, Decimal& out) {
  return common_decimal(p, end, numbers, out) || scan_other_decimal(p, end, numbers, out);
}

// An element past the second, only checked: a plain ASCII string or a number.
bool scan_extra(const char*& p, const char* end) {
  if (*p == '"') {
    for (++p; p < end && *p != '"'; ++p)
      if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) >= 0x80) return false;
    if (p == end) return false;
    ++p;
    return true;
  }
  std::string_view token;
  return scan_number(p, end, token);
}

// The elements of the array whose '[' is at `p`, counted over its bytes
// (strings stepped over whole), so that a list read into a vector is
// allocated once; malformed text gives some count, which the read then fails.
// At most one per six bytes (a level's least text, "[1,1],"), so that a list
// of tiny elements never reserves far more than it can fill.
size_t count_elements(const char* p, const char* end) {
  if (p == end || *p != '[') return 0;
  const char* const first = p;
  size_t depth = 0, commas = 0;
  bool any = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '"') {
      any = true;
      for (++p; p < end && *p != '"'; ++p)
        if (*p == '\\') ++p;
    } else if (c == '[' || c == '{') {
      any |= depth == 1;
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) break;
    } else if (depth == 1) {
      if (c == ',')
        ++commas;
      else if (!is_blank(c))
        any = true;
    }
  }
  if (!any) return 0;
  return std::min(commas + 1, size_t(p - first + 1) / 6);
}

// A stream message's levels are scanned into a buffer kept by the thread and
// copied once into a vector of their exact size: no count over the text and
// no growth. A list longer than the buffer (a REST book, up to tens of MB) is
// counted once so that its vector is still allocated once.
constexpr size_t kScratchLevels = 1024;

// One list's levels, gathered in one of the thread's buffers until it holds
// kScratchLevels, then straight in `out` with room made once for the rest;
// finish() appends what the buffer still holds.
class GatheredLevels {
 public:
  GatheredLevels(std::vector<BookLevel>& out, size_t buffer) : out_(out), sink_(&buffers()[buffer]) { sink_->clear(); }
  // `room` says, once the buffer is full, how many levels to make room for.
  // Inlined: the scans push every level, and the keyed one is too large for
  // the compiler to inline it there by itself.
  template <class Room>
  [[gnu::always_inline]] void push(const BookLevel& level, Room&& room) {
    if (sink_ != &out_ && sink_->size() == kScratchLevels) {
      out_.reserve(out_.size() + room());
      out_.insert(out_.end(), sink_->begin(), sink_->end());
      sink_ = &out_;
    }
    sink_->push_back(level);
  }
  void finish() {
    if (sink_ != &out_) out_.insert(out_.end(), sink_->begin(), sink_->end());
  }

 private:
  static std::array<std::vector<BookLevel>, 2>& buffers() {
    thread_local std::array<std::vector<BookLevel>, 2> kept;
    return kept;
  }
  std::vector<BookLevel>& out_;
  std::vector<BookLevel>* sink_;
};

// The levels of the list starting at `p` ('['), `stop` set past its closing
// bracket; false, with `out` cleared, when the list is not in the common form.
bool scan_depth(const char* p, const char* end, bool numbers, std::vector<BookLevel>& out,
                const char** stop = nullptr) {
  const char* const list = p;
  out.clear();
  GatheredLevels gathered(out, 0);
  p = skip_blanks(p + 1, end);
  if (p < end && *p == ']') {
    if (stop != nullptr) *stop = p + 1;
    return true;
  }
  for (;;) {
    if (p == end || *p != '[') break;
    p = skip_blanks(p + 1, end);
    BookLevel level;
    if (p == end || !scan_decimal(p, end, numbers, level.price)) break;
    p = skip_blanks(p, end);
    if (p == end || *p != ',') break;
    p = skip_blanks(p + 1, end);
    if (p == end || !scan_decimal(p, end, numbers, level.quantity)) break;
    p = skip_blanks(p, end);
    bool extras_ok = true;
    while (extras_ok && p < end && *p == ',') {
      p = skip_blanks(p + 1, end);
      extras_ok = p < end && scan_extra(p, end);
      p = skip_blanks(p, end);
    }
    if (!extras_ok || p == end || *p != ']') break;
    gathered.push(level, [&] { return count_elements(list, end); });
    p = skip_blanks(p + 1, end);
    if (p == end) break;
    if (*p == ']') {
      gathered.finish();
      if (stop != nullptr) *stop = p + 1;
      return true;
    }
    if (*p != ',') break;
    p = skip_blanks(p + 1, end);
  }
  out.clear();
  return false;
}

// ---- flat records in their common form -----------------------------------------
//
// A record whose fields are all scalars is mostly an object of plain strings
// and numbers: its members are walked straight from the bytes, undeclared
// values checked by the strict scanner, declared ones read through a source
// over their token. Anything else (escapes in a key or a read value, a
// container where a field is, any failure) gives up, and the full reader
// reads the object from its start, with its own failures and positions.

// One scalar token (a string without escapes, a number, true, false, null).
class ScalarSource final : public detail::Source {
 public:
  std::string_view tok;

  Status kind(Kind& out) override {
    switch (tok[0]) {
      case '"': out = Kind::String; break;
      case 't':
      case 'f': out = Kind::Bool; break;
      case 'n': out = Kind::Null; break;
      default: out = Kind::Number; break;
    }
    return {};
  }
  Status skip() override { return {}; }
  Status read_integer(std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) override {
    Num n;
    RR_TRY_STATUS(number(n));
    integer_readings(n, as_signed, as_unsigned);
    return {};
  }
  Status read_string(std::string& out) override {
    if (!is_string()) return give_up();
    out.assign(tok.data() + 1, tok.size() - 2);
    return {};
  }
  Status read_text(std::string_view& out) override {
    if (!is_string()) return give_up();
    out = inner();
    return {};
  }
  Status read_signed(int64_t& out, int64_t lo, int64_t hi, const char* expected) override {
    Num n;
    RR_TRY_STATUS(number(n));
    if (to_signed(n, out, lo, hi, expected)) return give_up();
    return {};
  }
  Status read_unsigned(uint64_t& out, uint64_t hi, const char* expected) override {
    Num n;
    RR_TRY_STATUS(number(n));
    if (to_unsigned(n, out, hi, expected)) return give_up();
    return {};
  }
  Status read_double(double& out) override {
    Num n;
    RR_TRY_STATUS(number(n));
    out = n.as_double();
    return {};
  }
  Status read_bool(bool& out) override {
    if (tok[0] != 't' && tok[0] != 'f') return give_up();
    out = tok[0] == 't';
    return {};
  }
  Status read_decimal(Decimal& out) override {
    if (!is_string()) return give_up();
    return decimal_from(inner(), out);
  }
  Status read_value(Value& out) override {
    switch (tok[0]) {
      case '"': out = Value(inner()); return {};
      case 't':
      case 'f': out = Value(tok[0] == 't'); return {};
      case 'n': out = Value(); return {};
      default: {
        Num n;
        RR_TRY_STATUS(number(n));
        out = n.value();
        return {};
      }
    }
  }
  Status read_level(BookLevel&) override { return give_up(); }
  Status read_levels(std::vector<BookLevel>&) override { return give_up(); }
  Status read_depth(DepthLevels& out, bool) override {
    out = DepthLevels{};  // not a list
    return {};
  }
  Status scan_keyed_levels(const detail::LevelKeys&, std::vector<BookLevel>&, std::vector<BookLevel>&,
                           bool& scanned) override {
    scanned = false;  // read element by element
    return {};
  }
  Status read_loose(Loose& out) override {
    out.elements.clear();
    switch (tok[0]) {
      case '"':
        out.kind = Loose::Kind::String;
        out.text.assign(inner());
        return {};
      case 't':
      case 'f': out.kind = Loose::Kind::Bool; break;
      case 'n': out.kind = Loose::Kind::Null; break;
      default: out.kind = Loose::Kind::Number; break;
    }
    out.text.assign(tok);
    return {};
  }
  Status read_seq(void*, ReadFn) override { return give_up(); }
  Status read_members(void*, MemberFn) override { return give_up(); }
  Status read_record(const RecordInfo&, void*) override { return give_up(); }
  bool take_null() override { return tok[0] == 'n'; }

 private:
  static ExchangeError give_up() { return failure("not in the common form"); }
  bool is_string() const { return tok[0] == '"'; }
  std::string_view inner() const { return tok.substr(1, tok.size() - 2); }
  Status number(Num& out) {
    if (tok[0] != '-' && !is_digit(tok[0])) return give_up();
    if (convert_number(tok, out) != Number::Ok) return give_up();
    return {};
  }
};

// A string token at text[i] without escapes or control characters, i moved
// past it; false for any other string. Only a text with bytes past ASCII
// goes through the scanner's UTF-8 check.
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

// A number token at text[i] as the strict scanner takes it, i moved past it;
// the double conversion is only asked where it could overflow.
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
// containers at most `room` deep; false when it is not one.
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
// a number a double holds, or a literal; false for anything else.
bool scan_scalar(std::string_view text, size_t& i) {
  const char c = text[i];
  if (c == '"') return step_plain_string(text, i);
  if (c == '-' || is_digit(c)) return step_number(text, i);
  if (c == '[' || c == '{') return false;
  return skip_strict(text, i, 0);
}

// The fields a record was not given take their defaults; false where one of
// them is required.
bool apply_absent(const RecordInfo& info, void* obj, uint64_t seen) {
  const uint64_t all = info.count == 64 ? ~uint64_t(0) : (uint64_t(1) << info.count) - 1;
  const uint64_t missing = all & ~seen;
  for (uint64_t m = missing; m != 0; m &= m - 1)
    if (info.fields[std::countr_zero(m)].required) return false;
  for (uint64_t m = missing; m != 0; m &= m - 1) info.fields[std::countr_zero(m)].absent(obj);
  return true;
}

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

// The keys of the objects of a record last read on this thread, by their
// place in the object, with the field each names: replies of one kind list
// the same keys in the same order, so a key is mostly matched, with its
// closing quote and the colon after it, by comparing sixteen bytes, and is
// neither stepped over nor looked up. A match is the same plain key, so it
// names the same field.
class SeenKeys {
 public:
  // The keys of `info`, held until the object is read: a record read
  // meanwhile on the same slot (a member's reader could read one) finds
  // them held, and matches and keeps nothing.
  class Held {
   public:
    explicit Held(const RecordInfo& info) : keys_(&slot(info)) {
      if (keys_->held_) {
        keys_ = &none();
        return;
      }
      keys_->held_ = true;
      if (keys_->info_ != &info) {
        keys_->info_ = &info;
        keys_->count_ = 0;
      }
    }
    ~Held() { keys_->held_ = false; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    SeenKeys* operator->() const { return keys_; }

   private:
    SeenKeys* keys_;
  };

  // The field the key at p (after its opening quote) names, where it is the
  // key at `place` of the last object, its size set; the `room` bytes at p
  // are text, at least sixteen.
  [[gnu::always_inline]] bool match(uint32_t place, const char* p, size_t room, size_t& size, int& idx) const {
    if (place >= count_) return false;
    const Key& key = keys_[place];
    if (!same(key, 0, p)) return false;
    // A longer key in the next sixteen bytes.
    if (key.size > kShortest && (room < 32 || !same(key, 2, p + 16))) return false;
    size = key.size;
    idx = key.idx;
    return true;
  }

  // Keeps the plain key at `place` of an object of `info`, which the colon
  // follows at once, and the field it names.
  void keep(uint32_t place, std::string_view key, int idx) {
    if (info_ == nullptr || place > count_ || place >= kPlaces || key.size() > kLongest) return;
    std::array<char, 32> bytes{};
    std::array<unsigned char, 32> mask{};
    std::memcpy(bytes.data(), key.data(), key.size());
    bytes[key.size()] = '"';
    bytes[key.size() + 1] = ':';
    std::fill_n(mask.begin(), key.size() + 2, 0xFF);
    Key& kept = keys_[place];
    std::memcpy(kept.bytes.data(), bytes.data(), 32);
    std::memcpy(kept.mask.data(), mask.data(), 32);
    kept.size = uint8_t(key.size());
    kept.idx = int16_t(idx);
    if (place == count_) ++count_;
  }

 private:
  static constexpr uint32_t kPlaces = 32;
  // The longest keys with their quote and colon in sixteen and in 32 bytes.
  static constexpr size_t kShortest = 14, kLongest = 30;
  struct Key {
    std::array<uint64_t, 4> bytes;  // the key, its closing quote and colon, zeros after
    std::array<uint64_t, 4> mask;   // over those
    uint8_t size;
    int16_t idx;  // the field, -1 for none
  };
  // Whether the sixteen bytes at p are the key's from its word `word`.
  [[gnu::always_inline]] static bool same(const Key& key, size_t word, const char* p) {
    uint64_t lo, hi;
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + 8, 8);
    return (((lo ^ key.bytes[word]) & key.mask[word]) | ((hi ^ key.bytes[word + 1]) & key.mask[word + 1])) == 0;
  }
  // A few records at once, by where their descriptions are.
  static SeenKeys& slot(const RecordInfo& info) {
    thread_local std::array<SeenKeys, 16> kept;
    return kept[(reinterpret_cast<uintptr_t>(&info) >> 4) * 0x9E3779B97F4A7C15ULL >> 60];
  }
  // Keys of no record, never matched or kept.
  static SeenKeys& none() {
    thread_local SeenKeys keys;
    keys.held_ = false;
    return keys;
  }

  const RecordInfo* info_ = nullptr;
  uint32_t count_ = 0;
  bool held_ = false;
  std::array<Key, kPlaces> keys_;
};

// The object at text[i] of a record whose fields are all scalars, read from
// its bytes with containers under it at most `room` deep, i moved past it;
// false, the record partly written and i anywhere, where it is not in the
// common form. Both readers take a flat record this way first.
bool read_flat_object(std::string_view text, size_t& at, size_t room, const RecordInfo& info, void* obj) {
  const size_t n = text.size();
  const char* const s = text.data();
  // Worked on in a local, which no call takes by address, and given back
  // at the end.
  size_t i = at;
  if (i >= n || s[i] != '{') return false;
  ++i;
  uint64_t seen = 0;
  ScalarSource scalar;
  if (next_is(text, i, '}')) {
    at = i + 1;
    return apply_absent(info, obj, seen);
  }
  const SeenKeys::Held seen_keys(info);
  if (!next_is(text, i, '"')) return false;
  for (uint32_t place = 0;; ++place) {
    // i is at the key's opening quote.
    const size_t key_begin = i + 1;
    int idx;
    size_t key_size;
    // The marks after the value's first byte, where the load that ended the
    // key holds them.
    unsigned rest = 0;
    if (key_begin + 16 <= n && seen_keys->match(place, s + key_begin, n - key_begin, key_size, idx)) {
      i = key_begin + key_size + 2;
    } else {
      // The marks of the 16 bytes after the key's opening quote (of those up
      // to the end of the text, near it): they end most keys, and the string
      // values of many members with them.
      unsigned marks = 0;
      bool window = false;
#if defined(__SSE2__)
      if (n >= 16) {
        const size_t base = std::min(key_begin, n - 16);
        marks = detail::plain_marks(s + base, true) >> (key_begin - base);
        window = marks != 0 && s[key_begin + size_t(std::countr_zero(marks))] == '"';
      }
#endif
      if (window) {
        i = key_begin + size_t(std::countr_zero(marks)) + 1;
      } else if (!step_plain_inline(text, i)) {
        return false;
      }
      const std::string_view key(s + key_begin, i - 1 - key_begin);
      if (!next_is(text, i, ':')) return false;
      idx = find_field(info, key);
      if (i == key_begin + key.size() + 1) seen_keys->keep(place, key, idx);
      ++i;
      const size_t after = i + 1 - key_begin;
      if (window && after < 16) rest = marks >> after;
    }
    if (i < n && static_cast<unsigned char>(s[i]) <= ' ') {
      while (i < n && is_blank(s[i])) ++i;
      rest = 0;
    }
    if (i >= n) return false;
    const size_t value_begin = i;
    const bool string = s[i] == '"';
    // Each step leaves i where it was when it fails.
    bool plain;
    if (string) {
      if (rest != 0 && s[i + 1 + size_t(std::countr_zero(rest))] == '"') {
        i += 2 + size_t(std::countr_zero(rest));
        plain = true;
      } else {
        plain = step_plain_inline(text, i);
      }
    } else {
      plain = scan_other_inline(text, i);
    }
    if (idx < 0) {
      // Most values are plain scalars; the strict scanner takes the rest.
      if (!plain && !stepped(text, i, [room](std::string_view t, size_t& k) { return skip_strict(t, k, room); }))
        return false;
    } else {
      const uint64_t bit = uint64_t(1) << idx;
      if ((seen & bit) != 0 || !plain) return false;
      seen |= bit;
      const FieldInfo& field = info.fields[idx];
      // A text member takes a string token as ScalarSource::read_string would.
      if (string && field.text != nullptr) {
        // Appended to the cleared text: the same value, without assign's
        // checks for a source inside the text itself.
        std::string& out = *field.text(obj);
        out.clear();
        out.append(s + value_begin + 1, i - value_begin - 2);
      } else {
        scalar.tok = std::string_view(s + value_begin, i - value_begin);
        if (!field.read(scalar, obj).ok()) return false;
      }
    }
    // Mostly the next key's quote after the comma.
    if (i + 2 <= n && word2(s + i) == word2(",\"")) {
      ++i;
      continue;
    }
    if (next_is(text, i, '}')) break;
    if (i >= n || s[i] != ',') return false;
    ++i;
    if (!next_is(text, i, '"')) return false;
  }
  at = i + 1;
  return apply_absent(info, obj, seen);
}

// ---- levels sent as objects ---------------------------------------------------------
//
// [{"price":P,"qty":Q},...] with the member names of the venue (or one
// level of each side per object): each object walked straight from its
// bytes, its decimals read with parse_decimal as the record reader reads them. A repeated or missing price or quantity,
// a side that is not a plain text, a container or escape anywhere makes the scan give up, and the caller reads the list
// element by element.

// A level's price or quantity out of the common form: a plain string, or a
// number where those are taken; out of line as scan_other_decimal is.
[[gnu::noinline]] bool other_level_decimal(std::string_view text, size_t& i, bool numbers, Decimal& out) {
  std::string_view token;
  if (text[i] == '"') {
    const size_t begin = i + 1;
    if (!step_plain_string(text, i)) return false;
    token = text.substr(begin, i - 1 - begin);
  } else {
    if (!numbers) return false;
    const size_t begin = i;
    while (i < text.size() && number_char(text[i])) ++i;
    token = text.substr(begin, i - begin);
    // Only a number a double could refuse is converted as a check.
    Num checked;
    if (!short_number(token) && (token.empty() || convert_number(token, checked) != Number::Ok)) return false;
  }
  Result<Decimal> d = parse_decimal(token);
  if (!d.ok()) return false;
  out = *d;
  return true;
}

// A price or quantity: a plain string, or a number where those are taken.
bool level_decimal(std::string_view text, size_t& i, bool numbers, Decimal& out) {
  const char* p = text.data() + i;
  if (!common_decimal(p, text.data() + text.size(), numbers, out)) return other_level_decimal(text, i, numbers, out);
  i = size_t(p - text.data());
  return true;
}

// A member name known in advance, as the sixteen bytes that follow its
// opening quote when the text holds it: the name, its closing quote (and
// with `colon` the colon right after it), then anything (masked out). A
// name that leaves no room for those is never matched this way.
struct KeyBytes {
  unsigned __int128 bytes = 0, mask = 0;
  size_t size = 0;
  bool usable = false;

  explicit KeyBytes(std::string_view key, bool colon = false)
      : size(key.size()), usable(!key.empty() && key.size() + (colon ? 1 : 0) < 16) {
    if (!usable) return;
    std::array<char, 16> b{}, m{};
    std::memcpy(b.data(), key.data(), key.size());
    b[key.size()] = '"';
    if (colon) b[key.size() + 1] = ':';
    std::memset(m.data(), 0xff, key.size() + (colon ? 2 : 1));
    std::memcpy(&bytes, b.data(), 16);
    std::memcpy(&mask, m.data(), 16);
  }
  // Whether the name at `word` (the bytes after an opening quote) is this one.
  bool at(unsigned __int128 word) const { return usable && ((word ^ bytes) & mask) == 0; }
};

// The list starting at text[i] ('['), its levels appended to `first` or
// `second`, `stop` set past its closing bracket; false when it is not in the
// common form.
bool scan_keyed(std::string_view text, size_t i, const detail::LevelKeys& keys, std::vector<BookLevel>& first,
                std::vector<BookLevel>& second, size_t* stop = nullptr) {
  const size_t n = text.size();
  enum class Member { Price, Quantity, Side, SecondPrice, SecondQuantity, Other };
  const std::array<KeyBytes, 5> names{KeyBytes(keys.price), KeyBytes(keys.quantity), KeyBytes(keys.side),
                                      KeyBytes(keys.second_price),
                                      KeyBytes(keys.second_price.empty() ? std::string_view() : keys.second_quantity)};
  // Where every name is matched from the bytes, a name they do not match is
  // none of them, and is not compared again as a text.
  const bool all_by_bytes =
      names[0].usable && names[1].usable &&
      std::all_of(names.begin() + 2, names.end(), [](const KeyBytes& k) { return k.usable || k.size == 0; });
  const KeyBytes first_side(keys.first_side);
  auto word_at = [&](size_t at) {
    unsigned __int128 word;
    std::memcpy(&word, text.data() + at, 16);
    return word;
  };
  // The position stays in a register: the readers called below move a copy.
  auto step = [&](auto&& read) {
    size_t at = i;
    const bool ok = read(at);
    i = at;
    return ok;
  };
  auto blanks = [&] {
    while (i < n && is_blank(text[i])) ++i;
  };
  // The byte looked at first mostly is the one sought: tested here, without a call.
  auto next_is = [&](char c) { return (i < n && text[i] == c) || rr::json::next_is(text, i, c); };
  auto decimal = [&](Decimal& out) {
    return step([&](size_t& at) { return level_decimal(text, at, keys.numbers, out); });
  };
  auto plain_string = [&] { return step([&](size_t& at) { return step_plain_inline(text, at); }); };
  // A value of a member no level reads, mostly a short plain text (a time,
  // an id): ended by the word scan here, without a call.
  auto plain_value = [&](size_t& at) {
    if (text[at] != '"') return false;
    const size_t end = detail::plain_run(text, at + 1, true);
    if (end >= n || text[end] != '"') return false;
    at = end + 1;
    return true;
  };
  // The first level's member names in their order, as their bytes with the
  // colon where it came right after: levels mostly repeat the first one's
  // members in the same order, so a name is compared with the one expected
  // in its place before any other, and a name read by none (a time, an id)
  // is not stepped over as a text again.
  struct Expected {
    KeyBytes name{std::string_view()};
    Member member = Member::Other;
  };
  std::array<Expected, 8> expected;
  size_t learned = 0;
  bool learning = true;
  // As with lists of arrays: a stream's book goes through buffers the
  // thread keeps and is copied once at its size; a longer list (a REST
  // book) grows in place past that, so it is never held twice over.
  std::array<GatheredLevels, 2> sides{GatheredLevels(first, 0), GatheredLevels(second, 1)};
  auto no_room = [] { return size_t(0); };
  ++i;
  if (next_is(']')) {
    if (stop != nullptr) *stop = i + 1;
    return true;
  }
  for (;;) {
    if (!next_is('{')) return false;
    ++i;
    BookLevel level, other;
    bool price = false, quantity = false, side = false, to_first = keys.side.empty();
    bool other_price = keys.second_price.empty(), other_quantity = other_price;
    for (size_t place = 0;; ++place) {
      if (!next_is('"')) return false;
      // The names a level reads are matched from the bytes at once; any
      // other name is stepped over, compared as a text only where the bytes
      // could not tell.
      Member member = Member::Other;
      bool matched = false, colon = false;
      const size_t name_at = i + 1;
      const bool by_bytes = i + 17 <= n;
      if (by_bytes) {
        const unsigned __int128 word = word_at(i + 1);
        if (place < learned && expected[place].name.at(word)) {
          member = expected[place].member;
          i += expected[place].name.size + 3;
          matched = colon = true;
        } else {
          for (size_t k = 0; k < names.size(); ++k) {
            if (names[k].at(word)) {
              member = Member(k);
              i += names[k].size + 2;
              matched = true;
              break;
            }
          }
        }
      }
      if (!matched) {
        const size_t key_begin = i + 1;
        if (!plain_string()) return false;
        const std::string_view key = text.substr(key_begin, i - 1 - key_begin);
        if (!by_bytes || !all_by_bytes) {
          if (key == keys.price)
            member = Member::Price;
          else if (key == keys.quantity)
            member = Member::Quantity;
          else if (!keys.side.empty() && key == keys.side)
            member = Member::Side;
          else if (!keys.second_price.empty() && key == keys.second_price)
            member = Member::SecondPrice;
          else if (!keys.second_price.empty() && key == keys.second_quantity)
            member = Member::SecondQuantity;
        }
      }
      if (learning && place < expected.size()) {
        // Only a name matched with its colon is taken, and only from the bytes.
        const bool usable = by_bytes && i < n && text[i] == ':';
        const std::string_view name = text.substr(name_at, i - 1 - name_at);
        expected[place] = Expected{KeyBytes(usable ? name : std::string_view(), true), member};
        learned = place + 1;
      }
      if (!colon) {
        if (!next_is(':')) return false;
        ++i;
      }
      blanks();
      if (i >= n) return false;
      if (member == Member::Price) {
        if (price || !decimal(level.price)) return false;
        price = true;
      } else if (member == Member::Quantity) {
        if (quantity || !decimal(level.quantity)) return false;
        quantity = true;
      } else if (member == Member::Side) {
        const size_t begin = i + 1;
        if (side || text[i] != '"') return false;
        // The first side's text matched from the bytes is plain and ends
        // there; any other is stepped over, and compared as a text only
        // where the bytes could not tell.
        const bool by_side_bytes = first_side.usable && begin + 16 <= n;
        to_first = by_side_bytes && first_side.at(word_at(begin));
        if (to_first) {
          i = begin + first_side.size + 1;
        } else {
          if (!plain_string()) return false;
          to_first = !by_side_bytes && text.substr(begin, i - 1 - begin) == keys.first_side;
        }
        side = true;
      } else if (member == Member::SecondPrice) {
        if (other_price || !decimal(other.price)) return false;
        other_price = true;
      } else if (member == Member::SecondQuantity) {
        if (other_quantity || !decimal(other.quantity)) return false;
        other_quantity = true;
      } else if (!step([&](size_t& at) { return plain_value(at) || skip_strict(text, at, 0); })) {
        return false;
      }
      if (next_is('}')) break;
      if (i >= n || text[i] != ',') return false;
      ++i;
    }
    learning = false;
    if (!price || !quantity || !other_price || !other_quantity) return false;
    sides[to_first ? 0 : 1].push(level, no_room);
    if (!keys.second_price.empty()) sides[1].push(other, no_room);
    ++i;
    if (next_is(']')) {
      sides[0].finish();
      sides[1].finish();
      if (stop != nullptr) *stop = i + 1;
      return true;
    }
    if (i >= n || text[i] != ',') return false;
    ++i;
  }
}

// ---- whole documents in their common form ---------------------------------------------
//
// Most documents are objects and arrays of plain strings and numbers, a few
// levels deep: they are read straight from the bytes, every byte checked by
// the strict scanner's rules on the way, so they need no parse of their own.
// Anything else (an escape, deeper nesting, a wrong type, a repeated or
// missing field, any failure at all) gives up, and the full reader reads the
// document from its start, with its own values, failures and positions.

// Containers at most this deep, well inside the full reader's limit.
constexpr size_t kByteDepth = 32;

// A top-level member of a document already checked whole: offsets of its key
// (between the quotes) and of its value.
struct TopMember {
  uint32_t key, key_size, value;
};

class ByteSource final : public detail::Source {
 public:
  explicit ByteSource(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}
  // The top-level object's members, found (and the whole text checked) before:
  // its record reads them without walking it again.
  ByteSource(std::string_view text, const TopMember* members, uint32_t count)
      : text_(text), pos_(0), top_(members), top_count_(count) {}
  // Where the next value starts: past what was read.
  size_t position() const { return pos_; }

  // The value at the current position is an object or an array, read by
  // `root` with only blanks after it.
  bool read_document(ReadFn root, void* out) {
    blanks();
    if (pos_ >= text_.size() || (text_[pos_] != '{' && text_[pos_] != '[')) return false;
    if (!root(*this, out).ok()) return false;
    blanks();
    return pos_ == text_.size();
  }

  Status kind(Kind& out) override {
    if (pos_ >= text_.size()) return give_up();
    const char c = text_[pos_];
    switch (c) {
      case '"': out = Kind::String; return {};
      case '[': out = Kind::Array; return {};
      case '{': out = Kind::Object; return {};
      case 't':
      case 'f': out = Kind::Bool; return {};
      case 'n': out = Kind::Null; return {};
      default:
        if (c != '-' && !is_digit(c)) return give_up();
        out = Kind::Number;
        return {};
    }
  }
  Status skip() override {
    if (!skip_strict(text_, pos_, kByteDepth - depth_)) return give_up();
    return {};
  }
  Status read_integer(std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_integer(as_signed, as_unsigned);
  }
  Status read_string(std::string& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_string(out);
  }
  Status read_text(std::string_view& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_text(out);
  }
  Status read_signed(int64_t& out, int64_t lo, int64_t hi, const char* expected) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_signed(out, lo, hi, expected);
  }
  Status read_unsigned(uint64_t& out, uint64_t hi, const char* expected) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_unsigned(out, hi, expected);
  }
  Status read_double(double& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_double(out);
  }
  Status read_bool(bool& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_bool(out);
  }
  Status read_decimal(Decimal& out) override {
    RR_TRY_STATUS(scalar());
    return scalar_.read_decimal(out);
  }
  Status read_value(Value& out) override {
    if (pos_ >= text_.size()) return give_up();
    if (text_[pos_] == '[') {
      out = Value(Array{});
      Array& items = *out.as_array();
      return each_element([&] { return read_value(items.emplace_back()); });
    }
    if (text_[pos_] == '{') {
      out = Value(Object{});
      Object& members = *out.as_object();
      return each_member([&](std::string_view key) -> Status {
        Value child;
        RR_TRY_STATUS(read_value(child));
        // A repeated key keeps its last value.
        auto it = members.find(key);
        if (it != members.end())
          it->second = std::move(child);
        else
          members.emplace(std::string(key), std::move(child));
        return {};
      });
    }
    RR_TRY_STATUS(scalar());
    return scalar_.read_value(out);
  }
  Status read_level(BookLevel& out) override {
    std::string_view texts[2];
    size_t count = 0;
    RR_TRY_STATUS(each_element([&]() -> Status {
      if (count == 2) return give_up();
      return read_text(texts[count++]);
    }));
    if (count < 2) return give_up();
    RR_TRY_STATUS(decimal_from(texts[0], out.price));
    return decimal_from(texts[1], out.quantity);
  }
  Status read_levels(std::vector<BookLevel>& out) override {
    out.clear();
    return each_element([&] { return read_level(out.emplace_back()); });
  }
  Status read_depth(DepthLevels& out, bool numbers) override {
    out = DepthLevels{};
    if (pos_ >= text_.size()) return give_up();
    if (text_[pos_] != '[') return skip();
    out.listed = true;
    const char* stop = nullptr;
    if (depth_ + 2 > kByteDepth ||
        !scan_depth(text_.data() + pos_, text_.data() + text_.size(), numbers, out.levels, &stop))
      return give_up();
    pos_ = size_t(stop - text_.data());
    return {};
  }
  Status scan_keyed_levels(const detail::LevelKeys& keys, std::vector<BookLevel>& first, std::vector<BookLevel>& second,
                           bool& scanned) override {
    scanned = false;
    if (pos_ >= text_.size() || text_[pos_] != '[' || depth_ + 2 > kByteDepth) return {};
    size_t stop = 0;
    if (!scan_keyed(text_, pos_, keys, first, second, &stop)) {
      first.clear();
      second.clear();
      return {};
    }
    pos_ = stop;
    scanned = true;
    return {};
  }
  Status read_loose(Loose& out) override {
    if (pos_ >= text_.size()) return give_up();
    if (text_[pos_] == '[') {
      out.kind = Loose::Kind::Array;
      out.text.clear();
      out.elements.clear();
      return each_element([&] { return read_loose(out.elements.emplace_back()); });
    }
    if (text_[pos_] == '{') {
      Value v;
      RR_TRY_STATUS(read_value(v));
      out.elements.clear();
      out.kind = Loose::Kind::Object;
      out.text = write(v);
      return {};
    }
    RR_TRY_STATUS(scalar());
    return scalar_.read_loose(out);
  }
  Status read_seq(void* ctx, ReadFn element) override {
    return each_element([&] { return element(*this, ctx); });
  }
  Status read_members(void* ctx, MemberFn member) override {
    std::vector<std::string_view> seen;
    return each_member([&](std::string_view key) -> Status {
      auto at = std::lower_bound(seen.begin(), seen.end(), key);
      if (at != seen.end() && *at == key) return give_up();
      seen.insert(at, key);
      return member(*this, ctx, key);
    });
  }
  Status read_record(const RecordInfo& info, void* obj) override {
    if (pos_ >= text_.size()) return give_up();
    if (top_ != nullptr && depth_ == 0 && text_[pos_] == '{') {
      const TopMember* members = std::exchange(top_, nullptr);
      uint64_t seen = 0;
      ++depth_;
      for (uint32_t k = 0; k < top_count_; ++k) {
        const int idx = find_field(info, text_.substr(members[k].key, members[k].key_size));
        if (idx < 0) continue;
        const uint64_t bit = uint64_t(1) << idx;
        if ((seen & bit) != 0) return give_up();
        seen |= bit;
        pos_ = members[k].value;
        RR_TRY_STATUS(info.fields[idx].read(*this, obj));
      }
      --depth_;
      pos_ = text_.size();
      return absent_fields(info, obj, seen);
    }
    if (text_[pos_] == '{' && info.flat) {
      if (depth_ >= kByteDepth || !read_flat_object(text_, pos_, kByteDepth - depth_ - 1, info, obj)) return give_up();
      return {};
    }
    if (text_[pos_] == '{') {
      uint64_t seen = 0;
      RR_TRY_STATUS(each_member([&](std::string_view key) -> Status {
        const int idx = find_field(info, key);
        if (idx < 0) return skip();
        const uint64_t bit = uint64_t(1) << idx;
        if ((seen & bit) != 0) return give_up();
        seen |= bit;
        return info.fields[idx].read(*this, obj);
      }));
      return absent_fields(info, obj, seen);
    }
    if (text_[pos_] == '[') {
      uint64_t seen = 0;
      uint32_t index = 0;
      RR_TRY_STATUS(each_element([&]() -> Status {
        if (index == info.count) return give_up();
        seen |= uint64_t(1) << index;
        return info.fields[index++].read(*this, obj);
      }));
      return absent_fields(info, obj, seen);
    }
    return give_up();
  }
  bool take_null() override {
    if (text_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

 private:
  static ExchangeError give_up() { return failure("not in the common form"); }

  void blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  // The scalar at the current position, consumed into `scalar_`.
  Status scalar() {
    const size_t begin = pos_;
    if (pos_ >= text_.size() || !scan_scalar(text_, pos_)) return give_up();
    scalar_.tok = text_.substr(begin, pos_ - begin);
    return {};
  }

  // Each element of the array at the current position, `element` called
  // with the position on it.
  template <class F>
  Status each_element(F&& element) {
    if (pos_ >= text_.size() || text_[pos_] != '[' || ++depth_ > kByteDepth) return give_up();
    ++pos_;
    blanks();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      --depth_;
      return {};
    }
    for (;;) {
      RR_TRY_STATUS(element());
      blanks();
      if (pos_ >= text_.size()) return give_up();
      const char c = text_[pos_++];
      if (c == ']') break;
      if (c != ',') return give_up();
      blanks();
    }
    --depth_;
    return {};
  }

  // Each member of the object at the current position, `member` called with
  // its key (one without escapes) and the position on its value.
  template <class F>
  Status each_member(F&& member) {
    if (pos_ >= text_.size() || text_[pos_] != '{' || ++depth_ > kByteDepth) return give_up();
    ++pos_;
    blanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      --depth_;
      return {};
    }
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] != '"') return give_up();
      const size_t key_begin = pos_ + 1;
      if (!step_plain_string(text_, pos_)) return give_up();
      const std::string_view key = text_.substr(key_begin, pos_ - 1 - key_begin);
      blanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return give_up();
      ++pos_;
      blanks();
      RR_TRY_STATUS(member(key));
      blanks();
      if (pos_ >= text_.size()) return give_up();
      const char c = text_[pos_++];
      if (c == '}') break;
      if (c != ',') return give_up();
      blanks();
    }
    --depth_;
    return {};
  }

  static Status absent_fields(const RecordInfo& info, void* obj, uint64_t seen) {
    if (!apply_absent(info, obj, seen)) return give_up();
    return {};
  }

  std::string_view text_;
  size_t pos_;
  size_t depth_ = 0;
  const TopMember* top_ = nullptr;
  uint32_t top_count_ = 0;
  ScalarSource scalar_;
};

class TextSource final : public detail::Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  od::value cur;

  Status kind(Kind& out) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    switch (t) {
      case od::json_type::array: out = Kind::Array; break;
      case od::json_type::object: out = Kind::Object; break;
      case od::json_type::number: out = Kind::Number; break;
      case od::json_type::string: out = Kind::String; break;
      case od::json_type::boolean: out = Kind::Bool; break;
      case od::json_type::null: out = Kind::Null; break;
    }
    return {};
  }
  Status skip() override { return skip(cur); }
  Status read_integer(std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) override {
    Num n;
    RR_TRY_STATUS(read_number(n, "a number"));
    integer_readings(n, as_signed, as_unsigned);
    return {};
  }

  Status read_string(std::string& out) override {
    std::string_view s;
    if (!plain_text(s)) {
      if (error_code e = cur.get_string().get(s)) return mismatch(e, "a string");
    }
    out.assign(s.data(), s.size());
    return {};
  }
  // simdjson keeps every unescaped string of a document in one buffer.
  Status read_text(std::string_view& out) override {
    if (error_code e = cur.get_string().get(out)) return mismatch(e, "a string");
    return {};
  }
  Status read_signed(int64_t& out, int64_t lo, int64_t hi, const char* expected) override {
    Num n;
    RR_TRY_STATUS(read_number(n, expected));
    if (auto m = to_signed(n, out, lo, hi, expected)) return fail(std::move(*m), start());
    return {};
  }
  Status read_unsigned(uint64_t& out, uint64_t hi, const char* expected) override {
    Num n;
    RR_TRY_STATUS(read_number(n, expected));
    if (auto m = to_unsigned(n, out, hi, expected)) return fail(std::move(*m), start());
    return {};
  }
  Status read_double(double& out) override {
    Num n;
    RR_TRY_STATUS(read_number(n, "f64"));
    out = n.as_double();
    return {};
  }
  Status read_bool(bool& out) override {
    if (error_code e = cur.get_bool().get(out)) return mismatch(e, "a boolean");
    return {};
  }
  Status read_decimal(Decimal& out) override {
    std::string_view s;
    if (!plain_text(s)) {
      if (error_code e = cur.get_string().get(s)) return mismatch(e, "a string");
    }
    return decimal_from(s, out);
  }
  Status read_value(Value& out) override { return build(cur, out); }
  Status read_level(BookLevel& out) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::array) return type_error("an array of length 2");
    const char* at = start();
    if (depth_ + 1 > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    std::string_view texts[2];
    size_t count = 0;
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      if (count == 2) return fail("trailing characters", v.raw_json_token().data());
      cur = v;
      if (error_code e = v.get_string().get(texts[count])) return mismatch(e, "a string");
      ++count;
    }
    if (count < 2)
      return fail("invalid length " + std::to_string(count) + ", expected an array of length 2", closing_bracket());
    RR_TRY_STATUS(decimal_from(texts[0], out.price));
    return decimal_from(texts[1], out.quantity);
  }
  Status read_levels(std::vector<BookLevel>& out) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::array) return type_error("a sequence");
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    out.clear();
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      cur = v;
      RR_TRY_STATUS(read_level(out.emplace_back()));
    }
    --depth_;
    return {};
  }
  size_t element_hint() override {
    const char* at = start();
    return count_elements(at, text_.data() + text_.size());
  }
  // Levels are the bulk of a book message: read in one loop, each decimal
  // straight from its token when the text needs no unescaping.
  Status read_depth(DepthLevels& out, bool numbers) override {
    out = DepthLevels{};
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::array) return skip();
    out.listed = true;
    const char* at = start();
    if (depth_ + 2 <= kMaxDepth && scan_depth(at, text_.data() + text_.size(), numbers, out.levels)) {
      // Scanned whole: simdjson only steps over it.
      od::array scanned;
      std::string_view raw;
      if (error_code e = cur.get_array().get(scanned)) return syntax(e, at);
      if (error_code e = scanned.raw_json().get(raw)) return syntax(e, at);
      return {};
    }
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    out.levels.reserve(count_elements(at, text_.data() + text_.size()));
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      cur = v;
      if (out.failure) {
        RR_TRY_STATUS(skip());
        continue;
      }
      if (error_code e = v.type().get(t)) return syntax(e, start());
      if (t != od::json_type::array) {
        out.failure = ExchangeError::deserialization("depth level not an array");
        RR_TRY_STATUS(skip());
        continue;
      }
      RR_TRY_STATUS(read_depth_level(numbers, out));
    }
    --depth_;
    return {};
  }
  // Levels as objects are the bulk of some venues' books: scanned in one pass
  // like the lists of arrays, simdjson only stepping over what was read.
  Status scan_keyed_levels(const detail::LevelKeys& keys, std::vector<BookLevel>& first, std::vector<BookLevel>& second,
                           bool& scanned) override {
    scanned = false;
    const char* at = start();
    if (*at != '[' || depth_ + 2 > kMaxDepth) return {};
    if (!scan_keyed(text_, size_t(at - text_.data()), keys, first, second)) {
      first.clear();
      second.clear();
      return {};
    }
    od::array list;
    std::string_view raw;
    if (error_code e = cur.get_array().get(list)) return syntax(e, at);
    if (error_code e = list.raw_json().get(raw)) return syntax(e, at);
    scanned = true;
    return {};
  }
  Status read_loose(Loose& out) override {
    od::json_type t;
    const char* at = start();
    if (error_code e = cur.type().get(t)) return syntax(e, at);
    out.elements.clear();
    switch (t) {
      case od::json_type::string: {
        std::string_view s;
        if (error_code e = cur.get_string().get(s)) return syntax(e, at);
        out.kind = Loose::Kind::String;
        out.text.assign(s.data(), s.size());
        return {};
      }
      case od::json_type::number: {
        Num checked;
        if (error_code e = number_value(cur, checked)) return syntax(e, at);
        std::string_view tok = cur.raw_json_token();
        while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
        out.kind = Loose::Kind::Number;
        out.text.assign(tok.data(), tok.size());
        return {};
      }
      case od::json_type::array: {
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::array a;
        if (error_code e = cur.get_array().get(a)) return syntax(e, at);
        out.kind = Loose::Kind::Array;
        out.text.clear();
        for (auto element : a) {
          od::value v;
          if (error_code e = element.get(v)) return syntax(e, nullptr);
          cur = v;
          RR_TRY_STATUS(read_loose(out.elements.emplace_back()));
        }
        --depth_;
        return {};
      }
      case od::json_type::object: {
        Value v;
        RR_TRY_STATUS(build(cur, v));
        out.kind = Loose::Kind::Object;
        out.text = write(v);
        return {};
      }
      default: {
        Value v;
        if (error_code e = scalar_value(cur, t, v)) return syntax(e, at);
        out.kind = v.is_bool() ? Loose::Kind::Bool : Loose::Kind::Null;
        out.text = write(v);
        return {};
      }
    }
  }
  Status read_members(void* ctx, MemberFn member) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::object) return type_error("a map");
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::object o;
    if (error_code e = cur.get_object().get(o)) return syntax(e, at);
    std::vector<std::string> seen;
    for (auto item : o) {
      od::field f;
      if (error_code e = std::move(item).get(f)) return syntax(e, nullptr);
      const char* key_at = f.key().raw() - 1;
      std::string_view key;
      if (error_code e = key_of(f, key)) return syntax(e, key_at);
      auto pos = std::lower_bound(seen.begin(), seen.end(), key);
      if (pos != seen.end() && *pos == key) return fail("duplicate field `" + std::string(key) + "`", key_at);
      seen.emplace(pos, key);
      cur = f.value();
      RR_TRY_STATUS(member(*this, ctx, key));
    }
    --depth_;
    return {};
  }
  Status read_seq(void* ctx, ReadFn read_element) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::array) return type_error("a sequence");
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      cur = v;
      RR_TRY_STATUS(read_element(*this, ctx));
    }
    --depth_;
    return {};
  }
  Status read_record(const RecordInfo& info, void* obj) override {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t == od::json_type::object) return read_object(info, obj);
    if (t == od::json_type::array) return read_array(info, obj);
    return type_error(struct_expectation(info));
  }
  bool take_null() override {
    bool is_null = false;
    if (cur.is_null().get(is_null)) return false;  // the real read reports it
    return is_null;
  }

  // Whether simdjson reported a failure: its iteration cannot go on then.
  bool saw_syntax_error = false;

  // Syntax failure: the scanner names the first offending byte; simdjson's
  // own code is the fallback should the scanner find nothing.
  ExchangeError syntax(error_code e, const char* at) {
    saw_syntax_error = true;
    if (auto d = diagnose(text_)) return failure(d->message + position_suffix(text_, d->offset));
    size_t offset = at != nullptr ? size_t(at - text_.data()) : location();
    return failure(std::string("invalid JSON (") + simdjson::error_message(e) + ")" + position_suffix(text_, offset));
  }
  ExchangeError fail(std::string message, const char* at) {
    return failure(std::move(message) + position_suffix(text_, size_t(at - text_.data())));
  }
  ExchangeError fail_at(std::string message, size_t offset) {
    return failure(std::move(message) + position_suffix(text_, offset));
  }

 private:
  const char* start() { return cur.raw_json_token().data(); }

  // The current value's text in place when it is a string with nothing to
  // unescape; false (nothing consumed) otherwise.
  bool plain_text(std::string_view& out) {
    std::string_view tok = cur.raw_json_token();
    if (!plain_string(tok)) return false;
    if (cur.get_raw_json_string().error() != simdjson::SUCCESS) return false;
    while (is_blank(tok.back())) tok.remove_suffix(1);
    out = tok.substr(1, tok.size() - 2);
    return true;
  }

  // A key without escapes is taken in place (the bytes between its quotes,
  // found back from the value through the colon); others are unescaped.
  static error_code key_of(od::field& f, std::string_view& key) {
    const char* begin = f.key().raw();
    const char* p = f.value().raw_json_token().data();
    while (p > begin && is_blank(p[-1])) --p;
    if (p > begin && p[-1] == ':') {
      --p;
      while (p > begin && is_blank(p[-1])) --p;
      if (p > begin && p[-1] == '"') {
        size_t len = size_t(p - 1 - begin);
        if (std::memchr(begin, '\\', len) == nullptr) {
          key = std::string_view(begin, len);
          return simdjson::SUCCESS;
        }
      }
    }
    return f.unescaped_key().get(key);
  }

  // One level (the current value, an array) appended to `out`, or its
  // failure kept there.
  Status read_depth_level(bool numbers, DepthLevels& out) {
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    std::optional<std::string_view> texts[2];
    size_t count = 0;
    for (auto element : a) {
      od::value v;
      if (error_code e = element_value(element, v)) return syntax(e, nullptr);
      cur = v;
      const size_t index = count++;
      if (index > 1) {
        RR_TRY_STATUS(skip());
        continue;
      }
      od::json_type t;
      if (error_code e = v.type().get(t)) return syntax(e, start());
      if (t == od::json_type::string) {
        RR_TRY_STATUS(level_text(v, texts[index].emplace()));
      } else if (t == od::json_type::number && numbers) {
        Num checked;
        if (error_code e = number_value(v, checked)) return syntax(e, start());
        std::string_view tok = v.raw_json_token();
        while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
        texts[index] = tok;
      } else {
        RR_TRY_STATUS(skip());
      }
    }
    --depth_;
    Result<BookLevel> level = depth_level_of(texts[0], texts[1]);
    if (level.ok())
      out.levels.push_back(*level);
    else
      out.failure = std::move(level).error();
    return {};
  }

  // A string's text in place when it holds only characters a decimal is
  // written with (nothing to unescape or to check); others through simdjson.
  Status level_text(od::value& v, std::string_view& out) {
    std::string_view tok = v.raw_json_token();
    while (!tok.empty() && is_blank(tok.back())) tok.remove_suffix(1);
    if (tok.size() >= 2 && tok.back() == '"') {
      const std::string_view inner = tok.substr(1, tok.size() - 2);
      bool plain = true;
      for (char c : inner) plain &= (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
      if (plain) {
        out = inner;
        return {};
      }
    }
    if (error_code e = v.get_string().get(out)) return mismatch(e, "a string");
    return {};
  }

  size_t location() {
    auto r = cur.current_location();
    if (r.error()) return text_.size();
    return size_t(r.value_unsafe() - text_.data());
  }

  // The bracket that closed the container just read: the last non-blank byte
  // before the next token.
  const char* closing_bracket() {
    size_t off = location();
    while (off > 0 && is_blank(text_[off - 1])) --off;
    return text_.data() + (off > 0 ? off - 1 : 0);
  }

  ExchangeError type_error(std::string_view expected) {
    const char* at = start();
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, at);
    std::string found;
    if (t == od::json_type::array) {
      found = "sequence";
    } else if (t == od::json_type::object) {
      found = "map";
    } else {
      Value v;
      if (error_code e = scalar_value(cur, t, v)) return syntax(e, at);
      found = describe(v);
    }
    return fail("invalid type: " + found + ", expected " + std::string(expected), at);
  }

  ExchangeError mismatch(error_code e, std::string_view expected) {
    if (e == simdjson::INCORRECT_TYPE) return type_error(expected);
    return syntax(e, start());
  }

  Status read_number(Num& out, const char* expected) {
    od::json_type t;
    if (error_code e = cur.type().get(t)) return syntax(e, start());
    if (t != od::json_type::number) return type_error(expected);
    if (error_code e = number_value(cur, out)) return syntax(e, start());
    return {};
  }

  Status read_object(const RecordInfo& info, void* obj) {
    if (info.flat && depth_ + 1 <= kMaxDepth) {
      bool done = false;
      RR_TRY_STATUS(read_flat(info, obj, done));
      if (done) return {};
    }
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::object o;
    if (error_code e = cur.get_object().get(o)) return syntax(e, at);
    uint64_t seen = 0;
    for (auto member : o) {
      od::field f;
      if (error_code e = std::move(member).get(f)) return syntax(e, nullptr);
      const char* key_at = f.key().raw() - 1;
      std::string_view key;
      if (error_code e = key_of(f, key)) return syntax(e, key_at);
      cur = f.value();
      int idx = find_field(info, key);
      if (idx < 0) {
        RR_TRY_STATUS(skip(cur));
        continue;
      }
      const FieldInfo& fi = info.fields[idx];
      if (seen & (uint64_t(1) << idx)) return fail("duplicate field `" + std::string(fi.key) + "`", key_at);
      seen |= uint64_t(1) << idx;
      RR_TRY_STATUS(fi.read(*this, obj));
    }
    for (uint32_t i = 0; i < info.count; ++i) {
      if (seen & (uint64_t(1) << i)) continue;
      const FieldInfo& fi = info.fields[i];
      if (fi.required) return fail("missing field `" + std::string(fi.key) + "`", closing_bracket());
      fi.absent(obj);
    }
    --depth_;
    return {};
  }

  // A flat record's object read from its bytes (see ScalarSource); `done`
  // stays false, nothing consumed, when it is not in the common form.
  Status read_flat(const RecordInfo& info, void* obj, bool& done) {
    size_t i = size_t(start() - text_.data());
    if (!read_flat_object(text_, i, kMaxDepth - depth_ - 1, info, obj)) return {};
    // Read whole: simdjson only steps over it.
    const char* at = start();
    od::object o;
    std::string_view raw;
    if (error_code e = cur.get_object().get(o)) return syntax(e, at);
    if (error_code e = o.raw_json().get(raw)) return syntax(e, at);
    done = true;
    return {};
  }

  Status read_array(const RecordInfo& info, void* obj) {
    const char* at = start();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
    od::array a;
    if (error_code e = cur.get_array().get(a)) return syntax(e, at);
    od::array_iterator it, end;
    if (error_code e = a.begin().get(it)) return syntax(e, at);
    if (error_code e = a.end().get(end)) return syntax(e, at);
    uint32_t i = 0;
    for (; i < info.count && it != end; ++i) {
      od::value v;
      if (error_code e = (*it).get(v)) return syntax(e, nullptr);
      cur = v;
      RR_TRY_STATUS(info.fields[i].read(*this, obj));
      ++it;
    }
    if (i == info.count && it != end) {
      // The record is complete; what follows inside the array is surplus.
      od::value v;
      if (error_code e = (*it).get(v)) return syntax(e, nullptr);
      return fail("trailing characters", v.raw_json_token().data());
    }
    for (uint32_t k = i; k < info.count; ++k) {
      const FieldInfo& fi = info.fields[k];
      if (fi.required)
        return fail("invalid length " + std::to_string(k) + ", expected " + length_expectation(info),
                    closing_bracket());
      fi.absent(obj);
    }
    --depth_;
    return {};
  }

  // An undeclared member's value: walked so that it is still checked.
  Status skip(od::value v) {
    od::json_type t;
    if (error_code e = v.type().get(t)) return syntax(e, v.raw_json_token().data());
    switch (t) {
      case od::json_type::array: {
        const char* at = v.raw_json_token().data();
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::array a;
        if (error_code e = v.get_array().get(a)) return syntax(e, at);
        for (auto element : a) {
          od::value x;
          if (error_code e = element_value(element, x)) return syntax(e, nullptr);
          RR_TRY_STATUS(skip(x));
        }
        --depth_;
        return {};
      }
      case od::json_type::object: {
        const char* at = v.raw_json_token().data();
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::object o;
        if (error_code e = v.get_object().get(o)) return syntax(e, at);
        for (auto member : o) {
          od::field f;
          if (error_code e = std::move(member).get(f)) return syntax(e, nullptr);
          std::string_view key;
          if (error_code e = key_of(f, key)) return syntax(e, nullptr);
          RR_TRY_STATUS(skip(f.value()));
        }
        --depth_;
        return {};
      }
      case od::json_type::string: {
        // Consumed all the same: simdjson checks what follows a value it was
        // handed, not one it skips over.
        if (plain_string(v.raw_json_token()) && v.get_raw_json_string().error() == simdjson::SUCCESS) return {};
        std::string_view s;
        if (error_code e = v.get_string().get(s)) return syntax(e, v.raw_json_token().data());
        return {};
      }
      case od::json_type::number: {
        if (short_number(v.raw_json_token())) return {};
        Num scratch;
        if (error_code e = number_value(v, scratch)) return syntax(e, v.raw_json_token().data());
        return {};
      }
      case od::json_type::boolean: {
        bool scratch;
        if (error_code e = v.get_bool().get(scratch)) return syntax(e, v.raw_json_token().data());
        return {};
      }
      default: {
        bool is_null = false;
        error_code e = v.is_null().get(is_null);
        if (e || !is_null) return syntax(e ? e : simdjson::N_ATOM_ERROR, v.raw_json_token().data());
        return {};
      }
    }
  }

  Status build(od::value v, Value& out) {
    od::json_type t;
    const char* at = v.raw_json_token().data();
    if (error_code e = v.type().get(t)) return syntax(e, at);
    switch (t) {
      case od::json_type::array: {
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::array a;
        if (error_code e = v.get_array().get(a)) return syntax(e, at);
        out = Value(Array{});
        Array& arr = *out.as_array();
        for (auto element : a) {
          od::value x;
          if (error_code e = element_value(element, x)) return syntax(e, nullptr);
          RR_TRY_STATUS(build(x, arr.emplace_back()));
        }
        --depth_;
        return {};
      }
      case od::json_type::object: {
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded", at);
        od::object o;
        if (error_code e = v.get_object().get(o)) return syntax(e, at);
        out = Value(Object{});
        Object& obj = *out.as_object();
        for (auto member : o) {
          od::field f;
          if (error_code e = std::move(member).get(f)) return syntax(e, nullptr);
          std::string_view key;
          if (error_code e = key_of(f, key)) return syntax(e, nullptr);
          Value child;
          RR_TRY_STATUS(build(f.value(), child));
          // A repeated key keeps its last value.
          auto it = obj.find(key);
          if (it != obj.end())
            it->second = std::move(child);
          else
            obj.emplace(std::string(key), std::move(child));
        }
        --depth_;
        return {};
      }
      default:
        if (error_code e = scalar_value(v, t, out)) return syntax(e, at);
        return {};
    }
  }

  std::string_view text_;
  size_t depth_ = 0;
};

}  // namespace

namespace detail {

void fill_slots(const FieldInfo* fields, uint32_t count, uint16_t* slots, uint32_t size) {
  std::fill(slots, slots + size, kEmptySlot);
  const uint32_t mask = size - 1;
  for (uint32_t f = 0; f < count; ++f) {
    for (uint32_t name = 0; name <= fields[f].alias_count; ++name) {
      const std::string_view key = name == 0 ? fields[f].key : fields[f].aliases[name - 1];
      uint32_t i = key_hash(key) & mask;
      bool taken = false;
      for (; slots[i] != kEmptySlot; i = (i + 1) & mask) {
        const FieldInfo& other = fields[slots[i] & 0xFF];
        const uint32_t other_name = slots[i] >> 8;
        taken |= (other_name == 0 ? other.key : other.aliases[other_name - 1]) == key;
      }
      if (!taken) slots[i] = uint16_t(f | (name << 8));
    }
  }
}

uint64_t name_lengths(const FieldInfo* fields, uint32_t count) {
  uint64_t bits = 0;
  for (uint32_t f = 0; f < count; ++f) {
    bits |= length_bit(fields[f].key.size());
    for (uint32_t name = 0; name < fields[f].alias_count; ++name) bits |= length_bit(fields[f].aliases[name].size());
  }
  return bits;
}

namespace {

Status read_leased(Lease& lease, ReadFn root, void* out) {
  std::string_view text = lease.text();
  TextSource src(text);
  od::document doc;
  if (error_code e = lease.iterate().get(doc)) return src.syntax(e, text.data());
  bool scalar = false;
  if (error_code e = doc.is_scalar().get(scalar)) return src.syntax(e, text.data());
  if (scalar) {
    // simdjson's root-scalar paths are unreliable at the edges ("false1" passes,
    // "null\n" fails), so a lone scalar is checked by the strict scanner and
    // then read as the element of a one-element array.
    if (auto d = diagnose(text)) return src.fail_at(d->message, d->offset);
    std::string wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    wrapped += text;
    wrapped += ']';
    Value holder;
    RR_TRY_STATUS(read_text(wrapped, &read_root<Value>, &holder));
    size_t offset = 0;
    while (offset < text.size() && is_blank(text[offset])) ++offset;
    TreeSource tree(holder.at(0), position_suffix(text, offset));
    return root(tree, out);
  } else {
    if (error_code e = doc.get_value().get(src.cur)) return src.syntax(e, text.data());
    RR_TRY_STATUS(root(src, out));
  }
  auto end = doc.current_location();
  if (end.error() == simdjson::OUT_OF_BOUNDS) return {};
  if (end.error()) return src.syntax(end.error(), nullptr);
  return src.fail("trailing characters", end.value_unsafe());
}

}  // namespace

Status read_text(std::string_view input, ReadFn root, void* out) {
  Lease lease(input);
  return read_leased(lease, root, out);
}

Status read_body(std::string& body, ReadFn root, void* out) {
  Lease lease(body);
  return read_leased(lease, root, out);
}

bool read_bytes(std::string_view text, ReadFn root, void* out) {
  ByteSource src(text);
  return src.read_document(root, out);
}

Status read_tree(const Value& value, ReadFn root, void* out) {
  TreeSource src(&value, {});
  return root(src, out);
}

Status read_pair_element(Source& s, void* ctx) {
  auto& cursor = *static_cast<PairCursor*>(ctx);
  const size_t index = cursor.count++;
  if (index < 2) return cursor.element(s, cursor.pair, index);
  Value surplus;  // read only to be counted
  return s.read_value(surplus);
}

Status pair_length(size_t count) {
  if (count < 2)
    return ExchangeError::deserialization("invalid length " + std::to_string(count) +
                                          ", expected an array of length 2");
  if (count > 2)
    return ExchangeError::deserialization("invalid length " + std::to_string(count) +
                                          ", expected fewer elements in array");
  return {};
}

std::optional<std::string> syntax_error(std::string_view text) {
  if (auto d = diagnose(text)) return d->message + position_suffix(text, d->offset);
  return std::nullopt;
}

}  // namespace detail

Result<Value> parse(std::string_view text) { return read<Value>(text); }

std::string write(const Loose& value) {
  switch (value.kind) {
    case Loose::Kind::Absent: return {};
    case Loose::Kind::String: return quote(value.text);
    case Loose::Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < value.elements.size(); ++i) {
        if (i > 0) out += ',';
        out += write(value.elements[i]);
      }
      out += ']';
      return out;
    }
    default: return value.text;
  }
}

// ---- messages -------------------------------------------------------------------

struct Message::State {
  explicit State(std::string_view text) : original(text) {}

  // ---- the text's top-level members found from its bytes ----

  using Member = TopMember;
  static constexpr size_t kIndexed = 64;
  static constexpr size_t kIndexBytes = 2048;
  // A nested list or object is walked here and again by the record that
  // reads it: below this size that still costs less than a parse.
  static constexpr size_t kNestedBytes = 1024;

  // Whether the text is an object in the common form, of at most kIndexed
  // members and kIndexBytes (kNestedBytes where lists or objects are inside,
  // none where lists of lists are),
  // each member found in `members`: then it is well-formed throughout and its
  // members are looked up without a parse.
  bool indexed() {
    if (!walked) {
      walked = true;
      index_ok = original.size() <= kIndexBytes &&
                 (original.size() <= kNestedBytes ? !holds_level_lists() : flat_object()) && index_members();
    }
    return index_ok;
  }

  // Lists of lists are book levels, which the record's own scan reads faster
  // than a walk here and a second one there.
  bool holds_level_lists() const { return original.find("[[") != std::string_view::npos; }

  bool flat_object() const {
    const size_t open = original.find('{');
    if (open == std::string_view::npos) return false;
    const char* rest = original.data() + open + 1;
    const size_t size = original.size() - open - 1;
    return std::memchr(rest, '{', size) == nullptr && std::memchr(rest, '[', size) == nullptr;
  }

  bool index_members() {
    if (original.size() > std::numeric_limits<uint32_t>::max()) return false;
    return walk_members([&](size_t key, size_t key_size, size_t& i) {
      if (member_count == kIndexed) return false;
      const size_t value = i;
      if (!skip_strict(original, i, kByteDepth - 1)) return false;
      members[member_count++] = Member{uint32_t(key), uint32_t(key_size), uint32_t(value)};
      return true;
    });
  }

  // The member `key` of a text too long to index read from its bytes: the
  // members before it are walked to find it and those after it to check
  // them, so the whole text is known well-formed as an index knows it, and a
  // book's levels are read once, by the record's own scan. An absent member
  // reads as null.
  bool read_walked(std::string_view key, ReadFn root, void* out) const {
    bool found = false;
    const bool walked = walk_members([&](size_t name, size_t name_size, size_t& i) {
      if (found || !same_key(original.substr(name, name_size), key)) return skip_strict(original, i, kByteDepth - 1);
      found = true;
      ByteSource src(original, i);
      if (!root(src, out).ok()) return false;
      i = src.position();
      return true;
    });
    if (!walked) return false;
    if (found) return true;
    TreeSource absent(&kNull, {});
    return root(absent, out).ok();
  }

  // Walks the text as one object in the common form with nothing after it,
  // `value(key, key_size, i)` stepping over each member's value at i (its
  // key between the quotes at `key`); false where it gives up.
  template <class Value>
  bool walk_members(Value&& value) const {
    const std::string_view text = original;
    size_t i = 0;
    auto blanks = [&] {
      while (i < text.size() && is_blank(text[i])) ++i;
    };
    blanks();
    if (i >= text.size() || text[i] != '{') return false;
    ++i;
    blanks();
    if (i < text.size() && text[i] == '}') {
      ++i;
    } else {
      for (;;) {
        if (i >= text.size() || text[i] != '"') return false;
        const size_t key = i + 1;
        if (!step_plain_string(text, i)) return false;
        const size_t key_size = i - 1 - key;
        blanks();
        if (i >= text.size() || text[i] != ':') return false;
        ++i;
        blanks();
        if (!value(key, key_size, i)) return false;
        blanks();
        if (i >= text.size()) return false;
        if (text[i] == '}') break;
        if (text[i] != ',') return false;
        ++i;
        blanks();
      }
      ++i;
    }
    blanks();
    return i == text.size();
  }

  // The first member named `key`, as a parse would find it; nullptr for none.
  const Member* find_member(std::string_view key) const {
    for (uint32_t k = 0; k < member_count; ++k)
      if (same_key(original.substr(members[k].key, members[k].key_size), key)) return &members[k];
    return nullptr;
  }

  // What the value at `at` (well-formed) holds as a text: none when it is no
  // string; false when it has escapes, which only a parse unescapes.
  bool plain_string_at(size_t at, std::optional<std::string_view>& out) const {
    out.reset();
    if (original[at] != '"') return true;
    const size_t end = original.find_first_of("\\\"", at + 1);
    if (original[end] == '\\') return false;
    out = original.substr(at + 1, end - at - 1);
    return true;
  }

  // The first member `key` of the object at `at` (well-formed); npos for none,
  // and false when a key has escapes.
  bool member_of(size_t at, std::string_view key, size_t& value) const {
    const std::string_view text = original;
    value = std::string_view::npos;
    size_t i = at + 1;
    auto blanks = [&] {
      while (i < text.size() && is_blank(text[i])) ++i;
    };
    blanks();
    if (text[i] == '}') return true;
    for (;;) {
      const size_t begin = i + 1;
      if (!step_plain_string(text, i)) return false;
      const std::string_view name = text.substr(begin, i - 1 - begin);
      blanks();
      ++i;  // the colon
      blanks();
      if (name == key) {
        value = i;
        return true;
      }
      if (!skip_strict(text, i, kByteDepth)) return false;
      blanks();
      if (text[i++] == '}') return true;
      blanks();
    }
  }

  // ---- the parse, made when a lookup or read needs it ----

  void parse() {
    if (lease) return;
    lease.emplace(original);
    parse_error = lease->iterate().get(doc);
  }

  // The error of a broken text, worded as the readers word it; kept, since
  // the parse cannot be walked again once it failed.
  ExchangeError syntax(error_code e) {
    if (!broken) {
      TextSource src(lease->text());
      broken = src.syntax(e, lease->text().data());
    }
    return *broken;
  }

  // The value of `key` in the top-level object; none when the text is not an
  // object (a broken one is an error) or has no such member.
  Status find(std::string_view key, std::optional<od::value>& out) {
    out.reset();
    parse();
    if (broken) return *broken;
    if (parse_error) return syntax(parse_error);
    doc.rewind();
    od::json_type t;
    if (error_code e = doc.type().get(t)) return syntax(e);
    if (t != od::json_type::object) {
      if (auto d = diagnose(lease->text())) {
        broken = failure(d->message + position_suffix(lease->text(), d->offset));
        return *broken;
      }
      return {};
    }
    od::object object;
    if (error_code e = doc.get_object().get(object)) return syntax(e);
    return member(object, key, out);
  }

  Status member(od::object& object, std::string_view key, std::optional<od::value>& out) {
    od::value value;
    error_code e = object.find_field_unordered(key).get(value);
    if (e == simdjson::NO_SUCH_FIELD) return {};
    if (e) return syntax(e);
    out = value;
    return {};
  }

  // A string value: in place in the message text when it has no escapes.
  Result<std::optional<std::string_view>> string_of(od::value& value) {
    od::json_type t;
    if (error_code e = value.type().get(t)) return syntax(e);
    if (t != od::json_type::string) return std::optional<std::string_view>();
    const std::string_view token = value.raw_json_token();
    const size_t end = token.find_first_of("\\\"", 1);
    if (end != std::string_view::npos && token[end] == '"') {
      const size_t offset = size_t(token.data() - lease->text().data()) + 1;
      return std::optional<std::string_view>(original.substr(offset, end - 1));
    }
    std::string_view unescaped;
    if (error_code e = value.get_string().get(unescaped)) return syntax(e);
    return std::optional<std::string_view>(unescaped);
  }

  std::string_view original;
  std::array<Member, kIndexed> members;  // only the first member_count are set: never zeroed
  uint32_t member_count = 0;
  bool walked = false;
  bool index_ok = false;
  std::optional<Lease> lease;
  od::document doc;
  error_code parse_error = simdjson::SUCCESS;
  std::optional<ExchangeError> broken;
};

Message::Message(std::string_view text) {
  static_assert(sizeof(State) <= kStateBytes && alignof(State) <= 16, "Message storage too small");
  new (storage_) State(text);
}

Message::~Message() { state().~State(); }

Message::State& Message::state() { return *std::launder(reinterpret_cast<State*>(storage_)); }

Result<bool> Message::has(std::string_view key) {
  if (state().indexed()) return state().find_member(key) != nullptr;
  std::optional<od::value> value;
  RR_TRY_STATUS(state().find(key, value));
  return value.has_value();
}

Result<std::optional<std::string_view>> Message::text(std::string_view key) {
  if (State& st = state(); st.indexed()) {
    const State::Member* member = st.find_member(key);
    std::optional<std::string_view> out;
    if (member == nullptr || st.plain_string_at(member->value, out)) return out;
  }
  std::optional<od::value> value;
  RR_TRY_STATUS(state().find(key, value));
  if (!value) return std::optional<std::string_view>();
  return state().string_of(*value);
}

Result<std::optional<std::string_view>> Message::text(std::string_view outer, std::string_view key) {
  State& st = state();
  if (st.indexed()) {
    const State::Member* member = st.find_member(outer);
    std::optional<std::string_view> out;
    if (member == nullptr || st.original[member->value] != '{') return out;
    size_t value = 0;
    if (st.member_of(member->value, key, value) && (value == std::string_view::npos || st.plain_string_at(value, out)))
      return out;
  }
  std::optional<od::value> container;
  RR_TRY_STATUS(st.find(outer, container));
  if (!container) return std::optional<std::string_view>();
  od::json_type t;
  if (error_code e = container->type().get(t)) return st.syntax(e);
  if (t != od::json_type::object) return std::optional<std::string_view>();
  od::object object;
  if (error_code e = container->get_object().get(object)) return st.syntax(e);
  std::optional<od::value> value;
  RR_TRY_STATUS(st.member(object, key, value));
  if (!value) return std::optional<std::string_view>();
  return st.string_of(*value);
}

std::optional<std::string_view> Message::peek_text(std::string_view key) {
  const std::string_view text = state().original;
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && is_blank(text[i])) ++i;
  };
  blanks();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  blanks();
  for (;;) {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const size_t name = i + 1;
    if (!step_plain_string(text, i)) return std::nullopt;
    const bool wanted = text.substr(name, i - 1 - name) == key;
    blanks();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    blanks();
    const size_t value = i;
    if (wanted) {
      if (i >= text.size() || text[i] != '"' || !step_plain_string(text, i)) return std::nullopt;
      return text.substr(value + 1, i - 2 - value);
    }
    // Only leading scalars are stepped over: a branch text comes before the bulk.
    if (!skip_strict(text, i, 0)) return std::nullopt;
    blanks();
    if (i >= text.size() || text[i] != ',') return std::nullopt;
    ++i;
    blanks();
  }
}

bool Message::read_bytes(std::string_view member, detail::ReadFn root, void* out) {
  State& st = state();
  if (member.empty()) {
    // Members already found for a lookup are not walked again.
    if (st.walked && st.index_ok) {
      ByteSource src(st.original, st.members.data(), st.member_count);
      return src.read_document(root, out);
    }
    // A parse made for a lookup steps over what the record skips faster
    // than a walk of the bytes, but in a short text the walk is cheaper than
    // the parse's own reader.
    constexpr size_t kShortText = 512;
    if (st.lease && (st.original.size() > kShortText || st.parse_error || st.broken)) return false;
    ByteSource src(st.original);
    return src.read_document(root, out);
  }
  if (!st.indexed()) return !st.lease && st.read_walked(member, root, out);
  const State::Member* found = st.find_member(member);
  if (found == nullptr) {
    TreeSource absent(&kNull, {});
    return root(absent, out).ok();
  }
  ByteSource src(st.original, found->value);
  return root(src, out).ok();
}

Status Message::read_into(std::string_view member, detail::ReadFn root, void* out) {
  State& st = state();
  st.parse();
  if (st.broken) return *st.broken;
  if (st.parse_error) return st.syntax(st.parse_error);
  const std::string_view text = st.lease->text();
  TextSource src(text);
  auto read = [&]() -> Status {
    if (!member.empty()) {
      std::optional<od::value> value;
      RR_TRY_STATUS(st.find(member, value));
      if (!value) {
        TreeSource absent(&kNull, {});
        return root(absent, out);
      }
      src.cur = *value;
      return root(src, out);
    }
    st.doc.rewind();
    bool scalar = false;
    if (error_code e = st.doc.is_scalar().get(scalar)) return st.syntax(e);
    if (scalar) return detail::read_text(st.original, root, out);  // the reader's own root-scalar path
    if (error_code e = st.doc.get_value().get(src.cur)) return st.syntax(e);
    RR_TRY_STATUS(root(src, out));
    auto end = st.doc.current_location();
    if (end.error() == simdjson::OUT_OF_BOUNDS) return {};
    if (end.error()) return src.syntax(end.error(), nullptr);
    return src.fail("trailing characters", end.value_unsafe());
  };
  Status outcome = read();
  // Once simdjson has failed, the parse cannot be walked again.
  if (!outcome.ok() && src.saw_syntax_error) st.broken = outcome.error();
  return outcome;
}

}  // namespace rr::json
