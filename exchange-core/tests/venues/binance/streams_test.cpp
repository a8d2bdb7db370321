// Binance market streams, the stream parsers and the polling of the account streams.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr const char* kSpotStream = fixtures::kBinanceSpotStream;
constexpr const char* kFuturesPublic = fixtures::kBinanceFuturesPublic;
constexpr const char* kFuturesMarket = fixtures::kBinanceFuturesMarket;
constexpr auto creds = &fixtures::binance_stream_credentials;
constexpr auto make = [](auto&&... a) { return fixtures::make_streaming_binance(std::forward<decltype(a)>(a)...); };
using Harness = fixtures::BinanceHarness;

// ---- subscribe -----------------------------------------------------------------

TEST(BinanceStreamSubscribe, OneConnectionOneMessagePerCallWithRisingIds) {
  auto h = make();
  const Symbol ethbtc = Symbol::make("ETH", "BTC");
  ASSERT_TRUE(h->subscribe_trades(ethbtc).ok());
  ASSERT_TRUE(h->subscribe_book(ethbtc).ok());
  ASSERT_TRUE(h->subscribe_ticker(Symbol::make("BTC", "USDT")).ok());
  EXPECT_EQ(h.hub->urls, Texts{kSpotStream});
  const Texts expected{R"({"method":"SUBSCRIBE","params":["ethbtc@trade"],"id":1})",
                       R"({"method":"SUBSCRIBE","params":["ethbtc@depth"],"id":2})",
                       R"({"method":"SUBSCRIBE","params":["btcusdt@ticker"],"id":3})"};
  EXPECT_EQ(h.hub->connection(0).sent, expected);
  EXPECT_EQ(h->streams().public_stream().subscriptions(), expected);
  ASSERT_EQ(h->streams().symbols().size(), 2u);
  EXPECT_EQ(h->streams().symbols().entries()[0].first, "ETHBTC");
  EXPECT_EQ(h->streams().symbols().entries()[0].second, ethbtc);
  EXPECT_TRUE(h.script->requests.empty());
}

TEST(BinanceStreamSubscribe, SameStreamTwiceIsRecordedTwiceAndBothAreReplayed) {
  auto h = make(MarketKind::UsdMFutures);
  const Symbol btc = Symbol::make("BTC", "USDT");
  ASSERT_TRUE(h->subscribe_trades(btc).ok());
  ASSERT_TRUE(h->subscribe_trades(btc).ok());
  h.hub->connection(0).push_text(R"({"result":null,"id":1})");
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(h.hub->urls, (Texts{kFuturesMarket, kFuturesMarket}));
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@aggTrade"],"id":1})",
                                              R"({"method":"SUBSCRIBE","params":["btcusdt@aggTrade"],"id":2})"}));
}

TEST(BinanceStreamSubscribe, RefusalsAndFailuresRecordNothing) {
  const Symbol btc = Symbol::make("BTC", "USDT");
  {
    SCOPED_TRACE("no connector");
    auto h = make(MarketKind::Spot, creds(), false);
    for (auto call : {&binance::Binance::subscribe_trades, &binance::Binance::subscribe_book,
                      &binance::Binance::subscribe_ticker}) {
      Status s = ((*h.adapter).*call)(btc);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().to_string(), "not connected");
    }
    EXPECT_TRUE(h->streams().public_stream().subscriptions().empty());
    EXPECT_EQ(h->streams().symbols().size(), 0u);
    EXPECT_EQ(h->streams().subscription_id(), 0u);
  }
  {
    SCOPED_TRACE("market not routed");
    auto h = make(MarketKind::CoinMFutures);
    Status s = h->subscribe_trades(btc);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, "unsupported");
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    SCOPED_TRACE("send fails on the connection and on its replacement: the id stays used");
    auto h = make();
    h.hub->fail_send = 1;
    ASSERT_FALSE(h->subscribe_trades(btc).ok());
    EXPECT_EQ(h.hub->connect_calls(), 2u);
    EXPECT_TRUE(h->streams().public_stream().subscriptions().empty());
    h.hub->fail_send.reset();
    ASSERT_TRUE(h->subscribe_book(btc).ok());
    EXPECT_EQ(h.hub->connection(2).sent, Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@depth"],"id":2})"});
  }
}

TEST(BinanceStreamSubscribe, CallerTextInTheStreamNameIsEscaped) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("A\"],\"id\":9,\"x\":[\"", "USDT")).ok());
  const std::string sent = h.hub->connection(0).sent.at(0);
  auto parsed = json::parse(sent);
  ASSERT_TRUE(parsed.ok()) << sent;
  ASSERT_EQ(parsed->get("params")->as_array()->size(), 1u);
  EXPECT_EQ(*parsed->get("params")->at(0)->as_string(), "a\"],\"id\":9,\"x\":[\"usdt@trade");
  EXPECT_EQ(parsed->get("id")->to_u64(), 1u);
}

// A stream that was given up (its replay failed) is opened again by the next
// subscribe call with every earlier subscription, not only the new one.
TEST(BinanceStreamSubscribe, ReopeningAGivenUpStreamSendsEveryRecordedSubscription) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("BTC", "USDT")).ok());
  ASSERT_TRUE(h->subscribe_book(Symbol::make("ETH", "USDT")).ok());
  h.hub->connection(0).push_end();
  h.hub->fail_send = 2;
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  EXPECT_TRUE(h->poll_events().empty());

  h.hub->fail_send.reset();
  ASSERT_TRUE(h->subscribe_ticker(Symbol::make("BNB", "USDT")).ok());
  EXPECT_EQ(h.hub->last_connection().sent, (Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@trade"],"id":1})",
                                                  R"({"method":"SUBSCRIBE","params":["ethusdt@depth"],"id":2})",
                                                  R"({"method":"SUBSCRIBE","params":["bnbusdt@ticker"],"id":3})"}));
}

