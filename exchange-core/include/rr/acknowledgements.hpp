#pragma once
// What a venue's bare placement acknowledgement (an id and no more) stands for.
#include <string>

#include "rr/records.hpp"

namespace rr {

// A `New` order carrying `request`'s symbol, side, type, quantity, price and
// client id under the venue's `id`.
Order acknowledged_order(const OrderRequest& request, std::string id);

}  // namespace rr
