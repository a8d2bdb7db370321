// Bitget public streams: subscribe texts and what is recorded, the one
// message parser of both connections, and polling (drain order, recovery,
// the keep-alive ping).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "venues/bitget/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

const Symbol kBtc = Symbol::make("BTC", "USDT");
const Symbol kEth = Symbol::make("ETH", "USDT");
constexpr const char* kPublicUrl = "wss://ws.bitget.com/v2/ws/public";

// Builds the exact text expected on the wire, member order included. Doubled braces are fmt's
// escape for a single one. The arguments are inserted without JSON escaping, so the quoted-symbol
// case below spells out its text by hand.
std::string sub(std::string_view type, std::string_view channel, std::string_view id) {
  return fmt::format(R"({{"op":"subscribe","args":[{{"instType":"{}","channel":"{}","instId":"{}"}}]}})", type, channel,
                     id);
}

// ---- subscribing -------------------------------------------------------------------

TEST(BitgetSubscribe, TextsAndRecords) {
  // The repeated ticker subscription is sent again but recorded once: four texts on the wire,
  // three in the record. The record is what gets replayed on a new connection, so a duplicate
  // there would be sent twice after each reconnect.
  auto h = make_bitget();
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  // All four calls share one connection, opened by the first of them.
  EXPECT_EQ(h.hub->urls, Texts{kPublicUrl});
  EXPECT_EQ(h.hub->connection(0).sent, (Texts{sub("SPOT", "ticker", "BTCUSDT"), sub("SPOT", "books", "BTCUSDT"),
                                              sub("SPOT", "trade", "BTCUSDT"), sub("SPOT", "ticker", "BTCUSDT")}));
  EXPECT_EQ(
      h->streams().public_stream().subscriptions(),
      (Texts{sub("SPOT", "ticker", "BTCUSDT"), sub("SPOT", "books", "BTCUSDT"), sub("SPOT", "trade", "BTCUSDT")}));
  // Three channels of one instrument need a single entry for turning its id back into a Symbol.
  EXPECT_EQ(h->streams().symbols().size(), 1u);

  auto futures = make_bitget({.market = MarketKind::UsdMFutures});
  ASSERT_TRUE(futures->subscribe_ticker(kBtc).ok());
  EXPECT_EQ(futures.hub->connection(0).sent, Texts{sub("USDT-FUTURES", "ticker", "BTCUSDT")});
  // A symbol is caller text: escaped, so it cannot change the message.
  ASSERT_TRUE(futures->subscribe_trades(Symbol::make("A\"B", "USDT")).ok());
  EXPECT_EQ(futures.hub->connection(0).sent.back(),
            R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"trade","instId":"A\"BUSDT"}]})");
}

