"""Paper-account round trips from Python: place a resting limit order, then
cancel it. Reported against a minimal pure-Python paper account doing the same
bookkeeping (Decimal amounts, dict results) in the same process.

    python3 bench/python_paper_roundtrip.py [rounds]
"""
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


def bench_ours(rounds):
    ex = Exchange.paper({"USDT": 1_000_000})
    ex.set_price("BTC/USDT", 100)
    req = OrderRequest.limit_buy("BTC/USDT", "0.5", 99)
    t0 = time.perf_counter()
    for i in range(rounds):
        order = ex.place_order(req)
        ex.cancel_order("BTC/USDT", order["id"])
        if i % 1024 == 0:
            ex.poll_events()
    return time.perf_counter() - t0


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
    bench_ours(1000), bench_pure(1000)
    ours = pure = float("inf")
    for _ in range(5):  # interleaved, best of five
        ours = min(ours, bench_ours(rounds))
        pure = min(pure, bench_pure(rounds))
    print(f"paper place_order + cancel_order: {rounds / ours:,.0f} round trips/s "
          f"({ours / rounds * 1e6:.2f} us each)")
    print(f"pure-Python baseline:             {rounds / pure:,.0f} round trips/s "
          f"({pure / rounds * 1e6:.2f} us each)")
    print(f"ratio (ours / baseline time):     {ours / pure:.2f}")


if __name__ == "__main__":
    main()
