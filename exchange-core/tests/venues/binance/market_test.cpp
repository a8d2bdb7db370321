// Binance REST market data: ticker, klines, order book.
#include <gtest/gtest.h>

#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Harness = fixtures::BinanceHarness;

// Market data needs no credentials.
Harness make(MarketKind market = MarketKind::Spot) {
  return fixtures::make_binance({.market = market, .clock_ms = std::nullopt});
}

const Symbol kBtc = Symbol::make("BTC", "USDT");

// ---- ticker --------------------------------------------------------------------

TEST(BinanceMarketTicker, SpotTicker) {
  auto h = make();
  h.script->reply(200, R"({"symbol":"ETHBTC","lastPrice":"100.50","bidPrice":"100.4","askPrice":"100.6",)"
                       R"("volume":"1234.5","closeTime":1700000000123})");
  auto t = h->ticker(kBtc);
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  EXPECT_EQ(h.script->last().url, "https://api.binance.com/api/v3/ticker/24hr?symbol=BTCUSDT");
  EXPECT_EQ(h.script->last().method, HttpMethod::Get);
  EXPECT_TRUE(h.script->last().headers.empty());
  EXPECT_EQ(t->symbol, kBtc);
  EXPECT_EQ(t->last.to_string(), "100.50");
  EXPECT_EQ(t->bid, dec("100.4"));
  EXPECT_EQ(t->ask, dec("100.6"));
  EXPECT_EQ(t->volume, dec("1234.5"));
  EXPECT_EQ(t->timestamp, 1700000000123);

  h.script->reply(200, R"({"lastPrice":"1","bidPrice":"2","askPrice":"3","volume":"4"})");
  EXPECT_EQ(h->ticker(kBtc)->timestamp, 0);
}

TEST(BinanceMarketTicker, SpotTickerFailures) {
  struct Case {
    uint16_t status;
    const char* body;
    const char* error;
  } cases[] = {
      {200, R"({"lastPrice":"1","askPrice":"3","volume":"4"})", "missing field `bidPrice`"},
      {200, R"({"lastPrice":"x","bidPrice":"y","askPrice":"3","volume":"4"})", "invalid decimal \"x\""},
      {200, R"({"lastPrice":"1","bidPrice":"y","askPrice":"z","volume":"4"})", "invalid decimal \"y\""},
      {200, R"({"lastPrice":"1","bidPrice":"2","askPrice":"3","volume":"v"})", "invalid decimal \"v\""},
      {200, "not json", "deserialization error: "},
      {400, R"({"code":-1121,"msg":"Invalid symbol."})", "invalid symbol: Invalid symbol."},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(c.status, c.body);
    auto got = h->ticker(kBtc);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_TRUE(contains(got.error().to_string(), c.error)) << got.error().to_string();
    // Not refined with the body.
    EXPECT_FALSE(contains(got.error().to_string(), "(body:")) << got.error().to_string();
  }
}

TEST(BinanceMarketTicker, FuturesTickerAsksTwiceInOrder) {
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, R"({"lastPrice":"50000.1","volume":"99","closeTime":77,"bidPrice":"1","askPrice":"2"})");
  h.script->reply(200, R"({"symbol":"BTCUSDT","bidPrice":"50000.0","askPrice":"50000.2"})");
  auto t = h->ticker(kBtc);
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  ASSERT_EQ(h.script->requests.size(), 2u);
  EXPECT_EQ(h.script->requests[0].url, "https://fapi.binance.com/fapi/v1/ticker/24hr?symbol=BTCUSDT");
  EXPECT_EQ(h.script->requests[1].url, "https://fapi.binance.com/fapi/v1/ticker/bookTicker?symbol=BTCUSDT");
  EXPECT_EQ(*t, (Ticker{kBtc, dec("50000.1"), dec("50000.0"), dec("50000.2"), dec("99"), 77}));
}

