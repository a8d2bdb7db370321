// Bybit public streams, the stream parser, the private stream and the
// adapter seen through each venue interface.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "rr/fault.hpp"
#include "rr/log.hpp"
#include "support/log_capture.hpp"
#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;
using Kinds = std::vector<EventKind>;

constexpr const char* kSpotPublic = "wss://stream.bybit.com/v5/public/spot";
constexpr const char* kLinearPublic = "wss://stream.bybit.com/v5/public/linear";
constexpr const char* kPrivate = "wss://stream.bybit.com/v5/private";
// A trade message with one element, so each copy a test pushes adds exactly one Trade event to the
// poll's result. The tests that compare event kinds count on that.
constexpr const char* kTrade =
    R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT","p":"1","v":"1","S":"Buy","T":1}]})";

using Options = fixtures::BybitOptions;

// With default options the adapter is a spot one on the main venue with a fake connector. The
// tests override just the option they are about.
BybitHarness make(const Options& o = {}) { return make_bybit(o); }

// The topic is pasted in unescaped, so this helper suits only topics without quotes or
// backslashes. The escaping test writes its expected text by hand for that reason.
std::string sub(std::string_view topic) { return R"({"op":"subscribe","args":[")" + std::string(topic) + R"("]})"; }

const Symbol kBtc = Symbol::make("BTC", "USDT");

// ---- subscribe -----------------------------------------------------------------

// The venue's answer to a subscription: no event, but proof the connection works.
const std::string kSubscribed = R"({"success":true,"ret_msg":"","op":"subscribe"})";

// Both calls must reuse one socket: the hub logs a URL per connection opened, so a second one
// would show up as a second entry in urls.
TEST(BybitStreamSubscribe, LinearBookThenTradesShareOneConnectionAndOneSymbol) {
  auto h = make({.market = MarketKind::UsdMFutures});
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  EXPECT_EQ(h.hub->urls, Texts{kLinearPublic});
  const Texts expected{sub("orderbook.50.BTCUSDT"), sub("publicTrade.BTCUSDT")};
  EXPECT_EQ(h.hub->connection(0).sent, expected);
  // The public stream records the full text of the messages it sent, not the bare topics, which is
  // why one list serves for both checks.
  EXPECT_EQ(h->streams().public_stream().subscriptions(), expected);
  // The symbol table is keyed by the venue's text. The trades call finds BTCUSDT already entered
  // by the book call and adds no second entry.
  ASSERT_EQ(h->streams().symbols().size(), 1u);
  EXPECT_EQ(h->streams().symbols().entries()[0].first, "BTCUSDT");
  EXPECT_EQ(h->streams().symbols().entries()[0].second, kBtc);
  // Subscribing is pure stream traffic; no HTTP request may be spent on it.
  EXPECT_TRUE(h.script->requests.empty());
}

TEST(BybitStreamSubscribe, SpotTestnetTickerTopicAndUrl) {
  // Only testnet is set, so the market stays spot. That changes the host but not the path, and the
  // lower-case pair must still come out as ETHBTC in the topic.
  auto h = make({.testnet = true});
  ASSERT_TRUE(h->subscribe_ticker(Symbol::make("eth", "btc")).ok());
  EXPECT_EQ(h.hub->urls, Texts{"wss://stream-testnet.bybit.com/v5/public/spot"});
  EXPECT_EQ(h.hub->connection(0).sent, Texts{sub("tickers.ETHBTC")});
}

TEST(BybitStreamSubscribe, CallerTextInATopicIsEscaped) {
  auto h = make();
  // The symbol is built with braces so that the odd characters reach the adapter as they are. The
  // base is B"TC and the quote is US\DT; in the JSON text the quote gains a backslash and the
  // backslash is doubled. Without that, caller text could end the string early and change the
  // message.
  ASSERT_TRUE(h->subscribe_trades(Symbol{"B\"TC", "US\\DT"}).ok());
  EXPECT_EQ(h.hub->connection(0).sent, Texts{R"({"op":"subscribe","args":["publicTrade.B\"TCUS\\DT"]})"});
}

TEST(BybitStreamSubscribe, SameTickerTwiceIsSentTwiceRecordedOnceAndReplayedOnce) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  // The second call goes out again on the wire, but the record is a set in effect: the same text
  // is held once, so a reconnection sends it once.
  EXPECT_EQ(h.hub->connection(0).sent, (Texts{sub("tickers.BTCUSDT"), sub("tickers.BTCUSDT")}));
  EXPECT_EQ(h->streams().public_stream().subscriptions(), Texts{sub("tickers.BTCUSDT")});
  h.hub->connection(0).push_text(kSubscribed);
  h.hub->connection(0).push_end();
  // One poll does the whole recovery: it drains the inbox, meets the end, reports the gap, opens a
  // new connection and replays the record on it.
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(h.hub->urls, (Texts{kSpotPublic, kSpotPublic}));
  EXPECT_EQ(h.hub->connection(1).sent, Texts{sub("tickers.BTCUSDT")});
}

