// Kraken REST market data and the level, candle and number readers.
#include <gtest/gtest.h>

#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

// A member as the readers see it inside a reply.
json::Loose loose(std::string_view text) {
  return json::read<std::vector<json::Loose>>("[" + std::string(text) + "]")->at(0);
}

// ---- readers -----------------------------------------------------------------------

TEST(KrakenReaders, DecimalsFromTextsAndNumbersExactly) {
  EXPECT_EQ(kraken::json_decimal(loose(R"("30.50")"))->to_string(), "30.50");
  EXPECT_EQ(kraken::json_decimal(loose("1e-7"))->to_string(), "0.0000001");
  EXPECT_EQ(kraken::json_decimal(loose("0.1"))->to_string(), "0.1");
  // More digits than a binary double holds stay as written.
  EXPECT_EQ(kraken::json_decimal(loose("27123.123456789012345"))->to_string(), "27123.123456789012345");
  EXPECT_EQ(error_text(kraken::json_decimal(loose("null"))), "deserialization error: not a number: null");
  EXPECT_EQ(error_text(kraken::json_decimal(loose(R"({"b":1,"a":[true]})"))),
            R"(deserialization error: not a number: {"a":[true],"b":1})");
  EXPECT_EQ(error_text(kraken::json_decimal_field(json::Loose{}, "vol")),
            R"(deserialization error: missing field "vol")");
  EXPECT_EQ(error_text(kraken::json_decimal_at(loose(R"(["1"])"), "c", 1)), "deserialization error: missing c[1]");
  EXPECT_EQ(kraken::json_decimal_opt(loose(R"("x")")), std::nullopt);
  // A member left out (or null) reads as 0; one that is there must read.
  EXPECT_EQ(*kraken::decimal_or_zero(json::Loose{}), Decimal());
  EXPECT_EQ(*kraken::decimal_or_zero(loose("null")), Decimal());
  EXPECT_EQ(error_text(kraken::decimal_or_zero(loose("true"))), "deserialization error: not a number: true");
  EXPECT_EQ(*kraken::positive_decimal(loose(R"("-1")")), std::nullopt);
  EXPECT_EQ(error_text(kraken::positive_decimal(loose(R"("")"))),
            R"(deserialization error: invalid decimal "": Invalid decimal: empty)");
}

