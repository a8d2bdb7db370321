// Arbitrary bytes through the JSON reader, then the book-level readers on the
// value and on each of its children. Nothing may crash, and a level that
// reads must hold exactly the decimals of its two texts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "rr/levels.hpp"
#include "rr/text.hpp"
#include "rr/json.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "levels invariant broken: %s\n", what);
  std::abort();
}

void check_level(const rr::json::Value& v) {
  auto level = rr::read_book_level(v);
  if (!level.ok()) {
    if (level.error().kind != rr::ErrorKind::Deserialization) fail("failure of the wrong kind");
    return;
  }
  const auto* price = v.at(0);
  const auto* quantity = v.at(1);
  if (!price || !quantity || !price->is_string() || !quantity->is_string()) fail("read a level without two texts");
  auto p = rr::parse_decimal(*price->as_string());
  auto q = rr::parse_decimal(*quantity->as_string());
  if (!p.ok() || !q.ok()) fail("level read although a text does not parse");
  if (!(level->price == *p) || !(level->quantity == *q)) fail("level differs from its texts");
}

void check_list(const rr::json::Value& v) {
  const auto* items = v.as_array();
  if (!items) return;
  auto levels = rr::read_book_levels(*items);
  if (levels.ok() && levels->size() != items->size()) fail("list read lost levels");
  for (const auto& item : *items) check_level(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = rr::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  const rr::json::Value& root = *parsed;
  check_level(root);
  check_list(root);
  if (const auto* items = root.as_array()) {
    for (const auto& child : *items) check_list(child);
  } else if (const auto* members = root.as_object()) {
    for (const auto& [key, child] : *members) {
      check_level(child);
      check_list(child);
    }
  }
  return 0;
}
