// KuCoin REST trading: order placement, cancel, queries and balances, and
// the refusal of WebSocket order entry, which KuCoin does not offer.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "rr/request_body.hpp"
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
  return placed_order_id(std::move(placed));
}

Result<std::string> placed_order_id(PlaceResult placed) {
  if (placed.order_id.empty()) return toolkit::missing_order_id();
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
  if (raw.id.empty()) return toolkit::missing_order_id();
  order.id = raw.id;
  if (raw.client_oid && !raw.client_oid->empty()) order.client_order_id = *raw.client_oid;
  order.symbol = std::move(symbol);
  if (raw.stop && !raw.stop->empty()) toolkit::mark_trigger(order, order.order_type == OrderType::Limit);
  return order;
}

Result<Order> order_from_stop_row(Symbol symbol, const RawStopOrder& raw) {
  // Read as the order record it shares its fields with: waiting, nothing filled.
  RawOrder row;
  row.id = raw.id;
  row.client_oid = raw.client_oid;
  row.side = raw.side;
  row.type = raw.type;
  row.size = raw.size;
  row.price = raw.price;
  row.is_active = true;
  RR_TRY(Order order, order_from_raw(std::move(symbol), row));
  toolkit::mark_trigger(order, order.order_type == OrderType::Limit);
  return order;
}

namespace {

// A fired pair (TRIGGERED) reads as the order its leg placed.
constexpr std::array<toolkit::TextMapEntry<OrderStatus>, 4> kOcoStates{{
    {"NEW", OrderStatus::New},
    {"DONE", OrderStatus::Filled},
    {"CANCELLED", OrderStatus::Canceled},
    {"CANCELED", OrderStatus::Canceled},
}};

}  // namespace

const RawOcoLeg* fired_leg(const RawOcoOrder& raw) {
  for (const RawOcoLeg& leg : raw.orders)
    if (leg.status == "TRIGGERED") return &leg;
  return nullptr;
}

