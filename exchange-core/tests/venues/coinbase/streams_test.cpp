// The Coinbase market-data stream: signed subscriptions, replays with fresh
// tokens, and the messages turned into events.
#include <gtest/gtest.h>

#include "venues/coinbase/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using Texts = std::vector<std::string>;

const Symbol kBtcUsd = Symbol::make("BTC", "USD");
constexpr const char* kStreamUrl = "wss://advanced-trade-ws.coinbase.com";

// A subscribe message with its token taken out, and the token.
struct Sent {
  std::string text;
  Token token;
};

Sent take_token(const std::string& message) {
  Result<json::Value> parsed = json::parse(message);
  if (!parsed.ok() || !parsed->get("jwt") || !parsed->get("jwt")->as_string()) return {"<no jwt> " + message, {}};
  const std::string jwt = *parsed->get("jwt")->as_string();
  std::string text = message;
  text.replace(text.find(jwt), jwt.size(), "...");
  return {text, decode_token(jwt)};
}

constexpr const char* kHeartbeats = R"({"type":"subscribe","channel":"heartbeats","jwt":"..."})";
std::string subscription(std::string_view channel, std::string_view product = "BTC-USD") {
  return R"({"type":"subscribe","product_ids":[")" + std::string(product) + R"("],"channel":")" + std::string(channel) +
         R"(","jwt":"..."})";
}

std::string claims_at(int64_t nbf) {
  return R"({"exp":)" + std::to_string(nbf + 120) + R"(,"iss":"cdp","nbf":)" + std::to_string(nbf) +
         R"(,"sub":"organizations/org-1/apiKeys/key-1"})";
}

// ---- subscriptions -----------------------------------------------------------------

TEST(CoinbaseSubscribe, HeartbeatsFirstThenEachChannelWithATokenThatVerifies) {
  auto h = make_coinbase();
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());
  ASSERT_TRUE(h->subscribe_book(kBtcUsd).ok());
  ASSERT_TRUE(h->subscribe_ticker(Symbol::make("eth", "usdc")).ok());
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());  // sent again, recorded once
  EXPECT_EQ(h.hub->urls, Texts{kStreamUrl});
  Texts texts;
  for (const std::string& message : h.hub->connection(0).sent) {
    Sent sent = take_token(message);
    texts.push_back(sent.text);
    EXPECT_EQ(sent.token.claims, claims_at(1700000000)) << message;
    EXPECT_TRUE(verifies_under(sent.token)) << message;
  }
  EXPECT_EQ(texts, (Texts{kHeartbeats, subscription("market_trades"), subscription("level2"),
                          subscription("ticker", "ETH-USDC"), subscription("market_trades")}));
  EXPECT_EQ(h->stream().keys(), (Texts{"heartbeats", "market_trades BTC-USD", "level2 BTC-USD", "ticker ETH-USDC"}));
  EXPECT_EQ(h.sent(), 0u);
}

TEST(CoinbaseSubscribe, ACallersPairIsEscapedInTheMessage) {
  auto h = make_coinbase();
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("A\"B", "C\\D")).ok());
  const std::string& message = h.hub->connection(0).sent.at(1);
  EXPECT_EQ(take_token(message).text, subscription("market_trades", R"(A\"B-C\\D)"));
  EXPECT_TRUE(json::parse(message).ok());
}

TEST(CoinbaseSubscribe, FailuresOpenAndRecordNothing) {
  auto anonymous = make_coinbase({.credentials = false});
  EXPECT_EQ(error_text(anonymous->subscribe_trades(kBtcUsd)),
            "invalid credentials: signed endpoint requires credentials");
  EXPECT_TRUE(anonymous.hub->urls.empty());

  auto unconnected = make_coinbase({.connector = false});
  EXPECT_EQ(error_text(unconnected->subscribe_trades(kBtcUsd)), "not connected");
  EXPECT_TRUE(unconnected->stream().keys().empty());
  EXPECT_TRUE(unconnected->poll_events().empty());

  auto refused = make_coinbase();
  refused.hub->fail_connect(1);
  EXPECT_EQ(error_text(refused->subscribe_book(kBtcUsd)), "network error: fake connector: connect refused");
  EXPECT_TRUE(refused->stream().keys().empty());
  ASSERT_TRUE(refused->subscribe_book(kBtcUsd).ok());
  EXPECT_EQ(refused->stream().keys(), (Texts{"heartbeats", "level2 BTC-USD"}));
}

