// HTX market streams: subscriptions, pings, message reading and recovery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venues/htx/support.hpp"

namespace rr::htx {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

// Events as short texts, so whole polls compare at a glance.
std::string brief(const Event& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, TradePrint>)
          return "trade " + e.symbol.display() + " " + e.price.to_string() + "x" + e.quantity.to_string() + " " +
                 std::string(text(e.aggressor)) + " " + std::to_string(e.timestamp);
        else if constexpr (std::is_same_v<T, Ticker>)
          return "ticker " + e.symbol.display() + " " + e.last.to_string() + " " + e.bid.to_string() + "/" +
                 e.ask.to_string() + " v" + e.volume.to_string() + " " + std::to_string(e.timestamp);
        else if constexpr (std::is_same_v<T, OrderBookSnapshot>)
          return "book " + e.symbol.display() + " #" + std::to_string(e.last_update_id) + " " +
                 std::to_string(e.bids.size()) + "/" + std::to_string(e.asks.size()) + " " +
                 std::to_string(e.timestamp);
        else if constexpr (std::is_same_v<T, DisconnectedEvent>)
          return "Disconnected";
        else if constexpr (std::is_same_v<T, ReconnectedEvent>)
          return "Reconnected";
        else
          return debug(Event(e));
      },
      event);
}

Texts briefs(const std::vector<Event>& events) {
  Texts out;
  for (const Event& e : events) out.push_back(brief(e));
  return out;
}

Texts read(std::string_view text, const toolkit::StreamSymbols& symbols = {}) {
  Result<std::vector<Event>> events = read_market_message(text, symbols);
  if (!events.ok()) return {"error: " + events.error().message};
  return briefs(*events);
}

// ---- subscriptions -----------------------------------------------------------------

TEST(HtxStreams, SubscriptionsAreSentEachTimeAndRecordedOnce) {
  auto h = make_htx({.ws = true});
  ASSERT_TRUE(h->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(h->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(h->subscribe_book(btc_usdt()).ok());
  ASSERT_TRUE(h->subscribe_ticker(btc_usdt()).ok());
  ASSERT_EQ(h.hub->connect_calls(), 1u);
  EXPECT_EQ(h.hub->urls[0], "wss://api.huobi.pro/ws");
  const std::string trades = R"({"sub":"market.btcusdt.trade.detail","id":"btcusdt"})";
  const Texts recorded{trades, R"({"sub":"market.btcusdt.depth.step0","id":"btcusdt"})",
                       R"({"sub":"market.btcusdt.ticker","id":"btcusdt"})"};
  EXPECT_EQ(h.hub->connection(0).sent, (Texts{trades, recorded[0], recorded[1], recorded[2]}));
  EXPECT_EQ(h->streams().public_stream().subscriptions(), recorded);
  EXPECT_EQ(h->streams().symbols().size(), 1u);

  // A drop: reported, reopened at the same URL, every subscription once, in order.
  h.hub->connection(0).push_text(R"({"ping":1})");
  h.hub->connection(0).push_end();
  EXPECT_EQ(briefs(h->poll_events()), (Texts{"Disconnected", "Reconnected"}));
  EXPECT_EQ(h.hub->urls[1], "wss://api.huobi.pro/ws");
  EXPECT_EQ(h.hub->connection(1).sent, recorded);
  EXPECT_EQ(h.sent(), 0u);
}

TEST(HtxStreams, SwapTopicsOnTheSwapEndpoint) {
  auto h = make_htx({.market = MarketKind::UsdMFutures, .ws = true});
  ASSERT_TRUE(h->subscribe_ticker(btc_usdt()).ok());
  ASSERT_TRUE(h->subscribe_book(Symbol::make("eth", "usdt")).ok());
  EXPECT_EQ(h.hub->urls, (Texts{"wss://api.hbdm.com/linear-swap-ws"}));
  EXPECT_EQ(h.hub->connection(0).sent, (Texts{R"({"sub":"market.BTC-USDT.detail","id":"BTC-USDT"})",
                                              R"({"sub":"market.ETH-USDT.depth.step0","id":"ETH-USDT"})"}));
}

TEST(HtxStreams, SubscribeRefusals) {
  auto none = make_htx();
  EXPECT_EQ(error_text(none->subscribe_trades(btc_usdt())), "not connected");
  EXPECT_TRUE(none->streams().public_stream().subscriptions().empty());
  EXPECT_EQ(none->streams().symbols().size(), 0u);

  auto coin = make_htx({.market = MarketKind::CoinMFutures, .ws = true});
  EXPECT_EQ(error_text(coin->subscribe_book(btc_usdt())), kHtxCoinMRefusal);
  EXPECT_EQ(coin.hub->connect_calls(), 0u);

  auto failing = make_htx({.ws = true});
  failing.hub->fail_send = 1;
  EXPECT_EQ(error_text(failing->subscribe_trades(btc_usdt())), "not connected");
  EXPECT_TRUE(failing->streams().public_stream().subscriptions().empty());
}

TEST(HtxStreams, CallerSymbolsAreEscapedInTheSubscribeMessage) {
  EXPECT_EQ(subscribe_message("market.a\"b.trade.detail", "a\"b"), R"({"sub":"market.a\"b.trade.detail","id":"a\"b"})");
  auto h = make_htx({.ws = true});
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("x\\", "\"")).ok());
  EXPECT_TRUE(json::parse(h.hub->connection(0).sent.at(0)).ok());
}

