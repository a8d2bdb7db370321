#pragma once
// Declarative typed records read from JSON text (straight from the bytes,
// without building a json::Value) or from an already parsed json::Value.
//
//   struct RawTicker { Decimal last; Decimal bid; int64_t close_time = 0; std::string symbol; };
//
//   template <>
//   struct rr::json::Describe<RawTicker> {
//     static constexpr auto value = record<RawTicker>(
//         "RawTicker",                                   // messages say "struct RawTicker"
//         field("lastPrice", &RawTicker::last),           // required
//         field("bidPrice", &RawTicker::bid),
//         field_or("closeTime", &RawTicker::close_time, int64_t{0}),  // this value when absent
//         field_default("symbol", &RawTicker::symbol));  // value-initialised when absent
//   };
//
//   Result<RawTicker> a = rr::json::read<RawTicker>(body_text);
//   Result<RawTicker> b = rr::json::read<RawTicker>(parsed_value);
//   Result<std::vector<RawTicker>> c = rr::json::read<std::vector<RawTicker>>(body_text);
//
// Inside another namespace, where specialising Describe is not allowed, an
// ADL-visible function does the same job:
//   inline constexpr auto describe_json(rr::json::Tag<RawTicker>) { return rr::json::record<RawTicker>(...); }
// (use `static inline const` / a non-constexpr function when a default is a std::string.)
//
// Reading rules. An object is matched by exact key (or alias, `field(...).alias("k")`);
// undeclared keys are skipped (their values are still checked to be valid JSON);
// a field given twice fails "duplicate field `k`" (from a Value this can only
// happen through an alias, as the Value kept the last of repeated keys); an absent
// required field fails "missing field `k`". std::optional members are never
// required: absent or null gives nullopt. An array holds the fields in
// declaration order: running out before a required field fails "invalid length
// N, expected struct X with M elements" (N = that field's position); surplus
// elements fail "invalid length N, expected fewer elements in array" from a
// Value and "trailing characters" from text, where the reader stops at the
// record's last field. A wrong JSON type fails "invalid type: {found}, expected
// {what}". Nesting deeper than 128 containers fails "recursion limit exceeded".
// Every failure is ExchangeError Deserialization; text errors end with
// " at line L column C" (1-based, at the offending byte, or at the closing
// bracket for missing fields and short arrays). Decimal texts are read with
// parse_decimal and its error is passed on unchanged.
//
// Member types: std::string, int64_t, uint64_t (and narrower integers), double,
// bool, Decimal (from a JSON string), BookLevel (["price","qty"]),
// std::vector<BookLevel>, json::Value (any value), json::Loose (any value,
// judged by the caller), std::optional<T>, std::vector<T>, std::pair<A, B> (an
// array of exactly two), std::map<std::string, T, std::less<>> (an object keyed
// by any texts; a key given twice fails "duplicate field `k`"), json::Lenient<T>
// (see below), and described records.
//
// Stream messages are looked at before they are read: json::Message finds the
// texts that pick a branch ("e", "topic") in place, then reads the branch's
// record from the same parse. Their members are mostly json::Lenient, whose
// wrong type reads as absent instead of failing, so that the venue code can
// judge each member in its own order with the toolkit's field readers.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "rr/decimal.hpp"
#include "rr/fault.hpp"
#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr {
struct DepthLevels;
}  // namespace rr

namespace rr::json {

// Specialise with `static constexpr auto value = record<T>(...)`.
template <class T, class Enable = void>
struct Describe {};

template <class T>
struct Tag {};

template <class T>
struct Describe<T, std::void_t<decltype(describe_json(Tag<T>{}))>> {
  static inline const auto value = describe_json(Tag<T>{});
};

// ---- declarations ------------------------------------------------------------

struct NoDefault {};

template <class T, class M, class D = NoDefault>
struct Field {
  using record_type = T;
  using member_type = M;
  using default_type = D;
  static constexpr size_t kMaxAliases = 3;

  std::string_view key;
  M T::*member;
  D fallback{};
  bool required = true;
  std::array<std::string_view, kMaxAliases> aliases{};
  uint8_t alias_count = 0;

