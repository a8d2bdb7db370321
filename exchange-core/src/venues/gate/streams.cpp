// Gate public streams, and the one parser of both stream connections.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "venues/gate/gate.hpp"

// ---- member codecs -------------------------------------------------------------------

namespace {

using rr::Decimal;
using rr::ExchangeError;
namespace json = rr::json;

std::optional<Decimal> number_decimal(const json::Value& value) {
  if (const int64_t* i = value.as_int()) return Decimal::from_i64(*i);
  if (const uint64_t* u = value.as_uint()) return Decimal::from_u64(*u);
  if (const double* d = value.as_double()) return Decimal::from_double(*d);
  return std::nullopt;
}

}  // namespace

rr::Status rr::json::Codec<rr::gate::OptionalAmount>::read(detail::Source& source, rr::gate::OptionalAmount& out) {
  json::Value value;
  RR_TRY_STATUS(source.read_value(value));
  out.value.reset();
  if (value.is_null()) return {};
  if (const std::string* text = value.as_string()) {
    RR_TRY(out.value, rr::gate::gate_optional_decimal(*text));
    return {};
  }
  if (value.is_number()) {
    out.value = number_decimal(value);
    if (!out.value) return ExchangeError::deserialization("number " + json::write(value) + " out of the decimal range");
    return {};
  }
  return ExchangeError::deserialization("invalid type: " + json::write(value) + ", expected a decimal");
}

rr::Status rr::json::Codec<rr::gate::LenientAmount>::read(detail::Source& source, rr::gate::LenientAmount& out) {
  json::Value value;
  RR_TRY_STATUS(source.read_value(value));
  if (const std::string* text = value.as_string())
    out.value = rr::gate::gate_lenient_decimal(*text);
  else
    out.value = number_decimal(value).value_or(Decimal());
  return {};
}

rr::Status rr::json::Codec<rr::gate::Millis>::read(detail::Source& source, rr::gate::Millis& out) {
  json::Value value;
  RR_TRY_STATUS(source.read_value(value));
  out.value = 0;
  if (value.is_integer()) {
    out.value = value.to_i64().value_or(0);
  } else if (const std::string* text = value.as_string()) {
    auto whole = rr::toolkit::parse_i64(*text);
    if (const int64_t* ms = std::get_if<int64_t>(&whole)) {
      out.value = *ms;
    } else if (auto parsed = Decimal::parse_plain(*text); std::holds_alternative<Decimal>(parsed)) {
      // Spot trades give milliseconds with a fraction ("1606292218213.4578").
      out.value = std::get<Decimal>(parsed).to_i64().value_or(0);
    }
  }
  return {};
}

rr::Status rr::json::Codec<rr::gate::LenientUInt>::read(detail::Source& source, rr::gate::LenientUInt& out) {
  json::Value value;
  RR_TRY_STATUS(source.read_value(value));
  out.value = 0;
  if (const uint64_t* u = value.as_uint()) {
    out.value = *u;
  } else if (const std::string* text = value.as_string()) {
    // A sign is refused: the id is unsigned.
    const std::string_view digits = *text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    uint64_t parsed = 0;
    for (char c : digits) {
      if (__builtin_mul_overflow(parsed, uint64_t{10}, &parsed) ||
          __builtin_add_overflow(parsed, uint64_t(c - '0'), &parsed))
        return {};
    }
    out.value = parsed;
  }
  return {};
}

rr::Status rr::json::Codec<rr::gate::UpdateId>::read(detail::Source& source, rr::gate::UpdateId& out) {
  json::Value value;
  RR_TRY_STATUS(source.read_value(value));
  const uint64_t* u = value.as_uint();
  out.value = u != nullptr ? *u : 0;
  return {};
}