TEST(CoinbaseSubscribe, AReplayLaterThanATokensLifeCarriesFreshTokens) {
  auto h = make_coinbase();
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());
  ASSERT_TRUE(h->subscribe_book(kBtcUsd).ok());
  h->state().clock = fixed_clock(kNow + 121000);
  h.hub->connection(0).push_text(R"({"channel":"heartbeats","events":[{"heartbeat_counter":1}]})");
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  ASSERT_EQ(h.hub->urls, (Texts{kStreamUrl, kStreamUrl}));
  Texts texts;
  for (const std::string& message : h.hub->connection(1).sent) {
    Sent sent = take_token(message);
    texts.push_back(sent.text);
    EXPECT_EQ(sent.token.claims, claims_at(1700000121)) << message;
    EXPECT_TRUE(verifies_under(sent.token)) << message;
  }
  EXPECT_EQ(texts, (Texts{kHeartbeats, subscription("market_trades"), subscription("level2")}));
  EXPECT_TRUE(h->poll_events().empty());
}

TEST(CoinbaseSubscribe, ASubscribeOnAClosedStreamReplacesItAndSendsEverythingAgain) {
  auto h = make_coinbase();
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());
  h.hub->connection(0).set_open(false);
  ASSERT_TRUE(h->subscribe_ticker(kBtcUsd).ok());
  Texts texts;
  for (const std::string& message : h.hub->connection(1).sent) texts.push_back(take_token(message).text);
  EXPECT_EQ(texts, (Texts{kHeartbeats, subscription("market_trades"), subscription("ticker")}));
}

// One Disconnected and one Reconnected per gap: a subscribe that reopens the
// stream after a failed reconnect closes the gap the poll reported, and a
// connection whose worker has ended (its close not yet read) is replaced,
// not refused "not connected".
TEST(CoinbaseSubscribe, ASubscribeThatReopensTheStreamClosesTheGap) {
  auto h = make_coinbase();
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());
  const std::string heartbeat = R"({"channel":"heartbeats","events":[{"heartbeat_counter":1}]})";
  h.hub->connection(0).push_text(heartbeat);
  EXPECT_TRUE(h->poll_events().empty());
  h.hub->connection(0).push_end();
  h.hub->fail_connect(2);
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  ASSERT_TRUE(h->subscribe_ticker(kBtcUsd).ok());
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Reconnected});
  EXPECT_TRUE(h->poll_events().empty());

  h.hub->last_connection().push_text(heartbeat);
  EXPECT_TRUE(h->poll_events().empty());
  h.hub->last_connection().worker_running = false;  // gone, its close not yet read
  ASSERT_TRUE(h->subscribe_book(kBtcUsd).ok());
  Texts texts;
  for (const std::string& message : h.hub->last_connection().sent) texts.push_back(take_token(message).text);
  EXPECT_EQ(texts, (Texts{kHeartbeats, subscription("market_trades"), subscription("ticker"), subscription("level2")}));
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(h->poll_events().empty());
}

TEST(CoinbaseStream, ASilentConnectionIsReplaced) {
  auto h = make_coinbase();
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());
  const std::string heartbeat = R"({"channel":"heartbeats","events":[{"heartbeat_counter":1}]})";
  for (int second = 0; second < 30; ++second) {
    h.hub->connection(0).push_text(heartbeat);
    EXPECT_TRUE(h->poll_events().empty());
    h.time.advance(1000);
  }
  // The heartbeats stop: ten seconds later the connection counts as dropped.
  h.time.advance(8999);
  EXPECT_TRUE(h->poll_events().empty());
  h.time.advance(1);
  EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(h.hub->connection(0).stopped);
  EXPECT_EQ(h.hub->connection(1).sent.size(), 2u);
}

