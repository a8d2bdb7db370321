#include "rr/paper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace rr {
namespace {

const Symbol kBtcUsdt = Symbol::make("BTC", "USDT");

OrderRequest make_req(Side side, OrderType type, std::string_view qty, std::optional<std::string_view> price = {},
                      const Symbol& symbol = kBtcUsdt) {
  OrderRequest r;
  r.symbol = symbol;
  r.side = side;
  r.order_type = type;
  r.quantity = dec(qty);
  if (price) r.price = dec(*price);
  return r;
}

OrderRequest market(Side side, std::string_view qty) { return make_req(side, OrderType::Market, qty); }
OrderRequest limit(Side side, std::string_view qty, std::string_view price) {
  return make_req(side, OrderType::Limit, qty, price);
}

Decimal huge(uint32_t scale = 0, u128 below_max = 0) {
  return Decimal::from_parts(Decimal::kMaxMantissa - below_max, scale, false).value();
}

std::map<std::string, std::pair<Decimal, Decimal>> table(Paper& p) {
  std::map<std::string, std::pair<Decimal, Decimal>> out;
  const auto bals = p.balances().value();
  for (const auto& b : bals) out[b.asset] = {b.free, b.locked};
  return out;
}

struct Snapshot {
  std::vector<Balance> balances;
  std::vector<Order> open;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snap(Exchange& x) { return {x.balances().value(), x.open_orders(std::nullopt).value()}; }

// USDT 1000, taker 10 bps, mark BTC/USDT 100.
class PaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(paper.with_balance("USDT", dec("1000")).ok());
    paper.set_taker_bps(dec("10"));
    ASSERT_TRUE(paper.set_price(kBtcUsdt, dec("100")).ok());
  }
  Paper paper;
};

TEST_F(PaperTest, MarketBuyFillsAtMarkAndQueuesOrderThenBalances) {
  auto o = paper.place_order(market(Side::Buy, "2"));
  ASSERT_TRUE(o.ok()) << o.error().to_string();
  EXPECT_EQ(o->id, "paper-1");
  EXPECT_EQ(o->status, OrderStatus::Filled);
  EXPECT_EQ(o->filled_quantity, dec("2"));
  EXPECT_EQ(o->average_price, dec("100"));
  EXPECT_FALSE(o->price.has_value());
  auto t = table(paper);
  EXPECT_EQ(t["USDT"].first, dec("799.8"));
  EXPECT_EQ(t["BTC"].first, dec("2"));

  auto ev = paper.poll_events();
  ASSERT_EQ(ev.size(), 2u);
  ASSERT_EQ(event_kind(ev[0]), EventKind::OrderUpdate);
  EXPECT_EQ(std::get<Order>(ev[0]), *o);
  ASSERT_EQ(event_kind(ev[1]), EventKind::BalanceUpdate);
  const auto& bals = std::get<std::vector<Balance>>(ev[1]);
  ASSERT_EQ(bals.size(), 2u);
  EXPECT_EQ(bals[0].asset, "BTC");
  EXPECT_EQ(bals[1].asset, "USDT");
  EXPECT_TRUE(paper.poll_events().empty());
}

// Fill prices with 50 bps slippage: market orders move by the slippage, a
// marketable limit order never fills beyond its own price.
TEST_F(PaperTest, SlippageAndLimitCap) {
  paper.set_taker_bps(dec("0"));
  paper.set_slippage_bps(dec("50"));
  ASSERT_TRUE(paper.with_balance("BTC", dec("10")).ok());
  struct Case {
    OrderRequest req;
    const char* fill;
  } cases[] = {
      {market(Side::Buy, "1"), "100.5"},         {market(Side::Sell, "1"), "99.5"},
      {limit(Side::Buy, "1", "100"), "100"},     {limit(Side::Sell, "1", "100"), "100"},
      {limit(Side::Buy, "1", "100.2"), "100.2"}, {limit(Side::Sell, "1", "99.8"), "99.8"},
      {limit(Side::Buy, "1", "101"), "100.5"},   {limit(Side::Sell, "1", "99"), "99.5"},
  };
  for (const auto& c : cases) {
    auto o = paper.place_order(c.req);
    ASSERT_TRUE(o.ok()) << o.error().to_string();
    EXPECT_EQ(o->status, OrderStatus::Filled);
    EXPECT_EQ(o->average_price, dec(c.fill)) << debug(c.req);
    EXPECT_EQ(o->price, c.req.price);
  }
}

// IOC cancels what cannot fill now and FOK fills whole or not at all: a
// limit of either that cannot fill now ends at once, with nothing locked,
// and its end is queued. One that can fill fills as any other.
TEST_F(PaperTest, ImmediateLimitsThatCannotFillNowExpire) {
  ASSERT_TRUE(paper.with_balance("BTC", dec("1")).ok());
  for (TimeInForce tif : {TimeInForce::Ioc, TimeInForce::Fok}) {
    for (const OrderRequest& resting : {limit(Side::Buy, "2", "99"), limit(Side::Sell, "1", "101")}) {
      OrderRequest request = resting;
      request.time_in_force = tif;
      const auto before = table(paper);
      auto o = paper.place_order(request);
      ASSERT_TRUE(o.ok()) << o.error().to_string();
      EXPECT_EQ(o->status, OrderStatus::Expired);
      EXPECT_EQ(o->filled_quantity, Decimal());
      EXPECT_EQ(table(paper), before);
      EXPECT_TRUE(paper.open_orders(std::nullopt)->empty());
      auto ev = paper.poll_events();
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(std::get<Order>(ev[0]), *o);
      EXPECT_EQ(paper.query_order(kBtcUsdt, o->id)->status, OrderStatus::Expired);
      EXPECT_FALSE(paper.cancel_order(kBtcUsdt, o->id).ok());
    }
    OrderRequest marketable = limit(Side::Buy, "1", "100");
    marketable.time_in_force = tif;
    EXPECT_EQ(paper.place_order(marketable)->status, OrderStatus::Filled);
    paper.poll_events();
  }
  // GTC rests as before.
  EXPECT_EQ(paper.place_order(limit(Side::Buy, "1", "99"))->status, OrderStatus::New);
}