rr::Status rr::json::Codec<rr::gate::OrderId>::read(detail::Source& source, rr::gate::OrderId& out) {
  json::Value value;
  RR_TRY_STATUS(source.read_value(value));
  if (const std::string* text = value.as_string()) {
    out.value = *text;
  } else if (value.is_integer()) {
    out.value = json::write(value);
  } else {
    return ExchangeError::deserialization("invalid type: " + json::write(value) + ", expected an order id");
  }
  return {};
}

namespace rr {

namespace {

using gate::gate_pair_name;

// ---- subscribe texts -----------------------------------------------------------------

// A template message, so the members keep this order; the pair is caller
// text and is escaped.
std::string subscribe_text(int64_t seconds, std::string_view channel, std::string_view pair) {
  std::string text = fmt::format(R"({{"time":{},"channel":"{}","event":"subscribe","payload":[)", seconds, channel);
  json::quote_to(text, pair);
  // Both book channels name their update speed; without it the spot book
  // stream never starts. Futures also name the depth.
  if (channel == "spot.order_book_update") text += R"(,"100ms")";
  if (channel == "futures.order_book_update") text += R"(,"100ms","20")";
  text += "]}";
  return text;
}

std::string futures_channel(std::string_view spot_channel) {
  std::string name(spot_channel);
  for (size_t at = name.find("spot."); at != std::string::npos; at = name.find("spot.", at + 8))
    name.replace(at, 5, "futures.");
  return name;
}

// ---- channel readers -----------------------------------------------------------------

template <class T>
Result<T> result_of(std::string_view text) {
  RR_TRY(gate::StreamUpdate<T> update, json::read<gate::StreamUpdate<T>>(text));
  return std::move(update.result);
}

Decimal or_zero(const gate::OptionalAmount& amount) { return amount.value.value_or(Decimal()); }

// A size or price the row must carry.
Result<Decimal> required(const gate::OptionalAmount& amount, std::string_view what) {
  if (!amount.value) return ExchangeError::deserialization(fmt::format("missing {}", what));
  return *amount.value;
}

int64_t signed_time(uint64_t value) {
  return value <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(value) : 0;
}

Result<std::vector<Event>> spot_trade(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(gate::StreamSpotTrade row, result_of<gate::StreamSpotTrade>(text));
  TradePrint print;
  print.symbol = symbols.resolve(row.currency_pair);
  print.price = row.price;
  print.quantity = row.amount;
  RR_TRY(print.aggressor, gate::gate_side(row.side));
  print.timestamp = row.create_time_ms.value;
  return std::vector<Event>{Event(std::move(print))};
}

Result<std::vector<Event>> spot_ticker(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(gate::StreamSpotTicker row, result_of<gate::StreamSpotTicker>(text));
  Ticker ticker{symbols.resolve(row.currency_pair), row.last, or_zero(row.highest_bid), or_zero(row.lowest_ask),
                or_zero(row.base_volume), 0};
  return std::vector<Event>{Event(std::move(ticker))};
}

Result<std::vector<Event>> spot_book(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(gate::StreamSpotBook row, result_of<gate::StreamSpotBook>(text));
  Symbol symbol = symbols.resolve(row.s);
  const int64_t timestamp = signed_time(row.t.value);
  if (row.full.value_or(false))
    return std::vector<Event>{
        Event(OrderBookSnapshot{std::move(symbol), row.u.value, std::move(row.b), std::move(row.a), timestamp})};
  const uint64_t first = row.first_id.value != 0 ? row.first_id.value : row.u.value;
  return std::vector<Event>{
      Event(BookDelta{std::move(symbol), first, row.u.value, std::move(row.b), std::move(row.a), timestamp})};
}

Result<std::vector<BookLevel>> futures_levels(const std::vector<gate::StreamFuturesLevel>& side) {
  std::vector<BookLevel> levels;
  levels.reserve(side.size());
  for (const gate::StreamFuturesLevel& level : side) {
    RR_TRY(Decimal price, required(level.p, "level price"));
    RR_TRY(Decimal size, required(level.s, "level size"));
    levels.push_back(BookLevel{price, size});
  }
  return levels;
}

Result<std::vector<Event>> futures_book(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(gate::StreamFuturesBook row, result_of<gate::StreamFuturesBook>(text));
  RR_TRY(std::vector<BookLevel> bids, futures_levels(row.b));
  RR_TRY(std::vector<BookLevel> asks, futures_levels(row.a));
  Symbol symbol = symbols.resolve(row.s);
  if (row.full.value_or(false))
    return std::vector<Event>{
        Event(OrderBookSnapshot{std::move(symbol), row.u.value, std::move(bids), std::move(asks), row.t.value})};
  return std::vector<Event>{Event(
      BookDelta{std::move(symbol), row.first_id.value, row.u.value, std::move(bids), std::move(asks), row.t.value})};
}

Result<std::vector<Event>> futures_trades(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(std::vector<gate::StreamFuturesTrade> rows, result_of<std::vector<gate::StreamFuturesTrade>>(text));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (const gate::StreamFuturesTrade& row : rows) {
    RR_TRY(Decimal size, required(row.size, "trade size"));
    TradePrint print;
    print.symbol = symbols.resolve(row.contract);
    RR_TRY(print.price, required(row.price, "trade price"));
    print.quantity = size.abs();
    print.aggressor = size.is_negative() ? Side::Sell : Side::Buy;
    print.timestamp = row.create_time_ms.value;
    events.emplace_back(std::move(print));
  }
  return events;
}

Result<std::vector<Event>> futures_tickers(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(std::vector<gate::StreamFuturesTicker> rows, result_of<std::vector<gate::StreamFuturesTicker>>(text));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (const gate::StreamFuturesTicker& row : rows) {
    if (!row.last.value) continue;  // a row without a last price is no ticker
    events.emplace_back(
        Ticker{symbols.resolve(row.contract), *row.last.value, Decimal(), Decimal(), or_zero(row.volume_24h_base),
               row.t.value});
  }
  return events;
}

// Spot order rows carry no status: it follows from the event ("put",
// "update", "finish"), how the order finished and what is left. An open
// order is told apart by what has filled, as on REST.
Result<std::string> spot_stream_status(const gate::StreamSpotOrder& row) {
  if (!row.status.empty()) return row.status;
  if (row.event != "finish") return std::string("open");
  bool filled = row.finish_as == "filled";
  if (row.finish_as.empty()) {
    RR_TRY(std::optional<Decimal> left, gate::gate_optional_decimal(row.left));
    filled = left && left->is_zero();
  }
  return std::string(filled ? "closed" : "cancelled");
}

Result<std::vector<Event>> spot_orders(std::string_view text) {
  RR_TRY(std::vector<gate::StreamSpotOrder> rows, result_of<std::vector<gate::StreamSpotOrder>>(text));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (gate::StreamSpotOrder& row : rows) {
    RR_TRY(std::string status, spot_stream_status(row));
    const gate::RawOrder raw{std::move(row.id),     std::move(row.text),          std::move(row.side),
                             std::move(row.type),   std::move(status),            std::move(row.amount),
                             std::move(row.filled_amount), std::move(row.left), std::move(row.price),
                             std::move(row.avg_deal_price)};
    RR_TRY(Order order, gate::gate_spot_order(gate::gate_stream_pair_to_symbol(row.currency_pair), raw));
    events.emplace_back(std::move(order));
  }
  return events;
}

Result<std::vector<Event>> futures_orders(std::string_view text) {
  RR_TRY(std::vector<gate::StreamFuturesOrder> rows, result_of<std::vector<gate::StreamFuturesOrder>>(text));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (gate::StreamFuturesOrder& row : rows) {
    if (!row.size) return ExchangeError::deserialization("futures order has no size");
    if (!row.id) return ExchangeError::deserialization("futures order has no id");
    const Decimal size = Decimal::from_i64(*row.size);
    const Decimal left = or_zero(row.left).abs();
    std::optional<Decimal> filled = size.abs().checked_sub(left);
    if (!filled) return ExchangeError::deserialization("filled size out of the decimal range");
    Order order;
    order.id = std::move(row.id->value);
    if (row.text.starts_with("t-")) order.client_order_id = std::move(row.text);
    order.symbol = gate::gate_stream_pair_to_symbol(row.contract);
    order.side = *row.size < 0 ? Side::Sell : Side::Buy;
    // Prices come as JSON numbers here: a limit order has one above zero.
    if (row.price.value && row.price.value->is_positive()) order.price = row.price.value;
    order.order_type = order.price ? OrderType::Limit : OrderType::Market;
    if (row.status == "finished")
      order.status = row.finish_as == "filled" ? OrderStatus::Filled : OrderStatus::Canceled;
    else
      order.status = filled->is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
    order.quantity = size.abs();
    order.filled_quantity = *filled;
    if (row.fill_price.value && row.fill_price.value->is_positive()) order.average_price = row.fill_price.value;
    events.emplace_back(std::move(order));
  }
  return events;
}

Result<std::vector<Event>> spot_balances(std::string_view text) {
  RR_TRY(std::vector<gate::StreamSpotBalance> rows, result_of<std::vector<gate::StreamSpotBalance>>(text));
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (gate::StreamSpotBalance& row : rows) {
    std::optional<Decimal> locked = row.total.value.checked_sub(row.available.value);
    if (!locked) return ExchangeError::deserialization("locked balance out of the decimal range");
    balances.push_back(
        Balance{std::move(row.currency), row.available.value, locked->is_negative() ? Decimal() : *locked});
  }
  return std::vector<Event>{Event(std::move(balances))};
}

Result<std::vector<Event>> futures_balances(std::string_view text) {
  RR_TRY(std::vector<gate::StreamFuturesBalance> rows, result_of<std::vector<gate::StreamFuturesBalance>>(text));
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (gate::StreamFuturesBalance& row : rows) balances.push_back(Balance{std::move(row.currency), row.balance.value, Decimal()});
  return std::vector<Event>{Event(std::move(balances))};
}

// The refusal a subscription's answer carries: code 4 is Gate's
// authentication failure.
Status subscribe_verdict(const std::optional<json::Value>& error) {
  if (!error || error->is_null()) return {};
  const json::Value* code = error->get("code");
  const json::Value* message = error->get("message");
  std::string text = message != nullptr && message->is_string() ? *message->as_string() : json::write(*error);
  const std::optional<int64_t> number = code != nullptr ? code->to_i64() : std::nullopt;
  if (number == 4) return ExchangeError::authentication_failed(std::move(text));
  return ExchangeError::exchange(code != nullptr ? json::write(*code) : std::string("subscribe"), std::move(text));
}

}  // namespace

// ---- the parser ----------------------------------------------------------------------

Result<std::vector<Event>> Gate::parse_ws(std::string_view text, const toolkit::StreamSymbols& symbols,
                                          std::optional<SubscribeAnswer>* answer) {
  RR_TRY(gate::StreamHeader header, json::read<gate::StreamHeader>(text));
  if (header.event == "subscribe") {
    if (answer != nullptr) *answer = SubscribeAnswer{std::move(header.channel), subscribe_verdict(header.error)};
    return std::vector<Event>();
  }
  if (header.event != "update") return std::vector<Event>();
  const std::string& channel = header.channel;
  if (channel == "spot.trades") return spot_trade(text, symbols);
  if (channel == "spot.tickers") return spot_ticker(text, symbols);
  if (channel == "spot.order_book_update") return spot_book(text, symbols);
  if (channel == "futures.trades") return futures_trades(text, symbols);
  if (channel == "futures.tickers") return futures_tickers(text, symbols);
  if (channel == "futures.order_book_update") return futures_book(text, symbols);
  if (channel == "spot.orders") return spot_orders(text);
  if (channel == "futures.orders") return futures_orders(text);
  if (channel == "spot.balances") return spot_balances(text);
  if (channel == "futures.balances") return futures_balances(text);
  return std::vector<Event>();
}

// ---- public streams ------------------------------------------------------------------

Status Gate::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "spot.trades"); }
Status Gate::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "spot.order_book_update"); }
Status Gate::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "spot.tickers"); }

