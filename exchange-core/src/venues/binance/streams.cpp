// Binance market streams, polling, and the parsers of every stream message.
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

using toolkit::required_decimal;
using toolkit::required_text;

Result<TradePrint> read_trade(const RawTradeEvent& raw, const toolkit::StreamSymbols& symbols) {
  TradePrint print;
  print.aggressor = raw.buyer_is_maker.value.value_or(false) ? Side::Sell : Side::Buy;
  RR_TRY(std::string_view venue_symbol, required_text(raw.s, "s"));
  print.symbol = symbols.resolve(venue_symbol);
  RR_TRY(print.price, required_decimal(raw.p, "p"));
  RR_TRY(print.quantity, required_decimal(raw.q, "q"));
  print.timestamp = raw.trade_time.value.value_or(0);
  return print;
}

// A member that spot always sends and the USD-M ticker leaves out: absent
// there, it reads as 0; given, it must read as a decimal.
Result<Decimal> quote_member(const json::Lenient<std::string>& field, std::string_view key, bool futures) {
  if (futures && !field.given) return Decimal();
  return required_decimal(field, key);
}

Result<Ticker> read_ticker(const RawTickerEvent& raw, const toolkit::StreamSymbols& symbols, bool futures) {
  Ticker out;
  RR_TRY(std::string_view venue_symbol, required_text(raw.s, "s"));
  out.symbol = symbols.resolve(venue_symbol);
  RR_TRY(out.last, required_decimal(raw.c, "c"));
  RR_TRY(out.bid, quote_member(raw.b, "b", futures));
  RR_TRY(out.ask, quote_member(raw.a, "a", futures));
  RR_TRY(out.volume, required_decimal(raw.v, "v"));
  out.timestamp = raw.event_time.value.value_or(0);
  return out;
}

Result<BookDelta> read_depth_update(RawDepthEvent& raw, const toolkit::StreamSymbols& symbols) {
  BookDelta delta;
  RR_TRY(std::string_view venue_symbol, required_text(raw.s, "s"));
  delta.symbol = symbols.resolve(venue_symbol);
  delta.first_update_id = raw.first_update_id.value.value_or(0);
  delta.final_update_id = raw.final_update_id.value.value_or(0);
  RR_TRY(delta.bids, depth_levels(std::move(raw.b)));
  RR_TRY(delta.asks, depth_levels(std::move(raw.a)));
  delta.timestamp = raw.event_time.value.value_or(0);
  return delta;
}

// An execution report (spot) or the "o" object of an order update (futures).
Result<Order> read_order_update(const RawOrderReport& raw, bool futures) {
  RR_TRY(std::string_view venue_symbol, required_text(raw.s, "s"));
  Order order;
  RR_TRY(order.filled_quantity, required_decimal(raw.z, "z"));
  if (futures) {
    RR_TRY(std::string_view average_text, required_text(raw.average_price, "ap"));
    Result<Decimal> average = parse_decimal(average_text);
    if (average.ok() && average->is_positive()) order.average_price = *average;
  } else {
    Decimal quote;
    if (raw.cumulative_quote.value) {
      RR_TRY(quote, parse_decimal(*raw.cumulative_quote.value));
    }
    // A quotient beyond the decimal range gives no average price; the rest of
    // the update still counts.
    if (quote.is_positive() && order.filled_quantity.is_positive())
      order.average_price = quote.checked_div(order.filled_quantity);
  }
  RR_TRY(Decimal price, required_decimal(raw.p, "p"));
  if (price.is_positive()) order.price = price;
  if (!raw.order_id.value) return ExchangeError::deserialization("missing order id 'i'");
  order.id = std::to_string(*raw.order_id.value);
  if (raw.c.value && !raw.c.value->empty()) order.client_order_id = *raw.c.value;
  RR_TRY(std::string_view side, required_text(raw.side, "S"));
  RR_TRY(order.side, side_from_text(side));
  RR_TRY(std::string_view type, required_text(raw.type, "o"));
  // Futures reports name the futures order types (STOP_MARKET, STOP, ...).
  RR_TRY(order.order_type, order_type_from_text(type, futures ? MarketKind::UsdMFutures : MarketKind::Spot));
  RR_TRY(std::string_view status, required_text(raw.status, "X"));
  RR_TRY(order.status, status_from_text(status));
  RR_TRY(order.quantity, required_decimal(raw.q, "q"));
  order.symbol = split_symbol(venue_symbol);
  return order;
}

