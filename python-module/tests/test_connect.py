"""The live constructors and the venue factory: names, routing, surfaces, options,
and what a connect leaves behind (nothing sent, no thread or socket kept)."""
import base64
import gc
import hashlib
import os
import select
import socket
import threading
import time

import pytest

import _ririru_revoroze as rr
from conftest import HAS_NOTES, notes, run_in_thread

ROUTING = ("exchange error (code unsupported): {}: {} is not routed by this client; it would fall through to a "
           "different market's endpoints and trade the wrong instrument")
PROXY_VARS = ["HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY",
              "no_proxy"]
# The accepted names and what each adapter calls itself.
VENUES = {"binance": "binance", "bybit": "bybit", "okx": "okx", "kraken": "kraken", "gateio": "gate",
          "kucoin": "kucoin", "bitget": "bitget", "htx": "htx", "coinbase": "coinbase", "upbit": "upbit"}
SURFACE_SENTENCES = [
    ("AdvancedOrders", "{} has no advanced-order surface"),
    ("UserData", "{} has no private user-data stream"),
    ("WsExecution", "{} has no WebSocket order API"),
]
SPOT, USDM, COINM, MARGIN = range(4)


@pytest.fixture
def creds():
    return rr.Credentials("key", "secret")


def refusal(call):
    with pytest.raises(ValueError) as e:
        call()
    return str(e.value)


def outcome(call):
    """The venue id of the connected client, or the refusal text while its adapter is not wired."""
    try:
        client = call()
    except ValueError as e:
        return str(e)
    return client.name()


def thread_count():
    return len(os.listdir("/proc/self/task"))


def open_fds():
    out = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            out[fd] = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            pass
    return out


def sockets():
    return sorted(v for v in open_fds().values() if v.startswith("socket:"))


def settle(predicate, seconds=3.0):
    deadline = time.monotonic() + seconds
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.02)
    return predicate()


@pytest.fixture
def no_proxy_env(monkeypatch):
    for var in PROXY_VARS:
        monkeypatch.delenv(var, raising=False)


def route_all_traffic_to(monkeypatch, port):
    for var in PROXY_VARS:
        monkeypatch.delenv(var, raising=False)
    for var in ("HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"):
        monkeypatch.setenv(var, f"http://127.0.0.1:{port}")


# ---- names -------------------------------------------------------------------------


@pytest.mark.parametrize("typed", ["binance", "Binance", "BINANCE", "gateio", "GateIO", "OKX", "Coinbase", "upbit"])
def test_accepted_names_fold_to_lower_case(creds, typed):
    lower = typed.lower()
    got = outcome(lambda: rr.Exchange.connect(typed, creds))
    assert got in (VENUES[lower], f"unsupported exchange: {lower}")


@pytest.mark.parametrize("typed,text", [
    ("gate", "unsupported exchange: gate"),
    ("GATE", "unsupported exchange: gate"),
    (" binance", "unsupported exchange:  binance"),
    ("binance ", "unsupported exchange: binance "),
    ("", "unsupported exchange: "),
    ("ÄBC-Ü", "unsupported exchange: Äbc-Ü"),  # only ASCII letters fold
    ("paper", "unsupported exchange: paper"),
])
def test_names_outside_the_table(creds, typed, text):
    assert refusal(lambda: rr.Exchange.connect(typed, creds)) == text
    assert refusal(lambda: rr.Exchange.connect(typed, creds, market="usdm_futures")) == text
    assert refusal(lambda: rr.AdvancedOrders.connect(typed, creds, futures=True)) == text
    assert refusal(lambda: rr.Derivatives.connect(typed, creds)) == text


def test_wired_venue_matches_after_folding(hooks):
    c = hooks.Credentials("k", "s")
    for typed in ("standin", "StandIn", "STANDIN"):
        assert hooks.Exchange.connect(typed, c).name() == "standin"
    assert refusal(lambda: hooks.Exchange.connect(" standin", c)) == "unsupported exchange:  standin"


# ---- routing -----------------------------------------------------------------------


@pytest.mark.parametrize("name,kind,routed", [
    ("nosuch", SPOT, True), ("upbit", SPOT, True), ("coinbase", SPOT, True),
    ("binance", USDM, True), ("nosuch", USDM, True), ("upbit", USDM, False), ("coinbase", USDM, False),
    ("okx", COINM, True), ("bybit", COINM, True), ("binance", COINM, False), ("nosuch", COINM, False),
    ("okx", MARGIN, False), ("binance", MARGIN, False), ("", MARGIN, False),
])
def test_routing_table(hooks, name, kind, routed):
    got = hooks.check_market(name, kind)
    if routed:
        assert got is None
    else:
        assert got == ROUTING.format(name, ["Spot", "UsdMFutures", "CoinMFutures", "Margin"][kind])


