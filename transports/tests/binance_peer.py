"""Loopback stand-in for Binance's three WebSocket services.

Prints "READY <port>", then one line per event: "OPEN <path> #<n>" (the
n-th connection on that path),
"MSG <path> <text>", "SIG <path> ok|bad", "KICKED <path> <count>",
"TERMINATED <path> <count>", "CLOSED <path>".

  /ws            spot market stream: each SUBSCRIBE is answered, then one
                 trade (for @trade) or one depth update (for @depth) is pushed
  /fstream/...   the USD-M stream host, routed as the venue routes it: each
                 SUBSCRIBE is answered, and a stream is pushed (one event) only
                 on its own route: /fstream/public/ws the book streams (@depth,
                 @bookTicker), /fstream/market/ws the rest of the market data
                 (@aggTrade, @ticker, @markPrice, @kline_*); a bare /fstream/ws
                 pushes nothing
  /fstream/private/ws?listenKey=<key>&events=<E1>/<E2>...
                 USD-M listen-key stream: of an order update (client order id
                 the key), an account update and an algo update (client id the
                 key), those the events name are pushed on open
  /expire/<key>  sends listenKeyExpired on every listen-key stream of <key>,
                 logging "EXPIRED <key> <count>"
  /ws-api/v3[?...]  WebSocket API: signatures checked with --secret; each order
                 is answered after two replies that belong to other requests; an
                 account subscription (userDataStream.subscribe.signature) is
                 answered with its subscription id (0 first on each connection),
                 then a reply to another request and an event of another
                 subscription are pushed, then the subscription's own execution
                 report (client order id "account-<n>", n counting the
                 subscriptions on that path) and balance update
  /terminate/<path>  ends every account subscription on /<path> with
                 eventStreamTerminated, logging "TERMINATED <path> <count>"
  /flood[?...]   market stream that answers a SUBSCRIBE with trades, as fast
                 as the connection takes them, until it ends
  /kick/<path>   closes (code 1000) every connection open on /<path>
"""
import argparse
import asyncio
import hmac
import json
import urllib.parse

from websockets.frames import Frame, Opcode

from peer_support import compact, hmac_hex, say, serve_venue


def trade(symbol):
    return {"e": "trade", "E": 1700000000001, "s": symbol, "t": 42, "p": "25000.10", "q": "0.500",
            "T": 1700000000000, "m": True, "M": True}


def agg_trade(symbol):
    return {"e": "aggTrade", "E": 1700000000001, "s": symbol, "a": 5933014, "p": "25000.10", "q": "0.500",
            "f": 100, "l": 105, "T": 1700000000000, "m": True}


def futures_ticker(symbol):
    return {"e": "24hrTicker", "E": 1700000000005, "s": symbol, "p": "10", "P": "0.04", "w": "24990",
            "c": "25000.10", "Q": "0.5", "o": "24990.10", "h": "25100", "l": "24900", "v": "1234.5",
            "q": "30862500", "O": 0, "C": 86400000, "F": 0, "L": 18150, "n": 18151}


def book_ticker(symbol):
    return {"e": "bookTicker", "u": 400900217, "E": 1700000000006, "T": 1700000000006, "s": symbol,
            "b": "25000.00", "B": "31.21", "a": "25000.10", "A": "40.66"}


def mark_price(symbol):
    return {"e": "markPriceUpdate", "E": 1700000000007, "s": symbol, "p": "25000.00", "i": "25000.00",
            "P": "25000.00", "r": "0.0001", "T": 1700006400000}


def depth(symbol):
    return {"e": "depthUpdate", "E": 1700000000002, "s": symbol, "U": 100, "u": 102,
            "b": [["24999.90", "1.5"], ["24999.80", "0"]], "a": [["25000.20", "2.25"]]}


# The streams each market path pushes.
SPOT = {"trade": trade, "depth": depth}
FUTURES_PUBLIC = {"depth": depth, "bookTicker": book_ticker}
FUTURES_MARKET = {"aggTrade": agg_trade, "ticker": futures_ticker, "markPrice": mark_price}
MARKET_PATHS = {"/ws": SPOT, "/fstream/public/ws": FUTURES_PUBLIC, "/fstream/market/ws": FUTURES_MARKET,
                "/fstream/ws": {}}


