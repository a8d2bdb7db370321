// Gate public streams: subscribe texts, the parser of every channel, polling
// and recovery.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

const Symbol kBtc = Symbol::make("BTC", "USDT");
using Texts = std::vector<std::string>;

std::vector<Event> parse(std::string_view text, const toolkit::StreamSymbols& symbols = {}) {
  Result<std::vector<Event>> events = parse_stream_message(text, symbols);
  EXPECT_TRUE(events.ok()) << text << ": " << error_text(events);
  return events.ok() ? *events : std::vector<Event>();
}

std::string update(std::string_view channel, std::string_view result) {
  return R"({"time":1700000000,"time_ms":1700000000123,"channel":")" + std::string(channel) +
         R"(","event":"update","result":)" + std::string(result) + "}";
}

// ---- subscribing ---------------------------------------------------------------------

TEST(GateSubscribe, TextsCarryTheTimeInSecondsAndEachMarketItsChannels) {
  auto spot = make_gate();
  ASSERT_TRUE(spot->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(spot->subscribe_book(kBtc).ok());
  ASSERT_TRUE(spot->subscribe_ticker(kBtc).ok());
  ASSERT_EQ(spot.hub->urls, Texts{"wss://api.gateio.ws/ws/v4/"});
  EXPECT_EQ(
      spot.hub->connection(0).sent,
      (Texts{
          R"({"time":1700000000,"id":1,"channel":"spot.trades","event":"subscribe","payload":["BTC_USDT"]})",
          R"({"time":1700000000,"id":2,"channel":"spot.order_book_update","event":"subscribe","payload":["BTC_USDT","100ms"]})",
          R"({"time":1700000000,"id":3,"channel":"spot.tickers","event":"subscribe","payload":["BTC_USDT"]})"}));

  EXPECT_EQ(spot.hub->upgrade_headers, std::vector<HeaderList>{{}});

  // Gate, announcement 48788: "Both REST and WebSocket APIs have introduced a
  // new header field, X-Gate-Size-Decimal"; the futures stream is asked for
  // decimal sizes in its upgrade request.
  auto futures = make_gate({.market = MarketKind::UsdMFutures});
  ASSERT_TRUE(futures->subscribe_book(kBtc).ok());
  ASSERT_EQ(futures.hub->urls, Texts{"wss://fx-ws.gateio.ws/v4/ws/usdt"});
  EXPECT_EQ(futures.hub->upgrade_headers, (std::vector<HeaderList>{{{"X-Gate-Size-Decimal", "1"}}}));
  EXPECT_EQ(
      futures.hub->connection(0).sent,
      Texts{
          R"({"time":1700000000,"id":1,"channel":"futures.order_book_update","event":"subscribe","payload":["BTC_USDT","100ms","20"]})"});
}

// What is recorded is the subscription, not the text with its time: it is
// sent with each call and replayed once.
TEST(GateSubscribe, TheSameSubscriptionIsSentEachTimeAndRecordedOnce) {
  auto h = make_gate();
  auto now = movable_clock(h);
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  *now += 1000;
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  EXPECT_EQ(h.hub->connection(0).sent.size(), 3u);
  EXPECT_EQ(h->public_stream().keys(), Texts{"spot.trades BTC_USDT"});
}

TEST(GateSubscribe, RefusalsOpenNothing) {
  for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
    auto h = make_gate({.market = market});
    EXPECT_EQ(h->subscribe_book(kBtc).error().code, "unsupported");
    EXPECT_TRUE(h.hub->urls.empty());
  }
  auto [transport, script] = fixtures::make_fake_transport();
  Gate bare(std::move(transport), TransportConfig{}, std::nullopt);
  EXPECT_EQ(error_text(bare.subscribe_trades(kBtc)), "not connected");
  // A pair holding a quote cannot break out of its JSON string.
  auto h = make_gate();
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("A\"B", "C")).ok());
  EXPECT_EQ(h.hub->connection(0).sent.at(0),
            R"({"time":1700000000,"id":1,"channel":"spot.trades","event":"subscribe","payload":["A\"B_C"]})");
}

TEST(GateSubscribe, AClosedConnectionIsReplacedAndEverySubscriptionSentAgain) {
  auto h = make_gate();
  auto now = movable_clock(h);
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  h.hub->connection(0).set_open(false);
  *now += 1000;
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  ASSERT_EQ(h.hub->connections.size(), 2u);
  EXPECT_EQ(
      h.hub->connection(1).sent,
      (Texts{R"({"time":1700000001,"id":2,"channel":"spot.trades","event":"subscribe","payload":["BTC_USDT"]})",
             R"({"time":1700000001,"id":3,"channel":"spot.tickers","event":"subscribe","payload":["BTC_USDT"]})"}));
  EXPECT_EQ(h->poll_events(), (std::vector<Event>{Event(DisconnectedEvent{}), Event(ReconnectedEvent{})}));

  // A worker that ended before its close was read: what it delivered is
  // kept, then the drop is told.
  const std::string trade = R"({"channel":"spot.trades","event":"update","result":{"currency_pair":"BTC_USDT",
      "side":"buy","amount":"1","price":"2"}})";
  h.hub->connection(1).push_text(trade);
  h.hub->connection(1).push_end();
  *now += 1000;
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  ASSERT_EQ(h.hub->connections.size(), 3u);
  EXPECT_EQ(h.hub->connection(2).sent.size(), 3u);
  EXPECT_EQ(h->poll_events(), (std::vector<Event>{Event(TradePrint{kBtc, dec("2"), dec("1"), Side::Buy, 0}),
                                                  Event(DisconnectedEvent{}), Event(ReconnectedEvent{})}));
}

