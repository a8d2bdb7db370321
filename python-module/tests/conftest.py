import sys
import threading

import pytest

import _ririru_revoroze as rr

HAS_NOTES = sys.version_info >= (3, 11)


def notes(exc):
    return getattr(exc, "__notes__", [])


def run_in_thread(fn):
    """Runs fn on a new thread and returns its result (or raises its exception)."""
    box = {}

    def target():
        try:
            box["value"] = fn()
        except BaseException as e:  # noqa: BLE001 - handed back to the caller
            box["error"] = e

    t = threading.Thread(target=target)
    t.start()
    t.join()
    if "error" in box:
        raise box["error"]
    return box.get("value")


@pytest.fixture
def paper():
    ex = rr.Exchange.paper({"USDT": 1000, "BTC": 1}, taker_bps=10)
    ex.set_price("BTC/USDT", 100)
    return ex


@pytest.fixture(scope="session")
def fault_exception():
    """The module's FaultException class, reached through a foreign-thread call."""
    ex = run_in_thread(lambda: rr.Exchange.paper({}))
    try:
        ex.name()
    except BaseException as e:  # noqa: BLE001
        return type(e)
    raise AssertionError("a foreign-thread call did not fail")


@pytest.fixture(scope="session")
def hooks():
    return pytest.importorskip(
        "_ririru_revoroze_testing",
        reason="test hooks not built (pip install -C cmake.define.RR_PY_TESTING=ON .)",
    )
