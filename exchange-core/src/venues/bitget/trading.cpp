// Bitget REST trading: order placement (plain and plan orders), cancel,
// queries and balances.
#include <fmt/format.h>

#include "rr/request_body.hpp"
#include "venues/bitget/bitget.hpp"

namespace rr::bitget {

namespace {

constexpr std::string_view kSpotReduceFeature = "reduce_only on a spot order";
constexpr std::string_view kSpotReduceReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kPostOnlyTifFeature = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyTifReason = "`post_only` is one of the values Bitget's `force` field takes";
constexpr std::string_view kSpotMarketBuyFeature = "a market buy on spot";
constexpr std::string_view kSpotMarketBuyReason =
    "Bitget counts a spot market buy's size in the quote coin and has no form that counts it in the base coin";
constexpr std::string_view kPostOnlyMarketFeature = "post_only on a market order";
constexpr std::string_view kPostOnlyMarketReason = "a market order takes liquidity and never rests on the book";
constexpr std::string_view kTriggerTifFeature = "a non-GTC time-in-force on a trigger order";
constexpr std::string_view kTriggerPostOnlyFeature = "post_only on a trigger order";
constexpr std::string_view kTriggerForceReason = "Bitget's plan orders carry no `force` field";
constexpr std::string_view kTriggerStpFeature = "self-trade prevention on a trigger order";
constexpr std::string_view kTriggerStpReason = "Bitget's plan orders carry no `stpMode` field";

std::string_view side_text(Side side) { return side == Side::Sell ? "sell" : "buy"; }

std::optional<std::string_view> stp_text(SelfTradePrevention stp) {
  switch (stp) {
    case SelfTradePrevention::ExpireMaker: return "cancel_maker";
    case SelfTradePrevention::ExpireTaker: return "cancel_taker";
    case SelfTradePrevention::ExpireBoth: return "cancel_both";
    case SelfTradePrevention::None: break;
  }
  return std::nullopt;
}

std::string_view margin_text(MarginMode mode) { return mode == MarginMode::Isolated ? "isolated" : "crossed"; }

// The venue's largest page of its order lists, and a generous bound on the
// pages one call follows.
constexpr size_t kPageSize = 100;
constexpr size_t kMaxPages = 100;
constexpr std::string_view kPlanType = "normal_plan";
constexpr int64_t kPlanHistoryMs = int64_t{90} * 24 * 60 * 60 * 1000;

}  // namespace

Result<std::string_view> force_for(const OrderRequest& request) {
  if (request.post_only) {
    if (request.time_in_force == TimeInForce::Gtc) return std::string_view("post_only");
    return unsupported_on_order_path(kVenue.label, kPostOnlyTifFeature, kPostOnlyTifReason);
  }
  switch (request.time_in_force) {
    case TimeInForce::Ioc: return std::string_view("ioc");
    case TimeInForce::Fok: return std::string_view("fok");
    case TimeInForce::Gtc: break;
  }
  return std::string_view("gtc");
}

// ---- order bodies ------------------------------------------------------------------

Status Bitget::check_reduce_only(const OrderRequest& request) const {
  if (!futures() && request.reduce_only)
    return unsupported_on_order_path(kVenue.label, kSpotReduceFeature, kSpotReduceReason);
  return {};
}

Status Bitget::check_order(const OrderRequest& request) const {
  // A stop-market buy executes as a market buy and is counted the same way.
  const bool market_like = request.order_type == OrderType::Market || request.order_type == OrderType::StopMarket;
  if (!futures() && market_like && request.side == Side::Buy)
    return unsupported_on_order_path(kVenue.label, kSpotMarketBuyFeature, kSpotMarketBuyReason);
  if (is_trigger(request.order_type)) {
    if (request.time_in_force != TimeInForce::Gtc)
      return unsupported_on_order_path(kVenue.label, kTriggerTifFeature, kTriggerForceReason);
    if (request.post_only) return unsupported_on_order_path(kVenue.label, kTriggerPostOnlyFeature, kTriggerForceReason);
    if (request.stp != SelfTradePrevention::None)
      return unsupported_on_order_path(kVenue.label, kTriggerStpFeature, kTriggerStpReason);
  } else if (request.order_type == OrderType::Market) {
    if (request.post_only)
      return unsupported_on_order_path(kVenue.label, kPostOnlyMarketFeature, kPostOnlyMarketReason);
    // IOC is what a market order does anyway; all-or-nothing it cannot be made.
    if (request.time_in_force == TimeInForce::Fok)
      return unsupported_on_order_path(kVenue.label, "a FOK time-in-force on a market order",
                                       "Bitget ignores `force` on a market order");
  }
  return {};
}

template <class Body>
Status Bitget::order_members(Body& body, const OrderRequest& request, bool plain) const {
  // In hedge mode the side names the position: closing a long is a "buy"
  // with tradeSide "close", so a reduce-only order names the other side.
  Side side = request.side;
  if (futures() && state_.hedge() && request.reduce_only) side = side == Side::Buy ? Side::Sell : Side::Buy;
  body.emplace("side", side_text(side));
  body.emplace("orderType", is_priced(request.order_type) ? "limit" : "market");
  body.emplace("size", decimal_to_string(request.quantity));
  if (request.client_order_id) body.emplace("clientOid", *request.client_order_id);
  if (futures()) {
    if (state_.hedge())
      body.emplace("tradeSide", request.reduce_only ? "close" : "open");
    else if (request.reduce_only)
      body.emplace("reduceOnly", "YES");
  }
  if (plain) {
    RR_TRY(std::string_view force, force_for(request));
    body.emplace("force", force);
    if (request.price) body.emplace("price", decimal_to_string(*request.price));
    if (auto stp = stp_text(request.stp)) body.emplace("stpMode", *stp);
  }
  return {};
}

Result<json::Object> Bitget::order_members(const OrderRequest& request, bool plain) const {
  json::Object body;
  RR_TRY_STATUS(order_members(body, request, plain));
  return body;
}

// ---- order placement ---------------------------------------------------------------

Result<Order> Bitget::place_order(const OrderRequest& given) {
  RR_TRY_STATUS(check_reduce_only(given));
  RR_TRY_STATUS(given.validate());
  RR_TRY_STATUS(refuse_priced_stop_market(kVenue.label, given));
  RR_TRY_STATUS(check_order(given));
  const bool plan = is_trigger(given.order_type);
  // The venue may answer a one-way reduce-only order without its orderId: a
  // closing order always carries a client id to be found by.
  OrderRequest request = given;
  if (futures() && request.reduce_only && !request.client_order_id) request.client_order_id = next_close_id();
  toolkit::FlatBody body;
  RR_TRY_STATUS(order_members(body, request, !plan));
  body.emplace("symbol", toolkit::joined_symbol(request.symbol));
  if (futures()) {
    body.emplace("productType", kProductType);
    body.emplace("marginCoin", kMarginCoin);
    body.emplace("marginMode", margin_text(margin_mode(request.symbol)));
  }
  if (plan) {
    body.emplace("triggerPrice", decimal_to_string(*request.stop_price));
    body.emplace("triggerType", futures() ? "mark_price" : "fill_price");
    // Futures plan orders name their limit price "price", spot ones "executePrice".
    if (request.price) body.emplace(futures() ? "price" : "executePrice", decimal_to_string(*request.price));
    if (futures()) body.emplace("planType", "normal_plan");
  }
  std::string_view path;
  if (plan)
    path = futures() ? "/api/v2/mix/order/place-plan-order" : "/api/v2/spot/trade/place-plan-order";
  else
    path = futures() ? "/api/v2/mix/order/place-order" : "/api/v2/spot/trade/place-order";

  RR_TRY(PlaceResult placed, toolkit::read_code_data<PlaceResult>(
                                 send_signed(HttpMethod::Post, path, std::string_view(), body.write()), "00000",
                                 [this](const HttpResponse& response) { return judge(response); }));
  std::string order_id = placed.order_id.value_or(std::string());
  if (order_id.empty() && futures() && !plan && request.reduce_only)
    return futures_order_by_client_id(request.symbol, *request.client_order_id);
  if (order_id.empty()) return toolkit::missing_order_id();
  std::optional<std::string> client_id = request.client_order_id;
  if (!plan) {
    client_id = placed.client_oid;
    if (client_id && client_id->empty()) client_id.reset();
  }
  // Plan orders live on endpoints of their own; the id says which kind it is.
  if (plan) order_id = toolkit::trigger_order_id(order_id);
  return toolkit::accepted_order(request, std::move(order_id), std::move(client_id));
}

// ---- cancel, queries and balances --------------------------------------------------

Status Bitget::cancel_order(const Symbol& symbol, std::string_view order_id) {
  return toolkit::route_by_id(
      order_id, toolkit::BareId::Plain, [&](std::string_view id) { return cancel_plain(symbol, id); },
      [&](std::string_view id) { return cancel_plans(symbol, {std::string(id)}); });
}

Result<Order> Bitget::query_order(const Symbol& symbol, std::string_view order_id) {
  return toolkit::route_by_id(
      order_id, toolkit::BareId::Plain, [&](std::string_view id) { return query_plain(symbol, id); },
      [&](std::string_view id) { return query_plan(symbol, id); });
}

Status Bitget::cancel_plain(const Symbol& symbol, std::string_view order_id) {
  json::Object body;
  body.emplace("orderId", order_id);
  body.emplace("symbol", toolkit::joined_symbol(symbol));
  if (futures()) {
    body.emplace("productType", kProductType);
    body.emplace("marginCoin", kMarginCoin);
  }
  RR_TRY_STATUS(signed_post(futures() ? "/api/v2/mix/order/cancel-order" : "/api/v2/spot/trade/cancel-order",
                            json::Value(std::move(body))));
  return {};
}

Result<Order> Bitget::query_plain(const Symbol& symbol, std::string_view order_id) {
  if (!futures()) {
    const std::string query = toolkit::Query().add_text("orderId", order_id).str();
    RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v2/spot/trade/orderInfo", query, {}));
    RR_TRY(std::vector<RawOrder> rows, json::read<std::vector<RawOrder>>(data));
    if (rows.empty()) return ExchangeError::not_found(fmt::format("order {}", order_id));
    return order_from_raw(symbol, rows.front(), {.spot = true, .price_in_average = false, .trade_side = {}});
  }
  const std::string query = toolkit::Query()
                                .add_text("symbol", toolkit::joined_symbol(symbol))
                                .add("productType", kProductType)
                                .add_text("orderId", order_id)
                                .str();
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v2/mix/order/detail", query, {}));
  RR_TRY(RawOrder row, json::read<RawOrder>(data));
  const std::string_view trade_side = text_member(data, "tradeSide");
  return order_from_raw(symbol, row, {.spot = false, .price_in_average = false, .trade_side = trade_side});
}

Result<Order> Bitget::futures_order_by_client_id(const Symbol& symbol, std::string_view client_id) {
  const std::string query = toolkit::Query()
                                .add_text("symbol", toolkit::joined_symbol(symbol))
                                .add("productType", kProductType)
                                .add_text("clientOid", client_id)
                                .str();
  Result<json::Value> data = signed_request(HttpMethod::Get, "/api/v2/mix/order/detail", query, {});
  Result<RawOrder> row = data.ok() ? json::read<RawOrder>(*data) : Result<RawOrder>(data.error());
  // The order was placed: a failed look-up is reported with the id it can be
  // found by.
  if (!row.ok() || row->order_id.empty())
    return ExchangeError::deserialization(
        fmt::format("missing order id; the order was placed with client id {} and could not be read back by it: {}",
                    client_id, row.ok() ? std::string("no orderId") : row.error().to_string()));
  return order_from_raw(symbol, *row,
                        {.spot = false, .price_in_average = false, .trade_side = text_member(*data, "tradeSide")});
}

Result<std::vector<Order>> Bitget::open_orders(const std::optional<Symbol>& symbol) {
  RR_TRY(std::vector<Order> plain, open_plain_orders(symbol));
  // Untriggered plan orders wait on their own list.
  RR_TRY(std::vector<Order> plans, open_plan_orders(symbol));
  return toolkit::plain_then_trigger(std::move(plain), std::move(plans));
}

Result<std::vector<Order>> Bitget::open_plain_orders(const std::optional<Symbol>& symbol) {
  return toolkit::walk_pages<Order>(
      "open orders", {.pages = kMaxPages},
      [&](const std::string& cursor, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
        toolkit::Query query;
        if (futures()) query.add("productType", kProductType);
        if (symbol) query.add_text("symbol", toolkit::joined_symbol(*symbol));
        if (!cursor.empty()) query.add_text("idLessThan", cursor);
        query.add_int("limit", kPageSize);
        RR_TRY(json::Value data,
               signed_request(HttpMethod::Get,
                              futures() ? "/api/v2/mix/order/orders-pending" : "/api/v2/spot/trade/unfilled-orders",
                              query.str(), {}));
        auto add = [&](const RawOrder& row, const RowContext& context) -> Status {
          RR_TRY(Order order, order_from_raw(symbol ? *symbol : split_symbol(row.symbol), row, context));
          return walk.add(std::move(order));
        };
        if (!futures()) {
          // Spot pages carry no cursor: the oldest id of a full page is the next one's end.
          RR_TRY(std::vector<RawOrder> rows, json::read<std::vector<RawOrder>>(data));
          for (const RawOrder& row : rows)
            RR_TRY_STATUS(add(row, {.spot = true, .price_in_average = true, .trade_side = {}}));
          if (rows.size() < kPageSize || rows.back().order_id.empty()) return std::optional<std::string>();
          return std::optional<std::string>(rows.back().order_id);
        }
        RR_TRY(RawMixPending page, json::read<RawMixPending>(data));
        if (!page.entrusted_list) return std::optional<std::string>();
        // The rows read again as values, for the member the record does not keep.
        const json::Value* list = data.get("entrustedList");
        const json::Array* values = list != nullptr ? list->as_array() : nullptr;
        for (size_t i = 0; i < page.entrusted_list->size(); ++i) {
          const std::string_view trade_side =
              values != nullptr && i < values->size() ? text_member((*values)[i], "tradeSide") : "";
          RR_TRY_STATUS(
              add((*page.entrusted_list)[i], {.spot = false, .price_in_average = false, .trade_side = trade_side}));
        }
        if (page.entrusted_list->size() < kPageSize || !page.end_id || page.end_id->empty())
          return std::optional<std::string>();
        return std::optional<std::string>(*page.end_id);
      });
}

Result<std::vector<Order>> Bitget::open_plan_orders(const std::optional<Symbol>& symbol) {
  return toolkit::walk_pages<Order>(
      "open plan orders", {.pages = kMaxPages},
      [&](const std::string& cursor, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
        RR_TRY(PlanPage page, plan_page(symbol, false, "", cursor));
        for (const RawPlanOrder& row : page.rows) {
          // One that fired since no longer waits.
          if (plan_fired(row)) continue;
          RR_TRY(Order order, plan_order_from_raw(symbol ? *symbol : split_symbol(row.symbol), row));
          RR_TRY_STATUS(walk.add(std::move(order)));
        }
        return std::move(page.next);
      });
}

Result<PlanPage> Bitget::plan_page(const std::optional<Symbol>& symbol, bool history, std::string_view order_id,
                                   std::string_view cursor) {
  toolkit::Query query;
  if (futures()) {
    if (!order_id.empty()) query.add_text("orderId", order_id);
    query.add("planType", kPlanType).add("productType", kProductType);
  }
  if (symbol) query.add_text("symbol", toolkit::joined_symbol(*symbol));
  if (history && !futures()) {
    // The venue's spot history reaches 90 days back.
    const int64_t now = state_.clock();
    query.add_int("startTime", now - kPlanHistoryMs).add_int("endTime", now);
  }
  if (!cursor.empty()) query.add_text("idLessThan", cursor);
  if (order_id.empty() || !futures()) query.add_int("limit", kPageSize);
  std::string_view path;
  if (futures())
    path = history ? "/api/v2/mix/order/orders-plan-history" : "/api/v2/mix/order/orders-plan-pending";
  else
    path = history ? "/api/v2/spot/trade/history-plan-order" : "/api/v2/spot/trade/current-plan-order";
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, path, query.str(), {}));
  std::optional<std::vector<RawPlanOrder>> rows;
  std::optional<std::string> next;
  bool more = true;
  if (futures()) {
    RR_TRY(RawMixPlanPage page, json::read<RawMixPlanPage>(data));
    rows = std::move(page.entrusted_list);
    next = std::move(page.end_id);
  } else {
    RR_TRY(RawSpotPlanPage page, json::read<RawSpotPlanPage>(data));
    rows = std::move(page.order_list);
    next = std::move(page.id_less_than);
    more = page.next_flag.value_or(true);
  }
  PlanPage page;
  if (rows) page.rows = std::move(*rows);
  // A short page, or one that names no older page, is the last.
  if (more && page.rows.size() >= kPageSize && next && !next->empty()) page.next = std::move(next);
  return page;
}