// The venue refuses a request whose time is more than 60 s off: a
// subscription sent again carries the time it is sent at.
TEST(GateSubscribe, AReplayCarriesTheTimeOfItsSending) {
  auto h = make_gate();
  auto now = movable_clock(h);
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  *now += 3600 * 1000;
  h.hub->connection(0).push_end();
  // Nothing ever arrived on it: a failed attempt, tried again after a pause.
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  *now += 1000;
  h.time.advance(1000);
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_EQ(h.hub->connection(1).sent,
            Texts{R"({"time":1700003601,"id":2,"channel":"spot.trades","event":"subscribe","payload":["BTC_USDT"]})"});
}

// Answers each public subscription as the venue does: `refused` pairs with
// its "unknown currency pair" error, every other one with success.
void answer_public_subscriptions(FakeWsHub& hub, const std::string& refused) {
  hub.responder = [refused](FakeWsState& connection, const std::string& sent) {
    auto parsed = json::parse(sent);
    if (!parsed.ok() || parsed->get("auth") != nullptr || parsed->get("id") == nullptr) return;
    const std::string pair = *parsed->get("payload")->as_array()->at(0).as_string();
    const std::string head = R"({"time":1700000000,"time_ms":1700000000123,"id":)" + json::write(*parsed->get("id")) +
                             R"(,"channel":)" + json::write(*parsed->get("channel")) + R"(,"event":"subscribe",)";
    connection.push_text(R"({"channel":"spot.trades","event":"update","result":{"currency_pair":"BTC_USDT",)"
                         R"("side":"buy","amount":"1","price":"2"}})");
    if (pair == refused)
      connection.push_text(head + R"("error":{"code":2,"message":"unknown currency pair )" + pair +
                           R"("},"result":null})");
    else
      connection.push_text(head + R"("result":{"status":"success"}})");
  };
}

TEST(GateSubscribe, ARefusedSubscriptionIsAnErrorAndNotKept) {
  auto h = make_gate();
  answer_public_subscriptions(*h.hub, "FOO_USDT");
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  EXPECT_EQ(error_text(h->subscribe_ticker(Symbol::make("FOO", "USDT"))),
            "exchange error (code 2): unknown currency pair FOO_USDT");
  EXPECT_EQ(h->public_stream().keys(), Texts{"spot.trades BTC_USDT"});
  // What came while the answers were awaited is delivered by the next poll.
  const Event trade = TradePrint{kBtc, dec("2"), dec("1"), Side::Buy, 0};
  EXPECT_EQ(h->poll_events(), (std::vector<Event>{trade, trade}));

  // A subscription the venue refuses later on (an answer that came late, or
  // one to a subscription sent again) is logged, and not sent again.
  fixtures::LogCapture logs;
  h.hub->connection(0).responder = nullptr;
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());  // no answer in time: no refusal
  h.hub->connection(0).push_text(
      R"({"time":1,"id":3,"channel":"spot.tickers","event":"subscribe","error":{"code":2,"message":"gone"}})");
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(
      logs.lines(log::kWsutilTarget),
      Texts{R"(WARN "the venue refused a subscription; it is not sent again" subscription="spot.tickers BTC_USDT" )"
            R"(reason="exchange error (code 2): gone")"});
  EXPECT_EQ(h->public_stream().keys(), Texts{"spot.trades BTC_USDT"});
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(h.hub->connection(1).sent,
            Texts{R"({"time":1700000000,"id":4,"channel":"spot.trades","event":"subscribe","payload":["BTC_USDT"]})"});
}

// ---- the parser ------------------------------------------------------------------------

