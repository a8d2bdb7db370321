// KuCoin public streams: tokens, subscriptions, the message parser, polling,
// recovery and keep-alive pings.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "venues/kucoin/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

// The trailing slash matters: the expected connection URLs are this text with
// "?token=...&connectId=..." put straight behind it.
constexpr const char* kSpotServer = "wss://ws-api-spot.kucoin.com/";
constexpr const char* kFuturesServer = "wss://ws-api-futures.kucoin.com/";

// Builds the exact subscribe frame that tests compare byte for byte with what was sent, so member
// order and the quoted id count. The id is the test clock in milliseconds at the moment of
// subscribing. The topic goes in unescaped, so a topic holding quotes or backslashes must be
// written out by hand instead.
std::string sub(int64_t id, std::string_view topic) {
  return R"({"id":")" + std::to_string(id) + R"(","type":"subscribe","topic":")" + std::string(topic) +
         R"(","response":true})";
}

// Wraps a payload in the frame layout with type first and topic second. The data is pasted in as
// raw JSON, so a caller can pass an object, an array or null, but must quote its own strings.
std::string message(std::string_view topic, std::string_view data) {
  return R"({"type":"message","topic":")" + std::string(topic) + R"(","subject":"x","data":)" + std::string(data) + "}";
}

// ---- subscribe -----------------------------------------------------------------

TEST(KuCoinSubscribe, SpotTradesTakeAPublicTokenAndSendTheTemplate) {
  // Public streams must work without keys, so the token request below is expected to be a bare
  // POST with no headers and no body.
  auto h = make_kucoin({.credentials = false});
  h.script->reply(200, kucoin_bullet(kSpotServer, "tok1"));
  ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());
  const HttpRequest& token = h.script->last();
  EXPECT_EQ(token.method, HttpMethod::Post);
  EXPECT_EQ(token.url, "https://api.kucoin.com/api/v1/bullet-public");
  EXPECT_TRUE(token.headers.empty());
  EXPECT_FALSE(token.body.has_value());
  // connectId and the subscribe id both come from the test clock, which stands at 1700000000000
  // until a test advances it.
  EXPECT_EQ(h.hub->urls, Texts{"wss://ws-api-spot.kucoin.com/?token=tok1&connectId=1700000000000"});
  EXPECT_EQ(h.hub->connection(0).sent,
            Texts{R"({"id":"1700000000000","type":"subscribe","topic":"/market/match:BTC-USDT","response":true})"});
}

// Three different topics share one token and one connection: only the first subscribe finds
// nothing open, so only it makes an HTTP request. The clock moves by 1 ms between the calls, which
// gives the frames the ids kNow, kNow + 1 and kNow + 2.
TEST(KuCoinSubscribe, FuturesTopicsOnOneConnection) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, kucoin_bullet(kFuturesServer));
  ASSERT_TRUE(h->subscribe_book(kBtcUsdt).ok());
  h.advance(1);
  ASSERT_TRUE(h->subscribe_trades(kEthUsdt).ok());
  h.advance(1);
  ASSERT_TRUE(h->subscribe_ticker(kBtcUsdt).ok());
  EXPECT_EQ(h.script->requests.size(), 1u);
  EXPECT_EQ(h.script->last().url, "https://api-futures.kucoin.com/api/v1/bullet-public");
  const Texts expected{sub(kNow, "/contractMarket/level2:XBTUSDTM"),
                       sub(kNow + 1, "/contractMarket/execution:ETHUSDTM"),
                       sub(kNow + 2, "/contractMarket/ticker:XBTUSDTM")};
  EXPECT_EQ(h.hub->connection(0).sent, expected);
  // The recorded list holds the very texts that were sent, in order, because a reconnect sends
  // them again as they stand.
  EXPECT_EQ(h->streams().public_stream().subscriptions(), expected);
  // Three subscriptions leave two symbols, since book and ticker both use XBTUSDTM. The map leads
  // from the venue's name back to the caller's symbol, which is how incoming topics are resolved.
  ASSERT_EQ(h->streams().symbols().size(), 2u);
  EXPECT_EQ(h->streams().symbols().entries()[0], (std::pair<std::string, Symbol>{"XBTUSDTM", kBtcUsdt}));
}

// Sending, recording and symbol mapping follow different rules. Each of the three calls sends a
// frame, but the first two are the same text and are recorded once, while the third has a later id
// and is recorded as well. All three name BTC-USDT, so one symbol entry remains.
TEST(KuCoinSubscribe, RepeatsAreRecordedOncePerTextAndSymbolsOncePerName) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet());
  ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());
  ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());  // same millisecond, same text
  h.advance(1);
  // Lower-case input ends in the same venue name, so it must not add a second symbol entry.
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("btc", "usdt")).ok());
  EXPECT_EQ(h.hub->connection(0).sent.size(), 3u);
  EXPECT_EQ(h->streams().public_stream().subscriptions(),
            (Texts{sub(kNow, "/market/match:BTC-USDT"), sub(kNow + 1, "/market/match:BTC-USDT")}));
  EXPECT_EQ(h->streams().symbols().size(), 1u);
}

