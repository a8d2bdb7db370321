// Upbit trading: orders, cancels, queries, open orders and balances.
#include "venues/upbit/upbit.hpp"

namespace rr::upbit {

namespace {

// Open orders come in pages of at most this many.
constexpr size_t kOpenOrdersPage = 100;
// A venue that keeps sending full pages is not followed forever.
constexpr size_t kMaxOpenOrderPages = 500;

ExchangeError refusal(std::string_view feature, std::string_view reason) {
  return unsupported_on_order_path(kVenue.label, feature, reason);
}

Result<Order> read_order(const json::Value& reply, Symbol symbol) {
  RR_TRY(RawOrder raw, json::read<RawOrder>(reply));
  return order_from_raw(raw, std::move(symbol));
}

}  // namespace

Result<Params> order_params(const OrderRequest& request) {
  if (is_trigger(request.order_type)) return trigger_refusal(kVenue.label);
  if (!request.quantity.is_positive()) return ExchangeError::invalid_order("quantity must be positive");
  const bool limit = request.order_type == OrderType::Limit;
  if (limit) {
    if (!request.price) return ExchangeError::invalid_order("limit order requires a price");
    if (!request.price->is_positive()) return ExchangeError::invalid_order("price must be positive");
  }
  // A market buy is sized by the total to spend; sending the quantity there
  // would spend that many units of the quote.
  if (!limit && request.side == Side::Buy)
    return refusal("a market buy of a base quantity", "Upbit sizes a market buy by the total to spend");
  if (!limit && request.price)
    return refusal("a price on a market order", "Upbit's market sell carries the volume alone");
  if (request.post_only) {
    // The venue's `time_in_force` takes `post_only` for a limit order, alone.
    if (!limit) return refusal("post_only on a market order", "Upbit takes `post_only` on limit orders only");
    if (request.time_in_force != TimeInForce::Gtc)
      return refusal("post_only together with a non-GTC time-in-force",
                     "`post_only` is one of the values Upbit's `time_in_force` takes");
    if (request.stp != SelfTradePrevention::None)
      return refusal("post_only together with a self-trade-prevention policy",
                     "Upbit refuses `post_only` together with `smp_type`");
  }
  if (request.stp != SelfTradePrevention::None)
    return refusal("a self-trade-prevention policy", "Upbit's order API carries no STP field");
  if (request.reduce_only) return refusal("reduce_only", "Upbit is spot-only and has no positions to reduce");
  if (!limit && request.time_in_force == TimeInForce::Fok)
    return refusal("a FOK time-in-force on a market order", "Upbit accepts time_in_force only on a limit order");

  Params params;
  params.emplace_back("market", market_code(request.symbol));
  params.emplace_back("side", request.side == Side::Buy ? "bid" : "ask");
  params.emplace_back("ord_type", limit ? "limit" : "market");
  params.emplace_back("volume", decimal_to_string(request.quantity));
  if (limit) params.emplace_back("price", decimal_to_string(*request.price));
  // IOC on a market order is what a market order does anyway.
  if (limit && request.time_in_force == TimeInForce::Ioc) params.emplace_back("time_in_force", "ioc");
  if (limit && request.time_in_force == TimeInForce::Fok) params.emplace_back("time_in_force", "fok");
  if (request.post_only) params.emplace_back("time_in_force", "post_only");
  if (request.client_order_id) params.emplace_back("identifier", *request.client_order_id);
  return params;
}

Result<Order> Upbit::place_order(const OrderRequest& request) {
  RR_TRY(Params params, order_params(request));
  RR_TRY(std::string body, signed_body(HttpMethod::Post, "/v1/orders", params));
  RR_TRY(RawOrder raw, json::read_body<RawOrder>(body));
  return order_from_raw(raw, request.symbol);
}

Status Upbit::cancel_order(const Symbol& /*symbol*/, std::string_view order_id) {
  // Any reply the venue accepted is the cancel's success; what it says is not read.
  RR_TRY_STATUS(signed_request(HttpMethod::Delete, "/v1/order", {{"uuid", std::string(order_id)}}));
  return {};
}

Result<Order> Upbit::query_order(const Symbol& symbol, std::string_view order_id) {
  RR_TRY(json::Value reply, signed_request(HttpMethod::Get, "/v1/order", {{"uuid", std::string(order_id)}}));
  return read_order(reply, symbol);
}

Result<std::vector<Order>> Upbit::open_orders(const std::optional<Symbol>& symbol) {
  // Pages are numbered from the newest order, so the listing moves while it
  // is read: the shared walk checks every page boundary and reads again
  // where an order that ended moved the rows up.
  return toolkit::walk_offset_pages<Order>(
      "open orders", {.pages = kMaxOpenOrderPages}, {.page_size = kOpenOrdersPage, .numbered = true},
      [&](const toolkit::PageSlice& slice, bool) -> Result<std::vector<toolkit::ListedRow<Order>>> {
        Params params;
        if (symbol) params.emplace_back("market", market_code(*symbol));
        params.emplace_back("state", "wait");
        params.emplace_back("page", std::to_string(slice.number()));
        params.emplace_back("limit", std::to_string(slice.limit));
        RR_TRY(json::Value reply, signed_request(HttpMethod::Get, "/v1/orders/open", params));
        if (!reply.is_array()) return ExchangeError::deserialization("missing orders");
        RR_TRY(std::vector<RawOrder> rows, json::read<std::vector<RawOrder>>(reply));
        std::vector<toolkit::ListedRow<Order>> page;
        page.reserve(rows.size());
        for (const RawOrder& row : rows) {
          RR_TRY(Order order, order_from_raw(row, symbol ? *symbol : split_symbol(text_or(row.market, ""))));
          page.push_back(toolkit::listed(std::move(order)));
        }
        return page;
      });
}

Result<std::vector<Balance>> Upbit::balances() {
  RR_TRY(json::Value reply, signed_request(HttpMethod::Get, "/v1/accounts", {}));
  if (!reply.is_array()) return ExchangeError::deserialization("missing accounts");
  RR_TRY(std::vector<RawAccount> rows, json::read<std::vector<RawAccount>>(reply));
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (const RawAccount& row : rows) {
    RR_TRY(Balance balance, balance_from_raw(row));
    balances.push_back(std::move(balance));
  }
  return balances;
}

}  // namespace rr::upbit
