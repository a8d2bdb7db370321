// Kraken private streams: spot v2 and Kraken Futures on the Unified
// WebSocket, both with a token of the spot REST API; the private message
// readers; revival after a drop.
#include <fmt/format.h>

#include <algorithm>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

constexpr int64_t kDefaultTokenLifetimeMs = 900000;

// A text that carried a key, a token or a signature, wiped once used.
struct WipedText {
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string t) : text(std::move(t)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { secure_zero(text.data(), text.size()); }
};

// Template messages: the members keep this order; tokens, keys and challenges
// are escaped.
// Kraken Futures' channels name the derivatives asset class.
std::string spot_private_subscription(std::string_view channel, bool derivatives, std::string_view token,
                                      std::string_view snapshot) {
  std::string text = R"({"method":"subscribe","params":{"channel":)";
  json::quote_to(text, channel);
  if (derivatives) text += R"(,"asset_class":"derivatives")";
  text += R"(,"token":)";
  json::quote_to(text, token);
  text += ",\"";
  text += snapshot;
  text += "\":true}}";
  return text;
}

bool is_false(const json::Loose& value) { return value.kind == json::Loose::Kind::Bool && value.text == "false"; }
bool is_true(const json::Loose& value) { return value.kind == json::Loose::Kind::Bool && value.text == "true"; }

ExchangeError refused(const json::Loose& text, std::string_view fallback) {
  return ExchangeError::authentication_failed(std::string(text.is_string() ? std::string_view(text.text) : fallback));
}

OrderStatus execution_status(const RawV2Execution& entry, const Order& order, OrderStatus known) {
  if (entry.order_status.is_string()) {
    const std::string_view status = entry.order_status.text;
    if (status == "partially_filled") return OrderStatus::PartiallyFilled;
    if (status == "filled") return OrderStatus::Filled;
    if (status == "canceled" || status == "cancelled") return OrderStatus::Canceled;
    if (status == "expired") return OrderStatus::Expired;
    return OrderStatus::New;
  }
  const std::string_view exec = text_of(entry.exec_type);
  if (exec == "filled") return OrderStatus::Filled;
  if (exec == "canceled" || exec == "cancelled") return OrderStatus::Canceled;
  if (exec == "expired") return OrderStatus::Expired;
  if (exec == "new" || exec == "pending_new") return OrderStatus::New;
  if (exec == "trade")
    return order.quantity.is_positive() && order.filled_quantity >= order.quantity ? OrderStatus::Filled
                                                                                   : OrderStatus::PartiallyFilled;
  return known;
}

std::vector<Balance> sorted_by_asset(std::vector<Balance> balances) {
  std::stable_sort(balances.begin(), balances.end(),
                   [](const Balance& a, const Balance& b) { return a.asset < b.asset; });
  return balances;
}

Result<std::vector<Balance>> holding_balances(const Keyed<json::Loose>& holding) {
  std::vector<Balance> balances;
  balances.reserve(holding.size());
  for (const auto& [asset, value] : holding) {
    RR_TRY(Decimal free, json_decimal(value));
    balances.push_back(Balance{common_asset(asset), free, Decimal()});
  }
  return sorted_by_asset(std::move(balances));
}

// PF_XBTUSD and FI_XBTUSD_240628 both name XBTUSD.
Symbol feed_symbol(std::string_view instrument) {
  if (const size_t first = instrument.find('_'); first != std::string_view::npos) instrument.remove_prefix(first + 1);
  return split_symbol(instrument.substr(0, instrument.find('_')));
}

Result<std::vector<Balance>> flex_balances(const Keyed<RawFlexCurrency>& currencies) {
  std::vector<Balance> balances;
  balances.reserve(currencies.size());
  for (const auto& [asset, entry] : currencies) {
    RR_TRY(Balance balance, flex_balance_from_raw(asset, entry));
    balances.push_back(std::move(balance));
  }
  return sorted_by_asset(std::move(balances));
}

}  // namespace

// ---- private readers ---------------------------------------------------------------

