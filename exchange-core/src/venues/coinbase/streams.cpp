// The Coinbase market-data stream: subscriptions that each carry a fresh
// token, and the parser of its messages.
#include <fmt/format.h>

#include "venues/coinbase/coinbase.hpp"

namespace rr::coinbase {

namespace {

// Without it the venue closes quiet channels within a minute or so.
constexpr std::string_view kHeartbeats = "heartbeats";

using toolkit::required_decimal;
using toolkit::required_text;

Symbol symbol_of(std::string_view product, toolkit::SplitSymbols* symbols) {
  if (symbols == nullptr) return split_symbol(product);
  return symbols->get(product, [&] { return split_symbol(product); });
}

Side opposite(Side side) { return side == Side::Buy ? Side::Sell : Side::Buy; }

// A time read as it came: failing, as time_text_ms words it, on a text that
// does not read; a value that is no text is no time (0).
Result<int64_t> time_ms(const toolkit::TextTime& time, std::string_view key) {
  if (time.unread && time.unread->is_string())
    return toolkit::time_text_ms(Lenient<std::string>{true, time.unread->text}, key);
  return time.ms;
}

Result<std::vector<Event>> read_trades(const RawTradesMessage& message, toolkit::RecentIds* delivered,
                                       toolkit::SplitSymbols* symbols) {
  std::vector<Event> events;
  if (!message.events.value) return events;
  for (const Lenient<RawTradeEvent>& event : *message.events.value) {
    if (!event.value->trades.value) continue;
    for (const Lenient<RawStreamTrade>& element : *event.value->trades.value) {
      const RawStreamTrade& trade = *element.value;
      TradePrint print;
      RR_TRY(std::string_view product, required_text(trade.product_id, "product_id"));
      print.symbol = symbol_of(product, symbols);
      RR_TRY(print.price, required_decimal(trade.price, "price"));
      RR_TRY(print.quantity, required_decimal(trade.size, "size"));
      RR_TRY(std::string_view side, required_text(trade.side, "side"));
      // The venue names the resting order's side; the aggressor took the other.
      RR_TRY(Side maker, side_from_text(side));
      print.aggressor = opposite(maker);
      RR_TRY(print.timestamp, time_ms(trade.time, "time"));
      events.emplace_back(std::move(print));
    }
  }
  if (delivered == nullptr) return events;
  // Ids are judged once the whole message reads: the trades again, in the
  // order of their events, those delivered before dropped in place.
  size_t i = 0, kept = 0;
  for (const Lenient<RawTradeEvent>& event : *message.events.value) {
    if (!event.value->trades.value) continue;
    for (const Lenient<RawStreamTrade>& element : *event.value->trades.value) {
      const RawStreamTrade& trade = *element.value;
      // A trade without an id cannot be told apart: it is delivered.
      const bool fresh = !trade.trade_id.value || delivered->first_time(*trade.product_id.value, *trade.trade_id.value);
      if (fresh && kept != i) events[kept] = std::move(events[i]);
      kept += fresh ? 1 : 0;
      ++i;
    }
  }
  events.erase(events.begin() + static_cast<std::ptrdiff_t>(kept), events.end());
  return events;
}

Result<std::vector<Event>> read_book(RawBookMessage& message, toolkit::SplitSymbols* symbols) {
  std::vector<Event> events;
  if (!message.events.value) return events;
  // The updates' own "event_time" reads 1970 in a snapshot: the message's time is the book's.
  RR_TRY(const int64_t time, toolkit::time_text_ms(message.timestamp, "timestamp"));
  for (Lenient<RawBookEvent>& element : *message.events.value) {
    RawBookEvent& event = *element.value;
    Symbol symbol =
        symbol_of(event.product_id.value ? std::string_view(*event.product_id.value) : std::string_view(), symbols);
    std::vector<BookLevel> bids, asks;
    if (event.updates.scanned) {
      bids = std::move(event.updates.bids);
      asks = std::move(event.updates.asks);
    } else if (event.updates.list.value) {
      for (const Lenient<RawBookUpdate>& update : *event.updates.list.value) {
        BookLevel level;
        RR_TRY(level.price, required_decimal(update.value->price_level, "price_level"));
        RR_TRY(level.quantity, required_decimal(update.value->new_quantity, "new_quantity"));
        (update.value->side.value == "bid" ? bids : asks).push_back(level);
      }
    }
    // A snapshot is the whole book; anything else changes it.
    if (event.type.value == "snapshot")
      events.emplace_back(OrderBookSnapshot{std::move(symbol), 0, std::move(bids), std::move(asks), time});
    else
      events.emplace_back(BookDelta{std::move(symbol), 0, 0, std::move(bids), std::move(asks), time});
  }
  return events;
}

Result<std::vector<Event>> read_tickers(const RawTickerMessage& message, toolkit::SplitSymbols* symbols) {
  std::vector<Event> events;
  if (!message.events.value) return events;
  RR_TRY(const int64_t time, toolkit::time_text_ms(message.timestamp, "timestamp"));
  for (const Lenient<RawTickerEvent>& event : *message.events.value) {
    if (!event.value->tickers.value) continue;
    for (const Lenient<RawStreamTicker>& element : *event.value->tickers.value) {
      const RawStreamTicker& raw = *element.value;
      Ticker ticker;
      RR_TRY(std::string_view product, required_text(raw.product_id, "product_id"));
      ticker.symbol = symbol_of(product, symbols);
      RR_TRY(ticker.last, required_decimal(raw.price, "price"));
      // An empty side of the book has no best price; one that does not read fails the message.
      RR_TRY(std::optional<Decimal> bid, optional_decimal(raw.best_bid));
      RR_TRY(std::optional<Decimal> ask, optional_decimal(raw.best_ask));
      RR_TRY(std::optional<Decimal> volume, optional_decimal(raw.volume_24_h));
      ticker.bid = bid.value_or(Decimal());
      ticker.ask = ask.value_or(Decimal());
      ticker.volume = volume.value_or(Decimal());
      ticker.timestamp = time;
      events.emplace_back(std::move(ticker));
    }
  }
  return events;
}

}  // namespace

// ---- subscriptions -----------------------------------------------------------------

Status Coinbase::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "market_trades"); }
Status Coinbase::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "level2"); }
Status Coinbase::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "ticker"); }

