// Cost of placing and cancelling resting orders on the paper account, and how
// it grows with the number of orders the account holds.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "rr/paper.hpp"

namespace {

using Clock = std::chrono::steady_clock;
const rr::Symbol kSym = rr::Symbol::make("BTC", "USDT");

rr::OrderRequest resting_buy() {
  rr::OrderRequest r;
  r.symbol = kSym;
  r.side = rr::Side::Buy;
  r.order_type = rr::OrderType::Limit;
  r.quantity = rr::dec("0.01");
  r.price = rr::dec("90");
  return r;
}

rr::Paper funded() {
  rr::Paper p;
  if (!p.with_balance("USDT", rr::dec("1000000000")).ok()) std::abort();
  if (!p.set_price(kSym, rr::dec("100")).ok()) std::abort();
  return p;
}

double ns_per(Clock::duration d, size_t n) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / double(n);
}

// Places `n` resting orders, then cancels them all; events are drained every
// 1000 operations as a polling caller would.
void bulk(size_t n) {
  rr::Paper p = funded();
  const rr::OrderRequest req = resting_buy();
  std::vector<std::string> ids;
  ids.reserve(n);
  auto t0 = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    auto o = p.place_order(req);
    if (!o.ok()) std::abort();
    ids.push_back(o->id);
    if (i % 1000 == 999) p.poll_events();
  }
  auto t1 = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    if (!p.cancel_order(kSym, ids[i]).ok()) std::abort();
    if (i % 1000 == 999) p.poll_events();
  }
  auto t2 = Clock::now();
  std::printf("bulk %zu orders: place %.0f ns/op, cancel %.0f ns/op\n", n, ns_per(t1 - t0, n), ns_per(t2 - t1, n));
}

// With `held` orders resting, one place plus one cancel, repeated `rounds`
// times; returns ns per place+cancel pair.
double steady(size_t held, size_t rounds) {
  rr::Paper p = funded();
  const rr::OrderRequest req = resting_buy();
  for (size_t i = 0; i < held; ++i)
    if (!p.place_order(req).ok()) std::abort();
  p.poll_events();
  auto t0 = Clock::now();
  for (size_t i = 0; i < rounds; ++i) {
    auto o = p.place_order(req);
    if (!o.ok() || !p.cancel_order(kSym, o->id).ok()) std::abort();
    if (i % 1000 == 999) p.poll_events();
  }
  auto t1 = Clock::now();
  return ns_per(t1 - t0, rounds);
}

// ns per open_orders call on an account holding one open order after
// `history` orders were placed and cancelled.
double listing(size_t history, size_t rounds) {
  rr::Paper p = funded();
  const rr::OrderRequest req = resting_buy();
  for (size_t i = 0; i < history; ++i) {
    auto o = p.place_order(req);
    if (!o.ok() || !p.cancel_order(kSym, o->id).ok()) std::abort();
    if (i % 1000 == 999) p.poll_events();
  }
  if (!p.place_order(req).ok()) std::abort();
  p.poll_events();
  size_t listed = 0;
  auto t0 = Clock::now();
  for (size_t i = 0; i < rounds; ++i) listed += p.open_orders(std::nullopt)->size();
  auto t1 = Clock::now();
  if (listed != rounds) std::abort();
  return ns_per(t1 - t0, rounds);
}

}  // namespace

int main() {
  listing(0, 100000);  // warm-up
  const double fresh = listing(0, 200000);
  const double aged = listing(200000, 200000);
  std::printf("open_orders with one open order: fresh %.0f ns, after 200000 placed and cancelled %.0f ns (%.2fx)\n",
              fresh, aged, aged / fresh);

  bulk(100000);
  const size_t rounds = 50000;
  steady(1000, rounds);  // warm-up
  const double small = steady(1000, rounds);
  const double large = steady(100000, rounds);
  std::printf("place+cancel with 1000 held: %.0f ns/pair\n", small);
  std::printf("place+cancel with 100000 held: %.0f ns/pair\n", large);
  // A scan over the held orders would make this ratio about 100.
  std::printf("ratio 100000/1000 held: %.2f\n", large / small);
  return 0;
}
