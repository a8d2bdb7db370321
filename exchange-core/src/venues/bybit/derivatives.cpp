// Bybit linear derivatives: positions, leverage, margin mode, closing.
#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

namespace {

// Sent when the venue lists no position row at all to take the leverage from.
constexpr std::string_view kDefaultLeverage = "10";

}  // namespace

// ---- derivatives -------------------------------------------------------------------

Result<PositionList> Bybit::position_rows(const std::optional<Symbol>& symbol) {
  toolkit::Query query;
  query.add("category", category_);
  if (symbol)
    query.add_text("symbol", toolkit::joined_symbol(*symbol));
  else
    query.add("settleCoin", "USDT");
  return signed_read<PositionList>(HttpMethod::Get, "/v5/position/list", query.str(), std::string_view());
}

Result<std::vector<Position>> Bybit::positions(const std::optional<Symbol>& symbol) {
  RR_TRY(PositionList rows, position_rows(symbol));
  std::vector<Position> positions;
  positions.reserve(rows.list.size());
  for (const RawPosition& row : rows.list) {
    RR_TRY(std::optional<Position> position, position_from_raw(row));
    if (position) positions.push_back(std::move(*position));
  }
  return positions;
}

Status Bybit::set_leverage(const Symbol& symbol, uint32_t leverage) {
  const std::string text = std::to_string(leverage);
  json::Object body;
  body.emplace("buyLeverage", text);
  body.emplace("category", category_);
  body.emplace("sellLeverage", text);
  body.emplace("symbol", toolkit::joined_symbol(symbol));
  RR_TRY(json::Value result, signed_post("/v5/position/set-leverage", json::Value(std::move(body))));
  (void)result;
  return {};
}

Status Bybit::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  RR_TRY(PositionList rows, position_rows(symbol));
  for (const RawPosition& row : rows.list) RR_TRY_STATUS(position_from_raw(row));
  // The leverage the venue holds for the symbol is kept, flat rows included:
  // switching the margin mode must not change it.
  std::string leverage(kDefaultLeverage);
  if (!rows.list.empty()) {
    RR_TRY(Decimal held, parse_decimal(rows.list.front().leverage));
    leverage = decimal_to_string(held);
  }
  json::Object body;
  body.emplace("buyLeverage", leverage);
  body.emplace("category", category_);
  body.emplace("sellLeverage", leverage);
  body.emplace("symbol", toolkit::joined_symbol(symbol));
  body.emplace("tradeMode", int64_t{mode == MarginMode::Isolated ? 1 : 0});
  RR_TRY(json::Value result, signed_post("/v5/position/switch-isolated", json::Value(std::move(body))));
  (void)result;
  return {};
}

Result<Order> Bybit::close_position(const Symbol& symbol) { return close_position_shared(*this, *this, symbol); }

}  // namespace rr::bybit
