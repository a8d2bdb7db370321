"""Loopback stand-in for Upbit's public stream and REST API.

Prints "READY <port>", then one line per event.

--stream: WebSocket on /websocket/v1. Logs "OPEN <path> #<n>", "MSG <path>
  <text>", "CLOSED <path>". Each subscribe message replaces the connection's
  subscriptions, as on the venue: for every type and code it lists, one
  message is pushed, as a binary frame like the venue's. "PING" is answered
  with {"status":"UP"}. /kick/<path> closes every connection on /<path>.

--rest: plain HTTP. Every request is logged "REQ <method> <target>"; a
  signed one first "AUTH ok" or "AUTH bad <why>": the bearer token's header,
  its HS512 tag under --secret, the access key, a nonce that is a fresh
  version-4 UUID, and the query hash rebuilt as the venue documents it (the
  decoded query pairs, or the JSON body's members in their order, joined as
  unencoded "k=v&k=v").
"""
import argparse
import base64
import hashlib
import hmac
import json
import re
from urllib.parse import parse_qsl, unquote, urlencode, urlsplit

from peer_support import compact, say, serve_http, serve_venue

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


# ---- stream ----------------------------------------------------------------------

def pushed(kind, code):
    if kind == "trade":
        return {"type": "trade", "code": code, "timestamp": 1700000000100, "trade_date": "2023-11-14",
                "trade_price": 50000000.0, "trade_volume": 0.0125, "ask_bid": "BID", "prev_closing_price": 49000000,
                "trade_timestamp": 1700000000000, "sequential_id": 1, "stream_type": "REALTIME"}
    if kind == "orderbook":
        return {"type": "orderbook", "code": code, "timestamp": 1700000000200, "total_ask_size": 1.5,
                "total_bid_size": 2, "orderbook_units": [
                    {"ask_price": 3001, "bid_price": 3000, "ask_size": 0.5, "bid_size": 1.25},
                    {"ask_price": 3002, "bid_price": 2999.5, "ask_size": 1, "bid_size": 0.75}],
                "stream_type": "SNAPSHOT"}
    return {"type": "ticker", "code": code, "trade_price": 3000.5, "acc_trade_volume_24h": 12.25,
            "trade_timestamp": 1700000000300, "stream_type": "REALTIME"}


async def stream(ws, path):
    async for text in ws:
        text = text.decode() if isinstance(text, bytes) else text
        say(f"MSG {path} {text}")
        if text == "PING":
            await ws.send(b'{"status":"UP"}')
            continue
        for entry in json.loads(text):
            for code in entry.get("codes", []) if "type" in entry else []:
                await ws.send(compact(pushed(entry["type"], code)).encode())


def serve_stream():
    async def route(ws, path, n):
        if path != "/websocket/v1":
            return False
        await stream(ws, path)
        return True

    serve_venue(route)


# ---- REST ------------------------------------------------------------------------

def unpadded(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Checker:
    def __init__(self, key, secret):
        self.key, self.secret = key, secret
        self.nonces = set()

    def check(self, authorization, hashed):
        if not authorization.startswith("Bearer "):
            return "no bearer token"
        head, claims, tag = authorization[7:].split(".")
        if unpadded(head) != b'{"alg":"HS512","typ":"JWT"}':
            return "header"
        want = hmac.new(self.secret.encode(), f"{head}.{claims}".encode(), hashlib.sha512).digest()
        if not hmac.compare_digest(unpadded(tag), want):
            return "tag"
        payload = json.loads(unpadded(claims))
        if payload.get("access_key") != self.key:
            return "access key"
        nonce = payload.get("nonce", "")
        if not UUID4.match(nonce) or nonce in self.nonces:
            return "nonce"
        self.nonces.add(nonce)
        if hashed:
            if payload.get("query_hash_alg") != "SHA512":
                return "hash alg"
            if payload.get("query_hash") != hashlib.sha512(hashed.encode()).hexdigest():
                return f"query hash of {hashed}"
        elif "query_hash" in payload:
            return "a query hash without a query"
        return None


def order(uuid, market="KRW-BTC", state="wait", identifier=None, executed="0"):
    row = {"uuid": uuid, "side": "ask", "ord_type": "limit", "price": "3000", "state": state, "market": market,
           "created_at": "2023-11-15T07:13:20+09:00", "volume": "0.5", "remaining_volume": "0.5",
           "executed_volume": executed, "trades_count": 0}
    if identifier is not None:
        row["identifier"] = identifier
    return row


def answer(method, path, query, body):
    if method == "GET" and path == "/v1/ticker":
        return 200, [{"market": query.get("markets"), "trade_price": 3000.5, "acc_trade_volume_24h": "12.25",
                      "trade_timestamp": 1700000000300}]
    if method == "GET" and path == "/v1/accounts":
        return 200, [{"currency": "KRW", "balance": "1000000.5", "locked": "0", "avg_buy_price": "0"},
                     {"currency": "ETH", "balance": "2", "locked": "0.5", "avg_buy_price": "3000"}]
    if method == "POST" and path == "/v1/orders":
        if body.get("identifier") == "reject-me":
            return 400, {"error": {"name": "insufficient_funds_ask", "message": "not enough"}}
        return 201, order("placed-1", body["market"], identifier=body.get("identifier"))
    if method == "DELETE" and path == "/v1/order":
        return 200, order(query["uuid"])
    if method == "GET" and path == "/v1/order":
        if query.get("uuid") == "gone":
            return 404, {"error": {"name": "order_not_found", "message": "no such order"}}
        return 200, order(query["uuid"], state="wait", executed="0.2")
    if method == "GET" and path == "/v1/orders/open":
        # 102 open orders, newest first, placed by page and limit as the venue places them.
        page, limit = int(query.get("page", "1")), int(query.get("limit", "100"))
        listed = [order(f"open-{i}", "KRW-ETH") for i in range(102)]
        return 200, listed[(page - 1) * limit:page * limit]
    return 404, {"error": {"name": "not_found", "message": path}}


def serve_rest(key, secret):
    checker = Checker(key, secret)

    def handle(method, target, headers, raw):
        split = urlsplit(target)
        pairs = parse_qsl(split.query, keep_blank_values=True)
        body = json.loads(raw) if raw else {}
        if "authorization" in headers:
            hashed = unquote(urlencode(list(body.items()) if raw else pairs))
            why = checker.check(headers["authorization"], hashed)
            say("AUTH ok" if why is None else f"AUTH bad {why}")
            if raw and headers.get("content-type", "").split(";")[0] != "application/json":
                say("AUTH bad content type")
        return answer(method, split.path, dict(pairs), body)

    serve_http(handle)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stream", action="store_true")
    ap.add_argument("--rest", action="store_true")
    ap.add_argument("--key", default="")
    ap.add_argument("--secret", default="")
    args = ap.parse_args()
    if args.rest:
        serve_rest(args.key, args.secret)
    else:
        serve_stream()


if __name__ == "__main__":
    main()
