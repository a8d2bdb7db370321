// Upbit's public stream: the one subscribe message, the parser, keep-alive
// pings and recovery of a dropped connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venues/upbit/support.hpp"

namespace rr::upbit {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;
using Kinds = std::vector<EventKind>;

constexpr const char* kUrl = "wss://api.upbit.com/websocket/v1";
const Symbol kBtc = Symbol::make("BTC", "KRW");
const Symbol kEth = Symbol::make("ETH", "KRW");

std::string message(std::string_view types, int64_t ticket = kNow) {
  return R"([{"ticket":"vara-)" + std::to_string(ticket) + R"("},)" + std::string(types) + R"(,{"format":"DEFAULT"}])";
}

constexpr const char* kTrade =
    R"({"type":"trade","code":"KRW-BTC","timestamp":1700000000100,"trade_date":"2023-11-14","trade_price":100,)"
    R"("trade_volume":0.5,"ask_bid":"ASK","prev_closing_price":99,"change":"RISE","trade_timestamp":1700000000000,)"
    R"("sequential_id":17000000000000000,"stream_type":"REALTIME"})";

// ---- subscribe -----------------------------------------------------------------

TEST(UpbitSubscribe, EveryMessageListsEverySubscription) {
  auto h = make_upbit({.connector = true});
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_ticker(kEth).ok());
  ASSERT_TRUE(h->subscribe_trades(kEth).ok());
  ASSERT_TRUE(h->subscribe_book(kBtc).ok());
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());  // already there
  EXPECT_EQ(h.hub->urls, Texts{kUrl});
  const std::string all = message(R"({"type":"trade","codes":["KRW-BTC","KRW-ETH"],"is_only_realtime":true},)"
                                  R"({"type":"ticker","codes":["KRW-ETH"]},{"type":"orderbook","codes":["KRW-BTC"]})");
  EXPECT_EQ(
      h.hub->connection(0).sent,
      (Texts{
          message(R"({"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true})"),
          message(
              R"({"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true},{"type":"ticker","codes":["KRW-ETH"]})"),
          message(
              R"({"type":"trade","codes":["KRW-BTC","KRW-ETH"],"is_only_realtime":true},{"type":"ticker","codes":["KRW-ETH"]})"),
          all, all}));
  EXPECT_EQ(h->subscriptions().size(), 4u);
  EXPECT_EQ(h.sent(), 0u);
}

TEST(UpbitSubscribe, CodesAreEscaped) {
  auto h = make_upbit({.connector = true});
  ASSERT_TRUE(h->subscribe_book(Symbol{"B\"TC", "K\\RW"}).ok());
  EXPECT_EQ(h.hub->connection(0).sent, Texts{message(R"({"type":"orderbook","codes":["K\\RW-B\"TC"]})")});
}

TEST(UpbitSubscribe, FailuresRecordNothing) {
  auto none = make_upbit();
  EXPECT_EQ(error_text(none->subscribe_trades(kBtc)), "not connected");
  EXPECT_TRUE(none->subscriptions().empty());
  EXPECT_TRUE(none->poll_events().empty());

  auto refused = make_upbit({.connector = true});
  refused.hub->fail_connect(1);
  EXPECT_EQ(error_text(refused->subscribe_trades(kBtc)), "network error: fake connector: connect refused");
  EXPECT_TRUE(refused->subscriptions().empty());

  auto h = make_upbit({.connector = true});
  h.hub->fail_send = 1;  // every new connection refuses its first message
  EXPECT_EQ(error_text(h->subscribe_trades(kBtc)), "not connected");
  EXPECT_EQ(h.hub->connect_calls(), 2u);  // the dead one replaced once
  EXPECT_TRUE(h->subscriptions().empty());
  // Nothing recorded, nothing to bring back.
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
}