  // Another key that names the same field.
  constexpr Field alias(std::string_view other) const {
    if (alias_count == kMaxAliases) throw Fault("too many aliases for JSON field");
    Field f = *this;
    f.aliases[f.alias_count++] = other;
    return f;
  }
};

namespace detail {
template <class M>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};
template <class M>
struct is_vector : std::false_type {};
template <class U>
struct is_vector<std::vector<U>> : std::true_type {};
}  // namespace detail

// Required (std::optional members: absent gives nullopt).
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, {}, !detail::is_optional<M>::value};
}

// Takes `fallback` when absent.
template <class T, class M, class D>
constexpr Field<T, M, D> field_or(std::string_view key, M T::*member, D fallback) {
  static_assert(std::is_constructible_v<M, const D&>, "default does not convert to the member type");
  return Field<T, M, D>{key, member, fallback, false};
}

// Value-initialised (empty text, 0, empty list, ...) when absent.
template <class T, class M>
constexpr Field<T, M> field_default(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, {}, false};
}

template <class T, class... Fs>
struct Record {
  std::string_view name;
  std::tuple<Fs...> fields;
};

template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view name, Fs... fields) {
  static_assert(sizeof...(Fs) <= 64, "at most 64 fields per record");
  static_assert((std::is_base_of_v<typename Fs::record_type, T> && ...), "field of another type");
  return Record<T, Fs...>{name, std::tuple<Fs...>(fields...)};
}

// ---- loosely typed members ----------------------------------------------------

// A value whose type the caller judges: reading one never fails on the JSON
// type. A string keeps its text, a number its digits exactly as written (so a
// decimal sent as a JSON number reads without binary floating point), true,
// false and null their names, an array its elements, an object its compact
// JSON text. `Absent` (the default) means the member was not there.
struct Loose {
  enum class Kind : uint8_t { Absent, Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Absent;
  std::string text;             // every kind but Array and Absent
  std::vector<Loose> elements;  // Array only

