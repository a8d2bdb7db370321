// What every part of the JSON reader shares: the depth limits, the number
// grammar and its conversion, the words of a failure and of a mismatch, and
// the lookup of a record's field by its key. The readers themselves (over a
// parsed Value, over bytes, over simdjson's iteration) each live in a file of
// their own; rr/json_record.hpp is what the rest of the code sees of them.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/text.hpp"

namespace rr::json::reading {

using detail::depth_level_of;
using detail::FieldInfo;
using detail::MemberFn;
using detail::read_depth_levels;
using detail::ReadFn;
using detail::RecordInfo;

constexpr size_t kMaxDepth = 128;

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Containers at most this deep when read from the bytes, well inside the
// full reader's limit.
constexpr size_t kByteDepth = 32;

std::string position_suffix(std::string_view text, size_t offset);

inline ExchangeError failure(std::string message) { return ExchangeError::deserialization(std::move(message)); }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- numbers ------------------------------------------------------------------

bool overflows_double(std::string_view tok);

// End of the number token starting at s[i], or npos when it breaks the grammar;
// whether it has a fraction or an exponent, and an exponent, where asked.
inline size_t number_end(std::string_view s, size_t i, bool* integer = nullptr, bool* exponent = nullptr) {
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
inline Number convert_number(std::string_view tok, Num& out) {
  // Most numbers of a message are ids and times: an integer of at most 18
  // digits cannot overflow, so one loop reads and checks it.
  const size_t sign = !tok.empty() && tok[0] == '-' ? 1 : 0;
  if (const size_t digits = tok.size() - sign; digits != 0 && digits <= 18 && (tok[sign] != '0' || digits == 1)) {
    uint64_t v = 0;
    size_t k = sign;
    for (; k < tok.size(); ++k) {
      const unsigned d = unsigned(static_cast<unsigned char>(tok[k])) - unsigned('0');
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (k == tok.size()) {
      if (sign == 0)
        out = Num{Value::Type::UInt, 0, v, 0};
      else
        out = v == 0 ? Num{Value::Type::Double, 0, 0, -0.0} : Num{Value::Type::Int, -int64_t(v), 0, 0};
      return Number::Ok;
    }
  }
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

// ---- strict syntax scanner (error path only) --------------------------------

struct Diagnosis {
  std::string message;
  size_t offset;
};

// A string token starting at s[i] == '"'; on success i is past the closing quote.
std::optional<Diagnosis> scan_string(std::string_view s, size_t& i);
// A number token at s[i]; on success i is past it.
std::optional<Diagnosis> scan_number(std::string_view s, size_t& i);
// The first fault of the text, none for well-formed JSON.
std::optional<Diagnosis> diagnose(std::string_view s);

// ---- shared descriptions ------------------------------------------------------

std::string describe(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);
std::string struct_expectation(const RecordInfo& info);
std::string length_expectation(const RecordInfo& info);

inline std::optional<std::string> to_signed(const Num& n, int64_t& out, int64_t lo, int64_t hi, const char* expected) {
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

inline std::optional<std::string> to_unsigned(const Num& n, uint64_t& out, uint64_t hi, const char* expected) {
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
inline void integer_readings(const Num& n, std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) {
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

inline Status decimal_from(std::string_view text, Decimal& out) {
  Result<Decimal> d = parse_decimal(text);
  if (!d.ok()) return std::move(d).error();
  out = *d;
  return {};
}

// ---- what the readers offer each other ----------------------------------------

// JSON null, read where a member is absent.
extern const Value kNull;

// A top-level member of a document already checked whole: offsets of its key
// (between the quotes) and of its value.
struct TopMember {
  uint32_t key, key_size, value;
};

// `root` over a parsed value; `suffix` ends each failure (a root scalar read
// from text keeps its position).
Status read_tree_at(const Value& value, std::string suffix, ReadFn root, void* out);
// `root` over the value at text[pos] from its bytes, pos moved past what was
// read; false where the full reader must read it.
bool read_bytes_at(std::string_view text, size_t& pos, ReadFn root, void* out);
// The top-level object of a text already checked whole, its members given.
bool read_indexed_bytes(std::string_view text, const TopMember* members, uint32_t count, ReadFn root, void* out);

}  // namespace rr::json::reading
