#include "json_text_source.hpp"

#include <string>

namespace rr::json::reading {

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
    RR_TRY_STATUS(detail::read_text(wrapped, &detail::read_root<Value>, &holder));
    size_t offset = 0;
    while (offset < text.size() && is_blank(text[offset])) ++offset;
    return read_tree_at(*holder.at(0), position_suffix(text, offset), root, out);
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

}  // namespace rr::json::reading

namespace rr::json::detail {

Status read_text(std::string_view input, ReadFn root, void* out) {
  reading::Lease lease(input);
  return reading::read_leased(lease, root, out);
}

Status read_body(std::string& body, ReadFn root, void* out) {
  reading::Lease lease(body);
  return reading::read_leased(lease, root, out);
}

}  // namespace rr::json::detail
