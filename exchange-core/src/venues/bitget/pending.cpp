// Operations whose Bitget form lands in a later change; until then each one
// refuses plainly, sending nothing.
#include "venues/bitget/bitget.hpp"

namespace rr {

namespace {

ExchangeError not_built(std::string_view operation) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "Bitget: " + std::string(operation) + " is not available in this build");
}

}  // namespace

Result<Order> Bitget::place_order(const OrderRequest&) { return not_built("place_order"); }
Status Bitget::cancel_order(const Symbol&, std::string_view) { return not_built("cancel_order"); }
Result<Order> Bitget::query_order(const Symbol&, std::string_view) { return not_built("query_order"); }
Result<std::vector<Order>> Bitget::open_orders(const std::optional<Symbol>&) { return not_built("open_orders"); }
Result<std::vector<Balance>> Bitget::balances() { return not_built("balances"); }
Result<std::vector<Position>> Bitget::positions(const std::optional<Symbol>&) { return not_built("positions"); }
Status Bitget::set_leverage(const Symbol&, uint32_t) { return not_built("set_leverage"); }
Status Bitget::set_margin_mode(const Symbol&, MarginMode) { return not_built("set_margin_mode"); }
Result<Order> Bitget::close_position(const Symbol&) { return not_built("close_position"); }
Result<Order> Bitget::amend_order(const Symbol&, std::string_view, const std::optional<Decimal>&,
                                  const std::optional<Decimal>&) {
  return not_built("amend_order");
}
Result<BatchResult> Bitget::place_batch(const std::vector<OrderRequest>&) { return not_built("place_batch"); }
Status Bitget::cancel_batch(const Symbol&, const std::vector<std::string>&) { return not_built("cancel_batch"); }
Result<std::vector<Order>> Bitget::place_oco(const OcoRequest&) { return not_built("place_oco"); }
Status Bitget::subscribe_trades(const Symbol&) { return not_built("subscribe_trades"); }
Status Bitget::subscribe_book(const Symbol&) { return not_built("subscribe_book"); }
Status Bitget::subscribe_ticker(const Symbol&) { return not_built("subscribe_ticker"); }
std::vector<Event> Bitget::poll_events() { return {}; }
Status Bitget::subscribe_user_data() { return not_built("subscribe_user_data"); }
Status Bitget::keepalive_user_data() { return not_built("keepalive_user_data"); }

}  // namespace rr
