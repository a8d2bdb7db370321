#include <gtest/gtest.h>

#include "rr/paper.hpp"

namespace rr {
namespace {

const Symbol kBtcUsdt = Symbol::make("BTC", "USDT");

Event trade(const char* price, int64_t ts) { return TradePrint{kBtcUsdt, dec(price), dec("1"), Side::Buy, ts}; }

Replay make_replay(std::vector<Event> tape, const char* usdt = "1000") {
  Paper p;
  EXPECT_TRUE(p.with_balance("USDT", dec(usdt)).ok());
  return Replay(std::move(tape), std::move(p));
}

OrderRequest market_buy(const char* qty) {
  OrderRequest r;
  r.symbol = kBtcUsdt;
  r.side = Side::Buy;
  r.order_type = OrderType::Market;
  r.quantity = dec(qty);
  return r;
}

TEST(ReplayTape, OneEventPerPollThenPaperEvents) {
  Replay r = make_replay({trade("100", 0), trade("101", 1), trade("99", 2)});
  EXPECT_EQ(r.name(), "replay");
  EXPECT_EQ(r.place_order(market_buy("1")).error(), ExchangeError::not_found("no paper price set for BTC/USDT"));
  EXPECT_EQ(r.ticker(kBtcUsdt).error(), ExchangeError::not_found("no paper price set for BTC/USDT"));

  auto first = r.poll_events();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<TradePrint>(first[0]), (TradePrint{kBtcUsdt, dec("100"), dec("1"), Side::Buy, 0}));
  EXPECT_EQ(r.ticker(kBtcUsdt)->last, dec("100"));

  auto o = r.place_order(market_buy("1"));
  ASSERT_TRUE(o.ok()) << o.error().to_string();
  EXPECT_EQ(o->average_price, dec("100"));

  auto second = r.poll_events();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(std::get<TradePrint>(second[0]).price, dec("101"));
  EXPECT_EQ(std::get<Order>(second[1]), *o);
  EXPECT_EQ(std::get<std::vector<Balance>>(second[2]), r.balances().value());
  EXPECT_EQ(r.ticker(kBtcUsdt)->last, dec("101"));

  auto third = r.poll_events();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(std::get<TradePrint>(third[0]).timestamp, 2);
  EXPECT_TRUE(r.poll_events().empty());

  // After the tape only the account's own events come out, and the mark stays.
  ASSERT_TRUE(r.place_order(market_buy("1")).ok());
  auto after = r.poll_events();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(event_kind(after[0]), EventKind::OrderUpdate);
  EXPECT_EQ(std::get<Order>(after[0]).average_price, dec("99"));
  EXPECT_TRUE(r.poll_events().empty());
}

TEST(ReplayTape, MarkFromEachEventKind) {
  OrderBookSnapshot both{kBtcUsdt, 1, {{dec("99"), dec("1")}}, {{dec("101"), dec("2")}}, 0};
  OrderBookSnapshot no_asks{kBtcUsdt, 2, {{dec("50"), dec("1")}}, {}, 0};
  OrderBookSnapshot no_bids{kBtcUsdt, 3, {}, {{dec("60"), dec("1")}}, 0};
  const Decimal top = Decimal::from_parts(Decimal::kMaxMantissa, 0, false).value();
  OrderBookSnapshot beyond{kBtcUsdt, 4, {{top, dec("1")}}, {{top, dec("1")}}, 0};
  Ticker tick{kBtcUsdt, dec("120"), dec("119"), dec("121"), dec("5"), 7};
  BookDelta delta{kBtcUsdt, 1, 2, {{dec("1"), dec("1")}}, {{dec("2"), dec("1")}}, 0};
  struct Step {
    Event event;
    const char* mark;  // after the poll; nullptr: none yet
    const char* or_mark = nullptr;
  } steps[] = {
      {no_asks, nullptr},
      {both, "100"},
      {no_bids, "100"},
      // Two top-of-range prices: the mark is either kept or the exact mid.
      {beyond, "100", "79228162514264337593543950335"},
      {tick, "120"},
      {delta, "120"},
      {trade("7", 9), "7"},
  };
  std::vector<Event> tape;
  for (const auto& s : steps) tape.push_back(s.event);
  Replay r = make_replay(tape);
  for (const auto& s : steps) {
    auto ev = r.poll_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], s.event);
    auto t = r.ticker(kBtcUsdt);
    if (s.mark == nullptr) {
      EXPECT_FALSE(t.ok()) << debug(s.event);
    } else {
      ASSERT_TRUE(t.ok()) << debug(s.event);
      if (s.or_mark && t->last == dec(s.or_mark)) continue;
      EXPECT_EQ(t->last, dec(s.mark)) << debug(s.event);
    }
  }
}