  bool absent() const { return kind == Kind::Absent; }
  bool is_string() const { return kind == Kind::String; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_array() const { return kind == Kind::Array; }
  // The text of a string, else nullptr.
  const std::string* as_string() const { return kind == Kind::String ? &text : nullptr; }
  // The element at `index` of an array, else nullptr.
  const Loose* at(size_t index) const {
    return kind == Kind::Array && index < elements.size() ? &elements[index] : nullptr;
  }
};

// Compact JSON text of the value (a number as written); "" when absent.
std::string write(const Loose& value);

// ---- reading machinery -------------------------------------------------------

// The JSON type of a value.
enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

namespace detail {

class Source;
using ReadFn = Status (*)(Source&, void*);
// One member of a keyed object, the current value being the member's.
using MemberFn = Status (*)(Source&, void* ctx, std::string_view key);

struct FieldInfo {
  std::string_view key;
  std::array<std::string_view, 3> aliases;
  uint8_t alias_count;
  bool required;
  ReadFn read;
  void (*absent)(void*);  // applies the default; nullptr when required
  bool scalar;            // the member reads from a string, number, boolean or null
  // A plain text member, or a lenient one (then marked given and holding a
  // text), which a string token is copied into without a reader call;
  // nullptr for any other kind.
  std::string* (*text)(void*) = nullptr;
};

// Keys are found through an open-addressed table built once per record from
// its declaration: a slot holds a field index and which of its names (key or
// alias) hashed there, kEmptySlot when free.
inline constexpr uint16_t kEmptySlot = 0xFFFF;

struct RecordInfo {
  std::string_view name;
  const FieldInfo* fields;
  uint32_t count;
  const uint16_t* slots;
  uint32_t mask;  // slot count - 1
  bool flat;      // every field scalar: an object of them is read straight from its bytes
  // Bit k set where some name is k bytes long (bit 63: 63 or more): most
  // keys a record does not read are turned away by their length alone.
  uint64_t lengths;
};

constexpr uint64_t length_bit(size_t size) { return uint64_t(1) << (size < 63 ? size : 63); }

// A key's slot hash: its length and three of its bytes packed in a word,
// mixed by one multiplication (every key of a reply is looked up).
constexpr uint32_t key_hash(std::string_view key) {
  const size_t n = key.size();
  if (n == 0) return 0;
  const uint32_t word = uint32_t(n & 0xFF) | uint32_t(uint8_t(key[0])) << 8 | uint32_t(uint8_t(key[n / 2])) << 16 |
                        uint32_t(uint8_t(key[n - 1])) << 24;
  const uint32_t h = word * 0x9E3779B1U;
  return h ^ (h >> 16);
}

// Fills `slots` (a power of two in size, at least twice the names) from the
// fields' keys and aliases; the first field naming a key keeps it.
void fill_slots(const FieldInfo* fields, uint32_t count, uint16_t* slots, uint32_t size);
// The length bits of the fields' keys and aliases.
uint64_t name_lengths(const FieldInfo* fields, uint32_t count);

// How a venue names a level's members where it sends each level as an object.
struct LevelKeys {
  std::string_view price, quantity;
  bool numbers = false;         // a JSON number is taken where a decimal text is
  std::string_view side;        // the member naming the side; empty: every level goes to `first`
  std::string_view first_side;  // the side's text of the levels that go to `first` (others to `second`)
  // Where each object carries a level of both sides (no `side` then): the
  // members of the level that goes to `second`.
  std::string_view second_price, second_quantity;
};

// One JSON value being read: over text (simdjson On Demand) or over a Value.
// Every call but `kind` consumes the current value.
class Source {
 public:
  // The JSON type of the current value.
  virtual Status kind(Kind& out) = 0;
  // Consumes the current value (from text: checking it).
  virtual Status skip() = 0;
  // A number: its value as i64 and as u64 where it is an integer that fits.
  virtual Status read_integer(std::optional<int64_t>& as_signed, std::optional<uint64_t>& as_unsigned) = 0;
  virtual Status read_string(std::string& out) = 0;
  // A string without copying it: valid while the whole value being read is.
  virtual Status read_text(std::string_view& out) = 0;
  virtual Status read_signed(int64_t& out, int64_t lo, int64_t hi, const char* expected) = 0;
  virtual Status read_unsigned(uint64_t& out, uint64_t hi, const char* expected) = 0;
  virtual Status read_double(double& out) = 0;
  virtual Status read_bool(bool& out) = 0;
  virtual Status read_decimal(Decimal& out) = 0;
  virtual Status read_value(Value& out) = 0;
  virtual Status read_level(BookLevel& out) = 0;
  virtual Status read_levels(std::vector<BookLevel>& out) = 0;
  // A depth list member (rr::DepthLevels); `numbers` also takes JSON numbers
  // for the price and quantity.
  virtual Status read_depth(DepthLevels& out, bool numbers) = 0;
  virtual Status read_loose(Loose& out) = 0;
  // A list of levels sent as objects, when every element is in the common
  // form (the price and quantity members plain decimals, the side a plain
  // text, other members plain scalars): read whole and consumed, `scanned`
  // set. Otherwise nothing is consumed and the caller reads the list itself.
  virtual Status scan_keyed_levels(const LevelKeys& keys, std::vector<BookLevel>& first, std::vector<BookLevel>& second,
                                   bool& scanned) = 0;
  // A JSON array ("a sequence"), `element` called once per element.
  virtual Status read_seq(void* ctx, ReadFn element) = 0;
  // A JSON object ("a map"), `member` called once per member in document
  // order; a key given twice fails.
  virtual Status read_members(void* ctx, MemberFn member) = 0;
  virtual Status read_record(const RecordInfo& info, void* obj) = 0;
  // True (and consumed) when the value is null.
  virtual bool take_null() = 0;
  // How many elements the current value holds when it is an array, where
  // that is known without reading them (0 otherwise); nothing consumed. A
  // hint for reserving room, never more than one element per six bytes.
  virtual size_t element_hint() { return 0; }

