// OKX REST market data: ticker, candles and the order book.
#include <algorithm>

#include "venues/okx/okx.hpp"

namespace rr::okx {

Result<Ticker> Okx::ticker(const Symbol& symbol) {
  const std::string query = toolkit::Query().add_text("instId", inst_id(symbol)).str();
  RR_TRY(json::Value data, public_get("/api/v5/market/ticker", query));
  RR_TRY(std::vector<RawTicker> rows, json::read<std::vector<RawTicker>>(data));
  if (rows.empty()) return ExchangeError::not_found("no ticker for " + symbol.display());
  const RawTicker& raw = rows.front();
  Ticker ticker;
  ticker.symbol = symbol;
  RR_TRY(ticker.last, parse_decimal(raw.last));
  RR_TRY(ticker.bid, parse_decimal(raw.bid_px));
  RR_TRY(ticker.ask, parse_decimal(raw.ask_px));
  RR_TRY(ticker.volume, parse_decimal(raw.vol24h));
  ticker.timestamp = parse_ts(raw.ts).value_or(0);
  return ticker;
}

Result<std::vector<Candle>> Okx::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  const std::string query = toolkit::Query()
                                .add_text("instId", inst_id(symbol))
                                .add_text("bar", bar_text(interval))
                                .add_int("limit", limit)
                                .str();
  RR_TRY(json::Value data, public_get("/api/v5/market/candles", query));
  RR_TRY(std::vector<TextRow> rows, json::read<std::vector<TextRow>>(data));
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (const TextRow& row : rows) {
    RR_TRY(Candle candle, candle_from_raw(row));
    candles.push_back(candle);
  }
  // The venue lists the newest candle first.
  std::reverse(candles.begin(), candles.end());
  return candles;
}

Result<OrderBookSnapshot> Okx::order_book(const Symbol& symbol, uint32_t depth) {
  return rest_book(symbol, inst_id(symbol), depth);
}

Result<OrderBookSnapshot> Okx::rest_book(const Symbol& symbol, const std::string& instrument, uint32_t depth) {
  const std::string query = toolkit::Query().add_text("instId", instrument).add_int("sz", depth).str();
  RR_TRY(std::vector<RawDepth> rows,
         toolkit::read_code_data<std::vector<RawDepth>>(send_public("/api/v5/market/books", query), "0", &judge));
  if (rows.empty()) return ExchangeError::not_found("no book for " + symbol.display());
  RawDepth& raw = rows.front();
  OrderBookSnapshot book;
  book.symbol = symbol;
  // The venue's book sequence, never the time: a time is no update id.
  book.last_update_id = sequence_or_zero(raw.seq_id);
  RR_TRY(book.bids, depth_levels(std::move(raw.bids)));
  RR_TRY(book.asks, depth_levels(std::move(raw.asks)));
  book.timestamp = parse_ts(raw.ts).value_or(0);
  return book;
}

}  // namespace rr::okx
