"""Trades on an offline paper account, then replays a recorded tape.

Run it after installing the module (scripts/run-example.sh does both):

    python3 examples/paper_trading.py
"""
import pathlib

from _ririru_revoroze import Exchange, OrderRequest

TAPE = pathlib.Path(__file__).with_name("btc_usdt_tape.txt")


def show_order(order):
    price = "market" if order["price"] is None else f"{order['price']:g}"
    avg = "-" if order["average_price"] is None else f"{order['average_price']:.2f}"
    print(f"  order {order['id']:<9} {order['side']:<4} {order['quantity']:g} {order['symbol']} @ {price:<8}"
          f" status={order['status']:<8} filled={order['filled_quantity']:g} avg={avg}"
          + (f" client_id={order['client_order_id']}" if order["client_order_id"] else ""))


def show_balances(balances):
    print("  balances: " + ", ".join(f"{asset}={amount:,.4f}" for asset, amount in sorted(balances.items())))


def show_events(events):
    for event in events:
        kind = event["type"]
        if kind == "trade":
            print(f"  event trade   {event['symbol']} {event['price']:.2f} x {event['quantity']:g} (t={event['timestamp']})")
        elif kind == "order_update":
            print(f"  event order   {event['order']['id']} -> {event['order']['status']}")
        elif kind == "balance_update":
            print("  event balance " + ", ".join(f"{a}={v:,.4f}" for a, v in sorted(event["balances"].items())))
        else:
            print(f"  event {kind}")


def paper_session():
    print("== paper account ==")
    ex = Exchange.paper({"USDT": 10_000}, taker_bps=7.5, slippage_bps=2)
    ex.set_price("BTC/USDT", 42_000)
    ex.set_price("ETH/USDT", 2_500)
    print(f"  venue: {ex.name()}, BTC/USDT ticker: {ex.ticker('BTC/USDT')['last']:,.2f}")

    show_order(ex.place_order(OrderRequest.market_buy("BTC/USDT", "0.1").with_client_order_id("first-buy")))
    resting = ex.place_order(OrderRequest.limit_buy("ETH/USDT", 1, 2_400))
    show_order(resting)
    print(f"  open orders: {[o['id'] for o in ex.open_orders()]}")
    show_balances(ex.balances())

    ex.cancel_order("ETH/USDT", resting["id"])
    show_order(ex.query_order("ETH/USDT", resting["id"]))
    ex.set_price("BTC/USDT", 42_500)
    show_order(ex.place_order(OrderRequest.market_sell("BTC/USDT", "0.05")))
    try:
        ex.place_order(OrderRequest.market_sell("ETH/USDT", 1))
    except ValueError as refusal:
        print(f"  refused: {refusal}")
    show_balances(ex.balances())
    print("  events:")
    show_events(ex.poll_events())


def replay_session():
    print("== replay account ==")
    tape = [float(line) for line in TAPE.read_text().splitlines() if line and not line.startswith("#")]
    ex = Exchange.replay_trades("BTC/USDT", tape, {"USDT": 5_000}, taker_bps=5)
    # A toy rule: buy a little on every drop, sell it all on the first rise
    # after holding.
    last = None
    holding = 0.0
    while True:
        events = ex.poll_events()
        if not events:
            break
        show_events(events)
        trades = [e for e in events if e["type"] == "trade"]
        if not trades:
            continue
        price = trades[-1]["price"]
        if last is not None and price < last:
            show_order(ex.place_order(OrderRequest.market_buy("BTC/USDT", "0.02")))
            holding += 0.02
        elif last is not None and price > last and holding > 0:
            show_order(ex.place_order(OrderRequest.market_sell("BTC/USDT", f"{holding:.2f}")))
            holding = 0.0
        last = price
    show_balances(ex.balances())


if __name__ == "__main__":
    paper_session()
    print()
    replay_session()