 protected:
  ~Source() = default;
};

template <class T>
concept Described = requires {
  Describe<T>::value.fields;
};

// Pairs: the elements are counted; past the second they are only checked.
struct PairCursor {
  void* pair;
  size_t count;
  Status (*element)(Source&, void* pair, size_t index);
};
Status read_pair_element(Source& s, void* cursor);
// The length check once every element was read.
Status pair_length(size_t count);

template <class T>
constexpr size_t field_count = std::tuple_size_v<std::decay_t<decltype(Describe<T>::value.fields)>>;

}  // namespace detail

template <class M, class Enable = void>
struct Codec {
  static_assert(sizeof(M) == 0, "no JSON reader for this member type");
};

template <>
struct Codec<std::string> {
  static Status read(detail::Source& s, std::string& out) { return s.read_string(out); }
};
template <>
struct Codec<bool> {
  static Status read(detail::Source& s, bool& out) { return s.read_bool(out); }
};
template <>
struct Codec<double> {
  static Status read(detail::Source& s, double& out) { return s.read_double(out); }
};
template <>
struct Codec<Decimal> {
  static Status read(detail::Source& s, Decimal& out) { return s.read_decimal(out); }
};
template <>
struct Codec<Value> {
  static Status read(detail::Source& s, Value& out) { return s.read_value(out); }
};
template <>
struct Codec<Loose> {
  static Status read(detail::Source& s, Loose& out) { return s.read_loose(out); }
};
template <>
struct Codec<BookLevel> {
  static Status read(detail::Source& s, BookLevel& out) { return s.read_level(out); }
};
template <>
struct Codec<std::vector<BookLevel>> {
  static Status read(detail::Source& s, std::vector<BookLevel>& out) { return s.read_levels(out); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static constexpr const char* name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "u64";
    }
  }
  static Status read(detail::Source& s, I& out) {
    if constexpr (std::is_signed_v<I>) {
      int64_t v = 0;
      Status st = s.read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name());
      out = I(v);
      return st;
    } else {
      uint64_t v = 0;
      Status st = s.read_unsigned(v, std::numeric_limits<I>::max(), name());
      out = I(v);
      return st;
    }
  }
};

// A JSON array of exactly two elements, the first read as A, the second as B.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Status read(detail::Source& s, std::pair<A, B>& out) {
    detail::PairCursor cursor{&out, 0, &element};
    RR_TRY_STATUS(s.read_seq(&cursor, &detail::read_pair_element));
    return detail::pair_length(cursor.count);
  }

 private:
  static Status element(detail::Source& s, void* pair, size_t index) {
    auto& p = *static_cast<std::pair<A, B>*>(pair);
    return index == 0 ? Codec<A>::read(s, p.first) : Codec<B>::read(s, p.second);
  }
};

template <class U>
struct Codec<std::optional<U>> {
  static Status read(detail::Source& s, std::optional<U>& out) {
    if (s.take_null()) {
      out.reset();
      return {};
    }
    return Codec<U>::read(s, out.emplace());
  }
};

template <class U>
struct Codec<std::vector<U>> {
  static Status element(detail::Source& s, void* ctx) {
    auto& v = *static_cast<std::vector<U>*>(ctx);
    return Codec<U>::read(s, v.emplace_back());
  }
  static Status read(detail::Source& s, std::vector<U>& out) {
    out.clear();
    return s.read_seq(&out, &element);
  }
};

template <class U>
struct Codec<std::map<std::string, U, std::less<>>> {
  using Map = std::map<std::string, U, std::less<>>;
  static Status member(detail::Source& s, void* ctx, std::string_view key) {
    auto& m = *static_cast<Map*>(ctx);
    return Codec<U>::read(s, m.try_emplace(std::string(key)).first->second);
  }
  static Status read(detail::Source& s, Map& out) {
    out.clear();
    return s.read_members(&out, &member);
  }
};

// A member read without judging its type: `given` says whether the key was
// there at all (null included); `value` holds T where the member has T's JSON
// type (a string, a boolean, an integer that fits T, an array for a vector).
// A described record takes any value: one that is not an object reads as an
// object without members, as looking members up in it would find none.
template <class T>
struct Lenient {
  bool given = false;
  std::optional<T> value;
};