// Tape prices at or below zero are handed out but never become the mark.
TEST(ReplayTape, PricesAtOrBelowZeroLeaveTheMark) {
  OrderBookSnapshot negative_mid{kBtcUsdt, 1, {{dec("-3"), dec("1")}}, {{dec("1"), dec("1")}}, 0};
  OrderBookSnapshot zero_mid{kBtcUsdt, 2, {{dec("-1"), dec("1")}}, {{dec("1"), dec("1")}}, 0};
  Ticker negative_last{kBtcUsdt, dec("-2"), dec("1"), dec("3"), dec("5"), 7};
  const std::vector<Event> bad = {trade("0", 1), trade("-1", 2), trade("-0.00", 3),
                                  negative_mid,  zero_mid,       negative_last};
  std::vector<Event> tape = bad;
  tape.insert(tape.begin() + 3, trade("100", 0));
  Replay r = make_replay(tape);
  for (size_t i = 0; i < tape.size(); ++i) {
    auto ev = r.poll_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], tape[i]);
    auto t = r.ticker(kBtcUsdt);
    if (i < 3) {
      EXPECT_FALSE(t.ok()) << debug(tape[i]);
    } else {
      ASSERT_TRUE(t.ok()) << debug(tape[i]);
      EXPECT_EQ(t->last, dec("100")) << debug(tape[i]);
    }
  }
  auto o = r.place_order(market_buy("1"));
  ASSERT_TRUE(o.ok()) << o.error().to_string();
  EXPECT_EQ(o->average_price, dec("100"));
}

TEST(ReplayTape, RestingOrderIsNotFilledByLaterMarks) {
  Replay r = make_replay({trade("100", 0), trade("80", 1)});
  r.poll_events();
  OrderRequest req = market_buy("1");
  req.order_type = OrderType::Limit;
  req.price = dec("90");
  auto o = r.place_order(req);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->status, OrderStatus::New);
  auto ev = r.poll_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<TradePrint>(ev[0]).price, dec("80"));
  EXPECT_EQ(std::get<Order>(ev[1]).status, OrderStatus::New);
  EXPECT_EQ(r.query_order(kBtcUsdt, o->id)->status, OrderStatus::New);
  EXPECT_EQ(r.open_orders(kBtcUsdt)->size(), 1u);
  const Symbol eth = Symbol::make("ETH", "USDT");
  EXPECT_EQ(r.cancel_order(eth, o->id).error(), ExchangeError::not_found("no open paper order paper-1"));
  EXPECT_EQ(r.query_order(eth, o->id).error(), ExchangeError::not_found("no paper order paper-1"));
  ASSERT_TRUE(r.cancel_order(kBtcUsdt, o->id).ok());
  EXPECT_EQ(r.balances().value(), (std::vector<Balance>{{"USDT", dec("1000"), dec("0")}}));
}

TEST(ReplayTape, PaperRefusalTextsAndNoOps) {
  Replay r = make_replay({trade("100", 0)});
  EXPECT_EQ(
      r.order_book(kBtcUsdt, 5).error(),
      ExchangeError::exchange("unsupported", "paper exchange has no depth feed; pair it with a live or replay feed"));
  EXPECT_EQ(r.klines(kBtcUsdt, "1h", 5).error(),
            ExchangeError::exchange("unsupported",
                                    "paper exchange has no historical data; pair it with a live or replay feed"));
  EXPECT_TRUE(r.subscribe_trades(kBtcUsdt).ok());
  EXPECT_TRUE(r.subscribe_book(kBtcUsdt).ok());
  EXPECT_TRUE(r.subscribe_ticker(kBtcUsdt).ok());
  EXPECT_EQ(r.name(), "replay");
  // Subscribing neither consumed the tape nor moved a mark.
  EXPECT_FALSE(r.ticker(kBtcUsdt).ok());
  EXPECT_EQ(r.poll_events().size(), 1u);
}

TEST(ReplayTape, EmptyTapeOnlyPassesPaperEvents) {
  Paper p;
  ASSERT_TRUE(p.with_balance("USDT", dec("10")).ok());
  ASSERT_TRUE(p.set_price(kBtcUsdt, dec("2")).ok());
  Replay r({}, std::move(p));
  EXPECT_TRUE(r.poll_events().empty());
  ASSERT_TRUE(r.place_order(market_buy("1")).ok());
  EXPECT_EQ(r.poll_events().size(), 2u);
  EXPECT_TRUE(r.poll_events().empty());
}

}  // namespace
}  // namespace rr
