// OKX public streams: subscriptions, their replay, and the parser.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

const Symbol kBtc = Symbol::make("BTC", "USDT");
constexpr std::string_view kPublic = "wss://ws.okx.com:8443/ws/v5/public";

std::string sub(std::string_view channel, std::string_view inst_id) {
  return fmt::format(R"({{"op":"subscribe","args":[{{"channel":"{}","instId":"{}"}}]}})", channel, inst_id);
}

std::vector<Event> parse(std::string_view text, const toolkit::StreamSymbols& instruments = {},
                         std::span<const WatchedDerivative> watched = {}) {
  auto parsed = parse_stream_message(text, instruments, watched);
  EXPECT_TRUE(parsed.ok()) << text << ": " << error_text(parsed);
  return parsed.ok() ? *parsed : std::vector<Event>();
}

Texts kinds(const std::vector<Event>& events) {
  Texts out;
  for (const Event& e : events) {
    static constexpr std::string_view kNames[] = {"Trade",       "Ticker",        "BookSnapshot", "BookDelta",
                                                  "OrderUpdate", "BalanceUpdate", "Subscribed",   "Disconnected",
                                                  "Reconnected", "Derivatives"};
    out.emplace_back(kNames[e.index()]);
  }
  return out;
}

// ---- subscriptions ----------------------------------------------------------------

// The REST book of one instrument, as GET /api/v5/market/books answers it.
std::string rest_book(uint64_t seq_id, std::string_view bid = "99", std::string_view ask = "101") {
  return okx_ok(fmt::format(R"([{{"asks":[["{}","1","0","1"]],"bids":[["{}","2","0","1"]],"ts":"5","seqId":{}}}])", ask,
                            bid, seq_id));
}

// An update push of the book channel, which now sends no first snapshot.
std::string book_update(std::string_view inst_id, uint64_t prev_seq_id, uint64_t seq_id, std::string_view bid = "98") {
  return fmt::format(R"({{"arg":{{"channel":"books","instId":"{}"}},"action":"update","data":[{{"asks":[],)"
                     R"("bids":[["{}","3","0","1"]],"ts":"6","checksum":0,"prevSeqId":{},"seqId":{}}}]}})",
                     inst_id, bid, prev_seq_id, seq_id);
}

TEST(OkxSubscribe, ExactTextsSentOnceEachAndReplayedInOrder) {
  auto h = make_okx({.market = MarketKind::UsdMFutures, .ws = true});
  // Each start of the book asks for its REST book: at the subscription, and after the reconnect.
  h.script->reply(200, rest_book(1)).reply(200, rest_book(2));
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());  // sent again, recorded once
  ASSERT_TRUE(h->subscribe_ticker(Symbol::make("eth", "usdt")).ok());
  EXPECT_EQ(h.hub->urls, Texts{std::string(kPublic)});
  const Texts first{sub("books", "BTC-USDT-SWAP"), sub("trades", "BTC-USDT-SWAP"), sub("books", "BTC-USDT-SWAP"),
                    sub("tickers", "ETH-USDT-SWAP")};
  EXPECT_EQ(h.hub->connection(0).sent, first);
  EXPECT_EQ(h->streams().public_stream().subscriptions(),
            (Texts{sub("books", "BTC-USDT-SWAP"), sub("trades", "BTC-USDT-SWAP"), sub("tickers", "ETH-USDT-SWAP")}));
  EXPECT_EQ(h->streams().symbols().size(), 2u);

  h.hub->connection(0).push_text(
      R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[{"instId":"BTC-USDT-SWAP","px":"100","sz":"2","side":"sell","ts":"17"}]})");
  h.hub->connection(0).push_end();
  ASSERT_TRUE(h.settle());
  auto events = h->poll_events();
  EXPECT_EQ(kinds(events), (Texts{"BookSnapshot", "Trade", "Disconnected", "Reconnected"}));
  EXPECT_EQ(std::get<TradePrint>(events[1]), (TradePrint{kBtc, dec("100"), dec("2"), Side::Sell, 17}));
  EXPECT_EQ(h.hub->connection(1).sent, h->streams().public_stream().subscriptions());
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), Texts{"BookSnapshot"});
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.sent(), 2u);
}

