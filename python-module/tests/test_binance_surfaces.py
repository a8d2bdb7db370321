"""Binance's order surfaces from Python: refusals are raised (or, for a batch
leg, returned in the leg's place) before anything reaches the network; what
does go out is seen by a recording proxy that answers 502."""
import pytest

import _ririru_revoroze as rr
from test_venue_hosts import RefusingProxy
from test_connect import route_all_traffic_to

R = rr.OrderRequest
TAIL = ";                  sending the order without it would place a different order than requested"


def refusal(feature, reason):
    return f"exchange error (code unsupported): Binance: {feature} cannot be expressed on this order path ({reason}){TAIL}"


POST_ONLY_MARKET = refusal("post_only on an order type other than limit", "Binance offers post-only only on limit orders")
POST_ONLY_IOC_SPOT = refusal("post_only together with a non-GTC time-in-force",
                             "`LIMIT_MAKER` is Binance's post-only type and accepts no timeInForce")
FOK_MARKET = refusal("a FOK time-in-force on a market order", "Binance accepts timeInForce only on the limit order types")
REDUCE_ONLY_SPOT = refusal("reduce_only on a spot order", "spot holds balances, not positions, and rejects the parameter")

# Each request paired with the text Binance spot refuses it with.
REFUSED_SPOT = [
    (lambda: R.market_buy("BTC/USDT", 1).post_only(), POST_ONLY_MARKET),
    (lambda: R.limit_sell("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC"), POST_ONLY_IOC_SPOT),
    (lambda: R.market_sell("BTC/USDT", 1).with_time_in_force("FOK"), FOK_MARKET),
    (lambda: R.market_buy("BTC/USDT", 1).reduce_only(), REDUCE_ONLY_SPOT),
    (lambda: R.limit_buy("BTC/USDT", 1, 0), "invalid order: price must be positive"),
    # Validation comes before the type refusal.
    (lambda: R.market_buy("BTC/USDT", 0).post_only(), "invalid order: quantity must be positive"),
]


@pytest.fixture
def proxy(monkeypatch):
    p = RefusingProxy()
    route_all_traffic_to(monkeypatch, p.port)
    yield p
    p.close()


@pytest.fixture
def creds():
    return rr.Credentials("key", "secret")


@pytest.mark.parametrize("make,text", REFUSED_SPOT)
def test_a_refused_order_raises_its_text_and_sends_nothing(proxy, creds, make, text):
    for place in (rr.Exchange.connect("binance", creds).place_order,
                  rr.WsExecution.connect("binance", creds).place_order_ws):
        with pytest.raises(ValueError) as e:
            place(make())
        assert str(e.value) == text
    assert proxy.targets == []


def test_a_spot_batch_of_refused_legs_gives_one_error_per_leg(proxy, creds):
    adv = rr.AdvancedOrders.connect("binance", creds)
    got = adv.place_batch([make() for make, _ in REFUSED_SPOT])
    assert got == [{"error": text} for _, text in REFUSED_SPOT]
    assert proxy.targets == []


def test_a_spot_batch_attempts_every_leg_and_keeps_their_order(proxy, creds):
    adv = rr.AdvancedOrders.connect("binance", creds)
    legs = [R.market_buy("BTC/USDT", 1).post_only(), R.limit_buy("BTC/USDT", 1, 25000),
            R.market_buy("BTC/USDT", 1).reduce_only()]
    got = adv.place_batch(legs)
    assert len(got) == 3
    assert got[0] == {"error": POST_ONLY_MARKET}
    assert got[2] == {"error": REDUCE_ONLY_SPOT}
    # The one valid leg went out, failed on the network, and says so in its place.
    assert got[1] == {"error": "network error: error sending request for url (https://api.binance.com/api/v3/order)"}
    # A POST is not repeated after a network failure.
    assert proxy.targets == ["CONNECT api.binance.com:443 HTTP/1.1"]


def test_a_futures_batch_with_a_refused_leg_fails_whole_before_sending(proxy, creds):
    adv = rr.AdvancedOrders.connect("binance", creds, futures=True)
    legs = [R.limit_buy("BTC/USDT", 1, 25000), R.limit_sell("BTC/USDT", 1, 26000).post_only().with_time_in_force("FOK")]
    with pytest.raises(ValueError) as e:
        adv.place_batch(legs)
    assert str(e.value).startswith("exchange error (code unsupported): Binance: post_only together with a non-GTC "
                                   "time-in-force cannot be expressed on this order path (")
    assert str(e.value).endswith(TAIL)
    assert proxy.targets == []


@pytest.mark.parametrize("futures,args,text", [
    (False, (1, 2, 0), "invalid order: OCO prices must be positive"),
    (False, (1, 0, 2), "invalid order: OCO prices must be positive"),
    (False, (0, 2, 1), "invalid order: quantity must be positive"),
    (False, (1, 2, 1, 0), "invalid order: stop limit price must be positive"),
    (True, (1, 2, 1), "exchange error (code unsupported): Binance USD-M futures has no OCO order-list; "
                      "use separate take-profit / stop orders"),
    # The prices are checked before the market.
    (True, (1, 2, 0), "invalid order: OCO prices must be positive"),
])
def test_oco_refusals(proxy, creds, futures, args, text):
    adv = rr.AdvancedOrders.connect("binance", creds, futures=futures)
    with pytest.raises(ValueError) as e:
        adv.place_oco("BTC/USDT", "sell", *args)
    assert str(e.value) == text
    assert proxy.targets == []


def test_derivatives_reach_only_the_futures_host(proxy, creds):
    der = rr.Derivatives.connect("binance", creds)
    # A bad mode is refused before anything is sent.
    with pytest.raises(ValueError):
        der.set_margin_mode("BTC/USDT", "ISOLATED")
    assert proxy.targets == []
    # Closing reads the positions first (a GET, tried four times); failing
    # that, no order is sent.
    for call, path, tries in ((lambda: der.close_position("BTC/USDT"), "/fapi/v2/positionRisk", 4),
                              (lambda: der.set_leverage("BTC/USDT", 5), "/fapi/v1/leverage", 1)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == f"network error: error sending request for url (https://fapi.binance.com{path})"
        assert proxy.targets == ["CONNECT fapi.binance.com:443 HTTP/1.1"] * tries
        proxy.targets.clear()