TEST(PaperFunds, CheckUsesCappedLimitPrice) {
  Paper p;
  ASSERT_TRUE(p.with_balance("USDT", dec("100")).ok());
  p.set_slippage_bps(dec("50"));
  ASSERT_TRUE(p.set_price(kBtcUsdt, dec("100")).ok());
  EXPECT_EQ(p.place_order(market(Side::Buy, "1")).error(), ExchangeError::insufficient_balance());
  auto o = p.place_order(limit(Side::Buy, "1", "100"));
  ASSERT_TRUE(o.ok()) << o.error().to_string();
  EXPECT_EQ(table(p)["USDT"].first, dec("0"));
}

TEST_F(PaperTest, InsufficientFundsChangeNothing) {
  const Snapshot before = snap(paper);
  EXPECT_EQ(paper.place_order(market(Side::Sell, "0.1")).error(), ExchangeError::insufficient_balance());
  // Two at 100 plus 10 bps needs 200.2; 0.0000001 short of it fails.
  Paper tight;
  ASSERT_TRUE(tight.with_balance("USDT", dec("200.1999999")).ok());
  tight.set_taker_bps(dec("10"));
  ASSERT_TRUE(tight.set_price(kBtcUsdt, dec("100")).ok());
  EXPECT_EQ(tight.place_order(market(Side::Buy, "2")).error(), ExchangeError::insufficient_balance());
  ASSERT_TRUE(tight.with_balance("USDT", dec("0.0000001")).ok());
  EXPECT_TRUE(tight.place_order(market(Side::Buy, "2")).ok());
  EXPECT_EQ(table(tight)["USDT"].first, dec("0"));
  // A resting buy needs quantity x price free.
  EXPECT_EQ(paper.place_order(limit(Side::Buy, "11", "91")).error(), ExchangeError::insufficient_balance());
  EXPECT_EQ(snap(paper), before);
  EXPECT_TRUE(paper.poll_events().empty());
}

TEST_F(PaperTest, RestingBuyLocksAndStaysOpenWhenMarkMoves) {
  auto o = paper.place_order(limit(Side::Buy, "2", "99"));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->status, OrderStatus::New);
  EXPECT_EQ(o->filled_quantity, dec("0"));
  EXPECT_EQ(o->price, dec("99"));
  EXPECT_FALSE(o->average_price.has_value());
  auto t = table(paper);
  EXPECT_EQ(t["USDT"].first, dec("802"));
  EXPECT_EQ(t["USDT"].second, dec("198"));
  auto ev = paper.poll_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<Order>(ev[0]), *o);

  ASSERT_TRUE(paper.set_price(kBtcUsdt, dec("90")).ok());
  auto open = paper.open_orders(std::nullopt).value();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0], *o);
  EXPECT_EQ(table(paper)["USDT"].second, dec("198"));
  EXPECT_TRUE(paper.poll_events().empty());
}

TEST_F(PaperTest, RestingSellLocksBase) {
  ASSERT_TRUE(paper.with_balance("BTC", dec("3")).ok());
  ASSERT_TRUE(paper.place_order(limit(Side::Sell, "2", "101")).ok());
  auto t = table(paper);
  EXPECT_EQ(t["BTC"].first, dec("1"));
  EXPECT_EQ(t["BTC"].second, dec("2"));
  ASSERT_TRUE(paper.cancel_order(kBtcUsdt, "paper-1").ok());
  t = table(paper);
  EXPECT_EQ(t["BTC"].first, dec("3"));
  EXPECT_EQ(t["BTC"].second, dec("0"));
}

TEST_F(PaperTest, LimitAtExactlyTheMarkFills) {
  ASSERT_TRUE(paper.with_balance("BTC", dec("1")).ok());
  EXPECT_EQ(paper.place_order(limit(Side::Buy, "1", "100"))->status, OrderStatus::Filled);
  EXPECT_EQ(paper.place_order(limit(Side::Sell, "1", "100"))->status, OrderStatus::Filled);
}

TEST_F(PaperTest, PostOnly) {
  auto rest = limit(Side::Buy, "1", "50");
  rest.post_only = true;
  EXPECT_EQ(paper.place_order(rest)->status, OrderStatus::New);
  paper.poll_events();
  const Snapshot before = snap(paper);
  for (auto req : {market(Side::Buy, "1"), limit(Side::Buy, "1", "100")}) {
    req.post_only = true;
    EXPECT_EQ(paper.place_order(req).error(),
              ExchangeError::order_rejected("post_only", "post-only order would take liquidity"));
  }
  EXPECT_EQ(snap(paper), before);
  EXPECT_TRUE(paper.poll_events().empty());
  // The counter did not move on refusals.
  EXPECT_EQ(paper.place_order(market(Side::Buy, "1"))->id, "paper-2");
}