// ---- plan orders -------------------------------------------------------------------

Status Bitget::cancel_plans(const Symbol& symbol, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  if (!futures()) {
    // One order a request, every one tried.
    return toolkit::cancel_each(ids, [&](std::string_view id) -> Status {
      RR_TRY(json::Value data, signed_post("/api/v2/spot/trade/cancel-plan-order",
                                           json::Value(json::Object{{"orderId", json::Value(id)}})));
      // A success reply still says whether this order was cancelled.
      if (text_member(data, "result") != "success")
        return ExchangeError::order_rejected("rejected", fmt::format("Bitget did not cancel plan order {}: result {}",
                                                                     id, debug_str(text_member(data, "result"))));
      return {};
    });
  }
  json::Array list;
  list.reserve(ids.size());
  for (const std::string& id : ids) list.emplace_back(json::Object{{"orderId", json::Value(id)}});
  json::Object body;
  body.emplace("orderIdList", std::move(list));
  body.emplace("symbol", toolkit::joined_symbol(symbol));
  body.emplace("productType", kProductType);
  body.emplace("marginCoin", kMarginCoin);
  body.emplace("planType", kPlanType);
  RR_TRY(json::Value data, signed_post("/api/v2/mix/order/cancel-plan-order", json::Value(std::move(body))));
  return cancel_verdict(data, ids);
}

