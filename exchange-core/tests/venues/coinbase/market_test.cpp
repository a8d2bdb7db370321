// Coinbase REST market data: ticker, candles and the order book.
#include <gtest/gtest.h>

#include "venues/coinbase/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtcUsd = Symbol::make("BTC", "USD");

// ---- ticker ------------------------------------------------------------------------

TEST(CoinbaseTicker, LastTradeAndBestPrices) {
  auto h = make_coinbase();
  h.script->reply(200, R"({"trades":[{"price":"37000.10","size":"1","side":"BUY"},{"price":"1"}],
                           "best_bid":"37000.00","best_ask":"37000.20"})");
  Result<Ticker> ticker = h->ticker(kBtcUsd);
  ASSERT_TRUE(ticker.ok()) << ticker.error().to_string();
  EXPECT_EQ(*ticker, (Ticker{kBtcUsd, dec("37000.1"), dec("37000"), dec("37000.2"), dec("0"), 0}));
  EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/products/BTC-USD/ticker?limit=1");
}

TEST(CoinbaseTicker, RepliesThatCannotGiveATicker) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {R"({"trades":[],"best_bid":"1","best_ask":"2"})", "deserialization error: missing last price"},
      {R"({"trades":[{"price":37000}],"best_bid":"1","best_ask":"2"})", "deserialization error: missing last price"},
      {R"({"trades":{},"best_bid":"1","best_ask":"2"})", "deserialization error: missing last price"},
      {R"([1,2])", "deserialization error: missing last price"},
      {R"({"trades":[{"price":"1"}],"best_bid":"1"})", R"(deserialization error: missing string field "best_ask")"},
      {R"({"trades":[{"price":"x"}],"best_bid":"1","best_ask":"2"})",
       R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    h.script->reply(200, c.body);
    EXPECT_EQ(error_text(h->ticker(kBtcUsd)), c.text) << c.body;
  }
}

// ---- candles -----------------------------------------------------------------------

TEST(CoinbaseCandles, GranularityTableAndTheWindowEndingNow) {
  struct Case {
    const char* interval;
    uint32_t limit;
    const char* query;
  } cases[] = {
      {"1m", 300, "granularity=ONE_MINUTE&start=1699982000&end=1700000000"},
      {"5m", 1, "granularity=FIVE_MINUTE&start=1699999700&end=1700000000"},
      {"15m", 1, "granularity=FIFTEEN_MINUTE&start=1699999100&end=1700000000"},
      {"30m", 1, "granularity=THIRTY_MINUTE&start=1699998200&end=1700000000"},
      {"1h", 3, "granularity=ONE_HOUR&start=1699989200&end=1700000000"},
      {"2h", 1, "granularity=TWO_HOUR&start=1699992800&end=1700000000"},
      {"4h", 1, "granularity=FOUR_HOUR&start=1699985600&end=1700000000"},
      {"6h", 1, "granularity=SIX_HOUR&start=1699978400&end=1700000000"},
      {"1d", 2, "granularity=ONE_DAY&start=1699827200&end=1700000000"},
      {"1m", 0, "granularity=ONE_MINUTE&start=1700000000&end=1700000000"},
      // One request asks for 350 candles at most.
      {"1m", 1000, "granularity=ONE_MINUTE&start=1699979000&end=1700000000"},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    h->state().clock = fixed_clock(1700000000123);
    h->state().time_offset_ms = 60000;  // signing times only
    h.script->reply(200, R"({"candles":[]})");
    Result<std::vector<Candle>> candles = h->klines(kBtcUsd, c.interval, c.limit);
    ASSERT_TRUE(candles.ok()) << candles.error().to_string();
    EXPECT_TRUE(candles->empty());
    EXPECT_EQ(h.url(0), std::string("https://api.coinbase.com/api/v3/brokerage/products/BTC-USD/candles?") + c.query);
  }
}

TEST(CoinbaseCandles, AnIntervalWithoutAGranularityIsRefusedUnsent) {
  for (const char* interval : {"1w", "1M", "3m", "12h", "1H", "", "1h\""}) {
    auto h = make_coinbase();
    EXPECT_EQ(error_text(h->klines(kBtcUsd, interval, 10)),
              "exchange error (code unsupported): Coinbase: unsupported interval " + debug_str(interval));
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(CoinbaseCandles, RowsReadNewestFirstComeBackOldestFirst) {
  auto h = make_coinbase();
  h.script->reply(200, R"({"candles":[
      {"start":"300","low":"1","high":"4","open":"2","close":"3","volume":"10"},
      {"start":"200","low":"1","high":"1","open":"1","close":"1","volume":"0"},
      {"start":"-100","low":"0.5","high":"2.5","open":"1e0","close":"2","volume":"1.5"}]})");
  Result<std::vector<Candle>> candles = h->klines(kBtcUsd, "1m", 3);
  ASSERT_TRUE(candles.ok()) << candles.error().to_string();
  ASSERT_EQ(candles->size(), 3u);
  EXPECT_EQ((*candles)[0], (Candle{1, 2.5, 0.5, 2, 1.5, -100}));
  EXPECT_EQ((*candles)[1].timestamp, 200);
  EXPECT_EQ((*candles)[2], (Candle{2, 4, 1, 3, 10, 300}));
}

