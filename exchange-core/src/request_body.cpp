#include "rr/request_body.hpp"

#include <algorithm>
#include <array>

namespace rr::toolkit {

std::string FlatBody::write() const {
  // Bodies hold a few dozen members at most: an insertion sort of their
  // indices, stable, so the first of equal keys comes first.
  std::array<uint32_t, 32> small{};
  std::vector<uint32_t> large;
  uint32_t* order = small.data();
  if (members_.size() > small.size()) {
    large.resize(members_.size());
    order = large.data();
  }
  size_t room = 2;
  for (uint32_t i = 0; i < members_.size(); ++i) {
    uint32_t at = i;
    while (at > 0 && members_[i].key < members_[order[at - 1]].key) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
    room += members_[i].key.size() + members_[i].value.size() + 6;
  }
  std::string out;
  out.reserve(room);
  out += '{';
  const Member* last = nullptr;
  for (size_t k = 0; k < members_.size(); ++k) {
    const Member& m = members_[order[k]];
    if (last != nullptr && last->key == m.key) continue;
    if (last != nullptr) out += ',';
    last = &m;
    json::quote_to(out, m.key);
    out += ':';
    if (m.kind == Kind::Text)
      json::quote_to(out, m.value);
    else
      out += m.value;
  }
  out += '}';
  return out;
}

}  // namespace rr::toolkit