async def market(ws, path, served):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        if msg.get("method") != "SUBSCRIBE":
            continue
        await ws.send(compact({"result": None, "id": msg["id"]}))
        for stream in msg["params"]:
            name, _, kind = stream.partition("@")
            payload = served.get(kind)
            if payload is not None:
                await ws.send(compact(payload(name.upper())))


LISTEN_KEYS = {}  # key -> listen-key streams open for it


async def user_data(ws, path, query):
    key = query.get("listenKey", [""])[0]
    events = set(query.get("events", [""])[0].split("/"))
    order = {"s": "BTCUSDT", "c": key, "S": "BUY", "o": "LIMIT", "f": "GTC", "q": "0.010", "p": "25000.00",
             "ap": "25000", "X": "PARTIALLY_FILLED", "i": 4242, "z": "0.004"}
    algo = {"caid": key, "aid": 2148719, "at": "CONDITIONAL", "o": "TAKE_PROFIT", "s": "BTCUSDT", "S": "SELL",
            "ps": "BOTH", "f": "GTC", "q": "0.010", "X": "NEW", "ai": "", "ap": "0.00000", "aq": "0.00000",
            "act": "0", "tp": "26000", "p": "26000", "V": "EXPIRE_MAKER", "wt": "CONTRACT_PRICE", "pm": "NONE",
            "cp": False, "pP": False, "R": False, "tt": 0, "gtd": 0, "rm": ""}
    pushes = [
        ("ORDER_TRADE_UPDATE", {"e": "ORDER_TRADE_UPDATE", "E": 1700000000003, "T": 1700000000003, "o": order}),
        ("ACCOUNT_UPDATE", {"e": "ACCOUNT_UPDATE", "E": 1700000000004, "T": 1700000000004,
                            "a": {"m": "ORDER", "B": [{"a": "USDT", "wb": "900", "cw": "900", "bc": "0"}]}}),
        ("ALGO_UPDATE", {"e": "ALGO_UPDATE", "T": 1700000000005, "E": 1700000000005, "o": algo}),
    ]
    LISTEN_KEYS.setdefault(key, set()).add(ws)
    try:
        for event, payload in pushes:
            if event in events:
                await ws.send(json.dumps(payload))
        async for text in ws:
            say(f"MSG {path} {text}")
    finally:
        LISTEN_KEYS[key].discard(ws)


async def expire(ws, key):
    streams = list(LISTEN_KEYS.get(key, ()))
    for stream in streams:
        await stream.send(json.dumps({"e": "listenKeyExpired", "E": "1736996475556", "listenKey": key}))
    say(f"EXPIRED {key} {len(streams)}")
    await ws.close(1000)


async def flood(ws, path):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        await ws.send(compact({"result": None, "id": msg["id"]}))
        frame = Frame(Opcode.TEXT, compact(trade("BTCUSDT")).encode()).serialize(mask=False)
        burst = frame * 1000
        transport = ws.transport
        while not transport.is_closing():
            if transport.get_write_buffer_size() > (1 << 20):
                await asyncio.sleep(0.001)
                continue
            transport.write(burst)
            await asyncio.sleep(0)
        return


def signed(params, secret):
    payload = "&".join(f"{k}={v}" for k, v in sorted(params.items()) if k != "signature")
    return hmac.compare_digest(hmac_hex(secret, payload), params.get("signature", ""))


def report(client_id):
    return {"e": "executionReport", "E": 1700000000003, "s": "BTCUSDT", "c": client_id, "S": "BUY", "o": "LIMIT",
            "f": "GTC", "q": "0.01000000", "p": "25000.00", "X": "PARTIALLY_FILLED", "i": 4242,
            "z": "0.004", "Z": "100.0"}


BALANCES = {"e": "outboundAccountPosition", "E": 1700000000004, "u": 1700000000004,
            "B": [{"a": "BTC", "f": "0.5", "l": "0.1"}, {"a": "USDT", "f": "900", "l": "100"}]}

