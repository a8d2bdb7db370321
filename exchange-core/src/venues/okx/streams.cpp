// OKX public streams: subscriptions, the poll of both streams and the one
// parser of every message they carry.
#include "rr/log.hpp"
#include "venues/okx/okx.hpp"

namespace rr::okx {

namespace {

using toolkit::required_decimal;
using toolkit::required_text;

template <class Row>
using Rows = Lenient<std::vector<Lenient<Row>>>;

int64_t time_or_zero(const Lenient<std::string>& member) {
  return member.value ? parse_ts(*member.value).value_or(0) : 0;
}

Result<Side> required_side(const Lenient<std::string>& member, std::string_view key) {
  RR_TRY(std::string_view text, required_text(member, key));
  return side_from_text(text);
}

Symbol resolve(std::string_view inst_id, const toolkit::StreamSymbols& instruments) {
  if (const Symbol* known = instruments.find(inst_id)) return *known;
  return split_symbol(inst_id);
}

// The message's "data" as rows; not an array (or absent) gives none.
template <class Row>
Result<std::vector<Lenient<Row>>> rows_of(json::Message& message) {
  RR_TRY(Rows<Row> data, message.read_member<Rows<Row>>("data"));
  if (!data.value) return std::vector<Lenient<Row>>();
  return std::move(*data.value);
}

// Every row becomes one event; the first row that fails drops the whole message.
template <class Row, class Reader>
Result<std::vector<Event>> each_row(json::Message& message, Reader&& read) {
  RR_TRY(std::vector<Lenient<Row>> rows, rows_of<Row>(message));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (Lenient<Row>& row : rows) {
    RR_TRY(Event event, read(*row.value));
    events.push_back(std::move(event));
  }
  return events;
}

Result<Event> read_trade(const RawTradeRow& row, const toolkit::StreamSymbols& instruments) {
  TradePrint print;
  RR_TRY(std::string_view inst_id, required_text(row.inst_id, "instId"));
  print.symbol = resolve(inst_id, instruments);
  RR_TRY(print.price, required_decimal(row.px, "px"));
  RR_TRY(print.quantity, required_decimal(row.sz, "sz"));
  RR_TRY(print.aggressor, required_side(row.side, "side"));
  print.timestamp = time_or_zero(row.ts);
  return Event(std::move(print));
}

Result<Event> read_ticker(const RawTickerRow& row, const toolkit::StreamSymbols& instruments) {
  Ticker ticker;
  RR_TRY(std::string_view inst_id, required_text(row.inst_id, "instId"));
  ticker.symbol = resolve(inst_id, instruments);
  RR_TRY(ticker.last, required_decimal(row.last, "last"));
  RR_TRY(ticker.bid, toolkit::given_decimal_or_zero(row.bid_px));
  RR_TRY(ticker.ask, toolkit::given_decimal_or_zero(row.ask_px));
  RR_TRY(ticker.volume, toolkit::given_decimal_or_zero(row.vol24h));
  ticker.timestamp = time_or_zero(row.ts);
  return Event(std::move(ticker));
}

// A signed sequence number given as a JSON integer or integer text.
std::optional<int64_t> signed_sequence(const json::Loose& value) {
  if (value.is_number() || value.is_string()) return parse_ts(value.text);
  return std::nullopt;
}

// The venue numbers book states: a message moves the book from state
// prevSeqId to state seqId. A snapshot is state seqId; an update covers the
// numbers after prevSeqId up to seqId, so each update's first id is the
// previous message's final id plus one (a message without changes repeats
// the state: its first id is one past its final id).
Result<Event> read_book(RawBookRow& row, const Symbol& symbol, bool snapshot) {
  const uint64_t sequence = sequence_or_zero(row.seq_id);
  RR_TRY(std::vector<BookLevel> bids, depth_levels(std::move(row.bids)));
  RR_TRY(std::vector<BookLevel> asks, depth_levels(std::move(row.asks)));
  const int64_t timestamp = time_or_zero(row.ts);
  if (snapshot) return Event(OrderBookSnapshot{symbol, sequence, std::move(bids), std::move(asks), timestamp});
  const std::optional<int64_t> previous = signed_sequence(row.prev_seq_id);
  const uint64_t first = previous && *previous >= 0 ? uint64_t(*previous) + 1 : sequence;
  return Event(BookDelta{symbol, first, sequence, std::move(bids), std::move(asks), timestamp});
}

Result<Event> read_funding(const RawFundingRow& row, const toolkit::StreamSymbols& instruments) {
  FundingRate funding;
  RR_TRY(std::string_view inst_id, required_text(row.inst_id, "instId"));
  funding.symbol = resolve(inst_id, instruments);
  RR_TRY(funding.rate, required_decimal(row.funding_rate, "fundingRate"));
  funding.timestamp = time_or_zero(row.ts);
  return Event(DerivativesEvent(std::move(funding)));
}

// An algo order's change under the id place_order returned. One that fired
// has just put its order in the book: it reads New until that order's pushes
// tell more (or as far as they got, when they came first).
Result<Order> algo_update(const RawAlgoOrder& row, toolkit::TriggerLinks* links) {
  RR_TRY(Order order, order_from_algo_row(split_symbol(row.inst_id), row));
  if (!algo_fired(row.state)) return order;
  const std::string_view placed = triggered_order_id(row);
  if (placed.empty()) {
    RR_TRY_STATUS(toolkit::read_fired(order, nullptr));
  }
  order.status = OrderStatus::New;
  if (links != nullptr) return links->fired(placed, std::move(order));
  return order;
}

// Never fails: what cannot be read is skipped.
std::vector<Event> read_liquidations(const std::vector<Lenient<RawLiquidationRow>>& rows,
                                     const toolkit::StreamSymbols& instruments,
                                     std::span<const WatchedDerivative> watched) {
  std::vector<Event> events;
  for (const Lenient<RawLiquidationRow>& element : rows) {
    const RawLiquidationRow& row = *element.value;
    if (!row.inst_id.value) continue;
    const std::string& inst_id = *row.inst_id.value;
    bool is_watched = false;
    for (const WatchedDerivative& entry : watched)
      if (entry.first == inst_id && entry.second == kWatchLiquidations) is_watched = true;
    if (!is_watched || !row.details.value) continue;
    const Symbol symbol = resolve(inst_id, instruments);
    for (const Lenient<RawLiquidationDetail>& detail : *row.details.value) {
      Result<Side> side = required_side(detail.value->side, "side");
      Result<Decimal> price = required_decimal(detail.value->bk_px, "bkPx");
      Result<Decimal> quantity = required_decimal(detail.value->sz, "sz");
      if (!side.ok() || !price.ok() || !quantity.ok()) continue;
      events.emplace_back(
          DerivativesEvent(Liquidation{symbol, *side, *price, *quantity, time_or_zero(detail.value->ts)}));
    }
  }
  return events;
}

}  // namespace

Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& instruments,
                                                std::span<const WatchedDerivative> watched, StreamNotice* notice,
                                                toolkit::TriggerLinks* links) {
  json::Message message(text);
  if (notice != nullptr) {
    auto copy = [&message](std::string_view key, std::string& out) -> Status {
      RR_TRY(std::optional<std::string_view> member, message.text(key));
      out = member ? std::string(*member) : std::string();
      return {};
    };
    RR_TRY_STATUS(copy("event", notice->event));
    // Data messages, the private stream's usual ones, carry no event.
    if (!notice->event.empty()) {
      RR_TRY_STATUS(copy("code", notice->code));
      RR_TRY_STATUS(copy("msg", notice->msg));
    }
  }
  RR_TRY(std::optional<std::string_view> found, message.leading_text("arg", "channel"));
  if (!found) return std::vector<Event>();
  const std::string channel(*found);

  if (channel == "trades")
    return each_row<RawTradeRow>(message, [&](const RawTradeRow& row) { return read_trade(row, instruments); });
  if (channel == "tickers")
    return each_row<RawTickerRow>(message, [&](const RawTickerRow& row) { return read_ticker(row, instruments); });
  if (channel == "books") {
    RR_TRY(std::optional<std::string_view> inst_id, message.leading_text("arg", "instId"));
    const Symbol symbol = resolve(inst_id ? *inst_id : std::string_view(), instruments);
    // The action, after the object "arg", is found by the read of the rows:
    // a lookup first would walk the text twice. A frame that one read
    // refuses (a member given twice, a fault) is read afresh as the lookups
    // read it, since a failed read is the answer of every later call.
    if (Result<RawBookMessage> whole = message.read<RawBookMessage>(); whole.ok()) {
      const bool snapshot = whole->action.value == "snapshot";
      std::vector<Event> events;
      if (!whole->data.value) return events;
      events.reserve(whole->data.value->size());
      for (Lenient<RawBookRow>& row : *whole->data.value) {
        RR_TRY(Event event, read_book(*row.value, symbol, snapshot));
        events.push_back(std::move(event));
      }
      return events;
    }
    json::Message again(text);
    RR_TRY(std::optional<std::string_view> action, again.leading_text("action"));
    const bool snapshot = action && *action == "snapshot";
    return each_row<RawBookRow>(again, [&](RawBookRow& row) { return read_book(row, symbol, snapshot); });
  }
  if (channel == "funding-rate")
    return each_row<RawFundingRow>(message, [&](const RawFundingRow& row) { return read_funding(row, instruments); });
  if (channel == "liquidation-orders") {
    RR_TRY(std::vector<Lenient<RawLiquidationRow>> rows, rows_of<RawLiquidationRow>(message));
    return read_liquidations(rows, instruments, watched);
  }
  if (channel == "orders") {
    // One read: each row with the algo order that placed it, which the
    // caller holds in its place.
    RR_TRY(Lenient<std::vector<RawOrderPush>> data, message.read_member<Lenient<std::vector<RawOrderPush>>>("data"));
    std::vector<Event> events;
    if (!data.value) return events;
    events.reserve(data.value->size());
    for (const RawOrderPush& row : *data.value) {
      RR_TRY(Order order, order_from_raw(split_symbol(row.inst_id), row));
      if (links != nullptr) {
        auto text = [](const Lenient<std::string>& member) {
          return member.value ? std::string_view(*member.value) : std::string_view();
        };
        links->follow_named(order, text(row.algo_id), text(row.algo_cl_ord_id));
      }
      events.emplace_back(std::move(order));
    }
    return events;
  }
  if (channel == "orders-algo") {
    RR_TRY(Lenient<std::vector<RawAlgoOrder>> data, message.read_member<Lenient<std::vector<RawAlgoOrder>>>("data"));
    std::vector<Event> events;
    if (!data.value) return events;
    events.reserve(data.value->size());
    for (const RawAlgoOrder& row : *data.value) {
      RR_TRY(Order order, algo_update(row, links));
      events.emplace_back(std::move(order));
    }
    return events;
  }
  if (channel == "account") {
    RR_TRY(Lenient<std::vector<RawBalance>> data, message.read_member<Lenient<std::vector<RawBalance>>>("data"));
    std::vector<Event> events;
    if (!data.value) return events;
    for (const RawBalance& row : *data.value) {
      RR_TRY(std::vector<Balance> balances, balances_from_rows(row.details));
      events.emplace_back(std::move(balances));
    }
    return events;
  }
  return std::vector<Event>();
}

