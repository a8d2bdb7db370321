"""Bybit's order surfaces from Python: refusals are raised before anything
reaches the network; what does go out over REST is seen by a recording proxy
that answers 502. The trade WebSocket does not use the proxy, so a refusal
there is shown by no connection worker being started."""
import pytest

import _ririru_revoroze as rr
from test_connect import route_all_traffic_to
from test_venue_hosts import RefusingProxy

R = rr.OrderRequest
B18 = " " * 18
TAIL = f";{B18}sending the order without it would place a different order than requested"


def refusal(feature, reason):
    return f"exchange error (code unsupported): Bybit: {feature} cannot be expressed on this order path ({reason}){TAIL}"


REDUCE_ONLY_SPOT = refusal("reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce")
POST_ONLY_IOC = refusal("post_only together with a non-GTC time-in-force",
                        "`PostOnly` is one of the values Bybit's `timeInForce` field takes")
TRIGGER = (f"exchange error (code unsupported): Bybit: trigger (stop) orders are not implemented on this path;{B18}"
           f"sending one without its trigger price would execute immediately{B18}instead of resting")
NO_OCO = "exchange error (code unsupported): Bybit has no OCO order-list; attach takeProfit/stopLoss to the order"
ZERO_QUANTITY = "invalid order: quantity must be positive"
ZERO_PRICE = "invalid order: price must be positive"

# Requests refused on both order paths of a spot client, with their texts.
REFUSED_SPOT = [
    (lambda: R.market_buy("BTC/USDT", 1).reduce_only(), REDUCE_ONLY_SPOT),
    # The spot reduce-only refusal comes before the validation.
    (lambda: R.market_sell("BTC/USDT", 0).reduce_only(), REDUCE_ONLY_SPOT),
    (lambda: R.limit_buy("BTC/USDT", 1, 0), ZERO_PRICE),
    # The validation comes before the time-in-force refusal.
    (lambda: R.limit_sell("BTC/USDT", 0, 5).post_only().with_time_in_force("IOC"), ZERO_QUANTITY),
    (lambda: R.limit_sell("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC"), POST_ONLY_IOC),
    (lambda: R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("FOK"), POST_ONLY_IOC),
]
REFUSED_FUTURES = [
    (lambda: R.market_buy("BTC/USDT", 0).reduce_only(), ZERO_QUANTITY),
    (lambda: R.limit_sell("BTC/USDT", 1, 5).reduce_only().post_only().with_time_in_force("IOC"), POST_ONLY_IOC),
]


def native_threads():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count")


@pytest.fixture
def proxy(monkeypatch):
    p = RefusingProxy()
    route_all_traffic_to(monkeypatch, p.port)
    yield p
    p.close()


@pytest.fixture
def creds():
    return rr.Credentials("key", "secret")


@pytest.mark.parametrize("futures,make,text", [(False, m, t) for m, t in REFUSED_SPOT]
                         + [(True, m, t) for m, t in REFUSED_FUTURES])
def test_a_refused_order_raises_its_text_and_sends_nothing(proxy, creds, futures, make, text):
    market = "usdm_futures" if futures else "spot"
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("bybit", creds, market=market).place_order(make())
    assert str(e.value) == text
    ws = rr.WsExecution.connect("bybit", creds, futures=futures)
    before = native_threads()
    with pytest.raises(ValueError) as e:
        ws.place_order_ws(make())
    assert str(e.value) == text
    assert native_threads() == before
    assert proxy.targets == []


@pytest.mark.parametrize("futures", [False, True])
def test_the_trade_websocket_refuses_a_trigger_order_before_anything_else(proxy, creds, futures):
    ws = rr.WsExecution.connect("bybit", creds, futures=futures)
    before = native_threads()
    for request in (R.market_sell("BTC/USDT", 1).with_stop_price(25000),
                    R.limit_buy("BTC/USDT", 0, 0).with_stop_price(25000).reduce_only()):
        with pytest.raises(ValueError) as e:
            ws.place_order_ws(request)
        assert str(e.value) == TRIGGER
    assert native_threads() == before
    assert proxy.targets == []