Result<Order> order_from_oco(Symbol symbol, const RawOcoOrder& raw, const Order* placed) {
  if (raw.order_id.empty()) return toolkit::missing_order_id();
  if (raw.orders.empty())
    return ExchangeError::deserialization(fmt::format("OCO order {} names no leg", debug_str(raw.order_id)));
  Order order;
  order.id = toolkit::oco_order_id(raw.order_id);
  if (raw.client_oid && !raw.client_oid->empty()) order.client_order_id = *raw.client_oid;
  order.symbol = std::move(symbol);
  order.order_type = OrderType::StopLimit;
  RR_TRY(order.side, side_from_text(raw.orders.front().side));
  RR_TRY(order.quantity, parse_decimal(raw.orders.front().size.text));
  // The limit leg is the one beyond the stop: the higher price of a sell pair, the lower of a buy pair.
  for (const RawOcoLeg& leg : raw.orders) {
    RR_TRY(std::optional<Decimal> price, read_positive_decimal(leg.price.text));
    if (price && (!order.price || (order.side == Side::Sell ? *price > *order.price : *price < *order.price)))
      order.price = price;
  }
  if (raw.status == "TRIGGERED") {
    RR_TRY_STATUS(toolkit::read_fired(order, placed));
    return order;
  }
  RR_TRY(order.status, toolkit::map_text<OrderStatus>(kOcoStates, raw.status, "status"));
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
  RR_TRY_STATUS(refuse_priced_stop_market(kVenue.label, request));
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

template <class Body>
void KuCoin::order_members(Body& body, const OrderRequest& request, std::string_view client_id) const {
  body.emplace("clientOid", client_id);
  if (futures()) {
    body.emplace("leverage", std::to_string(leverage(request.symbol)));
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
}

json::Value KuCoin::order_body(const OrderRequest& request, std::string_view client_id) const {
  json::Object body;
  order_members(body, request, client_id);
  return json::Value(std::move(body));
}

// ---- placement ---------------------------------------------------------------------

Result<Order> KuCoin::place_order(const OrderRequest& request) {
  RR_TRY_STATUS(check_order(request));
  const std::string client_id = request.client_order_id ? *request.client_order_id : next_client_order_id();
  // Spot orders go to the high-frequency endpoints, the ones KuCoin keeps
  // current; spot stop orders keep their own.
  const std::string_view path = futures()                        ? "/api/v1/orders"
                                : is_trigger(request.order_type) ? "/api/v1/stop-order"
                                                                 : "/api/v1/hf/orders";
  toolkit::FlatBody body;
  order_members(body, request, client_id);
  RR_TRY(PlaceResult placed,
         toolkit::read_code_data<PlaceResult>(send_signed(HttpMethod::Post, path, "", body.write()), "200000", &judge));
  RR_TRY(std::string order_id, placed_order_id(std::move(placed)));
  if (is_trigger(request.order_type)) order_id = toolkit::trigger_order_id(order_id);
  return toolkit::accepted_order(request, std::move(order_id), client_id);
}

// ---- queries -----------------------------------------------------------------------

namespace {

// A page holds 50 orders unless asked otherwise, and no fewer than 10 can be
// asked for; later pages are fetched until the last, within a bound that no
// real account reaches.
constexpr size_t kDefaultPageSize = 50;
constexpr size_t kSmallestPage = 10;
constexpr size_t kMaxPages = 100;
// OCO pairs are read 500 a page, the most the venue serves.
constexpr size_t kOcoPageSize = 500;

// Every page of one order list (`Page` holds `items`), newest first, each
// item placed by `key` and made an Order by `convert`, or left out where it
// gives none. The shared walk checks every page boundary, so that an order
// ending while the pages are read hides no other. A list that requires the
// page number names the first page too.
template <class Page, class Key, class Convert>
Result<std::vector<Order>> order_pages(KuCoin& venue, std::string_view path, const std::string& filter, Key key,
                                       Convert convert, size_t page_size = kDefaultPageSize,
                                       bool number_first_page = false) {
  return toolkit::walk_offset_pages<Order>(
      "open orders", {.pages = kMaxPages}, {.page_size = page_size, .numbered = true, .smallest = kSmallestPage},
      [&](const toolkit::PageSlice& slice, bool keys_only) -> Result<std::vector<toolkit::ListedRow<Order>>> {
        std::string query;
        if (slice.limit != kDefaultPageSize) query = fmt::format("pageSize={}", slice.limit);
        if (!filter.empty()) query += (query.empty() ? "" : "&") + filter;
        if (slice.offset > 0 || number_first_page)
          query += fmt::format("{}currentPage={}", query.empty() ? "" : "&", slice.number());
        RR_TRY(json::Value data, venue.signed_request(HttpMethod::Get, path, query, ""));
        RR_TRY(Page page, json::read<Page>(data));
        std::vector<toolkit::ListedRow<Order>> rows;
        rows.reserve(page.items.size());
        for (const auto& raw : page.items) {
          toolkit::ListedRow<Order> listed{std::string(key(raw)), std::nullopt};
          if (!keys_only) {
            auto converted = convert(raw);
            if (!converted.ok()) return std::move(converted).error();
            // An Order, or an optional one where the row may be left out.
            listed.row = std::move(*converted);
          }
          rows.push_back(std::move(listed));
        }
        return rows;
      });
}

// The id that places a row of a list.
constexpr auto row_id = [](const auto& raw) -> const std::string& { return raw.id; };

bool not_found(const ExchangeError& error) { return error.kind == ErrorKind::NotFound; }

// Spot orders live on the high-frequency endpoints (`spot`); an id those do
// not know may name an order placed on the classic ones before. Where
// neither knows it, the high-frequency answer stands.
template <class HighFrequency, class Classic>
auto high_frequency_first(bool spot, HighFrequency high_frequency, Classic classic) -> decltype(classic()) {
  if (!spot) return classic();
  auto outcome = high_frequency();
  if (outcome.ok() || !not_found(outcome.error())) return outcome;
  auto older = classic();
  if (!older.ok() && not_found(older.error())) return outcome;
  return older;
}

// An order reached through the trigger route reads as one.
void as_trigger(Order& order) {
  if (!toolkit::order_ref(order.id).trigger)
    toolkit::mark_trigger(order, order.order_type == OrderType::Limit || order.order_type == OrderType::StopLimit);
}

}  // namespace

std::string KuCoin::symbol_filter(const std::optional<Symbol>& symbol) const {
  return symbol ? toolkit::Query().add_text("symbol", venue_symbol(*symbol)).str() : std::string();
}

Symbol KuCoin::row_symbol(const std::optional<Symbol>& symbol, std::string_view row) const {
  if (symbol) return *symbol;
  return futures() ? parse_futures_symbol(row) : split_symbol(row);
}

// Spot stop ids ("vs8h...") and order ids never collide, so a bare id the
// order endpoints do not know is looked for among the stop orders; on futures
// both kinds are one order with one id.
Status KuCoin::cancel_order(const Symbol& symbol, std::string_view order_id) {
  if (std::optional<std::string_view> oco = toolkit::oco_venue_id(order_id)) return cancel_oco(*oco);
  // A bare id reaches the stop side only after the order endpoints said they do not know it.
  const bool held = toolkit::order_ref(order_id).trigger;
  return toolkit::route_by_id(
      order_id, futures() ? toolkit::BareId::Plain : toolkit::BareId::TriggerIfUnknown,
      [&](std::string_view id) { return cancel_plain(symbol, id); },
      [&](std::string_view id) { return cancel_stop(symbol, id, held); });
}

Result<Order> KuCoin::query_order(const Symbol& symbol, std::string_view order_id) {
  if (std::optional<std::string_view> oco = toolkit::oco_venue_id(order_id)) return query_oco(symbol, *oco);
  const bool held = toolkit::order_ref(order_id).trigger;
  return toolkit::route_by_id(
      order_id, toolkit::BareId::TriggerIfUnknown, [&](std::string_view id) { return query_plain(symbol, id); },
      [&](std::string_view id) { return query_stop(symbol, id, held); });
}

Status KuCoin::cancel_plain(const Symbol& symbol, std::string_view order_id) {
  const std::string id = percent_encode(order_id);
  RR_TRY(json::Value data,
         high_frequency_first(
             !futures(),
             [&] { return signed_request(HttpMethod::Delete, "/api/v1/hf/orders/" + id, symbol_filter(symbol), ""); },
             [&] { return signed_request(HttpMethod::Delete, "/api/v1/orders/" + id, "", ""); }));
  (void)data;
  return {};
}

Status KuCoin::cancel_stop(const Symbol& symbol, std::string_view stop_id, bool ask_orders) {
  // Futures cancel a stop order like any other.
  if (futures()) return cancel_plain(symbol, stop_id);
  return toolkit::cancel_trigger_or_placed(
      [&]() -> Status {
        RR_TRY(json::Value data,
               signed_request(HttpMethod::Delete, "/api/v1/stop-order/" + percent_encode(stop_id), "", ""));
        RR_TRY(CancelledIds answer, json::read<CancelledIds>(data));
        if (!answer.cancelled_order_ids) return {};
        for (const std::string& id : *answer.cancelled_order_ids)
          if (id == stop_id) return {};
        return ExchangeError::order_rejected("cancel", fmt::format("KuCoin did not cancel stop order {}", stop_id));
      },
      // Fired, the order it became rests in the book under the same id; a bare
      // id came here only after the order endpoints said they do not know it.
      [&]() {
        return Result<std::optional<std::string>>(ask_orders ? std::optional<std::string>(stop_id) : std::nullopt);
      },
      [&](std::string_view placed) { return cancel_plain(symbol, placed); });
}

Result<Order> KuCoin::query_plain(const Symbol& symbol, std::string_view order_id) {
  const std::string id = percent_encode(order_id);
  RR_TRY(json::Value data,
         high_frequency_first(
             !futures(),
             [&] { return signed_request(HttpMethod::Get, "/api/v1/hf/orders/" + id, symbol_filter(symbol), ""); },
             [&] { return signed_request(HttpMethod::Get, "/api/v1/orders/" + id, "", ""); }));
  RR_TRY(RawOrder raw, json::read<RawOrder>(data));
  return order_from_raw(symbol, raw);
}

Result<Order> KuCoin::query_stop(const Symbol& symbol, std::string_view stop_id, bool ask_orders) {
  if (futures()) {
    // The order endpoint keeps stop orders; its untriggered list is the fallback.
    Result<Order> order = ask_orders ? query_plain(symbol, stop_id)
                                     : Result<Order>(ExchangeError::not_found(fmt::format("order {}", stop_id)));
    if (order.ok()) {
      as_trigger(*order);
      return order;
    }
    if (!not_found(order.error())) return order;
    RR_TRY(std::vector<Order> waiting, stop_open_orders(symbol));
    const std::string held = toolkit::trigger_order_id(stop_id);
    for (Order& row : waiting)
      if (row.id == held) return std::move(row);
    return order;
  }
  Result<json::Value> data = signed_request(HttpMethod::Get, "/api/v1/stop-order/" + percent_encode(stop_id), "", "");
  if (!data.ok()) {
    if (!ask_orders || !not_found(data.error())) return std::move(data).error();
    // A stop order that fired may have left the stop list for the book.
    Result<Order> placed = query_plain(symbol, stop_id);
    if (!placed.ok()) return not_found(placed.error()) ? std::move(data).error() : std::move(placed).error();
    as_trigger(*placed);
    return placed;
  }
  RR_TRY(RawStopOrder raw, json::read<RawStopOrder>(*data));
  RR_TRY(Order order, order_from_stop_row(symbol, raw));
  if (raw.status != "TRIGGERED") return order;
  // Fired: the order it placed, under the same id, tells how far it got.
  Result<Order> placed = query_plain(symbol, stop_id);
  if (!placed.ok() && !not_found(placed.error())) return std::move(placed).error();
  RR_TRY_STATUS(toolkit::read_fired(order, placed.ok() ? &*placed : nullptr));
  return order;
}

Result<std::vector<Order>> KuCoin::hf_open_orders(const std::optional<Symbol>& symbol) {
  // The list takes one pair; without one, the venue names the pairs that hold open orders.
  std::vector<std::string> pairs;
  if (symbol) {
    pairs.push_back(spot_symbol(*symbol));
  } else {
    RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v1/hf/orders/active/symbols", "", ""));
    RR_TRY(ActiveSymbols active, json::read<ActiveSymbols>(data));
    pairs = std::move(active.symbols);
  }
  std::vector<Order> orders;
  for (const std::string& pair : pairs) {
    RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v1/hf/orders/active",
                                            toolkit::Query().add_text("symbol", pair).str(), ""));
    RR_TRY(std::vector<RawOrder> rows, json::read<std::vector<RawOrder>>(data));
    for (const RawOrder& raw : rows) {
      RR_TRY(Order order, order_from_raw(row_symbol(symbol, raw.symbol), raw));
      orders.push_back(std::move(order));
    }
  }
  return orders;
}

