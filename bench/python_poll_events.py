"""Per-message cost of Exchange.poll_events on stream frames that are already
queued (parse, events and dicts), for every built venue, against json.loads and
orjson.loads of the same frames in the same run.

Needs the test-hook module, whose feed exchange reads an in-process queue in
place of a socket:

    pip install -C cmake.define.RR_PY_TESTING=ON .
    python3 bench/python_poll_events.py [rounds] [frames_per_round]

Measured as a consumer that drops each result: poll_events is called once per
10 queued frames and its list dropped; json.loads / orjson.loads results are
dropped one by one; so are those of a hand-written orjson reader that returns
exactly the same Python values (checked equal on every frame first). Each row is timed with the cyclic GC on and off, rounds
interleaved, and the median of the rounds is printed with the spread of the
ratio (min-max over rounds). A ratio below 1 means poll_events costs less per
message than the parse alone. orjson is optional: its column is left out when
it is not installed.
"""
import gc
import json
import statistics
import sys
import time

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



# ---- hand-written orjson readers ------------------------------------------------
#
# What a Python user would write with orjson to get the same values poll_events
# returns for these frames: the same dicts, and books as the same debug text.
# Each is checked equal to the project's output on every frame before timing.

SYMBOLS = {"BTCUSDT": "BTC/USDT", "btcusdt": "BTC/USDT", "BTC-USDT": "BTC/USDT", "BTC_USDT": "BTC/USDT",
           "BTC/USDT": "BTC/USDT", "USDT-BTC": "BTC/USDT"}
SYMBOL_TEXT = 'Symbol { base: "BTC", quote: "USDT" }'
LEVEL = "BookLevel {{ price: {}, quantity: {} }}".format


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
                           d["orderPrice"], d["tradePrice"])]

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
        return [trade_dict(t["product_id"], t["price"], t["size"], "sell" if t["side"] == "BUY" else "buy", 0)
                for e in loads(f)["events"] for t in e["trades"]]

    def coinbase_ticker(f):
        return [ticker_dict(t["product_id"], t["price"]) for e in loads(f)["events"] for t in e["tickers"]]

    def coinbase_book(f):
        updates = loads(f)["events"][0]["updates"]
        bids = [(u["price_level"], u["new_quantity"]) for u in updates if u["side"] == "bid"]
        asks = [(u["price_level"], u["new_quantity"]) for u in updates if u["side"] == "offer"]
        return snapshot(0, levels_text(bids), levels_text(asks), 0)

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
        return [trade_dict(t["symbol"], t["price"], t["qty"], t["side"], 0) for t in loads(f)["data"]]

    def kraken_ticker(f):
        return [ticker_dict(t["symbol"], t["last"]) for t in loads(f)["data"]]

    def kraken_order(f):
        return [order_dict(o["order_id"], o["cl_ord_id"], o["symbol"], o["side"], o["order_status"], o["order_qty"],
                           o["cum_qty"], o["limit_price"], o["avg_price"]) for o in loads(f)["data"]]

    def kraken_book(f):
        d = loads(f)["data"][0]
        return snapshot(0, number_levels_text([(l["price"], l["qty"]) for l in d["bids"]]),
                        number_levels_text([(l["price"], l["qty"]) for l in d["asks"]]), 0)

    return {name: fn for name, fn in locals().items() if name != "loads"}


BOOK_SIZES = (5, 20, 100, 500)

# venue -> [(message kind, frame maker, expected event type prefix)]
VENUES = {
    "binance": [("trade", binance_trade, "trade"), ("ticker", binance_ticker, "ticker"),
                ("order update", binance_order, "order_update")]
               + [(f"book {n}+{n}", binance_book(n), "BookDelta") for n in BOOK_SIZES],
    "bybit": [("trade", bybit_trade, "trade"), ("ticker", bybit_ticker, "ticker")]
             + [(f"book {n}+{n}", bybit_book(n), "BookSnapshot") for n in BOOK_SIZES],
    "htx": [("trade", htx_trade, "trade"), ("ticker", htx_ticker, "ticker"),
            ("order update", htx_order, "order_update")]
           + [(f"book {n}+{n}", htx_book(n), "BookSnapshot") for n in BOOK_SIZES],
    "bitget": [("trade", bitget_trade, "trade"), ("ticker", bitget_ticker, "ticker"),
               ("order update", bitget_order, "order_update")]
              + [(f"book {n}+{n}", bitget_book(n), "BookSnapshot") for n in BOOK_SIZES],
    "kucoin": [("trade", kucoin_trade, "trade"), ("ticker", kucoin_ticker, "ticker"),
               ("order update", kucoin_order, "order_update")]
              + [(f"book {n}+{n}", kucoin_book(n), "Book") for n in BOOK_SIZES],
    "okx": [("trade", okx_trade, "trade"), ("ticker", okx_ticker, "ticker"),
            ("order update", okx_order, "order_update")]
           + [(f"book {n}+{n}", okx_book(n), "BookSnapshot") for n in BOOK_SIZES],
    "upbit": [("trade", upbit_trade, "trade"), ("ticker", upbit_ticker, "ticker")]
             + [(f"book {n}+{n}", upbit_book(n), "BookSnapshot") for n in BOOK_SIZES],
    "coinbase": [("trade", coinbase_trade, "trade"), ("ticker", coinbase_ticker, "ticker")]
                + [(f"book {n}+{n}", coinbase_book(n), "BookSnapshot") for n in BOOK_SIZES],
    "gateio": [("trade", gate_trade, "trade"), ("ticker", gate_ticker, "ticker"),
               ("order update", gate_order, "order_update")]
              + [(f"book {n}+{n}", gate_book(n), "BookDelta") for n in BOOK_SIZES],
    "kraken": [("trade", kraken_trade, "trade"), ("ticker", kraken_ticker, "ticker"),
               ("order update", kraken_order, "order_update")]
              + [(f"book {n}+{n}", kraken_book(n), "BookSnapshot") for n in BOOK_SIZES],
}


