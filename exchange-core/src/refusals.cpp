#include "rr/refusals.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace rr {

namespace {
constexpr std::string_view kEighteenBlanks = "                  ";
static_assert(kEighteenBlanks.size() == 18);
}  // namespace

Status ensure_routed(std::string_view venue, MarketKind market, std::initializer_list<MarketKind> routed) {
  return ensure_routed(venue, market, markets(routed));
}

Status ensure_routed(std::string_view venue, MarketKind market, MarketSet routed) {
  if (routed & market_bit(market)) return {};
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      fmt::format("{}: {} is not routed by this client; the request would reach{}a different market than the one "
                  "asked for",
                  venue, text(market), kEighteenBlanks));
}

ExchangeError unsupported_on_order_path(std::string_view venue, std::string_view feature, std::string_view reason) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      fmt::format("{}: {} cannot be expressed on this order path ({});{}sending the order without it would place a "
                  "different order than requested",
                  venue, feature, reason, kEighteenBlanks));
}

ExchangeError trigger_refusal(std::string_view venue) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      fmt::format("{}: trigger (stop) orders are not implemented on this path;{}sending one without its trigger "
                  "price would execute immediately{}instead of resting",
                  venue, kEighteenBlanks, kEighteenBlanks));
}

ExchangeError spot_reduce_only_refusal(std::string_view venue) {
  return unsupported_on_order_path(venue, "reduce_only on a spot order",
                                   "spot holds balances, not positions, and has none to reduce");
}

Status refuse_priced_stop_market(std::string_view venue, const OrderRequest& request) {
  if (request.order_type != OrderType::StopMarket || !request.price) return {};
  return unsupported_on_order_path(venue, "a price on a stop-market order",
                                   "a stop-market order fills at market once triggered, and a price would make it "
                                   "a stop-limit order");
}

}  // namespace rr
