// KuCoin REST market data on spot and futures.
#include <gtest/gtest.h>

#include "venues/kucoin/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

// ---- ticker ------------------------------------------------------------------------

TEST(KuCoinTicker, SpotStats) {
  auto h = make_kucoin({.credentials = false});
  h.script->reply(
      200, kucoin_ok(R"({"time":1602832092060,"symbol":"BTC-USDT","buy":"11328.9","sell":"11329","changeRate":"-0.0055",
                              "vol":"2282.70993217","last":"11328.9"})"));
  auto ticker = h->ticker(kBtcUsdt);
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v1/market/stats?symbol=BTC-USDT");
  EXPECT_EQ(*ticker,
            (Ticker{kBtcUsdt, dec("11328.9"), dec("11328.9"), dec("11329"), dec("2282.70993217"), 1602832092060}));
}

TEST(KuCoinTicker, FuturesTickerFromTheContractEndpoint) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures, .credentials = false});
  h.script->reply(200,
                  kucoin_ok(R"({"sequence":1638444978558,"symbol":"XBTUSDTM","side":"sell","size":1,"price":"50000",
                              "bestBidSize":795,"bestBidPrice":"49999.5","bestAskPrice":"50000.5","tradeId":"6",
                              "ts":1700000000123456789,"bestAskSize":5})"));
  auto ticker = h->ticker(kBtcUsdt);
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(h.script->last().url, "https://api-futures.kucoin.com/api/v1/ticker?symbol=XBTUSDTM");
  EXPECT_EQ(*ticker, (Ticker{kBtcUsdt, dec("50000"), dec("49999.5"), dec("50000.5"), Decimal(), 1700000000123}));
}

TEST(KuCoinTicker, ABadPriceFailsAndCallerTextIsEncoded) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok(R"({"time":1,"buy":"x","sell":"1","vol":"1","last":"1"})"));
  EXPECT_EQ(error_text(h->ticker(Symbol{"B&C", "U=T"})),
            "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character");
  EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v1/market/stats?symbol=B%26C-U%3DT");
}

// ---- klines ------------------------------------------------------------------------

TEST(KuCoinKlines, SpotRowsComeBackOldestFirstWhateverTheLimit) {
  auto h = make_kucoin();
  h.script->reply(
      200, kucoin_ok(R"([["1700003600","10","11","12","9","5","55"],["1700000000","1","2","3","0.5","4","9"]])"));
  auto candles = h->klines(kBtcUsdt, "1h", 1);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v1/market/candles?symbol=BTC-USDT&type=1hour");
  ASSERT_EQ(candles->size(), 2u);
  EXPECT_EQ((*candles)[0], (Candle{1, 3, 0.5, 2, 4, 1700000000}));
  EXPECT_EQ((*candles)[1], (Candle{10, 12, 9, 11, 5, 1700003600}));
}

TEST(KuCoinKlines, IntervalsMapExactlyAndOthersAreRefusedUnsent) {
  const std::pair<const char*, const char*> spot[] = {
      {"1m", "1min"},  {"3m", "3min"},  {"5m", "5min"},  {"15m", "15min"},  {"30m", "30min"}, {"1h", "1hour"},
      {"2h", "2hour"}, {"4h", "4hour"}, {"6h", "6hour"}, {"12h", "12hour"}, {"1d", "1day"},   {"1w", "1week"}};
  for (auto [interval, type] : spot) EXPECT_EQ(kucoin::spot_interval(interval).value(), type);
  const std::pair<const char*, const char*> futures[] = {{"1m", "1"},    {"5m", "5"},    {"15m", "15"}, {"30m", "30"},
                                                         {"1h", "60"},   {"2h", "120"},  {"4h", "240"}, {"12h", "720"},
                                                         {"1d", "1440"}, {"1w", "10080"}};
  for (auto [interval, granularity] : futures) EXPECT_EQ(kucoin::futures_granularity(interval).value(), granularity);

  auto h = make_kucoin();
  EXPECT_EQ(error_text(h->klines(kBtcUsdt, "90m", 10)),
            "exchange error (code unsupported): KuCoin: unsupported interval \"90m\"");
  EXPECT_EQ(error_text(h->klines(kBtcUsdt, "1H", 10)),
            "exchange error (code unsupported): KuCoin: unsupported interval \"1H\"");
  auto f = make_kucoin({.market = MarketKind::UsdMFutures});
  EXPECT_EQ(error_text(f->klines(kBtcUsdt, "3m", 10)),
            "exchange error (code unsupported): KuCoin: unsupported interval \"3m\"");
  EXPECT_EQ(error_text(f->klines(kBtcUsdt, "6h", 10)),
            "exchange error (code unsupported): KuCoin: unsupported interval \"6h\"");
  EXPECT_TRUE(h.script->requests.empty());
  EXPECT_TRUE(f.script->requests.empty());
}

