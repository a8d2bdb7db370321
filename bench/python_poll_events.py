"""Per-message cost of Exchange.poll_events on Binance stream frames that are
already queued (parse, events and dicts), against json.loads of the same
frames in the same process.

Needs the test-hook module, whose Binance exchange reads an in-process queue
in place of a socket:

    pip install -C cmake.define.RR_PY_TESTING=ON .
    python3 bench/python_poll_events.py [frames_per_round]

Rows: trade messages, 20-level depth updates (20 bids and 20 asks), and an
even mix. Each figure is the best of several interleaved rounds; a ratio
below 1 means poll_events costs less per message than json.loads alone.
"""
import json
import sys
import time

try:
    import _ririru_revoroze_testing as hooks
except ImportError:
    sys.exit("needs the test-hook module: pip install -C cmake.define.RR_PY_TESTING=ON .")


def trade_frame(i):
    return json.dumps({"e": "trade", "E": 1700000000000 + i, "s": "BTCUSDT", "t": 1000 + i,
                       "p": f"{25000 + i % 100}.{i % 100:02d}", "q": f"0.{1 + i % 9}00",
                       "T": 1700000000000 + i, "m": i % 2 == 0, "M": True}, separators=(",", ":"))


def depth_frame(i, levels=20):
    return json.dumps({"e": "depthUpdate", "E": 1700000000000 + i, "s": "BTCUSDT", "U": 100 + i, "u": 120 + i,
                       "b": [[f"{24999 - k}.{(i + k) % 100:02d}", f"{1 + k}.{k % 10}50"] for k in range(levels)],
                       "a": [[f"{25001 + k}.{(i + k) % 100:02d}", f"{2 + k}.{k % 10}25"] for k in range(levels)]},
                      separators=(",", ":"))


def time_poll(ex, frames):
    hooks.feed_frames(frames)
    t0 = time.perf_counter()
    events = ex.poll_events()
    dt = time.perf_counter() - t0
    assert len(events) == len(frames), (len(events), len(frames))
    return dt / len(frames)


def time_loads(frames):
    loads = json.loads
    t0 = time.perf_counter()
    out = [loads(f) for f in frames]
    dt = time.perf_counter() - t0
    assert len(out) == len(frames)
    return dt / len(frames)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
    ex = hooks.binance_feed_exchange()
    trades = [trade_frame(i) for i in range(n)]
    depths = [depth_frame(i) for i in range(n)]
    mixed = [f for pair in zip(trades[: n // 2], depths[: n // 2]) for f in pair]

    # What the events say, checked once so the timing cannot measure dropped frames.
    hooks.feed_frames(trades[:1] + depths[:1])
    first = ex.poll_events()
    assert first[0]["type"] == "trade" and first[0]["symbol"] == "BTC/USDT", first[0]
    assert first[1]["type"].startswith("BookDelta(BookDelta { symbol: Symbol { base: \"BTC\""), first[1]

    rows = []
    for name, frames in (("trade", trades), ("depth 20", depths), ("mixed", mixed)):
        poll = loads = float("inf")
        for _ in range(7):
            poll = min(poll, time_poll(ex, frames))
            loads = min(loads, time_loads(frames))
        size = sum(map(len, frames)) / len(frames)
        rows.append((name, size, poll, loads))

    print(f"{'message':<10} {'bytes':>6} {'poll_events':>12} {'json.loads':>11} {'ratio':>6}")
    for name, size, poll, loads in rows:
        print(f"{name:<10} {size:>6.0f} {poll * 1e9:>10.0f}ns {loads * 1e9:>9.0f}ns {poll / loads:>6.2f}")


if __name__ == "__main__":
    main()
