"""Loopback stand-in for Kraken's WebSocket services.

Prints "READY <port>", then one line per event: "OPEN <path> #<n>" (the
n-th connection on that path), "MSG <path> <text>", "AUTH <path> ok|bad"
(a private subscription's token or signed challenge checked),
"KICKED <path> <count>", "CLOSED <path>".

  /public/v2   spot v2 public stream: each subscription is acknowledged, then
               trade gets one message of one trade, book a snapshot and an update
  /private/v2  spot v2 authenticated stream: executions and balances
               subscriptions carrying --token are acknowledged and answered
               with a snapshot each (order id OA-<n>, n the connection
               number); add_order and cancel_order are answered by req_id
               after a heartbeat and a reply to another id; cl_ord_id
               reject-me is refused
  /uws/public  Unified WebSocket public endpoint: derivatives ticker, book
               and ohlc subscriptions (asset_class "derivatives", a product
               as symbol) are acknowledged and answered with a v2 snapshot;
               unsubscriptions are acknowledged
  /uws/private Unified WebSocket private endpoint: as /private/v2, for
               requests naming asset_class "derivatives" (the executions
               snapshot names the product PF_XBTUSD; one asking
               snap_trades false, a one-shot read, holds the open order
               F-OPEN only); amend_order is answered with the order's id,
               batch_cancel with the count of its orders and batch_add with
               an entry per order (OB-<i>; cl_ord_id reject-me refused alone,
               a batch of mixed or missing members refused whole)
  /kick/<path> closes (code 1000) every connection open on /<path>
"""
import argparse
import json

from peer_support import compact, say, serve_venue


async def spot_public(ws, path):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        if msg.get("method") != "subscribe":
            continue
        channel = msg["params"]["channel"]
        symbol = msg["params"]["symbol"][0]
        await ws.send(compact({"method": "subscribe", "result": {"channel": channel, "symbol": symbol},
                               "success": True, "time_in": "t", "time_out": "t"}))
        if channel == "trade":
            await ws.send(compact({"channel": "trade", "type": "update", "data": [
                {"symbol": symbol, "side": "sell", "price": 27000.10, "qty": 0.5, "ord_type": "market",
                 "trade_id": 1, "timestamp": "2023-09-25T07:49:37.708706Z"}]}))
        elif channel == "book":
            await ws.send(compact({"channel": "book", "type": "snapshot", "data": [
                {"symbol": symbol, "bids": [{"price": 26999.9, "qty": 1.5}], "asks": [{"price": 27000.2, "qty": 2}],
                 "checksum": 1}]}))
            await ws.send(compact({"channel": "book", "type": "update", "data": [
                {"symbol": symbol, "bids": [{"price": 26999.9, "qty": 0}], "asks": [], "checksum": 2,
                 "timestamp": "2023-09-25T07:49:37.708706Z"}]}))


async def unified_public(ws, path):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        params = msg.get("params", {})
        method = msg.get("method")
        if method not in ("subscribe", "unsubscribe") or params.get("asset_class") != "derivatives":
            continue
        channel = params["channel"]
        symbol = params["symbol"][0]
        await ws.send(compact({"method": method, "result": {"channel": channel, "symbol": symbol},
                               "success": True, "time_in": "t", "time_out": "t"}))
        if method == "unsubscribe":
            continue
        if channel == "book":
            await ws.send(compact({"channel": "book", "type": "snapshot", "data": [
                {"symbol": symbol, "bids": [{"price": 26999.9, "qty": 1.5}, {"price": 26999.8, "qty": 1}],
                 "asks": [{"price": 27000.2, "qty": 2}], "checksum": 1,
                 "timestamp": "2023-09-25T07:49:37.708706Z"}]}))
        elif channel == "ohlc":
            await ws.send(compact({"channel": "ohlc", "type": "snapshot", "data": [
                {"symbol": symbol, "open": 27000.0, "high": 27010.5, "low": 26990.0, "close": 27005.0,
                 "trades": 12, "volume": 3.5, "vwap": 27001.0, "interval_begin": "2023-09-25T07:00:00.000000000Z",
                 "interval": params.get("interval", 1), "timestamp": "2023-09-25T08:00:00.000000Z"}]}))
        elif channel == "ticker":
            await ws.send(compact({"channel": "ticker", "type": "snapshot", "data": [
                {"symbol": symbol, "bid": 26999.5, "bid_qty": 1, "ask": 27000.5, "ask_qty": 2, "last": 27000.0,
                 "volume": 1234.5, "vwap": 27000, "low": 26000, "high": 28000, "change": 1, "change_pct": 0.1,
                 "timestamp": "2023-09-25T07:49:37.708706Z"}]}))


