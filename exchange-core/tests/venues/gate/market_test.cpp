// Gate REST market data: ticker, candles and order book on spot and futures.
#include <gtest/gtest.h>

#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

const Symbol kBtc = Symbol::make("BTC", "USDT");

TEST(GateTicker, SpotReadsTheFirstRow) {
  auto h = make_gate();
  h.script->reply(200, R"([{"currency_pair":"BTC_USDT","last":"100","highest_bid":"99.5","lowest_ask":"100.5",
                           "base_volume":"12"},{"last":"1","highest_bid":"1","lowest_ask":"1","base_volume":"1"}])");
  Result<Ticker> ticker = h->ticker(kBtc);
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(*ticker, (Ticker{kBtc, dec("100"), dec("99.5"), dec("100.5"), dec("12"), 0}));
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/spot/tickers?currency_pair=BTC_USDT");
  EXPECT_TRUE(h.script->last().headers.empty());
}

TEST(GateTicker, FuturesTakesItsBestPricesFromAOneLevelBook) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(200, R"([{"contract":"BTC_USDT","last":"100","volume_24h_base":"7"}])")
      .reply(200, R"({"id":5,"bids":[],"asks":[{"p":"101","s":4}]})");
  Result<Ticker> ticker = h->ticker(kBtc);
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(*ticker, (Ticker{kBtc, dec("100"), dec("0"), dec("101"), dec("7"), 0}));
  ASSERT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.request(0).url, "https://api.gateio.ws/api/v4/futures/usdt/tickers?contract=BTC_USDT");
  EXPECT_EQ(h.request(1).url,
            "https://api.gateio.ws/api/v4/futures/usdt/order_book?contract=BTC_USDT&limit=1&with_id=true");
}

TEST(GateTicker, AnEmptyListIsNotFoundAndFuturesThenAsksNoBook) {
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
    auto h = make_gate({.market = market});
    h.script->reply(200, "[]");
    EXPECT_EQ(error_text(h->ticker(kBtc)), "not found: no ticker for BTC/USDT");
    EXPECT_EQ(h.sent(), 1u);
  }
  // A futures ticker without its volume fails on the empty text.
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(200, R"([{"last":"1"}])").reply(200, R"({"bids":[],"asks":[]})");
  EXPECT_EQ(h->ticker(kBtc).error().kind, ErrorKind::Deserialization);
}

TEST(GateKlines, IntervalsQueriesAndRowOrder) {
  auto h = make_gate();
  h.script->reply(200, R"([["60","0","2","4","1","3","5","true"],["120","0","3","5","2","2","6","false"]])")
      .reply(200, "[]");
  Result<std::vector<Candle>> candles = h->klines(kBtc, "1w", 10);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  EXPECT_EQ(*candles, (std::vector<Candle>{{3, 4, 1, 2, 5, 60}, {2, 5, 2, 3, 6, 120}}));
  EXPECT_EQ(h.request(0).url,
            "https://api.gateio.ws/api/v4/spot/candlesticks?currency_pair=BTC_USDT&interval=7d&limit=10");
  ASSERT_TRUE(h->klines(kBtc, "1W", 10).ok());
  EXPECT_EQ(h.request(1).url,
            "https://api.gateio.ws/api/v4/spot/candlesticks?currency_pair=BTC_USDT&interval=1W&limit=10");

  auto f = make_gate({.market = MarketKind::UsdMFutures});
  f.script->reply(200, R"([{"t":60,"v":9,"c":"2","h":"4","l":"1","o":"3"}])")
      .reply(200, R"([{"t":60,"v":9,"c":"2","h":"4","l":"1","o":"3"},{"t":120,"c":"2","h":"1","l":"4","o":"3"}])");
  ASSERT_EQ(f->klines(kBtc, "1h", 2).value(), (std::vector<Candle>{{3, 4, 1, 2, 9, 60}}));
  EXPECT_EQ(f.request(0).url,
            "https://api.gateio.ws/api/v4/futures/usdt/candlesticks?contract=BTC_USDT&interval=1h&limit=2");
  // One bad row fails the whole call.
  EXPECT_EQ(error_text(f->klines(kBtc, "1h", 2)), "deserialization error: invalid candle: high must be >= low");
}