template <class U>
struct Codec<Lenient<U>> {
  static Status read(detail::Source& s, Lenient<U>& out) {
    out.given = true;
    Kind kind;
    RR_TRY_STATUS(s.kind(kind));
    if constexpr (std::is_same_v<U, std::string>) {
      if (kind == Kind::String) return s.read_string(out.value.emplace());
    } else if constexpr (std::is_same_v<U, bool>) {
      if (kind == Kind::Bool) return s.read_bool(out.value.emplace());
    } else if constexpr (std::is_integral_v<U>) {
      if (kind == Kind::Number) {
        std::optional<int64_t> as_signed;
        std::optional<uint64_t> as_unsigned;
        RR_TRY_STATUS(s.read_integer(as_signed, as_unsigned));
        if constexpr (std::is_signed_v<U>) {
          if (as_signed && *as_signed >= std::numeric_limits<U>::min() && *as_signed <= std::numeric_limits<U>::max())
            out.value = U(*as_signed);
        } else {
          if (as_unsigned && *as_unsigned <= std::numeric_limits<U>::max()) out.value = U(*as_unsigned);
        }
        return {};
      }
    } else if constexpr (detail::is_vector<U>::value) {
      if (kind == Kind::Array) return Codec<U>::read(s, out.value.emplace());
    } else {
      static_assert(detail::Described<U>, "Lenient holds texts, booleans, integers, vectors and records");
      if (kind == Kind::Object) return Codec<U>::read(s, out.value.emplace());
      out.value.emplace();
    }
    return s.skip();
  }
};