TEST(GateParser, SpotChannels) {
  toolkit::StreamSymbols symbols;
  symbols.remember("BTC_USDT", kBtc);
  EXPECT_EQ(parse(update("spot.trades", R"({"id":1,"create_time_ms":"1606292218213.4578","side":"sell",
                                            "currency_pair":"BTC_USDT","amount":"0.5","price":"100.1"})"),
                  symbols),
            std::vector<Event>{Event(TradePrint{kBtc, dec("100.1"), dec("0.5"), Side::Sell, 1606292218213})});
  EXPECT_EQ(parse(update("spot.tickers", R"({"currency_pair":"ETH_BTC","last":"0.05","highest_bid":"",
                                             "lowest_ask":"0.051","base_volume":"9"})"),
                  symbols),
            std::vector<Event>{Event(
                Ticker{Symbol::make("ETH_BTC", ""), dec("0.05"), dec("0"), dec("0.051"), dec("9"), 1700000000123})});
  EXPECT_EQ(parse(update("spot.order_book_update", R"({"t":1700000000100,"s":"BTC_USDT","U":11,"u":15,
                                                       "b":[["99","1"]],"a":[]})"),
                  symbols),
            std::vector<Event>{Event(BookDelta{kBtc, 11, 15, {{dec("99"), dec("1")}}, {}, 1700000000100})});
  // A whole book is a snapshot, not a change.
  EXPECT_EQ(
      parse(update("spot.order_book_update", R"({"t":5,"full":true,"s":"BTC_USDT","U":1,"u":15,
                                                       "b":[["99","1"]],"a":[["101","2"]]})"),
            symbols),
      std::vector<Event>{Event(OrderBookSnapshot{kBtc, 15, {{dec("99"), dec("1")}}, {{dec("101"), dec("2")}}, 5})});
}

TEST(GateParser, FuturesChannels) {
  toolkit::StreamSymbols symbols;
  symbols.remember("BTC_USDT", kBtc);
  EXPECT_EQ(parse(update("futures.trades", R"([{"size":-2,"id":1,"create_time_ms":1700000000001,"price":"100",
                                              "contract":"BTC_USDT"},{"size":"3","price":101,"contract":"BTC_USDT"}])"),
                  symbols),
            (std::vector<Event>{Event(TradePrint{kBtc, dec("100"), dec("2"), Side::Sell, 1700000000001}),
                                Event(TradePrint{kBtc, dec("101"), dec("3"), Side::Buy, 0})}));
  EXPECT_EQ(parse(update("futures.order_book_update", R"({"t":7,"s":"BTC_USDT","U":3,"u":4,
                                                          "b":[{"p":"100","s":"3"},{"p":"99","s":3}],"a":[]})"),
                  symbols),
            std::vector<Event>{Event(BookDelta{kBtc, 3, 4, {{dec("100"), dec("3")}, {dec("99"), dec("3")}}, {}, 7})});
  EXPECT_EQ(parse(update("futures.order_book_update", R"({"s":"BTC_USDT","U":"17","u":18})"), symbols),
            std::vector<Event>{Event(BookDelta{kBtc, 0, 18, {}, {}, 0})});
  // Spot ids and times also read from digit texts, but never from a signed one.
  EXPECT_EQ(parse(update("spot.order_book_update", R"({"t":"42","s":"BTC_USDT","U":"+3","u":"18446744073709551615",
                                                       "b":[],"a":[]})"),
                  symbols),
            std::vector<Event>{Event(BookDelta{kBtc, 18446744073709551615u, 18446744073709551615u, {}, {}, 42})});
  EXPECT_EQ(parse(update("futures.tickers", R"([{"contract":"BTC_USDT","last":"100","volume_24h_base":"12"},
                                               {"contract":"BTC_USDT","mark_price":"1"}])"),
                  symbols),
            std::vector<Event>{Event(Ticker{kBtc, dec("100"), dec("0"), dec("0"), dec("12"), 1700000000123})});
  // Gate, announcement 48788: sizes are decimal texts once asked for; a
  // contract opened to fractions trades and quotes in fractions.
  EXPECT_EQ(parse(update("futures.trades", R"([{"size":"-0.5","price":"100","contract":"BTC_USDT",
                                               "create_time_ms":1700000000001}])"),
                  symbols),
            std::vector<Event>{Event(TradePrint{kBtc, dec("100"), dec("0.5"), Side::Sell, 1700000000001})});
  EXPECT_EQ(parse(update("futures.order_book_update", R"({"t":7,"s":"BTC_USDT","U":3,"u":4,
                                                          "b":[{"p":"100","s":"0.125"}],"a":[]})"),
                  symbols),
            std::vector<Event>{Event(BookDelta{kBtc, 3, 4, {{dec("100"), dec("0.125")}}, {}, 7})});
}

