"""Peer of the WebSocket throughput bench.

serve: a `websockets` server that, on each connection, sends "ready", waits
for "go" and then pushes TEXT small text frames and GZIP gzip-compressed
binary frames (pre-serialised once, written in one go so the server is not
the bottleneck). Prints "READY <port>"; exits after CONNECTIONS connections.

client URL: the `websockets` asyncio client draining that stream the way the
native worker does (binary frames starting with the gzip magic are inflated
and read as UTF-8). Prints "ELAPSED <seconds> <frames>".
"""
import argparse
import asyncio
import gzip
import json
import sys
import time
import zlib


def frames(text_count, gzip_count):
    from websockets.frames import Frame, Opcode

    out = bytearray()
    gz_every = max(1, text_count // max(1, gzip_count))
    g = 0
    for i in range(text_count):
        msg = '{"e":"trade","s":"BTCUSDT","p":"%d.5","q":"0.01","i":%d}' % (60000 + i % 997, i)
        out += Frame(Opcode.TEXT, msg.encode()).serialize(mask=False)
        if i % gz_every == gz_every - 1 and g < gzip_count:
            out += Frame(Opcode.BINARY, gzipped(g)).serialize(mask=False)
            g += 1
    while g < gzip_count:
        out += Frame(Opcode.BINARY, gzipped(g)).serialize(mask=False)
        g += 1
    return bytes(out)


def gzipped(n):
    book = {"ch": "market.btcusdt.depth.step0", "ts": 1700000000000 + n,
            "tick": {"bids": [[60000 - k, 0.5 + k] for k in range(8)],
                     "asks": [[60001 + k, 0.25 + k] for k in range(8)]}}
    return gzip.compress(json.dumps(book, separators=(",", ":")).encode())


async def serve(args):
    from websockets.asyncio.server import serve as ws_serve

    blob = frames(args.text, args.gzip)
    done = asyncio.Event()
    served = 0

    async def handler(ws):
        nonlocal served
        await ws.send("ready")
        if await ws.recv() == "go":
            ws.transport.write(blob)
        try:
            await ws.wait_closed()
        finally:
            served += 1
            if served >= args.connections:
                done.set()

    async with ws_serve(handler, "127.0.0.1", 0, compression=None, ping_interval=None,
                        max_size=None, write_limit=1 << 30) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print(f"READY {port}", flush=True)
        try:
            await asyncio.wait_for(done.wait(), args.limit)
        except asyncio.TimeoutError:
            pass


async def client(args):
    from websockets.asyncio.client import connect

    total = args.text + args.gzip
    async with connect(args.url, compression=None, max_size=None, ping_interval=None) as ws:
        assert await ws.recv() == "ready"
        await ws.send("go")
        start = time.perf_counter()
        n = 0
        while n < total:
            msg = await ws.recv()
            if isinstance(msg, bytes):
                if msg[:2] == b"\x1f\x8b":
                    msg = zlib.decompress(msg, 31)
                msg = msg.decode()
            n += 1
        elapsed = time.perf_counter() - start
    print(f"ELAPSED {elapsed:.6f} {n}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["serve", "client"])
    ap.add_argument("url", nargs="?")
    ap.add_argument("--text", type=int, default=200000)
    ap.add_argument("--gzip", type=int, default=20000)
    ap.add_argument("--connections", type=int, default=2)
    ap.add_argument("--limit", type=float, default=120)
    args = ap.parse_args()
    asyncio.run(serve(args) if args.mode == "serve" else client(args))


if __name__ == "__main__":
    sys.exit(main())
