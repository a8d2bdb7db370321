"""The call frame: binding, owner thread, borrows, notes, faults, release."""
import sys
import threading
import time

import pytest

import _ririru_revoroze as rr
from conftest import HAS_NOTES, notes, run_in_thread

BINDING_CASES = [
    (lambda ex: ex.place_order(), "Exchange.place_order() missing 1 required positional argument: 'request'"),
    (lambda ex: ex.ticker("A/B", "x"), "Exchange.ticker() takes 1 positional arguments but 2 were given"),
    (lambda ex: rr.Exchange.paper(), "Exchange.paper() missing 1 required positional argument: 'balances'"),
    (lambda ex: ex.klines(),
     "Exchange.klines() missing 3 required positional arguments: 'market', 'interval', and 'limit'"),
    (lambda ex: ex.cancel_order(),
     "Exchange.cancel_order() missing 2 required positional arguments: 'market' and 'order_id'"),
    (lambda ex: ex.ticker(symbol="A/B"), "Exchange.ticker() got an unexpected keyword argument 'symbol'"),
    (lambda ex: ex.ticker("A/B", market="A/B"), "Exchange.ticker() got multiple values for argument 'market'"),
    (lambda ex: ex.open_orders("A/B", "x"),
     "Exchange.open_orders() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda ex: rr.Exchange.paper({}, 1, 2, 3, 4),
     "Exchange.paper() takes from 1 to 4 positional arguments but 5 were given"),
    (lambda ex: rr.Credentials(),
     "Credentials.__new__() missing 2 required positional arguments: 'api_key' and 'api_secret'"),
    (lambda ex: rr.Credentials("k", "s", api_key="k"),
     "Credentials.__new__() got multiple values for argument 'api_key'"),
    (lambda ex: rr.OrderRequest.market_buy("A/B", 1, 2),
     "OrderRequest.market_buy() takes 2 positional arguments but 3 were given"),
    (lambda ex: rr.OrderRequest.market_buy("A/B", 1).with_stp(),
     "OrderRequest.with_stp() missing 1 required positional argument: 'stp'"),
    (lambda ex: rr.Exchange.replay_trades("A/B", [], {}, tape=[]),
     "Exchange.replay_trades() got multiple values for argument 'tape'"),
]


@pytest.mark.parametrize("call,text", BINDING_CASES)
def test_binding_texts(paper, call, text):
    with pytest.raises(TypeError) as e:
        call(paper)
    assert str(e.value) == text


def test_keyword_arguments_bind_by_name(paper):
    assert paper.ticker(market="BTC/USDT")["last"] == 100.0
    ex = rr.Exchange.replay_trades(balances={}, tape=(1.5,), market="x/y", slippage_bps=2)
    assert ex.poll_events()[0]["price"] == 1.5


def test_methods_without_parameters_refuse_arguments(paper):
    for call in (lambda: paper.name(1), lambda: paper.balances(x=1), lambda: paper.poll_events(None)):
        with pytest.raises(TypeError) as e:
            call()
        assert "takes no" in str(e.value)


def test_foreign_thread_call_is_a_fault(paper, fault_exception):
    assert fault_exception.__bases__ == (BaseException,)
    assert fault_exception.__name__ == "FaultException"
    for call in (lambda: paper.name(), lambda: paper.balances(), lambda: paper.ticker("BTC/USDT")):
        with pytest.raises(fault_exception) as e:
            try:
                run_in_thread(call)
            except Exception:  # noqa: BLE001 - must not catch it
                pytest.fail("FaultException was caught as an Exception")
        text = str(e.value)
        assert "_ririru_revoroze::PyExchange is unsendable, but sent to another thread" in text
        lines = text.split("\n")
        assert len(lines) == 3 and lines[1] != lines[2]
    # The object goes on working on its owner thread.
    assert paper.name() == "paper"
    assert paper.ticker("BTC/USDT")["last"] == 100.0


def test_binding_is_checked_before_the_thread(paper):
    with pytest.raises(TypeError):
        run_in_thread(lambda: paper.ticker())


def test_value_classes_work_on_any_thread():
    req, cred = run_in_thread(lambda: (rr.OrderRequest.market_buy("BTC/USDT", 1), rr.Credentials("k", "s")))
    assert "BTC/USDT" in repr(req.with_client_order_id("x"))
    ex = rr.Exchange.paper({"USDT": 1000})
    ex.set_price("BTC/USDT", 10)
    assert ex.place_order(req)["status"] == "filled"
    run_in_thread(lambda: repr(req))
    del cred
    run_in_thread(lambda: req.reduce_only())


class Reenter:
    """A number whose conversion calls back into the same object."""

    def __init__(self, call, escape=False):
        self.call, self.escape, self.seen = call, escape, None

    def __float__(self):
        try:
            self.call()
        except RuntimeError as e:
            self.seen = e
            if self.escape:
                raise
        return 100.0