TEST_F(PaperTest, RefusalsBeforeAnythingChanges) {
  auto stop = make_req(Side::Buy, OrderType::StopMarket, "1");
  auto stop_limit = make_req(Side::Buy, OrderType::StopLimit, "1", "100");
  auto stop_with = stop;
  stop_with.stop_price = dec("90");
  auto stop_limit_with = stop_limit;
  stop_limit_with.stop_price = dec("90");
  auto unpriced = make_req(Side::Buy, OrderType::Limit, "1");
  auto other = make_req(Side::Buy, OrderType::Market, "1", {}, Symbol::make("ETH", "USDT"));
  struct Case {
    OrderRequest req;
    ExchangeError err;
  } cases[] = {
      {stop, ExchangeError::invalid_order("stop order requires a stop price")},
      {stop_with, ExchangeError::invalid_order("paper exchange supports only market and limit orders")},
      {stop_limit_with, ExchangeError::invalid_order("paper exchange supports only market and limit orders")},
      {market(Side::Buy, "0"), ExchangeError::invalid_order("quantity must be positive")},
      {market(Side::Sell, "-1"), ExchangeError::invalid_order("quantity must be positive")},
      {unpriced, ExchangeError::invalid_order("limit order requires a price")},
      {limit(Side::Buy, "1", "0"), ExchangeError::invalid_order("price must be positive")},
      {other, ExchangeError::not_found("no paper price set for ETH/USDT")},
  };
  const Snapshot before = snap(paper);
  for (const auto& c : cases) EXPECT_EQ(paper.place_order(c.req).error(), c.err) << debug(c.req);
  EXPECT_EQ(snap(paper), before);
  EXPECT_TRUE(paper.poll_events().empty());
  EXPECT_EQ(paper.place_order(market(Side::Buy, "1"))->id, "paper-1");
}

TEST_F(PaperTest, CancelReleasesLockAndQueuesBoth) {
  ASSERT_TRUE(paper.place_order(market(Side::Buy, "1")).ok());
  auto rest = paper.place_order(limit(Side::Buy, "2", "99"));
  ASSERT_TRUE(rest.ok());
  paper.poll_events();

  EXPECT_EQ(paper.cancel_order(kBtcUsdt, "paper-1").error(), ExchangeError::not_found("no open paper order paper-1"));
  EXPECT_EQ(paper.cancel_order(kBtcUsdt, "paper-99").error(), ExchangeError::not_found("no open paper order paper-99"));
  // Under another market the order is not there, as on a venue: nothing changes.
  EXPECT_EQ(paper.cancel_order(Symbol::make("ETH", "USDT"), "paper-2").error(),
            ExchangeError::not_found("no open paper order paper-2"));
  EXPECT_EQ(paper.query_order(Symbol::make("BTC", "USD"), "paper-2").error(),
            ExchangeError::not_found("no paper order paper-2"));
  EXPECT_EQ(paper.query_order(kBtcUsdt, "paper-2")->status, OrderStatus::New);
  ASSERT_TRUE(paper.cancel_order(kBtcUsdt, "paper-2").ok());
  auto t = table(paper);
  EXPECT_EQ(t["USDT"].first, dec("899.9"));
  EXPECT_EQ(t["USDT"].second, dec("0"));
  auto ev = paper.poll_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<Order>(ev[0]).status, OrderStatus::Canceled);
  EXPECT_EQ(std::get<std::vector<Balance>>(ev[1]), paper.balances().value());
  EXPECT_EQ(paper.query_order(kBtcUsdt, "paper-2")->status, OrderStatus::Canceled);
  EXPECT_EQ(paper.cancel_order(kBtcUsdt, "paper-2").error(), ExchangeError::not_found("no open paper order paper-2"));
  EXPECT_TRUE(paper.open_orders(std::nullopt)->empty());
  EXPECT_EQ(paper.query_order(kBtcUsdt, "paper-3").error(), ExchangeError::not_found("no paper order paper-3"));
}

TEST_F(PaperTest, OpenOrdersInIdTextOrderAndBySymbol) {
  const Symbol eth = Symbol::make("ETH", "USDT");
  ASSERT_TRUE(paper.set_price(eth, dec("10")).ok());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(paper.place_order(limit(Side::Buy, "0.1", "50")).ok());
  ASSERT_TRUE(paper.place_order(make_req(Side::Buy, OrderType::Limit, "1", "5", eth)).ok());
  ASSERT_TRUE(paper.cancel_order(kBtcUsdt, "paper-3").ok());
  auto all = paper.open_orders(std::nullopt).value();
  std::vector<std::string> ids;
  for (const auto& o : all) ids.push_back(o.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"paper-1", "paper-10", "paper-11", "paper-2", "paper-4", "paper-5",
                                           "paper-6", "paper-7", "paper-8", "paper-9"}));
  auto only_eth = paper.open_orders(eth).value();
  ASSERT_EQ(only_eth.size(), 1u);
  EXPECT_EQ(only_eth[0].id, "paper-11");
}

TEST_F(PaperTest, AnIdIsOnlyTheExactTextGiven) {
  ASSERT_TRUE(paper.place_order(limit(Side::Buy, "1", "99")).ok());
  ASSERT_TRUE(paper.place_order(limit(Side::Buy, "1", "99")).ok());
  paper.poll_events();
  const Snapshot before = snap(paper);
  for (std::string_view id :
       {"paper-02", "paper-0", "paper-", "paper-+2", "paper--2", "paper-2 ", " paper-2", "Paper-2", "paper-2x",
        "paper-3", "paper-9223372036854775809", "paper-18446744073709551618", "paper-00000000000000000002", "2", ""}) {
    EXPECT_EQ(paper.cancel_order(kBtcUsdt, id).error(),
              ExchangeError::not_found("no open paper order " + std::string(id)))
        << id;
    EXPECT_EQ(paper.query_order(kBtcUsdt, id).error(), ExchangeError::not_found("no paper order " + std::string(id)))
        << id;
  }
  EXPECT_EQ(snap(paper), before);
  EXPECT_TRUE(paper.poll_events().empty());
  EXPECT_EQ(paper.query_order(kBtcUsdt, "paper-2")->id, "paper-2");
}