TEST(HtxStreams, ADeadConnectionIsReplacedAtTheNextSubscribe) {
  auto h = make_htx({.ws = true});
  ASSERT_TRUE(h->subscribe_trades(btc_usdt()).ok());
  auto& first = h.hub->connection(0);
  first.push_text(
      R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[{"price":1,"amount":2,"direction":"buy","ts":5}]}})");
  first.push_end();
  first.set_open(false);
  ASSERT_TRUE(h->subscribe_book(btc_usdt()).ok());
  ASSERT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{R"({"sub":"market.btcusdt.trade.detail","id":"btcusdt"})",
                                              R"({"sub":"market.btcusdt.depth.step0","id":"btcusdt"})"}));
  // The dead connection's last message and the gap come with the next poll.
  EXPECT_EQ(briefs(h->poll_events()), (Texts{"trade BTC/USDT 1x2 buy 5", "Disconnected", "Reconnected"}));
  EXPECT_EQ(briefs(h->poll_events()), Texts{});
}

TEST(HtxStreams, AFailedReconnectIsTakenOverByTheNextSubscribe) {
  auto h = make_htx({.ws = true});
  ASSERT_TRUE(h->subscribe_trades(btc_usdt()).ok());
  h.hub->connection(0).push_text(R"({"ping":1})");
  h.hub->connection(0).push_end();
  h.hub->fail_connect(2);
  EXPECT_EQ(briefs(h->poll_events()), (Texts{"Disconnected"}));
  ASSERT_TRUE(h->subscribe_ticker(btc_usdt()).ok());
  EXPECT_EQ(h.hub->connection(1).sent.size(), 2u);
  EXPECT_EQ(briefs(h->poll_events()), (Texts{"Reconnected"}));
}

// ---- pings -------------------------------------------------------------------------

TEST(HtxStreams, PingsAreAnsweredOnTheSameConnection) {
  struct Row {
    std::string ping;
    std::string pong;
  };
  for (const Row& row :
       std::vector<Row>{{R"({"ping":17})", R"({"pong":17})"},
                        {R"({"ping":"x"})", R"({"pong":"x"})"},
                        {R"({"op":"ping","ts":"1"})", R"({"op":"pong","ts":"1"})"},
                        {R"({"op":"ping"})", R"({"op":"pong","ts":null})"},
                        {R"({"action":"ping","data":{"ts":1}})", R"({"action":"pong","data":{"ts":1}})"},
                        {R"({"action":"ping"})", R"({"action":"pong","data":{"ts":null}})"}}) {
    EXPECT_EQ(pong(row.ping).value_or("<none>"), row.pong);
  }
  for (std::string_view other : {R"({"op":"notify"})", R"({"pong":1})", "ping", R"({"action":"push"})"})
    EXPECT_FALSE(pong(other).has_value()) << other;

  auto h = make_htx({.ws = true});
  ASSERT_TRUE(h->subscribe_trades(btc_usdt()).ok());
  h.hub->connection(0).push_text(R"({"ping":17})");
  EXPECT_EQ(briefs(h->poll_events()), Texts{});
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"pong":17})");
}