TEST(OkxSubscribe, CallerTextIsEscapedInTheTemplate) {
  auto h = make_okx({.ws = true});
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("a\"b", "c\\d")).ok());
  const std::string& sent = h.hub->connection(0).sent.at(0);
  EXPECT_EQ(sent, R"({"op":"subscribe","args":[{"channel":"trades","instId":"A\"B-C\\D"}]})");
  EXPECT_TRUE(json::parse(sent).ok());
}

TEST(OkxSubscribe, AStoredConnectionFoundClosedIsReplacedWithEverySubscription) {
  auto h = make_okx({.ws = true});
  h.script->reply(200, rest_book(1)).reply(200, rest_book(2)).reply(200, rest_book(3));
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  h.hub->connection(0).push_text(
      R"({"arg":{"channel":"trades"},"data":[{"instId":"BTC-USDT","px":"1","sz":"1","side":"buy"}]})");
  h.hub->connection(0).set_open(false);
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{sub("trades", "BTC-USDT"), sub("books", "BTC-USDT")}));
  // What arrived before the close, then the reconnect, reach the next poll.
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"BookSnapshot", "Trade", "Disconnected", "Reconnected"}));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), Texts{"BookSnapshot"});

  // A reconnect that fails inside the subscribe call is made good by the call.
  h.hub->connection(1).set_open(false);
  h.hub->fail_connect(3);
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  EXPECT_EQ(h.hub->connection(2).sent.size(), 3u);
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"Disconnected", "Reconnected"}));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), Texts{"BookSnapshot"});
}

// ---- order books without a first snapshot ------------------------------------------------

// OKX, "Upcoming Changes" (www.okx.com/docs-v5/log_en), "Delist initial snapshot
// and checksum field in order book channels": "the initial snapshot and checksum
// push field will not be returned, please use the GET / Order book endpoint to get
// the snapshot data, and use seqId/prevSeqId to verify the data accuracy"; its
// "How to manage a local order book correctly": "discard any event where stream
// seqId is <= snapshot seqId of the snapshot. - The first buffered event should
// satisfy the condition: stream prevSeqId <= snapshot seqId < stream seqId".
TEST(OkxBooks, AnUpdateOnlyBookStartsFromTheRestBookThenItsUpdatesInOrder) {
  auto h = make_okx({.ws = true});
  h.script->hold();  // the REST book takes its time
  h.script->reply(200, rest_book(100));
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  ASSERT_TRUE(h.script->await_received(1));
  EXPECT_EQ(h.url(0), "https://www.okx.com/api/v5/market/books?instId=BTC-USDT&sz=400");
  auto& stream = h.hub->connection(0);
  stream.push_text(book_update("BTC-USDT", 90, 100));   // the REST book holds it already
  stream.push_text(book_update("BTC-USDT", 100, 105));  // the first one after it
  EXPECT_TRUE(h->poll_events().empty());                // no book yet: nothing to update
  h.script->release();
  ASSERT_TRUE(h.settle());
  stream.push_text(book_update("BTC-USDT", 105, 110, "97"));
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(kinds(events), (Texts{"BookSnapshot", "BookDelta", "BookDelta"}));
  const auto& snapshot = std::get<OrderBookSnapshot>(events[0]);
  EXPECT_EQ(snapshot.last_update_id, 100u);
  EXPECT_EQ(snapshot.symbol, kBtc);
  EXPECT_EQ(snapshot.bids, (std::vector<BookLevel>{{dec("99"), dec("2")}}));
  EXPECT_EQ(snapshot.asks, (std::vector<BookLevel>{{dec("101"), dec("1")}}));
  EXPECT_EQ(std::get<BookDelta>(events[1]).final_update_id, 105u);
  EXPECT_EQ(std::get<BookDelta>(events[2]).first_update_id, 106u);
  EXPECT_EQ(std::get<BookDelta>(events[2]).bids, (std::vector<BookLevel>{{dec("97"), dec("3")}}));
  // An update from before the book is no news.
  stream.push_text(book_update("BTC-USDT", 100, 105));
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.sent(), 1u);
}