def test_a_trigger_order_goes_out_over_rest(proxy, creds):
    ex = rr.Exchange.connect("bybit", creds)
    with pytest.raises(ValueError) as e:
        ex.place_order(R.market_sell("BTC/USDT", 1).with_stop_price(25000))
    assert str(e.value) == "network error: error sending request for url (https://api.bybit.com/v5/order/create)"
    # A POST is not repeated after a network failure.
    assert proxy.targets == ["CONNECT api.bybit.com:443 HTTP/1.1"]


@pytest.mark.parametrize("futures,legs,text", [
    # The trigger check runs over the whole batch before the reduce-only check.
    (False, [R.market_buy("BTC/USDT", 1).reduce_only(), R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6)], TRIGGER),
    (True, [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).with_stop_price(4)], TRIGGER),
    (False, [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).reduce_only()], REDUCE_ONLY_SPOT),
    (False, [R.limit_buy("BTC/USDT", 1, 5), R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC")],
     POST_ONLY_IOC),
    (True, [R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("FOK"), R.market_buy("BTC/USDT", 1)],
     POST_ONLY_IOC),
])
def test_a_batch_with_a_refused_leg_fails_whole_before_sending(proxy, creds, futures, legs, text):
    adv = rr.AdvancedOrders.connect("bybit", creds, futures=futures)
    with pytest.raises(ValueError) as e:
        adv.place_batch(legs)
    assert str(e.value) == text
    assert proxy.targets == []


def test_batch_legs_are_not_validated_and_go_out_in_one_post(proxy, creds):
    adv = rr.AdvancedOrders.connect("bybit", creds, futures=True)
    legs = [R.limit_buy("BTC/USDT", 0, 5), R.limit_sell("BTC/USDT", 1, 0), R.market_sell("BTC/USDT", 1).reduce_only()]
    with pytest.raises(ValueError) as e:
        adv.place_batch(legs)
    assert str(e.value) == "network error: error sending request for url (https://api.bybit.com/v5/order/create-batch)"
    assert proxy.targets == ["CONNECT api.bybit.com:443 HTTP/1.1"]


@pytest.mark.parametrize("futures", [False, True])
@pytest.mark.parametrize("args", [(1, 2, 1), (1, 2, 0), (0, 0, 0), (1, 2, 1, 0)])
def test_oco_is_refused_whatever_its_prices(proxy, creds, futures, args):
    adv = rr.AdvancedOrders.connect("bybit", creds, futures=futures)
    with pytest.raises(ValueError) as e:
        adv.place_oco("BTC/USDT", "buy", *args)
    assert str(e.value) == NO_OCO
    assert proxy.targets == []


def test_oco_arguments_are_read_before_the_venue_refuses(proxy, creds):
    adv = rr.AdvancedOrders.connect("bybit", creds)
    with pytest.raises(ValueError) as e:
        adv.place_oco("BTC/USDT", "BUY", 1, 2, 1)
    assert str(e.value) == "side must be 'buy' or 'sell', got \"BUY\""
    with pytest.raises(ValueError) as e:
        adv.place_oco("BTCUSDT", "buy", 1, 2, 1)
    assert str(e.value).startswith("market must be 'BASE/QUOTE', got ")
    assert proxy.targets == []


def test_derivatives_reach_only_the_rest_host(proxy, creds):
    der = rr.Derivatives.connect("bybit", creds)
    with pytest.raises(ValueError):
        der.set_margin_mode("BTC/USDT", "ISOLATED")
    assert proxy.targets == []
    # Closing and switching the margin mode read the positions first (a GET,
    # tried four times); failing that, nothing else is sent. Setting the
    # leverage is one POST. The error shows the URL without its query.
    for call, path, tries in ((lambda: der.close_position("BTC/USDT"), "/v5/position/list", 4),
                              (lambda: der.set_margin_mode("BTC/USDT", "isolated"), "/v5/position/list", 4),
                              (lambda: der.set_leverage("BTC/USDT", 5), "/v5/position/set-leverage", 1)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == f"network error: error sending request for url (https://api.bybit.com{path})"
        assert proxy.targets == ["CONNECT api.bybit.com:443 HTTP/1.1"] * tries
        proxy.targets.clear()