// A recorded subscription is replayed after a reconnect, so recording one whose call returned an
// error would later deliver data the caller believes was refused.
TEST(BitgetSubscribe, FailuresRecordNothing) {
  auto h = make_bitget();
  h->state().install_connector(nullptr);
  EXPECT_EQ(error_text(h->subscribe_ticker(kBtc)), "not connected");
  EXPECT_TRUE(h->streams().public_stream().subscriptions().empty());

  // This market is turned down before any connection is opened, as the connect count of zero
  // shows.
  auto unrouted = make_bitget({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(unrouted->subscribe_ticker(kBtc).error().code, "unsupported");
  EXPECT_EQ(unrouted.hub->connect_calls(), 0u);
}

TEST(BitgetSubscribe, ADeadConnectionIsReplacedAndItsSubscriptionsSentAgain) {
  auto h = make_bitget();
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  h.hub->connection(0).set_open(false);
  // Subscribing notices the closed connection by itself, without waiting for a poll. On the new
  // one the recorded ticker goes out first, then the trade subscription that caused the reconnect.
  ASSERT_TRUE(h->subscribe_trades(kEth).ok());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_EQ(h.hub->connection(1).sent, (Texts{sub("SPOT", "ticker", "BTCUSDT"), sub("SPOT", "trade", "ETHUSDT")}));
  // The next poll tells the gap once, and the old connection is let go.
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(h.hub->connection(0).dropped);
}

// ---- parsing -----------------------------------------------------------------------

std::string push(std::string_view channel, std::string_view inst_id, std::string_view data,
                 std::string_view action = "snapshot", std::string_view type = "SPOT") {
  // The data argument is pasted in as raw JSON. The outer ts is fixed at 1, a value the tests
  // expect in no event's time: a row with an unreadable or absent ts must give 0, which shows that
  // the outer one is not used as a fallback.
  return fmt::format(R"({{"action":"{}","arg":{{"instType":"{}","channel":"{}","instId":"{}"}},"data":{},"ts":1}})",
                     action, type, channel, inst_id, data);
}

// The parser needs this map because an id such as BTCUSDT does not say where the base ends and the
// quote begins. SOLUSDT is left out so that the unknown-id path can be tested.
toolkit::StreamSymbols known() {
  toolkit::StreamSymbols symbols;
  symbols.remember("ETHUSDT", kEth);
  symbols.remember("BTCUSDT", kBtc);
  return symbols;
}

// A parse error is recorded as a test failure but does not stop the test; the caller gets an empty
// vector. That is why callers use at(0), which throws on an empty vector, or assert the size
// before indexing.
std::vector<Event> parsed(std::string_view text) {
  auto events = bitget::parse_stream_message(text, known());
  EXPECT_TRUE(events.ok()) << text << ": " << error_text(events);
  return events.ok() ? *events : std::vector<Event>();
}

// Gives the bare message, without the "deserialization error: " prefix that error_text puts in
// front.
std::string failure(std::string_view text) {
  auto events = bitget::parse_stream_message(text, known());
  return events.ok() ? "<ok>" : events.error().message;
}

TEST(BitgetParse, Tickers) {
  auto events = parsed(push("ticker", "ETHUSDT", R"([{"instId":"ETHUSDT","lastPr":"2000.5","bidPr":"2000.1",
      "askPr":"2000.9","baseVolume":"10","ts":"1700000000001"}])"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Event(Ticker{kEth, dec("2000.5"), dec("2000.1"), dec("2000.9"), dec("10"), 1700000000001}));

  // A symbol never subscribed keeps the whole text; blank amounts are 0.
  events = parsed(push("ticker", "SOLUSDT", R"([{"lastPr":"1","bidPr":"","ts":"x"}])"));
  // The ask and the volume are absent and the bid is blank; all three become zero, and the
  // unreadable ts becomes 0 as well.
  EXPECT_EQ(events.at(0), Event(Ticker{Symbol::make("SOLUSDT", ""), dec("1"), Decimal(), Decimal(), Decimal(), 0}));

  // The last price is the one amount a ticker cannot do without. Leniency ends at absent or blank
  // values: a text that is present but no number, like "bid", still fails the message.
  EXPECT_EQ(failure(push("ticker", "ETHUSDT", R"([{"bidPr":"1"}])")), "missing string field \"lastPr\"");
  EXPECT_EQ(failure(push("ticker", "ETHUSDT", R"([{"lastPr":"1","bidPr":"bid"}])")),
            "invalid decimal \"bid\": Invalid decimal: unknown character");
}

// The same levels are parsed twice, and the action alone decides the result: "snapshot" gives a
// full book, "update" a delta. The row's ts of 42 supplies the ids as well as the time; in a delta
// both ids get it.
TEST(BitgetParse, Books) {
  const char* levels = R"([{"bids":[["1.5","2"]],"asks":[["1.6","3"]],"ts":"42"}])";
  auto snapshot = parsed(push("books", "BTCUSDT", levels, "snapshot"));
  EXPECT_EQ(snapshot.at(0), Event(OrderBookSnapshot{kBtc, 42, {{dec("1.5"), dec("2")}}, {{dec("1.6"), dec("3")}}, 42}));
  auto delta = parsed(push("books", "BTCUSDT", levels, "update"));
  EXPECT_EQ(delta.at(0), Event(BookDelta{kBtc, 42, 42, {{dec("1.5"), dec("2")}}, {{dec("1.6"), dec("3")}}, 42}));

  // The id accepts the whole unsigned 64-bit range and the time the signed one.
  // 18446744073709551615 is the largest unsigned value, so it is kept as the id but gives a time
  // of 0. A sign makes the text unreadable for both, so -5 yields 0 here where the REST book keeps
  // it as the timestamp.
  struct Case {
    const char* ts;
    uint64_t id;
    int64_t timestamp;
  } times[] = {{"-5", 0, 0}, {"+5", 0, 0}, {"", 0, 0}, {"18446744073709551615", 18446744073709551615u, 0}};
  for (const auto& t : times) {
    auto events = parsed(push("books", "BTCUSDT", fmt::format(R"([{{"bids":[],"asks":[],"ts":"{}"}}])", t.ts)));
    const auto& book = std::get<OrderBookSnapshot>(events.at(0));
    EXPECT_EQ(book.last_update_id, t.id) << t.ts;
    EXPECT_EQ(book.timestamp, t.timestamp) << t.ts;
  }

  // Both sides must be present, even if empty, since a missing side could otherwise pass for an
  // empty one. Within a level the quantity is required too.
  EXPECT_EQ(failure(push("books", "BTCUSDT", R"([{"bids":[]}])")), "missing depth levels");
  EXPECT_EQ(failure(push("books", "BTCUSDT", R"([{"bids":[["1"]],"asks":[]}])")), "depth quantity missing");
  // Elements after the quantity are not looked at.
  auto extra = parsed(push("books", "BTCUSDT", R"([{"bids":[["1","2","x"]],"asks":[],"ts":"1"}])"));
  EXPECT_EQ(std::get<OrderBookSnapshot>(extra.at(0)).bids, (std::vector<BookLevel>{{dec("1"), dec("2")}}));
}

TEST(BitgetParse, TradesFailAsAWholeMessage) {
  auto events = parsed(push("trade", "BTCUSDT", R"([{"price":"1","size":"2","side":"buy","ts":"5"},
      {"price":"3","size":"4","side":"sell"},{"price":"5","size":"6","side":"buy","ts":"99999999999999999999"}])"));
  // An absent ts and one too large for 64 bits both give time 0, and the trade itself is kept.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Event(TradePrint{kBtc, dec("1"), dec("2"), Side::Buy, 5}));
  EXPECT_EQ(events[1], Event(TradePrint{kBtc, dec("3"), dec("4"), Side::Sell, 0}));
  EXPECT_EQ(std::get<TradePrint>(events[2]).timestamp, 0);

  // The second element fails: the first one's event goes too.
  std::vector<Event> collected{Event(DisconnectedEvent{})};
  // The vector already holds an event from before the call. The first trade is good and the second
  // fails on "BUY", since sides are matched in lower case.
  const std::string bad = push("trade", "BTCUSDT", R"([{"price":"1","size":"2","side":"buy"},
      {"price":"1","size":"2","side":"BUY"}])");
  EXPECT_EQ(error_text(bitget::parse_stream_message(bad, known(), collected)),
            "deserialization error: unknown side \"BUY\"");
  // The parser takes back what this message added and leaves what was there before. Clearing the
  // vector would lose events of earlier messages collected in the same poll.
  EXPECT_EQ(collected.size(), 1u);
  // Stream amounts must be JSON strings: a bare number counts as missing.
  EXPECT_EQ(failure(push("trade", "BTCUSDT", R"([{"price":1,"size":"2","side":"buy"}])")),
            "missing string field \"price\"");
}

