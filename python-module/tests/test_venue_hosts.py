"""Venues reached through the factory: connecting sends nothing, and each
market and testnet flag sends its requests to its own host."""
import socket
import threading

import pytest

import _ririru_revoroze as rr
from test_connect import route_all_traffic_to


# A P-256 key in the SEC1 form Coinbase hands out, made for these tests only.
COINBASE_KEY = "organizations/org-1/apiKeys/key-1"
COINBASE_PEM = """-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIEUaFt0z6MaS9f5lHipGw8Jo6mcuXL2ByQRSjdNEmQzwoAoGCCqGSM49
AwEHoUQDQgAE0VvOLsVKv4HAtXL7AT5gbcHCx8ByErHcs2bwjrR0w0x+Z4QqLr1J
/rXXqqcOE6R1DDeG+6RkWXd7frh2NLBPpA==
-----END EC PRIVATE KEY-----
"""


def venue_credentials(venue):
    """Credentials each venue can sign with."""
    if venue == "coinbase":
        return rr.Credentials(COINBASE_KEY, "", private_key=COINBASE_PEM)
    return rr.Credentials("key", "secret")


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


@pytest.mark.parametrize("venue,typed,shouted,name,testnet", [
    ("binance", "Binance", "BINANCE", "binance", True),
    ("bybit", "ByBit", "BYBIT", "bybit", True),
    ("okx", "Okx", "OKX", "okx", True),
    # Gate has no test environment: testnet is refused (see test_venue_registry).
    ("gateio", "GateIO", "GATEIO", "gate", False),
])
def test_connect_builds_the_adapter_without_sending(proxy, venue, typed, shouted, name, testnet):
    creds = rr.Credentials("key", "secret")
    assert rr.Exchange.connect(venue, creds).name() == name
    assert rr.Exchange.connect(typed, creds, market="usdm_futures", testnet=testnet).name() == name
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


@pytest.mark.parametrize("typed", ["upbit", "Upbit", "UPBIT", "coinbase", "CoinBase"])
def test_exchange_only_venue_connects_without_sending(proxy, typed):
    creds = rr.Credentials("key", "secret")
    assert rr.Exchange.connect(typed, creds).name() == typed.lower()
    assert rr.Exchange.connect(typed, rr.Credentials("", "")).name() == typed.lower()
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
        ("kraken", "spot", False, "api.kraken.com:443"),
        ("gateio", "spot", False, "api.gateio.ws:443"),
        ("gateio", "usdm_futures", False, "api.gateio.ws:443"),
        ("bitget", "spot", False, "api.bitget.com:443"),
        ("bitget", "usdm_futures", False, "api.bitget.com:443"),
        ("coinbase", "spot", False, "api.coinbase.com:443"),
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
    ex = rr.Exchange.connect(venue, venue_credentials(venue), market=market, testnet=testnet)
    with pytest.raises(ValueError) as e:
        ex.ticker("BTC/USDT")
    assert str(e.value).startswith("network error: ")
    # A GET that fails on the network is sent four times by the throttle.
    assert proxy.targets == [f"CONNECT {host} HTTP/1.1"] * 4


def test_kraken_connects_without_sending_and_refuses_a_test_run_on_every_class(proxy):
    creds = rr.Credentials("key", "c2VjcmV0")
    assert rr.Exchange.connect("Kraken", creds).name() == "kraken"
    assert rr.Exchange.connect("KRAKEN", creds, market="usdm_futures").name() == "kraken"
    for cls in (rr.AdvancedOrders, rr.UserData, rr.WsExecution):
        cls.connect("kraken", creds, futures=True)
    rr.Derivatives.connect("kraken", creds)
    # Kraken has no test environment: a test run would trade real funds.
    refusal = "exchange error (code unsupported): kraken: no test environment; connect without testnet"
    calls = [lambda: rr.Exchange.connect("kraken", creds, testnet=True),
             lambda: rr.Exchange.connect("kraken", creds, True, "usdm_futures"),
             lambda: rr.Derivatives.connect("kraken", creds, testnet=True)]
    calls += [lambda cls=cls: cls.connect("kraken", creds, testnet=True)
              for cls in (rr.AdvancedOrders, rr.UserData, rr.WsExecution)]
    for call in calls:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == refusal
    assert proxy.targets == []


COINBASE_KEY_REFUSAL = (
    "invalid credentials: invalid private key: Coinbase signs with an ECDSA (P-256) key in PEM form or an Ed25519 "
    "key; create an ECDSA API key on the Coinbase Developer Platform and pass its PEM text as private_key")
# An Ed25519 key as Coinbase hands it out, base64 of seed || public key (RFC 8032, section 7.1, TEST 1).
COINBASE_ED25519 = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2DXWpgBgrEKt9VL/tPJZAc6DuFy89qmIyWvAhpo9wdRGg=="


def test_coinbase_reads_its_key_at_the_first_call_and_sends_nothing_without_one(proxy):
    cases = [
        (rr.Credentials(COINBASE_KEY, ""),
         "invalid credentials: Coinbase requires the API key's private key (ECDSA or Ed25519)"),
        (rr.Credentials(COINBASE_KEY, "", private_key="not a key"), COINBASE_KEY_REFUSAL),
        (rr.Credentials(COINBASE_KEY, "", private_key=COINBASE_PEM.replace("EC PRIVATE", "ENCRYPTED PRIVATE")),
         COINBASE_KEY_REFUSAL),
        # An Ed25519 secret whose public half is not its seed's.
        (rr.Credentials(COINBASE_KEY, "", private_key=COINBASE_ED25519[:44] + COINBASE_ED25519[:44]),
         COINBASE_KEY_REFUSAL),
    ]
    for creds, text in cases:
        ex = rr.Exchange.connect("Coinbase", creds)
        assert ex.name() == "coinbase"
        for call in (lambda: ex.ticker("BTC/USD"), lambda: ex.balances(), lambda: ex.subscribe_trades("BTC/USD")):
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == text
    assert proxy.targets == []


def test_coinbase_signs_with_an_ed25519_key_too(proxy):
    # Coinbase's default key kind: the request is signed and goes out (to the refusing proxy here).
    ex = rr.Exchange.connect("coinbase", rr.Credentials(COINBASE_KEY, "", private_key=COINBASE_ED25519))
    with pytest.raises(ValueError) as e:
        ex.place_order(rr.OrderRequest.limit_buy("BTC/USD", 1, 5))
    assert str(e.value).startswith("network error: ")
    assert proxy.targets == ["CONNECT api.coinbase.com:443 HTTP/1.1"]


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
