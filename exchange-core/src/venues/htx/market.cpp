// HTX REST market data: the merged ticker, klines and the step0 book.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "venues/htx/htx.hpp"

namespace rr::htx {

namespace {

struct PeriodRow {
  std::string_view caller;
  std::string_view venue;
};

// Exact and case-sensitive.
constexpr std::array<PeriodRow, 8> kPeriods{{
    {"1m", "1min"},
    {"5m", "5min"},
    {"15m", "15min"},
    {"30m", "30min"},
    {"1h", "60min"},
    {"4h", "4hour"},
    {"1d", "1day"},
    {"1w", "1week"},
}};

// A reply time: an integer that fits 64 bits signed, else 0.
int64_t time_or_zero(const json::Value* member) {
  if (member == nullptr || !member->is_integer()) return 0;
  return member->to_i64().value_or(0);
}

uint64_t version_or_zero(const json::Value* member) {
  if (member == nullptr || !member->is_integer()) return 0;
  return member->to_u64().value_or(0);
}

// The first element of an array member; "missing {key}[0]".
Result<Decimal> first_of(const json::Value& tick, std::string_view key) {
  const json::Value* member = tick.get(key);
  const json::Value* first = member != nullptr ? member->at(0) : nullptr;
  if (first == nullptr) return ExchangeError::deserialization(fmt::format("missing {}[0]", debug_str(key)));
  return decimal(*first);
}

Result<const json::Value*> tick_of(const json::Value& reply) {
  const json::Value* tick = reply.get("tick");
  if (tick == nullptr) return ExchangeError::deserialization("missing tick");
  return tick;
}

}  // namespace

std::string_view period(std::string_view interval) {
  for (const PeriodRow& row : kPeriods)
    if (row.caller == interval) return row.venue;
  return interval;
}

Result<Candle> kline_row(const json::Value& row) {
  const json::Value* id = row.get("id");
  std::optional<int64_t> timestamp = id != nullptr && id->is_integer() ? id->to_i64() : std::nullopt;
  if (!timestamp) return ExchangeError::deserialization("kline id missing");
  RR_TRY(double open, f64_field(row, "open"));
  RR_TRY(double high, f64_field(row, "high"));
  RR_TRY(double low, f64_field(row, "low"));
  RR_TRY(double close, f64_field(row, "close"));
  RR_TRY(double volume, f64_field(row, "amount"));
  return checked_candle(open, high, low, close, volume, *timestamp);
}

Result<BookLevel> depth_level(const json::Value& level) {
  if (!level.is_array()) return ExchangeError::deserialization("depth level not an array");
  const json::Value* price = level.at(0);
  if (price == nullptr) return ExchangeError::deserialization("depth price missing");
  RR_TRY(Decimal price_value, decimal(*price));
  const json::Value* quantity = level.at(1);
  if (quantity == nullptr) return ExchangeError::deserialization("depth quantity missing");
  RR_TRY(Decimal quantity_value, decimal(*quantity));
  return BookLevel{price_value, quantity_value};
}

Result<std::vector<BookLevel>> depth_levels(const json::Value* levels) {
  const json::Array* array = levels != nullptr ? levels->as_array() : nullptr;
  if (array == nullptr) return ExchangeError::deserialization("missing depth levels");
  std::vector<BookLevel> out;
  out.reserve(array->size());
  for (const json::Value& level : *array) {
    RR_TRY(BookLevel read, depth_level(level));
    out.push_back(read);
  }
  return out;
}

Result<Ticker> Htx::ticker(const Symbol& symbol) {
  const std::string query = swap() ? toolkit::Query().add_text("contract_code", contract_code(symbol)).str()
                                   : toolkit::Query().add_text("symbol", spot_symbol(symbol)).str();
  RR_TRY(json::Value reply,
         public_get(swap() ? "/linear-swap-ex/market/detail/merged" : "/market/detail/merged", query));
  RR_TRY(const json::Value* tick, tick_of(reply));
  Ticker ticker;
  ticker.symbol = symbol;
  RR_TRY(ticker.last, decimal_field(*tick, "close"));
  RR_TRY(ticker.bid, first_of(*tick, "bid"));
  RR_TRY(ticker.ask, first_of(*tick, "ask"));
  // A swap counts every quantity in contracts ("vol"; its "amount" is in
  // coins); spot's "amount" is the base volume ("vol" the quote turnover).
  RR_TRY(ticker.volume, decimal_field(*tick, swap() ? "vol" : "amount"));
  ticker.timestamp = time_or_zero(reply.get("ts"));
  return ticker;
}

Result<std::vector<Candle>> Htx::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  toolkit::Query query;
  if (swap())
    query.add_text("contract_code", contract_code(symbol));
  else
    query.add_text("symbol", spot_symbol(symbol));
  query.add_text("period", period(interval)).add_int("size", limit);
  RR_TRY(json::Value reply,
         public_get(swap() ? "/linear-swap-ex/market/history/kline" : "/market/history/kline", query.str()));
  const json::Value* data = reply.get("data");
  const json::Array* rows = data != nullptr ? data->as_array() : nullptr;
  if (rows == nullptr) return ExchangeError::deserialization("missing kline data");
  std::vector<Candle> candles;
  candles.reserve(rows->size());
  for (const json::Value& row : *rows) {
    RR_TRY(Candle candle, kline_row(row));
    candles.push_back(candle);
  }
  // The venue lists the newest candle first.
  std::reverse(candles.begin(), candles.end());
  return candles;
}

Result<OrderBookSnapshot> Htx::order_book(const Symbol& symbol, uint32_t depth) {
  toolkit::Query query;
  if (swap())
    query.add_text("contract_code", contract_code(symbol));
  else
    query.add_text("symbol", spot_symbol(symbol));
  query.add("type", "step0");
  // Accepted: status "ok" and a tick with both sides; any other reply as
  // public_get judges it, read from the tree as ever.
  auto accepted = [](const RawBookReply& reply) {
    return reply.status.value == "ok" && reply.tick && reply.tick->bids && reply.tick->asks;
  };
  auto as_ever = [](const HttpResponse& response) -> Result<RawBookReply> {
    RR_TRY(json::Value reply, toolkit::refine_body_verdict(response, check_response(response.body)));
    RR_TRY(const json::Value* tick, tick_of(reply));
    RawBookReply out;
    RawBookTick& raw = out.tick.emplace();
    raw.version = tick->get("version") != nullptr ? *tick->get("version") : json::Value();
    raw.ts = tick->get("ts") != nullptr ? *tick->get("ts") : json::Value();
    RR_TRY(raw.bids.emplace().levels, depth_levels(tick->get("bids")));
    RR_TRY(raw.asks.emplace().levels, depth_levels(tick->get("asks")));
    return out;
  };
  RR_TRY(RawBookReply reply,
         toolkit::read_accepted<RawBookReply>(
             send_public(swap() ? "/linear-swap-ex/market/depth" : "/market/depth", query.str()), accepted, as_ever));
  RawBookTick& tick = *reply.tick;
  OrderBookSnapshot book;
  book.symbol = symbol;
  book.last_update_id = version_or_zero(&tick.version);
  RR_TRY(book.bids, book_levels(std::move(*tick.bids)));
  RR_TRY(book.asks, book_levels(std::move(*tick.asks)));
  book.timestamp = time_or_zero(&tick.ts);
  return book;
}

}  // namespace rr::htx
