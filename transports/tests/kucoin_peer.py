"""Loopback stand-in for KuCoin's token-based WebSocket servers, over TLS.

Serves wss with a fresh test CA written to <--tls DIR>/ca.pem, prints "READY <port>", then one line per
event: "OPEN <path> #<n>" (path with its query), "TOKEN <path> <token> <connectId>", "MSG <path> <text>",
"KICKED <path> <count>", "CLOSED <path>" (the MSG and TOKEN paths leave out the query).

Every connection is welcomed with {"id":<connectId>,"type":"welcome"}; a ping is answered with a pong and
each subscribe with an ack.
  /public/   /market/match:<s> pushes one trade, /market/level2:<s> one book change
  /private/  once both /spotMarket/tradeOrdersV2 and /account/balance are subscribed, pushes one order
             (clientOid: the connection's token) and one balance
  /kick/<path?query>  closes (code 1000) every connection open on <path?query>
"""
import argparse
import json
from urllib.parse import parse_qs, urlsplit

from peer_support import compact, say, serve_venue


def trade(topic, symbol):
    return {"type": "message", "topic": topic, "subject": "trade.l3match", "data": {
        "sequence": "1", "symbol": symbol, "side": "sell", "price": "25000.10", "size": "0.500", "tradeId": "t-1",
        "takerOrderId": "a", "makerOrderId": "b", "time": "1700000000000000000"}}


def book_change(topic, symbol):
    return {"type": "message", "topic": topic, "subject": "trade.l2update", "data": {
        "changes": {"asks": [["25000.20", "2.25", "102"]], "bids": [["24999.80", "0", "101"]]},
        "sequenceEnd": 102, "sequenceStart": 101, "symbol": symbol, "time": 1700000000004}}


def order(token):
    return {"type": "message", "topic": "/spotMarket/tradeOrdersV2", "subject": "orderChange",
            "channelType": "private", "data": {
                "symbol": "BTC-USDT", "orderType": "limit", "side": "buy", "orderId": "k-42", "type": "match",
                "orderTime": 1700000000006, "size": "0.010", "filledSize": "0.004", "price": "25000.00",
                "clientOid": token, "remainSize": "0.006", "status": "match", "ts": 1700000000006000000}}


def balance():
    return {"type": "message", "topic": "/account/balance", "subject": "account.balance",
            "channelType": "private", "data": {
                "total": "1000", "available": "900", "availableChange": "-100", "currency": "USDT", "hold": "100",
                "holdChange": "100", "relationEvent": "trade.hold", "time": "1700000000007"}}


async def serve(ws, where, token):
    subscribed = set()
    async for text in ws:
        say(f"MSG {where} {text}")
        msg = json.loads(text)
        if msg.get("type") == "ping":
            await ws.send(compact({"id": msg.get("id"), "type": "pong"}))
            continue
        if msg.get("type") != "subscribe":
            continue
        await ws.send(compact({"id": msg.get("id"), "type": "ack"}))
        topic = msg.get("topic", "")
        if where == "/public/":
            kind, _, symbol = topic.partition(":")
            if kind == "/market/match":
                await ws.send(compact(trade(topic, symbol)))
            elif kind == "/market/level2":
                await ws.send(compact(book_change(topic, symbol)))
        elif msg.get("privateChannel") is True:
            subscribed.add(topic)
            if subscribed == {"/spotMarket/tradeOrdersV2", "/account/balance"}:
                await ws.send(compact(order(token)))
                await ws.send(compact(balance()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls", required=True)
    args = ap.parse_args()

    async def route(ws, path, n):
        url = urlsplit(path)
        if url.path not in ("/public/", "/private/"):
            return False
        query = parse_qs(url.query)
        token = query.get("token", [""])[0]
        connect_id = query.get("connectId", [""])[0]
        say(f"TOKEN {url.path} {token} {connect_id}")
        await ws.send(compact({"id": connect_id, "type": "welcome"}))
        await serve(ws, url.path, token)
        return True

    serve_venue(route, args.tls)


if __name__ == "__main__":
    main()
