"""Loopback stand-in for a broken or hostile venue's REST API.

Prints "READY <port>" and nothing more (a listing may take thousands of requests).

The first path segment picks the behaviour, the rest is the venue's own path:
/<mode>/api/v5/trade/orders-pending (OKX), /<mode>/api/v1/orders (KuCoin),
/<mode>/linear-swap-api/v1/swap_cross_openorders (HTX swap),
/<mode>/v1/orders/open (Upbit). Modes of these open-order listings:
  endless   every page full of orders never listed before, and more to come
            (rows placed by page and page size, as the venue places them)
  repeat    the same full page, whatever page is asked for
  bigpages  (OKX) endless pages of ~50 MB, each order's client id 500 KB long
Modes of any OKX request:
  echo      an error whose text echoes every request header, with line breaks,
            an escape sequence and a NUL
  hugeerror an error whose text is 50 MB long
  tiny      (ticker) a last price finer than the decimal can hold
"""
import json
from urllib.parse import parse_qs, urlsplit

from peer_support import serve_http


def okx_page(first):
    rows = [{"instId": "BTC-USDT", "ordId": str(first - i), "side": "buy", "ordType": "limit", "state": "live",
             "sz": "1"} for i in range(100)]
    return {"code": "0", "msg": "", "data": rows}


def kucoin_page(first, total, size=50):
    items = [{"id": f"o{first + i}", "side": "buy", "type": "limit", "size": "1", "isActive": True}
             for i in range(size)]
    return {"code": "200000", "data": {"totalPage": total, "items": items}}


def htx_page(first, total, size=50):
    rows = [{"order_id": first + i, "direction": "buy", "volume": 1, "order_price_type": "limit", "status": 3}
            for i in range(size)]
    return {"status": "ok", "data": {"orders": rows, "total_page": total}}


def upbit_page(first, size=100):
    return [{"uuid": f"o-{first + i}", "side": "bid", "ord_type": "limit", "state": "wait", "market": "KRW-BTC",
             "volume": "1", "executed_volume": "0", "price": "10"} for i in range(size)]


BIG_ID = "c" * 500_000


def okx_big_page(after):
    rows = [{"instId": "BTC-USDT", "ordId": str(after - i), "clOrdId": BIG_ID, "side": "buy", "ordType": "limit",
             "state": "live", "sz": "1"} for i in range(1, 101)]
    return json.dumps({"code": "0", "msg": "", "data": rows}).encode()


def okx_any(mode, path, query, headers):
    if mode == "echo":
        shown = "; ".join(f"{name}: {value}" for name, value in headers.items())
        return {"code": "50113", "msg": f"Invalid Sign. Headers: {shown}\r\n2026-12-16 INFO forged line\x1b[2J\x00 end",
                "data": []}
    if mode == "hugeerror":
        return {"code": "50000", "msg": "x" * 50_000_000, "data": []}
    if mode == "tiny" and path == "/api/v5/market/ticker":
        return {"code": "0", "msg": "", "data": [{"instId": "BTC-USDT", "last": "0." + "0" * 40 + "1", "bidPx": "1",
                                                 "askPx": "1", "vol24h": "1", "ts": "1700000000000"}]}
    if mode == "bigpages" and path == "/api/v5/trade/orders-pending":
        return okx_big_page(int(query.get("after", ["1000000000"])[0]))
    return None


def listing(mode, path, query, body):
    endless = mode == "endless"
    if path == "/api/v5/trade/orders-pending":
        after = int(query.get("after", ["1000000"])[0])
        return okx_page(after - 1 if endless and "after" in query else 1000000)
    if path == "/api/v1/orders":
        page = int(query.get("currentPage", ["1"])[0])
        size = int(query.get("pageSize", ["50"])[0])
        return kucoin_page((page - 1) * size, 1000000, size) if endless else kucoin_page(0, 1000000)
    if path == "/linear-swap-api/v1/swap_cross_openorders":
        asked = json.loads(body)
        page, size = asked["page_index"], asked["page_size"]
        return htx_page((page - 1) * size, 1000000, size) if endless else htx_page(0, 1000000)
    if path == "/v1/orders/open":
        page = int(query.get("page", ["1"])[0])
        size = int(query.get("limit", ["100"])[0])
        return upbit_page((page - 1) * size, size) if endless else upbit_page(0)
    return None


def handle(method, target, headers, body):
    url = urlsplit(target)
    _, mode, path = url.path.split("/", 2)
    query = parse_qs(url.query)
    reply = okx_any(mode, "/" + path, query, headers)
    if reply is None:
        reply = listing(mode, "/" + path, query, body)
    return (404, {"error": "no route"}) if reply is None else (200, reply)


if __name__ == "__main__":
    serve_http(handle, log=False)
