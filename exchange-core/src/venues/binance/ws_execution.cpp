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

Binance::SignedWsRequest Binance::signed_ws_request(const Credentials& credentials, std::string_view method,
                                                    WsParams params) const {
  const int64_t timestamp = state_.timestamp_ms();
  params.reserve(params.size() + 3);
  params.emplace_back("apiKey", credentials.api_key.str());
  params.emplace_back("timestamp", std::to_string(timestamp));
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(params.begin(), params.end(), by_key);

  // Buffers are sized up front, so no reallocation leaves a copy behind to wipe.
  size_t payload_size = 0;
  for (const auto& [key, value] : params) payload_size += key.size() + value.size() + 1;
  std::string payload;
  payload.reserve(payload_size);
  for (const auto& [key, value] : params) {
    if (!payload.empty()) payload += '&';
    payload += key;
    payload += '=';
    payload += value;
  }
  std::string signature = state_.hmac().sign_hex({payload});
  secure_zero(payload.data(), payload.size());
  params.insert(
      std::upper_bound(params.begin(), params.end(), std::pair<std::string, std::string>("signature", ""), by_key),
      {"signature", std::move(signature)});

  // Written member by member: "id", "method", then the params in key order;
  // a text escapes to at most six bytes per byte.
  size_t text_size = 64 + 6 * method.size();
  for (const auto& [key, value] : params) text_size += 6 * (key.size() + value.size()) + 6;
  std::string text;
  text.reserve(text_size);
  text += "{\"id\":";
  text += std::to_string(timestamp);
  text += ",\"method\":";
  json::quote_to(text, method);
  text += ",\"params\":{";
  bool first = true;
  for (auto& [key, value] : params) {
    if (!first) text += ',';
    first = false;
    json::quote_to(text, key);
    text += ':';
    json::quote_to(text, value);
    secure_zero(value.data(), value.size());
  }
  text += "}}";
  return {timestamp, SecretString::adopt(std::move(text))};
}

Result<json::Value> Binance::order_ws(std::string_view method, WsParams params) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  const SignedWsRequest request = signed_ws_request(*credentials, method, std::move(params));
  // A connection gone silent is closed here, and so replaced below.
  ws_api_.keep_alive(keepalive(), state_.steady());
  RR_TRY_STATUS(ws_api_.ensure_open(state_.connector.get(), endpoints_.ws_api_url));
  RR_TRY(json::Value reply,
         ws_api_.request(request.text.view(), toolkit::reply_with_member("id", json::Value(request.id)), reply_wait_));
  return ws_reply_result(reply);
}

Result<Order> Binance::place_order_ws(const OrderRequest& request) {
  RR_TRY_STATUS(request.validate());
  RR_TRY(OrderTypeChoice choice, order_type_for(request, state_.market));
  // order.place refuses futures conditional orders; they belong to the Algo Service.
  if (state_.futures() && is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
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
  // A conditional order is cancelled in the Algo Service, by REST.
  if (state_.futures() && toolkit::order_ref(order_id).trigger) return cancel_order(symbol, order_id);
  WsParams params;
  params.emplace_back("symbol", toolkit::joined_symbol(symbol));
  params.emplace_back("orderId", order_id);
  Result<json::Value> outcome = order_ws("order.cancel", std::move(params));
  if (!outcome.ok()) return std::move(outcome).error();
  return {};
}

}  // namespace rr::binance
