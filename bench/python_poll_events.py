"""Per-message cost of Exchange.poll_events on stream frames that are already
queued (parse, events and dicts), for every built venue, against json.loads and
orjson.loads of the same frames in the same run.

Needs the test-hook module, whose feed exchange reads an in-process queue in
place of a socket:

    pip install -C cmake.define.RR_PY_TESTING=ON .
    python3 bench/python_poll_events.py [rounds] [frames_per_round] [venue,venue,...] [frames_per_poll,...]

Every message kind each venue's stream parser reads is fed: trades, tickers,
order updates, balances and books, and the futures markets' own forms on an
exchange connected to the futures market (usdm_futures). OKX liquidations
are left out: they only count for a watched instrument of the derivatives
client, which the feed exchange has none of.

Measured as a consumer that drops each result: poll_events is called once per
queued frame and once per 10 (the last argument) and its list dropped;
json.loads / orjson.loads results are dropped one by one; so are those of a
hand-written orjson reader that returns exactly the same Python values
(checked equal on every frame first). Each poll is timed on its own, since
frames are fed between polls, and what that timing costs by itself (the two
clock reads around nothing, timed in the same round) is taken off: the parses
are timed in one loop and pay no such cost per frame. Each row is timed with the cyclic GC on
and off, rounds interleaved, and the median of the rounds is printed with the
spread of the ratio (min-max over rounds). A ratio below 1 means poll_events
costs less per message than the parse alone. orjson is optional: its column is
left out when it is not installed.
"""
import calendar
import gc
import itertools
import json
import statistics
import sys
import time
from decimal import Decimal

try:
    import _ririru_revoroze_testing as hooks
except ImportError:
    sys.exit("needs the test-hook module: pip install -C cmake.define.RR_PY_TESTING=ON .")

try:
    import orjson
except ImportError:
    orjson = None

T0 = 1700000000000
BATCH = 10


def dumps(obj):
    return json.dumps(obj, separators=(",", ":"))


def px(i, k=0, base=25000):
    return f"{base + k}.{(i * 7 + k) % 100:02d}"


def qty(i, k=0):
    return f"{1 + (i + k) % 9}.{(i + 3 * k) % 1000:03d}"


def num(text):
    return float(text)


# ---- Binance -------------------------------------------------------------------

def binance_trade(i):
    return dumps({"e": "trade", "E": T0 + i, "s": "BTCUSDT", "t": 1000 + i, "p": px(i), "q": qty(i),
                  "T": T0 + i, "m": i % 2 == 0, "M": True})


def binance_ticker(i):
    return dumps({"e": "24hrTicker", "E": T0 + i, "s": "BTCUSDT", "p": "12.50", "P": "0.05", "w": px(i, 1),
                  "x": px(i, 2), "c": px(i), "Q": qty(i), "b": px(i, -1), "B": qty(i, 1), "a": px(i, 1),
                  "A": qty(i, 2), "o": px(i, 5), "h": px(i, 9), "l": px(i, -9), "v": "18234.551",
                  "q": "455000000.12", "O": T0 - 86400000, "C": T0 + i, "F": 1, "L": 99999, "n": 99999})


def binance_order(i):
    return dumps({"e": "executionReport", "E": T0 + i, "s": "BTCUSDT", "c": f"client-{i}", "S": "BUY",
                  "o": "LIMIT", "f": "GTC", "q": "0.50000000", "p": px(i), "P": "0.00000000", "F": "0.00000000",
                  "g": -1, "C": "", "x": "TRADE", "X": "PARTIALLY_FILLED", "r": "NONE", "i": 4000000 + i,
                  "l": "0.10000000", "z": "0.20000000", "L": px(i), "n": "0.00001", "N": "BNB", "T": T0 + i,
                  "t": 7000 + i, "I": 8000 + i, "w": False, "m": True, "M": True, "O": T0, "Z": "5000.00000000",
                  "Y": "2500.00000000", "Q": "0.00000000", "W": T0, "V": "NONE"})


def binance_book(levels):
    def frame(i):
        return dumps({"e": "depthUpdate", "E": T0 + i, "s": "BTCUSDT", "U": 100 + i, "u": 120 + i,
                      "b": [[px(i, -k), qty(i, k)] for k in range(levels)],
                      "a": [[px(i, k + 1), qty(i, k + 1)] for k in range(levels)]})
    return frame


# ---- Bybit ---------------------------------------------------------------------

def bybit_trade(i):
    return dumps({"topic": "publicTrade.BTCUSDT", "type": "snapshot", "ts": T0 + i,
                  "data": [{"T": T0 + i, "s": "BTCUSDT", "S": "Buy" if i % 2 else "Sell", "v": qty(i), "p": px(i),
                            "L": "PlusTick", "i": f"2100000000{i:07d}-0000-0000-0000-000000000000", "BT": False}]})


def bybit_ticker(i):
    return dumps({"topic": "tickers.BTCUSDT", "type": "snapshot", "ts": T0 + i, "cs": 1000 + i,
                  "data": {"symbol": "BTCUSDT", "lastPrice": px(i), "highPrice24h": px(i, 9),
                           "lowPrice24h": px(i, -9), "prevPrice24h": px(i, 5), "volume24h": "18234.551",
                           "turnover24h": "455000000.12", "price24hPcnt": "0.0005", "usdIndexPrice": px(i, 1),
                           "bid1Price": px(i, -1), "bid1Size": qty(i), "ask1Price": px(i, 1), "ask1Size": qty(i, 1)}})


def bybit_book(levels):
    def frame(i):
        return dumps({"topic": f"orderbook.{BYBIT_DEPTH}.BTCUSDT", "type": "snapshot", "ts": T0 + i,
                      "data": {"s": "BTCUSDT", "b": [[px(i, -k), qty(i, k)] for k in range(levels)],
                               "a": [[px(i, k + 1), qty(i, k + 1)] for k in range(levels)], "u": 100 + i,
                               "seq": 5000 + i}, "cts": T0 + i})
    return frame


BYBIT_DEPTH = 50


# ---- HTX (numbers as JSON numbers, as HTX sends them) ----------------------------

def htx_trade(i):
    return dumps({"ch": "market.btcusdt.trade.detail", "ts": T0 + i,
                  "tick": {"id": 100 + i, "ts": T0 + i,
                           "data": [{"id": 10 ** 17 + i, "ts": T0 + i, "tradeId": 10 ** 11 + i,
                                     "amount": num(qty(i)), "price": num(px(i)),
                                     "direction": "buy" if i % 2 else "sell"}]}})


def htx_ticker(i):
    return dumps({"ch": "market.btcusdt.ticker", "ts": T0 + i,
                  "tick": {"open": num(px(i, 5)), "high": num(px(i, 9)), "low": num(px(i, -9)), "close": num(px(i)),
                           "amount": 18234.551, "vol": 455000000.12, "count": 99999, "bid": num(px(i, -1)),
                           "bidSize": num(qty(i)), "ask": num(px(i, 1)), "askSize": num(qty(i, 1)),
                           "lastPrice": num(px(i)), "lastSize": num(qty(i, 2))}})


def htx_order(i):
    return dumps({"action": "push", "ch": "orders#btcusdt",
                  "data": {"orderSize": "0.5", "orderCreateTime": T0, "orderPrice": px(i), "type": "buy-limit",
                           "orderId": 27163533 + i, "clientOrderId": f"client-{i}", "orderSource": "spot-api",
                           "orderStatus": "partial-filled", "symbol": "btcusdt", "eventType": "trade",
                           "tradePrice": px(i), "tradeVolume": "0.1", "tradeId": 301 + i, "tradeTime": T0 + i,
                           "aggressor": True, "remainAmt": "0.3", "execAmt": "0.2"}})


def htx_book(levels):
    def frame(i):
        return dumps({"ch": "market.btcusdt.depth.step0", "ts": T0 + i,
                      "tick": {"bids": [[num(px(i, -k)), num(qty(i, k))] for k in range(levels)],
                               "asks": [[num(px(i, k + 1)), num(qty(i, k + 1))] for k in range(levels)],
                               "version": 100 + i, "ts": T0 + i}})
    return frame


# ---- Upbit (numbers as JSON numbers) ---------------------------------------------

def upbit_trade(i):
    return dumps({"type": "trade", "code": "USDT-BTC", "timestamp": T0 + i, "trade_date": "2023-11-14",
                  "trade_time": "22:13:20", "trade_timestamp": T0 + i, "trade_price": num(px(i)),
                  "trade_volume": num(qty(i)), "ask_bid": "ASK" if i % 2 else "BID", "prev_closing_price": 24900.0,
                  "change": "RISE", "change_price": 100.0, "sequential_id": 10 ** 15 + i, "stream_type": "REALTIME"})


