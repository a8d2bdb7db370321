// Arbitrary bytes through the JSON reader, then the book-level readers on the
// value and on each of its children. Nothing may crash, and a level that
// reads must hold exactly the decimals of its two texts. The same bytes as a
// depth-list member read from text (scanned in place where they can be) and
// from the parsed value must give the same levels or the same failure; so
// must a list of levels sent as objects (one level or one of each side per
// object), scanned in one pass or read row by row.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/keyed_levels.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/text.hpp"

namespace {
struct GenericLevels;
}  // namespace

template <>
struct rr::json::Codec<GenericLevels> {
  static Status read(detail::Source& source, GenericLevels& out);
};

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

struct Book {
  rr::DepthLevels bids;
};
constexpr auto describe_json(rr::json::Tag<Book>) {
  return rr::json::record<Book>("Book", rr::json::field_default("b", &Book::bids));
}
struct NumericBook {
  rr::NumericDepthLevels bids;
};
constexpr auto describe_json(rr::json::Tag<NumericBook>) {
  return rr::json::record<NumericBook>("NumericBook", rr::json::field_default("b", &NumericBook::bids));
}
// The same member through the generic element reads only, never scanned.
struct GenericLevels : rr::DepthLevels {};
struct GenericBook {
  GenericLevels bids;
};
constexpr auto describe_json(rr::json::Tag<GenericBook>) {
  return rr::json::record<GenericBook>("GenericBook", rr::json::field_default("b", &GenericBook::bids));
}

bool same_levels(const rr::Result<std::vector<rr::BookLevel>>& a, const rr::Result<std::vector<rr::BookLevel>>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return a.error() == b.error();
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    const rr::BookLevel& x = (*a)[i];
    const rr::BookLevel& y = (*b)[i];
    if (!(x.price == y.price) || !(x.quantity == y.quantity) || x.price.to_string() != y.price.to_string() ||
        x.quantity.to_string() != y.quantity.to_string())
      return false;
  }
  return true;
}

template <bool Units>
void check_keyed(const std::string& body) {
  auto scanned = rr::json::read<rr::testing::KeyedBook<true, Units>>(body);
  auto rows = rr::json::read<rr::testing::KeyedBook<false, Units>>(body);
  if (scanned.ok() != rows.ok()) fail("object levels scanned and read row by row disagree");
  if (!scanned.ok()) {
    if (!(scanned.error() == rows.error())) fail("object levels fail differently scanned and row by row");
    return;
  }
  const auto& a = scanned->levels;
  const auto& b = rows->levels;
  if (a.failure.has_value() != b.failure.has_value() || (a.failure && !(*a.failure == *b.failure)))
    fail("object levels keep different failures scanned and row by row");
  using Levels = rr::Result<std::vector<rr::BookLevel>>;
  if (!same_levels(Levels(a.bids), Levels(b.bids)) || !same_levels(Levels(a.asks), Levels(b.asks)))
    fail("object levels scanned differ from the rows read one by one");
}

// `input` is one whole JSON value.
void check_member(std::string_view input) {
  const std::string body = "{\"b\":" + std::string(input) + "}";
  check_keyed<false>(body);
  check_keyed<true>(body);
  auto parsed = rr::json::parse(body);
  auto from_text = rr::json::read<Book>(body);
  if (!parsed.ok()) return;
  auto from_value = rr::json::read<Book>(*parsed);
  if (from_text.ok() != from_value.ok()) fail("depth member read from text and from a value disagree");
  if (from_text.ok() && !same_levels(rr::depth_levels(from_text->bids), rr::depth_levels(from_value->bids)))
    fail("depth levels from text and from a value differ");
  auto numeric = rr::json::read<NumericBook>(body);
  if (numeric.ok() != from_text.ok()) fail("numeric depth member fails where the text one does not");
  auto generic = rr::json::read<GenericBook>(body);
  if (numeric.ok() != generic.ok()) fail("numeric depth member and the generic reads disagree");
  if (numeric.ok() && !same_levels(rr::depth_levels(numeric->bids), rr::depth_levels(generic->bids)))
    fail("numeric depth levels scanned in place differ from the generic reads");
}

}  // namespace

rr::Status rr::json::Codec<GenericLevels>::read(detail::Source& source, GenericLevels& out) {
  return detail::read_depth_levels(source, out, true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = rr::json::parse(input);
  if (!parsed.ok()) return 0;
  check_member(input);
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
