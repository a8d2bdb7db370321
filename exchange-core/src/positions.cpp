#include "rr/positions.hpp"

#include <fmt/format.h>

namespace rr {

std::optional<Position> find_position_by_symbol(std::vector<Position> positions, const Symbol& symbol) {
  for (Position& p : positions) {
    if (p.symbol == symbol) return std::move(p);
  }
  return std::nullopt;
}

Result<Position> position_to_close(Derivatives& derivatives, const Symbol& symbol) {
  RR_TRY(std::vector<Position> positions, derivatives.positions(symbol));
  std::optional<Position> position = find_position_by_symbol(std::move(positions), symbol);
  if (!position) return ExchangeError::not_found("no open position for " + symbol.display());
  return std::move(*position);
}

OrderRequest closing_order(const Symbol& symbol, const Position& position) {
  OrderRequest request;
  request.symbol = symbol;
  request.side = position.side == PositionSide::Long ? Side::Sell : Side::Buy;
  request.order_type = OrderType::Market;
  request.quantity = position.quantity;
  request.reduce_only = true;
  return request;
}

Result<Order> close_position_shared(Derivatives& derivatives, Trading& trading, const Symbol& symbol) {
  RR_TRY(Position position, position_to_close(derivatives, symbol));
  return trading.place_order(closing_order(symbol, position));
}

Result<Order> close_every_side(Derivatives& derivatives, Trading& trading, const Symbol& symbol) {
  RR_TRY(std::vector<Position> positions, derivatives.positions(symbol));
  std::optional<Order> first;
  PositionSide first_side = PositionSide::Long;
  for (const Position& position : positions) {
    if (!(position.symbol == symbol)) continue;
    Result<Order> placed = trading.place_order(closing_order(symbol, position));
    if (!placed.ok() && first)
      return ExchangeError::exchange(
          "partial_close",
          fmt::format("closed the {} side of {} with order {}, but closing the {} side failed: {}", text(first_side),
                      symbol.display(), first->id, text(position.side), placed.error().to_string()));
    if (!placed.ok()) return std::move(placed).error();
    if (!first) {
      first = std::move(placed).value();
      first_side = position.side;
    }
  }
  if (!first) return ExchangeError::not_found("no open position for " + symbol.display());
  return std::move(*first);
}

}  // namespace rr
