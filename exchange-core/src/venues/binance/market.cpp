// Binance REST market data: 24 h ticker, klines and the order book.
#include "venues/binance/binance.hpp"

namespace rr::binance {

namespace {

std::string symbol_query(const Symbol& symbol) {
  return toolkit::Query().add_text("symbol", toolkit::joined_symbol(symbol)).str();
}

}  // namespace

Result<Ticker> Binance::ticker(const Symbol& symbol) {
  const std::string query = symbol_query(symbol);
  Ticker ticker;
  ticker.symbol = symbol;
  if (state_.futures()) {
    // The book ticker is asked only once the 24 h reply has decoded.
    RR_TRY(std::string day_body, public_get("/fapi/v1/ticker/24hr", query));
    RR_TRY(RawFuturesTicker day, json::read<RawFuturesTicker>(day_body));
    RR_TRY(std::string book_body, public_get("/fapi/v1/ticker/bookTicker", query));
    RR_TRY(RawBookTicker book, json::read<RawBookTicker>(book_body));
    RR_TRY(ticker.last, parse_decimal(day.last_price));
    RR_TRY(ticker.bid, parse_decimal(book.bid_price));
    RR_TRY(ticker.ask, parse_decimal(book.ask_price));
    RR_TRY(ticker.volume, parse_decimal(day.volume));
    ticker.timestamp = day.close_time;
    return ticker;
  }
  RR_TRY(std::string body, public_get("/api/v3/ticker/24hr", query));
  RR_TRY(RawTicker raw, json::read<RawTicker>(body));
  RR_TRY(ticker.last, parse_decimal(raw.last_price));
  RR_TRY(ticker.bid, parse_decimal(raw.bid_price));
  RR_TRY(ticker.ask, parse_decimal(raw.ask_price));
  RR_TRY(ticker.volume, parse_decimal(raw.volume));
  ticker.timestamp = raw.close_time;
  return ticker;
}

Result<std::vector<Candle>> Binance::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  const std::string query = toolkit::Query()
                                .add_text("symbol", toolkit::joined_symbol(symbol))
                                .add_text("interval", interval)
                                .add_int("limit", limit)
                                .str();
  RR_TRY(std::string body, public_get(state_.futures() ? "/fapi/v1/klines" : "/api/v3/klines", query));
  RR_TRY(auto rows, json::read<std::vector<std::vector<json::Value>>>(body));
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (const auto& row : rows) {
    RR_TRY(Candle candle, toolkit::kline_row(row));
    candles.push_back(candle);
  }
  return candles;
}

Result<OrderBookSnapshot> Binance::order_book(const Symbol& symbol, uint32_t depth) {
  const std::string query =
      toolkit::Query().add_text("symbol", toolkit::joined_symbol(symbol)).add_int("limit", depth).str();
  RR_TRY(std::string body, public_get(state_.futures() ? "/fapi/v1/depth" : "/api/v3/depth", query));
  RR_TRY(RawDepth raw, json::read_body<RawDepth>(body));
  OrderBookSnapshot book;
  book.symbol = symbol;
  book.last_update_id = raw.last_update_id;
  RR_TRY(book.bids, book_levels(std::move(raw.bids)));
  RR_TRY(book.asks, book_levels(std::move(raw.asks)));
  book.timestamp = raw.t;
  return book;
}

}  // namespace rr::binance