@pytest.mark.parametrize("typed", ["upbit", "UpBit", "coinbase", "COINBASE"])
def test_routing_refusals(creds, typed):
    text = ROUTING.format(typed.lower(), "UsdMFutures")
    assert refusal(lambda: rr.Exchange.connect(typed, creds, market="usdm_futures")) == text
    assert refusal(lambda: rr.Derivatives.connect(typed, creds)) == text
    for cls, _ in SURFACE_SENTENCES:
        assert refusal(lambda: getattr(rr, cls).connect(typed, creds, futures=True)) == text
    # On the spot market the name itself decides.
    got = outcome(lambda: rr.Exchange.connect(typed, creds))
    assert got in (typed.lower(), f"unsupported exchange: {typed.lower()}")


# ---- surfaces ----------------------------------------------------------------------


@pytest.mark.parametrize("typed", ["upbit", "Upbit", "COINBASE"])
@pytest.mark.parametrize("cls,sentence", SURFACE_SENTENCES)
def test_surface_refusals_carry_the_name_as_typed(creds, typed, cls, sentence):
    got = refusal(lambda: getattr(rr, cls).connect(typed, creds))
    assert got == "unsupported exchange: " + sentence.format(typed)


def test_surface_an_entry_does_not_offer(hooks):
    c = hooks.Credentials("k", "s")
    assert hooks.Exchange.connect("standin-exonly", c).name() == "standin"
    assert refusal(lambda: hooks.Derivatives.connect("StandIn-ExOnly", c)) == (
        "unsupported exchange: StandIn-ExOnly is spot-only (no derivatives market)")
    for cls, sentence in SURFACE_SENTENCES:
        assert refusal(lambda: getattr(hooks, cls).connect("StandIn-ExOnly", c)) == (
            "unsupported exchange: " + sentence.format("StandIn-ExOnly"))


# ---- arguments ---------------------------------------------------------------------


def test_credentials_type_is_checked_before_the_options():
    with pytest.raises(TypeError) as e:
        rr.Exchange.connect("binance", {"api_key": "k"}, market="perp")
    assert str(e.value) == "'dict' object is not an instance of 'Credentials'"
    if HAS_NOTES:
        assert notes(e.value) == ["while processing 'credentials'"]
    for cls in (rr.Derivatives, rr.AdvancedOrders, rr.UserData, rr.WsExecution):
        with pytest.raises(TypeError):
            cls.connect("binance", None)


@pytest.mark.parametrize("call,param", [
    (lambda c: rr.Exchange.connect(None, c), "name"),
    (lambda c: rr.Exchange.connect("binance", c, None), "testnet"),
    (lambda c: rr.Exchange.connect("binance", c, 1), "testnet"),
    (lambda c: rr.Exchange.connect("binance", c, market=None), "market"),
    (lambda c: rr.Exchange.connect("binance", c, margin_mode=None), "margin_mode"),
    (lambda c: rr.Exchange.connect("binance", c, position_mode=None), "position_mode"),
    (lambda c: rr.Derivatives.connect("binance", c, margin_mode=None), "margin_mode"),
    (lambda c: rr.Derivatives.connect("binance", c, testnet=None), "testnet"),
    (lambda c: rr.AdvancedOrders.connect("binance", c, futures=None), "futures"),
    (lambda c: rr.UserData.connect("binance", c, False, 0), "futures"),
    (lambda c: rr.WsExecution.connect(b"binance", c), "name"),
])
def test_explicit_none_and_wrong_types(creds, call, param):
    with pytest.raises(TypeError) as e:
        call(creds)
    if HAS_NOTES:
        assert notes(e.value) == [f"while processing '{param}'"]