def test_reentrant_call_finds_the_borrow(paper):
    price = Reenter(lambda: paper.balances())
    assert paper.set_price("ETH/USDT", price) is None
    assert str(price.seen) == "Already borrowed"
    assert paper.ticker("ETH/USDT")["last"] == 100.0

    price = Reenter(lambda: paper.name())
    paper.set_price("ETH/USDT", price)
    assert str(price.seen) == "Already mutably borrowed"


def test_escaping_reentrance_fails_the_outer_call_and_releases(paper):
    with pytest.raises(RuntimeError) as e:
        paper.set_price("ETH/USDT", Reenter(lambda: paper.balances(), escape=True))
    assert str(e.value) == "Already borrowed"
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'price'"]
    assert paper.balances() == {"BTC": 1.0, "USDT": 1000.0}


def test_wrong_request_type_releases_the_borrow(paper):
    with pytest.raises(TypeError) as e:
        paper.place_order({"market": "BTC/USDT"})
    assert str(e.value) == "'dict' object is not an instance of 'OrderRequest'"
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'request'"]
    assert paper.place_order(rr.OrderRequest.market_sell("BTC/USDT", 1))["status"] == "filled"


def test_argument_note_and_no_note_after_reading():
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_sell("BTC/USDT", True)
    assert str(e.value) == "expected a number, not a bool"
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'quantity'"]
    else:
        assert notes(e.value) == []  # no notes before 3.11: left out
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_sell("BTCUSDT", 1)
    assert notes(e.value) == []


def test_note_keeps_the_original_exception():
    class Bad:
        def __index__(self):
            raise KeyError("mine")

    ex = rr.Exchange.paper({})
    with pytest.raises(KeyError) as e:
        ex.klines("BTC/USDT", "1m", Bad())
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'limit'"]


def test_exchange_error_becomes_value_error(paper):
    with pytest.raises(ValueError) as e:
        paper.cancel_order("BTC/USDT", "paper-99")
    assert str(e.value) == "not found: no open paper order paper-99"
    assert e.value.args == ("not found: no open paper order paper-99",)
    assert notes(e.value) == []


# ---- with the stand-in venues of the test-hook module ------------------------


def test_faults_become_fault_exception(hooks):
    ex = hooks.fake_exchange()
    base = rr.OrderRequest.market_buy("BTC/USDT", 1)
    for cid, text in [("fault", "broken invariant in the venue"), ("std", "logic error in the venue"),
                      ("other", "an internal fault occurred")]:
        req = hooks.OrderRequest.market_buy("BTC/USDT", 1).with_client_order_id(cid)
        with pytest.raises(hooks.FaultException) as e:
            ex.place_order(req)
        assert str(e.value) == text
    # The object survives, with its borrow released.
    assert ex.place_order(hooks.OrderRequest.market_buy("BTC/USDT", 1))["id"] == "fake-1"
    with pytest.raises(TypeError):  # another copy's class is not this one's
        ex.place_order(base)
    with pytest.raises(hooks.FaultException) as e:
        hooks.raise_fault(0)
    assert str(e.value) == "an internal fault occurred"
    with pytest.raises(hooks.FaultException) as e:
        hooks.raise_fault(1)
    assert str(e.value) == "system clock is before the Unix epoch"


def test_venue_error_text(hooks):
    ex = hooks.fake_exchange()
    req = hooks.OrderRequest.market_buy("BTC/USDT", 1).with_client_order_id("reject")
    with pytest.raises(ValueError) as e:
        ex.place_order(req)
    assert str(e.value) == "order rejected by exchange (code -2010): rejected"


def test_live_backend_releases_the_interpreter_lock(hooks):
    ex = hooks.fake_exchange(300)
    state = {"active": False, "gap": 0.0}
    stop = threading.Event()

    def spin():
        last = time.perf_counter()
        while not stop.is_set():
            now = time.perf_counter()
            if state["active"]:
                state["gap"] = max(state["gap"], now - last)
            last = now

    t = threading.Thread(target=spin)
    t.start()
    try:
        state["active"] = True
        time.sleep(0.02)
        assert ex.ticker("BTC/USDT")["symbol"] == "BTC/USDT"
        state["active"] = False
    finally:
        stop.set()
        t.join()
    # Holding the lock through the 300 ms wait would stall the other thread
    # for all of it.
    assert state["gap"] < 0.15


def test_release_on_a_foreign_thread_drops_the_payload(hooks):
    unraisable = []
    old = sys.unraisablehook
    sys.unraisablehook = unraisable.append
    try:
        count, _ = hooks.drops()
        ex = run_in_thread(lambda: hooks.fake_exchange())
        del ex
        count2, where = hooks.drops()
        assert count2 == count + 1
        assert where == threading.get_ident()

        holder = [hooks.fake_exchange()]
        run_in_thread(holder.clear)
        count3, where = hooks.drops()
        assert count3 == count2 + 1 and where != threading.get_ident()
    finally:
        sys.unraisablehook = old
    assert unraisable == []


def test_release_on_the_owner_thread_drops_the_payload(hooks):
    count, _ = hooks.drops()
    ex = hooks.fake_exchange()
    assert ex.name() == "fakevenue"
    del ex
    assert hooks.drops() == (count + 1, threading.get_ident())
