// Bybit REST market data: ticker, klines and the order book.
#include <gtest/gtest.h>

#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Options = fixtures::BybitOptions;

// Market data needs no credentials.
fixtures::BybitHarness make(MarketKind market = MarketKind::Spot) {
  return make_bybit({.market = market, .credentials = false});
}

const Symbol kBtc = Symbol::make("BTC", "USDT");

// ---- ticker ------------------------------------------------------------------------

// The rows carry no time; the reply does ("Get Tickers",
// https://bybit-exchange.github.io/docs/v5/market/tickers: its response
// example ends in "time": 1672376496682, milliseconds), and that is the
// ticker's, never a row's member of that name.
TEST(BybitTicker, FirstEntryAtTheRepliesTime) {
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[
      {"symbol":"BTCUSDT","lastPrice":"30000.50","bid1Price":"30000.4","ask1Price":"30000.6","volume24h":"12.5","time":"9"},
      {"symbol":"BTCUSDT","lastPrice":"1","bid1Price":"1","ask1Price":"1","volume24h":"1"}]},
      "retExtInfo":{},"time":1672376496682})");
  auto ticker = h->ticker(kBtc);
  ASSERT_TRUE(ticker.ok()) << ticker.error().to_string();
  EXPECT_EQ(h.script->last().url, "https://api.bybit.com/v5/market/tickers?category=linear&symbol=BTCUSDT");
  EXPECT_TRUE(h.script->last().headers.empty());
  EXPECT_EQ(ticker->symbol, kBtc);
  EXPECT_EQ(ticker->last.to_string(), "30000.50");
  EXPECT_EQ(ticker->bid, dec("30000.4"));
  EXPECT_EQ(ticker->ask, dec("30000.6"));
  EXPECT_EQ(ticker->volume, dec("12.5"));
  EXPECT_EQ(ticker->timestamp, 1672376496682);
  // A reply without a time gives none.
  h.script->reply(
      200, fixtures::bybit_ok(R"({"list":[{"lastPrice":"1","bid1Price":"1","ask1Price":"1","volume24h":"1"}]})"));
  auto timeless = h->ticker(kBtc);
  ASSERT_TRUE(timeless.ok()) << timeless.error().to_string();
  EXPECT_EQ(timeless->timestamp, 0);
}

// A time given in another form than an integer fails the reply rather than
// read as none; absent or null, the venue gave none. Replies whose time no
// record reads (the order book's) are not judged on it.
TEST(BybitTicker, TheRepliesTimeIsAnIntegerOrNone) {
  struct Case {
    const char* time;      // the envelope's "time" member, or nullptr for none
    const char* expected;  // the timestamp, or the start of the error text
  } cases[] = {
      {nullptr, "0"},
      {"null", "0"},
      {"1672376496682", "1672376496682"},
      {R"("abc")", R"(deserialization error: invalid type: string "abc", expected i64)"},
      {R"("1672376496682")", R"(deserialization error: invalid type: string "1672376496682", expected i64)"},
      {"1672376496682.5", "deserialization error: invalid type: floating point `1672376496682.5`, expected i64"},
      {R"({"ms":1})", "deserialization error: invalid type: map, expected i64"},
  };
  const std::string result = R"({"list":[{"lastPrice":"1","bid1Price":"1","ask1Price":"1","volume24h":"1"}]})";
  for (const Case& c : cases) {
    auto h = make();
    std::string body = R"({"retCode":0,"retMsg":"OK","result":)" + result;
    if (c.time != nullptr) body += std::string(R"(,"time":)") + c.time;
    h.script->reply(200, body + "}");
    auto ticker = h->ticker(kBtc);
    const std::string outcome = ticker.ok() ? std::to_string(ticker->timestamp) : ticker.error().to_string();
    EXPECT_TRUE(outcome.starts_with(c.expected)) << (c.time ? c.time : "absent") << ": " << outcome;
  }
  auto h = make();
  h.script->reply(200, R"({"retCode":0,"retMsg":"OK","result":{"s":"BTCUSDT","b":[],"a":[],"u":1,"ts":2},"time":"x"})");
  auto book = h->order_book(kBtc, 1);
  ASSERT_TRUE(book.ok()) << book.error().to_string();
  EXPECT_EQ(book->timestamp, 2);
}