TEST(BybitStreamSubscribe, RefusalsAndFailuresRecordNothing) {
  {
    SCOPED_TRACE("no connector");
    auto h = make({.connector = false});
    // The three subscribe methods share one signature, so a list of member pointers runs the same
    // check over all of them. Dereferencing h.adapter first is needed because .* works on an
    // object.
    for (auto call : {&bybit::Bybit::subscribe_trades, &bybit::Bybit::subscribe_book, &bybit::Bybit::subscribe_ticker})
      EXPECT_EQ(error_text(((*h.adapter).*call)(kBtc)), "not connected");
    EXPECT_TRUE(h->streams().public_stream().subscriptions().empty());
    EXPECT_EQ(h->streams().symbols().size(), 0u);
    EXPECT_TRUE(h->poll_events().empty());
  }
  {
    SCOPED_TRACE("coin-margined");
    auto h = make({.market = MarketKind::CoinMFutures});
    for (auto call : {&bybit::Bybit::subscribe_trades, &bybit::Bybit::subscribe_book, &bybit::Bybit::subscribe_ticker})
      EXPECT_EQ(error_text(((*h.adapter).*call)(kBtc)), kBybitCoinMRefusal);
    // The refusal comes before any connection attempt, so a market the adapter does not stream
    // costs no socket.
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    SCOPED_TRACE("connect fails, then the next call connects");
    auto h = make();
    // The argument is the 1-based number of the connect call that fails. The connection index
    // counts successful connections instead, so the second call here gives connection(0).
    h.hub->fail_connect(1);
    EXPECT_EQ(error_text(h->subscribe_trades(kBtc)), "network error: fake connector: connect refused");
    EXPECT_FALSE(h->streams().public_stream().connected());
    // The symbol is remembered only after a successful subscribe. A failed one must leave no
    // entry, or the table would name pairs that were not subscribed.
    EXPECT_EQ(h->streams().symbols().size(), 0u);
    ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
    EXPECT_EQ(h.hub->connect_calls(), 2u);
    EXPECT_EQ(h.hub->connection(0).sent, Texts{sub("publicTrade.BTCUSDT")});
  }
  {
    SCOPED_TRACE("send fails: the connection is kept, nothing recorded");
    auto h = make();
    // The number picks which send on a connection fails, counted afresh for each connection. With
    // 1, the very first message is refused, also on a replacement.
    h.hub->fail_send = 1;
    EXPECT_EQ(error_text(h->subscribe_trades(kBtc)), "not connected");
    EXPECT_TRUE(h->streams().public_stream().connected());
    // Recording follows a successful send. If it came before, a later reconnection would replay a
    // subscription whose call had returned an error to the caller.
    EXPECT_TRUE(h->streams().public_stream().subscriptions().empty());
    EXPECT_EQ(h->streams().symbols().size(), 0u);
  }
}

TEST(BybitStreamSubscribe, AConnectionThatDiedBeforeAnythingWasRecordedIsReplacedBySubscribe) {
  auto h = make();
  h.hub->fail_send = 1;
  // The first connection refuses the send (its worker is gone): replaced
  // once, and the replacement refuses too.
  ASSERT_FALSE(h->subscribe_trades(kBtc).ok());
  // Two connects for one call: the original and its single replacement. The limit on replacements
  // keeps a peer that refuses every send from holding the caller in a loop.
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  // Nothing is recorded, so a poll has nothing to replay and leaves it alone.
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  h.hub->fail_send.reset();
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  // The connection left over from the failed call has already refused a send, so this call opens a
  // third rather than reuse it. That is why the message is expected on connection(2).
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  EXPECT_EQ(h.hub->connection(2).sent, Texts{sub("publicTrade.BTCUSDT")});
  // Nothing was subscribed on them, so no gap is reported; they are let go.
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_TRUE(h.hub->connection(1).dropped);
}

// A subscribe call that finds the connection dead replaces it at once, sends
// every recorded subscription first, and the next poll reads what the dead
// one still held, then reports the gap.
TEST(BybitStreamSubscribe, ADeadConnectionIsReplacedAtTheNextSubscribe) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  // The trade is queued before the connection is marked closed, so it is still unread when the
  // next subscribe finds the connection dead.
  h.hub->connection(0).push_text(kTrade);
  h.hub->connection(0).set_open(false);
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  // The order matters: the recorded trades subscription is replayed first, then the new book
  // subscription follows on the same connection.
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{sub("publicTrade.BTCUSDT"), sub("orderbook.50.BTCUSDT")}));
  // The subscribe call itself returns no events, so the old connection has to be kept until a poll
  // has read it. The trade precedes the gap because it arrived before it.
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Trade, EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(h.hub->connection(0).dropped);
  // Once reported, the gap is closed: a further poll neither repeats the pair of events nor opens
  // another connection.
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
}

