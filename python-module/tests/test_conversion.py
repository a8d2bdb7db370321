"""Argument readers and parsers."""
import decimal
import math
import unicodedata

import pytest

import _ririru_revoroze as rr
from conftest import HAS_NOTES, notes


def plain(x):
    """A float in plain positional notation with its shortest digits."""
    return format(decimal.Decimal(repr(x)), "f")


def quantity_of(value):
    text = repr(rr.OrderRequest.market_buy("A/B", value))
    return text.split("quantity=")[1].split(",")[0]


class DecimalSub(decimal.Decimal):
    pass


class FloatLike:
    def __float__(self):
        return 2.5


class IndexLike:
    def __index__(self):
        return 7


class RaisingIndex:
    def __index__(self):
        raise RuntimeError("no index")



@pytest.mark.parametrize("value,expected", [
    (1, "1"),
    (-(2**96 - 1), "-79228162514264337593543950335"),
    ("0.10", "0.10"),
    ("1e-3", "0.001"),
    ("1E+2", "100"),
    (0.1, "0.1"),
    (-2.5, "-2.5"),
    (decimal.Decimal("1.5"), "1.5"),
    (decimal.Decimal("1E+2"), "100"),
    (DecimalSub("0.25"), "0.25"),  # a subclass is read through its float form
    (FloatLike(), "2.5"),
    (IndexLike(), "7"),
])
def test_decimal_reader_accepts(value, expected):
    assert quantity_of(value) == expected


@pytest.mark.parametrize("value,text", [
    (True, "expected a number, not a bool"),
    (2**96, "79228162514264337593543950336 does not fit a decimal"),
    (-(2**127), "-170141183460469231731687303715884105728 does not fit a decimal"),
    (2**127, plain(float(2**127)) + " is not a finite number"),
    (2**200, plain(float(2**200)) + " is not a finite number"),
    ("1,5", '"1,5" is not a decimal number'),
    ("", '"" is not a decimal number'),
    ("a\"b", '"a\\"b" is not a decimal number'),
    (math.nan, "NaN is not a finite number"),
    (math.inf, "inf is not a finite number"),
    (-math.inf, "-inf is not a finite number"),
    (1e30, "1" + "0" * 30 + " is not a finite number"),
    (decimal.Decimal("NaN"), '"NaN" is not a finite decimal'),
    (decimal.Decimal("Infinity"), '"Infinity" is not a finite decimal'),
    (None, "expected a float, int, str or decimal.Decimal"),
    (RaisingIndex(), "expected a float, int, str or decimal.Decimal"),
    ([1], "expected a float, int, str or decimal.Decimal"),
    (2**20000, "expected a float, int, str or decimal.Decimal"),
], ids=lambda v: type(v).__name__)
def test_decimal_reader_refuses(value, text):
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_buy("A/B", value)
    assert str(e.value) == text
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'quantity'"]


def test_decimal_str_failure_is_passed_on():
    class Boom(decimal.Decimal):
        pass

    Boom.__module__ = "decimal"
    Boom.__qualname__ = "Decimal"

    def bad_str(self):
        raise LookupError("no text")

    Boom.__str__ = bad_str
    Boom.__float__ = bad_str
    with pytest.raises(LookupError):
        rr.OrderRequest.market_buy("A/B", Boom("1"))


@pytest.mark.parametrize("market,expected", [
    ("btc/usdt", "BTC/USDT"), ("a/b/c", "A/B/C"), ("é/x", "é/X"), ("Eth/usdC", "ETH/USDC"),
])
def test_market_accepted(market, expected):
    assert repr(rr.OrderRequest.market_buy(market, 1)).startswith(f"OrderRequest(market={expected}, ")


@pytest.mark.parametrize("market", ["BTC-USDT", "BTC/", "/USDT", "BTCUSDT", "", "/", "a\nb"])
def test_market_refused(market):
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_buy(market, 1)
    quoted = '"' + market.replace("\n", "\\n") + '"'
    assert str(e.value) == "market must be 'BASE/QUOTE', got " + quoted
    assert notes(e.value) == []


def test_market_parsed_after_every_argument():
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.limit_buy("BTCUSDT", 1, True)
    assert str(e.value) == "expected a number, not a bool"
    with pytest.raises(TypeError):
        rr.Exchange.paper({}).klines("BTCUSDT", "1m", 1.5)


@pytest.mark.parametrize("tif,shown", [("ioc", "IOC"), ("Fok", "FOK"), ("gtc", "GTC")])
def test_time_in_force(tif, shown):
    r = rr.OrderRequest.limit_buy("A/B", 1, 2).with_time_in_force(tif)
    assert f"time_in_force={shown}," in repr(r)


@pytest.mark.parametrize("tif,shown", [("gtd", '"GTD"'), ("day", '"DAY"'), ("ioc ", '"IOC "'), ("é", '"é"')])
def test_time_in_force_refused(tif, shown):
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.limit_buy("A/B", 1, 2).with_time_in_force(tif)
    assert str(e.value) == f"unknown time-in-force {shown}; expected GTC, IOC or FOK"


