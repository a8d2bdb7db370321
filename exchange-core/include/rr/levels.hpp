#pragma once
// Depth levels as venues send them: [price text, quantity text].
#include <string>
#include <utility>
#include <vector>

#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr {

namespace json { class Value; }

// One level from a JSON array whose first two elements are the price and
// quantity texts ("depth level not an array", "depth price missing", "depth
// quantity missing"); elements after the second are ignored.
Result<BookLevel> read_book_level(const json::Value& level);
// Every element in order; the first failure wins.
Result<std::vector<BookLevel>> read_book_levels(const std::vector<json::Value>& levels);
// From (price text, quantity text) pairs, price first; the first failure wins.
Result<std::vector<BookLevel>> book_level_from_texts(const std::vector<std::pair<std::string, std::string>>& levels);

}  // namespace rr
