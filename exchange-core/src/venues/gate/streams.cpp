// Gate public streams, and the one parser of both stream connections.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "rr/log.hpp"
#include "venues/gate/gate.hpp"

// ---- member codecs -------------------------------------------------------------------

namespace {

using rr::Decimal;
using rr::ExchangeError;
using rr::json::Kind;
using rr::json::detail::Source;

// A JSON number as a decimal, read from its own digits (never through a
// double); none when it is out of the decimal range.
rr::Result<std::optional<Decimal>> read_number(Source& source) {
  rr::json::Loose number;
  RR_TRY_STATUS(source.read_loose(number));
  rr::Result<Decimal> value = rr::parse_decimal(number.text);
  if (!value.ok()) return std::optional<Decimal>();
  return std::optional<Decimal>(*value);
}

// A JSON number as the integers it fits (none for a fraction).
struct Integer {
  std::optional<int64_t> as_signed;
  std::optional<uint64_t> as_unsigned;
};

rr::Result<Integer> read_integer(Source& source) {
  Integer out;
  RR_TRY_STATUS(source.read_integer(out.as_signed, out.as_unsigned));
  return out;
}

constexpr std::string_view kMalformedTime = "malformed time";

// A time member as the venue gives it: a JSON number or a decimal text
// (spot trades give milliseconds with a fraction, "1606292218213.4578"),
// read exactly; none when null (absent members are never read). Anything
// else fails: a time the venue gives is never taken as 0.
rr::Result<std::optional<Decimal>> read_time(Source& source) {
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind == Kind::Null) {
    RR_TRY_STATUS(source.skip());
    return std::optional<Decimal>();
  }
  if (kind == Kind::Number) {
    RR_TRY(std::optional<Decimal> value, read_number(source));
    if (value) return value;
  } else if (kind == Kind::String) {
    std::string_view text;
    RR_TRY_STATUS(source.read_text(text));
    if (auto parsed = Decimal::parse_plain(text); std::holds_alternative<Decimal>(parsed))
      return std::optional<Decimal>(std::get<Decimal>(parsed));
  } else {
    RR_TRY_STATUS(source.skip());
  }
  return ExchangeError::deserialization(std::string(kMalformedTime));
}

// The usual millisecond text ("1606292218213.4578") as whole milliseconds:
// digits, and at most ten after a point, which a decimal holds exactly, so
// the whole part is what truncating read_time's decimal gives. None for any
// other text.
std::optional<int64_t> plain_millis(std::string_view text) {
  const size_t first = text.starts_with('-') ? 1 : 0;
  size_t i = first;
  int64_t whole = 0;
  while (i < text.size() && i - first < 18 && text[i] >= '0' && text[i] <= '9') whole = whole * 10 + (text[i++] - '0');
  if (i == first) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    const size_t point = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == point || i - point > 10 || i != text.size()) return std::nullopt;
  }
  return first == 1 ? -whole : whole;
}

rr::Result<std::optional<int64_t>> whole_millis(const std::optional<Decimal>& ms) {
  if (!ms) return std::optional<int64_t>();
  const std::optional<int64_t> whole = ms->trunc_dp(0).to_i64();
  if (!whole) return ExchangeError::deserialization(std::string(kMalformedTime));
  return whole;
}

// A time member in whole milliseconds, as read_time reads it, the usual text
// without a decimal on the way.
rr::Result<std::optional<int64_t>> read_millis(Source& source) {
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind != Kind::String) {
    RR_TRY(const std::optional<Decimal> ms, read_time(source));
    return whole_millis(ms);
  }
  std::string_view text;
  RR_TRY_STATUS(source.read_text(text));
  if (const std::optional<int64_t> whole = plain_millis(text)) return whole;
  auto parsed = Decimal::parse_plain(text);
  if (!std::holds_alternative<Decimal>(parsed)) return ExchangeError::deserialization(std::string(kMalformedTime));
  return whole_millis(std::get<Decimal>(parsed));
}

}  // namespace