// Gate Spot and Futures WebSocket v4: every server message carries `time_ms`
// ("time_ms in common msg response for time of message created", futures
// changelog 2022-11-22). A ticker row carries no time of its own, so the
// message's is the ticker's; a row's own time is kept. A time that cannot be
// read fails its message (a venue's time is never read as 0), while a message
// without one reads 0.
TEST(GateParser, TimesComeFromTheMessage) {
  toolkit::StreamSymbols symbols;
  symbols.remember("BTC_USDT", kBtc);
  const std::string ticker = R"({"currency_pair":"BTC_USDT","last":"1"})";
  EXPECT_EQ(std::get<Ticker>(parse(update("futures.tickers", R"([{"contract":"BTC_USDT","last":"1","t":5}])")).at(0))
                .timestamp,
            5);
  const std::string bare = R"({"channel":"spot.tickers","event":"update","result":)" + ticker + "}";
  EXPECT_EQ(std::get<Ticker>(parse(bare).at(0)).timestamp, 0);
  for (const std::string& text :
       {R"({"time_ms":"x","channel":"spot.tickers","event":"update","result":)" + ticker + "}",
        std::string(R"({"time_ms":true,"channel":"futures.tickers","event":"update",
                        "result":[{"contract":"BTC_USDT","last":"1"}]})"),
        update("spot.trades", R"({"create_time_ms":"soon","side":"sell","currency_pair":"BTC_USDT","amount":"1",
                                  "price":"1"})"),
        update("futures.trades", R"([{"size":1,"price":"1","contract":"BTC_USDT","create_time_ms":{}}])"),
        update("spot.order_book_update", R"({"t":"x","s":"BTC_USDT","u":1,"b":[],"a":[]})"),
        update("futures.order_book_update", R"({"t":[],"s":"BTC_USDT","u":1,"b":[],"a":[]})")}) {
    EXPECT_EQ(parse_stream_message(text, symbols).error().kind, ErrorKind::Deserialization) << text;
  }
}

TEST(GateParser, LargeBooksReadAsSmallOnes) {
  // Past the size a message is indexed at, a book is told from its leading
  // members and read from its bytes: the same events and failures.
  toolkit::StreamSymbols symbols;
  symbols.remember("BTC_USDT", kBtc);
  std::string objects, lists;
  std::vector<BookLevel> levels;
  for (int i = 0; i < 200; ++i) {
    const std::string price = std::to_string(30000 - i) + ".5", size = std::to_string(i + 1);
    if (i > 0) {
      objects += ',';
      lists += ',';
    }
    objects.append(R"({"p":")").append(price).append(R"(","s":)").append(size).append("}");
    lists.append(R"([")").append(price).append(R"(",")").append(size).append(R"("])");
    levels.push_back(BookLevel{dec(price), dec(size)});
  }
  const std::string futures =
      update("futures.order_book_update", R"({"t":7,"s":"BTC_USDT","U":3,"u":4,"b":[)" + objects + R"(],"a":[]})");
  EXPECT_EQ(parse(futures, symbols), std::vector<Event>{Event(BookDelta{kBtc, 3, 4, levels, {}, 7})});
  const std::string spot =
      update("spot.order_book_update", R"({"t":5,"full":true,"s":"BTC_USDT","u":15,"b":[],"a":[)" + lists + "]}");
  EXPECT_EQ(parse(spot, symbols), std::vector<Event>{Event(OrderBookSnapshot{kBtc, 15, {}, levels, 5})});
  // Members in another order, the event after the book: looked up as ever.
  const std::string late =
      R"({"channel":"futures.order_book_update","result":{"t":7,"s":"BTC_USDT","U":3,"u":4,"b":[)" + objects +
      R"(],"a":[]},"event":"update"})";
  EXPECT_EQ(parse(late, symbols), parse(futures, symbols));
  // A level that does not read, or a text broken past the book, fails the
  // message as a small one fails, or as a lookup of it does; a text whose
  // book reads whole but whose end is cut off reads as before, by the full
  // reader.
  const std::string bad_level =
      update("futures.order_book_update", R"({"s":"BTC_USDT","b":[)" + objects + R"(,{"p":"100","s":"x"}]})");
  const std::string small_bad_level =
      update("futures.order_book_update", R"({"s":"BTC_USDT","b":[{"p":"100","s":"x"}]})");
  EXPECT_EQ(error_text(parse_stream_message(bad_level, symbols)),
            error_text(parse_stream_message(small_bad_level, symbols)));
  EXPECT_EQ(parse(futures.substr(0, futures.size() - 1), symbols), parse(futures, symbols));
  for (const std::string& broken : {futures + "\"", spot.substr(0, spot.size() - 1) + "\xff\"}"}) {
    json::Message looked(broken);
    const Result<std::optional<std::string_view>> event = looked.text("event");
    ASSERT_FALSE(event.ok());
    EXPECT_EQ(error_text(parse_stream_message(broken, symbols)), event.error().to_string());
  }
}

TEST(GateParser, FuturesNumbersKeepTheirOwnDigits) {
  // Through a double these would read 0.12345678901234568 and 30000.1.
  Result<std::vector<Event>> events = parse_stream_message(
      update("futures.trades", R"([{"size":-2,"price":0.12345678901234567891,"contract":"BTC_USDT"}])"), {});
  ASSERT_TRUE(events.ok()) << error_text(events);
  EXPECT_EQ(std::get<TradePrint>(events->at(0)).price.to_string(), "0.12345678901234567891");
  events = parse_stream_message(
      update("futures.order_book_update", R"({"s":"BTC_USDT","u":1,"b":[{"p":30000.10,"s":1e2}],"a":[]})"), {});
  ASSERT_TRUE(events.ok()) << error_text(events);
  const BookLevel& level = std::get<BookDelta>(events->at(0)).bids.at(0);
  EXPECT_EQ(level.price.to_string() + " " + level.quantity.to_string(), "30000.10 100");
  EXPECT_EQ(error_text(parse_stream_message(
                update("futures.trades", R"([{"size":1,"price":1e99,"contract":"BTC_USDT"}])"), {})),
            "deserialization error: number out of the decimal range");
}