TEST(BitgetParse, OrdersAndAccounts) {
  // The order's own symbol counts; its filled quantity is the accumulated one.
  auto orders = parsed(push("orders", "default", R"([{"instId":"btcusdt","orderId":"1","clientOid":"c","side":"sell",
      "orderType":"limit","status":"partially_filled","size":"2","baseVolume":"0.1","accBaseVolume":"0.7",
      "price":"30000","priceAvg":"30000"}])",
                            "snapshot", "SPOT"));
  // The lower-case instId still resolves to kBtc, and the "default" in the envelope plays no part.
  // Of the two volumes, 0.7 is taken as filled and 0.1 is ignored.
  EXPECT_EQ(orders.at(0), Event(Order{"1", std::string("c"), kBtc, Side::Sell, OrderType::Limit,
                                      OrderStatus::PartiallyFilled, dec("2"), dec("0.7"), dec("30000"), dec("30000")}));
  // A spot market buy's size is quote: the quantity is what it bought.
  auto bought = parsed(push("orders", "default", R"([{"instId":"BTCUSDT","orderId":"2","side":"buy",
      "orderType":"market","status":"filled","size":"100","accBaseVolume":"0.0033"}])",
                            "snapshot", "SPOT"));
  EXPECT_EQ(std::get<Order>(bought.at(0)).quantity, dec("0.0033"));
  // A hedge-mode close trades against the side it names.
  auto closed = parsed(push("orders", "default", R"([{"instId":"BTCUSDT","orderId":"3","side":"buy",
      "orderType":"market","status":"filled","size":"1","accBaseVolume":"1","tradeSide":"close"}])",
                            "snapshot", "USDT-FUTURES"));
  // A buy with tradeSide "close" is reported as a Sell. With "open" the side stays as named, as
  // the futures plan order further down shows.
  EXPECT_EQ(std::get<Order>(closed.at(0)).side, Side::Sell);
  EXPECT_EQ(std::get<Order>(closed.at(0)).quantity, dec("1"));
  // The message goes on with a column that depends on the exact text of the push, so only its
  // start is compared.
  EXPECT_TRUE(failure(push("orders", "default", R"([{"instId":"BTCUSDT","side":"buy"}])"))
                  .starts_with("missing field `orderId` at line 1 column "));
  // The parser reads instId and symbol as two names for one field, so a row carrying both is a
  // duplicate, reported as `symbol`. The first 24 characters are exactly that phrase, without the
  // position after it.
  EXPECT_EQ(failure(push("orders", "default", R"([{"instId":"A","symbol":"B","orderId":"1","side":"buy",
      "orderType":"limit","status":"live","size":"1"}])"))
                .substr(0, 24),
            "duplicate field `symbol`");

  // The second figure of a balance comes from frozen; the 9 in locked must not be added to it or
  // replace it.
  auto spot = parsed(push("account", "default", R"([{"coin":"BTC","available":"1.5","frozen":"0.5","locked":"9"}])"));
  EXPECT_EQ(spot.at(0), Event(std::vector<Balance>{{"BTC", dec("1.5"), dec("0.5")}}));
  // Futures name the asset marginCoin instead of coin, and the same reader accepts either. The
  // blank frozen amount becomes zero.
  auto futures = parsed(push("account", "default", R"([{"marginCoin":"USDT","available":"10","frozen":""}])"));
  EXPECT_EQ(futures.at(0), Event(std::vector<Balance>{{"USDT", dec("10"), Decimal()}}));
  // The subscription's acknowledgement gives one empty update.
  auto ack = parsed(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"account","coin":"default"}})");
  EXPECT_EQ(ack, (std::vector<Event>{Event(std::vector<Balance>{})}));
  EXPECT_EQ(failure(push("account", "default", R"([{"available":"1"}])")), "missing field `coin`");
}

