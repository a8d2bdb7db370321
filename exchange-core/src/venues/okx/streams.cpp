// OKX public streams: subscriptions, the poll of both streams and the one
// parser of every message they carry.
#include <fmt/format.h>

#include "venues/okx/okx.hpp"

namespace rr {

namespace okx {

namespace {

const std::string* text_of(const json::Value& value) { return value.as_string(); }

Result<std::string_view> required_text(const json::Value& value, std::string_view key) {
  const std::string* text = text_of(value);
  if (text == nullptr) return ExchangeError::deserialization(fmt::format("missing string field {}", debug_str(key)));
  return std::string_view(*text);
}

Result<Decimal> strict_decimal(const json::Value& value, std::string_view key) {
  RR_TRY(std::string_view text, required_text(value, key));
  return parse_decimal(text);
}

Decimal lenient_decimal(const json::Value& value) {
  const std::string* text = text_of(value);
  return text != nullptr ? decimal_or_zero(*text) : Decimal();
}

int64_t time_or_zero(const json::Value& value) {
  const std::string* text = text_of(value);
  return text != nullptr ? parse_ts(*text).value_or(0) : 0;
}

Result<Side> required_side(const json::Value& value, std::string_view key) {
  RR_TRY(std::string_view text, required_text(value, key));
  return side_from_text(text);
}

Symbol resolve(std::string_view inst_id, const toolkit::StreamSymbols& instruments) {
  if (const Symbol* known = instruments.find(inst_id)) return *known;
  return symbol_from_inst_id(inst_id);
}

template <class Row>
Result<std::vector<Row>> rows_of(std::string_view text) {
  RR_TRY(StreamData<Row> message, json::read<StreamData<Row>>(text));
  if (!message.data) return std::vector<Row>();
  return std::move(*message.data);
}

// Every row becomes one event; the first row that fails drops the whole message.
template <class Row, class Reader>
Result<std::vector<Event>> each_row(std::string_view text, Reader&& read) {
  RR_TRY(std::vector<Row> rows, rows_of<Row>(text));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (const Row& row : rows) {
    RR_TRY(Event event, read(row));
    events.push_back(std::move(event));
  }
  return events;
}

Result<Event> read_trade(const TradeRow& row, const toolkit::StreamSymbols& instruments) {
  TradePrint print;
  RR_TRY(std::string_view inst_id, required_text(row.inst_id, "instId"));
  print.symbol = resolve(inst_id, instruments);
  RR_TRY(print.price, strict_decimal(row.px, "px"));
  RR_TRY(print.quantity, strict_decimal(row.sz, "sz"));
  RR_TRY(print.aggressor, required_side(row.side, "side"));
  print.timestamp = time_or_zero(row.ts);
  return Event(std::move(print));
}

Result<Event> read_ticker(const TickerRow& row, const toolkit::StreamSymbols& instruments) {
  Ticker ticker;
  RR_TRY(std::string_view inst_id, required_text(row.inst_id, "instId"));
  ticker.symbol = resolve(inst_id, instruments);
  RR_TRY(ticker.last, strict_decimal(row.last, "last"));
  ticker.bid = lenient_decimal(row.bid_px);
  ticker.ask = lenient_decimal(row.ask_px);
  ticker.volume = lenient_decimal(row.vol24h);
  ticker.timestamp = time_or_zero(row.ts);
  return Event(std::move(ticker));
}

Result<std::vector<BookLevel>> book_side(const std::optional<std::vector<TextRow>>& levels) {
  if (!levels) return ExchangeError::deserialization("missing depth levels");
  return book_levels(*levels);
}

// A signed sequence number given as a JSON integer or integer text.
std::optional<int64_t> signed_sequence(const json::Value& value) {
  if (value.is_integer()) return value.to_i64();
  if (const std::string* text = text_of(value)) return parse_ts(*text);
  return std::nullopt;
}

// The venue numbers book states: a message moves the book from state
// prevSeqId to state seqId. A snapshot is state seqId; an update covers the
// numbers after prevSeqId up to seqId, so each update's first id is the
// previous message's final id plus one (a message without changes repeats
// the state: its first id is one past its final id).
Result<Event> read_book(const BookRow& row, const Symbol& symbol, bool snapshot) {
  const uint64_t sequence = sequence_or_zero(row.seq_id);
  RR_TRY(std::vector<BookLevel> bids, book_side(row.bids));
  RR_TRY(std::vector<BookLevel> asks, book_side(row.asks));
  const int64_t timestamp = time_or_zero(row.ts);
  if (snapshot) return Event(OrderBookSnapshot{symbol, sequence, std::move(bids), std::move(asks), timestamp});
  const std::optional<int64_t> previous = signed_sequence(row.prev_seq_id);
  const uint64_t first = previous && *previous >= 0 ? uint64_t(*previous) + 1 : sequence;
  return Event(BookDelta{symbol, first, sequence, std::move(bids), std::move(asks), timestamp});
}

Result<Event> read_funding(const FundingRow& row, const toolkit::StreamSymbols& instruments) {
  FundingRate funding;
  RR_TRY(std::string_view inst_id, required_text(row.inst_id, "instId"));
  funding.symbol = resolve(inst_id, instruments);
  RR_TRY(funding.rate, strict_decimal(row.funding_rate, "fundingRate"));
  funding.timestamp = time_or_zero(row.ts);
  return Event(DerivativesEvent(std::move(funding)));
}

// Never fails: what cannot be read is skipped.
std::vector<Event> read_liquidations(const std::vector<LiquidationRow>& rows, const toolkit::StreamSymbols& instruments,
                                     std::span<const WatchedDerivative> watched) {
  std::vector<Event> events;
  for (const LiquidationRow& row : rows) {
    const std::string* inst_id = text_of(row.inst_id);
    if (inst_id == nullptr) continue;
    bool is_watched = false;
    for (const WatchedDerivative& entry : watched)
      if (entry.first == *inst_id && entry.second == kWatchLiquidations) is_watched = true;
    if (!is_watched) continue;
    const Symbol symbol = resolve(*inst_id, instruments);
    const json::Array* details = row.details.as_array();
    if (details == nullptr) continue;
    for (const json::Value& detail : *details) {
      static const json::Value kAbsent;
      auto member = [&detail](std::string_view key) -> const json::Value& {
        const json::Value* value = detail.get(key);
        return value != nullptr ? *value : kAbsent;
      };
      Result<Side> side = required_side(member("side"), "side");
      Result<Decimal> price = strict_decimal(member("bkPx"), "bkPx");
      Result<Decimal> quantity = strict_decimal(member("sz"), "sz");
      if (!side.ok() || !price.ok() || !quantity.ok()) continue;
      events.emplace_back(DerivativesEvent(Liquidation{symbol, *side, *price, *quantity, time_or_zero(member("ts"))}));
    }
  }
  return events;
}

Result<Event> read_order(const RawOrder& row) {
  RR_TRY(Order order, order_from_raw(symbol_from_inst_id(row.inst_id), row));
  return Event(std::move(order));
}

Result<Event> read_account(const RawBalance& row) { return Event(balances_from_rows(row.details)); }

}  // namespace

Result<std::vector<Event>> parse_message(std::string_view text, const toolkit::StreamSymbols& instruments,
                                         std::span<const WatchedDerivative> watched, StreamNotice* notice) {
  RR_TRY(StreamHead head, json::read<StreamHead>(text));
  if (notice != nullptr) {
    const std::string* event = text_of(head.event);
    notice->event = event != nullptr ? *event : std::string();
    const std::string* code = text_of(head.code);
    notice->code = code != nullptr ? *code : std::string();
    const std::string* msg = text_of(head.msg);
    notice->msg = msg != nullptr ? *msg : std::string();
  }
  const std::string* channel = head.arg ? text_of(head.arg->channel) : nullptr;
  if (channel == nullptr) return std::vector<Event>();

  if (*channel == "trades")
    return each_row<TradeRow>(text, [&](const TradeRow& row) { return read_trade(row, instruments); });
  if (*channel == "tickers")
    return each_row<TickerRow>(text, [&](const TickerRow& row) { return read_ticker(row, instruments); });
  if (*channel == "books") {
    const std::string* inst_id = text_of(head.arg->inst_id);
    const Symbol symbol = resolve(inst_id != nullptr ? *inst_id : std::string_view(), instruments);
    const std::string* action = text_of(head.action);
    const bool snapshot = action != nullptr && *action == "snapshot";
    return each_row<BookRow>(text, [&](const BookRow& row) { return read_book(row, symbol, snapshot); });
  }
  if (*channel == "funding-rate")
    return each_row<FundingRow>(text, [&](const FundingRow& row) { return read_funding(row, instruments); });
  if (*channel == "liquidation-orders") {
    RR_TRY(std::vector<LiquidationRow> rows, rows_of<LiquidationRow>(text));
    return read_liquidations(rows, instruments, watched);
  }
  if (*channel == "orders") return each_row<RawOrder>(text, read_order);
  if (*channel == "account") return each_row<RawBalance>(text, read_account);
  return std::vector<Event>();
}

}  // namespace okx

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
Status Okx::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "books"); }
Status Okx::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "tickers"); }

