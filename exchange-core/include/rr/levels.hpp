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

// A list of [price text, quantity text] pairs read straight into levels,
// without holding the texts: the JSON fails as a list of text pairs fails,
// and the first text that is no decimal is kept as `failure`, for
// pair_levels to report once the whole reply is read, as
// book_level_from_texts reports it. `Text` reads one element (std::string,
// or toolkit::TextOrNumber where numbers are taken too).
template <class Text>
struct PairLevels {
  std::vector<BookLevel> levels;
  std::optional<ExchangeError> failure;
};
using TextLevels = PairLevels<std::string>;
template <class Text>
Result<std::vector<BookLevel>> pair_levels(PairLevels<Text>&& list) {
  if (list.failure) return *std::move(list.failure);
  return std::move(list.levels);
}
// The level of one pair of texts, or the failure to keep.
Status add_pair_level(std::string_view price, std::string_view quantity, std::vector<BookLevel>& levels,
                      std::optional<ExchangeError>& failure);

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

template <class Text>
struct rr::json::Codec<rr::PairLevels<Text>> {
  static Status read(detail::Source& source, rr::PairLevels<Text>& out) {
    out.levels.clear();
    out.failure.reset();
    struct Cursor {
      rr::PairLevels<Text>* list;
      std::pair<Text, Text> texts;  // reused: short texts never reach the heap
    } cursor{&out, {}};
    return source.read_seq(&cursor, [](detail::Source& s, void* ctx) -> Status {
      auto& c = *static_cast<Cursor*>(ctx);
      RR_TRY_STATUS((Codec<std::pair<Text, Text>>::read(s, c.texts)));
      return rr::add_pair_level(text_of(c.texts.first), text_of(c.texts.second), c.list->levels, c.list->failure);
    });
  }

 private:
  static std::string_view text_of(const std::string& text) { return text; }
  template <class T>
  static std::string_view text_of(const T& value) {
    return value.text;
  }
};

template <>
struct rr::json::Codec<rr::DepthLevel> {
  static Status read(detail::Source& source, rr::DepthLevel& out);
};