rr::Status rr::json::Codec<rr::gate::RawFuturesLevels>::read(Source& source, rr::gate::RawFuturesLevels& out) {
  out = {};
  static constexpr detail::LevelKeys kLevel{.price = "p", .quantity = "s", .numbers = true};
  std::vector<rr::BookLevel> none;
  RR_TRY_STATUS(source.scan_keyed_levels(kLevel, out.levels, none, out.scanned));
  if (out.scanned) return {};
  return Codec<Lenient<std::vector<rr::gate::RawFuturesLevelUpdate>>>::read(source, out.rows);
}

rr::Status rr::json::Codec<rr::gate::OptionalAmount>::read(Source& source, rr::gate::OptionalAmount& out) {
  out.value.reset();
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind == Kind::String) {
    std::string_view text;
    RR_TRY_STATUS(source.read_text(text));
    return rr::gate::optional_decimal(text, out.value);
  }
  if (kind == Kind::Number) {
    RR_TRY(out.value, read_number(source));
    if (!out.value) return ExchangeError::deserialization("number out of the decimal range");
    return {};
  }
  if (kind == Kind::Null) return source.skip();
  return ExchangeError::deserialization("invalid type: expected a decimal text or number");
}

rr::Status rr::json::Codec<rr::gate::LenientAmount>::read(Source& source, rr::gate::LenientAmount& out) {
  out.value = Decimal();
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind == Kind::String) {
    std::string_view text;
    RR_TRY_STATUS(source.read_text(text));
    out.value = rr::toolkit::lenient_decimal(text).value_or(Decimal());
    return {};
  }
  if (kind == Kind::Number) {
    RR_TRY(std::optional<Decimal> value, read_number(source));
    out.value = value.value_or(Decimal());
    return {};
  }
  return source.skip();
}

rr::Status rr::json::Codec<rr::gate::Millis>::read(Source& source, rr::gate::Millis& out) {
  out = {};
  RR_TRY(const std::optional<int64_t> whole, read_millis(source));
  if (!whole) return {};
  out.value = *whole;
  out.given = true;
  return {};
}

rr::Status rr::json::Codec<rr::gate::SecondsTime>::read(Source& source, rr::gate::SecondsTime& out) {
  out.ms = 0;
  RR_TRY(const std::optional<Decimal> seconds, read_time(source));
  if (!seconds) return {};
  const std::optional<Decimal> ms = seconds->checked_mul(Decimal::from_i64(1000));
  const std::optional<int64_t> whole = ms ? ms->trunc_dp(0).to_i64() : std::nullopt;
  if (!whole) return ExchangeError::deserialization(std::string(kMalformedTime));
  out.ms = *whole;
  return {};
}

rr::Status rr::json::Codec<rr::gate::Contracts>::read(Source& source, rr::gate::Contracts& out) {
  out.value = Decimal();
  rr::gate::OptionalAmount amount;
  RR_TRY_STATUS(Codec<rr::gate::OptionalAmount>::read(source, amount));
  if (!amount.value) return ExchangeError::deserialization("missing contract count");
  out.value = *amount.value;
  return {};
}

rr::Status rr::json::Codec<rr::gate::LenientUInt>::read(Source& source, rr::gate::LenientUInt& out) {
  out.value = 0;
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind == Kind::Number) {
    RR_TRY(const Integer number, read_integer(source));
    out.value = number.as_unsigned.value_or(0);
    return {};
  }
  if (kind != Kind::String) return source.skip();
  std::string_view digits;
  RR_TRY_STATUS(source.read_text(digits));
  // A sign is refused: the id is unsigned.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  uint64_t parsed = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(parsed, uint64_t{10}, &parsed) ||
        __builtin_add_overflow(parsed, uint64_t(c - '0'), &parsed))
      return {};
  }
  out.value = parsed;
  return {};
}