// A replay that breaks is a failed attempt: nothing stays dead, the next
// attempt comes after the pause, and a subscribe meanwhile replays as well.
TEST(BybitStreamSubscribe, AFailedReplayIsTriedAgainAndASubscribeReplaysFirst) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  h.hub->connection(0).push_text(kSubscribed);
  h.hub->connection(0).push_end();
  h.hub->fail_send = 2;  // the replay breaks on the second message
  // Connecting succeeded but the second replayed message did not, so Reconnected is held back.
  // Reporting it here would tell the caller that the book subscription is live again.
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Disconnected});
  // Time has not been advanced since the failed attempt, so this poll is inside the pause and must
  // not connect.
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);

  h.hub->fail_send.reset();
  // A subscribe does not wait for the pause to pass; it connects at once, using the third connect
  // call.
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  // The failed replay took connection(1), so the good one is connection(2). It carries the two
  // recorded messages in their original order and then the new one.
  EXPECT_EQ(h.hub->connection(2).sent,
            (Texts{sub("publicTrade.BTCUSDT"), sub("orderbook.50.BTCUSDT"), sub("tickers.BTCUSDT")}));
  // The Disconnected reported before is closed by a Reconnected.
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Reconnected});
  EXPECT_TRUE(h->poll_events().empty());
}

TEST(BybitStreamSubscribe, ASubscribeWhileAReconnectIsDueReplaysToo) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  h.hub->connection(0).push_text(kSubscribed);
  h.hub->connection(0).push_end();
  // The first connect call was the original subscription, so number 2 is the reconnection that the
  // poll attempts.
  h.hub->fail_connect(2);
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Disconnected});
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  // The refused connect made no connection, so the third connect call yields index 1. Sending the
  // ticker alone here would silently lose the trades subscription.
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{sub("publicTrade.BTCUSDT"), sub("tickers.BTCUSDT")}));
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Reconnected});
}

// ---- the parser ----------------------------------------------------------------

struct ParseCase {
  // Streamed into the assertion, so a failure names the case and not just two long texts.
  const char* name;
  std::string message;
  std::string expected;  // the events' debug texts joined by " | ", or "error: ..."
};

// Flattens a parse result to one text so that whole events, with all the fields their debug text
// shows, are compared at once. Two trades read "Trade(...) | Trade(...)". An empty result gives
// "", which cannot be confused with a failure because failures start with "error: ".
std::string outcome(const Result<std::vector<Event>>& parsed) {
  if (!parsed.ok()) return "error: " + parsed.error().to_string();
  std::string out;
  for (const Event& event : *parsed) {
    if (!out.empty()) out += " | ";
    out += debug(event);
  }
  return out;
}

// Builds a new symbol table and ticker memory per call, so no case can depend on an earlier one.
// BTCUSDT is the one known pair: it comes back as BTC and USDT, while an unknown ETHBTC in a trade
// stays whole as the base with an empty quote.
std::string parse_fresh(std::string_view text) {
  toolkit::StreamSymbols symbols;
  symbols.remember("BTCUSDT", kBtc);
  bybit::TickerMemory memory;
  return outcome(bybit::parse_stream_message(text, symbols, memory));
}