TEST_F(PaperTest, OpenOrdersStayRightAcrossCancelsInAnyOrder) {
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(paper.place_order(limit(Side::Buy, "0.1", "50")).ok());
  std::set<std::string> open;
  for (int i = 1; i <= 12; ++i) open.insert("paper-" + std::to_string(i));
  for (int n : {12, 1, 7, 6, 2, 11}) {
    const std::string id = "paper-" + std::to_string(n);
    ASSERT_TRUE(paper.cancel_order(kBtcUsdt, id).ok()) << id;
    open.erase(id);
    const std::vector<Order> listed = paper.open_orders(std::nullopt).value();
    std::vector<std::string> ids;
    for (const auto& o : listed) ids.push_back(o.id);
    EXPECT_EQ(ids, std::vector<std::string>(open.begin(), open.end())) << "after " << id;
  }
  ASSERT_TRUE(paper.place_order(limit(Side::Buy, "0.1", "50")).ok());
  EXPECT_EQ(paper.open_orders(std::nullopt)->size(), 7u);
  EXPECT_EQ(paper.query_order(kBtcUsdt, "paper-13")->status, OrderStatus::New);
}

TEST(PaperMarketData, TickerAndRefusals) {
  Paper p;
  EXPECT_EQ(p.name(), "paper");
  EXPECT_EQ(p.ticker(kBtcUsdt).error().to_string(), "not found: no paper price set for BTC/USDT");
  ASSERT_TRUE(p.set_price(kBtcUsdt, dec("101.50")).ok());
  auto t = p.ticker(kBtcUsdt).value();
  EXPECT_EQ(t, (Ticker{kBtcUsdt, dec("101.50"), dec("101.50"), dec("101.50"), dec("0"), 0}));
  EXPECT_EQ(p.klines(kBtcUsdt, "1m", 10).error(),
            ExchangeError::exchange("unsupported",
                                    "paper exchange has no historical data; pair it with a live or replay feed"));
  EXPECT_EQ(
      p.order_book(kBtcUsdt, 10).error(),
      ExchangeError::exchange("unsupported", "paper exchange has no depth feed; pair it with a live or replay feed"));
  EXPECT_EQ(p.name(), "paper");
  const Snapshot before = snap(p);
  EXPECT_TRUE(p.subscribe_trades(kBtcUsdt).ok());
  EXPECT_TRUE(p.subscribe_book(kBtcUsdt).ok());
  EXPECT_TRUE(p.subscribe_ticker(kBtcUsdt).ok());
  EXPECT_TRUE(p.poll_events().empty());
  EXPECT_EQ(snap(p), before);
}

TEST(PaperBalances, SeedingAddsKeepsZeroAndRefusesNegative) {
  Paper p;
  ASSERT_TRUE(p.with_balance("USDT", dec("1.5")).ok());
  ASSERT_TRUE(p.with_balance("USDT", dec("2.25")).ok());
  ASSERT_TRUE(p.with_balance("ETH", dec("0")).ok());
  ASSERT_TRUE(p.with_balance("BTC", dec("-0")).ok());
  const ExchangeError negative = ExchangeError::invalid_order("a starting balance must not be negative");
  EXPECT_EQ(p.with_balance("BTC", dec("-1")).error(), negative);
  EXPECT_EQ(p.with_balance("USDT", dec("-0.0001")).error(), negative);
  EXPECT_EQ(p.balances().value(),
            (std::vector<Balance>{
                {"BTC", dec("0"), dec("0")}, {"ETH", dec("0"), dec("0")}, {"USDT", dec("3.75"), dec("0")}}));
  const Snapshot before = snap(p);
  EXPECT_EQ(p.with_balance("USDT", huge()).error(), ExchangeError::invalid_order("amount overflows the decimal range"));
  ASSERT_TRUE(p.with_balance("NEW", huge()).ok());
  // Not held exactly: the fractional part would be rounded away.
  EXPECT_EQ(p.with_balance("NEW", dec("0.5")).error(),
            ExchangeError::invalid_order("amount overflows the decimal range"));
  auto after = snap(p);
  EXPECT_EQ(after.balances.size(), 4u);
  EXPECT_EQ(table(p)["NEW"].first, huge());
  after.balances.erase(after.balances.begin() + 2);
  EXPECT_EQ(after, before);
}

// Products and sums beyond the decimal range refuse the operation and leave
// the account as it was.
TEST(PaperOverflow, RefusedAndUnchanged) {
  const ExchangeError kErr = ExchangeError::invalid_order("amount overflows the decimal range");
  struct Case {
    const char* name;
    Decimal usdt, btc, mark, taker;
    OrderRequest req;
  } cases[] = {
      {"resting buy lock", huge(), dec("0"), dec("10000"), dec("0"),
       make_req(Side::Buy, OrderType::Limit, "79228162514264337593543950", "5000")},
      {"market notional", huge(), dec("0"), dec("10000"), dec("0"), market(Side::Buy, "79228162514264337593543950")},
      {"fee product", dec("100000"), dec("0"), huge(), dec("10"), market(Side::Buy, "1")},
      {"base credit", dec("1000"), huge(), dec("1"), dec("0"), market(Side::Buy, "1")},
      {"quote credit", huge(), dec("1"), dec("1"), dec("0"), market(Side::Sell, "1")},
      {"inexact quote debit", huge(), dec("0"), dec("0.5"), dec("0"), market(Side::Buy, "1")},
      {"inexact lock", huge(), dec("0"), dec("0.1"), dec("0"), make_req(Side::Buy, OrderType::Limit, "1", "0.05")},
  };
  for (const auto& c : cases) {
    Paper p;
    ASSERT_TRUE(p.with_balance("USDT", c.usdt).ok());
    ASSERT_TRUE(p.with_balance("BTC", c.btc).ok());
    ASSERT_TRUE(p.set_price(kBtcUsdt, c.mark).ok());
    p.set_taker_bps(c.taker);
    const Snapshot before = snap(p);
    auto r = p.place_order(c.req);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), kErr) << c.name;
    EXPECT_EQ(snap(p), before) << c.name;
    EXPECT_TRUE(p.poll_events().empty()) << c.name;
  }
}

