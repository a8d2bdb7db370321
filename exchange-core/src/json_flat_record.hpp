// ---- flat records in their common form -----------------------------------------
//
// A record whose fields are all scalars is mostly an object of plain strings
// and numbers: its members are walked straight from the bytes, undeclared
// values checked by the strict scanner, declared ones read through a source
// over their token. Anything else (escapes in a key or a read value, a
// container where a field is, any failure) gives up, and the full reader
// reads the object from its start, with its own failures and positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json_reading.hpp"

namespace rr::json::reading {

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

// The fields a record was not given take their defaults; false where one of
// them is required.
bool apply_absent(const RecordInfo& info, void* obj, uint64_t seen);

// The object at text[i] of a record whose fields are all scalars, read from
// its bytes with containers under it at most `room` deep, i moved past it;
// false, the record partly written and i anywhere, where it is not in the
// common form. Both readers take a flat record this way first.
bool read_flat_object(std::string_view text, size_t& at, size_t room, const RecordInfo& info, void* obj);

}  // namespace rr::json::reading
