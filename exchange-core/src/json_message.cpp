// A stream message read in parts: a lookup or two to tell its kind, then the
// record read, each from the bytes where the text is in the common form and
// from one parse kept for the message otherwise.
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "json_reading.hpp"
#include "json_steps.hpp"
#include "json_text_source.hpp"
#include "rr/json_record.hpp"

namespace rr::json {

using namespace reading;  // NOLINT(google-build-using-namespace): the message is the readers' own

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
      return read_bytes_at(original, i, root, out);
    });
    if (!walked) return false;
    if (found) return true;
    return detail::read_tree(kNull, root, out).ok();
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

namespace {

// The value of the first member `key` of the object whose '{' is at text[i]
// when only scalars come before it, i moved onto it; false where that does
// not tell.
bool peek_member(std::string_view text, size_t& i, std::string_view key) {
  auto blanks = [&] {
    while (i < text.size() && is_blank(text[i])) ++i;
  };
  if (i >= text.size() || text[i] != '{') return false;
  ++i;
  blanks();
  for (;;) {
    if (i >= text.size() || text[i] != '"') return false;
    const size_t name = i + 1;
    if (!step_plain_inline(text, i)) return false;
    const bool wanted = text.substr(name, i - 1 - name) == key;
    blanks();
    if (i >= text.size() || text[i] != ':') return false;
    ++i;
    blanks();
    if (wanted) return true;
    // Only leading scalars are stepped over: a branch text comes before the
    // bulk, and a wrapped event's own members are not walked twice.
    if (i < text.size() && text[i] == '"' ? !step_plain_inline(text, i) : !skip_strict(text, i, 0)) return false;
    blanks();
    if (i >= text.size() || text[i] != ',') return false;
    ++i;
    blanks();
  }
}

// The plain string at text[i], none for any other value.
std::optional<std::string_view> plain_text_at(std::string_view text, size_t i) {
  const size_t value = i;
  if (i >= text.size() || text[i] != '"' || !step_plain_string(text, i)) return std::nullopt;
  return text.substr(value + 1, i - 2 - value);
}

}  // namespace

std::optional<std::string_view> Message::peek_text(std::string_view key) {
  const std::string_view text = state().original;
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (!peek_member(text, i, key)) return std::nullopt;
  return plain_text_at(text, i);
}

std::optional<std::string_view> Message::peek_text(std::string_view outer, std::string_view key) {
  const std::string_view text = state().original;
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (!peek_member(text, i, outer) || !peek_member(text, i, key)) return std::nullopt;
  return plain_text_at(text, i);
}

Result<std::optional<std::string_view>> Message::leading_text(std::string_view key) {
  if (std::optional<std::string_view> peeked = peek_text(key)) return peeked;
  return text(key);
}

Result<std::optional<std::string_view>> Message::leading_text(std::string_view outer, std::string_view key) {
  if (std::optional<std::string_view> peeked = peek_text(outer, key)) return peeked;
  return text(outer, key);
}

bool Message::read_bytes(std::string_view member, detail::ReadFn root, void* out) {
  State& st = state();
  if (member.empty()) {
    // Members already found for a lookup are not walked again.
    if (st.walked && st.index_ok) {
      return read_indexed_bytes(st.original, st.members.data(), st.member_count, root, out);
    }
    // A parse made for a lookup steps over what the record skips faster
    // than a walk of the bytes, but in a short text the walk is cheaper than
    // the parse's own reader.
    constexpr size_t kShortText = 512;
    if (st.lease && (st.original.size() > kShortText || st.parse_error || st.broken)) return false;
    return detail::read_bytes(st.original, root, out);
  }
  // Unless a lookup has indexed the members, the one member is found and
  // read in a single walk: an index first would walk the text twice.
  if (!st.walked || !st.index_ok) return !st.lease && st.read_walked(member, root, out);
  const State::Member* found = st.find_member(member);
  if (found == nullptr) return detail::read_tree(kNull, root, out).ok();
  size_t at = found->value;
  return read_bytes_at(st.original, at, root, out);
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
      if (!value) return detail::read_tree(kNull, root, out);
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