TEST(PaperOverflow, CancelThatCannotReturnTheLockIsRefused) {
  Paper p;
  ASSERT_TRUE(p.with_balance("USDT", dec("100")).ok());
  ASSERT_TRUE(p.set_price(kBtcUsdt, dec("100")).ok());
  ASSERT_TRUE(p.place_order(limit(Side::Buy, "1", "99")).ok());
  p.poll_events();
  ASSERT_TRUE(p.with_balance("USDT", huge(0, 10)).ok());
  const Snapshot before = snap(p);
  EXPECT_EQ(p.cancel_order(kBtcUsdt, "paper-1").error(),
            ExchangeError::invalid_order("amount overflows the decimal range"));
  EXPECT_EQ(snap(p), before);
  EXPECT_EQ(p.query_order(kBtcUsdt, "paper-1")->status, OrderStatus::New);
  EXPECT_TRUE(p.poll_events().empty());
  // Spending some of the balance makes room for the lock's return.
  ASSERT_TRUE(p.place_order(market(Side::Buy, "10")).ok());
  EXPECT_TRUE(p.cancel_order(kBtcUsdt, "paper-1").ok());
}

TEST(PaperSettlement, SameAssetOnBothSides) {
  const Symbol self = Symbol::make("BTC", "BTC");
  Paper p;
  ASSERT_TRUE(p.with_balance("BTC", dec("10")).ok());
  ASSERT_TRUE(p.set_price(self, dec("2")).ok());
  ASSERT_TRUE(p.place_order(make_req(Side::Buy, OrderType::Market, "1", {}, self)).ok());
  EXPECT_EQ(table(p)["BTC"].first, dec("9"));
  ASSERT_TRUE(p.place_order(make_req(Side::Sell, OrderType::Market, "3", {}, self)).ok());
  EXPECT_EQ(table(p)["BTC"].first, dec("12"));
}

// A fee above the notional turns a sale's proceeds into a charge; it is
// refused when the quote balance cannot pay it.
TEST(PaperSettlement, NegativeProceedsMustBeCovered) {
  Paper p;
  ASSERT_TRUE(p.with_balance("BTC", dec("2")).ok());
  p.set_taker_bps(dec("20000"));
  ASSERT_TRUE(p.set_price(kBtcUsdt, dec("100")).ok());
  const Snapshot before = snap(p);
  EXPECT_EQ(p.place_order(market(Side::Sell, "1")).error(), ExchangeError::insufficient_balance());
  EXPECT_EQ(snap(p), before);
  ASSERT_TRUE(p.with_balance("USDT", dec("100")).ok());
  ASSERT_TRUE(p.place_order(market(Side::Sell, "1")).ok());
  auto t = table(p);
  EXPECT_EQ(t["USDT"].first, dec("0"));
  EXPECT_EQ(t["BTC"].first, dec("1"));
}

// A mark at or below zero would let a sale cost the seller and a purchase pay
// the buyer; it is refused and the old mark stays.
TEST(PaperPrices, MarkAtOrBelowZeroIsRefused) {
  Paper p;
  ASSERT_TRUE(p.with_balance("BTC", dec("1")).ok());
  for (const char* bad : {"0", "-5", "-0.000", "-0.0000000000000000000000000001"})
    EXPECT_EQ(p.set_price(kBtcUsdt, dec(bad)).error(), ExchangeError::invalid_order("mark price must be positive"))
        << bad;
  EXPECT_EQ(p.ticker(kBtcUsdt).error(), ExchangeError::not_found("no paper price set for BTC/USDT"));
  ASSERT_TRUE(p.set_price(kBtcUsdt, dec("0.0000000000000000000000000001")).ok());
  ASSERT_TRUE(p.set_price(kBtcUsdt, dec("100")).ok());
  EXPECT_FALSE(p.set_price(kBtcUsdt, dec("-5")).ok());
  EXPECT_EQ(p.ticker(kBtcUsdt)->last, dec("100"));
}

// Slippage of a whole price or more would fill at zero or below: refused,
// nothing changes.
TEST(PaperPrices, FillAtOrBelowZeroIsRefused) {
  const ExchangeError kErr = ExchangeError::invalid_order("paper fill price must be positive");
  struct Case {
    const char* slippage;
    OrderRequest req;
  } cases[] = {
      {"20000", market(Side::Sell, "1")}, {"10000", market(Side::Sell, "1")},       {"-10000", market(Side::Buy, "1")},
      {"-25000", market(Side::Buy, "1")}, {"-10000", limit(Side::Buy, "1", "150")},
  };
  for (const auto& c : cases) {
    Paper p;
    ASSERT_TRUE(p.with_balance("USDT", dec("1000")).ok());
    ASSERT_TRUE(p.with_balance("BTC", dec("1")).ok());
    ASSERT_TRUE(p.set_price(kBtcUsdt, dec("100")).ok());
    p.set_slippage_bps(dec(c.slippage));
    const Snapshot before = snap(p);
    EXPECT_EQ(p.place_order(c.req).error(), kErr) << c.slippage << " " << debug(c.req);
    EXPECT_EQ(snap(p), before);
    EXPECT_TRUE(p.poll_events().empty());
    // Just short of a whole price still fills, at the smallest step above zero.
    p.set_slippage_bps(c.req.side == Side::Sell ? dec("9999.999999") : dec("-9999.999999"));
    auto o = p.place_order(c.req);
    ASSERT_TRUE(o.ok()) << o.error().to_string();
    EXPECT_EQ(o->average_price, dec("0.00000001"));
    EXPECT_EQ(o->id, "paper-1");
  }
}

