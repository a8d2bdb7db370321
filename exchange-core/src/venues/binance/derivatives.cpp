// Binance USD-M futures positions and per-symbol account settings.
#include "venues/binance/binance.hpp"

namespace rr::binance {

namespace {

bool is_isolated(std::string_view margin_type) {
  constexpr std::string_view kIsolated = "isolated";
  if (margin_type.size() != kIsolated.size()) return false;
  for (size_t i = 0; i < kIsolated.size(); ++i) {
    char c = margin_type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kIsolated[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<Position>> Binance::positions(const std::optional<Symbol>& symbol) {
  toolkit::Query params;
  if (symbol) params.add_text("symbol", toolkit::joined_symbol(*symbol));
  RR_TRY(std::string body, signed_request(HttpMethod::Get, "/fapi/v2/positionRisk", params.str()));
  RR_TRY(std::vector<RawPosition> rows, json::read<std::vector<RawPosition>>(body));
  std::vector<Position> out;
  for (const RawPosition& row : rows) {
    RR_TRY(Decimal amount, parse_decimal(row.position_amt));
    // Binance lists every symbol, flat ones with a zero amount.
    if (amount.is_zero()) continue;
    Position position;
    RR_TRY(position.entry_price, parse_decimal(row.entry_price));
    RR_TRY(position.mark_price, parse_decimal(row.mark_price));
    RR_TRY(position.leverage, parse_decimal(row.leverage));
    RR_TRY(position.unrealized_pnl, parse_decimal(row.unrealized_profit));
    position.symbol = split_symbol(row.symbol);
    position.side = amount.is_negative() ? PositionSide::Short : PositionSide::Long;
    position.quantity = amount.abs();
    position.margin_mode = is_isolated(row.margin_type) ? MarginMode::Isolated : MarginMode::Cross;
    out.push_back(std::move(position));
  }
  return out;
}

Status Binance::set_leverage(const Symbol& symbol, uint32_t leverage) {
  RR_TRY(std::string body, signed_request(HttpMethod::Post, "/fapi/v1/leverage",
                                          toolkit::Query()
                                              .add_text("symbol", toolkit::joined_symbol(symbol))
                                              .add_int("leverage", leverage)
                                              .str()));
  (void)body;
  return {};
}

Status Binance::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  RR_TRY(std::string body, signed_request(HttpMethod::Post, "/fapi/v1/marginType",
                                          toolkit::Query()
                                              .add_text("symbol", toolkit::joined_symbol(symbol))
                                              .add("marginType", mode == MarginMode::Isolated ? "ISOLATED" : "CROSSED")
                                              .str()));
  (void)body;
  return {};
}

Result<Order> Binance::close_position(const Symbol& symbol) {
  return close_position_shared(*this, *this, symbol);
}

}  // namespace rr::binance
