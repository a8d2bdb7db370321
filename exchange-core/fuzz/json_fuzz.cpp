// Arbitrary bytes through the dynamic parser, the writer and the typed record
// reader. Traps when:
//  - the parser and the strict syntax checker disagree on whether the text is JSON;
//  - write -> parse does not give back an equal value, or writing is not stable;
//  - a record read from text succeeds but reading it from the parsed value
//    fails or gives a different record;
//  - a loosely typed value reads where the text does not parse (or not where it
//    does), or its written form does not parse back to the same value;
//  - a record of scalars (read straight from the bytes when it can be) and its
//    twin give different values or failures;
//  - a record or list read as a document (straight from the bytes when it can
//    be), alone or as a held message, differs from the full reader's read;
//  - a message's member read before any lookup (from the bytes when it can
//    be) differs from the same member read after a lookup parsed the text;
//    or, where that lookup met a syntax error (only in text that does not
//    parse), a later read of that message does not fail with the same error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"

namespace {

struct Part {
  std::string name;
  int64_t n = 0;
  bool operator==(const Part&) const = default;
};

struct Every {
  std::string s;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  rr::Decimal price;
  std::optional<std::string> note;
  std::vector<int64_t> list;
  Part part;
  rr::json::Value any;
  std::vector<rr::BookLevel> levels;
  std::optional<Part> maybe;
  std::vector<Part> parts;
  int32_t small = 0;
  bool operator==(const Every& o) const {
    // NaN never comes out of the reader, so plain == is fine for d.
    return s == o.s && i == o.i && u == o.u && d == o.d && b == o.b && price == o.price &&
           price.scale() == o.price.scale() && note == o.note && list == o.list && part == o.part && any == o.any &&
           levels == o.levels && maybe == o.maybe && parts == o.parts && small == o.small;
  }
};

struct Flat {
  std::string s;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  rr::Decimal price;
  std::optional<std::string> note;
  rr::json::Lenient<std::string> ls;
  rr::json::Lenient<int32_t> li;
  rr::json::Loose any;
  bool operator==(const Flat& o) const {
    return s == o.s && i == o.i && u == o.u && d == o.d && b == o.b && price == o.price &&
           price.scale() == o.price.scale() && note == o.note && ls.given == o.ls.given && ls.value == o.ls.value &&
           li.given == o.li.given && li.value == o.li.value && any.kind == o.any.kind &&
           rr::json::write(any) == rr::json::write(o.any);
  }
};
// Declares a list too, so it is read by the full reader.
struct FlatTwin : Flat {
  std::vector<int64_t> list;
};

template <class T>
constexpr auto flat_fields() {
  using namespace rr::json;
  return std::make_tuple(field("s", &T::s).alias("p"), field_default("i", &T::i), field_or("u", &T::u, uint64_t{9}),
                         field_default("d", &T::d), field_default("b", &T::b), field_default("price", &T::price),
                         field("note", &T::note), field_default("ls", &T::ls), field_default("li", &T::li),
                         field_default("any", &T::any));
}

}  // namespace

template <>
struct rr::json::Describe<Flat> {
  static constexpr auto value = std::apply([](auto... f) { return record<Flat>("Flat", f...); }, flat_fields<Flat>());
};
template <>
struct rr::json::Describe<FlatTwin> {
  static constexpr auto value =
      std::apply([](auto... f) { return record<FlatTwin>("Flat", f..., field_default("list", &FlatTwin::list)); },
                 flat_fields<FlatTwin>());
};

template <>
struct rr::json::Describe<Part> {
  static constexpr auto value = record<Part>("Part", field("name", &Part::name), field_or("n", &Part::n, int64_t{-1}));
};
template <>
struct rr::json::Describe<Every> {
  static constexpr auto value = record<Every>(
      "Every", field("s", &Every::s), field_default("i", &Every::i), field_or("u", &Every::u, uint64_t{9}),
      field_default("d", &Every::d), field_default("b", &Every::b), field_default("price", &Every::price),
      field("note", &Every::note), field_default("list", &Every::list), field_default("part", &Every::part),
      field_default("any", &Every::any), field_default("levels", &Every::levels), field("maybe", &Every::maybe),
      field_default("parts", &Every::parts).alias("p"), field_default("small", &Every::small));
};