void Gate::drain_public(std::vector<Event>& events) {
  public_.drain(
      [this](std::string_view text, std::vector<Event>& out) {
        Result<std::vector<Event>> parsed = parse_ws(text, symbols_);
        if (!parsed.ok()) return;
        for (Event& event : *parsed) out.push_back(std::move(event));
      },
      events);
}

Status Gate::reopen_public() {
  // What the old connection still holds is kept for the next poll, which
  // also learns that the stream dropped and came back.
  drain_public(pending_public_);
  public_.slot().connection.reset();
  pending_public_.emplace_back(DisconnectedEvent{});
  RR_TRY_STATUS(public_.ensure_open(connector_.get(), stream_url()));
  pending_public_.emplace_back(ReconnectedEvent{});
  return {};
}

Status Gate::subscribe(const Symbol& symbol, std::string_view channel) {
  RR_TRY_STATUS(route_check());
  const std::string name = futures() ? futures_channel(channel) : std::string(channel);
  const std::string pair = gate_pair_name(symbol);
  // A connection that has closed is replaced now, and every recorded
  // subscription sent again, rather than refusing this one until a poll.
  if (public_.connected() && !public_.connection()->is_open()) {
    RR_TRY_STATUS(reopen_public());
  }
  RR_TRY_STATUS(public_.ensure_open(connector_.get(), stream_url()));
  const std::string text = subscribe_text(seconds_now(), name, pair);
  // The same text within the same second is on this connection already.
  const auto& recorded = public_.subscriptions();
  if (std::find(recorded.begin(), recorded.end(), text) == recorded.end()) {
    Status sent = public_.send_and_record(text);
    if (!sent.ok() && sent.error().kind == ErrorKind::NotConnected) {
      // The connection's worker has ended without the close being read yet.
      RR_TRY_STATUS(reopen_public());
      sent = public_.send_and_record(text);
    }
    RR_TRY_STATUS(sent);
  }
  symbols_.remember(pair, symbol);
  return {};
}

