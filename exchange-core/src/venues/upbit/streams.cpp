// Upbit's public stream: one connection, one subscribe message that lists
// every subscription, trades, tickers and order books.
#include <fmt/format.h>

#include <algorithm>

#include "venues/upbit/upbit.hpp"

namespace rr::upbit {

namespace {

Result<TradePrint> read_trade(const RawStreamMessage& raw) {
  TradePrint print;
  print.symbol = split_symbol(text_or(raw.code, ""));
  RR_TRY(print.price, field_decimal(raw.trade_price, "trade_price"));
  RR_TRY(print.quantity, field_decimal(raw.trade_volume, "trade_volume"));
  print.aggressor = text_or(raw.ask_bid, "") == "ASK" ? Side::Sell : Side::Buy;
  print.timestamp = integer_or_zero(raw.trade_timestamp);
  return print;
}

Result<Ticker> read_ticker(const RawStreamMessage& raw) {
  Ticker ticker;
  ticker.symbol = split_symbol(text_or(raw.code, ""));
  RR_TRY(ticker.last, field_decimal(raw.trade_price, "trade_price"));
  // The venue's ticker has no best bid or ask.
  ticker.bid = ticker.last;
  ticker.ask = ticker.last;
  RR_TRY(std::optional<Decimal> volume, optional_decimal(raw.acc_trade_volume_24h, "acc_trade_volume_24h"));
  ticker.volume = volume.value_or(Decimal());
  ticker.timestamp = integer_or_zero(raw.trade_timestamp);
  return ticker;
}

Result<OrderBookSnapshot> read_book(const RawStreamMessage& raw) {
  OrderBookSnapshot book;
  book.symbol = split_symbol(text_or(raw.code, ""));
  if (raw.orderbook_units.value.is_array()) {
    RR_TRY(std::vector<RawUnit> units, json::read<std::vector<RawUnit>>(raw.orderbook_units.value));
    book.bids.reserve(units.size());
    book.asks.reserve(units.size());
    for (const RawUnit& unit : units) {
      RR_TRY(Decimal bid_price, field_decimal(unit.bid_price, "bid_price"));
      RR_TRY(Decimal bid_size, field_decimal(unit.bid_size, "bid_size"));
      RR_TRY(Decimal ask_price, field_decimal(unit.ask_price, "ask_price"));
      RR_TRY(Decimal ask_size, field_decimal(unit.ask_size, "ask_size"));
      book.bids.push_back(BookLevel{bid_price, bid_size});
      book.asks.push_back(BookLevel{ask_price, ask_size});
    }
  }
  book.timestamp = integer_or_zero(raw.timestamp);
  return book;
}

template <class T>
Result<std::optional<Event>> as_event(Result<T> record) {
  if (!record.ok()) return std::move(record).error();
  return std::optional<Event>(Event(std::move(record).value()));
}

}  // namespace

Result<std::optional<Event>> parse_stream_message(std::string_view text) {
  RR_TRY(RawStreamMessage raw, json::read<RawStreamMessage>(text));
  // Answers to the keep-alive ping ({"status":"UP"}) and errors carry no type.
  const std::string* type = raw.type.value.as_string();
  if (type == nullptr) return std::optional<Event>();
  if (*type == "trade") return as_event(read_trade(raw));
  if (*type == "ticker") return as_event(read_ticker(raw));
  if (*type == "orderbook") return as_event(read_book(raw));
  return std::optional<Event>();
}

std::string Upbit::subscribe_message(const std::vector<Subscription>& subscriptions, int64_t ticket_ms) {
  // A template: its members keep this order. Codes come from the caller and are escaped.
  std::string message = fmt::format(R"([{{"ticket":"vara-{}"}})", ticket_ms);
  std::vector<std::string_view> types;
  for (const Subscription& s : subscriptions)
    if (std::find(types.begin(), types.end(), s.type) == types.end()) types.push_back(s.type);
  for (std::string_view type : types) {
    message += R"(,{"type":)";
    json::quote_to(message, type);
    message += R"(,"codes":[)";
    bool first = true;
    for (const Subscription& s : subscriptions) {
      if (s.type != type) continue;
      if (!first) message += ',';
      first = false;
      json::quote_to(message, s.code);
    }
    message += "]}";
  }
  message += R"(,{"format":"DEFAULT"}])";
  return message;
}

Status Upbit::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "trade"); }
Status Upbit::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "orderbook"); }
Status Upbit::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "ticker"); }

