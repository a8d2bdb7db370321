// Kraken public streams: subscribe texts of both protocols, the message
// parser, recovery and the futures keepalive.
#include <gtest/gtest.h>

#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

std::vector<Event> parse(std::string_view text, const toolkit::StreamSymbols& products = {}) {
  kraken::OrderMemory orders;
  auto parsed = kraken::parse_stream_message(text, products, orders);
  EXPECT_TRUE(parsed.ok()) << text << " " << error_text(parsed);
  return parsed.ok() ? *parsed : std::vector<Event>();
}

std::string parse_error(std::string_view text) {
  kraken::OrderMemory orders;
  return error_text(kraken::parse_stream_message(text, {}, orders));
}

// ---- subscribing -------------------------------------------------------------------

TEST(KrakenSubscribe, SpotSendsV2TextsAndRecordsEachOnce) {
  auto h = make_kraken();
  ASSERT_TRUE(h->subscribe_trades(sym("BTC", "USDT")).ok());
  ASSERT_TRUE(h->subscribe_book(sym("eth", "usd")).ok());
  ASSERT_TRUE(h->subscribe_ticker(sym("BTC", "USDT")).ok());
  ASSERT_TRUE(h->subscribe_ticker(sym("BTC", "USDT")).ok());
  ASSERT_EQ(h.hub->urls, (std::vector<std::string>{"wss://ws.kraken.com/v2"}));
  const std::vector<std::string> texts{
      R"({"method":"subscribe","params":{"channel":"trade","symbol":["BTC/USDT"]}})",
      R"({"method":"subscribe","params":{"channel":"book","symbol":["ETH/USD"]}})",
      R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USDT"]}})",
  };
  std::vector<std::string> sent = texts;
  sent.push_back(texts[2]);
  EXPECT_EQ(h.hub->connection(0).sent, sent);
  EXPECT_EQ(h->public_stream().subscriptions(), texts);
  EXPECT_EQ(h.sent(), 0u);

  // A symbol holding a quote cannot break the message.
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("B\"TC", "USD")).ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(),
            R"({"method":"subscribe","params":{"channel":"trade","symbol":["B\"TC/USD"]}})");
}

// Kraken's "Unified WebSocket" page: "wss://uws.kraken.com/v2/public";
// "The Unified WebSocket uses the same v2 message format as the Spot
// WebSocket v2"; "Subscription and order messages that apply to a market
// include an asset_class field set to either spot or derivatives". Its
// trade page names the symbol as a product: "Example: ["PF_XBTUSD"]".
TEST(KrakenSubscribe, FuturesSubscribeOnTheUnifiedWebSocketAndMessagesCarryTheSubscribedSymbol) {
  auto h = make_kraken_futures();
  ASSERT_TRUE(h->subscribe_book(sym("BTC", "USDT")).ok());
  ASSERT_TRUE(h->subscribe_trades(sym("ETH", "USD")).ok());
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://uws.kraken.com/v2/public"}));
  EXPECT_EQ(
      h.hub->connection(0).sent,
      (std::vector<std::string>{
          R"({"method":"subscribe","params":{"channel":"book","asset_class":"derivatives","symbol":["PF_XBTUSD"]}})",
          R"({"method":"subscribe","params":{"channel":"trade","asset_class":"derivatives","symbol":["PF_ETHUSD"]}})"}));
  h.hub->connection(0).push_text(
      R"({"channel":"book","type":"update","data":[{"symbol":"PF_XBTUSD","bids":[{"price":27000.5,"qty":1.5}],)"
      R"("asks":[],"checksum":3,"timestamp":"2026-05-30T00:00:00.25Z"}]})");
  h.hub->connection(0).push_text(
      R"({"channel":"trade","type":"update","data":[{"symbol":"PF_ETHUSD","side":"sell","price":1800.5,"qty":2,)"
      R"("ord_type":"market","trade_id":9,"timestamp":"2026-05-30T00:00:00Z"}]})");
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<BookDelta>(events[0]),
            (BookDelta{sym("BTC", "USDT"), 0, 0, {{dec("27000.5"), dec("1.5")}}, {}, 1780099200250}));
  EXPECT_EQ(std::get<TradePrint>(events[1]),
            (TradePrint{sym("ETH", "USD"), dec("1800.5"), dec("2"), Side::Sell, 1780099200000}));
  // A product never subscribed still names its own symbol; one that is no
  // product nor pair fails its message.
  h.hub->connection(0).push_text(R"({"channel":"ticker","type":"update","data":[{"symbol":"PF_SOLUSD","last":150}]})");
  h.hub->connection(0).push_text(R"({"channel":"ticker","type":"update","data":[{"symbol":"PF_","last":150}]})");
  const std::vector<Event> more = h->poll_events();
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(std::get<Ticker>(more[0]).symbol, sym("SOL", "USD"));
}

