"""Venues reached through the factory: connecting sends nothing, and each
market and testnet flag sends its requests to its own host."""
import socket
import threading

import pytest

import _ririru_revoroze as rr
from test_connect import route_all_traffic_to


class RefusingProxy:
    """Records every tunnel request and refuses it at once."""

    def __init__(self):
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(16)
        self.lsock.settimeout(0.2)
        self.port = self.lsock.getsockname()[1]
        self.targets = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.lsock.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(2)
                head = b""
                try:
                    while b"\r\n\r\n" not in head:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        head += chunk
                except socket.timeout:
                    pass
                line = head.split(b"\r\n", 1)[0].decode("latin-1")
                if line:
                    self.targets.append(line)
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")

    def close(self):
        self.stop.set()
        self.thread.join(10)
        self.lsock.close()


@pytest.fixture
def proxy(monkeypatch):
    p = RefusingProxy()
    route_all_traffic_to(monkeypatch, p.port)
    yield p
    p.close()


@pytest.mark.parametrize("venue,typed,shouted",
                         [("binance", "Binance", "BINANCE"), ("bybit", "ByBit", "BYBIT"), ("okx", "Okx", "OKX")])
def test_connect_builds_the_adapter_without_sending(proxy, venue, typed, shouted):
    creds = rr.Credentials("key", "secret")
    assert rr.Exchange.connect(venue, creds).name() == venue
    assert rr.Exchange.connect(typed, creds, market="usdm_futures", testnet=True).name() == venue
    for cls in (rr.AdvancedOrders, rr.UserData, rr.WsExecution):
        cls.connect(shouted, creds, futures=True)
    rr.Derivatives.connect(venue, creds)
    assert proxy.targets == []


@pytest.mark.parametrize("venue,typed", [("bitget", "BitGet")])
def test_connect_without_a_test_environment_sends_nothing(proxy, venue, typed):
    creds = rr.Credentials("key", "secret", "pass")
    assert rr.Exchange.connect(typed, creds).name() == venue
    assert rr.Exchange.connect(venue, creds, market="usdm_futures").name() == venue
    for cls in (rr.AdvancedOrders, rr.UserData, rr.WsExecution):
        cls.connect(typed, creds, futures=True)
        with pytest.raises(ValueError) as e:
            cls.connect(venue, creds, testnet=True)
        assert str(e.value) == f"exchange error (code unsupported): {venue}: no test environment; connect without testnet"
    rr.Derivatives.connect(venue, creds)
    assert proxy.targets == []


def test_htx_connect_builds_the_adapter_without_sending(proxy):
    creds = rr.Credentials("key", "secret")
    assert rr.Exchange.connect("HTX", creds).name() == "htx"
    assert rr.Exchange.connect("htx", creds, market="usdm_futures").name() == "htx"
    for cls in (rr.AdvancedOrders, rr.UserData, rr.WsExecution):
        for futures in (False, True):
            cls.connect("Htx", creds, futures=futures)
    rr.Derivatives.connect("htx", creds)
    assert proxy.targets == []


@pytest.mark.parametrize("typed", ["upbit", "Upbit", "UPBIT"])
def test_exchange_only_venue_connects_without_sending(proxy, typed):
    creds = rr.Credentials("key", "secret")
    assert rr.Exchange.connect(typed, creds).name() == "upbit"
    assert rr.Exchange.connect(typed, rr.Credentials("", "")).name() == "upbit"
    assert proxy.targets == []


@pytest.mark.parametrize(
    "venue,market,testnet,host",
    [
        ("binance", "spot", False, "api.binance.com:443"),
        ("binance", "spot", True, "testnet.binance.vision:443"),
        ("binance", "usdm_futures", False, "fapi.binance.com:443"),
        ("binance", "usdm_futures", True, "testnet.binancefuture.com:443"),
        ("bybit", "spot", False, "api.bybit.com:443"),
        ("bybit", "spot", True, "api-testnet.bybit.com:443"),
        ("bybit", "usdm_futures", False, "api.bybit.com:443"),
        ("bybit", "usdm_futures", True, "api-testnet.bybit.com:443"),
        ("bitget", "spot", False, "api.bitget.com:443"),
        ("bitget", "usdm_futures", False, "api.bitget.com:443"),
        # OKX demo trading is a request header on the one REST host.
        ("okx", "spot", False, "www.okx.com:443"),
        ("okx", "spot", True, "www.okx.com:443"),
        ("okx", "usdm_futures", False, "www.okx.com:443"),
        ("okx", "usdm_futures", True, "www.okx.com:443"),
        ("htx", "spot", False, "api.huobi.pro:443"),
        ("htx", "usdm_futures", False, "api.hbdm.com:443"),
        ("kucoin", "spot", False, "api.kucoin.com:443"),
        ("kucoin", "usdm_futures", False, "api-futures.kucoin.com:443"),
        ("upbit", "spot", False, "api.upbit.com:443"),
    ],
)
def test_ticker_goes_to_the_market_host(proxy, venue, market, testnet, host):
    ex = rr.Exchange.connect(venue, rr.Credentials("key", "secret"), market=market, testnet=testnet)
    with pytest.raises(ValueError) as e:
        ex.ticker("BTC/USDT")
    assert str(e.value).startswith("network error: ")
    # A GET that fails on the network is sent four times by the throttle.
    assert proxy.targets == [f"CONNECT {host} HTTP/1.1"] * 4


def test_kucoin_connect_sends_nothing_and_testnet_is_refused(proxy):
    creds = rr.Credentials("key", "secret", "pass")
    for typed in ("kucoin", "KuCoin"):
        assert rr.Exchange.connect(typed, creds).name() == "kucoin"
        assert rr.Exchange.connect(typed, creds, market="usdm_futures").name() == "kucoin"
        for cls in (rr.AdvancedOrders, rr.UserData, rr.WsExecution):
            for futures in (False, True):
                cls.connect(typed, creds, futures=futures)
        rr.Derivatives.connect(typed, creds)
        # KuCoin has no test host: testnet would trade live.
        with pytest.raises(ValueError) as e:
            rr.Exchange.connect(typed, creds, testnet=True)
        assert str(e.value) == "exchange error (code unsupported): kucoin: no test environment; connect without testnet"
    assert proxy.targets == []