TEST(CoinbaseCandles, ARowThatDoesNotReadFailsTheWholeList) {
  const std::string good = R"({"start":"1","low":"1","high":"1","open":"1","close":"1","volume":"1"})";
  struct Case {
    std::string body;
    const char* text;
  } cases[] = {
      {R"({})", "deserialization error: missing candles"},
      {R"({"candles":null})", "deserialization error: missing candles"},
      {R"({"candles":[{"start":"abc","low":"1","high":"1","open":"1","close":"1","volume":"1"}]})",
       "deserialization error: candle start not an integer: invalid digit found in string"},
      {R"({"candles":[{"start":1,"low":"1","high":"1","open":"1","close":"1","volume":"1"}]})",
       R"(deserialization error: missing string field "start")"},
      {R"({"candles":[{"start":"99999999999999999999","low":"1","high":"1","open":"1","close":"1","volume":"1"}]})",
       "deserialization error: candle start not an integer: number too large to fit in target type"},
      {R"({"candles":[)" + good + R"(,{"start":"1","low":"1","high":"1","open":1,"close":"1","volume":"1"}]})",
       R"(deserialization error: missing string field "open")"},
      {R"({"candles":[{"start":"1","low":"1","high":"1","open":"1","close":"x","volume":"1"}]})",
       "deserialization error: candle close not a number: invalid float literal"},
      {R"({"candles":[{"start":"1","low":"1","high":"1","open":"1","close":"NaN","volume":"1"}]})",
       "deserialization error: invalid candle: open, high, low, close must all be finite"},
      {R"({"candles":[{"start":"1","low":"2","high":"1","open":"1","close":"1","volume":"1"}]})",
       "deserialization error: invalid candle: high must be >= low"},
      {R"({"candles":[{"start":"1","low":"1","high":"1","open":"1","close":"1","volume":""}]})",
       "deserialization error: candle volume not a number: cannot parse float from empty string"},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    h.script->reply(200, c.body);
    EXPECT_EQ(error_text(h->klines(kBtcUsd, "1m", 2)), c.text) << c.body;
  }
}

// ---- order book ----------------------------------------------------------------------

TEST(CoinbaseBook, LevelsInTheVenuesOrder) {
  auto h = make_coinbase();
  h.script->reply(
      200, R"({"pricebook":{"product_id":"BTC-USD","bids":[{"price":"100","size":"1"},{"price":"101","size":"2.50"}],
                            "asks":[],"time":"2023-11-14T22:13:20Z"}})");
  Result<OrderBookSnapshot> book = h->order_book(kBtcUsd, 50);
  ASSERT_TRUE(book.ok()) << book.error().to_string();
  EXPECT_EQ(*book, (OrderBookSnapshot{kBtcUsd, 0, {{dec("100"), dec("1")}, {dec("101"), dec("2.5")}}, {}, 0}));
  EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/product_book?product_id=BTC-USD&limit=50");
}

TEST(CoinbaseBook, RepliesThatCannotGiveABook) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {R"({})", "deserialization error: missing pricebook"},
      {R"({"pricebook":null})", "deserialization error: missing levels"},
      {R"({"pricebook":{"bids":[]}})", "deserialization error: missing levels"},
      {R"({"pricebook":{"bids":[{"price":"1"}],"asks":[]}})", R"(deserialization error: missing string field "size")"},
      {R"({"pricebook":{"bids":[],"asks":[["1","2"]]}})", R"(deserialization error: missing string field "price")"},
  };
  for (const Case& c : cases) {
    auto h = make_coinbase();
    h.script->reply(200, c.body);
    EXPECT_EQ(error_text(h->order_book(kBtcUsd, 5)), c.text) << c.body;
  }
}

TEST(CoinbaseBook, TheCallersPairIsEncodedInPathsAndQueries) {
  auto h = make_coinbase();
  const Symbol odd = Symbol::make("A&B", "C/D");
  h.script->reply(200, R"({"pricebook":{"bids":[],"asks":[]}})").reply(200, R"({"candles":[]})");
  ASSERT_TRUE(h->order_book(odd, 1).ok());
  EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/product_book?product_id=A%26B-C%2FD&limit=1");
  ASSERT_TRUE(h->klines(odd, "1h", 1).ok());
  EXPECT_EQ(h.path(1), "/api/v3/brokerage/products/A%26B-C%2FD/candles");
}

}  // namespace
}  // namespace rr
