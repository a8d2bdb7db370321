#pragma once
// Positions: finding one, and closing it with an opposite reduce-only order.
#include <optional>
#include <vector>

#include "rr/interfaces.hpp"
#include "rr/records.hpp"

namespace rr {

std::optional<Position> find_position_by_symbol(std::vector<Position> positions, const Symbol& symbol);

// Finds the position for `symbol` through `positions`, then places a
// reduce-only market order of the opposite side through `trading.place_order`.
Result<Order> close_position_shared(Derivatives& derivatives, Trading& trading, const Symbol& symbol);

}  // namespace rr
