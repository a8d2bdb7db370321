// Bybit trade WebSocket: orders placed and cancelled over one authenticated
// connection, each request paired with its reply by reqId.
#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

namespace {

constexpr std::string_view kTradeNeedsCredentials = "WebSocket trade requires credentials";
constexpr std::string_view kSpotReduceFeature = "reduce_only on a spot order";
constexpr std::string_view kSpotReduceReason = "spot holds balances, not positions, and has none to reduce";

// The trade connection as the request channel sees it: a message that is not
// JSON cannot name the request it answers, so it fails the request waiting
// for its reply instead of being skipped until the wait runs out.
class JsonMessages : public WsConnection {
 public:
  explicit JsonMessages(std::unique_ptr<WsConnection> inner) : inner_(std::move(inner)) {}
  Status send_text(std::string_view text) override { return inner_->send_text(text); }
  Result<std::optional<std::string>> try_recv() override {
    Result<std::optional<std::string>> item = inner_->try_recv();
    if (item.ok() && item->has_value()) {
      if (Result<json::Value> parsed = json::parse(**item); !parsed.ok()) return std::move(parsed).error();
    }
    return item;
  }
  bool is_open() const override { return inner_->is_open(); }
  void close() override { inner_->close(); }
  WsProgress progress() const override { return inner_->progress(); }

 private:
  std::unique_ptr<WsConnection> inner_;
};

}  // namespace

std::string Bybit::trade_url() const { return endpoints_.stream_base + "/v5/trade"; }

Result<json::Value> ws_reply_result(const json::Value& reply) {
  const json::Value* code_member = reply.get("retCode");
  int64_t code = -1;
  if (code_member != nullptr && code_member->is_integer()) code = code_member->to_i64().value_or(-1);
  if (code == 0) {
    const json::Value* data = reply.get("data");
    return data != nullptr ? *data : json::Value();
  }
  const json::Value* message_member = reply.get("retMsg");
  const std::string* message = message_member != nullptr ? message_member->as_string() : nullptr;
  return ExchangeError::order_rejected(std::to_string(code), message != nullptr ? *message : std::string());
}

Status Bybit::open_trade() {
  RR_TRY(std::unique_ptr<WsConnection> connection, logged_in(trade_url(), kTradeNeedsCredentials));
  trade_.adopt(std::make_unique<JsonMessages>(std::move(connection)));
  return {};
}

Result<json::Value> Bybit::order_ws(std::string_view operation, json::Value arguments) {
  RR_TRY_STATUS(state_.route_check());
  // A connection that dropped, or went silent, is opened and logged in again.
  trade_.keep_alive(keepalive(), state_.steady());
  if (!trade_.open()) RR_TRY_STATUS(open_trade());

  const std::string timestamp = std::to_string(toolkit::timestamp_ms(state_.clock, 0));
  json::Object header;
  header.emplace("X-BAPI-RECV-WINDOW", std::to_string(state_.recv_window_ms));
  header.emplace("X-BAPI-TIMESTAMP", timestamp);
  json::Object request;
  request.emplace("args", json::Array{std::move(arguments)});
  request.emplace("header", std::move(header));
  request.emplace("op", operation);
  request.emplace("reqId", timestamp);
  const std::string text = json::write(json::Value(std::move(request)));

  RR_TRY(json::Value reply,
         trade_.request(text, toolkit::reply_with_member("reqId", json::Value(timestamp)), reply_wait_));
  return ws_reply_result(reply);
}

Result<Order> Bybit::place_order_ws(const OrderRequest& request) {
  if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  if (spot() && request.reduce_only)
    return unsupported_on_order_path(kVenue.label, kSpotReduceFeature, kSpotReduceReason);
  RR_TRY_STATUS(request.validate());
  RR_TRY(std::string_view time_in_force, time_in_force_text(request));
  RR_TRY(json::Value data, order_ws("order.create", order_body(request, time_in_force)));
  RR_TRY(CreateResult ack, json::read<CreateResult>(data));
  return order_from_ack(request, ack);
}

Status Bybit::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
  json::Object arguments;
  arguments.emplace("category", category_);
  arguments.emplace("orderId", order_id);
  arguments.emplace("symbol", toolkit::joined_symbol(symbol));
  Result<json::Value> outcome = order_ws("order.cancel", json::Value(std::move(arguments)));
  if (!outcome.ok()) return std::move(outcome).error();
  return {};
}

}  // namespace rr::bybit