// A plan order's life under the id place_order returned for it ("Trigger
// Order Channel", https://www.bitget.com/api-doc/contract/websocket/private/Plan-Order-Channel:
// "Data will be pushed when the trigger plans are opened,cancelled,modified,
// triggered"; channel "orders-algo", spot and futures alike; status "live:
// plan order created, executed: executed, fail_execute: execute failed,
// cancelled: cancelled, executing: executing").
TEST(BitgetParse, PlanOrdersUnderTheCallersId) {
  struct Case {
    std::string_view status;
    OrderStatus expected;
  };
  // An executing plan still counts as New, because its outcome is not known yet, while
  // fail_execute ends it as Rejected.
  for (const Case& c : {Case{"live", OrderStatus::New}, Case{"cancelled", OrderStatus::Canceled},
                        Case{"fail_execute", OrderStatus::Rejected}, Case{"executing", OrderStatus::New}}) {
    auto spot = parsed(push("orders-algo", "default",
                            fmt::format(R"([{{"instId":"BTCUSDT","orderId":"9","clientOid":"c9","triggerPrice":"27000",
        "triggerType":"fill_price","planType":"amount","price":"26900","size":"0.02","actualSize":"0",
        "orderType":"limit","side":"sell","status":"{}","executePrice":"26900","cTime":"1695719197612"}}])",
                                        c.status),
                            "snapshot", "SPOT"));
    ASSERT_EQ(spot.size(), 1u) << c.status;
    // The venue's id 9 becomes "trigger:9", which keeps plan ids apart from plain order ids. A
    // limit plan maps to StopLimit and its price is the order price 26900, not the trigger price
    // 27000. The filled quantity is zero and there is no average price.
    EXPECT_EQ(spot[0], Event(Order{"trigger:9", std::string("c9"), kBtc, Side::Sell, OrderType::StopLimit, c.expected,
                                   dec("0.02"), Decimal(), dec("26900"), std::nullopt}))
        << c.status;
  }
  // Futures: a market plan; the position take-profit and stop-loss kinds are
  // not this adapter's plan orders.
  auto futures = parsed(push("orders-algo", "default", R"([
      {"instId":"BTCUSDT","orderId":"7","triggerPrice":"27000","planType":"pl","price":"0","size":"3",
       "orderType":"market","side":"buy","tradeSide":"open","status":"live"},
      {"instId":"BTCUSDT","orderId":"8","triggerPrice":"27000","planType":"pos_loss","price":"0","size":"3",
       "orderType":"market","side":"buy","status":"live"}])",
                             "snapshot", "USDT-FUTURES"));
  // Two rows arrive and one event results: planType "pos_loss" is skipped without failing the
  // message, so order 7 is kept.
  ASSERT_EQ(futures.size(), 1u);
  // A market plan becomes StopMarket. Its price of "0" means that it has none, so the field is
  // empty rather than zero, and so is the absent client id.
  EXPECT_EQ(futures[0], Event(Order{"trigger:7", std::nullopt, kBtc, Side::Buy, OrderType::StopMarket, OrderStatus::New,
                                    dec("3"), Decimal(), std::nullopt, std::nullopt}));
  // An unfamiliar status is an error instead of being mapped to some default state.
  EXPECT_TRUE(failure(push("orders-algo", "default", R"([{"instId":"BTCUSDT","orderId":"7","side":"buy",
      "size":"1","status":"bogus"}])"))
                  .starts_with("unknown status"));
}

