#include "rr/acknowledgements.hpp"

namespace rr {

Order acknowledged_order(const OrderRequest& request, std::string id) {
  Order order;
  order.id = std::move(id);
  order.client_order_id = request.client_order_id;
  order.symbol = request.symbol;
  order.side = request.side;
  order.order_type = request.order_type;
  order.status = OrderStatus::New;
  order.quantity = request.quantity;
  order.price = request.price;
  return order;
}

}  // namespace rr
