// Upbit REST market data: ticker, candles and the order book.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "venues/upbit/support.hpp"

namespace rr::upbit {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "KRW");

std::string dec(const Decimal& d) { return decimal_to_string(d); }

// ---- ticker ------------------------------------------------------------------------

TEST(UpbitTicker, ReadsTheFirstElement) {
  auto h = make_upbit({.credentials = false});
  h.script->reply(200, R"([{"market":"KRW-BTC","trade_price":50000000.0,"acc_trade_volume_24h":"1234.5",
                            "trade_timestamp":1700000000123},{"trade_price":"x"}])");
  Result<Ticker> t = h->ticker(kBtc);
  ASSERT_TRUE(t.ok()) << error_text(t);
  EXPECT_EQ(h.request(0).url, "https://api.upbit.com/v1/ticker?markets=KRW-BTC");
  EXPECT_EQ(h.request(0).headers.size(), 0u);
  EXPECT_EQ(t->symbol, kBtc);
  EXPECT_EQ(dec(t->last) + " " + dec(t->bid) + " " + dec(t->ask) + " " + dec(t->volume),
            "50000000 50000000 50000000 1234.5");
  EXPECT_EQ(t->timestamp, 1700000000123);
}

TEST(UpbitTicker, DefaultsAndFailures) {
  auto h = make_upbit();
  h.script->reply(200, R"([{"trade_price":100.5}])")
      .reply(200, "[]")
      .reply(200, R"({"trade_price":1})")
      .reply(200, R"([{"acc_trade_volume_24h":1}])")
      .reply(200, R"([{"trade_price":1,"acc_trade_volume_24h":"lots"}])");
  Result<Ticker> bare = h->ticker(kBtc);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(dec(bare->last) + " " + dec(bare->bid) + " " + dec(bare->ask) + " " + dec(bare->volume),
            "100.5 100.5 100.5 0");
  EXPECT_EQ(bare->timestamp, 0);
  EXPECT_EQ(error_text(h->ticker(kBtc)), "not found: no ticker for BTC/KRW");
  EXPECT_EQ(error_text(h->ticker(kBtc)), "not found: no ticker for BTC/KRW");
  EXPECT_EQ(error_text(h->ticker(kBtc)), "deserialization error: missing field \"trade_price\"");
  // A volume that is there but cannot be read is not taken for 0.
  EXPECT_TRUE(contains(error_text(h->ticker(kBtc)), "invalid decimal \"lots\""));
}

TEST(UpbitTicker, CallerTextsAreEncodedInTheUrl) {
  auto h = make_upbit();
  h.script->reply(200, R"([{"trade_price":1}])");
  ASSERT_TRUE(h->ticker(Symbol::make("B&markets=X", "KRW")).ok());
  EXPECT_EQ(h.request(0).url, "https://api.upbit.com/v1/ticker?markets=KRW-B%26MARKETS%3DX");
}

// ---- candles -----------------------------------------------------------------------

std::string candle(std::string_view start, double open, double high, double low, double close, double volume) {
  return fmt::format(R"({{"market":"KRW-BTC","candle_date_time_utc":"{}","candle_date_time_kst":"x",)"
                     R"("opening_price":{},"high_price":{},"low_price":{},"trade_price":{},)"
                     R"("timestamp":1,"candle_acc_trade_volume":{}}})",
                     start, open, high, low, close, volume);
}

TEST(UpbitKlines, IntervalPathsAndCount) {
  struct Case {
    std::string_view interval, path;
  } cases[] = {{"1m", "/v1/candles/minutes/1"},   {"3m", "/v1/candles/minutes/3"},   {"5m", "/v1/candles/minutes/5"},
               {"10m", "/v1/candles/minutes/10"}, {"15m", "/v1/candles/minutes/15"}, {"30m", "/v1/candles/minutes/30"},
               {"1h", "/v1/candles/minutes/60"},  {"4h", "/v1/candles/minutes/240"}, {"1d", "/v1/candles/days"},
               {"1w", "/v1/candles/weeks"},       {"1M", "/v1/candles/months"}};
  auto h = make_upbit();
  for (const Case& c : cases) {
    h.script->reply(200, "[]");
    ASSERT_TRUE(h->klines(kBtc, c.interval, 200).ok()) << c.interval;
    EXPECT_EQ(h.script->last().url, "https://api.upbit.com" + std::string(c.path) + "?market=KRW-BTC&count=200");
  }
  // The venue serves at most 200 a request.
  h.script->reply(200, "[]").reply(200, "[]");
  ASSERT_TRUE(h->klines(kBtc, "1m", 1000).ok());
  EXPECT_EQ(h.script->last().url, "https://api.upbit.com/v1/candles/minutes/1?market=KRW-BTC&count=200");
  ASSERT_TRUE(h->klines(kBtc, "1m", 0).ok());
  EXPECT_EQ(h.script->last().url, "https://api.upbit.com/v1/candles/minutes/1?market=KRW-BTC&count=0");
}

TEST(UpbitKlines, UnknownIntervalsAreRefusedWithNothingSent) {
  auto h = make_upbit();
  for (std::string_view interval : {"2h", "", "1H", "60m", "240m", "1y", "1s"})
    EXPECT_EQ(error_text(h->klines(kBtc, interval, 10)),
              "exchange error (code unsupported): Upbit: unsupported interval " + debug_str(interval));
  EXPECT_EQ(h.sent(), 0u);
}