// A connection found dead by a subscribe call is replaced there and then, not
// left to refuse until the next poll; the poll then reports the gap.
TEST(BinanceStreamSubscribe, ADeadConnectionIsReplacedAtTheNextSubscribe) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("BTC", "USDT")).ok());
  h.hub->connection(0).push_text(R"({"e":"trade","s":"BTCUSDT","p":"1","q":"1"})");
  h.hub->connection(0).set_open(false);
  ASSERT_TRUE(h->subscribe_book(Symbol::make("ETH", "USDT")).ok());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@trade"],"id":1})",
                                              R"({"method":"SUBSCRIBE","params":["ethusdt@depth"],"id":2})"}));
  EXPECT_EQ(kinds(h->poll_events()),
            (std::vector<EventKind>{EventKind::Trade, EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
}

// ---- USD-M futures: one connection per route ---------------------------------------

// "Public (high-frequency public data): Individual Symbol Book Ticker:
// <symbol>@bookTicker ... Partial Book Depth: <symbol>@depth<levels> ...";
// "Market (regular market data)": wss://fstream.binance.com/market/ws/
// btcusdt@aggTrade, .../market/stream?streams=bnbusdt@aggTrade/btcusdt@markPrice
// (Important WebSocket Change Notice — Base URL Split & Migration). "Streams
// belonging to /market or /private will not push data on unrouted
// connections" (USD-M Websocket Market Streams). The USD-M trade stream is
// "Stream Name: <symbol>@aggTrade" (Aggregate Trade Streams).
TEST(BinanceFuturesRoutes, EachStreamGoesToItsRouteAndNothingToABareWs) {
  struct Case {
    std::string_view stream;
    binance::StreamRoute route;
  } cases[] = {
      {"depth", binance::StreamRoute::Public},      {"depth@100ms", binance::StreamRoute::Public},
      {"depth20", binance::StreamRoute::Public},    {"bookTicker", binance::StreamRoute::Public},
      {"aggTrade", binance::StreamRoute::Market},   {"ticker", binance::StreamRoute::Market},
      {"markPrice", binance::StreamRoute::Market},  {"kline_1m", binance::StreamRoute::Market},
      {"miniTicker", binance::StreamRoute::Market},
  };
  for (const auto& c : cases) EXPECT_EQ(binance::futures_route(c.stream), c.route) << c.stream;

  auto h = make(MarketKind::UsdMFutures);
  const Symbol btc = Symbol::make("BTC", "USDT");
  const Symbol eth = Symbol::make("ETH", "USDT");
  ASSERT_TRUE(h->subscribe_trades(btc).ok());
  ASSERT_TRUE(h->subscribe_book(btc).ok());
  ASSERT_TRUE(h->subscribe_ticker(eth).ok());
  ASSERT_TRUE(h->subscribe_book(eth).ok());
  // One connection per route, opened by its first subscription; the ids rise
  // across both.
  EXPECT_EQ(h.hub->urls, (Texts{kFuturesMarket, kFuturesPublic}));
  const Texts market{R"({"method":"SUBSCRIBE","params":["btcusdt@aggTrade"],"id":1})",
                     R"({"method":"SUBSCRIBE","params":["ethusdt@ticker"],"id":3})"};
  const Texts book{R"({"method":"SUBSCRIBE","params":["btcusdt@depth"],"id":2})",
                   R"({"method":"SUBSCRIBE","params":["ethusdt@depth"],"id":4})"};
  EXPECT_EQ(h.hub->connection(0).sent, market);
  EXPECT_EQ(h.hub->connection(1).sent, book);
  EXPECT_EQ(h->market_route().subscriptions(), market);
  EXPECT_EQ(h->streams().public_stream().subscriptions(), book);
  EXPECT_EQ(h->streams().symbols().size(), 2u);

  // Each route's events, the /market route's first.
  h.hub->connection(1).push_text(R"({"e":"depthUpdate","E":3,"s":"BTCUSDT","U":1,"u":2,"b":[],"a":[]})");
  h.hub->connection(0).push_text(
      R"({"e":"aggTrade","E":1,"s":"BTCUSDT","a":5933014,"p":"0.001","q":"100","f":100,"l":105,"T":2,"m":true})");
  h.hub->connection(0).push_text(R"({"e":"24hrTicker","E":4,"s":"ETHUSDT","c":"2","v":"9"})");
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(kinds(events), (std::vector<EventKind>{EventKind::Trade, EventKind::Ticker, EventKind::BookDelta}));
  EXPECT_EQ(std::get<TradePrint>(events[0]), (TradePrint{btc, dec("0.001"), dec("100"), Side::Sell, 2}));
  EXPECT_EQ(std::get<Ticker>(events[1]).symbol, eth);
  EXPECT_EQ(std::get<BookDelta>(events[2]).symbol, btc);
}

// Spot keeps its one market stream for every kind.
TEST(BinanceFuturesRoutes, SpotHasOneStream) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_book(Symbol::make("BTC", "USDT")).ok());
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("BTC", "USDT")).ok());
  EXPECT_EQ(h.hub->urls, Texts{kSpotStream});
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"method":"SUBSCRIBE","params":["btcusdt@trade"],"id":2})");
  EXPECT_TRUE(h->market_route().subscriptions().empty());
}

