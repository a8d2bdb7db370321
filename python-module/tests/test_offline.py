"""The offline constructors and the Exchange methods on paper and replay accounts."""
import math

import pytest

import _ririru_revoroze as rr
from conftest import HAS_NOTES, notes

ORDER_KEYS = ["id", "client_order_id", "symbol", "side", "status", "quantity", "filled_quantity", "price",
              "average_price"]


def test_paper_balances_verbatim():
    assert rr.Exchange.paper({}).balances() == {}
    ex = rr.Exchange.paper({"btc": 1, "BTC": 2, "ZERO": 0, "NEG0": -0.0, "": 1.5})
    assert ex.balances() == {"btc": 1.0, "BTC": 2.0, "ZERO": 0.0, "NEG0": 0.0, "": 1.5}
    assert ex.name() == "paper"


@pytest.mark.parametrize("make", [
    lambda balances: rr.Exchange.paper(balances),
    lambda balances: rr.Exchange.replay_trades("BTC/USDT", [100], balances),
])
@pytest.mark.parametrize("balances,text", [
    ({"USDT": -1}, "balance of USDT must not be negative, got -1"),
    ({"BTC": 1, "USDT": -0.0001}, "balance of USDT must not be negative, got -0.0001"),
])
def test_a_negative_starting_balance_is_refused(make, balances, text):
    with pytest.raises(ValueError) as e:
        make(balances)
    assert str(e.value) == text


@pytest.mark.parametrize("make", [
    lambda: rr.Exchange.paper({"USDT": 1000}),
    lambda: rr.Exchange.replay_trades("ETH/USDT", [100], {"USDT": 1000}),
])
def test_an_order_id_under_another_market_is_not_found(make):
    ex = make()
    if ex.name() == "paper":
        ex.set_price("ETH/USDT", 100)
    else:
        ex.poll_events()
    eth = ex.place_order(rr.OrderRequest.limit_buy("ETH/USDT", 1, 90))
    with pytest.raises(ValueError) as e:
        ex.cancel_order("BTC/USDT", eth["id"])
    assert str(e.value) == f"not found: no open paper order {eth['id']}"
    with pytest.raises(ValueError) as e:
        ex.query_order("BTC/USDT", eth["id"])
    assert str(e.value) == f"not found: no paper order {eth['id']}"
    assert ex.query_order("ETH/USDT", eth["id"])["status"] == "new"
    assert ex.balances() == {"USDT": 910.0}
    ex.cancel_order("ETH/USDT", eth["id"])
    assert ex.balances() == {"USDT": 1000.0}


@pytest.mark.parametrize("kwargs,text", [
    ({"maker_bps": math.nan}, "NaN is not a finite number"),
    ({"taker_bps": math.inf}, "inf is not a finite number"),
    ({"slippage_bps": -1e30}, "-1" + "0" * 30 + " is not a finite number"),
    ({"balances": {"USDT": math.inf}}, "inf is not a finite number"),
])
def test_paper_value_refusals(kwargs, text):
    args = {"balances": {}}
    args.update(kwargs)
    with pytest.raises(ValueError) as e:
        rr.Exchange.paper(**args)
    assert str(e.value) == text
    assert notes(e.value) == []


def test_paper_fill_with_fees_and_events():
    ex = rr.Exchange.paper({"USDT": 1000}, maker_bps=3, taker_bps=10)
    ex.set_price("btc/usdt", 100)
    order = ex.place_order(rr.OrderRequest.market_buy("BTC/USDT", 2))
    assert list(order) == ORDER_KEYS
    assert order == {"id": "paper-1", "client_order_id": None, "symbol": "BTC/USDT", "side": "buy",
                     "status": "filled", "quantity": 2.0, "filled_quantity": 2.0, "price": None,
                     "average_price": 100.0}
    assert ex.balances() == {"BTC": 2.0, "USDT": 799.8}
    events = ex.poll_events()
    assert events == [{"type": "order_update", "order": order},
                      {"type": "balance_update", "balances": {"BTC": 2.0, "USDT": 799.8}}]
    assert ex.poll_events() == []


def test_paper_slippage():
    ex = rr.Exchange.paper({"USDT": 1000, "BTC": 1}, slippage_bps=50)
    ex.set_price("BTC/USDT", 100)
    assert ex.place_order(rr.OrderRequest.market_buy("BTC/USDT", 1))["average_price"] == 100.5
    assert ex.place_order(rr.OrderRequest.market_sell("BTC/USDT", 1))["average_price"] == 99.5