// A fired plan is as far as the order it placed, which the push does not
// name: it gives no change rather than a status on a guess (query_order of
// the plan's id follows the placed order), and the message's other rows stay.
TEST(BitgetParse, AFiredPlanGivesNoChange) {
  // Both words for a fired plan are tried on both markets. Plan 5 has fired and is left out; plan
  // 6 in the same message was cancelled and must still be reported, so skipping a row must not end
  // the loop over the rows.
  for (const std::string_view inst_type : {"SPOT", "USDT-FUTURES"}) {
    for (const std::string_view fired : {"executed", "triggered"}) {
      auto events = parsed(push("orders-algo", "default",
                                fmt::format(R"([
          {{"instId":"BTCUSDT","orderId":"5","planType":"pl","price":"26900","size":"2","orderType":"limit",
            "side":"sell","status":"{}"}},
          {{"instId":"BTCUSDT","orderId":"6","planType":"pl","price":"26900","size":"2","orderType":"limit",
            "side":"sell","status":"cancelled"}}])",
                                            fired),
                                "snapshot", inst_type));
      ASSERT_EQ(events.size(), 1u) << inst_type << " " << fired;
      EXPECT_EQ(std::get<Order>(events[0]).id, "trigger:6");
      EXPECT_EQ(std::get<Order>(events[0]).status, OrderStatus::Canceled);
    }
  }
}