def test_stp():
    r = rr.OrderRequest.limit_buy("A/B", 1, 2)
    assert repr(r.with_stp("Expire_Both")).endswith("stp=expire_both)")
    assert repr(r.with_stp("NONE")).endswith("stp=none)")
    with pytest.raises(ValueError) as e:
        r.with_stp("Expire Maker")
    assert str(e.value) == ('unknown self-trade-prevention policy "expire maker"; '
                            "expected none, expire_maker, expire_taker or expire_both")


@pytest.mark.parametrize("limit", [0, 4294967295, True, IndexLike()])
def test_u32_accepted(limit):
    with pytest.raises(ValueError) as e:  # reaches the paper account, which refuses klines
        rr.Exchange.paper({}).klines("BTC/USDT", "1m", limit)
    assert str(e.value).startswith("exchange error (code unsupported): paper exchange has no historical data")


@pytest.mark.parametrize("limit,exc,text", [
    (-1, OverflowError, "number too small to fit in target type"),
    (4294967296, OverflowError, "number too large to fit in target type"),
    (-(2**63), OverflowError, "number too small to fit in target type"),
    (2**64, OverflowError, None),
    (-(2**64), OverflowError, None),
    (2.0, TypeError, None),
    ("5", TypeError, None),
    (None, TypeError, None),
])
def test_u32_refused(limit, exc, text):
    with pytest.raises(exc) as e:
        rr.Exchange.paper({}).klines("BTC/USDT", "1m", limit)
    if text:
        assert str(e.value) == text
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'limit'"]


@pytest.mark.parametrize("value,text", [
    (None, "'None' is not an instance of 'str'"),
    (5, "'int' object is not an instance of 'str'"),
    (b"BTC/USDT", "'bytes' object is not an instance of 'str'"),
])
def test_text_reader(value, text):
    with pytest.raises(TypeError) as e:
        rr.Exchange.paper({}).ticker(value)
    assert str(e.value) == text
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'market'"]


def test_text_reader_str_subclass_and_surrogate():
    class S(str):
        def __str__(self):
            raise AssertionError("content is read directly")

    ex = rr.Exchange.paper({})
    ex.set_price(S("btc/usdt"), 5)
    assert ex.ticker("BTC/USDT")["last"] == 5.0
    with pytest.raises(UnicodeEncodeError):
        ex.ticker("\ud800/USDT")


def test_sequence_reader():
    with pytest.raises(TypeError) as e:
        rr.Exchange.replay_trades("A/B", "100", {})
    assert str(e.value) == "a str cannot be read as a list"
    for tape, name in [({1: 2}, "dict"), ({1.0}, "set"), ((x for x in [1.0]), "generator"), (None, "NoneType")]:
        with pytest.raises(TypeError) as e:
            rr.Exchange.replay_trades("A/B", tape, {})
        assert str(e.value) == f"'{name}' object is not an instance of 'Sequence'"
        if HAS_NOTES:
            assert notes(e.value) == ["while processing 'tape'"]
    for tape in [(1.0, 2), range(1, 3), [1, 2.0]]:
        ex = rr.Exchange.replay_trades("A/B", tape, {})
        assert [ev["price"] for ev in ex.poll_events() + ex.poll_events()] == [1.0, 2.0]
    with pytest.raises(TypeError):
        rr.Exchange.replay_trades("A/B", [1.0, "2"], {})


def test_mapping_reader():
    with pytest.raises(TypeError) as e:
        rr.Exchange.paper([("USDT", 1)])
    assert str(e.value) == "'list' object is not an instance of 'dict'"
    with pytest.raises(TypeError) as e:
        rr.Exchange.paper({1: 2})
    assert str(e.value) == "'int' object is not an instance of 'str'"
    with pytest.raises(TypeError):
        rr.Exchange.paper({"USDT": "1"})

    class D(dict):
        pass

    assert rr.Exchange.paper(D(USDT=3)).balances() == {"USDT": 3.0}


def test_mapping_changed_while_read_is_refused():
    balances = {"A": 1.0}

    class Grow:
        def __float__(self):
            balances["C"] = 1.0
            return 2.0

    class Swap:
        def __float__(self):
            balances["A"] = 5.0
            return 2.0

    balances["B"] = Grow()
    with pytest.raises(RuntimeError) as e:
        rr.Exchange.paper(balances)
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'balances'"]
    balances = {"A": 1.0}
    balances["B"] = Swap()
    with pytest.raises(RuntimeError):
        rr.Exchange.paper(balances)

    class Shrink:
        def __float__(self):
            balances.clear()
            return 1.0

    balances = {"A": Shrink(), "B": 2.0}
    with pytest.raises(RuntimeError):
        rr.Exchange.paper(balances)


def test_float_reader():
    with pytest.raises(TypeError) as e:
        rr.Exchange.paper({}, maker_bps=None)
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'maker_bps'"]
    with pytest.raises(TypeError):
        rr.Exchange.paper({}, taker_bps="1")
    with pytest.raises(OverflowError):
        rr.Exchange.paper({}, taker_bps=2**2000)
    rr.Exchange.paper({}, 1, IndexLike(), FloatLike())


# ---- readers reached only through connect (hook module) ------------------------