TEST(BinanceMarketTicker, FuturesTickerStopsAfterAFailedFirstRequest) {
  struct Case {
    Result<HttpResponse> first;
    const char* error;
  } cases[] = {
      {ExchangeError::timeout(), "request timed out"},
      {HttpResponse{503, {}, "down"}, "exchange error (code 503): down"},
      {HttpResponse{200, {}, R"({"volume":"1"})"}, "missing field `lastPrice`"},
  };
  for (auto& c : cases) {
    auto h = make(MarketKind::UsdMFutures);
    h.script->outcomes.push_back(c.first);
    auto got = h->ticker(kBtc);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(contains(got.error().to_string(), c.error)) << got.error().to_string();
    EXPECT_EQ(h.script->requests.size(), 1u);
  }
  // A failed book ticker fails the call; the 24 h values are not returned alone.
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, R"({"lastPrice":"x","volume":"1"})");
  h.script->reply(200, R"({"bidPrice":"1"})");
  EXPECT_TRUE(contains(h->ticker(kBtc).error().message, "missing field `askPrice`"));
  // Conversion runs after both replies decode: last first.
  h.script->reply(200, R"({"lastPrice":"x","volume":"1"})");
  h.script->reply(200, R"({"bidPrice":"y","askPrice":"2"})");
  EXPECT_TRUE(contains(h->ticker(kBtc).error().message, "invalid decimal \"x\""));
}

// ---- klines --------------------------------------------------------------------

TEST(BinanceMarketKlines, QueryAndCandles) {
  auto h = make();
  h.script->reply(200, R"([[1700000000000,"100.0","110.5","95.25","105","12.5",1700000059999,"x",3],)"
                       R"( [1700000060000,"105","105","105","105","0"]])");
  auto candles = h->klines(kBtc, "1M", 0);
  ASSERT_TRUE(candles.ok()) << candles.error().to_string();
  EXPECT_EQ(h.script->last().url, "https://api.binance.com/api/v3/klines?symbol=BTCUSDT&interval=1M&limit=0");
  ASSERT_EQ(candles->size(), 2u);
  EXPECT_EQ(candles->at(0), (Candle{100.0, 110.5, 95.25, 105, 12.5, 1700000000000}));
  EXPECT_EQ(candles->at(1).timestamp, 1700000060000);

  h.script->reply(200, " [] ");
  EXPECT_TRUE(h->klines(kBtc, "1m", 500)->empty());
  auto f = make(MarketKind::UsdMFutures);
  f.script->reply(200, "[]");
  ASSERT_TRUE(f->klines(Symbol::make("ETH", "USDT"), "15m", 1500).ok());
  EXPECT_EQ(f.script->last().url, "https://fapi.binance.com/fapi/v1/klines?symbol=ETHUSDT&interval=15m&limit=1500");
}

TEST(BinanceMarketKlines, CallerTextsCannotAddParameters) {
  auto h = make();
  h.script->reply(200, "[]");
  ASSERT_TRUE(h->klines(Symbol::make("BTC&x=1", "USDT"), "1m&limit=5", 7).ok());
  EXPECT_EQ(h.script->last().url,
            "https://api.binance.com/api/v3/klines?symbol=BTC%26X%3D1USDT&interval=1m%26limit%3D5&limit=7");
}

TEST(BinanceMarketKlines, RowErrorsFailTheWholeCall) {
  const std::string good = R"([1,"1","2","0.5","1.5","10"])";
  struct Case {
    std::string rows;
    const char* error;
  } cases[] = {
      {"[" + good + R"(,[1,"1","2","0.5","1.5"]])", "deserialization error: kline row too short"},
      {"[" + good + R"(,[1.5,"1","2","0.5","1.5","10"]])", "deserialization error: kline open time not an integer"},
      {R"([["1","1","2","0.5","1.5","10"]])", "deserialization error: kline open time not an integer"},
      {R"([[1,1,"2","0.5","1.5","10"]])", "deserialization error: kline field not a string"},
      {R"([[1,"one","2","0.5","1.5","10"]])", "deserialization error: kline field not a number: invalid float literal"},
      {R"([[1,"1","0.4","0.5","0.45","10"]])", "deserialization error: invalid candle: high must be >= low"},
      {"[" + good + ",{}]", "expected a sequence"},
      {R"({"rows":[]})", "expected a sequence"},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, c.rows);
    auto got = h->klines(kBtc, "1m", 2);
    ASSERT_FALSE(got.ok()) << c.rows;
    EXPECT_EQ(got.error().kind, ErrorKind::Deserialization);
    EXPECT_TRUE(contains(got.error().to_string(), c.error)) << got.error().to_string();
  }
  auto h = make();
  h.script->reply(200, R"([[-1,"1","1","1","1","-0"]])");
  auto negative_zero = h->klines(kBtc, "1m", 1);
  ASSERT_TRUE(negative_zero.ok()) << negative_zero.error().to_string();
  EXPECT_EQ(negative_zero->at(0).timestamp, -1);
}

