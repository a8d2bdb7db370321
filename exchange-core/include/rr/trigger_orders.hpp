#pragma once
// The one route by which cancel_order, query_order, cancel_batch and
// amend_order reach a trigger (stop, algo, plan) order by the id place_order
// returned, also in a later process, and by which open_orders lists the
// untriggered ones beside the plain orders.
//
// Most venues keep trigger orders on an endpoint of their own, under ids of
// their own that may equal a plain order's id. The id handed to the caller for
// such an order therefore says what it is: "trigger:" and the venue's id.
//
//   Result<Order> Okx::query_order(const Symbol& symbol, std::string_view id) {
//     return toolkit::route_by_id(id, toolkit::BareId::Plain,
//         [&](std::string_view venue_id) { return query_plain(symbol, venue_id); },
//         [&](std::string_view venue_id) { return query_algo(symbol, venue_id); });
//   }
//
// An id without the prefix is a plain order. Where the venue's two kinds of
// id never collide (BareId::TriggerIfUnknown), an id the plain endpoint does
// not know is looked for among the trigger orders too, so an id taken from
// elsewhere (the venue's own pages) still reaches its order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/error.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr::toolkit {

inline constexpr std::string_view kTriggerIdPrefix = "trigger:";

// The id the caller holds for the trigger order the venue names `venue_id`.
std::string trigger_order_id(std::string_view venue_id);

// An OCO pair that a venue keeps apart from both its plain and its trigger
// orders, under ids of its own (KuCoin): "oco:" and the venue's id.
inline constexpr std::string_view kOcoIdPrefix = "oco:";
std::string oco_order_id(std::string_view venue_id);
// The venue's id of an id in the OCO form; none for any other id.
std::optional<std::string_view> oco_venue_id(std::string_view caller_id);

// The caller's id read back.
struct OrderRef {
  std::string_view venue_id;  // the venue's own id, prefix removed
  bool trigger = false;       // the id named a trigger order
};
OrderRef order_ref(std::string_view caller_id);

// What an id without the prefix names.
enum class BareId : uint8_t {
  Plain,             // a plain order, always: the venue's two kinds of id may collide
  TriggerIfUnknown,  // a plain order, or a trigger order when the plain endpoint does not know it
};

// Calls `trigger` with the venue id of a trigger id, else `plain`; with
// TriggerIfUnknown, a NotFound from `plain` is followed by `trigger`, whose
// answer stands unless it does not know the order either. Both callables take
// the venue id and return the same Result<T> or Status.
template <class Plain, class Trigger>
auto route_by_id(std::string_view caller_id, BareId bare, Plain&& plain, Trigger&& trigger)
    -> decltype(plain(std::string_view())) {
  const OrderRef ref = order_ref(caller_id);
  if (ref.trigger) return trigger(ref.venue_id);
  auto outcome = plain(ref.venue_id);
  if (bare == BareId::Plain || outcome.ok() || outcome.error().kind != ErrorKind::NotFound) return outcome;
  auto fallback = trigger(ref.venue_id);
  if (!fallback.ok() && fallback.error().kind == ErrorKind::NotFound) return outcome;
  return fallback;
}

// The caller's ids by kind, each list in the caller's order, as venue ids.
struct SplitIds {
  std::vector<std::string> plain;
  std::vector<std::string> trigger;
};
SplitIds split_order_ids(std::span<const std::string> caller_ids);

// cancel_batch over both kinds: the plain ids through `plain_batch` and the
// trigger ids through `trigger_batch`, each called only when it has ids (both
// take a vector of venue ids). Both run whatever the other answered, so that
// every order that can be cancelled is; the first failure is the answer.
template <class PlainBatch, class TriggerBatch>
Status cancel_by_kind(std::span<const std::string> caller_ids, PlainBatch&& plain_batch, TriggerBatch&& trigger_batch) {
  SplitIds ids = split_order_ids(caller_ids);
  Status plain = ids.plain.empty() && !ids.trigger.empty() ? Status() : plain_batch(std::move(ids.plain));
  Status trigger = ids.trigger.empty() ? Status() : trigger_batch(std::move(ids.trigger));
  return plain.ok() ? trigger : plain;
}

// An untriggered trigger order as query_order and open_orders give it: the
// id in the trigger form and a trigger type (StopLimit when it executes with
// a limit price, else StopMarket).
void mark_trigger(Order& order, bool executes_with_limit);

// A triggered order read as far as the order it placed got: that order's
// status, filled quantity and average price, and its quantity where the
// trigger's own names none (sized in the quote coin).
void follow_triggered(Order& trigger, const Order& placed);

// A trigger order the venue says fired, read as far as `placed`, the order it
// put in the book; without that order the record fails rather than read as
// still waiting.
Status read_fired(Order& trigger, const Order* placed);

// The base quantity of a trigger order's row: `size` read as a decimal, or
// none (0) for a row sized in the quote coin, never one derived from it.
Result<Decimal> trigger_quantity(std::string_view size, bool sized_in_quote);

// Plain orders first, then the trigger orders, each in the venue's order.
std::vector<Order> plain_then_trigger(std::vector<Order> plain, std::vector<Order> trigger);

// Exchange "unsupported": the venue offers no amendment of a trigger order.
ExchangeError trigger_amend_refusal(std::string_view venue);

}  // namespace rr::toolkit
