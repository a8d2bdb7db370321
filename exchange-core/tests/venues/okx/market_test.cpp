// OKX REST market data: ticker, candles and the order book.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");

TEST(OkxTicker, ReadsTheFirstRowOfTheInstrument) {
  auto h = make_okx({.market = MarketKind::UsdMFutures, .testnet = true});
  h.script->reply(200, okx_ok(R"([{"instId":"BTC-USDT-SWAP","last":"100.5","bidPx":"100","askPx":"101","vol24h":"7",
      "ts":"17"},{"last":"1","bidPx":"1","askPx":"1","vol24h":"1"}])"));
  auto ticker = h->ticker(kBtc);
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(h.target(), "/api/v5/market/ticker?instId=BTC-USDT-SWAP");
  EXPECT_TRUE(h.last().headers.empty());
  EXPECT_EQ(*ticker, (Ticker{kBtc, dec("100.5"), dec("100"), dec("101"), dec("7"), 17}));

  h.script->reply(200, okx_ok(R"([{"last":"1","bidPx":"1","askPx":"1","vol24h":"1","ts":""}])"));
  EXPECT_EQ(h->ticker(kBtc)->timestamp, 0);
  h.script->reply(200, okx_ok("[]"));
  EXPECT_EQ(error_text(h->ticker(kBtc)), "not found: no ticker for BTC/USDT");
  h.script->reply(200, okx_ok(R"([{"last":"1","bidPx":"","askPx":"1","vol24h":"1"}])"));
  EXPECT_EQ(error_text(h->ticker(kBtc)), "deserialization error: invalid decimal \"\": Invalid decimal: empty");
  h.script->reply(200, okx_ok(R"({"last":"1"})"));
  EXPECT_EQ(error_text(h->ticker(kBtc)), "deserialization error: invalid type: map, expected a sequence");
}

TEST(OkxTicker, CallerTextCannotChangeTheQuery) {
  auto h = make_okx();
  h.script->reply(200, okx_ok("[]"));
  (void)h->ticker(Symbol::make("btc&instId=eth", "usdt"));
  EXPECT_EQ(h.target(), "/api/v5/market/ticker?instId=BTC%26INSTID%3DETH-USDT");
}

TEST(OkxKlines, IntervalsMapToTheVenuesUtcBars) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1h", "1H"},      {"1H", "1H"},    {"2h", "2H"},    {"4h", "4H"},    {"6h", "6Hutc"},
      {"12h", "12Hutc"}, {"1d", "1Dutc"}, {"1w", "1Wutc"}, {"1M", "1Mutc"}, {"1m", "1m"},
      {"15m", "15m"},    {"3d", "3d"},    {"", ""},        {"1D", "1D"},
  };
  for (const auto& [interval, bar] : cases) {
    auto h = make_okx();
    h.script->reply(200, okx_ok("[]"));
    ASSERT_TRUE(h->klines(kBtc, interval, 100).ok());
    EXPECT_EQ(h.target(), fmt::format("/api/v5/market/candles?instId=BTC-USDT&bar={}&limit=100", bar)) << interval;
  }
}

TEST(OkxKlines, RowsComeBackOldestFirstAndEveryRowIsChecked) {
  auto h = make_okx();
  h.script->reply(200, okx_ok(R"([["3","1","2","0.5","1.5","10","0","0","1"],["2","1","2","0.5","1","1"],
      ["1","1","1","1","1","0"]])"));
  auto candles = h->klines(kBtc, "1m", 0);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  EXPECT_EQ(h.target(), "/api/v5/market/candles?instId=BTC-USDT&bar=1m&limit=0");
  ASSERT_EQ(candles->size(), 3u);
  EXPECT_EQ(candles->at(0).timestamp, 1);
  EXPECT_EQ(candles->at(2), (Candle{1, 2, 0.5, 1.5, 10, 3}));

  h.script->reply(200, okx_ok(R"([["1","1","2","0.5","1","1"],["2","1","0.5","2","1","1"]])"));
  EXPECT_EQ(error_text(h->klines(kBtc, "1m", 2)), "deserialization error: invalid candle: high must be >= low");
  h.script->reply(200, okx_ok(R"([["1","1","2","0.5",1,"1"]])"));
  EXPECT_EQ(error_text(h->klines(kBtc, "1m", 2)),
            "deserialization error: invalid type: integer `1`, expected a string");
}

TEST(OkxOrderBook, SnapshotTakesItsIdFromTheSequenceNotTheTime) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok(R"([{"asks":[["101","1","0","2"],["102","3","0","1"]],"bids":[["100","2","0","4"]],
      "ts":"+17","seqId":123456}])"));
  auto book = h->order_book(kBtc, 400);
  ASSERT_TRUE(book.ok()) << error_text(book);
  EXPECT_EQ(h.target(), "/api/v5/market/books?instId=BTC-USDT-SWAP&sz=400");
  EXPECT_EQ(book->symbol, kBtc);
  EXPECT_EQ(book->last_update_id, 123456u);
  EXPECT_EQ(book->timestamp, 17);
  EXPECT_EQ(book->bids, (std::vector<BookLevel>{{dec("100"), dec("2")}}));
  EXPECT_EQ(book->asks, (std::vector<BookLevel>{{dec("101"), dec("1")}, {dec("102"), dec("3")}}));

  // Without a sequence the id is unknown (0), whatever the time says.
  h.script->reply(200, okx_ok(R"([{"asks":[],"bids":[],"ts":"-5"}])"));
  book = h->order_book(kBtc, 5);
  ASSERT_TRUE(book.ok());
  EXPECT_EQ(book->last_update_id, 0u);
  EXPECT_EQ(book->timestamp, -5);
}

TEST(OkxOrderBook, FailuresEndTheCall) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[]", "not found: no book for BTC/USDT"},
      {R"([{"asks":[],"bids":[["100"]]}])", "deserialization error: depth quantity missing"},
      // Bids are read before asks.
      {R"([{"asks":[[]],"bids":[["x","1"]]}])",
       "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
      {R"([{"asks":[["1",2]],"bids":[]}])", "deserialization error: depth quantity missing"},
      {R"([{"asks":"none","bids":[]}])", "deserialization error: missing depth levels"},
      {R"([{"bids":[]}])", "deserialization error: missing field `asks`"},
  };
  for (const auto& [data, text] : cases) {
    auto h = make_okx();
    h.script->reply(200, okx_ok(data));
    EXPECT_EQ(error_text(h->order_book(kBtc, 5)), text) << data;
  }
}

TEST(OkxMarketData, UnroutedMarketsSendNothing) {
  auto h = make_okx({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(error_text(h->ticker(kBtc)), kOkxCoinMRefusal);
  EXPECT_EQ(error_text(h->klines(kBtc, "1m", 5)), kOkxCoinMRefusal);
  EXPECT_EQ(error_text(h->order_book(kBtc, 5)), kOkxCoinMRefusal);
  EXPECT_EQ(h.sent(), 0u);
}

}  // namespace
}  // namespace rr::okx