// A symbol can hold characters that would end the JSON string early or add members to the frame.
// Here the base is B"TC and the quote US\DT, and each special character must arrive with a
// backslash before it.
TEST(KuCoinSubscribe, CallerTextInTheTopicIsEscaped) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet());
  ASSERT_TRUE(h->subscribe_ticker(Symbol{"B\"TC", "US\\DT"}).ok());
  EXPECT_EQ(
      h.hub->connection(0).sent,
      Texts{R"({"id":"1700000000000","type":"subscribe","topic":"/market/ticker:B\"TC-US\\DT","response":true})"});
}

// Goes through the failures in the order a subscribe meets them: no connector, a market that is
// refused, a token reply that cannot be used, and a refused connection. The first two must stop
// before any HTTP request is made.
TEST(KuCoinSubscribe, FailuresOpenAndRecordNothing) {
  auto none = make_kucoin({.connector = false});
  EXPECT_EQ(error_text(none->subscribe_trades(kBtcUsdt)), "not connected");
  EXPECT_TRUE(none.script->requests.empty());

  auto inverse = make_kucoin({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(error_text(inverse->subscribe_book(kBtcUsdt)), kucoin_routing_refusal("coin-margined (inverse) futures"));
  EXPECT_TRUE(inverse.script->requests.empty());

  // Each reply arrives with HTTP status 200, so the error must come from the body. A missing
  // server list counts the same as an empty one. The token is checked before the servers: with
  // both wanting, the missing token is what gets reported.
  struct Case {
    std::string reply;
    std::string error;
  } cases[] = {
      // The token would travel in the clear.
      {kucoin_bullet("ws://ws-api-spot.kucoin.com/"),
       "exchange error (code unsupported): KuCoin: the stream server is not a wss:// URL; its token would travel in "
       "the clear"},
      {kucoin_bullet("https://ws-api-spot.kucoin.com/"),
       "exchange error (code unsupported): KuCoin: the stream server is not a wss:// URL; its token would travel in "
       "the clear"},
      {kucoin_ok(R"({"token":"t","instanceServers":[]})"), "not found: bullet-public returned no instance server"},
      {kucoin_ok(R"({"token":"t"})"), "not found: bullet-public returned no instance server"},
      {kucoin_ok(R"({"instanceServers":[]})"), "deserialization error: missing field `token`"},
      {R"({"code":"429000","msg":"slow"})", "rate limited"},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin();
    h.script->reply(200, c.reply);
    EXPECT_EQ(error_text(h->subscribe_trades(kBtcUsdt)), c.error);
    // One request means that a failed subscribe is not retried by itself. The empty lists after it
    // show that nothing was recorded, so a later reconnect cannot replay a subscription the caller
    // was told had failed.
    EXPECT_EQ(h.script->requests.size(), 1u);
    EXPECT_TRUE(h.hub->urls.empty());
    EXPECT_TRUE(h->streams().public_stream().subscriptions().empty());
    EXPECT_EQ(h->streams().symbols().size(), 0u);
  }

  // Here the token is good and the failure comes one step later, when the socket is opened.
  auto refused = make_kucoin();
  refused.script->reply(200, kucoin_bullet());
  refused.hub->fail_connect(1);
  EXPECT_EQ(error_text(refused->subscribe_trades(kBtcUsdt)), "network error: fake connector: connect refused");
  EXPECT_FALSE(refused->streams().public_stream().connected());
}

// The subscribe call itself finds the connection closed, without a poll in between. It asks for a
// second token, opens a new connection and sends the earlier subscription before the new one.
TEST(KuCoinSubscribe, AnEndedConnectionIsReplacedWithAFreshTokenAndReplayed) {
  auto h = make_kucoin();
  // Scripted replies are used up in order, so t1 serves the first connection and t2 can only
  // appear if a new token was requested.
  h.script->reply(200, kucoin_bullet(kSpotServer, "t1")).reply(200, kucoin_bullet(kSpotServer, "t2"));
  ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());
  h.hub->connection(0).set_open(false);
  h.advance(1);
  ASSERT_TRUE(h->subscribe_book(kEthUsdt).ok());
  EXPECT_EQ(h.hub->urls[1], "wss://ws-api-spot.kucoin.com/?token=t2&connectId=1700000000001");
  // The replayed frame keeps its first id, kNow, although it is sent 1 ms later; only the new
  // subscription carries kNow + 1.
  EXPECT_EQ(h.hub->connection(1).sent,
            (Texts{sub(kNow, "/market/match:BTC-USDT"), sub(kNow + 1, "/market/level2:ETH-USDT")}));
  // The next poll tells the gap once, and the old connection is let go.
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(h.hub->connection(0).dropped);
}

// ---- the parser ----------------------------------------------------------------

struct Parsed {
  // Three outcomes are possible: an event, an error text, or neither. Neither means that the
  // message was understood as one to ignore, so tests must check both members to tell it from a
  // failure.
  std::optional<Event> event;
  std::string error;
};

// Every call starts with a fresh symbol map holding just these two names. Topics for other symbols
// therefore take the fallback that reads the symbol from the topic text.
Parsed parse(std::string_view text) {
  toolkit::StreamSymbols symbols;
  symbols.remember("XBTUSDTM", kBtcUsdt);
  symbols.remember("BTC-USDT", kBtcUsdt);
  auto parsed = kucoin::parse_stream_message(text, symbols);
  if (!parsed.ok()) return {std::nullopt, parsed.error().to_string()};
  return {std::move(*parsed), ""};
}

template <class T>
T event_of(std::string_view text) {
  Parsed p = parse(text);
  EXPECT_EQ(p.error, "") << text;
  EXPECT_TRUE(p.event.has_value()) << text;
  // The function returns a value, so it cannot use the ASSERT macros, which return void. It
  // records a failure and hands back an empty T instead, which also keeps std::get from throwing
  // on the wrong alternative.
  if (!p.event || !std::holds_alternative<T>(*p.event)) {
    ADD_FAILURE() << "another event: " << text;
    return T{};
  }
  return std::get<T>(*p.event);
}

TEST(KuCoinParser, SpotTradesTickersAndBookChanges) {
  // A spot trade's time stays in nanoseconds, exactly as the text gives it; the futures trade in
  // the next test is cut to milliseconds.
  EXPECT_EQ(event_of<TradePrint>(message("/market/match:BTC-USDT",
                                         R"({"sequence":"1","symbol":"BTC-USDT","side":"sell","price":"30000.5",
                                            "size":"0.25","tradeId":"t","time":"1700000000123456789"})")),
            (TradePrint{kBtcUsdt, dec("30000.5"), dec("0.25"), Side::Sell, 1700000000123456789}));
  // The expected values stand in the order last price, bid, ask, size, time, while the message
  // gives the ask before the bid, so a swap of the two would show here.
  EXPECT_EQ(
      event_of<Ticker>(message("/market/ticker:ETH-BTC",
                               R"({"sequence":"15","price":"0.05","size":"0.011","bestAsk":"0.051","bestAskSize":"1",
                                        "bestBid":"0.049","bestBidSize":"2","time":1704873323416})")),
      (Ticker{Symbol::make("ETH", "BTC"), dec("0.05"), dec("0.049"), dec("0.051"), dec("0.011"), 1704873323416}));
  // The venue's Ticker page (kucoin.com/docs-new/3470063w0) lists "time", "The matching time of the latest
  // transaction", and its example sends it as "Time": 1704873323416.
  EXPECT_EQ(event_of<Ticker>(message("/market/ticker:ETH-BTC", R"({"price":"0.05","Time":1704873323416})")).timestamp,
            1704873323416);
  // Bids come before asks in the result, the reverse of the message. The third value of each level
  // is dropped, and the level with size 0 is passed on rather than filtered out.
  EXPECT_EQ(event_of<BookDelta>(
                message("/market/level2:BTC-USDT",
                        R"({"changes":{"asks":[["18906","0.00331","14103845"],["18907.3","0.58751503","14103844"]],
                                           "bids":[["18891.9","0","14103847"]]},"sequenceEnd":14103847,
                                           "sequenceStart":14103844,"symbol":"BTC-USDT","time":1663747970273})")),
            (BookDelta{kBtcUsdt,
                       14103844,
                       14103847,
                       {{dec("18891.9"), dec("0")}},
                       {{dec("18906"), dec("0.00331")}, {dec("18907.3"), dec("0.58751503")}},
                       1663747970273}));
  // Sequence numbers may also come as text. "17" reads as 17, but a leading plus sign is not
  // accepted, so "+16" gives 0 without failing the message. The absent time gives 0 too.
  EXPECT_EQ(event_of<BookDelta>(message("/market/level2:BTC-USDT",
                                        R"({"changes":{"asks":[["1","2","3"]],"bids":[]},"sequenceEnd":"17",
                                           "sequenceStart":"+16"})")),
            (BookDelta{kBtcUsdt, 0, 17, {}, {{dec("1"), dec("2")}}, 0}));
}