// The venue sends channel and event ahead of the result, where they are told
// from the leading bytes; a message that puts them after it reads the same.
TEST(GateParser, TheKindReadsAlikeWhereverItsMembersStand) {
  toolkit::StreamSymbols symbols;
  symbols.remember("BTC_USDT", kBtc);
  const std::string trade =
      R"({"create_time_ms":"5","side":"buy","currency_pair":"BTC_USDT","amount":"1","price":"2"})";
  const std::string ticker = R"({"currency_pair":"BTC_USDT","last":"3"})";
  const std::string contract = R"({"contract":"BTC_USDT","last":"3"})";
  struct Case {
    std::string leading, trailing;
  };
  for (const Case& c : std::vector<Case>{
           {update("spot.trades", trade),
            R"({"result":)" + trade + R"(,"time_ms":1700000000123,"event":"update","channel":"spot.trades"})"},
           {update("spot.tickers", ticker),
            R"({"result":)" + ticker + R"(,"channel":"spot.tickers","time_ms":1700000000123,"event":"update"})"},
           {update("futures.tickers", "[" + contract + "]"),
            R"({"time_ms":1700000000123,"result":[)" + contract + R"(],"channel":"futures.tickers","event":"update"})"},
       }) {
    const std::vector<Event> events = parse(c.leading, symbols);
    EXPECT_EQ(events.size(), 1u) << c.leading;
    EXPECT_EQ(parse(c.trailing, symbols), events) << c.trailing;
  }
  // Cut short, or broken inside what is read.
  for (const std::string& broken : {update("spot.trades", trade).substr(0, 120),
                                    update("spot.tickers", R"({"currency_pair":"BTC_USDT","last":"3",})"),
                                    update("futures.tickers", "[" + contract + ",]")}) {
    const Result<std::vector<Event>> read = parse_stream_message(broken, symbols);
    EXPECT_TRUE(!read.ok() && read.error().kind == ErrorKind::Deserialization) << broken;
  }
  EXPECT_TRUE(parse(update("spot.unknown", trade), symbols).empty());
}

TEST(GateParser, MessagesWithoutEventsAndMessagesDropped) {
  for (std::string_view quiet : {
           R"({"time":1,"channel":"spot.tickers","event":"subscribe","result":{"status":"success"}})",
           R"({"time":1,"channel":"spot.pong","event":"","result":null})",
           R"({"time":1,"channel":"spot.candlesticks","event":"update","result":{}})",
       })
    EXPECT_TRUE(parse(quiet).empty()) << quiet;
  for (std::string_view dropped : {
           std::string_view("pong"),
           std::string_view(R"({"channel":"spot.tickers","event":"update","result":{"currency_pair":"BTC_USDT"}})"),
           std::string_view(R"({"channel":"spot.trades","event":"update","result":{"currency_pair":"BTC_USDT",
                               "side":"BUY","amount":"1","price":"1"}})"),
           // A level whose size cannot be read fails the message rather than vanishing.
           std::string_view(R"({"channel":"futures.order_book_update","event":"update","result":{"s":"BTC_USDT",
                               "b":[{"p":"100","s":"x"}]}})"),
           std::string_view(
               R"({"channel":"spot.order_book_update","event":"update","result":{"s":"BTC_USDT","b":[]}})"),
       })
    EXPECT_FALSE(parse_stream_message(dropped, {}).ok()) << dropped;
}