// ---- messages ----------------------------------------------------------------------

std::vector<Event> parse(std::string_view text) {
  Result<std::vector<Event>> events = coinbase::parse_stream_message(text);
  return events.ok() ? std::move(events).value() : std::vector<Event>{};
}

TEST(CoinbaseMessages, TradesNameTheMakersSideSoTheAggressorIsTheOther) {
  const char* message = R"({"channel":"market_trades","timestamp":"2023-11-14T22:13:20Z","events":[
      {"type":"snapshot","trades":[{"product_id":"BTC-USD","price":"100","size":"0.5","side":"SELL"},
                                   {"product_id":"ETH-USDC","price":"101","size":"1","side":"BUY"}]},
      {"type":"update"},{"type":"update","trades":[{"product_id":"BTCUSD","price":"1","size":"2","side":"BUY"}]}]})";
  EXPECT_EQ(parse(message),
            (std::vector<Event>{TradePrint{kBtcUsd, dec("100"), dec("0.5"), Side::Buy, 0},
                                TradePrint{Symbol::make("ETH", "USDC"), dec("101"), dec("1"), Side::Sell, 0},
                                TradePrint{Symbol::make("BTCUSD", ""), dec("1"), dec("2"), Side::Sell, 0}}));
  Result<std::vector<Event>> lower = coinbase::parse_stream_message(
      R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"100","size":"0.5","side":"SELL"},
          {"product_id":"BTC-USD","price":"101","size":"1","side":"buy"}]}]})");
  EXPECT_EQ(error_text(lower), R"(deserialization error: unknown side "buy")");
  EXPECT_EQ(
      error_text(coinbase::parse_stream_message(
          R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","size":"1","side":"BUY"}]}]})")),
      R"(deserialization error: missing string field "price")");
}

// Every subscription starts with a snapshot of recent trades: those of the
// first are new to the caller; a later one's (a subscribe call, a
// reconnect) are delivered only where they were not already.
TEST(CoinbaseMessages, ATradeIsDeliveredOnceAcrossTheSnapshotsOfResubscriptions) {
  auto trades = [](std::string_view type, std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::string text = R"({"channel":"market_trades","events":[{"type":")" + std::string(type) + R"(","trades":[)";
    for (const auto& [product, id] : rows) {
      if (text.back() == '}') text += ',';
      text += R"({"trade_id":")" + std::string(id) + R"(","product_id":")" + product + R"(","price":")" + id +
              R"(","size":"1","side":"SELL"})";
    }
    return text + "]}]}";
  };
  auto prices = [](const std::vector<Event>& events) {
    std::string out;
    for (const Event& event : events) {
      if (!out.empty()) out += ' ';
      if (const auto* print = std::get_if<TradePrint>(&event))
        out += print->symbol.base + ":" + print->price.to_string();
      else
        out += std::holds_alternative<DisconnectedEvent>(event) ? "Disconnected" : "Reconnected";
    }
    return out;
  };
  auto h = make_coinbase();
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("ETH", "USD")).ok());
  h.hub->connection(0).push_text(trades("snapshot", {{"BTC-USD", "1"}, {"BTC-USD", "2"}, {"ETH-USD", "2"}}));
  h.hub->connection(0).push_text(trades("update", {{"BTC-USD", "3"}, {"BTC-USD", "3"}}));
  // A message that does not read delivers nothing, and remembers nothing.
  h.hub->connection(0).push_text(R"({"channel":"market_trades","events":[{"trades":[)"
                                 R"({"trade_id":"4","product_id":"BTC-USD","price":"4","size":"1","side":"SELL"},)"
                                 R"({"trade_id":"5","product_id":"BTC-USD"}]}]})");
  EXPECT_EQ(prices(h->poll_events()), "BTC:1 BTC:2 ETH:2 BTC:3");

  // A subscribe call on the open connection: the venue's snapshot again.
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());
  h.hub->connection(0).push_text(trades("snapshot", {{"BTC-USD", "1"}, {"BTC-USD", "2"}, {"BTC-USD", "3"}}));
  EXPECT_EQ(prices(h->poll_events()), "");

  h.hub->connection(0).push_end();
  EXPECT_EQ(prices(h->poll_events()), "Disconnected Reconnected");
  h.hub->connection(1).push_text(trades("snapshot", {{"BTC-USD", "2"}, {"BTC-USD", "3"}, {"BTC-USD", "4"}}));
  h.hub->connection(1).push_text(trades("snapshot", {{"ETH-USD", "1"}, {"ETH-USD", "2"}}));
  // A trade the venue leaves without an id cannot be told apart: delivered.
  h.hub->connection(1).push_text(
      R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"9","size":"1","side":"BUY"}]}]})");
  EXPECT_EQ(prices(h->poll_events()), "BTC:4 ETH:1 BTC:9");
}