rr::Status rr::json::Codec<rr::gate::UpdateId>::read(Source& source, rr::gate::UpdateId& out) {
  out.value = 0;
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind != Kind::Number) return source.skip();
  RR_TRY(const Integer number, read_integer(source));
  out.value = number.as_unsigned.value_or(0);
  return {};
}

rr::Status rr::json::Codec<rr::gate::OrderId>::read(Source& source, rr::gate::OrderId& out) {
  Kind kind;
  RR_TRY_STATUS(source.kind(kind));
  if (kind == Kind::String) return source.read_string(out.value);
  if (kind == Kind::Number) {
    RR_TRY(const Integer number, read_integer(source));
    if (number.as_unsigned) {
      out.value = std::to_string(*number.as_unsigned);
      return {};
    }
    if (number.as_signed) {
      out.value = std::to_string(*number.as_signed);
      return {};
    }
  }
  return ExchangeError::deserialization("order id neither a text nor an integer");
}

namespace rr::gate {

namespace {

using toolkit::required_decimal;
using toolkit::required_text;

// ---- subscribe texts -----------------------------------------------------------------

// A template message, so the members keep this order; the pair is caller
// text and is escaped. The venue sends the id back with its answer.
std::string subscribe_text(int64_t seconds, uint64_t id, std::string_view channel, std::string_view pair) {
  std::string text =
      fmt::format(R"({{"time":{},"id":{},"channel":"{}","event":"subscribe","payload":[)", seconds, id, channel);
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

// A list of one event, moved in (a braced list would copy it, levels and all).
std::vector<Event> one(Event event) {
  std::vector<Event> events;
  events.push_back(std::move(event));
  return events;
}

Decimal or_zero(const OptionalAmount& amount) { return amount.value.value_or(Decimal()); }

// A size or price the row must carry.
Result<Decimal> required_amount(const OptionalAmount& amount, std::string_view what) {
  if (!amount.value) return ExchangeError::deserialization(fmt::format("missing {}", what));
  return *amount.value;
}

// The rows of a private channel, which must come as an array.
template <class Row>
Result<std::vector<Row>> rows_of(json::Message& message, std::string_view channel) {
  RR_TRY(json::Lenient<std::vector<Row>> result, message.read_member<json::Lenient<std::vector<Row>>>("result"));
  if (!result.value) return ExchangeError::deserialization(fmt::format("{} result not an array", channel));
  return std::move(*result.value);
}

Result<std::vector<Event>> spot_trade(json::Message& message, const toolkit::StreamSymbols& symbols) {
  RR_TRY(RawSpotTrade row, message.read_member<RawSpotTrade>("result"));
  TradePrint print;
  RR_TRY(std::string_view pair, required_text(row.currency_pair, "currency_pair"));
  print.symbol = symbols.resolve(pair);
  RR_TRY(print.price, required_decimal(row.price, "price"));
  RR_TRY(print.quantity, required_decimal(row.amount, "amount"));
  RR_TRY(std::string_view side, required_text(row.side, "side"));
  RR_TRY(print.aggressor, side_from_text(side));
  print.timestamp = row.create_time_ms.value;
  return one(std::move(print));
}

Result<std::vector<Event>> spot_ticker(json::Message& message, const toolkit::StreamSymbols& symbols) {
  RR_TRY(RawSpotTickerMessage read, message.read<RawSpotTickerMessage>());
  RawSpotTickerUpdate& row = read.result;
  Ticker ticker;
  RR_TRY(std::string_view pair, required_text(row.currency_pair, "currency_pair"));
  ticker.symbol = symbols.resolve(pair);
  RR_TRY(ticker.last, required_decimal(row.last, "last"));
  ticker.bid = or_zero(row.highest_bid);
  ticker.ask = or_zero(row.lowest_ask);
  ticker.volume = or_zero(row.base_volume);
  ticker.timestamp = read.time_ms.value;
  return one(std::move(ticker));
}

Result<std::vector<Event>> spot_book(json::Message& message, const toolkit::StreamSymbols& symbols) {
  RR_TRY(RawSpotBookUpdate row, message.read_member<RawSpotBookUpdate>("result"));
  Symbol symbol = symbols.resolve(row.s.value.value_or(std::string()));
  RR_TRY(std::vector<BookLevel> bids, depth_levels(std::move(row.b)));
  RR_TRY(std::vector<BookLevel> asks, depth_levels(std::move(row.a)));
  const int64_t timestamp = row.t.value;
  if (row.full.value.value_or(false))
    return one(OrderBookSnapshot{std::move(symbol), row.u.value, std::move(bids), std::move(asks), timestamp});
  const uint64_t first = row.first_id.value != 0 ? row.first_id.value : row.u.value;
  return one(BookDelta{std::move(symbol), first, row.u.value, std::move(bids), std::move(asks), timestamp});
}

Result<std::vector<BookLevel>> futures_levels(RawFuturesLevels& levels_read) {
  if (levels_read.scanned) return std::move(levels_read.levels);
  const json::Lenient<std::vector<RawFuturesLevelUpdate>>& side = levels_read.rows;
  std::vector<BookLevel> levels;
  if (!side.value) return levels;
  levels.reserve(side.value->size());
  for (const RawFuturesLevelUpdate& level : *side.value) {
    RR_TRY(Decimal price, required_amount(level.p, "level price"));
    RR_TRY(Decimal size, required_amount(level.s, "level size"));
    levels.push_back(BookLevel{price, size});
  }
  return levels;
}

Result<std::vector<Event>> futures_book(json::Message& message, const toolkit::StreamSymbols& symbols) {
  RR_TRY(RawFuturesBookUpdate row, message.read_member<RawFuturesBookUpdate>("result"));
  if (!row.s.value) return std::vector<Event>();
  RR_TRY(std::vector<BookLevel> bids, futures_levels(row.b));
  RR_TRY(std::vector<BookLevel> asks, futures_levels(row.a));
  Symbol symbol = symbols.resolve(*row.s.value);
  if (row.full.value.value_or(false))
    return one(OrderBookSnapshot{std::move(symbol), row.u.value, std::move(bids), std::move(asks), row.t.value});
  return one(
      BookDelta{std::move(symbol), row.first_id.value, row.u.value, std::move(bids), std::move(asks), row.t.value});
}

Result<std::vector<Event>> futures_trades(json::Message& message, const toolkit::StreamSymbols& symbols) {
  RR_TRY(json::Lenient<std::vector<RawFuturesTrade>> rows,
         message.read_member<json::Lenient<std::vector<RawFuturesTrade>>>("result"));
  std::vector<Event> events;
  if (!rows.value) return events;
  events.reserve(rows.value->size());
  for (const RawFuturesTrade& row : *rows.value) {
    RR_TRY(Decimal size, required_amount(row.size, "trade size"));
    TradePrint print;
    RR_TRY(std::string_view contract, required_text(row.contract, "contract"));
    print.symbol = symbols.resolve(contract);
    RR_TRY(print.price, required_amount(row.price, "trade price"));
    print.quantity = size.abs();
    print.aggressor = size.is_negative() ? Side::Sell : Side::Buy;
    print.timestamp = row.create_time_ms.value;
    events.emplace_back(std::move(print));
  }
  return events;
}

Result<std::vector<Event>> futures_tickers(json::Message& message, const toolkit::StreamSymbols& symbols) {
  RR_TRY(RawFuturesTickerMessage read, message.read<RawFuturesTickerMessage>());
  const json::Lenient<std::vector<RawFuturesTickerUpdate>>& rows = read.result;
  std::vector<Event> events;
  if (!rows.value) return events;
  const int64_t sent = read.time_ms.value;
  events.reserve(rows.value->size());
  for (const RawFuturesTickerUpdate& row : *rows.value) {
    // A row without its contract or a last price is no ticker.
    if (!row.contract.value || !row.last.value) continue;
    events.emplace_back(Ticker{symbols.resolve(*row.contract.value), *row.last.value, Decimal(), Decimal(),
                               or_zero(row.volume_24h_base), row.t.given ? row.t.value : sent});
  }
  return events;
}

// Spot order rows carry no status: it follows from the event ("put",
// "update", "finish"), how the order finished and what is left. An open
// order is told apart by what has filled, as on REST.
Result<std::string> spot_stream_status(const RawSpotOrderUpdate& row) {
  if (!row.status.empty()) return row.status;
  if (row.event != "finish") return std::string("open");
  bool filled = row.finish_as == "filled";
  if (row.finish_as.empty()) {
    std::optional<Decimal> left;
    RR_TRY_STATUS(optional_decimal(row.left, left));
    filled = left && left->is_zero();
  }
  return std::string(filled ? "closed" : "cancelled");
}

Result<std::vector<Event>> spot_orders(json::Message& message, TriggerFollow* triggers) {
  RR_TRY(std::vector<RawSpotOrderUpdate> rows, rows_of<RawSpotOrderUpdate>(message, "spot.orders"));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (RawSpotOrderUpdate& row : rows) {
    RR_TRY(std::string status, spot_stream_status(row));
    const RawOrder raw{
        std::move(row.id),    std::move(row.text),          std::move(row.side),          std::move(row.type),
        std::move(status),    std::move(row.amount),        std::move(row.filled_amount), std::move(row.left),
        std::move(row.price), std::move(row.avg_deal_price)};
    RR_TRY(Order order, order_from_raw(split_stream_symbol(row.currency_pair), raw));
    if (triggers != nullptr) triggers->follow(order);
    events.emplace_back(std::move(order));
  }
  return events;
}

Result<std::vector<Event>> futures_orders(json::Message& message, TriggerFollow* triggers) {
  RR_TRY(std::vector<RawFuturesOrderUpdate> rows, rows_of<RawFuturesOrderUpdate>(message, "futures.orders"));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (RawFuturesOrderUpdate& row : rows) {
    if (!row.size.value) return ExchangeError::deserialization("futures order has no size");
    if (!row.id) return ExchangeError::deserialization("futures order has no id");
    RR_TRY(std::string_view contract, required_text(row.contract, "contract"));
    const Decimal size = *row.size.value;
    std::optional<Decimal> filled = size.abs().checked_sub(or_zero(row.left).abs());
    if (!filled) return ExchangeError::deserialization("filled size out of the decimal range");
    Order order;
    order.id = std::move(row.id->value);
    if (row.text.starts_with("t-")) order.client_order_id = std::move(row.text);
    order.symbol = split_stream_symbol(contract);
    order.side = size.is_negative() ? Side::Sell : Side::Buy;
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
    if (triggers != nullptr) triggers->follow(order);
    events.emplace_back(std::move(order));
  }
  return events;
}

// A price-triggered order's change, read as query_order reads the same
// order. One that fired has just put its order in the book: it reads New
// until that order's pushes tell more (or as far as they got, when they came
// first); one that names no placed order cannot be read.
Result<Order> trigger_change(PriceOrder read, TriggerFollow* triggers) {
  if (!read.fired) return std::move(read.order);
  if (!read.placed_id) {
    RR_TRY_STATUS(toolkit::read_fired(read.order, nullptr));
    return std::move(read.order);
  }
  read.order.status = OrderStatus::New;
  if (triggers == nullptr) return std::move(read.order);
  return triggers->fired(*read.placed_id, std::move(read.order));
}

// The status of a spot trigger's push in the words query_order reads. The
// venue's example of the channel names none; then a push that names the
// order it placed fired, one with an end time failed (with an error
// message) or was cancelled, and one without an end still waits.
std::string spot_trigger_status(const RawSpotPriceOrderUpdate& row) {
  if (!row.status.empty()) return row.status;
  if (row.fired_order_id && *row.fired_order_id > 0) return "finish";
  if (row.ftime.value <= 0) return "open";
  return row.err_msg.empty() ? "cancelled" : "failed";
}

Result<std::vector<Event>> spot_price_orders(json::Message& message, TriggerFollow* triggers) {
  RR_TRY(RawSpotPriceOrderUpdate row, message.read_member<RawSpotPriceOrderUpdate>("result"));
  const RawSpotPriceOrder raw{
      std::move(row.id),
      RawSpotPricePut{std::move(row.order_type), std::move(row.side), std::move(row.price), std::move(row.amount)},
      spot_trigger_status(row), row.fired_order_id};
  RR_TRY(PriceOrder read, price_order_from_raw(split_stream_symbol(row.market), raw));
  RR_TRY(Order order, trigger_change(std::move(read), triggers));
  return one(std::move(order));
}

Result<std::vector<Event>> futures_price_orders(json::Message& message, TriggerFollow* triggers) {
  RR_TRY(std::vector<RawFuturesPriceOrder> rows, rows_of<RawFuturesPriceOrder>(message, "futures.autoorders"));
  std::vector<Event> events;
  events.reserve(rows.size());
  for (const RawFuturesPriceOrder& row : rows) {
    RR_TRY(PriceOrder read, price_order_from_raw(split_stream_symbol(row.initial.contract), row));
    RR_TRY(Order order, trigger_change(std::move(read), triggers));
    events.emplace_back(std::move(order));
  }
  return events;
}

Result<std::vector<Event>> spot_balances(json::Message& message) {
  RR_TRY(std::vector<RawSpotBalanceUpdate> rows, rows_of<RawSpotBalanceUpdate>(message, "spot.balances"));
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (RawSpotBalanceUpdate& row : rows) {
    RR_TRY(std::string_view currency, required_text(row.currency, "currency"));
    std::optional<Decimal> locked = row.total.value.checked_sub(row.available.value);
    if (!locked) return ExchangeError::deserialization("locked balance out of the decimal range");
    balances.push_back(
        Balance{std::string(currency), row.available.value, locked->is_negative() ? Decimal() : *locked});
  }
  return one(std::move(balances));
}

Result<std::vector<Event>> futures_balances(json::Message& message) {
  RR_TRY(std::vector<RawFuturesBalanceUpdate> rows, rows_of<RawFuturesBalanceUpdate>(message, "futures.balances"));
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (RawFuturesBalanceUpdate& row : rows) {
    RR_TRY(std::string_view currency, required_text(row.currency, "currency"));
    balances.push_back(Balance{std::string(currency), row.balance.value, Decimal()});
  }
  return one(std::move(balances));
}

// The refusal a subscription's answer carries: code 4 is Gate's
// authentication failure.
Status subscribe_verdict(const json::Value& error) {
  if (error.is_null()) return {};
  const json::Value* code = error.get("code");
  const json::Value* message = error.get("message");
  std::string text = message != nullptr && message->is_string() ? *message->as_string() : json::write(error);
  const std::optional<int64_t> number = code != nullptr ? code->to_i64() : std::nullopt;
  if (number == 4) return ExchangeError::authentication_failed(std::move(text));
  return ExchangeError::exchange(code != nullptr ? json::write(*code) : std::string("subscribe"), std::move(text));
}

}  // namespace

// ---- the parser ----------------------------------------------------------------------

Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                std::optional<SubscribeAnswer>* answer, TriggerFollow* triggers) {
  json::Message message(text);
  // The kind is told from the leading members' bytes where they tell (the
  // venue sends time, channel and event before the result), so nothing
  // walks the message before the one read of its result, which judges the
  // rest of the text.
  RR_TRY(const std::optional<std::string_view> event, message.leading_text("event"));
  if (!event) return std::vector<Event>();
  if (*event == "subscribe") {
    if (answer == nullptr) return std::vector<Event>();
    RR_TRY(const std::optional<std::string_view> channel, message.text("channel"));
    std::string name(channel.value_or(std::string_view()));
    RR_TRY(json::Value error, message.read_member<json::Value>("error"));
    RR_TRY(json::Lenient<uint64_t> id, message.read_member<json::Lenient<uint64_t>>("id"));
    *answer = SubscribeAnswer{std::move(name), subscribe_verdict(error), id.value};
    return std::vector<Event>();
  }
  if (*event != "update") return std::vector<Event>();
  RR_TRY(const std::optional<std::string_view> found, message.leading_text("channel"));
  if (!found) return std::vector<Event>();
  const std::string_view channel = *found;
  if (channel == "spot.trades") return spot_trade(message, symbols);
  if (channel == "spot.tickers") return spot_ticker(message, symbols);
  if (channel == "spot.order_book_update") return spot_book(message, symbols);
  if (channel == "futures.trades") return futures_trades(message, symbols);
  if (channel == "futures.tickers") return futures_tickers(message, symbols);
  if (channel == "futures.order_book_update") return futures_book(message, symbols);
  if (channel == "spot.orders") return spot_orders(message, triggers);
  if (channel == "futures.orders") return futures_orders(message, triggers);
  if (channel == "spot.priceorders") return spot_price_orders(message, triggers);
  if (channel == "futures.autoorders") return futures_price_orders(message, triggers);
  if (channel == "spot.balances") return spot_balances(message);
  if (channel == "futures.balances") return futures_balances(message);
  return std::vector<Event>();
}

// ---- public streams ------------------------------------------------------------------

void TriggerFollow::follow(Order& order) {
  links_.follow_named(order, {});
  if (toolkit::order_ref(order.id).trigger) return;
  auto [at, added] = recent_.insert_or_assign(order.id, order);
  if (!added) return;
  recent_ids_.push_back(at->first);
  if (recent_ids_.size() > kRecent) {
    recent_.erase(recent_ids_.front());
    recent_ids_.pop_front();
  }
}

Order TriggerFollow::fired(std::string_view placed_id, Order trigger) {
  Order change = links_.fired(placed_id, std::move(trigger));
  const auto seen = recent_.find(std::string(placed_id));
  if (seen == recent_.end()) return change;
  // Its pushes came first: the last of them is the trigger's change now,
  // and later ones follow the link.
  Order placed = std::move(seen->second);
  recent_.erase(seen);
  std::erase(recent_ids_, std::string(placed_id));
  links_.follow_named(placed, {});
  return placed;
}

WsConnector* Gate::stream_connector() {
  WsConnector* connector = state_.connector.get();
  if (connector == nullptr || !futures()) return connector;
  if (!sized_connector_ || sized_inner_ != connector) {
    sized_connector_.emplace(*connector, HeaderList{{std::string(kSizeDecimalHeader), "1"}});
    sized_inner_ = connector;
  }
  return &*sized_connector_;
}

Status Gate::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "spot.trades"); }
Status Gate::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "spot.order_book_update"); }
Status Gate::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "spot.tickers"); }

