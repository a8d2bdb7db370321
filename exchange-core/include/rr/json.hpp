#pragma once
// Dynamic JSON value (objects are key-ordered maps), its compact writer and
// the parser (simdjson underneath). The typed record reader lives in
// rr/json_record.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rr/result.hpp"

namespace rr::json {

class Value;
using Array = std::vector<Value>;
// Ascending byte order of the keys; the last value wins when a key repeats.
using Object = std::map<std::string, Value, std::less<>>;

struct Null {
  bool operator==(const Null&) const = default;
};

class Value {
 public:
  enum class Type : uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

  Value() : v_(Null{}) {}
  Value(std::nullptr_t) : v_(Null{}) {}
  Value(bool b) : v_(b) {}
  Value(int v) : v_(int64_t(v)) {}
  Value(int64_t v) : v_(v) {}
  Value(uint64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return Type(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_uint() const { return type() == Type::UInt; }
  bool is_integer() const { return is_int() || is_uint(); }
  bool is_double() const { return type() == Type::Double; }
  bool is_number() const { return is_integer() || is_double(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors return nullptr when the type differs.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const int64_t* as_int() const { return std::get_if<int64_t>(&v_); }
  const uint64_t* as_uint() const { return std::get_if<uint64_t>(&v_); }
  const double* as_double() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // Object member or nullptr (also nullptr when this is not an object).
  const Value* get(std::string_view key) const;
  // Array element or nullptr.
  const Value* at(size_t index) const;
  // Any number as a double.
  std::optional<double> number() const;
  // An integer of either sign representation when it fits the target type.
  std::optional<int64_t> to_i64() const;
  std::optional<uint64_t> to_u64() const;

  // Structural equality; integers compare by value whichever representation
  // holds them (Value(5) equals parse("5"), which holds a uint64), but an
  // integer never equals a double (1 != 1.0).
  bool operator==(const Value& o) const;

 private:
  // Alternative order matches Type.
  std::variant<Null, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};

// Exactly one JSON value with only blanks (space, tab, LF, CR) around it;
// anything after it fails "trailing characters". Integers are kept exact
// (int64 when negative, uint64 otherwise; beyond 64 bits they become doubles,
// "-0" becomes the double -0.0); other numbers are doubles, and a number too
// large for a double fails "number out of range". Invalid UTF-8 and lone
// surrogate escapes fail. Nesting deeper than 128 arrays/objects fails
// "recursion limit exceeded". Errors are Deserialization with the reader's
// message and " at line L column C" (1-based, at the offending byte); an
// empty or non-JSON body gives "expected value at line 1 column 1".
Result<Value> parse(std::string_view text);

// Compact: no blanks, keys in map order, integers as digits, doubles in their
// shortest round-trip form (1e-7, not 1e-07; 1e30; 0.0001; 1.5). A whole
// double keeps a ".0" (2.0, 1000000000000000.0) so it reads back as a double;
// plain digits are used for magnitudes in [1e-5, 1e16), an exponent outside
// (1e16, 1.5e-6).
// Non-finite doubles are written as null. Strings escape only `"`, `\` and
// control characters; invalid UTF-8 in a string is written as U+FFFD so the
// output always reads back.
std::string write(const Value& v);
void write_to(std::string& out, const Value& v);
// A JSON string literal with escapes, quotes included.
std::string quote(std::string_view s);
void quote_to(std::string& out, std::string_view s);
// Whether quote_to writes `s` as it is, between its quotes.
bool quotes_verbatim(std::string_view s);

namespace detail {
// Length of the valid UTF-8 sequence at p (0 when invalid); the writer and the
// reader judge text by the same rule.
size_t utf8_sequence(const unsigned char* p, const unsigned char* end);
}  // namespace detail

}  // namespace rr::json
