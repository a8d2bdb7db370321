"""Credentials and OrderRequest."""
import gc

import pytest

import _ririru_revoroze as rr
from conftest import HAS_NOTES, notes, run_in_thread

BASE = ("OrderRequest(market=BTC/USDT, side=buy, type=limit, quantity=0.50, price=100, stop_price=None, "
        "time_in_force=GTC, client_order_id=None, reduce_only=false, post_only=false, stp=none)")


def test_limit_buy_repr_and_str():
    r = rr.OrderRequest.limit_buy("btc/usdt", "0.50", 100)
    assert repr(r) == BASE
    assert str(r) == BASE


@pytest.mark.parametrize("ctor,side,kind", [
    ("market_buy", "buy", "market"), ("market_sell", "sell", "market"),
])
def test_market_constructors(ctor, side, kind):
    r = getattr(rr.OrderRequest, ctor)(market="eth/usdt", quantity=2)
    assert repr(r) == (f"OrderRequest(market=ETH/USDT, side={side}, type={kind}, quantity=2, price=None, "
                       "stop_price=None, time_in_force=GTC, client_order_id=None, reduce_only=false, "
                       "post_only=false, stp=none)")


def test_builders_copy_and_chain():
    r = rr.OrderRequest.limit_buy("btc/usdt", "0.50", 100)
    c = r.with_client_order_id("abc")
    assert repr(c) == BASE.replace("client_order_id=None", 'client_order_id=Some("abc")')
    assert repr(r) == BASE
    q = r.with_client_order_id('a"b\\c')
    assert 'client_order_id=Some("a\\"b\\\\c")' in repr(q)
    assert 'client_order_id=Some("")' in repr(r.with_client_order_id(""))
    assert 'client_order_id=Some("y")' in repr(c.with_client_order_id("y"))

    chained = r.reduce_only().post_only().with_stp("expire_taker").with_time_in_force("ioc")
    assert repr(chained) == BASE.replace("GTC", "IOC").replace("reduce_only=false, post_only=false", "reduce_only=true, post_only=true").replace("stp=none", "stp=expire_taker")
    assert repr(chained.reduce_only()) == repr(chained)


def test_with_stop_price():
    m = rr.OrderRequest.market_sell("BTC/USDT", 1).with_stop_price("90.0")
    assert "type=stop_market, quantity=1, price=None, stop_price=90.0," in repr(m)
    lim = rr.OrderRequest.limit_sell("BTC/USDT", 1, 95).with_stop_price(96)
    assert "type=stop_limit, quantity=1, price=95, stop_price=96," in repr(lim)
    again = lim.with_stop_price(97.5)
    assert "type=stop_limit, quantity=1, price=95, stop_price=97.5," in repr(again)
    with pytest.raises(ValueError):
        lim.with_stop_price(True)


def test_constructor_argument_order():
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_sell("BTC/USDT", True)
    assert str(e.value) == "expected a number, not a bool"
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_sell("BTCUSDT", 1)
    assert str(e.value) == "market must be 'BASE/QUOTE', got \"BTCUSDT\""
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_sell("BTCUSDT", True)
    assert str(e.value) == "expected a number, not a bool"
    with pytest.raises(TypeError):
        rr.OrderRequest.limit_buy(5, "x", "y")
    # No value checks at construction.
    assert "quantity=-1, price=0" in repr(rr.OrderRequest.limit_sell("X/Y", -1, 0))


def test_value_semantics():
    a = rr.OrderRequest.market_buy("A/B", 1)
    b = rr.OrderRequest.market_buy("A/B", 1)
    assert a != b and a == a
    hash(a)
    with pytest.raises(AttributeError):
        a.quantity  # noqa: B018


SECRET_KEY = "AKIA-super-visible-key-123"
SECRET = "s3cr3t-do-not-print-\u00e9"