async def spot_private(ws, path, n, token, derivatives=False):
    async for text in ws:
        say(f"MSG {path} {text}")
        msg = json.loads(text)
        method = msg.get("method")
        params = msg.get("params", {})
        good = params.get("token") == token
        # The Unified balances channel is account-wide and refuses an asset class.
        if derivatives and method != "ping":
            account_wide = params.get("channel") == "balances"
            if (params.get("asset_class") == "derivatives") == account_wide:
                good = False
        if method == "unsubscribe":
            await ws.send(compact({"method": method, "result": {"channel": params["channel"]}, "success": True}))
        elif method == "subscribe":
            channel = params["channel"]
            say(f"AUTH {path} {'ok' if good else 'bad'}")
            if not good:
                await ws.send(compact({"method": "subscribe", "success": False, "error": "EAPI:Invalid token"}))
                continue
            await ws.send(compact({"method": "subscribe", "result": {"channel": channel, "snapshot": True},
                                   "success": True, "time_in": "t", "time_out": "t"}))
            if channel == "executions" and params.get("snap_trades") is False:
                await ws.send(compact({"channel": "executions", "type": "snapshot", "data": [
                    {"order_id": "F-OPEN", "symbol": "PF_XBTUSD", "order_qty": 2, "cum_qty": 0.5,
                     "order_type": "limit", "side": "sell", "limit_price": 27100.5,
                     "order_status": "partially_filled", "exec_type": "new"}]}))
            elif channel == "executions":
                await ws.send(compact({"channel": "executions", "type": "snapshot", "data": [
                    {"order_id": f"OA-{n}", "symbol": "PF_XBTUSD" if derivatives else "BTC/USD",
                     "order_qty": 0.5, "cum_qty": 0,
                     "order_type": "limit", "side": "buy", "limit_price": 30000.5, "order_status": "new",
                     "cl_ord_id": "c-1", "time_in_force": "GTC"}]}))
                await ws.send(compact({"channel": "executions", "type": "update", "data": [
                    {"order_id": f"OA-{n}", "exec_type": "canceled", "order_status": "canceled",
                     "cancel_reason": "User requested"}]}))
            else:
                await ws.send(compact({"channel": "balances", "type": "snapshot", "data": [
                    {"asset": "BTC", "asset_class": "currency", "balance": 1.5,
                     "wallets": [{"type": "spot", "id": "main", "balance": 1.25},
                                 {"type": "earn", "id": "flex", "balance": 0.25}]}]}))
        elif method in ("add_order", "cancel_order", "amend_order", "batch_cancel", "batch_add"):
            rid = msg["req_id"]
            await ws.send(compact({"channel": "heartbeat"}))
            await ws.send(compact({"method": method, "req_id": rid + 1, "success": True,
                                   "result": {"order_id": "decoy"}}))
            if not good:
                reply = {"method": method, "req_id": rid, "success": False, "error": "ESession:Invalid session"}
            elif params.get("cl_ord_id") == "reject-me":
                reply = {"method": method, "req_id": rid, "success": False, "error": "EOrder:Insufficient funds"}
            elif method == "add_order":
                reply = {"method": method, "req_id": rid, "success": True, "result": {"order_id": "OWS-7"}}
            elif method == "amend_order":
                reply = {"method": method, "req_id": rid, "success": True,
                         "result": {"amend_id": "AM-1", "order_id": params["order_id"]}}
            elif method == "batch_add":
                reply = batch_add_reply(rid, params)
            elif method == "batch_cancel":
                reply = {"method": method, "req_id": rid, "success": True,
                         "result": {"count": len(params["orders"])}}
            else:
                reply = {"method": method, "req_id": rid, "success": True,
                         "result": {"order_id": params["order_id"][0]}}
            await ws.send(compact({**reply, "time_in": "t", "time_out": "t"}))


def batch_add_reply(rid, params):
    """The venue validates the whole batch first (one symbol, 2 to 15 orders
    of its own members), then answers each order in turn: cl_ord_id
    reject-me fails its pre-match checks, the others are OB-<i>."""
    orders = params.get("orders")
    if (not isinstance(params.get("symbol"), str) or not isinstance(orders, list) or not 2 <= len(orders) <= 15
            or any("symbol" in o or "order_type" not in o or "side" not in o for o in orders)):
        return {"method": "batch_add", "req_id": rid, "success": False, "error": "EGeneral:Invalid arguments"}
    result = []
    for i, order in enumerate(orders):
        if order.get("cl_ord_id") == "reject-me":
            result.append({"error": "EOrder:Insufficient funds"})
        else:
            entry = {"order_id": f"OB-{i}"}
            if "cl_ord_id" in order:
                entry["cl_ord_id"] = order["cl_ord_id"]
            result.append(entry)
    return {"method": "batch_add", "req_id": rid, "success": True, "result": result}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--token", default="")
    args = ap.parse_args()

    async def route(ws, path, n):
        if path == "/public/v2":
            await spot_public(ws, path)
        elif path == "/private/v2":
            await spot_private(ws, path, n, args.token)
        elif path == "/uws/private":
            await spot_private(ws, path, n, args.token, derivatives=True)
        elif path == "/uws/public":
            await unified_public(ws, path)
        else:
            return False
        return True

    serve_venue(route)


if __name__ == "__main__":
    main()
