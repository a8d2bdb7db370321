"""Loopback stand-in for HTX's WebSocket services; every message it sends
on the market and swap notification paths is a gzip-compressed binary frame.

Prints "READY <port>", then one line per event: "OPEN <path> #<n>" (the
n-th connection on that path), "MSG <path> <text>", "PONG <path> ok|bad"
(the answer to its ping), "AUTH <path> ok|bad #<n>" (the login on the n-th
connection), "KICKED <path> <count>", "CLOSED <path>".

  /ws, /linear-swap-ws      market streams: a ping first, then each sub is
                            answered and one message of its kind follows
                            (trade.detail, depth.step0, ticker, detail)
  /ws/v2                    spot private stream (plain text frames): login
                            checked with --key/--secret, then orders#* and
                            accounts.update#2 each push one message
  /linear-swap-notification swap notifications: login checked, a ping, then
                            orders_cross.* and accounts_cross.* each push one
  /kick/<path>              closes (code 1000) every connection open on /<path>
"""
import argparse
import base64
import datetime
import gzip
import hashlib
import hmac
import json
import urllib.parse

from peer_support import compact, say, serve_venue

PING = 1700000000000


def gz(obj):
    return gzip.compress(compact(obj).encode())


def quote(text):
    return urllib.parse.quote(text, safe="-._~")


def signed(secret, path, params):
    query = "&".join(f"{quote(k)}={quote(v)}" for k, v in params)
    text = f"GET\n127.0.0.1\n{path}\n{query}"
    return base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()


def fresh(timestamp):
    then = datetime.datetime.strptime(timestamp, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return abs((datetime.datetime.now(datetime.timezone.utc) - then).total_seconds()) < 120


def market_payload(topic):
    _, symbol, kind = topic.split(".")[:3]
    if kind == "trade":
        return {"ch": topic, "ts": 1700000000002, "tick": {"id": 1, "ts": 1700000000002, "data": [
            {"id": 11, "ts": 1700000000001, "tradeId": 5, "amount": 0.25, "price": 30000.5, "direction": "sell"}]}}
    if kind == "depth":
        return {"ch": topic, "ts": 1700000000003, "tick": {
            "bids": [[30000.1, 1.5], [30000, 2]], "asks": [[30000.6, 0.75]], "version": 100,
            "ts": 1700000000003}}
    if kind == "ticker":
        return {"ch": topic, "ts": 1700000000004, "tick": {
            "open": 29000, "high": 31000, "low": 28000, "close": 30000.5, "amount": 12.5, "vol": 375000,
            "count": 10, "bid": 30000.1, "bidSize": 1, "ask": 30000.6, "askSize": 2, "lastPrice": 30000.5,
            "lastSize": 0.25}}
    return {"ch": topic, "ts": 1700000000005, "tick": {
        "close": "30000.5", "bid": [30000.1, 3], "ask": [30000.6, 4], "amount": "7.5", "vol": "750"}}


async def market(ws, path):
    await ws.send(gz({"ping": PING}))
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        if "pong" in msg:
            say(f"PONG {path} {'ok' if msg == {'pong': PING} else 'bad'}")
        elif "sub" in msg:
            await ws.send(gz({"id": msg["id"], "status": "ok", "subbed": msg["sub"], "ts": PING}))
            await ws.send(gz(market_payload(msg["sub"])))


async def spot_private(ws, path, n, key, secret):
    good = False
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        if msg.get("ch") == "auth":
            p = msg["params"]
            params = [("accessKey", p["accessKey"]), ("signatureMethod", p["signatureMethod"]),
                      ("signatureVersion", p["signatureVersion"]), ("timestamp", p["timestamp"])]
            good = (p["accessKey"] == key and p["signatureVersion"] == "2.1" and fresh(p["timestamp"])
                    and hmac.compare_digest(signed(secret, path, params), p["signature"]))
            say(f"AUTH {path} {'ok' if good else 'bad'} #{n}")
            answer = {"action": "req", "code": 200, "ch": "auth", "data": {}} if good else \
                {"action": "req", "code": 2002, "ch": "auth", "message": "invalid.auth.state"}
            await ws.send(compact(answer))
            if not good:
                await ws.close(1000)
        elif msg.get("action") == "sub" and good:
            await ws.send(compact({"action": "sub", "code": 200, "ch": msg["ch"], "data": {}}))
            if msg["ch"] == "orders#*":
                await ws.send(compact({"action": "push", "ch": "orders#btcusdt", "data": {
                    "orderSize": "2", "orderCreateTime": 1, "accountId": 1, "orderPrice": "30000",
                    "type": "sell-limit", "orderId": 27163533, "clientOrderId": f"c{n}", "orderSource": "spot-api",
                    "orderStatus": "submitted", "symbol": "btcusdt", "eventType": "creation"}}))
            else:
                await ws.send(compact({"action": "push", "ch": "accounts.update#2", "data": {
                    "currency": "usdt", "accountId": 1, "balance": "7", "available": "5",
                    "changeType": "order.place", "accountType": "trade", "changeTime": 1}}))


async def swap_private(ws, path, n, key, secret):
    good = False
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        op = msg.get("op")
        if op == "auth":
            params = [(k, msg[k]) for k in ("AccessKeyId", "SignatureMethod", "SignatureVersion", "Timestamp")]
            good = (msg["AccessKeyId"] == key and msg["SignatureVersion"] == "2" and fresh(msg["Timestamp"])
                    and hmac.compare_digest(signed(secret, path, params), msg["Signature"]))
            say(f"AUTH {path} {'ok' if good else 'bad'} #{n}")
            await ws.send(gz({"op": "auth", "type": "api", "err-code": 0 if good else 2003,
                              "err-msg": "" if good else "auth fail", "ts": PING}))
        elif op == "pong":
            say(f"PONG {path} {'ok' if msg.get('ts') == str(PING) else 'bad'}")
        elif op == "sub" and good:
            await ws.send(gz({"op": "sub", "cid": msg["cid"], "topic": msg["topic"], "err-code": 0, "ts": PING}))
            if msg["topic"] == "orders_cross.*":
                await ws.send(gz({"op": "ping", "ts": str(PING)}))
                await ws.send(gz({"op": "notify", "topic": "orders_cross.btc-usdt", "ts": PING,
                                  "contract_code": "BTC-USDT", "volume": 3, "price": 30000,
                                  "order_price_type": "limit", "direction": "buy", "offset": "open", "status": 4,
                                  "order_id": 9, "order_id_str": "9", "client_order_id": n, "trade_volume": 1,
                                  "trade_avg_price": 29999.5, "lever_rate": 5}))
            else:
                await ws.send(gz({"op": "notify", "topic": "accounts_cross", "ts": PING, "event": "snapshot",
                                  "data": [{"margin_mode": "cross", "margin_account": "USDT", "margin_asset": "USDT",
                                            "margin_balance": 10, "withdraw_available": 7.5, "margin_frozen": 2}]}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", default="")
    ap.add_argument("--secret", default="")
    args = ap.parse_args()

    async def route(ws, path, n):
        if path in ("/ws", "/linear-swap-ws"):
            await market(ws, path)
        elif path == "/ws/v2":
            await spot_private(ws, path, n, args.key, args.secret)
        elif path == "/linear-swap-notification":
            await swap_private(ws, path, n, args.key, args.secret)
        else:
            return False
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