TEST(BitgetParse, MessagesWithoutEvents) {
  // A login answer is control traffic: it parses without error and yields nothing.
  EXPECT_TRUE(parsed(R"({"event":"login","code":0,"msg":""})").empty());
  EXPECT_TRUE(
      parsed(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"}})").empty());
  // An unhandled channel is ignored without looking at its rows, so data of an unexpected shape
  // does no harm there. A message whose arg names no channel is treated the same way.
  EXPECT_TRUE(parsed(push("candle1m", "BTCUSDT", "[[1]]")).empty());
  EXPECT_TRUE(parsed(R"({"arg":{"instId":"BTCUSDT"},"data":[]})").empty());
  // The keep-alive answer is not JSON, so the parser reports an error; it is the poll that
  // discards the text and carries on.
  EXPECT_NE(failure("pong"), "<ok>");
  // A member given twice in the text drops the message.
  EXPECT_TRUE(failure(push("trade", "BTCUSDT", R"([{"price":"1","price":"2","size":"1","side":"buy"}])"))
                  .starts_with("duplicate field `price`"));
}

// ---- polling -----------------------------------------------------------------------

std::vector<std::string> names(const std::vector<Event>& events) {
  // Reduces events to labels so that a poll's whole order can be compared at once. Kinds without a
  // label of their own, such as book events, show up as "?".
  std::vector<std::string> out;
  for (const Event& event : events) {
    switch (event_kind(event)) {
      case EventKind::Trade: out.emplace_back("Trade"); break;
      case EventKind::Ticker: out.emplace_back("Ticker"); break;
      case EventKind::BalanceUpdate: out.emplace_back("Balance"); break;
      case EventKind::OrderUpdate: out.emplace_back("Order"); break;
      case EventKind::Disconnected: out.emplace_back("Disconnected"); break;
      case EventKind::Reconnected: out.emplace_back("Reconnected"); break;
      default: out.emplace_back("?");
    }
  }
  return out;
}

const std::string kTrade = push("trade", "BTCUSDT", R"([{"price":"1","size":"2","side":"buy"}])");
// One good row with no frozen amount, which yields a single balance update.
const std::string kAccount = push("account", "default", R"([{"coin":"BTC","available":"1"}])");

TEST(BitgetPoll, PublicThenPrivateThenTheirRecoveries) {
  auto h = make_bitget();
  // The answers have to be in place before subscribe_user_data, which succeeds only once its login
  // and subscriptions are answered.
  answer_logins(h);
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  // Connections are numbered in the order they were opened: 0 is public and 1 private, and the
  // revived ones below become 2 and 3.
  auto& pub = h.hub->connection(0);
  auto& priv = h.hub->connection(1);
  pub.push_text(kTrade);
  pub.push_text("pong");  // not JSON: dropped, the drain goes on
  pub.push_text(kTrade);
  // The end is queued behind the messages, so everything received before the loss is delivered
  // ahead of Disconnected. The first Balance is the acknowledgement left over from subscribing and
  // the second is kAccount.
  pub.push_end();
  priv.push_text(kAccount);
  priv.push_end();
  // The account channel's answer reads as an empty balance update, on the
  // first connection and on the revived one.
  EXPECT_EQ(names(h->poll_events()), (Texts{"Trade", "Trade", "Balance", "Balance", "Disconnected", "Reconnected",
                                            "Balance", "Disconnected", "Reconnected"}));
  // The private stream logged in again first, then the public one replayed.
  EXPECT_EQ(h.hub->urls,
            (Texts{kPublicUrl, "wss://ws.bitget.com/v2/ws/private", "wss://ws.bitget.com/v2/ws/private", kPublicUrl}));
  EXPECT_TRUE(h.hub->connection(2).sent.at(0).starts_with(R"({"op":"login")"));
  EXPECT_EQ(h.hub->connection(3).sent, Texts{sub("SPOT", "trade", "BTCUSDT")});
  // Each recovery is told once; a further poll with nothing new is empty.
  EXPECT_TRUE(h->poll_events().empty());
}