// ---- public streams ----------------------------------------------------------------

namespace {

// A template, so the members keep this order; the instrument id comes from
// the caller's symbol and is escaped.
std::string subscribe_message(std::string_view channel, std::string_view inst_id) {
  std::string message = R"({"op":"subscribe","args":[{"channel":)";
  json::quote_to(message, channel);
  message += R"(,"instId":)";
  json::quote_to(message, inst_id);
  message += "}]}";
  return message;
}

}  // namespace

Status Okx::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "trades"); }
Status Okx::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "tickers"); }

Status Okx::subscribe_book(const Symbol& symbol) {
  RR_TRY_STATUS(subscribe(symbol, "books"));
  if (book_of(symbol) == nullptr) {
    auto book = std::make_unique<BookStart>();
    book->symbol = symbol;
    book->instrument = inst_id(symbol);
    restart_book(*book, state_.steady());
    books_.push_back(std::move(book));
  }
  return {};
}

void Okx::on_public_message(std::string_view text, std::vector<Event>& events) {
  Result<std::vector<Event>> parsed = parse_stream_message(text, streams_.symbols(), watched_derivatives_);
  if (!parsed.ok()) return;
  const int64_t now = state_.steady();
  // What follows a gap of the stream came on a new connection.
  restart_books_after_gap(now);
  for (Event& event : *parsed) {
    BookStart* book = nullptr;
    if (const auto* delta = std::get_if<BookDelta>(&event)) book = book_of(delta->symbol);
    if (const auto* snapshot = std::get_if<OrderBookSnapshot>(&event)) book = book_of(snapshot->symbol);
    if (book != nullptr) {
      book_event(*book, std::move(event), events, now);
    } else {
      events.push_back(std::move(event));
    }
  }
}