namespace {

// Answers still to come are remembered for a while only.
constexpr size_t kMaxUnanswered = 1024;

}  // namespace

void Gate::drain_public(std::vector<Event>& events) {
  public_.drain(
      [this](std::string_view text, std::vector<Event>& out) {
        std::optional<SubscribeAnswer> answer;
        Result<std::vector<Event>> parsed = parse_stream_message(text, symbols_, &answer);
        if (answer) take_public_answer(*answer);
        if (!parsed.ok()) return;
        for (Event& event : *parsed) out.push_back(std::move(event));
      },
      events);
}

void Gate::take_public_answer(const SubscribeAnswer& answer) {
  std::string key;
  if (answer.id) {
    auto asked = unanswered_.find(*answer.id);
    if (asked != unanswered_.end()) {
      key = std::move(asked->second);
      unanswered_.erase(asked);
    }
  }
  if (answer.verdict.ok()) return;
  // Refused when sent again (a pair since delisted, ...): sending it on every
  // new connection would only be refused again.
  if (!key.empty()) public_.forget(key);
  if (log::enabled()) {
    log::emit(log::Level::Warn, log::kWsutilTarget, "the venue refused a subscription; it is not sent again",
              {{"subscription", key.empty() ? answer.channel : key}, {"reason", answer.verdict.error().to_string()}});
  }
}