def upbit_ticker(i):
    return dumps({"type": "ticker", "code": "USDT-BTC", "opening_price": num(px(i, 5)), "high_price": num(px(i, 9)),
                  "low_price": num(px(i, -9)), "trade_price": num(px(i)), "prev_closing_price": 24900.0,
                  "change": "RISE", "change_price": 100.0, "signed_change_price": 100.0, "change_rate": 0.004,
                  "signed_change_rate": 0.004, "trade_volume": num(qty(i)), "acc_trade_volume": 1234.5,
                  "acc_trade_volume_24h": 18234.551, "acc_trade_price": 30000000.5,
                  "acc_trade_price_24h": 455000000.12, "trade_date": "20231114", "trade_time": "221320",
                  "trade_timestamp": T0 + i, "ask_bid": "BID", "acc_ask_volume": 600.5, "acc_bid_volume": 634.0,
                  "highest_52_week_price": 31000.0, "highest_52_week_date": "2023-10-01",
                  "lowest_52_week_price": 15000.0, "lowest_52_week_date": "2023-01-01", "market_state": "ACTIVE",
                  "is_trading_suspended": False, "delisting_date": None, "market_warning": "NONE",
                  "timestamp": T0 + i, "stream_type": "REALTIME"})


def upbit_book(levels):
    def frame(i):
        return dumps({"type": "orderbook", "code": "USDT-BTC", "timestamp": T0 + i, "total_ask_size": 12.5,
                      "total_bid_size": 10.25,
                      "orderbook_units": [{"ask_price": num(px(i, k + 1)), "bid_price": num(px(i, -k)),
                                           "ask_size": num(qty(i, k + 1)), "bid_size": num(qty(i, k))}
                                          for k in range(levels)],
                      "stream_type": "REALTIME", "level": 0})
    return frame


# ---- Bitget --------------------------------------------------------------------

def bitget_arg(channel):
    return {"instType": "SPOT", "channel": channel, "instId": "BTCUSDT"}


def bitget_trade(i):
    return dumps({"action": "update", "arg": bitget_arg("trade"), "ts": T0 + i,
                  "data": [{"ts": str(T0 + i), "price": px(i), "size": qty(i), "side": "buy" if i % 2 else "sell",
                            "tradeId": str(10 ** 18 + i)}]})


def bitget_ticker(i):
    return dumps({"action": "snapshot", "arg": bitget_arg("ticker"), "ts": T0 + i,
                  "data": [{"instId": "BTCUSDT", "lastPr": px(i), "open24h": px(i, 5), "high24h": px(i, 9),
                            "low24h": px(i, -9), "change24h": "0.004", "bidPr": px(i, -1), "askPr": px(i, 1),
                            "bidSz": qty(i), "askSz": qty(i, 1), "baseVolume": "18234.551",
                            "quoteVolume": "455000000.12", "openUtc": px(i, 3), "changeUtc24h": "0.002",
                            "ts": str(T0 + i)}]})


def bitget_order(i):
    return dumps({"action": "snapshot", "arg": {"instType": "SPOT", "channel": "orders", "instId": "default"},
                  "ts": T0 + i,
                  "data": [{"instId": "BTCUSDT", "orderId": str(10 ** 18 + i), "clientOid": f"client-{i}",
                            "size": "0.5", "newSize": "0.5", "notional": "12500", "orderType": "limit",
                            "force": "gtc", "side": "buy", "fillPrice": px(i), "tradeId": str(10 ** 17 + i),
                            "baseVolume": "0.1", "fillTime": str(T0 + i), "fillFee": "-0.0001",
                            "fillFeeCoin": "BTC", "tradeScope": "T", "accBaseVolume": "0.2", "priceAvg": px(i),
                            "status": "partially_filled", "cTime": str(T0), "uTime": str(T0 + i),
                            "stpMode": "none", "price": px(i)}]})


def bitget_book(levels):
    def frame(i):
        return dumps({"action": "snapshot", "arg": bitget_arg("books"), "ts": T0 + i,
                      "data": [{"asks": [[px(i, k + 1), qty(i, k + 1)] for k in range(levels)],
                                "bids": [[px(i, -k), qty(i, k)] for k in range(levels)],
                                "checksum": 0, "seq": 5000 + i, "ts": str(T0 + i)}]})
    return frame


# ---- KuCoin --------------------------------------------------------------------

def kucoin_message(topic, subject, data):
    return dumps({"type": "message", "topic": topic, "subject": subject, "data": data})


def kucoin_trade(i):
    return kucoin_message("/market/match:BTC-USDT", "trade.l3match",
                          {"makerOrderId": "6287c3015c27f000017d0c2f", "price": px(i), "sequence": str(10 ** 15 + i),
                           "side": "buy" if i % 2 else "sell", "size": qty(i), "symbol": "BTC-USDT",
                           "takerOrderId": "6287c30a4b1a2d0001f2b1c0", "time": str((T0 + i) * 10 ** 6),
                           "tradeId": str(10 ** 16 + i), "type": "match"})


def kucoin_ticker(i):
    return kucoin_message("/market/ticker:BTC-USDT", "trade.ticker",
                          {"bestAsk": px(i, 1), "bestAskSize": qty(i, 1), "bestBid": px(i, -1),
                           "bestBidSize": qty(i), "price": px(i), "sequence": str(10 ** 15 + i), "size": qty(i, 2),
                           "time": T0 + i})


def kucoin_order(i):
    return kucoin_message("/spotMarket/tradeOrders", "orderChange",
                          {"canceledSize": "0", "clientOid": f"client-{i}", "filledSize": "0.2",
                           "orderId": f"6287c3015c27f{i:011d}", "orderTime": T0, "orderType": "limit",
                           "originSize": "0.5", "originFunds": "0", "price": px(i), "remainSize": "0.3",
                           "remainFunds": "0", "side": "buy", "size": "0.5", "status": "match", "symbol": "BTC-USDT",
                           "ts": (T0 + i) * 10 ** 6, "type": "match", "matchPrice": px(i), "matchSize": "0.1",
                           "tradeId": str(10 ** 16 + i), "liquidity": "taker", "feeType": "takerFee"})


def kucoin_book(levels):
    def frame(i):
        return kucoin_message("/market/level2:BTC-USDT", "trade.l2update",
                              {"changes": {"asks": [[px(i, k + 1), qty(i, k + 1), str(5000 + i)]
                                                    for k in range(levels)],
                                           "bids": [[px(i, -k), qty(i, k), str(5000 + i)] for k in range(levels)]},
                               "sequenceEnd": 5000 + i, "sequenceStart": 5000 + i, "symbol": "BTC-USDT",
                               "time": T0 + i})
    return frame


# ---- OKX -----------------------------------------------------------------------

def okx_trade(i):
    return dumps({"arg": {"channel": "trades", "instId": "BTC-USDT"},
                  "data": [{"instId": "BTC-USDT", "tradeId": str(10 ** 8 + i), "px": px(i), "sz": qty(i),
                            "side": "buy" if i % 2 else "sell", "ts": str(T0 + i), "count": "1"}]})


def okx_ticker(i):
    return dumps({"arg": {"channel": "tickers", "instId": "BTC-USDT"},
                  "data": [{"instType": "SPOT", "instId": "BTC-USDT", "last": px(i), "lastSz": qty(i),
                            "askPx": px(i, 1), "askSz": qty(i, 1), "bidPx": px(i, -1), "bidSz": qty(i),
                            "open24h": px(i, 5), "high24h": px(i, 9), "low24h": px(i, -9),
                            "sodUtc0": px(i, 3), "sodUtc8": px(i, 4), "volCcy24h": "455000000.12",
                            "vol24h": "18234.551", "ts": str(T0 + i)}]})


def okx_order(i):
    return dumps({"arg": {"channel": "orders", "instType": "SPOT", "uid": "77"},
                  "data": [{"instType": "SPOT", "instId": "BTC-USDT", "ccy": "", "ordId": str(10 ** 17 + i),
                            "clOrdId": f"client{i}", "tag": "", "px": px(i), "sz": "0.5", "notionalUsd": "12500",
                            "ordType": "limit", "side": "buy", "posSide": "", "tdMode": "cash",
                            "fillPx": px(i), "tradeId": str(10 ** 8 + i), "fillSz": "0.1",
                            "fillTime": str(T0 + i), "fillFee": "-0.0001", "fillFeeCcy": "BTC",
                            "execType": "T", "accFillSz": "0.2", "avgPx": px(i), "state": "partially_filled",
                            "lever": "0", "fee": "-0.0002", "feeCcy": "BTC", "cTime": str(T0),
                            "uTime": str(T0 + i), "reqId": "", "amendResult": "", "code": "0", "msg": ""}]})