TEST(BitgetPoll, AFailedRevivalIsTriedAgainAfterAPause) {
  auto h = make_bitget();
  answer_logins(h);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  // The argument picks the connect call that fails. Call 1 opened the stream, call 2 is the
  // immediate revival and fails, and call 3, after the pause, succeeds.
  h.hub->fail_connect(2);
  EXPECT_EQ(names(h->poll_events()), (Texts{"Balance", "Disconnected"}));
  EXPECT_EQ(names(h->poll_events()), Texts{});  // no second Disconnected, no attempt yet
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  // The clock is in milliseconds. Without this step polls would go on returning nothing, since the
  // pause keeps a failing venue from being dialled on every poll.
  h.time.advance(1000);
  // Reconnected closes the gap opened two polls earlier, then comes the new account
  // acknowledgement.
  EXPECT_EQ(names(h->poll_events()), (Texts{"Reconnected", "Balance"}));
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  h.hub->last_connection().push_text(kAccount);
  EXPECT_EQ(names(h->poll_events()), Texts{"Balance"});
}

TEST(BitgetPoll, ARevivalNeverWaitsForTheLoginAnswer) {
  auto h = make_bitget();
  answer_logins(h);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  // From here on new connections get no answer to the login or to the subscriptions. The stream
  // already open is not affected.
  answer_logins(h, "", "");  // the venue is slow from now on
  h.hub->connection(0).push_end();
  // Reconnected is held back: the new connection exists, but its login is unanswered. The poll
  // returns with that state pending instead of blocking the caller.
  EXPECT_EQ(names(h->poll_events()), (Texts{"Balance", "Disconnected"}));
  ASSERT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_EQ(h.hub->connection(1).sent.size(), 1u);  // the login only
  EXPECT_EQ(names(h->poll_events()), Texts{});
  EXPECT_EQ(h.hub->connect_calls(), 2u);  // still waiting on the same login
  // The answer arrives: the subscription goes out; its answers complete it.
  h.hub->connection(1).push_text(kBitgetLoginOk);
  EXPECT_EQ(names(h->poll_events()), Texts{});
  EXPECT_EQ(h.hub->connection(1).sent.size(), 2u);
  EXPECT_TRUE(h.hub->connection(1).sent.back().starts_with(R"({"op":"subscribe")"));
  // All three private channels, orders, account and orders-algo, must be acknowledged before the
  // stream counts as restored. After one or two of them the poll still reports nothing.
  h.hub->connection(1).push_text(
      R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"orders","instId":"default"}})");
  EXPECT_EQ(names(h->poll_events()), Texts{});
  h.hub->connection(1).push_text(
      R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"account","coin":"default"}})");
  EXPECT_EQ(names(h->poll_events()), Texts{});
  h.hub->connection(1).push_text(
      R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"orders-algo","instId":"default"}})");
  // The account acknowledgement came in before the last one, but its empty balance was held until
  // now, so the caller sees Reconnected ahead of any event from the new connection.
  EXPECT_EQ(names(h->poll_events()), (Texts{"Reconnected", "Balance"}));

  // An answer that never comes is given up after the reply wait, and a new
  // login starts once the pause after a failed attempt is over.
  h.hub->connection(1).push_end();
  EXPECT_EQ(names(h->poll_events()), Texts{"Disconnected"});
  ASSERT_EQ(h.hub->connect_calls(), 3u);
  // These 50 ms exceed the fixture's reply wait, so the unanswered login is abandoned and
  // connection 2 dropped. No second Disconnected is reported, because the outage is still the same
  // one.
  h.time.advance(50);
  EXPECT_EQ(names(h->poll_events()), Texts{});
  EXPECT_TRUE(h.hub->connection(2).dropped);
  h.time.advance(1000);
  EXPECT_EQ(names(h->poll_events()), Texts{});
  EXPECT_EQ(h.hub->connect_calls(), 4u);
}

