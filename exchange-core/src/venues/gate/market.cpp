// Gate REST market data: ticker, candles and the order book, spot and futures.
#include <limits>

#include "venues/gate/gate.hpp"

namespace rr::gate {

namespace {

// The key that names the pair in each market's queries.
std::string_view pair_key(bool futures) { return futures ? "contract" : "currency_pair"; }

}  // namespace

Result<Ticker> Gate::ticker(const Symbol& symbol) {
  const std::string query = toolkit::Query().add_text(pair_key(futures()), pair_name(symbol)).str();
  Ticker ticker;
  ticker.symbol = symbol;
  ticker.timestamp = 0;  // the venue's tickers carry no time
  if (!futures()) {
    RR_TRY(std::vector<RawTicker> rows, read_reply<std::vector<RawTicker>>(public_body("/api/v4/spot/tickers", query)));
    if (rows.empty()) return ExchangeError::not_found("no ticker for " + symbol.display());
    const RawTicker& raw = rows.front();
    RR_TRY(ticker.last, parse_decimal(raw.last));
    RR_TRY(ticker.bid, parse_decimal(raw.highest_bid));
    RR_TRY(ticker.ask, parse_decimal(raw.lowest_ask));
    RR_TRY(ticker.volume, parse_decimal(raw.base_volume));
    return ticker;
  }
  RR_TRY(std::vector<RawFuturesTicker> rows,
         read_reply<std::vector<RawFuturesTicker>>(public_body("/api/v4/futures/usdt/tickers", query)));
  if (rows.empty()) return ExchangeError::not_found("no ticker for " + symbol.display());
  // The futures ticker carries no best prices: they come from a one-level book.
  RR_TRY(OrderBookSnapshot book, order_book(symbol, 1));
  const RawFuturesTicker& raw = rows.front();
  RR_TRY(ticker.last, parse_decimal(raw.last));
  ticker.bid = book.bids.empty() ? Decimal() : book.bids.front().price;
  ticker.ask = book.asks.empty() ? Decimal() : book.asks.front().price;
  RR_TRY(ticker.volume, parse_decimal(raw.volume_24h_base));
  return ticker;
}

Result<std::vector<Candle>> Gate::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  const std::string query = toolkit::Query()
                                .add_text(pair_key(futures()), pair_name(symbol))
                                .add_text("interval", interval_text(interval))
                                .add_int("limit", limit)
                                .str();
  std::vector<Candle> candles;
  if (!futures()) {
    RR_TRY(std::vector<std::vector<std::string>> rows,
           read_reply<std::vector<std::vector<std::string>>>(public_body("/api/v4/spot/candlesticks", query)));
    candles.reserve(rows.size());
    for (const std::vector<std::string>& row : rows) {
      RR_TRY(Candle candle, candle_from_raw(row));
      candles.push_back(candle);
    }
    return candles;
  }
  RR_TRY(std::vector<RawFuturesCandle> rows,
         read_reply<std::vector<RawFuturesCandle>>(public_body("/api/v4/futures/usdt/candlesticks", query)));
  candles.reserve(rows.size());
  for (const RawFuturesCandle& row : rows) {
    RR_TRY(Candle candle, futures_candle_from_raw(row));
    candles.push_back(candle);
  }
  return candles;
}

Result<OrderBookSnapshot> Gate::order_book(const Symbol& symbol, uint32_t depth) {
  // `with_id` makes the venue send the book's update id, which is what the
  // stream's update ids continue from.
  const std::string query = toolkit::Query()
                                .add_text(pair_key(futures()), pair_name(symbol))
                                .add_int("limit", depth)
                                .add("with_id", "true")
                                .str();
  OrderBookSnapshot book;
  book.symbol = symbol;
  if (!futures()) {
    RR_TRY(RawDepth raw, read_reply<RawDepth>(public_body("/api/v4/spot/order_book", query)));
    RR_TRY(book.bids, book_levels(std::move(raw.bids)));
    RR_TRY(book.asks, book_levels(std::move(raw.asks)));
    book.last_update_id = raw.id;
    // When the reply was made; a venue that leaves it out still says when the book last changed.
    const uint64_t time = raw.current != 0 ? raw.current : raw.update;
    book.timestamp = time <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(time) : 0;
    return book;
  }
  RR_TRY(RawFuturesDepth raw, read_reply<RawFuturesDepth>(public_body("/api/v4/futures/usdt/order_book", query)));
  auto levels = [](const std::vector<RawFuturesLevel>& side) -> Result<std::vector<BookLevel>> {
    std::vector<BookLevel> out;
    out.reserve(side.size());
    for (const RawFuturesLevel& level : side) {
      RR_TRY(Decimal price, parse_decimal(level.p));
      out.push_back(BookLevel{price, level.s.value});
    }
    return out;
  };
  RR_TRY(book.bids, levels(raw.bids));
  RR_TRY(book.asks, levels(raw.asks));
  book.last_update_id = raw.id;
  // Futures give the time in seconds with a fraction: kept to the millisecond.
  book.timestamp = raw.current.ms;
  return book;
}

}  // namespace rr::gate
