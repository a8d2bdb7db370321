"""Loopback forward proxy: CONNECT tunnels and absolute-form requests.
Prints "READY <port>", then "CONNECT <host:port>" or "FORWARD <url>" for
each request it carries.
"""
import asyncio
from urllib.parse import urlsplit

from peer_support import run, say


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def handle(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, ConnectionError):
        writer.close()
        return
    first, _, rest = head.partition(b"\r\n")
    method, target, version = first.decode("latin-1").split(" ", 2)
    if method == "CONNECT":
        say(f"CONNECT {target}")
        host, _, port = target.rpartition(":")
        up_reader, up_writer = await asyncio.open_connection(host, int(port))
        writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        await writer.drain()
    else:
        say(f"FORWARD {target}")
        url = urlsplit(target)
        up_reader, up_writer = await asyncio.open_connection(url.hostname, url.port or 80)
        origin = url.path + (f"?{url.query}" if url.query else "")
        up_writer.write(f"{method} {origin} {version}\r\n".encode("latin-1") + rest)
    await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    say(f"READY {server.sockets[0].getsockname()[1]}")
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    run(main)
