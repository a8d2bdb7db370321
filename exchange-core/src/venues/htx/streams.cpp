// HTX market streams: subscriptions, ping answers, the reader of market
// messages and the poll that drains both streams.
#include "rr/log.hpp"
#include "venues/htx/htx.hpp"

rr::Status rr::json::Codec<rr::htx::PushData>::read(detail::Source& source, rr::htx::PushData& out) {
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind == Kind::Object) return Codec<rr::htx::RawPushObject>::read(source, out.object.emplace());
  if (kind == Kind::Array)
    return Codec<std::vector<Lenient<rr::htx::RawSwapBalance>>>::read(source, out.rows.emplace());
  return source.skip();
}

namespace rr::htx {

namespace {

// A stream time: a JSON integer that fits 64 bits signed, else 0.
int64_t stream_time(const json::Loose& member) { return integer_member(member).value_or(0); }

// The first element of an array, 0 when there is none.
Result<Decimal> first_or_zero(const json::Loose& member) {
  const json::Loose* first = member.at(0);
  if (first == nullptr || first->kind == json::Loose::Kind::Null) return Decimal();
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
    RR_TRY(print.price, decimal_member(row.price, "price"));
    RR_TRY(print.quantity, decimal_member(row.amount, "amount"));
    RR_TRY(print.aggressor, side_from_type(row.direction.value ? *row.direction.value : std::string_view()));
    print.timestamp = row.ts.value.value_or(0);
    events.emplace_back(std::move(print));
  }
  return events;
}

Result<std::vector<Event>> read_tick(std::string_view kind, const MarketTick& tick, const json::Loose& message_ts,
                                     const Symbol& symbol, bool swap) {
  if (kind == "trade") return read_trades(tick, symbol);
  if (kind == "depth") {
    // A step0 message carries the whole book each time.
    OrderBookSnapshot book;
    book.symbol = symbol;
    book.last_update_id = tick.version.value.value_or(0);
    RR_TRY(book.bids, rr::depth_levels(tick.bids));
    RR_TRY(book.asks, rr::depth_levels(tick.asks));
    book.timestamp = tick.ts.value.value_or(0);
    return one(std::move(book));
  }
  if (kind == "ticker" || kind == "detail") {
    Ticker ticker;
    ticker.symbol = symbol;
    if (kind == "ticker" && !tick.last_price.absent() && tick.last_price.kind != json::Loose::Kind::Null) {
      RR_TRY(ticker.last, decimal(tick.last_price));
    } else {
      RR_TRY(ticker.last, decimal_member(tick.close, "close"));
    }
    if (kind == "ticker") {
      RR_TRY(ticker.bid, decimal_or_zero_member(tick.bid));
      RR_TRY(ticker.ask, decimal_or_zero_member(tick.ask));
    } else {
      RR_TRY(ticker.bid, first_or_zero(tick.bid));
      RR_TRY(ticker.ask, first_or_zero(tick.ask));
    }
    // A swap counts every quantity in contracts ("vol"; its "amount" is in
    // coins); spot's "amount" is the base volume ("vol" the quote turnover).
    RR_TRY(ticker.volume, decimal_or_zero_member(swap ? tick.vol : tick.amount));
    ticker.timestamp = stream_time(message_ts);
    return one(std::move(ticker));
  }
  return std::vector<Event>();
}

const RawPushObject& push_object(const StreamMessage& message) {
  static const RawPushObject kEmpty;
  return message.data.object ? *message.data.object : kEmpty;
}

// Spot private pushes arrive on the same reader.
Result<std::vector<Event>> read_push(const StreamMessage& message) {
  const std::string_view ch = message.ch.value ? std::string_view(*message.ch.value) : std::string_view();
  if (ch.starts_with("orders#")) {
    RR_TRY(Order order, read_spot_order_push(push_object(message)));
    return one(std::move(order));
  }
  if (ch.starts_with("accounts.update")) {
    if (account_topic_answer(message)) return std::vector<Event>();  // an answer, no update
    RR_TRY(Balance balance, read_account_update(push_object(message)));
    return one(std::vector<Balance>{std::move(balance)});
  }
  return std::vector<Event>();
}

bool text_is(const json::Lenient<std::string>& member, std::string_view text) {
  return member.value && *member.value == text;
}

// The JSON of a member echoed back, null when it was absent.
std::string echoed(const json::Loose& member) { return member.absent() ? std::string("null") : json::write(member); }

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
  if (!message.ping.absent()) return R"({"pong":)" + json::write(message.ping) + "}";
  if (text_is(message.op, "ping")) return R"({"op":"pong","ts":)" + echoed(message.ts) + "}";
  if (text_is(message.action, "ping"))
    return R"({"action":"pong","data":{"ts":)" + echoed(push_object(message).ts) + "}}";
  return std::nullopt;
}

