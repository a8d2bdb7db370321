// KuCoin Futures derivatives: positions, the leverage orders carry, a
// symbol's margin mode, and closing a position with a reduce-only order.
#include <fmt/format.h>

#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin {

namespace {

Result<Decimal> position_amount(double value, std::string_view what) {
  std::optional<Decimal> amount = Decimal::from_double(value);
  if (!amount) return ExchangeError::deserialization(fmt::format("position {} out of range", what));
  return *amount;
}

Result<Position> position_from_raw(const RawKuPosition& row) {
  Position position;
  position.symbol = parse_futures_symbol(row.symbol);
  position.side = row.current_qty < 0 ? PositionSide::Short : PositionSide::Long;
  RR_TRY(Decimal quantity, position_amount(row.current_qty, "quantity"));
  position.quantity = quantity.abs();
  RR_TRY(position.entry_price, position_amount(row.avg_entry_price, "entry price"));
  RR_TRY(position.mark_price, position_amount(row.mark_price, "mark price"));
  RR_TRY(position.leverage, position_amount(row.real_leverage, "leverage"));
  RR_TRY(position.unrealized_pnl, position_amount(row.unrealised_pnl, "unrealised pnl"));
  position.margin_mode = row.cross_mode ? MarginMode::Cross : MarginMode::Isolated;
  return position;
}

}  // namespace

Result<std::vector<Position>> KuCoin::positions(const std::optional<Symbol>& symbol) {
  // Positions live on the futures host only.
  RR_TRY_STATUS(route_to({MarketKind::UsdMFutures}));
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v1/positions", "", ""));
  RR_TRY(std::vector<RawKuPosition> rows, json::read<std::vector<RawKuPosition>>(data));
  const std::string wanted = symbol ? futures_symbol(*symbol) : std::string();
  std::vector<Position> positions;
  for (const RawKuPosition& row : rows) {
    if (symbol && row.symbol != wanted) continue;
    if (row.current_qty == 0) continue;
    RR_TRY(Position position, position_from_raw(row));
    positions.push_back(std::move(position));
  }
  return positions;
}

uint32_t KuCoin::leverage(const Symbol& symbol) const {
  auto it = leverages_.find(futures_symbol(symbol));
  return it == leverages_.end() ? 1 : it->second;
}

Status KuCoin::set_leverage(const Symbol& symbol, uint32_t leverage) {
  const uint32_t wanted = leverage == 0 ? 1 : leverage;
  const std::string venue_symbol = futures_symbol(symbol);
  // A cross symbol's leverage is kept at the venue, which has a call for it;
  // an isolated symbol's is the one each order carries.
  if (margin_mode(symbol) == MarginMode::Cross) {
    RR_TRY_STATUS(route_to({MarketKind::UsdMFutures}));
    json::Object body;
    body.emplace("leverage", std::to_string(wanted));
    body.emplace("symbol", venue_symbol);
    RR_TRY(json::Value data, signed_request(HttpMethod::Post, "/api/v2/changeCrossUserLeverage", "",
                                            json::write(json::Value(std::move(body)))));
    // The answer's data says whether the change was made.
    if (!data.is_bool() || !*data.as_bool())
      return ExchangeError::exchange(
          "rejected", fmt::format("KuCoin did not change the cross leverage of {} to {}", venue_symbol, wanted));
  }
  leverages_.insert_or_assign(venue_symbol, wanted);
  return {};
}

Status KuCoin::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  RR_TRY_STATUS(route_to({MarketKind::UsdMFutures}));
  const std::string venue_symbol = futures_symbol(symbol);
  json::Object body;
  body.emplace("marginMode", mode == MarginMode::Isolated ? "ISOLATED" : "CROSS");
  body.emplace("symbol", venue_symbol);
  RR_TRY(json::Value data, signed_request(HttpMethod::Post, "/api/v2/position/changeMarginMode", "",
                                          json::write(json::Value(std::move(body)))));
  (void)data;
  symbol_margin_modes_.insert_or_assign(venue_symbol, mode);
  return {};
}

Result<Order> KuCoin::close_position(const Symbol& symbol) {
  RR_TRY_STATUS(route_to({MarketKind::UsdMFutures}));
  if (state_.position_mode == PositionMode::Hedge) return hedge_refusal();
  return close_position_shared(*this, *this, symbol);
}

}  // namespace rr::kucoin
