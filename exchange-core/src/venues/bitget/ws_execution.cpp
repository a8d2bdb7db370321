// Bitget has no WebSocket order entry: both operations are refused, sending
// nothing.
#include "venues/bitget/bitget.hpp"

namespace rr::bitget {

Result<Order> Bitget::place_order_ws(const OrderRequest& request) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      "Bitget has no WebSocket order-entry API; place orders over REST (POST /api/v2/spot/trade/place-order)");
}

Status Bitget::cancel_order_ws(const Symbol& symbol, std::string_view order_id) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      "Bitget has no WebSocket order-entry API; cancel orders over REST (POST /api/v2/spot/trade/cancel-order)");
}

}  // namespace rr::bitget