// A subscribe that finds its connection dead replaces it, and the new one
// carries every subscription.
TEST(UpbitSubscribe, ADeadConnectionIsReplacedAtTheNextSubscribe) {
  auto h = make_upbit({.connector = true});
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  h.hub->connection(0).push_text(kTrade);
  h.hub->connection(0).push_end();
  ASSERT_TRUE(h->subscribe_ticker(kEth).ok());
  ASSERT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_EQ(
      h.hub->connection(1).sent,
      Texts{message(
          R"({"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true},{"type":"ticker","codes":["KRW-ETH"]})")});
  // What the old connection still held, then the gap; then it is let go.
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Trade, EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_TRUE(h->poll_events().empty());

  // A connection whose worker ended still looks open until it is drained:
  // the refused message tells.
  auto quiet = make_upbit({.connector = true});
  quiet.hub->fail_send = 2;
  ASSERT_TRUE(quiet->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(quiet->subscribe_ticker(kEth).ok());
  EXPECT_EQ(
      quiet.hub->connection(1).sent,
      Texts{message(
          R"({"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true},{"type":"ticker","codes":["KRW-ETH"]})")});
  EXPECT_EQ(kinds(quiet->poll_events()), (Kinds{EventKind::Disconnected, EventKind::Reconnected}));

  // When no new connection can be had, the poll reports the loss once and
  // tries again with what was recorded.
  auto down = make_upbit({.connector = true});
  ASSERT_TRUE(down->subscribe_trades(kBtc).ok());
  down.hub->connection(0).push_text(kTrade);
  down.hub->connection(0).push_end();
  down.hub->fail_connect(2);
  EXPECT_EQ(error_text(down->subscribe_ticker(kEth)), "network error: fake connector: connect refused");
  EXPECT_EQ(kinds(down->poll_events()), (Kinds{EventKind::Trade, EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(down.hub->connection(1).sent,
            Texts{message(R"({"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true})")});
  EXPECT_TRUE(down->poll_events().empty());
}

// A subscribe that reopens a stream a poll already reported lost closes the
// gap: one Disconnected, one Reconnected.
TEST(UpbitSubscribe, OneDisconnectedAndOneReconnectedPerGap) {
  auto h = make_upbit({.connector = true});
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  h.hub->connection(0).push_text(kTrade);
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Trade});
  h.hub->connection(0).push_end();
  h.hub->fail_connect(2);
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Disconnected});
  ASSERT_TRUE(h->subscribe_ticker(kEth).ok());
  EXPECT_EQ(kinds(h->poll_events()), Kinds{EventKind::Reconnected});
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(
      h.hub->connection(1).sent,
      Texts{message(
          R"({"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true},{"type":"ticker","codes":["KRW-ETH"]})")});
}

TEST(UpbitSubscribe, OnlySpotIsRouted) {
  auto h = make_upbit({.market = MarketKind::Margin, .connector = true});
  EXPECT_TRUE(contains(error_text(h->subscribe_trades(kBtc)), "Upbit: the margin market is not routed"));
  EXPECT_EQ(h.hub->connect_calls(), 0u);
}

// ---- messages ------------------------------------------------------------------

TEST(UpbitStreamMessages, TradesTickersAndBooks) {
  Result<std::optional<Event>> trade = parse_stream_message(kTrade);
  ASSERT_TRUE(trade.ok() && trade->has_value()) << error_text(trade);
  EXPECT_EQ(std::get<TradePrint>(**trade), (TradePrint{kBtc, dec("100"), dec("0.5"), Side::Sell, 1700000000000}));
  auto bid =
      parse_stream_message(R"({"type":"trade","code":"KRW-BTC","trade_price":"1","trade_volume":2,"ask_bid":"BID"})");
  EXPECT_EQ(std::get<TradePrint>(**bid).aggressor, Side::Buy);
  EXPECT_EQ(std::get<TradePrint>(**bid).timestamp, 0);

  auto ticker = parse_stream_message(R"({"type":"ticker","code":"KRW-ETH","trade_price":3000.5,
      "acc_trade_volume_24h":12.25,"trade_timestamp":1700000000001,"timestamp":1700000000002})");
  ASSERT_TRUE(ticker.ok() && ticker->has_value());
  EXPECT_EQ(std::get<Ticker>(**ticker),
            (Ticker{kEth, dec("3000.5"), dec("3000.5"), dec("3000.5"), dec("12.25"), 1700000000001}));
  auto quiet = parse_stream_message(R"({"type":"ticker","code":"KRW-ETH","trade_price":1})");
  EXPECT_EQ(std::get<Ticker>(**quiet).volume, Decimal());

  auto book = parse_stream_message(R"({"type":"orderbook","code":"BTC","timestamp":1700000000003,
      "orderbook_units":[{"ask_price":101,"bid_price":100,"ask_size":0.1,"bid_size":0.2},
                         {"ask_price":102,"bid_price":99,"ask_size":1e-7,"bid_size":3.0000000000000000001}]})");
  ASSERT_TRUE(book.ok() && book->has_value()) << error_text(book);
  const auto& snapshot = std::get<OrderBookSnapshot>(**book);
  EXPECT_EQ(snapshot.symbol, Symbol::make("BTC", ""));
  // Numbers read from their own digits, past what a binary float holds.
  EXPECT_EQ(snapshot.bids,
            (std::vector<BookLevel>{{dec("100"), dec("0.2")}, {dec("99"), dec("3.0000000000000000001")}}));
  EXPECT_EQ(snapshot.asks, (std::vector<BookLevel>{{dec("101"), dec("0.1")}, {dec("102"), dec("0.0000001")}}));
  EXPECT_EQ(snapshot.last_update_id, 0u);
  EXPECT_EQ(snapshot.timestamp, 1700000000003);
  auto bare = parse_stream_message(R"({"type":"orderbook","code":"KRW-BTC"})");
  ASSERT_TRUE(bare.ok() && bare->has_value());
  EXPECT_TRUE(std::get<OrderBookSnapshot>(**bare).bids.empty() && std::get<OrderBookSnapshot>(**bare).asks.empty());
}

TEST(UpbitStreamMessages, WhatIsDroppedAndWhatIsIgnored) {
  // Nothing to read: no event, no error.
  for (std::string_view text : {R"({"status":"UP"})", R"({"type":"status"})", R"({"type":7})",
                                R"({"error":{"name":"INVALID_PARAM","message":"x"}})"}) {
    Result<std::optional<Event>> parsed = parse_stream_message(text);
    EXPECT_TRUE(parsed.ok() && !parsed->has_value()) << text;
  }
  // A value that does not read drops the whole message.
  for (std::string_view text :
       {"not json", R"({"type":"trade","code":"KRW-BTC","trade_volume":1})",
        R"({"type":"trade","code":"KRW-BTC","trade_price":1,"trade_volume":"x"})",
        R"({"type":"ticker","code":"KRW-BTC","trade_price":1,"acc_trade_volume_24h":"lots"})",
        R"({"type":"orderbook","orderbook_units":[{"ask_price":1,"bid_price":1,"ask_size":1,"bid_size":1},
                                                  {"ask_price":1,"bid_price":1,"bid_size":1}]})",
        R"({"type":"orderbook","orderbook_units":[5]})",
        R"({"type":"trade","trade_price":1,"trade_price":2,"trade_volume":1})"})
    EXPECT_FALSE(parse_stream_message(text).ok()) << text;
}