Result<Order> Bitget::query_plan(const Symbol& symbol, std::string_view order_id) {
  // The waiting plan orders, then those that ended.
  for (bool history : {false, true}) {
    std::optional<RawPlanOrder> row;
    Result<std::vector<Order>> walked = toolkit::walk_pages<Order>(
        history ? "plan order history" : "open plan orders", {.pages = kMaxPages},
        [&](const std::string& cursor, toolkit::PageWalk<Order>&) -> Result<std::optional<std::string>> {
          RR_TRY(PlanPage page, plan_page(symbol, history, order_id, cursor));
          for (RawPlanOrder& found : page.rows) {
            if (found.order_id != order_id) continue;
            row = std::move(found);
            return std::optional<std::string>();
          }
          return std::move(page.next);
        });
    if (!walked.ok()) return std::move(walked).error();
    if (!row) continue;
    if (!plan_fired(*row)) return plan_order_from_raw(symbol, *row);
    RR_TRY(std::optional<Order> placed, plan_placed_order(symbol, order_id));
    return plan_order_from_raw(symbol, *row, placed ? &*placed : nullptr);
  }
  return ExchangeError::not_found(fmt::format("order {}", toolkit::trigger_order_id(order_id)));
}

Result<std::optional<Order>> Bitget::plan_placed_order(const Symbol& symbol, std::string_view order_id) {
  toolkit::Query query;
  query.add_text("planOrderId", order_id);
  if (futures()) query.add("planType", kPlanType).add("productType", kProductType);
  RR_TRY(json::Value data,
         signed_request(HttpMethod::Get,
                        futures() ? "/api/v2/mix/order/plan-sub-order" : "/api/v2/spot/trade/plan-sub-order",
                        query.str(), {}));
  RR_TRY(std::vector<RawPlanSubOrder> subs, json::read<std::vector<RawPlanSubOrder>>(data));
  for (const RawPlanSubOrder& sub : subs) {
    if (sub.order_id.empty()) continue;
    Result<Order> placed = query_plain(symbol, sub.order_id);
    if (placed.ok()) return std::optional<Order>(std::move(*placed));
    if (placed.error().kind != ErrorKind::NotFound) return std::move(placed).error();
  }
  return std::optional<Order>();
}

Result<std::vector<Balance>> Bitget::balances() {
  std::vector<Balance> balances;
  if (!futures()) {
    RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v2/spot/account/assets", {}, {}));
    RR_TRY(std::vector<RawAsset> rows, json::read<std::vector<RawAsset>>(data));
    balances.reserve(rows.size());
    for (const RawAsset& row : rows) {
      Balance balance{row.coin, {}, {}};
      RR_TRY(balance.free, amount_or_zero(row.available));
      RR_TRY(balance.locked, amount_or_zero(row.frozen));
      balances.push_back(std::move(balance));
    }
    return balances;
  }
  const std::string query = toolkit::Query().add("productType", kProductType).str();
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v2/mix/account/accounts", query, {}));
  RR_TRY(std::vector<RawMixAccount> rows, json::read<std::vector<RawMixAccount>>(data));
  balances.reserve(rows.size());
  for (const RawMixAccount& row : rows) {
    Balance balance{row.margin_coin, {}, {}};
    RR_TRY(balance.free, amount_or_zero(row.available));
    RR_TRY(balance.locked, amount_or_zero(row.locked));
    balances.push_back(std::move(balance));
  }
  return balances;
}

}  // namespace rr::bitget