TEST(GateParser, PrivateOrderRows) {
  struct Case {
    std::string_view row;
    OrderStatus status;
    std::string_view filled;
  };
  const Case spot_cases[] = {
      {R"("event":"put","left":"2")", OrderStatus::New, "0"},
      {R"("event":"update","left":"0.5")", OrderStatus::PartiallyFilled, "1.5"},
      {R"("event":"finish","finish_as":"filled","left":"0")", OrderStatus::Filled, "2"},
      {R"("event":"finish","finish_as":"cancelled","left":"1")", OrderStatus::Canceled, "1"},
  };
  for (const Case& c : spot_cases) {
    const std::string row = R"([{"id":"9","text":"t-1","currency_pair":"BTC_USDT","type":"limit","side":"buy",
                                 "amount":"2","price":"100",)" +
                            std::string(c.row) + "}]";
    std::vector<Event> events = parse(update("spot.orders", row));
    ASSERT_EQ(events.size(), 1u) << row;
    const Order& order = std::get<Order>(events[0]);
    EXPECT_EQ(order.status, c.status) << row;
    EXPECT_EQ(order.filled_quantity, dec(c.filled)) << row;
    EXPECT_EQ(order.symbol, kBtc);
    EXPECT_EQ(order.client_order_id, "t-1");
  }
  std::vector<Event> unsplit = parse(update("spot.orders", R"([{"id":"9","currency_pair":"BTCUSDT","type":"limit",
      "side":"buy","amount":"2","left":"2","event":"put"}])"));
  EXPECT_EQ(std::get<Order>(unsplit.at(0)).symbol, Symbol::make("BTCUSDT", ""));

  // Futures rows give prices as JSON numbers; a limit order stays a limit order.
  std::vector<Event> futures = parse(update("futures.orders", R"([{"id":123,"contract":"BTC_USDT","size":-10,"left":4,
      "price":100.5,"fill_price":100.25,"status":"open","text":"abc"}])"));
  EXPECT_EQ(futures, std::vector<Event>{
                         Event(Order{"123", std::nullopt, kBtc, Side::Sell, OrderType::Limit,
                                     OrderStatus::PartiallyFilled, dec("10"), dec("6"), dec("100.5"), dec("100.25")})});
  std::vector<Event> filled = parse(update("futures.orders", R"([{"id":"7","contract":"BTC_USDT","size":1,"price":0,
      "status":"finished","finish_as":"filled","text":"t-x"}])"));
  EXPECT_EQ(std::get<Order>(filled.at(0)).order_type, OrderType::Market);
  EXPECT_EQ(std::get<Order>(filled.at(0)).status, OrderStatus::Filled);
  EXPECT_EQ(std::get<Order>(filled.at(0)).client_order_id, "t-x");
  EXPECT_EQ(error_text(parse_stream_message(update("futures.orders", R"([{"contract":"BTC_USDT","size":1}])"), {})),
            "deserialization error: futures order has no id");
  // Gate, announcement 48788: sizes are decimal texts once asked for, and a
  // contract opened to fractions fills in fractions.
  std::vector<Event> fraction = parse(update("futures.orders", R"([{"id":1,"contract":"BTC_USDT","size":"-1.5",
      "left":"0.25","price":"100","status":"open"}])"));
  EXPECT_EQ(fraction, std::vector<Event>{Event(Order{"1", std::nullopt, kBtc, Side::Sell, OrderType::Limit,
                                                     OrderStatus::PartiallyFilled, dec("1.5"), dec("1.25"), dec("100"),
                                                     std::nullopt})});
  EXPECT_EQ(
      error_text(parse_stream_message(update("futures.orders", R"([{"id":1,"contract":"BTC_USDT","size":null}])"), {})),
      "deserialization error: futures order has no size");
  EXPECT_EQ(error_text(parse_stream_message(update("futures.orders", R"([{"id":1,"size":5}])"), {})),
            R"(deserialization error: missing string field "contract")");
  EXPECT_EQ(error_text(parse_stream_message(update("futures.balances", R"({"balance":1})"), {})),
            "deserialization error: futures.balances result not an array");
}

// ---- price-triggered orders -----------------------------------------------------------

// Gate Spot WebSocket v4, "PriceOrders Channel" (spot.priceorders): the
// notification's result is one object with "market", "id" (String),
// "fired_order_id" (int), "err_msg", "price", "amount", "order_type", "side"
// and "ftime" ("-62135596800000" in the example of an order still waiting); it
// has no status member. Gate REST v4, SpotPriceTriggeredOrder:
// "fired_order_id: ID of the order created after trigger".
std::string spot_trigger(std::string_view members) {
  return update("spot.priceorders",
                R"({"market":"METAN_USDT","uid":"13679450","id":"247480109","currency_type":"METAN",)"
                R"("exchange_type":"USDT","reason":"","instant_cancel":false,"trigger_price":"0.00302",)"
                R"("trigger_rule":"<=","trigger_expiration":900,"source":"","engine_type":"normal",)"
                R"("is_stop_order":false,"ctime":"1691517983131",)" +
                    std::string(members) + "}");
}
constexpr std::string_view kSpotWaiting =
    R"("side":"buy","order_type":"limit","price":"0.00300","amount":"26666.667","fired_order_id":0,"err_msg":"",)"
    R"("ftime":"-62135596800000")";

// Gate Futures WebSocket v4, "Auto orders notification" (futures.autoorders):
// rows with "initial" (contract, size, price), "id", "trade_id", "status",
// "reason". Gate REST v4 FuturesPriceTriggeredOrder: "trade_id" is the order
// placed once triggered (触发后委托单ID), "status" open/finished/inactive/
// invalid, "finish_as" cancelled/succeeded/failed/expired.
std::string futures_trigger(std::string_view members) {
  return update("futures.autoorders",
                R"([{"user":123456,"trigger":{"strategy_type":0,"price_type":0,"price":"10000","rule":2,)"
                R"("expiration":86400},"initial":{"contract":"BTC_USDT","size":10,"price":"10000","tif":"gtc",)"
                R"("text":"web","iceberg":0,"is_close":false,"is_reduce_only":false,"auto_size":""},"id":9256,)"
                R"("reason":"","create_time":1596798126,"name":"price_autoorders","is_stop_order":false,)" +
                    std::string(members) + "}]");
}

