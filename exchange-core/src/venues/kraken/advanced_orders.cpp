// Kraken advanced orders: spot EditOrder, spot AddOrderBatch and Kraken
// Futures' batch_add with one answer per leg, batch cancels, and the OCO
// refusal.
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "rr/trigger_orders.hpp"
#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

constexpr std::string_view kNoOco = "Kraken has no OCO order-list; use conditional-close orders";

ExchangeError unsupported(std::string_view text) {
  return ExchangeError::exchange(std::string(kUnsupportedCode), std::string(text));
}

// The venue's bounds on one AddOrderBatch, and on one batch_add of the
// Unified WebSocket.
constexpr size_t kBatchMin = 2;
constexpr size_t kBatchMax = 15;
// The most ids one batch_cancel of the Unified WebSocket takes.
constexpr size_t kUnifiedCancelMax = 50;

// The venue answers a batch cancel with how many it cancelled.
Status judge_cancel_count(const json::Value& result, size_t asked, std::string_view what) {
  const json::Value* count = result.get("count");
  const std::optional<uint64_t> cancelled = count != nullptr ? count->to_u64() : std::nullopt;
  if (!cancelled) return ExchangeError::deserialization(fmt::format("missing count in {}", what));
  if (*cancelled < asked)
    return ExchangeError::order_rejected(
        "kraken", fmt::format("Kraken cancelled {} of {} orders; reconcile the others", *cancelled, asked));
  return {};
}

// One order of the batch's JSON body, members as the venue names them.
Result<json::Value> batch_leg(const OrderRequest& leg) {
  json::Object order;
  if (leg.client_order_id) order.emplace("cl_ord_id", *leg.client_order_id);
  if (leg.post_only) order.emplace("oflags", "post");
  order.emplace("ordertype", leg.order_type == OrderType::Limit ? "limit" : "market");
  if (leg.price) order.emplace("price", decimal_to_string(*leg.price));
  RR_TRY(std::optional<std::string_view> tif, time_in_force(leg.time_in_force));
  if (tif) order.emplace("timeinforce", *tif);
  order.emplace("type", leg.side == Side::Sell ? "sell" : "buy");
  order.emplace("volume", decimal_to_string(leg.quantity));
  return json::Value(std::move(order));
}

// The venue's refusal of the whole batch (it validates every order before
// any reaches the engine), or none when the reply carries no error.
std::optional<ExchangeError> batch_refusal(std::string_view body) {
  Result<json::Value> document = json::parse(body);
  if (!document.ok()) return std::nullopt;
  const json::Value* errors = document->get("error");
  const json::Value* first = errors != nullptr ? errors->at(0) : nullptr;
  if (first == nullptr || !first->is_string()) return std::nullopt;
  return map_error(*first->as_string());
}

Result<Order> leg_result(const OrderRequest& leg, const json::Value& entry) {
  const json::Value* error = entry.get("error");
  if (error != nullptr && error->is_string() && !error->as_string()->empty()) return map_error(*error->as_string());
  const json::Value* txid = entry.get("txid");
  if (txid != nullptr && txid->is_array()) txid = txid->at(0);
  if (txid != nullptr && txid->is_string() && !txid->as_string()->empty())
    return toolkit::accepted_order(leg, *txid->as_string(), leg.client_order_id);
  return ExchangeError::deserialization("missing txid in AddOrderBatch entry");
}

// One batch_add entry: the venue's refusal of that leg, else the order it
// accepted.
Result<Order> batch_add_leg(const OrderRequest& leg, const json::Value& entry) {
  const json::Value* error = entry.get("error");
  if (error != nullptr && error->is_string() && !error->as_string()->empty()) return ws_refusal(*error->as_string());
  const json::Value* id = entry.get("order_id");
  if (id == nullptr || !id->is_string() || id->as_string()->empty()) return toolkit::missing_order_id();
  return toolkit::accepted_order(leg, *id->as_string(), leg.client_order_id);
}

}  // namespace