// A recorded key is the channel, a blank and the pair (channel names hold no blank).
Result<std::string> Gate::subscribe_message(std::string_view key) {
  const size_t blank = key.find(' ');
  const std::string_view channel = key.substr(0, blank);
  const std::string_view pair = blank == std::string_view::npos ? std::string_view() : key.substr(blank + 1);
  const uint64_t id = ++last_request_id_;
  if (unanswered_.size() == kMaxUnanswered) unanswered_.erase(unanswered_.begin());
  unanswered_.emplace(id, std::string(key));
  return subscribe_text(seconds_now(), id, channel, pair);
}

toolkit::RebuiltStream::Builder Gate::message_builder() {
  return [this](std::string_view key) { return subscribe_message(key); };
}

Status Gate::subscribe(const Symbol& symbol, std::string_view channel) {
  RR_TRY_STATUS(route_check());
  const std::string name = futures() ? futures_channel(channel) : std::string(channel);
  const std::string pair = pair_name(symbol);
  const std::string key = name + ' ' + pair;
  const toolkit::RebuiltStream::Builder build = message_builder();
  // A connection that has closed is replaced now, and every recorded
  // subscription sent again, rather than refusing this one until a poll (the
  // toolkit reports the gap at the next poll).
  const int64_t now = state_.steady();
  WsConnector* connector = stream_connector();
  RR_TRY_STATUS(public_.ensure_open(connector, stream_url(), build, now));
  const auto& recorded = public_.keys();
  const bool known = std::find(recorded.begin(), recorded.end(), key) != recorded.end();
  RR_TRY_STATUS(public_.send_and_record(connector, stream_url(), build, now, key));
  symbols_.remember(pair, symbol);

  // The venue's answer to this very message; market data that comes first
  // waits for the next poll.
  const uint64_t id = last_request_id_;
  bool refused = false;
  Status answered = public_.await_answer(
      [&](std::string_view text) -> std::optional<Status> {
        json::Message message(text);
        Result<std::optional<std::string_view>> event = message.text("event");
        if (!event.ok() || *event != "subscribe") return std::nullopt;
        std::optional<SubscribeAnswer> answer;
        (void)parse_stream_message(text, symbols_, &answer);
        if (!answer || answer->id != id) return std::nullopt;
        refused = !answer->verdict.ok();
        return std::move(answer->verdict);
      },
      reply_wait_);
  if (!refused) {
    // Accepted, or not answered in time (nor before the connection ended):
    // the subscription stands, and a late refusal is a poll's to report.
    if (answered.ok()) unanswered_.erase(id);
    return {};
  }
  unanswered_.erase(id);
  if (!known) public_.forget(key);
  return answered;
}

std::vector<Event> Gate::poll_events() {
  const int64_t now = state_.steady();
  std::vector<Event> events;
  drain_public(events);
  std::optional<ExchangeError> refused;
  auto on_private = [this, &refused](std::string_view text, std::vector<Event>& out) {
    std::optional<SubscribeAnswer> answer;
    Result<std::vector<Event>> parsed = parse_stream_message(text, symbols_, &answer, &triggers_);
    if (answer && !answer->verdict.ok() && !refused) refused = answer->verdict.error();
    if (!parsed.ok()) return;
    for (Event& event : *parsed) out.push_back(std::move(event));
  };
  private_.drain(on_private, events);
  // A subscription the venue refused on the open stream: it is closed and
  // not revived, and the refusal is told to the caller's next subscription.
  if (refused) private_.refuse(std::move(*refused), events);
  private_.revive([this] { return open_private(); }, keepalive(!futures()), reply_wait_.timeout.count(), now,
                  on_private, events);
  order_channel_.keep_alive(keepalive(true), now);
  public_.recover(stream_connector(), stream_url(), message_builder(), keepalive(!futures()), now, events);
  return events;
}

}  // namespace rr::gate
