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
