#include "rr/trigger_orders.hpp"

#include <fmt/format.h>

#include "rr/pages.hpp"
#include "rr/refusals.hpp"
#include "rr/text.hpp"

namespace rr::toolkit {

namespace {

std::string tagged(std::string_view prefix, std::string_view venue_id) {
  std::string id;
  id.reserve(prefix.size() + venue_id.size());
  id += prefix;
  id += venue_id;
  return id;
}

}  // namespace

std::string trigger_order_id(std::string_view venue_id) { return tagged(kTriggerIdPrefix, venue_id); }

std::string oco_order_id(std::string_view venue_id) { return tagged(kOcoIdPrefix, venue_id); }

std::optional<std::string_view> oco_venue_id(std::string_view caller_id) {
  if (!caller_id.starts_with(kOcoIdPrefix)) return std::nullopt;
  return caller_id.substr(kOcoIdPrefix.size());
}

OrderRef order_ref(std::string_view caller_id) {
  if (caller_id.starts_with(kTriggerIdPrefix)) return OrderRef{caller_id.substr(kTriggerIdPrefix.size()), true};
  return OrderRef{caller_id, false};
}

SplitIds split_order_ids(std::span<const std::string> caller_ids) {
  SplitIds ids;
  for (const std::string& id : caller_ids) {
    const OrderRef ref = order_ref(id);
    (ref.trigger ? ids.trigger : ids.plain).emplace_back(ref.venue_id);
  }
  return ids;
}

void mark_trigger(Order& order, bool executes_with_limit) {
  if (!order_ref(order.id).trigger) order.id = trigger_order_id(order.id);
  order.order_type = executes_with_limit ? OrderType::StopLimit : OrderType::StopMarket;
}

void follow_triggered(Order& trigger, const Order& placed) {
  trigger.status = placed.status;
  trigger.filled_quantity = placed.filled_quantity;
  trigger.average_price = placed.average_price;
  if (trigger.quantity.is_zero()) trigger.quantity = placed.quantity;
}

Status read_fired(Order& trigger, const Order* placed) {
  if (placed == nullptr)
    return ExchangeError::deserialization(
        fmt::format("order {} fired, and the order it placed could not be read", debug_str(trigger.id)));
  follow_triggered(trigger, *placed);
  return {};
}

TriggerLinks::Linked& TriggerLinks::entry(std::string_view placed_id) {
  auto [at, added] = links_.try_emplace(std::string(placed_id));
  if (!added) return at->second;
  order_.push_back(at->first);
  if (order_.size() > capacity_) {
    links_.erase(order_.front());
    order_.pop_front();
  }
  // The capacity is at least one: the newest entry stays, and erasing
  // another leaves its place valid.
  return at->second;
}

template <class Links>
auto TriggerLinks::link_of(Links& links, const Order& placed) -> decltype(&links.begin()->second) {
  if (order_ref(placed.id).trigger) return nullptr;
  const auto at = links.find(placed.id);
  return at == links.end() ? nullptr : &at->second;
}

Order TriggerLinks::as_linked_trigger(const Linked& linked, const Order& placed) {
  Order trigger = linked.trigger;
  follow_triggered(trigger, placed);
  return trigger;
}

void TriggerLinks::link(std::string_view placed_id, const Order& trigger) { entry(placed_id).trigger = trigger; }

std::optional<Order> TriggerLinks::as_trigger(const Order& placed) const {
  const Linked* linked = link_of(links_, placed);
  if (linked == nullptr) return std::nullopt;
  return as_linked_trigger(*linked, placed);
}

void TriggerLinks::follow(Order& order) const {
  if (const Linked* linked = link_of(links_, order)) order = as_linked_trigger(*linked, order);
}

Order TriggerLinks::fired(std::string_view placed_id, Order trigger) {
  Linked& linked = entry(placed_id);
  linked.trigger = trigger;
  if (linked.placed) follow_triggered(trigger, *linked.placed);
  return trigger;
}

void TriggerLinks::follow_named(Order& order, std::string_view trigger_venue_id, std::string_view trigger_client_id) {
  Linked* linked = link_of(links_, order);
  if (linked == nullptr) {
    if (trigger_venue_id.empty() || order_ref(order.id).trigger) return;
    Order trigger = order;
    trigger.id = trigger_order_id(trigger_venue_id);
    trigger.client_order_id = trigger_client_id.empty() ? std::nullopt : std::optional<std::string>(trigger_client_id);
    mark_trigger(trigger, order.order_type == OrderType::Limit);
    linked = &entry(order.id);
    linked->trigger = std::move(trigger);
  }
  linked->placed = order;
  order = as_linked_trigger(*linked, order);
}

bool venue_verdict(const ExchangeError& error) {
  return error.kind == ErrorKind::NotFound || error.kind == ErrorKind::OrderRejected ||
         error.kind == ErrorKind::Exchange;
}

Result<Decimal> trigger_quantity(std::string_view size, bool sized_in_quote) {
  if (sized_in_quote) return Decimal();
  return parse_decimal(size);
}

std::vector<Order> plain_then_trigger(std::vector<Order> plain, std::vector<Order> trigger) {
  plain.reserve(plain.size() + trigger.size());
  for (Order& order : trigger) plain.push_back(std::move(order));
  return each_id_once(std::move(plain));
}

ExchangeError trigger_amend_refusal(std::string_view venue) {
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      fmt::format("{}: a trigger order cannot be amended on this venue; cancel it and place it again", venue));
}

}  // namespace rr::toolkit
