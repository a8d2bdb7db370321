// Bybit advanced orders: amend, batches and the OCO refusal.
#include <fmt/format.h>

#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

namespace {

constexpr std::string_view kSpotReduceFeature = "reduce_only on a spot order";
constexpr std::string_view kSpotReduceReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kNoOco = "Bybit has no OCO order-list; attach takeProfit/stopLoss to the order";

}  // namespace

// ---- advanced orders ---------------------------------------------------------------

Result<Order> Bybit::amend_order(const Symbol& symbol, std::string_view order_id,
                                 const std::optional<Decimal>& new_price, const std::optional<Decimal>& new_quantity) {
  json::Object body;
  body.emplace("category", category_);
  body.emplace("orderId", order_id);
  if (new_price) body.emplace("price", decimal_to_string(*new_price));
  if (new_quantity) body.emplace("qty", decimal_to_string(*new_quantity));
  body.emplace("symbol", toolkit::joined_symbol(symbol));
  Result<json::Value> result = signed_post("/v5/order/amend", json::Value(std::move(body)));
  if (!result.ok()) {
    // The amend endpoint takes no orderFilter, so it never finds a spot
    // conditional order: say so rather than that the order is gone.
    if (spot() && result.error().kind == ErrorKind::NotFound && query_one(symbol, order_id, "StopOrder").ok())
      return unsupported_on_order_path(kVenue.label, "amending a spot conditional order",
                                       "the amend endpoint takes no orderFilter; cancel and place it again");
    return std::move(result).error();
  }
  return query_order(symbol, order_id);
}

Result<BatchResult> Bybit::place_batch(const std::vector<OrderRequest>& requests) {
  for (const OrderRequest& request : requests)
    if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  if (spot()) {
    for (const OrderRequest& request : requests)
      if (request.reduce_only) return unsupported_on_order_path(kVenue.label, kSpotReduceFeature, kSpotReduceReason);
  }
  RR_TRY(std::vector<std::string_view> time_in_force, leg_time_in_force_texts(requests));
  json::Array legs;
  legs.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) legs.push_back(leg_body(requests[i], time_in_force[i]));
  json::Object body;
  body.emplace("category", category_);
  body.emplace("request", std::move(legs));
  RR_TRY(HttpResponse response, send_signed(HttpMethod::Post, "/v5/order/create-batch", std::string_view(),
                                            json::write(json::Value(std::move(body)))));
  RR_TRY(std::vector<ExtOutcome> outcomes, batch_outcomes(response));
  RR_TRY(BatchCreateResult acks, read_result<BatchCreateResult>(std::move(response)));
  return orders_from_acks(requests, acks.list, outcomes);
}

Status Bybit::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  const std::string venue_symbol = toolkit::joined_symbol(symbol);
  json::Array entries;
  entries.reserve(order_ids.size());
  for (const std::string& id : order_ids) {
    json::Object entry;
    entry.emplace("orderId", id);
    entry.emplace("symbol", venue_symbol);
    entries.emplace_back(std::move(entry));
  }
  json::Object body;
  body.emplace("category", category_);
  body.emplace("request", std::move(entries));
  RR_TRY(HttpResponse response, send_signed(HttpMethod::Post, "/v5/order/cancel-batch", std::string_view(),
                                            json::write(json::Value(std::move(body)))));
  RR_TRY(std::vector<ExtOutcome> outcomes, batch_outcomes(response));
  Status first;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    ExtOutcome& outcome = outcomes[i];
    if (outcome.code == 0) continue;
    Status leg = ExchangeError::order_rejected(std::to_string(outcome.code), std::move(outcome.msg));
    // The batch endpoint takes no orderFilter and so misses spot conditional
    // orders; those are cancelled one by one, under their own filter.
    const bool unknown = outcome.code == 110001 || outcome.code == 170213;
    if (spot() && unknown && i < order_ids.size()) leg = cancel_order(symbol, order_ids[i]);
    if (first.ok() && !leg.ok()) first = std::move(leg);
  }
  return first;
}

Result<std::vector<ExtOutcome>> Bybit::batch_outcomes(const HttpResponse& response) {
  RR_TRY_STATUS(judge(response));
  // An accepted batch can still refuse single orders; the venue reports
  // each one's outcome beside the result.
  RR_TRY(json::Value reply, json::parse(response.body));
  const json::Value* info = reply.get("retExtInfo");
  if (info == nullptr || info->is_null()) return std::vector<ExtOutcome>();
  RR_TRY(ExtInfo outcomes, json::read<ExtInfo>(*info));
  return std::move(outcomes.list);
}

Result<std::vector<Order>> Bybit::place_oco(const OcoRequest& request) {
  (void)request;
  return ExchangeError::exchange(std::string(kUnsupportedCode), std::string(kNoOco));
}

}  // namespace rr::bybit
