// Bybit REST market data: ticker, klines and the order book.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

namespace {

struct IntervalRow {
  std::string_view caller;
  std::string_view venue;
};

// Exact and case-sensitive: "1m" is a minute, "1M" a month.
constexpr std::array<IntervalRow, 13> kIntervals{{
    {"1m", "1"},
    {"3m", "3"},
    {"5m", "5"},
    {"15m", "15"},
    {"30m", "30"},
    {"1h", "60"},
    {"2h", "120"},
    {"4h", "240"},
    {"6h", "360"},
    {"12h", "720"},
    {"1d", "D"},
    {"1w", "W"},
    {"1M", "M"},
}};

}  // namespace

std::string_view interval_text(std::string_view interval) {
  for (const IntervalRow& row : kIntervals)
    if (row.caller == interval) return row.venue;
  return interval;
}

Result<Ticker> Bybit::ticker(const Symbol& symbol) {
  const std::string query =
      toolkit::Query().add("category", category_).add_text("symbol", toolkit::joined_symbol(symbol)).str();
  RR_TRY(TimedEnvelopeOf<TickerList> reply,
         read_envelope<TimedEnvelopeOf<TickerList>>(send_public("/v5/market/tickers", query)));
  const TickerList& tickers = reply.result;
  if (tickers.list.empty()) return ExchangeError::not_found("no ticker for " + symbol.display());
  const RawTicker& raw = tickers.list.front();
  Ticker ticker;
  ticker.symbol = symbol;
  RR_TRY(ticker.last, parse_decimal(raw.last_price));
  RR_TRY(ticker.bid, parse_decimal(raw.bid1_price));
  RR_TRY(ticker.ask, parse_decimal(raw.ask1_price));
  RR_TRY(ticker.volume, parse_decimal(raw.volume24h));
  // The ticker rows carry no time of their own; the reply's is the venue's.
  ticker.timestamp = reply.time.value_or(0);
  return ticker;
}

Result<std::vector<Candle>> Bybit::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  const std::string query = toolkit::Query()
                                .add("category", category_)
                                .add_text("symbol", toolkit::joined_symbol(symbol))
                                .add_text("interval", interval_text(interval))
                                .add_int("limit", limit)
                                .str();
  RR_TRY(KlineList rows, read_result<KlineList>(send_public("/v5/market/kline", query)));
  std::vector<Candle> candles;
  candles.reserve(rows.list.size());
  for (const auto& row : rows.list) {
    RR_TRY(Candle candle, toolkit::kline_row_from_texts(row));
    candles.push_back(candle);
  }
  // The venue lists the newest candle first.
  std::reverse(candles.begin(), candles.end());
  return candles;
}

Result<OrderBookSnapshot> Bybit::order_book(const Symbol& symbol, uint32_t depth) {
  const std::string query = toolkit::Query()
                                .add("category", category_)
                                .add_text("symbol", toolkit::joined_symbol(symbol))
                                .add_int("limit", depth)
                                .str();
  RR_TRY(RawDepth raw, read_result<RawDepth>(send_public("/v5/market/orderbook", query)));
  OrderBookSnapshot book;
  book.symbol = symbol;
  RR_TRY(book.bids, book_levels(std::move(raw.b)));
  RR_TRY(book.asks, book_levels(std::move(raw.a)));
  book.last_update_id = raw.u;
  book.timestamp = raw.ts;
  return book;
}

}  // namespace rr::bybit