// A dropped route is reported, reopened and sent its own subscriptions again;
// the other route's connection is left alone.
TEST(BinanceFuturesRoutes, EachRouteIsRecoveredOnItsOwn) {
  auto h = make(MarketKind::UsdMFutures);
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("BTC", "USDT")).ok());
  ASSERT_TRUE(h->subscribe_book(Symbol::make("BTC", "USDT")).ok());
  // Connections that had proved themselves, so they are reopened at once.
  h.hub->connection(0).push_text(R"({"result":null,"id":1})");
  h.hub->connection(1).push_text(R"({"result":null,"id":2})");
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(h.hub->urls, (Texts{kFuturesMarket, kFuturesPublic, kFuturesMarket}));
  EXPECT_EQ(h.hub->connection(2).sent, Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@aggTrade"],"id":1})"});
  EXPECT_FALSE(h.hub->connection(1).dropped);

  h.hub->connection(1).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(h.hub->urls.back(), kFuturesPublic);
  EXPECT_EQ(h.hub->connection(3).sent, Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@depth"],"id":2})"});
  EXPECT_FALSE(h.hub->connection(2).dropped);
  EXPECT_TRUE(h->poll_events().empty());

  // A route found dead by a subscribe call is replaced there and then.
  h.hub->connection(2).set_open(false);
  ASSERT_TRUE(h->subscribe_ticker(Symbol::make("BTC", "USDT")).ok());
  EXPECT_EQ(h.hub->urls.back(), kFuturesMarket);
  EXPECT_EQ(h.hub->last_connection().sent, (Texts{R"({"method":"SUBSCRIBE","params":["btcusdt@aggTrade"],"id":1})",
                                                  R"({"method":"SUBSCRIBE","params":["btcusdt@ticker"],"id":3})"}));
}

// ---- the parser ----------------------------------------------------------------

toolkit::StreamSymbols subscribed() {
  toolkit::StreamSymbols symbols;
  symbols.remember("ETHBTC", Symbol::make("ETH", "BTC"));
  return symbols;
}

Result<std::optional<Event>> parse(std::string_view text) { return binance::parse_stream_message(text, subscribed()); }

Event one_event(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed.ok()) {
    ADD_FAILURE() << text << " -> " << parsed.error().to_string();
    return DisconnectedEvent{};
  }
  if (!parsed->has_value()) {
    ADD_FAILURE() << text << " -> no event";
    return DisconnectedEvent{};
  }
  return **parsed;
}

TEST(BinanceStreamParse, Trades) {
  const std::string full =
      R"({"e":"trade","E":1,"s":"ETHBTC","t":9,"p":"0.0510","q":"2.5","T":1700000000123,"m":true})";
  EXPECT_EQ(one_event(full),
            Event(TradePrint{Symbol::make("ETH", "BTC"), dec("0.0510"), dec("2.5"), Side::Sell, 1700000000123}));
  EXPECT_EQ(one_event(R"({"stream":"ethbtc@trade","data":)" + full + "}"), one_event(full));

  struct Case {
    const char* message;
    Side aggressor;
    int64_t timestamp;
  } cases[] = {
      {R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","T":5})", Side::Buy, 5},
      {R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","T":5,"m":false})", Side::Buy, 5},
      {R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","T":5,"m":"true"})", Side::Buy, 5},
      {R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","m":true})", Side::Sell, 0},
      {R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","T":5.5})", Side::Buy, 0},
      {R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","T":"5"})", Side::Buy, 0},
      {R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","T":9223372036854775808})", Side::Buy, 0},
      {R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","T":-3})", Side::Buy, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Event event = one_event(c.message);
    const auto* print = std::get_if<TradePrint>(&event);
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->aggressor, c.aggressor);
    EXPECT_EQ(print->timestamp, c.timestamp);
  }
}

TEST(BinanceStreamParse, SymbolsComeFromSubscriptionsForMarketEventsOnly) {
  Event trade = one_event(R"({"e":"trade","s":"XRPUSDT","p":"1","q":"1"})");
  EXPECT_EQ(std::get<TradePrint>(trade).symbol, (Symbol{"XRPUSDT", ""}));
  // Order events split the venue text and need no subscription.
  Event order = one_event(
      R"({"e":"executionReport","s":"XRPUSDT","z":"0","p":"1","i":1,"S":"BUY","o":"LIMIT","X":"NEW","q":"1"})");
  EXPECT_EQ(std::get<Order>(order).symbol, Symbol::make("XRP", "USDT"));
}

TEST(BinanceStreamParse, TickersAndDepth) {
  EXPECT_EQ(one_event(R"({"e":"24hrTicker","E":77,"s":"ETHBTC","c":"0.05","b":"0.049","a":"0.051","v":"1000"})"),
            Event(Ticker{Symbol::make("ETH", "BTC"), dec("0.05"), dec("0.049"), dec("0.051"), dec("1000"), 77}));

  BookDelta delta{Symbol::make("ETH", "BTC"),
                  10,
                  12,
                  {{dec("1.5"), dec("2")}},
                  {{dec("1.6"), dec("0")}, {dec("1.7"), dec("3")}},
                  88};
  EXPECT_EQ(one_event(R"({"e":"depthUpdate","E":88,"s":"ETHBTC","U":10,"u":12,"b":[["1.5","2"]],)"
                      R"("a":[["1.6","0"],["1.7","3","extra"]]})"),
            Event(delta));

  Event odd_ids = one_event(R"({"e":"depthUpdate","s":"ETHBTC","U":-1,"u":"12","b":[],"a":[]})");
  EXPECT_EQ(std::get<BookDelta>(odd_ids).first_update_id, 0u);
  EXPECT_EQ(std::get<BookDelta>(odd_ids).final_update_id, 0u);
  EXPECT_EQ(std::get<BookDelta>(odd_ids).timestamp, 0);
}