TEST(HtxStreams, AFailedPongIsIgnored) {
  auto h = make_htx({.ws = true});
  h.hub->fail_send = 2;
  ASSERT_TRUE(h->subscribe_trades(btc_usdt()).ok());
  auto& c = h.hub->connection(0);
  c.push_text(R"({"ping":1})");
  c.push_text(R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[{"price":1,"amount":1,"direction":"sell"}]}})");
  EXPECT_EQ(briefs(h->poll_events()), (Texts{"trade BTC/USDT 1x1 sell 0", "Disconnected", "Reconnected"}));
}

// ---- market messages ---------------------------------------------------------------

TEST(HtxStreams, Trades) {
  toolkit::StreamSymbols symbols;
  symbols.remember("btcusdt", btc_usdt());
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.trade.detail","ts":1,"tick":{"id":9,"ts":2,"data":[)"
                 R"({"id":1,"ts":1700000000001,"tradeId":1,"amount":0.5,"price":30000.5,"direction":"buy"},)"
                 R"({"ts":-3,"amount":"1","price":"2","direction":"sell"}]}})",
                 symbols),
            (Texts{"trade BTC/USDT 30000.5x0.5 buy 1700000000001", "trade BTC/USDT 2x1 sell -3"}));
  EXPECT_EQ(read(R"({"ch":"market.xyzusdt.trade.detail","tick":{"data":[{"price":1,"amount":1,"direction":"buy"}]}})"),
            (Texts{"trade XYZUSDT/ 1x1 buy 0"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[{"price":1,"amount":1,"direction":"buy"},)"
                 R"({"price":1,"direction":"buy"}]}})"),
            (Texts{R"(error: missing field "amount")"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[{"price":1,"amount":1,"direction":"hold"}]}})"),
            (Texts{R"(error: unknown order type "hold")"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.trade.detail","tick":{"id":1}})"), Texts{});
}

TEST(HtxStreams, TheStep0BookIsAWholeSnapshot) {
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.depth.step0","ts":1,"tick":{"bids":[[30000,1],["29999","2"]],)"
                 R"("asks":[[30001,0.5]],"version":100,"ts":1700000000999}})"),
            (Texts{"book BTCUSDT/ #100 2/1 1700000000999"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[],"version":1}})"),
            (Texts{"error: missing depth levels"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[1]],"asks":[]}})"),
            (Texts{"error: depth quantity missing"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[],"asks":[],"version":-1,"ts":0}})"),
            (Texts{"book BTCUSDT/ #0 0/0 0"}));
}

TEST(HtxStreams, Tickers) {
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.ticker","ts":7,"tick":{"open":1,"close":41,"lastPrice":42,"bid":40.5,)"
                 R"("ask":"43","amount":12.5,"vol":500}})"),
            (Texts{"ticker BTCUSDT/ 42 40.5/43 v12.5 7"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.ticker","tick":{"close":42}})"), (Texts{"ticker BTCUSDT/ 42 0/0 v0 0"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.ticker","tick":{"bid":1}})"), (Texts{R"(error: missing field "close")"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.ticker","tick":{"lastPrice":"x","close":1}})")
                .at(0)
                .rfind("error: invalid decimal", 0),
            0u);
  // A swap counts its volume in contracts ("vol"), as every other swap quantity.
  EXPECT_EQ(read(R"({"ch":"market.BTC-USDT.detail","ts":9,"tick":{"close":"42.5","bid":[42,3],"ask":[43,1],)"
                 R"("amount":"7","vol":"700"}})"),
            (Texts{"ticker BTC-USDT/ 42.5 42/43 v700 9"}));
  EXPECT_EQ(read(R"({"ch":"market.BTC-USDT.detail","tick":{"close":1,"bid":[],"ask":null}})"),
            (Texts{"ticker BTC-USDT/ 1 0/0 v0 0"}));
}

// A double holds about 17 digits and drops trailing zeros: numbers are read
// from their own text instead.
TEST(HtxStreams, NumbersKeepTheirOwnDigits) {
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[)"
                 R"({"price":0.12345678901234567891,"amount":1.50,"direction":"buy","ts":1}]}})"),
            (Texts{"trade BTCUSDT/ 0.12345678901234567891x1.50 buy 1"}));
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.ticker","ts":7,"tick":{"lastPrice":30000.10,"bid":1e-7,"ask":2E2,)"
                 R"("amount":12345678901234567.5}})"),
            (Texts{"ticker BTCUSDT/ 30000.10 0.0000001/200 v12345678901234567.5 7"}));
  Result<std::vector<Event>> book = read_market_message(
      R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[30000.10,0.12345678901234567891]],"asks":[]}})", {});
  ASSERT_TRUE(book.ok()) << error_text(book);
  const BookLevel& level = std::get<OrderBookSnapshot>(book->at(0)).bids.at(0);
  EXPECT_EQ(level.price.to_string() + " " + level.quantity.to_string(), "30000.10 0.12345678901234567891");
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[true,1]],"asks":[]}})"),
            (Texts{"error: depth price missing"}));
}

