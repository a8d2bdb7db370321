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

Result<Decimal> required_decimal(const json::Value& object, std::string_view key) {
  RR_TRY(std::string text, required_string_field(object, key));
  return parse_decimal(text);
}

// The lenient reading of a member, or nothing where the lenient reader would
// fall back to 0 (absent, not a string, empty, "null", unreadable).
std::optional<Decimal> lenient_reading(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*text);
  if (trimmed.empty() || trimmed == "null") return std::nullopt;
  Result<Decimal> value = parse_decimal(trimmed);
  if (!value.ok()) return std::nullopt;
  return *value;
}

// Venue milliseconds: a JSON integer that fits, else 0.
int64_t time_or_zero(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr || !member->is_integer()) return 0;
  return member->to_i64().value_or(0);
}

uint64_t update_id_or_zero(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr || !member->is_integer()) return 0;
  return member->to_u64().value_or(0);
}

bool is_snapshot(const json::Value& message) {
  const json::Value* type = message.get("type");
  const std::string* text = type != nullptr ? type->as_string() : nullptr;
  return text != nullptr && *text == "snapshot";
}

Result<const json::Array*> data_array(const json::Value& data, std::string_view failure) {
  const json::Array* array = data.as_array();
  if (array == nullptr) return ExchangeError::deserialization(std::string(failure));
  return array;
}

Result<std::vector<Event>> read_trades(const json::Value& data, const toolkit::StreamSymbols& symbols) {
  RR_TRY(const json::Array* rows, data_array(data, "trade data not an array"));
  std::vector<Event> events;
  events.reserve(rows->size());
  for (const json::Value& row : *rows) {
    TradePrint print;
    RR_TRY(std::string venue_symbol, required_string_field(row, "s"));
    print.symbol = symbols.resolve(venue_symbol);
    RR_TRY(print.price, required_decimal(row, "p"));
    RR_TRY(print.quantity, required_decimal(row, "v"));
    RR_TRY(std::string side, required_string_field(row, "S"));
    RR_TRY(print.aggressor, side_from_text(side));
    print.timestamp = time_or_zero(row, "T");
    events.emplace_back(std::move(print));
  }
  return events;
}

// A snapshot is read as it stands. Any other message is a delta: a member it
// leaves out (or cannot give) keeps the last value read for the symbol, so
// a price the venue did not send never shows as 0.
Result<Ticker> read_ticker(const json::Value& message, const json::Value& data, const toolkit::StreamSymbols& symbols,
                           TickerMemory& memory) {
  Ticker ticker;
  RR_TRY(std::string venue_symbol, required_string_field(data, "symbol"));
  ticker.symbol = symbols.resolve(venue_symbol);
  const Ticker* last = is_snapshot(message) ? nullptr : memory.find(venue_symbol);
  if (last != nullptr && data.get("lastPrice") == nullptr) {
    ticker.last = last->last;
  } else {
    RR_TRY(ticker.last, required_decimal(data, "lastPrice"));
  }
  auto lenient = [&](std::string_view key, Decimal Ticker::*field) {
    std::optional<Decimal> reading = lenient_reading(data, key);
    ticker.*field = reading ? *reading : (last != nullptr ? last->*field : Decimal());
  };
  lenient("bid1Price", &Ticker::bid);
  lenient("ask1Price", &Ticker::ask);
  lenient("volume24h", &Ticker::volume);
  ticker.timestamp = time_or_zero(message, "ts");
  memory.remember(venue_symbol, ticker);
  return ticker;
}

Result<std::vector<BookLevel>> depth_levels(const json::Value* levels) {
  const json::Array* array = levels != nullptr ? levels->as_array() : nullptr;
  if (array == nullptr) return ExchangeError::deserialization("missing depth levels");
  return read_book_levels(*array);
}