Result<std::optional<Order>> execution_from_raw(const RawV2Execution& entry, OrderMemory& orders) {
  if (!entry.order_id.is_string() || entry.order_id.text.empty())
    return ExchangeError::deserialization("missing order_id");
  // Status-only updates and fills leave out what did not change.
  const Order* known = orders.find(entry.order_id.text);
  Order order = known != nullptr ? *known : Order{};
  const OrderStatus known_status = known != nullptr ? known->status : OrderStatus::New;
  order.id = entry.order_id.text;
  if (entry.side.is_string()) {
    RR_TRY(order.side, side_from_text(entry.side.text));
  } else if (known == nullptr) {
    return std::optional<Order>();
  }
  if (entry.order_type.is_string()) {
    RR_TRY(order.order_type, order_type_from_text(entry.order_type.text));
  } else if (known == nullptr) {
    return std::optional<Order>();
  }
  if (given(entry.symbol) || known == nullptr) {
    RR_TRY(order.symbol, split_ws_symbol(entry.symbol));
  }
  if (given(entry.order_qty)) {
    RR_TRY(order.quantity, json_decimal(entry.order_qty));
  } else if (known == nullptr) {
    return std::optional<Order>();  // an order of unknown size is not reported as size 0
  }
  if (given(entry.cum_qty)) {
    RR_TRY(order.filled_quantity, json_decimal(entry.cum_qty));
  } else if (given(entry.last_qty) && text_of(entry.exec_type) == "trade") {
    RR_TRY(Decimal fill, json_decimal(entry.last_qty));
    std::optional<Decimal> sum = order.filled_quantity.checked_add(fill);
    if (!sum) return ExchangeError::deserialization("filled quantity overflows a decimal");
    order.filled_quantity = *sum;
  }
  if (given(entry.limit_price)) {
    RR_TRY(order.price, positive_decimal(entry.limit_price));
  }
  if (given(entry.avg_price)) {
    RR_TRY(order.average_price, positive_decimal(entry.avg_price));
  }
  if (!text_of(entry.cl_ord_id).empty()) order.client_order_id = entry.cl_ord_id.text;
  order.status = execution_status(entry, order, known_status);
  orders.remember(order);
  return std::optional<Order>(std::move(order));
}

Result<Order> feed_order_from_raw(const RawFeedOrder& record, OrderStatus status) {
  Order order;
  const std::optional<int64_t> direction = integer_of(record.direction);
  if (!direction || (*direction != 0 && *direction != 1))
    return ExchangeError::deserialization("missing order direction");
  order.side = *direction == 0 ? Side::Buy : Side::Sell;
  RR_TRY(order.quantity, decimal_or_zero(record.qty));
  RR_TRY(order.filled_quantity, decimal_or_zero(record.filled));
  RR_TRY(order.price, positive_decimal(record.limit_price));
  order.id = std::string(text_of(record.order_id));
  if (order.id.empty()) return toolkit::missing_order_id();
  if (!text_of(record.cli_ord_id).empty()) order.client_order_id = std::string(text_of(record.cli_ord_id));
  order.symbol = feed_symbol(text_of(record.instrument));
  order.order_type = futures_order_type_from_text(text_of(record.type), order.price.has_value());
  order.status =
      status == OrderStatus::New && order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : status;
  return order;
}

OrderStatus removal_status_from_text(std::string_view reason) {
  if (reason.find("full_fill") != std::string_view::npos) return OrderStatus::Filled;
  if (reason.find("expired") != std::string_view::npos) return OrderStatus::Expired;
  if (reason.find("failed") != std::string_view::npos || reason.find("not_enough_margin") != std::string_view::npos)
    return OrderStatus::Rejected;
  return OrderStatus::Canceled;
}

Result<FuturesFill> futures_fill_from_raw(const RawFuturesFill& record) {
  FuturesFill fill;
  fill.fill_id = std::string(text_of(record.fill_id));
  if (fill.fill_id.empty()) return ExchangeError::deserialization("missing fill_id");
  fill.order_id = std::string(text_of(record.order_id));
  if (fill.order_id.empty()) return toolkit::missing_order_id();
  fill.client_order_id = std::string(text_of(record.cli_ord_id));
  if (is_true(record.buy)) {
    fill.side = Side::Buy;
  } else if (is_false(record.buy)) {
    fill.side = Side::Sell;
  } else {
    return ExchangeError::deserialization("missing fill side");
  }
  fill.symbol = feed_symbol(text_of(record.instrument));
  // The feed names the order's type ("lmt", "ioc", "mkt", "stop", ...) but
  // not its limit price; an "ioc" order has one.
  const std::string_view type = text_of(record.order_type);
  fill.order_type = type == "ioc" ? OrderType::Limit : futures_order_type_from_text(type, false);
  RR_TRY(fill.price, json_decimal_field(record.price, "price"));
  RR_TRY(fill.quantity, json_decimal_field(record.qty, "qty"));
  RR_TRY(fill.remaining, decimal_or_zero(record.remaining_order_qty));
  fill.time = integer_of(record.time).value_or(0);
  return fill;
}

