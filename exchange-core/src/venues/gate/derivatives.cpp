// Gate derivatives on USDT-settled futures: positions, leverage and margin
// mode (one venue call: leverage 0 is cross margin), and closing a position.
#include <algorithm>

#include "venues/gate/gate.hpp"

namespace rr::gate {

namespace {

// A leverage the venue reports, in the form sent back: none when it reports
// none ("", "0", unreadable).
std::optional<std::string> reported_leverage(std::string_view text) {
  std::optional<Decimal> value = toolkit::positive_decimal(text);
  if (!value) return std::nullopt;
  return decimal_to_string(*value);
}

}  // namespace

Result<std::vector<RawFuturesPosition>> Gate::position_rows() {
  return read_reply<std::vector<RawFuturesPosition>>(
      signed_body(HttpMethod::Get, "/api/v4/futures/usdt/positions", "", ""));
}

Result<std::vector<Position>> Gate::positions(const std::optional<Symbol>& symbol) {
  RR_TRY(std::vector<RawFuturesPosition> rows, position_rows());
  const std::string contract = symbol ? pair_name(*symbol) : std::string();
  std::vector<Position> positions;
  for (const RawFuturesPosition& row : rows) {
    if (row.size.value.is_zero() || (symbol && row.contract != contract)) continue;
    RR_TRY(Position position, position_from_raw(row));
    positions.push_back(std::move(position));
  }
  return positions;
}

Status Gate::post_leverage(const Symbol& symbol, std::string_view value, std::optional<std::string_view> cross_limit) {
  const std::string path = "/api/v4/futures/usdt/positions/" + percent_encode(pair_name(symbol)) + "/leverage";
  toolkit::Query query;
  query.add_text("leverage", value);
  if (cross_limit) query.add_text("cross_leverage_limit", *cross_limit);
  // The answer is not read; it only has to be JSON.
  RR_TRY_STATUS(signed_request(HttpMethod::Post, path, query.str(), std::string_view()));
  return {};
}

Status Gate::set_leverage(const Symbol& symbol, uint32_t leverage) {
  // A non-zero leverage margins the contract in isolation: a cross position
  // keeps its mode by sending its leverage as the cross limit instead. Without
  // a position row the adapter's margin mode decides.
  RR_TRY(std::vector<RawFuturesPosition> rows, position_rows());
  const std::string contract = pair_name(symbol);
  auto row =
      std::find_if(rows.begin(), rows.end(), [&](const RawFuturesPosition& r) { return r.contract == contract; });
  const bool cross =
      row != rows.end() ? !reported_leverage(row->leverage).has_value() : state_.margin_mode == MarginMode::Cross;
  const std::string value = std::to_string(leverage);
  if (cross) {
    RR_TRY_STATUS(post_leverage(symbol, "0", value));
  } else {
    RR_TRY_STATUS(post_leverage(symbol, value, std::nullopt));
  }
  leverage_ = std::max<uint32_t>(leverage, 1);
  return {};
}

Status Gate::set_margin_mode(const Symbol& symbol, MarginMode mode) {
  // The mode is switched at the leverage the venue holds for the contract, so
  // switching never changes it: isolated keeps the isolated or cross leverage,
  // cross keeps an isolated leverage as its limit.
  RR_TRY(std::vector<RawFuturesPosition> rows, position_rows());
  const std::string contract = pair_name(symbol);
  auto row =
      std::find_if(rows.begin(), rows.end(), [&](const RawFuturesPosition& r) { return r.contract == contract; });
  std::optional<std::string> isolated;
  std::optional<std::string> cross;
  if (row != rows.end()) {
    isolated = reported_leverage(row->leverage);
    cross = reported_leverage(row->cross_leverage_limit);
  }
  if (mode == MarginMode::Cross) return post_leverage(symbol, "0", isolated);
  if (isolated) return post_leverage(symbol, *isolated, std::nullopt);
  if (cross) return post_leverage(symbol, *cross, std::nullopt);
  return post_leverage(symbol, std::to_string(std::max<uint32_t>(leverage_, 1)), std::nullopt);
}

Result<Order> Gate::close_position(const Symbol& symbol) {
  RR_TRY(Position position, position_to_close(*this, symbol));
  const OrderRequest request = closing_order(symbol, position);
  // A side of a dual-mode position is closed whole, sized by the venue.
  if (futures() && state_.hedge()) {
    RR_TRY_STATUS(request.validate());
    return place_futures_order(request, position.side == PositionSide::Long ? "close_long" : "close_short");
  }
  return place_order(request);
}

}  // namespace rr::gate