// The "o" object of an ALGO_UPDATE: the conditional order under the id the
// caller holds for it, with what its triggered order executed so far.
Result<Order> read_algo_update(const RawAlgoReport& raw) {
  RR_TRY(std::string_view venue_symbol, required_text(raw.s, "s"));
  if (!raw.aid.value) return ExchangeError::deserialization("missing algo id 'aid'");
  Order order;
  order.id = std::to_string(*raw.aid.value);
  if (raw.caid.value && !raw.caid.value->empty()) order.client_order_id = *raw.caid.value;
  RR_TRY(std::string_view side, required_text(raw.side, "S"));
  RR_TRY(order.side, side_from_text(side));
  RR_TRY(std::string_view type_text, required_text(raw.o, "o"));
  RR_TRY(OrderType type, order_type_from_text(type_text, MarketKind::UsdMFutures));
  RR_TRY(order.quantity, required_decimal(raw.q, "q"));
  // aq and ap are sent once the order reached the matching engine.
  std::optional<Decimal> executed;
  if (raw.aq.value) {
    RR_TRY(executed, parse_decimal(*raw.aq.value));
  }
  RR_TRY(std::string_view status, required_text(raw.status, "X"));
  RR_TRY(order.status, algo_status_from_text(status, order.quantity, executed));
  order.filled_quantity = executed.value_or(Decimal());
  if (raw.ap.value) order.average_price = toolkit::positive_decimal(*raw.ap.value);
  if (raw.p.value) order.price = toolkit::positive_decimal(*raw.p.value);
  order.symbol = split_symbol(venue_symbol);
  toolkit::mark_trigger(order, type == OrderType::StopLimit);
  return order;
}

// The rows of "B"; spot rows carry free "f" and locked "l", futures rows the
// wallet balance "wb" and no locked part.
Result<std::vector<Balance>> read_balances(const RawBalanceRows& raw, bool futures) {
  if (!raw.rows.value) return ExchangeError::deserialization("missing balances 'B'");
  std::vector<Balance> balances;
  balances.reserve(raw.rows.value->size());
  for (const json::Lenient<RawBalanceRow>& row : *raw.rows.value) {
    Balance balance;
    if (!futures) {
      RR_TRY(balance.locked, required_decimal(row.value->l, "l"));
    }
    RR_TRY(std::string_view asset, required_text(row.value->a, "a"));
    balance.asset = std::string(asset);
    if (futures) {
      RR_TRY(balance.free, required_decimal(row.value->wb, "wb"));
    } else {
      RR_TRY(balance.free, required_decimal(row.value->f, "f"));
    }
    balances.push_back(std::move(balance));
  }
  return balances;
}

// The event is built where the result holds it: a record moves once.
template <class T>
Result<std::optional<Event>> as_event(Result<T> record) {
  if (!record.ok()) return std::move(record).error();
  Result<std::optional<Event>> out(std::in_place);
  out.value().emplace(std::in_place_type<T>, std::move(record).value());
  return out;
}

}  // namespace

// ---- market streams ----------------------------------------------------------------

StreamRoute futures_route(std::string_view stream) {
  // The venue puts the book streams (diff and partial depth, book tickers)
  // on /public and the rest of its market data on /market.
  if (stream.starts_with("depth") || stream == "bookTicker") return StreamRoute::Public;
  return StreamRoute::Market;
}

std::string_view route_path(StreamRoute route) { return route == StreamRoute::Public ? "/public" : "/market"; }

std::string Binance::stream_url(StreamRoute route) const {
  if (!state_.futures()) return endpoints_.stream_base;
  return endpoints_.stream_base + std::string(route_path(route)) + "/ws";
}

// USD-M futures publish their trades as the aggregate trade stream only.
Status Binance::subscribe_trades(const Symbol& symbol) {
  return subscribe(symbol, state_.futures() ? "aggTrade" : "trade");
}
Status Binance::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "depth"); }
Status Binance::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "ticker"); }