Result<Event> read_book(const json::Value& message, const json::Value& data, const toolkit::StreamSymbols& symbols) {
  RR_TRY(std::string venue_symbol, required_string_field(data, "s"));
  Symbol symbol = symbols.resolve(venue_symbol);
  const uint64_t update_id = update_id_or_zero(data, "u");
  RR_TRY(std::vector<BookLevel> bids, depth_levels(data.get("b")));
  RR_TRY(std::vector<BookLevel> asks, depth_levels(data.get("a")));
  const int64_t timestamp = time_or_zero(message, "ts");
  if (is_snapshot(message))
    return Event(OrderBookSnapshot{std::move(symbol), update_id, std::move(bids), std::move(asks), timestamp});
  return Event(BookDelta{std::move(symbol), update_id, update_id, std::move(bids), std::move(asks), timestamp});
}

Result<std::vector<Event>> read_orders(const json::Value& data) {
  RR_TRY(const json::Array* rows, data_array(data, "order data not an array"));
  std::vector<Event> events;
  events.reserve(rows->size());
  for (const json::Value& row : *rows) {
    RR_TRY(RawOrder raw, json::read<RawOrder>(row));
    RR_TRY(Order order, order_from_raw(split_symbol(raw.symbol), raw));
    events.emplace_back(std::move(order));
  }
  return events;
}

Result<std::vector<Event>> read_wallets(const json::Value& data) {
  RR_TRY(const json::Array* rows, data_array(data, "wallet data not an array"));
  std::vector<Event> events;
  events.reserve(rows->size());
  for (const json::Value& row : *rows) {
    RR_TRY(WalletAccount account, json::read<WalletAccount>(row));
    events.emplace_back(balances_from_rows(account.coin));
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
  // A connection that closed before anything was recorded on it is never
  // recovered by a poll (there is nothing to replay) and would refuse every
  // later subscribe call, so a subscribe call replaces it.
  toolkit::ReplayedStream& stream = streams_.public_stream();
  if (stream.connected() && stream.subscriptions().empty() && !stream.connection()->is_open())
    stream.slot().connection.reset();
  const std::string venue_symbol = toolkit::joined_symbol(symbol);
  return streams_.subscribe(state_.connector.get(), public_stream_url(), venue_symbol, symbol,
                            [topic](uint64_t) { return subscribe_message(topic); });
}

std::vector<Event> Bybit::poll_events() {
  const toolkit::StreamSymbols& symbols = streams_.symbols();
  auto on_message = [this, &symbols](std::string_view text, std::vector<Event>& events) {
    Result<std::vector<Event>> parsed = parse_stream_message(text, symbols, tickers_);
    if (!parsed.ok()) return;
    for (Event& event : *parsed) events.push_back(std::move(event));
  };
  toolkit::StreamSupervisor::PollHooks hooks{on_message, on_message, [this] { return subscribe_user_data(); }};
  return streams_.poll(state_.connector.get(), public_stream_url(), hooks);
}

Result<std::string> required_string_field(const json::Value& value, std::string_view name) {
  const json::Value* member = value.get(name);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  if (text == nullptr) return ExchangeError::deserialization(fmt::format("missing string field {}", debug_str(name)));
  return *text;
}

std::string string_member_or_empty(const json::Value& value, std::string_view name) {
  const json::Value* member = value.get(name);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? *text : std::string();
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
  RR_TRY(json::Value message, json::parse(text));
  const json::Value* topic_member = message.get("topic");
  const std::string* topic = topic_member != nullptr ? topic_member->as_string() : nullptr;
  if (topic == nullptr) return std::vector<Event>();
  static const json::Value kNull;
  const json::Value* data_member = message.get("data");
  const json::Value& data = data_member != nullptr ? *data_member : kNull;

  if (topic->starts_with("publicTrade.")) return read_trades(data, symbols);
  if (topic->starts_with("tickers.")) return one_event(read_ticker(message, data, symbols, tickers));
  if (topic->starts_with("orderbook.")) return one_event(read_book(message, data, symbols));
  if (*topic == "order") return read_orders(data);
  if (*topic == "wallet") return read_wallets(data);
  return std::vector<Event>();
}

}  // namespace rr::bybit
