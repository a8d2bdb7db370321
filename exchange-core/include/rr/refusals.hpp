#pragma once
// The fixed refusals of what an adapter cannot do: markets it does not route,
// order properties an order path cannot express, calls without credentials.
#include <initializer_list>
#include <string_view>

#include "rr/error.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr {

inline constexpr std::string_view kUnsupportedCode = "unsupported";
inline constexpr std::string_view kNeedsCredentials = "signed endpoint requires credentials";
inline constexpr std::string_view kUserDataNeedsCredentials = "user-data stream requires credentials";

// A set of markets, one bit per MarketKind.
using MarketSet = uint8_t;
constexpr MarketSet market_bit(MarketKind market) { return MarketSet(1u << unsigned(market)); }
constexpr MarketSet markets(std::initializer_list<MarketKind> kinds) {
  MarketSet set = 0;
  for (MarketKind kind : kinds) set |= market_bit(kind);
  return set;
}

// Success when `market` is routed; else the "not routed" refusal naming the venue label.
Status ensure_routed(std::string_view venue, MarketKind market, std::initializer_list<MarketKind> routed);
Status ensure_routed(std::string_view venue, MarketKind market, MarketSet routed);
ExchangeError unsupported_on_order_path(std::string_view venue, std::string_view feature, std::string_view reason);
// "{venue}: trigger (stop) orders are not implemented on this path; ..."
ExchangeError trigger_refusal(std::string_view venue);
// unsupported_on_order_path for a reduce-only order on a spot market, whose
// balances are no positions to reduce.
ExchangeError spot_reduce_only_refusal(std::string_view venue);
// unsupported_on_order_path for a stop-market order that carries a price,
// which every venue would send as a stop-limit; success for any other order.
Status refuse_priced_stop_market(std::string_view venue, const OrderRequest& request);

}  // namespace rr