Result<std::vector<Order>> KuCoin::open_orders(const std::optional<Symbol>& symbol) {
  std::vector<Order> plain;
  if (futures()) {
    std::string filter = "status=active";
    if (symbol) filter += "&" + symbol_filter(symbol);
    RR_TRY(plain, order_pages<OrderPage>(*this, "/api/v1/orders", filter, row_id, [&](const RawOrder& raw) {
             return order_from_raw(row_symbol(symbol, raw.symbol), raw);
           }));
  } else {
    RR_TRY(plain, hf_open_orders(symbol));
  }
  RR_TRY(std::vector<Order> stops, stop_open_orders(symbol));
  std::set<std::string, std::less<>> legs;
  if (!futures()) {
    RR_TRY(std::vector<Order> pairs, oco_open_orders(symbol, legs));
    for (Order& pair : pairs) stops.push_back(std::move(pair));
  }
  // A stop order the plain list also holds is listed once, and an OCO pair's
  // legs only as the pair.
  std::set<std::string_view> listed;
  for (const Order& order : plain) listed.insert(order.id);
  std::erase_if(stops, [&](const Order& stop) {
    return listed.contains(stop.id) || legs.contains(toolkit::order_ref(stop.id).venue_id);
  });
  return toolkit::plain_then_trigger(std::move(plain), std::move(stops));
}