namespace detail {

template <class T>
const RecordInfo& record_info();

template <class T, size_t I>
Status read_field(Source& s, void* obj) {
  const auto& f = std::get<I>(Describe<T>::value.fields);
  using M = typename std::decay_t<decltype(f)>::member_type;
  return Codec<M>::read(s, static_cast<T*>(obj)->*(f.member));
}

// Whether a loose member already holds its value-initialised state, which
// is then not assigned again (a record is mostly absent members).
template <class M>
bool holds_initial(const M&) {
  return false;
}
inline bool holds_initial(const Loose& m) {
  return m.kind == Loose::Kind::Absent && m.text.empty() && m.elements.empty();
}
template <class U>
bool holds_initial(const Lenient<U>& m) {
  return !m.given && !m.value.has_value();
}

template <class T, size_t I>
void absent_field(void* obj) {
  const auto& f = std::get<I>(Describe<T>::value.fields);
  using F = std::decay_t<decltype(f)>;
  using M = typename F::member_type;
  if constexpr (std::is_same_v<typename F::default_type, NoDefault>) {
    M& member = static_cast<T*>(obj)->*(f.member);
    if (!holds_initial(member)) member = M{};
  } else
    static_cast<T*>(obj)->*(f.member) = M(f.fallback);
}

template <class M>
struct is_scalar_member : std::bool_constant<std::is_arithmetic_v<M> || std::is_same_v<M, std::string> ||
                                             std::is_same_v<M, Decimal> || std::is_same_v<M, Loose>> {};
template <class U>
struct is_scalar_member<std::optional<U>> : is_scalar_member<U> {};
template <class U>
struct is_scalar_member<Lenient<U>> : std::bool_constant<std::is_arithmetic_v<U> || std::is_same_v<U, std::string>> {};

template <class T, size_t I>
std::string* text_member(void* obj) {
  return &(static_cast<T*>(obj)->*(std::get<I>(Describe<T>::value.fields).member));
}
// As Codec<Lenient<std::string>> takes a string.
template <class T, size_t I>
std::string* lenient_text_member(void* obj) {
  Lenient<std::string>& member = static_cast<T*>(obj)->*(std::get<I>(Describe<T>::value.fields).member);
  member.given = true;
  return &member.value.emplace();
}
template <class T, size_t I, class M>
constexpr std::string* (*text_member_of())(void*) {
  if constexpr (std::is_same_v<M, std::string>)
    return &text_member<T, I>;
  else if constexpr (std::is_same_v<M, Lenient<std::string>>)
    return &lenient_text_member<T, I>;
  else
    return nullptr;
}

template <class T, size_t I>
FieldInfo field_info() {
  const auto& f = std::get<I>(Describe<T>::value.fields);
  using M = typename std::decay_t<decltype(f)>::member_type;
  return FieldInfo{f.key,
                   {f.aliases[0], f.aliases[1], f.aliases[2]},
                   f.alias_count,
                   f.required,
                   &read_field<T, I>,
                   f.required ? nullptr : &absent_field<T, I>,
                   is_scalar_member<M>::value,
                   text_member_of<T, I, M>()};
}

// Room for every field with its three aliases at half load.
constexpr uint32_t slot_count(size_t fields) {
  uint32_t size = 16;
  while (size < 8 * fields) size *= 2;
  return size;
}

template <class T, size_t... I>
const RecordInfo& record_info_impl(std::index_sequence<I...>) {
  static const std::array<FieldInfo, sizeof...(I)> fields{field_info<T, I>()...};
  static constexpr uint32_t kSlots = slot_count(sizeof...(I));
  static const std::array<uint16_t, kSlots> slots = [] {
    std::array<uint16_t, kSlots> out{};
    fill_slots(fields.data(), uint32_t(sizeof...(I)), out.data(), kSlots);
    return out;
  }();
  static const RecordInfo info{Describe<T>::value.name,
                               fields.data(),
                               uint32_t(sizeof...(I)),
                               slots.data(),
                               kSlots - 1,
                               (fields[I].scalar && ...),
                               name_lengths(fields.data(), uint32_t(sizeof...(I)))};
  return info;
}

template <class T>
const RecordInfo& record_info() {
  return record_info_impl<T>(std::make_index_sequence<field_count<T>>{});
}

// Entry points (json_reader.cpp).
Status read_text(std::string_view text, ReadFn root, void* out);
Status read_body(std::string& body, ReadFn root, void* out);
// An object or array document read straight from its bytes where it is in
// the common form (no escapes, a few levels deep, every value of its field's
// type); false, `out` partly written, where the full reader must read it.
bool read_bytes(std::string_view text, ReadFn root, void* out);
Status read_tree(const Value& value, ReadFn root, void* out);
// The first syntax error of `text` with its position, as the readers word it;
// nullopt for well-formed JSON (nesting deeper than 128 counts as an error).
std::optional<std::string> syntax_error(std::string_view text);

template <class T>
Status read_root(Source& s, void* out) {
  return Codec<T>::read(s, *static_cast<T*>(out));
}

}  // namespace detail

template <detail::Described T>
struct Codec<T> {
  static Status read(detail::Source& s, T& out) { return s.read_record(detail::record_info<T>(), &out); }
};

namespace detail {
// Records and lists of them are tried from their bytes first.
template <class T>
struct bytes_first : std::bool_constant<Described<T>> {};
template <class U>
struct bytes_first<std::vector<U>> : std::bool_constant<Described<U>> {};
}  // namespace detail

// ---- entry points --------------------------------------------------------------

// From text: exactly one JSON value with only blanks around it.
// Each entry point fills the record inside the result it returns: a wide
// record is neither moved nor copied on its way out.
template <class T>
Result<T> read(std::string_view text) {
  Result<T> result(std::in_place);
  T& out = result.value();
  if constexpr (detail::bytes_first<T>::value) {
    if (detail::read_bytes(text, &detail::read_root<T>, &out)) return result;
    out = T{};
  }
  Status st = detail::read_text(text, &detail::read_root<T>, &out);
  if (!st.ok()) result = std::move(st).error();
  return result;
}
template <class T>
Result<T> read(const std::string& text) {
  return read<T>(std::string_view(text));
}
template <class T>
Result<T> read(const char* text) {
  return read<T>(std::string_view(text));
}

