// Kraken trading: order placement, cancel, queries and balances, each in a
// spot and a futures form. Kraken Futures orders and cancels go through the
// Unified WebSocket's order connection (see ws_execution.cpp), its open
// orders and balances come from snapshots of its channels; an order that
// left the book is still the Derivatives REST API's.
#include <fmt/format.h>

#include <algorithm>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

// Each refusal pairs a feature, what the caller asked for, with a reason;
// unsupported_on_order_path takes both together with kLabel.
constexpr std::string_view kSpotReduceFeature = "reduce_only on a spot order";
constexpr std::string_view kSpotReduceReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kStpFeature = "a self-trade-prevention policy";
constexpr std::string_view kStpReason = "Kraken's order APIs carry no STP field";
// A whole message rather than a feature and reason pair, because hedge_refusal builds its error
// directly with kUnsupportedCode.
constexpr std::string_view kHedgeRefusal =
    "Kraken Futures is one-way only; PositionMode::Hedge cannot be                           expressed on its orders";

std::string_view side_text(Side side) { return side == Side::Sell ? "sell" : "buy"; }

// Both stop types map to Kraken's stop-loss family whatever the side. These types read the trigger
// from `price` and the limit from `price2`, so the form filled in place_spot_order has to agree
// with this mapping.
std::string_view spot_order_type_text(OrderType type) {
  switch (type) {
    case OrderType::Market: return "market";
    case OrderType::Limit: return "limit";
    case OrderType::StopMarket: return "stop-loss";
    case OrderType::StopLimit: return "stop-loss-limit";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when an OrderType is added.
  return "market";
}

// Sorted by asset text, bytewise.
std::vector<Balance> sorted(std::vector<Balance> balances) {
  // Stable, so entries with the same asset text keep the order in which they were read.
  std::stable_sort(balances.begin(), balances.end(),
                   [](const Balance& a, const Balance& b) { return a.asset < b.asset; });
  return balances;
}

}  // namespace

ExchangeError spot_reduce_only_refusal() {
  return unsupported_on_order_path(kLabel, kSpotReduceFeature, kSpotReduceReason);
}

ExchangeError hedge_refusal() {
  return ExchangeError::exchange(std::string(kUnsupportedCode), std::string(kHedgeRefusal));
}

ExchangeError stp_refusal() { return unsupported_on_order_path(kLabel, kStpFeature, kStpReason); }

// Only a plain Limit order may be post-only here: a StopLimit is refused as a stop order even
// though it carries a limit price.
Status check_spot_post_only(const OrderRequest& request) {
  if (!request.post_only || request.order_type == OrderType::Limit) return {};
  return unsupported_on_order_path(
      kLabel, is_trigger(request.order_type) ? "post_only on a stop order" : "post_only on a market order",
      "Kraken's `oflags=post` applies to limit orders only");
}

// Three outcomes: an empty optional means the field is left off the form, since GTC is Kraken's
// default; a text is sent as it stands; an error ends the order before any request.
Result<std::optional<std::string_view>> time_in_force(TimeInForce tif) {
  switch (tif) {
    case TimeInForce::Gtc: return std::optional<std::string_view>();
    case TimeInForce::Ioc: return std::optional<std::string_view>("IOC");
    case TimeInForce::Fok: break;
  }
  return unsupported_on_order_path(kLabel, "a FOK time-in-force", "Kraken's timeinforce is GTC, IOC or GTD");
}