// The venue refuses the private subscription: subscribe_user_data says so,
// and a revival that meets the refusal stops and leaves it for the caller.
TEST(BitgetPoll, ARefusedPrivateSubscriptionIsAnError) {
  const std::string refusal =
      R"({"event":"error","arg":{"instType":"SPOT","channel":"orders","instId":"default"},"code":30016,)"
      R"("msg":"param error","op":"subscribe"})";
  auto h = make_bitget();
  // The second argument answers the login and the third the subscription, so here the login
  // succeeds and the refusal comes one step later.
  answer_logins(h, kBitgetLoginOk, refusal);
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: param error (code 30016)");
  // A failed subscribe_user_data leaves no half-ready private connection behind.
  EXPECT_TRUE(h.hub->connection(0).dropped);

  answer_logins(h);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  // Swapped in after a successful subscription, so the refusal first meets the revival and not a
  // call that could return it.
  answer_logins(h, kBitgetLoginOk, refusal);
  h.hub->connection(1).push_end();
  // Has to exist before the poll, because the warning is logged while that poll runs.
  LogCapture logs;
  EXPECT_EQ(names(h->poll_events()), (Texts{"Balance", "Disconnected"}));
  // The custom raw-string delimiter is needed because the logged text itself contains a closing
  // parenthesis followed by a quote, which would end a plain raw string.
  EXPECT_EQ(logs.lines(log::kWsutilTarget).back(),
            R"x(WARN "private stream refused; not revived until subscribed again" error="authentication failed: )x"
            R"x(param error (code 30016)")x");
  // Two minutes are far beyond the one-second retry pause, yet the count stays at three: the
  // refused first try, the good subscription and the refused revival. A refusal is not retried
  // like a lost connection.
  h.time.advance(120000);
  EXPECT_EQ(names(h->poll_events()), Texts{});
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  // This call hands over the stored refusal without connecting, so the count does not move. That
  // clears it, and the next call makes a real attempt.
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: param error (code 30016)");
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  answer_logins(h);
  EXPECT_TRUE(h->subscribe_user_data().ok());
  // The outage reported before the refusal is closed here, although it was the caller and not a
  // poll that restored the stream.
  EXPECT_EQ(names(h->poll_events()), (Texts{"Reconnected", "Balance"}));
}

TEST(BitgetPoll, EveryConnectionIsPingedEveryThirtySecondsAndASilentOneReplaced) {
  auto h = make_bitget();
  answer_logins(h);
  ASSERT_TRUE(h->subscribe_ticker(kBtc).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"ticker"}})");
  (void)h->poll_events();
  // At 29999 ms the last text sent is still the subscription; one millisecond later both
  // connections get their ping.
  h.time.advance(29999);
  (void)h->poll_events();
  EXPECT_EQ(h.hub->connection(0).sent.back(), sub("SPOT", "ticker", "BTCUSDT"));
  h.time.advance(1);
  (void)h->poll_events();
  EXPECT_EQ(h.hub->connection(0).sent.back(), "ping");
  EXPECT_EQ(h.hub->connection(1).sent.back(), "ping");
  // Guards against a ping on every poll once the interval has passed: with the clock unchanged,
  // nothing more is sent.
  const size_t sent = h.hub->connection(0).sent.size();
  (void)h->poll_events();
  EXPECT_EQ(h.hub->connection(0).sent.size(), sent);
  // The private stream answers its ping, the public one stays silent: at
  // sixty seconds the public connection is dropped and reopened.
  h.hub->connection(1).push_text("pong");
  h.time.advance(29999);
  // The pong is consumed here without producing an event, and at 59999 ms the silent public
  // connection is still kept.
  EXPECT_EQ(names(h->poll_events()), Texts{});
  h.time.advance(1);
  EXPECT_EQ(names(h->poll_events()), (Texts{"Disconnected", "Reconnected"}));
  // Each connection is judged by its own traffic: the private one's pong saves the private one
  // alone. The replacement, connection 2, gets the recorded ticker subscription again.
  EXPECT_TRUE(h.hub->connection(0).stopped);
  EXPECT_FALSE(h.hub->connection(1).stopped);
  EXPECT_EQ(h.hub->connection(2).sent, Texts{sub("SPOT", "ticker", "BTCUSDT")});
}

}  // namespace
}  // namespace rr