def test_resting_order_cancel_and_query():
    ex = rr.Exchange.paper({"USDT": 1000})
    ex.set_price("BTC/USDT", 100)
    o = ex.place_order(rr.OrderRequest.limit_buy("BTC/USDT", "0.10", 99).with_client_order_id("mine"))
    assert (o["status"], o["quantity"], o["price"], o["client_order_id"]) == ("new", 0.1, 99.0, "mine")
    assert ex.open_orders() == [o] == ex.open_orders(None) == ex.open_orders("btc/usdt")
    assert ex.open_orders(market="ETH/USDT") == []
    with pytest.raises(ValueError) as e:
        ex.open_orders("BTCUSDT")
    assert str(e.value) == "market must be 'BASE/QUOTE', got \"BTCUSDT\""
    assert ex.cancel_order("BTC/USDT", o["id"]) is None
    assert ex.query_order("BTC/USDT", o["id"])["status"] == "canceled"
    assert ex.balances() == {"USDT": 1000.0}
    with pytest.raises(ValueError) as e:
        ex.cancel_order("BTC/USDT", o["id"])
    assert str(e.value) == "not found: no open paper order paper-1"
    with pytest.raises(ValueError) as e:
        ex.query_order("BTC/USDT", "nope")
    assert str(e.value) == "not found: no paper order nope"


@pytest.mark.parametrize("tif", ["IOC", "FOK"])
def test_paper_immediate_limit_that_cannot_fill_now_expires(tif):
    ex = rr.Exchange.paper({"USDT": 1000})
    ex.set_price("BTC/USDT", 100)
    o = ex.place_order(rr.OrderRequest.limit_buy("BTC/USDT", 1, 99).with_time_in_force(tif))
    assert (o["status"], o["filled_quantity"]) == ("expired", 0.0)
    assert ex.open_orders() == []
    assert ex.balances() == {"USDT": 1000.0}
    assert ex.poll_events() == [{"type": "order_update", "order": o}]
    assert ex.place_order(rr.OrderRequest.limit_buy("BTC/USDT", 1, 100).with_time_in_force(tif))["status"] == "filled"


def test_paper_refusals_reach_python_as_value_errors():
    ex = rr.Exchange.paper({"USDT": 10})
    with pytest.raises(ValueError) as e:
        ex.ticker("BTC/USDT")
    assert str(e.value) == "not found: no paper price set for BTC/USDT"
    with pytest.raises(ValueError) as e:
        ex.order_book("BTC/USDT", 5)
    assert str(e.value) == ("exchange error (code unsupported): paper exchange has no depth feed; "
                            "pair it with a live or replay feed")
    with pytest.raises(ValueError) as e:
        ex.klines("BTC/USDT", "1m", 0)
    assert "paper exchange has no historical data" in str(e.value)
    ex.set_price("BTC/USDT", 100)
    with pytest.raises(ValueError) as e:
        ex.place_order(rr.OrderRequest.market_buy("BTC/USDT", 1))
    assert str(e.value) == "insufficient balance"
    with pytest.raises(ValueError) as e:
        ex.place_order(rr.OrderRequest.market_buy("BTC/USDT", 1).post_only())
    assert "post_only" in str(e.value)


def test_subscriptions_do_nothing():
    ex = rr.Exchange.paper({})
    assert ex.subscribe_trades("BTC/USDT") is None
    assert ex.subscribe_book(market="BTC/USDT") is None
    assert ex.subscribe_ticker("BTC/USDT") is None
    assert ex.poll_events() == []
    with pytest.raises(ValueError) as e:
        ex.subscribe_trades("BTCUSDT")
    assert str(e.value) == "market must be 'BASE/QUOTE', got \"BTCUSDT\""


def test_set_price():
    ex = rr.Exchange.paper({})
    assert ex.set_price("ETH/USDT", 2500) is None
    assert ex.ticker("ETH/USDT") == {"symbol": "ETH/USDT", "last": 2500.0, "bid": 2500.0, "ask": 2500.0,
                                     "volume": 0.0, "timestamp": 0}
    with pytest.raises(ValueError) as e:
        ex.set_price("ETHUSDT", 1)
    assert str(e.value) == "market must be 'BASE/QUOTE', got \"ETHUSDT\""
    with pytest.raises(ValueError) as e:
        ex.set_price("ETH/USDT", math.nan)
    assert str(e.value) == "NaN is not a finite number"
    with pytest.raises(TypeError) as e:
        ex.set_price(None, 1)
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'market'"]


def test_set_price_refused_on_replay_before_anything_else():
    ex = rr.Exchange.replay_trades("BTC/USDT", [], {})
    for args in [("BTC/USDT", 1), ("BTCUSDT", math.nan)]:
        with pytest.raises(ValueError) as e:
            ex.set_price(*args)
        assert str(e.value) == "set_price is only supported on a paper exchange"
    with pytest.raises(TypeError):  # types are still read first
        ex.set_price("BTC/USDT", "x")