TEST(BybitTicker, Failures) {
  struct Case {
    const char* result;
    const char* text;
  } cases[] = {
      {R"({"list":[]})", "not found: no ticker for BTC/USDT"},
      {R"({"list":[{"lastPrice":"1","bid1Price":"x","ask1Price":"y","volume24h":"1"}]})",
       R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, fixtures::bybit_ok(c.result));
    EXPECT_EQ(error_text(h->ticker(kBtc)), c.text);
  }
  auto h = make();
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[{"lastPrice":"1","bid1Price":"1","ask1Price":"1"}]})"));
  auto missing = h->ticker(kBtc);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing field `volume24h`"), std::string::npos);
  EXPECT_EQ(missing.error().message.find("(body: "), std::string::npos);  // no excerpt past the envelope
}

TEST(BybitTicker, CallerTextsInTheQueryArePercentEncoded) {
  auto h = make();
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[]})"));
  (void)h->ticker(Symbol::make("BTC&X=1", "USDT"));
  EXPECT_EQ(h.script->last().url, "https://api.bybit.com/v5/market/tickers?category=spot&symbol=BTC%26X%3D1USDT");
}

// ---- klines ------------------------------------------------------------------------

TEST(BybitKlines, IntervalTable) {
  struct Case {
    const char* caller;
    const char* sent;
  } cases[] = {
      {"1m", "1"},   {"3m", "3"},   {"5m", "5"},   {"15m", "15"},  {"30m", "30"}, {"1h", "60"},
      {"2h", "120"}, {"4h", "240"}, {"6h", "360"}, {"12h", "720"}, {"1d", "D"},   {"1w", "W"},
      {"1M", "M"},   {"2d", "2d"},  {"", ""},      {"1H", "1H"},   {"D", "D"},
  };
  for (const auto& c : cases) EXPECT_EQ(bybit::interval_text(c.caller), c.sent) << c.caller;

  auto h = make();
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[]})")).reply(200, fixtures::bybit_ok(R"({"list":[]})"));
  auto empty = h->klines(kBtc, "1M", 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(h.script->requests[0].url,
            "https://api.bybit.com/v5/market/kline?category=spot&symbol=BTCUSDT&interval=M&limit=0");
  ASSERT_TRUE(h->klines(kBtc, "", 200).ok());
  EXPECT_EQ(h.script->requests[1].url,
            "https://api.bybit.com/v5/market/kline?category=spot&symbol=BTCUSDT&interval=&limit=200");
}

TEST(BybitKlines, RowsAreReversedOldestFirst) {
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, fixtures::bybit_ok(R"({"symbol":"BTCUSDT","category":"linear","list":[
      ["3000","3","4","2","3.5","30","ignored"],
      ["+2000","2","3","1","2.5","20","x"],
      ["1000","1","2","0.5","1.5","1e1","x"]]})"));
  auto candles = h->klines(kBtc, "1h", 3);
  ASSERT_TRUE(candles.ok()) << candles.error().to_string();
  ASSERT_EQ(candles->size(), 3u);
  EXPECT_EQ((*candles)[0], (Candle{1, 2, 0.5, 1.5, 10, 1000}));
  EXPECT_EQ((*candles)[1], (Candle{2, 3, 1, 2.5, 20, 2000}));
  EXPECT_EQ((*candles)[2], (Candle{3, 4, 2, 3.5, 30, 3000}));
  EXPECT_EQ(h.script->last().url,
            "https://api.bybit.com/v5/market/kline?category=linear&symbol=BTCUSDT&interval=60&limit=3");
}

TEST(BybitKlines, RowFailures) {
  struct Case {
    const char* row;
    const char* text;
  } cases[] = {
      {R"(["1","1","1","1","1"])", "deserialization error: kline row too short"},
      {R"(["1e3","1","1","1","1","1"])",
       "deserialization error: kline start not an integer: invalid digit found in string"},
      {R"(["","1","1","1","1","1"])",
       "deserialization error: kline start not an integer: cannot parse integer from empty string"},
      {R"([" 1","1","1","1","1","1"])",
       "deserialization error: kline start not an integer: invalid digit found in string"},
      {R"(["9223372036854775808","1","1","1","1","1"])",
       "deserialization error: kline start not an integer: number too large to fit in target type"},
      {R"(["-9223372036854775809","1","1","1","1","1"])",
       "deserialization error: kline start not an integer: number too small to fit in target type"},
      {R"(["1","1","x","1","1","1"])", "deserialization error: kline field not a number: invalid float literal"},
      {R"(["1","1","1","1","1",""])",
       "deserialization error: kline field not a number: cannot parse float from empty string"},
      {R"(["1","1","1","1","1","NaN"])", "deserialization error: invalid candle: volume must be finite"},
      {R"(["1","1","1","1","1","inf"])", "deserialization error: invalid candle: volume must be finite"},
      {R"(["1","1","1","2","1","1"])", "deserialization error: invalid candle: high must be >= low"},
  };
  for (const auto& c : cases) {
    auto h = make();
    // A good row first: one failing row fails the whole call.
    h.script->reply(200, fixtures::bybit_ok(std::string(R"({"list":[["5","1","1","1","1","1"],)") + c.row + "]}"));
    EXPECT_EQ(error_text(h->klines(kBtc, "1m", 2)), c.text) << c.row;
  }
  auto h = make();
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[["1",1,"1","1","1","1"]]})"));
  EXPECT_EQ(h->klines(kBtc, "1m", 1).error().kind, ErrorKind::Deserialization);
}

