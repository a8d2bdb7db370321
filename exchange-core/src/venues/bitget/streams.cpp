// Bitget public streams, polling, and the one parser of both connections.
#include <fmt/format.h>

#include <limits>

#include "venues/bitget/bitget.hpp"

namespace rr {

namespace bitget {

namespace {

const std::string* text_of(const json::Value& value) { return value.as_string(); }

Result<std::string_view> required_text(const json::Value& value, std::string_view key) {
  const std::string* text = text_of(value);
  if (text == nullptr) return ExchangeError::deserialization(fmt::format("missing string field {}", debug_str(key)));
  return std::string_view(*text);
}

Result<Decimal> required_decimal(const json::Value& value, std::string_view key) {
  RR_TRY(std::string_view text, required_text(value, key));
  return parse_decimal(text);
}

// Absent (or null) is 0; any text goes through amount_or_zero.
Result<Decimal> optional_amount(const json::Value& value, std::string_view key) {
  if (value.is_null()) return Decimal();
  RR_TRY(std::string_view text, required_text(value, key));
  return amount_or_zero(text);
}

std::string_view text_or_empty(const json::Value& value) {
  const std::string* text = text_of(value);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

template <class Row>
Result<std::vector<Row>> rows_of(std::string_view text) {
  RR_TRY(WsData<Row> message, json::read<WsData<Row>>(text));
  if (!message.data) return std::vector<Row>();
  return std::move(*message.data);
}

Status read_trades(std::string_view text, const Symbol& symbol, std::vector<Event>& events) {
  RR_TRY(std::vector<TradeRow> rows, rows_of<TradeRow>(text));
  for (const TradeRow& row : rows) {
    TradePrint print;
    print.symbol = symbol;
    RR_TRY(print.price, required_decimal(row.price, "price"));
    RR_TRY(print.quantity, required_decimal(row.size, "size"));
    RR_TRY(std::string_view side, required_text(row.side, "side"));
    RR_TRY(print.aggressor, parse_side(side));
    print.timestamp = time_or_zero(text_or_empty(row.ts));
    events.emplace_back(std::move(print));
  }
  return {};
}

Status read_tickers(std::string_view text, const Symbol& symbol, std::vector<Event>& events) {
  RR_TRY(std::vector<TickerRow> rows, rows_of<TickerRow>(text));
  for (const TickerRow& row : rows) {
    Ticker ticker;
    ticker.symbol = symbol;
    ticker.timestamp = time_or_zero(text_or_empty(row.ts));
    RR_TRY(ticker.last, required_decimal(row.last_pr, "lastPr"));
    RR_TRY(ticker.bid, optional_amount(row.bid_pr, "bidPr"));
    RR_TRY(ticker.ask, optional_amount(row.ask_pr, "askPr"));
    RR_TRY(ticker.volume, optional_amount(row.base_volume, "baseVolume"));
    events.emplace_back(std::move(ticker));
  }
  return {};
}

Status read_books(std::string_view text, const Symbol& symbol, bool snapshot, std::vector<Event>& events) {
  RR_TRY(std::vector<BookRow> rows, rows_of<BookRow>(text));
  for (BookRow& row : rows) {
    const uint64_t ts = update_id_or_zero(text_or_empty(row.ts));
    if (!row.bids || !row.asks) return ExchangeError::deserialization("missing depth levels");
    const int64_t timestamp = ts <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(ts) : 0;
    if (snapshot)
      events.emplace_back(OrderBookSnapshot{symbol, ts, std::move(*row.bids), std::move(*row.asks), timestamp});
    else
      events.emplace_back(BookDelta{symbol, ts, ts, std::move(*row.bids), std::move(*row.asks), timestamp});
  }
  return {};
}

Status read_orders(std::string_view text, bool spot, std::vector<Event>& events) {
  RR_TRY(std::vector<RawOrderUpdate> rows, rows_of<RawOrderUpdate>(text));
  for (RawOrderUpdate& row : rows) {
    RawOrder raw{std::move(row.symbol), std::move(row.order_id), std::move(row.client_oid), std::move(row.side),
                 std::move(row.order_type), std::move(row.status), std::move(row.size), std::move(row.acc_base_volume),
                 std::move(row.price), std::move(row.price_avg)};
    Symbol symbol = parse_symbol(raw.symbol);
    RR_TRY(Order order, order_from_raw(std::move(symbol), raw,
                                       {.spot = spot, .price_in_average = false, .trade_side = row.trade_side}));
    events.emplace_back(std::move(order));
  }
  return {};
}

Status read_account(std::string_view text, std::vector<Event>& events) {
  RR_TRY(std::vector<RawAccountUpdate> rows, rows_of<RawAccountUpdate>(text));
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (RawAccountUpdate& row : rows) {
    if (row.coin.empty() && row.margin_coin.empty()) return ExchangeError::deserialization("missing field `coin`");
    Balance balance{row.coin.empty() ? std::move(row.margin_coin) : std::move(row.coin), {}, {}};
    RR_TRY(balance.free, amount_or_zero(row.available));
    RR_TRY(balance.locked, amount_or_zero(row.frozen));
    balances.push_back(std::move(balance));
  }
  // One update per message, also for the subscription's acknowledgement.
  events.emplace_back(std::move(balances));
  return {};
}

Status dispatch(std::string_view text, const toolkit::StreamSymbols& symbols, std::vector<Event>& events) {
  RR_TRY(WsHeader header, json::read<WsHeader>(text));
  if (!header.arg) return {};
  const std::string* channel = text_of(header.arg->channel);
  if (channel == nullptr) return {};
  if (*channel == "orders") return read_orders(text, text_or_empty(header.arg->inst_type) == "SPOT", events);
  if (*channel == "account") return read_account(text, events);
  const bool trade = *channel == "trade", ticker = *channel == "ticker", books = *channel == "books";
  if (!trade && !ticker && !books) return {};
  const Symbol symbol = symbols.resolve(text_or_empty(header.arg->inst_id));
  if (trade) return read_trades(text, symbol, events);
  if (ticker) return read_tickers(text, symbol, events);
  return read_books(text, symbol, text_or_empty(header.action) == "snapshot", events);
}

}  // namespace

std::string subscribe_message(std::string_view inst_type, std::string_view channel, std::string_view inst_id) {
  std::string message = R"({"op":"subscribe","args":[{"instType":)";
  json::quote_to(message, inst_type);
  message += R"(,"channel":)";
  json::quote_to(message, channel);
  message += R"(,"instId":)";
  json::quote_to(message, inst_id);
  message += "}]}";
  return message;
}

Status parse_ws_into(std::string_view text, const toolkit::StreamSymbols& symbols, std::vector<Event>& events) {
  const size_t before = events.size();
  Status status = dispatch(text, symbols, events);
  if (!status.ok()) events.resize(before);
  return status;
}

Result<std::vector<Event>> parse_ws(std::string_view text, const toolkit::StreamSymbols& symbols) {
  std::vector<Event> events;
  RR_TRY_STATUS(parse_ws_into(text, symbols, events));
  return events;
}

}  // namespace bitget

// ---- public streams ----------------------------------------------------------------

Status Bitget::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "trade"); }
Status Bitget::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "books"); }
Status Bitget::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "ticker"); }