TEST(OkxBooks, AGapInTheSequenceGivesNoUpdateUntilANewRestBook) {
  auto h = make_okx({.ws = true});
  h.script->reply(200, rest_book(100));
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  ASSERT_TRUE(h.settle());
  auto& stream = h.hub->connection(0);
  stream.push_text(book_update("BTC-USDT", 100, 105));
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"BookSnapshot", "BookDelta"}));
  // 105 to 111 never came: the book is not kept up on a guess.
  h.script->hold();
  h.script->reply(200, rest_book(120, "95"));
  stream.push_text(book_update("BTC-USDT", 111, 115));
  stream.push_text(book_update("BTC-USDT", 115, 120));
  stream.push_text(book_update("BTC-USDT", 120, 125));
  EXPECT_TRUE(h->poll_events().empty());
  ASSERT_TRUE(h.script->await_received(2));
  h.script->release();
  ASSERT_TRUE(h.settle());
  stream.push_text(book_update("BTC-USDT", 125, 130));
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(kinds(events), (Texts{"BookSnapshot", "BookDelta", "BookDelta"}));
  EXPECT_EQ(std::get<OrderBookSnapshot>(events[0]).bids, (std::vector<BookLevel>{{dec("95"), dec("2")}}));
  EXPECT_EQ(std::get<BookDelta>(events[1]).final_update_id, 125u);
  EXPECT_EQ(std::get<BookDelta>(events[2]).final_update_id, 130u);
}

TEST(OkxBooks, ASnapshotPushIsUsedAsItComesAndAFailedRestBookIsAskedAgainLater) {
  auto h = make_okx({.ws = true});
  h.script->hold();  // a REST book that does not come
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  ASSERT_TRUE(h.script->await_received(1));
  auto& stream = h.hub->connection(0);
  stream.push_text(
      R"({"arg":{"channel":"books","instId":"BTC-USDT"},"action":"snapshot","data":[{"asks":[["101","1","0","1"]],)"
      R"("bids":[],"ts":"5","checksum":0,"prevSeqId":-1,"seqId":200}]})");
  stream.push_text(book_update("BTC-USDT", 200, 210));
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"BookSnapshot", "BookDelta"}));
  // The REST book no longer wanted: its request is cut short.
  ASSERT_TRUE(h.settle());
  h.script->release();
  EXPECT_TRUE(h->poll_events().empty());

  // After a reconnect the book starts again; a REST book that fails is asked again after a pause.
  h.script->fail(ExchangeError::timeout()).reply(200, rest_book(300));
  stream.push_end();
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"Disconnected", "Reconnected"}));
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h->poll_events().empty());
  h.time.advance(999);
  EXPECT_TRUE(h->poll_events().empty());
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.sent(), 2u);
  h.time.advance(1);
  EXPECT_TRUE(h->poll_events().empty());
  ASSERT_TRUE(h.settle());
  h.hub->connection(1).push_text(book_update("BTC-USDT", 300, 301));
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"BookSnapshot", "BookDelta"}));
  EXPECT_EQ(h.sent(), 3u);
}

TEST(OkxSubscribe, RefusalsAndFailures) {
  auto coin = make_okx({.market = MarketKind::CoinMFutures, .ws = true});
  EXPECT_EQ(error_text(coin->subscribe_trades(kBtc)), kOkxCoinMRefusal);
  EXPECT_TRUE(coin.hub->urls.empty());
  EXPECT_TRUE(coin->poll_events().empty());

  auto bare = make_okx();
  EXPECT_EQ(error_text(bare->subscribe_trades(kBtc)), "not connected");
  EXPECT_TRUE(bare->poll_events().empty());

  auto h = make_okx({.ws = true});
  h.hub->fail_connect(1);
  EXPECT_EQ(error_text(h->subscribe_trades(kBtc)), "network error: fake connector: connect refused");
  h.hub->fail_send = 1;
  EXPECT_EQ(error_text(h->subscribe_trades(kBtc)), "not connected");
  EXPECT_TRUE(h->streams().public_stream().subscriptions().empty());
}

