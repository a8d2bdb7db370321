// Coinbase REST trading: order placement, cancel, queries and balances.
#include <fmt/format.h>

#include "venues/coinbase/coinbase.hpp"

namespace rr::coinbase {

namespace {

std::string_view side_text(Side side) { return side == Side::Sell ? "SELL" : "BUY"; }

struct Refusal {
  std::string_view feature;
  std::string_view reason;
  ExchangeError error() const { return unsupported_on_order_path(kVenue.label, feature, reason); }
};

constexpr Refusal kReduceOnly{"reduce_only on a spot order",
                              "Coinbase Advanced Trade is spot-only and holds no positions to reduce"};
constexpr Refusal kSelfTrade{"a per-order self-trade-prevention policy",
                             "Coinbase sets self-trade prevention per portfolio"};
constexpr Refusal kMarketFok{"a FOK time-in-force on a market order",
                             "Coinbase's market configuration is `market_market_ioc`"};
constexpr Refusal kLimitIoc{"an IOC time-in-force on a limit order",
                            "Coinbase's limit configurations are GTC, GTD and FOK"};
constexpr Refusal kMarketPostOnly{"post_only on a market order", "`post_only` belongs to the limit configurations"};
constexpr Refusal kPostOnlyFok{"post_only together with a FOK time-in-force",
                               "`limit_limit_fok` carries no post-only flag"};
constexpr Refusal kStopMarket{"a stop-market order",
                              "Coinbase's only trigger configuration is `stop_limit_stop_limit_gtc`, and choosing a "
                              "limit price here would decide how much slippage the caller's stop may take"};
constexpr Refusal kStopTimeInForce{"an IOC or FOK time-in-force on a stop-limit order",
                                   "`stop_limit_stop_limit_gtc` is good till cancelled"};
constexpr Refusal kStopPostOnly{"post_only on a stop-limit order",
                                "`stop_limit_stop_limit_gtc` carries no post-only flag"};

// Most pages one listing reads before it gives up on a venue that never ends.
constexpr size_t kMaxPages = 1000;

json::Value configuration(std::string_view key, json::Object inner) {
  json::Object outer;
  outer.emplace(key, json::Value(std::move(inner)));
  return json::Value(std::move(outer));
}

// The cursor of the next page, none after the last one.
Result<std::optional<std::string>> next_cursor(const Lenient<bool>& has_next, const Lenient<std::string>& cursor) {
  if (!has_next.value || !*has_next.value) return std::optional<std::string>();
  if (!cursor.value || cursor.value->empty()) return ExchangeError::deserialization("missing page cursor");
  return std::optional<std::string>(*cursor.value);
}

}  // namespace

// ---- order bodies ------------------------------------------------------------------

Result<json::Value> order_configuration(const OrderRequest& request) {
  const std::string base_size = decimal_to_string(request.quantity);
  json::Object inner;
  inner.emplace("base_size", base_size);
  switch (request.order_type) {
    case OrderType::Market:
      if (request.time_in_force == TimeInForce::Fok) return kMarketFok.error();
      if (request.post_only) return kMarketPostOnly.error();
      return configuration("market_market_ioc", std::move(inner));
    case OrderType::Limit:
      if (request.time_in_force == TimeInForce::Ioc) return kLimitIoc.error();
      inner.emplace("limit_price", decimal_to_string(*request.price));
      if (request.time_in_force == TimeInForce::Gtc) {
        inner.emplace("post_only", request.post_only);
        return configuration("limit_limit_gtc", std::move(inner));
      }
      if (request.post_only) return kPostOnlyFok.error();
      return configuration("limit_limit_fok", std::move(inner));
    case OrderType::StopMarket:
    case OrderType::StopLimit:
      // A trigger order that carries a price is a stop-limit order.
      if (!request.price) return kStopMarket.error();
      if (request.time_in_force != TimeInForce::Gtc) return kStopTimeInForce.error();
      if (request.post_only) return kStopPostOnly.error();
      inner.emplace("limit_price", decimal_to_string(*request.price));
      inner.emplace("stop_direction",
                    request.side == Side::Buy ? "STOP_DIRECTION_STOP_UP" : "STOP_DIRECTION_STOP_DOWN");
      inner.emplace("stop_price", decimal_to_string(*request.stop_price));
      return configuration("stop_limit_stop_limit_gtc", std::move(inner));
  }
  return kStopMarket.error();
}

// ---- order placement ---------------------------------------------------------------

Result<Order> Coinbase::place_order(const OrderRequest& request) {
  if (request.reduce_only) return kReduceOnly.error();
  RR_TRY_STATUS(request.validate());
  RR_TRY_STATUS(refuse_priced_stop_market(kVenue.label, request));
  if (request.stp != SelfTradePrevention::None) return kSelfTrade.error();
  RR_TRY(json::Value config, order_configuration(request));
  const std::string client_id = request.client_order_id ? *request.client_order_id : next_client_order_id();

  json::Object body;
  body.emplace("client_order_id", client_id);
  body.emplace("order_configuration", std::move(config));
  body.emplace("product_id", product_id(request.symbol));
  body.emplace("side", side_text(request.side));
  RR_TRY(std::string text, signed_post("/api/v3/brokerage/orders", json::write(json::Value(std::move(body)))));
  RR_TRY(RawCreateReply reply, read_reply<RawCreateReply>(text));

  if (reply.success.value && !*reply.success.value) {
    static const RawErrorResponse kNone;
    const RawErrorResponse& refusal = reply.error_response.value ? *reply.error_response.value : kNone;
    return ExchangeError::order_rejected(refusal.error.value.value_or("rejected"),
                                         refusal.message.value.value_or(std::string()));
  }
  const bool nested = reply.success_response.value && reply.success_response.value->order_id.given;
  const Lenient<std::string>& id = nested ? reply.success_response.value->order_id : reply.order_id;
  if (!id.value || id.value->empty()) return toolkit::missing_order_id();
  return toolkit::accepted_order(request, *id.value, client_id);
}

// ---- cancel, queries and balances --------------------------------------------------

Status Coinbase::cancel_order(const Symbol& symbol, std::string_view order_id) {
  (void)symbol;  // an order id names the order on its own
  json::Object body;
  body.emplace("order_ids", json::Array{json::Value(order_id)});
  RR_TRY(std::string text,
         signed_post("/api/v3/brokerage/orders/batch_cancel", json::write(json::Value(std::move(body)))));
  RR_TRY(RawCancelReply reply, read_reply<RawCancelReply>(text));
  // The result for this order: the one naming it, else the only one there is.
  const RawCancelResult* result = nullptr;
  if (reply.results.value) {
    for (const Lenient<RawCancelResult>& entry : *reply.results.value)
      if (entry.value->order_id.value == order_id) result = &*entry.value;
    if (result == nullptr && reply.results.value->size() == 1) result = &*reply.results.value->front().value;
  }
  if (result == nullptr || !result->success.value) return ExchangeError::deserialization("missing cancel result");
  if (*result->success.value) return {};
  const std::string reason = result->failure_reason.value.value_or("rejected");
  if (reason == "UNKNOWN_CANCEL_ORDER") return ExchangeError::not_found(fmt::format("order {}", order_id));
  return ExchangeError::order_rejected(reason, fmt::format("cancel of order {} declined", order_id));
}

Result<Order> Coinbase::query_order(const Symbol& symbol, std::string_view order_id) {
  RR_TRY(RawOrderReply reply,
         get<RawOrderReply>("/api/v3/brokerage/orders/historical/" + percent_encode(order_id), ""));
  if (!reply.order.given) return ExchangeError::not_found(fmt::format("order {}", order_id));
  return order_from_raw(*reply.order.value, symbol);
}

Result<std::vector<Order>> Coinbase::open_orders(const std::optional<Symbol>& symbol) {
  toolkit::Query filter;
  filter.add("order_status", "OPEN");
  if (symbol) filter.add_text("product_ids", product_id(*symbol));
  return toolkit::walk_pages<Order>(
      "open orders", {.pages = kMaxPages},
      [&](const std::string& cursor, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
        toolkit::Query query = filter;
        if (!cursor.empty()) query.add_text("cursor", cursor);
        RR_TRY(RawOrderPage page, get<RawOrderPage>("/api/v3/brokerage/orders/historical/batch", query.str()));
        if (!page.orders.value) return ExchangeError::deserialization("missing orders");
        for (const Lenient<RawOrder>& row : *page.orders.value) {
          const RawOrder& raw = *row.value;
          RR_TRY(Order order, order_from_raw(raw, symbol ? *symbol : split_symbol(raw.product_id.value.value_or(""))));
          RR_TRY_STATUS(walk.add(std::move(order)));
        }
        return next_cursor(page.has_next, page.cursor);
      });
}

Result<std::vector<Balance>> Coinbase::balances() {
  return toolkit::walk_pages<Balance>(
      "balances", {.pages = kMaxPages},
      [&](const std::string& cursor, toolkit::PageWalk<Balance>& walk) -> Result<std::optional<std::string>> {
        const std::string query = cursor.empty() ? std::string() : toolkit::Query().add_text("cursor", cursor).str();
        RR_TRY(RawAccountPage page, get<RawAccountPage>("/api/v3/brokerage/accounts", query));
        if (!page.accounts.value) return ExchangeError::deserialization("missing accounts");
        for (const Lenient<RawAccount>& row : *page.accounts.value) {
          RR_TRY(Balance balance, balance_from_raw(*row.value));
          RR_TRY_STATUS(walk.add(row.value->uuid.value.value_or(""), std::move(balance)));
        }
        return next_cursor(page.has_next, page.cursor);
      });
}

}  // namespace rr::coinbase
