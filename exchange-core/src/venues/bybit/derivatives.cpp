// Bybit linear derivatives: positions, leverage, margin mode, closing.
#include <fmt/format.h>

#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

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

// Bybit's accounts are unified now: the margin mode is the account's, for
// every symbol, and the per-symbol switch served the classic accounts only.
// The account call names no leverage, so the venue keeps the one it holds.
Status Bybit::set_margin_mode(const Symbol& /*symbol*/, MarginMode mode) {
  json::Object body;
  body.emplace("setMarginMode", mode == MarginMode::Isolated ? "ISOLATED_MARGIN" : "REGULAR_MARGIN");
  RR_TRY(HttpResponse response, send_signed(HttpMethod::Post, "/v5/account/set-margin-mode", std::string_view(),
                                            json::write(json::Value(std::move(body)))));
  Result<json::Value> verdict = judge(response);
  // The venue names its reasons beside a refusal, and a switch it did not
  // make is no success even under retCode 0.
  Result<MarginModeReply> reply = json::read<MarginModeReply>(response.body);
  const MarginModeReason* reason = reply.ok() && reply->result.value && !reply->result.value->reasons.empty()
                                       ? &reply->result.value->reasons[0]
                                       : nullptr;
  if (!verdict.ok()) {
    ExchangeError error = std::move(verdict).error();
    if (reason != nullptr && error.kind == ErrorKind::Exchange)
      error.message += fmt::format(" ({}: {})", reason->reason_code, reason->reason_msg);
    return error;
  }
  if (reason != nullptr) return ExchangeError::exchange(reason->reason_code, reason->reason_msg);
  state_.margin_mode = mode;
  return {};
}

Result<Order> Bybit::close_position(const Symbol& symbol) { return close_position_shared(*this, *this, symbol); }

}  // namespace rr::bybit
