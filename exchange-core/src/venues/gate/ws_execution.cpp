// Gate WebSocket order API (spot): one logged-in connection, each request
// paired with its reply by its request id.
#include <fmt/format.h>

#include "venues/gate/gate.hpp"

namespace rr::gate {

namespace {

constexpr std::string_view kOrderApiNeedsCredentials = "WebSocket order API requires credentials";
constexpr std::string_view kSpotReduceFeature = "reduce_only on a spot order";
constexpr std::string_view kSpotReduceReason = "spot holds balances, not positions, and has none to reduce";

// The venue first acknowledges a request ("ack": true) and then answers it:
// the answer is the message with the request's id that is no acknowledgement.
toolkit::ReplyMatcher answer_to(std::string request_id) {
  return [id = json::Value(std::move(request_id))](const json::Value& message) {
    const json::Value* request = message.get("request_id");
    const json::Value* ack = message.get("ack");
    const bool acknowledgement = ack != nullptr && ack->as_bool() != nullptr && *ack->as_bool();
    return request != nullptr && *request == id && !acknowledgement;
  };
}

bool succeeded(const json::Value& reply) {
  const json::Value* header = reply.get("header");
  const json::Value* status = header != nullptr ? header->get("status") : nullptr;
  return status != nullptr && status->is_string() && *status->as_string() == "200";
}

// The "data"."errs" texts of a refused request.
std::pair<std::string, std::string> refusal_texts(const json::Value& reply, std::string_view default_message) {
  const json::Value* data = reply.get("data");
  const json::Value* errs = data != nullptr ? data->get("errs") : nullptr;
  const json::Value* label = errs != nullptr ? errs->get("label") : nullptr;
  const json::Value* message = errs != nullptr ? errs->get("message") : nullptr;
  return {label != nullptr && label->is_string() ? *label->as_string() : std::string("ws"),
          message != nullptr && message->is_string() ? *message->as_string() : std::string(default_message)};
}

// A template message, so the members keep this order; the key is caller text
// and is escaped.
std::string login_text(int64_t seconds, std::string_view request_id, std::string_view key, std::string_view signature) {
  std::string text = fmt::format(R"({{"time":{},"channel":"spot.login","event":"api","payload":{{"req_id":)", seconds);
  json::quote_to(text, request_id);
  text += R"(,"api_key":)";
  json::quote_to(text, key);
  text += fmt::format(R"(,"signature":"{}","timestamp":"{}"}}}})", signature, seconds);
  return text;
}

}  // namespace

Result<json::Value> ws_reply_result(const json::Value& reply) {
  if (succeeded(reply)) {
    const json::Value* data = reply.get("data");
    const json::Value* result = data != nullptr ? data->get("result") : nullptr;
    return result != nullptr ? *result : json::Value();
  }
  auto [label, message] = refusal_texts(reply, "order rejected");
  if (label == "ORDER_NOT_FOUND") return ExchangeError::not_found(std::move(message));
  return ExchangeError::order_rejected(std::move(label), std::move(message));
}

Result<json::Value> Gate::ws_order_connection(std::string_view channel, json::Value parameter) {
  RR_TRY_STATUS(route_check());
  // A connection gone silent is closed here and replaced below.
  order_channel_.keep_alive(keepalive(true), state_.steady());
  if (order_channel_.connected()) {
    // What is queued is stale (answers to requests that stopped waiting);
    // taking it also shows a close the peer made since. A closed connection
    // is replaced, and logged in again.
    WsConnection& connection = *order_channel_.connection();
    for (;;) {
      Result<std::optional<std::string>> item = connection.try_recv();
      if (!item.ok() || !item->has_value()) break;
    }
    if (!connection.is_open()) order_channel_ = toolkit::RequestChannel();
  }
  if (!order_channel_.connected()) {
    RR_TRY(const Credentials* credentials, state_.require_credentials(kOrderApiNeedsCredentials));
    const int64_t seconds = seconds_now();
    const std::string signature =
        hmac_sha512_hex(credentials->api_secret.view(), fmt::format("api\nspot.login\n\n{}", seconds));
    const std::string login_id = fmt::format("vara-login-{}", toolkit::timestamp_ms(state_.clock, 0));
    const std::string login = login_text(seconds, login_id, credentials->api_key.view(), signature);
    if (!state_.connector) return ExchangeError::not_connected();
    RR_TRY_STATUS(order_channel_.ensure_open(state_.connector.get(), endpoints_.spot_stream_url));
    // The login's answer is awaited: a refused key must not look like a
    // connection that never answers.
    Result<json::Value> answer = order_channel_.request(login, answer_to(login_id), reply_wait_);
    if (!answer.ok() || !succeeded(*answer)) {
      order_channel_ = toolkit::RequestChannel();
      if (!answer.ok()) return std::move(answer).error();
      return ExchangeError::authentication_failed(refusal_texts(*answer, "login refused").second);
    }
  }

  const int64_t seconds = seconds_now();
  const std::string request_id = fmt::format("vara-{}", toolkit::timestamp_ms(state_.clock, 0));
  json::Object payload;
  payload.emplace("req_id", request_id);
  payload.emplace("req_param", std::move(parameter));
  json::Object request;
  request.emplace("channel", channel);
  request.emplace("event", "api");
  request.emplace("payload", std::move(payload));
  request.emplace("time", seconds);
  RR_TRY(json::Value reply,
         order_channel_.request(json::write(json::Value(std::move(request))), answer_to(request_id), reply_wait_));
  return ws_reply_result(reply);
}

Result<Order> Gate::place_order_ws(const OrderRequest& request) {
  if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  if (request.reduce_only && !futures())
    return unsupported_on_order_path(kVenue.label, kSpotReduceFeature, kSpotReduceReason);
  RR_TRY_STATUS(request.validate());
  if (futures())
    return ExchangeError::exchange(std::string(kUnsupportedCode),
                                   "Gate's WebSocket order API is wired for spot here; place futures orders over REST "
                                   "(/api/v4/futures/usdt/orders)");
  RR_TRY(json::Value parameter, spot_order_body(request));
  parameter.as_object()->emplace("account", "spot");
  RR_TRY(json::Value result, ws_order_connection("spot.order_place", std::move(parameter)));
  RR_TRY(RawOrder raw, json::read<RawOrder>(result));
  return order_from_raw(request.symbol, raw);
}

Status Gate::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
  // The order API knows no price-triggered orders; their cancel goes by REST.
  if (toolkit::order_ref(order_id).trigger) return cancel_order(symbol, order_id);
  if (futures())
    return ExchangeError::exchange(
        std::string(kUnsupportedCode),
        "Gate's WebSocket order API is wired for spot here; cancel futures orders over REST");
  json::Object parameter;
  parameter.emplace("currency_pair", pair_name(symbol));
  parameter.emplace("order_id", order_id);
  RR_TRY_STATUS(ws_order_connection("spot.order_cancel", json::Value(std::move(parameter))));
  return {};
}

}  // namespace rr::gate
