// HTX derivatives over the cross-margined linear-swap API: positions, lever
// rates, the margin mode and closing a position.
#include <fmt/format.h>

#include "venues/htx/htx.hpp"

namespace rr::htx {

Result<Position> read_position(const json::Value& row) {
  const std::string* direction = text_member(row, "direction");
  Position position;
  if (direction != nullptr && *direction == "buy") {
    position.side = PositionSide::Long;
  } else if (direction != nullptr && *direction == "sell") {
    position.side = PositionSide::Short;
  } else {
    return toolkit::unknown_text("position direction", direction != nullptr ? *direction : std::string());
  }
  const std::string* code = text_member(row, "contract_code");
  position.symbol = split_contract_code(code != nullptr ? *code : std::string());
  RR_TRY(position.quantity, decimal_field(row, "volume"));
  RR_TRY(position.entry_price, decimal_or_absent_zero(row, "cost_open"));
  RR_TRY(position.mark_price, decimal_or_absent_zero(row, "last_price"));
  RR_TRY(position.leverage, decimal_or_absent_zero(row, "lever_rate"));
  RR_TRY(position.unrealized_pnl, decimal_or_absent_zero(row, "profit_unreal"));
  position.margin_mode = MarginMode::Cross;
  return position;
}

Result<std::vector<Position>> Htx::positions(const std::optional<Symbol>& symbol) {
  json::Object body;
  if (symbol) body.emplace("contract_code", contract_code(*symbol));
  RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_position_info", json::Value(std::move(body))));
  const json::Value* data = reply.get("data");
  const json::Array* rows = data != nullptr ? data->as_array() : nullptr;
  if (rows == nullptr) return ExchangeError::deserialization("missing position data");
  std::vector<Position> positions;
  positions.reserve(rows->size());
  for (const json::Value& row : *rows) {
    RR_TRY(Position position, read_position(row));
    positions.push_back(std::move(position));
  }
  return positions;
}

Status Htx::set_leverage(const Symbol& symbol, uint32_t leverage) {
  const uint32_t rate = leverage == 0 ? 1 : leverage;
  std::string code = contract_code(symbol);
  RR_TRY_STATUS(
      swap_post("/linear-swap-api/v1/swap_cross_switch_lever_rate",
                json::Object{{"contract_code", json::Value(code)}, {"lever_rate", json::Value(uint64_t(rate))}}));
  // Kept only once the venue has switched: orders must carry the rate it holds.
  leverage_.insert_or_assign(std::move(code), rate);
  return {};
}

Status Htx::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  if (mode == MarginMode::Cross) return {};
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "HTX linear-swap binding uses the cross-margin family; isolated is not switchable "
                                 "per-symbol");
}

Result<Order> Htx::close_position(const Symbol& symbol) {
  RR_TRY(Position position, position_to_close(*this, symbol));
  // The position's own lever rate is the one the closing order must carry.
  std::optional<uint32_t> lever;
  if (std::optional<int64_t> rate = position.leverage.to_i64();
      rate && *rate > 0 && *rate <= INT32_MAX && position.leverage.trunc_dp(0) == position.leverage)
    lever = uint32_t(*rate);
  return place(closing_order(symbol, position), lever);
}

}  // namespace rr::htx
