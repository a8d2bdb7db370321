#include "rr/levels.hpp"

#include "rr/json.hpp"
#include "rr/text.hpp"

namespace rr {

Result<BookLevel> read_book_level(const json::Value& level) {
  RR_TRY(DepthLevel read, json::read<DepthLevel>(level));
  if (read.failure) return std::move(*read.failure);
  return read.level;
}

Result<std::vector<BookLevel>> read_book_levels(const std::vector<json::Value>& levels) {
  std::vector<BookLevel> out;
  out.reserve(levels.size());
  for (const json::Value& level : levels) {
    RR_TRY(BookLevel parsed, read_book_level(level));
    out.push_back(parsed);
  }
  return out;
}

Result<std::vector<BookLevel>> book_level_from_texts(const std::vector<std::pair<std::string, std::string>>& levels) {
  std::vector<BookLevel> out;
  out.reserve(levels.size());
  for (const auto& texts : levels) {
    RR_TRY(BookLevel level, text_pair_level(texts));
    out.push_back(level);
  }
  return out;
}

Result<std::vector<BookLevel>> depth_levels(const DepthLevels& member) {
  if (!member.listed) return ExchangeError::deserialization("missing depth levels");
  if (member.failure) return *member.failure;
  return member.levels;
}

Result<BookLevel> text_pair_level(const std::pair<std::string, std::string>& texts) {
  RR_TRY(Decimal price, parse_decimal(texts.first));
  RR_TRY(Decimal quantity, parse_decimal(texts.second));
  return BookLevel{price, quantity};
}

Result<std::vector<BookLevel>> depth_levels(DepthLevels&& member) {
  if (!member.listed) return ExchangeError::deserialization("missing depth levels");
  if (member.failure) return *std::move(member.failure);
  return std::move(member.levels);
}

}  // namespace rr

namespace {

using rr::json::Kind;
using rr::json::detail::Source;

// The first two elements of a level: their texts where they are strings (or
// numbers, when those are taken).
struct LevelTexts {
  bool numbers = false;
  std::optional<std::string_view> price;
  std::optional<std::string_view> quantity;
  std::string number_texts[2];
  size_t count = 0;
};

rr::Status read_level_text(Source& source, void* ctx) {
  auto& texts = *static_cast<LevelTexts*>(ctx);
  const size_t index = texts.count++;
  if (index > 1) return source.skip();
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  std::optional<std::string_view>& slot = index == 0 ? texts.price : texts.quantity;
  if (kind == Kind::Number && texts.numbers) {
    rr::json::Loose number;
    RR_TRY_STATUS(source.read_loose(number));
    texts.number_texts[index] = std::move(number.text);
    slot = texts.number_texts[index];
    return {};
  }
  if (kind != Kind::String) return source.skip();
  return source.read_text(slot.emplace());
}

// One level into `out`, or its failure into `failure`; only malformed JSON
// fails the read itself.
rr::Status read_level(Source& source, bool numbers, rr::BookLevel& out, std::optional<rr::ExchangeError>& failure) {
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind != Kind::Array) {
    failure = rr::ExchangeError::deserialization("depth level not an array");
    return source.skip();
  }
  LevelTexts texts;
  texts.numbers = numbers;
  RR_TRY_STATUS(source.read_seq(&texts, &read_level_text));
  if (auto level = rr::json::detail::depth_level_of(texts.price, texts.quantity); level.ok())
    out = *level;
  else
    failure = std::move(level).error();
  return {};
}

struct ListCursor {
  rr::DepthLevels* list;
  bool numbers;
};

rr::Status read_list_level(Source& source, void* ctx) {
  auto& cursor = *static_cast<ListCursor*>(ctx);
  rr::DepthLevels& list = *cursor.list;
  if (list.failure) return source.skip();
  rr::BookLevel level;
  RR_TRY_STATUS(read_level(source, cursor.numbers, level, list.failure));
  if (!list.failure) list.levels.push_back(level);
  return {};
}

}  // namespace

rr::Result<rr::BookLevel> rr::json::detail::depth_level_of(std::optional<std::string_view> price_text,
                                                           std::optional<std::string_view> quantity_text) {
  if (!price_text) return ExchangeError::deserialization("depth price missing");
  RR_TRY(Decimal price, parse_decimal(*price_text));
  if (!quantity_text) return ExchangeError::deserialization("depth quantity missing");
  RR_TRY(Decimal quantity, parse_decimal(*quantity_text));
  return BookLevel{price, quantity};
}

rr::Status rr::json::detail::read_depth_levels(Source& source, DepthLevels& out, bool numbers) {
  out = DepthLevels{};
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind != Kind::Array) return source.skip();
  out.listed = true;
  ListCursor cursor{&out, numbers};
  return source.read_seq(&cursor, &read_list_level);
}

rr::Status rr::json::Codec<rr::DepthLevels>::read(detail::Source& source, rr::DepthLevels& out) {
  return source.read_depth(out, false);
}

rr::Status rr::json::Codec<rr::NumericDepthLevels>::read(detail::Source& source, rr::NumericDepthLevels& out) {
  return source.read_depth(out, true);
}

rr::Status rr::json::Codec<rr::DepthLevel>::read(detail::Source& source, rr::DepthLevel& out) {
  out = DepthLevel{};
  return read_level(source, false, out.level, out.failure);
}
