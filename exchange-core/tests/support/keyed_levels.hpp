#pragma once
// Levels sent as objects ({"price":P,"qty":Q,"side":S}) for the reader's
// tests and fuzz target: scanned in one pass when `Scan` and the list is in
// the common form, otherwise read row by row as a venue reads them (each
// price and quantity, a text or a number, through parse_decimal; the first
// failure kept). Both ways must give the same levels.
#include <optional>
#include <string>
#include <vector>

#include "rr/json_record.hpp"
#include "rr/records.hpp"
#include "rr/text.hpp"

namespace rr::testing {

template <bool Scan>
struct KeyedLevels {
  bool scanned = false;
  std::vector<BookLevel> bids, asks;
  std::optional<ExchangeError> failure;
};

struct KeyedRow {
  json::Loose price, qty;
  json::Lenient<std::string> side;
};
constexpr auto describe_json(json::Tag<KeyedRow>) {
  return json::record<KeyedRow>("KeyedRow", json::field_default("price", &KeyedRow::price),
                                json::field_default("qty", &KeyedRow::qty),
                                json::field_default("side", &KeyedRow::side));
}

// A record whose member "b" is such a list.
template <bool Scan>
struct KeyedBook {
  KeyedLevels<Scan> levels;
};
template <bool Scan>
constexpr auto describe_json(json::Tag<KeyedBook<Scan>>) {
  return json::record<KeyedBook<Scan>>("KeyedBook", json::field_default("b", &KeyedBook<Scan>::levels));
}

}  // namespace rr::testing

template <bool Scan>
struct rr::json::Codec<rr::testing::KeyedLevels<Scan>> {
  static Status read(detail::Source& source, rr::testing::KeyedLevels<Scan>& out) {
    out = {};
    static constexpr detail::LevelKeys kKeys{
        .price = "price", .quantity = "qty", .numbers = true, .side = "side", .first_side = "bid"};
    if constexpr (Scan) {
      RR_TRY_STATUS(source.scan_keyed_levels(kKeys, out.bids, out.asks, out.scanned));
      if (out.scanned) return {};
    }
    std::vector<rr::testing::KeyedRow> rows;
    RR_TRY_STATUS(Codec<std::vector<rr::testing::KeyedRow>>::read(source, rows));
    auto decimal = [](const Loose& v) -> Result<Decimal> {
      if (v.is_string() || v.is_number()) return parse_decimal(v.text);
      return ExchangeError::deserialization("not a decimal");
    };
    for (const rr::testing::KeyedRow& row : rows) {
      Result<Decimal> price = decimal(row.price), quantity = decimal(row.qty);
      if (!price.ok() || !quantity.ok()) {
        out.failure = !price.ok() ? price.error() : quantity.error();
        break;
      }
      (row.side.value == "bid" ? out.bids : out.asks).push_back(BookLevel{*price, *quantity});
    }
    return {};
  }
};