TEST(KrakenSubscribe, RefusalsAndMissingConnector) {
  auto coin = make_kraken({.market = MarketKind::CoinMFutures});
  EXPECT_NE(error_text(coin->subscribe_ticker(sym("BTC", "USD"))).find("not routed"), std::string::npos);
  EXPECT_TRUE(coin.hub->urls.empty());
  auto [transport, script] = fixtures::make_fake_transport();
  Kraken bare(std::move(transport), TransportConfig{}, std::nullopt);
  EXPECT_EQ(error_text(bare.subscribe_ticker(sym("BTC", "USD"))), "not connected");
  auto failing = make_kraken();
  failing.hub->fail_send = 1;
  EXPECT_EQ(error_text(failing->subscribe_ticker(sym("BTC", "USD"))), "not connected");
  EXPECT_TRUE(failing->public_stream().subscriptions().empty());
}

// ---- recovery ----------------------------------------------------------------------

TEST(KrakenRecovery, APublicDropIsReportedAndEverySubscriptionReplayedOnce) {
  auto h = make_kraken_futures();
  ASSERT_TRUE(h->subscribe_ticker(sym("BTC", "USD")).ok());
  ASSERT_TRUE(h->subscribe_ticker(sym("BTC", "USD")).ok());
  ASSERT_TRUE(h->subscribe_trades(sym("ETH", "USD")).ok());
  h.hub->connection(0).push_text(
      R"({"method":"subscribe","result":{"channel":"ticker","symbol":"PF_XBTUSD"},"success":true})");
  h.hub->connection(0).push_end();
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(event_kind(events[0]), EventKind::Disconnected);
  EXPECT_EQ(event_kind(events[1]), EventKind::Reconnected);
  ASSERT_EQ(h.hub->urls.size(), 2u);
  EXPECT_EQ(h.hub->urls[1], "wss://uws.kraken.com/v2/public");
  EXPECT_EQ(
      h.hub->connection(1).sent,
      (std::vector<std::string>{
          R"({"method":"subscribe","params":{"channel":"ticker","asset_class":"derivatives","symbol":["PF_XBTUSD"]}})",
          R"({"method":"subscribe","params":{"channel":"trade","asset_class":"derivatives","symbol":["PF_ETHUSD"]}})"}));
}

TEST(KrakenRecovery, ASubscribeThatFindsItsConnectionClosedReplacesIt) {
  auto h = make_kraken();
  ASSERT_TRUE(h->subscribe_ticker(sym("BTC", "USD")).ok());
  h.hub->connection(0).set_open(false);
  ASSERT_TRUE(h->subscribe_trades(sym("BTC", "USD")).ok());
  ASSERT_EQ(h.hub->urls.size(), 2u);
  EXPECT_EQ(h.hub->connection(1).sent,
            (std::vector<std::string>{R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USD"]}})",
                                      R"({"method":"subscribe","params":{"channel":"trade","symbol":["BTC/USD"]}})"}));
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(event_kind(events[0]), EventKind::Disconnected);
  EXPECT_EQ(event_kind(events[1]), EventKind::Reconnected);

  // A failed reopen is retried by the next subscribe, which replays first.
  h.hub->connection(1).set_open(false);
  h.hub->fail_connect(3);
  h.hub->fail_connect(4);
  EXPECT_FALSE(h->subscribe_book(sym("BTC", "USD")).ok());
  ASSERT_TRUE(h->subscribe_book(sym("BTC", "USD")).ok());
  EXPECT_EQ(h.hub->connection(2).sent.size(), 3u);
  const std::vector<Event> again = h->poll_events();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(event_kind(again[1]), EventKind::Reconnected);
}

TEST(KrakenRecovery, AnEndQueuedBehindDataIsFoundWithoutLosingTheData) {
  auto h = make_kraken();
  ASSERT_TRUE(h->subscribe_ticker(sym("BTC", "USD")).ok());
  h.hub->connection(0).push_text(R"({"channel":"ticker","data":[{"symbol":"BTC/USD","last":1}]})");
  h.hub->connection(0).push_end();
  ASSERT_TRUE(h->subscribe_trades(sym("BTC", "USD")).ok());
  EXPECT_EQ(h.hub->urls.size(), 2u);
  const std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(event_kind(events[0]), EventKind::Ticker);
  EXPECT_EQ(event_kind(events[1]), EventKind::Disconnected);
  EXPECT_EQ(event_kind(events[2]), EventKind::Reconnected);
}

