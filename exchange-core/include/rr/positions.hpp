#pragma once
// Positions: finding one, and closing it with an opposite reduce-only order.
#include <optional>
#include <vector>

#include "rr/interfaces.hpp"
#include "rr/records.hpp"

namespace rr {

std::optional<Position> find_position_by_symbol(std::vector<Position> positions, const Symbol& symbol);

// The position for `symbol` that `derivatives.positions` lists first, or
// NotFound "no open position for BASE/QUOTE".
Result<Position> position_to_close(Derivatives& derivatives, const Symbol& symbol);
// The reduce-only market order of the opposite side that closes `position`.
OrderRequest closing_order(const Symbol& symbol, const Position& position);
// Finds the position for `symbol` through `positions`, then places a
// reduce-only market order of the opposite side through `trading.place_order`.
Result<Order> close_position_shared(Derivatives& derivatives, Trading& trading, const Symbol& symbol);
// Closes every position `derivatives.positions` lists for `symbol` (both
// sides of a hedge-mode position), one reduce-only market order each, in the
// order listed; the first order is the result. When a later side cannot be
// closed after an earlier one was, the error names both sides and the order
// that closed the first.
Result<Order> close_every_side(Derivatives& derivatives, Trading& trading, const Symbol& symbol);

}  // namespace rr