// The USD-M 24-hour ticker carries no best bid and ask: they read as 0 there,
// while a spot ticker without them is dropped.
TEST(BinanceStreamParse, FuturesTickersHaveNoBidOrAsk) {
  const std::string futures_ticker =
      R"({"e":"24hrTicker","E":123456789,"s":"ETHBTC","p":"0.0015","P":"250.00","w":"0.0018","c":"0.0025",)"
      R"("Q":"10","o":"0.0010","h":"0.0025","l":"0.0010","v":"10000","q":"18","O":0,"C":86400000,"F":0,)"
      R"("L":18150,"n":18151})";
  auto futures = binance::parse_stream_message(futures_ticker, subscribed(), MarketKind::UsdMFutures);
  ASSERT_TRUE(futures.ok()) << futures.error().to_string();
  ASSERT_TRUE(futures->has_value());
  EXPECT_EQ(**futures,
            Event(Ticker{Symbol::make("ETH", "BTC"), dec("0.0025"), Decimal(), Decimal(), dec("10000"), 123456789}));
  // A bid or ask given on futures is still read, and must then be a decimal.
  auto given = binance::parse_stream_message(R"({"e":"24hrTicker","s":"ETHBTC","c":"1","b":"0.9","a":"1.1","v":"2"})",
                                             subscribed(), MarketKind::UsdMFutures);
  ASSERT_TRUE(given.ok() && given->has_value());
  EXPECT_EQ(std::get<Ticker>(**given).bid, dec("0.9"));
  auto junk = binance::parse_stream_message(R"({"e":"24hrTicker","s":"ETHBTC","c":"1","b":"x","v":"2"})", subscribed(),
                                            MarketKind::UsdMFutures);
  EXPECT_FALSE(junk.ok());

  auto spot = parse(futures_ticker);
  ASSERT_FALSE(spot.ok());
  EXPECT_EQ(spot.error().message, "missing string field \"b\"");

  auto h = make(MarketKind::UsdMFutures);
  ASSERT_TRUE(h->subscribe_ticker(Symbol::make("ETH", "BTC")).ok());
  h.hub->connection(0).push_text(futures_ticker);
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Ticker});
}

