"""Result shapes: every event variant and the live-only records, through the
stand-in venue of the test-hook module."""
import pytest

ORDER = {"id": "fake-1", "client_order_id": 'cid"1', "symbol": "BTC/USDT", "side": "sell",
         "status": "partially_filled", "quantity": 0.1, "filled_quantity": 0.05, "price": 100.5,
         "average_price": None}
SYM = 'Symbol { base: "BTC", quote: "USDT" }'


def test_event_dicts(hooks):
    events = hooks.sample_event_dicts()
    assert events[0] == {"type": "trade", "symbol": "BTC/USDT", "price": 100.5, "quantity": 2.0, "side": "sell",
                         "timestamp": 7}
    assert list(events[0]) == ["type", "symbol", "price", "quantity", "side", "timestamp"]
    assert events[1] == {"type": "ticker", "symbol": "BTC/USDT", "last": 101.0}
    assert events[2] == {"type": f"BookSnapshot(OrderBookSnapshot {{ symbol: {SYM}, last_update_id: 7, "
                                 "bids: [BookLevel { price: 100.5, quantity: 2 }], asks: [], timestamp: 5 })"}
    assert events[3] == {"type": f"BookDelta(BookDelta {{ symbol: {SYM}, first_update_id: 8, final_update_id: 9, "
                                 "bids: [], asks: [BookLevel { price: 101.25, quantity: 0 }], timestamp: 6 })"}
    assert events[4] == {"type": "order_update", "order": ORDER}
    assert list(events[4]["order"]) == list(ORDER)
    assert events[5] == {"type": "balance_update", "balances": {"USDT": 12.5, "BTC": 0.5}}
    assert events[6] == {"type": "subscribed", "channel": "trades:BTC/USDT"}
    assert events[7] == {"type": "Disconnected"}
    assert events[8] == {"type": "Reconnected"}
    assert events[9] == {"type": f"Derivatives(Funding(FundingRate {{ symbol: {SYM}, rate: 0.0001, "
                                 "mark_price: 100.5, timestamp: 11 }))"}
    assert events[10]["type"].startswith("Derivatives(Liquidation(Liquidation { ")


def test_live_exchange_methods(hooks):
    ex = hooks.fake_exchange()
    assert ex.name() == "fakevenue"
    assert ex.ticker("btc/usdt") == {"symbol": "BTC/USDT", "last": 1.1, "bid": 1.0, "ask": 1.2, "volume": 3.0,
                                     "timestamp": 1700000000000}
    book = ex.order_book("BTC/USDT", 0)
    assert list(book) == ["symbol", "last_update_id", "bids", "asks"]
    assert book["last_update_id"] == 2**64 - 1
    assert book["bids"] == [{"price": 100.5, "quantity": 1.234}, {"price": 100.49, "quantity": 1.235}]
    assert hooks.last_call() == "order_book BTC/USDT 0"
    candles = ex.klines("BTC/USDT", "1h", 4294967295)
    assert candles == [{"open": 1.5, "high": 2.5, "low": 1.0, "close": 2.0, "volume": 10.25, "timestamp": 60000}]
    assert hooks.last_call() == "klines BTC/USDT 1h 4294967295"
    assert ex.balances() == {"USDT": 12.5}  # a repeated asset keeps the later amount
    assert ex.open_orders() == [ORDER, ORDER]
    assert hooks.last_call() == "open_orders None"
    assert ex.query_order("a/b", "7") == ORDER
    with pytest.raises(ValueError) as e:
        ex.cancel_order("A/B", "9")
    assert str(e.value) == "not found: order 9"
    assert ex.subscribe_book("eth/btc") is None
    assert hooks.last_call() == "subscribe_book ETH/BTC"
    assert len(ex.poll_events()) == 11


def test_book_conversion_sizes(hooks):
    book = hooks.book_dict(20)
    assert len(book["bids"]) == len(book["asks"]) == 20
    assert book["asks"][19] == {"price": 100.7, "quantity": 1.006}
    assert hooks.book_dict(0)["bids"] == []
    assert hooks.order_dict() == ORDER