void Upbit::take_messages(WsConnection& connection, std::vector<Event>& events) {
  toolkit::drain(
      connection,
      [](std::string_view text, std::vector<Event>& out) {
        Result<std::optional<Event>> parsed = parse_stream_message(text);
        if (parsed.ok() && parsed->has_value()) out.push_back(std::move(**parsed));
      },
      events);
}

Status Upbit::subscribe(const Symbol& symbol, std::string_view type) {
  RR_TRY_STATUS(route_check());
  std::vector<Subscription> wanted = subscriptions_;
  Subscription added{std::string(type), market_code(symbol)};
  if (std::find(wanted.begin(), wanted.end(), added) == wanted.end()) wanted.push_back(std::move(added));

  // A connection found closed is replaced at once. When it was carrying
  // subscriptions, the next poll reports the gap: what it still held, then
  // Disconnected and Reconnected once the new connection took every subscription.
  std::unique_ptr<WsConnection> fresh;
  std::vector<Event> gap;
  if (!stream_.connection || !stream_.connection->is_open()) {
    if (connector_ == nullptr) return ExchangeError::not_connected();
    const bool lost = !replay_.empty() && (stream_.connection != nullptr || stream_.reconnect_due);
    if (stream_.connection) take_messages(*stream_.connection, gap);
    Result<std::unique_ptr<WsConnection>> connected = connector_->connect(endpoints_.stream_url);
    if (!connected.ok() || !connected.value()) {
      if (stream_.connection) {
        stream_.connection.reset();
        stream_.reconnect_due = lost;
        pending_.insert(pending_.end(), std::make_move_iterator(gap.begin()), std::make_move_iterator(gap.end()));
      }
      return connected.ok() ? ExchangeError::not_connected() : std::move(connected).error();
    }
    fresh = std::move(connected).value();
    if (lost) gap.emplace_back(DisconnectedEvent{});
  }

  const int64_t now = clock_();
  std::string message = subscribe_message(wanted, now);
  WsConnection& target = fresh ? *fresh : *stream_.connection;
  Status sent = target.send_text(message);
  if (fresh) {
    // The old connection goes either way; a new one that refused the send is
    // dead too, and the next poll recovers it with the earlier subscriptions.
    const bool reported = sent.ok() && !gap.empty() && event_kind(gap.back()) == EventKind::Disconnected;
    if (!sent.ok() && !gap.empty() && event_kind(gap.back()) == EventKind::Disconnected) gap.pop_back();
    pending_.insert(pending_.end(), std::make_move_iterator(gap.begin()), std::make_move_iterator(gap.end()));
    if (reported) pending_.emplace_back(ReconnectedEvent{});
    stream_.connection = std::move(fresh);
    stream_.reconnect_due = false;
  }
  if (!sent.ok()) return sent;
  subscriptions_ = std::move(wanted);
  replay_.assign(1, std::move(message));
  last_sent_ms_ = now;
  return {};
}

std::vector<Event> Upbit::poll_events() {
  std::vector<Event> events = std::move(pending_);
  pending_.clear();
  if (stream_.connection) {
    take_messages(*stream_.connection, events);
    // The venue closes a connection that stays quiet for 120 s.
    if (stream_.connection->is_open()) {
      const int64_t now = clock_();
      if (now - last_sent_ms_ >= kPingAfterMs && stream_.connection->send_text(kPing).ok()) last_sent_ms_ = now;
    }
  }
  const size_t before = events.size();
  reconnect_and_replay(connector_.get(), endpoints_.stream_url, stream_, replay_, events);
  if (events.size() > before && event_kind(events.back()) == EventKind::Reconnected) last_sent_ms_ = clock_();
  return events;
}

}  // namespace rr::upbit