BatchResult batch_add_results(std::span<const OrderRequest> legs, const json::Value& result) {
  BatchResult results;
  results.reserve(legs.size());
  for (size_t i = 0; i < legs.size(); ++i) {
    const json::Value* entry = result.at(i);
    results.push_back(entry != nullptr ? batch_add_leg(legs[i], *entry) : Result<Order>(toolkit::leg_without_answer()));
  }
  return results;
}

Result<BatchResult> Kraken::place_futures_batch(const std::vector<OrderRequest>& requests) {
  if (requests.empty()) return BatchResult();
  RR_TRY_STATUS(route_check());
  // batch_add names one product for all its orders.
  for (const OrderRequest& leg : requests)
    if (leg.symbol != requests.front().symbol) return toolkit::batch_symbols_differ();
  // Each leg is checked and built as place_order builds it (triggers
  // included); the first refusal ends the call before anything is sent.
  std::vector<V2Params> legs;
  legs.reserve(requests.size());
  for (const OrderRequest& leg : requests) {
    RR_TRY(V2Params params, futures_order_params(leg));
    legs.push_back(std::move(params));
  }
  const std::string product = json::quote(futures_product(requests.front().symbol));

  BatchResult results;
  results.reserve(requests.size());
  for (size_t start = 0; start < requests.size(); start += kBatchMax) {
    const size_t count = std::min(kBatchMax, requests.size() - start);
    const std::span<const OrderRequest> group(requests.data() + start, count);
    // batch_add takes at least two orders: a lone one is a plain add_order.
    if (count < kBatchMin) {
      results.push_back(add_order(group.front(), std::move(legs[start])));
      continue;
    }
    std::string orders = "[";
    for (size_t i = start; i < start + count; ++i) {
      if (i > start) orders += ',';
      legs[i].erase("symbol");
      append_v2_object(orders, legs[i]);
    }
    orders += ']';
    V2Params params;
    params["orders"] = std::move(orders);
    params["symbol"] = product;
    // A group that failed whole (refused, or its answer lost) answers each of
    // its legs; the groups after it are still sent.
    Result<json::Value> answer = order_ws("batch_add", std::move(params));
    if (!answer.ok()) {
      results.insert(results.end(), count, Result<Order>(answer.error()));
      continue;
    }
    for (Result<Order>& leg : batch_add_results(group, *answer)) results.push_back(std::move(leg));
  }
  return results;
}

Result<Order> Kraken::amend_order(const Symbol& symbol, std::string_view order_id,
                                  const std::optional<Decimal>& new_price, const std::optional<Decimal>& new_quantity) {
  if (futures_) {
    V2Params params;
    params["order_id"] = json::quote(order_id);
    if (new_price) params["limit_price"] = decimal_to_string(*new_price);
    if (new_quantity) params["order_qty"] = decimal_to_string(*new_quantity);
    RR_TRY(json::Value result, order_ws("amend_order", std::move(params)));
    (void)result;
    // The amended order keeps its id.
    return query_order(symbol, order_id);
  }
  toolkit::Query form;
  form.add_text("txid", order_id).add_text("pair", spot_pair(symbol));
  if (new_price) form.add("price", decimal_to_string(*new_price));
  if (new_quantity) form.add("volume", decimal_to_string(*new_quantity));
  RR_TRY(json::Value result, signed_request("/0/private/EditOrder", form));
  // The venue can accept the request and still refuse the edit.
  const json::Value* status = result.get("status");
  if (status != nullptr && status->is_string() && *status->as_string() == "err") {
    const json::Value* message = result.get("error_message");
    return ExchangeError::order_rejected(
        "kraken", message != nullptr && message->is_string() ? *message->as_string() : std::string("edit refused"));
  }
  const json::Value* txid = result.get("txid");
  if (txid == nullptr || !txid->is_string() || txid->as_string()->empty())
    return ExchangeError::deserialization("missing txid");
  return query_order(symbol, *txid->as_string());
}

