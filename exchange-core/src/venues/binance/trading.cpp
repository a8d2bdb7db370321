// Binance REST trading: order placement, cancel, queries and balances.
#include <fmt/format.h>

#include "rr/pages.hpp"
#include "venues/binance/binance.hpp"

namespace rr::binance {

namespace {

std::string_view time_in_force_text(TimeInForce tif) {
  switch (tif) {
    case TimeInForce::Ioc: return "IOC";
    case TimeInForce::Fok: return "FOK";
    case TimeInForce::Gtc: break;
  }
  return "GTC";
}

ExchangeError refuse(std::string_view feature, std::string_view reason) {
  return unsupported_on_order_path(kVenue.label, feature, reason);
}

constexpr std::string_view kFokFeature = "a FOK time-in-force on a market order";
constexpr std::string_view kFokReason = "Binance accepts timeInForce only on the limit order types";
constexpr std::string_view kPostOnlyTifFeature = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyTifSpotReason =
    "`LIMIT_MAKER` is Binance's post-only type and accepts no timeInForce";
constexpr std::string_view kPostOnlyTifFuturesReason =
    "Binance futures marks post-only as timeInForce GTX, which takes the place of IOC and FOK";
constexpr std::string_view kPostOnlyTypeFeature = "post_only on an order type other than limit";
constexpr std::string_view kPostOnlyTypeReason = "Binance offers post-only only on limit orders";

}  // namespace

// ---- order placement ---------------------------------------------------------------

Result<OrderTypeChoice> order_type_for(const OrderRequest& request, MarketKind market) {
  RR_TRY_STATUS(refuse_priced_stop_market(kVenue.label, request));
  const bool futures = market == MarketKind::UsdMFutures;
  const OrderType type = request.order_type;
  const TimeInForce tif = request.time_in_force;
  if ((type == OrderType::Market || type == OrderType::StopMarket) && tif == TimeInForce::Fok)
    return refuse(kFokFeature, kFokReason);
  if (request.post_only && type != OrderType::Limit) return refuse(kPostOnlyTypeFeature, kPostOnlyTypeReason);
  if (type == OrderType::Limit && request.post_only) {
    if (tif != TimeInForce::Gtc)
      return refuse(kPostOnlyTifFeature, futures ? kPostOnlyTifFuturesReason : kPostOnlyTifSpotReason);
    return futures ? OrderTypeChoice{"LIMIT", "GTX"} : OrderTypeChoice{"LIMIT_MAKER", std::nullopt};
  }
  switch (type) {
    case OrderType::Market: return OrderTypeChoice{"MARKET", std::nullopt};
    case OrderType::Limit: return OrderTypeChoice{"LIMIT", time_in_force_text(tif)};
    case OrderType::StopMarket: return OrderTypeChoice{futures ? "STOP_MARKET" : "STOP_LOSS", std::nullopt};
    case OrderType::StopLimit: return OrderTypeChoice{futures ? "STOP" : "STOP_LOSS_LIMIT", time_in_force_text(tif)};
  }
  return OrderTypeChoice{"MARKET", std::nullopt};
}

Result<ParamPairs> order_side_params(bool hedge, MarketKind market, Side side, bool reduce_only) {
  const bool futures = market == MarketKind::UsdMFutures;
  if (futures && hedge) {
    const bool long_side = (side == Side::Buy) != reduce_only;
    return ParamPairs{{"positionSide", long_side ? "LONG" : "SHORT"}};
  }
  if (reduce_only && !futures)
    return refuse("reduce_only on a spot order", "spot holds balances, not positions, and rejects the parameter");
  if (reduce_only) return ParamPairs{{"reduceOnly", "true"}};
  return ParamPairs{};
}

Result<std::string> batch_order_json(const OrderRequest& request, MarketKind market, bool hedge) {
  RR_TRY(OrderTypeChoice choice, order_type_for(request, market));
  json::Object leg;
  leg.emplace("symbol", toolkit::joined_symbol(request.symbol));
  leg.emplace("side", side_text(request.side));
  leg.emplace("type", choice.type);
  leg.emplace("quantity", decimal_to_string(request.quantity));
  if (request.price) leg.emplace("price", decimal_to_string(*request.price));
  if (choice.time_in_force) leg.emplace("timeInForce", *choice.time_in_force);
  if (auto stp = stp_text(request.stp)) leg.emplace("selfTradePreventionMode", *stp);
  if (request.stop_price) leg.emplace("stopPrice", decimal_to_string(*request.stop_price));
  if (request.client_order_id) leg.emplace("newClientOrderId", *request.client_order_id);
  if (hedge) {
    const bool long_side = (request.side == Side::Buy) != request.reduce_only;
    leg.emplace("positionSide", long_side ? "LONG" : "SHORT");
  } else if (request.reduce_only) {
    leg.emplace("reduceOnly", "true");
  }
  return json::write(json::Value(std::move(leg)));
}

Result<Order> Binance::place_order(const OrderRequest& request) {
  RR_TRY_STATUS(request.validate());
  RR_TRY(OrderTypeChoice choice, order_type_for(request, state_.market));
  // Futures conditional orders live in the Algo Service; the order endpoint refuses them.
  if (state_.futures() && is_trigger(request.order_type)) return place_algo(request, choice);
  toolkit::Query params;
  params.add_text("symbol", toolkit::joined_symbol(request.symbol))
      .add("side", side_text(request.side))
      .add("type", choice.type)
      .add("quantity", decimal_to_string(request.quantity));
  if (request.price) params.add("price", decimal_to_string(*request.price));
  if (request.stop_price) params.add("stopPrice", decimal_to_string(*request.stop_price));
  if (choice.time_in_force) params.add("timeInForce", *choice.time_in_force);
  if (request.client_order_id) params.add_text("newClientOrderId", *request.client_order_id);
  RR_TRY(ParamPairs side_params, order_side_params(state_.hedge(), state_.market, request.side, request.reduce_only));
  for (const auto& [key, value] : side_params) params.add(key, value);
  if (auto stp = stp_text(request.stp)) params.add("selfTradePreventionMode", *stp);
  if (!state_.futures()) params.add(kResponseTypeKey, kWholeOrderReply);
  RR_TRY(std::string body,
         signed_request(HttpMethod::Post, state_.futures() ? "/fapi/v1/order" : "/api/v3/order", params.str()));
  return parse_order_reply(body, request.symbol, state_.market);
}

// ---- queries and balances ----------------------------------------------------------

namespace {

std::string order_params(const Symbol& symbol, std::string_view order_id) {
  return toolkit::Query().add_text("symbol", toolkit::joined_symbol(symbol)).add_text("orderId", order_id).str();
}

}  // namespace

Status Binance::cancel_order(const Symbol& symbol, std::string_view order_id) {
  auto plain = [&](std::string_view id) -> Status {
    RR_TRY(std::string body, signed_request(HttpMethod::Delete, state_.futures() ? "/fapi/v1/order" : "/api/v3/order",
                                            order_params(symbol, id)));
    (void)body;
    return {};
  };
  if (!state_.futures()) return plain(order_id);
  return toolkit::route_by_id(order_id, toolkit::BareId::Plain, plain,
                              [&](std::string_view id) { return cancel_algo(id); });
}

Result<Order> Binance::query_order(const Symbol& symbol, std::string_view order_id) {
  auto plain = [&](std::string_view id) -> Result<Order> {
    RR_TRY(std::string body, signed_request(HttpMethod::Get, state_.futures() ? "/fapi/v1/order" : "/api/v3/order",
                                            order_params(symbol, id)));
    return parse_order_reply(body, symbol, state_.market);
  };
  if (!state_.futures()) return plain(order_id);
  return toolkit::route_by_id(order_id, toolkit::BareId::Plain, plain,
                              [&](std::string_view id) { return query_algo(symbol, id); });
}

Result<std::vector<Order>> Binance::open_orders(const std::optional<Symbol>& symbol) {
  toolkit::Query params;
  if (symbol) params.add_text("symbol", toolkit::joined_symbol(*symbol));
  RR_TRY(
      std::string body,
      signed_request(HttpMethod::Get, state_.futures() ? "/fapi/v1/openOrders" : "/api/v3/openOrders", params.str()));
  RR_TRY(std::vector<RawOrder> raws, json::read<std::vector<RawOrder>>(body));
  std::vector<Order> orders;
  orders.reserve(raws.size());
  for (const RawOrder& raw : raws) {
    RR_TRY(Order order, order_from_raw(raw, symbol ? *symbol : split_symbol(raw.symbol), state_.market));
    orders.push_back(std::move(order));
  }
  if (!state_.futures()) return toolkit::each_id_once(std::move(orders));
  // Untriggered conditional orders wait in the Algo Service.
  RR_TRY(std::string algo_body, signed_request(HttpMethod::Get, "/fapi/v1/openAlgoOrders", params.str()));
  RR_TRY(std::vector<RawAlgoOrder> algo_raws, json::read<std::vector<RawAlgoOrder>>(algo_body));
  std::vector<Order> algos;
  algos.reserve(algo_raws.size());
  for (const RawAlgoOrder& raw : algo_raws) {
    RR_TRY(Order order, order_from_algo(raw, symbol ? *symbol : split_symbol(raw.symbol)));
    algos.push_back(std::move(order));
  }
  return toolkit::plain_then_trigger(std::move(orders), std::move(algos));
}

// ---- the Algo Service ----------------------------------------------------------------

Result<Order> Binance::place_algo(const OrderRequest& request, const OrderTypeChoice& choice) {
  toolkit::Query params;
  params.add("algoType", "CONDITIONAL")
      .add_text("symbol", toolkit::joined_symbol(request.symbol))
      .add("side", side_text(request.side))
      .add("type", choice.type)
      .add("quantity", decimal_to_string(request.quantity));
  // Only the limit kind (STOP) rests with a price once triggered.
  if (request.order_type == OrderType::StopLimit) params.add("price", decimal_to_string(*request.price));
  params.add("triggerPrice", decimal_to_string(*request.stop_price));
  if (choice.time_in_force) params.add("timeInForce", *choice.time_in_force);
  if (request.client_order_id) params.add_text("clientAlgoId", *request.client_order_id);
  RR_TRY(ParamPairs side_params, order_side_params(state_.hedge(), state_.market, request.side, request.reduce_only));
  for (const auto& [key, value] : side_params) params.add(key, value);
  if (auto stp = stp_text(request.stp)) params.add("selfTradePreventionMode", *stp);
  params.add(kResponseTypeKey, kWholeOrderReply);
  RR_TRY(std::string body, signed_request(HttpMethod::Post, "/fapi/v1/algoOrder", params.str()));
  RR_TRY(RawAlgoOrder raw, json::read<RawAlgoOrder>(body));
  return order_from_algo(raw, request.symbol);
}

Status Binance::cancel_algo(std::string_view algo_id) {
  RR_TRY(std::string body,
         signed_request(HttpMethod::Delete, "/fapi/v1/algoOrder", toolkit::Query().add_text("algoId", algo_id).str()));
  // An accepted request may still carry the venue's own verdict; an answer
  // that cannot be read says nothing of the order.
  RR_TRY(json::Value reply, json::parse(body));
  if (!reply.is_object()) return ExchangeError::deserialization("algo order cancel answer is not an object");
  const json::Value* code = reply.get("code");
  const std::string code_text = code == nullptr     ? std::string()
                                : code->is_string() ? *code->as_string()
                                                    : json::write(*code);
  if (code_text.empty() || code_text == "200" || code_text == "0") return {};
  const json::Value* msg = reply.get("msg");
  const std::string* text = msg != nullptr ? msg->as_string() : nullptr;
  return ExchangeError::order_rejected(code_text, text != nullptr ? *text : std::string());
}

Result<Order> Binance::query_algo(const Symbol& symbol, std::string_view algo_id) {
  RR_TRY(std::string body,
         signed_request(HttpMethod::Get, "/fapi/v1/algoOrder", toolkit::Query().add_text("algoId", algo_id).str()));
  RR_TRY(RawAlgoOrder raw, json::read<RawAlgoOrder>(body));
  const bool reached_engine = raw.algo_status == "TRIGGERED" || raw.algo_status == "FINISHED";
  if (!reached_engine) return order_from_algo(raw, symbol);
  // In the matching engine the triggered order tells what came of it. The
  // venue drops an order cancelled unfilled after a while: then nothing can
  // tell, and the record says so rather than guess.
  const std::string actual = actual_order_id(raw.actual_order_id);
  RawAlgoOrder known = raw;
  known.algo_status = "NEW";
  RR_TRY(Order order, order_from_algo(known, symbol));
  RR_TRY_STATUS(toolkit::read_fired_through(order, actual, [&]() -> Result<Order> {
    Result<std::string> placed_body = signed_request(HttpMethod::Get, "/fapi/v1/order", order_params(symbol, actual));
    // -2013: "Order does not exist."
    if (!placed_body.ok() && placed_body.error().code == "-2013")
      return ExchangeError::not_found(std::move(placed_body).error().message);
    if (!placed_body.ok()) return std::move(placed_body).error();
    return parse_order_reply(*placed_body, symbol, state_.market);
  }));
  return order;
}

Result<std::vector<Balance>> Binance::balances() {
  RR_TRY(std::string body, signed_request(HttpMethod::Get, state_.futures() ? "/fapi/v2/balance" : "/api/v3/account",
                                          std::string_view()));
  std::vector<Balance> out;
  if (state_.futures()) {
    RR_TRY(auto rows, json::read<std::vector<RawFuturesBalance>>(body));
    out.reserve(rows.size());
    for (const auto& row : rows) {
      RR_TRY(Decimal total, parse_decimal(row.balance));
      RR_TRY(Decimal free, parse_decimal(row.available_balance));
      std::optional<Decimal> locked = total.checked_sub(free);
      if (!locked) {
        return ExchangeError::deserialization(fmt::format("locked balance out of range: {} - {}",
                                                          debug_str(row.balance), debug_str(row.available_balance)));
      }
      out.push_back(Balance{row.asset, free, *locked});
    }
    return out;
  }
  RR_TRY(RawAccount account, json::read<RawAccount>(body));
  out.reserve(account.balances.size());
  for (const auto& row : account.balances) {
    RR_TRY(Decimal free, parse_decimal(row.free));
    RR_TRY(Decimal locked, parse_decimal(row.locked));
    out.push_back(Balance{row.asset, free, locked});
  }
  return out;
}

}  // namespace rr::binance
