// Gate derivatives on USDT-settled futures: leverage and its memory.
#include <algorithm>

#include "venues/gate/gate.hpp"

namespace rr {

Status Gate::post_leverage(const Symbol& symbol, uint32_t value, std::optional<std::string_view> cross_limit) {
  const std::string path = "/api/v4/futures/usdt/positions/" + percent_encode(gate::gate_pair_name(symbol)) + "/leverage";
  toolkit::Query query;
  query.add_int("leverage", value);
  if (cross_limit) query.add_text("cross_leverage_limit", *cross_limit);
  RR_TRY(json::Value reply, signed_request(HttpMethod::Post, path, query.str(), std::string_view()));
  (void)reply;
  return {};
}

Status Gate::set_leverage(const Symbol& symbol, uint32_t leverage) {
  RR_TRY_STATUS(post_leverage(symbol, leverage, std::nullopt));
  leverage_ = std::max<uint32_t>(leverage, 1);
  return {};
}

}  // namespace rr
