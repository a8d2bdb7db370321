// Kraken's v2 WebSocket order API: add_order, cancel_order, amend_order,
// batch_add and batch_cancel on one authenticated connection, its token
// reused while it lasts. Spot orders go to the spot v2 endpoint, Kraken
// Futures orders (from place_order as from place_order_ws) to the Unified
// WebSocket's private endpoint as the derivatives asset class; both take the
// token of the spot REST GetWebSocketsToken.
#include <fmt/format.h>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

const std::string kPostOnlyRefusal = "Kraken: post-only is not wired on the v2 WebSocket order" + std::string(27, ' ') +
                                     "API; place post-only orders over REST (/0/private/AddOrder)";

std::string quoted(std::string_view text) { return json::quote(text); }

}  // namespace

void append_v2_object(std::string& text, const V2Params& members) {
  text += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) text += ',';
    first = false;
    json::quote_to(text, key);
    text += ':';
    text += value;
  }
  text += '}';
}

std::string v2_request(std::string_view method, const V2Params& params, std::optional<int64_t> req_id) {
  std::string text = R"({"method":)";
  json::quote_to(text, method);
  text += R"(,"params":)";
  append_v2_object(text, params);
  if (req_id) {
    text += R"(,"req_id":)";
    text += std::to_string(*req_id);
  }
  text += '}';
  return text;
}

Status Kraken::ensure_ws_token() {
  const int64_t now = state_.timestamp_ms();
  if (ws_token_ && now - token_issued_ms_ < token_lifetime_ms_) return {};
  // The order connection was logged in with the token that ran out.
  order_channel_ = toolkit::RequestChannel();
  ws_token_.reset();
  int64_t lifetime = 0;
  RR_TRY(std::string token, fetch_ws_token(&lifetime));
  ws_token_.emplace(token);
  secure_zero(token.data(), token.size());
  token_issued_ms_ = now;
  token_lifetime_ms_ = lifetime;
  return {};
}

Result<json::Value> Kraken::order_ws(std::string_view method, V2Params params) {
  RR_TRY_STATUS(route_check());
  RR_TRY_STATUS(ensure_ws_token());
  // A closed or silent connection is replaced now, not when the token runs
  // out. Its end shows once what it had queued (late answers, heartbeats) is
  // taken.
  order_channel_.keep_alive(keepalive(), state_.steady());
  if (WsConnection* held = order_channel_.connection()) {
    bool failed = false;
    for (;;) {
      Result<std::optional<std::string>> item = held->try_recv();
      if (!item.ok()) failed = true;
      if (!item.ok() || !item->has_value()) break;
    }
    if (failed || !held->is_open()) order_channel_ = toolkit::RequestChannel();
  }
  RR_TRY_STATUS(order_channel_.ensure_open(state_.connector.get(),
                                           futures_ ? endpoints_.unified_private : endpoints_.spot_auth_stream));
  if (futures_) params["asset_class"] = quoted("derivatives");

  // Ids follow the clock (without the offset) and never repeat.
  const int64_t req_id = request_ids_->next(state_.clock());
  params["token"] = quoted(ws_token_->view());
  std::string text = v2_request(method, params, req_id);
  secure_zero(params["token"].data(), params["token"].size());
  Result<json::Value> reply =
      order_channel_.request(text, toolkit::reply_with_member("req_id", json::Value(req_id)), reply_wait_);
  secure_zero(text.data(), text.size());
  if (!reply.ok()) return std::move(reply).error();
  return ws_reply_result(*reply);
}

Result<json::Value> ws_reply_result(const json::Value& reply) {
  const json::Value* success = reply.get("success");
  if (success != nullptr && success->as_bool() != nullptr && *success->as_bool()) {
    const json::Value* result = reply.get("result");
    return result != nullptr ? *result : json::Value();
  }
  const json::Value* error = reply.get("error");
  const std::string* text = error != nullptr ? error->as_string() : nullptr;
  if (text == nullptr) return ExchangeError::order_rejected("ws", "order rejected");
  return ws_refusal(*text);
}

ExchangeError ws_refusal(const std::string& text) {
  if (text.find("Unknown order") != std::string::npos) return ExchangeError::not_found(text);
  return ExchangeError::order_rejected("ws", text);
}

Result<V2Params> v2_order_params(const OrderRequest& request, std::string_view symbol) {
  V2Params params;
  const bool trigger = is_trigger(request.order_type);
  switch (request.order_type) {
    case OrderType::Market: params["order_type"] = quoted("market"); break;
    case OrderType::Limit: params["order_type"] = quoted("limit"); break;
    case OrderType::StopMarket: params["order_type"] = quoted("stop-loss"); break;
    case OrderType::StopLimit: params["order_type"] = quoted("stop-loss-limit"); break;
  }
  params["side"] = quoted(request.side == Side::Sell ? "sell" : "buy");
  // Decimals go out as JSON numbers written with their own digits.
  params["order_qty"] = decimal_to_string(request.quantity);
  params["symbol"] = quoted(symbol);
  if (request.reduce_only) params["reduce_only"] = "true";
  if (request.post_only) params["post_only"] = "true";
  if (request.price) params["limit_price"] = decimal_to_string(*request.price);
  if (trigger) {
    if (!request.stop_price) return ExchangeError::invalid_order("a stop order needs a stop price");
    // The index price: the nearest the page offers to a mark price, so that
    // a lone trade in the book does not fire the stop.
    params["triggers"] = R"({"price":)" + decimal_to_string(*request.stop_price) + R"(,"reference":"index"})";
  }
  RR_TRY(std::optional<std::string_view> tif, time_in_force(request.time_in_force));
  // A stop order executes as its type says once it fires.
  if (tif && !trigger) params["time_in_force"] = quoted("ioc");
  if (request.client_order_id) params["cl_ord_id"] = quoted(*request.client_order_id);
  return params;
}

Result<Order> Kraken::place_order_ws(const OrderRequest& request) {
  // Kraken Futures' REST orders already go through this connection.
  if (futures_) return place_order(request);
  if (is_trigger(request.order_type)) return trigger_refusal(kLabel);
  if (request.reduce_only) return spot_reduce_only_refusal();
  if (request.stp != SelfTradePrevention::None) return stp_refusal();
  if (request.post_only) return ExchangeError::exchange(std::string(kUnsupportedCode), kPostOnlyRefusal);
  RR_TRY_STATUS(request.validate());
  RR_TRY(V2Params params, v2_order_params(request, request.symbol.display()));
  return add_order(request, std::move(params));
}

Result<Order> Kraken::add_order(const OrderRequest& request, V2Params params) {
  RR_TRY(json::Value result, order_ws("add_order", std::move(params)));
  const json::Value* id = result.get("order_id");
  if (id == nullptr || !id->is_string() || id->as_string()->empty()) return toolkit::missing_order_id();
  return toolkit::accepted_order(request, *id->as_string(), request.client_order_id);
}

Status Kraken::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
  (void)symbol;  // an order id names one order whatever its pair
  V2Params params;
  params["order_id"] = "[" + quoted(order_id) + "]";
  Result<json::Value> outcome = order_ws("cancel_order", std::move(params));
  if (!outcome.ok()) return std::move(outcome).error();
  return {};
}

}  // namespace rr::kraken