// From a reply body the caller owns, as read<T>(body) reads it but without
// copying it: the parser's padding goes into the body's spare room.
template <class T>
Result<T> read_body(std::string& body) {
  Result<T> result(std::in_place);
  T& out = result.value();
  if constexpr (detail::bytes_first<T>::value) {
    if (detail::read_bytes(body, &detail::read_root<T>, &out)) return result;
    out = T{};
  }
  Status st = detail::read_body(body, &detail::read_root<T>, &out);
  if (!st.ok()) result = std::move(st).error();
  return result;
}

// From a parsed value (no position in messages).
template <class T>
Result<T> read(const Value& value) {
  Result<T> result(std::in_place);
  Status st = detail::read_tree(value, &detail::read_root<T>, &result.value());
  if (!st.ok()) result = std::move(st).error();
  return result;
}

// A message held open while its branch is chosen: the texts that pick the
// branch are looked at in place, then the branch's record is read from the
// same parse.
//
//   json::Message message(text);
//   RR_TRY(std::optional<std::string_view> kind, message.text("e"));
//   if (kind && *kind == "trade") RR_TRY(RawTrade trade, message.read<RawTrade>());
//
// A syntax error met on the way is the error of the call that met it, and of
// every later call. One Message per thread at a time is read without
// allocating.
class Message {
 public:
  explicit Message(std::string_view text);
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Whether the text is an object with the member `key` (whatever its value).
  Result<bool> has(std::string_view key);
  // The string the member `key` holds, or with two keys the member `key` of
  // the object member `outer`; none when there is no such string. The view
  // is into the message text when the string has no escapes, else into the
  // reader's buffer, valid until the next call on this Message.
  Result<std::optional<std::string_view>> text(std::string_view key);
  Result<std::optional<std::string_view>> text(std::string_view outer, std::string_view key);
  // The plain string (no escapes) of the first member `key` of the object
  // when only scalars come before it, found from the bytes without looking
  // past it: a read that follows judges the rest. None where that does not
  // tell (ask text(key) then).
  std::optional<std::string_view> peek_text(std::string_view key);
  // As peek_text(key), for the member `key` of the object member `outer`,
  // both with only scalars before them.
  std::optional<std::string_view> peek_text(std::string_view outer, std::string_view key);
  // A message's kind: peek_text where the leading members tell, else
  // text(). Where they tell, no lookup walks the message before the read
  // does, and the read alone judges the rest of the text.
  Result<std::optional<std::string_view>> leading_text(std::string_view key);
  Result<std::optional<std::string_view>> leading_text(std::string_view outer, std::string_view key);
  // The whole text as T, as read<T>(text) reads it.
  // The record is filled inside the result, which is neither moved nor
  // copied on its way out.
  template <class T>
  Result<T> read() {
    Result<T> result(std::in_place);
    Status st = read_to(result.value());
    if (!st.ok()) result = std::move(st).error();
    return result;
  }
  // The value of the top-level member `key` as T (absent: as JSON null).
  template <class T>
  Result<T> read_member(std::string_view key) {
    Result<T> result(std::in_place);
    Status st = read_member_to(key, result.value());
    if (!st.ok()) result = std::move(st).error();
    return result;
  }
  // As read<T>() and read_member<T>(key), into a value-initialised `out`
  // (overwritten; on failure it holds nothing of use), for records too wide
  // to move about per message.
  template <class T>
  Status read_to(T& out) {
    return read_any(std::string_view(), out);
  }
  template <class T>
  Status read_member_to(std::string_view key, T& out) {
    return read_any(key, out);
  }

 private:
  struct State;
  State& state();
  Status read_into(std::string_view member, detail::ReadFn root, void* out);
  // The whole text (or the member `member`) read from its bytes; false where
  // the full reader must read it.
  bool read_bytes(std::string_view member, detail::ReadFn root, void* out);
  template <class T>
  Status read_any(std::string_view member, T& out) {
    if (read_bytes(member, &detail::read_root<T>, &out)) return {};
    out = T{};
    return read_into(member, &detail::read_root<T>, &out);
  }

  static constexpr size_t kStateBytes = 1280;
  alignas(16) unsigned char storage_[kStateBytes];
};

}  // namespace rr::json