// ---- property test against an independent model --------------------------------

namespace mp = boost::multiprecision;
using Big = mp::cpp_int;

Big to_big(u128 v) { return (Big(uint64_t(v >> 64)) << 64) | Big(uint64_t(v)); }

// Every decimal as an integer count of 10^-28.
Big fixed(const Decimal& d) {
  Big m = to_big(d.mantissa()) * mp::pow(Big(10), 28 - d.scale());
  return d.is_sign_negative() ? Big(-m) : m;
}

bool representable(Big v) {
  if (v < 0) v = -v;
  for (int s = 28; s > 0 && v != 0 && v % 10 == 0; --s) v /= 10;
  return v <= to_big(Decimal::kMaxMantissa);
}

struct Model {
  struct Funds {
    Big free, locked;
  };
  struct ModelOrder {
    Symbol symbol;
    bool open = false;
    OrderStatus status = OrderStatus::New;
    std::string lock_asset;
    Big lock;
  };
  std::map<std::string, Funds> bal;
  std::map<std::string, Decimal> marks;  // by display text
  std::map<std::string, ModelOrder> orders;
  uint64_t counter = 0;
  Decimal taker, slip;

  Big free_of(const std::string& a) const {
    auto it = bal.find(a);
    return it == bal.end() ? Big(0) : it->second.free;
  }
};

const ExchangeError kOverflowErr = ExchangeError::invalid_order("amount overflows the decimal range");

struct Expect {
  Expect() = default;
  Expect(ExchangeError e) : err(std::move(e)) {}
  Expect(std::optional<Decimal> f, bool fl) : fill(f), filled(fl) {}
  std::optional<ExchangeError> err;
  std::optional<Decimal> fill;  // for fills
  bool filled = false;
};

Expect model_with_balance(Model& m, const std::string& asset, const Decimal& amt) {
  if (amt.is_negative()) return {ExchangeError::invalid_order("a starting balance must not be negative")};
  Big n = m.free_of(asset) + fixed(amt);
  if (!representable(n)) return {kOverflowErr};
  m.bal[asset].free = n;
  return {};
}

Expect model_place(Model& m, const OrderRequest& r) {
  auto invalid = [](const char* t) { return Expect{ExchangeError::invalid_order(t)}; };
  const bool priced = r.order_type == OrderType::Limit || r.order_type == OrderType::StopLimit;
  const bool trigger = r.order_type == OrderType::StopMarket || r.order_type == OrderType::StopLimit;
  if (!r.quantity.is_positive()) return invalid("quantity must be positive");
  if (priced && !r.price) return invalid("limit order requires a price");
  if (priced && !r.price->is_positive()) return invalid("price must be positive");
  if (trigger && !r.stop_price) return invalid("stop order requires a stop price");
  if (trigger) return invalid("paper exchange supports only market and limit orders");
  auto mk = m.marks.find(r.symbol.display());
  if (mk == m.marks.end()) return {ExchangeError::not_found("no paper price set for " + r.symbol.display())};
  const Decimal mark = mk->second;
  const bool buy = r.side == Side::Buy;
  const bool lim = r.order_type == OrderType::Limit;
  const std::string &base = r.symbol.base, &quote = r.symbol.quote;
  const std::string id = "paper-" + std::to_string(m.counter + 1);

  if (lim && (buy ? *r.price < mark : *r.price > mark)) {
    const std::string& asset = buy ? quote : base;
    auto amt = buy ? r.quantity.checked_mul(*r.price) : std::optional<Decimal>(r.quantity);
    if (!amt) return {kOverflowErr};
    Big a = fixed(*amt);
    if (m.free_of(asset) < a) return {ExchangeError::insufficient_balance()};
    Model::Funds f = m.bal.count(asset) ? m.bal[asset] : Model::Funds{};
    f.free -= a;
    f.locked += a;
    if (!representable(f.free) || !representable(f.locked)) return {kOverflowErr};
    m.bal[asset] = f;
    m.counter++;
    m.orders[id] = {r.symbol, true, OrderStatus::New, asset, a};
    return {};
  }
  if (r.post_only) return {ExchangeError::order_rejected("post_only", "post-only order would take liquidity")};
  const Decimal tenk = dec("10000"), one = dec("1");
  auto s = m.slip.checked_div(tenk);
  if (!s) return {kOverflowErr};
  auto factor = buy ? one.checked_add(*s) : one.checked_sub(*s);
  if (!factor) return {kOverflowErr};
  auto fill = mark.checked_mul(*factor);
  if (!fill) return {kOverflowErr};
  if (lim) fill = buy ? std::min(*fill, *r.price) : std::max(*fill, *r.price);
  if (!fill->is_positive()) return invalid("paper fill price must be positive");
  auto notional = r.quantity.checked_mul(*fill);
  if (!notional) return {kOverflowErr};
  auto fee_bps = notional->checked_mul(m.taker);
  if (!fee_bps) return {kOverflowErr};
  auto fee = fee_bps->checked_div(tenk);
  if (!fee) return {kOverflowErr};

  std::map<std::string, Model::Funds> staged;
  auto at = [&](const std::string& a) -> Model::Funds& {
    if (!staged.count(a)) staged[a] = m.bal.count(a) ? m.bal[a] : Model::Funds{};
    return staged[a];
  };
  const Big q = fixed(r.quantity);
  if (buy) {
    Big cost = fixed(*notional) + fixed(*fee);
    if (!representable(cost)) return {kOverflowErr};
    if (m.free_of(quote) < cost) return {ExchangeError::insufficient_balance()};
    at(quote).free -= cost;
    if (!representable(at(quote).free)) return {kOverflowErr};
    at(base).free += q;
    if (!representable(at(base).free)) return {kOverflowErr};
  } else {
    Big proceeds = fixed(*notional) - fixed(*fee);
    if (!representable(proceeds)) return {kOverflowErr};
    if (m.free_of(base) < q) return {ExchangeError::insufficient_balance()};
    at(base).free -= q;
    if (!representable(at(base).free)) return {kOverflowErr};
    at(quote).free += proceeds;
    if (!representable(at(quote).free)) return {kOverflowErr};
    if (proceeds < 0 && at(quote).free < 0) return {ExchangeError::insufficient_balance()};
  }
  for (auto& [a, f] : staged) m.bal[a] = f;
  m.counter++;
  m.orders[id] = {r.symbol, false, OrderStatus::Filled, "", 0};
  return Expect(fill, true);
}