// ---- order books started from the REST book ------------------------------------------

namespace {

// The venue's book channel carries 400 levels a side, as its REST book does at most.
constexpr uint32_t kBookDepth = 400;
// Updates kept while a REST book is on its way; beyond, the oldest go (the
// sequence then tells whether the REST book still joins them).
constexpr std::size_t kMaxWaiting = 10000;

void warn(std::string_view message, std::vector<log::Field> fields = {}) {
  if (log::enabled()) log::emit(log::Level::Warn, log::kWsutilTarget, message, std::move(fields));
}

}  // namespace

Okx::BookStart* Okx::book_of(const Symbol& symbol) {
  for (const std::unique_ptr<BookStart>& book : books_)
    if (book->symbol == symbol) return book.get();
  return nullptr;
}

void Okx::restart_book(BookStart& book, int64_t now_ms) {
  book.last.reset();
  book.from_rest = false;
  book.waiting.clear();
  book.rest.cancel();
  // After a failed REST book, take_rest_books asks once the pause is over.
  if (book.backoff.due(now_ms)) ask_rest_book(book);
}

void Okx::ask_rest_book(BookStart& book) {
  book.rest.start(state_.fetches, [this, symbol = book.symbol, instrument = book.instrument] {
    return rest_book(symbol, instrument, kBookDepth);
  });
}

