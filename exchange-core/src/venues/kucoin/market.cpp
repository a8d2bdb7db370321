// KuCoin REST market data: ticker, klines and the order book, each from the
// spot or the futures endpoints by the adapter's market.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin {

namespace {

struct IntervalRow {
  std::string_view caller;
  std::string_view venue;
};

constexpr std::array<IntervalRow, 12> kSpotIntervals{{
    {"1m", "1min"},
    {"3m", "3min"},
    {"5m", "5min"},
    {"15m", "15min"},
    {"30m", "30min"},
    {"1h", "1hour"},
    {"2h", "2hour"},
    {"4h", "4hour"},
    {"6h", "6hour"},
    {"12h", "12hour"},
    {"1d", "1day"},
    {"1w", "1week"},
}};

// Futures candles come in these minute granularities only.
constexpr std::array<IntervalRow, 10> kFuturesIntervals{{
    {"1m", "1"},
    {"5m", "5"},
    {"15m", "15"},
    {"30m", "30"},
    {"1h", "60"},
    {"2h", "120"},
    {"4h", "240"},
    {"12h", "720"},
    {"1d", "1440"},
    {"1w", "10080"},
}};

template <size_t N>
Result<std::string_view> venue_interval(const std::array<IntervalRow, N>& table, std::string_view interval) {
  for (const IntervalRow& row : table)
    if (row.caller == interval) return row.venue;
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 fmt::format("{}: unsupported interval {}", kVenue.label, debug_str(interval)));
}

Result<int64_t> kline_time(std::string_view text) {
  auto time = toolkit::parse_i64(text);
  if (const auto* reason = std::get_if<std::string_view>(&time))
    return ExchangeError::deserialization(fmt::format("kline time not an integer: {}", *reason));
  return std::get<int64_t>(time);
}

Result<double> kline_field(std::string_view text) {
  auto value = toolkit::parse_f64(text);
  if (const auto* reason = std::get_if<std::string_view>(&value))
    return ExchangeError::deserialization(fmt::format("kline field not a number: {}", *reason));
  return std::get<double>(value);
}

}  // namespace

Result<std::string_view> spot_interval(std::string_view interval) { return venue_interval(kSpotIntervals, interval); }

Result<std::string_view> futures_granularity(std::string_view interval) {
  return venue_interval(kFuturesIntervals, interval);
}

Result<Candle> spot_kline_row(std::span<const std::string> row) {
  if (row.size() < 6) return ExchangeError::deserialization("kline row too short");
  RR_TRY(int64_t time, kline_time(row[0]));
  RR_TRY(double open, kline_field(row[1]));
  RR_TRY(double high, kline_field(row[3]));
  RR_TRY(double low, kline_field(row[4]));
  RR_TRY(double close, kline_field(row[2]));
  RR_TRY(double volume, kline_field(row[5]));
  return checked_candle(open, high, low, close, volume, time);
}

Result<Candle> futures_kline_row(std::span<const TextOrNumber> row) {
  if (row.size() < 6) return ExchangeError::deserialization("kline row too short");
  RR_TRY(int64_t time, kline_time(row[0].text));
  RR_TRY(double open, kline_field(row[1].text));
  RR_TRY(double high, kline_field(row[2].text));
  RR_TRY(double low, kline_field(row[3].text));
  RR_TRY(double close, kline_field(row[4].text));
  RR_TRY(double volume, kline_field(row[5].text));
  return checked_candle(open, high, low, close, volume, time);
}

Result<BookLevel> futures_level(std::span<const TextOrNumber> level) {
  if (level.size() < 2) return ExchangeError::deserialization("depth level too short");
  RR_TRY(Decimal price, parse_decimal(level[0].text));
  RR_TRY(Decimal quantity, parse_decimal(level[1].text));
  return BookLevel{price, quantity};
}

Result<BookLevel> futures_row_level(const std::vector<TextOrNumber>& row) { return futures_level(row); }

namespace {

// Venue nanoseconds to milliseconds, truncated toward zero.
int64_t nanos_to_millis(int64_t nanos) { return nanos / 1000000; }

}  // namespace

