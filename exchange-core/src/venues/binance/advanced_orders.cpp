// Binance advanced orders: amend, batches and spot OCO lists.
#include <fmt/format.h>

#include <array>
#include <iterator>

#include "venues/binance/binance.hpp"

namespace rr::binance {

namespace {

// The terms of a resting order that an Order does not keep, read from the
// same reply as the order itself.
struct LiveTerms {
  std::string type;
  std::optional<std::string> time_in_force;
  std::optional<std::string> stop_price;
  std::optional<json::Value> trailing_delta;
  std::optional<std::string> self_trade_prevention;
};

inline auto describe_json(json::Tag<LiveTerms>) {
  return json::record<LiveTerms>(
      "LiveTerms", json::field("type", &LiveTerms::type), json::field("timeInForce", &LiveTerms::time_in_force),
      json::field("stopPrice", &LiveTerms::stop_price), json::field("trailingDelta", &LiveTerms::trailing_delta),
      json::field("selfTradePreventionMode", &LiveTerms::self_trade_prevention));
}

// Which parameters a spot order type is placed with; a replacement carries
// exactly these, taken from the resting order.
struct SpotTypeShape {
  std::string_view type;
  bool limit_price;
  bool trigger;
  bool time_in_force;
};

constexpr std::array<SpotTypeShape, 7> kSpotShapes{{
    {"MARKET", false, false, false},
    {"LIMIT", true, false, true},
    {"LIMIT_MAKER", true, false, false},
    {"STOP_LOSS", false, true, false},
    {"TAKE_PROFIT", false, true, false},
    {"STOP_LOSS_LIMIT", true, true, true},
    {"TAKE_PROFIT_LIMIT", true, true, true},
}};

constexpr std::array<std::string_view, 3> kSpotTimesInForce{"GTC", "IOC", "FOK"};

ExchangeError refuse(std::string_view feature, std::string_view reason) {
  return unsupported_on_order_path(kVenue.label, feature, reason);
}

// The parameters after the quantity with which the resting spot order is
// replaced, or why it cannot be replaced by the same kind of order.
Result<std::string> spot_replacement_terms(const LiveTerms& live, const std::optional<Decimal>& price,
                                           bool price_is_new) {
  const SpotTypeShape* shape = nullptr;
  for (const SpotTypeShape& row : kSpotShapes)
    if (row.type == live.type) shape = &row;
  if (shape == nullptr) return refuse(fmt::format("a {} order", live.type), "cancel-replace cannot recreate that type");
  toolkit::Query terms;
  if (shape->limit_price) {
    if (!price) return refuse(fmt::format("a {} order without its limit price", live.type), "the venue reported none");
    terms.add("price", decimal_to_string(*price));
  } else if (price_is_new) {
    return refuse(fmt::format("a new price on a {} order", live.type), "that order type carries no limit price");
  }
  if (shape->trigger) {
    std::optional<Decimal> stop;
    if (live.stop_price) {
      if (Result<Decimal> read = parse_decimal(*live.stop_price); read.ok() && read->is_positive()) stop = *read;
    }
    if (!stop || live.trailing_delta) {
      return refuse("the trigger price of the resting order",
                    "the venue reported no fixed one, as with trailing stops");
    }
    terms.add("stopPrice", decimal_to_string(*stop));
  }
  if (shape->time_in_force) {
    const std::string_view* tif = nullptr;
    for (const std::string_view& known : kSpotTimesInForce)
      if (live.time_in_force && known == *live.time_in_force) tif = &known;
    if (tif == nullptr)
      return refuse("the time in force of the resting order", "the venue reported none that Binance spot accepts");
    terms.add("timeInForce", *tif);
  }
  // NONE is the venue's default; any other mode is the venue's own word.
  if (live.self_trade_prevention && *live.self_trade_prevention != "NONE")
    terms.add_text("selfTradePreventionMode", *live.self_trade_prevention);
  return std::move(terms).str();
}

constexpr std::string_view kOcoOnFutures =
    "Binance USD-M futures has no OCO order-list; use separate take-profit / stop orders";

}  // namespace

// ---- amend ---------------------------------------------------------------------------

Result<Order> Binance::amend_order(const Symbol& symbol, std::string_view order_id,
                                   const std::optional<Decimal>& new_price,
                                   const std::optional<Decimal>& new_quantity) {
  // The Algo Service offers no modification of a conditional order.
  if (state_.futures() && toolkit::order_ref(order_id).trigger) return toolkit::trigger_amend_refusal(kVenue.label);
  const std::string venue_symbol = toolkit::joined_symbol(symbol);
  // The live order is read exactly as query_order reads it; the body also
  // gives the venue terms that a spot replacement has to repeat.
  RR_TRY(std::string live_body,
         signed_request(HttpMethod::Get, state_.futures() ? "/fapi/v1/order" : "/api/v3/order",
                        toolkit::Query().add_text("symbol", venue_symbol).add_text("orderId", order_id).str()));
  RR_TRY(Order live, parse_order_reply(live_body, symbol, state_.market));
  const std::optional<Decimal> price = new_price ? new_price : live.price;

  if (state_.futures()) {
    // Modified in place: the venue keeps the order's type, time in force,
    // trigger and filled part, so none of them is sent.
    const Decimal quantity = new_quantity ? *new_quantity : live.quantity;
    toolkit::Query params;
    params.add_text("symbol", venue_symbol)
        .add_text("orderId", order_id)
        .add("side", side_text(live.side))
        .add("quantity", decimal_to_string(quantity));
    if (price) params.add("price", decimal_to_string(*price));
    RR_TRY(std::string body, signed_request(HttpMethod::Put, "/fapi/v1/order", params.str()));
    return parse_order_reply(body, symbol, state_.market);
  }

  // The replacement is a new order: without a new quantity it takes over
  // what is still open, so a part already filled is not bought twice.
  Decimal quantity = live.quantity;
  if (new_quantity) {
    quantity = *new_quantity;
  } else if (std::optional<Decimal> open = live.quantity.checked_sub(live.filled_quantity)) {
    quantity = *open;
  }
  RR_TRY(LiveTerms terms, json::read<LiveTerms>(live_body));
  RR_TRY(std::string replacement, spot_replacement_terms(terms, price, new_price.has_value()));
  toolkit::Query params;
  params.add_text("symbol", venue_symbol)
      .add("cancelReplaceMode", "STOP_ON_FAILURE")
      .add_text("cancelOrderId", order_id)
      .add("side", side_text(live.side))
      .add("type", terms.type)
      .add("quantity", decimal_to_string(quantity));
  std::string query = std::move(params).str();
  if (!replacement.empty()) query += '&' + replacement;
  query += fmt::format("&{}={}", kResponseTypeKey, kWholeOrderReply);
  RR_TRY(std::string body, signed_request(HttpMethod::Post, "/api/v3/order/cancelReplace", query));
  RR_TRY(json::Value reply, json::parse(body));
  const json::Value* new_order = reply.get("newOrderResult");
  if (new_order == nullptr) return ExchangeError::deserialization("missing newOrderResult");
  // The venue reports the outcome there as a word ("SUCCESS") and the order
  // itself under newOrderResponse.
  if (const json::Value* response = reply.get("newOrderResponse"); !new_order->is_object() && response != nullptr)
    new_order = response;
  RR_TRY(RawOrder raw, json::read<RawOrder>(*new_order));
  return order_from_raw(raw, symbol, state_.market);
}

// ---- batches -------------------------------------------------------------------------

Result<BatchResult> Binance::place_batch(const std::vector<OrderRequest>& requests) {
  BatchResult entries;
  if (!state_.futures()) {
    entries.reserve(requests.size());
    for (const OrderRequest& request : requests) entries.push_back(place_order(request));
    return entries;
  }
  std::string legs = "[";
  for (const OrderRequest& request : requests) {
    RR_TRY(std::string leg, batch_order_json(request, state_.market, state_.hedge()));
    // The batch endpoint refuses conditional orders, which live in the Algo Service.
    if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
    if (legs.size() > 1) legs += ',';
    legs += leg;
  }
  legs += ']';
  RR_TRY(std::string body, signed_request(HttpMethod::Post, "/fapi/v1/batchOrders",
                                          toolkit::Query().add_text("batchOrders", legs).str()));
  RR_TRY(std::vector<json::Value> replies, json::read<std::vector<json::Value>>(body));
  // One entry per leg, in leg order: an answer beyond the legs names none of
  // them, and a leg the answer leaves out may or may not have been placed.
  entries.reserve(requests.size());
  for (size_t leg = 0; leg < requests.size(); ++leg)
    entries.push_back(leg < replies.size() ? parse_batch_leg(replies[leg], state_.market)
                                           : Result<Order>(toolkit::leg_without_answer()));
  return entries;
}

Status Binance::cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  // Spot has no batch cancel: one order a request, every one tried.
  if (!state_.futures())
    return toolkit::cancel_each(order_ids, [&](std::string_view id) { return cancel_order(symbol, id); });
  return toolkit::cancel_by_kind(
      order_ids, [&](const std::vector<std::string>& ids) { return cancel_plain_batch(symbol, ids); },
      [&](const std::vector<std::string>& ids) {
        // The Algo Service cancels one order a request.
        return toolkit::cancel_each(ids, [&](std::string_view id) { return cancel_algo(id); });
      });
}

