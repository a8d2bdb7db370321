// KuCoin advanced orders: spot multi-order batches, batch cancels as single
// cancels, spot OCO orders, and the amend refusal.
#include <fmt/format.h>

#include <algorithm>

#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin {

Result<Order> KuCoin::amend_order(const Symbol& /*symbol*/, std::string_view /*order_id*/,
                                  const std::optional<Decimal>& /*new_price*/,
                                  const std::optional<Decimal>& /*new_quantity*/) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "KuCoin has no in-place amend; cancel and re-place the order");
}

Result<BatchResult> KuCoin::place_batch(const std::vector<OrderRequest>& requests) {
  for (const OrderRequest& request : requests)
    if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  if (!futures()) {
    for (const OrderRequest& request : requests)
      if (request.reduce_only) return spot_reduce_only_refusal();
  }
  if (futures()) {
    if (state_.position_mode == PositionMode::Hedge) return hedge_refusal();
    if (!requests.empty())
      return ExchangeError::exchange(std::string(kUnsupportedCode), "KuCoin multi-order is a spot endpoint");
  }
  if (requests.empty()) return BatchResult();
  // The venue judges the legs' numbers; what the path would drop is refused here.
  for (const OrderRequest& request : requests) RR_TRY_STATUS(check_path(request));

  // Each leg names its own pair on the high-frequency batch.
  json::Array legs;
  legs.reserve(requests.size());
  for (const OrderRequest& request : requests) {
    const std::string client_id = request.client_order_id ? *request.client_order_id : next_client_order_id();
    legs.push_back(order_body(request, client_id));
  }
  json::Object body;
  body.emplace("orderList", std::move(legs));
  RR_TRY(json::Value data,
         signed_request(HttpMethod::Post, "/api/v1/hf/orders/multi", "", json::write(json::Value(std::move(body)))));
  RR_TRY(std::vector<MultiResult> answers, json::read<std::vector<MultiResult>>(data));

  BatchResult results;
  results.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i >= answers.size()) {
      results.emplace_back(toolkit::leg_without_answer());
      continue;
    }
    MultiResult& leg = answers[i];
    const std::string reason = leg.fail_msg && !leg.fail_msg->empty() ? *leg.fail_msg : "order rejected in batch";
    if (leg.status == "fail" || leg.success == false) {
      results.emplace_back(ExchangeError::order_rejected("batch", reason));
    } else if (leg.order_id.empty()) {
      results.emplace_back(leg.status == "success" || leg.success == true
                               ? toolkit::missing_order_id()
                               : ExchangeError::order_rejected("batch", reason));
    } else {
      // A generated leg id is not the caller's.
      results.emplace_back(toolkit::accepted_order(requests[i], std::move(leg.order_id), requests[i].client_order_id));
    }
  }
  return results;
}

Status KuCoin::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  // One order a request, every one tried: a refused id keeps no later order armed.
  return toolkit::cancel_each(order_ids, [&](std::string_view id) { return cancel_order(symbol, id); });
}

Result<std::vector<Order>> KuCoin::place_oco(const OcoRequest& request) {
  // OCO is a spot endpoint; the futures host has no such path.
  RR_TRY_STATUS(route_to({MarketKind::Spot}));
  RR_TRY_STATUS(request.validate());
  const std::string client_id = request.client_order_id ? *request.client_order_id : next_client_order_id();
  json::Object body;
  body.emplace("clientOid", client_id);
  const Decimal& limit_price = request.stop_limit_price ? *request.stop_limit_price : request.stop_price;
  body.emplace("limitPrice", decimal_to_string(limit_price));
  body.emplace("price", decimal_to_string(request.price));
  body.emplace("side", text(request.side));
  body.emplace("size", decimal_to_string(request.quantity));
  body.emplace("stopPrice", decimal_to_string(request.stop_price));
  body.emplace("symbol", spot_symbol(request.symbol));
  RR_TRY(json::Value data,
         signed_request(HttpMethod::Post, "/api/v3/oco/order", "", json::write(json::Value(std::move(body)))));
  RR_TRY(std::string order_id, placed_order_id(data));
  Order order;
  // The pair lives on endpoints of its own, under ids of its own.
  order.id = toolkit::oco_order_id(order_id);
  order.client_order_id = client_id;
  order.symbol = request.symbol;
  order.side = request.side;
  order.order_type = OrderType::StopLimit;
  order.quantity = request.quantity;
  order.price = request.price;
  return std::vector<Order>{std::move(order)};
}

}  // namespace rr::kucoin