TEST(CoinbaseMessages, ABookSnapshotIsTheWholeBookAndAnUpdateChangesIt) {
  const char* snapshot = R"({"channel":"l2_data","events":[{"type":"snapshot","product_id":"BTC-USD","updates":[
      {"side":"bid","event_time":"1970-01-01T00:00:00Z","price_level":"100","new_quantity":"2"},
      {"side":"offer","price_level":"101","new_quantity":"0.5"}]}]})";
  const char* update = R"({"channel":"l2_data","events":[{"type":"update","product_id":"BTC-USD","updates":[
      {"side":"offer","price_level":"101","new_quantity":"0"}]},{"type":"update","product_id":"ETH-USD"}]})";
  EXPECT_EQ(
      parse(snapshot),
      (std::vector<Event>{OrderBookSnapshot{kBtcUsd, 0, {{dec("100"), dec("2")}}, {{dec("101"), dec("0.5")}}, 0}}));
  EXPECT_EQ(parse(update), (std::vector<Event>{BookDelta{kBtcUsd, 0, 0, {}, {{dec("101"), dec("0")}}, 0},
                                               BookDelta{Symbol::make("ETH", "USD"), 0, 0, {}, {}, 0}}));
  EXPECT_EQ(error_text(coinbase::parse_stream_message(
                R"({"channel":"l2_data","events":[{"type":"update","product_id":"BTC-USD","updates":[
                    {"side":"bid","price_level":"100","new_quantity":"1"},{"side":"bid","price_level":"x","new_quantity":"1"}]}]})")),
            R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)");
}

TEST(CoinbaseMessages, TickersWithoutBestPricesReadAsZeroAndUnreadableOnesFail) {
  EXPECT_EQ(parse(R"({"channel":"ticker","events":[{"type":"update","tickers":[
                {"type":"ticker","product_id":"BTC-USD","price":"100.5","volume_24_h":"12","best_bid":"100","best_ask":"101"},
                {"type":"ticker","product_id":"BTC-USD","price":"100.5","best_bid":7,"best_ask":""}]}]})"),
            (std::vector<Event>{Ticker{kBtcUsd, dec("100.5"), dec("100"), dec("101"), dec("12"), 0},
                                Ticker{kBtcUsd, dec("100.5"), dec("0"), dec("0"), dec("0"), 0}}));
  EXPECT_EQ(error_text(coinbase::parse_stream_message(
                R"({"channel":"ticker","events":[{"tickers":[{"product_id":"BTC-USD","best_bid":"1"}]}]})")),
            R"(deserialization error: missing string field "price")");
  EXPECT_EQ(
      error_text(coinbase::parse_stream_message(
          R"({"channel":"ticker","events":[{"tickers":[{"product_id":"BTC-USD","price":"1","best_ask":"n/a"}]}]})")),
      R"(deserialization error: invalid decimal "n/a": Invalid decimal: unknown character)");
}