Status KuCoin::cancel_oco(std::string_view oco_id) {
  RR_TRY_STATUS(route_to({MarketKind::Spot}));
  RR_TRY(json::Value data, signed_request(HttpMethod::Delete, "/api/v3/oco/order/" + percent_encode(oco_id), "", ""));
  // The answer names the legs it cancelled, not the pair.
  RR_TRY(CancelledIds answer, json::read<CancelledIds>(data));
  if (answer.cancelled_order_ids && answer.cancelled_order_ids->empty())
    return ExchangeError::order_rejected("cancel", fmt::format("KuCoin cancelled no leg of OCO order {}", oco_id));
  return {};
}

Result<Order> KuCoin::query_oco(const Symbol& symbol, std::string_view oco_id) {
  RR_TRY_STATUS(route_to({MarketKind::Spot}));
  RR_TRY(json::Value data,
         signed_request(HttpMethod::Get, "/api/v3/oco/order/details/" + percent_encode(oco_id), "", ""));
  RR_TRY(RawOcoOrder raw, json::read<RawOcoOrder>(data));
  std::optional<Order> placed;
  if (const RawOcoLeg* leg = raw.status == "TRIGGERED" ? fired_leg(raw) : nullptr) {
    // A fired leg rests in the book under its own id.
    Result<Order> order = query_plain(symbol, leg->id);
    if (order.ok()) {
      placed = std::move(*order);
    } else if (!not_found(order.error())) {
      return std::move(order).error();
    }
  }
  return order_from_oco(symbol, raw, placed ? &*placed : nullptr);
}

