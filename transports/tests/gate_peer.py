"""Loopback stand-in for Gate's v4 WebSocket: spot on /ws/v4/ (public and
private channels and the order API share it) and USDT futures on /v4/ws/usdt.

Prints "READY <port>", then one line per event: "OPEN <path> #<n>",
"MSG <path> <text>", "SUB <path> <channel> ok|bad" (a signed subscription
checked against --key/--secret), "LOGIN <path> ok|bad", "REQ <path> <channel>",
"KICKED <path> <count>", "CLOSED <path>".

Each connection serves whatever is sent on it:
  subscribe, unsigned   answered with the request's id (a pair starting NOPE_ is
                        refused with code 2); then spot.trades / futures.trades
                        push one trade, spot.order_book_update a whole book and
                        a change; the futures trade is half a contract, its
                        size a text, on a connection whose upgrade request
                        carried "X-Gate-Size-Decimal: 1", else the whole
                        contracts left of it, a number, as the venue does
  subscribe, signed     answered (error code 4 when the signature is wrong);
                        once accepted, spot.orders pushes one order (id o-<n>,
                        n the connection number) and spot.balances one balance
  spot.ping, futures.ping  answered with a pong
  api spot.login        signature checked, answered 200 or 401
  api spot.order_*      after a good login: an acknowledgement, then the
                        result; the client id t-reject-me is refused
  /kick/<path>          closes every connection open on /<path>
"""
import argparse
import hashlib
import hmac
import json

from peer_support import compact, say, serve_venue


def sign(secret, text):
    return hmac.new(secret.encode(), text.encode(), hashlib.sha512).hexdigest()


def update(channel, result):
    return compact({"time": 1700000000, "time_ms": 1700000000123, "channel": channel, "event": "update",
                    "result": result})


def public_pushes(channel, pair, decimal_sizes):
    if channel == "spot.trades":
        return [update(channel, {"id": 1, "create_time": 1700000000, "create_time_ms": "1700000000001.25",
                                 "side": "sell", "currency_pair": pair, "amount": "0.50", "price": "25000.10"})]
    if channel == "futures.trades":
        size = "-3.5" if decimal_sizes else -3
        return [update(channel, [{"size": size, "id": 2, "create_time": 1700000000, "create_time_ms": 1700000000002,
                                  "price": "25000.2", "contract": pair}])]
    if channel == "spot.order_book_update":
        return [update(channel, {"t": 1700000000004, "full": True, "s": pair, "U": 90, "u": 100,
                                 "b": [["24999.90", "1.5"]], "a": [["25000.20", "2.25"]]}),
                update(channel, {"t": 1700000000005, "s": pair, "U": 101, "u": 102,
                                 "b": [["24999.90", "0"]], "a": []})]
    return []


class Session:
    """One connection's state: whether its order-API login succeeded."""

    def __init__(self, path, n, key, secret, decimal_sizes):
        self.path, self.n, self.key, self.secret = path, n, key, secret
        self.decimal_sizes = decimal_sizes
        self.logged_in = False

    async def subscribe(self, ws, msg):
        channel = msg["channel"]
        auth = msg.get("auth")
        if auth is None:
            answer = {"time": msg["time"], "channel": channel, "event": "subscribe", "error": None,
                      "result": {"status": "success"}}
            if "id" in msg:
                answer["id"] = msg["id"]
            pair = msg["payload"][0]
            if pair.startswith("NOPE_"):
                answer.update(error={"code": 2, "message": f"unknown currency pair {pair}"}, result=None)
                await ws.send(compact(answer))
                return
            await ws.send(compact(answer))
            for text in public_pushes(channel, pair, self.decimal_sizes):
                await ws.send(text)
            return
        expected = sign(self.secret, f"channel={channel}&event=subscribe&time={msg['time']}")
        good = auth.get("KEY") == self.key and hmac.compare_digest(auth.get("SIGN", ""), expected)
        say(f"SUB {self.path} {channel} {'ok' if good else 'bad'}")
        error = None if good else {"code": 4, "message": "Signature mismatch"}
        await ws.send(compact({"time": msg["time"], "channel": channel, "event": "subscribe", "error": error,
                               "result": {"status": "success" if good else "fail"}}))
        if not good:
            return
        if channel == "spot.orders":
            await ws.send(update(channel, [{"id": f"o-{self.n}", "text": "t-mine", "currency_pair": "BTC_USDT",
                                            "type": "limit", "side": "buy", "amount": "0.010", "price": "25000",
                                            "left": "0.006", "event": "update", "finish_as": "open"}]))
        elif channel == "spot.balances":
            await ws.send(update(channel, [{"currency": "USDT", "total": "1000", "available": "900"}]))

    async def api(self, ws, msg):
        channel = msg["channel"]
        payload = msg["payload"]
        rid = payload["req_id"]
        if channel == "spot.login":
            expected = sign(self.secret, f"api\nspot.login\n\n{payload['timestamp']}")
            self.logged_in = payload.get("api_key") == self.key and hmac.compare_digest(payload["signature"], expected)
            say(f"LOGIN {self.path} {'ok' if self.logged_in else 'bad'}")
            status = "200" if self.logged_in else "401"
            data = {"result": {"uid": "1"}} if self.logged_in else {
                "errs": {"label": "INVALID_SIGNATURE", "message": "Signature mismatch"}}
            await ws.send(compact({"request_id": rid, "header": {"status": status, "channel": channel}, "data": data}))
            return
        say(f"REQ {self.path} {channel}")
        header = {"status": "200", "channel": channel, "event": "api"}
        if not self.logged_in:
            await ws.send(compact({"request_id": rid, "header": {**header, "status": "401"},
                                   "data": {"errs": {"label": "NOT_LOGIN", "message": "not logged in"}}}))
            return
        param = payload["req_param"]
        await ws.send(compact({"request_id": rid, "ack": True, "header": header,
                               "data": {"result": {"req_id": rid, "req_param": param}}}))
        if param.get("text") == "t-reject-me":
            await ws.send(compact({"request_id": rid, "header": {**header, "status": "400"},
                                   "data": {"errs": {"label": "BALANCE_NOT_ENOUGH", "message": "Not enough balance"}}}))
            return
        if channel == "spot.order_place":
            result = {"id": "gt-777", "text": param.get("text", ""), "currency_pair": param["currency_pair"],
                      "type": param["type"], "side": param["side"], "amount": param["amount"],
                      "price": param.get("price", "0"), "left": param["amount"], "status": "open"}
        else:
            result = {"id": param["order_id"], "currency_pair": param["currency_pair"], "status": "cancelled"}
        await ws.send(compact({"request_id": rid, "header": header, "data": {"result": result}}))

    async def serve(self, ws):
        async for text in ws:
            say(f"MSG {self.path} {text}")
            msg = json.loads(text)
            event = msg.get("event")
            if event == "subscribe":
                await self.subscribe(ws, msg)
            elif event == "api":
                await self.api(ws, msg)
            elif msg.get("channel") in ("spot.ping", "futures.ping"):
                pong = msg["channel"].replace("ping", "pong")
                await ws.send(compact({"time": msg["time"], "channel": pong, "event": "", "result": None}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", default="")
    ap.add_argument("--secret", default="")
    args = ap.parse_args()

    async def route(ws, path, n):
        if path not in ("/ws/v4/", "/v4/ws/usdt"):
            return False
        decimal_sizes = ws.request.headers.get("X-Gate-Size-Decimal") == "1"
        await Session(path, n, args.key, args.secret, decimal_sizes).serve(ws)
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