// The Unified WebSocket page: "For connection details, ping/pong, and
// rate-limit behaviour, see the WebSocket overview" (the spot v2 one).
TEST(KrakenKeepalive, ConnectionsArePingedEveryThirtySecondsAndASilentOneIsReplaced) {
  auto h = make_kraken_futures();
  ASSERT_TRUE(h->subscribe_ticker(sym("BTC", "USD")).ok());
  h.time.advance(29000);
  (void)h->poll_events();
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);
  h.time.advance(1000);
  (void)h->poll_events();
  ASSERT_EQ(h.hub->connection(0).sent.size(), 2u);
  EXPECT_EQ(h.hub->connection(0).sent[1], R"({"method":"ping"})");
  (void)h->poll_events();
  EXPECT_EQ(h.hub->connection(0).sent.size(), 2u);

  auto spot = make_kraken();
  ASSERT_TRUE(spot->subscribe_ticker(sym("BTC", "USD")).ok());
  spot.hub->connection(0).push_text(R"({"channel":"heartbeat"})");
  EXPECT_TRUE(spot->poll_events().empty());
  spot.time.advance(30000);
  EXPECT_TRUE(spot->poll_events().empty());
  EXPECT_EQ(spot.hub->connection(0).sent.back(), R"({"method":"ping"})");
  // Nothing at all for a minute: dropped, reopened, replayed.
  spot.time.advance(30000);
  EXPECT_EQ(fixtures::kinds(spot->poll_events()),
            (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(spot.hub->connection(0).stopped);
  EXPECT_EQ(spot.hub->connection(1).sent, std::vector<std::string>{spot.hub->connection(0).sent.front()});
}

// ---- v2 messages -------------------------------------------------------------------

TEST(KrakenV2Messages, BookSnapshotsAndUpdates) {
  const std::string levels =
      R"("bids":[{"price":27000.1,"qty":0.5}],"asks":[{"price":"27000.2","qty":"1"}],"checksum":1)";
  auto snapshot = parse(R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD",)" + levels + "}]}");
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(std::get<OrderBookSnapshot>(snapshot[0]),
            (OrderBookSnapshot{sym("BTC", "USD"), 0, {{dec("27000.1"), dec("0.5")}}, {{dec("27000.2"), dec("1")}}, 0}));
  auto update = parse(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD",)" + levels + "}]}");
  ASSERT_EQ(update.size(), 1u);
  EXPECT_EQ(std::get<BookDelta>(update[0]).final_update_id, 0u);
  EXPECT_EQ(
      parse_error(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":1}],"asks":[]}]})"),
      R"(deserialization error: missing field "qty")");
  EXPECT_EQ(parse_error(R"({"channel":"book","data":[{"symbol":"BTCUSD","bids":[],"asks":[]}]})"),
            R"(deserialization error: bad ws symbol "BTCUSD")");
}

TEST(KrakenV2Messages, BookSideFailuresInTheReadersOrder) {
  struct Row {
    std::string sides;
    std::string want;
  };
  for (const Row& row : std::vector<Row>{
           {R"("asks":[])", "deserialization error: missing depth levels"},
           {R"("bids":null,"asks":[])", "deserialization error: missing depth levels"},
           // The first bad level of the bids wins over an earlier bad ask and a later bad bid.
           {R"("asks":[{"price":"y","qty":1}],"bids":[{"price":1,"qty":1},{"price":true,"qty":1},{"qty":1}])",
            "deserialization error: not a number: true"},
           {R"("bids":[{"price":1,"qty":1}],"asks":[{"price":2,"qty":"x"}])",
            R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
       }) {
    EXPECT_EQ(parse_error(R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD",)" + row.sides + "}]}"),
              row.want)
        << row.sides;
  }
  // Malformed sides fail the message as the reader words it.
  EXPECT_NE(parse_error(R"({"channel":"book","data":[{"symbol":"BTC/USD","bids":{},"asks":[]}]})").find("invalid type"),
            std::string::npos);
  EXPECT_NE(
      parse_error(R"({"channel":"book","data":[{"symbol":"BTC/USD","bids":["x"],"asks":[]}]})").find("invalid type"),
      std::string::npos);
}

TEST(KrakenV2Messages, TradesAndTickers) {
  auto trades = parse(R"({"channel":"trade","type":"update","data":[
      {"symbol":"ETH/USD","side":"sell","price":1800.25,"qty":"0.1","ord_type":"market"}]})");
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(std::get<TradePrint>(trades[0]),
            (TradePrint{sym("ETH", "USD"), dec("1800.25"), dec("0.1"), Side::Sell, 0}));
  // One bad element drops the whole message.
  EXPECT_EQ(parse_error(R"({"channel":"trade","data":[{"symbol":"ETH/USD","side":"sell","price":1,"qty":1},
      {"symbol":"ETH/USD","side":"Buy","price":1,"qty":1}]})"),
            R"(deserialization error: unknown side "Buy")");
  auto ticker = parse(R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"BTC/USD","last":30000,"ask":30001,
      "volume":12.5}]})");
  ASSERT_EQ(ticker.size(), 1u);
  EXPECT_EQ(std::get<Ticker>(ticker[0]),
            (Ticker{sym("BTC", "USD"), dec("30000"), Decimal(), dec("30001"), dec("12.5"), 0}));
  EXPECT_EQ(parse_error(R"({"channel":"ticker","data":[{"symbol":"BTC/USD","bid":1}]})"),
            R"(deserialization error: missing field "last")");
  EXPECT_TRUE(parse(R"({"channel":"heartbeat"})").empty());
  EXPECT_TRUE(parse(R"({"method":"subscribe","result":{"channel":"ticker"},"success":true})").empty());
  EXPECT_NE(parse_error("not json").find("deserialization error"), std::string::npos);
}