TEST(KuCoinParser, FuturesTradesTickersAndBookChanges) {
  // Futures times arrive in nanoseconds and are divided by a million: 1700000000123456789 becomes
  // 1700000000123. The size is a plain JSON number here, while the price is a string.
  EXPECT_EQ(event_of<TradePrint>(message("/contractMarket/execution:XBTUSDTM",
                                         R"({"symbol":"XBTUSDTM","sequence":36,"side":"buy","size":12,"price":"50000.5",
                                            "ts":1700000000123456789})")),
            (TradePrint{kBtcUsdt, dec("50000.5"), dec("12"), Side::Buy, 1700000000123}));
  // A JSON number reads from its own digits, past what a binary float holds.
  EXPECT_EQ(event_of<TradePrint>(message("/contractMarket/execution:XBTUSDTM",
                                         R"({"side":"sell","size":1.2345678901234567891,"price":"1"})"))
                .quantity,
            dec("1.2345678901234567891"));
  // This message has no size, so the ticker carries a default Decimal in that place instead of
  // failing.
  EXPECT_EQ(event_of<Ticker>(message("/contractMarket/ticker:XBTUSDTM",
                                     R"({"symbol":"XBTUSDTM","price":"50000","bestBidPrice":"49999.5",
                                        "bestAskPrice":"50000.5","ts":1700000000123456789})")),
            (Ticker{kBtcUsdt, dec("50000"), dec("49999.5"), dec("50000.5"), Decimal(), 1700000000123}));
  // A futures book change is one text of price, side and size. "50000,sell,10" becomes one ask of
  // 10 at 50000, and the single sequence number serves as both first and last update id.
  EXPECT_EQ(event_of<BookDelta>(message("/contractMarket/level2:XBTUSDTM",
                                        R"({"sequence":42,"change":"50000,sell,10","timestamp":1551770400000})")),
            (BookDelta{kBtcUsdt, 42, 42, {}, {{dec("50000"), dec("10")}}, 1551770400000}));
  // A negative sequence counts by its magnitude, so -7 gives 7. Blanks around the parts are
  // trimmed, and anything after the third part is ignored.
  EXPECT_EQ(event_of<BookDelta>(
                message("/contractMarket/level2:XBTUSDTM", R"({"sequence":-7,"change":" 49999.5 , buy , 3 ,x"})")),
            (BookDelta{kBtcUsdt, 7, 7, {{dec("49999.5"), dec("3")}}, {}, 0}));
  // Blanks beyond ASCII (no-break spaces, a line separator) are trimmed too.
  EXPECT_EQ(event_of<BookDelta>(message("/contractMarket/level2:XBTUSDTM",
                                        R"({"sequence":3,"change":"\u00a02\u2028,\u00a0sell\u2028,\u00a04"})")),
            (BookDelta{kBtcUsdt, 3, 3, {}, {{dec("2"), dec("4")}}, 0}));
  // The most negative sequence has a magnitude too.
  EXPECT_EQ(event_of<BookDelta>(
                message("/contractMarket/level2:XBTUSDTM", R"({"sequence":-9223372036854775808,"change":"1,buy,1"})"))
                .final_update_id,
            uint64_t{1} << 63);
}