// Coinbase "Advanced Trade WebSocket Channels" (docs.cdp.coinbase.com/coinbase-app/advanced-trade-apis/websocket/
// websocket-channels): every message carries "timestamp" as a text ("2023-06-23T20:31:26.122969572Z"), each market
// trade its own "time"; a level2 snapshot's updates carry an "event_time" of "1970-01-01T00:00:00Z", so the book's
// time is the message's.
TEST(CoinbaseMessages, TimesAreTheVenuesTextsInMilliseconds) {
  constexpr int64_t kMs = 1675974637167;  // 2023-02-09T20:30:37.167Z
  auto time_of = [](std::string_view text) -> std::optional<int64_t> {
    Result<std::vector<Event>> events = coinbase::parse_stream_message(text);
    if (!events.ok() || events->size() != 1) return std::nullopt;
    return std::visit(
        [](const auto& event) -> std::optional<int64_t> {
          if constexpr (requires { event.timestamp; }) return event.timestamp;
          return std::nullopt;
        },
        events->front());
  };
  const std::string trade = R"("events":[{"type":"update","trades":[{"trade_id":"1","product_id":"BTC-USD",)"
                            R"("price":"1","size":"1","side":"BUY","time":"2023-02-09T20:30:37.167359596Z"}]}]})";
  const std::string book = R"("events":[{"type":"snapshot","product_id":"BTC-USD","updates":[{"side":"bid",)"
                           R"("event_time":"1970-01-01T00:00:00Z","price_level":"1","new_quantity":"1"}]}]})";
  const std::string delta =
      R"("events":[{"type":"update","product_id":"BTC-USD","updates":[{"side":"bid",)"
      R"("event_time":"2023-02-09T20:30:37.167359596Z","price_level":"1","new_quantity":"1"}]}]})";
  const std::string ticker = R"("events":[{"type":"update","tickers":[{"product_id":"BTC-USD","price":"1"}]}]})";
  const std::string at = R"("timestamp":"2023-02-09T20:30:37.167359596Z",)";
  struct Case {
    std::string text;
    std::optional<int64_t> time;
  } cases[] = {
      {R"({"channel":"market_trades","timestamp":"2024-01-01T00:00:00Z",)" + trade, kMs},
      {R"({"channel":"l2_data",)" + at + book, kMs},
      {R"({"channel":"l2_data",)" + at + delta, kMs},
      {R"({"channel":"ticker",)" + at + ticker, kMs},
      {R"({"channel":"ticker","timestamp":"2023-02-09T21:30:37.167+01:00",)" + ticker, kMs},
      // No time given: 0 says so.
      {R"({"channel":"ticker",)" + ticker, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(time_of(c.text), c.time) << c.text;
  // A time text that does not read fails its message.
  EXPECT_EQ(error_text(coinbase::parse_stream_message(R"({"channel":"ticker","timestamp":"yesterday",)" + ticker)),
            R"(deserialization error: bad timestamp "yesterday")");
  EXPECT_EQ(
      error_text(coinbase::parse_stream_message(R"({"channel":"l2_data","timestamp":"2023-02-30T00:00:00Z",)" + book)),
      R"(deserialization error: bad timestamp "2023-02-30T00:00:00Z")");
  std::string bad_trade = R"({"channel":"market_trades",)" + trade;
  bad_trade.replace(bad_trade.find("2023-02-09T"), 11, "2023-02-09 ");
  EXPECT_EQ(error_text(coinbase::parse_stream_message(bad_trade)),
            R"(deserialization error: bad time "2023-02-09 20:30:37.167359596Z")");
}

// A trade's time is read as it came, wherever the channel stands, to what
// its text reads as on its own; a value of another type is no time, and a
// text that does not read fails the message quoting it.
TEST(CoinbaseMessages, TradeTimesReadAsTheirTextReads) {
  struct Row {
    std::string member;  // the "time" member's JSON; empty: left out
    int64_t ms;
    std::string error;  // empty: the message reads
  };
  const std::vector<Row> rows{
      {R"("2023-02-09T20:30:37.167359596Z")", 1675974637167, ""},
      {R"("2023-02-09T20:30:37Z")", 1675974637000, ""},
      {R"("2023-02-09t20:30:37.1z")", 1675974637100, ""},
      {R"("2023-02-09T15:30:37.167-05:00")", 1675974637167, ""},
      {R"("2023-02-09T20:30:37\u002e167Z")", 1675974637167, ""},
      {"", 0, ""},
      {"null", 0, ""},
      {"1675974637167", 0, ""},
      {"true", 0, ""},
      {R"(["2023-02-09T20:30:37Z"])", 0, ""},
      {R"({"at":"2023-02-09T20:30:37Z"})", 0, ""},
      {R"("")", 0, R"(deserialization error: bad time "")"},
      {R"("2023-02-09T20:30:37.167")", 0, R"(deserialization error: bad time "2023-02-09T20:30:37.167")"},
      {R"("late\u0041\n")", 0, R"(deserialization error: bad time "lateA\n")"},
  };
  for (const Row& row : rows) {
    const std::string time = row.member.empty() ? std::string() : R"(,"time":)" + row.member;
    const std::string events = R"("events":[{"type":"update","trades":[{"trade_id":"1","product_id":"BTC-USD",)"
                               R"("price":"1","size":"2","side":"SELL")" +
                               time + "}]}]";
    for (const std::string& text :
         {R"({"channel":"market_trades",)" + events + "}", "{" + events + R"(,"channel":"market_trades"})"}) {
      SCOPED_TRACE(text);
      Result<std::vector<Event>> read = coinbase::parse_stream_message(text);
      EXPECT_EQ(read.ok() ? std::string() : error_text(read), row.error);
      if (read.ok()) {
        EXPECT_EQ(*read, (std::vector<Event>{TradePrint{kBtcUsd, dec("1"), dec("2"), Side::Buy, row.ms}}));
      }
    }
  }
  // The side is judged before the time.
  EXPECT_EQ(error_text(coinbase::parse_stream_message(
                R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"1","size":"2",)"
                R"("side":"UP","time":"x"}]}]})")),
            error_text(coinbase::parse_stream_message(
                R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"1","size":"2",)"
                R"("side":"UP"}]}]})")));
}

