#include "rr/paper.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "rr/fault.hpp"
#include "rr/refusals.hpp"

namespace rr {

namespace {

constexpr std::string_view kIdPrefix = "paper-";
constexpr std::string_view kOverflow = "amount overflows the decimal range";

ExchangeError overflow() { return ExchangeError::invalid_order(std::string(kOverflow)); }

ExchangeError no_price(const Symbol& s) { return ExchangeError::not_found("no paper price set for " + s.display()); }

const Decimal& ten_thousand() {
  static const Decimal v = Decimal::from_u64(10000);
  return v;
}

// m * 10^k, false when it does not fit 128 bits.
bool scale_up(u128 m, uint32_t k, u128& out) {
  static constexpr u128 kMax128 = ~u128(0);
  for (uint32_t i = 0; i < k; ++i) {
    if (m > kMax128 / 10) return false;
    m *= 10;
  }
  out = m;
  return true;
}

// Balances only move by sums that the decimal holds exactly: the type's own
// addition rounds away fractional digits near 2^96, which would create or
// destroy funds silently.
std::optional<Decimal> exact_add(const Decimal& a, const Decimal& b) {
  const Decimal x = a.normalize();
  const Decimal y = b.normalize();
  uint32_t s = std::max(x.scale(), y.scale());
  u128 mx, my;
  // After normalising, the operand with the larger scale ends in a non-zero
  // digit, so a sum that needs more than 128 bits at that scale cannot be
  // held at any scale.
  if (!scale_up(x.mantissa(), s - x.scale(), mx) || !scale_up(y.mantissa(), s - y.scale(), my)) return std::nullopt;
  const bool nx = x.is_negative(), ny = y.is_negative();
  u128 m;
  bool neg;
  if (nx == ny) {
    m = mx + my;
    if (m < mx) return std::nullopt;
    neg = nx;
  } else if (mx >= my) {
    m = mx - my;
    neg = nx;
  } else {
    m = my - mx;
    neg = ny;
  }
  while (m > Decimal::kMaxMantissa && s > 0 && m % 10 == 0) {
    m /= 10;
    --s;
  }
  if (m == 0) neg = false;
  return Decimal::from_parts(m, s, neg);
}

std::optional<Decimal> exact_sub(const Decimal& a, const Decimal& b) { return exact_add(a, b.negated()); }

}  // namespace

// ---- balances --------------------------------------------------------------

Status Paper::with_balance(std::string_view asset, const Decimal& amount) {
  // No venue holds a negative balance; an account seeded with one would let
  // orders spend what is not there.
  if (amount.is_negative()) return ExchangeError::invalid_order("a starting balance must not be negative");
  auto it = balances_.find(asset);
  const Decimal current = it == balances_.end() ? Decimal() : it->second.free;
  auto sum = exact_add(current, amount);
  if (!sum) return overflow();
  if (it == balances_.end()) it = balances_.emplace(std::string(asset), Funds{}).first;
  it->second.free = *sum;
  return ok_status();
}

Status Paper::set_price(const Symbol& symbol, const Decimal& price) {
  // A mark at or below zero would make a sale cost the seller.
  if (!price.is_positive()) return ExchangeError::invalid_order("mark price must be positive");
  marks_.insert_or_assign(symbol, price);
  return ok_status();
}

std::vector<Event> Paper::drain_events() {
  std::vector<Event> out = std::move(events_);
  // The next batch is likely as large: room for it is made in one step.
  events_ = std::vector<Event>();
  events_.reserve(out.size());
  return out;
}

std::vector<Balance> Paper::balance_table() const {
  std::vector<Balance> out;
  out.reserve(balances_.size());
  for (const auto& [asset, f] : balances_) out.push_back(Balance{asset, f.free, f.locked});
  return out;
}

Decimal Paper::free_of(std::string_view asset) const {
  auto it = balances_.find(asset);
  return it == balances_.end() ? Decimal() : it->second.free;
}

// ---- market data -------------------------------------------------------------

Result<Ticker> Paper::ticker(const Symbol& symbol) {
  auto it = marks_.find(symbol);
  if (it == marks_.end()) return no_price(symbol);
  return Ticker{symbol, it->second, it->second, it->second, Decimal(), 0};
}

Result<std::vector<Candle>> Paper::klines(const Symbol&, std::string_view, uint32_t) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "paper exchange has no historical data; pair it with a live or replay feed");
}

Result<OrderBookSnapshot> Paper::order_book(const Symbol&, uint32_t) {
  return ExchangeError::exchange(std::string(kUnsupportedCode),
                                 "paper exchange has no depth feed; pair it with a live or replay feed");
}

Status Paper::subscribe_trades(const Symbol&) { return ok_status(); }
Status Paper::subscribe_book(const Symbol&) { return ok_status(); }
Status Paper::subscribe_ticker(const Symbol&) { return ok_status(); }