// Each topic's time, absent, given, and given in another form: 0 says only
// that the venue gave none, so a time that cannot be read fails the message.
// The forms are those read above: a spot trade's "time" a text of
// nanoseconds, the spot ticker's "time" (or "Time", as the Ticker page's
// example sends it) and book's "time" milliseconds, the futures trade's and
// ticker's "ts" nanoseconds, the futures book's "timestamp" milliseconds.
TEST(KuCoinParser, TimesAreKeptOrFailTheMessage) {
  struct Case {
    std::string topic;
    std::string time;      // members written into the data, "" for none
    // Compared as a prefix, so an error may go on with further detail. For timestamps the prefix
    // "0" still matches only zero, as no other non-negative number is printed with a leading 0.
    std::string expected;  // the event's timestamp, or the error text's start
  };
  const std::string spot_trade = "/market/match:BTC-USDT", spot_ticker = "/market/ticker:BTC-USDT",
                    spot_book = "/market/level2:BTC-USDT", futures_trade = "/contractMarket/execution:XBTUSDTM",
                    futures_ticker = "/contractMarket/ticker:XBTUSDTM",
                    futures_book = "/contractMarket/level2:XBTUSDTM";
  const std::string wrong_type = "deserialization error: invalid type: ";
  // The spot trade alone wants its time as a string and refuses an integer; the other five topics
  // want an integer and refuse strings, fractions, arrays and objects. A null time on a spot trade
  // counts as absent.
  const std::vector<Case> cases{
      {spot_trade, "", "0"},
      {spot_trade, R"("time":null)", "0"},
      {spot_trade, R"("time":"1700000000123456789")", "1700000000123456789"},
      {spot_trade, R"("time":"abc")", R"(deserialization error: bad time "abc")"},
      {spot_trade, R"("time":"1.5")", R"(deserialization error: bad time "1.5")"},
      {spot_trade, R"("time":1700000000123)", wrong_type + "integer `1700000000123`, expected a string"},
      {spot_ticker, "", "0"},
      {spot_ticker, R"("time":1704873323416)", "1704873323416"},
      {spot_ticker, R"("Time":1704873323416)", "1704873323416"},
      {spot_ticker, R"("time":"abc")", wrong_type + R"(string "abc", expected i64)"},
      {spot_ticker, R"("Time":"1704873323416")", wrong_type + R"(string "1704873323416", expected i64)"},
      {spot_ticker, R"("time":{"ms":1})", wrong_type + "map, expected i64"},
      {spot_book, "", "0"},
      {spot_book, R"("time":1663747970273)", "1663747970273"},
      {spot_book, R"("time":1663747970273.5)", wrong_type + "floating point `1663747970273.5`, expected i64"},
      {futures_trade, "", "0"},
      {futures_trade, R"("ts":1700000000123456789)", "1700000000123"},
      {futures_trade, R"("ts":"1700000000123456789")", wrong_type + R"(string "1700000000123456789", expected i64)"},
      {futures_ticker, "", "0"},
      {futures_ticker, R"("ts":1700000000123456789)", "1700000000123"},
      {futures_ticker, R"("ts":[1])", wrong_type + "sequence, expected i64"},
      {futures_book, "", "0"},
      {futures_book, R"("timestamp":1551770400000)", "1551770400000"},
      {futures_book, R"("timestamp":"x")", wrong_type + R"(string "x", expected i64)"},
  };
  for (const Case& c : cases) {
    // One payload satisfies the spot trade, both tickers, the futures trade and the spot book at
    // once, since members a topic does not use are ignored. Its closing brace is left off so that
    // the time member can be added before it.
    std::string data = c.topic == futures_book
                           ? R"({"sequence":1,"change":"1,buy,1")"
                           : R"({"side":"buy","price":"1","size":"1","changes":{"asks":[],"bids":[]})";
    if (!c.time.empty()) data += "," + c.time;
    const std::string text = message(c.topic, data + "}");
    Parsed p = parse(text);
    std::string outcome = p.error;
    if (p.event) {
      std::visit(
          [&](const auto& event) {
            // The requires check lets the visitor compile for event types without a timestamp. For
            // those, as for a message that yields nothing, the outcome stays empty and matches no
            // case, so the test fails.
            if constexpr (requires { event.timestamp; }) outcome = std::to_string(event.timestamp);
          },
          *p.event);
    }
    EXPECT_TRUE(outcome.starts_with(c.expected)) << text << ": " << outcome;
  }
}