std::optional<std::string> pong(std::string_view text) {
  Result<StreamMessage> message = json::read<StreamMessage>(text);
  if (!message.ok()) return std::nullopt;
  return pong(*message);
}

Result<std::vector<Event>> read_market_message(const StreamMessage& message, json::Message& text,
                                               const toolkit::StreamSymbols& symbols) {
  if (text_is(message.action, "push")) return read_push(message);
  if (!message.ch.value) return std::vector<Event>();
  // market.{symbol}.{kind}[.more]
  const std::string_view ch = *message.ch.value;
  const size_t first = ch.find('.');
  const size_t second = first == std::string_view::npos ? first : ch.find('.', first + 1);
  if (second == std::string_view::npos) return std::vector<Event>();
  const std::string_view venue_symbol = ch.substr(first + 1, second - first - 1);
  const std::string_view kind = ch.substr(second + 1, ch.find('.', second + 1) - second - 1);
  const Symbol symbol = symbols.resolve(venue_symbol);
  // Swap contract codes are written BASE-QUOTE; spot symbols run together.
  const bool swap = venue_symbol.find('-') != std::string_view::npos;
  if (message.tick) return read_tick(kind, *message.tick, message.ts, symbol, swap);
  // Without a "tick" the message itself is the payload.
  MarketTick whole{};
  RR_TRY_STATUS(text.read_to(whole));
  return read_tick(kind, whole, message.ts, symbol, swap);
}

Result<std::vector<Event>> read_market_message(std::string_view text, const toolkit::StreamSymbols& symbols) {
  json::Message parsed(text);
  StreamMessage message{};
  RR_TRY_STATUS(parsed.read_to(message));
  return read_market_message(message, parsed, symbols);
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
  return streams_.subscribe(state_.connector.get(), market_stream_url(), state_.steady(), venue, symbol,
                            [&message](uint64_t) { return std::move(message); });
}

// ---- polling -----------------------------------------------------------------------

void Htx::read_market(std::string_view text, std::vector<Event>& events) {
  json::Message parsed(text);
  StreamMessage message{};
  if (!parsed.read_to(message).ok()) return;
  if (std::optional<std::string> answer = pong(message)) {
    // A failed answer is left to the recovery of the dead connection.
    if (WsConnection* connection = streams_.public_stream().connection()) (void)connection->send_text(*answer);
    return;
  }
  Result<std::vector<Event>> read = read_market_message(message, parsed, streams_.symbols());
  if (!read.ok()) return;
  for (Event& event : *read) events.push_back(std::move(event));
}

std::vector<Event> Htx::poll_events() {
  auto on_market = [this](std::string_view text, std::vector<Event>& events) { read_market(text, events); };
  auto on_private = [this](std::string_view text, std::vector<Event>& events) { read_private(text, events); };
  const toolkit::StreamSupervisor::PollHooks hooks{.on_public = on_market,
                                                   .on_private = on_private,
                                                   .open_private = [this] { return open_private(); },
                                                   .public_keepalive = keepalive(true),
                                                   .private_keepalive = keepalive(false),
                                                   .answer_timeout_ms = reply_wait_.timeout.count()};
  std::vector<Event> events = streams_.poll(state_.connector.get(), market_stream_url(), hooks, state_.steady());
  // A refused subscription ends the private stream; it is not revived until
  // the caller subscribes again, who is then told why.
  if (private_refused_) streams_.private_stream().refuse(*std::exchange(private_refused_, std::nullopt), events);
  return events;
}

}  // namespace rr::htx