Expect model_cancel(Model& m, const Symbol& symbol, const std::string& id) {
  auto it = m.orders.find(id);
  if (it == m.orders.end() || !it->second.open || !(it->second.symbol == symbol))
    return {ExchangeError::not_found("no open paper order " + id)};
  Model::Funds f = m.bal[it->second.lock_asset];
  f.locked -= it->second.lock;
  f.free += it->second.lock;
  if (!representable(f.free) || !representable(f.locked)) return {kOverflowErr};
  m.bal[it->second.lock_asset] = f;
  it->second.open = false;
  it->second.status = OrderStatus::Canceled;
  return {};
}

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  uint64_t below(uint64_t n) { return rng_() % n; }
  bool chance(int percent) { return below(100) < uint64_t(percent); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  Decimal make(u128 m, uint32_t scale, bool neg) { return Decimal::from_parts(m, scale, neg).value(); }

  // Mostly ordinary amounts, with zeros, negatives and values close to 2^96.
  Decimal amount() {
    switch (below(20)) {
      case 0: return make(0, uint32_t(below(5)), chance(50));
      case 1: return make(1 + below(1000), uint32_t(below(4)), true);
      case 2: return make(Decimal::kMaxMantissa - below(1000), uint32_t(below(29)), false);
      case 3: return make(Decimal::kMaxMantissa / (u128(1) << below(40)), uint32_t(below(29)), chance(10));
      case 4: return make(1 + below(1000000), uint32_t(10 + below(19)), false);
      default: return make(1 + below(100000), uint32_t(below(5)), false);
    }
  }
  // Prices around 100 so that limits land on both sides of the mark.
  Decimal price() {
    if (chance(12)) return amount();
    return make(9000 + below(2001), uint32_t(2), false);
  }
  Decimal quantity() {
    if (chance(10)) return amount();
    return make(1 + below(500), uint32_t(below(3)), false);
  }

 private:
  std::mt19937_64 rng_;
};

void check_matches(Paper& p, const Model& m, const std::string& ctx) {
  auto bals = p.balances().value();
  ASSERT_EQ(bals.size(), m.bal.size()) << ctx;
  size_t i = 0;
  std::map<std::string, Big> locks_from_orders;
  for (const auto& [id, o] : m.orders)
    if (o.open) locks_from_orders[o.lock_asset] += o.lock;
  for (const auto& [asset, f] : m.bal) {
    const Balance& b = bals[i++];
    ASSERT_EQ(b.asset, asset) << ctx;
    ASSERT_EQ(fixed(b.free), f.free) << ctx << " free " << asset << " " << b.free.to_string();
    ASSERT_EQ(fixed(b.locked), f.locked) << ctx << " locked " << asset << " " << b.locked.to_string();
    ASSERT_EQ(fixed(b.locked), locks_from_orders[asset]) << ctx << " locks of " << asset;
    ASSERT_FALSE(b.locked.is_negative()) << ctx;
  }
  std::vector<std::string> open_ids, model_open;
  const auto open = p.open_orders(std::nullopt).value();
  for (const auto& o : open) open_ids.push_back(o.id);
  for (const auto& [id, o] : m.orders)
    if (o.open) model_open.push_back(id);
  ASSERT_EQ(open_ids, model_open) << ctx;
}

// How often each outcome came up, so that the run provably reaches them.
using Tally = std::map<std::string, int>;

