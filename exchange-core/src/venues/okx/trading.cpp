// OKX REST trading: order bodies, placement (regular and trigger orders),
// cancel, queries and balances.
#include <fmt/format.h>

#include <array>

#include "rr/request_body.hpp"
#include "venues/okx/okx.hpp"

namespace rr::okx {

namespace {

std::string_view side_word(Side side) { return side == Side::Sell ? "sell" : "buy"; }

std::optional<std::string_view> stp_mode(SelfTradePrevention stp) {
  switch (stp) {
    case SelfTradePrevention::ExpireMaker: return "cancel_maker";
    case SelfTradePrevention::ExpireTaker: return "cancel_taker";
    case SelfTradePrevention::ExpireBoth: return "cancel_both";
    case SelfTradePrevention::None: break;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string_view> ord_type(const OrderRequest& request) {
  const bool market = !is_priced(request.order_type);
  if (request.time_in_force == TimeInForce::Fok) {
    if (market)
      return unsupported_on_order_path(kVenue.label, "a FOK time-in-force on a market order",
                                       "OKX spells FOK as an order type of its own, which excludes `market`");
    if (request.post_only)
      return unsupported_on_order_path(kVenue.label, "post_only together with a non-GTC time-in-force",
                                       "both are OKX order types and only one `ordType` is sent");
    return std::string_view("fok");
  }
  if (request.post_only) {
    if (market)
      return unsupported_on_order_path(kVenue.label, "post_only on a market order",
                                       "`post_only` is an OKX order type, which excludes `market`");
    if (request.time_in_force != TimeInForce::Gtc)
      return unsupported_on_order_path(kVenue.label, "post_only together with a non-GTC time-in-force",
                                       "both are OKX order types and only one `ordType` is sent");
    return std::string_view("post_only");
  }
  if (market) return std::string_view("market");
  return std::string_view(request.time_in_force == TimeInForce::Ioc ? "ioc" : "limit");
}

Status check_trigger_request(const OrderRequest& request) {
  const bool ioc_at_market =
      request.order_type == OrderType::StopMarket && !request.price && request.time_in_force == TimeInForce::Ioc;
  if (request.time_in_force != TimeInForce::Gtc && !ioc_at_market)
    return unsupported_on_order_path(kVenue.label, "a time-in-force on a trigger order",
                                     "OKX conditional orders take no time-in-force");
  if (request.post_only)
    return unsupported_on_order_path(kVenue.label, "post_only on a trigger order",
                                     "OKX conditional orders take no post-only flag");
  if (request.stp != SelfTradePrevention::None)
    return unsupported_on_order_path(kVenue.label, "self-trade prevention on a trigger order",
                                     "OKX conditional orders take no self-trade mode");
  return {};
}

std::string_view pos_side(const OrderRequest& request) {
  return (request.side == Side::Buy) != request.reduce_only ? "long" : "short";
}

Order acknowledged(const OrderRequest& request, std::string id, std::optional<std::string> client_order_id) {
  Order order;
  order.id = std::move(id);
  order.client_order_id = std::move(client_order_id);
  order.symbol = request.symbol;
  order.side = request.side;
  order.order_type = request.order_type;
  order.status = OrderStatus::New;
  order.quantity = request.quantity;
  order.price = request.price;
  return order;
}

Result<Order> order_from_ack(const OrderRequest& request, const RawPlaceResult& row) {
  if (row.s_code != "0") return ExchangeError::order_rejected(row.s_code, row.s_msg);
  if (row.ord_id.empty()) return toolkit::missing_order_id();
  return acknowledged(request, row.ord_id,
                      row.cl_ord_id.empty() ? std::nullopt : std::optional<std::string>(row.cl_ord_id));
}

// ---- order bodies ------------------------------------------------------------------

template <class Body>
Status Okx::order_members(Body& body, const OrderRequest& request) const {
  RR_TRY(std::string_view type, ord_type(request));
  if (request.client_order_id) body.emplace("clOrdId", *request.client_order_id);
  body.emplace("instId", inst_id(request.symbol));
  body.emplace("ordType", type);
  if (hedge()) body.emplace("posSide", pos_side(request));
  if (request.price) body.emplace("px", decimal_to_string(*request.price));
  // In hedge mode the position side carries the reduce-only intent.
  if (request.reduce_only && !hedge()) body.emplace("reduceOnly", true);
  body.emplace("side", side_word(request.side));
  if (auto stp = stp_mode(request.stp)) body.emplace("stpMode", *stp);
  body.emplace("sz", decimal_to_string(request.quantity));
  body.emplace("tdMode", td_mode_);
  // A spot market buy is otherwise sized in the quote coin.
  if (spot() && type == "market") body.emplace("tgtCcy", "base_ccy");
  return {};
}

Result<json::Value> Okx::order_body(const OrderRequest& request) const {
  json::Object body;
  RR_TRY_STATUS(order_members(body, request));
  return json::Value(std::move(body));
}

json::Value Okx::trigger_body(const OrderRequest& request) const {
  json::Object body;
  if (request.client_order_id) body.emplace("algoClOrdId", *request.client_order_id);
  body.emplace("instId", inst_id(request.symbol));
  body.emplace("ordType", "conditional");
  if (hedge()) body.emplace("posSide", pos_side(request));
  if (request.reduce_only) body.emplace("reduceOnly", true);
  body.emplace("side", side_word(request.side));
  // "-1" executes the triggered order at market.
  body.emplace("slOrdPx", request.price ? decimal_to_string(*request.price) : std::string("-1"));
  if (request.stop_price) body.emplace("slTriggerPx", decimal_to_string(*request.stop_price));
  body.emplace("sz", decimal_to_string(request.quantity));
  body.emplace("tdMode", td_mode_);
  if (spot() && !request.price) body.emplace("tgtCcy", "base_ccy");
  return json::Value(std::move(body));
}

// ---- placement ---------------------------------------------------------------------

Result<Order> Okx::place_order(const OrderRequest& request) {
  if (spot() && request.reduce_only) return spot_reduce_only_refusal(kVenue.label);
  RR_TRY_STATUS(request.validate());
  RR_TRY_STATUS(refuse_priced_stop_market(kVenue.label, request));
  if (is_trigger(request.order_type)) {
    RR_TRY_STATUS(check_trigger_request(request));
    RR_TRY(json::Value data, order_post("/api/v5/trade/order-algo", trigger_body(request)));
    const json::Array* rows = data.as_array();
    if (rows == nullptr || rows->empty()) return ExchangeError::deserialization("no algo order in the reply");
    RR_TRY(RawAlgoResult row, json::read<RawAlgoResult>(rows->front()));
    // An answer without a code is the venue's plain acceptance.
    if (!row.s_code.empty() && row.s_code != "0") return ExchangeError::order_rejected(row.s_code, row.s_msg);
    if (row.algo_id.empty()) return toolkit::missing_order_id();
    // The venue's algo ids are not plain order ids; the id says which it is.
    return acknowledged(request, toolkit::trigger_order_id(row.algo_id), request.client_order_id);
  }
  toolkit::FlatBody body;
  RR_TRY_STATUS(order_members(body, request));
  RR_TRY(std::vector<RawPlaceResult> rows, place_post("/api/v5/trade/order", body.write()));
  if (rows.empty()) return empty_order_response();
  return order_from_ack(request, rows.front());
}

// ---- cancel, queries and balances --------------------------------------------------

Status Okx::cancel_order(const Symbol& symbol, std::string_view order_id) {
  return toolkit::route_by_id(
      order_id, toolkit::BareId::Plain,
      [&](std::string_view id) {
        json::Object body;
        body.emplace("instId", inst_id(symbol));
        body.emplace("ordId", id);
        Result<json::Value> data = order_post("/api/v5/trade/cancel-order", json::Value(std::move(body)));
        if (!data.ok()) return Status(std::move(data).error());
        if (data->is_null()) return Status();
        Result<std::vector<RawPlaceResult>> rows = place_rows(*data);
        if (!rows.ok()) return Status(std::move(rows).error());
        return first_refusal(*rows);
      },
      [&](std::string_view id) { return cancel_algos(symbol, {std::string(id)}); });
}

Status Okx::cancel_algos(const Symbol& symbol, std::vector<std::string> algo_ids) {
  // The venue takes at most ten algo orders a request; every group is tried.
  constexpr size_t kPerRequest = 10;
  const std::string instrument = inst_id(symbol);
  return toolkit::cancel_in_groups(algo_ids, kPerRequest, [&](std::vector<std::string> group) -> Status {
    json::Array entries;
    entries.reserve(group.size());
    for (std::string& id : group) {
      json::Object entry;
      entry.emplace("algoId", std::move(id));
      entry.emplace("instId", instrument);
      entries.emplace_back(std::move(entry));
    }
    RR_TRY(json::Value data, order_post("/api/v5/trade/cancel-algos", json::Value(std::move(entries))));
    if (data.is_null()) return {};
    RR_TRY(std::vector<RawAlgoResult> rows, json::read<std::vector<RawAlgoResult>>(data));
    for (const RawAlgoResult& row : rows)
      if (!row.s_code.empty() && row.s_code != "0") return ExchangeError::order_rejected(row.s_code, row.s_msg);
    return {};
  });
}

Result<Order> Okx::query_order(const Symbol& symbol, std::string_view order_id) {
  return toolkit::route_by_id(
      order_id, toolkit::BareId::Plain, [&](std::string_view id) { return query_plain(symbol, id); },
      [&](std::string_view id) { return query_algo(symbol, id); });
}

Result<Order> Okx::query_plain(const Symbol& symbol, std::string_view order_id) {
  const std::string query = toolkit::Query().add_text("instId", inst_id(symbol)).add_text("ordId", order_id).str();
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v5/trade/order", query, std::string_view()));
  RR_TRY(std::vector<RawOrder> rows, order_rows(data));
  if (rows.empty()) return ExchangeError::not_found(fmt::format("order {}", order_id));
  return order_from_raw(symbol, rows.front());
}

Result<Order> Okx::query_algo(const Symbol& symbol, std::string_view algo_id) {
  const std::string query = toolkit::Query().add_text("algoId", algo_id).str();
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v5/trade/order-algo", query, std::string_view()));
  RR_TRY(std::vector<RawAlgoOrder> rows, json::read<std::vector<RawAlgoOrder>>(data));
  if (rows.empty()) return ExchangeError::not_found(fmt::format("order {}", toolkit::trigger_order_id(algo_id)));
  const RawAlgoOrder& row = rows.front();
  RR_TRY(Order order, order_from_algo_row(symbol, row));
  // Fired, the algo order says nothing of fills: the order it placed tells
  // how far it got, and without that order there is nothing to tell.
  if (!algo_fired(row.state)) return order;
  const std::string_view placed = triggered_order_id(row);
  RR_TRY_STATUS(toolkit::read_fired_through(order, placed, [&] { return query_plain(symbol, placed); }));
  return order;
}

namespace {

// The venue answers at most this many pending orders per request, newest
// first; older ones are asked for after the last id seen.
constexpr size_t kPendingPage = 100;
constexpr size_t kMaxPendingPages = 100;

// The algo kinds this adapter places: trigger orders and OCO pairs.
constexpr std::array<std::string_view, 2> kAlgoKinds{"conditional", "oco"};

}  // namespace

Result<std::vector<Order>> Okx::open_orders(const std::optional<Symbol>& symbol) {
  RR_TRY(std::vector<Order> plain,
         toolkit::walk_pages<Order>(
             "open orders", {.pages = kMaxPendingPages},
             [&](const std::string& after, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
               toolkit::Query query;
               query.add("instType", inst_type_);
               if (symbol) query.add_text("instId", inst_id(*symbol));
               if (!after.empty()) query.add_text("after", after).add_int("limit", kPendingPage);
               RR_TRY(json::Value data,
                      signed_request(HttpMethod::Get, "/api/v5/trade/orders-pending", query.str(), std::string_view()));
               RR_TRY(std::vector<RawOrder> rows, order_rows(data));
               for (const RawOrder& row : rows) {
                 RR_TRY(Order order, order_from_raw(symbol ? *symbol : split_symbol(row.inst_id), row));
                 RR_TRY_STATUS(walk.add(std::move(order)));
               }
               // A short page is the last.
               if (rows.size() < kPendingPage) return std::optional<std::string>();
               return std::optional<std::string>(rows.back().ord_id);
             }));
  // Untriggered trigger orders and OCO pairs wait in the algo list, one kind a request.
  std::vector<Order> algos;
  for (std::string_view kind : kAlgoKinds) {
    RR_TRY(std::vector<Order> rows,
           toolkit::walk_pages<Order>(
               "open orders", {.pages = kMaxPendingPages},
               [&](const std::string& after, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
                 toolkit::Query query;
                 query.add("ordType", kind).add("instType", inst_type_);
                 if (symbol) query.add_text("instId", inst_id(*symbol));
                 if (!after.empty()) query.add_text("after", after).add_int("limit", kPendingPage);
                 RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v5/trade/orders-algo-pending",
                                                         query.str(), std::string_view()));
                 RR_TRY(std::vector<RawAlgoOrder> page, json::read<std::vector<RawAlgoOrder>>(data));
                 for (const RawAlgoOrder& row : page) {
                   RR_TRY(Order order, order_from_algo_row(symbol ? *symbol : split_symbol(row.inst_id), row));
                   RR_TRY_STATUS(walk.add(std::move(order)));
                 }
                 if (page.size() < kPendingPage) return std::optional<std::string>();
                 return std::optional<std::string>(page.back().algo_id);
               }));
    for (Order& order : rows) algos.push_back(std::move(order));
  }
  return toolkit::plain_then_trigger(std::move(plain), std::move(algos));
}

Result<std::vector<Balance>> Okx::balances() {
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v5/account/balance", "", std::string_view()));
  RR_TRY(std::vector<RawBalance> rows, json::read<std::vector<RawBalance>>(data));
  if (rows.empty()) return ExchangeError::not_found("no balance account");
  return balances_from_rows(rows.front().details);
}

}  // namespace rr::okx
