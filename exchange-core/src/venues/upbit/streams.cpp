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
Result<OrderBookSnapshot> read_book(RawOrderbookMessage& raw) {
  StreamUnits& units = raw.orderbook_units;
  if (!units.scanned)
    return book_from_raw(RawOrderbook{std::move(units.units), raw.timestamp}, split_symbol(text_or(raw.code, "")),
                         std::numeric_limits<size_t>::max());
  OrderBookSnapshot book;
  book.symbol = split_symbol(text_or(raw.code, ""));
  book.bids = std::move(units.bids);
  book.asks = std::move(units.asks);
  book.last_update_id = 0;
  book.timestamp = raw.timestamp.value.value_or(0);
  return book;
}

template <class Raw, class Read>
Result<std::optional<Event>> one_event(json::Message& message, Read read) {
  RR_TRY(Raw raw, message.read<Raw>());
  RR_TRY(auto record, read(raw));
  return std::optional<Event>(Event(std::move(record)));
}

void read_message(std::string_view text, std::vector<Event>& events) {
  Result<std::optional<Event>> parsed = parse_stream_message(text);
  if (parsed.ok() && parsed->has_value()) events.push_back(std::move(**parsed));
}

}  // namespace

Result<std::optional<Event>> parse_stream_message(std::string_view text) {
  json::Message message(text);
  // A book is then read from its bytes, where a lookup would parse it first.
  std::optional<std::string_view> type = message.peek_text("type");
  // Answers to the keep-alive ping ({"status":"UP"}) and errors carry no type.
  if (type != "orderbook") {
    RR_TRY(type, message.text("type"));
  }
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
  std::string message = subscribe_message(wanted, state_.clock());
  // The new message supersedes every earlier one: a new connection needs only it.
  RR_TRY_STATUS(
      stream_.send_and_replace(state_.connector.get(), endpoints_.stream_url, state_.steady(), std::move(message)));
  subscriptions_ = std::move(wanted);
  return {};
}

toolkit::KeepAlive Upbit::keepalive() {
  // The venue closes a connection idle for 120 s; "PING" keeps it open.
  return {.ping_after_ms = kPingAfterMs, .silent_after_ms = 120000, .ping = [] { return std::string(kPing); }};
}

std::vector<Event> Upbit::poll_events() {
  std::vector<Event> events;
  stream_.drain(read_message, events);
  stream_.recover(state_.connector.get(), endpoints_.stream_url, keepalive(), state_.steady(), events);
  return events;
}

}  // namespace rr::upbit

rr::Status rr::json::Codec<rr::upbit::StreamUnits>::read(detail::Source& source, rr::upbit::StreamUnits& out) {
  out = {};
  static constexpr detail::LevelKeys kUnit{.price = "bid_price",
                                           .quantity = "bid_size",
                                           .numbers = true,
                                           .second_price = "ask_price",
                                           .second_quantity = "ask_size"};
  RR_TRY_STATUS(source.scan_keyed_levels(kUnit, out.bids, out.asks, out.scanned));
  if (out.scanned) return {};
  return Codec<rr::json::Lenient<std::vector<rr::upbit::RawUnit>>>::read(source, out.units);
}
