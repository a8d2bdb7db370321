"""No Python argument can crash the interpreter: every call returns or raises
one of the exception classes the API uses (or the caller's own exception)."""
import decimal
import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _ririru_revoroze as rr


class Boom(Exception):
    """Raised by the hostile objects below; must come back unchanged."""


# The call under test, so that hostile objects can re-enter it.
CURRENT = {"reenter": None}


def reenter():
    fn = CURRENT["reenter"]
    if fn is not None:
        fn()


class Hostile:
    def __init__(self, mode, value=1.0):
        self.mode, self.value = mode, value

    def _act(self):
        if self.mode == "raise":
            raise Boom("hostile")
        if self.mode == "reenter":
            reenter()
        if self.mode == "reenter-swallow":
            try:
                reenter()
            except (RuntimeError, TypeError, ValueError, OverflowError, Boom):
                pass
        return self.value

    def __float__(self):
        return float(self._act())

    def __index__(self):
        self._act()
        return int(self.value) if isinstance(self.value, int) else 3

    def __str__(self):
        self._act()
        return "1.5"

    def __bool__(self):
        self._act()
        return True

    def __len__(self):
        self._act()
        return 1

    def __getitem__(self, i):
        self._act()
        if i > 2:
            raise IndexError
        return 1.0


class FloatOnly:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class OddStr(str):
    def __str__(self):
        raise Boom("str")

    def __eq__(self, other):
        raise Boom("eq")

    __hash__ = str.__hash__


class HostileDecimal(decimal.Decimal):
    def __float__(self):
        raise Boom("float")


class MutatingValue:
    def __init__(self, target):
        self.target = target

    def __float__(self):
        self.target.clear()
        self.target["new"] = 1.0
        reenter()
        return 2.0


def mutating_dict(extra):
    d = {"USDT": 1.0}
    d["B"] = MutatingValue(d)
    d.update(extra)
    return d


def generator():
    yield 1.0
    raise Boom("gen")


scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.sampled_from([2**31, 2**32, 2**63, -(2**63) - 1, 2**64, 2**96, -(2**96), 2**127, -(2**127), 2**128,
                     2**1000, -(2**5000)]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([math.nan, math.inf, -math.inf, 1e308, 5e-324, -0.0, 7.9e28, 8e28]),
    st.text(alphabet=st.characters(), max_size=12),
    st.sampled_from(["BTC/USDT", "btc/usdt", "a/b/c", "/", "", "\ud800/x", "GTC", "ioc", "expire_both", "buy",
                     "sell", "cross", "isolated", "1e-3", "1E+2", "0.10", "NaN", "-0", "1e99999"]),
    st.binary(max_size=6),
    st.decimals(allow_nan=True, allow_infinity=True),
    st.sampled_from([decimal.Decimal("sNaN"), decimal.Decimal("1e-40"), decimal.Decimal("1e40")]),
    st.builds(OddStr, st.sampled_from(["BTC/USDT", "x", "1.5"])),
    st.builds(HostileDecimal, st.sampled_from(["1", "NaN"])),
    st.builds(Hostile, st.sampled_from(["raise", "reenter", "reenter-swallow", "plain"]),
              st.sampled_from([1.0, math.nan, 2**70, -1, 10**30])),
    st.builds(FloatOnly, st.floats()),
    st.sampled_from([object(), type, len, rr.Exchange, ...]),
)


def containers(children):
    return st.one_of(
        st.lists(children, max_size=4),
        st.lists(children, max_size=4).map(tuple),
        st.dictionaries(st.one_of(st.text(max_size=4), st.integers()), children, max_size=4),
        st.tuples(st.text(max_size=3), children).map(lambda kv: {OddStr(kv[0]): kv[1]}),
        st.sets(st.integers(), max_size=3),
        st.dictionaries(st.text(max_size=3), children, max_size=2).map(mutating_dict),
        st.just(generator()),
    )


values = st.recursive(scalars, containers, max_leaves=8)


def order_requests():
    return st.sampled_from([
        rr.OrderRequest.market_buy("BTC/USDT", 1),
        rr.OrderRequest.limit_sell("BTC/USDT", "0.5", 100),
        rr.OrderRequest.market_buy("BTC/USDT", 1).with_stop_price(1),
        rr.OrderRequest.limit_buy("BTC/USDT", "1e-28", "79228162514264337593543950335"),
        rr.OrderRequest.limit_buy("BTC/USDT", -1, 0),
    ])


