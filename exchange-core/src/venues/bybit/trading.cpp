// Bybit REST trading: order placement, cancel, queries and balances.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "rr/pages.hpp"
#include "rr/request_body.hpp"
#include "rr/trigger_orders.hpp"
#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

namespace {

std::string_view side_text(Side side) { return side == Side::Sell ? "Sell" : "Buy"; }

std::string_view order_type_text(OrderType type) { return is_priced(type) ? "Limit" : "Market"; }

std::optional<std::string_view> smp_text(SelfTradePrevention stp) {
  switch (stp) {
    case SelfTradePrevention::ExpireMaker: return "CancelMaker";
    case SelfTradePrevention::ExpireTaker: return "CancelTaker";
    case SelfTradePrevention::ExpireBoth: return "CancelBoth";
    case SelfTradePrevention::None: break;
  }
  return std::nullopt;
}

constexpr std::string_view kSpotReduceFeature = "reduce_only on a spot order";
constexpr std::string_view kSpotReduceReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kPostOnlyTifFeature = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyTifReason = "`PostOnly` is one of the values Bybit's `timeInForce` field takes";

}  // namespace

// ---- order bodies ------------------------------------------------------------------

Result<std::string_view> time_in_force_text(const OrderRequest& request) {
  if (request.post_only) {
    if (request.time_in_force == TimeInForce::Gtc) return std::string_view("PostOnly");
    return unsupported_on_order_path(kVenue.label, kPostOnlyTifFeature, kPostOnlyTifReason);
  }
  switch (request.time_in_force) {
    case TimeInForce::Ioc: return std::string_view("IOC");
    case TimeInForce::Fok: return std::string_view("FOK");
    case TimeInForce::Gtc: break;
  }
  return std::string_view("GTC");
}

Result<std::vector<std::string_view>> leg_time_in_force_texts(const std::vector<OrderRequest>& requests) {
  std::vector<std::string_view> texts;
  texts.reserve(requests.size());
  for (const OrderRequest& request : requests) {
    RR_TRY(std::string_view text, time_in_force_text(request));
    texts.push_back(text);
  }
  return texts;
}

template <class Body>
void Bybit::leg_members(Body& body, const OrderRequest& request, std::string_view time_in_force) const {
  if (request.client_order_id) body.emplace("orderLinkId", *request.client_order_id);
  body.emplace("orderType", order_type_text(request.order_type));
  if (!spot() && state_.hedge()) {
    // An order and the reduce-only order of the other side that closes it
    // share one index: 1 holds the long side, 2 the short side.
    const bool long_side = (request.side == Side::Buy) != request.reduce_only;
    body.emplace("positionIdx", int64_t{long_side ? 1 : 2});
  }
  // Spot counts a market buy in the quote coin unless told otherwise.
  if (spot() && !is_priced(request.order_type)) body.emplace("marketUnit", "baseCoin");
  if (request.price) body.emplace("price", decimal_to_string(*request.price));
  body.emplace("qty", decimal_to_string(request.quantity));
  if (request.reduce_only) body.emplace("reduceOnly", true);
  body.emplace("side", side_text(request.side));
  if (auto smp = smp_text(request.stp)) body.emplace("smpType", *smp);
  body.emplace("symbol", toolkit::joined_symbol(request.symbol));
  body.emplace("timeInForce", time_in_force);
}

template <class Body>
void Bybit::order_members(Body& body, const OrderRequest& request, std::string_view time_in_force) const {
  leg_members(body, request, time_in_force);
  body.emplace("category", category_);
  if (is_trigger(request.order_type)) {
    if (spot()) body.emplace("orderFilter", "StopOrder");
    // The direction follows the side alone, not the trigger against the
    // market; the venue takes it on linear and inverse orders only.
    if (!spot()) body.emplace("triggerDirection", int64_t{request.side == Side::Buy ? 1 : 2});
    if (request.stop_price) body.emplace("triggerPrice", decimal_to_string(*request.stop_price));
  }
}