TEST(BybitStreamParse, Trades) {
  const std::string trade_btc =
      R"(Trade(TradePrint { symbol: Symbol { base: "BTC", quote: "USDT" }, price: 25000.5, quantity: 0.01, aggressor: Buy, timestamp: 1700000000001 }))";
  // A message is taken whole or not at all: a bad second element also discards the good first one.
  // The column in the time errors is the 1-based position of the value's first character, so in
  // the text case the 87th character is the quote that opens "7". Editing a message moves that
  // number.
  const std::vector<ParseCase> cases{
      {"two elements in order, the second without a time",
       R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT","p":"25000.5","v":"0.01","S":"Buy","T":1700000000001},{"s":"BTCUSDT","p":"25001","v":"2","S":"Sell","T":null}]})",
       trade_btc +
           R"( | Trade(TradePrint { symbol: Symbol { base: "BTC", quote: "USDT" }, price: 25001, quantity: 2, aggressor: Sell, timestamp: 0 }))"},
      {"an unsubscribed symbol keeps its text as base",
       R"({"topic":"publicTrade.ETHBTC","data":[{"s":"ETHBTC","p":"0.05","v":"1","S":"Sell"}]})",
       R"(Trade(TradePrint { symbol: Symbol { base: "ETHBTC", quote: "" }, price: 0.05, quantity: 1, aggressor: Sell, timestamp: 0 }))"},
      // A time given in another form is no "no time": it drops the message.
      {"a fractional time",
       R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT","p":"25000.5","v":"0.01","S":"Buy","T":1700000000001},{"s":"BTCUSDT","p":"25001","v":"2","S":"Sell","T":1.5}]})",
       "error: deserialization error: invalid type: floating point `1.5`, expected i64 at line 1 column 159"},
      {"a time as text",
       R"({"topic":"publicTrade.ETHBTC","data":[{"s":"ETHBTC","p":"0.05","v":"1","S":"Sell","T":"7"}]})",
       R"(error: deserialization error: invalid type: string "7", expected i64 at line 1 column 87)"},
      {"second element without p drops the whole message",
       R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT","p":"1","v":"1","S":"Buy"},{"s":"BTCUSDT","v":"1","S":"Buy"}]})",
       R"(error: deserialization error: missing string field "p")"},
      {"a numeric price is not a text",
       R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT","p":1,"v":"1","S":"Buy"}]})",
       R"(error: deserialization error: missing string field "p")"},
      {"side is case-sensitive",
       R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT","p":"1","v":"1","S":"buy"}]})",
       R"(error: deserialization error: unknown side "buy")"},
      {"data must be an array", R"({"topic":"publicTrade.BTCUSDT","data":{"s":"BTCUSDT"}})",
       "error: deserialization error: trade data not an array"},
      {"data missing", R"({"topic":"publicTrade.BTCUSDT"})", "error: deserialization error: trade data not an array"},
      {"empty data", R"({"topic":"publicTrade.BTCUSDT","data":[]})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fresh(c.message), c.expected) << c.name;
}

TEST(BybitStreamParse, TickersAndBooks) {
  // Strict and lenient members are told apart here. A ticker needs a readable lastPrice, while
  // bid, ask and volume fall back to 0 when absent, empty or not a text, as with the number 7. In
  // books, a missing or negative u becomes 0, a delta carries u as both its first and final id,
  // and both sides must be present, though they may be empty.
  const std::vector<ParseCase> cases{
      {"ticker without bid gives bid 0",
       R"({"topic":"tickers.BTCUSDT","type":"snapshot","ts":1700000000002,"data":{"symbol":"BTCUSDT","lastPrice":"25000","ask1Price":"25001","volume24h":"12.5"}})",
       R"(Ticker(Ticker { symbol: Symbol { base: "BTC", quote: "USDT" }, last: 25000, bid: 0, ask: 25001, volume: 12.5, timestamp: 1700000000002 }))"},
      {"a ticker whose time is no integer",
       R"({"topic":"tickers.BTCUSDT","ts":"abc","data":{"symbol":"BTCUSDT","lastPrice":"1"}})",
       R"(error: deserialization error: invalid type: string "abc", expected i64 at line 1 column 33)"},
      {"a book whose time is no integer",
       R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":{"t":5},"data":{"s":"BTCUSDT","u":42,"b":[],"a":[]}})",
       "error: deserialization error: invalid type: map, expected i64 at line 1 column 53"},
      {"lenient members that cannot be read give 0",
       R"({"topic":"tickers.BTCUSDT","ts":-3,"data":{"symbol":"BTCUSDT","lastPrice":"1","bid1Price":"","ask1Price":"null","volume24h":7}})",
       R"(Ticker(Ticker { symbol: Symbol { base: "BTC", quote: "USDT" }, last: 1, bid: 0, ask: 0, volume: 0, timestamp: -3 }))"},
      {"ticker without lastPrice", R"({"topic":"tickers.BTCUSDT","data":{"symbol":"BTCUSDT","bid1Price":"1"}})",
       R"(error: deserialization error: missing string field "lastPrice")"},
      {"ticker with an unreadable lastPrice",
       R"({"topic":"tickers.BTCUSDT","data":{"symbol":"BTCUSDT","lastPrice":"x"}})",
       "error: " + parse_decimal("x").error().to_string()},
      {"delta book",
       R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":5,"data":{"s":"BTCUSDT","u":42,"b":[["1","0"]],"a":[["2","3"]]}})",
       R"(BookDelta(BookDelta { symbol: Symbol { base: "BTC", quote: "USDT" }, first_update_id: 42, final_update_id: 42, bids: [BookLevel { price: 1, quantity: 0 }], asks: [BookLevel { price: 2, quantity: 3 }], timestamp: 5 }))"},
      {"a book without type is a delta",
       R"({"topic":"orderbook.50.BTCUSDT","data":{"s":"BTCUSDT","u":42,"b":[],"a":[]}})",
       R"(BookDelta(BookDelta { symbol: Symbol { base: "BTC", quote: "USDT" }, first_update_id: 42, final_update_id: 42, bids: [], asks: [], timestamp: 0 }))"},
      {"snapshot book",
       R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","ts":5,"data":{"s":"BTCUSDT","u":42,"b":[["1","2"],["0.5","1"]],"a":[]}})",
       R"(BookSnapshot(OrderBookSnapshot { symbol: Symbol { base: "BTC", quote: "USDT" }, last_update_id: 42, bids: [BookLevel { price: 1, quantity: 2 }, BookLevel { price: 0.5, quantity: 1 }], asks: [], timestamp: 5 }))"},
      {"negative u",
       R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","data":{"s":"BTCUSDT","u":-1,"b":[],"a":[]}})",
       R"(BookSnapshot(OrderBookSnapshot { symbol: Symbol { base: "BTC", quote: "USDT" }, last_update_id: 0, bids: [], asks: [], timestamp: 0 }))"},
      {"missing u", R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","data":{"s":"BTCUSDT","b":[],"a":[]}})",
       R"(BookSnapshot(OrderBookSnapshot { symbol: Symbol { base: "BTC", quote: "USDT" }, last_update_id: 0, bids: [], asks: [], timestamp: 0 }))"},
      {"asks missing", R"({"topic":"orderbook.50.BTCUSDT","data":{"s":"BTCUSDT","u":1,"b":[]}})",
       "error: deserialization error: missing depth levels"},
      {"a level that is no array", R"({"topic":"orderbook.50.BTCUSDT","data":{"s":"BTCUSDT","u":1,"b":["1"],"a":[]}})",
       "error: deserialization error: depth level not an array"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fresh(c.message), c.expected) << c.name;
}

TEST(BybitStreamParse, OrdersAndWallets) {
  // Orders split an unknown symbol themselves: ETHUSDC becomes ETH and USDC without a table entry,
  // unlike in trades. An empty client id and a price of "0" become None. Wallets give one
  // BalanceUpdate per account, even for an empty coin list. Free takes availableToWithdraw if it
  // can be read, else walletBalance less locked, so 3 and 1 give 2; with neither it is 0.
  // Subtracting a locked amount of -1 adds one to the largest decimal, which overflows.
  const std::vector<ParseCase> cases{
      {"order update with its symbol split",
       R"({"topic":"order","data":[{"symbol":"ETHUSDC","orderId":"9","orderLinkId":"c-1","side":"Sell","orderType":"Limit","orderStatus":"PartiallyFilled","qty":"2","cumExecQty":"0.5","price":"1800","avgPrice":"1800.5"}]})",
       R"(OrderUpdate(Order { id: "9", client_order_id: Some("c-1"), symbol: Symbol { base: "ETH", quote: "USDC" }, side: Sell, order_type: Limit, status: PartiallyFilled, quantity: 2, filled_quantity: 0.5, price: Some(1800), average_price: Some(1800.5) }))"},
      {"an order in the record's array form",
       R"({"topic":"order","data":[["BTCUSDT","1","","Buy","Market","Filled","1","1","0","25000"]]})",
       R"(OrderUpdate(Order { id: "1", client_order_id: None, symbol: Symbol { base: "BTC", quote: "USDT" }, side: Buy, order_type: Market, status: Filled, quantity: 1, filled_quantity: 1, price: None, average_price: Some(25000) }))"},
      {"unknown status drops the message",
       R"({"topic":"order","data":[{"symbol":"BTCUSDT","orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"Weird","qty":"1"}]})",
       R"(error: deserialization error: unknown status "Weird")"},
      {"order data must be an array", R"({"topic":"order","data":{}})",
       "error: deserialization error: order data not an array"},
      {"two wallet accounts",
       R"({"topic":"wallet","data":[{"coin":[{"coin":"USDT","availableToWithdraw":"10.5","locked":"1"},{"coin":"BTC","availableToWithdraw":""}]},{"coin":[]}]})",
       R"(BalanceUpdate([Balance { asset: "USDT", free: 10.5, locked: 1 }, Balance { asset: "BTC", free: 0, locked: 0 }]) | BalanceUpdate([]))"},
      {"unified wallet: free is the wallet less what is locked",
       R"({"topic":"wallet","data":[{"coin":[{"coin":"ETH","availableToWithdraw":"","walletBalance":"3","locked":"1"}]}]})",
       R"(BalanceUpdate([Balance { asset: "ETH", free: 2, locked: 1 }]))"},
      {"a difference beyond the decimal range drops the message",
       R"({"topic":"wallet","data":[{"coin":[{"coin":"ETH","walletBalance":"79228162514264337593543950335","locked":"-1"}]}]})",
       R"(error: deserialization error: free balance out of range: "79228162514264337593543950335" - "-1")"},
      {"wallet data must be an array", R"({"topic":"wallet","data":"x"})",
       "error: deserialization error: wallet data not an array"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fresh(c.message), c.expected) << c.name;
}

