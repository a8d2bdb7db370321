// Gate advanced orders, all on spot: amend, batch placement, batch cancel,
// and the OCO refusal.
#include "venues/gate/gate.hpp"

namespace rr::gate {

namespace {

constexpr std::string_view kSpotReduceFeature = "reduce_only on a spot order";
constexpr std::string_view kSpotReduceReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kNoOco = "Gate has no OCO order-list; use price-triggered orders";

const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  return member != nullptr ? member->as_string() : nullptr;
}

// A per-order entry of a batch answer that says the venue did not take it.
bool refused(const json::Value& entry) {
  const json::Value* succeeded = entry.get("succeeded");
  return succeeded != nullptr && succeeded->as_bool() != nullptr && !*succeeded->as_bool();
}

// The refusal a batch entry carries: its label as the code, its message (or
// else its label) as the text.
ExchangeError refusal_of(const json::Value& entry) {
  const std::string* label = string_member(entry, "label");
  const json::Value* found = entry.get("message");
  if (found == nullptr) found = entry.get("label");
  const std::string* message = found != nullptr ? found->as_string() : nullptr;
  return ExchangeError::order_rejected(label != nullptr && !label->empty() ? *label : std::string("batch"),
                                       message != nullptr ? *message : std::string("order rejected in batch"));
}

ExchangeError no_answer(size_t leg) {
  return ExchangeError::exchange(
      "no_answer", "Gate gave no answer for batch leg " + std::to_string(leg + 1) + "; reconcile it with open_orders");
}

}  // namespace

Result<Order> Gate::amend_order(const Symbol& symbol, std::string_view order_id,
                                const std::optional<Decimal>& new_price, const std::optional<Decimal>& new_quantity) {
  RR_TRY_STATUS(ensure_routed(kVenue.label, state_.market, {MarketKind::Spot}));
  // The venue offers no amendment of a spot price-triggered order.
  if (toolkit::order_ref(order_id).trigger) return toolkit::trigger_amend_refusal(kVenue.label);
  json::Object body;
  if (new_quantity) body.emplace("amount", decimal_to_string(*new_quantity));
  if (new_price) body.emplace("price", decimal_to_string(*new_price));
  const std::string query = toolkit::Query().add_text("currency_pair", pair_name(symbol)).str();
  RR_TRY(RawOrder raw,
         read_reply<RawOrder>(signed_body(HttpMethod::Patch, "/api/v4/spot/orders/" + percent_encode(order_id), query,
                                          json::write(json::Value(std::move(body))))));
  return order_from_raw(symbol, raw);
}

Result<BatchResult> Gate::place_batch(const std::vector<OrderRequest>& requests) {
  RR_TRY_STATUS(ensure_routed(kVenue.label, state_.market, {MarketKind::Spot}));
  for (const OrderRequest& request : requests)
    if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  for (const OrderRequest& request : requests)
    if (request.reduce_only) return unsupported_on_order_path(kVenue.label, kSpotReduceFeature, kSpotReduceReason);
  json::Array legs;
  legs.reserve(requests.size());
  for (const OrderRequest& request : requests) {
    RR_TRY(json::Value leg, spot_order_body(request));
    legs.push_back(std::move(leg));
  }
  RR_TRY(std::vector<json::Value> answer,
         read_reply<std::vector<json::Value>>(signed_body(HttpMethod::Post, "/api/v4/spot/batch_orders", "",
                                                          json::write(json::Value(std::move(legs))))));
  BatchResult results;
  results.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i >= answer.size()) {
      results.emplace_back(no_answer(i));
      continue;
    }
    if (refused(answer[i])) {
      results.emplace_back(refusal_of(answer[i]));
      continue;
    }
    Result<RawOrder> raw = json::read<RawOrder>(answer[i]);
    if (!raw.ok()) {
      results.emplace_back(std::move(raw).error());
      continue;
    }
    results.emplace_back(order_from_raw(requests[i].symbol, *raw));
  }
  return results;
}

Status Gate::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  RR_TRY_STATUS(ensure_routed(kVenue.label, state_.market, {MarketKind::Spot}));
  return toolkit::cancel_by_kind(
      order_ids, [&](const std::vector<std::string>& ids) { return cancel_plain_batch(symbol, ids); },
      [&](const std::vector<std::string>& ids) {
        // The venue cancels price-triggered orders one by one.
        return toolkit::cancel_each(ids, [&](std::string_view id) { return cancel_price_order(symbol, id); });
      });
}

Status Gate::cancel_plain_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  const std::string pair = pair_name(symbol);
  json::Array entries;
  entries.reserve(order_ids.size());
  for (const std::string& id : order_ids) {
    json::Object entry;
    entry.emplace("currency_pair", pair);
    entry.emplace("id", id);
    entries.emplace_back(std::move(entry));
  }
  RR_TRY(std::vector<json::Value> answer,
         read_reply<std::vector<json::Value>>(signed_body(HttpMethod::Post, "/api/v4/spot/cancel_batch_orders", "",
                                                          json::write(json::Value(std::move(entries))))));
  // An accepted batch still answers for each order; the first it did not
  // cancel is the outcome.
  for (const json::Value& entry : answer) {
    if (!refused(entry)) continue;
    const std::string* label = string_member(entry, "label");
    if (label != nullptr && *label == "ORDER_NOT_FOUND") {
      const std::string* message = string_member(entry, "message");
      return ExchangeError::not_found(message != nullptr ? *message : std::string());
    }
    return refusal_of(entry);
  }
  return {};
}

Result<std::vector<Order>> Gate::place_oco(const OcoRequest& request) {
  (void)request;
  return ExchangeError::exchange(std::string(kUnsupportedCode), std::string(kNoOco));
}

}  // namespace rr::gate
