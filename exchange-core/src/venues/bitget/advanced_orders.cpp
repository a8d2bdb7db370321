// Bitget advanced orders: batches of plain orders, batch cancels, and the
// refusals of amend and OCO, which the venue does not have.
#include <map>

#include "venues/bitget/bitget.hpp"

namespace rr::bitget {

namespace {

// What one batch answer says about each client id (or order id): a later
// row of one list replaces an earlier one.
struct BatchIndex {
  std::map<std::string, std::string, std::less<>> placed;  // id -> orderId
  std::map<std::string, const BatchFailure*, std::less<>> refused;

  BatchIndex(const BatchOrdersResult& answer, bool by_order_id) {
    for (const BatchSuccess& row : answer.success_list)
      placed.insert_or_assign(by_order_id ? row.order_id : row.client_oid, row.order_id);
    for (const BatchFailure& row : answer.failure_list)
      refused.insert_or_assign(by_order_id ? row.order_id : row.client_oid, &row);
  }
};

std::string code_text(const json::Value& code) {
  if (const std::string* text = code.as_string()) return *text;
  if (code.is_null()) return {};
  return json::write(code);
}

// A refused entry with the venue's code ("batch" when it gave none); an order
// the venue does not know is NotFound.
ExchangeError refusal_of(const BatchFailure& row) {
  std::string code = code_text(row.error_code);
  if (code == "40034" || code == "43001") return ExchangeError::not_found(row.error_msg);
  return ExchangeError::order_rejected(code.empty() ? std::string("batch") : std::move(code), row.error_msg);
}

}  // namespace

Result<Order> Bitget::amend_order(const Symbol& symbol, std::string_view order_id,
                                  const std::optional<Decimal>& new_price, const std::optional<Decimal>& new_quantity) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "Bitget has no in-place amend; cancel and re-place the order");
}

Result<std::vector<Order>> Bitget::place_oco(const OcoRequest& request) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "Bitget has no OCO order-list; use plan/trigger orders");
}

Result<BatchResult> Bitget::place_batch(const std::vector<OrderRequest>& requests) {
  if (requests.empty()) return BatchResult();
  for (const OrderRequest& request : requests)
    if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  // The body names one symbol for every leg.
  const Symbol& symbol = requests.front().symbol;
  for (const OrderRequest& request : requests)
    if (!(request.symbol == symbol)) return toolkit::batch_symbols_differ();
  for (const OrderRequest& request : requests) RR_TRY_STATUS(check_reduce_only(request));

  json::Array legs;
  legs.reserve(requests.size());
  std::vector<std::string> sent_ids;
  sent_ids.reserve(requests.size());
  for (const OrderRequest& request : requests) {
    RR_TRY_STATUS(check_order(request));
    RR_TRY(json::Object leg, order_members(request, true));
    legs.emplace_back(std::move(leg));
  }
  // Ids are taken only once every leg is known to be sent.
  for (size_t i = 0; i < requests.size(); ++i) {
    std::string id = requests[i].client_order_id ? *requests[i].client_order_id : next_batch_id();
    legs[i].as_object()->insert_or_assign("clientOid", id);
    sent_ids.push_back(std::move(id));
  }

  json::Object body;
  body.emplace("symbol", toolkit::joined_symbol(symbol));
  body.emplace("orderList", std::move(legs));
  if (futures()) {
    body.emplace("productType", kProductType);
    body.emplace("marginCoin", kMarginCoin);
    body.emplace("marginMode", margin_mode(symbol) == MarginMode::Isolated ? "isolated" : "crossed");
  }
  RR_TRY(json::Value data,
         signed_post(futures() ? "/api/v2/mix/order/batch-place-order" : "/api/v2/spot/trade/batch-orders",
                     json::Value(std::move(body))));
  RR_TRY(BatchOrdersResult answer, json::read<BatchOrdersResult>(data));
  const BatchIndex index(answer, false);

  BatchResult results;
  results.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    const OrderRequest& request = requests[i];
    if (auto placed = index.placed.find(sent_ids[i]); placed != index.placed.end()) {
      if (placed->second.empty()) {
        results.emplace_back(toolkit::missing_order_id());
        continue;
      }
      results.emplace_back(toolkit::accepted_order(request, placed->second, request.client_order_id));
    } else if (auto refused = index.refused.find(sent_ids[i]); refused != index.refused.end()) {
      results.emplace_back(refusal_of(*refused->second));
    } else {
      results.emplace_back(toolkit::leg_without_answer());
    }
  }
  return results;
}

Status cancel_verdict(const json::Value& data, std::span<const std::string> ids) {
  // An accepted batch still lists the orders it could not cancel. Each id
  // asked for is judged by what the answer says of that order id; a row about
  // another order says nothing of it.
  RR_TRY(BatchOrdersResult answer, json::read<BatchOrdersResult>(data));
  const BatchIndex index(answer, true);
  for (const std::string& id : ids) {
    if (auto refused = index.refused.find(id); refused != index.refused.end()) return refusal_of(*refused->second);
    if (!index.placed.contains(id)) return toolkit::leg_without_answer();
  }
  return {};
}

Status Bitget::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  return toolkit::cancel_by_kind(
      order_ids,
      [&](const std::vector<std::string>& plain) -> Status {
        json::Array ids;
        ids.reserve(plain.size());
        for (const std::string& id : plain) ids.emplace_back(json::Object{{"orderId", json::Value(id)}});
        json::Object body;
        body.emplace("symbol", toolkit::joined_symbol(symbol));
        if (futures()) {
          body.emplace("productType", kProductType);
          body.emplace("marginCoin", kMarginCoin);
          body.emplace("orderIdList", std::move(ids));
        } else {
          body.emplace("orderList", std::move(ids));
        }
        RR_TRY(json::Value data, signed_post(futures() ? "/api/v2/mix/order/batch-cancel-orders"
                                                       : "/api/v2/spot/trade/batch-cancel-order",
                                             json::Value(std::move(body))));
        return cancel_verdict(data, plain);
      },
      [&](const std::vector<std::string>& plans) { return cancel_plans(symbol, plans); });
}

}  // namespace rr::bitget
