// HTX REST market data on spot and linear swaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venues/htx/support.hpp"

namespace rr::htx {
namespace {

using namespace fixtures;

constexpr std::string_view kTicker =
    R"({"ch":"market.btcusdt.detail.merged","status":"ok","ts":1700000000123,"tick":{"close":30000.5,)"
    R"("bid":[30000.4,1.5],"ask":["30000.6","2"],"amount":12.5,"vol":375000.25}})";

// Spot reads the base volume ("amount"); a swap its volume in contracts
// ("vol"), the unit of every other swap quantity.
TEST(HtxMarket, TickerVolumeInTheMarketsOwnUnit) {
  struct Row {
    MarketKind market;
    std::string url;
    std::string volume;
  };
  for (const Row& row :
       {Row{MarketKind::Spot, "https://api.huobi.pro/market/detail/merged?symbol=btcusdt", "12.5"},
        Row{MarketKind::UsdMFutures, "https://api.hbdm.com/linear-swap-ex/market/detail/merged?contract_code=BTC-USDT",
            "375000.25"}}) {
    auto h = make_htx({.market = row.market, .credentials = false});
    h.script->reply(200, std::string(kTicker));
    Result<Ticker> ticker = h->ticker(btc_usdt());
    ASSERT_TRUE(ticker.ok()) << error_text(ticker);
    EXPECT_EQ(h.request(0).url, row.url);
    EXPECT_EQ(h.request(0).method, HttpMethod::Get);
    EXPECT_TRUE(h.request(0).headers.empty());
    EXPECT_EQ(*ticker,
              (Ticker{btc_usdt(), dec("30000.5"), dec("30000.4"), dec("30000.6"), dec(row.volume), 1700000000123}));
  }
}

TEST(HtxMarket, TickerShapes) {
  struct Row {
    std::string body;
    std::string want;  // error text, or the timestamp
  };
  const std::string tick = R"("close":1,"bid":[1],"ask":[2],"amount":3)";
  for (const Row& row : std::vector<Row>{
           {R"({"status":"ok","tick":{)" + tick + "}}", "0"},
           {R"({"status":"ok","ts":-5,"tick":{)" + tick + "}}", "-5"},
           {R"({"status":"ok","ts":18446744073709551615,"tick":{)" + tick + "}}", "0"},
           {R"({"status":"ok","ts":1.5,"tick":{)" + tick + "}}", "0"},
           {R"({"status":"ok"})", "deserialization error: missing tick"},
           {R"({"status":"ok","tick":{"bid":[1],"ask":[2],"amount":3}})",
            R"(deserialization error: missing field "close")"},
           {R"({"status":"ok","tick":{"close":1,"bid":[],"ask":[2],"amount":3}})",
            R"(deserialization error: missing "bid"[0])"},
           {R"({"status":"ok","tick":{"close":1,"bid":[1],"ask":3,"amount":3}})",
            R"(deserialization error: missing "ask"[0])"},
           {R"({"status":"ok","tick":{"close":1,"bid":[1],"ask":[2]}})",
            R"(deserialization error: missing field "amount")"},
           {R"({"status":"ok","tick":{"close":true,"bid":[1],"ask":[2],"amount":3}})",
            "deserialization error: not a number: true"},
       }) {
    auto h = make_htx();
    h.script->reply(200, row.body);
    Result<Ticker> ticker = h->ticker(btc_usdt());
    EXPECT_EQ(ticker.ok() ? std::to_string(ticker->timestamp) : ticker.error().to_string(), row.want) << row.body;
  }
}

TEST(HtxMarket, KlineQueriesMapTheInterval) {
  struct Row {
    std::string interval;
    uint32_t limit;
    std::string query;
  };
  for (const Row& row : std::vector<Row>{{"1m", 10, "period=1min&size=10"},
                                         {"5m", 1, "period=5min&size=1"},
                                         {"15m", 1, "period=15min&size=1"},
                                         {"30m", 1, "period=30min&size=1"},
                                         {"1h", 0, "period=60min&size=0"},
                                         {"4h", 5000, "period=4hour&size=5000"},
                                         {"1d", 2, "period=1day&size=2"},
                                         {"1w", 2, "period=1week&size=2"},
                                         {"1M", 2, "period=1M&size=2"},
                                         {"2h", 2, "period=2h&size=2"},
                                         {"1 h&x=y", 2, "period=1%20h%26x%3Dy&size=2"}}) {
    auto h = make_htx();
    h.script->reply(200, htx_ok("[]"));
    ASSERT_TRUE(h->klines(btc_usdt(), row.interval, row.limit).ok());
    EXPECT_EQ(h.request(0).url, "https://api.huobi.pro/market/history/kline?symbol=btcusdt&" + row.query);
  }
  auto swap = make_htx({.market = MarketKind::UsdMFutures});
  swap.script->reply(200, htx_ok("[]"));
  ASSERT_TRUE(swap->klines(btc_usdt(), "1h", 3).ok());
  EXPECT_EQ(swap.request(0).url,
            "https://api.hbdm.com/linear-swap-ex/market/history/kline?contract_code=BTC-USDT&period=60min&size=3");
}

TEST(HtxMarket, KlinesRunOldestFirst) {
  auto h = make_htx();
  h.script->reply(200, htx_ok(R"([{"id":300,"open":"1.5","high":3,"low":1,"close":2,"amount":10,"vol":99},)"
                              R"({"id":240,"open":1,"high":2,"low":1,"close":2,"amount":0},)"
                              R"({"id":180,"open":1,"high":1,"low":1,"close":1,"amount":1}])"));
  Result<std::vector<Candle>> candles = h->klines(btc_usdt(), "1m", 3);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  ASSERT_EQ(candles->size(), 3u);
  EXPECT_EQ((*candles)[0].timestamp, 180);
  EXPECT_EQ((*candles)[1].timestamp, 240);
  EXPECT_EQ((*candles)[2], (Candle{1.5, 3, 1, 2, 10, 300}));
}

TEST(HtxMarket, OneBadKlineRowFailsTheCall) {
  struct Row {
    std::string row;
    std::string want;
  };
  const std::string rest = R"("high":2,"low":1,"close":1,"amount":1)";
  for (const Row& row : std::vector<Row>{
           {R"({"open":1,)" + rest + "}", "deserialization error: kline id missing"},
           {R"({"id":"5","open":1,)" + rest + "}", "deserialization error: kline id missing"},
           {R"({"id":1.5,"open":1,)" + rest + "}", "deserialization error: kline id missing"},
           {R"({"id":18446744073709551615,"open":1,)" + rest + "}", "deserialization error: kline id missing"},
           {R"({"id":1,"open":"abc",)" + rest + "}", "deserialization error: field open not a number"},
           {R"({"id":1,)" + rest + "}", R"(deserialization error: missing field "open")"},
           {R"({"id":1,"open":1,"high":0.5,"low":1,"close":1,"amount":1})",
            "deserialization error: invalid candle: high must be >= low"},
           {R"({"id":1,"open":1,"high":2,"low":1,"close":1,"amount":-1})",
            "deserialization error: invalid candle: volume must be non-negative"},
       }) {
    auto h = make_htx();
    h.script->reply(200, htx_ok(R"([{"id":2,"open":1,"high":1,"low":1,"close":1,"amount":1},)" + row.row + "]"));
    EXPECT_EQ(error_text(h->klines(btc_usdt(), "1m", 2)), row.want) << row.row;
  }
  auto h = make_htx();
  h.script->reply(200, R"({"status":"ok","data":{}})");
  EXPECT_EQ(error_text(h->klines(btc_usdt(), "1m", 2)), "deserialization error: missing kline data");
}

TEST(HtxMarket, TheBookKeepsEveryLevelAsSent) {
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
    auto h = make_htx({.market = market});
    h.script->reply(200, R"({"status":"ok","ts":1,"tick":{"version":100,"ts":1700000000999,)"
                         R"("bids":[[30000.5,1],["29999","0.5",7]],"asks":[]}})");
    Result<OrderBookSnapshot> book = h->order_book(btc_usdt(), 1);
    ASSERT_TRUE(book.ok()) << error_text(book);
    EXPECT_EQ(h.request(0).url,
              market == MarketKind::Spot
                  ? "https://api.huobi.pro/market/depth?symbol=btcusdt&type=step0"
                  : "https://api.hbdm.com/linear-swap-ex/market/depth?contract_code=BTC-USDT&type=step0");
    EXPECT_EQ(*book,
              (OrderBookSnapshot{
                  btc_usdt(), 100, {{dec("30000.5"), dec("1")}, {dec("29999"), dec("0.5")}}, {}, 1700000000999}));
  }
}

TEST(HtxMarket, BookShapes) {
  struct Row {
    std::string tick;
    std::string want;  // error text, or "id ts"
  };
  for (const Row& row : std::vector<Row>{
           {R"({"bids":[],"asks":[]})", "0 0"},
           {R"({"version":-1,"ts":-3,"bids":[],"asks":[]})", "0 -3"},
           {R"({"version":1.5,"ts":2.5,"bids":[],"asks":[]})", "0 0"},
           {R"({"bids":[[1.5]],"asks":[]})", "deserialization error: depth quantity missing"},
           {R"({"bids":[[]],"asks":[]})", "deserialization error: depth price missing"},
           {R"({"bids":[{"p":1}],"asks":[]})", "deserialization error: depth level not an array"},
           {R"({"bids":[[1,true]],"asks":[]})", "deserialization error: not a number: true"},
           {R"({"bids":[]})", "deserialization error: missing depth levels"},
           {R"({"bids":{},"asks":[]})", "deserialization error: missing depth levels"},
       }) {
    auto h = make_htx();
    h.script->reply(200, R"({"status":"ok","tick":)" + row.tick + "}");
    Result<OrderBookSnapshot> book = h->order_book(btc_usdt(), 5);
    EXPECT_EQ(book.ok() ? std::to_string(book->last_update_id) + " " + std::to_string(book->timestamp)
                        : book.error().to_string(),
              row.want)
        << row.tick;
  }
  auto h = make_htx();
  h.script->reply(200, R"({"status":"ok"})");
  EXPECT_EQ(error_text(h->order_book(btc_usdt(), 5)), "deserialization error: missing tick");
}

TEST(HtxMarket, UnroutedMarketsSendNothing) {
  for (MarketKind market : {MarketKind::Margin, MarketKind::CoinMFutures}) {
    auto h = make_htx({.market = market});
    const std::string refusal = error_text(h->ticker(btc_usdt()));
    EXPECT_EQ(refusal, ensure_routed("HTX", market, {MarketKind::Spot, MarketKind::UsdMFutures}).error().to_string());
    EXPECT_EQ(error_text(h->klines(btc_usdt(), "1m", 1)), refusal);
    EXPECT_EQ(error_text(h->order_book(btc_usdt(), 1)), refusal);
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(HtxMarket, CallerSymbolsAreEncodedInTheQuery) {
  auto h = make_htx();
  h.script->reply(200, std::string(kTicker));
  ASSERT_TRUE(h->ticker(Symbol::make("a&b=c", "#")).ok());
  EXPECT_EQ(h.request(0).url, "https://api.huobi.pro/market/detail/merged?symbol=a%26b%3Dc%23");
}

}  // namespace
}  // namespace rr::htx
