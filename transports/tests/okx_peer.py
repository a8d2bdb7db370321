"""Loopback stand-in for OKX's public, private and business WebSockets.

Prints "READY <port>", then one line per event: "OPEN <path> #<n>" (the
n-th connection on that path), "MSG <path> <text>", "LOGIN <path> ok|bad"
(a login checked with --key/--passphrase/--secret), "KICKED <path> <count>",
"CLOSED <path>".

  /ws/v5/public   each subscribe is acknowledged, then "trades" gets one
                  message of two trades and "books" two updates and no
                  snapshot (the venue no longer sends one): one the REST
                  book of seqId 100 already holds, then the one after it
  /ws/v5/private  a login is answered (error 60009 when it does not check
                  out); once logged in, subscribing to orders and account
                  pushes one order (clOrdId c-<n>, n the connection number)
                  and one account message; "ping" is answered "pong"; an
                  order or cancel-order request is answered after messages
                  that are not its reply; clOrdId reject-me is refused
  /ws/v5/business as /ws/v5/private, but subscribing (to orders-algo) pushes
                  one waiting algo order (algoId a-<n>, n the connection
                  number)
  /kick/<path>    closes (code 1000) every connection open on /<path>
"""
import argparse
import base64
import hashlib
import hmac
import json
import time

from peer_support import compact, say, serve_venue


def trades(inst_id):
    return {"arg": {"channel": "trades", "instId": inst_id}, "data": [
        {"instId": inst_id, "tradeId": "1", "px": "25000.10", "sz": "0.500", "side": "sell", "ts": "1700000000000"},
        {"instId": inst_id, "tradeId": "2", "px": "25000.2", "sz": "0.25", "side": "buy", "ts": "1700000000001"}]}


def books(inst_id):
    arg = {"channel": "books", "instId": inst_id}
    held = {"arg": arg, "action": "update", "data": [
        {"asks": [["25000.9", "9", "0", "1"]], "bids": [], "ts": "1700000000003",
         "checksum": 0, "prevSeqId": 90, "seqId": 100}]}
    update = {"arg": arg, "action": "update", "data": [
        {"asks": [["25000.3", "1", "0", "1"]], "bids": [["24999.8", "0", "0", "0"]], "ts": "1700000000005",
         "checksum": 0, "prevSeqId": 100, "seqId": 104}]}
    return [held, update]


async def public(ws, path):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        if msg.get("op") != "subscribe":
            continue
        for arg in msg["args"]:
            await ws.send(compact({"event": "subscribe", "arg": arg, "connId": "pub"}))
            pushed = [trades(arg["instId"])] if arg["channel"] == "trades" else books(arg["instId"])
            for payload in pushed:
                await ws.send(compact(payload))


class Login:
    def __init__(self, path, key, passphrase, secret):
        self.path, self.key, self.passphrase, self.secret = path, key, passphrase, secret
        self.good = False

    def check(self, msg):
        args = msg["args"][0]
        stamp = args.get("timestamp", "")
        expected = base64.b64encode(hmac.new(self.secret.encode(), (stamp + "GET/users/self/verify").encode(),
                                             hashlib.sha256).digest()).decode()
        fresh = stamp.isdigit() and abs(int(stamp) - time.time()) < 30
        self.good = (args.get("apiKey") == self.key and args.get("passphrase") == self.passphrase and fresh
                     and hmac.compare_digest(expected, args.get("sign", "")))
        say(f"LOGIN {self.path} {'ok' if self.good else 'bad'}")
        if self.good:
            return {"event": "login", "code": "0", "msg": "", "connId": "priv"}
        return {"event": "error", "code": "60009", "msg": "Login failed.", "connId": "priv"}


def order_row(n):
    return {"instId": "BTC-USDT-SWAP", "ordId": "o-42", "clOrdId": f"c-{n}", "side": "buy", "ordType": "limit",
            "state": "partially_filled", "sz": "3", "accFillSz": "1", "px": "25000.0", "avgPx": "25000",
            "fee": "-0.1", "uTime": "1700000000006"}


def account_row():
    return {"uTime": "1700000000007", "totalEq": "1000", "details": [
        {"ccy": "BTC", "availBal": "0.5", "frozenBal": "0.1", "eq": "0.6"},
        {"ccy": "USDT", "availBal": "900", "frozenBal": "100", "eq": "1000"}]}


def order_reply(msg):
    args = msg["args"][0]
    base = {"id": msg["id"], "op": msg["op"], "inTime": "1", "outTime": "2"}
    if msg["op"] == "order" and args.get("clOrdId") == "reject-me":
        return {**base, "code": "1", "msg": "All operations failed",
                "data": [{"ordId": "", "clOrdId": "reject-me", "sCode": "51008", "sMsg": "Insufficient balance"}]}
    if msg["op"] == "order":
        return {**base, "code": "0", "msg": "",
                "data": [{"ordId": "okx-777", "clOrdId": args.get("clOrdId", ""), "sCode": "0", "sMsg": ""}]}
    return {**base, "code": "0", "msg": "", "data": [{"ordId": args["ordId"], "clOrdId": "", "sCode": "0", "sMsg": ""}]}


async def private(ws, path, n, login):
    async for text in ws:
        say(f"MSG {path} {text}")
        if text == "ping":
            await ws.send("pong")
            continue
        msg = json.loads(text)
        op = msg.get("op")
        if op == "login":
            await ws.send(compact(login.check(msg)))
        elif op == "subscribe":
            if not login.good:
                await ws.send(compact({"event": "error", "code": "60011", "msg": "Please log in", "connId": "priv"}))
                continue
            for arg in msg["args"]:
                await ws.send(compact({"event": "subscribe", "arg": arg, "connId": "priv"}))
            if path == "/ws/v5/business":
                await ws.send(compact({"arg": {"channel": "orders-algo", "instType": "SWAP", "uid": "1"},
                                       "data": [algo_row(n)]}))
                continue
            await ws.send(compact({"arg": {"channel": "orders", "instType": "SWAP", "uid": "1"},
                                   "data": [order_row(n)]}))
            await ws.send(compact({"arg": {"channel": "account", "uid": "1"}, "data": [account_row()]}))
        elif op in ("order", "cancel-order"):
            fields = msg["args"][0]
            say(f"REQ {path} {'ok' if login.good and isinstance(fields.get('instIdCode'), int) else 'bad'}")
            # Not this request's reply: another id, and an event.
            await ws.send(compact({**order_reply(msg), "id": msg["id"] + "0"}))
            await ws.send(compact({"event": "notice", "code": "64008", "msg": "upgrade soon"}))
            await ws.send(compact(order_reply(msg)))


def algo_row(n):
    return {"instId": "BTC-USDT-SWAP", "algoId": f"a-{n}", "algoClOrdId": "", "side": "sell",
            "ordType": "conditional", "state": "live", "sz": "3", "slTriggerPx": "24000", "slOrdPx": "-1",
            "ordId": "", "uTime": "1700000000008"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", default="")
    ap.add_argument("--passphrase", default="")
    ap.add_argument("--secret", default="")
    args = ap.parse_args()

    async def route(ws, path, n):
        if path == "/ws/v5/public":
            await public(ws, path)
        elif path in ("/ws/v5/private", "/ws/v5/business"):
            await private(ws, path, n, Login(path, args.key, args.passphrase, args.secret))
        else:
            return False
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
