// Bitget REST market data: URLs on both markets, the granularity tables, and
// the records built from the replies.
#include <gtest/gtest.h>

#include "venues/bitget/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");
constexpr MarketKind kSpot = MarketKind::Spot;
constexpr MarketKind kFutures = MarketKind::UsdMFutures;

// Whatever the call, the scripted reply is an empty list and the result is thrown away, because
// only the outgoing request is under test. With credentials switched off the request must carry no
// headers at all.
TEST(BitgetMarket, UrlsOnBothMarketsAreUnsigned) {
  struct Case {
    MarketKind market;
    int call;  // 0 ticker, 1 klines, 2 order book
    // Compared as a whole string, so the parameter order counts too: futures candles end with
    // productType, while merge-depth puts it before limit. A limit of 0 is sent as given, not
    // dropped or replaced by a default.
    const char* url;
  } cases[] = {
      {kSpot, 0, "https://api.bitget.com/api/v2/spot/market/tickers?symbol=BTCUSDT"},
      {kFutures, 0, "https://api.bitget.com/api/v2/mix/market/ticker?symbol=BTCUSDT&productType=USDT-FUTURES"},
      {kSpot, 1, "https://api.bitget.com/api/v2/spot/market/candles?symbol=BTCUSDT&granularity=1min&limit=0"},
      {kFutures, 1,
       "https://api.bitget.com/api/v2/mix/market/candles?symbol=BTCUSDT&granularity=1m&limit=0&productType=USDT-FUTURES"},
      {kSpot, 2, "https://api.bitget.com/api/v2/spot/market/orderbook?symbol=BTCUSDT&limit=7"},
      {kFutures, 2,
       "https://api.bitget.com/api/v2/mix/market/merge-depth?symbol=BTCUSDT&productType=USDT-FUTURES&limit=7"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row, so the count of one and request 0 belong to this row's call.
    auto h = make_bitget({.market = c.market, .credentials = false});
    h.script->reply(200, bitget_ok("[]"));
    if (c.call == 0) (void)h->ticker(kBtc);
    if (c.call == 1) (void)h->klines(kBtc, "1m", 0);
    if (c.call == 2) (void)h->order_book(kBtc, 7);
    ASSERT_EQ(h.sent(), 1u);
    EXPECT_EQ(h.url(), c.url);
    EXPECT_EQ(h.request(0).method, HttpMethod::Get);
    EXPECT_TRUE(h.request(0).headers.empty());
  }
}

// Left raw, the & in the base would end the symbol and add a second limit parameter. It goes out
// as %26 and the = as %3D, with the base in upper case. The interval "1h&x" matches no table
// entry, so it passes through unmapped and is encoded the same way.
TEST(BitgetMarket, CallerTextInTheQueryIsEncoded) {
  auto h = make_bitget();
  h.script->reply(200, bitget_ok("[]"));
  (void)h->klines(Symbol::make("BTC&limit=1", "USDT"), "1h&x", 5);
  EXPECT_EQ(h.url(),
            "https://api.bitget.com/api/v2/spot/market/candles?symbol=BTC%26LIMIT%3D1USDT&granularity=1h%26x&limit=5");
}

// The lookup is case-sensitive: "1m" is a minute and "1M" a month, so folding case would merge
// them. A text without an entry comes back unchanged, which lets "1H", "1D" and even "7x" through
// on both markets.
TEST(BitgetMarket, GranularityFollowsTheMarket) {
  struct Case {
    const char* interval;
    const char* spot;
    const char* futures;
  } cases[] = {
      {"1m", "1min", "1m"},    {"3m", "3min", "3m"}, {"5m", "5min", "5m"}, {"15m", "15min", "15m"},
      {"30m", "30min", "30m"}, {"1h", "1h", "1H"},   {"4h", "4h", "4H"},   {"6h", "6h", "6H"},
      {"12h", "12h", "12H"},   {"1d", "1day", "1D"}, {"3d", "3day", "3D"}, {"1w", "1week", "1W"},
      {"1M", "1M", "1M"},      {"1H", "1H", "1H"},   {"1D", "1D", "1D"},   {"7x", "7x", "7x"},
  };
  auto spot = make_bitget({.market = kSpot});
  auto futures = make_bitget({.market = kFutures});
  for (const auto& c : cases) {
    EXPECT_EQ(spot->granularity(c.interval), c.spot) << c.interval;
    EXPECT_EQ(futures->granularity(c.interval), c.futures) << c.interval;
  }
}

TEST(BitgetMarket, TickerFromTheFirstRow) {
  auto h = make_bitget({.market = kFutures});
  // The second row holds different prices, so the comparison below fails if a later row is taken
  // or the rows are merged. The string ts becomes the integer timestamp.
  h.script->reply(200, bitget_ok(R"([{"symbol":"BTCUSDT","lastPr":"30000.5","bidPr":"30000.1","askPr":"30000.9",
      "baseVolume":"12.50","ts":"1700000000123"},{"lastPr":"1","bidPr":"1","askPr":"1","baseVolume":"1"}])"));
  auto ticker = h->ticker(kBtc);
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(*ticker, (Ticker{kBtc, dec("30000.5"), dec("30000.1"), dec("30000.9"), dec("12.50"), 1700000000123}));

  // An empty list is a valid reply without a ticker, hence "not found", whereas an object or null
  // has the wrong shape and is a deserialization error. A blank bid is refused here, though the
  // stream parser reads it as zero. An unreadable ts does not fail the call; "<ok>" is what
  // error_text gives for success.
  struct Case {
    const char* data;
    const char* expected;
  } cases[] = {
      {"[]", "not found: no ticker for BTC/USDT"},
      {R"([{"lastPr":"1","bidPr":"","askPr":"1","baseVolume":"1"}])",
       "deserialization error: invalid decimal \"\": Invalid decimal: empty"},
      {R"([{"lastPr":"1","bidPr":"1","askPr":"1","baseVolume":"1","ts":"x"}])", "<ok>"},
      {"{}", "deserialization error: invalid type: map, expected a sequence"},
      {"null", "deserialization error: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    h.script->reply(200, bitget_ok(c.data));
    EXPECT_EQ(error_text(h->ticker(kBtc)), c.expected) << c.data;
  }
}

TEST(BitgetMarket, CandlesInTheVenuesOrder) {
  auto h = make_bitget();
  // A row is time, open, high, low, close, volume, while Candle takes the time last: the first row
  // becomes {2, 3, 1, 2.5, 10, 1700000060000}. The two trailing columns are ignored, and the newer
  // candle stays first because nothing is sorted.
  h.script->reply(200, bitget_ok(R"([["1700000060000","2","3","1","2.5","10","25","25"],
                                       ["1700000000000","1","2","0.5","1.5","4","6","6"]])"));
  auto candles = h->klines(kBtc, "1m", 2);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  EXPECT_EQ(*candles, (std::vector<Candle>{{2, 3, 1, 2.5, 10, 1700000060000}, {1, 2, 0.5, 1.5, 4, 1700000000000}}));

  // Six columns are the minimum, so five fail. The time must be a whole number ("1.0" is refused)
  // and be sent as a string. "inf" does parse as a float and is caught afterwards by the candle's
  // own check, as is a high of 0.5 under a low of 2.
  struct Case {
    const char* data;
    const char* expected;
  } cases[] = {
      {R"([["1","1","2","0.5","1.5"]])", "deserialization error: kline row too short"},
      {R"([["1.0","1","2","0.5","1.5","3"]])",
       "deserialization error: kline ts not an integer: invalid digit found in string"},
      {R"([["1","1","x","0.5","1.5","3"]])", "deserialization error: kline field not a number: invalid float literal"},
      {R"([["1","1","0.5","2","1","3"]])", "deserialization error: invalid candle: high must be >= low"},
      {R"([["1","1","2","0.5","1.5","inf"]])", "deserialization error: invalid candle: volume must be finite"},
      {R"([[1,"1","2","0.5","1.5","3"]])", "deserialization error: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    h.script->reply(200, bitget_ok(c.data));
    EXPECT_EQ(error_text(h->klines(kBtc, "1m", 1)), c.expected) << c.data;
  }
}

TEST(BitgetMarket, BookLevelsAndTimes) {
  auto h = make_bitget();
  h.script->reply(200, bitget_ok(R"({"bids":[["30000.1","0.5"],["30000","1"]],"asks":[["30001","2.0"]],
                                       "ts":"1700000000999"})"));
  auto book = h->order_book(kBtc, 5);
  ASSERT_TRUE(book.ok()) << error_text(book);
  // The reply's single ts fills both the update id and the timestamp.
  EXPECT_EQ(*book, (OrderBookSnapshot{kBtc,
                                      1700000000999,
                                      {{dec("30000.1"), dec("0.5")}, {dec("30000"), dec("1")}},
                                      {{dec("30001"), dec("2.0")}},
                                      1700000000999}));

  // The futures merge-depth sends its levels as numbers.
  auto futures = make_bitget({.market = kFutures});
  // Numbers and strings may be mixed within one level. The number 30000.1 must equal the decimal
  // 30000.1 exactly, and a blank ts gives 0 for both the id and the time.
  futures.script->reply(200, bitget_ok(R"({"bids":[[30000.1,0.5]],"asks":[[30001,"2"]],"ts":""})"));
  auto numeric = futures->order_book(kBtc, 5);
  ASSERT_TRUE(numeric.ok()) << error_text(numeric);
  EXPECT_EQ(numeric->bids, (std::vector<BookLevel>{{dec("30000.1"), dec("0.5")}}));
  EXPECT_EQ(numeric->asks, (std::vector<BookLevel>{{dec("30001"), dec("2")}}));
  EXPECT_EQ(numeric->last_update_id, 0u);
  EXPECT_EQ(numeric->timestamp, 0);

  // A level has exactly two elements here; a third is an error. A list in place of the whole
  // object is faulted for its first element, not for being a list.
  struct Case {
    const char* data;
    const char* expected;
  } cases[] = {
      {R"({"bids":[["1","2"]],"asks":[["x","1"]]})",
       "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
      {R"({"bids":[["1","2","3"]],"asks":[]})",
       "deserialization error: invalid length 3, expected fewer elements in array"},
      {R"({"bids":[[true,"2"]],"asks":[]})",
       "deserialization error: invalid type: boolean `true`, expected a string or a number"},
      {R"({"bids":[],"asks":[],"ts":"-5"})", "<ok>"},
      {R"(["BTCUSDT"])", "deserialization error: invalid type: string \"BTCUSDT\", expected a sequence"},
  };
  for (const auto& c : cases) {
    h.script->reply(200, bitget_ok(c.data));
    EXPECT_EQ(error_text(h->order_book(kBtc, 5)), c.expected) << c.data;
  }
  // The id is unsigned and cannot hold -5, so it falls back to 0, while the signed timestamp keeps
  // the value.
  h.script->reply(200, bitget_ok(R"({"bids":[],"asks":[],"ts":"-5"})"));
  auto negative = h->order_book(kBtc, 5);
  EXPECT_EQ(negative->last_update_id, 0u);
  EXPECT_EQ(negative->timestamp, -5);
}

}  // namespace
}  // namespace rr
