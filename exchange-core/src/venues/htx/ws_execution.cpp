// HTX has no WebSocket order entry: both operations refuse without a request.
#include "venues/htx/htx.hpp"

namespace rr::htx {

Result<Order> Htx::place_order_ws(const OrderRequest& request) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      "HTX has no WebSocket order-entry API; place orders over REST (POST /v1/order/orders/place)");
}

Status Htx::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      "HTX has no WebSocket order-entry API; cancel orders over REST (POST /v1/order/orders/{id}/submitcancel)");
}

}  // namespace rr::htx
