#pragma once
// Levels sent as objects ({"price":P,"qty":Q,"side":S}, or with `Units` a
// level of each side per object: {"bid_price":P,"bid_size":Q,"ask_price":P,
// "ask_size":Q}) for the reader's tests and fuzz target: scanned in one pass
// when `Scan` and the list is in the common form, otherwise read row by row
// as a venue reads them (each price and quantity, a text or a number,
// through parse_decimal; the first failure kept). Both ways must give the
// same levels.
#include <optional>
#include <string>
#include <vector>

#include "rr/json_record.hpp"
#include "rr/records.hpp"
#include "rr/text.hpp"

namespace rr::testing {

template <bool Scan, bool Units = false>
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

struct KeyedUnit {
  json::Loose bid_price, bid_size, ask_price, ask_size;
};
constexpr auto describe_json(json::Tag<KeyedUnit>) {
  return json::record<KeyedUnit>("KeyedUnit", json::field_default("bid_price", &KeyedUnit::bid_price),
                                 json::field_default("bid_size", &KeyedUnit::bid_size),
                                 json::field_default("ask_price", &KeyedUnit::ask_price),
                                 json::field_default("ask_size", &KeyedUnit::ask_size));
}

// A record whose member "b" is such a list.
template <bool Scan, bool Units = false>
struct KeyedBook {
  KeyedLevels<Scan, Units> levels;
};
template <bool Scan, bool Units>
constexpr auto describe_json(json::Tag<KeyedBook<Scan, Units>>) {
  return json::record<KeyedBook<Scan, Units>>("KeyedBook", json::field_default("b", &KeyedBook<Scan, Units>::levels));
}

}  // namespace rr::testing

template <bool Scan, bool Units>
struct rr::json::Codec<rr::testing::KeyedLevels<Scan, Units>> {
  static Status read(detail::Source& source, rr::testing::KeyedLevels<Scan, Units>& out) {
    out = {};
    static constexpr detail::LevelKeys kKeys =
        Units ? detail::LevelKeys{.price = "bid_price",
                                  .quantity = "bid_size",
                                  .numbers = true,
                                  .second_price = "ask_price",
                                  .second_quantity = "ask_size"}
              : detail::LevelKeys{
                    .price = "price", .quantity = "qty", .numbers = true, .side = "side", .first_side = "bid"};
    if constexpr (Scan) {
      RR_TRY_STATUS(source.scan_keyed_levels(kKeys, out.bids, out.asks, out.scanned));
      if (out.scanned) return {};
    }
    auto decimal = [](const Loose& v) -> Result<Decimal> {
      if (v.is_string() || v.is_number()) return parse_decimal(v.text);
      return ExchangeError::deserialization("not a decimal");
    };
    auto level = [&](const Loose& price, const Loose& quantity, std::vector<BookLevel>& side) {
      Result<Decimal> p = decimal(price), q = decimal(quantity);
      if (!p.ok() || !q.ok()) {
        out.failure = !p.ok() ? p.error() : q.error();
        return false;
      }
      side.push_back(BookLevel{*p, *q});
      return true;
    };
    if constexpr (Units) {
      std::vector<rr::testing::KeyedUnit> rows;
      RR_TRY_STATUS(Codec<std::vector<rr::testing::KeyedUnit>>::read(source, rows));
      for (const rr::testing::KeyedUnit& row : rows)
        if (!level(row.bid_price, row.bid_size, out.bids) || !level(row.ask_price, row.ask_size, out.asks)) break;
    } else {
      std::vector<rr::testing::KeyedRow> rows;
      RR_TRY_STATUS(Codec<std::vector<rr::testing::KeyedRow>>::read(source, rows));
      for (const rr::testing::KeyedRow& row : rows)
        if (!level(row.price, row.qty, row.side.value == "bid" ? out.bids : out.asks)) break;
    }
    return {};
  }
};
