// Binance market streams and the one parser of both stream connections.
#include <fmt/format.h>

#include "venues/binance/binance.hpp"

namespace rr::binance {

namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// A template message, so the members keep this order; the stream name carries
// caller text and is escaped.
std::string subscribe_message(std::string_view stream, uint64_t id) {
  std::string message = R"({"method":"SUBSCRIBE","params":[)";
  json::quote_to(message, stream);
  message += "],\"id\":";
  message += std::to_string(id);
  message += '}';
  return message;
}

Result<std::string_view> required_string_field(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  if (text == nullptr) return ExchangeError::deserialization(fmt::format("missing string field {}", debug_str(key)));
  return std::string_view(*text);
}

Result<Decimal> required_decimal(const json::Value& object, std::string_view key) {
  RR_TRY(std::string_view text, required_string_field(object, key));
  return parse_decimal(text);
}

// Venue milliseconds: a JSON integer that fits, else 0.
int64_t timestamp_or_zero(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr || !member->is_integer()) return 0;
  return member->to_i64().value_or(0);
}

uint64_t update_id_or_zero(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr || !member->is_integer()) return 0;
  return member->to_u64().value_or(0);
}

Side aggressor(const json::Value& object) {
  const json::Value* member = object.get("m");
  const bool* buyer_is_maker = member != nullptr ? member->as_bool() : nullptr;
  return buyer_is_maker != nullptr && *buyer_is_maker ? Side::Sell : Side::Buy;
}

Result<std::vector<BookLevel>> depth_levels(const json::Value* levels) {
  const json::Array* array = levels != nullptr ? levels->as_array() : nullptr;
  if (array == nullptr) return ExchangeError::deserialization("missing depth levels");
  return read_book_levels(*array);
}

Result<std::vector<Balance>> balance_list(const json::Value& object, std::string_view free_key,
                                          std::optional<std::string_view> locked_key) {
  const json::Value* rows = object.get("B");
  const json::Array* array = rows != nullptr ? rows->as_array() : nullptr;
  if (array == nullptr) return ExchangeError::deserialization("missing balances 'B'");
  std::vector<Balance> balances;
  balances.reserve(array->size());
  for (const json::Value& row : *array) {
    Balance balance;
    if (locked_key) {
      RR_TRY(balance.locked, required_decimal(row, *locked_key));
    }
    RR_TRY(std::string_view asset, required_string_field(row, "a"));
    balance.asset = std::string(asset);
    RR_TRY(balance.free, required_decimal(row, free_key));
    balances.push_back(std::move(balance));
  }
  return balances;
}

Result<Order> order_from_report(const json::Value& payload, Symbol symbol, bool futures) {
  Order order;
  RR_TRY(order.filled_quantity, required_decimal(payload, "z"));
  if (futures) {
    RR_TRY(std::string_view average_text, required_string_field(payload, "ap"));
    Result<Decimal> average = parse_decimal(average_text);
    if (average.ok() && average->is_positive()) order.average_price = *average;
  } else {
    Decimal quote;
    if (const json::Value* member = payload.get("Z"); member != nullptr && member->is_string()) {
      RR_TRY(quote, parse_decimal(*member->as_string()));
    }
    // A quotient beyond the decimal range gives no average price; the rest of
    // the update still counts.
    if (quote.is_positive() && order.filled_quantity.is_positive())
      order.average_price = quote.checked_div(order.filled_quantity);
  }
  RR_TRY(Decimal price, required_decimal(payload, "p"));
  if (price.is_positive()) order.price = price;
  const json::Value* id = payload.get("i");
  std::optional<int64_t> id_value = id != nullptr && id->is_integer() ? id->to_i64() : std::nullopt;
  if (!id_value) return ExchangeError::deserialization("missing order id 'i'");
  order.id = std::to_string(*id_value);
  if (const json::Value* client = payload.get("c"); client != nullptr && client->is_string() &&
                                                     !client->as_string()->empty())
    order.client_order_id = *client->as_string();
  RR_TRY(std::string_view side, required_string_field(payload, "S"));
  RR_TRY(order.side, side_from_text(side));
  RR_TRY(std::string_view type, required_string_field(payload, "o"));
  // Futures reports name the futures order types (STOP_MARKET, STOP, ...).
  RR_TRY(order.order_type, order_type_from_text(type, futures ? MarketKind::UsdMFutures : MarketKind::Spot));
  RR_TRY(std::string_view status, required_string_field(payload, "X"));
  RR_TRY(order.status, status_from_text(status));
  RR_TRY(order.quantity, required_decimal(payload, "q"));
  order.symbol = std::move(symbol);
  return order;
}

