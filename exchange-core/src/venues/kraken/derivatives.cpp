// Kraken Futures derivatives: positions, leverage preferences (which are
// what margins a symbol in isolation), and closing a position.
#include <fmt/format.h>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

constexpr std::string_view kPreferencesPath = "/derivatives/api/v3/leveragepreferences";

}  // namespace

Result<std::vector<Position>> Kraken::positions(const std::optional<Symbol>& symbol) {
  RR_TRY(RawFuturesPositions reply,
         futures_read<RawFuturesPositions>(HttpMethod::Get, "/derivatives/api/v3/openpositions", {}));
  if (!reply.open_positions) return ExchangeError::deserialization("missing openPositions");
  const std::string product = symbol ? futures_product(*symbol) : std::string();
  const Decimal cross_leverage = Decimal::from_u64(leverage_);
  std::vector<Position> positions;
  for (const RawFuturesPosition& row : *reply.open_positions) {
    if (symbol && !same_product(text_of(row.symbol), product)) continue;
    RR_TRY(Position position, position_from_raw(row, cross_leverage));
    positions.push_back(std::move(position));
  }
  return positions;
}

Result<std::optional<RawLeveragePreference>> Kraken::leverage_preference(const Symbol& symbol) {
  RR_TRY(RawLeveragePreferences reply, futures_read<RawLeveragePreferences>(HttpMethod::Get, kPreferencesPath, {}));
  if (!reply.preferences) return ExchangeError::deserialization("missing leveragePreferences");
  const std::string product = futures_product(symbol);
  for (RawLeveragePreference& preference : *reply.preferences)
    if (same_product(text_of(preference.symbol), product))
      return std::optional<RawLeveragePreference>(std::move(preference));
  return std::optional<RawLeveragePreference>();
}

Status Kraken::set_leverage(const Symbol& symbol, uint32_t leverage) {
  const uint32_t wanted = leverage == 0 ? 1 : leverage;
  // Setting a preference margins the symbol in isolation: a cross symbol
  // would change its margin mode as a side effect.
  RR_TRY(std::optional<RawLeveragePreference> preference, leverage_preference(symbol));
  if (!preference)
    return ExchangeError::exchange(
        std::string(kUnsupportedCode),
        fmt::format("Kraken Futures margins {} across the account, where leverage is not set per symbol; switch it "
                    "to isolated with set_margin_mode first",
                    futures_product(symbol)));
  toolkit::Query params;
  params.add_text("symbol", futures_product(symbol)).add_int("maxLeverage", wanted);
  RR_TRY(std::string reply, futures_request(HttpMethod::Put, kPreferencesPath, params));
  (void)reply;
  leverage_ = wanted;
  return {};
}

Status Kraken::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  RR_TRY(std::optional<RawLeveragePreference> preference, leverage_preference(symbol));
  const bool isolated = preference.has_value();
  if (isolated == (mode == MarginMode::Isolated)) return {};
  // Isolated is a preference with a maximum leverage, cross no preference at
  // all. A cross symbol has no leverage of its own to keep: it takes the one
  // last accepted here.
  toolkit::Query params;
  params.add_text("symbol", futures_product(symbol));
  if (mode == MarginMode::Isolated) params.add_int("maxLeverage", leverage_);
  RR_TRY(std::string reply, futures_request(HttpMethod::Put, kPreferencesPath, params));
  (void)reply;
  return {};
}

Result<Order> Kraken::close_position(const Symbol& symbol) {
  if (futures_ && state_.position_mode == PositionMode::Hedge) return hedge_refusal();
  const std::string product = futures_product(symbol);
  RR_TRY(std::vector<Position> open, positions(symbol));
  std::optional<Position> position = find_position(std::move(open), product);
  if (!position) return ExchangeError::not_found("no open position for " + symbol.display());
  return place_order(closing_order(symbol, *position));
}

}  // namespace rr::kraken