void run_property(uint64_t seed, int steps, Tally& tally) {
  Gen g(seed);
  Paper p;
  Model m;
  const std::vector<Decimal> takers = {
      dec("0"),  dec("10"), dec("7.5"), dec("-5"), dec("10000"), dec("20000"), dec("0.0000000000000000000000000001"),
      huge(0, 5)};
  const std::vector<Decimal> slips = {dec("0"),     dec("50"),    dec("-50"),
                                      dec("10000"), dec("25000"), dec("0.1234567890123456789")};
  m.taker = g.pick(takers);
  m.slip = g.pick(slips);
  p.set_taker_bps(m.taker);
  p.set_slippage_bps(m.slip);
  const std::vector<Symbol> symbols = {kBtcUsdt, Symbol::make("ETH", "USDT"), Symbol::make("ETH", "BTC"),
                                       Symbol::make("BTC", "BTC")};
  const std::vector<std::string> assets = {"BTC", "ETH", "USDT"};
  for (const auto& a : assets) {
    Decimal d = g.make(100000 + g.below(10000000), 2, false);
    ASSERT_TRUE(p.with_balance(a, d).ok());
    ASSERT_FALSE(model_with_balance(m, a, d).err);
  }

  for (int step = 0; step < steps; ++step) {
    const std::string ctx = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const Snapshot before = snap(p);
    const auto before_table = table(p);
    Expect want;
    std::optional<ExchangeError> got;
    std::optional<Order> placed;
    std::string cancelled;
    bool seeding = false;
    const uint64_t op = g.below(100);
    if (op < 5) {
      seeding = true;
      const std::string& a = g.pick(assets);
      Decimal d = g.amount();
      want = model_with_balance(m, a, d);
      auto s = p.with_balance(a, d);
      if (!s.ok()) got = s.error();
    } else if (op < 20) {
      const Symbol& s = g.pick(symbols);
      Decimal d = g.price();
      const bool positive = d.is_positive();
      if (positive) m.marks[s.display()] = d;
      EXPECT_EQ(p.set_price(s, d).ok(), positive) << ctx;
    } else if (op < 70) {
      OrderRequest r;
      r.symbol = g.pick(symbols);
      r.side = g.chance(50) ? Side::Buy : Side::Sell;
      const uint64_t t = g.below(20);
      r.order_type = t < 8    ? OrderType::Market
                     : t < 18 ? OrderType::Limit
                     : t < 19 ? OrderType::StopMarket
                              : OrderType::StopLimit;
      r.quantity = g.quantity();
      if (r.order_type != OrderType::Market ? !g.chance(3) : g.chance(5)) r.price = g.price();
      if (g.chance(10)) r.stop_price = g.price();
      r.post_only = g.chance(10);
      if (g.chance(20)) r.client_order_id = "c" + std::to_string(step);
      want = model_place(m, r);
      auto res = p.place_order(r);
      if (res.ok()) {
        placed = res.value();
        EXPECT_EQ(placed->id, "paper-" + std::to_string(m.counter)) << ctx;
        EXPECT_EQ(placed->client_order_id, r.client_order_id) << ctx;
        EXPECT_EQ(placed->status, want.filled ? OrderStatus::Filled : OrderStatus::New) << ctx;
        EXPECT_EQ(placed->average_price, want.fill) << ctx;
        EXPECT_EQ(placed->price, r.price) << ctx;
      } else {
        got = res.error();
      }
    } else if (op < 95) {
      std::string id;
      if (!m.orders.empty() && !g.chance(10)) {
        auto it = m.orders.begin();
        std::advance(it, g.below(m.orders.size()));
        id = it->first;
      } else {
        id = g.chance(50) ? "paper-" + std::to_string(m.counter + 1 + g.below(5)) : "x";
      }
      // Mostly under the order's own market; otherwise it is not found there.
      const auto known = m.orders.find(id);
      const Symbol symbol = known != m.orders.end() && !g.chance(20) ? known->second.symbol : g.pick(symbols);
      want = model_cancel(m, symbol, id);
      auto s = p.cancel_order(symbol, id);
      if (!s.ok())
        got = s.error();
      else
        cancelled = id;
    } else {
      if (m.orders.empty()) continue;
      auto it = m.orders.begin();
      std::advance(it, g.below(m.orders.size()));
      auto q = p.query_order(it->second.symbol, it->first);
      ASSERT_TRUE(q.ok()) << ctx;
      EXPECT_EQ(q->status, it->second.status) << ctx;
      EXPECT_EQ(q->symbol, it->second.symbol) << ctx;
    }

    if (got) {
      tally[std::string(got->kind_name()) +
            (op < 5    ? " seed"
             : op < 70 ? " place"
                       : " cancel") +
            (got->message.find("overflows") != std::string::npos ? " overflow" : "")]++;
    } else if (placed) {
      tally[placed->status == OrderStatus::Filled ? "filled" : "rested"]++;
    } else if (!cancelled.empty()) {
      tally["cancelled"]++;
    }
    ASSERT_EQ(got, want.err) << ctx << " got " << (got ? got->to_string() : "ok") << " want "
                             << (want.err ? want.err->to_string() : "ok");
    auto events = p.poll_events();
    if (got) {
      ASSERT_EQ(snap(p), before) << ctx;
      ASSERT_TRUE(events.empty()) << ctx;
    } else if (placed) {
      ASSERT_EQ(events.size(), placed->status == OrderStatus::Filled ? 2u : 1u) << ctx;
      ASSERT_EQ(std::get<Order>(events[0]), *placed) << ctx;
      if (events.size() == 2) {
        ASSERT_EQ(std::get<std::vector<Balance>>(events[1]), p.balances().value()) << ctx;
      }
    } else if (!cancelled.empty()) {
      ASSERT_EQ(events.size(), 2u) << ctx;
      ASSERT_EQ(std::get<Order>(events[0]).id, cancelled) << ctx;
      ASSERT_EQ(std::get<Order>(events[0]).status, OrderStatus::Canceled) << ctx;
      ASSERT_EQ(std::get<std::vector<Balance>>(events[1]), p.balances().value()) << ctx;
    } else {
      ASSERT_TRUE(events.empty()) << ctx;
    }
    check_matches(p, m, ctx);
    if (::testing::Test::HasFatalFailure()) return;
    // Trading never pushes a balance below zero, nor deeper below it.
    if (!seeding) {
      for (const auto& [asset, fl] : table(p)) {
        auto it = before_table.find(asset);
        const Decimal floor = it == before_table.end() ? Decimal() : std::min(it->second.first, Decimal());
        ASSERT_GE(fl.first, floor) << ctx << " " << asset << " " << fl.first.to_string();
      }
    }
  }
}

TEST(PaperProperty, BalancesFollowFillsAndLocks) {
  Tally tally;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    run_property(seed, 1500, tally);
    if (HasFatalFailure()) return;
  }
  for (const char* k : {"filled", "rested", "cancelled", "InsufficientBalance place", "OrderRejected place",
                        "NotFound place", "NotFound cancel", "InvalidOrder place", "InvalidOrder place overflow",
                        "InvalidOrder cancel overflow", "InvalidOrder seed overflow"})
    EXPECT_GT(tally[k], 0) << k;
}

}  // namespace
}  // namespace rr
