// Kraken REST market data: ticker, candles and the order book, each in a
// spot and a futures form; the level and candle readers they share.
#include <fmt/format.h>

#include <array>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

struct IntervalRow {
  std::string_view caller;
  std::string_view spot;  // minutes; empty where spot has no such candles
  std::string_view futures;
};

// Exact and case-sensitive. Spot candles come in 1, 5, 15, 30, 60, 240, 1440,
// 10080 and 21600 minutes; futures in the resolutions written here.
constexpr std::array<IntervalRow, 9> kIntervals{{
    {"1m", "1", "1m"},
    {"5m", "5", "5m"},
    {"15m", "15", "15m"},
    {"30m", "30", "30m"},
    {"1h", "60", "1h"},
    {"4h", "240", "4h"},
    {"12h", "", "12h"},
    {"1d", "1440", "1d"},
    {"1w", "10080", "1w"},
}};

ExchangeError unsupported_interval(std::string_view interval) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 fmt::format("{}: unsupported interval {}", kLabel, debug_str(interval)));
}

Result<double> float_of(const json::Loose& value) {
  if (!value.is_number() && !value.is_string()) return ExchangeError::deserialization("");
  auto parsed = toolkit::parse_f64(value.text);
  if (const double* d = std::get_if<double>(&parsed)) return *d;
  return ExchangeError::deserialization("");
}

Result<double> row_number(const json::Loose& row, size_t index) {
  Result<double> number = float_of(*row.at(index));
  if (!number.ok()) return ExchangeError::deserialization("kline field not a number");
  return number;
}

Result<double> candle_number(const json::Loose& value, std::string_view key) {
  if (value.absent()) return ExchangeError::deserialization(fmt::format("candle {} missing", key));
  Result<double> number = float_of(value);
  if (!number.ok()) return ExchangeError::deserialization(fmt::format("candle {} not a number", key));
  return number;
}

}  // namespace

Result<std::string_view> spot_interval(std::string_view interval) {
  for (const IntervalRow& row : kIntervals)
    if (row.caller == interval && !row.spot.empty()) return row.spot;
  return unsupported_interval(interval);
}

Result<std::string_view> futures_resolution(std::string_view interval) {
  for (const IntervalRow& row : kIntervals)
    if (row.caller == interval) return row.futures;
  return unsupported_interval(interval);
}

Result<BookLevel> depth_level_from_raw(const json::Loose& level) {
  if (!level.is_array()) return ExchangeError::deserialization("depth level not an array");
  const json::Loose* price = level.at(0);
  if (price == nullptr) return ExchangeError::deserialization("depth price missing");
  BookLevel out;
  RR_TRY(out.price, json_decimal(*price));
  const json::Loose* quantity = level.at(1);
  if (quantity == nullptr) return ExchangeError::deserialization("depth quantity missing");
  RR_TRY(out.quantity, json_decimal(*quantity));
  return out;
}

Result<std::vector<BookLevel>> depth_levels_from_raw(std::optional<BookSide>&& side) {
  if (!side) return ExchangeError::deserialization("missing depth levels");
  return book_levels(std::move(*side));
}

Result<Candle> ohlc_candle_from_raw(const json::Loose& row) {
  if (!row.is_array()) return ExchangeError::deserialization("kline row not an array");
  if (row.elements.size() < 7) return ExchangeError::deserialization("kline row too short");
  const std::optional<int64_t> time = integer_of(row.elements[0]);
  if (!time) return ExchangeError::deserialization("kline time not an integer");
  RR_TRY(double open, row_number(row, 1));
  RR_TRY(double high, row_number(row, 2));
  RR_TRY(double low, row_number(row, 3));
  RR_TRY(double close, row_number(row, 4));
  RR_TRY(double volume, row_number(row, 6));
  return checked_candle(open, high, low, close, volume, *time);
}

Result<Candle> futures_candle_from_raw(const RawFuturesCandle& candle) {
  const std::optional<int64_t> time = integer_of(candle.time);
  if (!time) return ExchangeError::deserialization("candle time missing");
  RR_TRY(double open, candle_number(candle.open, "open"));
  RR_TRY(double high, candle_number(candle.high, "high"));
  RR_TRY(double low, candle_number(candle.low, "low"));
  RR_TRY(double close, candle_number(candle.close, "close"));
  RR_TRY(double volume, candle_number(candle.volume, "volume"));
  return checked_candle(open, high, low, close, volume, *time);
}

// The first member, in ascending key order, of a spot result keyed by
// Kraken's own pair name.
Result<const json::Value*> first_member(const json::Value& result) {
  const json::Object* members = result.as_object();
  if (members == nullptr || members->empty()) return ExchangeError::deserialization("empty result");
  return &members->begin()->second;
}

