#include "rr/levels.hpp"

#include "rr/json.hpp"
#include "rr/text.hpp"

namespace rr {

Result<BookLevel> read_book_level(const json::Value& level) {
  if (!level.is_array()) return ExchangeError::deserialization("depth level not an array");
  const json::Value* price_text = level.at(0);
  if (!price_text || !price_text->is_string()) return ExchangeError::deserialization("depth price missing");
  RR_TRY(Decimal price, parse_decimal(*price_text->as_string()));
  const json::Value* quantity_text = level.at(1);
  if (!quantity_text || !quantity_text->is_string()) return ExchangeError::deserialization("depth quantity missing");
  RR_TRY(Decimal quantity, parse_decimal(*quantity_text->as_string()));
  return BookLevel{price, quantity};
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
  for (const auto& [price_text, quantity_text] : levels) {
    RR_TRY(Decimal price, parse_decimal(price_text));
    RR_TRY(Decimal quantity, parse_decimal(quantity_text));
    out.push_back(BookLevel{price, quantity});
  }
  return out;
}

}  // namespace rr
