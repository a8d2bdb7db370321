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

// ---- intervals ---------------------------------------------------------------------

// The ohlc channel of the Unified WebSocket takes the spot candles'
// minutes: "interval integer One of: 1, 5, 15, 30, 60, 240, 1440, 10080,
// 21600" (docs.kraken.com/exchange/api-reference/unified-ws/ohlc).
TEST(KrakenKlines, TheIntervalTableServesBothMarkets) {
  struct Case {
    std::string_view interval;
    std::string_view minutes;  // or "" when refused
  };
  const Case cases[] = {
      {"1m", "1"}, {"5m", "5"},    {"15m", "15"},   {"30m", "30"}, {"1h", "60"}, {"4h", "240"},
      {"12h", ""}, {"1d", "1440"}, {"1w", "10080"}, {"2h", ""},    {"1M", ""},   {"1H", ""},
  };
  const std::string refused = "exchange error (code unsupported): Kraken: unsupported interval ";
  for (const Case& c : cases) {
    auto spot = make_kraken();
    spot.script->reply(200, kraken_ok(R"({"XXBTZUSD":[],"last":1})"));
    auto s = spot->klines(sym("BTC", "USD"), c.interval, 5);
    auto futures = make_kraken_futures();
    futures.hub->responder = answer_subscriptions_with({{"ohlc", R"({"channel":"ohlc","type":"snapshot","data":[]})"}});
    auto f = futures->klines(sym("BTC", "USDT"), c.interval, 5);
    if (c.minutes.empty()) {
      EXPECT_EQ(error_text(s), refused + "\"" + std::string(c.interval) + "\"");
      EXPECT_EQ(error_text(f), refused + "\"" + std::string(c.interval) + "\"");
      EXPECT_EQ(spot.sent() + futures.hub->connect_calls(), 0u);
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.interval << " " << error_text(s);
    EXPECT_EQ(spot.script->last().url,
              "https://api.kraken.com/0/public/OHLC?pair=XBTUSD&interval=" + std::string(c.minutes));
    ASSERT_TRUE(f.ok()) << c.interval << " " << error_text(f);
    EXPECT_EQ(futures.hub->connection(0).sent[0],
              R"({"method":"subscribe","params":{"asset_class":"derivatives","channel":"ohlc","interval":)" +
                  std::string(c.minutes) + R"(,"symbol":["PF_XBTUSD"]}})");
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

// Kraken's Unified WebSocket "Candles (OHLC)" page (docs.kraken.com/exchange/
// api-reference/unified-ws/ohlc): "uws.kraken.com/v2/public"; "asset_class
// ... One of: spot, derivatives"; "snapshot boolean ... Default: true
// Request a snapshot after subscribing". Its rows are those of the Spot
// WebSocket v2 ohlc channel: open, high, low, close, trades, volume, vwap,
// interval_begin, interval, timestamp. The candles are read from the
// snapshot, then the channel is left and the connection closed.
TEST(KrakenKlines, FuturesCandlesFromTheOhlcSnapshot) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_subscriptions_with({{"ohlc", R"({"channel":"ohlc","type":"snapshot","data":[
      {"symbol":"PF_ETHUSD","open":1800.5,"high":1810,"low":1795.25,"close":1805,"trades":12,"volume":30.5,
       "vwap":1802,"interval_begin":"2026-05-30T00:00:00.000000000Z","interval":60,
       "timestamp":"2026-05-30T01:00:00.000000Z"},
      {"symbol":"PF_ETHUSD","open":"1805","high":"1806","low":"1804","close":"1806","trades":1,"volume":"0",
       "interval_begin":"2026-05-30T01:00:00Z","interval":60}]})"}});
  auto candles = h->klines(sym("ETH", "USD"), "1h", 10);
  ASSERT_TRUE(candles.ok()) << error_text(candles);
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://uws.kraken.com/v2/public"}));
  EXPECT_EQ(*candles, (std::vector<Candle>{{1800.5, 1810, 1795.25, 1805, 30.5, 1780099200000},
                                           {1805, 1806, 1804, 1806, 0, 1780102800000}}));
  EXPECT_EQ(h.hub->connection(0).sent.back(),
            R"({"method":"unsubscribe","params":{"asset_class":"derivatives","channel":"ohlc","interval":60,)"
            R"("symbol":["PF_ETHUSD"]}})");
  EXPECT_TRUE(h.hub->connection(0).stopped);
  EXPECT_EQ(h.sent(), 0u);

  struct Row {
    std::string snapshot;
    std::string error;
  };
  for (const Row& row : std::vector<Row>{
           {R"({"channel":"ohlc","type":"snapshot"})", "deserialization error: missing candles"},
           {R"({"channel":"ohlc","type":"snapshot","data":[{"open":1,"high":1,"low":1,"close":1,"volume":1}]})",
            "deserialization error: candle interval_begin missing"},
           {R"({"channel":"ohlc","type":"snapshot","data":[{"open":1,"high":"x","low":1,"close":1,"volume":1,)"
            R"("interval_begin":"2026-05-30T01:00:00Z"}]})",
            "deserialization error: candle high not a number"},
           {R"({"channel":"ohlc","type":"snapshot","data":[{"open":1,"high":0.5,"low":1,"close":1,"volume":1,)"
            R"("interval_begin":"2026-05-30T01:00:00Z"}]})",
            "deserialization error: invalid candle: high must be >= low"},
       }) {
    auto bad = make_kraken_futures();
    bad.hub->responder = answer_subscriptions_with({{"ohlc", row.snapshot}});
    EXPECT_EQ(error_text(bad->klines(sym("ETH", "USD"), "1h", 10)), row.error) << row.snapshot;
  }
}

// A subscription the venue refuses is its error; one never answered ends
// at the call's time-out, on a connection closed either way. Spot v2 "Ticker"
// page: {"error":"Currency pair not supported ...","method":"subscribe",
// "success":false,...}.
TEST(KrakenSnapshots, RefusalsAndSilenceEndTheCall) {
  auto refused = make_kraken_futures();
  refused.hub->responder = [](FakeWsState& connection, const std::string& sent) {
    if (sent.starts_with(R"({"method":"subscribe")"))
      connection.push_text(R"({"error":"Currency pair not supported PF_FOOUSD","method":"subscribe",)"
                           R"("success":false,"symbol":"PF_FOOUSD","time_in":"x","time_out":"y"})");
  };
  EXPECT_EQ(error_text(refused->ticker(sym("FOO", "USD"))),
            "exchange error (code kraken): Currency pair not supported PF_FOOUSD");
  EXPECT_TRUE(refused.hub->connection(0).stopped);

  auto silent = make_kraken_futures();
  EXPECT_EQ(error_text(silent->order_book(sym("BTC", "USD"), 10)), "request timed out");
  EXPECT_TRUE(silent.hub->connection(0).stopped);
  // The update of another channel or symbol is not the snapshot.
  auto other = make_kraken_futures();
  other.hub->responder = answer_subscriptions_with(
      {{"ticker", R"({"channel":"ticker","type":"update","data":[{"symbol":"PF_XBTUSD","last":1}]})"}});
  EXPECT_EQ(error_text(other->ticker(sym("BTC", "USD"))), "request timed out");

  auto bare = make_kraken_futures();
  bare->state().connector.reset();
  EXPECT_EQ(error_text(bare->ticker(sym("BTC", "USD"))), "not connected");
  auto coin = make_kraken({.market = MarketKind::CoinMFutures});
  EXPECT_NE(error_text(coin->ticker(sym("BTC", "USD"))).find("not routed"), std::string::npos);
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

// Kraken's Unified WebSocket "Ticker" page (docs.kraken.com/exchange/
// api-reference/unified-ws/ticker): "uws.kraken.com/v2/public"; "asset_class
// string required One of: spot, derivatives"; "snapshot boolean ...
// Default: true". The ticker is the snapshot's, under the symbol asked for.
TEST(KrakenTicker, FuturesFromTheTickerSnapshot) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_subscriptions_with({{"ticker", R"({"channel":"ticker","type":"snapshot","data":[
      {"symbol":"PF_XBTUSD","bid":27100.5,"bid_qty":1,"ask":27130,"ask_qty":2,"last":27123.123456789012345,
       "volume":1234.5,"vwap":27000,"low":26000,"high":28000,"change":1,"change_pct":0.1}]})"}});
  auto ticker = h->ticker(sym("BTC", "USDT"));
  ASSERT_TRUE(ticker.ok()) << error_text(ticker);
  EXPECT_EQ(
      h.hub->connection(0).sent,
      (std::vector<std::string>{
          R"({"method":"subscribe","params":{"asset_class":"derivatives","channel":"ticker","symbol":["PF_XBTUSD"]}})",
          R"({"method":"unsubscribe","params":{"asset_class":"derivatives","channel":"ticker","symbol":["PF_XBTUSD"]}})"}));
  EXPECT_EQ(*ticker,
            (Ticker{sym("BTC", "USDT"), dec("27123.123456789012345"), dec("27100.5"), dec("27130"), dec("1234.5"), 0}));
  // Past the end of the Derivatives REST API it still serves.
  *h.now = kraken::kDerivativesApiEndMs;
  EXPECT_TRUE(h->ticker(sym("BTC", "USD")).ok());
  EXPECT_EQ(h.sent(), 0u);
  auto bad = make_kraken_futures();
  bad.hub->responder = answer_subscriptions_with(
      {{"ticker", R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"PF_XBTUSD","last":"n/a"}]})"}});
  EXPECT_NE(error_text(bad->ticker(sym("BTC", "USD"))).find("invalid decimal \"n/a\""), std::string::npos);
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

// Kraken's Unified WebSocket "Book" page: the v2 book channel, whose
// "depth integer One of: 10, 25, 100, 500, 1000 Default: 10" (Spot WebSocket
// v2 "Book"). The book asked for is the least offered that holds it, cut to
// the depth; depth 0 takes the venue's default.
TEST(KrakenOrderBook, FuturesFromTheBookSnapshot) {
  const std::string snapshot = R"({"channel":"book","type":"snapshot","data":[{"symbol":"PF_XBTUSD",
      "bids":[{"price":27000.5,"qty":1.25},{"price":27000,"qty":2}],"asks":[{"price":27001,"qty":3}],
      "checksum":1,"timestamp":"2026-05-30T00:00:00.25Z"}]})";
  struct Row {
    uint32_t depth;
    std::string_view sent_depth;  // "" for none
    size_t bids;
  };
  for (const Row& row : std::vector<Row>{{1, "10", 1},
                                         {0, "", 2},
                                         {10, "10", 2},
                                         {11, "25", 2},
                                         {26, "100", 2},
                                         {500, "500", 2},
                                         {501, "1000", 2},
                                         {5000, "1000", 2}}) {
    auto h = make_kraken_futures();
    h.hub->responder = answer_subscriptions_with({{"book", snapshot}});
    auto book = h->order_book(sym("BTC", "USD"), row.depth);
    ASSERT_TRUE(book.ok()) << error_text(book);
    const std::string depth = row.sent_depth.empty() ? "" : R"("depth":)" + std::string(row.sent_depth) + ",";
    EXPECT_EQ(h.hub->connection(0).sent[0], R"({"method":"subscribe","params":{"asset_class":"derivatives",)"
                                            R"("channel":"book",)" +
                                                depth + R"("symbol":["PF_XBTUSD"]}})")
        << row.depth;
    EXPECT_EQ(book->bids.size(), row.bids) << row.depth;
    EXPECT_EQ(book->bids[0], (BookLevel{dec("27000.5"), dec("1.25")}));
    EXPECT_EQ(book->asks, (std::vector<BookLevel>{{dec("27001"), dec("3")}}));
    EXPECT_EQ(book->symbol, sym("BTC", "USD"));
    EXPECT_EQ(book->timestamp, 1780099200250);
  }
  auto bad = make_kraken_futures();
  bad.hub->responder = answer_subscriptions_with(
      {{"book", R"({"channel":"book","type":"snapshot","data":[{"symbol":"PF_XBTUSD","bids":[]}]})"}});
  EXPECT_EQ(error_text(bad->order_book(sym("BTC", "USD"), 10)), "deserialization error: missing depth levels");
}

}  // namespace
}  // namespace rr