void Okx::restart_books_after_gap(int64_t now_ms) {
  const uint64_t gaps = streams_.public_stream().gaps();
  if (gaps == book_gaps_) return;
  book_gaps_ = gaps;
  for (const std::unique_ptr<BookStart>& book : books_) {
    // A snapshot the venue still pushes on the new connection is used as it comes.
    book->backoff.reset();
    restart_book(*book, now_ms);
  }
}

void Okx::book_event(BookStart& book, Event event, std::vector<Event>& events, int64_t now_ms) {
  if (auto* snapshot = std::get_if<OrderBookSnapshot>(&event)) {
    // A snapshot the venue pushes is a whole book: the REST one is not needed.
    book.rest.cancel();
    book.waiting.clear();
    book.last = snapshot->last_update_id;
    book.from_rest = false;
    events.push_back(std::move(event));
    return;
  }
  BookDelta& delta = std::get<BookDelta>(event);
  if (!book.last) {
    if (book.waiting.size() == kMaxWaiting) book.waiting.pop_front();
    book.waiting.push_back(std::move(delta));
    return;
  }
  // The update names the state it follows (first_update_id is one past it).
  const bool named = delta.first_update_id > 0;
  const uint64_t previous = named ? delta.first_update_id - 1 : 0;
  const uint64_t sequence = delta.final_update_id;
  bool follows = named && previous == *book.last;
  if (book.from_rest) {
    // Updates the REST book already holds are dropped; the first after it
    // may start before it, as long as it ends after it.
    if (sequence <= *book.last) return;
    follows = named && previous <= *book.last;
  }
  // An update from before the state delivered is old news (the venue's
  // sequence reset still follows the last state, so it is not taken here).
  if (!follows && named && previous < *book.last && sequence <= *book.last) return;
  if (!follows) {
    warn("order book sequence broken; starting it again from the REST book",
         {{"last", uint64_t(*book.last)}, {"prev_seq_id", uint64_t(previous)}});
    restart_book(book, now_ms);
    book.waiting.push_back(std::move(delta));
    return;
  }
  book.last = sequence;
  book.from_rest = false;
  events.push_back(std::move(event));
}