TEST(HtxStreams, MessagesWithoutAChannelOrTick) {
  EXPECT_EQ(read(R"({"id":"btcusdt","status":"ok","subbed":"market.btcusdt.trade.detail","ts":1})"), Texts{});
  EXPECT_EQ(read(R"({"status":"error","err-code":"bad-request","err-msg":"invalid topic"})"), Texts{});
  EXPECT_EQ(read(R"({"ch":"market.btcusdt"})"), Texts{});
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.kline.1min","tick":{"close":1}})"), Texts{});
  // Without "tick" the message is its own payload.
  EXPECT_EQ(read(R"({"ch":"market.btcusdt.ticker","ts":3,"close":5})"), (Texts{"ticker BTCUSDT/ 5 0/0 v0 3"}));
  EXPECT_EQ(read("not json").at(0).rfind("error: ", 0), 0u);
  EXPECT_EQ(read(R"({"ch":"a","ch":"b"})").at(0), "error: duplicate field `ch` at line 1 column 11");
}

// A market message led by its channel is read once from its bytes; any
// other (and one that read gives way on) is read as StreamMessage. Both must
// give the same events and the same failures.
TEST(HtxStreams, ALeadingChannelReadsAsStreamMessageDoes) {
  toolkit::StreamSymbols symbols;
  symbols.remember("btcusdt", btc_usdt());
  auto as_stream_message = [&](std::string_view text) -> Texts {
    json::Message parsed(text);
    StreamMessage message{};
    if (Status read = parsed.read_to(message); !read.ok()) return {"error: " + read.error().message};
    Result<std::vector<Event>> events = read_market_message(message, parsed, symbols);
    if (!events.ok()) return {"error: " + events.error().message};
    return briefs(*events);
  };
  const std::string ch = R"("ch":"market.btcusdt.trade.detail")";
  const std::string tick = R"("tick":{"id":9,"ts":2,"data":[{"ts":5,"amount":0.5,"price":3,"direction":"buy"}]})";
  const std::string ticker = R"("tick":{"close":4,"lastPrice":5,"bid":[1,2],"ask":3,"amount":6,"vol":7})";
  const std::string depth = R"("tick":{"bids":[[2,1]],"asks":[[3,"1"]],"version":8,"ts":9})";
  const struct {
    std::string text;
    Texts expected;  // empty: only as StreamMessage reads it
  } cases[] = {
      {"{" + ch + ",\"ts\":1," + tick + "}", {"trade BTC/USDT 3x0.5 buy 5"}},
      // the channel after a container, or written with an escape
      {R"({"ts":1,)" + tick + "," + ch + "}", {"trade BTC/USDT 3x0.5 buy 5"}},
      {R"({"ch":"market.btcusd\u0074.trade.detail",)" + tick + "}", {"trade BTC/USDT 3x0.5 buy 5"}},
      // the channel twice, a malformed tail, members given twice further in
      {"{" + ch + "," + ch + "," + tick + "}", {"error: duplicate field `ch` at line 1 column 37"}},
      {"{" + ch + "," + tick + ",}", {}},
      {"{" + ch + "," + tick, {}},
      {"{" + ch + "," + tick + "} x", {}},
      {"{" + ch + R"(,"tick":{"vol":1,"vol":2,"data":[]}})", {}},
      {"{" + ch + R"(,"tick":{"data":[{"price":1,"price":1}]}})", {}},
      {"{" + ch + R"(,"topic":1,"topic":2,)" + tick + "}", {}},
      {"{" + ch + R"(,"data":{"ts":1,"ts":2},)" + tick + "}", {}},
      // members of other messages, and values of the wrong kind
      {"{" + ch + R"(,"action":"push",)" + tick + "}", {}},
      {"{" + ch + R"(,"ping":1,"op":"ping",)" + tick + "}", {}},
      {"{" + ch + R"(,"data":[],)" + tick + "}", {}},
      {"{" + ch + R"(,"tick":5})", {}},
      {"{" + ch + R"(,"tick":{"data":{}}})", {}},
      {"{" + ch + R"(,"tick":{"bids":"x","data":[]}})", {}},
      {"{" + ch + R"(,"tick":{"data":[{"price":1,"amount":1,"direction":7}]}})", {}},
      {"{" + ch + R"(,"tick":{"data":[5]}})", {}},
      // no tick: the message is its own payload
      {R"({"ch":"market.btcusdt.ticker","ts":3,"close":5})", {"ticker BTC/USDT 5 0/0 v0 3"}},
      // unknown channels and kinds
      {R"({"ch":"market.btcusdt.kline.1min",)" + ticker + "}", {}},
      {R"({"ch":"orders#btcusdt",)" + ticker + "}", {}},
      {R"({"ch":"market",)" + ticker + "}", {}},
      {R"({"ch":"market.btcusdt.ticker","ts":"7",)" + ticker + "}", {"error: not a number: [1,2]"}},
      {R"({"ch":"market.btcusdt.detail","ts":7,)" + ticker + "}", {"ticker BTC/USDT 4 1/0 v6 7"}},
      {R"({"ch":"market.BTC-USDT.detail","ts":7,"tick":{"close":4,"amount":"x","vol":7}})",
       {"ticker BTC-USDT/ 4 0/0 v7 7"}},
      {R"({"ch":"market.btcusdt.ticker","tick":{"close":4,"amount":"x","vol":7}})", {}},
      {R"({"ch":"market.btcusdt.depth.step0",)" + depth + "}", {"book BTC/USDT #8 1/1 9"}},
      {R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[2,1]],"asks":[[3,true]]}})", {}},
      {R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[2,1]],"version":-1,"ts":"x","asks":[]}})", {}},
  };
  for (const auto& c : cases) {
    const Texts leading = read(c.text, symbols);
    EXPECT_EQ(leading, as_stream_message(c.text)) << c.text;
    if (!c.expected.empty()) {
      EXPECT_EQ(leading, c.expected) << c.text;
    }
  }
}