def okx_book(levels):
    def frame(i):
        return dumps({"arg": {"channel": "books", "instId": "BTC-USDT"}, "action": "snapshot",
                      "data": [{"asks": [[px(i, k + 1), qty(i, k + 1), "0", "2"] for k in range(levels)],
                                "bids": [[px(i, -k), qty(i, k), "0", "1"] for k in range(levels)],
                                "ts": str(T0 + i), "checksum": 0, "prevSeqId": -1, "seqId": 5000 + i}]})
    return frame


# ---- Coinbase ------------------------------------------------------------------

def coinbase_message(channel, i, events):
    return dumps({"channel": channel, "client_id": "", "timestamp": "2023-11-14T22:13:20.123456789Z",
                  "sequence_num": i, "events": events})


def coinbase_trade(i):
    return coinbase_message("market_trades", i, [
        {"type": "update", "trades": [{"trade_id": str(10 ** 8 + i), "product_id": "BTC-USDT", "price": px(i),
                                       "size": qty(i), "side": "BUY" if i % 2 else "SELL",
                                       "time": "2023-11-14T22:13:20.123Z"}]}])


def coinbase_ticker(i):
    return coinbase_message("ticker", i, [
        {"type": "update", "tickers": [{"type": "ticker", "product_id": "BTC-USDT", "price": px(i),
                                        "volume_24_h": "18234.551", "low_24_h": px(i, -9), "high_24_h": px(i, 9),
                                        "low_52_w": "15460", "high_52_w": "48240",
                                        "price_percent_chg_24h": "0.41775596190603", "best_bid": px(i, -1),
                                        "best_bid_quantity": qty(i), "best_ask": px(i, 1),
                                        "best_ask_quantity": qty(i, 1)}]}])


def coinbase_book(levels):
    def frame(i):
        updates = [{"side": "bid", "event_time": "2023-11-14T22:13:20.123456Z", "price_level": px(i, -k),
                    "new_quantity": qty(i, k)} for k in range(levels)]
        updates += [{"side": "offer", "event_time": "2023-11-14T22:13:20.123456Z", "price_level": px(i, k + 1),
                     "new_quantity": qty(i, k + 1)} for k in range(levels)]
        return coinbase_message("l2_data", i, [{"type": "snapshot", "product_id": "BTC-USDT", "updates": updates}])
    return frame


# ---- Gate (spot v4: texts; times as numbers, the trade's milliseconds as a text) -------

def gate_update(channel, i, result):
    return dumps({"time": (T0 + i) // 1000, "time_ms": T0 + i, "channel": channel, "event": "update",
                  "result": result})


def gate_trade(i):
    return gate_update("spot.trades", i,
                       {"id": 309143071 + i, "create_time": (T0 + i) // 1000,
                        "create_time_ms": f"{T0 + i}.{i % 10000:04d}", "side": "buy" if i % 2 else "sell",
                        "currency_pair": "BTC_USDT", "amount": qty(i), "price": px(i),
                        "range": f"{2390902 + i}-{2390902 + i}"})


def gate_ticker(i):
    return gate_update("spot.tickers", i,
                       {"currency_pair": "BTC_USDT", "last": px(i), "lowest_ask": px(i, 1), "highest_bid": px(i, -1),
                        "change_percentage": "3.66", "base_volume": "2811.3042155865",
                        "quote_volume": "53441606.52411221454674732293", "high_24h": px(i, 9), "low_24h": px(i, -9)})