TEST(BybitStreamParse, MessagesWithoutAKnownTopicYieldNothing) {
  // Topics are matched in full and by case: "Order" and "orders" are both ignored, and the data of
  // an unknown topic is not looked at, so the 5 does no harm. A topic that is no text, or a root
  // that is no object, is likewise no error.
  for (const char* text : {
           R"({"success":true,"ret_msg":"","conn_id":"x","op":"subscribe"})",
           R"({"op":"auth","success":true})",
           R"({"op":"pong","args":["1"]})",
           R"({"topic":7,"data":[]})",
           R"({"topic":"execution","data":[{"symbol":"BTCUSDT"}]})",
           R"({"topic":"position","data":[]})",
           R"({"topic":"Order","data":[]})",
           R"({"topic":"orders","data":5})",
           R"([1,2])",
           R"("topic")",
       })
    EXPECT_EQ(parse_fresh(text), "") << text;
  // Text that is not JSON is an error, unlike the messages above. Only the first 29 characters,
  // the length of the expected prefix, are compared, which leaves the JSON reader's own wording
  // out of the test.
  EXPECT_EQ(parse_fresh("not json").substr(0, 29), "error: deserialization error:");
}

// ---- linear tickers: snapshot, then deltas ---------------------------------------

TEST(BybitStreamTicker, DeltasKeepWhatTheyLeaveOut) {
  // The table and the memory are shared by the calls below, so their order is part of the test:
  // each expected value builds on the messages before it.
  toolkit::StreamSymbols symbols;
  symbols.remember("BTCUSDT", kBtc);
  bybit::TickerMemory memory;
  // Prints one ticker as symbol, last, bid, ask, volume and time. Checking for exactly one event
  // first makes front() valid, and std::get would throw if that event were of another kind.
  auto ticker = [&](std::string_view text) -> std::string {
    Result<std::vector<Event>> parsed = bybit::parse_stream_message(text, symbols, memory);
    if (!parsed.ok()) return "error: " + parsed.error().to_string();
    if (parsed->size() != 1) return "events: " + std::to_string(parsed->size());
    const Ticker& t = std::get<Ticker>(parsed->front());
    return t.symbol.display() + " " + t.last.to_string() + " " + t.bid.to_string() + " " + t.ask.to_string() + " " +
           t.volume.to_string() + " @" + std::to_string(t.timestamp);
  };

  EXPECT_EQ(ticker(R"({"topic":"tickers.BTCUSDT","type":"delta","ts":1,"data":{"symbol":"BTCUSDT","bid1Price":"9"}})"),
            R"(error: deserialization error: missing string field "lastPrice")")
      << "a delta before any snapshot needs its last price";
  // The bid of 9 in the failed delta before this one was not stored: the bid here is still 0.
  EXPECT_EQ(
      ticker(
          R"({"topic":"tickers.BTCUSDT","type":"delta","ts":2,"data":{"symbol":"BTCUSDT","lastPrice":"100","ask1Price":"101"}})"),
      "BTC/USDT 100 0 101 0 @2")
      << "a delta before any snapshot fills only what it carries";
  EXPECT_EQ(
      ticker(
          R"({"topic":"tickers.BTCUSDT","type":"snapshot","ts":3,"data":{"symbol":"BTCUSDT","lastPrice":"25000","bid1Price":"24999.5","ask1Price":"25000.5","volume24h":"123"}})"),
      "BTC/USDT 25000 24999.5 25000.5 123 @3");
  // Only the bid is sent. Last 25000, ask 25000.5 and volume 123 come from the snapshot, while the
  // time is the delta's own.
  EXPECT_EQ(
      ticker(R"({"topic":"tickers.BTCUSDT","type":"delta","ts":4,"data":{"symbol":"BTCUSDT","bid1Price":"24999"}})"),
      "BTC/USDT 25000 24999 25000.5 123 @4");
  // An empty or "null" member must not overwrite memory with 0: the ask stays 25000.5 and the
  // volume 123. In a message read without memory the same texts give 0.
  EXPECT_EQ(
      ticker(
          R"({"topic":"tickers.BTCUSDT","type":"delta","ts":5,"data":{"symbol":"BTCUSDT","lastPrice":"25010","volume24h":"","ask1Price":"null"}})"),
      "BTC/USDT 25010 24999 25000.5 123 @5")
      << "members that cannot be read count as left out";
  // A lastPrice that is present but unreadable is an error, not a member left out; the remembered
  // 25010 is not used to cover for it.
  EXPECT_EQ(ticker(R"({"topic":"tickers.BTCUSDT","type":"delta","ts":6,"data":{"symbol":"BTCUSDT","lastPrice":"x"}})"),
            "error: " + parse_decimal("x").error().to_string());
  // A readable "0" is a value and replaces the remembered 24999, so zero cannot double as the mark
  // for a missing member.
  EXPECT_EQ(ticker(R"({"topic":"tickers.BTCUSDT","type":"delta","ts":7,"data":{"symbol":"BTCUSDT","bid1Price":"0"}})"),
            "BTC/USDT 25010 0 25000.5 123 @7")
      << "a zero the venue sends is kept; the failed delta changed nothing";
  // ETHUSDT is not in the symbol table, so it shows as a base with an empty quote. The prices
  // remembered for BTCUSDT must not leak into its bid, ask or volume.
  EXPECT_EQ(
      ticker(R"({"topic":"tickers.ETHUSDT","type":"delta","ts":8,"data":{"symbol":"ETHUSDT","lastPrice":"1800"}})"),
      "ETHUSDT/ 1800 0 0 0 @8")
      << "each symbol has its own memory";
  // A snapshot replaces the memory instead of merging into it: the ask of 25000.5 and the volume
  // of 123 fall to 0 because this message leaves them out.
  EXPECT_EQ(
      ticker(R"({"topic":"tickers.BTCUSDT","type":"snapshot","ts":9,"data":{"symbol":"BTCUSDT","lastPrice":"26000"}})"),
      "BTC/USDT 26000 0 0 0 @9")
      << "a snapshot is read as it stands";
  // One entry per venue symbol, BTCUSDT and ETHUSDT; the failed messages added nothing.
  EXPECT_EQ(memory.size(), 2u);
}