void Okx::take_rest_books(std::vector<Event>& events, int64_t now_ms) {
  restart_books_after_gap(now_ms);
  for (const std::unique_ptr<BookStart>& held : books_) {
    BookStart& book = *held;
    if (book.last) continue;
    if (book.rest.idle()) {
      if (book.backoff.due(now_ms)) ask_rest_book(book);
      continue;
    }
    std::optional<Result<OrderBookSnapshot>> arrived = book.rest.take();
    if (!arrived) continue;
    if (!arrived->ok()) {
      book.backoff.failed(now_ms);
      warn("the REST order book could not be read; asking again later",
           {{"error", std::string(arrived->error().kind_name())}, {"retry_in_ms", uint64_t(book.backoff.delay_ms())}});
      continue;
    }
    book.backoff.reset();
    OrderBookSnapshot& snapshot = arrived->value();
    book.last = snapshot.last_update_id;
    book.from_rest = true;
    events.emplace_back(std::move(snapshot));
    std::deque<BookDelta> waiting = std::move(book.waiting);
    book.waiting.clear();
    for (BookDelta& delta : waiting) book_event(book, Event(std::move(delta)), events, now_ms);
  }
}

Status Okx::subscribe(const Symbol& symbol, std::string_view channel) {
  RR_TRY_STATUS(state_.route_check());
  const std::string instrument = inst_id(symbol);
  // A connection found closed is replaced here (the toolkit reports the gap at
  // the next poll); a replacement that fails is tried once more in this call.
  toolkit::ReplayedStream& stream = streams_.public_stream();
  const bool found_closed = stream.connected() && !stream.connection()->is_open();
  auto message = [&](uint64_t) { return subscribe_message(channel, instrument); };
  const int64_t now = state_.steady();
  Status subscribed =
      streams_.subscribe(state_.connector.get(), endpoints_.public_stream, now, instrument, symbol, message);
  if (!subscribed.ok() && found_closed)
    subscribed = streams_.subscribe(state_.connector.get(), endpoints_.public_stream, now, instrument, symbol, message);
  return subscribed;
}

std::vector<Event> Okx::poll_events() {
  auto on_public = [this](std::string_view text, std::vector<Event>& events) { on_public_message(text, events); };
  auto on_private = [this](std::string_view text, std::vector<Event>& events) {
    on_logged_in_message(streams_.private_stream(), text, events);
  };
  auto on_business = [this](std::string_view text, std::vector<Event>& events) {
    on_logged_in_message(business_, text, events);
  };
  const int64_t now = state_.steady();
  order_.keep_alive(keepalive(), now);
  const toolkit::StreamSupervisor::PollHooks hooks{.on_public = on_public,
                                                   .on_private = on_private,
                                                   .open_private = [this] { return open_private(); },
                                                   .public_keepalive = keepalive(),
                                                   .private_keepalive = keepalive(),
                                                   .answer_timeout_ms = reply_wait_.timeout.count()};
  // REST books that arrived go before the updates that follow them. The
  // algo orders' news is read before the private stream's order pushes.
  std::vector<Event> events;
  take_rest_books(events, now);
  business_.drain(on_business, events);
  std::vector<Event> polled = streams_.poll(state_.connector.get(), endpoints_.public_stream, hooks, now);
  business_.revive([this] { return open_business(); }, keepalive(), reply_wait_.timeout.count(), now, on_business,
                   polled);
  // A gap reported at the end of the poll: the books ask for their REST book now.
  restart_books_after_gap(now);
  if (events.empty()) return polled;
  events.insert(events.end(), std::make_move_iterator(polled.begin()), std::make_move_iterator(polled.end()));
  return events;
}

}  // namespace rr::okx
