"""Pieces the loopback peers share: the event log on stdout, the TLS setup, the run loop, and the
connection bookkeeping and serving of the venue stand-ins."""
import asyncio
import os
import ssl
import sys


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def tls_context(directory):
    """A server context for 127.0.0.1/localhost signed by a fresh test CA, whose certificate goes to directory/ca.pem."""
    import trustme

    ca = trustme.CA()
    cert = ca.issue_cert("127.0.0.1", "localhost")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    cert.configure_cert(context)
    ca.cert_pem.write_to_path(os.path.join(directory, "ca.pem"))
    return context


def run(main):
    """Serves until interrupted."""
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass


def hmac_hex(secret, text):
    """HMAC-SHA256 of text under secret, as lower-case hex."""
    import hashlib
    import hmac

    return hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()


def compact(obj):
    import json

    return json.dumps(obj, separators=(",", ":"))


class VenuePaths:
    """A venue stand-in's connections by request path.

    Logs "OPEN <path> #<n>" (the n-th connection on that path) and
    "CLOSED <path>"; a connection to /kick/<path> closes (code 1000) every
    connection open on /<path> and logs "KICKED /<path> <count>". Every other
    connection goes to route(ws, path, n), which returns False for a path it
    does not serve (closed with 1008); an exception is logged as "ERROR <path> ...".
    """

    def __init__(self, route):
        self.route = route
        self.open = {}  # path -> set of connections
        self.opened = {}  # path -> connections ever opened

    async def kick(self, ws, target):
        victims = list(self.open.get(target, ()))
        for victim in victims:
            await victim.close(1000)
        say(f"KICKED {target} {len(victims)}")
        await ws.close(1000)

    async def handler(self, ws):
        path = ws.request.path
        self.opened[path] = self.opened.get(path, 0) + 1
        say(f"OPEN {path} #{self.opened[path]}")
        self.open.setdefault(path, set()).add(ws)
        try:
            if path.startswith("/kick/"):
                await self.kick(ws, path[5:])
            elif not await self.route(ws, path, self.opened[path]):
                await ws.close(1008)
        except Exception as exc:  # noqa: BLE001 - the log line is the report
            say(f"ERROR {path} {exc!r}")
        finally:
            self.open[path].discard(ws)
            await ws.wait_closed()
            say(f"CLOSED {path}")


def serve_venue(route, tls_dir=None):
    """Serves WebSocket on a free loopback port (printing "READY <port>") until interrupted: plain, or with
    tls_dir over TLS signed by a fresh test CA written to tls_dir/ca.pem."""
    from websockets.asyncio.server import serve

    async def main():
        paths = VenuePaths(route)
        context = tls_context(tls_dir) if tls_dir else None
        async with serve(paths.handler, "127.0.0.1", 0, compression=None, ping_interval=None,
                         close_timeout=2, ssl=context) as server:
            say(f"READY {next(iter(server.sockets)).getsockname()[1]}")
            await asyncio.Future()

    run(main)


async def _http_connection(reader, writer, handle, log):
    try:
        while True:
            try:
                head = await reader.readuntil(b"\r\n\r\n")
            except (asyncio.IncompleteReadError, ConnectionError):
                return
            lines = head[:-4].decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0"))
            raw = await reader.readexactly(length) if length else b""
            if log:
                say(f"REQ {method} {target}")
            status, reply = handle(method, target, headers, raw)
            data = reply if isinstance(reply, bytes) else compact(reply).encode()
            writer.write(b"HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                         % (status, len(data), data))
            await writer.drain()
    finally:
        writer.close()


def serve_http(handle, log=True):
    """Serves plain HTTP/1.1 with kept-alive connections on a free loopback port (printing "READY <port>") until
    interrupted. Each request is logged "REQ <method> <target>" (unless log is false), then answered with the JSON
    of handle(method, target, headers, body) -> (status, value), or with value itself when it is bytes; header names
    come lower-cased, the body as bytes."""

    async def main():
        server = await asyncio.start_server(lambda r, w: _http_connection(r, w, handle, log), "127.0.0.1", 0)
        say(f"READY {server.sockets[0].getsockname()[1]}")
        async with server:
            await server.serve_forever()

    run(main)