def gate_order(i):
    return gate_update("spot.orders", i,
                       [{"id": str(30784435 + i), "user": 123456, "text": f"t-client{i}",
                         "create_time": str(T0 // 1000), "create_time_ms": str(T0),
                         "update_time": str((T0 + i) // 1000), "update_time_ms": str(T0 + i), "event": "update",
                         "currency_pair": "BTC_USDT", "type": "limit", "account": "spot", "side": "buy",
                         "amount": "0.5", "price": px(i), "time_in_force": "gtc", "left": "0.3",
                         "filled_total": "5000.2", "filled_amount": "0.2", "avg_deal_price": px(i), "fee": "0.0001",
                         "fee_currency": "BTC", "point_fee": "0", "gt_fee": "0", "gt_maker_fee": "0",
                         "gt_taker_fee": "0", "gt_discount": False, "rebated_fee": "0",
                         "rebated_fee_currency": "USDT", "auto_repay": False, "auto_borrow": False, "stp_id": 0,
                         "stp_act": "", "finish_as": "open", "amend_text": "-"}])


def gate_book(levels):
    def frame(i):
        return gate_update("spot.order_book_update", i,
                           {"t": T0 + i, "e": "depthUpdate", "E": (T0 + i) // 1000, "s": "BTC_USDT",
                            "U": 48776301 + i, "u": 48776306 + i,
                            "b": [[px(i, -k), qty(i, k)] for k in range(levels)],
                            "a": [[px(i, k + 1), qty(i, k + 1)] for k in range(levels)]})
    return frame


# ---- Kraken (spot v2: prices and sizes as JSON numbers) --------------------------------

def kraken_time(i):
    return f"2023-11-14T22:13:{20 + i % 40:02d}.{(i * 7919) % 1000000:06d}Z"


def kraken_trade(i):
    return dumps({"channel": "trade", "type": "update",
                  "data": [{"symbol": "BTC/USDT", "side": "buy" if i % 2 else "sell", "price": num(px(i)),
                            "qty": num(qty(i)), "ord_type": "limit", "trade_id": 4665906 + i,
                            "timestamp": kraken_time(i)}]})


def kraken_ticker(i):
    return dumps({"channel": "ticker", "type": "update",
                  "data": [{"symbol": "BTC/USDT", "bid": num(px(i, -1)), "bid_qty": num(qty(i)),
                            "ask": num(px(i, 1)), "ask_qty": num(qty(i, 1)), "last": num(px(i)),
                            "volume": 2811.30421558, "vwap": num(px(i, 3)), "low": num(px(i, -9)),
                            "high": num(px(i, 9)), "change": 700.5, "change_pct": 2.88}]})


def kraken_order(i):
    return dumps({"channel": "executions", "type": "update",
                  "data": [{"order_id": f"O{i:05d}K-KSTLS-7DZZO5", "order_userref": 0, "symbol": "BTC/USDT",
                            "order_qty": 0.5, "cum_cost": 5000.2, "time_in_force": "GTC", "exec_type": "trade",
                            "side": "buy", "order_type": "limit", "limit_price_type": "static",
                            "limit_price": num(px(i)), "stop_price": 0.0, "order_status": "partially_filled",
                            "fee_usd_equiv": 0.5, "fee_ccy_pref": "fciq", "cl_ord_id": f"client-{i}",
                            "exec_id": f"T{i:05d}Q-IYCUO-NBRKRL", "trade_id": 5000 + i, "last_qty": 0.1,
                            "last_price": num(px(i)), "liquidity_ind": "m", "cost": 2500.1, "cum_qty": 0.2,
                            "avg_price": num(px(i)), "fees": [{"asset": "USDT", "qty": 0.5}],
                            "timestamp": kraken_time(i)}]})


def kraken_book(levels):
    def frame(i):
        return dumps({"channel": "book", "type": "snapshot",
                      "data": [{"symbol": "BTC/USDT",
                                "bids": [{"price": num(px(i, -k)), "qty": num(qty(i, k))} for k in range(levels)],
                                "asks": [{"price": num(px(i, k + 1)), "qty": num(qty(i, k + 1))}
                                         for k in range(levels)],
                                "checksum": 2439117997, "timestamp": kraken_time(i)}]})
    return frame



# ---- private and futures message kinds ---------------------------------------------
#
# Balances and order updates of the private streams, and the futures markets'
# own forms, as each venue documents them. They reach the same parser as the
# public kinds; futures kinds are fed to an exchange connected to the futures
# market (BTC/USDT's perpetual).

def binance_balances(i):
    return dumps({"e": "outboundAccountPosition", "E": T0 + i, "u": T0 + i,
                  "B": [{"a": "BTC", "f": qty(i), "l": "0.00000000"}, {"a": "USDT", "f": px(i, 1000), "l": "12.5"},
                        {"a": "BNB", "f": "1.00000000", "l": "0.00000000"}]})


def binance_futures_order(i):
    return dumps({"e": "ORDER_TRADE_UPDATE", "E": T0 + i, "T": T0 + i,
                  "o": {"s": "BTCUSDT", "c": f"client-{i}", "S": "BUY", "o": "LIMIT", "f": "GTC", "q": "0.500",
                        "p": px(i), "ap": px(i), "sp": "0", "x": "TRADE", "X": "PARTIALLY_FILLED", "i": 8886774 + i,
                        "l": "0.100", "z": "0.200", "L": px(i), "N": "USDT", "n": "0.01", "T": T0 + i,
                        "t": 1000 + i, "b": "0", "a": "0", "m": False, "R": False, "wt": "CONTRACT_PRICE",
                        "ot": "LIMIT", "ps": "BOTH", "cp": False, "rp": "0", "pP": False, "si": 0, "ss": 0,
                        "V": "NONE", "pm": "NONE", "gtd": 0}})


def binance_futures_balances(i):
    return dumps({"e": "ACCOUNT_UPDATE", "E": T0 + i, "T": T0 + i,
                  "a": {"m": "ORDER", "B": [{"a": "USDT", "wb": px(i, 100000), "cw": px(i, 90000), "bc": "0"},
                                            {"a": "BNB", "wb": "1.00000000", "cw": "1.00000000", "bc": "0"}],
                        "P": [{"s": "BTCUSDT", "pa": "0.200", "ep": px(i), "cr": "0", "up": "1.5", "mt": "cross",
                               "iw": "0", "ps": "BOTH"}]}})


def bybit_order(i):
    return dumps({"id": f"5923240c6880ab-c59f-420b-9adb-{i:012d}", "topic": "order", "creationTime": T0 + i,
                  "data": [{"symbol": "BTCUSDT", "orderId": f"5cf98598-39a7-459e-97bf-{i:012d}", "side": "Buy",
                            "orderType": "Limit", "cancelType": "UNKNOWN", "price": px(i), "qty": "0.5",
                            "orderIv": "", "timeInForce": "GTC", "orderStatus": "PartiallyFilled",
                            "orderLinkId": f"client-{i}", "lastPriceOnCreated": "", "reduceOnly": False,
                            "leavesQty": "0.3", "leavesValue": "7500", "cumExecQty": "0.2", "cumExecValue": "5000",
                            "avgPrice": px(i), "blockTradeId": "", "positionIdx": 0, "cumExecFee": "0.0002",
                            "createdTime": str(T0), "updatedTime": str(T0 + i), "rejectReason": "EC_NoError",
                            "stopOrderType": "", "tpslMode": "", "triggerPrice": "", "takeProfit": "",
                            "stopLoss": "", "tpTriggerBy": "", "slTriggerBy": "", "tpLimitPrice": "",
                            "slLimitPrice": "", "triggerDirection": 0, "triggerBy": "", "closeOnTrigger": False,
                            "category": "spot", "placeType": "", "smpType": "None", "smpGroup": 0,
                            "smpOrderId": "", "feeCurrency": "BTC"}]})


def bybit_balances(i):
    def coin(name, wallet, available, locked):
        return {"coin": name, "equity": wallet, "usdValue": wallet, "walletBalance": wallet,
                "availableToWithdraw": available, "availableToBorrow": "", "borrowAmount": "0",
                "accruedInterest": "0", "totalOrderIM": "0", "totalPositionIM": "0", "totalPositionMM": "0",
                "unrealisedPnl": "0", "cumRealisedPnl": "0", "bonus": "0", "collateralSwitch": True,
                "marginCollateral": True, "locked": locked, "spotHedgingQty": "0"}
    return dumps({"id": f"592324d2bce751-ad38-48eb-8f42-{i:012d}", "topic": "wallet", "creationTime": T0 + i,
                  "data": [{"accountIMRate": "0", "accountMMRate": "0", "totalEquity": "30000.5",
                            "totalWalletBalance": "30000.5", "totalMarginBalance": "30000.5",
                            "totalAvailableBalance": "30000.5", "totalPerpUPL": "0", "totalInitialMargin": "0",
                            "totalMaintenanceMargin": "0",
                            "coin": [coin("BTC", qty(i), "", "0.1"), coin("USDT", px(i, 1000), px(i, 900), "0")],
                            "accountLTV": "0", "accountType": "UNIFIED"}]})


def bitget_balances(i):
    return dumps({"action": "snapshot", "arg": {"instType": "SPOT", "channel": "account", "coin": "default"},
                  "data": [{"coin": "USDT", "available": px(i, 1000), "frozen": "12.5", "locked": "0",
                            "limitAvailable": "0", "uTime": str(T0 + i)},
                           {"coin": "BTC", "available": qty(i), "frozen": "0", "locked": "0",
                            "limitAvailable": "0", "uTime": str(T0 + i)}],
                  "ts": T0 + i})


def gate_balances(i):
    return gate_update("spot.balances", i,
                       [{"timestamp": str((T0 + i) // 1000), "timestamp_ms": str(T0 + i), "user": "1000001",
                         "currency": "USDT", "change": "100", "total": px(i, 1100), "available": px(i, 1000),
                         "freeze": "100", "freeze_change": "-100", "change_type": "order-cancel"}])


def gate_futures_trade(i):
    return gate_update("futures.trades", i,
                       [{"size": -108 - i % 50 if i % 2 else 108 + i % 50, "id": 27753479 + i,
                         "create_time": (T0 + i) // 1000, "create_time_ms": T0 + i, "price": px(i),
                         "contract": "BTC_USDT"}])


def gate_futures_ticker(i):
    return gate_update("futures.tickers", i,
                       [{"contract": "BTC_USDT", "last": px(i), "change_percentage": "0.77",
                         "funding_rate": "-0.000114", "funding_rate_indicative": "0.01875", "mark_price": px(i, 1),
                         "index_price": px(i, 2), "total_size": "73648", "volume_24h": "745487577",
                         "volume_24h_btc": "117", "volume_24h_usd": "419950", "volume_24h_base": "18234",
                         "volume_24h_quote": "455000000", "volume_24h_settle": "455000000", "low_24h": px(i, -9),
                         "high_24h": px(i, 9), "quanto_base_rate": "", "lowest_ask": px(i, 1),
                         "highest_bid": px(i, -1)}])


def gate_futures_order(i):
    return gate_update("futures.orders", i,
                       [{"contract": "BTC_USDT", "create_time": T0 // 1000, "create_time_ms": T0,
                         "fill_price": num(px(i)), "finish_as": "", "finish_time": (T0 + i) // 1000,
                         "finish_time_ms": T0 + i, "iceberg": 0, "id": 4872460 + i, "is_close": False,
                         "is_liq": False, "is_reduce_only": False, "left": 4, "mkfr": -0.00025,
                         "price": num(px(i)), "refr": 0, "refu": 0, "size": 10, "status": "open",
                         "text": f"t-client{i}", "tif": "gtc", "tkfr": 0.0005, "user": "110001",
                         "update_id": 1 + i, "amend_text": "-"}])


def gate_futures_balances(i):
    return gate_update("futures.balances", i,
                       [{"balance": num(px(i, 1000)), "change": -0.000002074, "text": "BTC_USDT:3914424",
                         "time": (T0 + i) // 1000, "time_ms": T0 + i, "type": "fee", "user": "110001",
                         "currency": "usdt"}])


def gate_futures_book(levels):
    def frame(i):
        return gate_update("futures.order_book_update", i,
                           {"t": T0 + i, "s": "BTC_USDT", "U": 2517661101 + i, "u": 2517661113 + i,
                            "b": [{"p": px(i, -k), "s": 1 + (i + k) % 900} for k in range(levels)],
                            "a": [{"p": px(i, k + 1), "s": 1 + (i + 3 * k) % 900} for k in range(levels)]})
    return frame


def htx_detail(i):
    return dumps({"ch": "market.btcusdt.detail", "ts": T0 + i,
                  "tick": {"id": 100 + i, "low": num(px(i, -9)), "high": num(px(i, 9)), "open": num(px(i, 5)),
                           "close": num(px(i)), "vol": 455000000.12, "amount": 18234.551, "version": 100 + i,
                           "count": 99999}})


def htx_balances(i):
    return dumps({"action": "push", "ch": "accounts.update#2",
                  "data": {"currency": "usdt", "accountId": 123456, "balance": px(i, 1100),
                           "available": px(i, 1000), "changeType": "order.match", "accountType": "trade",
                           "changeTime": T0 + i, "seqNum": str(86872993928 + i)}})


def kraken_balances(i):
    def entry(asset, amount, balance):
        return {"ledger_id": f"L{i:05d}-OUFE3-NPTLCF", "ref_id": f"T{i:05d}-IYCUO-NBRKRL",
                "timestamp": kraken_time(i), "type": "trade", "asset": asset, "asset_class": "currency",
                "category": "trade", "wallet_type": "spot", "wallet_id": "main", "amount": amount, "fee": 0.0,
                "balance": balance}
    return dumps({"channel": "balances", "type": "update",
                  "data": [entry("USDT", -2500.1, num(px(i, 1000))), entry("BTC", 0.1, num(qty(i)))],
                  "sequence": 4 + i})


def kucoin_balances(i):
    return kucoin_message("/account/balance", "account.balance",
                          {"total": px(i, 1100), "available": px(i, 1000), "availableChange": "-100",
                           "currency": "USDT", "hold": "100", "holdChange": "100",
                           "relationEvent": "trade.hold", "relationEventId": f"6287c3015c27f{i:011d}",
                           "relationContext": {"symbol": "BTC-USDT", "orderId": f"6287c3015c27f{i:011d}"},
                           "time": str(T0 + i)})


def kucoin_futures_trade(i):
    return kucoin_message("/contractMarket/execution:XBTUSDTM", "match",
                          {"makerUserId": "6287c3015c27f000017d0c2f", "symbol": "XBTUSDTM",
                           "sequence": 10 ** 10 + i, "side": "buy" if i % 2 else "sell", "size": 1 + i % 50,
                           "price": px(i), "takerOrderId": "6287c30a4b1a2d0001f2b1c0",
                           "makerOrderId": "6287c3015c27f000017d0c30", "takerUserId": "6287c3015c27f000017d0c31",
                           "tradeId": str(10 ** 16 + i), "ts": (T0 + i) * 10 ** 6})


def kucoin_futures_ticker(i):
    return kucoin_message("/contractMarket/ticker:XBTUSDTM", "ticker",
                          {"symbol": "XBTUSDTM", "sequence": 10 ** 10 + i, "side": "buy", "size": 1 + i % 50,
                           "price": px(i), "bestBidSize": 795, "bestBidPrice": px(i, -1), "bestAskPrice": px(i, 1),
                           "bestAskSize": 284, "tradeId": str(10 ** 16 + i), "ts": (T0 + i) * 10 ** 6})


def kucoin_futures_level(i):
    return kucoin_message("/contractMarket/level2:XBTUSDTM", "level2",
                          {"sequence": 18 + i, "change": f"{px(i)},{'sell' if i % 2 else 'buy'},{1 + i % 900}",
                           "timestamp": T0 + i})


def kucoin_futures_order(i):
    return dumps({"type": "message", "topic": "/contractMarket/tradeOrders", "subject": "orderChange",
                  "channelType": "private",
                  "data": {"symbol": "XBTUSDTM", "orderType": "limit", "side": "buy", "canceledSize": "0",
                           "orderId": f"6287c3015c27f{i:011d}", "liquidity": "maker", "marginMode": "CROSS",
                           "type": "match", "orderTime": T0 * 10 ** 6, "size": "10", "filledSize": "4",
                           "price": px(i), "matchPrice": px(i), "matchSize": "4", "tradeId": str(10 ** 16 + i),
                           "remainSize": "6", "status": "match", "clientOid": f"client-{i}", "ts": (T0 + i) * 10 ** 6}})


def kucoin_futures_balances(i):
    return dumps({"type": "message", "topic": "/contractAccount/wallet", "subject": "walletBalance.change",
                  "channelType": "private",
                  "data": {"crossPosMargin": "0", "isolatedOrderMargin": "0", "holdBalance": "12.5",
                           "equity": px(i, 1000), "version": str(2 + i), "availableBalance": px(i, 1000),
                           "isolatedPosMargin": "0", "walletBalance": px(i, 1000), "isolatedFundingFeeMargin": "0",
                           "crossUnPnl": "0", "totalCrossMargin": px(i, 1000), "currency": "USDT",
                           "isolatedUnPnl": "0", "crossOrderMargin": "0", "timestamp": str(T0 + i)}})


def okx_balances(i):
    def detail(ccy, avail, frozen):
        return {"availBal": avail, "availEq": avail, "borrowFroz": "", "cashBal": avail, "ccy": ccy,
                "coinUsdPrice": "1", "crossLiab": "0", "disEq": avail, "eq": avail, "eqUsd": avail,
                "smtSyncEq": "0", "fixedBal": "0", "frozenBal": frozen, "imr": "", "interest": "0", "isoEq": "0",
                "isoLiab": "0", "isoUpl": "0", "liab": "0", "maxLoan": "0", "mgnRatio": "", "mmr": "",
                "notionalLever": "", "ordFrozen": frozen, "rewardBal": "0", "spotInUseAmt": "",
                "clSpotInUseAmt": "", "maxSpotInUseAmt": "", "spotIsoBal": "0", "stgyEq": "0", "twap": "0",
                "uTime": str(T0 + i), "upl": "0", "uplLiab": "0", "spotCopyTradingEq": "0", "spotBal": "",
                "openAvgPx": "", "accAvgPx": "", "spotUpl": "", "spotUplRatio": "", "totalPnl": "",
                "totalPnlRatio": ""}
    return dumps({"arg": {"channel": "account", "uid": "77"}, "eventType": "event_update", "curPage": 1,
                  "lastPage": True,
                  "data": [{"adjEq": "", "details": [detail("USDT", px(i, 1000), "12.5"), detail("BTC", qty(i), "0")],
                            "imr": "", "isoEq": "0", "mgnRatio": "", "mmr": "", "notionalUsd": "", "ordFroz": "",
                            "totalEq": px(i, 31000), "uTime": str(T0 + i), "upl": ""}]})


def okx_funding(i):
    return dumps({"arg": {"channel": "funding-rate", "instId": "BTC-USDT-SWAP"},
                  "data": [{"formulaType": "noRate", "fundingRate": f"0.000{1000 + i % 9000}",
                            "fundingTime": str(T0 + 28800000), "impactValue": "", "instId": "BTC-USDT-SWAP",
                            "instType": "SWAP", "interestRate": "", "maxFundingRate": "0.00375",
                            "method": "current_period", "minFundingRate": "-0.00375", "nextFundingRate": "",
                            "nextFundingTime": str(T0 + 57600000), "premium": "0.0001233824646391",
                            "settFundingRate": "0.0001699799259033", "settState": "settled", "ts": str(T0 + i)}]})



# ---- hand-written orjson readers ------------------------------------------------
#
# What a Python user would write with orjson to get the same values poll_events
# returns for these frames: the same dicts, and books as the same debug text.
# Each is checked equal to the project's output on every frame before timing.

SYMBOLS = {"BTCUSDT": "BTC/USDT", "btcusdt": "BTC/USDT", "BTC-USDT": "BTC/USDT", "BTC_USDT": "BTC/USDT",
           "BTC/USDT": "BTC/USDT", "USDT-BTC": "BTC/USDT", "PF_XBTUSD": "BTC/USDT", "XBTUSDTM": "BTC/USDT",
           "BTC-USDT-SWAP": "BTC/USDT"}
SYMBOL_TEXT = 'Symbol { base: "BTC", quote: "USDT" }'
LEVEL = "BookLevel {{ price: {}, quantity: {} }}".format


def text_ms(text):
    """An RFC 3339 UTC time to milliseconds since the epoch, the fraction cut to milliseconds."""
    whole, _, fraction = text.rstrip("Z").partition(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) * 1000 + int((fraction + "000")[:3])


def trade_dict(symbol, price, qty, side, ts):
    return {"type": "trade", "symbol": SYMBOLS[symbol], "price": float(price), "quantity": float(qty), "side": side,
            "timestamp": ts}


def ticker_dict(symbol, last):
    return {"type": "ticker", "symbol": SYMBOLS[symbol], "last": float(last)}


def order_dict(oid, client, symbol, side, status, qty, filled, price, avg):
    return {"type": "order_update",
            "order": {"id": oid, "client_order_id": client, "symbol": SYMBOLS[symbol], "side": side,
                      "status": status, "quantity": float(qty), "filled_quantity": float(filled),
                      "price": None if price is None else float(price), "average_price": None if avg is None
                      else float(avg)}}


def positive(text):
    return text if Decimal(text) > 0 else None


def balance_dict(free):
    return {"type": "balance_update", "balances": {asset: float(amount) for asset, amount in free.items()}}


BYBIT_STATUS = {"New": "new", "PartiallyFilled": "partially_filled", "Filled": "filled", "Cancelled": "canceled"}


def levels_text(levels):
    return "[" + ", ".join([LEVEL(p, q) for p, q in levels]) + "]"


def number_levels_text(levels):
    return "[" + ", ".join([LEVEL(repr(p), repr(q)) for p, q in levels]) + "]"


def snapshot(last_id, bids, asks, ts):
    return [{"type": f"BookSnapshot(OrderBookSnapshot {{ symbol: {SYMBOL_TEXT}, last_update_id: {last_id}, "
                     f"bids: {bids}, asks: {asks}, timestamp: {ts} }})"}]


def delta(first, final, bids, asks, ts):
    return [{"type": f"BookDelta(BookDelta {{ symbol: {SYMBOL_TEXT}, first_update_id: {first}, "
                     f"final_update_id: {final}, bids: {bids}, asks: {asks}, timestamp: {ts} }})"}]


def make_readers(loads):
    def binance_trade(f):
        d = loads(f)
        return [trade_dict(d["s"], d["p"], d["q"], "sell" if d["m"] else "buy", d["T"])]

    def binance_ticker(f):
        d = loads(f)
        return [ticker_dict(d["s"], d["c"])]

    def binance_order(f):
        d = loads(f)
        z = float(d["z"])
        return [order_dict(str(d["i"]), d["c"] or None, d["s"], d["S"].lower(), d["X"].lower(), d["q"], d["z"],
                           d["p"], float(d["Z"]) / z if z else None)]

    def binance_book(f):
        d = loads(f)
        return delta(d["U"], d["u"], levels_text(d["b"]), levels_text(d["a"]), d["E"])

    def bybit_trade(f):
        return [trade_dict(t["s"], t["p"], t["v"], t["S"].lower(), t["T"]) for t in loads(f)["data"]]

    def bybit_ticker(f):
        d = loads(f)["data"]
        return [ticker_dict(d["symbol"], d["lastPrice"])]

    def bybit_book(f):
        m = loads(f)
        d = m["data"]
        return snapshot(d["u"], levels_text(d["b"]), levels_text(d["a"]), m["ts"])

    def htx_trade(f):
        m = loads(f)
        return [trade_dict(m["ch"].split(".")[1], t["price"], t["amount"], t["direction"], t["ts"])
                for t in m["tick"]["data"]]

    def htx_ticker(f):
        m = loads(f)
        return [ticker_dict(m["ch"].split(".")[1], m["tick"]["close"])]

    def htx_order(f):
        d = loads(f)["data"]
        return [order_dict(str(d["orderId"]), d["clientOrderId"], d["symbol"], d["type"].split("-")[0],
                           d["orderStatus"].replace("partial-", "partially_"), d["orderSize"], d["execAmt"],
                           d["orderPrice"],
                           d["tradePrice"] if Decimal(d["tradeVolume"]) == Decimal(d["execAmt"]) else None)]

    def htx_book(f):
        t = loads(f)["tick"]
        return snapshot(t["version"], number_levels_text(t["bids"]), number_levels_text(t["asks"]), t["ts"])

    def upbit_trade(f):
        d = loads(f)
        return [trade_dict(d["code"], d["trade_price"], d["trade_volume"], "sell" if d["ask_bid"] == "ASK" else "buy",
                           d["trade_timestamp"])]

    def upbit_ticker(f):
        d = loads(f)
        return [ticker_dict(d["code"], d["trade_price"])]

    def upbit_book(f):
        d = loads(f)
        units = d["orderbook_units"]
        return snapshot(0, number_levels_text([(u["bid_price"], u["bid_size"]) for u in units]),
                        number_levels_text([(u["ask_price"], u["ask_size"]) for u in units]), d["timestamp"])

    def bitget_trade(f):
        m = loads(f)
        sym = m["arg"]["instId"]
        return [trade_dict(sym, t["price"], t["size"], t["side"], int(t["ts"])) for t in m["data"]]

    def bitget_ticker(f):
        return [ticker_dict(t["instId"], t["lastPr"]) for t in loads(f)["data"]]

    def bitget_order(f):
        return [order_dict(o["orderId"], o["clientOid"], o["instId"], o["side"], o["status"], o["size"],
                           o["accBaseVolume"], o["price"], o["priceAvg"]) for o in loads(f)["data"]]

    def bitget_book(f):
        d = loads(f)["data"][0]
        ts = int(d["ts"])
        return snapshot(ts, levels_text(d["bids"]), levels_text(d["asks"]), ts)

    def kucoin_trade(f):
        d = loads(f)["data"]
        return [trade_dict(d["symbol"], d["price"], d["size"], d["side"], int(d["time"]))]

    def kucoin_ticker(f):
        m = loads(f)
        return [ticker_dict(m["topic"].rpartition(":")[2], m["data"]["price"])]

    def kucoin_order(f):
        d = loads(f)["data"]
        return [order_dict(d["orderId"], d["clientOid"], d["symbol"], d["side"],
                           "partially_filled" if d["status"] == "match" else d["status"], d["size"], d["filledSize"],
                           d["price"], None)]

    def kucoin_book(f):
        d = loads(f)["data"]
        c = d["changes"]
        return delta(d["sequenceStart"], d["sequenceEnd"], levels_text([(p, q) for p, q, _ in c["bids"]]),
                     levels_text([(p, q) for p, q, _ in c["asks"]]), d["time"])

    def okx_trade(f):
        return [trade_dict(t["instId"], t["px"], t["sz"], t["side"], int(t["ts"])) for t in loads(f)["data"]]

    def okx_ticker(f):
        return [ticker_dict(t["instId"], t["last"]) for t in loads(f)["data"]]

    def okx_order(f):
        return [order_dict(o["ordId"], o["clOrdId"], o["instId"], o["side"], o["state"], o["sz"], o["accFillSz"],
                           o["px"], o["avgPx"]) for o in loads(f)["data"]]

    def okx_book(f):
        d = loads(f)["data"][0]
        return snapshot(d["seqId"], levels_text([(l[0], l[1]) for l in d["bids"]]),
                        levels_text([(l[0], l[1]) for l in d["asks"]]), int(d["ts"]))

    def coinbase_trade(f):
        return [trade_dict(t["product_id"], t["price"], t["size"], "sell" if t["side"] == "BUY" else "buy",
                           text_ms(t["time"])) for e in loads(f)["events"] for t in e["trades"]]

    def coinbase_ticker(f):
        return [ticker_dict(t["product_id"], t["price"]) for e in loads(f)["events"] for t in e["tickers"]]

    def coinbase_book(f):
        updates = loads(f)["events"][0]["updates"]
        bids = [(u["price_level"], u["new_quantity"]) for u in updates if u["side"] == "bid"]
        asks = [(u["price_level"], u["new_quantity"]) for u in updates if u["side"] == "offer"]
        return snapshot(0, levels_text(bids), levels_text(asks), text_ms(loads(f)["timestamp"]))

    def gate_trade(f):
        r = loads(f)["result"]
        return [trade_dict(r["currency_pair"], r["price"], r["amount"], r["side"],
                           int(r["create_time_ms"].partition(".")[0]))]

    def gate_ticker(f):
        r = loads(f)["result"]
        return [ticker_dict(r["currency_pair"], r["last"])]

    def gate_order(f):
        return [order_dict(o["id"], o["text"], o["currency_pair"], o["side"],
                           "partially_filled" if o["finish_as"] == "open" and o["left"] != o["amount"] else "new",
                           o["amount"], o["filled_amount"], o["price"], o["avg_deal_price"])
                for o in loads(f)["result"]]

    def gate_book(f):
        r = loads(f)["result"]
        return delta(r["U"], r["u"], levels_text(r["b"]), levels_text(r["a"]), r["t"])

    def kraken_trade(f):
        return [trade_dict(t["symbol"], t["price"], t["qty"], t["side"], text_ms(t["timestamp"]))
                for t in loads(f)["data"]]

    def kraken_ticker(f):
        return [ticker_dict(t["symbol"], t["last"]) for t in loads(f)["data"]]

    def kraken_order(f):
        return [order_dict(o["order_id"], o["cl_ord_id"], o["symbol"], o["side"], o["order_status"], o["order_qty"],
                           o["cum_qty"], o["limit_price"], o["avg_price"]) for o in loads(f)["data"]]

    def kraken_book(f):
        d = loads(f)["data"][0]
        return snapshot(0, number_levels_text([(l["price"], l["qty"]) for l in d["bids"]]),
                        number_levels_text([(l["price"], l["qty"]) for l in d["asks"]]), text_ms(d["timestamp"]))

    def binance_balances(f):
        return [balance_dict({b["a"]: b["f"] for b in loads(f)["B"]})]

    def binance_futures_order(f):
        o = loads(f)["o"]
        return [order_dict(str(o["i"]), o["c"] or None, o["s"], o["S"].lower(), o["X"].lower(), o["q"], o["z"],
                           positive(o["p"]), positive(o["ap"]))]

    def binance_futures_balances(f):
        return [balance_dict({b["a"]: b["wb"] for b in loads(f)["a"]["B"]})]

    def bybit_order(f):
        return [order_dict(o["orderId"], o["orderLinkId"] or None, o["symbol"], o["side"].lower(),
                           BYBIT_STATUS[o["orderStatus"]], o["qty"], o["cumExecQty"] or 0, positive(o["price"]),
                           positive(o["avgPrice"])) for o in loads(f)["data"]]

    def bybit_balances(f):
        def free(c):
            if c["availableToWithdraw"]:
                return c["availableToWithdraw"]
            return max(Decimal(c["walletBalance"] or 0) - Decimal(c["locked"] or 0), 0)
        return [balance_dict({c["coin"]: free(c) for c in a["coin"]}) for a in loads(f)["data"]]

    def bitget_balances(f):
        return [balance_dict({r["coin"]: r["available"] for r in loads(f)["data"]})]

    def gate_balances(f):
        return [balance_dict({r["currency"]: r["available"] for r in loads(f)["result"]})]

    def gate_futures_trade(f):
        return [trade_dict(r["contract"], r["price"], abs(r["size"]), "sell" if r["size"] < 0 else "buy",
                           r["create_time_ms"]) for r in loads(f)["result"]]

    def gate_futures_ticker(f):
        return [ticker_dict(r["contract"], r["last"]) for r in loads(f)["result"]]

    def gate_futures_order(f):
        def one(o):
            size, filled = o["size"], abs(o["size"]) - abs(o["left"])
            if o["status"] == "finished":
                status = "filled" if o["finish_as"] == "filled" else "canceled"
            else:
                status = "partially_filled" if filled > 0 else "new"
            return order_dict(str(o["id"]), o["text"] if o["text"].startswith("t-") else None, o["contract"],
                              "sell" if size < 0 else "buy", status, abs(size), filled, positive(o["price"]),
                              positive(o["fill_price"]))
        return [one(o) for o in loads(f)["result"]]

    def gate_futures_balances(f):
        return [balance_dict({r["currency"]: r["balance"] for r in loads(f)["result"]})]

    def gate_futures_book(f):
        r = loads(f)["result"]
        return delta(r["U"], r["u"], levels_text([(l["p"], l["s"]) for l in r["b"]]),
                     levels_text([(l["p"], l["s"]) for l in r["a"]]), r["t"])

    def htx_detail(f):
        m = loads(f)
        return [ticker_dict(m["ch"].split(".")[1], m["tick"]["close"])]

    def htx_balances(f):
        d = loads(f)["data"]
        return [balance_dict({d["currency"]: d["available"]})]

    def kraken_balances(f):
        return [balance_dict({e["asset"]: e["balance"] for e in loads(f)["data"] if e["wallet_type"] == "spot"})]

    def kucoin_balances(f):
        d = loads(f)["data"]
        return [balance_dict({d["currency"]: d["available"]})]

    def kucoin_futures_trade(f):
        d = loads(f)["data"]
        return [trade_dict(d["symbol"], d["price"], d["size"], d["side"], d["ts"] // 1000000)]

    def kucoin_futures_ticker(f):
        d = loads(f)["data"]
        return [ticker_dict(d["symbol"], d["price"])]

    def kucoin_futures_level(f):
        d = loads(f)["data"]
        price, side, size = d["change"].split(",")
        level = levels_text([(price, size)])
        bids, asks = (level, "[]") if side == "buy" else ("[]", level)
        return delta(d["sequence"], d["sequence"], bids, asks, d["timestamp"])

    def kucoin_futures_order(f):
        d = loads(f)["data"]
        return [order_dict(d["orderId"], d["clientOid"] or None, d["symbol"], d["side"], "partially_filled",
                           d["size"], d["filledSize"], d["price"], None)]

    def kucoin_futures_balances(f):
        d = loads(f)["data"]
        return [balance_dict({d["currency"]: d["availableBalance"]})]

    def okx_balances(f):
        return [balance_dict({c["ccy"]: c["availBal"] for c in a["details"]}) for a in loads(f)["data"]]

    def okx_funding(f):
        return [{"type": f"Derivatives(Funding(FundingRate {{ symbol: {SYMBOL_TEXT}, rate: {r['fundingRate']}, "
                         f"mark_price: 0, timestamp: {r['ts']} }}))"} for r in loads(f)["data"]]

    return {name: fn for name, fn in locals().items() if name != "loads"}


BOOK_SIZES = (5, 20, 100, 500)


def books(maker, expected, prefix="book"):
    return [(f"{prefix} {n}+{n}", maker(n), expected) for n in BOOK_SIZES]


# (venue, market) -> [(message kind, frame maker, expected event type prefix)]
VENUES = {
    ("binance", "spot"): [("trade", binance_trade, "trade"), ("ticker", binance_ticker, "ticker"),
                          ("order update", binance_order, "order_update"),
                          ("balances", binance_balances, "balance_update")]
                         + books(binance_book, "BookDelta"),
    ("binance", "usdm_futures"): [("futures order", binance_futures_order, "order_update"),
                                  ("futures balances", binance_futures_balances, "balance_update")],
    ("bybit", "spot"): [("trade", bybit_trade, "trade"), ("ticker", bybit_ticker, "ticker"),
                        ("order update", bybit_order, "order_update"),
                        ("balances", bybit_balances, "balance_update")]
                       + books(bybit_book, "BookSnapshot"),
    ("htx", "spot"): [("trade", htx_trade, "trade"), ("ticker", htx_ticker, "ticker"),
                      ("detail", htx_detail, "ticker"), ("order update", htx_order, "order_update"),
                      ("balances", htx_balances, "balance_update")]
                     + books(htx_book, "BookSnapshot"),
    ("bitget", "spot"): [("trade", bitget_trade, "trade"), ("ticker", bitget_ticker, "ticker"),
                         ("order update", bitget_order, "order_update"),
                         ("balances", bitget_balances, "balance_update")]
                        + books(bitget_book, "BookSnapshot"),
    ("kucoin", "spot"): [("trade", kucoin_trade, "trade"), ("ticker", kucoin_ticker, "ticker"),
                         ("order update", kucoin_order, "order_update"),
                         ("balances", kucoin_balances, "balance_update")]
                        + books(kucoin_book, "Book"),
    ("kucoin", "usdm_futures"): [("futures trade", kucoin_futures_trade, "trade"),
                                 ("futures ticker", kucoin_futures_ticker, "ticker"),
                                 ("futures level", kucoin_futures_level, "BookDelta"),
                                 ("futures order", kucoin_futures_order, "order_update"),
                                 ("futures balances", kucoin_futures_balances, "balance_update")],
    ("okx", "spot"): [("trade", okx_trade, "trade"), ("ticker", okx_ticker, "ticker"),
                      ("order update", okx_order, "order_update"), ("balances", okx_balances, "balance_update")]
                     + books(okx_book, "BookSnapshot"),
    ("okx", "usdm_futures"): [("funding", okx_funding, "Derivatives")],
    ("upbit", "spot"): [("trade", upbit_trade, "trade"), ("ticker", upbit_ticker, "ticker")]
                       + books(upbit_book, "BookSnapshot"),
    ("coinbase", "spot"): [("trade", coinbase_trade, "trade"), ("ticker", coinbase_ticker, "ticker")]
                          + books(coinbase_book, "BookSnapshot"),
    ("gateio", "spot"): [("trade", gate_trade, "trade"), ("ticker", gate_ticker, "ticker"),
                         ("order update", gate_order, "order_update"), ("balances", gate_balances, "balance_update")]
                        + books(gate_book, "BookDelta"),
    ("gateio", "usdm_futures"): [("futures trade", gate_futures_trade, "trade"),
                                 ("futures ticker", gate_futures_ticker, "ticker"),
                                 ("futures order", gate_futures_order, "order_update"),
                                 ("futures balances", gate_futures_balances, "balance_update")]
                                + books(gate_futures_book, "BookDelta", "futures book"),
    ("kraken", "spot"): [("trade", kraken_trade, "trade"), ("ticker", kraken_ticker, "ticker"),
                         ("order update", kraken_order, "order_update"),
                         ("balances", kraken_balances, "balance_update")]
                        + books(kraken_book, "BookSnapshot"),
}


def split_kind(kind):
    """A book kind's form and levels a side ("futures book", 20); others (kind, None)."""
    head, _, tail = kind.rpartition(" ")
    if "+" in tail:
        return head, int(tail.split("+")[0])
    return kind, None


def reader_key(venue, kind):
    form, _ = split_kind(kind)
    name = "order" if form == "order update" else form.replace(" ", "_")
    return f"{venue.replace('gateio', 'gate')}_{name}"


def timer_cost(count=2000):
    """What timing one call adds by itself: the two clock reads around it
    and the bookkeeping, timed around nothing, in the same rounds."""
    total = 0.0
    perf = time.perf_counter
    for _ in range(count):
        t0 = perf()
        total += perf() - t0
    return total / count


def time_poll(ex, frames, per_frame):
    total = 0.0
    poll = ex.poll_events
    perf = time.perf_counter
    polls = 0
    for start in range(0, len(frames), BATCH):
        hooks.feed_frames(frames[start:start + BATCH])
        t0 = perf()
        events = poll()
        total += perf() - t0
        polls += 1
        assert len(events) == per_frame * len(frames[start:start + BATCH]), events[:1]
        del events
    # Each poll is timed alone (the frames are fed between polls), the
    # parses in one loop: the poll's figure leaves out what its own timing
    # costs, as the parses' does.
    return max(total - polls * timer_cost(), 0.0) / len(frames)


def time_parse(parse, frames):
    perf = time.perf_counter
    t0 = perf()
    for f in frames:
        parse(f)
    return (perf() - t0) / len(frames)


_fed = 0


def fresh_frames(make, count):
    """Frames whose numbers were never fed before: a venue that delivers each
    trade once, by its id, drops a frame fed a second time."""
    global _fed
    frames = [make(_fed + i) for i in range(count)]
    _fed += count
    return frames


def check_reader(ex, frames, reader):
    """The hand-written reader gives exactly what poll_events gives, frame by frame."""
    for start in range(0, len(frames), BATCH):
        batch = frames[start:start + BATCH]
        hooks.feed_frames(batch)
        got = ex.poll_events()
        want = [event for f in batch for event in reader(f)]
        assert got == want, (got[:1], want[:1])


def measure(ex, make, count, rounds, gc_on, reader, per_frame):
    (gc.enable if gc_on else gc.disable)()
    times = {"poll": [], "loads": [], "reader": [], "orjson": []}
    try:
        for _ in range(rounds):
            frames = fresh_frames(make, count)
            times["poll"].append(time_poll(ex, frames, per_frame))
            times["loads"].append(time_parse(json.loads, frames))
            if orjson is not None:
                times["reader"].append(time_parse(reader, frames))
                times["orjson"].append(time_parse(orjson.loads, frames))
    finally:
        gc.enable()
    return times


def per_level_cost(ex, small, large, count, rounds, gc_on):
    """What one more level costs: the largest and the smallest book timed in
    the same round, one after the other, so that a change in the machine's
    speed between rounds falls on both; the median over rounds of their
    difference, over the extra levels."""
    extra = 2 * (BOOK_SIZES[-1] - BOOK_SIZES[0])
    (gc.enable if gc_on else gc.disable)()
    costs, loads = [], []
    try:
        for _ in range(rounds):
            small_frames, large_frames = fresh_frames(small[0], count), fresh_frames(large[0], count)
            t_small = time_poll(ex, small_frames, small[1])
            t_large = time_poll(ex, large_frames, large[1])
            costs.append((t_large - t_small) / extra)
            loads.append((time_parse(json.loads, large_frames) - time_parse(json.loads, small_frames)) / extra)
    finally:
        gc.enable()
    # json.loads of the same levels says how fast the machine was in these rounds.
    return statistics.median(costs), statistics.median(loads)


def set_batch(batch):
    global BATCH
    BATCH = batch


def fixed_costs(rounds, n):
    """An empty poll_events, and a Binance trade among 200 interleaved
    subscribed markets against the same trade of one market, same run."""
    global _fed
    ex = hooks.feed_exchange("binance")
    poll, perf = ex.poll_events, time.perf_counter
    empty = []
    for _ in range(rounds):
        t0 = perf()
        for _ in range(100 * n):
            poll()
        empty.append((perf() - t0) / (100 * n))
    print(f"empty poll_events: {fmt_us(statistics.median(empty)).strip()} µs (median of {rounds} rounds)")
    bases = [f"S{i:03d}" for i in range(200)]
    for base in bases:
        ex.subscribe_trades(f"{base}/USDT")

    def trade(i, base):
        return dumps({"e": "trade", "E": T0 + i, "s": base + "USDT", "t": 1000 + i, "p": px(i), "q": qty(i),
                      "T": T0 + i, "m": i % 2 == 0, "M": True})

    for batch in (1, 10):
        set_batch(batch)
        one, many = [], []
        for _ in range(rounds):
            start, _fed = _fed, _fed + 2 * n
            one.append(time_poll(ex, [trade(start + i, "BTC") for i in range(n)], 1))
            many.append(time_poll(ex, [trade(start + n + i, bases[i % 200]) for i in range(n)], 1))
        ratio = ratio_text(many, one)[1]
        print(f"binance trade, {batch:>2} per poll: 200 interleaved markets {fmt_us(statistics.median(many)).strip()} µs,"
              f" one market {fmt_us(statistics.median(one)).strip()} µs, ratio {ratio}")
    set_batch(10)


def fmt_us(seconds):
    return f"{seconds * 1e6:8.2f}"


def ratio_text(num, den):
    ratios = [a / b for a, b in zip(num, den)]
    return statistics.median(ratios), f"{statistics.median(ratios):5.2f} [{min(ratios):.2f}-{max(ratios):.2f}]"


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    only = set(sys.argv[3].split(",")) if len(sys.argv) > 3 and sys.argv[3] else None
    batches = [int(b) for b in sys.argv[4].split(",")] if len(sys.argv) > 4 else [1, 10]
    venues = {v["name"] for v in hooks.venues() if v["built"]}
    readers = make_readers(orjson.loads) if orjson is not None else {}
    header = f"{'venue':<8} {'message':<18} {'bytes':>6} {'per':>3} {'gc':<3} {'poll µs':>8} {'loads µs':>8} {'/loads':>17}"
    if orjson is not None:
        header += f" {'reader µs':>9} {'/reader':>17} {'orjson µs':>9} {'/orjson':>17}"
    print(f"median of {rounds} rounds of {n} frames, {' and '.join(map(str, batches))} frames per poll (per);"
          " ratio min-max over the rounds in brackets")
    print(header)
    worst = {}
    per_level = []
    for (venue, market), rows in VENUES.items():
        if venue not in venues or (only and venue not in only):
            continue
        try:
            ex = hooks.feed_exchange(venue, market)
        except RuntimeError as e:  # a venue that must ask REST before it subscribes
            print(f"{venue:<8} {market} skipped: {e}")
            continue
        book_makers = {}
        for kind, make, expected in rows:
            count = n if "500" not in kind else max(n // 10, BATCH)
            frames = fresh_frames(make, count)
            # What the events say, checked once so the timing cannot measure dropped frames.
            hooks.feed_frames(frames[:1])
            first = ex.poll_events()
            assert first and all(e["type"].startswith(expected) for e in first), (venue, kind, first)
            per_frame = len(first)  # a trade snapshot carries several
            reader = None
            if readers:
                reader = readers[reader_key(venue, kind)]
                check_reader(ex, fresh_frames(make, count), reader)
            size = sum(map(len, frames)) / len(frames)
            for batch, gc_on in itertools.product(batches, (True, False)):
                set_batch(batch)
                t = measure(ex, make, count, rounds, gc_on, reader, per_frame)
                r_loads, loads_text = ratio_text(t["poll"], t["loads"])
                line = (f"{venue:<8} {kind:<18} {size:>6.0f} {batch:>3} {'on' if gc_on else 'off':<3} "
                        f"{fmt_us(statistics.median(t['poll']))} {fmt_us(statistics.median(t['loads']))} {loads_text}")
                key = (venue, kind)
                worst.setdefault(key, [0.0, 0.0, 0.0])
                worst[key][0] = max(worst[key][0], r_loads)
                if t["reader"]:
                    r_reader, reader_text = ratio_text(t["poll"], t["reader"])
                    r_orjson, orjson_text = ratio_text(t["poll"], t["orjson"])
                    worst[key][1] = max(worst[key][1], r_reader)
                    worst[key][2] = max(worst[key][2], r_orjson)
                    line += (f" {fmt_us(statistics.median(t['reader'])):>9} {reader_text}"
                             f" {fmt_us(statistics.median(t['orjson'])):>9} {orjson_text}")
                print(line, flush=True)
            set_batch(batches[-1])
            form, levels = split_kind(kind)
            if levels is not None:
                book_makers[(form, levels)] = (make, per_frame)
        for form in dict.fromkeys(form for form, _ in book_makers):
            small, large = book_makers.get((form, BOOK_SIZES[0])), book_makers.get((form, BOOK_SIZES[-1]))
            if small is None or large is None:
                continue
            for gc_on in (True, False):
                seconds, loads = per_level_cost(ex, small, large, max(n // 10, BATCH), 2 * rounds, gc_on)
                per_level.append((venue, form, gc_on, seconds, loads))
    print()
    print("per book level (500+500 minus 5+5 in the same round, over the 990 extra levels; median of rounds),")
    print("and json.loads of the same frames in the same rounds:")
    for venue, form, gc_on, seconds, loads in per_level:
        print(f"  {venue:<8} {form:<12} gc {'on' if gc_on else 'off':<3} {seconds * 1e6:6.3f} µs"
              f"   json.loads {loads * 1e6:6.3f} µs")
    print()
    print("worst median ratio per message over GC on and off and the frames per poll")
    print("(poll_events / json.loads, / hand-written reader, / orjson.loads):")
    for (venue, kind), (r_loads, r_reader, r_orjson) in worst.items():
        print(f"  {venue:<8} {kind:<18} {r_loads:5.2f} {r_reader:5.2f} {r_orjson:5.2f}")
    if "binance" in venues and (not only or "binance" in only):
        print()
        fixed_costs(rounds, n)


if __name__ == "__main__":
    main()
