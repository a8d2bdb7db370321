"""Paper-account round trips from Python: place a resting limit order, then
cancel it, the events taken every 1024 rounds. Reported against two pure-Python
paper accounts in the same process, rounds interleaved:

- a minimal one: float amounts and no checks, the same bookkeeping (funds
  locked and freed, the order kept by its id) and the same results and events
  as dicts; its orders and events are checked equal to the paper account's
  before anything is timed;
- one that keeps Decimal amounts and refuses an order it cannot pay for.

    python3 bench/python_paper_roundtrip.py [rounds]
"""
import statistics
import sys
import time
from decimal import Decimal

from _ririru_revoroze import Exchange, OrderRequest


class PurePaper:
    """Just enough of a paper account for a place/cancel round trip."""

    def __init__(self, usdt):
        self.free = {"USDT": Decimal(usdt)}
        self.locked = {"USDT": Decimal(0)}
        self.orders = {}
        self.counter = 0
        self.events = []

    def place_limit_buy(self, symbol, quantity, price):
        q, p = Decimal(quantity), Decimal(price)
        amount = q * p
        if self.free["USDT"] < amount:
            raise ValueError("insufficient balance")
        self.free["USDT"] -= amount
        self.locked["USDT"] += amount
        self.counter += 1
        oid = f"paper-{self.counter}"
        order = {"id": oid, "client_order_id": None, "symbol": symbol, "side": "buy", "status": "new",
                 "quantity": float(q), "filled_quantity": 0.0, "price": float(p), "average_price": None}
        self.orders[oid] = (order, amount)
        self.events.append(("order", dict(order)))
        return order

    def cancel(self, symbol, oid):
        order, amount = self.orders[oid]
        if order["status"] != "new":
            raise ValueError(f"not found: no open paper order {oid}")
        order["status"] = "canceled"
        self.locked["USDT"] -= amount
        self.free["USDT"] += amount
        self.events.append(("order", dict(order)))
        self.events.append(("balances", {k: float(v) for k, v in self.free.items()}))


class MinimalPaper:
    """Floats and no checks: the least a Python account does for the same
    results and events."""

    def __init__(self, balances):
        self.free = {asset: float(v) for asset, v in balances.items()}
        self.locked = {asset: 0.0 for asset in balances}
        self.orders = {}
        self.counter = 0
        self.events = []

    def place(self, req):
        amount = req.quantity * req.price
        self.free[req.quote] -= amount
        self.locked[req.quote] += amount
        self.counter += 1
        oid = f"paper-{self.counter}"
        order = {"id": oid, "client_order_id": None, "symbol": req.symbol, "side": "buy", "status": "new",
                 "quantity": req.quantity, "filled_quantity": 0.0, "price": req.price, "average_price": None}
        self.orders[oid] = (order, amount, req.quote)
        self.events.append({"type": "order_update", "order": dict(order)})
        return order

    def cancel(self, symbol, oid):
        order, amount, quote = self.orders[oid]
        order = dict(order, status="canceled")
        self.orders[oid] = (order, amount, quote)
        self.locked[quote] -= amount
        self.free[quote] += amount
        self.events.append({"type": "order_update", "order": dict(order)})
        self.events.append({"type": "balance_update", "balances": dict(self.free)})

    def poll_events(self):
        events, self.events = self.events, []
        return events


class MinimalRequest:
    """The order request, read once as the paper account's request object is."""

    def __init__(self, symbol, quantity, price):
        self.symbol, self.quantity, self.price = symbol, quantity, price
        self.quote = symbol.split("/")[1]


BALANCES = {"USDT": 1_000_000}


def ours():
    ex = Exchange.paper(BALANCES)
    ex.set_price("BTC/USDT", 100)
    return ex, OrderRequest.limit_buy("BTC/USDT", "0.5", 99)


def minimal():
    return MinimalPaper(BALANCES), MinimalRequest("BTC/USDT", 0.5, 99.0)


def check_equal(rounds=3000):
    """The minimal account's orders and events are the paper account's."""
    (ex, req), (acct, mreq) = ours(), minimal()
    for i in range(rounds):
        got, want = ex.place_order(req), acct.place(mreq)
        assert got == want, (got, want)
        ex.cancel_order("BTC/USDT", got["id"])
        acct.cancel("BTC/USDT", want["id"])
        if i % 1024 == 0 or i == rounds - 1:
            got, want = ex.poll_events(), acct.poll_events()
            assert got == want, (got[:3], want[:3])
    assert ex.open_orders() == [] and ex.balances() == acct.free


def round_trips(place, cancel, poll, req, rounds):
    t0 = time.perf_counter()
    for i in range(rounds):
        order = place(req)
        cancel("BTC/USDT", order["id"])
        if i % 1024 == 0:
            poll()
    return time.perf_counter() - t0


def bench_ours(rounds):
    ex, req = ours()
    return round_trips(ex.place_order, ex.cancel_order, ex.poll_events, req, rounds)


def bench_minimal(rounds):
    acct, req = minimal()
    return round_trips(acct.place, acct.cancel, acct.poll_events, req, rounds)


def bench_pure(rounds):
    acct = PurePaper(1_000_000)
    t0 = time.perf_counter()
    for i in range(rounds):
        order = acct.place_limit_buy("BTC/USDT", "0.5", "99")
        acct.cancel("BTC/USDT", order["id"])
        if i % 1024 == 0:
            acct.events.clear()
    return time.perf_counter() - t0


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    check_equal()
    benches = {"paper": bench_ours, "minimal": bench_minimal, "decimal": bench_pure}
    for run in benches.values():
        run(1000)
    times = {name: [] for name in benches}
    for _ in range(7):  # rounds interleaved; medians
        for name, run in benches.items():
            times[name].append(run(rounds) / rounds)
    med = {name: statistics.median(t) for name, t in times.items()}
    for name, label in (("paper", "paper place_order + cancel_order"), ("minimal", "minimal pure-Python (floats)"),
                        ("decimal", "pure-Python with Decimal")):
        print(f"{label + ':':<34} {1 / med[name]:>10,.0f} round trips/s ({med[name] * 1e6:.2f} us each)")
    for name in ("minimal", "decimal"):
        ratios = [a / b for a, b in zip(times["paper"], times[name])]
        print(f"ratio paper / {name + ':':<20} {statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]")


if __name__ == "__main__":
    main()