TEST(BinanceStreamParse, OrderReports) {
  const std::string spot_fields =
      R"("s":"BTCUSDT","i":42,"c":"my-1","S":"SELL","o":"LIMIT","X":"PARTIALLY_FILLED","q":"10")";
  Event spot = one_event(R"({"e":"executionReport","z":"4","Z":"100","p":"26",)" + spot_fields + "}");
  Order expected;
  expected.id = "42";
  expected.client_order_id = "my-1";
  expected.symbol = Symbol::make("BTC", "USDT");
  expected.side = Side::Sell;
  expected.order_type = OrderType::Limit;
  expected.status = OrderStatus::PartiallyFilled;
  expected.quantity = dec("10");
  expected.filled_quantity = dec("4");
  expected.price = dec("26");
  expected.average_price = dec("25");
  EXPECT_EQ(spot, Event(expected));

  struct Case {
    std::string message;
    std::optional<Decimal> average;
    std::optional<Decimal> price;
  } cases[] = {
      {R"({"e":"executionReport","z":"0","Z":"0","p":"0",)" + spot_fields + "}", std::nullopt, std::nullopt},
      {R"({"e":"executionReport","z":"4","p":"1",)" + spot_fields + "}", std::nullopt, dec("1")},
      {R"({"e":"executionReport","z":"4","Z":7,"p":"1",)" + spot_fields + "}", std::nullopt, dec("1")},
      // A quotient beyond the decimal range leaves the average out.
      {R"({"e":"executionReport","z":"0.0000001","Z":"79228162514264337593543950335","p":"1",)" + spot_fields + "}",
       std::nullopt, dec("1")},
      {R"({"e":"ORDER_TRADE_UPDATE","o":{"z":"1","ap":"30.5","p":"0",)" + spot_fields + "}}", dec("30.5"),
       std::nullopt},
      {R"({"e":"ORDER_TRADE_UPDATE","o":{"z":"1","ap":"0","p":"2",)" + spot_fields + "}}", std::nullopt, dec("2")},
      {R"({"e":"ORDER_TRADE_UPDATE","o":{"z":"1","ap":"abc","p":"2",)" + spot_fields + "}}", std::nullopt, dec("2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Event event = one_event(c.message);
    const auto* order = std::get_if<Order>(&event);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->average_price, c.average);
    EXPECT_EQ(order->price, c.price);
  }

  // Futures reports carry the futures order types.
  Event stop =
      one_event(R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","z":"0","ap":"0","p":"0","i":7,"c":"","S":"BUY",)"
                R"("o":"STOP_MARKET","X":"NEW","q":"1"}})");
  EXPECT_EQ(std::get<Order>(stop).order_type, OrderType::StopMarket);
  EXPECT_EQ(std::get<Order>(stop).client_order_id, std::nullopt);
  Event stop_limit =
      one_event(R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","z":"0","ap":"0","p":"5","i":7,"S":"BUY",)"
                R"("o":"STOP","X":"NEW","q":"1"}})");
  EXPECT_EQ(std::get<Order>(stop_limit).order_type, OrderType::StopLimit);
}

TEST(BinanceStreamParse, AlgoUpdatesBecomeOrderEventsUnderTheTriggerId) {
  const std::string head =
      R"({"e":"ALGO_UPDATE","T":1750515742297,"E":1750515742303,"o":{"caid":"Q5xaq5EGKgXXa0fD7fs0Ip","aid":2148719,)"
      R"("at":"CONDITIONAL","o":"TAKE_PROFIT","s":"BNBUSDT","S":"SELL","ps":"BOTH","f":"GTC","q":"0.01",)";
  const std::string tail =
      R"("tp":"750","p":"750","V":"EXPIRE_MAKER","wt":"CONTRACT_PRICE","pm":"NONE","cp":false,"pP":false,"R":false,)"
      R"("tt":0,"gtd":0,"rm":""}})";
  Event canceled = one_event(head + R"("X":"CANCELED","ai":"","ap":"0.00000","aq":"0.00000","act":"0",)" + tail);
  EXPECT_EQ(canceled, Event(Order{"trigger:2148719", "Q5xaq5EGKgXXa0fD7fs0Ip", Symbol::make("BNB", "USDT"), Side::Sell,
                                  OrderType::StopLimit, OrderStatus::Canceled, dec("0.01"), Decimal(), dec("750"),
                                  std::nullopt}));
  const std::pair<std::string, OrderStatus> cases[] = {
      {R"("X":"NEW","ai":"",)", OrderStatus::New},
      {R"("X":"TRIGGERED","ai":"8389765519993908929","ap":"750.5","aq":"0.004",)", OrderStatus::PartiallyFilled},
      {R"("X":"FINISHED","ai":"8389765519993908929","ap":"750.5","aq":"0.01",)", OrderStatus::Filled},
      {R"("X":"FINISHED","ai":"8389765519993908929","ap":"750.5","aq":"0.004",)", OrderStatus::Canceled},
      {R"("X":"REJECTED","ai":"",)", OrderStatus::Rejected},
      {R"("X":"EXPIRED","ai":"",)", OrderStatus::Expired},
  };
  for (const auto& [fields, status] : cases) {
    std::string text = head;
    text += fields;
    text += tail;
    Event event = one_event(text);
    ASSERT_TRUE(std::holds_alternative<Order>(event)) << fields;
    EXPECT_EQ(std::get<Order>(event).status, status) << fields;
  }
  EXPECT_EQ(std::get<Order>(one_event(head + R"("X":"FINISHED","aq":"0.01","ap":"750.5",)" + tail)).average_price,
            dec("750.5"));
}

TEST(BinanceStreamParse, Balances) {
  EXPECT_EQ(one_event(R"({"e":"outboundAccountPosition","B":[{"a":"BTC","f":"1.5","l":"0.5"},)"
                      R"({"a":"USDT","f":"100","l":"0"}]})"),
            Event(std::vector<Balance>{{"BTC", dec("1.5"), dec("0.5")}, {"USDT", dec("100"), dec("0")}}));
  EXPECT_EQ(one_event(R"({"e":"outboundAccountPosition","B":[]})"), Event(std::vector<Balance>{}));
  EXPECT_EQ(one_event(R"({"e":"ACCOUNT_UPDATE","a":{"m":"ORDER","B":[{"a":"USDT","wb":"122.6","cw":"100"}]}})"),
            Event(std::vector<Balance>{{"USDT", dec("122.6"), dec("0")}}));
}

TEST(BinanceStreamParse, MessagesWithoutAnEventOfTheirOwnGiveNothing) {
  for (const char* message : {R"({"result":null,"id":1})", R"({"e":"kline","s":"ETHBTC"})", R"({"e":5})",
                              R"({"e":"Trade","s":"ETHBTC","p":"1","q":"1"})", R"([1,2])", R"("trade")",
                              R"({"data":{"result":null}})", R"({"data":[{"e":"trade"}]})"}) {
    SCOPED_TRACE(message);
    auto parsed = parse(message);
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    EXPECT_FALSE(parsed->has_value());
  }
}

TEST(BinanceStreamParse, DroppedMessagesSayWhy) {
  const std::string spot_fields = R"("s":"BTCUSDT","z":"0","p":"1","S":"BUY","o":"LIMIT","X":"NEW","q":"1")";
  struct Case {
    std::string message;
    std::string error;
  } cases[] = {
      {R"({"e":"trade","s":"ETHBTC","q":"1"})", R"(deserialization error: missing string field "p")"},
      {R"({"e":"trade","s":"ETHBTC","p":1,"q":"1"})", R"(deserialization error: missing string field "p")"},
      {R"({"e":"trade","p":"1","q":"1"})", R"(deserialization error: missing string field "s")"},
      {R"({"e":"24hrTicker","s":"ETHBTC","c":"1","b":"1","a":"1"})",
       R"(deserialization error: missing string field "v")"},
      {R"({"e":"depthUpdate","s":"ETHBTC","U":1,"u":2,"a":[]})", "deserialization error: missing depth levels"},
      {R"({"e":"depthUpdate","s":"ETHBTC","b":{},"a":[]})", "deserialization error: missing depth levels"},
      {R"({"e":"depthUpdate","s":"ETHBTC","b":["1"],"a":[]})", "deserialization error: depth level not an array"},
      {R"({"e":"depthUpdate","s":"ETHBTC","b":[[1,"2"]],"a":[]})", "deserialization error: depth price missing"},
      {R"({"e":"depthUpdate","s":"ETHBTC","b":[["1"]],"a":[]})", "deserialization error: depth quantity missing"},
      {R"({"e":"executionReport",)" + spot_fields + "}", "deserialization error: missing order id 'i'"},
      {R"({"e":"executionReport","i":-1.5,)" + spot_fields + "}", "deserialization error: missing order id 'i'"},
      {R"({"e":"executionReport","i":1,"Z":"abc",)" + spot_fields + "}",
       R"(deserialization error: invalid decimal "abc": invalid decimal)"},
      {R"({"e":"executionReport","s":"BTCUSDT","i":1,"z":"0","p":"1","S":"BUY","o":"LIMIT","X":"HOLD","q":"1"})",
       R"(deserialization error: unknown status "HOLD")"},
      {R"({"e":"executionReport","s":"BTCUSDT","i":1,"z":"0","p":"1","S":"buy","o":"LIMIT","X":"NEW","q":"1"})",
       R"(deserialization error: unknown side "buy")"},
      {R"({"e":"ORDER_TRADE_UPDATE","E":1})", "deserialization error: missing order payload 'o'"},
      {R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","z":"0","ap":"0","p":"1","i":1,"S":"BUY","o":"WEIRD",)"
       R"("X":"NEW","q":"1"}})",
       R"(deserialization error: unknown order type "WEIRD")"},
      {R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","z":"0","p":"1","i":1,"S":"BUY","o":"LIMIT","X":"NEW","q":"1"}})",
       R"(deserialization error: missing string field "ap")"},
      {R"({"e":"outboundAccountPosition","b":[]})", "deserialization error: missing balances 'B'"},
      {R"({"e":"outboundAccountPosition","B":[{"a":"BTC","f":"1"}]})",
       R"(deserialization error: missing string field "l")"},
      {R"({"e":"ACCOUNT_UPDATE","B":[]})", "deserialization error: missing account payload 'a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto parsed = parse(c.message);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, ErrorKind::Deserialization);
    if (c.error.find("invalid decimal") == std::string::npos)
      EXPECT_EQ(parsed.error().to_string(), c.error);
    else
      EXPECT_TRUE(parsed.error().to_string().starts_with(R"(deserialization error: invalid decimal "abc")"));
  }
  auto not_json = parse("{nope");
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().kind, ErrorKind::Deserialization);
}

// ---- poll ----------------------------------------------------------------------

TEST(BinanceStreamPoll, NeverSubscribedNothingHappens) {
  auto h = make();
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 0u);
  EXPECT_TRUE(h.script->requests.empty());
}

