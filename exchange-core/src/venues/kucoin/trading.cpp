// KuCoin REST trading: order placement, cancel, queries and balances, and
// the refusal of WebSocket order entry, which KuCoin does not offer.
#include <fmt/format.h>

#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin {

namespace {

constexpr std::string_view kBlanks27 = "                           ";

}  // namespace

ExchangeError hedge_refusal() {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      fmt::format("KuCoin Futures is one-way only; PositionMode::Hedge cannot be{}expressed on its orders", kBlanks27));
}

ExchangeError spot_reduce_only_refusal() {
  return unsupported_on_order_path(kVenue.label, "reduce_only on a spot order",
                                   "spot holds balances, not positions, and has none to reduce");
}

Result<std::string> placed_order_id(const json::Value& data) {
  RR_TRY(PlaceResult placed, json::read<PlaceResult>(data));
  if (placed.order_id.empty()) return ExchangeError::deserialization("missing order id");
  return std::move(placed.order_id);
}

Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw) {
  Order order;
  RR_TRY(order.side, side_from_text(raw.side));
  RR_TRY(order.order_type, order_type_from_text(raw.type));
  RR_TRY(order.quantity, parse_decimal(raw.size.text));
  RR_TRY(order.filled_quantity, read_lenient_decimal(raw.deal_size.text));
  if (raw.price) {
    RR_TRY(order.price, read_positive_decimal(raw.price->text));
  }
  if (raw.is_active)
    order.status = order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
  else
    order.status = raw.cancel_exist ? OrderStatus::Canceled : OrderStatus::Filled;
  if (raw.id.empty()) return ExchangeError::deserialization("missing order id");
  order.id = raw.id;
  if (raw.client_oid && !raw.client_oid->empty()) order.client_order_id = *raw.client_oid;
  order.symbol = std::move(symbol);
  return order;
}

namespace {

std::string_view stp_text(SelfTradePrevention stp) {
  switch (stp) {
    case SelfTradePrevention::ExpireMaker: return "CO";
    case SelfTradePrevention::ExpireTaker: return "CN";
    case SelfTradePrevention::ExpireBoth: return "CB";
    case SelfTradePrevention::None: break;
  }
  return "";
}

bool takes_liquidity_only(OrderType type) { return !is_priced(type); }

// Futures count orders in whole contracts.
bool whole(const Decimal& quantity) { return quantity.trunc_dp(0) == quantity; }

}  // namespace

// ---- order bodies ------------------------------------------------------------------

Status KuCoin::check_order(const OrderRequest& request) const {
  if (request.reduce_only && !futures()) return spot_reduce_only_refusal();
  if (futures() && state_.position_mode == PositionMode::Hedge) return hedge_refusal();
  RR_TRY_STATUS(request.validate());
  return check_path(request);
}

Status KuCoin::check_path(const OrderRequest& request) const {
  if (futures() && request.time_in_force == TimeInForce::Fok)
    return unsupported_on_order_path(kVenue.label, "FOK time in force on a futures order",
                                     "KuCoin Futures takes GTC and IOC only");
  if (request.post_only && takes_liquidity_only(request.order_type))
    return unsupported_on_order_path(kVenue.label, "post_only on a market order",
                                     "a market order takes liquidity and never rests");
  if (request.post_only && request.time_in_force != TimeInForce::Gtc)
    return unsupported_on_order_path(kVenue.label, "post_only with an IOC or FOK time in force",
                                     "KuCoin ignores postOnly on an order that does not rest");
  if (takes_liquidity_only(request.order_type) && request.time_in_force == TimeInForce::Fok)
    return unsupported_on_order_path(kVenue.label, "FOK time in force on a market order",
                                     "KuCoin market orders take no time in force");
  if (futures() && !whole(request.quantity))
    return ExchangeError::invalid_order("quantity must be a whole number of contracts");
  return {};
}

json::Value KuCoin::order_body(const OrderRequest& request, std::string_view client_id) const {
  json::Object body;
  body.emplace("clientOid", client_id);
  if (futures()) {
    body.emplace("leverage", std::to_string(leverage_));
    body.emplace("marginMode", margin_mode(request.symbol) == MarginMode::Isolated ? "ISOLATED" : "CROSS");
    if (request.reduce_only) body.emplace("reduceOnly", true);
  }
  if (request.post_only) body.emplace("postOnly", true);
  if (request.price) body.emplace("price", decimal_to_string(*request.price));
  body.emplace("side", text(request.side));
  body.emplace("size", decimal_to_string(request.quantity));
  if (is_trigger(request.order_type) && request.stop_price) {
    const bool buy = request.side == Side::Buy;
    // Spot names the trigger by purpose, futures by the direction the price crosses it.
    body.emplace("stop", futures() ? (buy ? "up" : "down") : (buy ? "entry" : "loss"));
    body.emplace("stopPrice", decimal_to_string(*request.stop_price));
    if (futures()) body.emplace("stopPriceType", "MP");
  }
  if (request.stp != SelfTradePrevention::None) body.emplace("stp", stp_text(request.stp));
  body.emplace("symbol", venue_symbol(request.symbol));
  // A market order is immediate anyway, so IOC adds nothing to it.
  if (request.time_in_force != TimeInForce::Gtc &&
      !(takes_liquidity_only(request.order_type) && request.time_in_force == TimeInForce::Ioc))
    body.emplace("timeInForce", text(request.time_in_force));
  body.emplace("type", is_priced(request.order_type) ? "limit" : "market");
  return json::Value(std::move(body));
}