Result<std::vector<Order>> KuCoin::oco_open_orders(const std::optional<Symbol>& symbol,
                                                   std::set<std::string, std::less<>>& legs) {
  return order_pages<OcoPage>(
      *this, "/api/v3/oco/orders", symbol_filter(symbol),
      [](const RawOcoOrder& row) -> const std::string& { return row.order_id; },
      [&](const RawOcoOrder& row) -> Result<std::optional<Order>> {
        if (row.status != "NEW") return std::optional<Order>();
        // The list names the pair only; its details give the legs.
        RR_TRY(json::Value data,
               signed_request(HttpMethod::Get, "/api/v3/oco/order/details/" + percent_encode(row.order_id), "", ""));
        RR_TRY(RawOcoOrder pair, json::read<RawOcoOrder>(data));
        for (const RawOcoLeg& leg : pair.orders) legs.insert(leg.id);
        // Fired or ended since the list was read: no longer waiting.
        if (pair.status != "NEW") return std::optional<Order>();
        RR_TRY(Order order, order_from_oco(row_symbol(symbol, pair.symbol), pair, nullptr));
        return std::optional<Order>(std::move(order));
      },
      kOcoPageSize, /*number_first_page=*/true);
}

Result<std::vector<Order>> KuCoin::stop_open_orders(const std::optional<Symbol>& symbol) {
  if (futures()) {
    return order_pages<OrderPage>(*this, "/api/v1/stopOrders", symbol_filter(symbol), row_id, [&](const RawOrder& raw) {
      Result<Order> order = order_from_raw(row_symbol(symbol, raw.symbol), raw);
      if (order.ok()) {
        as_trigger(*order);
        order->status = OrderStatus::New;
      }
      return order;
    });
  }
  return order_pages<StopOrderPage>(
      *this, "/api/v1/stop-order", symbol_filter(symbol), row_id,
      [&](const RawStopOrder& raw) { return order_from_stop_row(row_symbol(symbol, raw.symbol), raw); });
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
  // Spot funds sit in the trading account or the high-frequency one (the
  // one the spot order endpoints trade from): one row per coin, both added.
  RR_TRY(json::Value data, signed_request(HttpMethod::Get, "/api/v1/accounts", "", ""));
  RR_TRY(std::vector<RawAccount> rows, json::read<std::vector<RawAccount>>(data));
  for (RawAccount& row : rows) {
    if (row.type != "trade" && row.type != "trade_hf") continue;
    RR_TRY(Decimal free, read_lenient_decimal(row.available));
    RR_TRY(Decimal locked, read_lenient_decimal(row.holds));
    auto same = std::find_if(balances.begin(), balances.end(),
                             [&](const Balance& balance) { return balance.asset == row.currency; });
    if (same == balances.end()) {
      Balance balance;
      balance.asset = std::move(row.currency);
      balance.free = free;
      balance.locked = locked;
      balances.push_back(std::move(balance));
      continue;
    }
    std::optional<Decimal> total_free = same->free.checked_add(free);
    std::optional<Decimal> total_locked = same->locked.checked_add(locked);
    if (!total_free || !total_locked) return ExchangeError::deserialization("balance out of range");
    same->free = *total_free;
    same->locked = *total_locked;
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