TEST(BinanceStreamPoll, DrainsEverythingAndDropsWhatDoesNotParse) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("ETH", "BTC")).ok());
  auto& market = h.hub->connection(0);
  market.push_text(R"({"result":null,"id":1})");
  market.push_text(R"({"e":"trade","s":"ETHBTC","p":"1","q":"1","T":1})");
  market.push_text("garbage");
  market.push_text(R"({"e":"trade","s":"ETHBTC","q":"1"})");
  market.push_text(R"({"e":"trade","s":"ETHBTC","p":"2","q":"1","T":2})");
  auto events = h->poll_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<TradePrint>(events[0]).timestamp, 1);
  EXPECT_EQ(std::get<TradePrint>(events[1]).timestamp, 2);
  EXPECT_TRUE(h->poll_events().empty());
}

TEST(BinanceStreamPoll, AReceiveErrorEndsTheDrainAndTheStreamIsRecovered) {
  auto h = make();
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("ETH", "BTC")).ok());
  auto& market = h.hub->connection(0);
  market.push_text(R"({"e":"trade","s":"ETHBTC","p":"1","q":"1"})");
  market.push_error(ExchangeError::network("reset"));
  EXPECT_EQ(kinds(h->poll_events()),
            (std::vector<EventKind>{EventKind::Trade, EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(h.hub->connection(1).sent, Texts{R"({"method":"SUBSCRIBE","params":["ethbtc@trade"],"id":1})"});
}

// Subscribes the futures market stream and user-data stream (listen key "k1").
void open_both(Harness& h) {
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("ETH", "BTC")).ok());
  h.script->reply(200, R"({"listenKey":"k1"})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
}

TEST(BinanceStreamPoll, MarketThenUserDataThenUserDataRevivalThenMarketRecovery) {
  auto h = make(MarketKind::UsdMFutures);
  open_both(h);
  auto& market = h.hub->connection(0);
  auto& user = h.hub->connection(1);
  market.push_text(R"({"e":"trade","s":"ETHBTC","p":"1","q":"1"})");
  market.push_end();
  user.push_text(R"({"e":"ACCOUNT_UPDATE","a":{"B":[]}})");
  user.push_text(R"({"e":"ORDER_TRADE_UPDATE","o":{"s":"BTCUSDT","i":1,"z":"0","ap":"0","p":"1","S":"BUY",)"
                 R"("o":"LIMIT","X":"NEW","q":"1"}})");
  user.push_end();
  h.script->reply(200, R"({"listenKey":"k2"})");

  // The revival asks for its listen key off the polling thread and connects
  // on the poll that finds it arrived.
  EXPECT_EQ(kinds(h->poll_events()),
            (std::vector<EventKind>{EventKind::Trade, EventKind::BalanceUpdate, EventKind::OrderUpdate,
                                    EventKind::Disconnected, EventKind::Disconnected, EventKind::Reconnected}));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_EQ(h.hub->urls,
            (Texts{kFuturesMarket, binance_listen_key_url("k1"), kFuturesMarket, binance_listen_key_url("k2")}));
  EXPECT_EQ(h->listen_key(), "k2");
  EXPECT_TRUE(user.dropped);
  ASSERT_EQ(h.script->requests.size(), 2u);
  EXPECT_EQ(h.script->requests[1].method, HttpMethod::Post);
  EXPECT_TRUE(h->poll_events().empty());
}

TEST(BinanceStreamPoll, AFailedRevivalIsTriedAgainAfterAPause) {
  auto h = make(MarketKind::UsdMFutures);
  // A poll, then another once the listen-key request it may have started has ended.
  auto settled_polls = [&h] {
    std::vector<EventKind> all = kinds(h->poll_events());
    EXPECT_TRUE(h.settle());
    for (EventKind kind : kinds(h->poll_events())) all.push_back(kind);
    return all;
  };
  open_both(h);
  h.hub->connection(1).push_end();
  h.script->reply(500, "down");
  EXPECT_EQ(settled_polls(), std::vector<EventKind>{EventKind::Disconnected});
  EXPECT_EQ(h->listen_key(), "k1");
  EXPECT_EQ(h.script->requests.size(), 2u);
  EXPECT_EQ(settled_polls(), std::vector<EventKind>{});  // no listen key asked for before the pause is over
  EXPECT_EQ(h.script->requests.size(), 2u);

  h.time.advance(1000);
  h.script->reply(500, "down");
  EXPECT_EQ(settled_polls(), std::vector<EventKind>{});  // tried again, no second Disconnected
  EXPECT_EQ(h.script->requests.size(), 3u);

  h.time.advance(2000);
  h.script->reply(200, R"({"listenKey":"k3"})");
  EXPECT_EQ(settled_polls(), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_EQ(h->listen_key(), "k3");
  h.hub->last_connection().push_text(R"({"e":"ACCOUNT_UPDATE","a":{"B":[]}})");
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::BalanceUpdate});
  EXPECT_EQ(h.script->requests.size(), 4u);
}

// ---- the spot account stream -------------------------------------------------------

const std::string kReport =
    R"({"e":"executionReport","E":1,"s":"BTCUSDT","c":"my-1","S":"SELL","o":"LIMIT","f":"GTC","q":"10",)"
    R"("p":"26","X":"PARTIALLY_FILLED","i":42,"z":"4","Z":"100"})";