// A frame in the venue's usual form is told by its leading bytes; one whose
// type and topic come otherwise (later, twice, escaped, spaced) reads as
// its members say, and a frame that breaks after them fails alike.
TEST(KuCoinParser, TheTypeAndTopicReadAlikeInAnyForm) {
  const std::string topic = R"("topic":"/contractMarket/level2:XBTUSDTM")";
  const std::string data = R"("data":{"sequence":5,"change":"2,buy,3"})";
  // The well-formed variants below differ in spacing, order, repetition or escapes but must give
  // this same change: a bid of 3 at 2, with sequence 5 as both ids.
  const BookDelta level{kBtcUsdt, 5, 5, {{dec("2"), dec("3")}}, {}, 0};
  struct Case {
    std::string text;
    std::optional<BookDelta> event;
    std::string error;
  };
  const std::vector<Case> cases{
      {R"({"type":"message",)" + topic + "," + data + "}", level, ""},
      {R"({ "type":"message",)" + topic + "," + data + "}", level, ""},
      {R"({"type": "message",)" + topic + "," + data + "}", level, ""},
      {"{" + topic + R"(,"type":"message",)" + data + "}", level, ""},
      {"{" + topic + "," + data + R"(,"type":"message"})", level, ""},
      {R"({"type":"message","type":"ack",)" + topic + "," + data + "}", level, ""},
      {R"({"type":"ack","type":"message",)" + topic + "," + data + "}", std::nullopt, ""},
      {R"({"type":"message","topic":"/contractMarket/level2:XBT\u0055SDTM",)" + data + "}", level, ""},
      {R"({"type":"message",)" + topic + "," + topic + "," + data + "}", level, ""},
      {R"({"type":"message","topic":"/contractMarket/level2:XBTUSDTM\u00e9",)" + data + "}",
       BookDelta{Symbol::make("XBTUSDTM\xC3\xA9", ""), 5, 5, {{dec("2"), dec("3")}}, {}, 0}, ""},
      {R"({"type":"message",)" + topic + "," + data, level, ""},
      {R"({"type":"message",)" + topic + "," + data + "} x", std::nullopt,
       "deserialization error: trailing characters at line 1 column 103"},
      {R"({"type":"message",)" + topic + R"(,"data":{"sequence":5,"change":"2,buy,3",}})", std::nullopt,
       "deserialization error: trailing comma at line 1 column 101"},
      {R"({"type":"message","topic":"/contractMarket/level2:XBTUSDTM)", std::nullopt,
       "deserialization error: EOF while parsing a string at line 1 column 59"},
      {R"({"type":"message","topic":"/market/unknown:XBTUSDTM","data":{)", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = parse(c.text);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.event.has_value(), c.event.has_value());
    // Presence was compared just above without stopping the loop, so this guard keeps a mismatch
    // from dereferencing an empty optional.
    if (p.event && c.event) {
      EXPECT_EQ(std::get<BookDelta>(*p.event), *c.event);
    }
  }
}

