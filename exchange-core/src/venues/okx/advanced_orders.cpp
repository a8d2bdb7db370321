// OKX advanced orders: amend with read-back, batch place and cancel, OCO.
#include <fmt/format.h>

#include "venues/okx/okx.hpp"

namespace rr::okx {

Result<Order> Okx::amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                               const std::optional<Decimal>& new_quantity) {
  if (toolkit::OrderRef ref = toolkit::order_ref(order_id); ref.trigger)
    return amend_algo(symbol, ref.venue_id, new_price, new_quantity);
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
  for (size_t i = 0; i < requests.size(); ++i)
    results.push_back(i < rows.size() ? order_from_ack(requests[i], rows[i])
                                      : Result<Order>(toolkit::leg_without_answer()));
  return results;
}

Result<Order> Okx::amend_algo(const Symbol& symbol, std::string_view algo_id, const std::optional<Decimal>& new_price,
                              const std::optional<Decimal>& new_quantity) {
  // Which price a new price moves depends on the kind of algo order.
  const std::string query = toolkit::Query().add_text("algoId", algo_id).str();
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v5/trade/order-algo", query, std::string_view()));
  RR_TRY(std::vector<RawAlgoOrder> rows, json::read<std::vector<RawAlgoOrder>>(data));
  if (rows.empty()) return ExchangeError::not_found(fmt::format("order {}", toolkit::trigger_order_id(algo_id)));
  const RawAlgoOrder& live = rows.front();
  json::Object body;
  body.emplace("algoId", algo_id);
  body.emplace("instId", inst_id(symbol));
  if (new_price) {
    const std::string price = decimal_to_string(*new_price);
    if (live.ord_type == "oco") {
      // The take-profit leg executes as a limit at its own trigger price.
      body.emplace("newTpOrdPx", price);
      body.emplace("newTpTriggerPx", price);
    } else if (live.ord_type == "conditional" && toolkit::positive_decimal(algo_limit_price(live))) {
      body.emplace(live.sl_ord_px.empty() ? "newTpOrdPx" : "newSlOrdPx", price);
    } else {
      return unsupported_on_order_path(kVenue.label, "a new price on a stop-market order",
                                       "the order executes at market once triggered and has no limit price");
    }
  }
  if (new_quantity) body.emplace("newSz", decimal_to_string(*new_quantity));
  RR_TRY(json::Value answer, order_post("/api/v5/trade/amend-algos", json::Value(std::move(body))));
  if (!answer.is_null()) {
    RR_TRY(std::vector<RawAlgoResult> results, json::read<std::vector<RawAlgoResult>>(answer));
    for (const RawAlgoResult& row : results)
      if (!row.s_code.empty() && row.s_code != "0") return ExchangeError::order_rejected(row.s_code, row.s_msg);
  }
  return query_algo(symbol, algo_id);
}

Status Okx::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  return toolkit::cancel_by_kind(
      order_ids, [&](std::vector<std::string> ids) { return cancel_plain(symbol, std::move(ids)); },
      [&](std::vector<std::string> ids) { return cancel_algos(symbol, std::move(ids)); });
}

Status Okx::cancel_plain(const Symbol& symbol, std::vector<std::string> order_ids) {
  // The venue takes at most twenty orders a request; every group is tried.
  constexpr size_t kPerRequest = 20;
  const std::string instrument = inst_id(symbol);
  return toolkit::cancel_in_groups(order_ids, kPerRequest, [&](std::vector<std::string> group) -> Status {
    json::Array entries;
    entries.reserve(group.size());
    for (std::string& id : group) {
      json::Object entry;
      entry.emplace("instId", instrument);
      entry.emplace("ordId", std::move(id));
      entries.emplace_back(std::move(entry));
    }
    RR_TRY(json::Value data, order_post("/api/v5/trade/cancel-batch-orders", json::Value(std::move(entries))));
    if (data.is_null()) return {};
    RR_TRY(std::vector<RawPlaceResult> rows, place_rows(data));
    return first_refusal(rows);
  });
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
  if (row.algo_id.empty()) return toolkit::missing_order_id();
  // The venue holds the pair as one algo order.
  Order order;
  order.id = toolkit::trigger_order_id(row.algo_id);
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