namespace {

[[noreturn]] void trap(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\ninput: %.*s\ndetail: %s\n", what, int(input.size()), input.data(), detail.c_str());
  std::abort();
}

// `got` is what the full reader alone gives for the same text.
template <class T>
void same_as_full(std::string_view text, const rr::Result<T>& got, const char* how) {
  T out{};
  rr::Status full = rr::json::detail::read_text(text, &rr::json::detail::read_root<T>, &out);
  if (full.ok() != got.ok())
    trap(how, text, std::string("full reader ") + (full.ok() ? "reads: " + got.error().message : "fails"));
  if (!full.ok() && full.error().message != got.error().message)
    trap(how, text, full.error().message + " | " + got.error().message);
  if (full.ok() && !(out == *got)) trap(how, text, "different values");
}

template <class T>
void same_outcome(std::string_view text, const rr::Result<T>& got, const rr::Result<T>& want, const char* how) {
  if (got.ok() != want.ok()) trap(how, text, got.ok() ? "reads: " + want.error().message : got.error().message);
  if (!want.ok() && want.error().message != got.error().message)
    trap(how, text, want.error().message + " | " + got.error().message);
  if (want.ok() && !(*want == *got)) trap(how, text, "different values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = rr::json::parse(text);
  auto checked = rr::json::detail::syntax_error(text);
  if (parsed.ok() == checked.has_value())
    trap("parser and syntax checker disagree", text, parsed.ok() ? *checked : parsed.error().message);
  if (!parsed.ok() && parsed.error().message != *checked)
    trap("parser message differs from the checker's", text, parsed.error().message + " | " + *checked);

  if (parsed.ok()) {
    std::string out = rr::json::write(*parsed);
    auto again = rr::json::parse(out);
    if (!again.ok()) trap("written text does not parse", text, out + " | " + again.error().message);
    if (!(*again == *parsed)) trap("round trip changed the value", text, out);
    if (rr::json::write(*again) != out) trap("writer is not stable", text, out);
  }

  auto from_text = rr::json::read<Every>(text);
  if (from_text.ok()) {
    if (!parsed.ok()) trap("record read from text that does not parse", text, parsed.error().message);
    auto from_value = rr::json::read<Every>(*parsed);
    if (!from_value.ok()) trap("record reads from text but not from its value", text, from_value.error().message);
    if (!(*from_value == *from_text)) trap("record differs between text and value", text, "");
  } else if (from_text.error().kind != rr::ErrorKind::Deserialization) {
    trap("record failure of another kind", text, from_text.error().message);
  }
  if (parsed.ok()) {
    auto from_value = rr::json::read<Every>(*parsed);
    if (!from_value.ok() && from_value.error().kind != rr::ErrorKind::Deserialization)
      trap("record failure of another kind", text, from_value.error().message);
  }
  auto rows = rr::json::read<std::vector<Every>>(text);
  same_as_full(text, from_text, "record read differs from the full reader's");
  same_as_full(text, rows, "list read differs from the full reader's");
  {
    rr::json::Message message(text);
    same_as_full(text, message.read<Every>(), "message read differs from the full reader's");
  }
  {
    rr::json::Message walked(text), looked(text);
    const rr::Result<bool> lookup = looked.has("levels");
    if (!lookup.ok() && parsed.ok()) trap("lookup fails on a text that parses", text, lookup.error().message);
    // A syntax error a call meets is the error of every later call on that
    // message; a read on a fresh one meets only what lies on its way.
    auto same_or_met = [&](const auto& got, const auto& want, const char* how) {
      if (lookup.ok()) return same_outcome(text, got, want, how);
      if (want.ok() || want.error().message != lookup.error().message)
        trap("a read after a failed lookup does not repeat its error", text,
             lookup.error().message + " | " + (want.ok() ? "reads" : want.error().message));
    };
    const auto part = walked.read_member<Part>("part");
    same_or_met(part, looked.read_member<Part>("part"), "member read differs from the parsed message's");
    const auto levels = walked.read_member<std::vector<rr::BookLevel>>("levels");
    same_or_met(levels, looked.read_member<std::vector<rr::BookLevel>>("levels"),
                "level member read differs from the parsed message's");
  }

  // Objects only: the array form reads positionally either way, and the
  // twin's length messages count its extra field.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '[') {
    auto flat = rr::json::read<Flat>(text);
    auto twin = rr::json::read<FlatTwin>(text);
    if (flat.ok() != twin.ok())
      trap("flat record and its twin disagree", text, flat.ok() ? twin.error().message : flat.error().message);
    if (!flat.ok() && flat.error().message != twin.error().message)
      trap("flat record fails unlike its twin", text, flat.error().message + " | " + twin.error().message);
    if (flat.ok() && !(*flat == static_cast<const Flat&>(*twin))) trap("flat record differs from its twin", text, "");
    same_as_full(text, flat, "flat record differs from the full reader's");
  }

  auto loose = rr::json::read<rr::json::Loose>(text);
  if (loose.ok() != parsed.ok()) trap("loose read disagrees with the parser", text, "");
  if (loose.ok()) {
    const std::string written = rr::json::write(*loose);
    auto back = rr::json::parse(written);
    if (!back.ok() || !(*back == *parsed)) trap("loose value does not write back", text, written);
    auto from_value = rr::json::read<rr::json::Loose>(*parsed);
    if (!from_value.ok() || from_value->kind != loose->kind)
      trap("loose kind differs between text and value", text, "");
  }
  using Keyed = std::map<std::string, rr::json::Loose, std::less<>>;
  auto keyed = rr::json::read<Keyed>(text);
  if (keyed.ok() && (!parsed.ok() || parsed->as_object() == nullptr || parsed->as_object()->size() != keyed->size()))
    trap("keyed object disagrees with the parsed object", text, "");
  return 0;
}