Result<Ticker> Kraken::ticker(const Symbol& symbol) {
  Ticker ticker;
  ticker.symbol = symbol;
  if (futures_) {
    RR_TRY(RawFuturesTickers list, futures_public_read<RawFuturesTickers>("/derivatives/api/v3/tickers", ""));
    const RawFuturesTicker* found = find_ticker(list, futures_product(symbol));
    if (found == nullptr) return ExchangeError::not_found("no ticker for " + symbol.display());
    if (given(found->last)) {
      RR_TRY(ticker.last, json_decimal(found->last));
    } else {
      RR_TRY(ticker.last, json_decimal_field(found->mark_price, "markPrice"));
    }
    RR_TRY(ticker.bid, decimal_or_zero(found->bid));
    RR_TRY(ticker.ask, decimal_or_zero(found->ask));
    RR_TRY(ticker.volume, decimal_or_zero(found->vol24h));
    return ticker;
  }
  const std::string query = toolkit::Query().add_text("pair", spot_pair(symbol)).str();
  RR_TRY(json::Value result, public_get("/0/public/Ticker", query));
  RR_TRY(const json::Value* member, first_member(result));
  RR_TRY(RawSpotTicker raw, json::read<RawSpotTicker>(*member));
  RR_TRY(ticker.last, json_decimal_at(raw.c, "c", 0));
  RR_TRY(ticker.bid, json_decimal_at(raw.b, "b", 0));
  RR_TRY(ticker.ask, json_decimal_at(raw.a, "a", 0));
  RR_TRY(ticker.volume, json_decimal_at(raw.v, "v", 1));
  return ticker;
}

Result<std::vector<Candle>> Kraken::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  (void)limit;  // Kraken sends its own window of candles; all of them are returned
  std::vector<Candle> candles;
  if (futures_) {
    RR_TRY(std::string_view resolution, futures_resolution(interval));
    const std::string path =
        fmt::format("/api/charts/v1/trade/{}/{}", percent_encode(futures_product(symbol)), resolution);
    RR_TRY(RawFuturesCandles reply, futures_public_read<RawFuturesCandles>(path, ""));
    if (!reply.candles) return ExchangeError::deserialization("missing candles");
    candles.reserve(reply.candles->size());
    for (const RawFuturesCandle& row : *reply.candles) {
      RR_TRY(Candle candle, futures_candle_from_raw(row));
      candles.push_back(candle);
    }
    return candles;
  }
  RR_TRY(std::string_view minutes, spot_interval(interval));
  const std::string query = toolkit::Query().add_text("pair", spot_pair(symbol)).add("interval", minutes).str();
  RR_TRY(json::Value result, public_get("/0/public/OHLC", query));
  if (!result.is_object()) return ExchangeError::deserialization("missing OHLC rows");
  // Beside the rows, keyed by Kraken's pair name, stands "last" (the id of
  // the next window).
  RR_TRY(Keyed<json::Loose> members, json::read<Keyed<json::Loose>>(result));
  const json::Loose* rows = nullptr;
  for (const auto& [key, value] : members) {
    if (key == "last" || !value.is_array()) continue;
    rows = &value;
    break;
  }
  if (rows == nullptr) return ExchangeError::deserialization("missing OHLC rows");
  candles.reserve(rows->elements.size());
  for (const json::Loose& row : rows->elements) {
    RR_TRY(Candle candle, ohlc_candle_from_raw(row));
    candles.push_back(candle);
  }
  return candles;
}

Result<OrderBookSnapshot> Kraken::order_book(const Symbol& symbol, uint32_t depth) {
  OrderBookSnapshot book;
  book.symbol = symbol;
  if (futures_) {
    const std::string query = toolkit::Query().add_text("symbol", futures_product(symbol)).str();
    RR_TRY(RawFuturesOrderBook reply, futures_public_read<RawFuturesOrderBook>("/derivatives/api/v3/orderbook", query));
    if (!reply.order_book) return ExchangeError::deserialization("missing orderBook");
    RR_TRY(book.bids, depth_levels_from_raw(std::move(reply.order_book->bids)));
    RR_TRY(book.asks, depth_levels_from_raw(std::move(reply.order_book->asks)));
    return book;
  }
  const std::string query = toolkit::Query().add_text("pair", spot_pair(symbol)).add_int("count", depth).str();
  RR_TRY(RawSpotBook raw, spot_public_first<RawSpotBook>("/0/public/Depth", query));
  RR_TRY(book.bids, depth_levels_from_raw(std::move(raw.bids)));
  RR_TRY(book.asks, depth_levels_from_raw(std::move(raw.asks)));
  return book;
}

}  // namespace rr::kraken
