// Binance WebSocket order API: signed requests, each paired with its reply by id.
#include <algorithm>

#include "venues/binance/binance.hpp"

namespace rr::binance {

Result<json::Value> ws_reply_result(const json::Value& reply) {
  const json::Value* status_member = reply.get("status");
  const int64_t status =
      status_member != nullptr && status_member->is_integer() ? status_member->to_i64().value_or(0) : 0;
  if (status == 200) {
    const json::Value* result = reply.get("result");
    return result != nullptr ? *result : json::Value();
  }
  int64_t code = status;
  std::string message;
  if (const json::Value* error = reply.get("error")) {
    if (const json::Value* venue_code = error->get("code"); venue_code != nullptr && venue_code->is_integer()) {
      if (std::optional<int64_t> value = venue_code->to_i64()) code = *value;
    }
    if (const json::Value* msg = error->get("msg"); msg != nullptr && msg->is_string()) message = *msg->as_string();
  }
  return ExchangeError::order_rejected(std::to_string(code), std::move(message));
}

Result<json::Value> Binance::order_ws(std::string_view method, WsParams params) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  const int64_t timestamp = state_.timestamp_ms();
  params.emplace_back("apiKey", credentials->api_key.str());
  params.emplace_back("timestamp", std::to_string(timestamp));
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string payload;
  for (const auto& [key, value] : params) {
    if (!payload.empty()) payload += '&';
    payload += key;
    payload += '=';
    payload += value;
  }
  std::string signature = toolkit::hmac_hex(toolkit::Hmac::Sha256, credentials->api_secret.view(), payload);

  json::Object members;
  for (auto& [key, value] : params) members.insert_or_assign(std::move(key), json::Value(std::move(value)));
  members.insert_or_assign("signature", json::Value(std::move(signature)));
  json::Object request;
  request.emplace("id", json::Value(timestamp));
  request.emplace("method", json::Value(method));
  request.emplace("params", json::Value(std::move(members)));
  const std::string text = json::write(json::Value(std::move(request)));

  // A connection gone silent is replaced with the one that closed.
  ws_api_.keep_alive(keepalive(), state_.steady());
  RR_TRY_STATUS(ws_api_.ensure_open(state_.connector.get(), endpoints_.ws_api_url));
  RR_TRY(json::Value reply,
         ws_api_.request(text, toolkit::reply_with_member("id", json::Value(timestamp)), reply_wait_));
  return ws_reply_result(reply);
}

Result<Order> Binance::place_order_ws(const OrderRequest& request) {
  RR_TRY_STATUS(request.validate());
  RR_TRY(OrderTypeChoice choice, order_type_for(request, state_.market));
  WsParams params;
  params.emplace_back("symbol", toolkit::joined_symbol(request.symbol));
  params.emplace_back("side", side_text(request.side));
  params.emplace_back("type", choice.type);
  params.emplace_back("quantity", decimal_to_string(request.quantity));
  if (request.price) params.emplace_back("price", decimal_to_string(*request.price));
  if (request.stop_price) params.emplace_back("stopPrice", decimal_to_string(*request.stop_price));
  if (choice.time_in_force) params.emplace_back("timeInForce", *choice.time_in_force);
  if (request.client_order_id) params.emplace_back("newClientOrderId", *request.client_order_id);
  if (auto stp = stp_text(request.stp)) params.emplace_back("selfTradePreventionMode", *stp);
  RR_TRY(ParamPairs side_params, order_side_params(state_.hedge(), state_.market, request.side, request.reduce_only));
  for (const auto& [key, value] : side_params) params.emplace_back(key, value);
  if (!state_.futures()) params.emplace_back(kResponseTypeKey, kWholeOrderReply);

  RR_TRY(json::Value result, order_ws("order.place", std::move(params)));
  RR_TRY(RawOrder raw, json::read<RawOrder>(result));
  return order_from_raw(raw, request.symbol, state_.market);
}

Status Binance::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
  WsParams params;
  params.emplace_back("symbol", toolkit::joined_symbol(symbol));
  params.emplace_back("orderId", order_id);
  Result<json::Value> outcome = order_ws("order.cancel", std::move(params));
  if (!outcome.ok()) return std::move(outcome).error();
  return {};
}

}  // namespace rr::binance