// Gate's spot order-book reply carries two times in milliseconds: `current`
// (when the reply was made) and `update` (when the book last changed). The
// book's time is the reply's; a reply without it still says when the book
// last changed. (Not quoted: no stored copy of the venue's page was found.)
TEST(GateOrderBook, SpotAsksWithIdAndTakesTheUpdateIdFromIt) {
  auto h = make_gate();
  h.script
      ->reply(200, R"({"id":123456,"current":1700000000123,"update":1700000000100,
                           "asks":[["101","1"],["102","2"]],"bids":[["99","3"]]})")
      .reply(200, R"({"bids":[],"asks":[]})")
      .reply(200, R"({"update":1700000000100,"bids":[],"asks":[]})");
  Result<OrderBookSnapshot> book = h->order_book(kBtc, 500);
  ASSERT_TRUE(book.ok()) << error_text(book);
  EXPECT_EQ(
      *book,
      (OrderBookSnapshot{
          kBtc, 123456, {{dec("99"), dec("3")}}, {{dec("101"), dec("1")}, {dec("102"), dec("2")}}, 1700000000123}));
  EXPECT_EQ(h.request(0).url,
            "https://api.gateio.ws/api/v4/spot/order_book?currency_pair=BTC_USDT&limit=500&with_id=true");
  Result<OrderBookSnapshot> bare = h->order_book(kBtc, 5);
  EXPECT_EQ(bare->last_update_id, 0u);
  EXPECT_EQ(bare->timestamp, 0);
  EXPECT_EQ(h->order_book(kBtc, 5)->timestamp, 1700000000100);
}

// Gate, announcement 48788: with the X-Gate-Size-Decimal header "size-related
// field types change from Integer to String"; fractional sizes roll out per
// contract. A level's size reads exactly as a text or a number. The futures
// book gives `current` in seconds with a fraction (as the adapter has seen it;
// no stored copy of the page was found): kept to the millisecond.
TEST(GateOrderBook, FuturesLevelsCountContractsWithTheirSign) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script
      ->reply(200, R"({"id":9,"current":1700000000.123,"update":1700000000.1,
                           "bids":[{"p":"99","s":-3},{"p":"98","s":"0.25"}],
                           "asks":[{"p":"101","s":9223372036854775807},{"p":"102","s":"12"}]})")
      .reply(200, R"({"bids":[{"p":"99","s":true}],"asks":[]})")
      .reply(200, R"({"current":"soon","bids":[],"asks":[]})");
  Result<OrderBookSnapshot> book = h->order_book(kBtc, 20);
  ASSERT_TRUE(book.ok()) << error_text(book);
  EXPECT_EQ(*book, (OrderBookSnapshot{kBtc,
                                      9,
                                      {{dec("99"), dec("-3")}, {dec("98"), dec("0.25")}},
                                      {{dec("101"), dec("9223372036854775807")}, {dec("102"), dec("12")}},
                                      1700000000123}));
  EXPECT_EQ(h.request(0).url,
            "https://api.gateio.ws/api/v4/futures/usdt/order_book?contract=BTC_USDT&limit=20&with_id=true");
  EXPECT_EQ(h.request(0).headers, (HeaderList{{"X-Gate-Size-Decimal", "1"}}));
  // A size or a time that cannot be read fails the book; neither becomes 0.
  EXPECT_EQ(h->order_book(kBtc, 20).error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(h->order_book(kBtc, 20).error().kind, ErrorKind::Deserialization);
}

TEST(GateMarketData, UnroutedMarketsSendNothingAndCallerTextIsEncoded) {
  for (auto [market, description] : {std::pair{MarketKind::Margin, "the margin market"},
                                     std::pair{MarketKind::CoinMFutures, "coin-margined (inverse) futures"}}) {
    auto h = make_gate({.market = market});
    EXPECT_EQ(error_text(h->ticker(kBtc)), gate_routing_refusal(description));
    EXPECT_EQ(error_text(h->klines(kBtc, "1m", 1)), gate_routing_refusal(description));
    EXPECT_EQ(error_text(h->order_book(kBtc, 1)), gate_routing_refusal(description));
    EXPECT_EQ(h.sent(), 0u);
  }
  // A pair or interval holding "&" or "=" cannot add a parameter.
  auto h = make_gate();
  h.script->reply(200, "[]");
  ASSERT_TRUE(h->klines(Symbol::make("BTC&limit=1", "USDT"), "1m&x=y", 3).ok());
  EXPECT_EQ(h.script->last().url,
            "https://api.gateio.ws/api/v4/spot/candlesticks?currency_pair=BTC%26LIMIT%3D1_USDT&interval=1m%26x%3Dy"
            "&limit=3");
}

}  // namespace
}  // namespace rr