TEST(BybitStreamTicker, ThroughPollTheMemoryOutlivesAReconnection) {
  auto h = make({.market = MarketKind::UsdMFutures});
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  auto& first = h.hub->connection(0);
  first.push_text(
      R"({"topic":"tickers.BTCUSDT","type":"snapshot","ts":1,"data":{"symbol":"BTCUSDT","lastPrice":"10","bid1Price":"9","ask1Price":"11","volume24h":"5"}})");
  first.push_end();
  std::vector<Event> events = h->poll_events();
  ASSERT_EQ(kinds(events), (Kinds{EventKind::Ticker, EventKind::Disconnected, EventKind::Reconnected}));
  // The first message on the new connection is a delta. It can be completed only if the memory
  // belongs to something that lives longer than the connection.
  h.hub->connection(1).push_text(
      R"({"topic":"tickers.BTCUSDT","type":"delta","ts":2,"data":{"symbol":"BTCUSDT","lastPrice":"12"}})");
  events = h->poll_events();
  ASSERT_EQ(events.size(), 1u);
  // Last price 12 and time 2 come from the delta; bid 9, ask 11 and volume 5 were learned on the
  // connection that ended.
  EXPECT_EQ(std::get<Ticker>(events[0]), (Ticker{kBtc, dec("12"), dec("9"), dec("11"), dec("5"), 2}));
}