json::Value Bybit::leg_body(const OrderRequest& request, std::string_view time_in_force) const {
  json::Object body;
  leg_members(body, request, time_in_force);
  return json::Value(std::move(body));
}

json::Value Bybit::order_body(const OrderRequest& request, std::string_view time_in_force) const {
  json::Object body;
  order_members(body, request, time_in_force);
  return json::Value(std::move(body));
}

Order order_from_ack(const OrderRequest& request, const CreateResult& ack) {
  return toolkit::accepted_order(request, ack.order_id,
                                 ack.order_link_id.empty() ? std::nullopt : std::optional(ack.order_link_id));
}

BatchResult orders_from_acks(const std::vector<OrderRequest>& requests, const std::vector<CreateResult>& acks,
                             const std::vector<ExtOutcome>& outcomes) {
  BatchResult results;
  results.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    const ExtOutcome* outcome = i < outcomes.size() ? &outcomes[i] : nullptr;
    if (outcome != nullptr && outcome->code != 0) {
      results.emplace_back(ExchangeError::order_rejected(std::to_string(outcome->code), outcome->msg));
    } else if (i >= acks.size()) {
      results.emplace_back(toolkit::leg_without_answer());
    } else if (!acks[i].order_id.empty()) {
      results.emplace_back(order_from_ack(requests[i], acks[i]));
    } else if (outcome != nullptr) {
      results.emplace_back(toolkit::missing_order_id());
    } else {
      // Without outcomes, an empty id is all the venue says of a refused leg.
      results.emplace_back(ExchangeError::order_rejected("batch", "order rejected in batch"));
    }
  }
  return results;
}

// ---- order placement ---------------------------------------------------------------

Result<Order> Bybit::place_order(const OrderRequest& request) {
  if (spot() && request.reduce_only)
    return unsupported_on_order_path(kVenue.label, kSpotReduceFeature, kSpotReduceReason);
  RR_TRY_STATUS(request.validate());
  RR_TRY_STATUS(refuse_priced_stop_market(kVenue.label, request));
  RR_TRY(std::string_view time_in_force, time_in_force_text(request));
  toolkit::FlatBody members;
  order_members(members, request, time_in_force);
  const std::string body = members.write();
  RR_TRY(CreateResult ack, signed_read<CreateResult>(HttpMethod::Post, "/v5/order/create", std::string_view(), body));
  return order_from_ack(request, ack);
}

// ---- queries and balances ----------------------------------------------------------

namespace {

// Spot conditional orders are reached only with the StopOrder filter, which
// the venue's order ids never share with plain orders: an id the default
// filter does not know is asked for again as a conditional order.
constexpr std::string_view kStopOrderFilter = "StopOrder";

}  // namespace

Status Bybit::cancel_order(const Symbol& symbol, std::string_view order_id) {
  if (!spot()) return cancel_one(symbol, order_id, std::nullopt);
  return toolkit::route_by_id(
      order_id, toolkit::BareId::TriggerIfUnknown,
      [&](std::string_view id) { return cancel_one(symbol, id, std::nullopt); },
      [&](std::string_view id) { return cancel_one(symbol, id, kStopOrderFilter); });
}

Status Bybit::cancel_one(const Symbol& symbol, std::string_view order_id, std::optional<std::string_view> filter) {
  json::Object body;
  body.emplace("category", category_);
  body.emplace("orderId", order_id);
  if (filter) body.emplace("orderFilter", *filter);
  body.emplace("symbol", toolkit::joined_symbol(symbol));
  RR_TRY(json::Value result, signed_post("/v5/order/cancel", json::Value(std::move(body))));
  (void)result;
  return {};
}

Result<Order> Bybit::query_order(const Symbol& symbol, std::string_view order_id) {
  if (!spot()) return query_one(symbol, order_id, std::nullopt);
  return toolkit::route_by_id(
      order_id, toolkit::BareId::TriggerIfUnknown,
      [&](std::string_view id) { return query_one(symbol, id, std::nullopt); },
      [&](std::string_view id) { return query_one(symbol, id, kStopOrderFilter); });
}