std::vector<Event> Gate::poll_events() {
  std::vector<Event> events = std::move(pending_public_);
  pending_public_.clear();
  drain_public(events);

  for (Event& event : pending_private_) events.push_back(std::move(event));
  pending_private_.clear();
  std::optional<ExchangeError> refused;
  auto on_private = [this, &refused](std::string_view text, std::vector<Event>& out) {
    std::optional<SubscribeAnswer> answer;
    Result<std::vector<Event>> parsed = parse_ws(text, symbols_, &answer);
    if (answer && !answer->verdict.ok() && !refused) refused = answer->verdict.error();
    if (!parsed.ok()) return;
    for (Event& event : *parsed) out.push_back(std::move(event));
  };
  private_.drain(on_private, events);
  if (refused) {
    // A revived subscription the venue refused: the stream is down, and the
    // refusal is told to the caller instead of a silent stream.
    events.emplace_back(DisconnectedEvent{});
    private_.adopt(nullptr);
    private_wanted_ = false;
    private_revival_due_ = false;
    private_refusal_ = std::move(refused);
  }
  if (private_wanted_) {
    bool tried = false;
    private_.revive_if_closed(
        [this, &tried] {
          tried = true;
          return revive_private();
        },
        events);
    // A failed revival is tried again on later polls, without another Disconnected.
    if (!tried && private_revival_due_ && !private_.connected() && revive_private().ok())
      events.emplace_back(ReconnectedEvent{});
  }

  public_.recover(connector_.get(), stream_url(), events);
  return events;
}

}  // namespace rr