TEST(BybitKlines, NegativeStartTimeIsAccepted) {
  auto h = make();
  h.script->reply(200, fixtures::bybit_ok(R"({"list":[["-5","1","1","1","1","-0"]]})"));
  auto candles = h->klines(kBtc, "1m", 1);
  ASSERT_TRUE(candles.ok()) << candles.error().to_string();
  EXPECT_EQ((*candles)[0].timestamp, -5);
}

// ---- order book --------------------------------------------------------------------

TEST(BybitOrderBook, LevelsKeptInReplyOrder) {
  auto h = make();
  h.script->reply(200,
                  fixtures::bybit_ok(
                      R"({"s":"BTCUSDT","b":[["100.5","2"],["101","1"]],"a":[["99","3"]],"ts":1716,"u":42,"seq":7})"));
  auto book = h->order_book(kBtc, 7);
  ASSERT_TRUE(book.ok()) << book.error().to_string();
  EXPECT_EQ(h.script->last().url, "https://api.bybit.com/v5/market/orderbook?category=spot&symbol=BTCUSDT&limit=7");
  EXPECT_EQ(debug(*book),
            "OrderBookSnapshot { symbol: Symbol { base: \"BTC\", quote: \"USDT\" }, last_update_id: 42, bids: "
            "[BookLevel { price: 100.5, quantity: 2 }, BookLevel { price: 101, quantity: 1 }], asks: [BookLevel { "
            "price: 99, quantity: 3 }], timestamp: 1716 }");
}

TEST(BybitOrderBook, Failures) {
  struct Case {
    const char* result;
    const char* needle;
  } cases[] = {
      {R"({"b":[],"a":[]})", "missing field `u`"},
      {R"({"u":1,"b":[["1","2","3"]],"a":[]})", "invalid length 3"},
      {R"({"u":1,"b":[["1"]],"a":[]})", "invalid length 1"},
      {R"({"u":1,"b":[],"a":[["x","1"]]})", R"(invalid decimal "x")"},
      {R"({"u":1,"b":[["1",2]],"a":[]})", "invalid type"},
      {"null", "RawDepth"},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, fixtures::bybit_ok(c.result));
    auto book = h->order_book(kBtc, 1);
    ASSERT_FALSE(book.ok()) << c.result;
    EXPECT_EQ(book.error().kind, ErrorKind::Deserialization);
    EXPECT_NE(book.error().message.find(c.needle), std::string::npos) << book.error().message;
  }
  auto h = make();
  h.script->reply(200, fixtures::bybit_ok(R"({"u":1,"ts":2,"b":[],"a":[]})"));
  auto empty = h->order_book(kBtc, 1);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->bids.empty() && empty->asks.empty());
}

TEST(BybitMarketData, RefusalsAndVenueErrorsPassThrough) {
  auto inverse = make(MarketKind::CoinMFutures);
  EXPECT_EQ(inverse->ticker(kBtc).error().code, "unsupported");
  EXPECT_EQ(inverse->klines(kBtc, "1m", 1).error().code, "unsupported");
  EXPECT_EQ(inverse->order_book(kBtc, 1).error().code, "unsupported");
  EXPECT_TRUE(inverse.script->requests.empty());

  auto h = make();
  h.script->reply(200, R"({"retCode":10001,"retMsg":"params error"})").reply(502, "<html>");
  EXPECT_EQ(error_text(h->ticker(kBtc)), "authentication failed: params error");
  EXPECT_EQ(error_text(h->order_book(kBtc, 1)), "exchange error (code 502): <html>");
}

}  // namespace
}  // namespace rr