Result<BatchResult> Kraken::place_batch(const std::vector<OrderRequest>& requests) {
  if (futures_) return place_futures_batch(requests);
  for (const OrderRequest& leg : requests)
    if (is_trigger(leg.order_type)) return trigger_refusal(kLabel);
  for (const OrderRequest& leg : requests)
    if (leg.reduce_only) return spot_reduce_only_refusal();
  if (requests.empty()) return BatchResult();
  if (requests.size() < kBatchMin || requests.size() > kBatchMax)
    return ExchangeError::invalid_order("a Kraken order batch holds 2 to 15 orders");
  // The batch names one pair for all its legs.
  for (const OrderRequest& leg : requests)
    if (leg.symbol != requests.front().symbol) return toolkit::batch_symbols_differ();
  for (const OrderRequest& leg : requests) {
    RR_TRY_STATUS(leg.validate());
    RR_TRY_STATUS(check_spot_post_only(leg));
    if (leg.stp != SelfTradePrevention::None) return stp_refusal();
  }

  // The venue takes the batch as one JSON document; only its nonce changes
  // from one attempt to the next.
  json::Array legs;
  legs.reserve(requests.size());
  for (const OrderRequest& leg : requests) {
    RR_TRY(json::Value order, batch_leg(leg));
    legs.push_back(std::move(order));
  }
  const std::string orders = json::write(json::Value(std::move(legs)));
  const std::string pair = json::write(json::Value(spot_pair(requests.front().symbol)));
  auto write = [&](uint64_t nonce) {
    return fmt::format(R"({{"nonce":{},"orders":{},"pair":{}}})", nonce, orders, pair);
  };
  RR_TRY(HttpResponse response, send_spot_private("/0/private/AddOrderBatch", "application/json", write));
  // Refused as a whole, the batch placed none of its legs: each gets the refusal.
  if (std::optional<ExchangeError> refusal = batch_refusal(response.body)) {
    if (refusal->kind == ErrorKind::RateLimited && !refusal->retry_after)
      refusal->retry_after = read_retry_after(response);
    return BatchResult(requests.size(), Result<Order>(std::move(*refusal)));
  }
  RR_TRY(json::Value result, toolkit::refine_body_verdict(response, check_response(response.body)));
  const json::Value* entries = result.get("orders");
  if (entries == nullptr || !entries->is_array())
    return ExchangeError::deserialization("missing orders in AddOrderBatch");

  // One answer per leg: a leg the reply does not cover may still exist.
  BatchResult results;
  results.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    if (const json::Value* entry = entries->at(i))
      results.push_back(leg_result(requests[i], *entry));
    else
      results.push_back(toolkit::leg_without_answer());
  }
  return results;
}

Status Kraken::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  if (order_ids.empty()) return {};
  if (futures_) {
    // batch_cancel takes 2 to 50 ids; a lone id is a plain cancel. Every
    // group is tried, whatever an earlier one answered.
    return toolkit::cancel_in_groups(order_ids, kUnifiedCancelMax,
                                     [&](const std::vector<std::string>& group) -> Status {
                                       if (group.size() == 1) return cancel_order(symbol, group.front());
                                       std::string ids = "[";
                                       for (const std::string& id : group) {
                                         if (ids.size() > 1) ids += ',';
                                         json::quote_to(ids, id);
                                       }
                                       ids += ']';
                                       V2Params params;
                                       params["orders"] = std::move(ids);
                                       RR_TRY(json::Value result, order_ws("batch_cancel", std::move(params)));
                                       return judge_cancel_count(result, group.size(), "batch_cancel");
                                     });
  }
  RR_TRY(json::Value result, signed_request("/0/private/CancelOrderBatch", cancel_batch_params(order_ids)));
  return judge_cancel_count(result, order_ids.size(), "CancelOrderBatch");
}

Result<std::vector<Order>> Kraken::place_oco(const OcoRequest& request) {
  (void)request;
  return unsupported(kNoOco);
}

}  // namespace rr::kraken
