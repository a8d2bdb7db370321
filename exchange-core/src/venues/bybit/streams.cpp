// Bybit public streams and the one parser of every Bybit stream connection.
#include <fmt/format.h>

#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

namespace {

// A template message, so the members keep this order; the topic carries the
// caller's symbol and is escaped.
std::string subscribe_message(std::string_view topic) {
  std::string message = R"({"op":"subscribe","args":[)";
  json::quote_to(message, topic);
  message += "]}";
  return message;
}

using toolkit::required_decimal;
using toolkit::required_text;

bool is_snapshot(const json::Lenient<std::string>& type) { return type.value && *type.value == "snapshot"; }

Result<std::vector<Event>> read_trades(const RawTradeMessage& message, const toolkit::StreamSymbols& symbols) {
  if (!message.data.value) return ExchangeError::deserialization("trade data not an array");
  std::vector<Event> events;
  events.reserve(message.data.value->size());
  for (const json::Lenient<RawTradeRow>& element : *message.data.value) {
    const RawTradeRow& row = *element.value;
    TradePrint print;
    RR_TRY(std::string_view venue_symbol, required_text(row.s, "s"));
    print.symbol = symbols.resolve(venue_symbol);
    RR_TRY(print.price, required_decimal(row.p, "p"));
    RR_TRY(print.quantity, required_decimal(row.v, "v"));
    RR_TRY(std::string_view side, required_text(row.side, "S"));
    RR_TRY(print.aggressor, side_from_text(side));
    print.timestamp = row.trade_time.value_or(0);
    events.emplace_back(std::move(print));
  }
  return events;
}

// A snapshot is read as it stands. Any other message is a delta: a member it
// leaves out (or cannot give) keeps the last value read for the symbol, so
// a price the venue did not send never shows as 0.
Result<Ticker> read_ticker(const RawTickerMessage& message, const toolkit::StreamSymbols& symbols,
                           TickerMemory& memory) {
  static const RawTickerData kNoData;
  const RawTickerData& data = message.data.value ? *message.data.value : kNoData;
  Ticker ticker;
  RR_TRY(std::string_view venue_symbol, required_text(data.symbol, "symbol"));
  ticker.symbol = symbols.resolve(venue_symbol);
  const Ticker* last = is_snapshot(message.type) ? nullptr : memory.find(venue_symbol);
  if (last != nullptr && !data.last_price.given) {
    ticker.last = last->last;
  } else {
    RR_TRY(ticker.last, required_decimal(data.last_price, "lastPrice"));
  }
  auto lenient = [&](const json::Lenient<std::string>& member, Decimal Ticker::*field) {
    std::optional<Decimal> reading = toolkit::lenient_decimal(member);
    ticker.*field = reading ? *reading : (last != nullptr ? last->*field : Decimal());
  };
  lenient(data.bid1_price, &Ticker::bid);
  lenient(data.ask1_price, &Ticker::ask);
  lenient(data.volume24h, &Ticker::volume);
  ticker.timestamp = message.ts.value_or(0);
  memory.remember(venue_symbol, ticker);
  return ticker;
}

Result<Event> read_book(RawBookMessage& message, const toolkit::StreamSymbols& symbols) {
  RawBookData none;
  RawBookData& data = message.data.value ? *message.data.value : none;
  RR_TRY(std::string_view venue_symbol, required_text(data.s, "s"));
  Symbol symbol = symbols.resolve(venue_symbol);
  const uint64_t update_id = data.u.value.value_or(0);
  RR_TRY(std::vector<BookLevel> bids, depth_levels(std::move(data.b)));
  RR_TRY(std::vector<BookLevel> asks, depth_levels(std::move(data.a)));
  const int64_t timestamp = message.ts.value_or(0);
  if (is_snapshot(message.type))
    return Event(OrderBookSnapshot{std::move(symbol), update_id, std::move(bids), std::move(asks), timestamp});
  return Event(BookDelta{std::move(symbol), update_id, update_id, std::move(bids), std::move(asks), timestamp});
}

Result<std::vector<Event>> read_orders(const RawOrderMessage& message) {
  if (!message.data.value) return ExchangeError::deserialization("order data not an array");
  std::vector<Event> events;
  events.reserve(message.data.value->size());
  for (const RawOrder& raw : *message.data.value) {
    RR_TRY(Order order, order_from_raw(split_symbol(raw.symbol), raw));
    events.emplace_back(std::move(order));
  }
  return events;
}

Result<std::vector<Event>> read_wallets(const RawWalletMessage& message) {
  if (!message.data.value) return ExchangeError::deserialization("wallet data not an array");
  std::vector<Event> events;
  events.reserve(message.data.value->size());
  for (const WalletAccount& account : *message.data.value) {
    RR_TRY(std::vector<Balance> balances, balances_from_rows(account.coin));
    events.emplace_back(std::move(balances));
  }
  return events;
}

template <class T>
Result<std::vector<Event>> one_event(Result<T> record) {
  if (!record.ok()) return std::move(record).error();
  std::vector<Event> events;
  events.emplace_back(std::move(record).value());
  return events;
}

}  // namespace

