"""Real-shaped stream frames of every venue in the stream benchmark, through
the adapter's own stream path (subscribe, poll, events, dicts): each frame
gives exactly its one event. Venues that ask REST for a stream token (KuCoin)
or sign their subscriptions (Coinbase) take part like the others."""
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
    assert set(bench.VENUES) <= set(VENUES), "a benchmark venue this test leaves out"
    ex = hooks.feed_exchange(venue)
    for kind, make, expected in bench.VENUES[venue]:
        hooks.feed_frames([make(3)])
        events = ex.poll_events()
        assert len(events) == 1, (kind, events)
        assert events[0]["type"].startswith(expected), (kind, events)
        if expected == "trade":
            # 25000.21 from the frame, whether the venue sends it as text or number.
            assert events[0]["price"] == 25000.21, (kind, events)
        if kind == "book 20+20":
            assert events[0]["type"].count("BookLevel {") == 40, kind