Status Bitget::subscribe(const Symbol& symbol, std::string_view channel) {
  RR_TRY_STATUS(route_check());
  const std::string venue_symbol = bitget::venue_symbol(symbol);
  // A connection found dead is replaced now; the new one receives every
  // recorded subscription before this one.
  toolkit::ReplayedStream& stream = streams_.public_stream();
  if (stream.connected() && !stream.connection()->is_open()) stream.slot().connection.reset();
  return streams_.subscribe(connector_.get(), public_stream_url(), venue_symbol, symbol, [&](uint64_t) {
    return bitget::subscribe_message(inst_type(), channel, venue_symbol);
  });
}

std::vector<Event> Bitget::poll_events() {
  const toolkit::StreamSymbols& symbols = streams_.symbols();
  auto on_message = [&symbols](std::string_view text, std::vector<Event>& events) {
    (void)bitget::parse_ws_into(text, symbols, events);
  };
  toolkit::StreamSupervisor::PollHooks hooks{on_message, on_message, [this] { return subscribe_user_data(); },
                                             /*retry_revival=*/true};
  std::vector<Event> events = streams_.poll(connector_.get(), public_stream_url(), hooks);
  const int64_t now = clock_();
  ping_if_due(streams_.public_stream().connection(), public_ping_, now);
  ping_if_due(streams_.private_stream().connection(), private_ping_, now);
  return events;
}

void Bitget::ping_if_due(WsConnection* connection, PingClock& ping, int64_t now_ms) {
  if (connection == nullptr || !connection->is_open()) return;
  // The venue closes a connection that has not pinged for two minutes.
  if (ping.connection != connection) {
    ping = {connection, now_ms};
    return;
  }
  if (now_ms - ping.last_ms < kPingEveryMs) return;
  (void)connection->send_text("ping");
  ping.last_ms = now_ms;
}

}  // namespace rr