TEST(OkxSubscribe, TheDemoStreamOnTestnet) {
  auto h = make_okx({.testnet = true, .ws = true});
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  EXPECT_EQ(h.hub->urls, Texts{"wss://wspap.okx.com:8443/ws/v5/public"});
}

// ---- the parser ---------------------------------------------------------------------

TEST(OkxParse, RowsOfEachChannel) {
  toolkit::StreamSymbols instruments;
  instruments.remember("BTC-USDT-SWAP", Symbol::make("BTC", "USDT"));
  // A subscribed instrument maps back to the caller's symbol; others are read from the id.
  auto trades = parse(R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[
      {"instId":"BTC-USDT-SWAP","tradeId":"1","px":"100.5","sz":"3","side":"buy","ts":"1700"},
      {"instId":"ETH-USDT","px":"2","sz":"1","side":"sell","ts":"x"}]})",
                      instruments);
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(std::get<TradePrint>(trades[0]), (TradePrint{kBtc, dec("100.5"), dec("3"), Side::Buy, 1700}));
  EXPECT_EQ(std::get<TradePrint>(trades[1]),
            (TradePrint{Symbol::make("ETH", "USDT"), dec("2"), dec("1"), Side::Sell, 0}));

  auto tickers = parse(R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[
      {"instId":"BTC-USDT","last":"9","bidPx":"","askPx":"10","vol24h":"5","ts":"3"}]})");
  ASSERT_EQ(tickers.size(), 1u);
  EXPECT_EQ(std::get<Ticker>(tickers[0]), (Ticker{kBtc, dec("9"), Decimal(), dec("10"), dec("5"), 3}));

  auto funding = parse(R"({"arg":{"channel":"funding-rate","instId":"BTC-USDT-SWAP"},"data":[
      {"instId":"BTC-USDT-SWAP","fundingRate":"0.0001","ts":"5"}]})");
  ASSERT_EQ(funding.size(), 1u);
  EXPECT_EQ(std::get<FundingRate>(std::get<DerivativesEvent>(funding[0])),
            (FundingRate{kBtc, dec("0.0001"), Decimal(), 5}));

  auto orders = parse(R"({"arg":{"channel":"orders","instType":"SWAP"},"data":[
      {"instId":"BTC-USDT-SWAP","ordId":"5","clOrdId":"","side":"buy","ordType":"limit","state":"filled","sz":"2",
       "accFillSz":"2","px":"10","avgPx":"9.5","fee":"-0.1"}]})",
                      instruments);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(std::get<Order>(orders[0]), (Order{"5", std::nullopt, kBtc, Side::Buy, OrderType::Limit,
                                               OrderStatus::Filled, dec("2"), dec("2"), dec("10"), dec("9.5")}));

  auto account =
      parse(R"({"arg":{"channel":"account"},"data":[{"details":[{"ccy":"USDT","availBal":"","frozenBal":"1"}]},
      {"details":[]}]})");
  ASSERT_EQ(account.size(), 2u);
  EXPECT_EQ(std::get<std::vector<Balance>>(account[0]), (std::vector<Balance>{{"USDT", Decimal(), dec("1")}}));
  EXPECT_TRUE(std::get<std::vector<Balance>>(account[1]).empty());
}

// A figure that is there but does not read fails its message; only an
// absent one (the venue's "") stays empty.
TEST(OkxParse, UnreadableFiguresFailTheMessage) {
  for (std::string_view member : {R"("bidPx":"x")", R"("askPx":"1e")", R"("vol24h":"--1")"}) {
    const std::string text =
        std::string(
            R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","last":"9","ts":"3",)") +
        std::string(member) + "}]}";
    auto parsed = parse_stream_message(text, {}, {});
    EXPECT_FALSE(parsed.ok()) << text;
  }
  auto balance = parse_stream_message(
      R"({"arg":{"channel":"account"},"data":[{"details":[{"ccy":"USDT","availBal":"abc","frozenBal":"1"}]}]})", {},
      {});
  EXPECT_FALSE(balance.ok());
}

