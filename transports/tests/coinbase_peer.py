"""Loopback stand-in for Coinbase: its market-data WebSocket, or with --rest its REST API.

Prints "READY <port>", then one line per event.

--rest: plain HTTP. Every request is logged "REQ <method> <target>", then
"JWT <token>" (the bearer token, which the C++ side checks; "JWT -" when
there is none, answered 401) and, for a POST, "BODY <body>". The answers
are fixed by path; listings come in two pages, the second asked for with
the cursor "page 2".

The stream: "OPEN <path> #<n>",
"SUB <channel> <product ids, comma-joined, or -> <jwt>" for each subscribe
message (the C++ side checks the token), "KICKED <path> <count>",
"CLOSED <path>".

  /        the stream: each subscribe is answered with a "subscriptions"
           message; heartbeats start a heartbeat, market_trades pushes one
           trade of each side, level2 a book snapshot then an update
  /kick/   closes (code 1000) every connection open on /
"""
import argparse
import json
from urllib.parse import parse_qs, unquote, urlsplit

from peer_support import compact, say, serve_http, serve_venue

BROKERAGE = "/api/v3/brokerage"


def trades(product):
    return {"channel": "market_trades", "client_id": "", "timestamp": "2023-11-14T22:13:20.1Z", "sequence_num": 1,
            "events": [{"type": "snapshot", "trades": [
                {"trade_id": "1", "product_id": product, "price": "37000.10", "size": "0.500", "side": "SELL",
                 "time": "2023-11-14T22:13:20Z"},
                {"trade_id": "2", "product_id": product, "price": "37000.2", "size": "0.25", "side": "BUY",
                 "time": "2023-11-14T22:13:21Z"}]}]}


def book(product):
    snapshot = {"channel": "l2_data", "client_id": "", "timestamp": "2023-11-14T22:13:20.1Z", "sequence_num": 2,
                "events": [{"type": "snapshot", "product_id": product, "updates": [
                    {"side": "bid", "event_time": "1970-01-01T00:00:00Z", "price_level": "36999.90",
                     "new_quantity": "1.5"},
                    {"side": "offer", "event_time": "1970-01-01T00:00:00Z", "price_level": "37000.20",
                     "new_quantity": "2.25"}]}]}
    update = {"channel": "l2_data", "client_id": "", "timestamp": "2023-11-14T22:13:21.1Z", "sequence_num": 3,
              "events": [{"type": "update", "product_id": product, "updates": [
                  {"side": "offer", "event_time": "2023-11-14T22:13:21Z", "price_level": "37000.20",
                   "new_quantity": "0"}]}]}
    return [snapshot, update]


async def stream(ws):
    async for text in ws:
        msg = json.loads(text)
        if msg.get("type") != "subscribe":
            continue
        channel = msg.get("channel", "")
        products = msg.get("product_ids", [])
        say(f"SUB {channel} {','.join(products) or '-'} {msg.get('jwt', '')}")
        await ws.send(compact({"channel": "subscriptions", "client_id": "", "timestamp": "2023-11-14T22:13:20.1Z",
                               "sequence_num": 0, "events": [{"subscriptions": {channel: products or [channel]}}]}))
        if channel == "heartbeats":
            await ws.send(compact({"channel": "heartbeats", "client_id": "", "timestamp": "2023-11-14T22:13:20.1Z",
                                   "sequence_num": 0, "events": [{"current_time": "2023-11-14 22:13:20 +0000 UTC",
                                                                  "heartbeat_counter": 1}]}))
        for product in products:
            pushed = [trades(product)] if channel == "market_trades" else book(product) if channel == "level2" else []
            for payload in pushed:
                await ws.send(compact(payload))


# ---- REST ------------------------------------------------------------------------

