#include "rr/positions.hpp"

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

}  // namespace rr