// ---- placement ---------------------------------------------------------------------

Result<Order> KuCoin::place_order(const OrderRequest& request) {
  RR_TRY_STATUS(check_order(request));
  const std::string client_id = request.client_order_id ? *request.client_order_id : next_client_order_id();
  const std::string_view path = is_trigger(request.order_type) && !futures() ? "/api/v1/stop-order" : "/api/v1/orders";
  RR_TRY(json::Value data, signed_request(HttpMethod::Post, path, "", json::write(order_body(request, client_id))));
  RR_TRY(std::string order_id, placed_order_id(data));
  return toolkit::accepted_order(request, std::move(order_id), client_id);
}

// ---- queries -----------------------------------------------------------------------

Status KuCoin::cancel_order(const Symbol& /*symbol*/, std::string_view order_id) {
  RR_TRY(json::Value data, signed_request(HttpMethod::Delete, "/api/v1/orders/" + percent_encode(order_id), "", ""));
  (void)data;
  return {};
}

Result<Order> KuCoin::query_order(const Symbol& symbol, std::string_view order_id) {
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v1/orders/" + percent_encode(order_id), "", ""));
  RR_TRY(RawOrder raw, json::read<RawOrder>(data));
  return order_from_raw(symbol, raw);
}

Result<std::vector<Order>> KuCoin::open_orders(const std::optional<Symbol>& symbol) {
  // A page holds 50 orders by default; later pages are fetched until the
  // last, within a bound that no real account reaches.
  constexpr size_t kMaxPages = 100;
  toolkit::Query first;
  first.add("status", "active");
  if (symbol) first.add_text("symbol", venue_symbol(*symbol));
  return toolkit::walk_pages<Order>(
      "open orders", {.pages = kMaxPages},
      [&](const std::string& page_number, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
        std::string query = first.str();
        if (!page_number.empty()) query += "&currentPage=" + page_number;
        RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v1/orders", query, ""));
        RR_TRY(OrderPage page, json::read<OrderPage>(data));
        for (const RawOrder& raw : page.items) {
          Symbol row_symbol =
              symbol ? *symbol : (futures() ? parse_futures_symbol(raw.symbol) : split_symbol(raw.symbol));
          RR_TRY(Order order, order_from_raw(std::move(row_symbol), raw));
          RR_TRY_STATUS(walk.add(std::move(order)));
        }
        const int64_t read = int64_t(walk.pages());
        if (page.items.empty() || read >= page.total_page) return std::optional<std::string>();
        return std::optional<std::string>(std::to_string(read + 1));
      });
}

Result<std::vector<Balance>> KuCoin::balances() {
  std::vector<Balance> balances;
  if (futures()) {
    RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v1/account-overview", "currency=USDT", ""));
    RR_TRY(RawAccountOverview raw, json::read<RawAccountOverview>(data));
    Balance balance;
    balance.asset = raw.currency;
    RR_TRY(balance.free, parse_decimal(raw.available_balance.text));
    // Held: margin of open positions and orders, and funds frozen otherwise.
    Decimal locked;
    for (const TextOrNumber* part : {&raw.position_margin, &raw.order_margin, &raw.frozen_funds}) {
      RR_TRY(Decimal amount, read_lenient_decimal(part->text));
      std::optional<Decimal> sum = locked.checked_add(amount);
      if (!sum) return ExchangeError::deserialization("held balance out of range");
      locked = *sum;
    }
    balance.locked = locked;
    balances.push_back(std::move(balance));
    return balances;
  }
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v1/accounts", "type=trade", ""));
  RR_TRY(std::vector<RawAccount> rows, json::read<std::vector<RawAccount>>(data));
  balances.reserve(rows.size());
  for (RawAccount& row : rows) {
    Balance balance;
    balance.asset = std::move(row.currency);
    RR_TRY(balance.free, read_lenient_decimal(row.available));
    RR_TRY(balance.locked, read_lenient_decimal(row.holds));
    balances.push_back(std::move(balance));
  }
  return balances;
}

// ---- WebSocket order entry ---------------------------------------------------------

Result<Order> KuCoin::place_order_ws(const OrderRequest& /*request*/) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      "KuCoin has no WebSocket order-entry API; place orders over REST (POST /api/v1/orders)");
}

Status KuCoin::cancel_order_ws(const Symbol& /*symbol*/, std::string_view /*order_id*/) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      "KuCoin has no WebSocket order-entry API; cancel orders over REST (DELETE /api/v1/orders/{orderId})");
}

}  // namespace rr::kucoin