Status Binance::subscribe(const Symbol& symbol, std::string_view stream) {
  RR_TRY_STATUS(state_.route_check());
  const std::string venue_symbol = toolkit::joined_symbol(symbol);
  const std::string stream_text = lower_ascii(venue_symbol) + "@" + std::string(stream);
  const StreamRoute route = futures_route(stream);
  // Spot has one market stream; its public stream holds it.
  toolkit::ReplayedStream& target =
      state_.futures() && route == StreamRoute::Market ? market_route_ : streams_.public_stream();
  return streams_.subscribe(target, state_.connector.get(), stream_url(route), state_.steady(), venue_symbol, symbol,
                            [&](uint64_t id) { return subscribe_message(stream_text, id); });
}

std::vector<Event> Binance::poll_events() {
  const toolkit::StreamSymbols& symbols = streams_.symbols();
  const MarketKind market = state_.market;
  auto on_message = [&symbols, market](std::string_view text, std::vector<Event>& events) {
    Result<std::optional<Event>> parsed = parse_stream_message(text, symbols, market);
    if (parsed.ok() && parsed->has_value()) events.push_back(std::move(**parsed));
  };
  auto on_account = [this](std::string_view text, std::vector<Event>& events) {
    Result<AccountMessage> parsed = parse_account_message(text, account_subscription_.value_or(0));
    if (!parsed.ok()) return;
    if (parsed->event) events.push_back(std::move(*parsed->event));
    // A subscription the venue ended is revived like a dropped connection.
    if (WsConnection* connection = streams_.private_stream().connection(); parsed->ended && connection != nullptr)
      connection->close();
  };
  auto on_listen_key = [this](std::string_view text, std::vector<Event>& events) {
    Result<AccountMessage> parsed = parse_listen_key_message(text);
    if (!parsed.ok()) return;
    if (parsed->event) events.push_back(std::move(*parsed->event));
    // An expired key's stream stays open and silent: it is dropped and
    // revived with a new key.
    if (WsConnection* connection = streams_.private_stream().connection(); parsed->ended && connection != nullptr)
      connection->close();
  };
  const int64_t now = state_.steady();
  ws_api_.keep_alive(keepalive(), now);
  const toolkit::StreamSupervisor::PollHooks hooks{
      .on_public = on_message,
      .on_private = state_.futures() ? toolkit::MessageHandler(on_listen_key) : toolkit::MessageHandler(on_account),
      // A futures revival's listen key is fetched off the caller's thread.
      .open_private = state_.futures() ? toolkit::RevivedStream::Opener()
                                       : toolkit::RevivedStream::Opener([this] { return open_user_data(); }),
      .prepare_private = state_.futures() ? toolkit::RevivedStream::Preparer([this] { return prepare_listen_key(); })
                                          : toolkit::RevivedStream::Preparer(),
      .fetches = &state_.fetches,
      .public_keepalive = keepalive(),
      .private_keepalive = keepalive(),
      .answer_timeout_ms = reply_wait_.timeout.count()};
  if (!state_.futures()) return streams_.poll(state_.connector.get(), endpoints_.stream_base, hooks, now);
  // The /market route first, then the /public route and the account stream,
  // then the /market route's recovery.
  std::vector<Event> events;
  market_route_.drain(on_message, events);
  std::vector<Event> rest = streams_.poll(state_.connector.get(), stream_url(StreamRoute::Public), hooks, now);
  events.insert(events.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  market_route_.recover(state_.connector.get(), stream_url(StreamRoute::Market), keepalive(), now, events);
  return events;
}

// ---- the parser --------------------------------------------------------------------

namespace {

// The event's kind, and `wrapper` the member that holds the event (empty:
// the whole message). Told by the leading members where they tell, so that
// the record's read is the one pass over the message. A combined stream
// wraps the event as {"stream":..,"data":{...}}.
Result<std::optional<std::string_view>> event_kind(json::Message& message, std::string_view& wrapper) {
  wrapper = {};
  if (std::optional<std::string_view> kind = message.peek_text("e")) return kind;
  if (std::optional<std::string_view> kind = message.peek_text("data", "e")) {
    wrapper = "data";
    return kind;
  }
  RR_TRY(const bool wrapped, message.has("data"));
  if (wrapped) wrapper = "data";
  return wrapped ? message.text(wrapper, "e") : message.text("e");
}

// The event of kind `kind` of the payload that is the whole message, or the member `wrapper` of it.
Result<std::optional<Event>> parse_payload(json::Message& message, std::string_view wrapper,
                                           const std::optional<std::string_view>& kind,
                                           const toolkit::StreamSymbols& symbols, MarketKind market) {
  if (!kind) return std::optional<Event>();
  // Each record is read into a local where it stays.
  auto payload = [&](auto& out) {
    return wrapper.empty() ? message.read_to(out) : message.read_member_to(wrapper, out);
  };

  // A USD-M aggregate trade carries the members of a trade under the same keys.
  if (*kind == "trade" || *kind == "aggTrade") {
    RawTradeEvent raw{};
    RR_TRY_STATUS(payload(raw));
    return as_event(read_trade(raw, symbols));
  }
  if (*kind == "24hrTicker") {
    RawTickerEvent raw{};
    RR_TRY_STATUS(payload(raw));
    return as_event(read_ticker(raw, symbols, market == MarketKind::UsdMFutures));
  }
  if (*kind == "depthUpdate") {
    RawDepthEvent raw{};
    RR_TRY_STATUS(payload(raw));
    return as_event(read_depth_update(raw, symbols));
  }
  if (*kind == "executionReport") {
    RawOrderReport raw{};
    RR_TRY_STATUS(payload(raw));
    return as_event(read_order_update(raw, false));
  }
  if (*kind == "ORDER_TRADE_UPDATE") {
    RawOrderTradeUpdate raw{};
    RR_TRY_STATUS(payload(raw));
    if (!raw.o.given) return ExchangeError::deserialization("missing order payload 'o'");
    return as_event(read_order_update(*raw.o.value, true));
  }
  if (*kind == "ALGO_UPDATE") {
    RawAlgoUpdate raw{};
    RR_TRY_STATUS(payload(raw));
    if (!raw.o.value) return ExchangeError::deserialization("missing algo payload 'o'");
    return as_event(read_algo_update(*raw.o.value));
  }
  if (*kind == "outboundAccountPosition") {
    RawBalanceRows raw{};
    RR_TRY_STATUS(payload(raw));
    return as_event(read_balances(raw, false));
  }
  if (*kind == "ACCOUNT_UPDATE") {
    RawAccountUpdate raw{};
    RR_TRY_STATUS(payload(raw));
    if (!raw.a.given) return ExchangeError::deserialization("missing account payload 'a'");
    return as_event(read_balances(*raw.a.value, true));
  }
  return std::optional<Event>();
}

// Account events name their pairs themselves.
const toolkit::StreamSymbols& no_symbols() {
  static const toolkit::StreamSymbols kNone;
  return kNone;
}

}  // namespace

Result<std::optional<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                  MarketKind market) {
  json::Message message(text);
  std::string_view wrapper;
  RR_TRY(const std::optional<std::string_view> kind, event_kind(message, wrapper));
  return parse_payload(message, wrapper, kind, symbols, market);
}