// Product ids split once and kept give what splitting gives each time, odd
// ids included, on every channel that names them; no more are kept than the
// bound.
TEST(CoinbaseMessages, KeptProductIdsGiveWhatSplittingGives) {
  toolkit::SplitSymbols kept;
  const auto messages = [](std::string_view product) {
    const std::string id = R"("product_id":)" + std::string(product);
    return std::vector<std::string>{
        R"({"channel":"market_trades","events":[{"trades":[{)" + id + R"(,"price":"1","size":"2","side":"SELL"}]}]})",
        R"({"channel":"ticker","events":[{"tickers":[{)" + id + R"(,"price":"3"}]}]})",
        R"({"channel":"l2_data","events":[{"type":"snapshot",)" + id + R"(,"updates":[]}]})"};
  };
  for (std::string_view product : {R"("BTC-USD")", R"("btc-usd")", R"("BTCUSD")", R"("BTC-")", R"("-USD")",
                                   R"("A-B-C")", R"("")", R"("ETH\u002DUSD")", "7", "null", R"("BTC-USD")"}) {
    for (const std::string& text : messages(product)) {
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(text);
        Result<std::vector<Event>> with_kept = coinbase::parse_stream_message(text, nullptr, &kept);
        Result<std::vector<Event>> plain = coinbase::parse_stream_message(text);
        ASSERT_EQ(with_kept.ok(), plain.ok());
        if (plain.ok()) {
          EXPECT_EQ(*with_kept, *plain);
        } else {
          EXPECT_EQ(error_text(with_kept), error_text(plain));
        }
      }
    }
  }
  for (size_t i = 0; i < toolkit::SplitSymbols::kMaxKept + 10; ++i) {
    const std::string base = "B" + std::to_string(i);
    Result<std::vector<Event>> read =
        coinbase::parse_stream_message(messages("\"" + base + "-USD\"")[1], nullptr, &kept);
    ASSERT_TRUE(read.ok()) << error_text(read);
    EXPECT_EQ(std::get<Ticker>(read->at(0)).symbol, Symbol::make(base, "USD"));
  }
  EXPECT_EQ(kept.size(), toolkit::SplitSymbols::kMaxKept);
}

