// Upbit REST market data: ticker, candles and the order book.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "venues/upbit/upbit.hpp"

namespace rr::upbit {

namespace {

struct IntervalRow {
  std::string_view interval;
  std::string_view path;
};

// Exact and case-sensitive: "1m" is a minute, "1M" a month.
constexpr std::array<IntervalRow, 11> kIntervals{{
    {"1m", "/v1/candles/minutes/1"},
    {"3m", "/v1/candles/minutes/3"},
    {"5m", "/v1/candles/minutes/5"},
    {"10m", "/v1/candles/minutes/10"},
    {"15m", "/v1/candles/minutes/15"},
    {"30m", "/v1/candles/minutes/30"},
    {"1h", "/v1/candles/minutes/60"},
    {"4h", "/v1/candles/minutes/240"},
    {"1d", "/v1/candles/days"},
    {"1w", "/v1/candles/weeks"},
    {"1M", "/v1/candles/months"},
}};

// The venue serves at most this many candles per request.
constexpr uint32_t kMaxCandles = 200;

std::string markets_query(std::string_view key, const Symbol& symbol) {
  return toolkit::Query().add_text(key, market_code(symbol)).str();
}

}  // namespace

std::optional<std::string_view> candle_path(std::string_view interval) {
  for (const IntervalRow& row : kIntervals)
    if (row.interval == interval) return row.path;
  return std::nullopt;
}

Result<Ticker> Upbit::ticker(const Symbol& symbol) {
  RR_TRY(json::Value reply, public_get("/v1/ticker", markets_query("markets", symbol)));
  const json::Value* first = reply.at(0);
  if (first == nullptr) return ExchangeError::not_found("no ticker for " + symbol_display(symbol));
  RR_TRY(RawTicker raw, json::read<RawTicker>(*first));
  return ticker_from_raw(raw, symbol);
}

Result<std::vector<Candle>> Upbit::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  const std::optional<std::string_view> path = candle_path(interval);
  if (!path)
    return ExchangeError::exchange(std::string(kUnsupportedCode),
                                   fmt::format("{}: unsupported interval {}", kVenue.label, debug_str(interval)));
  const std::string query =
      toolkit::Query().add_text("market", market_code(symbol)).add_int("count", std::min(limit, kMaxCandles)).str();
  RR_TRY(json::Value reply, public_get(*path, query));
  if (!reply.is_array()) return ExchangeError::deserialization("missing candles");
  RR_TRY(std::vector<RawCandle> rows, json::read<std::vector<RawCandle>>(reply));
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (const RawCandle& row : rows) {
    RR_TRY(Candle candle, candle_from_raw(row));
    candles.push_back(candle);
  }
  // The venue lists the newest candle first.
  std::reverse(candles.begin(), candles.end());
  return candles;
}

Result<OrderBookSnapshot> Upbit::order_book(const Symbol& symbol, uint32_t depth) {
  RR_TRY(HttpResponse response, send_public("/v1/orderbook", markets_query("markets", symbol)));
  if (!toolkit::is_success_status(response.status)) return map_error(response);
  {
    // The common form read once, in place; any other as ever, from the tree.
    Result<std::vector<RawRestOrderbook>> rows = json::read_body<std::vector<RawRestOrderbook>>(response.body);
    if (rows.ok() && !rows->empty() && rows->front().orderbook_units)
      return book_from_units(std::move(rows->front()), symbol, depth);
  }
  RR_TRY(json::Value reply, json::parse(response.body));
  const json::Value* first = reply.at(0);
  if (first == nullptr) return ExchangeError::not_found("no book for " + symbol_display(symbol));
  RR_TRY(RawOrderbook raw, json::read<RawOrderbook>(*first));
  if (!raw.orderbook_units.value) return ExchangeError::deserialization("missing orderbook_units");
  // The venue sends its whole book (15 or 30 steps); the caller asked for `depth`.
  return book_from_raw(raw, symbol, depth);
}

}  // namespace rr::upbit