TEST(KrakenReaders, DepthLevels) {
  struct Case {
    std::string_view json;
    std::string_view expected;  // the level's price/quantity, or the error
  };
  const Case cases[] = {
      {R"(["30000.1","0.5",1700000000])", "30000.1/0.5"},
      {"[30000.1, 2]", "30000.1/2"},
      {R"(["30000.1"])", "deserialization error: depth quantity missing"},
      {"[]", "deserialization error: depth price missing"},
      {R"({"price":"1"})", "deserialization error: depth level not an array"},
      {R"(["x","1"])", "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
  };
  for (const Case& c : cases) {
    auto level = kraken::depth_level_from_raw(loose(c.json));
    const std::string got =
        level.ok() ? level->price.to_string() + "/" + level->quantity.to_string() : level.error().to_string();
    EXPECT_EQ(got, c.expected) << c.json;
  }
}

TEST(KrakenReaders, OhlcRows) {
  auto candle = kraken::ohlc_candle_from_raw(loose(R"([1700000000,"1.0","3.0","0.5","2.0","1.8","10.5",42])"));
  ASSERT_TRUE(candle.ok()) << candle.error().to_string();
  EXPECT_EQ(*candle, (Candle{1.0, 3.0, 0.5, 2.0, 10.5, 1700000000}));
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {R"([1700000000,"1","3","0.5","2","1.8"])", "kline row too short"},
      {R"([1.5,"1","3","0.5","2","1.8","1",0])", "kline time not an integer"},
      {R"(["1700000000","1","3","0.5","2","1.8","1",0])", "kline time not an integer"},
      {R"([1700000000,"1","3","0.5",null,"1.8","1",0])", "kline field not a number"},
      {R"([1700000000,"1","0.4","0.5","1","1","1",0])", "invalid candle: high must be >= low"},
      {R"({"time":1})", "kline row not an array"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_text(kraken::ohlc_candle_from_raw(loose(c.json))), "deserialization error: " + std::string(c.error))
        << c.json;
}

TEST(KrakenReaders, RawFuturesCandles) {
  auto read = [](std::string_view json) {
    return kraken::futures_candle_from_raw(*json::read<kraken::RawFuturesCandle>(json));
  };
  auto candle = read(R"({"time":1700000000000,"open":"1","high":"3","low":0.5,"close":"2","volume":7})");
  ASSERT_TRUE(candle.ok());
  EXPECT_EQ(*candle, (Candle{1, 3, 0.5, 2, 7, 1700000000000}));
  EXPECT_EQ(error_text(read(R"({"time":"1700000000000","open":"1","high":"3","low":"1","close":"2","volume":"1"})")),
            "deserialization error: candle time missing");
  EXPECT_EQ(error_text(read(R"({"time":1,"open":"1","high":"3","low":"1","close":"2"})")),
            "deserialization error: candle volume missing");
  EXPECT_EQ(error_text(read(R"({"time":1,"open":"1","high":[],"low":"1","close":"2","volume":"1"})")),
            "deserialization error: candle high not a number");
}

// ---- intervals ---------------------------------------------------------------------

TEST(KrakenKlines, TheIntervalTableInBothForms) {
  struct Case {
    std::string_view interval;
    std::string_view spot;     // the interval parameter, or "" when refused
    std::string_view futures;  // the resolution, or "" when refused
  };
  const Case cases[] = {
      {"1m", "1", "1m"},     {"5m", "5", "5m"},   {"15m", "15", "15m"}, {"30m", "30", "30m"},
      {"1h", "60", "1h"},    {"4h", "240", "4h"}, {"12h", "", "12h"},   {"1d", "1440", "1d"},
      {"1w", "10080", "1w"}, {"2h", "", ""},      {"1M", "", ""},       {"1H", "", ""},
  };
  for (const Case& c : cases) {
    auto spot = make_kraken();
    spot.script->reply(200, kraken_ok(R"({"XXBTZUSD":[],"last":1})"));
    auto s = spot->klines(sym("BTC", "USD"), c.interval, 5);
    if (c.spot.empty()) {
      EXPECT_EQ(error_text(s),
                "exchange error (code unsupported): Kraken: unsupported interval \"" + std::string(c.interval) + "\"");
      EXPECT_EQ(spot.sent(), 0u);
    } else {
      ASSERT_TRUE(s.ok()) << c.interval << " " << error_text(s);
      EXPECT_EQ(spot.script->last().url,
                "https://api.kraken.com/0/public/OHLC?pair=XBTUSD&interval=" + std::string(c.spot));
    }
    auto futures = make_kraken_futures();
    futures.script->reply(200, R"({"candles":[]})");
    auto f = futures->klines(sym("BTC", "USDT"), c.interval, 5);
    if (c.futures.empty()) {
      EXPECT_EQ(error_text(f),
                "exchange error (code unsupported): Kraken: unsupported interval \"" + std::string(c.interval) + "\"");
      EXPECT_EQ(futures.sent(), 0u);
    } else {
      ASSERT_TRUE(f.ok()) << c.interval << " " << error_text(f);
      EXPECT_EQ(futures.script->last().url,
                "https://futures.kraken.com/api/charts/v1/trade/PF_XBTUSD/" + std::string(c.futures));
    }
  }
}

TEST(KrakenKlines, SpotRowsComeFromThePairMemberWhateverTheLimit) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok(R"({"last":1700000060,"XXBTZUSD":[
      [1700000000,"1","3","0.5","2","1.8","10",4],[1700000060,"2","4","1","3","2.5","11",5]]})"));
  auto candles = h->klines(sym("BTC", "USD"), "1m", 1);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  ASSERT_EQ(candles->size(), 2u);
  EXPECT_EQ(candles->at(1), (Candle{2, 4, 1, 3, 11, 1700000060}));
  h.script->reply(200, kraken_ok(R"({"last":1})")).reply(200, kraken_ok(R"([])"));
  h.script->reply(200, kraken_ok(R"({"P":[[1700000000,"1","3","0.5","2","1.8"]]})"));
  EXPECT_EQ(error_text(h->klines(sym("BTC", "USD"), "1m", 1)), "deserialization error: missing OHLC rows");
  EXPECT_EQ(error_text(h->klines(sym("BTC", "USD"), "1m", 1)), "deserialization error: missing OHLC rows");
  EXPECT_EQ(error_text(h->klines(sym("BTC", "USD"), "1m", 1)), "deserialization error: kline row too short");
}