// "Timestamp: RFC 3339 (2026-04-28T...)" (Kraken, Spot WebSocket page, v2
// vs v1); the ticker page's fields read "Format: RFC3339. Example:
// 2022-12-25T09:30:59.123456Z". A time the message gives is kept to the
// millisecond; one it leaves out reads 0; one that cannot be read fails the
// message, whatever channel carries it.
TEST(KrakenV2Messages, TimesAreReadToMillisecondsAndABadOneFailsTheMessage) {
  constexpr int64_t kMs = 1695628177708;  // 2023-09-25T07:49:37.708Z
  const std::string time = R"("timestamp":"2023-09-25T07:49:37.708706Z")";
  auto trade = parse(R"({"channel":"trade","type":"update","data":[{"symbol":"ETH/USD","side":"buy","price":1,)"
                     R"("qty":2,"ord_type":"limit","trade_id":4665906,)" +
                     time + "}]}");
  ASSERT_EQ(trade.size(), 1u);
  EXPECT_EQ(std::get<TradePrint>(trade[0]).timestamp, kMs);
  auto ticker = parse(R"({"channel":"ticker","type":"update","data":[{"symbol":"BTC/USD","last":1,)" + time + "}]}");
  ASSERT_EQ(ticker.size(), 1u);
  EXPECT_EQ(std::get<Ticker>(ticker[0]).timestamp, kMs);
  auto delta = parse(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[],"asks":[],)"
                     R"("checksum":1,)" +
                     time + "}]}");
  ASSERT_EQ(delta.size(), 1u);
  EXPECT_EQ(std::get<BookDelta>(delta[0]).timestamp, kMs);
  auto snapshot =
      parse(R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[],"asks":[],)" + time + "}]}");
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(std::get<OrderBookSnapshot>(snapshot[0]).timestamp, kMs);

  for (std::string_view bad : {R"("2023-09-25 07:49:37Z")", R"("2023-02-30T00:00:00Z")", "1695628177708", "true"}) {
    const std::string member = R"("timestamp":)" + std::string(bad);
    EXPECT_EQ(parse_error(R"({"channel":"trade","data":[{"symbol":"ETH/USD","side":"buy","price":1,"qty":2,)" + member +
                          "}]}"),
              "deserialization error: bad timestamp " + std::string(bad));
    EXPECT_EQ(parse_error(R"({"channel":"ticker","data":[{"symbol":"BTC/USD","last":1,)" + member + "}]}"),
              "deserialization error: bad timestamp " + std::string(bad));
    EXPECT_EQ(parse_error(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[],"asks":[],)" +
                          member + "}]}"),
              "deserialization error: bad timestamp " + std::string(bad));
  }
}

