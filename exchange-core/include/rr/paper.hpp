#pragma once
// Offline accounts: a paper account filled at caller-set marks, and a replay
// account that plays a recorded tape into one.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rr/decimal.hpp"
#include "rr/interfaces.hpp"
#include "rr/records.hpp"

namespace rr {

class Paper : public Exchange {
 public:
  Paper() = default;  // no balances, no marks, both rates 0

  // Adds `amount` to the asset's free balance (creating it). Refused with
  // InvalidOrder, changing nothing, when the decimal cannot hold the sum
  // exactly.
  Status with_balance(std::string_view asset, const Decimal& amount);
  // Refused with InvalidOrder, keeping the old mark, at or below zero.
  Status set_price(const Symbol& symbol, const Decimal& price);
  // Basis points, unscaled (1.5 stays 1.5).
  void set_taker_bps(const Decimal& bps) { taker_bps_ = bps; }
  void set_slippage_bps(const Decimal& bps) { slippage_bps_ = bps; }
  const Decimal& taker_bps() const { return taker_bps_; }
  const Decimal& slippage_bps() const { return slippage_bps_; }
  // Removes and returns every queued event, in queue order.
  std::vector<Event> drain_events();

  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  std::vector<Event> poll_events() override;
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;
  std::string_view name() const override { return "paper"; }

 private:
  struct Funds {
    Decimal free, locked;
  };
  struct Placed {
    Order order;
    size_t open_at;  // its place in open_, or kNotOpen
  };
  static constexpr size_t kNotOpen = ~size_t(0);
  std::vector<Event> events_;
  std::unordered_map<Symbol, Decimal> marks_;
  Decimal taker_bps_, slippage_bps_;
  std::map<std::string, Funds, std::less<>> balances_;
  // Every order placed, "paper-N" at N - 1: an id is found from its own text,
  // however long the history grows, and a new order moves none of the others.
  std::deque<Placed> orders_;
  // Places in orders_ of the orders still open, so listing them never walks
  // the history.
  std::vector<size_t> open_;
  // The implementation may add private members below.
  class Staging;
  std::vector<Balance> balance_table() const;
  Decimal free_of(std::string_view asset) const;
  Placed* find(std::string_view order_id);
  void close(Placed& placed);
  void commit(const Staging& staged);
  Order& store(const OrderRequest& request, OrderStatus status, const Decimal& filled, std::optional<Decimal> price,
               std::optional<Decimal> average);
};

class Replay : public Exchange {
 public:
  Replay(std::vector<Event> tape, Paper paper) : tape_(std::move(tape)), paper_(std::move(paper)) {}
  Paper& paper() { return paper_; }

  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  std::vector<Event> poll_events() override;
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;
  std::string_view name() const override { return "replay"; }

 private:
  std::vector<Event> tape_;
  Paper paper_;
  size_t cursor_ = 0;
};

}  // namespace rr
