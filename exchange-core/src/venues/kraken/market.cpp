// Kraken market data: ticker, candles and the order book, spot on its REST
// API, Kraken Futures from one-shot snapshots of the Unified WebSocket; the
// level and candle readers they share.
#include <fmt/format.h>

#include <array>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

struct IntervalRow {
  std::string_view caller;
  std::string_view minutes;
};

// Exact and case-sensitive. Candles come in 1, 5, 15, 30, 60, 240, 1440,
// 10080 and 21600 minutes, on the spot REST API as on the v2 ohlc channel.
constexpr std::array<IntervalRow, 8> kIntervals{{
    {"1m", "1"},
    {"5m", "5"},
    {"15m", "15"},
    {"30m", "30"},
    {"1h", "60"},
    {"4h", "240"},
    {"1d", "1440"},
    {"1w", "10080"},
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

}  // namespace

Result<std::string_view> spot_interval(std::string_view interval) {
  for (const IntervalRow& row : kIntervals)
    if (row.caller == interval) return row.minutes;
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

// The first member, in ascending key order, of a spot result keyed by
// Kraken's own pair name.
Result<const json::Value*> first_member(const json::Value& result) {
  const json::Object* members = result.as_object();
  if (members == nullptr || members->empty()) return ExchangeError::deserialization("empty result");
  return &members->begin()->second;
}

V2Params Kraken::unified_market_params(const Symbol& symbol) const {
  V2Params params;
  params["asset_class"] = json::quote("derivatives");
  params["symbol"] = "[" + json::quote(futures_product(symbol)) + "]";
  return params;
}

Result<Event> Kraken::unified_public_snapshot(const Symbol& symbol, std::string_view channel, V2Params params) {
  for (auto& [key, value] : unified_market_params(symbol)) params[key] = value;
  RR_TRY(std::string text, snapshot_once(endpoints_.unified_public, channel, std::move(params), false));
  // Read as the stream reads it, the product naming the symbol asked for.
  toolkit::StreamSymbols products;
  products.remember(futures_product(symbol), symbol);
  OrderMemory orders;
  RR_TRY(std::vector<Event> events, parse_stream_message(text, products, orders));
  if (events.empty()) return ExchangeError::deserialization(fmt::format("empty {} snapshot", channel));
  return std::move(events.front());
}

Result<Ticker> Kraken::ticker(const Symbol& symbol) {
  Ticker ticker;
  ticker.symbol = symbol;
  if (futures_) {
    RR_TRY(Event event, unified_public_snapshot(symbol, "ticker", {}));
    if (Ticker* read = std::get_if<Ticker>(&event)) return std::move(*read);
    return ExchangeError::deserialization("ticker snapshot without a ticker");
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
    // The ohlc channel's intervals are the spot candles' minutes.
    RR_TRY(std::string_view minutes, spot_interval(interval));
    V2Params params = unified_market_params(symbol);
    params["interval"] = std::string(minutes);
    RR_TRY(std::string text, snapshot_once(endpoints_.unified_public, "ohlc", std::move(params), false));
    return parse_ohlc_message(text);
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
    // The book channel sends 10, 25, 100, 500 or 1000 levels a side: the
    // least that holds the depth asked, cut to it.
    V2Params params;
    if (depth > 0) {
      uint32_t levels = 1000;
      for (const uint32_t offered : {10U, 25U, 100U, 500U})
        if (depth <= offered) {
          levels = offered;
          break;
        }
      params["depth"] = std::to_string(levels);
    }
    RR_TRY(Event event, unified_public_snapshot(symbol, "book", std::move(params)));
    OrderBookSnapshot* read = std::get_if<OrderBookSnapshot>(&event);
    if (read == nullptr) return ExchangeError::deserialization("book snapshot without a book");
    if (depth > 0 && read->bids.size() > depth) read->bids.resize(depth);
    if (depth > 0 && read->asks.size() > depth) read->asks.resize(depth);
    return std::move(*read);
  }
  const std::string query = toolkit::Query().add_text("pair", spot_pair(symbol)).add_int("count", depth).str();
  RR_TRY(RawSpotBook raw, spot_public_first<RawSpotBook>("/0/public/Depth", query));
  RR_TRY(book.bids, depth_levels_from_raw(std::move(raw.bids)));
  RR_TRY(book.asks, depth_levels_from_raw(std::move(raw.asks)));
  return book;
}

}  // namespace rr::kraken
