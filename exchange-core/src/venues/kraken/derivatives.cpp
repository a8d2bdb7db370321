// Kraken Futures derivatives: positions (the Unified WebSocket's positions
// channel with margin figures, the margin channel naming those margined in
// isolation), leverage preferences (which are what margins a symbol in
// isolation: read from the Derivatives REST API, set on the Unified
// WebSocket), and closing a position.
#include <fmt/format.h>

#include <algorithm>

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

Result<std::vector<std::string>> parse_isolated_products(std::string_view text) {
  RR_TRY(RawV2Margin message, json::read<RawV2Margin>(text));
  if (!text_of(message.error).empty()) return map_error(text_of(message.error));
  if (!message.data || !message.data->isolated) return ExchangeError::deserialization("missing isolated margins");
  std::vector<std::string> products;
  products.reserve(message.data->isolated->size());
  for (const RawV2Isolated& row : *message.data->isolated) {
    if (!row.tradeable.is_string() || row.tradeable.text.empty())
      return ExchangeError::deserialization("missing isolated tradeable");
    products.push_back(row.tradeable.text);
  }
  return products;
}

Result<std::vector<Position>> Kraken::positions(const std::optional<Symbol>& symbol) {
  // Subscribed with its margin figures, every positions message is the
  // account's whole state, mark price and PnL included, and carries no type.
  V2Params params;
  params["asset_class"] = json::quote("derivatives");
  params["with_margin"] = "true";
  RR_TRY(std::string text, snapshot_once(endpoints_.unified_private, "positions", std::move(params), true, ""));
  RR_TRY(RawV2Positions message, json::read<RawV2Positions>(text));
  if (!text_of(message.error).empty()) return map_error(text_of(message.error));
  if (!message.data || !message.data->futures) return ExchangeError::deserialization("missing futures positions");
  const std::string product = symbol ? futures_product(*symbol) : std::string();
  std::vector<const RawV2Position*> kept;
  bool multi_collateral = false;
  for (const RawV2Position& row : *message.data->futures) {
    const std::string_view row_product = text_of(row.tradeable);
    if (symbol && !same_product(row_product, product)) continue;
    kept.push_back(&row);
    multi_collateral = multi_collateral || ascii_iequal(row_product.substr(0, 3), "PF_");
  }
  // Isolation is a matter of the multi-collateral wallet, whose section of
  // the margin channel lists the positions margined so; asked only when one
  // of its positions is there to judge, since only then is that section sent.
  std::vector<std::string> isolated;
  if (multi_collateral) {
    V2Params margin;
    margin["asset_class"] = json::quote("derivatives");
    RR_TRY(std::string margins,
           snapshot_once(endpoints_.unified_private, "margin", std::move(margin), true, "multi_collateral"));
    RR_TRY(isolated, parse_isolated_products(margins));
  }
  std::vector<Position> positions;
  positions.reserve(kept.size());
  for (const RawV2Position* row : kept) {
    const std::string_view row_product = text_of(row->tradeable);
    const bool in_isolation = std::any_of(isolated.begin(), isolated.end(),
                                          [&](const std::string& p) { return same_product(p, row_product); });
    RR_TRY(Position position, position_from_raw(*row, in_isolation));
    // A size of 0 is a position the venue reports closed.
    if (position.quantity.is_zero()) continue;
    if (symbol) position.symbol = *symbol;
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