def test_credentials_never_show_secrets():
    c = rr.Credentials(SECRET_KEY, SECRET, passphrase="pass-phrase-xyz", private_key="-----BEGIN EC-----")
    for text in (repr(c), str(c)):
        assert text.startswith("<builtins.Credentials object at 0x")
        for secret in (SECRET_KEY, SECRET, "pass-phrase-xyz", "BEGIN EC"):
            assert secret not in text
    assert rr.Credentials("", "")
    assert rr.Credentials("k", "s", None, None)
    assert rr.Credentials(api_key="k", api_secret="s", private_key="pk")
    with pytest.raises(TypeError) as e:
        rr.Credentials(SECRET_KEY, 12345)
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert SECRET_KEY not in str(e.value)
    with pytest.raises(TypeError) as e:
        rr.Credentials(SECRET_KEY, None)
    assert str(e.value) == "'None' is not an instance of 'str'"
    for args in [(SECRET_KEY, SECRET, 5), (SECRET_KEY, SECRET, None, b"pem"), (SECRET_KEY, "abc-secret\ud800")]:
        with pytest.raises((TypeError, ValueError)) as e:
            rr.Credentials(*args)
        shown = str(e.value) + repr(e.value) + repr(e.value.args) + "".join(getattr(e.value, "__notes__", []))
        for secret in (SECRET_KEY, SECRET, "abc-secret"):
            assert secret not in shown


@pytest.mark.parametrize("param", ["api_key", "api_secret", "passphrase", "private_key"])
def test_a_login_field_that_is_not_text_is_refused_without_its_value(param):
    fields = {"api_key": "k", "api_secret": "s", param: "hunter2-\ud800-tail"}
    with pytest.raises(ValueError) as e:
        rr.Credentials(**fields)
    assert type(e.value) is ValueError  # not the interpreter's UnicodeEncodeError, which holds the text
    assert str(e.value) == f"{param} holds a character that cannot be encoded as UTF-8"
    if HAS_NOTES:
        assert notes(e.value) == [f"while processing '{param}'"]
    assert e.value.__context__ is None and e.value.__cause__ is None
    for shown in (str(e.value), repr(e.value), repr(e.value.args)):
        assert "hunter2" not in shown and "tail" not in shown


# Secrets of lengths that nothing else in a test run holds, so that their wipes
# can be told apart in the hook module's log of (length held, buffer zeroed).
LONG_SECRETS = ("K" * 1201, "S" * 1237, "P" * 1249, "V" * 1259)
LONG_LENGTHS = sorted(len(s) for s in LONG_SECRETS)


def wiped_lengths(log):
    assert all(zeroed for _, zeroed in log), log
    return sorted(n for n, _ in log if n in LONG_LENGTHS)


def test_credentials_release_on_any_thread(hooks):
    box = [run_in_thread(lambda: hooks.Credentials(*LONG_SECRETS))]
    assert run_in_thread(lambda: repr(box[0])).startswith("<builtins.Credentials object at 0x")
    hooks.wipe_log()
    assert run_in_thread(box.clear) is None  # the last reference goes on a third thread
    assert wiped_lengths(hooks.wipe_log()) == LONG_LENGTHS


def test_released_credentials_are_wiped(hooks):
    c = hooks.Credentials(LONG_SECRETS[0], LONG_SECRETS[1])
    hooks.wipe_log()
    del c
    gc.collect()
    assert wiped_lengths(hooks.wipe_log()) == LONG_LENGTHS[:2]


def test_request_placed_many_times_and_from_threads():
    ex = rr.Exchange.paper({"USDT": 10000})
    ex.set_price("BTC/USDT", 100)
    req = rr.OrderRequest.market_buy("BTC/USDT", 1)
    before = repr(req)
    ids = [ex.place_order(req)["id"] for _ in range(3)]
    assert ids == ["paper-1", "paper-2", "paper-3"]
    req2 = run_in_thread(lambda: req.with_client_order_id("t"))
    assert ex.place_order(req2)["client_order_id"] == "t"
    assert repr(req) == before