Result<TradePrint> read_trade(const json::Value& payload, const toolkit::StreamSymbols& symbols) {
  TradePrint print;
  print.aggressor = aggressor(payload);
  RR_TRY(std::string_view venue_symbol, required_string_field(payload, "s"));
  print.symbol = symbols.resolve(venue_symbol);
  RR_TRY(print.price, required_decimal(payload, "p"));
  RR_TRY(print.quantity, required_decimal(payload, "q"));
  print.timestamp = timestamp_or_zero(payload, "T");
  return print;
}

Result<Ticker> read_ticker(const json::Value& payload, const toolkit::StreamSymbols& symbols) {
  Ticker out;
  RR_TRY(std::string_view venue_symbol, required_string_field(payload, "s"));
  out.symbol = symbols.resolve(venue_symbol);
  RR_TRY(out.last, required_decimal(payload, "c"));
  RR_TRY(out.bid, required_decimal(payload, "b"));
  RR_TRY(out.ask, required_decimal(payload, "a"));
  RR_TRY(out.volume, required_decimal(payload, "v"));
  out.timestamp = timestamp_or_zero(payload, "E");
  return out;
}

Result<BookDelta> read_depth_update(const json::Value& payload, const toolkit::StreamSymbols& symbols) {
  BookDelta delta;
  RR_TRY(std::string_view venue_symbol, required_string_field(payload, "s"));
  delta.symbol = symbols.resolve(venue_symbol);
  delta.first_update_id = update_id_or_zero(payload, "U");
  delta.final_update_id = update_id_or_zero(payload, "u");
  RR_TRY(delta.bids, depth_levels(payload.get("b")));
  RR_TRY(delta.asks, depth_levels(payload.get("a")));
  delta.timestamp = timestamp_or_zero(payload, "E");
  return delta;
}

Result<Order> read_order_update(const json::Value& payload, bool futures) {
  RR_TRY(std::string_view venue_symbol, required_string_field(payload, "s"));
  return order_from_report(payload, split_symbol(venue_symbol), futures);
}

template <class T>
Result<std::optional<Event>> as_event(Result<T> record) {
  if (!record.ok()) return std::move(record).error();
  return std::optional<Event>(Event(std::move(record).value()));
}

}  // namespace

// ---- market streams ----------------------------------------------------------------

Status Binance::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "trade"); }
Status Binance::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "depth"); }
Status Binance::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "ticker"); }

Status Binance::subscribe(const Symbol& symbol, std::string_view stream) {
  RR_TRY_STATUS(state_.route_check());
  const std::string venue_symbol = toolkit::joined_symbol(symbol);
  const std::string stream_text = lower_ascii(venue_symbol) + "@" + std::string(stream);
  return streams_.subscribe(state_.connector.get(), endpoints_.stream_base, venue_symbol, symbol,
                            [&](uint64_t id) { return subscribe_message(stream_text, id); });
}

std::vector<Event> Binance::poll_events() {
  const toolkit::StreamSymbols& symbols = streams_.symbols();
  auto on_message = [&symbols](std::string_view text, std::vector<Event>& events) {
    Result<std::optional<Event>> parsed = parse_stream_message(text, symbols);
    if (parsed.ok() && parsed->has_value()) events.push_back(std::move(**parsed));
  };
  toolkit::StreamSupervisor::PollHooks hooks{on_message, on_message, [this] { return subscribe_user_data(); }};
  return streams_.poll(state_.connector.get(), endpoints_.stream_base, hooks);
}

// ---- the parser --------------------------------------------------------------------

Result<std::optional<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(json::Value message, json::parse(text));
  const json::Value* data = message.get("data");
  const json::Value& payload = data != nullptr ? *data : message;
  const json::Value* kind_member = payload.get("e");
  const std::string* kind = kind_member != nullptr ? kind_member->as_string() : nullptr;
  if (kind == nullptr) return std::optional<Event>();

  if (*kind == "trade") return as_event(read_trade(payload, symbols));
  if (*kind == "24hrTicker") return as_event(read_ticker(payload, symbols));
  if (*kind == "depthUpdate") return as_event(read_depth_update(payload, symbols));
  if (*kind == "executionReport") return as_event(read_order_update(payload, false));
  if (*kind == "ORDER_TRADE_UPDATE") {
    const json::Value* order = payload.get("o");
    if (order == nullptr) return ExchangeError::deserialization("missing order payload 'o'");
    return as_event(read_order_update(*order, true));
  }
  if (*kind == "outboundAccountPosition") return as_event(balance_list(payload, "f", "l"));
  if (*kind == "ACCOUNT_UPDATE") {
    const json::Value* account = payload.get("a");
    if (account == nullptr) return ExchangeError::deserialization("missing account payload 'a'");
    return as_event(balance_list(*account, "wb", std::nullopt));
  }
  return std::optional<Event>();
}

}  // namespace rr::binance
