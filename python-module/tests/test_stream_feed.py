"""Real-shaped stream frames of every venue in the stream benchmark, through
the adapter's own stream path (subscribe, poll, events, dicts): each frame
gives exactly its one event (a trade snapshot its trades), on the spot market
and, for the futures markets' own forms, on the futures market. Venues that
ask REST for a stream token (KuCoin) or sign their subscriptions (Coinbase)
take part like the others."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))


@pytest.fixture(scope="module")
def bench(hooks):
    import python_poll_events

    return python_poll_events


VENUES = ("binance", "bybit", "htx", "bitget", "kucoin", "okx", "upbit", "coinbase", "gateio", "kraken")


@pytest.mark.parametrize("venue", VENUES)
def test_every_benchmark_frame_gives_its_event(hooks, bench, venue):
    if venue not in {v["name"] for v in hooks.venues() if v["built"]}:
        pytest.skip(f"{venue} not built")
    assert {name for name, _ in bench.VENUES} <= set(VENUES), "a benchmark venue this test leaves out"
    for market in [m for name, m in bench.VENUES if name == venue]:
        ex = hooks.feed_exchange(venue, market)
        for kind, make, expected in bench.VENUES[(venue, market)]:
            hooks.feed_frames([make(3)])
            events = ex.poll_events()
            # A trade snapshot carries several trades; every other frame one event.
            assert len(events) == (5 if kind == "futures trades" else 1), (market, kind, events)
            assert all(e["type"].startswith(expected) for e in events), (market, kind, events)
            if expected == "trade":
                # 25000.21 from the frame, whether the venue sends it as text or number.
                assert events[0]["price"] == 25000.21, (market, kind, events)
            if kind.endswith("book 20+20"):
                assert events[0]["type"].count("BookLevel {") == 40, (market, kind)


def test_a_message_of_many_trades_is_handed_out_over_bounded_polls(hooks):
    """One OKX message of 120,001 trades and one of 3 after it: no poll returns
    more than 50,000 events, and every trade arrives once, in order."""
    if "okx" not in {v["name"] for v in hooks.venues() if v["built"]}:
        pytest.skip("okx not built")
    ex = hooks.feed_exchange("okx")

    def message(first, count):
        rows = ",".join(
            '{"instId":"BTC-USDT","tradeId":"%d","px":"25000.5","sz":"0.001","side":"buy","ts":"%d"}'
            % (first + i, T0 + first + i) for i in range(count))
        return '{"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[' + rows + "]}"

    T0 = 1700000000000
    hooks.feed_frames([message(1, 120001), message(120002, 3)])
    sizes, ids = [], []
    for _ in range(5):
        events = ex.poll_events()
        sizes.append(len(events))
        ids.extend(e["timestamp"] - T0 for e in events)
    # The third poll reads the next message once fewer than 50,000 events wait.
    assert sizes == [50000, 50000, 20004, 0, 0]
    assert ids == list(range(1, 120005))


def test_interleaved_symbols_and_prices_each_keep_their_own_value(hooks, bench):
    """Trades of 300 subscribed markets at 1,000 prices, interleaved over
    several rounds: every event names its own market and carries its own
    price and quantity, however many others came between."""
    if "binance" not in {v["name"] for v in hooks.venues() if v["built"]}:
        pytest.skip("binance not built")
    ex = hooks.feed_exchange("binance")
    bases = [f"A{i:03d}" for i in range(300)]
    for base in bases:
        ex.subscribe_trades(f"{base}/USDT")
    frames, want = [], []
    for i in range(3000):
        base, price, qty = bases[(i * 7) % len(bases)], f"{(i * 13) % 1000}.{i % 7}5", f"{i % 10}.5"
        frames.append(bench.dumps({"e": "trade", "E": 1700000000000 + i, "s": base + "USDT", "t": 1000 + i,
                                   "p": price, "q": qty, "T": 1700000000000 + i, "m": False, "M": True}))
        want.append((base + "/USDT", float(price), float(qty)))
    hooks.feed_frames(frames)
    assert [(e["symbol"], e["price"], e["quantity"]) for e in ex.poll_events()] == want


def test_a_poll_right_after_an_empty_one_still_finds_what_arrived(hooks, bench):
    """Empty polls in quick succession are answered without asking the
    adapter; a frame that arrives between two of them, or a call made
    between them, is never passed by."""
    if "binance" not in {v["name"] for v in hooks.venues() if v["built"]}:
        pytest.skip("binance not built")
    ex = hooks.feed_exchange("binance")

    def trade(i, base="BTC"):
        return bench.dumps({"e": "trade", "E": 1700000000000 + i, "s": base + "USDT", "t": 1000 + i, "p": "25000.5",
                            "q": "1.5", "T": 1700000000000 + i, "m": False, "M": True})

    for i in range(200):
        assert ex.poll_events() == []
        assert ex.poll_events() == []
        hooks.feed_frames([trade(i)])
        assert [e["symbol"] for e in ex.poll_events()] == ["BTC/USDT"]
    # Each empty poll hands out a list of its own.
    first, second = ex.poll_events(), ex.poll_events()
    first.append(1)
    assert second == [] and first is not second
    assert ex.poll_events() == []
    ex.subscribe_trades("ETH/USDT")
    hooks.feed_frames([trade(500, "ETH")])
    assert [e["symbol"] for e in ex.poll_events()] == ["ETH/USDT"]
