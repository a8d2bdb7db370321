// OKX advanced orders: amend with read-back, batch place and cancel, OCO.
#include "venues/okx/okx.hpp"

namespace rr::okx {

Result<Order> Okx::amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                               const std::optional<Decimal>& new_quantity) {
  json::Object body;
  body.emplace("instId", inst_id(symbol));
  if (new_price) body.emplace("newPx", decimal_to_string(*new_price));
  if (new_quantity) body.emplace("newSz", decimal_to_string(*new_quantity));
  body.emplace("ordId", order_id);
  RR_TRY(json::Value data, order_post("/api/v5/trade/amend-order", json::Value(std::move(body))));
  RR_TRY(std::vector<RawPlaceResult> rows, place_rows(data));
  if (rows.empty()) return ExchangeError::exchange("empty", "empty amend response");
  RR_TRY_STATUS(first_refusal(rows));
  // The answer only acknowledges; the order as it now stands is read back.
  return query_order(symbol, order_id);
}

Result<BatchResult> Okx::place_batch(const std::vector<OrderRequest>& requests) {
  for (const OrderRequest& request : requests)
    if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  if (spot()) {
    for (const OrderRequest& request : requests)
      if (request.reduce_only) return spot_reduce_only_refusal(kVenue.label);
  }
  json::Array legs;
  legs.reserve(requests.size());
  for (const OrderRequest& request : requests) {
    RR_TRY(json::Value leg, order_body(request));
    legs.push_back(std::move(leg));
  }
  RR_TRY(json::Value data, order_post("/api/v5/trade/batch-orders", json::Value(std::move(legs))));
  RR_TRY(std::vector<RawPlaceResult> rows, place_rows(data));
  BatchResult results;
  results.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i < rows.size()) {
      results.push_back(order_from_ack(requests[i], rows[i]));
    } else {
      results.emplace_back(ExchangeError::exchange(
          "no_answer", "OKX gave no answer for this leg; reconcile it with the open orders before retrying"));
    }
  }
  return results;
}

Status Okx::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  const std::string instrument = inst_id(symbol);
  json::Array entries;
  entries.reserve(order_ids.size());
  for (const std::string& id : order_ids) {
    json::Object entry;
    entry.emplace("instId", instrument);
    entry.emplace("ordId", id);
    entries.emplace_back(std::move(entry));
  }
  RR_TRY(json::Value data, order_post("/api/v5/trade/cancel-batch-orders", json::Value(std::move(entries))));
  if (data.is_null()) return {};
  RR_TRY(std::vector<RawPlaceResult> rows, place_rows(data));
  return first_refusal(rows);
}

Result<std::vector<Order>> Okx::place_oco(const OcoRequest& request) {
  RR_TRY_STATUS(request.validate());
  json::Object body;
  if (request.client_order_id) body.emplace("algoClOrdId", *request.client_order_id);
  body.emplace("instId", inst_id(request.symbol));
  body.emplace("ordType", "oco");
  // Both legs close a position on the side opposite the pair's own direction.
  if (hedge()) body.emplace("posSide", request.side == Side::Sell ? "long" : "short");
  body.emplace("side", request.side == Side::Sell ? "sell" : "buy");
  body.emplace("slOrdPx", request.stop_limit_price ? decimal_to_string(*request.stop_limit_price) : std::string("-1"));
  body.emplace("slTriggerPx", decimal_to_string(request.stop_price));
  body.emplace("sz", decimal_to_string(request.quantity));
  body.emplace("tdMode", td_mode_);
  // A stop leg executing at market would otherwise size a spot buy in the quote coin.
  if (spot() && !request.stop_limit_price) body.emplace("tgtCcy", "base_ccy");
  body.emplace("tpOrdPx", decimal_to_string(request.price));
  body.emplace("tpTriggerPx", decimal_to_string(request.price));
  RR_TRY(json::Value data, order_post("/api/v5/trade/order-algo", json::Value(std::move(body))));
  RR_TRY(std::vector<RawAlgoResult> rows, json::read<std::vector<RawAlgoResult>>(data));
  if (rows.empty()) return ExchangeError::exchange("empty", "empty algo response");
  const RawAlgoResult& row = rows.front();
  if (row.s_code != "0") return ExchangeError::order_rejected(row.s_code, row.s_msg);
  if (row.algo_id.empty()) return ExchangeError::deserialization("missing order id");
  // The venue holds the pair as one algo order.
  Order order;
  order.id = row.algo_id;
  order.client_order_id = request.client_order_id;
  order.symbol = request.symbol;
  order.side = request.side;
  order.order_type = OrderType::StopLimit;
  order.status = OrderStatus::New;
  order.quantity = request.quantity;
  order.price = request.price;
  return std::vector<Order>{std::move(order)};
}

}  // namespace rr::okx