@pytest.mark.parametrize("call,text", [
    (lambda c: rr.Exchange.connect("upbit", c, market="USDM_FUTURES"),
     "market must be 'spot' or 'usdm_futures', got \"USDM_FUTURES\""),
    (lambda c: rr.Exchange.connect("nosuch", c, market="perp", margin_mode="x"),
     "market must be 'spot' or 'usdm_futures', got \"perp\""),
    (lambda c: rr.Exchange.connect("nosuch", c, margin_mode="Cross"),
     "margin_mode must be 'cross' or 'isolated', got \"Cross\""),
    (lambda c: rr.Exchange.connect("nosuch", c, position_mode="oneway"),
     "position_mode must be 'one_way' or 'hedge', got \"oneway\""),
    (lambda c: rr.Derivatives.connect("coinbase", c, margin_mode="Cross"),
     "margin_mode must be 'cross' or 'isolated', got \"Cross\""),
    (lambda c: rr.Derivatives.connect("coinbase", c, False, "isolated", "HEDGE"),
     "position_mode must be 'one_way' or 'hedge', got \"HEDGE\""),
])
def test_option_texts_are_refused_before_the_factory(creds, call, text):
    with pytest.raises(ValueError) as e:
        call(creds)
    assert str(e.value) == text
    assert notes(e.value) == []


def test_binding_texts(creds):
    with pytest.raises(TypeError) as e:
        rr.Exchange.connect()
    assert str(e.value) == "Exchange.connect() missing 2 required positional arguments: 'name' and 'credentials'"
    with pytest.raises(TypeError) as e:
        rr.AdvancedOrders.connect("a", creds, False, False, 1)
    assert str(e.value) == "AdvancedOrders.connect() takes from 2 to 4 positional arguments but 5 were given"
    with pytest.raises(TypeError) as e:
        rr.Derivatives.connect("a", creds, market="spot")
    assert str(e.value) == "Derivatives.connect() got an unexpected keyword argument 'market'"


# ---- what the adapter receives -------------------------------------------------------

BASE = {"testnet": False, "timeout_ms": 10000, "recv_window_ms": 5000, "user_agent": False, "proxy": False,
        "throttled": True, "ws_connector": True, "api_key": "k", "passphrase": True, "private_key": False}


@pytest.mark.parametrize("call,expected", [
    (lambda h, c: h.Exchange.connect("standin", c),
     {"market": "Spot", "margin_mode": "Cross", "position_mode": "OneWay"}),
    (lambda h, c: h.Exchange.connect("standin", c, True, "usdm_futures", "isolated", "hedge"),
     {"market": "UsdMFutures", "margin_mode": "Isolated", "position_mode": "Hedge", "testnet": True}),
    (lambda h, c: h.Derivatives.connect("standin", c),
     {"market": "UsdMFutures", "margin_mode": "Cross", "position_mode": "OneWay"}),
    (lambda h, c: h.Derivatives.connect("standin", c, True, position_mode="hedge", margin_mode="isolated"),
     {"market": "UsdMFutures", "margin_mode": "Isolated", "position_mode": "Hedge", "testnet": True}),
    (lambda h, c: h.AdvancedOrders.connect("standin", c, futures=True),
     {"market": "UsdMFutures", "margin_mode": "Cross", "position_mode": "OneWay"}),
    (lambda h, c: h.UserData.connect("standin", c, True),
     {"market": "Spot", "margin_mode": "Cross", "position_mode": "OneWay", "testnet": True}),
    (lambda h, c: h.WsExecution.connect("standin", c, False, True),
     {"market": "UsdMFutures", "margin_mode": "Cross", "position_mode": "OneWay"}),
])
def test_connect_options_reach_the_adapter(hooks, call, expected):
    c = hooks.Credentials("k", "s", passphrase="p")
    client = call(hooks, c)
    assert hooks.standin_build() == {**BASE, **expected}
    # The adapter got a copy; the caller's object keeps its values for the next connect.
    del client
    hooks.Exchange.connect("standin", c)
    assert hooks.standin_build()["api_key"] == "k" and hooks.standin_build()["passphrase"]


def test_each_class_wraps_its_own_adapter(hooks):
    c = hooks.Credentials("k", "s")
    alive = hooks.standins_alive()
    clients = [hooks.Exchange.connect("standin", c), hooks.Derivatives.connect("standin", c),
               hooks.AdvancedOrders.connect("standin", c), hooks.UserData.connect("standin", c),
               hooks.WsExecution.connect("standin", c)]
    assert [type(x).__name__ for x in clients] == ["Exchange", "Derivatives", "AdvancedOrders", "UserData",
                                                   "WsExecution"]
    assert hooks.standins_alive() == alive + 5
    assert clients[1].positions() == [] and clients[2].place_batch([]) == [] and clients[3].poll_events() == []
    with pytest.raises(BaseException) as e:  # bound to the thread that connected
        run_in_thread(clients[1].positions)
    assert type(e.value) is hooks.FaultException
    del clients, e
    gc.collect()  # the refusal's traceback held a bound method in a cycle
    assert hooks.standins_alive() == alive