Result<AccountMessage> parse_listen_key_message(std::string_view text) {
  json::Message message(text);
  std::string_view wrapper;
  RR_TRY(const std::optional<std::string_view> kind, event_kind(message, wrapper));
  // "No more user data event will be updated after this event received until
  // a new valid listenKey used."
  if (kind && *kind == "listenKeyExpired") return AccountMessage{std::nullopt, true};
  RR_TRY(std::optional<Event> event, parse_payload(message, wrapper, kind, no_symbols(), MarketKind::UsdMFutures));
  return AccountMessage{std::move(event), false};
}

Result<AccountMessage> parse_account_message(std::string_view text, int64_t subscription_id) {
  json::Message message(text);
  // Replies to requests carry no event.
  RR_TRY(const bool has_event, message.has("event"));
  if (!has_event) return AccountMessage();
  // Events name their subscription; the connection's own notices do not.
  RR_TRY(const bool named, message.has("subscriptionId"));
  bool ours = true;
  if (named) {
    RR_TRY(const json::Lenient<int64_t> id, message.read_member<json::Lenient<int64_t>>("subscriptionId"));
    ours = id.value == subscription_id;
  }
  RR_TRY(const std::optional<std::string_view> kind, message.text("event", "e"));
  if (!kind) return AccountMessage();
  // The venue is about to close the connection and asks for a new one now.
  if (*kind == "serverShutdown") return AccountMessage{std::nullopt, true};
  if (!ours) return AccountMessage();
  if (*kind == "eventStreamTerminated") return AccountMessage{std::nullopt, true};
  RR_TRY(std::optional<Event> event, parse_payload(message, "event", kind, no_symbols(), MarketKind::Spot));
  return AccountMessage{std::move(event), false};
}

}  // namespace rr::binance
