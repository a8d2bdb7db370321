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
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rr/error.hpp"
#include "rr/fault.hpp"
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

// cancel_batch of a venue that cancels one order a request: `cancel` (taking
// a venue id) is called for every id whatever the earlier ones answered, so
// that every order that can be cancelled is; the first failure is the answer.
template <class Cancel>
Status cancel_each(std::span<const std::string> ids, Cancel&& cancel) {
  Status first;
  for (const std::string& id : ids) {
    Status outcome = cancel(std::string_view(id));
    if (first.ok() && !outcome.ok()) first = std::move(outcome);
  }
  return first;
}

// The same for a venue that takes at most `per_request` ids a request:
// `cancel` is called with each group in turn (a vector of venue ids), every
// group tried; the first failure is the answer.
// A per_request of 0 is a fault of the caller's code, thrown before anything
// is sent (no number of empty groups would cancel anything).
template <class Cancel>
Status cancel_in_groups(std::span<const std::string> ids, size_t per_request, Cancel&& cancel) {
  if (per_request == 0) throw Fault("cancel_in_groups: per_request must be at least 1");
  Status first;
  for (size_t start = 0; start < ids.size(); start += per_request) {
    const size_t end = ids.size() - start > per_request ? start + per_request : ids.size();
    Status outcome = cancel(std::vector<std::string>(ids.begin() + ptrdiff_t(start), ids.begin() + ptrdiff_t(end)));
    if (first.ok() && !outcome.ok()) first = std::move(outcome);
  }
  return first;
}

// Whether an error is the venue's verdict on the order (it refused, or does
// not know it) rather than a failure to reach or read the venue.
bool venue_verdict(const ExchangeError& error);

// cancel_order of a trigger order. `cancel_trigger()` cancels it where it
// waits; once it fired the venue refuses that, and the order it placed is
// what is left to cancel. So on the venue's verdict against the cancel,
// `placed_by()` (Result<std::optional<std::string>>) names the order the
// trigger placed, none while it has not fired, and `cancel_placed(id)`
// cancels that one. The trigger's own refusal stands when nothing was placed,
// when the look-up fails, or when the placed order is unknown as well.
template <class CancelTrigger, class PlacedBy, class CancelPlaced>
Status cancel_trigger_or_placed(CancelTrigger&& cancel_trigger, PlacedBy&& placed_by, CancelPlaced&& cancel_placed) {
  Status refused = cancel_trigger();
  if (refused.ok() || !venue_verdict(refused.error())) return refused;
  Result<std::optional<std::string>> placed = placed_by();
  if (!placed.ok() || !placed->has_value()) return refused;
  Status outcome = cancel_placed(std::string_view(**placed));
  if (!outcome.ok() && outcome.error().kind == ErrorKind::NotFound) return refused;
  return outcome;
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

// read_fired with the placed order read by `read_placed()` (a Result<Order>):
// an order the venue does not know (NotFound) is one that cannot be read, so
// the record fails for the trigger's own id, never for the placed one's; any
// other failure is the answer as it is.
template <class ReadPlaced>
Status read_fired_through(Order& trigger, ReadPlaced&& read_placed) {
  Result<Order> placed = read_placed();
  if (!placed.ok() && placed.error().kind != ErrorKind::NotFound) return std::move(placed).error();
  return read_fired(trigger, placed.ok() ? &*placed : nullptr);
}

// The same where the venue names the placed order by `placed_id`: a fired
// trigger that names none has no order to read, and `read_placed` is not asked.
template <class ReadPlaced>
Status read_fired_through(Order& trigger, std::string_view placed_id, ReadPlaced&& read_placed) {
  if (placed_id.empty()) return read_fired(trigger, nullptr);
  return read_fired_through(trigger, std::forward<ReadPlaced>(read_placed));
}

// A private stream's pushes of the orders that trigger orders placed, read
// as the triggers the caller holds. A venue's trigger channel names the order
// a trigger placed (or the venue keeps the trigger's id for it); from then on
// every push of that order on the order channel is the trigger's change, read
// as query_order reads a fired trigger. The newest links are kept, a bounded
// number, so a stream that runs for days holds no more than that.
class TriggerLinks {
 public:
  static constexpr size_t kCapacity = 4096;

  explicit TriggerLinks(size_t capacity = kCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // `trigger` (read as query_order gives it, id in the trigger form) placed,
  // or will place, the order the venue names `placed_id`.
  void link(std::string_view placed_id, const Order& trigger);
  // The push of a plain order as its trigger's change: the trigger read as
  // far as `placed` got. None for an order no trigger placed.
  std::optional<Order> as_trigger(const Order& placed) const;
  // as_trigger applied in place: `order` becomes its trigger's change when
  // a trigger placed it, and stays as it is otherwise.
  void follow(Order& order) const;
  size_t size() const { return links_.size(); }

  // For a venue whose trigger news and order pushes come on two connections
  // (so either may come first), and whose order pushes name the trigger that
  // placed them.
  //
  // `trigger` fired and placed `placed_id`: linked, and the change to report.
  // Read as the trigger says (its status as the caller set it) unless pushes
  // of the placed order came first: then as far as the last of them got, so
  // that a filled order's trigger never reads New again.
  Order fired(std::string_view placed_id, Order trigger);
  // The push of a plain order, read as its trigger's change when a trigger
  // placed it: one linked, or the trigger it names (`trigger_venue_id`, the
  // venue's id; empty for none), which is then read from the order itself
  // (its id in the trigger form, `trigger_client_id` when given, a trigger
  // type) and linked. Each followed push is kept for fired.
  void follow_named(Order& order, std::string_view trigger_venue_id, std::string_view trigger_client_id = {});

 private:
  struct Linked {
    Order trigger;
    std::optional<Order> placed;  // the placed order's last push, once one came
  };
  Linked& entry(std::string_view placed_id);
  // The link of a plain order's push (`links` is links_, const or not);
  // none for an order no trigger placed, or an id in the trigger form.
  template <class Links>
  static auto link_of(Links& links, const Order& placed) -> decltype(&links.begin()->second);
  // The push of `placed` read as the change of the trigger `linked` holds.
  static Order as_linked_trigger(const Linked& linked, const Order& placed);

  size_t capacity_;
  std::unordered_map<std::string, Linked> links_;
  std::deque<std::string> order_;  // placed ids, oldest first
};

// The base quantity of a trigger order's row: `size` read as a decimal, or
// none (0) for a row sized in the quote coin, never one derived from it.
Result<Decimal> trigger_quantity(std::string_view size, bool sized_in_quote);

// Plain orders first, then the trigger orders, each in the venue's order and
// each id once.
std::vector<Order> plain_then_trigger(std::vector<Order> plain, std::vector<Order> trigger);

// Exchange "unsupported": the venue offers no amendment of a trigger order.
ExchangeError trigger_amend_refusal(std::string_view venue);

}  // namespace rr::toolkit
