"""Loopback stand-in for Coinbase's market-data WebSocket.

Prints "READY <port>", then one line per event: "OPEN <path> #<n>",
"SUB <channel> <product ids, comma-joined, or -> <jwt>" for each subscribe
message (the C++ side checks the token), "KICKED <path> <count>",
"CLOSED <path>".

  /        the stream: each subscribe is answered with a "subscriptions"
           message; heartbeats start a heartbeat, market_trades pushes one
           trade of each side, level2 a book snapshot then an update
  /kick/   closes (code 1000) every connection open on /
"""
import json

from peer_support import compact, say, serve_venue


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


def main():
    async def route(ws, path, n):
        if path != "/":
            return False
        await stream(ws)
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