Result<Order> Bybit::query_one(const Symbol& symbol, std::string_view order_id,
                               std::optional<std::string_view> filter) {
  toolkit::Query query;
  query.add("category", category_).add_text("symbol", toolkit::joined_symbol(symbol)).add_text("orderId", order_id);
  if (filter) query.add("orderFilter", *filter);
  RR_TRY(OrderList orders,
         signed_read<OrderList>(HttpMethod::Get, "/v5/order/realtime", query.str(), std::string_view()));
  // The live list keeps only recent finished orders, and none of a unified
  // account after the venue restarts: the order history answers for those.
  if (orders.list.empty()) {
    RR_TRY(OrderList history,
           signed_read<OrderList>(HttpMethod::Get, "/v5/order/history", query.str(), std::string_view()));
    orders = std::move(history);
  }
  if (orders.list.empty()) return ExchangeError::not_found(fmt::format("order {}", order_id));
  return order_from_raw(symbol, orders.list.front());
}

Result<std::vector<Order>> Bybit::open_orders(const std::optional<Symbol>& symbol) {
  RR_TRY(std::vector<Order> orders, order_list(symbol, std::nullopt));
  if (!spot()) return toolkit::each_id_once(std::move(orders));
  // Some accounts list spot conditional orders only under their own filter;
  // one listed both ways is kept once.
  RR_TRY(std::vector<Order> stops, order_list(symbol, kStopOrderFilter));
  return toolkit::plain_then_trigger(std::move(orders), std::move(stops));
}

namespace {

// The most rows the venue sends a page.
constexpr int64_t kOpenOrderPage = 50;
// Linear contracts settle in one of these; a listing without a symbol asks
// for each.
constexpr std::array<std::string_view, 2> kSettleCoins{"USDT", "USDC"};

}  // namespace

Result<std::vector<Order>> Bybit::order_list(const std::optional<Symbol>& symbol,
                                             std::optional<std::string_view> filter) {
  std::vector<std::optional<std::string_view>> settle_coins{std::nullopt};
  if (!symbol && !spot()) settle_coins.assign(kSettleCoins.begin(), kSettleCoins.end());
  std::vector<Order> orders;
  for (const std::optional<std::string_view>& settle_coin : settle_coins) {
    RR_TRY(std::vector<Order> listed,
           toolkit::walk_pages<Order>(
               "open orders", {},
               [&](const std::string& cursor, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
                 toolkit::Query query;
                 query.add("category", category_);
                 if (symbol) query.add_text("symbol", toolkit::joined_symbol(*symbol));
                 if (settle_coin) query.add("settleCoin", *settle_coin);
                 if (filter) query.add("orderFilter", *filter);
                 query.add_int("limit", kOpenOrderPage);
                 if (!cursor.empty()) query.add_text("cursor", cursor);
                 RR_TRY(OrderList page,
                        signed_read<OrderList>(HttpMethod::Get, "/v5/order/realtime", query.str(), std::string_view()));
                 for (const RawOrder& row : page.list) {
                   RR_TRY(Order order, order_from_raw(symbol ? *symbol : split_symbol(row.symbol), row));
                   RR_TRY_STATUS(walk.add(std::move(order)));
                 }
                 // An empty cursor, or an empty page, is the last.
                 if (page.next_page_cursor.empty() || page.list.empty()) return std::optional<std::string>();
                 return std::optional<std::string>(page.next_page_cursor);
               }));
    for (Order& order : listed) orders.push_back(std::move(order));
  }
  return orders;
}

Result<std::vector<Balance>> Bybit::balances() {
  RR_TRY(WalletBalance wallet, signed_read<WalletBalance>(HttpMethod::Get, "/v5/account/wallet-balance",
                                                          "accountType=UNIFIED", std::string_view()));
  if (wallet.list.empty()) return ExchangeError::not_found("no wallet account");
  return balances_from_rows(wallet.list.front().coin);
}

}  // namespace rr::bybit
