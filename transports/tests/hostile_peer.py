"""Loopback stand-in for a broken or hostile venue's REST API.

Prints "READY <port>" and nothing more (a listing may take thousands of requests).

The first path segment picks the behaviour, the rest is the venue's own path:
/<mode>/api/v5/trade/orders-pending (OKX), /<mode>/api/v1/orders (KuCoin),
/<mode>/linear-swap-api/v1/swap_cross_openorders (HTX swap),
/<mode>/v1/orders/open (Upbit). Modes of these open-order listings:
  endless   every page full of orders never listed before, and more to come
  repeat    the same full page, whatever page is asked for
"""
import json
from urllib.parse import parse_qs, urlsplit

from peer_support import serve_http


def okx_page(first):
    rows = [{"instId": "BTC-USDT", "ordId": str(first - i), "side": "buy", "ordType": "limit", "state": "live",
             "sz": "1"} for i in range(100)]
    return {"code": "0", "msg": "", "data": rows}


def kucoin_page(first, total):
    items = [{"id": f"o{first + i}", "side": "buy", "type": "limit", "size": "1", "isActive": True}
             for i in range(50)]
    return {"code": "200000", "data": {"totalPage": total, "items": items}}


def htx_page(first, total):
    rows = [{"order_id": first + i, "direction": "buy", "volume": 1, "order_price_type": "limit", "status": 3}
            for i in range(50)]
    return {"status": "ok", "data": {"orders": rows, "total_page": total}}


def upbit_page(first):
    return [{"uuid": f"o-{first + i}", "side": "bid", "ord_type": "limit", "state": "wait", "market": "KRW-BTC",
             "volume": "1", "executed_volume": "0", "price": "10"} for i in range(100)]


def listing(mode, path, query, body):
    endless = mode == "endless"
    if path == "/api/v5/trade/orders-pending":
        after = int(query.get("after", ["1000000"])[0])
        return okx_page(after - 1 if endless and "after" in query else 1000000)
    if path == "/api/v1/orders":
        page = int(query.get("currentPage", ["1"])[0])
        return kucoin_page(50 * page if endless else 0, 1000000)
    if path == "/linear-swap-api/v1/swap_cross_openorders":
        page = json.loads(body)["page_index"]
        return htx_page(50 * page if endless else 0, 1000000)
    if path == "/v1/orders/open":
        page = int(query.get("page", ["1"])[0])
        return upbit_page(100 * page if endless else 0)
    return None


def handle(method, target, headers, body):
    url = urlsplit(target)
    _, mode, path = url.path.split("/", 2)
    reply = listing(mode, "/" + path, parse_qs(url.query), body)
    return (404, {"error": "no route"}) if reply is None else (200, reply)


if __name__ == "__main__":
    serve_http(handle, log=False)