def order(order_id, product="BTC-USD", status="OPEN", filled="0"):
    return {"order_id": order_id, "product_id": product, "side": "SELL", "client_order_id": f"c-{order_id}",
            "status": status, "filled_size": filled, "average_filled_price": "37000.5" if filled != "0" else "0",
            "order_configuration": {"limit_limit_gtc": {"base_size": "1.5", "limit_price": "37000.50",
                                                        "post_only": False}}}


def answer(method, path, query, body):
    cursor = query.get("cursor", [""])[0]
    if method == "GET" and path == f"{BROKERAGE}/products/BTC-USD/ticker":
        return 200, {"trades": [{"trade_id": "9", "product_id": "BTC-USD", "price": "37000.50", "size": "0.1",
                                 "side": "BUY", "time": "2023-11-14T22:13:20Z"}],
                     "best_bid": "37000.10", "best_ask": "37000.90"}
    if method == "GET" and path == f"{BROKERAGE}/accounts":
        row = ({"currency": "USD", "available_balance": {"value": "100.5", "currency": "USD"},
                "hold": {"value": "0", "currency": "USD"}} if not cursor else
               {"currency": "BTC", "available_balance": {"value": "2", "currency": "BTC"},
                "hold": {"value": "0.25", "currency": "BTC"}})
        return 200, {"accounts": [row], "has_next": not cursor, "cursor": "" if cursor else "page 2", "size": 1}
    if method == "POST" and path == f"{BROKERAGE}/orders":
        if body.get("client_order_id") == "reject-me":
            return 200, {"success": False, "failure_reason": "UNKNOWN_FAILURE_REASON", "order_id": "",
                         "error_response": {"error": "INSUFFICIENT_FUND", "message": "Insufficient balance"}}
        return 200, {"success": True, "success_response": {"order_id": "placed-1", "product_id": body["product_id"],
                                                           "side": body["side"],
                                                           "client_order_id": body["client_order_id"]}}
    if method == "POST" and path == f"{BROKERAGE}/orders/batch_cancel":
        order_id = body["order_ids"][0]
        if order_id == "filled-1":
            return 200, {"results": [{"success": False, "failure_reason": "INVALID_CANCEL_REQUEST",
                                      "order_id": order_id}]}
        return 200, {"results": [{"success": True, "failure_reason": "UNKNOWN_CANCEL_FAILURE_REASON",
                                  "order_id": order_id}]}
    if method == "GET" and path == f"{BROKERAGE}/orders/historical/batch":
        if query.get("order_status") != ["OPEN"]:
            return 400, {"error": "INVALID_ARGUMENT", "message": "order_status"}
        product = query.get("product_ids", ["ETH-USD"])[0]
        rows = [order("open-2", product)] if cursor else [order("open-1", product, filled="0.5")]
        return 200, {"orders": rows, "has_next": not cursor, "cursor": "" if cursor else "page 2", "sequence": "0"}
    if method == "GET" and path.startswith(f"{BROKERAGE}/orders/historical/"):
        order_id = unquote(path.rsplit("/", 1)[1])
        if order_id == "gone":
            return 404, {"error": "NOT_FOUND", "message": "order not found"}
        return 200, {"order": order(order_id, status="FILLED", filled="1.5")}
    return 404, {"error": "NOT_FOUND", "message": path}


def serve_rest():
    def handle(method, target, headers, raw):
        authorization = headers.get("authorization", "")
        if not authorization.startswith("Bearer "):
            say("JWT -")
            return 401, {"error": "UNAUTHORIZED", "message": "no token"}
        say(f"JWT {authorization[7:]}")
        if method == "POST":
            say(f"BODY {raw.decode()}")
            if headers.get("content-type") != "application/json":
                return 400, {"error": "INVALID_ARGUMENT", "message": "content type"}
        split = urlsplit(target)
        return answer(method, split.path, parse_qs(split.query), json.loads(raw) if raw else {})

    serve_http(handle)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rest", action="store_true")
    if ap.parse_args().rest:
        serve_rest()
        return

    async def route(ws, path, n):
        if path != "/":
            return False
        await stream(ws)
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