const std::string kPosition =
    R"({"e":"outboundAccountPosition","E":2,"u":2,"B":[{"a":"BTC","f":"1.5","l":"0.5"},{"a":"USDT","f":"100","l":"0"}]})";

TEST(BinanceAccountParse, EventsAreUnwrappedIntoTheRecordsOfTheListenKeyStream) {
  for (const std::string& event : {kReport, kPosition}) {
    SCOPED_TRACE(event);
    auto wrapped = binance::parse_account_message(account_event(event, 3), 3);
    ASSERT_TRUE(wrapped.ok()) << wrapped.error().to_string();
    EXPECT_FALSE(wrapped->ended);
    EXPECT_EQ(wrapped->event, one_event(event));
  }
  auto order = binance::parse_account_message(account_event(kReport), 0);
  ASSERT_TRUE(order.ok() && order->event);
  const Order& report = std::get<Order>(*order->event);
  EXPECT_EQ(report.id, "42");
  EXPECT_EQ(report.symbol, Symbol::make("BTC", "USDT"));
  EXPECT_EQ(report.average_price, dec("25"));
  auto position = binance::parse_account_message(account_event(kPosition), 0);
  ASSERT_TRUE(position.ok() && position->event);
  EXPECT_EQ(*position->event,
            Event(std::vector<Balance>{{"BTC", dec("1.5"), dec("0.5")}, {"USDT", dec("100"), dec("0")}}));
}

TEST(BinanceAccountParse, WhatIsNotAnEventOfThisSubscription) {
  struct Case {
    std::string message;
    bool event;
    bool ended;
  } cases[] = {
      {R"({"event":)" + kPosition + "}", true, false},  // named by no subscription: the connection's own
      {account_event(kPosition, 1), false, false},
      {R"({"subscriptionId":"0","event":)" + kPosition + "}", false, false},
      {R"({"subscriptionId":null,"event":)" + kPosition + "}", false, false},
      {R"({"id":5,"status":200,"result":{"subscriptionId":0}})", false, false},
      {R"({"id":5,"status":400,"error":{"code":-1,"msg":"x"}})", false, false},
      {kPosition, false, false},  // unwrapped: not how this connection speaks
      {account_event(R"({"e":"balanceUpdate","E":1,"a":"BTC","d":"1.5","T":1})"), false, false},
      {account_event(R"({"e":"listStatus","E":1})"), false, false},
      {account_event(R"({"e":"eventStreamTerminated","E":1728973001334})"), false, true},
      {account_event(R"({"e":"eventStreamTerminated","E":1728973001334})", 1), false, false},
      {R"({"event":{"e":"serverShutdown","E":1770123456789}})", false, true},
      {account_event(R"({"e":"serverShutdown","E":1770123456789})", 9), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto parsed = binance::parse_account_message(c.message, 0);
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    EXPECT_EQ(parsed->event.has_value(), c.event);
    EXPECT_EQ(parsed->ended, c.ended);
  }
  auto broken = binance::parse_account_message(account_event(R"({"e":"executionReport","s":"BTCUSDT"})"), 0);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().to_string(), R"(deserialization error: missing string field "z")");
  EXPECT_FALSE(binance::parse_account_message("{nope", 0).ok());
}

// A spot adapter subscribed to its account stream (subscription 0).
Harness subscribed_spot() {
  auto h = make();
  answer_account_subscriptions(h);
  EXPECT_TRUE(h->subscribe_user_data().ok());
  return h;
}

// Polls until a Reconnected comes (at most `polls` times), every event in order.
std::vector<Event> poll_until_reconnected(Harness& h, int polls = 5) {
  std::vector<Event> all;
  for (int i = 0; i < polls; ++i) {
    for (Event& event : h->poll_events()) all.push_back(std::move(event));
    if (!all.empty() && event_kind(all.back()) == EventKind::Reconnected) break;
  }
  return all;
}

TEST(BinanceAccountPoll, EventsOfThisSubscriptionOnly) {
  auto h = subscribed_spot();
  auto& account = h.hub->connection(0);
  account.push_text(account_event(kReport));
  account.push_text(account_event(kReport, 1));
  account.push_text(R"({"id":99,"status":200,"result":{}})");
  account.push_text(account_event(kPosition));
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::OrderUpdate, EventKind::BalanceUpdate}));
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 1u);
}

// Whatever ends the subscription, the account stream comes back as a new
// connection and a new subscription, signed afresh.
TEST(BinanceAccountPoll, AnEndedSubscriptionIsRevivedOnANewConnection) {
  struct Case {
    const char* name;
    std::function<void(FakeWsState&)> end;
  } cases[] = {
      {"eventStreamTerminated",
       [](FakeWsState& c) { c.push_text(account_event(R"({"e":"eventStreamTerminated","E":1728973001334})")); }},
      {"serverShutdown", [](FakeWsState& c) { c.push_text(R"({"event":{"e":"serverShutdown","E":1770123456789}})"); }},
      {"dropped connection", [](FakeWsState& c) { c.push_end(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = subscribed_spot();
    h->state().clock = fixed_clock(kNow + 5000);
    auto& first = h.hub->connection(0);
    first.push_text(account_event(kPosition));
    c.end(first);
    std::vector<Event> events = poll_until_reconnected(h);
    EXPECT_EQ(kinds(events),
              (std::vector<EventKind>{EventKind::BalanceUpdate, EventKind::Disconnected, EventKind::Reconnected}));
    EXPECT_TRUE(first.dropped);
    ASSERT_EQ(h.hub->connect_calls(), 2u);
    auto& second = h.hub->connection(1);
    EXPECT_EQ(second.url, kBinanceSpotWsApi);
    ASSERT_EQ(second.sent.size(), 1u);
    const json::Value params = *json::parse(second.sent[0])->get("params");
    const std::string timestamp = std::to_string(kNow + 5000);
    EXPECT_EQ(
        params,
        *json::parse(R"({"apiKey":"key-1","recvWindow":"5000","timestamp":")" + timestamp + R"(","signature":")" +
                     hmac_sha256_oracle("secret", "apiKey=key-1&recvWindow=5000&timestamp=" + timestamp) + R"("})"));
    second.push_text(account_event(kReport));
    EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::OrderUpdate});
    EXPECT_TRUE(h->keepalive_user_data().ok());
  }
}