// A recorded key is the channel, then a blank and the product id when the
// channel takes one (channel names hold no blank).
Result<std::string> Coinbase::subscribe_message(std::string_view key) const {
  const size_t blank = key.find(' ');
  const std::string_view channel = key.substr(0, blank);
  RR_TRY(std::string token, build_jwt(std::nullopt));
  // A template: its members keep this order, every value escaped. Room for
  // the whole text up front, so no buffer that held the token is let go.
  std::string message;
  message.reserve(80 + 6 * key.size() + token.size());
  message += R"({"type":"subscribe",)";
  if (blank != std::string_view::npos) {
    message += R"("product_ids":[)";
    json::quote_to(message, key.substr(blank + 1));
    message += "],";
  }
  message += R"("channel":)";
  json::quote_to(message, channel);
  message += R"(,"jwt":)";
  json::quote_to(message, token);
  message += '}';
  secure_zero(token.data(), token.size());
  return message;
}

toolkit::RebuiltStream::Builder Coinbase::message_builder() const {
  return [this](std::string_view key) { return subscribe_message(key); };
}

Status Coinbase::subscribe(const Symbol& symbol, std::string_view channel) {
  RR_TRY_STATUS(state_.route_check());
  // The credentials and the key are judged before anything is opened.
  RR_TRY_STATUS(signing_key());
  const toolkit::RebuiltStream::Builder build = message_builder();
  const int64_t now = state_.steady();
  WsConnector* connector = state_.connector.get();
  // A connection found closed (or whose worker has ended) is replaced here,
  // every recorded key's message built afresh first; the gap is reported by
  // the next poll, Reconnected once the new connection opened.
  RR_TRY_STATUS(stream_.ensure_open(connector, stream_url(), build, now));
  if (stream_.keys().empty())
    RR_TRY_STATUS(stream_.send_and_record(connector, stream_url(), build, now, std::string(kHeartbeats)));
  return stream_.send_and_record(connector, stream_url(), build, now,
                                 fmt::format("{} {}", channel, product_id(symbol)));
}

std::vector<Event> Coinbase::poll_events() {
  std::vector<Event> events;
  stream_.drain(
      [this](std::string_view text, std::vector<Event>& out) {
        Result<std::vector<Event>> parsed = parse_stream_message(text, &delivered_trades_, &stream_symbols_);
        if (!parsed.ok()) return;
        for (Event& event : *parsed) out.push_back(std::move(event));
      },
      events);
  stream_.recover(state_.connector.get(), stream_url(), message_builder(), keepalive(), state_.steady(), events);
  return events;
}

toolkit::KeepAlive Coinbase::keepalive() {
  // The heartbeats channel speaks every second; ten seconds of silence is a
  // dead connection, not a slow one.
  return {.silent_after_ms = 10000};
}

// ---- the parser --------------------------------------------------------------------

Result<std::vector<Event>> parse_stream_message(std::string_view text, toolkit::RecentIds* delivered,
                                                toolkit::SplitSymbols* symbols) {
  json::Message message(text);
  // A channel whose record is read next is told from the leading members:
  // the read then judges the whole text, where a lookup would walk it first.
  // Any other needs the lookup, which alone judges a frame nothing reads.
  std::optional<std::string_view> channel = message.peek_text("channel");
  if (channel != "l2_data" && channel != "market_trades" && channel != "ticker") {
    RR_TRY(channel, message.text("channel"));
  }
  if (!channel) return std::vector<Event>();
  if (*channel == "market_trades") {
    RR_TRY(RawTradesMessage raw, message.read<RawTradesMessage>());
    return read_trades(raw, delivered, symbols);
  }
  if (*channel == "l2_data") {
    RR_TRY(RawBookMessage raw, message.read<RawBookMessage>());
    return read_book(raw, symbols);
  }
  if (*channel == "ticker") {
    RR_TRY(RawTickerMessage raw, message.read<RawTickerMessage>());
    return read_tickers(raw, symbols);
  }
  // "heartbeats", "subscriptions" and anything else carry no event.
  return std::vector<Event>();
}

}  // namespace rr::coinbase

rr::Status rr::json::Codec<rr::coinbase::RawBookUpdates>::read(detail::Source& source,
                                                               rr::coinbase::RawBookUpdates& out) {
  out = {};
  static constexpr detail::LevelKeys kUpdate{
      .price = "price_level", .quantity = "new_quantity", .side = "side", .first_side = "bid"};
  RR_TRY_STATUS(source.scan_keyed_levels(kUpdate, out.bids, out.asks, out.scanned));
  if (out.scanned) return {};
  return Codec<rr::coinbase::LenientList<rr::coinbase::RawBookUpdate>>::read(source, out.list);
}