// Picks the one order type that stands for type, post-only flag and time-in-force together, or
// refuses the mix. A limit order gives "lmt", with post_only "post", with IOC "ioc"; with both
// flags it is refused.
Result<std::string_view> futures_order_type_text(const OrderRequest& request) {
  // Tested before the switch, so FOK is refused for every order type, market and stop orders
  // included.
  if (request.time_in_force == TimeInForce::Fok)
    return unsupported_on_order_path(kLabel, "a FOK time-in-force",
                                     "Kraken Futures orderType is mkt, lmt, post or ioc");
  const bool ioc = request.time_in_force == TimeInForce::Ioc;
  switch (request.order_type) {
    case OrderType::Market:
      if (request.post_only)
        return unsupported_on_order_path(
            kLabel, "post_only on a market order",
            "a market order takes liquidity and Kraken Futures' mkt has no post-only form");
      // The time-in-force is not consulted here: a market order asked for as IOC still gives
      // "mkt".
      return std::string_view("mkt");
    case OrderType::StopMarket:
    case OrderType::StopLimit:
      if (request.post_only)
        return unsupported_on_order_path(kLabel, "post_only on a stop order",
                                         "Kraken Futures stop orders (stp) carry no post-only flag");
      // A stop market order executes at once when it triggers, as IOC asks.
      if (ioc && request.order_type == OrderType::StopLimit)
        return unsupported_on_order_path(kLabel, "an IOC time-in-force on a stop-limit order",
                                         "Kraken Futures stop orders (stp) carry no time-in-force");
      return std::string_view("stp");
    case OrderType::Limit: break;
  }
  // Only limit orders get this far; the other types have returned inside the switch.
  if (ioc && request.post_only)
    return unsupported_on_order_path(kLabel, "post_only together with an IOC time-in-force",
                                     "both are Kraken Futures order types and only one is sent");
  if (ioc) return std::string_view("ioc");
  return std::string_view(request.post_only ? "post" : "lmt");
}

// Repeats one key per id: ids A and B give orders[]=A and orders[]=B, in the caller's order and
// with duplicates kept.
toolkit::Query cancel_batch_params(const std::vector<std::string>& ids) {
  toolkit::Query params;
  for (const std::string& id : ids) params.add_text("orders[]", id);
  return params;
}

// ---- order placement ---------------------------------------------------------------

Result<Order> Kraken::place_order(const OrderRequest& request) {
  // The futures branch leaves first because it runs its own checks in futures_order_params, and
  // the reduce_only refusal below holds for spot alone.
  if (futures_) {
    RR_TRY(V2Params params, futures_order_params(request));
    return add_order(request, std::move(params));
  }
  // Comes before validate(), so a reduce-only spot order gets this answer even if its other fields
  // are invalid too.
  if (request.reduce_only) return spot_reduce_only_refusal();
  RR_TRY_STATUS(request.validate());
  RR_TRY_STATUS(refuse_priced_stop_market(kLabel, request));
  if (request.stp != SelfTradePrevention::None) return stp_refusal();
  return place_spot_order(request);
}

// Relies on place_order having validated the request and refused reduce_only, priced stop-market
// orders and STP policies; only the post-only and time-in-force checks are made here.
Result<Order> Kraken::place_spot_order(const OrderRequest& request) {
  RR_TRY_STATUS(check_spot_post_only(request));
  toolkit::Query form;
  form.add_text("pair", spot_pair(request.symbol))
      .add("type", side_text(request.side))
      .add("ordertype", spot_order_type_text(request.order_type))
      .add("volume", decimal_to_string(request.quantity));
  // For a trigger order `price` is the stop and `price2` the limit: a StopLimit with stop 95 and
  // limit 94 sends price=95 and price2=94, while a plain Limit at 94 sends price=94.
  if (is_trigger(request.order_type)) {
    if (request.stop_price) form.add("price", decimal_to_string(*request.stop_price));
    if (request.price) form.add("price2", decimal_to_string(*request.price));
  } else if (request.price) {
    form.add("price", decimal_to_string(*request.price));
  }
  if (request.post_only) form.add("oflags", "post");
  // FOK is refused here, with the form half built but nothing sent yet.
  RR_TRY(std::optional<std::string_view> tif, time_in_force(request.time_in_force));
  if (tif) form.add("timeinforce", *tif);
  if (request.client_order_id) form.add_text("cl_ord_id", *request.client_order_id);

  RR_TRY(json::Value result, signed_request("/0/private/AddOrder", form));
  const json::Value* txid = result.get("txid");
  const json::Value* first = txid != nullptr ? txid->at(0) : nullptr;
  // The tests run left to right, so as_string() is dereferenced only for a string. A missing or
  // empty id is an error, because an order returned without one could not be queried or cancelled.
  if (first == nullptr || !first->is_string() || first->as_string()->empty())
    return ExchangeError::deserialization("missing txid");
  // The order is made from the request and the new id; the venue is not asked for its current
  // state.
  return toolkit::accepted_order(request, *first->as_string(), request.client_order_id);
}

