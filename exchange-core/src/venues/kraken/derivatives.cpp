// Kraken Futures derivatives: positions (marked at the ticker's mark price),
// leverage preferences (which are what margins a symbol in isolation: read
// from the Derivatives REST API, set on the Unified WebSocket), and closing
// a position.
#include <fmt/format.h>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

constexpr std::string_view kPreferencesPath = "/derivatives/api/v3/leveragepreferences";

std::string upper_product(const Symbol& symbol) {
  std::string product = futures_product(symbol);
  for (char& c : product)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return product;
}

}  // namespace

std::optional<uint32_t> Kraken::leverage(const Symbol& symbol) const {
  auto it = leverages_.find(upper_product(symbol));
  if (it == leverages_.end()) return std::nullopt;
  return it->second;
}

Result<std::vector<Position>> Kraken::positions(const std::optional<Symbol>& symbol) {
  RR_TRY(RawFuturesPositions reply,
         futures_read<RawFuturesPositions>(HttpMethod::Get, "/derivatives/api/v3/openpositions", {}));
  if (!reply.open_positions) return ExchangeError::deserialization("missing openPositions");
  const std::string product = symbol ? futures_product(*symbol) : std::string();
  std::vector<const RawFuturesPosition*> kept;
  for (const RawFuturesPosition& row : *reply.open_positions)
    if (!symbol || same_product(text_of(row.symbol), product)) kept.push_back(&row);
  std::vector<Position> positions;
  if (kept.empty()) return positions;

  // The positions reply carries no mark price: each product's comes from its ticker.
  RR_TRY(RawFuturesTickers tickers, futures_public_read<RawFuturesTickers>("/derivatives/api/v3/tickers", ""));
  positions.reserve(kept.size());
  for (const RawFuturesPosition* row : kept) {
    const std::string_view row_product = text_of(row->symbol);
    const RawFuturesTicker* ticker = find_ticker(tickers, row_product);
    if (ticker == nullptr || !given(ticker->mark_price))
      return ExchangeError::deserialization("no mark price for " + debug_str(row_product));
    RR_TRY(const Decimal mark, json_decimal_field(ticker->mark_price, "markPrice"));
    RR_TRY(Position position, position_from_raw(*row, mark));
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

Status Kraken::set_leverage_preference(const Symbol& symbol, std::optional<uint32_t> max_leverage) {
  if (!futures_)
    return ExchangeError::exchange(std::string(kUnsupportedCode),
                                   "Kraken: leverage preferences are Kraken Futures'; connect to its market");
  std::string mode = R"({"max_leverage":)";
  mode += max_leverage ? std::to_string(*max_leverage) : std::string("null");
  mode += R"(,"symbol":)";
  json::quote_to(mode, futures_product(symbol));
  mode += '}';
  V2Params params;
  params["leverage_mode"] = std::move(mode);
  RR_TRY(json::Value result, order_ws("set_preference", std::move(params)));
  (void)result;
  return {};
}

Status Kraken::set_leverage(const Symbol& symbol, uint32_t leverage) {
  const uint32_t wanted = leverage == 0 ? 1 : leverage;
  RR_TRY(std::optional<RawLeveragePreference> preference, leverage_preference(symbol));
  // A cross symbol has no leverage at the venue, and a preference would
  // switch it to isolated: the leverage waits for set_margin_mode.
  if (preference) RR_TRY_STATUS(set_leverage_preference(symbol, wanted));
  leverages_[upper_product(symbol)] = wanted;
  return {};
}

Status Kraken::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  RR_TRY(std::optional<RawLeveragePreference> preference, leverage_preference(symbol));
  const bool isolated = preference.has_value();
  if (isolated == (mode == MarginMode::Isolated)) return {};
  // Isolated is a preference with a maximum leverage, cross no preference at
  // all. Going isolated takes the symbol's own leverage, never another's.
  if (mode == MarginMode::Cross) return set_leverage_preference(symbol, std::nullopt);
  const std::optional<uint32_t> own = leverage(symbol);
  if (!own)
    return ExchangeError::exchange(
        std::string(kUnsupportedCode),
        fmt::format("Kraken Futures margins {} in isolation at a leverage of its own, and none was set for it; "
                    "call set_leverage for it first",
                    futures_product(symbol)));
  return set_leverage_preference(symbol, *own);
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