# path -> [(connection, subscription id)] of the account subscriptions open there
ACCOUNTS = {}
SUBSCRIPTIONS = {}  # path -> subscriptions made there


async def account_subscription(ws, path, rid, subscription):
    SUBSCRIPTIONS[path] = SUBSCRIPTIONS.get(path, 0) + 1
    ACCOUNTS.setdefault(path, []).append((ws, subscription))
    await ws.send(compact({"id": rid, "status": 200, "result": {"subscriptionId": subscription}}))
    await ws.send(compact({"id": rid + 1, "status": 200, "result": {}}))
    await ws.send(compact({"subscriptionId": subscription + 1, "event": report("not-ours")}))
    await ws.send(compact({"subscriptionId": subscription, "event": report(f"account-{SUBSCRIPTIONS[path]}")}))
    await ws.send(compact({"subscriptionId": subscription, "event": BALANCES}))


async def terminate(ws, target):
    ended = ACCOUNTS.pop(target, [])
    for victim, subscription in ended:
        await victim.send(compact({"subscriptionId": subscription,
                                   "event": {"e": "eventStreamTerminated", "E": 1728973001334}}))
    say(f"TERMINATED {target} {len(ended)}")
    await ws.close(1000)


async def ws_api(ws, path, secret):
    subscriptions = 0
    try:
        async for text in ws:
            say(f"MSG {path} {text}")
            msg = json.loads(text)
            rid, params = msg["id"], msg["params"]
            good = signed(params, secret)
            say(f"SIG {path} {'ok' if good else 'bad'}")
            if not good:
                await ws.send(json.dumps({"id": rid, "status": 400,
                                          "error": {"code": -1022, "msg": "Signature for this request is not valid."}}))
                continue
            if msg["method"] == "userDataStream.subscribe.signature":
                await account_subscription(ws, path, rid, subscriptions)
                subscriptions += 1
                continue
            # Replies owed to other requests come first: the same number as text,
            # and the next number.
            await ws.send(json.dumps({"id": str(rid), "status": 200, "result": {"decoy": 1}}))
            await ws.send(json.dumps({"id": rid + 1, "status": 200, "result": {"decoy": 2}}))
            if msg["method"] == "order.place" and params.get("newClientOrderId") == "reject-me":
                reply = {"id": rid, "status": 400,
                         "error": {"code": -2010, "msg": "Account has insufficient balance for requested action."}}
            elif msg["method"] == "order.place":
                reply = {"id": rid, "status": 200, "result": {
                    "symbol": params["symbol"], "orderId": 777, "clientOrderId": params.get("newClientOrderId", ""),
                    "side": params["side"], "type": params["type"], "status": "NEW", "origQty": params["quantity"],
                    "executedQty": "0", "cummulativeQuoteQty": "0", "price": params.get("price", "0")},
                    "rateLimits": []}
            else:
                reply = {"id": rid, "status": 200, "result": {"symbol": params["symbol"],
                                                              "orderId": int(params["orderId"]), "status": "CANCELED"}}
            await ws.send(json.dumps(reply))
    finally:
        ACCOUNTS[path] = [entry for entry in ACCOUNTS.get(path, []) if entry[0] is not ws]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--secret", default="")
    args = ap.parse_args()

    async def route(ws, path, n):
        target = urllib.parse.urlsplit(path)
        if path in MARKET_PATHS:
            await market(ws, path, MARKET_PATHS[path])
        elif target.path == "/fstream/private/ws":
            await user_data(ws, path, urllib.parse.parse_qs(target.query))
        elif path.startswith("/expire/"):
            await expire(ws, path[len("/expire/"):])
        elif path == "/ws-api/v3" or path.startswith("/ws-api/v3?"):
            await ws_api(ws, path, args.secret)
        elif path.startswith("/terminate/"):
            await terminate(ws, path[len("/terminate"):])
        elif path.startswith("/flood"):
            await flood(ws, path)
        else:
            return False
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