// ---- poll ----------------------------------------------------------------------

constexpr const char* kOrder =
    R"({"topic":"order","data":[{"symbol":"BTCUSDT","orderId":"1","side":"Buy","orderType":"Limit","orderStatus":"New","qty":"1"}]})";
// The account has no coins, yet the message still gives one BalanceUpdate, which makes it a short
// way to prove that a wallet message got through.
constexpr const char* kWallet = R"({"topic":"wallet","data":[{"coin":[]}]})";

TEST(BybitStreamPoll, NothingSubscribedNothingHappens) {
  auto h = make();
  EXPECT_TRUE(h->poll_events().empty());
  // Polling must not open a socket by itself; connections start with a subscription.
  EXPECT_EQ(h.hub->connect_calls(), 0u);
}

TEST(BybitStreamPoll, PublicThenPrivateThenPrivateRevivalThenPublicRecovery) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  // Connections are numbered in the order of the subscribe calls, so public is 0 and private is 1.
  // Both references are used after the poll has added more connections or must survive until then,
  // so the hub has to keep them valid while it grows.
  auto& pub = h.hub->connection(0);
  auto& priv = h.hub->connection(1);
  pub.push_text(kTrade);
  pub.push_text(R"({"success":true,"op":"subscribe"})");
  pub.push_text(kTrade);
  pub.push_end();
  priv.push_text(R"({"op":"auth","success":true})");
  priv.push_text(kOrder);
  priv.push_text(kWallet);
  priv.push_end();

  // The capture has to exist before the poll, since the messages checked below are logged during
  // it.
  fixtures::LogCapture logs;
  const std::vector<Event> events = h->poll_events();
  // Both inboxes are drained before either gap is reported, public first. The two pairs at the end
  // look alike; the URLs and log messages below show that the first belongs to the private stream
  // and the second to the public one.
  EXPECT_EQ(kinds(events),
            (Kinds{EventKind::Trade, EventKind::Trade, EventKind::OrderUpdate, EventKind::BalanceUpdate,
                   EventKind::Disconnected, EventKind::Reconnected, EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(h.hub->urls, (Texts{kSpotPublic, kPrivate, kPrivate, kSpotPublic}));
  // A revived private stream starts from scratch: the login goes out before the subscription,
  // since the new connection knows nothing of the earlier login.
  EXPECT_EQ(h.hub->connection(2).sent, (Texts{kBybitAuth, kBybitPrivateSubscription}));
  EXPECT_EQ(h.hub->connection(3).sent, Texts{sub("publicTrade.BTCUSDT")});
  EXPECT_TRUE(priv.dropped);
  EXPECT_EQ(logs.messages(log::kWsutilTarget),
            (Texts{"private stream closed by the peer; reviving", "private stream revived",
                   "stream closed by the peer; reconnecting", "reconnected and replayed every subscription"}));
  EXPECT_TRUE(h->poll_events().empty());
}

TEST(BybitStreamPoll, AnUnreadableMessageIsSkippedAndAReceiveErrorEndsTheDrain) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  auto& pub = h.hub->connection(0);
  pub.push_text(kTrade);
  // Two kinds of bad message follow: one that is no JSON and one that is JSON but lacks the price.
  // Each costs just itself, and the good trade after them is still delivered.
  pub.push_text("{not json");
  pub.push_text(R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT"}]})");
  pub.push_text(kTrade);
  pub.push_error(ExchangeError::network("IO error: reset"));
  pub.push_text(kTrade);  // after the failure: never read
  EXPECT_EQ(kinds(h->poll_events()),
            (Kinds{EventKind::Trade, EventKind::Trade, EventKind::Disconnected, EventKind::Reconnected}));
  // The trade queued behind the error is still in the inbox, which shows that the drain stopped at
  // the error.
  EXPECT_EQ(pub.inbox.size(), 1u);
}

TEST(BybitStreamPoll, AFailedPrivateRevivalIsTriedAgainAfterAPause) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  // Connect call 1 was the original login, so 2 and 3 are the first two revival attempts, and the
  // fourth is the first that can succeed.
  h.hub->fail_connect(2);
  h.hub->fail_connect(3);
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Disconnected});
  EXPECT_TRUE(h->poll_events().empty());  // no second Disconnected, no attempt yet
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  h.time.advance(1000);
  EXPECT_TRUE(h->poll_events().empty());
  // The pause has passed and the third attempt was made, but it failed too. The caller sees no
  // event for it, because the gap was already reported.
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  h.time.advance(2000);
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Reconnected});
  // The two refused connects made no connection, so the one from the fourth call has index 1.
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{kBybitAuth, kBybitPrivateSubscription}));
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 4u);
}

