// OKX derivatives: positions, leverage, margin mode and closing a position.
#include "venues/okx/okx.hpp"

namespace rr::okx {

namespace {

// Sent only when the venue reports no leverage at all for the instrument.
constexpr std::string_view kDefaultLeverage = "3";

std::string_view mode_word(MarginMode mode) { return mode == MarginMode::Isolated ? "isolated" : "cross"; }

}  // namespace

Result<std::vector<Position>> Okx::positions(const std::optional<Symbol>& symbol) {
  toolkit::Query query;
  query.add("instType", inst_type_);
  if (symbol) query.add_text("instId", inst_id(*symbol));
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v5/account/positions", query.str(), ""));
  RR_TRY(std::vector<RawPosition> rows, json::read<std::vector<RawPosition>>(data));
  std::vector<Position> positions;
  positions.reserve(rows.size());
  for (const RawPosition& row : rows) {
    RR_TRY(std::optional<Position> position, position_from_raw(row));
    if (position) positions.push_back(std::move(*position));
  }
  return positions;
}

Status Okx::post_leverage(const std::string& instrument, MarginMode mode, std::string_view long_lever,
                          std::string_view short_lever) {
  auto post = [&](std::string_view lever, std::optional<std::string_view> side) -> Status {
    json::Object body;
    body.emplace("instId", instrument);
    body.emplace("lever", lever);
    body.emplace("mgnMode", mode_word(mode));
    if (side) body.emplace("posSide", *side);
    RR_TRY(json::Value data, signed_request(HttpMethod::Post, "/api/v5/account/set-leverage", "",
                                            json::write(json::Value(std::move(body)))));
    (void)data;
    return {};
  };
  // Isolated margin in hedge mode keeps one leverage per position side.
  if (mode == MarginMode::Isolated && hedge()) {
    RR_TRY_STATUS(post(long_lever, "long"));
    return post(short_lever, "short");
  }
  return post(long_lever, std::nullopt);
}

Status Okx::set_leverage(const Symbol& symbol, uint32_t leverage) {
  const std::string lever = std::to_string(leverage);
  return post_leverage(inst_id(symbol), state_.margin_mode, lever, lever);
}

Status Okx::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  // The leverage the instrument has now is sent with the new mode, so that
  // switching modes never changes it.
  const std::string instrument = inst_id(symbol);
  const std::string query =
      toolkit::Query().add_text("instId", instrument).add("mgnMode", mode_word(state_.margin_mode)).str();
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v5/account/leverage-info", query, ""));
  RR_TRY(std::vector<RawLeverage> rows, json::read<std::vector<RawLeverage>>(data));
  auto lever_of = [&rows](std::string_view side) -> Result<std::string> {
    const RawLeverage* pick = rows.empty() ? nullptr : &rows.front();
    for (const RawLeverage& row : rows)
      if (row.pos_side == side) pick = &row;
    if (pick == nullptr || trim_unicode_white_space(pick->lever).empty()) return std::string(kDefaultLeverage);
    RR_TRY(Decimal lever, parse_decimal(pick->lever));
    return decimal_to_string(lever);
  };
  RR_TRY(std::string long_lever, lever_of("long"));
  RR_TRY(std::string short_lever, lever_of("short"));
  RR_TRY_STATUS(post_leverage(instrument, mode, long_lever, short_lever));
  state_.margin_mode = mode;
  td_mode_ = td_mode_for(state_.market, mode);
  return {};
}

Result<Order> Okx::close_position(const Symbol& symbol) {
  // Hedge mode can hold both sides of a symbol: each is closed by its own
  // order (the venue's close-position endpoint names no order).
  if (hedge()) return close_every_side(*this, *this, symbol);
  return close_position_shared(*this, *this, symbol);
}

}  // namespace rr::okx
