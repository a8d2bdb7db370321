/*
 * Builds one flat JSON object from members added in any order, with the keys in ascending byte
 * order and each key once. Only an array of indices is sorted; the members stay where they were
 * added. The size summed during the sort serves both ways of writing, a plain byte copy and one
 * that quotes through the JSON writer.
 */
#include "rr/request_body.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "rr/text.hpp"

namespace rr::toolkit {

// Raw makes the digits go out without quotes. The longest int64_t takes 20 characters with its
// sign, so 24 are enough and the conversion cannot fail.
FlatBody& FlatBody::emplace(std::string_view key, int64_t value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return add(key, Kind::Raw, std::string_view(digits.data(), size_t(end - digits.data())));
}

// Every key and text as it is: the body is written into room sized once.
std::string FlatBody::write_verbatim(const uint32_t* order, size_t room) const {
  std::string out(room, '\0');
  char* to = out.data();
  const auto copy = [&to](std::string_view text) { to = copy_text(to, text); };
  *to++ = '{';
  const Member* last = nullptr;
  for (size_t k = 0; k < count_; ++k) {
    const Member& m = member(order[k]);
    // Equal keys are neighbours after the sort: a=1, b=2, a=3 gives {"a":1,"b":2}.
    if (last != nullptr && key(*last) == key(m)) continue;
    if (last != nullptr) *to++ = ',';
    last = &m;
    *to++ = '"';
    copy(key(m));
    *to++ = '"';
    *to++ = ':';
    if (m.kind == Kind::Text) {
      *to++ = '"';
      copy(value(m));
      *to++ = '"';
    } else {
      copy(value(m));
    }
  }
  *to++ = '}';
  out.resize(size_t(to - out.data()));
  return out;
}

std::string FlatBody::write() const {
  // Bodies hold a few dozen members at most: an insertion sort of their
  // indices, stable, so the first of equal keys comes first.
  std::array<uint32_t, 32> small{};
  std::vector<uint32_t> large;
  uint32_t* order = small.data();
  if (count_ > small.size()) {
    large.resize(count_);
    order = large.data();
  }
  size_t room = 2;
  for (uint32_t i = 0; i < count_; ++i) {
    const std::string_view name = key(member(i));
    uint32_t at = i;
    while (at > 0 && name < key(member(order[at - 1]))) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
    // Six is two quotes and a colon for the key, two quotes for the value and a comma; the 2 above
    // is the braces. write_verbatim copies without bounds checks and relies on this sum.
    room += name.size() + member(i).size + 6;
  }
  if (json::quotes_verbatim(values_)) return write_verbatim(order, room);
  std::string out;
  out.reserve(room);
  out += '{';
  const Member* last = nullptr;
  for (size_t k = 0; k < count_; ++k) {
    const Member& m = member(order[k]);
    if (last != nullptr && key(*last) == key(m)) continue;
    if (last != nullptr) out += ',';
    last = &m;
    json::quote_to(out, key(m));
    out += ':';
    if (m.kind == Kind::Text)
      json::quote_to(out, value(m));
    else
      out += value(m);
  }
  out += '}';
  return out;
}

}  // namespace rr::toolkit