// Separates messages that are quietly ignored from those that must fail. Another type, a topic
// that is missing, unknown or not a string, and a top-level array yield nothing. A trade, ticker
// or spot book that lacks a required member or holds a bad number fails.
TEST(KuCoinParser, WhatYieldsNothingAndWhatFails) {
  // The same kind of fault is treated differently by topic. A futures change with an unknown side,
  // too few parts or a bad price yields nothing, whereas a bad price in a spot book or an unknown
  // side in a trade is an error. Sides are case-sensitive, so "BUY" fails, and a spot book needs
  // both bids and asks. The size 1.5e400 is out of range, reported at the number's first digit.
  struct Case {
    std::string text;
    const char* error;  // "" yields nothing
  } cases[] = {
      {R"({"type":"ack","topic":"/market/match:BTC-USDT","data":{"price":"1","size":"1","side":"buy"}})", ""},
      {R"({"id":"1","type":"welcome"})", ""},
      {R"({"type":"message","data":{}})", ""},
      {R"({"type":"message","topic":7})", ""},
      {R"({"type":"message","topic":"/market/unknown:BTC-USDT","data":{}})", ""},
      {message("/contractMarket/level2:XBTUSDTM", R"({"sequence":1,"change":"50000,hold,10"})"), ""},
      {message("/contractMarket/level2:XBTUSDTM", R"({"sequence":1,"change":"50000,sell"})"), ""},
      {message("/contractMarket/level2:XBTUSDTM", R"({"sequence":1,"change":"x,sell,1"})"), ""},
      {message("/contractMarket/level2:XBTUSDTM", "null"), ""},
      {message("/contractAccount/wallet", R"({"orderMargin":5923,"currency":"USDT","timestamp":1})"), ""},
      {"not json", "deserialization error: expected value at line 1 column 1"},
      {R"(["message","/market/match:BTC-USDT",{"price":"1","size":"1","side":"buy"}])", ""},
      {message("/market/match:BTC-USDT", R"({"size":"1","side":"buy"})"),
       "deserialization error: missing string field \"price\""},
      {message("/market/match:BTC-USDT", R"({"price":"1","size":"1","side":"BUY"})"),
       "deserialization error: unknown side \"BUY\""},
      // A `data` that is no object has none of the members.
      {message("/market/match:BTC-USDT", R"(["1","1","buy"])"),
       "deserialization error: missing string field \"price\""},
      {message("/market/level2:BTC-USDT", R"({"sequenceEnd":1})"), "deserialization error: missing depth levels"},
      {message("/market/level2:BTC-USDT", R"({"changes":{"bids":[]}})"), "deserialization error: missing depth levels"},
      {message("/market/level2:BTC-USDT", R"({"changes":{"bids":[["1","x"]],"asks":[]}})"),
       "deserialization error: invalid decimal \"x\": Invalid decimal: unknown character"},
      {message("/market/ticker:BTC-USDT", R"({"price":"1","bestBid":"junk"})"),
       "deserialization error: invalid decimal \"junk\": Invalid decimal: unknown character"},
      {message("/contractMarket/execution:XBTUSDTM", R"({"price":"1","size":1.5e400,"side":"buy"})"),
       "deserialization error: number out of range at line 1 column 105"},
      {message("/contractMarket/execution:XBTUSDTM", R"({"price":"1","side":"buy"})"),
       "deserialization error: missing amount field \"size\""},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.event.has_value()) << c.text;
    EXPECT_EQ(p.error, c.error) << c.text;
  }
}

