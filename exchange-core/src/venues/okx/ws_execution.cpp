// OKX WebSocket order entry: orders placed and cancelled over one logged-in
// private connection, each request paired with its reply by id.
#include <algorithm>

#include "venues/okx/okx.hpp"

namespace rr::okx {

Result<json::Value> ws_reply_result(const json::Value& reply) {
  const json::Value* code_member = reply.get("code");
  const std::string* code_text = code_member != nullptr ? code_member->as_string() : nullptr;
  const std::string code = code_text != nullptr ? *code_text : std::string("1");
  const json::Value* data = reply.get("data");
  if (code == "0") return data != nullptr ? *data : json::Value();
  // "All failed" and "some failed" carry each order's own verdict in its row.
  const json::Array* rows = data != nullptr ? data->as_array() : nullptr;
  if ((code == "1" || code == "2") && rows != nullptr && !rows->empty()) return *data;
  const json::Value* msg = reply.get("msg");
  const std::string* message = msg != nullptr ? msg->as_string() : nullptr;
  return ExchangeError::order_rejected(code, message != nullptr ? *message : std::string());
}

Status Okx::open_order_channel() {
  RR_TRY(SecretString login, ws_login());
  if (!state_.connector) return ExchangeError::not_connected();
  order_ = toolkit::RequestChannel();
  RR_TRY_STATUS(order_.ensure_open(state_.connector.get(), endpoints_.private_stream));
  Result<json::Value> answer = order_.request(login.view(), is_login_answer, reply_wait_);
  Status verdict = answer.ok() ? judge_login(*answer) : Status(std::move(answer).error());
  if (!verdict.ok()) order_ = toolkit::RequestChannel();
  return verdict;
}

Result<std::optional<int64_t>> Okx::inst_id_code(const std::string& instrument) {
  if (auto known = inst_id_codes_.find(instrument); known != inst_id_codes_.end()) return known->second;
  const std::string query = toolkit::Query().add("instType", inst_type_).add_text("instId", instrument).str();
  RR_TRY(json::Value data, public_get("/api/v5/public/instruments", query));
  RR_TRY(std::vector<RawInstrument> rows, json::read<std::vector<RawInstrument>>(data));
  const RawInstrument* row = nullptr;
  for (const RawInstrument& candidate : rows)
    if (candidate.inst_id == instrument) row = &candidate;
  if (row == nullptr) return ExchangeError::invalid_symbol("no instrument " + instrument);
  std::optional<int64_t> code;
  if (row->inst_id_code.is_integer())
    code = row->inst_id_code.to_i64();
  else if (const std::string* text = row->inst_id_code.as_string())
    code = parse_ts(*text);
  inst_id_codes_.emplace(instrument, code);
  return code;
}

Result<json::Value> Okx::order_ws(std::string_view op, json::Value arguments) {
  RR_TRY_STATUS(state_.route_check());
  // A connection that has closed or gone silent is replaced, and the new one
  // logged in.
  order_.keep_alive(keepalive(), state_.steady());
  if (order_.connected() && !order_.connection()->is_open()) order_ = toolkit::RequestChannel();
  if (!order_.connected()) RR_TRY_STATUS(open_order_channel());

  // Ids follow the clock, never repeating.
  last_request_id_ = std::max(toolkit::timestamp_ms(state_.clock, 0), last_request_id_ + 1);
  const std::string id = std::to_string(last_request_id_);
  json::Object request;
  request.emplace("args", json::Array{std::move(arguments)});
  request.emplace("id", id);
  request.emplace("op", op);
  const std::string text = json::write(json::Value(std::move(request)));

  Status sent = order_.send(text);
  if (!sent.ok() && sent.error().kind == ErrorKind::NotConnected) {
    // The connection ended before the text could leave: a fresh one takes it.
    RR_TRY_STATUS(open_order_channel());
    sent = order_.send(text);
  }
  RR_TRY_STATUS(sent);
  RR_TRY(json::Value reply, order_.await_reply(toolkit::reply_with_member("id", json::Value(id)), reply_wait_));
  return ws_reply_result(reply);
}

Result<Order> Okx::place_order_ws(const OrderRequest& request) {
  if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  if (spot() && request.reduce_only) return spot_reduce_only_refusal(kVenue.label);
  RR_TRY_STATUS(request.validate());
  RR_TRY(json::Value arguments, order_body(request));
  RR_TRY_STATUS(state_.route_check());
  const std::string instrument = inst_id(request.symbol);
  RR_TRY(std::optional<int64_t> code, inst_id_code(instrument));
  if (code) arguments.as_object()->emplace("instIdCode", *code);
  RR_TRY(json::Value data, order_ws("order", std::move(arguments)));
  RR_TRY(std::vector<RawPlaceResult> rows, place_rows(data));
  if (rows.empty()) return empty_order_response();
  return order_from_ack(request, rows.front());
}

Status Okx::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
  // The order connection knows no algo orders; their cancel goes by REST.
  if (toolkit::order_ref(order_id).trigger) return cancel_order(symbol, order_id);
  RR_TRY_STATUS(state_.route_check());
  const std::string instrument = inst_id(symbol);
  RR_TRY(std::optional<int64_t> code, inst_id_code(instrument));
  json::Object arguments;
  arguments.emplace("instId", instrument);
  if (code) arguments.emplace("instIdCode", *code);
  arguments.emplace("ordId", order_id);
  RR_TRY(json::Value data, order_ws("cancel-order", json::Value(std::move(arguments))));
  if (data.is_null()) return {};
  RR_TRY(std::vector<RawPlaceResult> rows, place_rows(data));
  return first_refusal(rows);
}

}  // namespace rr::okx