// ---- polling -------------------------------------------------------------------

TEST(UpbitPoll, DrainsInOrderPastMessagesItCannotRead) {
  auto h = make_upbit({.connector = true});
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  auto& connection = h.hub->connection(0);
  connection.push_text(kTrade);
  connection.push_text("not json");
  connection.push_text(R"({"type":"status"})");
  connection.push_text(R"({"type":"ticker","code":"KRW-BTC","trade_price":1})");
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Trade, EventKind::Ticker}));
  EXPECT_TRUE(h->poll_events().empty());
}

TEST(UpbitPoll, AClosedStreamComesBackWithEverySubscription) {
  auto h = make_upbit({.connector = true});
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  ASSERT_TRUE(h->subscribe_book(kEth).ok());
  h.hub->connection(0).push_text(kTrade);
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Trade, EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_EQ(h.hub->urls, (Texts{kUrl, kUrl}));
  EXPECT_EQ(
      h.hub->connection(1).sent,
      Texts{message(
          R"({"type":"trade","codes":["KRW-BTC"],"is_only_realtime":true},{"type":"orderbook","codes":["KRW-ETH"]})")});
  h.hub->connection(1).push_text(kTrade);
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Trade}));
}

TEST(UpbitPoll, AQuietConnectionIsPingedBeforeTheVenueDropsIt) {
  auto h = make_upbit({.connector = true});
  ASSERT_TRUE(h->subscribe_trades(kBtc).ok());
  auto& connection = h.hub->connection(0);
  h.time.advance(upbit::Upbit::kPingAfterMs - 1);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(connection.sent.size(), 1u);
  h.time.advance(1);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(connection.sent.back(), "PING");
  connection.push_text(R"({"status":"UP"})");
  h.time.advance(1000);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(connection.sent.size(), 2u);
  // Nothing more for two minutes: dropped, and a new connection carries the
  // one recorded message.
  h.time.advance(upbit::Upbit::kPingAfterMs - 1000);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(connection.sent.back(), "PING");
  h.time.advance(upbit::Upbit::kPingAfterMs + 999);
  EXPECT_TRUE(h->poll_events().empty());
  h.time.advance(1);
  EXPECT_EQ(kinds(h->poll_events()), (Kinds{EventKind::Disconnected, EventKind::Reconnected}));
  EXPECT_TRUE(connection.stopped);
  EXPECT_EQ(h.hub->connection(1).sent, Texts{connection.sent.front()});
}

}  // namespace
}  // namespace rr::upbit
