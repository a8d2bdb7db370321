// Coinbase REST market data: ticker, candles and the order book, all signed.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "venues/coinbase/coinbase.hpp"

namespace rr::coinbase {

namespace {

struct IntervalRow {
  std::string_view caller;
  Granularity granularity;
};

// Exact and case-sensitive.
constexpr std::array<IntervalRow, 9> kIntervals{{
    {"1m", {"ONE_MINUTE", 60}},
    {"5m", {"FIVE_MINUTE", 300}},
    {"15m", {"FIFTEEN_MINUTE", 900}},
    {"30m", {"THIRTY_MINUTE", 1800}},
    {"1h", {"ONE_HOUR", 3600}},
    {"2h", {"TWO_HOUR", 7200}},
    {"4h", {"FOUR_HOUR", 14400}},
    {"6h", {"SIX_HOUR", 21600}},
    {"1d", {"ONE_DAY", 86400}},
}};

std::string product_path(const Symbol& symbol, std::string_view leaf) {
  return fmt::format("/api/v3/brokerage/products/{}/{}", percent_encode(product_id(symbol)), leaf);
}

Result<std::vector<BookLevel>> levels_from_raw(const LenientList<RawBookLevel>& side) {
  if (!side.value) return ExchangeError::deserialization("missing levels");
  std::vector<BookLevel> levels;
  levels.reserve(side.value->size());
  for (const Lenient<RawBookLevel>& level : *side.value) {
    RR_TRY(BookLevel read, level_from_raw(*level.value));
    levels.push_back(read);
  }
  return levels;
}

}  // namespace

Result<BookLevel> level_of(const Lenient<RawBookLevel>& level) { return level_from_raw(*level.value); }

Result<Granularity> granularity_for(std::string_view interval) {
  for (const IntervalRow& row : kIntervals)
    if (row.caller == interval) return row.granularity;
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 fmt::format("{}: unsupported interval {}", kVenue.label, debug_str(interval)));
}

Result<Ticker> Coinbase::ticker(const Symbol& symbol) {
  RR_TRY(RawTickerReply reply, get<RawTickerReply>(product_path(symbol, "ticker"), "limit=1"));
  const bool has_trade = reply.trades.value && !reply.trades.value->empty();
  const Lenient<std::string>* price = has_trade ? &reply.trades.value->front().value->price : nullptr;
  if (price == nullptr || !price->value) return ExchangeError::deserialization("missing last price");
  Ticker ticker;
  ticker.symbol = symbol;
  RR_TRY(ticker.last, parse_decimal(*price->value));
  RR_TRY(ticker.bid, toolkit::required_decimal(reply.best_bid, "best_bid"));
  RR_TRY(ticker.ask, toolkit::required_decimal(reply.best_ask, "best_ask"));
  return ticker;  // the reply holds no volume and no time of its own
}

Result<std::vector<Candle>> Coinbase::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  RR_TRY(Granularity granularity, granularity_for(interval));
  // The window ends now and spans the candles asked for, as many as one request may.
  const int64_t end = state_.clock() / 1000;
  const int64_t start = end - int64_t(std::min(limit, kMaxCandles)) * granularity.seconds;
  const std::string query =
      toolkit::Query().add("granularity", granularity.name).add_int("start", start).add_int("end", end).str();
  RR_TRY(RawCandles reply, get<RawCandles>(product_path(symbol, "candles"), query));
  if (!reply.candles.value) return ExchangeError::deserialization("missing candles");
  std::vector<Candle> candles;
  candles.reserve(reply.candles.value->size());
  for (const Lenient<RawCandle>& row : *reply.candles.value) {
    RR_TRY(Candle candle, candle_from_raw(*row.value));
    candles.push_back(candle);
  }
  // The venue lists the newest candle first.
  std::reverse(candles.begin(), candles.end());
  return candles;
}

Result<OrderBookSnapshot> Coinbase::order_book(const Symbol& symbol, uint32_t depth) {
  const std::string query = toolkit::Query().add_text("product_id", product_id(symbol)).add_int("limit", depth).str();
  RR_TRY(std::string body, signed_get("/api/v3/brokerage/product_book", query));
  OrderBookSnapshot book;
  book.symbol = symbol;
  {
    Result<RawListedBook> listed = json::read_body<RawListedBook>(body);
    if (listed.ok() && listed->pricebook) {
      RR_TRY(book.bids, book_levels(std::move(listed->pricebook->bids)));
      RR_TRY(book.asks, book_levels(std::move(listed->pricebook->asks)));
      return book;
    }
  }
  // Any other form is read as ever.
  RR_TRY(RawProductBook reply, read_reply<RawProductBook>(body));
  if (!reply.pricebook.given) return ExchangeError::deserialization("missing pricebook");
  RR_TRY(book.bids, levels_from_raw(reply.pricebook.value->bids));
  RR_TRY(book.asks, levels_from_raw(reply.pricebook.value->asks));
  return book;
}

}  // namespace rr::coinbase