std::vector<Event> Paper::poll_events() { return drain_events(); }

// ---- trading -----------------------------------------------------------------

// Pending balance changes, applied only once every step has succeeded. The
// base and the quote may be the same asset, so each step reads what the
// earlier steps staged.
class Paper::Staging {
 public:
  explicit Staging(const Paper& paper) : paper_(paper) {}

  // `asset` outlives the staging (it is the request's or the order's own).
  Funds& at(const std::string& asset) {
    for (size_t i = 0; i < count_; ++i)
      if (*entries_[i].asset == asset) return entries_[i].funds;
    // An operation touches its base and its quote, nothing more.
    if (count_ == entries_.size()) throw Fault("paper staging holds two assets");
    auto it = paper_.balances_.find(asset);
    entries_[count_] = Entry{&asset, it == paper_.balances_.end() ? Funds{} : it->second};
    return entries_[count_++].funds;
  }
  bool add_free(const std::string& asset, const Decimal& d) { return apply(at(asset).free, d, false); }
  bool sub_free(const std::string& asset, const Decimal& d) { return apply(at(asset).free, d, true); }
  bool add_locked(const std::string& asset, const Decimal& d) { return apply(at(asset).locked, d, false); }
  bool sub_locked(const std::string& asset, const Decimal& d) { return apply(at(asset).locked, d, true); }

  template <class F>
  void each(F&& f) const {
    for (size_t i = 0; i < count_; ++i) f(*entries_[i].asset, entries_[i].funds);
  }

 private:
  struct Entry {
    const std::string* asset = nullptr;
    Funds funds;
  };
  static bool apply(Decimal& slot, const Decimal& d, bool subtract) {
    auto r = subtract ? exact_sub(slot, d) : exact_add(slot, d);
    if (!r) return false;
    slot = *r;
    return true;
  }
  const Paper& paper_;
  std::array<Entry, 2> entries_{};
  size_t count_ = 0;
};

void Paper::commit(const Staging& staged) {
  staged.each([&](const std::string& asset, const Funds& f) { balances_.insert_or_assign(asset, f); });
}

Order& Paper::store(const OrderRequest& request, OrderStatus status, const Decimal& filled,
                    std::optional<Decimal> price, std::optional<Decimal> average) {
  const size_t at = orders_.size();
  const bool open = status == OrderStatus::New || status == OrderStatus::PartiallyFilled;
  orders_.push_back(
      Placed{Order{std::string(kIdPrefix) + std::to_string(at + 1), request.client_order_id, request.symbol,
                   request.side, request.order_type, status, request.quantity, filled, price, average},
             open ? open_.size() : kNotOpen});
  if (open) open_.push_back(at);
  return orders_.back().order;
}

Paper::Placed* Paper::find(std::string_view order_id) {
  // Only the texts the account made name an order: "paper-" and the number
  // as written, without a sign or leading zeros.
  if (!order_id.starts_with(kIdPrefix)) return nullptr;
  const std::string_view digits = order_id.substr(kIdPrefix.size());
  if (digits.empty() || digits.size() > 19 || digits[0] == '0') return nullptr;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return nullptr;
    n = n * 10 + uint64_t(c - '0');
  }
  if (n > orders_.size()) return nullptr;
  return &orders_[n - 1];
}

void Paper::close(Placed& placed) {
  // The last open order takes the closed one's place.
  const size_t at = placed.open_at;
  placed.open_at = kNotOpen;
  const size_t moved = open_.back();
  open_[at] = moved;
  open_.pop_back();
  if (at < open_.size()) orders_[moved].open_at = at;
}