Result<Ticker> KuCoin::ticker(const Symbol& symbol) {
  Ticker ticker;
  ticker.symbol = symbol;
  if (futures()) {
    const std::string query = toolkit::Query().add_text("symbol", futures_symbol(symbol)).str();
    RR_TRY(json::Value data, public_get("/api/v1/ticker", query));
    RR_TRY(RawFuturesTicker raw, json::read<RawFuturesTicker>(data));
    RR_TRY(ticker.last, parse_decimal(raw.price.text));
    RR_TRY(ticker.bid, parse_decimal(raw.best_bid_price.text));
    RR_TRY(ticker.ask, parse_decimal(raw.best_ask_price.text));
    // The futures ticker carries no day volume.
    ticker.timestamp = nanos_to_millis(raw.ts);
    return ticker;
  }
  const std::string query = toolkit::Query().add_text("symbol", spot_symbol(symbol)).str();
  RR_TRY(json::Value data, public_get("/api/v1/market/stats", query));
  RR_TRY(RawStats raw, json::read<RawStats>(data));
  RR_TRY(ticker.last, parse_decimal(raw.last));
  RR_TRY(ticker.bid, parse_decimal(raw.buy));
  RR_TRY(ticker.ask, parse_decimal(raw.sell));
  RR_TRY(ticker.volume, parse_decimal(raw.vol));
  ticker.timestamp = raw.time;
  return ticker;
}

Result<std::vector<Candle>> KuCoin::klines(const Symbol& symbol, std::string_view interval, uint32_t /*limit*/) {
  std::vector<Candle> candles;
  if (futures()) {
    RR_TRY(std::string_view granularity, futures_granularity(interval));
    const std::string query =
        toolkit::Query().add_text("symbol", futures_symbol(symbol)).add("granularity", granularity).str();
    RR_TRY(json::Value data, public_get("/api/v1/kline/query", query));
    RR_TRY(auto rows, json::read<std::vector<std::vector<TextOrNumber>>>(data));
    candles.reserve(rows.size());
    for (const auto& row : rows) {
      RR_TRY(Candle candle, futures_kline_row(row));
      candles.push_back(candle);
    }
    std::stable_sort(candles.begin(), candles.end(),
                     [](const Candle& a, const Candle& b) { return a.timestamp < b.timestamp; });
    return candles;
  }
  RR_TRY(std::string_view type, spot_interval(interval));
  const std::string query = toolkit::Query().add_text("symbol", spot_symbol(symbol)).add("type", type).str();
  RR_TRY(json::Value data, public_get("/api/v1/market/candles", query));
  RR_TRY(auto rows, json::read<std::vector<std::vector<std::string>>>(data));
  candles.reserve(rows.size());
  for (const auto& row : rows) {
    RR_TRY(Candle candle, spot_kline_row(row));
    candles.push_back(candle);
  }
  // Spot lists the newest candle first.
  std::reverse(candles.begin(), candles.end());
  return candles;
}

Result<OrderBookSnapshot> KuCoin::order_book(const Symbol& symbol, uint32_t /*depth*/) {
  OrderBookSnapshot book;
  book.symbol = symbol;
  if (futures()) {
    const std::string query = toolkit::Query().add_text("symbol", futures_symbol(symbol)).str();
    RR_TRY(RawFuturesDepth raw, public_read<RawFuturesDepth>("/api/v1/level2/depth20", query));
    RR_TRY(book.bids, book_levels(std::move(raw.bids)));
    RR_TRY(book.asks, book_levels(std::move(raw.asks)));
    book.last_update_id = raw.sequence < 0 ? 0 : uint64_t(raw.sequence);
    book.timestamp = nanos_to_millis(raw.ts);
    return book;
  }
  const std::string query = toolkit::Query().add_text("symbol", spot_symbol(symbol)).str();
  RR_TRY(RawDepth raw, public_read<RawDepth>("/api/v1/market/orderbook/level2_20", query));
  RR_TRY(book.bids, book_levels(std::move(raw.bids)));
  RR_TRY(book.asks, book_levels(std::move(raw.asks)));
  auto sequence = toolkit::parse_u64(raw.sequence);
  book.last_update_id = std::holds_alternative<uint64_t>(sequence) ? std::get<uint64_t>(sequence) : 0;
  book.timestamp = raw.time;
  return book;
}

}  // namespace rr::kucoin