def test_replay_tape_events_and_fills_in_order():
    ex = rr.Exchange.replay_trades("btc/usdt", [100, 101.5, 99], {"USDT": 1000})
    assert ex.name() == "replay"
    with pytest.raises(ValueError) as e:
        ex.place_order(rr.OrderRequest.market_buy("BTC/USDT", 1))
    assert str(e.value) == "not found: no paper price set for BTC/USDT"
    first = ex.poll_events()
    assert first == [{"type": "trade", "symbol": "BTC/USDT", "price": 100.0, "quantity": 1.0, "side": "buy",
                      "timestamp": 0}]
    assert ex.ticker("BTC/USDT")["last"] == 100.0
    order = ex.place_order(rr.OrderRequest.market_buy("BTC/USDT", 2))
    assert order["average_price"] == 100.0
    second = ex.poll_events()
    assert [e["type"] for e in second] == ["trade", "order_update", "balance_update"]
    assert (second[0]["price"], second[0]["timestamp"]) == (101.5, 1)
    assert second[1]["order"] == order
    assert second[2]["balances"] == {"BTC": 2.0, "USDT": 800.0}
    assert ex.poll_events()[0]["price"] == 99.0
    assert ex.poll_events() == []
    with pytest.raises(ValueError) as e:
        ex.order_book("BTC/USDT", 1)
    assert "paper exchange has no depth feed" in str(e.value)


def test_replay_refusal_order():
    with pytest.raises(ValueError) as e:
        rr.Exchange.replay_trades("BTCUSDT", [1.0], {"USDT": 1})
    assert str(e.value) == "market must be 'BASE/QUOTE', got \"BTCUSDT\""
    with pytest.raises(ValueError) as e:  # market before fees
        rr.Exchange.replay_trades("BTCUSDT", [1.0], {}, maker_bps=math.nan)
    assert "market must be" in str(e.value)
    with pytest.raises(ValueError) as e:  # fees before balances before tape
        rr.Exchange.replay_trades("A/B", [math.nan], {"X": math.inf}, taker_bps=-math.inf)
    assert str(e.value) == "-inf is not a finite number"
    with pytest.raises(ValueError) as e:
        rr.Exchange.replay_trades("A/B", [math.nan], {"X": math.inf})
    assert str(e.value) == "inf is not a finite number"
    with pytest.raises(ValueError) as e:
        rr.Exchange.replay_trades("A/B", [1, 2, math.nan], {})
    assert str(e.value) == "NaN is not a finite number"
    with pytest.raises(TypeError):  # type failures come before any value failure
        rr.Exchange.replay_trades("BTCUSDT", [1.0], {}, slippage_bps=None)
    assert rr.Exchange.replay_trades("A/B", [], {}).poll_events() == []


# ---- prices at or below zero ----------------------------------------------------


@pytest.mark.parametrize("price,shown", [
    (0, "0"), (-5, "-5"), (-0.0, "-0"), (-1e-30, "-0." + "0" * 29 + "1"),
    (1e-30, "0." + "0" * 29 + "1"),  # zero once it is a decimal
    (1e-28, None),
])
def test_marks_at_or_below_zero_are_refused(price, shown):
    ex = rr.Exchange.paper({"BTC": 1, "USDT": 0}, taker_bps=-10)
    ex.set_price("BTC/USDT", 100)
    if shown is None:  # the smallest positive decimal is still a price
        ex.set_price("BTC/USDT", price)
        assert ex.ticker("BTC/USDT")["last"] == price
        return
    with pytest.raises(ValueError) as e:
        ex.set_price("BTC/USDT", price)
    assert str(e.value) == f"price must be positive, got {shown}"
    assert ex.ticker("BTC/USDT")["last"] == 100.0
    with pytest.raises(ValueError) as e:
        rr.Exchange.replay_trades("BTC/USDT", [100, price, 99], {})
    assert str(e.value) == f"tape prices must be positive, got {shown}"


@pytest.mark.parametrize("make", [
    lambda **kw: rr.Exchange.paper({"BTC": 1, "USDT": 1000}, **kw),
    lambda **kw: rr.Exchange.replay_trades("BTC/USDT", [100], {"BTC": 1, "USDT": 1000}, **kw),
])
@pytest.mark.parametrize("slippage,order", [
    (20000, rr.OrderRequest.market_sell("BTC/USDT", 1)),
    (10000, rr.OrderRequest.market_sell("BTC/USDT", 1)),
    (-10000, rr.OrderRequest.market_buy("BTC/USDT", 1)),
])
def test_fills_at_or_below_zero_are_refused(make, slippage, order):
    ex = make(slippage_bps=slippage)
    if ex.name() == "paper":
        ex.set_price("BTC/USDT", 100)
    else:
        ex.poll_events()
    with pytest.raises(ValueError) as e:
        ex.place_order(order)
    assert str(e.value) == "invalid order: paper fill price must be positive"
    assert ex.balances() == {"BTC": 1.0, "USDT": 1000.0}
    assert ex.poll_events() == [] and ex.open_orders() == []
