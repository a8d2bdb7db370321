"""Loopback stand-in for Bitget's two WebSockets.

Prints "READY <port>", then one line per event: "OPEN <path> #<n>" (the
n-th connection on that path), "MSG <path> <text>", "LOGIN <path> ok|bad",
"KICKED <path> <count>", "CLOSED <path>".

  /v2/ws/public   each subscribe is acknowledged, then "trade" gets one
                  message of two trades and "books" a snapshot and an update;
                  the text "ping" is answered "pong"
  /v2/ws/private  the login is checked with --key/--secret/--passphrase (the
                  timestamp in seconds near now, the signature over it) and
                  answered; once logged in, subscribing to orders and account
                  pushes one order (clientOid link-<n>, n the connection
                  number) and one account message; "ping" is answered "pong"
  /kick/<path>    closes (code 1000) every connection open on /<path>
"""
import argparse
import base64
import hashlib
import hmac
import json
import time

from peer_support import compact, say, serve_venue


def trades(arg):
    return {"action": "snapshot", "arg": arg, "ts": 1700000000003, "data": [
        {"ts": "1700000000000", "price": "25000.10", "size": "0.500", "side": "sell", "tradeId": "1"},
        {"ts": "1700000000001", "price": "25000.2", "size": "0.25", "side": "buy", "tradeId": "2"}]}


def books(arg):
    snapshot = {"action": "snapshot", "arg": arg, "ts": 1700000000004, "data": [
        {"bids": [["24999.90", "1.5"], ["24999.80", "3"]], "asks": [["25000.20", "2.25"]], "checksum": 0,
         "ts": "100"}]}
    update = {"action": "update", "arg": arg, "ts": 1700000000005, "data": [
        {"bids": [["24999.80", "0"]], "asks": [["25000.30", "1"]], "checksum": 0, "ts": "101"}]}
    return [snapshot, update]


async def public(ws, path):
    async for text in ws:
        say(f"MSG {path} {text}")
        if text == "ping":
            await ws.send("pong")
            continue
        msg = json.loads(text)
        if msg.get("op") != "subscribe":
            continue
        for arg in msg["args"]:
            await ws.send(compact({"event": "subscribe", "arg": arg}))
            pushed = [trades(arg)] if arg["channel"] == "trade" else books(arg)
            for payload in pushed:
                await ws.send(compact(payload))


def login_ok(args, key, secret, passphrase):
    ts = args.get("timestamp", "")
    if not ts.isdigit() or abs(int(ts) - time.time()) > 30:
        return False
    sign = base64.b64encode(hmac.new(secret.encode(), f"{ts}GET/user/verify".encode(), hashlib.sha256).digest())
    return (args.get("apiKey") == key and args.get("passphrase") == passphrase
            and hmac.compare_digest(sign.decode(), args.get("sign", "")))


def order_row(n):
    return {"instId": "BTCUSDT", "orderId": "o-42", "clientOid": f"link-{n}", "price": "25000.00", "size": "0.010",
            "orderType": "limit", "force": "gtc", "side": "buy", "fillPrice": "25000", "baseVolume": "0.001",
            "accBaseVolume": "0.004", "priceAvg": "25000", "status": "partially_filled", "tradeSide": "open",
            "cTime": "1700000000006", "uTime": "1700000000006"}


def account_rows():
    return [{"marginCoin": "USDT", "available": "900", "frozen": "100", "equity": "1000"}]


async def private(ws, path, n, key, secret, passphrase):
    logged_in = False
    async for text in ws:
        say(f"MSG {path} {text}")
        if text == "ping":
            await ws.send("pong")
            continue
        msg = json.loads(text)
        if msg.get("op") == "login":
            logged_in = login_ok(msg["args"][0], key, secret, passphrase)
            say(f"LOGIN {path} {'ok' if logged_in else 'bad'}")
            await ws.send(compact({"event": "login", "code": 0, "msg": ""} if logged_in else
                                  {"event": "error", "code": 30005, "msg": "Invalid sign"}))
        elif msg.get("op") == "subscribe":
            if not logged_in:
                await ws.send(compact({"event": "error", "code": 30004, "msg": "User not logged in"}))
                continue
            for arg in msg["args"]:
                await ws.send(compact({"event": "subscribe", "arg": arg}))
            inst_type = msg["args"][0]["instType"]
            await ws.send(compact({"action": "snapshot", "ts": 1700000000006, "data": [order_row(n)],
                                   "arg": {"instType": inst_type, "channel": "orders", "instId": "default"}}))
            await ws.send(compact({"action": "snapshot", "ts": 1700000000007, "data": account_rows(),
                                   "arg": {"instType": inst_type, "channel": "account", "coin": "default"}}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", default="")
    ap.add_argument("--secret", default="")
    ap.add_argument("--passphrase", default="")
    args = ap.parse_args()

    async def route(ws, path, n):
        if path == "/v2/ws/public":
            await public(ws, path)
        elif path == "/v2/ws/private":
            await private(ws, path, n, args.key, args.secret, args.passphrase)
        else:
            return False
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