def test_constructor_fault_releases_what_was_built(hooks):
    c = hooks.Credentials("k", "s")
    fds, threads, alive = open_fds(), thread_count(), hooks.standins_alive()
    for cls in ("Exchange", "Derivatives", "UserData"):
        with pytest.raises(hooks.FaultException) as e:
            getattr(hooks, cls).connect("standin-fault", c)
        assert str(e.value) == "system clock is before the Unix epoch"
    assert open_fds() == fds and thread_count() == threads and hooks.standins_alive() == alive


@pytest.mark.parametrize("refused", [
    lambda m, c: m.Exchange.connect("nosuch", c),  # unknown name
    lambda m, c: m.Exchange.connect("upbit", c, market="usdm_futures"),  # market not routed
    lambda m, c: m.UserData.connect("standin-exonly", c),  # surface not offered
    lambda m, c: m.Derivatives.connect("standin-fault", c),  # the constructor stops on a fault
])
def test_refused_connect_wipes_the_factory_copy(hooks, refused):
    secrets = ("K" * 1301, "S" * 1307, "P" * 1319, "V" * 1321)
    c = hooks.Credentials(*secrets)
    hooks.wipe_log()
    with pytest.raises((ValueError, hooks.FaultException)):
        refused(hooks, c)
    log = hooks.wipe_log()
    assert all(zeroed for _, zeroed in log), log
    # Every buffer of the copy was zeroed before it went back to the allocator.
    assert {n for n, _ in log} >= {len(s) for s in secrets}
    del c
    assert {n for n, _ in hooks.wipe_log()} >= {len(s) for s in secrets}


# ---- nothing sent, nothing left ------------------------------------------------------


@pytest.fixture
def recording_listener(monkeypatch):
    """A loopback listener that every proxy variable points at; any connection shows on it."""
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(16)
    route_all_traffic_to(monkeypatch, lsock.getsockname()[1])
    yield lsock
    lsock.close()


def every_connect(mod, c):
    """Runs connects of every class that succeed or are refused; returns the clients made."""
    made = []
    calls = [lambda: mod.Exchange.connect(n, c) for n in list(VENUES) + ["gate", "nosuch", "", "standin"]]
    calls += [lambda: mod.Exchange.connect("binance", c, True, "usdm_futures", "isolated", "hedge"),
              lambda: mod.Exchange.connect("upbit", c, market="usdm_futures")]
    for cls in ("Derivatives", "AdvancedOrders", "UserData", "WsExecution"):
        for n in ("binance", "Upbit", "coinbase", "nosuch", "standin", "standin-exonly"):
            calls.append(lambda cls=cls, n=n: getattr(mod, cls).connect(n, c))
    for call in calls:
        try:
            made.append(call())
        except ValueError:
            pass
    return made


def test_connect_sends_nothing(hooks, recording_listener):
    for mod in (rr, hooks):
        clients = every_connect(mod, mod.Credentials("k", "s"))
        del clients
    ready, _, _ = select.select([recording_listener], [], [], 0.3)
    assert ready == []


REFUSED = [
    lambda c: rr.Exchange.connect("nosuch", c),
    lambda c: rr.Exchange.connect("gate", c, market="usdm_futures"),
    lambda c: rr.Exchange.connect("upbit", c, market="usdm_futures"),
    lambda c: rr.Derivatives.connect("coinbase", c),
    lambda c: rr.Derivatives.connect("", c),
    lambda c: rr.AdvancedOrders.connect("Upbit", c),
    lambda c: rr.UserData.connect("coinbase", c, futures=True),
    lambda c: rr.WsExecution.connect("upbit", c),
]


def test_refused_connects_leave_no_thread_or_socket(creds, recording_listener):
    fds, threads = open_fds(), thread_count()
    for _ in range(20):
        for call in REFUSED:
            with pytest.raises(ValueError):
                call(creds)
    assert thread_count() == threads
    assert open_fds() == fds


class LoopbackServer:
    """Listens on 127.0.0.1 and runs `serve` on a thread of its own; `close` waits up to `join_timeout` for it."""

    join_timeout = 5

    def __init__(self):
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(1)
        self.port = self.lsock.getsockname()[1]
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def close(self):
        self.thread.join(self.join_timeout)
        self.lsock.close()