Result<Order> Paper::place_order(const OrderRequest& request) {
  RR_TRY_STATUS(request.validate());
  if (is_trigger(request.order_type))
    return ExchangeError::invalid_order("paper exchange supports only market and limit orders");
  auto mark_it = marks_.find(request.symbol);
  if (mark_it == marks_.end()) return no_price(request.symbol);
  const Decimal mark = mark_it->second;
  const bool buy = request.side == Side::Buy;
  const Decimal& qty = request.quantity;
  const std::string& base = request.symbol.base;
  const std::string& quote = request.symbol.quote;

  const bool is_limit = request.order_type == OrderType::Limit;
  // validate() guarantees a price for a limit order.
  const bool marketable = !is_limit || (buy ? *request.price >= mark : *request.price <= mark);

  if (!marketable) {
    // IOC cancels what cannot fill now and FOK fills whole or not at all: a
    // limit that cannot fill now ends at once, with nothing locked.
    if (request.time_in_force != TimeInForce::Gtc) {
      Order& order = store(request, OrderStatus::Expired, Decimal(), request.price, std::nullopt);
      events_.emplace_back(order);
      return order;
    }
    const std::string& asset = buy ? quote : base;
    std::optional<Decimal> amount = buy ? qty.checked_mul(*request.price) : std::optional<Decimal>(qty);
    if (!amount) return overflow();
    if (free_of(asset) < *amount) return ExchangeError::insufficient_balance();
    Staging st(*this);
    if (!st.sub_free(asset, *amount) || !st.add_locked(asset, *amount)) return overflow();
    commit(st);
    Order& order = store(request, OrderStatus::New, Decimal(), request.price, std::nullopt);
    events_.emplace_back(order);
    return order;
  }

  if (request.post_only) return ExchangeError::order_rejected("post_only", "post-only order would take liquidity");

  auto s = slippage_bps_.checked_div(ten_thousand());
  if (!s) return overflow();
  auto factor = buy ? Decimal::from_u64(1).checked_add(*s) : Decimal::from_u64(1).checked_sub(*s);
  if (!factor) return overflow();
  auto fill = mark.checked_mul(*factor);
  if (!fill) return overflow();
  // A limit order never fills beyond its own price.
  if (is_limit) fill = buy ? std::min(*fill, *request.price) : std::max(*fill, *request.price);
  // Slippage of a whole price or more would hand the goods over for nothing
  // or pay the buyer to take them.
  if (!fill->is_positive()) return ExchangeError::invalid_order("paper fill price must be positive");
  auto notional = qty.checked_mul(*fill);
  if (!notional) return overflow();
  auto fee_bps = notional->checked_mul(taker_bps_);
  if (!fee_bps) return overflow();
  auto fee = fee_bps->checked_div(ten_thousand());
  if (!fee) return overflow();

  Staging st(*this);
  if (buy) {
    auto cost = exact_add(*notional, *fee);
    if (!cost) return overflow();
    if (free_of(quote) < *cost) return ExchangeError::insufficient_balance();
    if (!st.sub_free(quote, *cost) || !st.add_free(base, qty)) return overflow();
  } else {
    auto proceeds = exact_sub(*notional, *fee);
    if (!proceeds) return overflow();
    if (free_of(base) < qty) return ExchangeError::insufficient_balance();
    if (!st.sub_free(base, qty) || !st.add_free(quote, *proceeds)) return overflow();
    // Proceeds below zero (a fee above the notional) are a charge and must
    // be covered like any other.
    if (proceeds->is_negative() && st.at(quote).free.is_negative()) return ExchangeError::insufficient_balance();
  }
  commit(st);
  Order& order = store(request, OrderStatus::Filled, qty, request.price, *fill);
  events_.emplace_back(order);
  events_.emplace_back(balance_table());
  return order;
}

// An id is looked up under its market, as a venue does: an order of another
// market is not found there, so a wrong-market call fails here as it would live.
Status Paper::cancel_order(const Symbol& symbol, std::string_view order_id) {
  Placed* placed = find(order_id);
  if (placed == nullptr || !(placed->order.symbol == symbol) || placed->open_at == kNotOpen)
    return ExchangeError::not_found("no open paper order " + std::string(order_id));
  Order& order = placed->order;
  const bool buy = order.side == Side::Buy;
  const std::string& asset = buy ? order.symbol.quote : order.symbol.base;
  std::optional<Decimal> amount = order.quantity;
  if (buy) amount = order.price ? order.quantity.checked_mul(*order.price) : std::nullopt;
  if (!amount) return overflow();
  Staging st(*this);
  if (!st.sub_locked(asset, *amount) || !st.add_free(asset, *amount)) return overflow();
  commit(st);
  order.status = OrderStatus::Canceled;
  close(*placed);
  events_.emplace_back(order);
  events_.emplace_back(balance_table());
  return ok_status();
}

Result<Order> Paper::query_order(const Symbol& symbol, std::string_view order_id) {
  const Placed* placed = find(order_id);
  if (placed == nullptr || !(placed->order.symbol == symbol))
    return ExchangeError::not_found("no paper order " + std::string(order_id));
  return placed->order;
}

Result<std::vector<Order>> Paper::open_orders(const std::optional<Symbol>& symbol) {
  std::vector<const Order*> open;
  open.reserve(open_.size());
  for (size_t at : open_) {
    const Order& o = orders_[at].order;
    if (!symbol || o.symbol == *symbol) open.push_back(&o);
  }
  // Listed in the order of their id texts ("paper-10" before "paper-2").
  std::sort(open.begin(), open.end(), [](const Order* a, const Order* b) { return a->id < b->id; });
  std::vector<Order> out;
  out.reserve(open.size());
  for (const Order* o : open) out.push_back(*o);
  return out;
}

Result<std::vector<Balance>> Paper::balances() { return balance_table(); }

}  // namespace rr