std::optional<Order> order_after_fill(const FuturesFill& fill, OrderMemory& orders) {
  if (orders.finished(fill.order_id)) return std::nullopt;
  const Order* known = orders.find(fill.order_id);
  Order order;
  if (known != nullptr) {
    order = *known;
    // What is left says what has filled; a size that does not hold it counts the fills.
    std::optional<Decimal> filled = order.quantity.checked_sub(fill.remaining);
    if (!filled || filled->is_negative()) filled = order.filled_quantity.checked_add(fill.quantity);
    if (!filled) return std::nullopt;
    if (order.filled_quantity.is_zero()) order.average_price = fill.price;
    order.filled_quantity = *filled;
  } else {
    std::optional<Decimal> size = fill.quantity.checked_add(fill.remaining);
    if (!size) return std::nullopt;
    order.id = fill.order_id;
    if (!fill.client_order_id.empty()) order.client_order_id = fill.client_order_id;
    order.symbol = fill.symbol;
    order.side = fill.side;
    order.order_type = fill.order_type;
    order.quantity = *size;
    order.filled_quantity = fill.quantity;
    order.average_price = fill.price;
  }
  order.status = fill.remaining.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::Filled;
  orders.remember(order);
  return order;
}

std::vector<Event> parse_private_futures_message(std::string_view text, OrderMemory& orders) {
  std::vector<Event> events;
  json::Message message(text);
  Result<std::optional<std::string_view>> feed_text = message.text("feed");
  if (!feed_text.ok() || !feed_text->has_value()) return events;
  const std::string feed(**feed_text);
  if (feed != "balances" && feed != "balances_snapshot" && feed != "open_orders" && feed != "open_orders_snapshot" &&
      feed != "fills" && feed != "fills_snapshot")
    return events;
  Result<RawFuturesPrivate> read = message.read<RawFuturesPrivate>();
  if (!read.ok()) return events;
  const RawFuturesPrivate& m = *read;
  if (feed == "balances" || feed == "balances_snapshot") {
    // Multi-collateral accounts report their wallet under flex_futures.
    Result<std::vector<Balance>> balances = ExchangeError::deserialization("no balances");
    if (m.flex_futures && m.flex_futures->currencies)
      balances = flex_balances(*m.flex_futures->currencies);
    else if (m.holding)
      balances = holding_balances(*m.holding);
    if (balances.ok()) events.emplace_back(std::move(balances).value());
  } else if (feed == "open_orders") {
    const bool removed = is_true(m.is_cancel);
    const OrderStatus status = removed ? removal_status_from_text(text_of(m.reason)) : OrderStatus::New;
    if (m.order) {
      Result<Order> order = feed_order_from_raw(*m.order, status);
      if (!order.ok()) return events;
      // A resting order that took a fill stays open, partly filled.
      if (!removed && text_of(m.reason) == "partial_fill") order->status = OrderStatus::PartiallyFilled;
      orders.remember(*order);
      events.emplace_back(std::move(order).value());
    } else if (removed && m.order_id.is_string()) {
      // A removal names the order only: the rest is what was known of it.
      const Order* known = orders.find(m.order_id.text);
      if (known == nullptr) return events;
      Order order = *known;
      order.status = status;
      if (status == OrderStatus::Filled) order.filled_quantity = order.quantity;
      orders.remember(order);  // done: forgotten, and its late fills with it
      events.emplace_back(std::move(order));
    }
  } else if (feed == "open_orders_snapshot") {
    if (!m.orders) return events;
    std::vector<Order> read_orders;
    for (const RawFeedOrder& record : *m.orders) {
      Result<Order> order = feed_order_from_raw(record, OrderStatus::New);
      if (!order.ok()) return events;
      read_orders.push_back(std::move(order).value());
    }
    for (Order& order : read_orders) {
      orders.remember(order);
      events.emplace_back(std::move(order));
    }
  } else if (feed == "fills" || feed == "fills_snapshot") {
    // Every fill reads, or none counts; then oldest first, each fill once.
    if (!m.fills) return events;
    std::vector<FuturesFill> fills;
    fills.reserve(m.fills->size());
    for (const RawFuturesFill& record : *m.fills) {
      Result<FuturesFill> fill = futures_fill_from_raw(record);
      if (!fill.ok()) return events;
      fills.push_back(std::move(fill).value());
    }
    std::stable_sort(fills.begin(), fills.end(),
                     [](const FuturesFill& a, const FuturesFill& b) { return a.time < b.time; });
    for (const FuturesFill& fill : fills) {
      if (!orders.first_fill(fill.fill_id)) continue;
      if (std::optional<Order> order = order_after_fill(fill, orders)) events.emplace_back(std::move(*order));
    }
  }
  return events;
}