void Okx::on_public_message(std::string_view text, std::vector<Event>& events) const {
  Result<std::vector<Event>> parsed = okx::parse_message(text, streams_.symbols(), watched_derivatives_);
  if (!parsed.ok()) return;
  for (Event& event : *parsed) events.push_back(std::move(event));
}

Status Okx::subscribe(const Symbol& symbol, std::string_view channel) {
  RR_TRY_STATUS(route_check());
  const std::string instrument = inst_id(symbol);
  toolkit::ReplayedStream& stream = streams_.public_stream();
  bool reconnect_owed = false;
  if (stream.connected() && !stream.connection()->is_open()) {
    // A stream found closed is brought back here as a poll would bring it
    // back (what arrived before the close is kept for the next poll), so
    // this subscription is not lost on a dead connection.
    stream.drain([this](std::string_view text, std::vector<Event>& events) { on_public_message(text, events); },
                 pending_);
    if (stream.subscriptions().empty()) {
      stream.slot().connection.reset();
    } else {
      stream.recover(connector_.get(), endpoints_.public_stream, pending_);
      reconnect_owed = !stream.connected();  // this call opens it again
    }
  }
  RR_TRY_STATUS(streams_.subscribe(connector_.get(), endpoints_.public_stream, instrument, symbol,
                                   [&](uint64_t) { return subscribe_message(channel, instrument); }));
  if (reconnect_owed) pending_.emplace_back(ReconnectedEvent{});
  return {};
}

std::vector<Event> Okx::poll_events() {
  auto on_public = [this](std::string_view text, std::vector<Event>& events) { on_public_message(text, events); };
  auto on_private = [this](std::string_view text, std::vector<Event>& events) { on_private_message(text, events); };
  toolkit::StreamSupervisor::PollHooks hooks{on_public, on_private, [this] { return revive_private(); }, true};
  std::vector<Event> events = streams_.poll(connector_.get(), endpoints_.public_stream, hooks);
  if (pending_.empty()) return events;
  std::vector<Event> all = std::move(pending_);
  pending_.clear();
  all.reserve(all.size() + events.size());
  for (Event& event : events) all.push_back(std::move(event));
  return all;
}

}  // namespace rr