// ---- order book ----------------------------------------------------------------

TEST(BinanceMarketBook, Snapshot) {
  auto h = make();
  h.script->reply(200, R"({"lastUpdateId":1027024,"bids":[["4.00000000","431.00000000"],["3.9","1"]],)"
                       R"("asks":[["4.00000200","12.00000000"]]})");
  auto book = h->order_book(kBtc, 5);
  ASSERT_TRUE(book.ok()) << book.error().to_string();
  EXPECT_EQ(h.script->last().url, "https://api.binance.com/api/v3/depth?symbol=BTCUSDT&limit=5");
  EXPECT_EQ(book->symbol, kBtc);
  EXPECT_EQ(book->last_update_id, 1027024u);
  EXPECT_EQ(book->timestamp, 0);
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_EQ(book->bids[0], (BookLevel{dec("4"), dec("431")}));
  EXPECT_EQ(book->bids[1].price, dec("3.9"));
  ASSERT_EQ(book->asks.size(), 1u);
  EXPECT_EQ(book->asks[0].price, dec("4.000002"));

  auto f = make(MarketKind::UsdMFutures);
  f.script->reply(200, R"({"lastUpdateId":18446744073709551615,"E":1,"T":1700000000001,"bids":[],"asks":[]})");
  auto fb = f->order_book(kBtc, 0);
  ASSERT_TRUE(fb.ok());
  EXPECT_EQ(f.script->last().url, "https://fapi.binance.com/fapi/v1/depth?symbol=BTCUSDT&limit=0");
  EXPECT_EQ(fb->timestamp, 1700000000001);
  EXPECT_EQ(fb->last_update_id, 18446744073709551615u);
}

TEST(BinanceMarketBook, Failures) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"bids":[],"asks":[]})", "missing field `lastUpdateId`"},
      // Decoding comes before any decimal is read.
      {R"({"bids":[["x","1"]],"asks":[]})", "missing field `lastUpdateId`"},
      // Bids are converted before asks, whatever the member order.
      {R"({"asks":[["a","1"]],"bids":[["b","1"]],"lastUpdateId":1})", "invalid decimal \"b\""},
      {R"({"lastUpdateId":1,"bids":[["1","q"]],"asks":[]})", "invalid decimal \"q\""},
      {R"({"lastUpdateId":1,"bids":[["1","2","3"]],"asks":[]})", "invalid length 3"},
      {R"({"lastUpdateId":1,"bids":[["1"]],"asks":[]})", "invalid length 1"},
      {R"({"lastUpdateId":1,"bids":[[1,"2"]],"asks":[]})", "expected a string"},
      {R"({"lastUpdateId":1,"bids":[],"asks":[],"T":"5"})", "expected i64"},
  };
  for (const auto& c : cases) {
    auto h = make();
    h.script->reply(200, c.body);
    auto got = h->order_book(kBtc, 5);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error().kind, ErrorKind::Deserialization);
    EXPECT_TRUE(contains(got.error().message, c.error)) << got.error().message;
  }
}

TEST(BinanceMarket, RoutingRefusalSendsNothing) {
  auto h = make(MarketKind::CoinMFutures);
  EXPECT_EQ(h->ticker(kBtc).error().code, "unsupported");
  EXPECT_EQ(h->klines(kBtc, "1m", 1).error().code, "unsupported");
  EXPECT_EQ(h->order_book(kBtc, 1).error().code, "unsupported");
  EXPECT_TRUE(h.script->requests.empty());
}

}  // namespace
}  // namespace rr