// ---- public streams ----------------------------------------------------------------

std::string Bybit::public_stream_url() const {
  return fmt::format("{}/v5/public/{}", endpoints_.stream_base, category_);
}

Status Bybit::subscribe_trades(const Symbol& symbol) {
  return subscribe(symbol, "publicTrade." + toolkit::joined_symbol(symbol));
}
Status Bybit::subscribe_book(const Symbol& symbol) {
  return subscribe(symbol, "orderbook.50." + toolkit::joined_symbol(symbol));
}
Status Bybit::subscribe_ticker(const Symbol& symbol) {
  return subscribe(symbol, "tickers." + toolkit::joined_symbol(symbol));
}

Status Bybit::subscribe(const Symbol& symbol, std::string_view topic) {
  RR_TRY_STATUS(state_.route_check());
  const std::string venue_symbol = toolkit::joined_symbol(symbol);
  return streams_.subscribe(state_.connector.get(), public_stream_url(), state_.steady(), venue_symbol, symbol,
                            [topic](uint64_t) { return subscribe_message(topic); });
}

std::vector<Event> Bybit::poll_events() {
  const toolkit::StreamSymbols& symbols = streams_.symbols();
  auto on_message = [this, &symbols](std::string_view text, std::vector<Event>& events) {
    Result<std::vector<Event>> parsed = parse_stream_message(text, symbols, tickers_);
    if (!parsed.ok()) return;
    for (Event& event : *parsed) events.push_back(std::move(event));
  };
  const int64_t now = state_.steady();
  trade_.keep_alive(keepalive(), now);
  const toolkit::StreamSupervisor::PollHooks hooks{.on_public = on_message,
                                                   .on_private = on_message,
                                                   .open_private = [this] { return open_private(); },
                                                   .public_keepalive = keepalive(),
                                                   .private_keepalive = keepalive(),
                                                   .answer_timeout_ms = reply_wait_.timeout.count()};
  return streams_.poll(state_.connector.get(), public_stream_url(), hooks, now);
}

// ---- the parser --------------------------------------------------------------------

const Ticker* TickerMemory::find(std::string_view venue_symbol) const {
  auto it = last_.find(venue_symbol);
  return it == last_.end() ? nullptr : &it->second;
}

void TickerMemory::remember(std::string_view venue_symbol, const Ticker& ticker) {
  auto it = last_.find(venue_symbol);
  if (it == last_.end())
    last_.emplace(std::string(venue_symbol), ticker);
  else
    it->second = ticker;
}

Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                TickerMemory& tickers) {
  json::Message message(text);
  RR_TRY(const std::optional<std::string_view> topic, message.leading_text("topic"));
  if (!topic) return std::vector<Event>();

  if (topic->starts_with("publicTrade.")) {
    RawTradeMessage raw{};
    RR_TRY_STATUS(message.read_to(raw));
    return read_trades(raw, symbols);
  }
  if (topic->starts_with("tickers.")) {
    RawTickerMessage raw{};
    RR_TRY_STATUS(message.read_to(raw));
    return one_event(read_ticker(raw, symbols, tickers));
  }
  if (topic->starts_with("orderbook.")) {
    RawBookMessage raw{};
    RR_TRY_STATUS(message.read_to(raw));
    return one_event(read_book(raw, symbols));
  }
  if (*topic == "order") {
    RawOrderMessage raw{};
    RR_TRY_STATUS(message.read_to(raw));
    return read_orders(raw);
  }
  if (*topic == "wallet") {
    RawWalletMessage raw{};
    RR_TRY_STATUS(message.read_to(raw));
    return read_wallets(raw);
  }
  return std::vector<Event>();
}

}  // namespace rr::bybit