// The channel is told from the leading members where they name it; a frame
// that names it later, twice or not at all, or that breaks after it, reads
// as it would from a lookup of the whole text.
TEST(CoinbaseMessages, TheChannelReadsAlikeWhereverItComes) {
  const std::string trades = R"("events":[{"trades":[{"product_id":"BTC-USD","price":"1","size":"2","side":"SELL"}]}])";
  const std::string tickers = R"("events":[{"tickers":[{"product_id":"BTC-USD","price":"3"}]}])";
  const std::vector<Event> trade{TradePrint{kBtcUsd, dec("1"), dec("2"), Side::Buy, 0}};
  const std::vector<Event> ticker{Ticker{kBtcUsd, dec("3"), {}, {}, {}, 0}};
  struct Case {
    std::string text;
    std::vector<Event> events;
    std::string error;  // empty: the frame reads
  };
  const std::vector<Case> cases{
      {R"({"channel":"market_trades",)" + trades + "}", trade, ""},
      {"{" + trades + R"(,"channel":"market_trades"})", trade, ""},
      {R"({"seq":[1],"channel":"market_trades",)" + trades + "}", trade, ""},
      {R"({"channel":"market_trades","channel":"ticker",)" + trades + "}", trade, ""},
      {R"({"channel":"ticker","channel":"market_trades",)" + tickers + "}", ticker, ""},
      {R"({"channel":"market_\u0074rades",)" + trades + "}", trade, ""},
      {R"({"channel":"status",)" + trades + "}", {}, ""},
      {R"({"channel":"ticker",)" + tickers + "}", ticker, ""},
      {R"({"channel":"market_trades",)" + trades,
       {},
       "deserialization error: EOF while parsing an object at line 1 column 113"},
      {R"({"channel":"market_trades",)" + trades + "},",
       {},
       "deserialization error: trailing characters at line 1 column 114"},
      {R"({"channel":"ticker","events":[}])", {}, "deserialization error: expected value at line 1 column 31"},
      {R"({"channel":"l2_data","events":[})", {}, "deserialization error: expected value at line 1 column 32"},
      {R"({"channel":"status","events":[}])", {}, "deserialization error: expected value at line 1 column 31"},
      {R"({"channel":"heartbeats","events":[{"current_time":"x"}]} x)",
       {},
       "deserialization error: trailing characters at line 1 column 58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::vector<Event>> read = coinbase::parse_stream_message(c.text);
    EXPECT_EQ(read.ok() ? std::string() : error_text(read), c.error);
    if (read.ok()) {
      EXPECT_EQ(*read, c.events);
    }
  }
}

TEST(CoinbaseMessages, OtherMessagesCarryNoEventAndDoNotStopThePoll) {
  auto h = make_coinbase();
  ASSERT_TRUE(h->subscribe_trades(kBtcUsd).ok());
  const char* trade =
      R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD","price":"1","size":"1","side":"BUY"}]}]})";
  for (const char* text : {R"({"channel":"heartbeats","events":[{"current_time":"x","heartbeat_counter":3}]})",
                           R"({"channel":"subscriptions","events":[{"subscriptions":{"market_trades":["BTC-USD"]}}]})",
                           R"({"type":"error","message":"authentication failure"})", "not json", "[1,2]",
                           R"({"channel":"market_trades","events":[{"trades":[{"product_id":"BTC-USD"}]}]})", trade})
    h.hub->connection(0).push_text(text);
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Trade});
}

}  // namespace
}  // namespace rr
