"""Live calls against peers that stall: Ctrl-C reaches the caller at once, and a
call that comes back while the interpreter shuts down does not end the process.
A Ctrl-C during a poll loses none of the events that poll read.

Each stalling case runs in its own interpreter (the test-hook module's stand-in
venue reaches the network through the real throttle and HTTP client)."""
import gc
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

pytest.importorskip("_ririru_revoroze_testing", reason="test hooks not built (pip install -C cmake.define.RR_PY_TESTING=ON .)")


class StallingServer:
    """HTTP on 127.0.0.1: /hang never answers, /slow answers after a second,
    /busy is a 429 asking for 20 s, anything else answers at once."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()
        self.conns = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.conns.append(conn)
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        try:
            conn.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            path = head.split(b" ", 2)[1].decode()
            if path.startswith("/hang"):
                self.stop.wait(60)
                return
            if path.startswith("/slow"):
                time.sleep(1.0)
            if path.startswith("/busy"):
                conn.sendall(b"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 20\r\nConnection: close\r\n"
                             b"Content-Length: 4\r\n\r\nbusy")
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nfast")
        except OSError:
            pass
        finally:
            if not self.stop.is_set():
                conn.close()

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for conn in self.conns:
            conn.close()
        self.sock.close()


@pytest.fixture
def server():
    s = StallingServer()
    yield s
    s.close()


def child(code, *args):
    env = dict(os.environ)
    for var in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
        env.pop(var, None)
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)


INTERRUPTED_CALL = """
    import signal, sys, time
    import _ririru_revoroze_testing as hooks
    # A shell that starts the suite in the background leaves SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    ex = hooks.Exchange.connect("standin", hooks.Credentials("k", "s"))
    print("CALLING", flush=True)
    try:
        ex.query_order("BTC/USDT", sys.argv[1])
        print("RETURNED", flush=True)
    except KeyboardInterrupt:
        print("INTERRUPTED", flush=True)
    # The object is free again and its client still works.
    print("THEN", ex.query_order("BTC/USDT", sys.argv[2])["id"], flush=True)
"""


@pytest.mark.parametrize("path", ["/hang", "/busy"], ids=["waiting-for-a-reply", "sleeping-before-a-retry"])
def test_ctrl_c_stops_a_waiting_call_at_once(server, path):
    proc = child(INTERRUPTED_CALL, server.url(path), server.url("/ok"))
    try:
        assert proc.stdout.readline() == "CALLING\n"
        time.sleep(0.5)  # well inside the wait
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        line = proc.stdout.readline()
        took = time.monotonic() - sent
        assert line == "INTERRUPTED\n", proc.stderr.read()
        # About one poll interval; generous for a loaded machine.
        assert took < 1.0
        assert proc.stdout.readline() == "THEN fast\n"
        assert proc.wait(10) == 0
    finally:
        proc.kill()
        proc.wait()


EXIT_DURING_A_CALL = """
    import gc, sys, threading, time
    import _ririru_revoroze_testing as hooks

    def call():
        ex = hooks.Exchange.connect("standin", hooks.Credentials("k", "s"))
        print("CALLING", flush=True)
        ex.query_order("BTC/USDT", sys.argv[1])
        print("RETURNED", flush=True)

    class SlowToGo:
        # Collected while the interpreter shuts down, after daemon threads may
        # no longer take the lock; the reply arrives meanwhile.
        def __del__(self, sleep=time.sleep):
            sleep(2.0)

    threading.Thread(target=call, daemon=True).start()
    time.sleep(0.3)
    gc.disable()
    cycle = SlowToGo()
    cycle.me = cycle
    del cycle
    print("EXITING", flush=True)
"""


def test_a_call_that_returns_while_the_interpreter_exits_does_not_end_the_process(server):
    proc = child(EXIT_DURING_A_CALL, server.url("/slow"))
    try:
        out, err = proc.communicate(timeout=30)
    finally:
        proc.kill()
    assert "terminate called" not in err
    assert proc.returncode == 0, err
    assert out.split() == ["CALLING", "EXITING"]


class Interrupted(Exception):
    pass


@pytest.fixture
def sigint_raises():
    def handler(signum, frame):
        raise Interrupted

    previous = signal.signal(signal.SIGINT, handler)
    # A collection while the dicts are built would run Python callbacks, which
    # take the pending signal and lose its exception as unraisable.
    gc_was_on = gc.isenabled()
    gc.disable()
    yield
    if gc_was_on:
        gc.enable()
    signal.signal(signal.SIGINT, previous)


def okx_trades(first, count):
    rows = ",".join('{"instId":"BTC-USDT","tradeId":"%d","px":"25000.5","sz":"0.001","side":"buy","ts":"%d"}'
                    % (first + i, 1700000000000 + first + i) for i in range(count))
    return '{"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[' + rows + "]}"


@pytest.mark.parametrize("frames, interrupt_at", [
    # One message fans out past the poll's bound: the poll ends at the bound, the Ctrl-C still pending.
    ([okx_trades(1, 60000), okx_trades(60001, 3)], 1),
    # Many small messages: the poll ends between two of them.
    ([okx_trades(i, 1) for i in range(1, 301)], 10),
], ids=["fan-out-message", "many-messages"])
def test_ctrl_c_during_a_poll_loses_no_event(sigint_raises, frames, interrupt_at):
    """The interrupted poll raises the handler's exception; the polls after it
    hand out every trade read, once and in order."""
    import _ririru_revoroze_testing as hooks

    if "okx" not in {v["name"] for v in hooks.venues() if v["built"]}:
        pytest.skip("okx not built")
    ex = hooks.feed_exchange("okx")
    hooks.feed_frames(frames, 1, interrupt_at)
    with pytest.raises(Interrupted):
        ex.poll_events()
    ids = []
    while events := ex.poll_events():
        assert len(events) <= 50000
        ids.extend(e["timestamp"] - 1700000000000 for e in events)
    assert ids == list(range(1, len(ids) + 1))
    assert len(ids) == sum(f.count("tradeId") for f in frames)