TEST(OkxParse, BooksTakeTheirIdsFromTheSequence) {
  toolkit::StreamSymbols instruments;
  instruments.remember("BTC-USDT", kBtc);
  auto snapshot = parse(R"({"arg":{"channel":"books","instId":"BTC-USDT"},"action":"snapshot","data":[
      {"asks":[["101","1","0","2"]],"bids":[["100","3","0","1"]],"ts":"1700","checksum":-5,"prevSeqId":-1,"seqId":40}]})",
                        instruments);
  ASSERT_EQ(kinds(snapshot), Texts{"BookSnapshot"});
  EXPECT_EQ(std::get<OrderBookSnapshot>(snapshot[0]),
            (OrderBookSnapshot{kBtc, 40, {{dec("100"), dec("3")}}, {{dec("101"), dec("1")}}, 1700}));

  auto update = parse(R"({"arg":{"channel":"books","instId":"BTC-USDT"},"action":"update","data":[
      {"asks":[["101","0","0","0"]],"bids":[],"ts":"1701","prevSeqId":40,"seqId":45}]})",
                      instruments);
  ASSERT_EQ(kinds(update), Texts{"BookDelta"});
  EXPECT_EQ(std::get<BookDelta>(update[0]), (BookDelta{kBtc, 41, 45, {}, {{dec("101"), dec("0")}}, 1701}));

  // No action reads as an update; a missing previous sequence leaves a single id.
  auto bare = parse(R"({"arg":{"channel":"books","instId":"ETH-USDT"},"data":[{"asks":[],"bids":[],"seqId":"7"}]})");
  EXPECT_EQ(std::get<BookDelta>(bare.at(0)), (BookDelta{Symbol::make("ETH", "USDT"), 7, 7, {}, {}, 0}));
}