// Checks and builds only; nothing is sent. Hedge mode is tested first, so it is reported ahead of
// any fault in the request itself.
Result<V2Params> Kraken::futures_order_params(const OrderRequest& request) const {
  if (state_.position_mode == PositionMode::Hedge) return hedge_refusal();
  RR_TRY_STATUS(request.validate());
  RR_TRY_STATUS(refuse_priced_stop_market(kLabel, request));
  if (request.stp != SelfTradePrevention::None) return stp_refusal();
  // The combinations Kraken Futures refuses are refused before anything goes out.
  RR_TRY(std::string_view order_type, futures_order_type_text(request));
  (void)order_type;
  // The order type text was needed only for its refusals; v2_order_params works from the request
  // itself.
  return v2_order_params(request, futures_product(request.symbol));
}

// ---- queries, cancels and balances -------------------------------------------------

Status Kraken::cancel_order(const Symbol& symbol, std::string_view order_id) {
  (void)symbol;  // an order id names one order whatever its pair
  // Kraken Futures orders are cancelled on the Unified WebSocket.
  if (futures_) return cancel_order_ws(symbol, order_id);
  RR_TRY(json::Value result, signed_request("/0/private/CancelOrder", toolkit::Query().add_text("txid", order_id)));
  (void)result;
  return {};
}

// A futures order is looked for in three places, each tried only when the one before has no record
// of it: the open orders snapshot, the REST status call, then the order history.
Result<Order> Kraken::query_order(const Symbol& symbol, std::string_view order_id) {
  if (futures_) {
    // An open order is in the executions snapshot; one that left the book
    // only the Derivatives REST API still tells.
    RR_TRY(std::vector<Order> open, unified_open_orders());
    for (Order& order : open)
      if (order.id == order_id) {
        // The caller's own symbol replaces the one read from the snapshot, so the order comes back
        // under the symbol it was asked for.
        order.symbol = symbol;
        return std::move(order);
      }
    // The ids travel as a JSON array inside the form.
    const std::string ids = json::write(json::Value(json::Array{json::Value(order_id)}));
    RR_TRY(RawFuturesOrders reply, futures_read<RawFuturesOrders>(HttpMethod::Post, "/derivatives/api/v3/orders/status",
                                                                  toolkit::Query().add_text("orderIds", ids)));
    if (!reply.orders || reply.orders->empty()) return finished_futures_order(symbol, order_id);
    // One id was asked for, so the first record is taken as its answer.
    return futures_order_from_raw(symbol, order_id, reply.orders->front());
  }
  RR_TRY(json::Value result, signed_request("/0/private/QueryOrders", toolkit::Query().add_text("txid", order_id)));
  // The reply is an object keyed by order id, so the record is looked up by the id that was sent.
  const json::Value* record = result.get(order_id);
  if (record == nullptr) return ExchangeError::not_found(fmt::format("order {}", order_id));
  RR_TRY(RawSpotOrder raw, json::read<RawSpotOrder>(*record));
  return spot_order_from_raw(symbol, order_id, raw);
}

namespace {

// The order history, newest events first, a page at a time.
constexpr std::string_view kHistoryPageSize = "100";

}  // namespace

