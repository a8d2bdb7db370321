"""Loopback HTTP/1.1 server for the client tests, written on raw sockets so
replies can carry any bytes. Prints "READY <port>" once listening.
With --tls DIR it serves https with a fresh test CA written to DIR/ca.pem.

Routes: /echo (the request as seen: method, target, conn, header and body
lines), /status/<n>, /headers, /badutf8, /hang, /stall-body, /redirect/<n>,
/gzip, /drop, and the hostile ones:
  /to?code=<n>&location=<url>  a redirect to anywhere
  /garbage      reads the request, body included, then answers no HTTP at all
  /lengths/<a>/<b>  a reply with two Content-Length headers
  /big/<n>      n bytes of body, announced
  /endless      a body without length that never ends
A CONNECT (a request to this server as a proxy) is refused with a 407 whose
body never ends; the first label of the tunnel's host says how it is sent:
"flood" as fast as it goes, "stream" 1 KiB every 10 ms, "chunked" the same in
chunks, anything else one byte every 200 ms.
"""
import argparse
import asyncio
import gzip
import itertools
from urllib.parse import parse_qs, urlsplit

from peer_support import run, say, tls_context

CONN_IDS = itertools.count(1)
REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 303: "See Other", 307: "Temporary Redirect",
           308: "Permanent Redirect", 404: "Not Found", 429: "Too Many Requests", 503: "Service Unavailable"}
CHUNK = b"x" * (1 << 20)


def reply(status, body=b"", headers=()):
    head = [f"HTTP/1.1 {status} {REASONS.get(status, 'Whatever')}".encode()]
    head += list(headers)
    head.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(head) + b"\r\n\r\n" + body


async def read_request(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head[:-4].split(b"\r\n")
    method, target, _ = lines[0].decode("latin-1").split(" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers.append([name.decode("latin-1"), value.strip().decode("latin-1")])
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            length = int(value)
    body = await reader.readexactly(length) if length else b""
    return method, target, headers, body


async def handle(reader, writer):
    conn = next(CONN_IDS)
    try:
        while True:
            try:
                method, target, headers, body = await read_request(reader)
            except (asyncio.IncompleteReadError, ConnectionError):
                return
            path = target.split("?")[0]
            if method == "CONNECT":
                mode = target.split(".")[0]
                if mode == "chunked":
                    writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"x\"\r\nTransfer-Encoding: chunked\r\n\r\n")
                    while True:
                        writer.write(b"400\r\n" + b"z" * 1024 + b"\r\n")
                        await writer.drain()
                        await asyncio.sleep(0.01)
                elif mode == "flood":
                    writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 100000000000\r\n\r\n")
                    while True:
                        writer.write(CHUNK)
                        await writer.drain()
                elif mode == "stream":
                    writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 1000000000\r\n\r\n")
                    while True:
                        writer.write(b"z" * 1024)
                        await writer.drain()
                        await asyncio.sleep(0.01)
                writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 100000\r\n\r\n")
                for _ in range(100000):
                    writer.write(b"z")
                    await writer.drain()
                    await asyncio.sleep(0.2)
                return
            if path.startswith("/echo"):
                view = [f"method {method}", f"target {target}", f"conn {conn}"]
                view += [f"header {name}: {value}" for name, value in headers]
                text = "\n".join(view).encode("latin-1") + b"\nbody " + body
                writer.write(reply(200, text, [b"Content-Type: text/plain"]))
            elif path.startswith("/status/"):
                code = int(path.rsplit("/", 1)[1])
                writer.write(reply(code, b"status %d" % code, [b"Retry-After: 3"] if code == 429 else []))
            elif path == "/headers":
                writer.write(reply(200, b"h", [
                    b"X-Dup: one",
                    b"X-Utf8: caf\xc3\xa9",
                    b"X-Tab: a\tb",
                    b"X-Dup: two",
                    b"X-Del: a\x7fb",
                    b"Set-Cookie: c=1",
                    b"X-Dup:   three  ",
                    b"X-Latin: \xe9t\xe9",
                ]))
            elif path == "/badutf8":
                writer.write(reply(200, b"ok \xff|\xe2\x82|\xf0\x9f\x98\x80|\xed\xa0\x80|\xc0\xaf|\xf4\x90\x80\x80|end\xe2"))
            elif path == "/hang":
                await asyncio.sleep(3600)
            elif path == "/stall-body":
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
                await writer.drain()
                await asyncio.sleep(3600)
            elif path.startswith("/redirect/"):
                n = int(path.rsplit("/", 1)[1])
                if n > 0:
                    writer.write(reply(302, b"", [b"Location: /redirect/%d" % (n - 1)]))
                else:
                    writer.write(reply(200, b"landed"))
            elif path == "/gzip":
                writer.write(reply(200, gzip.compress(b"compressed text"), [b"Content-Encoding: gzip"]))
            elif path == "/drop":
                return
            elif path == "/to":
                query = parse_qs(urlsplit(target).query)
                code = int(query["code"][0])
                writer.write(reply(code, b"moved", [b"Location: " + query["location"][0].encode()]))
            elif path == "/garbage":
                writer.write(b"garbage\r\n\r\n")
                await writer.drain()
                return
            elif path.startswith("/lengths/"):
                a, b = path.split("/")[2:4]
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %s\r\nContent-Length: %s\r\n\r\n%s"
                             % (a.encode(), b.encode(), b"0123456789"[:max(int(a), int(b))]))
            elif path.startswith("/big/"):
                n = int(path.rsplit("/", 1)[1])
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
                while n > 0:
                    writer.write(CHUNK[:n])
                    n -= min(n, len(CHUNK))
                    await writer.drain()
            elif path == "/endless":
                writer.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                while True:
                    writer.write(CHUNK)
                    await writer.drain()
            else:
                writer.write(reply(404, b"no route"))
            await writer.drain()
    except ConnectionError:
        pass  # the client gave up
    finally:
        writer.close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls")
    args = ap.parse_args()
    context = tls_context(args.tls) if args.tls else None
    server = await asyncio.start_server(handle, "127.0.0.1", 0, ssl=context)
    say(f"READY {server.sockets[0].getsockname()[1]}")
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    run(main)