TEST(UpbitKlines, OldestFirstStampedWithTheirStart) {
  auto h = make_upbit();
  h.script->reply(200, "[" + candle("2023-11-14T22:15:00", 3, 4, 2, 3, 1.5) + "," +
                           candle("2023-11-14T22:14:00", 2, 3, 1, 2, 0) + "," +
                           candle("2023-11-14T22:13:00", 1, 2, 0.5, 1.5, 7) + "]");
  Result<std::vector<Candle>> candles = h->klines(kBtc, "1m", 3);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  ASSERT_EQ(candles->size(), 3u);
  EXPECT_EQ((*candles)[0], (Candle{1, 2, 0.5, 1.5, 7, 1699999980000}));
  EXPECT_EQ((*candles)[1].timestamp, 1700000040000);
  EXPECT_EQ((*candles)[2], (Candle{3, 4, 2, 3, 1.5, 1700000100000}));
}

TEST(UpbitKlines, ARowThatDoesNotReadFailsTheCall) {
  struct Case {
    std::string body, expected;
  } cases[] = {
      {"[" + candle("2023-11-14T22:13:00", 1, 2, 1, 1, 1) + R"(,{"timestamp":1700000000000,"opening_price":1}])",
       "deserialization error: candle timestamp missing"},
      {R"([{"candle_date_time_utc":1700000000000}])", "deserialization error: candle timestamp missing"},
      {R"([{"candle_date_time_utc":"2023-11-14 22:13:00"}])", "deserialization error: candle timestamp missing"},
      {R"([{"candle_date_time_utc":"2023-11-14T22:13:00","opening_price":1,"high_price":"abc"}])",
       "deserialization error: field \"high_price\" not a number"},
      {R"([{"candle_date_time_utc":"2023-11-14T22:13:00","opening_price":1,"high_price":2}])",
       "deserialization error: missing field \"low_price\""},
      {"[" + candle("2023-11-14T22:13:00", 1, 1, 2, 1, 1) + "]",
       "deserialization error: invalid candle: high must be >= low"},
      {R"({"error":{"name":"x"}})", "deserialization error: missing candles"},
  };
  auto h = make_upbit();
  for (const Case& c : cases) {
    h.script->reply(200, c.body);
    EXPECT_EQ(error_text(h->klines(kBtc, "1d", 5)), c.expected) << c.body;
  }
}

// ---- order book --------------------------------------------------------------------

constexpr const char* kBook = R"([{"market":"KRW-BTC","timestamp":1700000000555,"total_ask_size":3,
  "orderbook_units":[
    {"ask_price":101,"bid_price":100,"ask_size":0.5,"bid_size":"1.25"},
    {"ask_price":102,"bid_price":99,"ask_size":1,"bid_size":2},
    {"ask_price":103,"bid_price":98,"ask_size":1e-7,"bid_size":3}]}])";

TEST(UpbitOrderBook, AtMostDepthLevelsPerSideBestFirst) {
  auto h = make_upbit();
  h.script->reply(200, kBook).reply(200, kBook);
  Result<OrderBookSnapshot> two = h->order_book(kBtc, 2);
  ASSERT_TRUE(two.ok()) << error_text(two);
  EXPECT_EQ(h.request(0).url, "https://api.upbit.com/v1/orderbook?markets=KRW-BTC");
  ASSERT_EQ(two->bids.size(), 2u);
  ASSERT_EQ(two->asks.size(), 2u);
  EXPECT_EQ(dec(two->bids[0].price) + "@" + dec(two->bids[0].quantity), "100@1.25");
  EXPECT_EQ(dec(two->asks[1].price) + "@" + dec(two->asks[1].quantity), "102@1");
  EXPECT_EQ(two->last_update_id, 0u);
  EXPECT_EQ(two->timestamp, 1700000000555);
  EXPECT_EQ(two->symbol, kBtc);

  Result<OrderBookSnapshot> all = h->order_book(kBtc, 50);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->asks.size(), 3u);
  EXPECT_EQ(dec(all->asks[2].quantity), "0.0000001");
}

TEST(UpbitOrderBook, ShapesAndLevelsThatDoNotRead) {
  struct Case {
    std::string body, expected;
  } cases[] = {
      {"[]", "not found: no book for BTC/KRW"},
      {R"({"orderbook_units":[]})", "not found: no book for BTC/KRW"},
      {R"([{"timestamp":1}])", "deserialization error: missing orderbook_units"},
      {R"([{"orderbook_units":{}}])", "deserialization error: missing orderbook_units"},
      {R"([{"orderbook_units":[{"ask_price":1,"bid_price":1,"bid_size":1}]}])",
       "deserialization error: missing field \"ask_size\""},
      {R"([{"orderbook_units":[{"ask_price":1,"bid_price":null,"ask_size":1,"bid_size":1}]}])",
       "deserialization error: not a number: null"},
  };
  auto h = make_upbit();
  for (const Case& c : cases) {
    h.script->reply(200, c.body);
    EXPECT_EQ(error_text(h->order_book(kBtc, 5)), c.expected) << c.body;
  }
  // A unit past the depth asked is never judged.
  const std::string past = R"([{"orderbook_units":[{"ask_price":2,"bid_price":1,"ask_size":1,"bid_size":1},
                                                    {"ask_price":"x","bid_price":1,"ask_size":1,"bid_size":1}]}])";
  h.script->reply(200, past).reply(200, past);
  Result<OrderBookSnapshot> one = h->order_book(kBtc, 1);
  ASSERT_TRUE(one.ok()) << error_text(one);
  EXPECT_EQ(one->asks.size(), 1u);
  EXPECT_EQ(error_text(h->order_book(kBtc, 2)),
            "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character");
  h.script->reply(200, R"([{"orderbook_units":[]}])");
  Result<OrderBookSnapshot> empty = h->order_book(kBtc, 5);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->bids.empty() && empty->asks.empty());
  EXPECT_EQ(empty->timestamp, 0);
}

}  // namespace
}  // namespace rr::upbit