// The map filled by subscribing is asked first. When the name is not in it, the topic is split at
// its dash: ETH-BTC gives ETH and BTC, while FOO and ETHUSDTM have no dash and become the base
// with an empty quote.
TEST(KuCoinParser, SymbolsComeFromTheSubscriptionsElseTheTopic) {
  const std::string data = R"({"price":"1"})";
  EXPECT_EQ(event_of<Ticker>(message("/market/ticker:ETH-BTC", data)).symbol, Symbol::make("ETH", "BTC"));
  EXPECT_EQ(event_of<Ticker>(message("/market/ticker:FOO", data)).symbol, Symbol::make("FOO", ""));
  // The futures form is not split back on the public stream.
  EXPECT_EQ(event_of<Ticker>(message("/contractMarket/ticker:ETHUSDTM", data)).symbol, Symbol::make("ETHUSDTM", ""));
  // Resolved only because parse() put XBTUSDTM into the map; the topic text alone would give
  // XBTUSDTM with an empty quote.
  EXPECT_EQ(event_of<Ticker>(message("/contractMarket/ticker:XBTUSDTM", data)).symbol, kBtcUsdt);
}

// ---- polling ---------------------------------------------------------------------

TEST(KuCoinPoll, NothingOpenedMeansNothingHappens) {
  // Polling must not open a stream by itself: without a subscription there is neither a token
  // request nor a connection.
  auto h = make_kucoin();
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_TRUE(h.script->requests.empty());
  EXPECT_TRUE(h.hub->urls.empty());
}

// A frame that fails to parse costs only itself. The connection stays up and no error or
// disconnect event reaches the caller.
TEST(KuCoinPoll, ABadFrameBetweenTwoGoodOnesIsSkipped) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet());
  ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());
  auto& connection = h.hub->connection(0);
  connection.push_text(R"({"id":"1","type":"welcome"})");
  connection.push_text(message("/market/match:BTC-USDT", R"({"price":"1","size":"2","side":"buy"})"));
  connection.push_text("{broken");
  connection.push_text(message("/market/match:BTC-USDT", R"({"price":"3","size":"4","side":"sell"})"));
  // One poll takes all four waiting frames: the welcome yields nothing, the broken one is skipped,
  // and the two trades come out in order. The second poll below finds the queue empty.
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(kinds(events), (Kinds{EventKind::Trade, EventKind::Trade}));
  EXPECT_EQ(std::get<TradePrint>(events[1]).price, dec("3"));
  EXPECT_TRUE(h->poll_events().empty());
}

// Follows a reconnect whose first token request fails. The clock stands at kNow + 1 when the drop
// is noticed, so the retry is due at kNow + 1001, and each step checks one side of that limit.
TEST(KuCoinPoll, ADroppedPublicStreamComesBackWithAFreshTokenAndEverySubscription) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, kucoin_bullet(kFuturesServer, "t1"));
  ASSERT_TRUE(h->subscribe_book(kBtcUsdt).ok());
  ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());
  // Queued ahead of the end of the stream, so the change must be delivered before the Disconnected
  // event and not be lost with the connection.
  h.hub->connection(0).push_text(message("/contractMarket/level2:XBTUSDTM", R"({"sequence":1,"change":"1,buy,1"})"));
  h.hub->connection(0).push_end();
  // The first reconnect attempt gets the timeout and the second gets token t2.
  h.script->fail(ExchangeError::timeout()).reply(200, kucoin_bullet(kFuturesServer, "t2"));
  h.advance(1);
  // The token is asked for off the polling thread, and fails: the stream
  // stays down, tried again after a second.
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::BookDelta, EventKind::Disconnected}));
  // Waits for the background request to finish, so that the next poll surely sees its failure.
  // Without this the result would depend on thread timing.
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h->poll_events().empty());
  // Still the first connection: with no token, no socket is opened.
  EXPECT_EQ(h.hub->connect_calls(), 1u);
  // Brings the clock to kNow + 1000, one millisecond short of the retry. The request count stays
  // at two: the first token and the failed one.
  h.advance(999);
  EXPECT_TRUE(h->poll_events().empty());
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.script->requests.size(), 2u);
  // Holding the reply keeps the third request unanswered, so the poll that starts it must come
  // back empty instead of waiting for it.
  h.script->hold();
  h.advance(1);
  EXPECT_TRUE(h->poll_events().empty());  // the token is on its way
  ASSERT_TRUE(h.script->await_received(3));
  h.script->release();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Reconnected});
  EXPECT_EQ(h.script->requests[2].url, "https://api-futures.kucoin.com/api/v1/bullet-public");
  // connectId carries the time of the successful attempt, kNow + 1001, while the replayed frames
  // below keep their first id, kNow.
  EXPECT_EQ(h.hub->urls[1], "wss://ws-api-futures.kucoin.com/?token=t2&connectId=1700000001001");
  EXPECT_EQ(h.hub->connection(1).sent,
            (Texts{sub(kNow, "/contractMarket/level2:XBTUSDTM"), sub(kNow, "/contractMarket/execution:XBTUSDTM")}));
}