// A time is read as it came, in either place a channel can stand, to what
// the text reads as on its own; a member that holds no time reads 0, and any
// other value fails quoting the member's JSON.
TEST(KrakenV2Messages, TimeMembersReadAsTheirTextReads) {
  struct Row {
    std::string member;  // the timestamp member's JSON; empty: left out
    std::optional<int64_t> ms;
    std::string quoted;  // how a failure quotes the member
  };
  const std::vector<Row> rows{
      {R"("2023-09-25T07:49:37.708706Z")", 1695628177708},
      {R"("2023-09-25T07:49:37Z")", 1695628177000},
      {R"("2023-09-25t07:49:37.7z")", 1695628177700},
      {R"("2023-09-25T09:49:37.708+02:00")", 1695628177708},
      {R"("2023-09-25T07:49:37\u002E708Z")", 1695628177708},  // escaped, read as its text
      {"null", 0},
      {"", 0},
      {R"("")", std::nullopt, R"("")"},
      {R"("2023-09-25T07:49:37.708")", std::nullopt, R"("2023-09-25T07:49:37.708")"},
      {R"("2023-09-25T07:49:37.708Zx")", std::nullopt, R"("2023-09-25T07:49:37.708Zx")"},
      {R"("bad\u0041\n")", std::nullopt, R"("badA\n")"},
      {"1695628177708", std::nullopt, "1695628177708"},
      {"1.5e3", std::nullopt, "1.5e3"},
      {"false", std::nullopt, "false"},
      {R"([1, "a"])", std::nullopt, R"([1,"a"])"},
      {R"({"at": 1})", std::nullopt, R"({"at":1})"},
  };
  for (const Row& row : rows) {
    const std::string time = row.member.empty() ? std::string() : R"(,"timestamp":)" + row.member;
    const std::string trade = R"({"symbol":"ETH/USD","side":"buy","price":1,"qty":2)" + time + "}";
    const std::string book = R"({"symbol":"BTC/USD","bids":[],"asks":[])" + time + "}";
    for (const std::string& text :
         {R"({"channel":"trade","data":[)" + trade + "]}", R"({"data":[)" + trade + R"(],"channel":"trade"})",
          R"({"channel":"book","type":"update","data":[)" + book + "]}",
          R"({"type":"update","data":[)" + book + R"(],"channel":"book"})"}) {
      kraken::OrderMemory orders;
      auto parsed = kraken::parse_stream_message(text, {}, orders);
      if (!row.ms) {
        EXPECT_EQ(error_text(parsed), "deserialization error: bad timestamp " + row.quoted) << text;
        continue;
      }
      ASSERT_TRUE(parsed.ok()) << text << " " << error_text(parsed);
      ASSERT_EQ(parsed->size(), 1u) << text;
      std::visit(
          [&](const auto& event) {
            if constexpr (requires { event.timestamp; }) {
              EXPECT_EQ(event.timestamp, *row.ms) << text;
            }
          },
          (*parsed)[0]);
    }
  }
}

// Element symbols split once and kept give what splitting gives each time,
// a text that does not split included, and no more texts are kept than the
// bound.
TEST(KrakenV2Messages, KeptSymbolsGiveWhatSplittingGives) {
  toolkit::SplitSymbols kept;
  const auto trade = [](std::string_view symbol) {
    return R"({"channel":"trade","data":[{"symbol":)" + std::string(symbol) + R"(,"side":"buy","price":1,"qty":2}]})";
  };
  for (std::string_view symbol : {R"("BTC/USD")", R"("btc/usd")", R"("PF_XBTUSD")", R"("pf_ethusd")", R"("BTCUSD")",
                                  R"("BTC/")", R"("")", "7", "null", R"("BTC/USD")"}) {
    for (int round = 0; round < 2; ++round) {
      kraken::OrderMemory orders, plain_orders;
      auto with_kept = kraken::parse_stream_message(trade(symbol), {}, orders, "spot", &kept);
      auto plain = kraken::parse_stream_message(trade(symbol), {}, plain_orders);
      ASSERT_EQ(with_kept.ok(), plain.ok()) << symbol;
      if (plain.ok())
        EXPECT_EQ(std::get<TradePrint>(with_kept->at(0)).symbol, std::get<TradePrint>(plain->at(0)).symbol) << symbol;
      else
        EXPECT_EQ(error_text(with_kept), error_text(plain)) << symbol;
    }
  }
  EXPECT_EQ(kept.size(), 4u);  // the texts that split
  for (size_t i = 0; i < toolkit::SplitSymbols::kMaxKept + 10; ++i) {
    kraken::OrderMemory orders;
    const std::string base = "B" + std::to_string(i);
    auto parsed = kraken::parse_stream_message(trade("\"" + base + "/USD\""), {}, orders, "spot", &kept);
    ASSERT_TRUE(parsed.ok()) << error_text(parsed);
    EXPECT_EQ(std::get<TradePrint>(parsed->at(0)).symbol, sym(base, "USD"));
  }
  EXPECT_EQ(kept.size(), toolkit::SplitSymbols::kMaxKept);
  // A subscribed product still names the caller's symbol once its text is kept.
  toolkit::StreamSymbols products;
  products.remember("BTC/USD", sym("XBT", "USD"));
  kraken::OrderMemory orders;
  auto parsed = kraken::parse_stream_message(trade(R"("BTC/USD")"), products, orders, "spot", &kept);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(std::get<TradePrint>(parsed->at(0)).symbol, sym("XBT", "USD"));
}