def time_poll(ex, frames):
    total = 0.0
    poll = ex.poll_events
    perf = time.perf_counter
    for start in range(0, len(frames), BATCH):
        hooks.feed_frames(frames[start:start + BATCH])
        t0 = perf()
        events = poll()
        total += perf() - t0
        assert len(events) == len(frames[start:start + BATCH]), events[:1]
        del events
    return total / len(frames)


def time_parse(parse, frames):
    perf = time.perf_counter
    t0 = perf()
    for f in frames:
        parse(f)
    return (perf() - t0) / len(frames)


def check_reader(ex, frames, reader):
    """The hand-written reader gives exactly what poll_events gives, frame by frame."""
    for start in range(0, len(frames), BATCH):
        batch = frames[start:start + BATCH]
        hooks.feed_frames(batch)
        got = ex.poll_events()
        want = [event for f in batch for event in reader(f)]
        assert got == want, (got[:1], want[:1])


def measure(ex, frames, rounds, gc_on, reader):
    (gc.enable if gc_on else gc.disable)()
    times = {"poll": [], "loads": [], "reader": [], "orjson": []}
    try:
        for _ in range(rounds):
            times["poll"].append(time_poll(ex, frames))
            times["loads"].append(time_parse(json.loads, frames))
            if orjson is not None:
                times["reader"].append(time_parse(reader, frames))
                times["orjson"].append(time_parse(orjson.loads, frames))
    finally:
        gc.enable()
    return times


def fmt_us(seconds):
    return f"{seconds * 1e6:8.2f}"


def ratio_text(num, den):
    ratios = [a / b for a, b in zip(num, den)]
    return statistics.median(ratios), f"{statistics.median(ratios):5.2f} [{min(ratios):.2f}-{max(ratios):.2f}]"


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    only = set(sys.argv[3].split(",")) if len(sys.argv) > 3 else None
    venues = {v["name"] for v in hooks.venues() if v["built"]}
    readers = make_readers(orjson.loads) if orjson is not None else {}
    header = f"{'venue':<8} {'message':<14} {'bytes':>6} {'gc':<3} {'poll µs':>8} {'loads µs':>8} {'/loads':>17}"
    if orjson is not None:
        header += f" {'reader µs':>9} {'/reader':>17} {'orjson µs':>9} {'/orjson':>17}"
    print(f"median of {rounds} rounds of {n} frames; ratio min-max over the rounds in brackets")
    print(header)
    worst = {}
    per_level = []
    for venue, rows in VENUES.items():
        if venue not in venues or (only and venue not in only):
            continue
        try:
            ex = hooks.feed_exchange(venue)
        except RuntimeError as e:  # a venue that must ask REST before it subscribes
            print(f"{venue:<8} skipped: {e}")
            continue
        book_polls = {}
        for kind, make, expected in rows:
            count = n if "500" not in kind else max(n // 10, BATCH)
            frames = [make(i) for i in range(count)]
            # What the events say, checked once so the timing cannot measure dropped frames.
            hooks.feed_frames(frames[:1])
            first = ex.poll_events()
            assert len(first) == 1 and first[0]["type"].startswith(expected), (venue, kind, first)
            reader = None
            if readers:
                reader = readers[f"{venue.replace('gateio', 'gate')}_{kind.split()[0]}"]
                check_reader(ex, frames, reader)
            size = sum(map(len, frames)) / len(frames)
            for gc_on in (True, False):
                t = measure(ex, frames, rounds, gc_on, reader)
                r_loads, loads_text = ratio_text(t["poll"], t["loads"])
                line = (f"{venue:<8} {kind:<14} {size:>6.0f} {'on' if gc_on else 'off':<3} "
                        f"{fmt_us(statistics.median(t['poll']))} {fmt_us(statistics.median(t['loads']))} {loads_text}")
                key = (venue, kind)
                worst.setdefault(key, [0.0, 0.0])
                worst[key][0] = max(worst[key][0], r_loads)
                if t["reader"]:
                    r_reader, reader_text = ratio_text(t["poll"], t["reader"])
                    worst[key][1] = max(worst[key][1], r_reader)
                    line += (f" {fmt_us(statistics.median(t['reader'])):>9} {reader_text}"
                             f" {fmt_us(statistics.median(t['orjson'])):>9} {ratio_text(t['poll'], t['orjson'])[1]}")
                print(line, flush=True)
                if kind.startswith("book"):
                    book_polls[(int(kind.split()[1].split("+")[0]), gc_on)] = statistics.median(t["poll"])
        for gc_on in (True, False):
            small, large = book_polls.get((5, gc_on)), book_polls.get((500, gc_on))
            if small is not None and large is not None:
                per_level.append((venue, gc_on, (large - small) / (2 * (500 - 5))))
    print()
    print("per book level (500+500 minus 5+5, over the 990 extra levels):")
    for venue, gc_on, seconds in per_level:
        print(f"  {venue:<8} gc {'on' if gc_on else 'off':<3} {seconds * 1e6:6.3f} µs")
    print()
    print("worst median ratio per message over GC on and off (poll_events / json.loads, / hand-written reader):")
    for (venue, kind), (r_loads, r_reader) in worst.items():
        print(f"  {venue:<8} {kind:<14} {r_loads:5.2f} {r_reader:5.2f}")


if __name__ == "__main__":
    main()
