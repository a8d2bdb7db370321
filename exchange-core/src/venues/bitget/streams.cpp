// Bitget public streams, polling, and the one parser of both connections.
#include <limits>

#include "venues/bitget/bitget.hpp"

namespace rr::bitget {

namespace {

using toolkit::required_decimal;
using toolkit::required_text;

// Absent is 0; a blank text too; any other text must read.
Result<Decimal> optional_amount(const json::Lenient<std::string>& member, std::string_view key) {
  if (!member.given) return Decimal();
  RR_TRY(std::string_view text, required_text(member, key));
  return amount_or_zero(text);
}

std::string_view text_or_empty(const json::Lenient<std::string>& member) {
  return member.value ? std::string_view(*member.value) : std::string_view();
}

template <class Row>
const std::vector<json::Lenient<Row>>& rows_of(const json::Lenient<std::vector<json::Lenient<Row>>>& data) {
  static const std::vector<json::Lenient<Row>> kNone;
  return data.value ? *data.value : kNone;
}

Status read_trades(json::Message& message, const Symbol& symbol, std::vector<Event>& events) {
  RR_TRY(RawMessage<RawTradeRow> raw, message.read<RawMessage<RawTradeRow>>());
  for (const json::Lenient<RawTradeRow>& element : rows_of(raw.data)) {
    const RawTradeRow& row = *element.value;
    TradePrint print;
    print.symbol = symbol;
    RR_TRY(print.price, required_decimal(row.price, "price"));
    RR_TRY(print.quantity, required_decimal(row.size, "size"));
    RR_TRY(std::string_view side, required_text(row.side, "side"));
    RR_TRY(print.aggressor, side_from_text(side));
    print.timestamp = time_or_zero(text_or_empty(row.ts));
    events.emplace_back(std::move(print));
  }
  return {};
}

Status read_tickers(json::Message& message, const Symbol& symbol, std::vector<Event>& events) {
  RR_TRY(RawMessage<RawTickerRow> raw, message.read<RawMessage<RawTickerRow>>());
  for (const json::Lenient<RawTickerRow>& element : rows_of(raw.data)) {
    const RawTickerRow& row = *element.value;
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

Status read_books(json::Message& message, const Symbol& symbol, bool snapshot, std::vector<Event>& events) {
  RR_TRY(RawMessage<RawBookRow> raw, message.read<RawMessage<RawBookRow>>());
  if (!raw.data.value) return {};
  for (json::Lenient<RawBookRow>& element : *raw.data.value) {
    RawBookRow& row = *element.value;
    const uint64_t ts = update_id_or_zero(text_or_empty(row.ts));
    RR_TRY(std::vector<BookLevel> bids, depth_levels(std::move(row.bids)));
    RR_TRY(std::vector<BookLevel> asks, depth_levels(std::move(row.asks)));
    const int64_t timestamp = ts <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(ts) : 0;
    if (snapshot)
      events.emplace_back(OrderBookSnapshot{symbol, ts, std::move(bids), std::move(asks), timestamp});
    else
      events.emplace_back(BookDelta{symbol, ts, ts, std::move(bids), std::move(asks), timestamp});
  }
  return {};
}

Status read_orders(json::Message& message, bool spot, std::vector<Event>& events) {
  RR_TRY(RawPrivateMessage<RawOrderUpdate> raw, message.read<RawPrivateMessage<RawOrderUpdate>>());
  if (!raw.data.value) return {};
  for (RawOrderUpdate& row : *raw.data.value) {
    RawOrder order{std::move(row.symbol),   std::move(row.order_id),        std::move(row.client_oid),
                   std::move(row.side),     std::move(row.order_type),      std::move(row.status),
                   std::move(row.size),     std::move(row.acc_base_volume), std::move(row.price),
                   std::move(row.price_avg)};
    // The order's own symbol counts: the channel's is "default".
    Symbol symbol = split_symbol(order.symbol);
    RR_TRY(Order converted, order_from_raw(std::move(symbol), order,
                                           {.spot = spot, .price_in_average = false, .trade_side = row.trade_side}));
    events.emplace_back(std::move(converted));
  }
  return {};
}

// A plan order's change under the id place_order returned for it: placed,
// cancelled or failed. A fired plan is as far as the order it placed got, and
// the channel does not name that order (nor do the order's own pushes name the
// plan), so the push has no status to tell: it gives no change, the placed
// order's pushes come under their own id, and query_order of the plan's id
// follows the placed order. Futures pushes of the position take-profit and
// stop-loss kinds are not plan orders of this adapter.
Status read_plans(json::Message& message, bool spot, std::vector<Event>& events) {
  RR_TRY(RawPrivateMessage<RawPlanUpdate> raw, message.read<RawPrivateMessage<RawPlanUpdate>>());
  if (!raw.data.value) return {};
  for (RawPlanUpdate& row : *raw.data.value) {
    if (!spot && row.plan_type && !row.plan_type->empty() && *row.plan_type != "pl") continue;
    RawPlanOrder plan{.order_id = std::move(row.order_id),
                      .client_oid = std::move(row.client_oid),
                      .symbol = row.inst_id,
                      .side = std::move(row.side),
                      .order_type = std::move(row.order_type),
                      .size = std::move(row.size),
                      .price = std::move(row.price),
                      .execute_price = std::move(row.execute_price),
                      .status = std::move(row.status),
                      .plan_status = std::nullopt,
                      .trade_side = std::move(row.trade_side),
                      .plan_type = spot ? std::move(row.plan_type) : std::nullopt};
    if (plan_fired(plan)) continue;
    RR_TRY(Order order, plan_order_from_raw(split_symbol(row.inst_id), plan));
    events.emplace_back(std::move(order));
  }
  return {};
}

Status read_account(json::Message& message, std::vector<Event>& events) {
  RR_TRY(RawPrivateMessage<RawAccountUpdate> raw, message.read<RawPrivateMessage<RawAccountUpdate>>());
  std::vector<Balance> balances;
  if (raw.data.value) {
    balances.reserve(raw.data.value->size());
    for (RawAccountUpdate& row : *raw.data.value) {
      if (row.coin.empty() && row.margin_coin.empty()) return ExchangeError::deserialization("missing field `coin`");
      Balance balance{row.coin.empty() ? std::move(row.margin_coin) : std::move(row.coin), {}, {}};
      RR_TRY(balance.free, amount_or_zero(row.available));
      RR_TRY(balance.locked, amount_or_zero(row.frozen));
      balances.push_back(std::move(balance));
    }
  }
  // One update per message, also for the subscription's acknowledgement.
  events.emplace_back(std::move(balances));
  return {};
}

Status dispatch(std::string_view text, const toolkit::StreamSymbols& symbols, std::vector<Event>& events) {
  json::Message message(text);
  RR_TRY(const std::optional<std::string_view> channel_view, message.leading_text("arg", "channel"));
  if (!channel_view) return {};
  const std::string channel(*channel_view);
  if (channel == "orders") {
    RR_TRY(const std::optional<std::string_view> inst_type, message.leading_text("arg", "instType"));
    return read_orders(message, inst_type && *inst_type == "SPOT", events);
  }
  if (channel == "account") return read_account(message, events);
  if (channel == "orders-algo") {
    RR_TRY(const std::optional<std::string_view> inst_type, message.text("arg", "instType"));
    return read_plans(message, inst_type && *inst_type == "SPOT", events);
  }
  const bool trade = channel == "trade", ticker = channel == "ticker", books = channel == "books";
  if (!trade && !ticker && !books) return {};
  RR_TRY(const std::optional<std::string_view> inst_id, message.leading_text("arg", "instId"));
  const Symbol symbol = symbols.resolve(inst_id.value_or(std::string_view()));
  if (trade) return read_trades(message, symbol, events);
  if (ticker) return read_tickers(message, symbol, events);
  RR_TRY(const std::optional<std::string_view> action, message.leading_text("action"));
  return read_books(message, symbol, action && *action == "snapshot", events);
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

Status parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols, std::vector<Event>& events) {
  const size_t before = events.size();
  Status status = dispatch(text, symbols, events);
  if (!status.ok()) events.resize(before);
  return status;
}

Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols) {
  std::vector<Event> events;
  RR_TRY_STATUS(parse_stream_message(text, symbols, events));
  return events;
}

// ---- public streams ----------------------------------------------------------------

Status Bitget::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "trade"); }
Status Bitget::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "books"); }
Status Bitget::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "ticker"); }