// A book's action and rows read alike wherever they come in the frame, given
// twice (the first counts), or in a frame that breaks after them.
TEST(OkxParse, ABooksActionAndRowsReadAlikeWhereverTheyCome) {
  const std::string arg = R"({"arg":{"channel":"books","instId":"A-B"},)";
  const std::string row = R"([{"asks":[["2","1","0","1"]],"bids":[],"seqId":9}])";
  const std::string other = R"([{"asks":[],"bids":[["1","1","0","1"]],"seqId":8}])";
  const Symbol ab = Symbol::make("A", "B");
  const std::vector<Event> snapshot{OrderBookSnapshot{ab, 9, {}, {{dec("2"), dec("1")}}, 0}};
  const std::vector<Event> update{BookDelta{ab, 9, 9, {}, {{dec("2"), dec("1")}}, 0}};
  struct Case {
    std::string text;
    std::vector<Event> events;
    std::string error;  // empty: the frame reads
  };
  const std::vector<Case> cases{
      {arg + R"("action":"snapshot","data":)" + row + "}", snapshot, ""},
      {arg + R"("data":)" + row + R"(,"action":"snapshot"})", snapshot, ""},
      {arg + R"("action":"snapshot","action":"update","data":)" + row + "}", snapshot, ""},
      {arg + R"("action":"update","data":)" + row + R"(,"data":)" + other + "}", update, ""},
      {arg + R"("action":"snap\u0073hot","data":)" + row + "}", snapshot, ""},
      {arg + R"("action":1,"data":)" + row + "}", update, ""},
      {arg + R"("action":"snapshot","data":{}})", {}, ""},
      {arg + R"("action":"snapshot","data":)" + row,
       {},
       "deserialization error: EOF while parsing an object at line 1 column 120"},
      {arg + R"("action":"snapshot","data":)" + row + "} x",
       {},
       "deserialization error: trailing characters at line 1 column 122"},
      {arg + R"("action":"snapshot","data":)" + row + ",}", snapshot, ""},
      {arg + R"("action":"snapshot","data":[{"asks":[["x","1","0","1"]],"bids":[]}]})",
       {},
       R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
      {arg + R"("action":"snapshot","action":"update","data":[{"asks":[["x","1","0","1"]],"bids":[]}]})",
       {},
       R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
      {arg + R"("action":"snapshot","data":[{"asks":[["1"]],"bids":[]}]})",
       {},
       "deserialization error: depth quantity missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::vector<Event>> read = parse_stream_message(c.text, {}, {});
    EXPECT_EQ(read.ok() ? std::string() : error_text(read), c.error);
    if (read.ok()) {
      EXPECT_EQ(*read, c.events);
    }
  }
}

TEST(OkxParse, AMessageIsWholeOrDropped) {
  const toolkit::StreamSymbols none;
  const std::pair<std::string_view, std::string_view> failures[] = {
      {R"({"arg":{"channel":"trades"},"data":[{"instId":"A-B","px":"1","sz":"1","side":"buy"},
          {"instId":"A-B","sz":"1","side":"buy"}]})",
       "deserialization error: missing string field \"px\""},
      {R"({"arg":{"channel":"trades"},"data":[{"instId":"A-B","px":"1","sz":"1","side":"BUY"}]})",
       "deserialization error: unknown side \"BUY\""},
      {R"({"arg":{"channel":"books","instId":"A-B"},"data":[{"asks":[],"bids":[]},{"bids":[]}]})",
       "deserialization error: missing depth levels"},
      {R"({"arg":{"channel":"orders"},"data":[{"ordId":"1","side":"buy","ordType":"limit","state":"weird","sz":"1"}]})",
       "deserialization error: unknown state \"weird\""},
      {"pong", "deserialization error: expected value at line 1 column 1"},
  };
  for (const auto& [text, message] : failures)
    EXPECT_EQ(error_text(parse_stream_message(text, none, {})), message) << text;

  // Answers and unknown channels carry no events.
  for (std::string_view quiet : {R"({"event":"subscribe","arg":{"channel":"trades","instId":"BTC-USDT"},"connId":"1"})",
                                 R"({"event":"login","code":"0","msg":"","connId":"1"})",
                                 R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"asks":[]}]})",
                                 R"({"arg":{"channel":7},"data":[{}]})"})
    EXPECT_TRUE(parse(quiet).empty()) << quiet;
}

TEST(OkxParse, LiquidationsOnlyForWatchedInstruments) {
  const std::string_view text = R"({"arg":{"channel":"liquidation-orders","instType":"SWAP"},"data":[
      {"instId":"BTC-USDT-SWAP","details":[{"side":"sell","bkPx":"99","sz":"2","ts":"8"},{"side":"buy","sz":"1"}]},
      {"instId":"ETH-USDT-SWAP","details":[{"side":"buy","bkPx":"1","sz":"1"}]},{"details":[]}]})";
  EXPECT_TRUE(parse(text).empty());
  const std::vector<WatchedDerivative> watched{{"BTC-USDT-SWAP", kWatchLiquidations}, {"ETH-USDT-SWAP", 1}};
  auto events = parse(text, {}, watched);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Liquidation>(std::get<DerivativesEvent>(events[0])),
            (Liquidation{kBtc, Side::Sell, dec("99"), dec("2"), 8}));
}

TEST(OkxPoll, AbsorbsUnreadableMessagesAndKeepsGoing) {
  auto h = make_okx({.ws = true});
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  auto& connection = h.hub->connection(0);
  connection.push_text("pong");
  connection.push_text(R"({"arg":{"channel":"trades"},"data":[{"instId":"BTC-USDT","px":"x","sz":"1","side":"buy"}]})");
  connection.push_text(R"({"arg":{"channel":"trades"},"data":[{"instId":"BTC-USDT","px":"1","sz":"1","side":"buy"}]})");
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Trade"});
}

}  // namespace
}  // namespace rr::okx
