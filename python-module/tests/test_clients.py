"""The live sub-clients over stand-in venues: argument reading, parsing order and results."""
import math

import pytest

from conftest import HAS_NOTES, notes, run_in_thread

DERIVATIVES, ADVANCED, USER_DATA, WS = range(4)


def test_derivatives(hooks):
    d = hooks.fake_client(DERIVATIVES)
    pos = d.positions()
    assert pos == [{"symbol": "BTC/USDT", "side": "short", "quantity": 0.1, "entry_price": 100.0,
                    "mark_price": 101.0, "leverage": 5.0, "unrealized_pnl": -0.1, "margin_mode": "isolated"}]
    assert hooks.last_call() == "positions None"
    d.positions(None)
    assert hooks.last_call() == "positions None"
    d.positions("eth/usdt")
    assert hooks.last_call() == "positions ETH/USDT"
    assert d.set_leverage("BTC/USDT", 0) is None
    assert hooks.last_call() == "set_leverage BTC/USDT 0"
    with pytest.raises(OverflowError):
        d.set_leverage("BTC/USDT", -1)
    with pytest.raises(TypeError) as e:
        d.set_leverage("BTC/USDT", 2.5)
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'leverage'"]
    d.set_margin_mode("BTC/USDT", "isolated")
    assert hooks.last_call() == "set_margin_mode BTC/USDT isolated"
    with pytest.raises(ValueError) as e:
        d.set_margin_mode("BTC/USDT", "ISOLATED")
    assert str(e.value) == "margin_mode must be 'cross' or 'isolated', got \"ISOLATED\""
    with pytest.raises(ValueError) as e:
        d.set_margin_mode("BTCUSDT", "bad")
    assert str(e.value).startswith("market must be 'BASE/QUOTE'")
    with pytest.raises(ValueError) as e:
        d.close_position("BTC/USDT")
    assert str(e.value) == "not found: no open position for BTC/USDT"
    with pytest.raises(BaseException) as e:
        run_in_thread(lambda: d.positions())
    assert "_ririru_revoroze::PyDerivatives is unsendable, but sent to another thread" in str(e.value)
    assert type(e.value) is hooks.FaultException


def test_advanced_orders(hooks):
    a = hooks.fake_client(ADVANCED)
    assert a.amend_order("BTC/USDT", "42")["id"] == "fake-1"
    assert hooks.last_call() == "amend_order BTC/USDT 42 None None"
    a.amend_order("BTC/USDT", "42", new_quantity=0.5, new_price=None)
    assert hooks.last_call() == "amend_order BTC/USDT 42 None 0.5"
    with pytest.raises(ValueError) as e:  # the price is converted before the market is parsed
        a.amend_order("BTCUSDT", "1", math.nan)
    assert str(e.value) == "NaN is not a finite number"

    r = hooks.OrderRequest.market_buy("BTC/USDT", 1)
    legs = a.place_batch([r, r.post_only(), r])
    assert [("error" in leg) for leg in legs] == [False, True, False]
    assert legs[1] == {"error": "invalid order: leg refused"}
    assert a.place_batch(()) == []
    assert hooks.last_call() == "place_batch"
    with pytest.raises(TypeError) as e:
        a.place_batch([r, {"market": "x"}])
    assert str(e.value) == "'dict' object is not an instance of 'OrderRequest'"
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'requests'"]
    with pytest.raises(TypeError):
        a.place_batch("abc")

    assert a.cancel_batch("BTC/USDT", ["1", "2"]) is None
    assert hooks.last_call() == "cancel_batch BTC/USDT 1 2"
    with pytest.raises(TypeError) as e:
        a.cancel_batch("BTC/USDT", "12")
    assert str(e.value) == "a str cannot be read as a list"
    with pytest.raises(TypeError):
        a.cancel_batch("BTC/USDT", [1])

    legs = a.place_oco("btc/usdt", "sell", "0.5", 110, 90.5)
    assert len(legs) == 2
    assert "stop_limit_price: None" in hooks.last_call()
    a.place_oco("BTC/USDT", "buy", 1, 2, 3, stop_limit_price=None)
    a.place_oco("BTC/USDT", "buy", 1, 2, 3, "2.9")
    assert "stop_limit_price: Some(2.9)" in hooks.last_call()
    with pytest.raises(ValueError) as e:
        a.place_oco("BTC/USDT", "BUY", 1, 2, 3)
    assert str(e.value) == "side must be 'buy' or 'sell', got \"BUY\""
    with pytest.raises(ValueError) as e:
        a.place_oco("BTCUSDT", "BUY", 1, 2, 3)
    assert str(e.value).startswith("market must be")
    with pytest.raises(ValueError) as e:
        a.place_oco("BTCUSDT", "BUY", True, 2, 3)
    assert str(e.value) == "expected a number, not a bool"
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'quantity'"]


def test_user_data(hooks):
    u = hooks.fake_client(USER_DATA)
    assert u.subscribe_user_data() is None
    with pytest.raises(ValueError) as e:
        u.keepalive_user_data()
    assert str(e.value) == "invalid credentials: user-data stream requires credentials"
    assert len(u.poll_events()) == 11
    with pytest.raises(TypeError):
        u.poll_events(1)


def test_ws_execution(hooks):
    w = hooks.fake_client(WS)
    assert w.place_order_ws(hooks.OrderRequest.limit_buy("BTC/USDT", 1, 2))["status"] == "partially_filled"
    with pytest.raises(TypeError):
        w.place_order_ws({})
    assert w.cancel_order_ws("btc/usdt", "x") is None
    assert hooks.last_call() == "cancel_order_ws BTC/USDT x"
    with pytest.raises(ValueError):
        w.cancel_order_ws("BTCUSDT", "x")
