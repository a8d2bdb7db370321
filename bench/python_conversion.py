"""Cost of turning records into Python dicts: a 20-level order book and one
order, against building the same dicts in pure Python in the same process.

Needs the test-hook module, which holds sample native records:

    pip install -C cmake.define.RR_PY_TESTING=ON .
    python3 bench/python_conversion.py [iterations]

Two pure-Python baselines are timed:
  * from Decimal records: Python objects holding decimal.Decimal fields turned
    into the same dicts with float() (what the native conversion does);
  * from ready floats: only the dict and list building, the lower bound.
"""
import sys
import time
from decimal import Decimal

try:
    import _ririru_revoroze_testing as hooks
except ImportError:
    sys.exit("needs the test-hook module: pip install -C cmake.define.RR_PY_TESTING=ON .")


class Level:
    __slots__ = ("price", "quantity")

    def __init__(self, price, quantity):
        self.price, self.quantity = price, quantity


class Book:
    __slots__ = ("symbol", "last_update_id", "bids", "asks", "timestamp")


class Order:
    __slots__ = ("id", "client_order_id", "symbol", "side", "status", "quantity", "filled_quantity", "price",
                 "average_price")


def decimal_book():
    b = Book()
    b.symbol, b.last_update_id, b.timestamp = ("BTC", "USDT"), 2**64 - 1, 5
    b.bids = [Level(Decimal(10050 - i).scaleb(-2), Decimal(1234 + i).scaleb(-3)) for i in range(20)]
    b.asks = [Level(Decimal(10051 + i).scaleb(-2), Decimal(987 + i).scaleb(-3)) for i in range(20)]
    return b


def decimal_order():
    o = Order()
    o.id, o.client_order_id, o.symbol, o.side, o.status = "fake-1", 'cid"1', ("BTC", "USDT"), "sell", "partially_filled"
    o.quantity, o.filled_quantity, o.price, o.average_price = Decimal("0.10"), Decimal("0.05"), Decimal("100.5"), None
    return o


def book_from_decimals(b):
    return {"symbol": b.symbol[0] + "/" + b.symbol[1], "last_update_id": b.last_update_id,
            "bids": [{"price": float(lv.price), "quantity": float(lv.quantity)} for lv in b.bids],
            "asks": [{"price": float(lv.price), "quantity": float(lv.quantity)} for lv in b.asks]}


def order_from_decimals(o):
    return {"id": o.id, "client_order_id": o.client_order_id, "symbol": o.symbol[0] + "/" + o.symbol[1],
            "side": o.side, "status": o.status, "quantity": float(o.quantity),
            "filled_quantity": float(o.filled_quantity),
            "price": None if o.price is None else float(o.price),
            "average_price": None if o.average_price is None else float(o.average_price)}


def book_from_floats(symbol, uid, bids, asks):
    return {"symbol": symbol, "last_update_id": uid,
            "bids": [{"price": p, "quantity": q} for p, q in bids],
            "asks": [{"price": p, "quantity": q} for p, q in asks]}


def order_from_floats(t):
    return {"id": t[0], "client_order_id": t[1], "symbol": t[2], "side": t[3], "status": t[4], "quantity": t[5],
            "filled_quantity": t[6], "price": t[7], "average_price": t[8]}


def timed(fn, n):
    t0 = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - t0) / n


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
    db, do = decimal_book(), decimal_order()
    fb = hooks.book_dict(20)
    float_bids = [(lv["price"], lv["quantity"]) for lv in fb["bids"]]
    float_asks = [(lv["price"], lv["quantity"]) for lv in fb["asks"]]
    fo = tuple(hooks.order_dict().values())
    assert book_from_decimals(db) == fb == book_from_floats("BTC/USDT", 2**64 - 1, float_bids, float_asks)
    assert order_from_decimals(do) == hooks.order_dict() == order_from_floats(fo)

    rows = []
    for name, native, per_call, from_dec, from_float in [
        ("20-level book", lambda k: hooks.time_conversions(k, 0) / k, lambda k: timed(lambda: hooks.book_dict(20), k),
         lambda k: timed(lambda: book_from_decimals(db), k),
         lambda k: timed(lambda: book_from_floats("BTC/USDT", 2**64 - 1, float_bids, float_asks), k)),
        ("order", lambda k: hooks.time_conversions(k, 1) / k, lambda k: timed(hooks.order_dict, k),
         lambda k: timed(lambda: order_from_decimals(do), k), lambda k: timed(lambda: order_from_floats(fo), k)),
    ]:
        # Interleaved, best of several, so that load on the machine hits all alike.
        fns = (native, per_call, from_dec, from_float)
        times = [float("inf")] * len(fns)
        for _ in range(7):
            for i, fn in enumerate(fns):
                times[i] = min(times[i], fn(n))
        rows.append((name, *times))

    print(f"{'record':<14} {'native':>10} {'native+call':>12} {'py Decimal':>11} {'py floats':>10}"
          f" {'ratio vs Decimal':>17} {'ratio vs floats':>16}")
    for name, t_native, t_call, t_dec, t_float in rows:
        print(f"{name:<14} {t_native * 1e9:>8.0f}ns {t_call * 1e9:>10.0f}ns {t_dec * 1e9:>9.0f}ns"
              f" {t_float * 1e9:>8.0f}ns {t_native / t_dec:>17.2f} {t_native / t_float:>16.2f}")


if __name__ == "__main__":
    main()