def test_flag_reader(hooks):
    np = pytest.importorskip("numpy")
    assert hooks.connect_options(True, "spot", "cross", "one_way") == (True, "Spot", "Cross", "OneWay", 10000, 5000)
    # numpy's boolean scalar, whichever name its release gives it (bool_ before 2.0, bool since).
    for flag in (np.True_, np.False_, np.bool_(1)):
        assert hooks.connect_options(flag, "usdm_futures", "isolated", "hedge")[:4] == (
            bool(flag), "UsdMFutures", "Isolated", "Hedge")
    Bool = type("bool", (), {"__bool__": lambda self: True})
    for value, text in [(1, "'int' object is not an instance of 'bool'"), (0, "'int' object is not an instance of 'bool'"),
                        (None, "'None' is not an instance of 'bool'"),
                        (np.int64(1), "'int64' object is not an instance of 'bool'"),
                        (np.array(True), "'ndarray' object is not an instance of 'bool'"),
                        # A class that only shares the name is shown with its module.
                        (Bool(), f"'{__name__}.bool' object is not an instance of 'bool'")]:
        with pytest.raises(TypeError) as e:
            hooks.connect_options(value, "spot", "cross", "one_way")
        assert str(e.value) == text


def test_numpy_flags_reach_every_connect(hooks):
    np = pytest.importorskip("numpy")
    c = hooks.Credentials("k", "s")
    hooks.Exchange.connect("standin", c, np.True_)
    assert hooks.standin_build()["testnet"] is True
    hooks.UserData.connect("standin", c, testnet=np.False_, futures=np.True_)
    assert (hooks.standin_build()["testnet"], hooks.standin_build()["market"]) == (False, "UsdMFutures")


def test_same_named_class_is_told_apart(hooks):
    # The hook module's Credentials is another class of that name.
    with pytest.raises(TypeError) as e:
        rr.Exchange.connect("binance", hooks.Credentials("k", "s"))
    assert str(e.value) == "'Credentials' object is not an instance of 'Credentials' (another class of that name)"


# ---- the debug form of texts in messages and reprs -----------------------------


def test_unprintable_characters_are_escaped():
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_buy("BTC\u202eUSDT", 1)
    assert str(e.value) == "market must be 'BASE/QUOTE', got \"BTC\\u{202e}USDT\""
    r = rr.OrderRequest.market_buy("BTC/USDT", 1).with_client_order_id("a\u2028b\ufeff\u200b\xad\xa0\ue000\u0378 \xe9")
    assert 'client_order_id=Some("a\\u{2028}b\\u{feff}\\u{200b}\\u{ad}\\u{a0}\\u{e000}\\u{378} \xe9")' in repr(r)
    with pytest.raises(ValueError) as e:
        rr.OrderRequest.market_buy("BTC/USDT", 1).with_stp("none\u2066")
    assert str(e.value).startswith("unknown self-trade-prevention policy \"none\\u{2066}\";")


def shown_escaped(text):
    """For each character of text, whether its debug form escapes it."""
    shown = repr(rr.OrderRequest.market_buy("A/B", 1).with_client_order_id(text))
    head = 'client_order_id=Some("'
    body = shown[shown.index(head) + len(head):shown.rindex('"), reduce_only=')]
    flags, pos = [], 0
    for ch in text:
        if body.startswith("\\", pos):
            pos = body.index("}", pos) + 1 if body[pos + 1] == "u" else pos + 2
            flags.append(True)
        else:
            assert body[pos] == ch
            flags.append(False)
            pos += 1
    assert pos == len(body)
    return flags


def test_escaping_agrees_with_isprintable(hooks):
    """Every code point the interpreter knows is escaped exactly when it is not printable."""
    table = tuple(int(x) for x in hooks.unicode_version().split("."))
    here = tuple(int(x) for x in unicodedata.unidata_version.split("."))
    if here > table:
        pytest.skip(f"interpreter knows Unicode {unicodedata.unidata_version}, the table {hooks.unicode_version()}")
    cps = [cp for cp in range(0x110000)
           if not 0xD800 <= cp <= 0xDFFF and cp not in (0x22, 0x5C)
           and (here == table or unicodedata.category(chr(cp)) != "Cn")]
    text = "".join(map(chr, cps))
    wrong = [hex(cp) for cp, escaped in zip(cps, shown_escaped(text)) if escaped == chr(cp).isprintable()]
    assert wrong == []


@pytest.mark.parametrize("market,margin,position,text", [
    ("SPOT", "cross", "one_way", "market must be 'spot' or 'usdm_futures', got \"SPOT\""),
    ("perp", "x", "one_way", "market must be 'spot' or 'usdm_futures', got \"perp\""),
    ("spot", "Cross", "x", "margin_mode must be 'cross' or 'isolated', got \"Cross\""),
    ("spot", "cross", "oneway", "position_mode must be 'one_way' or 'hedge', got \"oneway\""),
])
def test_connect_options_refused(hooks, market, margin, position, text):
    with pytest.raises(ValueError) as e:
        hooks.connect_options(False, market, margin, position)
    assert str(e.value) == text
