// HTX batches: spot batch placement, batch cancels on both markets, and the
// refusals of what the venue does not offer.
#include <fmt/format.h>

#include "venues/htx/htx.hpp"

namespace rr::htx {

namespace {

// The first refused id of a spot batch cancel ("failed" rows).
Status spot_cancel_verdict(const json::Value& reply) {
  const json::Value* data = reply.get("data");
  const json::Value* failed = data != nullptr ? data->get("failed") : nullptr;
  const json::Array* rows = failed != nullptr ? failed->as_array() : nullptr;
  if (rows == nullptr || rows->empty()) return {};
  const json::Value& first = rows->front();
  const std::string* code = text_member(first, "err-code");
  const std::string* message = text_member(first, "err-msg");
  ExchangeError error =
      map_error(code != nullptr ? *code : std::string(), message != nullptr ? *message : std::string());
  if (error.kind == ErrorKind::NotFound) return error;
  return ExchangeError::order_rejected(code != nullptr ? *code : std::string(),
                                       message != nullptr ? *message : std::string());
}

}  // namespace

Result<Order> Htx::amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                               const std::optional<Decimal>& new_quantity) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "HTX has no in-place amend; cancel and re-place the order");
}

Result<std::vector<Order>> Htx::place_oco(const OcoRequest& request) {
  return ExchangeError::exchange(std::string(kUnsupportedCode), "HTX has no OCO order-list");
}

Result<BatchResult> Htx::place_batch(const std::vector<OrderRequest>& requests) {
  if (requests.empty()) return BatchResult();
  for (const OrderRequest& leg : requests)
    if (is_trigger(leg.order_type)) return trigger_refusal(kLabel);
  if (!swap()) {
    for (const OrderRequest& leg : requests)
      if (leg.reduce_only)
        return unsupported_on_order_path(kLabel, "reduce_only on a spot order",
                                         "spot holds balances, not positions, and has none to reduce");
  } else {
    return ExchangeError::exchange(std::string(kUnsupportedCode), "HTX batch-orders is a spot endpoint");
  }
  for (const OrderRequest& leg : requests)
    if (leg.stp != SelfTradePrevention::None)
      return unsupported_on_order_path(kLabel, "a self-trade-prevention policy",
                                       "HTX's spot order API carries no STP field");
  std::vector<std::string> kinds;
  kinds.reserve(requests.size());
  for (const OrderRequest& leg : requests) {
    RR_TRY(std::string kind, order_kind(leg));
    if (leg.order_type == OrderType::Market && leg.side == Side::Buy)
      return unsupported_on_order_path(kLabel, "a spot market buy",
                                       "HTX sizes it in the quote coin, and the quantity is in the base coin");
    kinds.push_back(std::move(kind));
  }
  RR_TRY(std::string account, account_id());

  json::Array body;
  body.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    const OrderRequest& leg = requests[i];
    json::Object order{{"account-id", json::Value(account)},
                       {"amount", json::Value(decimal_to_string(leg.quantity))},
                       {"symbol", json::Value(spot_symbol(leg.symbol))},
                       {"type", json::Value((leg.side == Side::Buy ? "buy-" : "sell-") + kinds[i])}};
    if (leg.client_order_id) order.emplace("client-order-id", *leg.client_order_id);
    if (leg.price) order.emplace("price", decimal_to_string(*leg.price));
    body.emplace_back(std::move(order));
  }
  RR_TRY(json::Value reply,
         signed_on(false, HttpMethod::Post, "/v1/order/batch-orders", {}, json::write(json::Value(std::move(body)))));
  const json::Value* data = reply.get("data");
  const json::Array* answers = data != nullptr ? data->as_array() : nullptr;
  if (answers == nullptr) return ExchangeError::deserialization("missing batch data");

  BatchResult results;
  results.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i >= answers->size()) {
      results.emplace_back(toolkit::leg_without_answer());
      continue;
    }
    const json::Value& answer = (*answers)[i];
    const std::string* code = text_member(answer, "err-code");
    if (code != nullptr && !code->empty()) {
      const std::string* message = text_member(answer, "err-msg");
      results.emplace_back(ExchangeError::order_rejected(*code, message != nullptr ? *message : std::string()));
      continue;
    }
    std::optional<std::string> id = id_member(answer, "order-id");
    if (!id || id->empty()) {
      results.emplace_back(toolkit::missing_order_id());
      continue;
    }
    const OrderRequest& leg = requests[i];
    Order order;
    order.id = std::move(*id);
    order.client_order_id = leg.client_order_id;
    order.symbol = leg.symbol;
    order.side = leg.side;
    order.order_type = leg.order_type;
    order.quantity = leg.quantity;
    order.price = leg.price;
    results.emplace_back(std::move(order));
  }
  return results;
}

Status Htx::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  RR_TRY_STATUS(state_.route_check());
  // Trigger orders wait on endpoints of their own, and each is cancelled as
  // cancel_order does it (the order it placed, once it fired).
  return toolkit::cancel_by_kind(
      order_ids, [&](const std::vector<std::string>& ids) { return cancel_plain_batch(symbol, ids); },
      [&](const std::vector<std::string>& ids) {
        return toolkit::cancel_each(ids, [&](std::string_view id) { return cancel_trigger(symbol, id); });
      });
}

Status Htx::cancel_plain_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  if (swap()) {
    // One cancel request carries at most ten comma-joined ids; a longer
    // batch goes in groups, every group tried. An id the venue cannot take
    // is refused before anything is sent.
    constexpr size_t kPerRequest = 10;
    if (order_ids.empty()) return {};
    for (const std::string& id : order_ids) RR_TRY_STATUS(check_swap_order_id(id));
    return toolkit::cancel_in_groups(order_ids, kPerRequest, [&](const std::vector<std::string>& group) -> Status {
      std::string joined;
      std::vector<std::string_view> asked;
      asked.reserve(group.size());
      for (const std::string& id : group) {
        if (!joined.empty()) joined += ',';
        joined += id;
        asked.push_back(id);
      }
      RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_cancel",
                                          json::Object{{"contract_code", json::Value(contract_code(symbol))},
                                                       {"order_id", json::Value(joined)}}));
      return swap_cancel_verdict(reply, asked);
    });
  }
  json::Array ids;
  ids.reserve(order_ids.size());
  for (const std::string& id : order_ids) ids.emplace_back(id);
  RR_TRY(json::Value reply,
         signed_on(false, HttpMethod::Post, "/v1/order/orders/batchcancel", {},
                   json::write(json::Value(json::Object{{"order-ids", json::Value(std::move(ids))}}))));
  return spot_cancel_verdict(reply);
}

}  // namespace rr::htx