// Walks the clock over the 18000 ms interval given with the token. Pings are due 18000 and 36000
// ms after the start, and the connection is given up at 54000, each checked one millisecond early
// and then on time.
TEST(KuCoinPoll, OpenConnectionsArePingedAtTheTokensInterval) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet(kSpotServer, "tok", 18000));
  ASSERT_TRUE(h->subscribe_ticker(kBtcUsdt).ok());
  h.advance(17999);
  EXPECT_TRUE(h->poll_events().empty());
  // The one frame sent so far is the subscription; no ping has gone out yet.
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);
  h.advance(1);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"id":"1700000018000","type":"ping"})");
  // A pong is no event, and keeps the connection alive.
  h.hub->connection(0).push_text(R"({"id":"1700000018000","type":"pong"})");
  // This poll takes in the pong at 18000 ms. The limit of twice the interval runs from here, which
  // puts the drop at 18000 + 36000 = 54000.
  EXPECT_TRUE(h->poll_events().empty());
  h.advance(17999);
  (void)h->poll_events();
  // The subscription and the first ping; the second ping is due one millisecond later.
  EXPECT_EQ(h.hub->connection(0).sent.size(), 2u);
  h.advance(1);
  (void)h->poll_events();
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"id":"1700000036000","type":"ping"})");
  // No pong for twice the interval: the connection is dropped and reopened.
  h.script->reply(200, kucoin_bullet(kSpotServer, "tok2", 18000));
  // Reaches 53999 ms, where the second ping is unanswered but the connection must still be kept.
  h.advance(17999);
  EXPECT_TRUE(h->poll_events().empty());
  // With the token held back, the drop and the return fall into separate polls. Otherwise a quick
  // reply could change which events this poll returns.
  h.script->hold();
  h.advance(1);
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Disconnected}));
  EXPECT_TRUE(h.hub->connection(0).stopped);
  ASSERT_TRUE(h.script->await_received(2));
  h.script->release();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Reconnected}));
  EXPECT_EQ(h.hub->urls.back(), "wss://ws-api-spot.kucoin.com/?token=tok2&connectId=1700000054000");
}

// A public reconnect whose token request hangs holds no poll; the stream is
// back once the token came, every subscription sent again.
TEST(KuCoinPoll, APublicReconnectWaitsForItsTokenOffThePollingThread) {
  using Clock = std::chrono::steady_clock;
  auto h = make_kucoin();
  h.script->reply(200, kucoin_bullet(kSpotServer, "t1"));
  ASSERT_TRUE(h->subscribe_trades(kBtcUsdt).ok());
  // Must come before the stream ends, so that the token request started by the next poll hangs
  // until released.
  h.script->hold();
  h.script->reply(200, kucoin_bullet(kSpotServer, "t2"));
  h.hub->connection(0).push_ping();  // the connection proved itself: reopened at once
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Disconnected}));
  ASSERT_TRUE(h.script->await_received(2));
  // Ten seconds pass on the test clock while the request hangs. The limit of 100 ms is measured on
  // the real clock, since the test clock would not show a blocked poll.
  for (int i = 0; i < 10; ++i) {
    h.advance(1000);
    const auto start = Clock::now();
    EXPECT_TRUE(h->poll_events().empty());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  }
  // A subscription meanwhile waits with the others for the connection.
  ASSERT_TRUE(h->subscribe_book(kEthUsdt).ok());
  EXPECT_EQ(h.hub->connect_calls(), 1u);
  h.script->release();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Reconnected}));
  // The connectId shows the clock when the socket was opened, kNow + 10000, not when the token was
  // requested.
  EXPECT_EQ(h.hub->urls[1], "wss://ws-api-spot.kucoin.com/?token=t2&connectId=1700000010000");
  EXPECT_EQ(h.hub->connection(1).sent,
            (Texts{sub(kNow, "/market/match:BTC-USDT"), sub(kNow + 10000, "/market/level2:ETH-USDT")}));
  // One token for the first connection and one for the second: neither the ten polls nor the added
  // subscription asked again.
  EXPECT_EQ(h.script->requests.size(), 2u);
}

}  // namespace
}  // namespace rr