std::string read_change(std::string_view message, TriggerFollow* triggers = nullptr) {
  Result<std::vector<Event>> events = parse_stream_message(message, {}, nullptr, triggers);
  if (!events.ok()) return error_text(events);
  if (events->size() != 1 || !std::holds_alternative<Order>(events->front())) return "not one order";
  const Order& o = std::get<Order>(events->front());
  return fmt::format("{} {} {} {} {} {} filled {}{}", o.id, o.symbol.display(), text(o.side), text(o.order_type),
                     text(o.status), o.quantity.to_string(), o.filled_quantity.to_string(),
                     o.price ? " at " + o.price->to_string() : std::string());
}

TEST(GateParser, PriceTriggeredOrderPushesReadAsQueryOrderReadsThem) {
  const std::string ended = R"("side":"sell","order_type":"limit","price":"0.003","amount":"5","fired_order_id":0,)"
                            R"("ftime":"1691518000000",)";
  const std::string fired = R"(deserialization error: order "trigger:9256" fired, and the order it placed could )"
                            R"(not be read)";
  struct Case {
    std::string push;
    std::string want;
  };
  const Case cases[] = {
      {spot_trigger(kSpotWaiting), "trigger:247480109 METAN/USDT buy stop_limit new 26666.667 filled 0 at 0.00300"},
      {spot_trigger(ended + R"("err_msg":"")"),
       "trigger:247480109 METAN/USDT sell stop_limit canceled 5 filled 0 at 0.003"},
      {spot_trigger(ended + R"("err_msg":"balance not enough")"),
       "trigger:247480109 METAN/USDT sell stop_limit rejected 5 filled 0 at 0.003"},
      // A status, where one is sent, is read as REST's.
      {spot_trigger(ended + R"("err_msg":"","status":"expired")"),
       "trigger:247480109 METAN/USDT sell stop_limit expired 5 filled 0 at 0.003"},
      // Fired: New until the order it placed tells more.
      {spot_trigger(R"("side":"sell","order_type":"market","price":"0","amount":"5","fired_order_id":555,)"
                    R"("ftime":"1691518000000")"),
       "trigger:247480109 METAN/USDT sell stop_market new 5 filled 0"},
      {spot_trigger(ended + R"("status":"gone")"), R"(deserialization error: unknown status "gone")"},
      {update("spot.priceorders", R"({"market":"BTC_USDT","side":"buy","amount":"1"})"),
       "deserialization error: missing field `id` at line 1 column 145"},

      {futures_trigger(R"("trade_id":0,"status":"open")"),
       "trigger:9256 BTC/USDT buy stop_limit new 10 filled 0 at 10000"},
      {futures_trigger(R"("trade_id":0,"status":"finished","finish_as":"cancelled")"),
       "trigger:9256 BTC/USDT buy stop_limit canceled 10 filled 0 at 10000"},
      {futures_trigger(R"("trade_id":0,"status":"finished","finish_as":"failed")"),
       "trigger:9256 BTC/USDT buy stop_limit rejected 10 filled 0 at 10000"},
      {futures_trigger(R"("trade_id":0,"status":"finished","finish_as":"expired")"),
       "trigger:9256 BTC/USDT buy stop_limit expired 10 filled 0 at 10000"},
      {futures_trigger(R"("trade_id":0,"status":"invalid")"),
       "trigger:9256 BTC/USDT buy stop_limit rejected 10 filled 0 at 10000"},
      {futures_trigger(R"("trade_id":99,"status":"finished","finish_as":"succeeded")"),
       "trigger:9256 BTC/USDT buy stop_limit new 10 filled 0 at 10000"},
      // The channel's example names no finish_as: the order it placed says it fired.
      {futures_trigger(R"("trade_id":99,"status":"finished")"),
       "trigger:9256 BTC/USDT buy stop_limit new 10 filled 0 at 10000"},
      {futures_trigger(R"("trade_id":0,"status":"finished")"),
       "trigger:9256 BTC/USDT buy stop_limit canceled 10 filled 0 at 10000"},
      {futures_trigger(R"("trade_id":0,"status":"finished","finish_as":"succeeded")"), fired},
  };
  for (const Case& c : cases) EXPECT_EQ(read_change(c.push), c.want) << c.push;
}

