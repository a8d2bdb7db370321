#include "rr/paper.hpp"

#include <type_traits>

namespace rr {

Result<Ticker> Replay::ticker(const Symbol& symbol) { return paper_.ticker(symbol); }

Result<std::vector<Candle>> Replay::klines(const Symbol& symbol, std::string_view interval, uint32_t limit) {
  return paper_.klines(symbol, interval, limit);
}

Result<OrderBookSnapshot> Replay::order_book(const Symbol& symbol, uint32_t depth) {
  return paper_.order_book(symbol, depth);
}

Status Replay::subscribe_trades(const Symbol&) { return ok_status(); }
Status Replay::subscribe_book(const Symbol&) { return ok_status(); }
Status Replay::subscribe_ticker(const Symbol&) { return ok_status(); }

std::vector<Event> Replay::poll_events() {
  std::vector<Event> out;
  if (cursor_ < tape_.size()) {
    const Event& e = tape_[cursor_++];
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // A price the paper account refuses (at or below zero) keeps the old
          // mark; the event is handed out all the same.
          if constexpr (std::is_same_v<T, TradePrint>) {
            (void)paper_.set_price(v.symbol, v.price);
          } else if constexpr (std::is_same_v<T, Ticker>) {
            (void)paper_.set_price(v.symbol, v.last);
          } else if constexpr (std::is_same_v<T, OrderBookSnapshot>) {
            // One-sided books, and mids beyond the decimal range, keep the old mark.
            if (auto mid = v.mid_price()) (void)paper_.set_price(v.symbol, *mid);
          }
        },
        e);
    out.push_back(e);
  }
  for (auto& e : paper_.drain_events()) out.push_back(std::move(e));
  return out;
}

Result<Order> Replay::place_order(const OrderRequest& request) { return paper_.place_order(request); }

Status Replay::cancel_order(const Symbol& symbol, std::string_view order_id) {
  return paper_.cancel_order(symbol, order_id);
}

Result<Order> Replay::query_order(const Symbol& symbol, std::string_view order_id) {
  return paper_.query_order(symbol, order_id);
}

Result<std::vector<Order>> Replay::open_orders(const std::optional<Symbol>& symbol) {
  return paper_.open_orders(symbol);
}

Result<std::vector<Balance>> Replay::balances() { return paper_.balances(); }

}  // namespace rr