// The revival reads the clock for its login: a clock before the epoch fails
// that revival only, and the events already read are still returned.
TEST(BybitStreamPoll, AClockBeforeTheEpochFailsOnlyThePrivateRevival) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_text(kTrade);
  h.hub->connection(1).push_end();
  // This wall clock is separate from h.time: it supplies the login's timestamp, while h.time
  // drives the pauses between attempts.
  h->state().clock = fixtures::pre_epoch_clock();
  std::vector<Event> events;
  ASSERT_NO_THROW(events = h->poll_events());
  EXPECT_EQ(kinds(events), (Kinds{EventKind::Trade, EventKind::Disconnected}));
  // Still two connects: the revival gave up before opening a socket, so no connection is left
  // behind without a login.
  EXPECT_EQ(h.hub->connect_calls(), 2u);

  h->state().clock = fixtures::fixed_clock(fixtures::kNow);
  // Mending the clock is not enough on its own; the failed revival counts as an attempt, so the
  // pause has to pass before the next one.
  h.time.advance(1000);
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Reconnected});
  EXPECT_EQ(h.hub->connection(2).sent, (Texts{kBybitAuth, kBybitPrivateSubscription}));
}

// A login the venue refuses at a revival stops it; the caller's next
// subscription is told why, and the one after that tries again.
TEST(BybitStreamPoll, ARefusedLoginAtRevivalStopsItAndIsToldToTheNextSubscription) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  // The responder answers messages as they are sent. It is swapped in after the first subscribe,
  // so that login still succeeds and the one at the revival is refused.
  h.hub->responder = [](FakeWsState& c, const std::string&) {
    c.push_text(R"({"success":false,"ret_msg":"expired","op":"auth"})");
  };
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Disconnected});
  // The private subscription was not sent after the refusal: the login's answer is awaited before
  // anything else goes out.
  EXPECT_EQ(h.hub->connection(1).sent, Texts{kBybitAuth});
  h.hub->responder = fixtures::bybit_logins_accepted();
  // Logins would be accepted again by now and far more time passes than the other tests need for a
  // retry, yet no connect follows. A refused login is not treated like a network failure.
  h.time.advance(60000);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  // The stored refusal is handed over once, even though the venue would now accept the login.
  // Taking it clears the way for the next call.
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: expired");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  // The Disconnected reported at the refused revival is closed here, so the caller sees a matching
  // pair although its own call did the reconnecting.
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Reconnected});
}

TEST(BybitStreamPoll, AnOpenPrivateStreamIsOnlyDrained) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_text(kOrder);
  // The answer to the login produces no event, so the order update is the whole result.
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::OrderUpdate});
  EXPECT_EQ(h.hub->connect_calls(), 1u);
}

// ---- the adapter through each interface ---------------------------------------------

TEST(BybitStreamInterfaces, OneAdapterServesEverySurface) {
  auto h = make();
  bybit::Bybit& bybit = *h.adapter;
  // These conversions are implicit, so the test also checks at compile time that the adapter
  // offers each interface without a cast.
  Exchange* exchange = &bybit;
  MarketData* market_data = exchange;
  Trading* trading = exchange;
  UserData* user_data = &bybit;
  Derivatives* derivatives = &bybit;
  AdvancedOrders* advanced = &bybit;
  WsExecution* ws = &bybit;
  // Equal addresses mean that the path through UserData and the path through Exchange reach one
  // MarketData base. With two copies of it the addresses would differ, and a direct conversion
  // from the adapter would be ambiguous.
  EXPECT_EQ(static_cast<MarketData*>(user_data), market_data);

  EXPECT_EQ(exchange->name(), "bybit");
  ASSERT_TRUE(market_data->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(user_data->subscribe_ticker(kBtc).ok());
  ASSERT_TRUE(user_data->subscribe_user_data().ok());
  h.hub->connection(0).push_text(kTrade);
  h.hub->connection(1).push_text(kWallet);
  // The trade was subscribed through one interface and the wallet through another, and a single
  // poll returns both, so the streams are shared state of the one adapter.
  EXPECT_EQ(kinds(user_data->poll_events()), (Kinds{EventKind::Trade, EventKind::BalanceUpdate}));

  h.script->reply(
      200, R"({"retCode":0,"result":{"list":[{"coin":[{"coin":"USDT","availableToWithdraw":"1","locked":"0"}]}]}})");
  ASSERT_TRUE(trading->balances().ok());
  EXPECT_EQ(h.script->last().url, "https://api.bybit.com/v5/account/wallet-balance?accountType=UNIFIED");
  h.script->reply(200, R"({"retCode":0,"result":{"list":[]}})");
  ASSERT_TRUE(derivatives->positions(std::nullopt).ok());
  // A default request, with nothing filled in, is refused. The request count at the end shows that
  // it did not reach the HTTP side.
  EXPECT_FALSE(advanced->place_oco(OcoRequest{}).ok());
  OrderRequest stop;
  stop.symbol = kBtc;
  stop.order_type = OrderType::StopMarket;
  stop.quantity = dec("1");
  // The refusal has the same text that trigger_refusal gives for the venue's name, so the socket
  // route turns a stop order away with a clear reason instead of sending it.
  EXPECT_EQ(error_text(ws->place_order_ws(stop)), trigger_refusal("Bybit").to_string());
  // The two requests are the balances and the positions; the refused OCO and stop orders added
  // none.
  EXPECT_EQ(h.script->requests.size(), 2u);
}

}  // namespace
}  // namespace rr
