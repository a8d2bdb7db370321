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

Result<std::vector<Event>> read_trades(const std::optional<std::vector<RawTrade>>& data, const Symbol& symbol) {
  std::vector<Event> events;
  if (!data) return events;
  events.reserve(data->size());
  for (const RawTrade& row : *data) {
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

// A step0 message carries the whole book each time.
template <class Tick>
Result<std::vector<Event>> read_book(Tick&& tick, const Symbol& symbol) {
  OrderBookSnapshot book;
  book.symbol = symbol;
  book.last_update_id = tick.version.value.value_or(0);
  RR_TRY(book.bids, rr::depth_levels(std::forward<Tick>(tick).bids));
  RR_TRY(book.asks, rr::depth_levels(std::forward<Tick>(tick).asks));
  book.timestamp = tick.ts.value.value_or(0);
  return one(std::move(book));
}

bool is_ticker(std::string_view kind) { return kind == "ticker" || kind == "detail"; }

// A ticker or detail message's ticker, its volume read from `volume`.
template <class Tick>
Result<std::vector<Event>> read_ticker(std::string_view kind, const Tick& tick, const json::Loose& volume,
                                       const json::Loose& message_ts, const Symbol& symbol) {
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
  RR_TRY(ticker.volume, decimal_or_zero_member(volume));
  ticker.timestamp = stream_time(message_ts);
  return one(std::move(ticker));
}

Result<std::vector<Event>> read_tick(std::string_view kind, const MarketTick& tick, const json::Loose& message_ts,
                                     const Symbol& symbol, bool swap) {
  if (kind == "trade") return read_trades(tick.data, symbol);
  if (kind == "depth") return read_book(tick, symbol);
  // A swap counts every quantity in contracts ("vol"; its "amount" is in
  // coins); spot's "amount" is the base volume ("vol" the quote turnover).
  if (is_ticker(kind)) return read_ticker(kind, tick, swap ? tick.vol : tick.amount, message_ts, symbol);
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

namespace {

// A market channel's parts: market.{symbol}.{kind}[.more].
struct Channel {
  std::string_view venue_symbol;
  std::string_view kind;
  // Swap contract codes are written BASE-QUOTE; spot symbols run together.
  bool swap() const { return venue_symbol.find('-') != std::string_view::npos; }
};

std::optional<Channel> market_channel(std::string_view ch) {
  const size_t first = ch.find('.');
  const size_t second = first == std::string_view::npos ? first : ch.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return Channel{ch.substr(first + 1, second - first - 1),
                 ch.substr(second + 1, ch.find('.', second + 1) - second - 1)};
}

// The events of a market message on channel `ch`: from its "tick", or
// without one from the whole text.
Result<std::vector<Event>> channel_events(std::string_view ch, const MarketTick* tick, const json::Loose& ts,
                                          json::Message& text, const toolkit::StreamSymbols& symbols) {
  const std::optional<Channel> channel = market_channel(ch);
  if (!channel) return std::vector<Event>();
  const Symbol symbol = symbols.resolve(channel->venue_symbol);
  if (tick != nullptr) return read_tick(channel->kind, *tick, ts, symbol, channel->swap());
  // Without a "tick" the message itself is the payload.
  MarketTick whole{};
  RR_TRY_STATUS(text.read_to(whole));
  return read_tick(channel->kind, whole, ts, symbol, channel->swap());
}

// The leading read with `Tick`; nothing where StreamMessage must read the
// message (see leading_market_events).
template <class Tick>
std::optional<LeadingMarketMessage<Tick>> read_leading(json::Message& text) {
  std::optional<LeadingMarketMessage<Tick>> message(std::in_place);
  if (!text.read_to(*message).ok() || message->ping.given || message->op.given || message->action.given ||
      message->data.given || !message->tick)
    message.reset();
  return message;
}

// A market message whose "ch" leads it is read from its bytes once, in place
// of StreamMessage and its lookups. Nothing where that read fails or the
// message holds what StreamMessage would read otherwise (a ping, a push, a
// "data"), or has no "tick": StreamMessage reads it then, and gives what
// it gives.
std::optional<Result<std::vector<Event>>> leading_market_events(json::Message& text,
                                                                const toolkit::StreamSymbols& symbols) {
  const std::optional<std::string_view> ch = text.peek_text("ch");
  if (!ch) return std::nullopt;
  const std::optional<Channel> channel = market_channel(*ch);
  if (!channel) return std::nullopt;
  // Trades and books read only what their events take.
  if (channel->kind == "trade") {
    auto message = read_leading<TradeTick>(text);
    if (!message) return std::nullopt;
    return read_trades(message->tick->data, symbols.resolve(channel->venue_symbol));
  }
  if (channel->kind == "depth") {
    auto message = read_leading<DepthTick>(text);
    if (!message) return std::nullopt;
    return read_book(std::move(*message->tick), symbols.resolve(channel->venue_symbol));
  }
  if (is_ticker(channel->kind)) {
    const Symbol symbol = symbols.resolve(channel->venue_symbol);
    auto read = [&](auto tick) -> std::optional<Result<std::vector<Event>>> {
      auto message = read_leading<decltype(tick)>(text);
      if (!message) return std::nullopt;
      return read_ticker(channel->kind, *message->tick, message->tick->volume(), message->ts, symbol);
    };
    return channel->swap() ? read(TickerTick<true>{}) : read(TickerTick<false>{});
  }
  auto message = read_leading<MarketTick>(text);
  if (!message) return std::nullopt;
  return read_tick(channel->kind, *message->tick, message->ts, symbols.resolve(channel->venue_symbol), channel->swap());
}

}  // namespace

Result<std::vector<Event>> read_market_message(const StreamMessage& message, json::Message& text,
                                               const toolkit::StreamSymbols& symbols) {
  if (text_is(message.action, "push")) return read_push(message);
  if (!message.ch.value) return std::vector<Event>();
  return channel_events(*message.ch.value, message.tick ? &*message.tick : nullptr, message.ts, text, symbols);
}

Result<std::vector<Event>> read_market_message(std::string_view text, const toolkit::StreamSymbols& symbols) {
  json::Message parsed(text);
  if (auto events = leading_market_events(parsed, symbols)) return std::move(*events);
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
  if (auto read = leading_market_events(parsed, streams_.symbols())) {
    if (read->ok())
      for (Event& event : **read) events.push_back(std::move(event));
    return;
  }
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