Status Bitget::subscribe(const Symbol& symbol, std::string_view channel) {
  RR_TRY_STATUS(route_check());
  const std::string venue_symbol = toolkit::joined_symbol(symbol);
  // A connection found dead is replaced now; the new one receives every
  // recorded subscription before this one (the toolkit reports the gap at the
  // next poll).
  return streams_.subscribe(state_.connector.get(), public_stream_url(), state_.steady(), venue_symbol, symbol,
                            [&](uint64_t) { return subscribe_message(inst_type(), channel, venue_symbol); });
}

std::vector<Event> Bitget::poll_events() {
  const toolkit::StreamSymbols& symbols = streams_.symbols();
  auto on_message = [&symbols](std::string_view text, std::vector<Event>& events) {
    (void)parse_stream_message(text, symbols, events);
  };
  const toolkit::StreamSupervisor::PollHooks hooks{.on_public = on_message,
                                                   .on_private = on_message,
                                                   .open_private = [this] { return open_private(); },
                                                   .public_keepalive = keepalive(),
                                                   .private_keepalive = keepalive(),
                                                   .answer_timeout_ms = reply_wait_.timeout.count()};
  return streams_.poll(state_.connector.get(), public_stream_url(), hooks, state_.steady());
}

}  // namespace rr::bitget