Status Binance::cancel_plain_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) {
  // The venue takes at most ten ids a request; a longer batch goes in groups, every group tried.
  constexpr size_t kPerRequest = 10;
  return toolkit::cancel_in_groups(order_ids, kPerRequest, [&](std::vector<std::string> group) -> Status {
    // Written as JSON strings, so an id cannot close its quotes and name
    // further orders.
    json::Array ids(std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
    RR_TRY(std::string body, signed_request(HttpMethod::Delete, "/fapi/v1/batchOrders",
                                            toolkit::Query()
                                                .add_text("symbol", toolkit::joined_symbol(symbol))
                                                .add_text("orderIdList", json::write(json::Value(std::move(ids))))
                                                .str()));
    // The venue answers 200 with one outcome per id; the first id it could not
    // cancel is the outcome, read as a refused batch leg is. An answer that
    // cannot be read says nothing of the orders.
    RR_TRY(json::Value outcomes, json::parse(body));
    if (!outcomes.is_array()) return ExchangeError::deserialization("batch cancel answer is not a list");
    for (const json::Value& outcome : *outcomes.as_array())
      if (std::optional<ExchangeError> refused = refused_leg(outcome)) return std::move(*refused);
    return {};
  });
}

// ---- OCO -----------------------------------------------------------------------------

Result<std::vector<Order>> Binance::place_oco(const OcoRequest& request) {
  RR_TRY_STATUS(request.validate());
  if (state_.futures()) return ExchangeError::exchange(std::string(kUnsupportedCode), std::string(kOcoOnFutures));
  toolkit::Query params;
  params.add_text("symbol", toolkit::joined_symbol(request.symbol))
      .add("side", side_text(request.side))
      .add("quantity", decimal_to_string(request.quantity))
      .add("price", decimal_to_string(request.price))
      .add("stopPrice", decimal_to_string(request.stop_price));
  if (request.stop_limit_price) {
    params.add("stopLimitPrice", decimal_to_string(*request.stop_limit_price)).add("stopLimitTimeInForce", "GTC");
  }
  if (request.client_order_id) params.add_text("listClientOrderId", *request.client_order_id);
  // The legs are LIMIT_MAKER and stop orders, which the venue would otherwise acknowledge bare.
  params.add(kResponseTypeKey, kWholeOrderReply);
  RR_TRY(std::string body, signed_request(HttpMethod::Post, "/api/v3/order/oco", params.str()));
  RR_TRY(json::Value reply, json::parse(body));
  const json::Value* reports = reply.get("orderReports");
  if (reports == nullptr || !reports->is_array()) return ExchangeError::deserialization("missing orderReports");
  return orders_from_values(*reports->as_array(), request.symbol, state_.market);
}

}  // namespace rr::binance
