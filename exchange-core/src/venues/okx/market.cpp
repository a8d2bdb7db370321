// OKX REST market data: ticker, candles and the order book.
#include <algorithm>

#include "venues/okx/okx.hpp"

namespace rr {

Result<Ticker> Okx::ticker(const Symbol& symbol) {
  const std::string query = toolkit::Query().add_text("instId", okx::inst_id(inst_type_, symbol)).str();
  RR_TRY(json::Value data, public_get("/api/v5/market/ticker", query));
  RR_TRY(std::vector<okx::RawTicker> rows, json::read<std::vector<okx::RawTicker>>(data));
  if (rows.empty()) return ExchangeError::not_found("no ticker for " + symbol.display());
  const okx::RawTicker& raw = rows.front();
  Ticker ticker;
  ticker.symbol = symbol;
  RR_TRY(ticker.last, parse_decimal(raw.last));
  RR_TRY(ticker.bid, parse_decimal(raw.bid_px));
  RR_TRY(ticker.ask, parse_decimal(raw.ask_px));
  RR_TRY(ticker.volume, parse_decimal(raw.vol24h));
  ticker.timestamp = okx::parse_ts(raw.ts).value_or(0);
  return ticker;
}

Result<std::vector<Candle>> Okx::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  const std::string query = toolkit::Query()
                                .add_text("instId", okx::inst_id(inst_type_, symbol))
                                .add_text("bar", okx::bar_text(interval))
                                .add_int("limit", limit)
                                .str();
  RR_TRY(json::Value data, public_get("/api/v5/market/candles", query));
  RR_TRY(std::vector<okx::TextRow> rows, json::read<std::vector<okx::TextRow>>(data));
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (const okx::TextRow& row : rows) {
    RR_TRY(Candle candle, okx::candle_from_row(row));
    candles.push_back(candle);
  }
  // The venue lists the newest candle first.
  std::reverse(candles.begin(), candles.end());
  return candles;
}

namespace okx {

// A sequence number given as a JSON integer or as integer text; 0 when
// absent or unreadable.
uint64_t sequence_or_zero(const json::Value& value) {
  if (value.is_integer()) return value.to_u64().value_or(0);
  if (const std::string* text = value.as_string()) return parse_u64(*text).value_or(0);
  return 0;
}

}  // namespace okx

Result<OrderBookSnapshot> Okx::order_book(const Symbol& symbol, uint32_t depth) {
  const std::string query =
      toolkit::Query().add_text("instId", okx::inst_id(inst_type_, symbol)).add_int("sz", depth).str();
  RR_TRY(json::Value data, public_get("/api/v5/market/books", query));
  RR_TRY(std::vector<okx::RawDepth> rows, json::read<std::vector<okx::RawDepth>>(data));
  if (rows.empty()) return ExchangeError::not_found("no book for " + symbol.display());
  const okx::RawDepth& raw = rows.front();
  OrderBookSnapshot book;
  book.symbol = symbol;
  // The venue's book sequence, never the time: a time is no update id.
  book.last_update_id = okx::sequence_or_zero(raw.seq_id);
  RR_TRY(book.bids, okx::book_levels(raw.bids));
  RR_TRY(book.asks, okx::book_levels(raw.asks));
  book.timestamp = okx::parse_ts(raw.ts).value_or(0);
  return book;
}

}  // namespace rr
