// Bitget USDT-margined futures positions, leverage, margin mode and closing.
#include "venues/bitget/bitget.hpp"

namespace rr::bitget {

Result<std::vector<RawPosition>> Bitget::position_rows() {
  const std::string query = toolkit::Query().add("productType", kProductType).add("marginCoin", kMarginCoin).str();
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v2/mix/position/all-position", query, {}));
  return json::read<std::vector<RawPosition>>(data);
}

Result<std::vector<Position>> Bitget::positions(const std::optional<Symbol>& symbol) {
  // The venue is always asked for every position; a symbol filters the rows
  // before anything of them is read.
  RR_TRY(std::vector<RawPosition> rows, position_rows());
  const std::string asked = symbol ? toolkit::joined_symbol(*symbol) : std::string();
  std::vector<Position> positions;
  for (const RawPosition& row : rows) {
    // Rows may name the pair in lower case.
    if (symbol && !ascii_iequal(row.symbol, asked)) continue;
    RR_TRY(std::optional<Position> position, position_from_raw(row));
    if (position) positions.push_back(std::move(*position));
  }
  return positions;
}

Status Bitget::set_leverage(const Symbol& symbol, uint32_t leverage) {
  json::Object body;
  body.emplace("leverage", std::to_string(leverage));
  body.emplace("marginCoin", kMarginCoin);
  body.emplace("productType", kProductType);
  body.emplace("symbol", toolkit::joined_symbol(symbol));
  RR_TRY_STATUS(signed_post("/api/v2/mix/account/set-leverage", json::Value(std::move(body))));
  return {};
}

Status Bitget::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  const std::string venue_symbol = toolkit::joined_symbol(symbol);
  json::Object body;
  body.emplace("marginCoin", kMarginCoin);
  body.emplace("marginMode", mode == MarginMode::Isolated ? "isolated" : "crossed");
  body.emplace("productType", kProductType);
  body.emplace("symbol", venue_symbol);
  RR_TRY_STATUS(signed_post("/api/v2/mix/account/set-margin-mode", json::Value(std::move(body))));
  // Only what the venue accepted is remembered; later orders of the symbol
  // must trade in this mode.
  symbol_margin_modes_.insert_or_assign(venue_symbol, mode);
  return {};
}

Result<Order> Bitget::close_position(const Symbol& symbol) { return close_position_shared(*this, *this, symbol); }

}  // namespace rr::bitget
