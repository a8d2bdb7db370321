// HTX market streams: subscriptions, ping answers, the reader of market
// messages and the poll that drains both streams.
#include <fmt/format.h>

#include "venues/htx/htx.hpp"

namespace rr::htx {

namespace {

// A stream time: a JSON integer that fits 64 bits signed, else 0.
int64_t stream_time(const Member& member) {
  if (!member.present || !member.value.is_integer()) return 0;
  return member.value.to_i64().value_or(0);
}

ExchangeError missing_field(std::string_view key) {
  return ExchangeError::deserialization(fmt::format("missing field {}", debug_str(key)));
}

Result<Decimal> required_decimal(const Member& member, std::string_view key) {
  if (!member.present) return missing_field(key);
  return decimal(member.value);
}

// Absent or null: 0. A value that does not read fails.
Result<Decimal> decimal_or_zero_member(const Member& member) {
  if (!member.present || member.value.is_null()) return Decimal();
  return decimal(member.value);
}

// The first element of an array, 0 when there is none.
Result<Decimal> first_or_zero(const Member& member) {
  const json::Value* first = member.present ? member.value.at(0) : nullptr;
  if (first == nullptr || first->is_null()) return Decimal();
  return decimal(*first);
}

Result<std::vector<Event>> one(Event event) {
  std::vector<Event> events;
  events.push_back(std::move(event));
  return events;
}

Result<std::vector<Event>> read_trades(const MarketTick& tick, const Symbol& symbol) {
  std::vector<Event> events;
  if (!tick.data) return events;
  events.reserve(tick.data->size());
  for (const RawTrade& row : *tick.data) {
    TradePrint print;
    print.symbol = symbol;
    RR_TRY(print.price, required_decimal(row.price, "price"));
    RR_TRY(print.quantity, required_decimal(row.amount, "amount"));
    const std::string* direction = row.direction.text();
    RR_TRY(print.aggressor, side_from_type(direction != nullptr ? *direction : std::string()));
    print.timestamp = stream_time(row.ts);
    events.emplace_back(std::move(print));
  }
  return events;
}

Result<std::vector<Event>> read_tick(std::string_view kind, const MarketTick& tick, const Member& message_ts,
                                     const Symbol& symbol) {
  if (kind == "trade") return read_trades(tick, symbol);
  if (kind == "depth") {
    // A step0 message carries the whole book each time.
    OrderBookSnapshot book;
    book.symbol = symbol;
    if (tick.version.present && tick.version.value.is_integer())
      book.last_update_id = tick.version.value.to_u64().value_or(0);
    RR_TRY(book.bids, depth_levels(tick.bids.get()));
    RR_TRY(book.asks, depth_levels(tick.asks.get()));
    book.timestamp = stream_time(tick.ts);
    return one(std::move(book));
  }
  if (kind == "ticker" || kind == "detail") {
    Ticker ticker;
    ticker.symbol = symbol;
    if (kind == "ticker" && tick.last_price.present && !tick.last_price.value.is_null()) {
      RR_TRY(ticker.last, decimal(tick.last_price.value));
    } else {
      RR_TRY(ticker.last, required_decimal(tick.close, "close"));
    }
    if (kind == "ticker") {
      RR_TRY(ticker.bid, decimal_or_zero_member(tick.bid));
      RR_TRY(ticker.ask, decimal_or_zero_member(tick.ask));
    } else {
      RR_TRY(ticker.bid, first_or_zero(tick.bid));
      RR_TRY(ticker.ask, first_or_zero(tick.ask));
    }
    // "amount" is the base volume on both markets ("vol" is the quote
    // turnover on spot and the contract count on swaps).
    RR_TRY(ticker.volume, decimal_or_zero_member(tick.amount));
    ticker.timestamp = stream_time(message_ts);
    return one(std::move(ticker));
  }
  return std::vector<Event>();
}

// Spot private pushes arrive on the same reader.
Result<std::vector<Event>> read_push(const StreamMessage& message) {
  const std::string* channel = message.ch.text();
  const std::string_view ch = channel != nullptr ? std::string_view(*channel) : std::string_view();
  static const json::Value kNull;
  const json::Value& data = message.data.present ? message.data.value : kNull;
  if (ch.starts_with("orders#")) {
    RR_TRY(Order order, read_spot_order_push(data));
    return one(std::move(order));
  }
  if (ch.starts_with("accounts.update")) {
    if (is_account_topic_failure(message)) return std::vector<Event>();
    RR_TRY(Balance balance, read_account_update(data));
    return one(std::vector<Balance>{std::move(balance)});
  }
  return std::vector<Event>();
}

}  // namespace

// ---- messages ----------------------------------------------------------------------

std::string subscribe_message(std::string_view topic, std::string_view venue_symbol) {
  std::string message = R"({"sub":)";
  json::quote_to(message, topic);
  message += R"(,"id":)";
  json::quote_to(message, venue_symbol);
  message += '}';
  return message;
}

std::optional<std::string> pong(const StreamMessage& message) {
  if (message.ping.present) return R"({"pong":)" + json::write(message.ping.value) + "}";
  static const json::Value kNull;
  if (const std::string* op = message.op.text(); op != nullptr && *op == "ping")
    return R"({"op":"pong","ts":)" + json::write(message.ts.present ? message.ts.value : kNull) + "}";
  if (const std::string* action = message.action.text(); action != nullptr && *action == "ping") {
    const json::Value* ts = message.data.present ? message.data.value.get("ts") : nullptr;
    return R"({"action":"pong","data":{"ts":)" + json::write(ts != nullptr ? *ts : kNull) + "}}";
  }
  return std::nullopt;
}

std::optional<std::string> pong(std::string_view text) {
  Result<StreamMessage> message = json::read<StreamMessage>(text);
  if (!message.ok()) return std::nullopt;
  return pong(*message);
}

Result<std::vector<Event>> read_market_message(const StreamMessage& message, std::string_view text,
                                               const toolkit::StreamSymbols& symbols) {
  if (const std::string* action = message.action.text(); action != nullptr && *action == "push")
    return read_push(message);
  const std::string* channel = message.ch.text();
  if (channel == nullptr) return std::vector<Event>();
  // market.{symbol}.{kind}[.more]
  const std::string_view ch = *channel;
  const size_t first = ch.find('.');
  const size_t second = first == std::string_view::npos ? first : ch.find('.', first + 1);
  if (second == std::string_view::npos) return std::vector<Event>();
  const std::string_view venue_symbol = ch.substr(first + 1, second - first - 1);
  const std::string_view kind = ch.substr(second + 1, ch.find('.', second + 1) - second - 1);
  const Symbol symbol = symbols.resolve(venue_symbol);
  if (message.tick) return read_tick(kind, *message.tick, message.ts, symbol);
  // Without a "tick" the message itself is the payload.
  RR_TRY(MarketTick whole, json::read<MarketTick>(text));
  return read_tick(kind, whole, message.ts, symbol);
}

Result<std::vector<Event>> read_market_message(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(StreamMessage message, json::read<StreamMessage>(text));
  return read_market_message(message, text, symbols);
}

// ---- subscriptions -------------------------------------------------------------------

std::string Htx::market_stream_url() const {
  return swap() ? endpoints_.swap_stream + "/linear-swap-ws" : endpoints_.spot_stream + "/ws";
}

Status Htx::subscribe_trades(const Symbol& symbol) {
  return subscribe(symbol, "market." + venue_symbol(state_.market, symbol) + ".trade.detail");
}

Status Htx::subscribe_book(const Symbol& symbol) {
  return subscribe(symbol, "market." + venue_symbol(state_.market, symbol) + ".depth.step0");
}

Status Htx::subscribe_ticker(const Symbol& symbol) {
  return subscribe(symbol, "market." + venue_symbol(state_.market, symbol) + (swap() ? ".detail" : ".ticker"));
}

Status Htx::subscribe(const Symbol& symbol, std::string_view topic) {
  RR_TRY_STATUS(state_.route_check());
  const std::string venue = venue_symbol(state_.market, symbol);
  // A connection found dead is replaced here (the toolkit reports the gap at
  // the next poll).
  std::string message = subscribe_message(topic, venue);
  return streams_.subscribe(state_.connector.get(), market_stream_url(), venue, symbol,
                            [&message](uint64_t) { return std::move(message); });
}

// ---- polling -----------------------------------------------------------------------

void Htx::read_market(std::string_view text, std::vector<Event>& events) {
  Result<StreamMessage> message = json::read<StreamMessage>(text);
  if (!message.ok()) return;
  if (std::optional<std::string> answer = pong(*message)) {
    // A failed answer is left to the recovery of the dead connection.
    if (WsConnection* connection = streams_.public_stream().connection()) (void)connection->send_text(*answer);
    return;
  }
  Result<std::vector<Event>> read = read_market_message(*message, text, streams_.symbols());
  if (!read.ok()) return;
  for (Event& event : *read) events.push_back(std::move(event));
}

std::vector<Event> Htx::poll_events() {
  auto on_market = [this](std::string_view text, std::vector<Event>& events) { read_market(text, events); };
  auto on_private = [this](std::string_view text, std::vector<Event>& events) { read_private(text, events); };
  toolkit::StreamSupervisor::PollHooks hooks{on_market, on_private, [this] { return subscribe_user_data(); }, true};
  return streams_.poll(state_.connector.get(), market_stream_url(), hooks);
}

}  // namespace rr::htx
