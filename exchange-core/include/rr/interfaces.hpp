/*
 * Splits venue operations into abstract classes that an adapter can combine. Requests hand back
 * their answer or error in a Result or Status. Streaming takes two steps: a subscribe call returns
 * only a Status, and events are collected through poll_events(). UserData declares no poll of its
 * own and relies on the one it inherits from MarketData.
 */
#pragma once
// The seven venue interfaces. MarketData is a virtual base so that one adapter
// serves it through Exchange and UserData with the same bodies and state.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr {

class MarketData {
 public:
  virtual ~MarketData() = default;
  virtual Result<Ticker> ticker(const Symbol& symbol) = 0;
  virtual Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) = 0;
  virtual Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) = 0;
  virtual Status subscribe_trades(const Symbol& symbol) = 0;
  virtual Status subscribe_book(const Symbol& symbol) = 0;
  virtual Status subscribe_ticker(const Symbol& symbol) = 0;
  // Returns a plain vector, so an empty batch cannot tell a caller whether the stream is quiet or
  // has failed.
  virtual std::vector<Event> poll_events() = 0;
};

class Trading {
 public:
  virtual ~Trading() = default;
  virtual Result<Order> place_order(const OrderRequest& request) = 0;
  virtual Status cancel_order(const Symbol& symbol, std::string_view order_id) = 0;
  virtual Result<Order> query_order(const Symbol& symbol, std::string_view order_id) = 0;
  virtual Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) = 0;
  virtual Result<std::vector<Balance>> balances() = 0;
};

// Because MarketData is a virtual base, going from a MarketData pointer back to this type needs
// dynamic_cast; static_cast does not compile.
class Exchange : public virtual MarketData, public Trading {
 public:
  // The venue's lower-case identifier ("binance", "paper", ...).
  virtual std::string_view name() const = 0;
};

class UserData : public virtual MarketData {
 public:
  virtual Status subscribe_user_data() = 0;
  virtual Status keepalive_user_data() = 0;
};

class Derivatives {
 public:
  virtual ~Derivatives() = default;
  virtual Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) = 0;
  virtual Status set_leverage(const Symbol& symbol, uint32_t leverage) = 0;
  virtual Status set_margin_mode(const Symbol& symbol, MarginMode mode) = 0;
  virtual Result<Order> close_position(const Symbol& symbol) = 0;
};

using BatchResult = std::vector<Result<Order>>;

class AdvancedOrders {
 public:
  virtual ~AdvancedOrders() = default;
  // Either optional may be empty independently, so implementations must also handle both being
  // nullopt.
  virtual Result<Order> amend_order(const Symbol& symbol, std::string_view order_id,
                                    const std::optional<Decimal>& new_price,
                                    const std::optional<Decimal>& new_quantity) = 0;
  // Check both levels: the outer Result can be ok while individual entries hold errors, for
  // example two orders and one error for three requests.
  virtual Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) = 0;
  virtual Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) = 0;
  virtual Result<std::vector<Order>> place_oco(const OcoRequest& request) = 0;
};

class WsExecution {
 public:
  virtual ~WsExecution() = default;
  // The _ws suffix keeps this distinct from Trading::place_order; with the same name and
  // signature, one override would serve both bases.
  virtual Result<Order> place_order_ws(const OrderRequest& request) = 0;
  virtual Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) = 0;
};

}  // namespace rr
