"""Loopback stand-in for Bybit's three WebSocket services.

Prints "READY <port>", then one line per event: "OPEN <path> #<n>" (the
n-th connection on that path), "MSG <path> <text>",
"AUTH <path> ok|bad #<k>" (the k-th authentication on that connection),
"REQ <path> ok|bad" (a trade request's header against its reqId),
"KICKED <path> <count>", "CLOSED <path>".

  /v5/public/<category>  public stream: each subscribe is answered, then
                         publicTrade.* gets one message of two trades and
                         orderbook.50.* a snapshot and a delta
  /v5/private            private stream: auth checked with --key/--secret;
                         once authenticated, subscribing to order and wallet
                         pushes one order (orderLinkId link-<n>, n the
                         connection number) and one wallet message
  /v5/trade              trade API: auth checked as above; each request is
                         answered after replies that belong to no request of
                         its own; orderLinkId reject-me is refused
  /kick/<path>           closes (code 1000) every connection open on /<path>
"""
import argparse
import hmac
import json
import time

from peer_support import compact, hmac_hex, say, serve_venue

WINDOW_MS = 5000
# A private login stays good for as long as its answer is waited for.
ANSWER_WAIT_MS = 10000


def trades(symbol):
    return {"topic": f"publicTrade.{symbol}", "type": "snapshot", "ts": 1700000000003, "data": [
        {"T": 1700000000000, "s": symbol, "S": "Sell", "v": "0.500", "p": "25000.10", "L": "MinusTick",
         "i": "t-1", "BT": False},
        {"T": 1700000000001, "s": symbol, "S": "Buy", "v": "0.25", "p": "25000.20", "L": "PlusTick",
         "i": "t-2", "BT": False}]}


def book(symbol):
    snapshot = {"topic": f"orderbook.50.{symbol}", "type": "snapshot", "ts": 1700000000004,
                "data": {"s": symbol, "b": [["24999.90", "1.5"], ["24999.80", "3"]], "a": [["25000.20", "2.25"]],
                         "u": 100, "seq": 7}, "cts": 1700000000004}
    delta = {"topic": f"orderbook.50.{symbol}", "type": "delta", "ts": 1700000000005,
             "data": {"s": symbol, "b": [["24999.80", "0"]], "a": [["25000.30", "1"]], "u": 101, "seq": 8},
             "cts": 1700000000005}
    return [snapshot, delta]


async def public(ws, path):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        if msg.get("op") != "subscribe":
            continue
        await ws.send(compact({"success": True, "ret_msg": "", "conn_id": "pub", "op": "subscribe"}))
        for topic in msg["args"]:
            kind, _, symbol = topic.rpartition(".")
            pushed = [trades(symbol)] if kind == "publicTrade" else book(symbol)
            for payload in pushed:
                await ws.send(compact(payload))


class Auth:
    """Checks {"op":"auth","args":[key, expires, signature]} messages on one connection."""

    def __init__(self, path, key, secret):
        self.path, self.key, self.secret = path, key, secret
        self.count = 0
        self.good = False

    def check(self, msg):
        self.count += 1
        key, expires, signature = msg["args"]
        now = int(time.time() * 1000)
        self.good = (key == self.key and isinstance(expires, int) and now < expires <= now + max(WINDOW_MS, ANSWER_WAIT_MS) + 1000
                     and hmac.compare_digest(hmac_hex(self.secret, f"GET/realtime{expires}"), signature))
        say(f"AUTH {self.path} {'ok' if self.good else 'bad'} #{self.count}")
        return self.good


def order_row(n):
    return {"symbol": "BTCUSDT", "orderId": "o-42", "side": "Buy", "orderType": "Limit", "price": "25000.00",
            "qty": "0.010", "timeInForce": "GTC", "orderStatus": "PartiallyFilled", "orderLinkId": f"link-{n}",
            "reduceOnly": False, "leavesQty": "0.006", "cumExecQty": "0.004", "cumExecValue": "100",
            "avgPrice": "25000", "category": "spot", "createdTime": "1700000000000"}