TEST(KuCoinKlines, SpotRowFailures) {
  struct Case {
    const char* row;
    const char* error;
  } cases[] = {
      {R"(["1700000000","10","11","12","9"])", "kline row too short"},
      {R"(["","10","11","12","9","5"])", "kline time not an integer: cannot parse integer from empty string"},
      {R"(["17x","10","11","12","9","5"])", "kline time not an integer: invalid digit found in string"},
      {R"(["99999999999999999999","10","11","12","9","5"])",
       "kline time not an integer: number too large to fit in target type"},
      {R"(["1","10","","12","9","5"])", "kline field not a number: cannot parse float from empty string"},
      {R"(["1","10","11","12","9","five"])", "kline field not a number: invalid float literal"},
      {R"(["1700000000","10","11","9","12","5"])", "invalid candle: high must be >= low"},
      {R"(["1","10","11","12","9","-1"])", "invalid candle: volume must be non-negative"},
      {R"(["1","nan","11","12","9","1"])", "invalid candle: open, high, low, close must all be finite"},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin();
    h.script->reply(200, kucoin_ok(std::string("[") + c.row + "]"));
    EXPECT_EQ(error_text(h->klines(kBtcUsdt, "1m", 10)), std::string("deserialization error: ") + c.error) << c.row;
  }
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok(R"([[1700000000,"1","2","3","0.5","4"]])"));
  EXPECT_EQ(error_text(h->klines(kBtcUsdt, "1m", 10)),
            "deserialization error: invalid type: integer `1700000000`, expected a string");
}

TEST(KuCoinKlines, FuturesRowsOfNumbersFromTheContractEndpoint) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, kucoin_ok(R"([[1700000060000,7495.01,8309.67,7250,7463.55,0],[1700000000000,1,3,0.5,2,4]])"));
  auto candles = h->klines(kBtcUsdt, "1m", 500);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  EXPECT_EQ(h.script->last().url, "https://api-futures.kucoin.com/api/v1/kline/query?symbol=XBTUSDTM&granularity=1");
  ASSERT_EQ(candles->size(), 2u);
  EXPECT_EQ((*candles)[0], (Candle{1, 3, 0.5, 2, 4, 1700000000000}));
  EXPECT_EQ((*candles)[1], (Candle{7495.01, 8309.67, 7250, 7463.55, 0, 1700000060000}));

  h.script->reply(200, kucoin_ok(R"([[1.5,1,3,0.5,2,4]])"));
  EXPECT_EQ(error_text(h->klines(kBtcUsdt, "1m", 500)),
            "deserialization error: kline time not an integer: invalid digit found in string");
}

// ---- order book --------------------------------------------------------------------

TEST(KuCoinOrderBook, SpotLevelsAndSequence) {
  struct Case {
    const char* sequence;
    uint64_t id;
  } cases[] = {{"12345", 12345}, {"abc", 0}, {"-5", 0}, {"+5", 0}, {"", 0}, {"18446744073709551616", 0}};
  for (const Case& c : cases) {
    auto h = make_kucoin();
    h.script->reply(
        200,
        kucoin_ok(
            std::string(R"({"sequence":")") + c.sequence +
            R"(","time":1550653727731,"bids":[["6500.12","0.45"],["6500.11","0.3"]],"asks":[["6500.16","0.57"]]})"));
    auto book = h->order_book(kBtcUsdt, 5);
    ASSERT_TRUE(book.ok()) << error_text(book);
    EXPECT_EQ(book->last_update_id, c.id) << c.sequence;
    if (c.id != 12345) continue;
    EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v1/market/orderbook/level2_20?symbol=BTC-USDT");
    EXPECT_EQ(*book, (OrderBookSnapshot{kBtcUsdt,
                                        12345,
                                        {{dec("6500.12"), dec("0.45")}, {dec("6500.11"), dec("0.3")}},
                                        {{dec("6500.16"), dec("0.57")}},
                                        1550653727731}));
  }
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok(R"({"sequence":"1","bids":[["1","x"]],"asks":[]})"));
  EXPECT_EQ(error_text(h->order_book(kBtcUsdt, 5)),
            "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character");
}

TEST(KuCoinOrderBook, FuturesDepthOfNumbers) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, kucoin_ok(R"({"symbol":"XBTUSDTM","sequence":100,"asks":[[5000.0,1000],[6000,1983]],
                              "bids":[[3200.5,800]],"ts":1604643655040584408})"));
  auto book = h->order_book(kBtcUsdt, 20);
  ASSERT_TRUE(book.ok()) << error_text(book);
  EXPECT_EQ(h.script->last().url, "https://api-futures.kucoin.com/api/v1/level2/depth20?symbol=XBTUSDTM");
  EXPECT_EQ(*book, (OrderBookSnapshot{kBtcUsdt,
                                      100,
                                      {{dec("3200.5"), dec("800")}},
                                      {{dec("5000"), dec("1000")}, {dec("6000"), dec("1983")}},
                                      1604643655040}));
}

TEST(KuCoinMarketData, UnroutedMarketsSendNothing) {
  auto h = make_kucoin({.market = MarketKind::CoinMFutures});
  const std::string refusal = kucoin_routing_refusal("coin-margined (inverse) futures");
  EXPECT_EQ(error_text(h->ticker(kBtcUsdt)), refusal);
  EXPECT_EQ(error_text(h->klines(kBtcUsdt, "1h", 10)), refusal);
  EXPECT_EQ(error_text(h->order_book(kBtcUsdt, 10)), refusal);
  EXPECT_TRUE(h.script->requests.empty());
}

}  // namespace
}  // namespace rr
