// Bitget REST market data: ticker, candles and the order book.
#include <array>

#include "venues/bitget/bitget.hpp"

namespace rr::bitget {

namespace {

struct IntervalRow {
  std::string_view caller;
  std::string_view venue;
};

// Exact and case-sensitive: "1m" is a minute, "1M" a month. Intervals the
// venue already spells the caller's way are not listed.
constexpr std::array<IntervalRow, 8> kSpotGranularity{{
    {"1m", "1min"},
    {"3m", "3min"},
    {"5m", "5min"},
    {"15m", "15min"},
    {"30m", "30min"},
    {"1d", "1day"},
    {"3d", "3day"},
    {"1w", "1week"},
}};

// Futures write hours, days and weeks in capitals.
constexpr std::array<IntervalRow, 7> kFuturesGranularity{{
    {"1h", "1H"},
    {"4h", "4H"},
    {"6h", "6H"},
    {"12h", "12H"},
    {"1d", "1D"},
    {"3d", "3D"},
    {"1w", "1W"},
}};

template <size_t N>
std::string_view look_up(const std::array<IntervalRow, N>& table, std::string_view interval) {
  for (const IntervalRow& row : table)
    if (row.caller == interval) return row.venue;
  return interval;
}

}  // namespace

std::string_view Bitget::granularity(std::string_view interval) const {
  return futures() ? look_up(kFuturesGranularity, interval) : look_up(kSpotGranularity, interval);
}

Result<Ticker> Bitget::ticker(const Symbol& symbol) {
  toolkit::Query query;
  query.add_text("symbol", toolkit::joined_symbol(symbol));
  if (futures()) query.add("productType", kProductType);
  RR_TRY(json::Value data,
         public_get(futures() ? "/api/v2/mix/market/ticker" : "/api/v2/spot/market/tickers", query.str()));
  RR_TRY(std::vector<RawTicker> rows, json::read<std::vector<RawTicker>>(data));
  if (rows.empty()) return ExchangeError::not_found("no ticker for " + symbol.display());
  const RawTicker& raw = rows.front();
  Ticker ticker;
  ticker.symbol = symbol;
  RR_TRY(ticker.last, parse_decimal(raw.last_pr));
  RR_TRY(ticker.bid, parse_decimal(raw.bid_pr));
  RR_TRY(ticker.ask, parse_decimal(raw.ask_pr));
  RR_TRY(ticker.volume, parse_decimal(raw.base_volume));
  ticker.timestamp = time_or_zero(raw.ts);
  return ticker;
}

Result<std::vector<Candle>> Bitget::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  toolkit::Query query;
  query.add_text("symbol", toolkit::joined_symbol(symbol))
      .add_text("granularity", granularity(interval))
      .add_int("limit", limit);
  if (futures()) query.add("productType", kProductType);
  RR_TRY(json::Value data,
         public_get(futures() ? "/api/v2/mix/market/candles" : "/api/v2/spot/market/candles", query.str()));
  RR_TRY(std::vector<std::vector<std::string>> rows, json::read<std::vector<std::vector<std::string>>>(data));
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (const std::vector<std::string>& row : rows) {
    RR_TRY(Candle candle, toolkit::kline_row_from_texts(row, "ts"));
    candles.push_back(candle);
  }
  return candles;
}

Result<OrderBookSnapshot> Bitget::order_book(const Symbol& symbol, uint32_t depth) {
  toolkit::Query query;
  query.add_text("symbol", toolkit::joined_symbol(symbol));
  if (futures()) query.add("productType", kProductType);
  query.add_int("limit", depth);
  RR_TRY(RawDepth raw,
         public_read<RawDepth>(futures() ? "/api/v2/mix/market/merge-depth" : "/api/v2/spot/market/orderbook",
                               query.str()));
  OrderBookSnapshot book;
  book.symbol = symbol;
  RR_TRY(book.bids, book_levels(std::move(raw.bids)));
  RR_TRY(book.asks, book_levels(std::move(raw.asks)));
  book.last_update_id = update_id_or_zero(raw.ts);
  book.timestamp = time_or_zero(raw.ts);
  return book;
}

}  // namespace rr::bitget
