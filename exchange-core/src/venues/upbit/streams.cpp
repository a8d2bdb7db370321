// Upbit's public stream: one connection, one subscribe message that lists
// every subscription; trades, tickers and order books.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "venues/upbit/upbit.hpp"

namespace rr::upbit {

namespace {

Result<TradePrint> read_trade(const RawTradeMessage& raw) {
  TradePrint print;
  print.symbol = split_symbol(text_or(raw.code, ""));
  RR_TRY(print.price, field_decimal(raw.trade_price, "trade_price"));
  RR_TRY(print.quantity, field_decimal(raw.trade_volume, "trade_volume"));
  print.aggressor = text_or(raw.ask_bid, "") == "ASK" ? Side::Sell : Side::Buy;
  print.timestamp = raw.trade_timestamp.value.value_or(0);
  return print;
}

Result<Ticker> read_ticker(const RawTickerMessage& raw) {
  return ticker_from_raw(raw, split_symbol(text_or(raw.code, "")));
}

// The venue sends its whole book in every message.
Result<OrderBookSnapshot> read_book(const RawOrderbookMessage& raw) {
  return book_from_raw(raw, split_symbol(text_or(raw.code, "")), std::numeric_limits<size_t>::max());
}

template <class Raw, class Read>
Result<std::optional<Event>> one_event(json::Message& message, Read read) {
  RR_TRY(Raw raw, message.read<Raw>());
  RR_TRY(auto record, read(raw));
  return std::optional<Event>(Event(std::move(record)));
}

void take_messages(WsConnection& connection, std::vector<Event>& events) {
  toolkit::drain(
      connection,
      [](std::string_view text, std::vector<Event>& out) {
        Result<std::optional<Event>> parsed = parse_stream_message(text);
        if (parsed.ok() && parsed->has_value()) out.push_back(std::move(**parsed));
      },
      events);
}

}  // namespace

Result<std::optional<Event>> parse_stream_message(std::string_view text) {
  json::Message message(text);
  // Answers to the keep-alive ping ({"status":"UP"}) and errors carry no type.
  RR_TRY(const std::optional<std::string_view> type, message.text("type"));
  if (!type) return std::optional<Event>();
  if (*type == "trade") return one_event<RawTradeMessage>(message, read_trade);
  if (*type == "ticker") return one_event<RawTickerMessage>(message, read_ticker);
  if (*type == "orderbook") return one_event<RawOrderbookMessage>(message, read_book);
  return std::optional<Event>();
}

std::string subscribe_message(const std::vector<Subscription>& subscriptions, int64_t ticket_ms) {
  // A template, so its members keep this order; the codes carry the caller's
  // symbols and are escaped.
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
    message += ']';
    // The venue answers a subscription with the last trade before live ones,
    // and every subscribe call sends all subscriptions again: trades would be
    // delivered twice.
    if (type == "trade") message += R"(,"is_only_realtime":true)";
    message += '}';
  }
  message += R"(,{"format":"DEFAULT"}])";
  return message;
}

Status Upbit::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "trade"); }
Status Upbit::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "orderbook"); }
Status Upbit::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "ticker"); }

Status Upbit::subscribe(const Symbol& symbol, std::string_view type) {
  RR_TRY_STATUS(state_.route_check());
  std::vector<Subscription> wanted = subscriptions_;
  Subscription added{std::string(type), market_code(symbol)};
  if (std::find(wanted.begin(), wanted.end(), added) == wanted.end()) wanted.push_back(std::move(added));
  const int64_t now = state_.clock();
  std::string message = subscribe_message(wanted, now);

  if (!stream_.connection || !stream_.connection->is_open() || !stream_.connection->send_text(message).ok()) {
    // No connection, or one that has ended: a new one takes every subscription
    // at once. When the old one carried subscriptions, the next poll shows the
    // gap: what it still held, then Disconnected, and Reconnected once the new
    // connection took the message.
    WsConnector* connector = state_.connector.get();
    if (connector == nullptr) return ExchangeError::not_connected();
    const bool lost = !replay_.empty() && (stream_.connection != nullptr || stream_.reconnect_due);
    if (stream_.connection) take_messages(*stream_.connection, pending_);
    stream_.connection.reset();
    Result<std::unique_ptr<WsConnection>> connected = connector->connect(endpoints_.stream_url);
    if (!connected.ok() || !connected.value()) {
      // A poll reports the loss and keeps trying with what was recorded.
      stream_.reconnect_due = lost || stream_.reconnect_due;
      if (!connected.ok()) return std::move(connected).error();
      return ExchangeError::not_connected();
    }
    stream_.connection = std::move(connected).value();
    stream_.reconnect_due = false;
    // A new connection that refuses the message is dead as well; the next
    // poll recovers it with the earlier subscriptions.
    RR_TRY_STATUS(stream_.connection->send_text(message));
    if (lost) {
      pending_.emplace_back(DisconnectedEvent{});
      pending_.emplace_back(ReconnectedEvent{});
    }
  }
  subscriptions_ = std::move(wanted);
  replay_.clear();
  replay_.push_back(std::move(message));
  last_sent_ms_ = now;
  return {};
}

std::vector<Event> Upbit::poll_events() {
  std::vector<Event> events = std::move(pending_);
  pending_.clear();
  if (stream_.connection) {
    take_messages(*stream_.connection, events);
    if (stream_.connection->is_open()) {
      const int64_t now = state_.clock();
      if (now - last_sent_ms_ >= kPingAfterMs && stream_.connection->send_text(kPing).ok()) last_sent_ms_ = now;
    }
  }
  const size_t before = events.size();
  reconnect_and_replay(state_.connector.get(), endpoints_.stream_url, stream_, replay_, events);
  if (events.size() > before && event_kind(events.back()) == EventKind::Reconnected) last_sent_ms_ = state_.clock();
  return events;
}

}  // namespace rr::upbit
