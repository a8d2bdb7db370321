#include "rr/pages.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

namespace rr::toolkit {

namespace {

// A set's node and the key's own bytes, about.
constexpr size_t kKeyOverhead = 64;

size_t text_bytes(const std::string& text) { return text.size(); }

}  // namespace

size_t kept_bytes(const Order& order) {
  return sizeof(Order) + text_bytes(order.id) + (order.client_order_id ? text_bytes(*order.client_order_id) : 0) +
         text_bytes(order.symbol.base) + text_bytes(order.symbol.quote);
}

size_t kept_bytes(const Balance& balance) { return sizeof(Balance) + text_bytes(balance.asset); }

std::vector<Order> each_id_once(std::vector<Order> orders) {
  std::set<std::string, std::less<>> seen;
  std::vector<Order> kept;
  kept.reserve(orders.size());
  for (Order& order : orders)
    if (order.id.empty() || seen.insert(order.id).second) kept.push_back(std::move(order));
  return kept;
}

PageCount::PageCount(std::string_view what, PageBounds bounds) : what_(what), bounds_(std::move(bounds)) {}

ExchangeError PageCount::failure(std::string_view why) const {
  return ExchangeError::deserialization(fmt::format("{}{}", what_, why));
}

int64_t PageCount::now() const { return bounds_.clock ? bounds_.clock() : steady_clock_ms(); }

Status PageCount::start(std::string_view cursor) {
  if (pages_ >= bounds_.pages) return failure(fmt::format(" did not end after {} pages", pages_));
  if (pages_ == 0)
    started_ms_ = now();
  else if (now() - started_ms_ > bounds_.time_ms)
    return failure(fmt::format(" did not end within {} s", bounds_.time_ms / 1000));
  if (!cursors_.emplace(cursor).second) return failure(": the venue repeated a page");
  ++pages_;
  page_rows_ = 0;
  page_fresh_ = 0;
  return {};
}

Result<bool> PageCount::keep(std::string_view key, size_t bytes) {
  ++page_rows_;
  if (!key.empty() && keys_.contains(key)) return false;
  if (rows_ >= bounds_.rows) return failure(fmt::format(" held more than {} rows", bounds_.rows));
  const size_t cost = bytes + (key.empty() ? 0 : key.size() + kKeyOverhead);
  if (cost > bounds_.bytes - bytes_) return failure(fmt::format(" held more than {} bytes", bounds_.bytes));
  if (!key.empty()) keys_.emplace(key);
  ++rows_;
  ++page_fresh_;
  bytes_ += cost;
  return true;
}

ExchangeError detail::kept_moving(std::string_view what, size_t walks) {
  return ExchangeError::deserialization(fmt::format("{} kept moving while it was read ({} readings)", what, walks));
}

void PageCount::restart() {
  rows_ = 0;
  bytes_ = 0;
  page_rows_ = 0;
  page_fresh_ = 0;
  cursors_.clear();
  keys_.clear();
}

Status PageCount::finish(bool more) {
  if (more && page_rows_ > 0 && page_fresh_ == 0) return failure(": the venue repeated a page");
  return {};
}

}  // namespace rr::toolkit