TEST(BinanceAccountPoll, ARevivalNeverWaitsForItsAnswer) {
  auto h = subscribed_spot();
  h.hub->responder = nullptr;
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  ASSERT_EQ(h.hub->connect_calls(), 2u);
  auto& second = h.hub->connection(1);
  EXPECT_EQ(second.sent.size(), 1u);
  EXPECT_TRUE(h->poll_events().empty());  // still unanswered: nothing new is sent
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_FALSE(h->keepalive_user_data().ok());

  // The answer, and an event right behind it, which the next poll delivers.
  second.push_text(R"({"id":)" + std::to_string(kNow) + R"(,"status":200,"result":{"subscriptionId":2}})");
  second.push_text(account_event(kPosition, 2));
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_EQ(h->account_subscription(), 2);
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::BalanceUpdate});

  // Unanswered past the reply time-out, a revival is given up and, after the
  // pause a failed attempt earns, sent anew.
  second.push_end();
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  ASSERT_EQ(h.hub->connect_calls(), 3u);
  h.time.advance(50);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_TRUE(h.hub->connection(2).dropped);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  h.time.advance(1000);
  EXPECT_TRUE(h->poll_events().empty());
  ASSERT_EQ(h.hub->connect_calls(), 4u);
  EXPECT_EQ(h.hub->connection(3).sent.size(), 1u);
}

// A refused subscription (key, signature or time) stops the revival: it is
// not retried against a venue that refuses it, and the caller's next
// subscribe is told why.
TEST(BinanceAccountPoll, ARefusedRevivalStopsAndTheNextSubscribeIsToldWhy) {
  auto h = subscribed_spot();
  answer_account_subscriptions(h, R"({"id":ID,"status":400,"error":{"code":-2015,"msg":"no"}})");
  h.hub->connection(0).push_end();
  std::vector<Event> events;
  for (int i = 0; i < 5; ++i) {
    h.time.advance(30000);
    for (Event& event : h->poll_events()) events.push_back(std::move(event));
  }
  EXPECT_EQ(kinds(events), std::vector<EventKind>{EventKind::Disconnected});
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_FALSE(h->keepalive_user_data().ok());

  const Status refused = h->subscribe_user_data();
  EXPECT_EQ(error_text(refused), "authentication failed: no (code -2015)");
  EXPECT_EQ(h.hub->connect_calls(), 2u);  // told, not sent again
  answer_account_subscriptions(h);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_TRUE(h->keepalive_user_data().ok());
}

// ---- the adapter behind each interface -----------------------------------------

TEST(BinanceStreamInterfaces, OneAdapterServesEveryInterface) {
  auto h = make(MarketKind::UsdMFutures);
  binance::Binance& binance = *h.adapter;
  MarketData* market_data = &binance;
  Trading* trading = &binance;
  Exchange* exchange = &binance;
  UserData* user_data = &binance;
  Derivatives* derivatives = &binance;
  AdvancedOrders* advanced = &binance;
  WsExecution* ws = &binance;
  // One market-data state, whichever way it is reached.
  EXPECT_EQ(static_cast<MarketData*>(exchange), static_cast<MarketData*>(user_data));

  const Symbol btc = Symbol::make("BTC", "USDT");
  EXPECT_EQ(exchange->name(), "binance");

  h.script->reply(200, R"({"lastUpdateId":7,"bids":[],"asks":[]})");
  auto book = market_data->order_book(btc, 5);
  ASSERT_TRUE(book.ok()) << book.error().to_string();
  EXPECT_EQ(book->last_update_id, 7u);

  h.script->reply(200, "{}");
  ASSERT_TRUE(trading->cancel_order(btc, "1").ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Delete);

  h.script->reply(200, "{}");
  ASSERT_TRUE(derivatives->set_leverage(btc, 5).ok());
  EXPECT_TRUE(h.script->last().url.starts_with("https://fapi.binance.com/fapi/v1/leverage?symbol=BTCUSDT&leverage=5"));

  h.script->reply(200, "[]");
  ASSERT_TRUE(advanced->cancel_batch(btc, {"1"}).ok());
  EXPECT_TRUE(h.script->last().url.starts_with("https://fapi.binance.com/fapi/v1/batchOrders?"));

  h.script->reply(200, R"({"listenKey":"k"})");
  ASSERT_TRUE(user_data->subscribe_user_data().ok());
  ASSERT_TRUE(exchange->subscribe_trades(btc).ok());
  h.hub->connection(0).push_text(R"({"e":"ACCOUNT_UPDATE","a":{"B":[]}})");
  h.hub->connection(1).push_text(R"({"e":"trade","s":"BTCUSDT","p":"1","q":"1"})");
  EXPECT_EQ(kinds(user_data->poll_events()), (std::vector<EventKind>{EventKind::Trade, EventKind::BalanceUpdate}));

  toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(0);
  wait.now_ms = [] { return int64_t{0}; };
  wait.sleep = [](std::chrono::milliseconds) {};
  binance.set_reply_wait(std::move(wait));
  h.hub->responder = [](fixtures::FakeWsState& connection, const std::string&) {
    connection.push_text(R"({"id":1700000000000,"status":200})");
  };
  ASSERT_TRUE(ws->cancel_order_ws(btc, "1").ok());
  EXPECT_EQ(h.hub->urls.back(), "wss://ws-fapi.binance.com/ws-fapi/v1");
  EXPECT_EQ(h.script->remaining(), 0u);
}

}  // namespace
}  // namespace rr