Result<Order> Kraken::finished_futures_order(const Symbol& symbol, std::string_view order_id) {
  // Walked to its end on the bounds of every listing (pages, rows, bytes,
  // time): an order is never given up on after a fixed number of events,
  // and a page the venue serves again fails the search rather than loop.
  toolkit::PageCount count("Kraken Futures order history", {});
  // Empty for the first page, which is then requested without a continuation token.
  std::string token;
  for (;;) {
    RR_TRY_STATUS(count.start(token));
    toolkit::Query params;
    params.add("sort", "desc").add("count", kHistoryPageSize);
    if (!token.empty()) params.add_text("continuation_token", token);
    RR_TRY(RawOrderHistory history, futures_read<RawOrderHistory>(HttpMethod::Get, "/api/history/v3/orders", params));
    if (!history.elements) return ExchangeError::deserialization("missing elements");
    for (const RawHistoryElement& element : *history.elements) {
      // Each row is charged its struct size plus the length of its uid, an estimate that feeds the
      // byte bound. A row that is not fresh is skipped.
      RR_TRY(bool fresh, count.keep(text_of(element.uid), sizeof(RawHistoryElement) + element.uid.text.size()));
      if (!fresh || !element.event) continue;
      for (const auto& [kind, event] : *element.event) {
        // An event may carry the order under either member; `order` wins when both are present.
        const std::optional<RawHistoryOrder>& named = event.order ? event.order : event.new_order;
        if (!named || text_of(named->uid) != order_id) continue;
        RR_TRY(std::optional<Order> order, history_order_from_raw(symbol, order_id, kind, event));
        // Rows come newest first, so the first event that yields an order is the latest one; an
        // event that yields none lets the search go on to older rows.
        if (order) return std::move(*order);
      }
    }
    const std::string_view next = text_of(history.continuation_token);
    // An empty page ends the walk even if it carries a token.
    const bool more = !history.elements->empty() && !next.empty();
    RR_TRY_STATUS(count.finish(more));
    if (!more) break;
    // Copied because `next` views into `history`, which is destroyed at the end of this pass.
    token = std::string(next);
  }
  // Never "not found": the order may well have existed and ended.
  return ExchangeError::exchange(
      "not_open", fmt::format("Kraken Futures reports order {} neither open nor in its order history; it is no "
                              "longer open",
                              order_id));
}

Result<std::vector<Order>> Kraken::open_orders(const std::optional<Symbol>& symbol) {
  std::vector<Order> orders;
  if (futures_) {
    RR_TRY(std::vector<Order> open, unified_open_orders());
    const std::string product = symbol ? futures_product(*symbol) : std::string();
    for (Order& order : open) {
      // Products are compared rather than symbols, so two symbols that map to the same futures
      // product match.
      if (symbol && futures_product(order.symbol) != product) continue;
      if (symbol) order.symbol = *symbol;
      orders.push_back(std::move(order));
    }
    return orders;
  }
  // The request names no pair: all open orders are fetched and filtered below.
  RR_TRY(json::Value result, signed_request("/0/private/OpenOrders", {}));
  const json::Value* open = result.get("open");
  if (open == nullptr || !open->is_object()) return ExchangeError::deserialization("missing open orders");
  for (const auto& [id, value] : *open->as_object()) {
    RR_TRY(RawSpotOrder raw, json::read<RawSpotOrder>(value));
    const std::string_view row_pair = raw.descr ? text_of(raw.descr->pair) : std::string_view();
    // Filtering comes before the id check, so a row of another pair with an empty id is skipped,
    // while one that is wanted fails the call.
    if (symbol && !same_spot_pair(row_pair, *symbol)) continue;
    if (id.empty()) return toolkit::missing_order_id();
    // Without a symbol from the caller, the order's symbol is split from the pair text of its own
    // row.
    RR_TRY(Order order, spot_order_from_raw(symbol ? *symbol : split_symbol(row_pair), id, raw));
    orders.push_back(std::move(order));
  }
  return orders;
}

Result<std::vector<Balance>> Kraken::balances() {
  std::vector<Balance> balances;
  if (futures_) {
    // Balances are account-wide on the Unified WebSocket (its balances
    // channel takes no asset class); Kraken Futures' are its
    // multi-collateral wallet's.
    RR_TRY(std::string text, snapshot_once(endpoints_.unified_private, "balances", {}, true));
    // Entries that do not hold this wallet are left out, so an asset held only in other wallets
    // does not show up as a zero balance.
    RR_TRY(balances, parse_wallet_balances(text, kMultiCollateralWallet));
    return sorted(std::move(balances));
  }
  RR_TRY(json::Value result, signed_request("/0/private/BalanceEx", {}));
  if (!result.is_object()) return ExchangeError::deserialization("missing balances");
  RR_TRY(Keyed<RawSpotBalance> entries, json::read<Keyed<RawSpotBalance>>(result));
  for (const auto& [asset, entry] : entries) {
    // One entry that cannot be read fails the whole call, so a partial list is never returned.
    RR_TRY(Balance balance, spot_balance_from_raw(asset, entry));
    balances.push_back(std::move(balance));
  }
  return sorted(std::move(balances));
}

}  // namespace rr::kraken
