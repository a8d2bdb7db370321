"""Loopback WebSocket peer for the connection tests.

Prints "READY <port>" once listening, then one line per event:
"OPEN <path>", "MSG <path> <text>", "CLOSED <path> rcvd=<code|None>".
With --tls DIR it serves wss with a fresh test CA written to DIR/ca.pem.

/headers sends each "x-" field of the upgrade request ("name: value", the
name in lower case), then "end".

Hostile paths: /bomb/<n> sends "before", a gzip frame of n zero bytes (a few
KiB on the wire per MiB inflated), then "after"; /flood-big sends 1 MiB texts
until the connection ends.
"""
import argparse
import asyncio
import gzip
import http
import socket
import struct
import zlib

from websockets.asyncio.server import serve
from websockets.frames import Frame, Opcode

from peer_support import run, say, tls_context

# Frames a server must never send.
RAW_FRAMES = {
    "rsv": b"\xc1\x00",
    "masked": b"\x81\x82abcd" + bytes(x ^ y for x, y in zip(b"hi", b"ab")),
    "opcode": b"\x83\x00",
    "continuation": b"\x80\x00",
    "bigping": b"\x89\x7e\x00\x7e" + b"p" * 126,
    "splitping": b"\x09\x00",
    "toolong": b"\x81\x7f" + ((64 << 20) + 1).to_bytes(8, "big"),
    # Not a violation: the peer's Close, for the peer that then goes quiet.
    "close": b"\x88\x02\x03\xe8",
}


BOMBS = {}


def gzip_of_zeros(n):
    """gzip of n zero bytes, made a MiB at a time."""
    if n not in BOMBS:
        z = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
        block = bytes(1 << 20)
        parts = [z.compress(block[:min(len(block), n - done)]) for done in range(0, n, len(block))]
        parts.append(z.flush())
        BOMBS[n] = b"".join(parts)
    return BOMBS[n]


async def process_request(connection, request):
    path = request.path.split("?")[0]
    if path == "/stall":
        await asyncio.sleep(3600)
    if path == "/deny":
        return connection.respond(http.HTTPStatus.NOT_FOUND, "no socket here\n")
    return None


async def handler(ws):
    full = ws.request.path
    path = full.split("?")[0]
    say(f"OPEN {full}")
    try:
        if path == "/echo":
            async for msg in ws:
                await ws.send(msg)
        elif path == "/headers":
            # The upgrade request's own fields ("x-..."), one text each, then a mark.
            for name, value in ws.request.headers.raw_items():
                if name.lower().startswith("x-"):
                    await ws.send(f"{name.lower()}: {value}")
            await ws.send("end")
            await ws.wait_closed()
        elif path == "/push":
            await ws.send("hello")
            await ws.send(gzip.compress(b'{"a":1}'))
            await ws.send(b'{"plain":true}')
            await ws.send(b"\xff\xfe not utf-8")
            await ws.send(gzip.compress(b"\xc3\x28"))
            await ws.send(b"\x1f\x8b not gzip at all")
            await ws.send(b"")
            await ws.send("after")
            await ws.close(1000)
        elif path == "/ping":
            waiter = await ws.ping(b"pp-123")
            try:
                await asyncio.wait_for(waiter, 10)
                await ws.send("pong-ok")
            except asyncio.TimeoutError:
                await ws.send("pong-missing")
            async for msg in ws:
                say(f"MSG {full} {msg}")
        elif path.startswith("/bomb/"):
            await ws.send("before")
            await ws.send(gzip_of_zeros(int(path.rsplit("/", 1)[1])))
            await ws.send("after")
            await ws.wait_closed()
        elif path == "/flood-big":
            big = "b" * (1 << 20)
            while True:
                await ws.send(big)
        elif path == "/bye":
            await ws.send("bye")
            await ws.close(1000)
        elif path == "/reset":
            await ws.send("before-reset")
            await asyncio.sleep(0.2)
            sock = ws.transport.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            ws.transport.abort()
        elif path == "/flood":
            # Floods until the client's first message gets through.
            stop = asyncio.ensure_future(ws.recv())
            try:
                i = 0
                while not stop.done():
                    await ws.send(f"f{i}")
                    i += 1
                    if i % 64 == 0:
                        await asyncio.sleep(0)
                say(f"MSG {full} {stop.result()}")
            finally:
                if not stop.done():
                    stop.cancel()
                elif not stop.cancelled():
                    stop.exception()
            await ws.send("stopped")
            async for msg in ws:
                say(f"MSG {full} {msg}")
        elif path == "/fragments":
            # Written raw: a ping between the fragments of one message.
            gz = gzip.compress(b'{"b":2}')
            raw = [
                Frame(Opcode.TEXT, b"Hel", fin=False),
                Frame(Opcode.PING, b"p1"),
                Frame(Opcode.CONT, b"lo", fin=True),
                Frame(Opcode.BINARY, gz[:5], fin=False),
                Frame(Opcode.CONT, gz[5:12], fin=False),
                Frame(Opcode.CONT, gz[12:], fin=True),
                Frame(Opcode.TEXT, b"bad \xff text"),
            ]
            ws.transport.write(b"".join(f.serialize(mask=False) for f in raw))
            await ws.wait_closed()
        elif path.startswith("/raw/"):
            ws.transport.write(b"\x81\x02ok" + RAW_FRAMES[path[5:]])
            await ws.wait_closed()
        elif path.startswith("/silent/"):
            # As /raw/, then neither reads nor closes its side.
            ws.transport.write(b"\x81\x02ok" + RAW_FRAMES[path[8:]])
            ws.transport.pause_reading()
            await asyncio.sleep(30)
            ws.transport.abort()
        else:  # /idle and anything else: log what arrives
            async for msg in ws:
                say(f"MSG {full} {msg}")
    except Exception as exc:  # noqa: BLE001 - the log line is the report
        say(f"ERROR {full} {exc!r}")
    finally:
        await ws.wait_closed()
        rcvd = ws.protocol.close_rcvd
        say(f"CLOSED {full} rcvd={rcvd.code if rcvd is not None else None}")


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls")
    args = ap.parse_args()
    context = tls_context(args.tls) if args.tls else None
    async with serve(
        handler,
        "127.0.0.1",
        0,
        ssl=context,
        process_request=process_request,
        compression=None,
        open_timeout=None,
        ping_interval=None,
        close_timeout=2,
        max_size=None,
    ) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        say(f"READY {port}")
        await asyncio.Future()


if __name__ == "__main__":
    run(main)