TEST(KrakenKlines, FuturesCandlesInReplyOrder) {
  auto h = make_kraken_futures();
  h.script->reply(200, R"({"candles":[{"time":2,"open":"1","high":"1","low":"1","close":"1","volume":"1"},
      {"time":1,"open":"2","high":"2","low":"2","close":"2","volume":"0"}],"more_candles":false})");
  auto candles = h->klines(sym("ETH", "USD"), "1h", 10);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  ASSERT_EQ(candles->size(), 2u);
  EXPECT_EQ(candles->at(0).timestamp, 2);
  h.script->reply(200, R"({"result":"success"})");
  EXPECT_EQ(error_text(h->klines(sym("ETH", "USD"), "1h", 10)), "deserialization error: missing candles");
}

// ---- tickers -----------------------------------------------------------------------

TEST(KrakenTicker, SpotTakesTheFirstMember) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok(R"({"XXBTZUSD":{"a":["30001.0","1","1.000"],"b":["29999.5","2","2.000"],
      "c":["30000.2","0.1"],"v":["100.5","250.25"]},"ZZZ":{}})"));
  auto ticker = h->ticker(sym("BTC", "USD"));
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(h.script->last().url, "https://api.kraken.com/0/public/Ticker?pair=XBTUSD");
  EXPECT_EQ(*ticker, (Ticker{sym("BTC", "USD"), dec("30000.2"), dec("29999.5"), dec("30001.0"), dec("250.25"), 0}));
  h.script->reply(200, kraken_ok("{}")).reply(200, kraken_ok(R"({"X":{"a":["1"],"b":["1"],"v":["1","2"]}})"));
  EXPECT_EQ(error_text(h->ticker(sym("BTC", "USD"))), "deserialization error: empty result");
  EXPECT_EQ(error_text(h->ticker(sym("BTC", "USD"))), "deserialization error: missing c[0]");
}