def wallet_row():
    return {"accountType": "UNIFIED", "coin": [
        {"coin": "BTC", "walletBalance": "0.6", "availableToWithdraw": "0.5", "locked": "0.1"},
        {"coin": "USDT", "walletBalance": "1000", "availableToWithdraw": "900", "locked": "100"}]}


async def private(ws, path, n, auth):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        op = msg.get("op")
        if op == "auth":
            good = auth.check(msg)
            await ws.send(compact({"success": good, "ret_msg": "" if good else "Params Error", "op": "auth",
                                   "conn_id": f"priv-{n}"}))
        elif op == "subscribe":
            await ws.send(compact({"success": auth.good, "ret_msg": "", "op": "subscribe", "conn_id": f"priv-{n}"}))
            if auth.good and msg.get("args") == ["order", "wallet"]:
                await ws.send(compact({"id": "p1", "topic": "order", "creationTime": 1700000000006,
                                       "data": [order_row(n)]}))
                await ws.send(compact({"id": "p2", "topic": "wallet", "creationTime": 1700000000007,
                                       "data": [wallet_row()]}))
        elif op == "ping":
            await ws.send(compact({"success": True, "ret_msg": "pong", "op": "ping", "conn_id": f"priv-{n}"}))


def trade_reply(msg):
    args = msg["args"][0]
    base = {"reqId": msg["reqId"], "op": msg["op"], "header": {"Timenow": str(int(time.time() * 1000))},
            "connId": "trade"}
    if msg["op"] == "order.create" and args.get("orderLinkId") == "reject-me":
        return {**base, "retCode": 170131, "retMsg": "Insufficient balance.", "data": {}}
    if msg["op"] == "order.create":
        return {**base, "retCode": 0, "retMsg": "OK",
                "data": {"orderId": "bb-777", "orderLinkId": args.get("orderLinkId", "")}}
    return {**base, "retCode": 0, "retMsg": "OK", "data": {"orderId": args["orderId"], "orderLinkId": ""}}


async def trade(ws, path, auth):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        if msg.get("op") == "auth":
            good = auth.check(msg)
            await ws.send(compact({"retCode": 0 if good else 10004, "retMsg": "OK" if good else "Invalid sign",
                                   "op": "auth", "connId": "trade"}))
            continue
        rid = msg["reqId"]
        header = msg.get("header", {})
        ok = header.get("X-BAPI-TIMESTAMP") == rid and header.get("X-BAPI-RECV-WINDOW") == str(WINDOW_MS)
        say(f"REQ {path} {'ok' if ok and auth.good else 'bad'}")
        if not auth.good:
            await ws.send(compact({"reqId": rid, "retCode": 10003, "retMsg": "not authenticated", "op": msg["op"]}))
            continue
        # Messages that are not this request's reply come first: the same id as
        # a number, the next id, and one without an id.
        await ws.send(compact({"reqId": int(rid), "retCode": 0, "retMsg": "OK", "op": msg["op"],
                               "data": {"orderId": "decoy-number"}}))
        await ws.send(compact({"reqId": str(int(rid) + 1), "retCode": 0, "retMsg": "OK", "op": msg["op"],
                               "data": {"orderId": "decoy-next"}}))
        await ws.send(compact({"retCode": 0, "retMsg": "OK", "op": "pong"}))
        await ws.send(compact(trade_reply(msg)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", default="")
    ap.add_argument("--secret", default="")
    args = ap.parse_args()

    async def route(ws, path, n):
        if path.startswith("/v5/public/"):
            await public(ws, path)
        elif path == "/v5/private":
            await private(ws, path, n, Auth(path, args.key, args.secret))
        elif path == "/v5/trade":
            await trade(ws, path, Auth(path, args.key, args.secret))
        else:
            return False
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