// ---- subscribing -------------------------------------------------------------------

Result<std::string> Kraken::fetch_ws_token(int64_t* lifetime_ms) {
  Result<json::Value> fetched = signed_request("/0/private/GetWebSocketsToken", {});
  if (!fetched.ok() && futures_ && fetched.error().kind == ErrorKind::AuthenticationFailed)
    // A Kraken Futures (Derivatives) key has no place at the spot REST API.
    return ExchangeError::authentication_failed(
        "Kraken's Unified API needs a Kraken API key with WebSocket access (a Derivatives API key is not "
        "accepted): " +
        fetched.error().message);
  RR_TRY(json::Value result, std::move(fetched));
  json::Object* members = result.as_object();
  auto token = members != nullptr ? members->find("token") : json::Object::iterator();
  if (members == nullptr || token == members->end() || !token->second.is_string())
    return ExchangeError::deserialization("missing WebSockets token");
  std::string out = std::move(*token->second.as_string());
  state_.secrets.keep_token(out);
  const std::optional<int64_t> expires = result.get("expires") ? result.get("expires")->to_i64() : std::nullopt;
  *lifetime_ms = expires && *expires > 0 && *expires < int64_t(1) << 40 ? *expires * 1000 : kDefaultTokenLifetimeMs;
  return out;
}

namespace {

// Every private subscription answered; a channel's own data may come first
// and shows it subscribed as well. Kraken Futures subscribes executions only.
struct SpotAcknowledgements {
  bool executions = false;
  bool balances = false;

  Result<toolkit::Answer> operator()(std::string_view text, WsConnection& /*connection*/) {
    Result<RawAck> ack = json::read<RawAck>(text);
    if (!ack.ok()) return toolkit::Answer::Other;
    const bool answer = text_of(ack->method) == "subscribe";
    std::string_view channel = text_of(ack->channel);
    if (answer) {
      if (is_false(ack->success)) return refused(ack->error, "subscription refused");
      channel = ack->result ? text_of(ack->result->channel) : std::string_view();
    }
    executions = executions || channel == "executions";
    balances = balances || channel == "balances";
    if (!executions || !balances) return answer ? toolkit::Answer::Taken : toolkit::Answer::Other;
    return answer ? toolkit::Answer::Complete : toolkit::Answer::DataOpens;
  }
};

}  // namespace

Result<toolkit::Opening> Kraken::open_private() {
  RR_TRY(const toolkit::RevivedStream::Opener connect, prepare_private());
  return connect();
}

Result<toolkit::RevivedStream::Opener> Kraken::prepare_private() {
  RR_TRY_STATUS(route_check());
  int64_t lifetime = 0;
  RR_TRY(std::string token_text, fetch_ws_token(&lifetime));
  SecretString token = SecretString::adopt(std::move(token_text));
  return toolkit::RevivedStream::Opener([this, token = std::move(token)] { return connect_private(token); });
}

Result<toolkit::Opening> Kraken::connect_private(const SecretString& token) {
  const WipedText executions(spot_private_subscription("executions", futures_, token.view(), "snap_orders"));
  const WipedText balances(spot_private_subscription("balances", false, token.view(), "snapshot"));
  if (!state_.connector) return ExchangeError::not_connected();
  // Kraken Futures' account streams on the Unified WebSocket's private endpoint.
  RR_TRY(std::unique_ptr<WsConnection> connection,
         state_.connector->connect(futures_ ? endpoints_.unified_private : endpoints_.spot_auth_stream));
  if (!connection) return ExchangeError::not_connected();
  RR_TRY_STATUS(connection->send_text(executions.text));
  if (futures_) return toolkit::Opening{std::move(connection), SpotAcknowledgements{.balances = true}};
  RR_TRY_STATUS(connection->send_text(balances.text));
  return toolkit::Opening{std::move(connection), SpotAcknowledgements{}};
}

Status Kraken::subscribe_user_data() {
  return private_.open([this] { return open_private(); }, reply_wait_, state_.steady());
}

Status Kraken::keepalive_user_data() {
  if (!private_.connected()) return {};
  return private_.connection()->send_text(keepalive().ping());
}

}  // namespace rr::kraken