TEST(GateParser, TheOrderAFiredTriggerPlacedReadsAsTheTrigger) {
  auto spot_order = [](std::string_view id, std::string_view members) {
    return update("spot.orders",
                  R"([{"id":")" + std::string(id) +
                      R"(","currency_pair":"METAN_USDT","type":"limit","side":"buy","amount":"26666.667",)"
                      R"("price":"0.003",)" +
                      std::string(members) + "}]");
  };
  const std::string waiting = std::string(kSpotWaiting);
  std::string fired_555 = waiting;
  fired_555.replace(fired_555.find(R"("fired_order_id":0)"), 18, R"("fired_order_id":555)");
  TriggerFollow triggers;
  EXPECT_EQ(read_change(spot_trigger(waiting), &triggers),
            "trigger:247480109 METAN/USDT buy stop_limit new 26666.667 filled 0 at 0.00300");
  EXPECT_EQ(read_change(spot_trigger(fired_555), &triggers),
            "trigger:247480109 METAN/USDT buy stop_limit new 26666.667 filled 0 at 0.00300");
  EXPECT_EQ(
      read_change(spot_order("555", R"("event":"update","left":"6666.667","avg_deal_price":"0.0029")"), &triggers),
      "trigger:247480109 METAN/USDT buy stop_limit partially_filled 26666.667 filled 20000.000 at 0.00300");
  EXPECT_EQ(read_change(spot_order("555", R"("event":"finish","finish_as":"filled","left":"0")"), &triggers),
            "trigger:247480109 METAN/USDT buy stop_limit filled 26666.667 filled 26666.667 at 0.00300");
  // An order no trigger placed stays itself.
  EXPECT_EQ(read_change(spot_order("600", R"("event":"put","left":"26666.667")"), &triggers),
            "600 METAN/USDT buy limit new 26666.667 filled 0.000 at 0.003");

  // The placed order's pushes came first: the trigger reads as far as they got.
  TriggerFollow late;
  EXPECT_EQ(read_change(spot_order("555", R"("event":"finish","finish_as":"filled","left":"0")"), &late),
            "555 METAN/USDT buy limit filled 26666.667 filled 26666.667 at 0.003");
  EXPECT_EQ(read_change(spot_trigger(fired_555), &late),
            "trigger:247480109 METAN/USDT buy stop_limit filled 26666.667 filled 26666.667 at 0.00300");

  // Futures: trade_id names the placed order.
  TriggerFollow futures;
  EXPECT_EQ(read_change(futures_trigger(R"("trade_id":99,"status":"finished","finish_as":"succeeded")"), &futures),
            "trigger:9256 BTC/USDT buy stop_limit new 10 filled 0 at 10000");
  EXPECT_EQ(read_change(update("futures.orders", R"([{"id":99,"contract":"BTC_USDT","size":10,"left":0,"price":10000,
                                   "fill_price":9999.5,"status":"finished","finish_as":"filled"}])"),
                        &futures),
            "trigger:9256 BTC/USDT buy stop_limit filled 10 filled 10 at 10000");
}

TEST(GateParser, PrivateBalanceRows) {
  EXPECT_EQ(
      parse(update("spot.balances", R"([{"currency":"usdt","available":"10","total":"12.5"},
                                             {"currency":"BTC","available":"3","total":"2"}])")),
      std::vector<Event>{Event(std::vector<Balance>{{"usdt", dec("10"), dec("2.5")}, {"BTC", dec("3"), dec("0")}})});
  EXPECT_EQ(parse(update("futures.balances", R"([{"balance":9.5,"currency":"USDT"}])")),
            std::vector<Event>{Event(std::vector<Balance>{{"USDT", dec("9.5"), dec("0")}})});
  EXPECT_EQ(parse(update("spot.balances", "[]")), std::vector<Event>{Event(std::vector<Balance>{})});
}

// ---- polling ---------------------------------------------------------------------------

TEST(GatePoll, MessagesThenRecoveryOnTheFuturesHost) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  EXPECT_TRUE(h->poll_events().empty());
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  h.hub->connection(0).push_text(update("futures.trades", R"([{"size":1,"price":"5","contract":"BTC_USDT"}])"));
  h.hub->connection(0).push_text("not json");
  h.hub->connection(0).push_end();
  std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Event(TradePrint{kBtc, dec("5"), dec("1"), Side::Buy, 0}));
  EXPECT_EQ(events[1], Event(DisconnectedEvent{}));
  EXPECT_EQ(events[2], Event(ReconnectedEvent{}));
  ASSERT_EQ(h.hub->urls, (Texts{"wss://fx-ws.gateio.ws/v4/ws/usdt", "wss://fx-ws.gateio.ws/v4/ws/usdt"}));
  // The new connection asks for decimal sizes too.
  EXPECT_EQ(h.hub->upgrade_headers.at(1), (HeaderList{{"X-Gate-Size-Decimal", "1"}}));
  EXPECT_EQ(
      h.hub->connection(1).sent,
      (Texts{R"({"time":1700000000,"id":3,"channel":"futures.trades","event":"subscribe","payload":["BTC_USDT"]})",
             R"({"time":1700000000,"id":4,"channel":"futures.tickers","event":"subscribe","payload":["BTC_USDT"]})"}));
}

}  // namespace
}  // namespace rr
