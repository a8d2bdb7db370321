#pragma once
// Depth levels as venues send them: [price text, quantity text].
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/json_record.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr {

// One level from a JSON array whose first two elements are the price and
// quantity texts ("depth level not an array", "depth price missing", "depth
// quantity missing"); elements after the second are ignored.
Result<BookLevel> read_book_level(const json::Value& level);
// Every element in order; the first failure wins.
Result<std::vector<BookLevel>> read_book_levels(const std::vector<json::Value>& levels);
// From (price text, quantity text) pairs, price first; the first failure wins.
Result<std::vector<BookLevel>> book_level_from_texts(const std::vector<std::pair<std::string, std::string>>& levels);

// A depth list as a record member of a stream message, read the way
// read_book_level reads one level, from any value: the venue code reports
// what is wrong in its own order with depth_levels. `listed` is false when
// the member is absent or not an array; otherwise the levels are read up to
// the first bad one, whose failure is kept.
struct DepthLevels {
  bool listed = false;
  std::vector<BookLevel> levels;
  std::optional<ExchangeError> failure;
};
// The same, where a venue sends the price and quantity as JSON numbers (or
// strings): each decimal is read from the number's own text.
struct NumericDepthLevels : DepthLevels {};
// The levels; "missing depth levels" when not listed, else the kept failure.
Result<std::vector<BookLevel>> depth_levels(const DepthLevels& member);
// The same, handing over the levels instead of copying a book's worth.
Result<std::vector<BookLevel>> depth_levels(DepthLevels&& member);

// A list of levels read straight into BookLevels, each element read as
// `Element` (one reused value) and made a level by `Convert`, so that a
// book's elements are never held all at once: the JSON fails as a list of
// `Element` fails, and the first element that `Convert` refuses is kept as
// `failure`, for book_levels to report once the whole reply is read, as the
// list read whole and converted after would.
template <class Element, auto Convert>
struct LevelList {
  std::vector<BookLevel> levels;
  std::optional<ExchangeError> failure;
};
template <class Element, auto Convert>
Result<std::vector<BookLevel>> book_levels(LevelList<Element, Convert>&& list) {
  if (list.failure) return *std::move(list.failure);
  return std::move(list.levels);
}
// The level of a (price text, quantity text) pair, as book_level_from_texts reads it.
Result<BookLevel> text_pair_level(const std::pair<std::string, std::string>& texts);
using TextLevels = LevelList<std::pair<std::string, std::string>, &text_pair_level>;

// One level read leniently (see read_book_level).
struct DepthLevel {
  BookLevel level;
  std::optional<ExchangeError> failure;
};

}  // namespace rr

template <>
struct rr::json::Codec<rr::DepthLevels> {
  static Status read(detail::Source& source, rr::DepthLevels& out);
};

template <>
struct rr::json::Codec<rr::NumericDepthLevels> {
  static Status read(detail::Source& source, rr::NumericDepthLevels& out);
};

namespace rr::json::detail {
// A depth list through the generic reads; sources with a faster way of their
// own read the same levels and failures.
Status read_depth_levels(Source& source, DepthLevels& out, bool numbers);
// A level from its first two elements' texts, failing as read_book_level does.
Result<BookLevel> depth_level_of(std::optional<std::string_view> price_text,
                                 std::optional<std::string_view> quantity_text);
}  // namespace rr::json::detail

template <class Element, auto Convert>
struct rr::json::Codec<rr::LevelList<Element, Convert>> {
  static Status read(detail::Source& source, rr::LevelList<Element, Convert>& out) {
    out.levels.clear();
    out.failure.reset();
    struct Cursor {
      rr::LevelList<Element, Convert>* list;
      Element element;  // reused: short texts never reach the heap
    } cursor{&out, {}};
    return source.read_seq(&cursor, [](detail::Source& s, void* ctx) -> Status {
      auto& c = *static_cast<Cursor*>(ctx);
      RR_TRY_STATUS(Codec<Element>::read(s, c.element));
      if (c.list->failure) return {};
      Result<rr::BookLevel> level = Convert(c.element);
      if (level.ok())
        c.list->levels.push_back(*level);
      else
        c.list->failure = std::move(level).error();
      return {};
    });
  }
};

template <>
struct rr::json::Codec<rr::DepthLevel> {
  static Status read(detail::Source& source, rr::DepthLevel& out);
};