TEST(HtxStreams, AnUnreadableMessageDoesNotStopTheDrain) {
  auto h = make_htx({.ws = true});
  ASSERT_TRUE(h->subscribe_trades(btc_usdt()).ok());
  auto& c = h.hub->connection(0);
  const std::string trade =
      R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[{"price":1,"amount":1,"direction":"buy","ts":1}]}})";
  c.push_text(trade);
  c.push_text("}{");
  c.push_text(trade);
  EXPECT_EQ(briefs(h->poll_events()), (Texts{"trade BTC/USDT 1x1 buy 1", "trade BTC/USDT 1x1 buy 1"}));
}

TEST(HtxStreams, WsExecutionRefuses) {
  auto h = make_htx({.credentials = false, .ws = true});
  EXPECT_EQ(error_text(h->place_order_ws(OrderRequest{})),
            "exchange error (code unsupported): HTX has no WebSocket order-entry API; place orders over REST (POST "
            "/v1/order/orders/place)");
  EXPECT_EQ(error_text(h->cancel_order_ws(btc_usdt(), "1")),
            "exchange error (code unsupported): HTX has no WebSocket order-entry API; cancel orders over REST (POST "
            "/v1/order/orders/{id}/submitcancel)");
  EXPECT_EQ(h.hub->connect_calls() + h.sent(), 0u);
}

}  // namespace
}  // namespace rr::htx