def args_for(nparams):
    arg = st.one_of(values, order_requests(), st.just(rr.Credentials("k", "s")))
    return st.lists(arg, max_size=nparams + 1)


ALLOWED = (TypeError, ValueError, OverflowError, RuntimeError, Boom)


def make_paper():
    ex = rr.Exchange.paper({"USDT": 1e6, "BTC": 10}, taker_bps=5, slippage_bps=1)
    ex.set_price("BTC/USDT", 100)
    return ex


EXCHANGE_METHODS = {
    "name": 0, "set_price": 2, "place_order": 1, "cancel_order": 2, "ticker": 1, "balances": 0,
    "subscribe_trades": 1, "subscribe_book": 1, "subscribe_ticker": 1, "klines": 3, "order_book": 2,
    "query_order": 2, "open_orders": 1, "poll_events": 0,
}
PARAM_NAMES = ["market", "price", "request", "order_id", "interval", "limit", "depth", "balances", "tape",
               "maker_bps", "taker_bps", "slippage_bps", "quantity", "stop_price", "tif", "id", "stp", "api_key",
               "api_secret", "passphrase", "private_key", "bogus"]
kwargs_strategy = st.dictionaries(st.sampled_from(PARAM_NAMES), values, max_size=3)


def check(call, reentry=None):
    CURRENT["reenter"] = reentry
    try:
        result = call()
    except ALLOWED:
        return
    finally:
        CURRENT["reenter"] = None
    assert result is None or isinstance(result, (dict, list, str, rr.OrderRequest, rr.Credentials, rr.Exchange))


FUZZ = settings(max_examples=300, deadline=None, suppress_health_check=list(HealthCheck))


@FUZZ
@given(method=st.sampled_from(sorted(EXCHANGE_METHODS)), replay=st.booleans(), data=st.data())
def test_exchange_methods(method, replay, data):
    ex = rr.Exchange.replay_trades("BTC/USDT", [100, 101], {"USDT": 1e6}) if replay else make_paper()
    args = data.draw(args_for(EXCHANGE_METHODS[method]))
    kwargs = data.draw(kwargs_strategy)
    fn = getattr(ex, method)
    check(lambda: fn(*args, **kwargs), reentry=lambda: (ex.balances(), ex.name()))
    # The object is still whole and usable afterwards.
    assert ex.name() in ("paper", "replay")
    ex.poll_events()
    assert isinstance(ex.balances(), dict)


@FUZZ
@given(ctor=st.sampled_from(["paper", "replay_trades"]), data=st.data())
def test_constructors(ctor, data):
    n = 4 if ctor == "paper" else 6
    args = data.draw(args_for(n))
    kwargs = data.draw(kwargs_strategy)
    fn = getattr(rr.Exchange, ctor)
    check(lambda: fn(*args, **kwargs))


@FUZZ
@given(method=st.sampled_from(["market_buy", "market_sell", "limit_buy", "limit_sell", "with_stop_price",
                               "with_time_in_force", "with_client_order_id", "reduce_only", "post_only",
                               "with_stp", "__repr__", "credentials"]),
       data=st.data())
def test_value_classes(method, data):
    base = rr.OrderRequest.limit_buy("BTC/USDT", 1, 2)
    args = data.draw(args_for(4))
    kwargs = data.draw(kwargs_strategy)
    if method == "credentials":
        fn = rr.Credentials
    elif method.startswith(("market", "limit")):
        fn = getattr(rr.OrderRequest, method)
    else:
        fn = getattr(base, method)
    check(lambda: fn(*args, **kwargs), reentry=lambda: (repr(base), base.reduce_only()))
    repr(base)


SUB_METHODS = [
    (0, "positions", 1), (0, "set_leverage", 2), (0, "set_margin_mode", 2), (0, "close_position", 1),
    (1, "amend_order", 4), (1, "place_batch", 1), (1, "cancel_batch", 2), (1, "place_oco", 6),
    (2, "subscribe_user_data", 0), (2, "keepalive_user_data", 0), (2, "poll_events", 0),
    (3, "place_order_ws", 1), (3, "cancel_order_ws", 2),
]


@FUZZ
@given(which=st.sampled_from(SUB_METHODS), data=st.data())
def test_live_clients(hooks, which, data):
    kind, method, n = which
    client = hooks.fake_client(kind)
    args = data.draw(args_for(n))
    kwargs = data.draw(kwargs_strategy)
    fn = getattr(client, method)
    check(lambda: fn(*args, **kwargs), reentry=lambda: fn())