// A message whose channel leads it is read from its bytes; one that does not
// goes through the lookups. Both must read alike, failures included.
TEST(KrakenV2Messages, ALeadingChannelReadsAsTheLookupsDo) {
  const toolkit::StreamSymbols products = [] {
    toolkit::StreamSymbols p;
    p.remember("PF_XBTUSD", sym("BTC", "USD"));
    return p;
  }();
  auto outcome = [&](const std::string& text) {
    kraken::OrderMemory orders;
    auto parsed = kraken::parse_stream_message(text, products, orders);
    return parsed.ok() ? std::optional<std::vector<Event>>(*parsed) : std::nullopt;
  };
  const char* const rests[] = {
      R"("type":"update","data":[{"symbol":"ETH/USD","side":"sell","price":1800.25,"qty":"0.1"}]})",
      R"("type":"snapshot","data":[{"symbol":"BTC/USD","last":30000,"ask":30001,"volume":12.5}]})",
      R"("data":[{"order_id":"OA","symbol":"BTC/USD","order_qty":0.5,"order_type":"limit","side":"buy"}]})",
      R"("type":"snapshot","data":[{"asset":"USD","balance":"100"}]})",
      R"("type":"snapshot","data":[{"symbol":"ETH/USD","bids":[{"price":1,"qty":2}],"asks":[]}]})",
      // a feed makes it a Derivatives WebSocket message wherever it stands
      R"("type":"update","data":[],"feed":"trade","product_id":"PF_XBTUSD","side":"buy","price":1,"qty":2})",
      R"("type":"update","channel":"ticker","data":[{"symbol":"BTC/USD","last":1}]})",
      R"("type":"update","data":{}})",
      R"("type":"update","data":[{"symbol":"ETH/USD","side":"Buy","price":1,"qty":1}]})",
      R"("data":[{"asset":"USD","balance":"x"}]})",
  };
  for (const char* channel : {"trade", "ticker", "executions", "balances", "book"}) {
    for (const char* rest : rests) {
      const std::string tail = std::string(R"("channel":")") + channel + "\"," + rest;
      const auto leading = outcome("{" + tail);
      const auto looked_up = outcome(R"({"lead":[],)" + tail);
      EXPECT_EQ(leading, looked_up) << tail;
    }
  }
}

// The Derivatives WebSocket's feeds are no longer read: Kraken Futures
// streams are the Unified WebSocket's v2 channels.
TEST(KrakenV2Messages, DerivativesWebSocketFeedsGiveNoEvent) {
  toolkit::StreamSymbols products;
  products.remember("PF_XBTUSD", sym("BTC", "USD"));
  EXPECT_TRUE(parse(R"({"feed":"book_snapshot","product_id":"PF_XBTUSD","seq":5,"timestamp":9,
      "bids":[{"price":1,"qty":2}],"asks":[]})",
                    products)
                  .empty());
  // A feed anywhere makes such a message, a leading spot book channel too.
  const std::string spot_book =
      R"({"channel":"book","type":"snapshot","data":[{"symbol":"ETH/USD","bids":[],"asks":[]}],)";
  EXPECT_TRUE(parse(spot_book + R"("feed":"book_snapshot","product_id":"PF_XBTUSD"})", products).empty());
  EXPECT_EQ(parse(spot_book + R"("fe\u0065d":"x"})").size(), 1u);  // keys as sent: no feed there
  // A leading feed is told from the bytes: the rest is never read.
  EXPECT_TRUE(parse(R"({"feed":"trade","channel":"trade","data":[)").empty());
  EXPECT_TRUE(parse(R"({"feed":"trade","data":[{"channel":1,"channel":2}]})").empty());
}

}  // namespace
}  // namespace rr