TEST(KrakenTicker, FuturesScansTheListForItsProduct) {
  auto h = make_kraken_futures();
  const std::string list = R"({"result":"success","tickers":[
      {"symbol":"PF_ETHUSD","last":2000,"bid":1999,"ask":2001,"vol24h":5},
      {"symbol":"pf_xbtusd","last":27123.123456789012345,"bid":27100.5,"ask":27130,"vol24h":1234.5}]})";
  h.script->reply(200, list);
  auto ticker = h->ticker(sym("BTC", "USDT"));
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(h.script->last().url, "https://futures.kraken.com/derivatives/api/v3/tickers");
  EXPECT_EQ(ticker->symbol, sym("BTC", "USDT"));
  EXPECT_EQ(ticker->last.to_string(), "27123.123456789012345");
  EXPECT_EQ(ticker->bid, dec("27100.5"));
  EXPECT_EQ(ticker->volume, dec("1234.5"));
  EXPECT_EQ(ticker->timestamp, 0);

  h.script->reply(200, R"({"tickers":[{"symbol":"PF_XBTUSD","last":null,"markPrice":"27000"}]})");
  h.script->reply(200, R"({"tickers":[{"symbol":"PF_XBTUSD"}]})");
  h.script->reply(200, list);
  auto marked = h->ticker(sym("BTC", "USD"));
  ASSERT_TRUE(marked.ok());
  EXPECT_EQ(marked->last, dec("27000"));
  EXPECT_EQ(marked->bid, Decimal());
  EXPECT_EQ(error_text(h->ticker(sym("BTC", "USD"))), R"(deserialization error: missing field "markPrice")");
  EXPECT_EQ(error_text(h->ticker(sym("SOL", "USD"))), "not found: no ticker for SOL/USD");
  // A price that is there but unreadable fails rather than read as 0 or give way to the mark price.
  h.script->reply(200, R"({"tickers":[{"symbol":"PF_XBTUSD","last":"1","bid":"n/a"}]})");
  h.script->reply(200, R"({"tickers":[{"symbol":"PF_XBTUSD","last":"n/a","markPrice":"1"}]})");
  EXPECT_NE(error_text(h->ticker(sym("BTC", "USD"))).find("invalid decimal \"n/a\""), std::string::npos);
  EXPECT_NE(error_text(h->ticker(sym("BTC", "USD"))).find("invalid decimal \"n/a\""), std::string::npos);
}

// ---- order books -------------------------------------------------------------------

TEST(KrakenOrderBook, SpotSendsTheDepthAndReadsTheFirstMember) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok(R"({"XXBTZUSD":{"asks":[["30001.0","1.5",1700000000]],
      "bids":[["30000.0","2.0",1700000000],["29999.0","1",1700000001]]}})"));
  auto book = h->order_book(sym("BTC", "USD"), 0);
  ASSERT_TRUE(book.ok()) << error_text(book);
  EXPECT_EQ(h.script->last().url, "https://api.kraken.com/0/public/Depth?pair=XBTUSD&count=0");
  EXPECT_EQ(book->bids, (std::vector<BookLevel>{{dec("30000.0"), dec("2.0")}, {dec("29999.0"), dec("1")}}));
  EXPECT_EQ(book->asks, (std::vector<BookLevel>{{dec("30001.0"), dec("1.5")}}));
  EXPECT_EQ(book->last_update_id, 0u);
  EXPECT_EQ(book->timestamp, 0);
  h.script->reply(200, kraken_ok(R"({"XXBTZUSD":{"bids":[]}})"));
  EXPECT_EQ(error_text(h->order_book(sym("BTC", "USD"), 10)), "deserialization error: missing depth levels");
}

TEST(KrakenOrderBook, FuturesReadsEveryLevel) {
  auto h = make_kraken_futures();
  h.script->reply(200, R"({"result":"success","orderBook":{"bids":[[27000.5,1.25]],"asks":[[27001,3]]}})");
  auto book = h->order_book(sym("BTC", "USD"), 1);
  ASSERT_TRUE(book.ok()) << error_text(book);
  EXPECT_EQ(h.script->last().url, "https://futures.kraken.com/derivatives/api/v3/orderbook?symbol=PF_XBTUSD");
  EXPECT_EQ(book->bids, (std::vector<BookLevel>{{dec("27000.5"), dec("1.25")}}));
  EXPECT_EQ(book->asks, (std::vector<BookLevel>{{dec("27001"), dec("3")}}));
  h.script->reply(200, R"({"result":"success"})").reply(200, R"({"orderBook":{"bids":[]}})");
  EXPECT_EQ(error_text(h->order_book(sym("BTC", "USD"), 1)), "deserialization error: missing orderBook");
  EXPECT_EQ(error_text(h->order_book(sym("BTC", "USD"), 1)), "deserialization error: missing depth levels");
}

}  // namespace
}  // namespace rr