class KeepAliveServer(LoopbackServer):
    """Answers one HTTP request and keeps the connection until the client closes it."""

    def __init__(self):
        self.request = b""
        self.client_closed = threading.Event()
        super().__init__()

    def serve(self):
        conn, _ = self.lsock.accept()
        with conn:
            while b"\r\n\r\n" not in self.request:
                self.request += conn.recv(4096)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello")
            while conn.recv(4096):
                pass
            self.client_closed.set()


def test_released_client_closes_its_connection(hooks, no_proxy_env):
    fds, threads = open_fds(), thread_count()
    server = KeepAliveServer()
    try:
        ex = hooks.Exchange.connect("standin", hooks.Credentials("k", "s"))
        # The server thread answers while the call waits, so the wait cannot hold the interpreter lock.
        assert ex.query_order("BTC/USDT", f"http://127.0.0.1:{server.port}/x")["id"] == "hello"
        assert server.request.startswith(b"GET /x HTTP/1.1\r\n")
        assert not server.client_closed.wait(0.3)  # kept alive by the client
        del ex
        assert server.client_closed.wait(3)
    finally:
        server.close()
    assert settle(lambda: open_fds() == fds)
    assert settle(lambda: thread_count() == threads)


class StallingProxy(LoopbackServer):
    """Accepts one tunnel request and never answers it."""

    join_timeout = 20

    def __init__(self):
        self.request = b""
        self.stop = threading.Event()
        super().__init__()

    def serve(self):
        self.lsock.settimeout(15)
        conn, _ = self.lsock.accept()
        with conn:
            conn.settimeout(0.1)
            while not self.stop.is_set():
                try:
                    data = conn.recv(4096)
                except socket.timeout:
                    continue
                if not data:
                    break
                self.request += data

    def close(self):
        self.stop.set()
        super().close()


def test_waiting_live_call_leaves_the_interpreter_free(hooks, monkeypatch):
    fds, threads = open_fds(), thread_count()
    proxy = StallingProxy()
    route_all_traffic_to(monkeypatch, proxy.port)
    result = {}

    def call():
        ex = hooks.Exchange.connect("standin", hooks.Credentials("k", "s"))
        started = time.monotonic()
        try:
            ex.cancel_order("BTC/USDT", "https://venue.invalid/order")  # a POST: time-outs are not repeated
        except ValueError as e:
            result["error"] = str(e)
        result["elapsed"] = time.monotonic() - started

    try:
        worker = threading.Thread(target=call)
        worker.start()
        ticks, gap, last = 0, 0.0, time.perf_counter()
        while worker.is_alive():
            now = time.perf_counter()
            gap, last, ticks = max(gap, now - last), now, ticks + 1
        worker.join()
    finally:
        proxy.close()
    assert result["error"] == "request timed out"
    assert 9.0 <= result["elapsed"] < 14.0
    assert proxy.request.startswith(b"CONNECT venue.invalid:443 HTTP/1.1\r\n")
    # Holding the lock through the 10 s wait would have stopped this loop for all of it.
    assert gap < 1.0 and ticks > 1000
    assert settle(lambda: open_fds() == fds)
    assert settle(lambda: thread_count() == threads)


class TinyWebSocketServer(LoopbackServer):
    """Completes one WebSocket upgrade, then waits for the client to go away."""

    join_timeout = 15

    def __init__(self):
        self.upgraded = threading.Event()
        self.client_gone = threading.Event()
        super().__init__()

    def serve(self):
        self.lsock.settimeout(10)
        conn, _ = self.lsock.accept()
        with conn:
            conn.settimeout(10)
            head = b""
            while b"\r\n\r\n" not in head:
                head += conn.recv(4096)
            key = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
                       if line.lower().startswith(b"sec-websocket-key:"))
            accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC11B85").digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            self.upgraded.set()
            try:
                while conn.recv(4096):  # a Close frame, then the end of the stream
                    pass
            except OSError:
                pass
            self.client_gone.set()


def test_released_client_ends_its_stream_worker(hooks, no_proxy_env):
    fds, threads = open_fds(), thread_count()
    server = TinyWebSocketServer()
    try:
        hooks.set_standin_ws_url(f"ws://127.0.0.1:{server.port}/private")
        ud = hooks.UserData.connect("standin", hooks.Credentials("k", "s"))
        assert ud.subscribe_user_data() is None
        assert server.upgraded.wait(5)
        del ud
        assert server.client_gone.wait(5)
    finally:
        server.close()
    assert settle(lambda: thread_count() == threads)
    assert settle(lambda: open_fds() == fds)
