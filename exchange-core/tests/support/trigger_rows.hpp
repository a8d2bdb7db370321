#pragma once
// What every venue's open list gives for trigger rows sized in the quote coin.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr::fixtures {

// `open` holds a waiting stop-market buy sized in the quote coin ("trigger:1":
// no quantity, the list not failed) and then a row sized in the base coin.
inline void expect_quote_sized_then_base_sized(const Result<std::vector<Order>>& open, const Symbol& symbol,
                                               const Decimal& base_quantity) {
  ASSERT_TRUE(open.ok()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ(open->at(0), (Order{"trigger:1", std::nullopt, symbol, Side::Buy, OrderType::StopMarket, OrderStatus::New,
                                Decimal(), Decimal(), std::nullopt, std::nullopt}));
  EXPECT_EQ(open->at(1).quantity, base_quantity);
}

}  // namespace rr::fixtures
