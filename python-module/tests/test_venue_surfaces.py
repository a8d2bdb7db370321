"""Each venue's order surfaces from Python: refusals are raised (or, for a batch
leg placed on its own, returned in the leg's place) before anything reaches the
network; what does go out over REST is seen by a recording proxy that answers
502. WebSocket order entry does not use the proxy, so a refusal there is shown
by no connection worker being started. A venue adds rows to these tables."""
import pytest

import _ririru_revoroze as rr
from test_venue_hosts import proxy, venue_credentials  # noqa: F401 - the recording proxy fixture
from test_venue_registry import REGISTRY

R = rr.OrderRequest
B18 = " " * 18
TAIL = f";{B18}sending the order without it would place a different order than requested"
ZERO_QUANTITY = "invalid order: quantity must be positive"
ZERO_PRICE = "invalid order: price must be positive"


def refusal(label, feature, reason):
    return f"exchange error (code unsupported): {label}: {feature} cannot be expressed on this order path ({reason}){TAIL}"


def network(url):
    # The proxy's refusal, as libcurl words it, follows the request's own text.
    return f"network error: error sending request for url ({url}): CONNECT tunnel failed, response 502"


# ---- Binance ---------------------------------------------------------------------

BN_POST_ONLY_MARKET = refusal("Binance", "post_only on an order type other than limit",
                              "Binance offers post-only only on limit orders")
BN_POST_ONLY_IOC_SPOT = refusal("Binance", "post_only together with a non-GTC time-in-force",
                                "`LIMIT_MAKER` is Binance's post-only type and accepts no timeInForce")
BN_FOK_MARKET = refusal("Binance", "a FOK time-in-force on a market order",
                        "Binance accepts timeInForce only on the limit order types")
BN_REDUCE_ONLY_SPOT = refusal("Binance", "reduce_only on a spot order",
                              "spot holds balances, not positions, and rejects the parameter")
BN_NO_OCO = ("exchange error (code unsupported): Binance USD-M futures has no OCO order-list; "
             "use separate take-profit / stop orders")

# Each spot request paired with the text Binance refuses it with.
BN_REFUSED_SPOT = [
    (lambda: R.market_buy("BTC/USDT", 1).post_only(), BN_POST_ONLY_MARKET),
    (lambda: R.limit_sell("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC"), BN_POST_ONLY_IOC_SPOT),
    (lambda: R.market_sell("BTC/USDT", 1).with_time_in_force("FOK"), BN_FOK_MARKET),
    (lambda: R.market_buy("BTC/USDT", 1).reduce_only(), BN_REDUCE_ONLY_SPOT),
    (lambda: R.limit_buy("BTC/USDT", 1, 0), ZERO_PRICE),
    # Validation comes before the type refusal.
    (lambda: R.market_buy("BTC/USDT", 0).post_only(), ZERO_QUANTITY),
]

# ---- Bybit -----------------------------------------------------------------------

BY_REDUCE_ONLY_SPOT = refusal("Bybit", "reduce_only on a spot order",
                              "spot holds balances, not positions, and has none to reduce")
BY_POST_ONLY_IOC = refusal("Bybit", "post_only together with a non-GTC time-in-force",
                           "`PostOnly` is one of the values Bybit's `timeInForce` field takes")
BY_TRIGGER = (f"exchange error (code unsupported): Bybit: trigger (stop) orders are not implemented on this path;{B18}"
              f"sending one without its trigger price would execute immediately{B18}instead of resting")
BY_NO_OCO = "exchange error (code unsupported): Bybit has no OCO order-list; attach takeProfit/stopLoss to the order"

# ---- Kraken ----------------------------------------------------------------------

KR_REDUCE_ONLY_SPOT = refusal("Kraken", "reduce_only on a spot order",
                              "spot holds balances, not positions, and has none to reduce")
KR_FOK_SPOT = refusal("Kraken", "a FOK time-in-force", "Kraken's timeinforce is GTC, IOC or GTD")
KR_STP = refusal("Kraken", "a self-trade-prevention policy", "Kraken's order APIs carry no STP field")
KR_TRIGGER = (f"exchange error (code unsupported): Kraken: trigger (stop) orders are not implemented on this path;"
              f"{B18}sending one without its trigger price would execute immediately{B18}instead of resting")
KR_NO_OCO = "exchange error (code unsupported): Kraken has no OCO order-list; use conditional-close orders"
KR_POST_ONLY_WS = ("exchange error (code unsupported): Kraken: post-only is not wired on the v2 WebSocket order"
                   + " " * 27 + "API; place post-only orders over REST (/0/private/AddOrder)")

# ---- Gate ------------------------------------------------------------------------

GT_REDUCE_ONLY_SPOT = refusal("Gate", "reduce_only on a spot order",
                              "spot holds balances, not positions, and has none to reduce")
GT_POST_ONLY_IOC = refusal("Gate", "post_only together with a non-GTC time-in-force",
                           "`poc` is Gate's post-only and is itself a time-in-force")
GT_POST_ONLY_MARKET = refusal("Gate", "post_only on a market order",
                              "a market order takes liquidity and cannot rest as a maker")
GT_MARKET_BUY = refusal("Gate", "a spot market buy", "Gate counts a market buy's `amount` in the quote coin, "
                        "so the base quantity asked for would be spent as quote")
GT_TRIGGER = (f"exchange error (code unsupported): Gate: trigger (stop) orders are not implemented on this path;{B18}"
              f"sending one without its trigger price would execute immediately{B18}instead of resting")
GT_TRIGGER_REASON = "Gate's price-triggered order is sent here with its trigger, pair, price and size only"
GT_NO_OCO = "exchange error (code unsupported): Gate has no OCO order-list; use price-triggered orders"
GT_FUTURES_ROUTING = ("exchange error (code unsupported): Gate: USD-margined (linear) futures is not routed by this "
                      f"client; the request would reach{B18}a different market than the one asked for")
GT_WS_FUTURES = ("exchange error (code unsupported): Gate's WebSocket order API is wired for spot here; "
                 "place futures orders over REST (/api/v4/futures/usdt/orders)")

# ---- Coinbase --------------------------------------------------------------------

CB_STOP_MARKET = refusal("Coinbase", "a stop-market order",
                         "Coinbase's only trigger configuration is `stop_limit_stop_limit_gtc`, and choosing a limit "
                         "price here would decide how much slippage the caller's stop may take")
CB_REFUSED = [
    (lambda: R.market_buy("BTC/USD", 1).reduce_only(),
     refusal("Coinbase", "reduce_only on a spot order",
             "Coinbase Advanced Trade is spot-only and holds no positions to reduce")),
    # The reduce-only refusal comes before the validation.
    (lambda: R.market_buy("BTC/USD", 0).reduce_only(),
     refusal("Coinbase", "reduce_only on a spot order",
             "Coinbase Advanced Trade is spot-only and holds no positions to reduce")),
    (lambda: R.limit_buy("BTC/USD", 1, 5).with_stp("expire_both"),
     refusal("Coinbase", "a per-order self-trade-prevention policy", "Coinbase sets self-trade prevention per portfolio")),
    (lambda: R.market_sell("BTC/USD", 1).with_time_in_force("FOK"),
     refusal("Coinbase", "a FOK time-in-force on a market order",
             "Coinbase's market configuration is `market_market_ioc`")),
    (lambda: R.limit_sell("BTC/USD", 1, 5).with_time_in_force("IOC"),
     refusal("Coinbase", "an IOC time-in-force on a limit order", "Coinbase's limit configurations are GTC, GTD and FOK")),
    (lambda: R.market_buy("BTC/USD", 1).post_only(),
     refusal("Coinbase", "post_only on a market order", "`post_only` belongs to the limit configurations")),
    (lambda: R.limit_buy("BTC/USD", 1, 5).post_only().with_time_in_force("FOK"),
     refusal("Coinbase", "post_only together with a FOK time-in-force", "`limit_limit_fok` carries no post-only flag")),
    (lambda: R.market_sell("BTC/USD", 1).with_stop_price(25000), CB_STOP_MARKET),
    (lambda: R.limit_sell("BTC/USD", 1, 24000).with_stop_price(25000).with_time_in_force("IOC"),
     refusal("Coinbase", "an IOC or FOK time-in-force on a stop-limit order",
             "`stop_limit_stop_limit_gtc` is good till cancelled")),
    (lambda: R.limit_sell("BTC/USD", 1, 24000).with_stop_price(25000).post_only(),
     refusal("Coinbase", "post_only on a stop-limit order", "`stop_limit_stop_limit_gtc` carries no post-only flag")),
    (lambda: R.limit_buy("BTC/USD", 1, 0), ZERO_PRICE),
]

# ---- Bitget ----------------------------------------------------------------------

BG_REDUCE_ONLY_SPOT = refusal("Bitget", "reduce_only on a spot order",
                              "spot holds balances, not positions, and has none to reduce")
BG_POST_ONLY_IOC = refusal("Bitget", "post_only together with a non-GTC time-in-force",
                           "`post_only` is one of the values Bitget's `force` field takes")
BG_MARKET_BUY_SPOT = refusal("Bitget", "a market buy on spot", "Bitget counts a spot market buy's size in the quote "
                             "coin and has no form that counts it in the base coin")
BG_POST_ONLY_MARKET = refusal("Bitget", "post_only on a market order",
                              "a market order takes liquidity and never rests on the book")
BG_TRIGGER_TIF = refusal("Bitget", "a non-GTC time-in-force on a trigger order",
                         "Bitget's plan orders carry no `force` field")
BG_TRIGGER = (f"exchange error (code unsupported): Bitget: trigger (stop) orders are not implemented on this path;{B18}"
              f"sending one without its trigger price would execute immediately{B18}instead of resting")
BG_NO_OCO = "exchange error (code unsupported): Bitget has no OCO order-list; use plan/trigger orders"
BG_NO_WS_PLACE = ("exchange error (code unsupported): Bitget has no WebSocket order-entry API; place orders over REST "
                  "(POST /api/v2/spot/trade/place-order)")

# futures, request, the text place_order refuses it with (the WebSocket path
# refuses every request alike)
BG_REFUSED = [
    (False, lambda: R.market_sell("BTC/USDT", 0).reduce_only(), BG_REDUCE_ONLY_SPOT),
    (False, lambda: R.market_buy("BTC/USDT", 1), BG_MARKET_BUY_SPOT),
    (False, lambda: R.market_buy("BTC/USDT", 1).with_stop_price(5), BG_MARKET_BUY_SPOT),
    (False, lambda: R.limit_buy("BTC/USDT", 0, 5), ZERO_QUANTITY),
    (False, lambda: R.limit_sell("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC"), BG_POST_ONLY_IOC),
    (True, lambda: R.market_buy("BTC/USDT", 1).post_only(), BG_POST_ONLY_MARKET),
    (True, lambda: R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6).with_time_in_force("FOK"), BG_TRIGGER_TIF),
]

# ---- KuCoin ----------------------------------------------------------------------

KC_REDUCE_ONLY_SPOT = refusal("KuCoin", "reduce_only on a spot order",
                              "spot holds balances, not positions, and has none to reduce")
KC_POST_ONLY_MARKET = refusal("KuCoin", "post_only on a market order", "a market order takes liquidity and never rests")
KC_FUTURES_FOK = refusal("KuCoin", "FOK time in force on a futures order", "KuCoin Futures takes GTC and IOC only")
KC_TRIGGER = (f"exchange error (code unsupported): KuCoin: trigger (stop) orders are not implemented on this path;"
              f"{B18}sending one without its trigger price would execute immediately{B18}instead of resting")
KC_USDM_NOT_ROUTED = (f"exchange error (code unsupported): KuCoin: USD-margined (linear) futures is not routed by this "
                      f"client; the request would reach{B18}a different market than the one asked for")

# ---- OKX -------------------------------------------------------------------------

OKX_REDUCE_ONLY_SPOT = refusal("OKX", "reduce_only on a spot order",
                               "spot holds balances, not positions, and has none to reduce")
OKX_FOK_MARKET = refusal("OKX", "a FOK time-in-force on a market order",
                         "OKX spells FOK as an order type of its own, which excludes `market`")
OKX_POST_ONLY_MARKET = refusal("OKX", "post_only on a market order",
                               "`post_only` is an OKX order type, which excludes `market`")
OKX_POST_ONLY_TIF = refusal("OKX", "post_only together with a non-GTC time-in-force",
                            "both are OKX order types and only one `ordType` is sent")
OKX_TRIGGER = (f"exchange error (code unsupported): OKX: trigger (stop) orders are not implemented on this path;{B18}"
               f"sending one without its trigger price would execute immediately{B18}instead of resting")

# ---- HTX -------------------------------------------------------------------------

HX_REDUCE_ONLY_SPOT = refusal("HTX", "reduce_only on a spot order",
                              "spot holds balances, not positions, and has none to reduce")
HX_MARKET_BUY = refusal("HTX", "a spot market buy", "HTX sizes it in the quote coin, and the quantity is in the base coin")
HX_STOP_MARKET_BUY = refusal("HTX", "a spot stop-market buy",
                             "HTX sizes it in the quote coin, and the quantity is in the base coin")
HX_POST_ONLY_IOC = refusal("HTX", "post_only together with a non-GTC time-in-force",
                           "both live in the one `<side>-<kind>` slot")
HX_TRIGGER = (f"exchange error (code unsupported): HTX: trigger (stop) orders are not implemented on this path;{B18}"
              f"sending one without its trigger price would execute immediately{B18}instead of resting")
HX_NO_OCO = "exchange error (code unsupported): HTX has no OCO order-list"
HX_NO_WS = ("exchange error (code unsupported): HTX has no WebSocket order-entry API; place orders over REST "
            "(POST /v1/order/orders/place)")

# futures, request, the text place_order refuses it with
HX_REFUSED = [
    (False, lambda: R.market_sell("BTC/USDT", 0).reduce_only(), HX_REDUCE_ONLY_SPOT),
    (False, lambda: R.market_buy("BTC/USDT", 1), HX_MARKET_BUY),
    (False, lambda: R.market_buy("BTC/USDT", 1).with_stop_price(5), HX_STOP_MARKET_BUY),
    (False, lambda: R.limit_sell("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC"), HX_POST_ONLY_IOC),
    (False, lambda: R.limit_sell("BTC/USDT", 1, 5).with_stp("expire_maker"),
     refusal("HTX", "a self-trade-prevention policy", "HTX's spot order API carries no STP field")),
    (False, lambda: R.limit_sell("BTC/USDT", 1, 5).with_stop_price(6).with_time_in_force("FOK"),
     refusal("HTX", "a time-in-force on a trigger order", "HTX's trigger orders carry none")),
    (True, lambda: R.market_buy("BTC/USDT", 2.5), "invalid order: quantity must be a whole number of contracts"),
    (True, lambda: R.limit_buy("BTC/USDT", 1, 5).with_client_order_id("x1"),
     refusal("HTX", "a non-numeric client order id", "HTX's linear-swap client_order_id is a number")),
    (True, lambda: R.market_sell("BTC/USDT", 1).with_stop_price(5).with_client_order_id("42"),
     refusal("HTX", "a client order id", "HTX's linear-swap trigger orders carry no client id")),
    (True, lambda: R.market_buy("BTC/USDT", 1).post_only(),
     refusal("HTX", "post_only on a market order", "the futures market order is `optimal_5`, which takes liquidity")),
    (True, lambda: R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6).post_only(),
     refusal("HTX", "post_only on a trigger order", "HTX's trigger orders carry no post-only flag")),
    (True, lambda: R.limit_buy("BTC/USDT", 0, 5), ZERO_QUANTITY),
]

# ---- Upbit -----------------------------------------------------------------------

UP_TRIGGER = (f"exchange error (code unsupported): Upbit: trigger (stop) orders are not implemented on this path;{B18}"
              f"sending one without its trigger price would execute immediately{B18}instead of resting")
UP_MARKET_BUY = refusal("Upbit", "a market buy of a base quantity", "Upbit sizes a market buy by the total to spend")

# Each request paired with the text Upbit refuses it with (Upbit has only the Exchange class).
UP_REFUSED = [
    (lambda: R.market_buy("BTC/KRW", 1), UP_MARKET_BUY),
    (lambda: R.market_sell("BTC/KRW", 1).with_time_in_force("FOK"),
     refusal("Upbit", "a FOK time-in-force on a market order", "Upbit accepts time_in_force only on a limit order")),
    (lambda: R.limit_buy("BTC/KRW", 1, 5).post_only().with_time_in_force("IOC"),
     refusal("Upbit", "post_only together with a non-GTC time-in-force",
             "`post_only` is one of the values Upbit's `time_in_force` takes")),
    (lambda: R.limit_buy("BTC/KRW", 1, 5).post_only().with_stp("expire_maker"),
     refusal("Upbit", "post_only together with a self-trade-prevention policy",
             "Upbit refuses `post_only` together with `smp_type`")),
    (lambda: R.limit_sell("BTC/KRW", 1, 5).reduce_only(),
     refusal("Upbit", "reduce_only", "Upbit is spot-only and has no positions to reduce")),
    (lambda: R.limit_sell("BTC/KRW", 1, 5).with_stp("expire_maker"),
     refusal("Upbit", "a self-trade-prevention policy", "Upbit's order API carries no STP field")),
    (lambda: R.limit_buy("BTC/KRW", 1, 0), ZERO_PRICE),
    # The trigger refusal comes before the validation.
    (lambda: R.limit_buy("BTC/KRW", 0, 5).with_stop_price(6), UP_TRIGGER),
    (lambda: R.market_sell("BTC/KRW", 0), ZERO_QUANTITY),
]

# ---- tables ----------------------------------------------------------------------

# venue, futures, request, the text both order paths refuse it with
REFUSED_ORDERS = [("binance", False, m, t) for m, t in BN_REFUSED_SPOT] + [
    ("bybit", False, lambda: R.market_buy("BTC/USDT", 1).reduce_only(), BY_REDUCE_ONLY_SPOT),
    # The spot reduce-only refusal comes before the validation.
    ("bybit", False, lambda: R.market_sell("BTC/USDT", 0).reduce_only(), BY_REDUCE_ONLY_SPOT),
    ("bybit", False, lambda: R.limit_buy("BTC/USDT", 1, 0), ZERO_PRICE),
    # The validation comes before the time-in-force refusal.
    ("bybit", False, lambda: R.limit_sell("BTC/USDT", 0, 5).post_only().with_time_in_force("IOC"), ZERO_QUANTITY),
    ("bybit", False, lambda: R.limit_sell("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC"), BY_POST_ONLY_IOC),
    ("bybit", False, lambda: R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("FOK"), BY_POST_ONLY_IOC),
    ("bybit", True, lambda: R.market_buy("BTC/USDT", 0).reduce_only(), ZERO_QUANTITY),
    ("bybit", True, lambda: R.limit_sell("BTC/USDT", 1, 5).reduce_only().post_only().with_time_in_force("IOC"),
     BY_POST_ONLY_IOC),
    # Gate counts a spot market buy in the quote coin: refused, not spent as quote.
    ("gateio", False, lambda: R.market_buy("BTC/USDT", 1), GT_MARKET_BUY),
    ("gateio", False, lambda: R.market_buy("BTC/USDT", 1).reduce_only(), GT_REDUCE_ONLY_SPOT),
    ("gateio", False, lambda: R.market_sell("BTC/USDT", 0).reduce_only(), GT_REDUCE_ONLY_SPOT),
    ("gateio", False, lambda: R.limit_buy("BTC/USDT", 1, 0), ZERO_PRICE),
    ("gateio", False, lambda: R.limit_sell("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC"), GT_POST_ONLY_IOC),
    ("gateio", False, lambda: R.market_sell("BTC/USDT", 1).post_only(), GT_POST_ONLY_MARKET),
    ("gateio", True, lambda: R.market_buy("BTC/USDT", 0), ZERO_QUANTITY),
    ("okx", False, lambda: R.market_buy("BTC/USDT", 1).reduce_only(), OKX_REDUCE_ONLY_SPOT),
    # The spot reduce-only refusal comes before the validation.
    ("okx", False, lambda: R.market_sell("BTC/USDT", 0).reduce_only(), OKX_REDUCE_ONLY_SPOT),
    ("okx", False, lambda: R.limit_buy("BTC/USDT", 1, 0), ZERO_PRICE),
    ("okx", False, lambda: R.market_sell("BTC/USDT", 1).with_time_in_force("FOK"), OKX_FOK_MARKET),
    ("okx", False, lambda: R.market_buy("BTC/USDT", 1).post_only(), OKX_POST_ONLY_MARKET),
    ("okx", True, lambda: R.limit_sell("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC"), OKX_POST_ONLY_TIF),
    ("okx", True, lambda: R.market_buy("BTC/USDT", 0).reduce_only(), ZERO_QUANTITY),
    ("kraken", False, lambda: R.market_buy("BTC/USD", 1).reduce_only(), KR_REDUCE_ONLY_SPOT),
    # The spot reduce-only refusal comes before the validation.
    ("kraken", False, lambda: R.market_sell("BTC/USD", 0).reduce_only(), KR_REDUCE_ONLY_SPOT),
    ("kraken", False, lambda: R.limit_buy("BTC/USD", 1, 0), ZERO_PRICE),
    ("kraken", False, lambda: R.limit_buy("BTC/USD", 1, 5).with_time_in_force("FOK"), KR_FOK_SPOT),
    ("kraken", False, lambda: R.limit_buy("BTC/USD", 1, 5).with_stp("expire_both"), KR_STP),
    ("kraken", True, lambda: R.market_buy("BTC/USD", 0), ZERO_QUANTITY),
    ("kraken", True, lambda: R.limit_buy("BTC/USD", 1, 5).with_stp("expire_maker"), KR_STP),
] + [("coinbase", False, m, t) for m, t in CB_REFUSED]

# venue, futures, legs, the text a batch that refuses as a whole fails with
REFUSED_BATCHES = [
    ("binance", True, lambda: [R.limit_buy("BTC/USDT", 1, 25000),
                               R.limit_sell("BTC/USDT", 1, 26000).post_only().with_time_in_force("FOK")],
     refusal("Binance", "post_only together with a non-GTC time-in-force",
             "Binance futures marks post-only as timeInForce GTX, which takes the place of IOC and FOK")),
    # The trigger check runs over the whole batch before the reduce-only check.
    ("bybit", False, lambda: [R.market_buy("BTC/USDT", 1).reduce_only(),
                              R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6)], BY_TRIGGER),
    ("bybit", True, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).with_stop_price(4)],
     BY_TRIGGER),
    ("bybit", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).reduce_only()],
     BY_REDUCE_ONLY_SPOT),
    ("bybit", False, lambda: [R.limit_buy("BTC/USDT", 1, 5),
                              R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC")], BY_POST_ONLY_IOC),
    ("bybit", True, lambda: [R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("FOK"),
                             R.market_buy("BTC/USDT", 1)], BY_POST_ONLY_IOC),
    # One pair for the whole batch: legs on others are refused, not sent under the first leg's pair.
    ("kraken", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.limit_buy("ETH/USDT", 1, 5)],
     "invalid order: every leg of this venue's batch must name the same symbol"),
    ("kraken", False, lambda: [R.limit_buy("BTC/USD", 0, 5), R.limit_buy("BTC/USD", 1, 5).with_stop_price(6)],
     KR_TRIGGER),
    ("kraken", False, lambda: [R.limit_buy("BTC/USD", 1, 5), R.market_sell("BTC/USD", 1).reduce_only()],
     KR_REDUCE_ONLY_SPOT),
    ("kraken", False, lambda: [R.limit_buy("BTC/USD", 1, 5), R.limit_buy("BTC/USD", 1, 5).with_time_in_force("FOK")],
     KR_FOK_SPOT),
    # Kraken Futures' batch legs pass place_order's checks before anything is sent.
    ("kraken", True, lambda: [R.limit_buy("BTC/USD", 1, 5), R.limit_buy("BTC/USD", 1, 5).with_stp("expire_maker")],
     KR_STP),
    ("gateio", False, lambda: [R.market_buy("BTC/USDT", 1).reduce_only(),
                               R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6)], GT_TRIGGER),
    ("gateio", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).reduce_only()],
     GT_REDUCE_ONLY_SPOT),
    ("gateio", False, lambda: [R.limit_buy("BTC/USDT", 1, 5),
                               R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC")], GT_POST_ONLY_IOC),
    ("gateio", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_buy("BTC/USDT", 1)], GT_MARKET_BUY),
    # Gate's batches are spot orders: a futures client is refused before anything else.
    ("gateio", True, lambda: [R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6)], GT_FUTURES_ROUTING),
    ("bitget", True, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).with_stop_price(4)],
     BG_TRIGGER),
    # Bitget's batch names one symbol for all its legs.
    ("bitget", True, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.limit_buy("ETH/USDT", 1, 5)],
     "invalid order: every leg of this venue's batch must name the same symbol"),
    ("bitget", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).reduce_only()],
     BG_REDUCE_ONLY_SPOT),
    ("bitget", False, lambda: [R.limit_sell("BTC/USDT", 1, 5), R.market_buy("BTC/USDT", 1)], BG_MARKET_BUY_SPOT),
    ("bitget", True, lambda: [R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("IOC")], BG_POST_ONLY_IOC),
    ("kucoin", False, lambda: [R.market_buy("BTC/USDT", 1).reduce_only(),
                               R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6)], KC_TRIGGER),
    ("kucoin", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).reduce_only()],
     KC_REDUCE_ONLY_SPOT),
    ("kucoin", True, lambda: [R.limit_buy("BTC/USDT", 1, 5)],
     "exchange error (code unsupported): KuCoin multi-order is a spot endpoint"),
    ("kucoin", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_buy("BTC/USDT", 1).post_only()],
     KC_POST_ONLY_MARKET),
    # The trigger check runs over the whole batch before the reduce-only check.
    ("okx", False, lambda: [R.market_buy("BTC/USDT", 1).reduce_only(),
                            R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6)], OKX_TRIGGER),
    ("okx", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).reduce_only()],
     OKX_REDUCE_ONLY_SPOT),
    ("okx", True, lambda: [R.limit_buy("BTC/USDT", 1, 5),
                           R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("FOK")], OKX_POST_ONLY_TIF),
    # The trigger check comes first, on futures too.
    ("htx", True, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.limit_sell("BTC/USDT", 1, 6).with_stop_price(5)],
     HX_TRIGGER),
    ("htx", True, lambda: [R.limit_buy("BTC/USDT", 1, 5)],
     "exchange error (code unsupported): HTX batch-orders is a spot endpoint"),
    ("htx", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_sell("BTC/USDT", 1).reduce_only()],
     HX_REDUCE_ONLY_SPOT),
    ("htx", False, lambda: [R.limit_buy("BTC/USDT", 1, 5), R.market_buy("BTC/USDT", 1)], HX_MARKET_BUY),
    ("htx", False, lambda: [R.limit_buy("BTC/USDT", 1, 5).post_only().with_time_in_force("FOK")], HX_POST_ONLY_IOC),
]

# venue, futures, place_oco arguments after market and side, the refusal
REFUSED_OCOS = [
    ("binance", False, (1, 2, 0), "invalid order: OCO prices must be positive"),
    ("binance", False, (1, 0, 2), "invalid order: OCO prices must be positive"),
    ("binance", False, (0, 2, 1), "invalid order: quantity must be positive"),
    ("binance", False, (1, 2, 1, 0), "invalid order: stop limit price must be positive"),
    ("binance", True, (1, 2, 1), BN_NO_OCO),
    # The prices are checked before the market.
    ("binance", True, (1, 2, 0), "invalid order: OCO prices must be positive"),
] + [(venue, futures, args, text)  # refused whatever its prices
     for venue, text in (("bybit", BY_NO_OCO), ("kraken", KR_NO_OCO), ("gateio", GT_NO_OCO), ("bitget", BG_NO_OCO),
                         ("htx", HX_NO_OCO))
     for futures in (False, True) for args in ((1, 2, 1), (1, 2, 0), (0, 0, 0), (1, 2, 1, 0))] + [
    # OCO is a spot endpoint: the futures host has no such path.
    ("kucoin", True, (1, 2, 1), KC_USDM_NOT_ROUTED),
    ("kucoin", False, (1, 2, 0), "invalid order: OCO prices must be positive"),
    ("kucoin", False, (0, 2, 1), "invalid order: quantity must be positive"),
    ("kucoin", False, (1, 2, 1, 0), "invalid order: stop limit price must be positive"),
    ("okx", True, (1, 2, 0), "invalid order: OCO prices must be positive"),
    ("okx", False, (1, 0, 2), "invalid order: OCO prices must be positive"),
    ("okx", False, (0, 2, 1), "invalid order: quantity must be positive"),
    ("okx", True, (1, 2, 1, 0), "invalid order: stop limit price must be positive"),
]

# venue, the host its derivatives reach, then each call with its path and how
# often the throttle sends it (a GET that fails on the network goes out four
# times; other methods once). Closing reads the positions first and, failing
# that, sends no order. The error shows the URL without its query.
DERIVATIVE_CALLS = [
    ("binance", "fapi.binance.com", [
        (lambda d: d.close_position("BTC/USDT"), "/fapi/v2/positionRisk", 4),
        (lambda d: d.set_leverage("BTC/USDT", 5), "/fapi/v1/leverage", 1),
    ]),
    ("bybit", "api.bybit.com", [
        (lambda d: d.close_position("BTC/USDT"), "/v5/position/list", 4),
        # The margin mode is the unified account's: one POST, no position read.
        (lambda d: d.set_margin_mode("BTC/USDT", "isolated"), "/v5/account/set-margin-mode", 1),
        (lambda d: d.set_leverage("BTC/USDT", 5), "/v5/position/set-leverage", 1),
    ]),
    # Leverage and margin mode read the symbol's leverage preference first;
    # positions (and close_position's read) are Unified WebSocket snapshots.
    ("kraken", "futures.kraken.com", [
        (lambda d: d.set_leverage("BTC/USDT", 5), "/derivatives/api/v3/leveragepreferences", 4),
        (lambda d: d.set_margin_mode("BTC/USDT", "isolated"), "/derivatives/api/v3/leveragepreferences", 4),
    ]),
    ("gateio", "api.gateio.ws", [
        (lambda d: d.close_position("BTC/USDT"), "/api/v4/futures/usdt/positions", 4),
        # Switching the margin mode reads the leverage the venue holds first,
        # and setting the leverage the margin mode it keeps.
        (lambda d: d.set_margin_mode("BTC/USDT", "isolated"), "/api/v4/futures/usdt/positions", 4),
        (lambda d: d.set_leverage("BTC/USDT", 5), "/api/v4/futures/usdt/positions", 4),
    ]),
    ("bitget", "api.bitget.com", [
        (lambda d: d.close_position("BTC/USDT"), "/api/v2/mix/position/all-position", 4),
        (lambda d: d.set_margin_mode("BTC/USDT", "isolated"), "/api/v2/mix/account/set-margin-mode", 1),
        (lambda d: d.set_leverage("BTC/USDT", 5), "/api/v2/mix/account/set-leverage", 1),
    ]),
    # A cross symbol's leverage is set at the venue (an isolated one's goes with each order).
    ("kucoin", "api-futures.kucoin.com", [
        (lambda d: d.close_position("BTC/USDT"), "/api/v1/positions", 4),
        (lambda d: d.positions(None), "/api/v1/positions", 4),
        (lambda d: d.set_margin_mode("BTC/USDT", "isolated"), "/api/v2/position/changeMarginMode", 1),
        (lambda d: d.set_leverage("BTC/USDT", 5), "/api/v2/changeCrossUserLeverage", 1),
    ]),
    ("okx", "www.okx.com", [
        (lambda d: d.close_position("BTC/USDT"), "/api/v5/account/positions", 4),
        # Switching the margin mode reads the instrument's leverage first.
        (lambda d: d.set_margin_mode("BTC/USDT", "isolated"), "/api/v5/account/leverage-info", 4),
        (lambda d: d.set_leverage("BTC/USDT", 5), "/api/v5/account/set-leverage", 1),
    ]),
    ("htx", "api.hbdm.com", [
        (lambda d: d.positions(None), "/linear-swap-api/v1/swap_cross_position_info", 1),
        (lambda d: d.close_position("BTC/USDT"), "/linear-swap-api/v1/swap_cross_position_info", 1),
        (lambda d: d.set_leverage("BTC/USDT", 5), "/linear-swap-api/v1/swap_cross_switch_lever_rate", 1),
    ]),
]


def native_threads():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count")


@pytest.fixture
def creds():
    # Venues that sign with a passphrase need one; the others ignore it. The secret is
    # base64, as Kraken's are; the other venues take it as it is.
    return rr.Credentials("key", "c2VjcmV0", "pass")


def offers(venue, cls):
    return any(row[0] == venue and cls in row[3] for row in REGISTRY)


# ---- shared behaviour --------------------------------------------------------------


@pytest.mark.parametrize("venue,futures,make,text", REFUSED_ORDERS)
def test_a_refused_order_raises_its_text_and_sends_nothing(proxy, venue, futures, make, text):
    market = "usdm_futures" if futures else "spot"
    creds = venue_credentials(venue)
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect(venue, creds, market=market).place_order(make())
    assert str(e.value) == text
    assert proxy.targets == []
    if not offers(venue, "WsExecution"):
        return
    ws = rr.WsExecution.connect(venue, creds, futures=futures)
    before = native_threads()
    with pytest.raises(ValueError) as e:
        ws.place_order_ws(make())
    assert str(e.value) == text
    assert native_threads() == before
    assert proxy.targets == []


@pytest.mark.parametrize("venue,futures,legs,text", REFUSED_BATCHES)
def test_a_batch_with_a_refused_leg_fails_whole_before_sending(proxy, creds, venue, futures, legs, text):
    adv = rr.AdvancedOrders.connect(venue, creds, futures=futures)
    with pytest.raises(ValueError) as e:
        adv.place_batch(legs())
    assert str(e.value) == text
    assert proxy.targets == []


@pytest.mark.parametrize("venue,futures,args,text", REFUSED_OCOS)
def test_oco_refusals(proxy, creds, venue, futures, args, text):
    adv = rr.AdvancedOrders.connect(venue, creds, futures=futures)
    with pytest.raises(ValueError) as e:
        adv.place_oco("BTC/USDT", "sell", *args)
    assert str(e.value) == text
    assert proxy.targets == []


@pytest.mark.parametrize("venue", sorted({row[0] for row in REFUSED_OCOS}))
def test_oco_arguments_are_read_before_the_venue_refuses(proxy, creds, venue):
    adv = rr.AdvancedOrders.connect(venue, creds)
    with pytest.raises(ValueError) as e:
        adv.place_oco("BTC/USDT", "BUY", 1, 2, 1)
    assert str(e.value) == "side must be 'buy' or 'sell', got \"BUY\""
    with pytest.raises(ValueError) as e:
        adv.place_oco("BTCUSDT", "buy", 1, 2, 1)
    assert str(e.value).startswith("market must be 'BASE/QUOTE', got ")
    assert proxy.targets == []


@pytest.mark.parametrize("venue,host,calls", DERIVATIVE_CALLS, ids=[row[0] for row in DERIVATIVE_CALLS])
def test_derivatives_reach_only_their_host(proxy, creds, venue, host, calls):
    der = rr.Derivatives.connect(venue, creds)
    # A bad mode is refused before anything is sent.
    with pytest.raises(ValueError):
        der.set_margin_mode("BTC/USDT", "ISOLATED")
    assert proxy.targets == []
    for call, path, tries in calls:
        with pytest.raises(ValueError) as e:
            call(der)
        assert str(e.value) == network(f"https://{host}{path}")
        assert proxy.targets == [f"CONNECT {host}:443 HTTP/1.1"] * tries
        proxy.targets.clear()


# ---- Binance -----------------------------------------------------------------------


def test_binance_spot_batch_of_refused_legs_gives_one_error_per_leg(proxy, creds):
    adv = rr.AdvancedOrders.connect("binance", creds)
    got = adv.place_batch([make() for make, _ in BN_REFUSED_SPOT])
    assert got == [{"error": text} for _, text in BN_REFUSED_SPOT]
    assert proxy.targets == []


def test_binance_spot_batch_attempts_every_leg_and_keeps_their_order(proxy, creds):
    adv = rr.AdvancedOrders.connect("binance", creds)
    legs = [R.market_buy("BTC/USDT", 1).post_only(), R.limit_buy("BTC/USDT", 1, 25000),
            R.market_buy("BTC/USDT", 1).reduce_only()]
    got = adv.place_batch(legs)
    assert len(got) == 3
    assert got[0] == {"error": BN_POST_ONLY_MARKET}
    assert got[2] == {"error": BN_REDUCE_ONLY_SPOT}
    # The one valid leg went out, failed on the network, and says so in its place.
    assert got[1] == {"error": network("https://api.binance.com/api/v3/order")}
    # A POST is not repeated after a network failure.
    assert proxy.targets == ["CONNECT api.binance.com:443 HTTP/1.1"]


# ---- Bybit -------------------------------------------------------------------------


@pytest.mark.parametrize("futures", [False, True])
def test_bybit_trade_websocket_refuses_a_trigger_order_before_anything_else(proxy, creds, futures):
    ws = rr.WsExecution.connect("bybit", creds, futures=futures)
    before = native_threads()
    for request in (R.market_sell("BTC/USDT", 1).with_stop_price(25000),
                    R.limit_buy("BTC/USDT", 0, 0).with_stop_price(25000).reduce_only()):
        with pytest.raises(ValueError) as e:
            ws.place_order_ws(request)
        assert str(e.value) == BY_TRIGGER
    assert native_threads() == before
    assert proxy.targets == []


def test_bybit_trigger_order_goes_out_over_rest(proxy, creds):
    ex = rr.Exchange.connect("bybit", creds)
    with pytest.raises(ValueError) as e:
        ex.place_order(R.market_sell("BTC/USDT", 1).with_stop_price(25000))
    assert str(e.value) == network("https://api.bybit.com/v5/order/create")
    # A POST is not repeated after a network failure.
    assert proxy.targets == ["CONNECT api.bybit.com:443 HTTP/1.1"]


def test_bybit_batch_legs_are_not_validated_and_go_out_in_one_post(proxy, creds):
    adv = rr.AdvancedOrders.connect("bybit", creds, futures=True)
    legs = [R.limit_buy("BTC/USDT", 0, 5), R.limit_sell("BTC/USDT", 1, 0), R.market_sell("BTC/USDT", 1).reduce_only()]
    with pytest.raises(ValueError) as e:
        adv.place_batch(legs)
    assert str(e.value) == network("https://api.bybit.com/v5/order/create-batch")
    assert proxy.targets == ["CONNECT api.bybit.com:443 HTTP/1.1"]


# ---- Kraken ------------------------------------------------------------------------

# market, the call, the host it reaches, the path, how often it goes out.
KR_REST_CALLS = [
    ("spot", lambda c: c.ticker("BTC/USD"), "api.kraken.com", "/0/public/Ticker", 4),
    ("spot", lambda c: c.klines("BTC/USD", "1h", 10), "api.kraken.com", "/0/public/OHLC", 4),
    ("spot", lambda c: c.order_book("BTC/USD", 10), "api.kraken.com", "/0/public/Depth", 4),
    ("spot", lambda c: c.place_order(R.limit_buy("BTC/USD", 1, 5)), "api.kraken.com", "/0/private/AddOrder", 1),
    ("spot", lambda c: c.cancel_order("BTC/USD", "O1"), "api.kraken.com", "/0/private/CancelOrder", 1),
    ("spot", lambda c: c.query_order("BTC/USD", "O1"), "api.kraken.com", "/0/private/QueryOrders", 1),
    ("spot", lambda c: c.open_orders(), "api.kraken.com", "/0/private/OpenOrders", 1),
    ("spot", lambda c: c.balances(), "api.kraken.com", "/0/private/BalanceEx", 1),
    # Market data are one-shot snapshots of the Unified WebSocket's public
    # endpoint (the loopback test covers them). Orders, cancels, lookups and
    # open orders are its private endpoint's, whose token comes first.
    ("usdm_futures", lambda c: c.place_order(R.limit_buy("BTC/USD", 1, 5)), "api.kraken.com",
     "/0/private/GetWebSocketsToken", 1),
    ("usdm_futures", lambda c: c.cancel_order("BTC/USD", "f1"), "api.kraken.com",
     "/0/private/GetWebSocketsToken", 1),
    ("usdm_futures", lambda c: c.query_order("BTC/USD", "f1"), "api.kraken.com",
     "/0/private/GetWebSocketsToken", 1),
    ("usdm_futures", lambda c: c.open_orders(), "api.kraken.com", "/0/private/GetWebSocketsToken", 1),
    # Balances and positions are snapshots of the Unified WebSocket's channels.
    ("usdm_futures", lambda c: c.balances(), "api.kraken.com", "/0/private/GetWebSocketsToken", 1),
]


@pytest.mark.parametrize("market,call,host,path,tries", KR_REST_CALLS, ids=[f"{r[0]}-{r[3]}" for r in KR_REST_CALLS])
def test_kraken_each_method_reaches_its_host(proxy, creds, market, call, host, path, tries):
    ex = rr.Exchange.connect("kraken", creds, market=market)
    with pytest.raises(ValueError) as e:
        call(ex)
    assert str(e.value) == network(f"https://{host}{path}")
    assert proxy.targets == [f"CONNECT {host}:443 HTTP/1.1"] * tries


@pytest.mark.parametrize("call,path", [
    (lambda a: a.amend_order("BTC/USD", "O1", 5, None), "/0/private/EditOrder"),
    (lambda a: a.place_batch([R.limit_buy("BTC/USD", 1, 5), R.limit_sell("BTC/USD", 1, 6)]), "/0/private/AddOrderBatch"),
    (lambda a: a.cancel_batch("BTC/USD", ["O1", "O2"]), "/0/private/CancelOrderBatch"),
])
def test_kraken_spot_advanced_orders_reach_the_spot_host(proxy, creds, call, path):
    adv = rr.AdvancedOrders.connect("kraken", creds)
    with pytest.raises(ValueError) as e:
        call(adv)
    assert str(e.value) == network(f"https://api.kraken.com{path}")
    assert proxy.targets == ["CONNECT api.kraken.com:443 HTTP/1.1"]


def test_kraken_futures_refusals_send_nothing(proxy, creds):
    ex = rr.Exchange.connect("kraken", creds, market="usdm_futures")
    for request, feature, reason in [
        (R.market_buy("BTC/USD", 1).post_only(), "post_only on a market order",
         "a market order takes liquidity and Kraken Futures' mkt has no post-only form"),
        (R.limit_buy("BTC/USD", 1, 5).post_only().with_time_in_force("IOC"),
         "post_only together with an IOC time-in-force", "both are Kraken Futures order types and only one is sent"),
        (R.limit_buy("BTC/USD", 1, 5).with_time_in_force("FOK"), "a FOK time-in-force",
         "Kraken Futures orderType is mkt, lmt, post or ioc"),
    ]:
        with pytest.raises(ValueError) as e:
            ex.place_order(request)
        assert str(e.value) == refusal("Kraken", feature, reason)
    hedge = rr.Derivatives.connect("kraken", creds, position_mode="hedge")
    with pytest.raises(ValueError) as e:
        hedge.close_position("BTC/USD")
    assert "Kraken Futures is one-way only" in str(e.value)
    assert proxy.targets == []


def test_kraken_websocket_orders_refuse_before_opening_anything(proxy, creds):
    spot = rr.WsExecution.connect("kraken", creds)
    before = native_threads()
    with pytest.raises(ValueError) as e:
        spot.place_order_ws(R.limit_buy("BTC/USD", 1, 5).post_only())
    assert str(e.value) == KR_POST_ONLY_WS
    assert native_threads() == before
    assert proxy.targets == []


def test_kraken_futures_orders_fetch_the_unified_token_first(proxy, creds):
    ws = rr.WsExecution.connect("kraken", creds, futures=True)
    adv = rr.AdvancedOrders.connect("kraken", creds, futures=True)
    calls = (lambda: ws.place_order_ws(R.limit_buy("BTC/USD", 1, 5)),
             lambda: ws.cancel_order_ws("BTC/USD", "f1"),
             lambda: adv.amend_order("BTC/USD", "f1", 5, None),
             lambda: adv.cancel_batch("BTC/USD", ["f1", "f2"]))
    for call in calls:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == network("https://api.kraken.com/0/private/GetWebSocketsToken")
    assert proxy.targets == ["CONNECT api.kraken.com:443 HTTP/1.1"] * len(calls)


# ---- Gate --------------------------------------------------------------------------

GATE = "https://api.gateio.ws"


@pytest.mark.parametrize("make,text", [
    (lambda: R.market_buy("BTC/USDT", 1).with_time_in_force("FOK"),
     refusal("Gate", "a FOK time-in-force on a futures market order", "the futures market order is a zero-price IOC")),
    (lambda: R.market_sell("BTC/USDT", 1).post_only(), GT_POST_ONLY_MARKET),
    # A reduce-only stop would otherwise be sent as one that can open a position.
    (lambda: R.market_sell("BTC/USDT", 1).with_stop_price(4).reduce_only(),
     refusal("Gate", "reduce_only on a price-triggered order", GT_TRIGGER_REASON)),
    (lambda: R.limit_sell("BTC/USDT", 1, 5).with_stop_price(4).with_client_order_id("x"),
     refusal("Gate", "a client order id on a price-triggered order", GT_TRIGGER_REASON)),
])
def test_gateio_futures_order_refusals_send_nothing(proxy, creds, make, text):
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("gateio", creds, market="usdm_futures").place_order(make())
    assert str(e.value) == text
    assert proxy.targets == []


@pytest.mark.parametrize("make", [
    lambda: R.market_buy("BTC/USDT", 1.5),
    lambda: R.market_sell("BTC/USDT", 0.4).reduce_only(),
])
def test_gateio_fractional_futures_quantity_asks_the_contract_before_any_order(proxy, creds, make):
    # Whether a contract takes fractional sizes is the contract's own fact
    # (enable_decimal): it is read first, and no order goes out before it is known.
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("gateio", creds, market="usdm_futures").place_order(make())
    assert str(e.value) == network(f"{GATE}/api/v4/futures/usdt/contracts/BTC_USDT")
    assert proxy.targets == ["CONNECT api.gateio.ws:443 HTTP/1.1"] * 4


def test_gateio_websocket_orders_are_spot_only_and_refused_before_connecting(proxy, creds):
    ws = rr.WsExecution.connect("gateio", creds, futures=True)
    before = native_threads()
    for request, text in ((R.limit_buy("BTC/USDT", 1, 5), GT_WS_FUTURES),
                          # The trigger refusal comes first, whatever the market.
                          (R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6), GT_TRIGGER)):
        with pytest.raises(ValueError) as e:
            ws.place_order_ws(request)
        assert str(e.value) == text
    with pytest.raises(ValueError) as e:
        ws.cancel_order_ws("BTC/USDT", "1")
    assert str(e.value) == ("exchange error (code unsupported): Gate's WebSocket order API is wired for spot here; "
                            "cancel futures orders over REST")
    assert native_threads() == before
    assert proxy.targets == []


def test_kraken_spot_token_is_fetched_from_the_spot_host(proxy, creds):
    # The private stream and the WebSocket order API both start with a token over REST.
    for call in (lambda: rr.UserData.connect("kraken", creds).subscribe_user_data(),
                 lambda: rr.WsExecution.connect("kraken", creds).cancel_order_ws("BTC/USD", "O1")):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == network("https://api.kraken.com/0/private/GetWebSocketsToken")
        assert proxy.targets == ["CONNECT api.kraken.com:443 HTTP/1.1"]
        proxy.targets.clear()


def test_gateio_open_orders_needs_a_symbol(proxy, creds):
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("gateio", creds).open_orders()
    assert str(e.value) == "invalid order: Gate open_orders requires a symbol"
    assert proxy.targets == []


# class, futures, call, the path it reaches, how often the throttle sends it
GATE_CALLS = [
    ("Exchange", False, lambda c: c.ticker("BTC/USDT"), "/api/v4/spot/tickers", 4),
    ("Exchange", False, lambda c: c.klines("BTC/USDT", "1w", 10), "/api/v4/spot/candlesticks", 4),
    ("Exchange", False, lambda c: c.order_book("BTC/USDT", 5), "/api/v4/spot/order_book", 4),
    ("Exchange", False, lambda c: c.place_order(R.limit_buy("BTC/USDT", 1, 5)), "/api/v4/spot/orders", 1),
    # A spot trigger order reads the account's kind first, for its `account`.
    ("Exchange", False, lambda c: c.place_order(R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6)),
     "/api/v4/account/detail", 4),
    ("Exchange", False, lambda c: c.cancel_order("BTC/USDT", "7"), "/api/v4/spot/orders/7", 1),
    ("Exchange", False, lambda c: c.query_order("BTC/USDT", "7"), "/api/v4/spot/orders/7", 4),
    ("Exchange", False, lambda c: c.open_orders("BTC/USDT"), "/api/v4/spot/orders", 4),
    ("Exchange", False, lambda c: c.balances(), "/api/v4/spot/accounts", 4),
    ("Exchange", True, lambda c: c.ticker("BTC/USDT"), "/api/v4/futures/usdt/tickers", 4),
    ("Exchange", True, lambda c: c.place_order(R.market_sell("BTC/USDT", 2)), "/api/v4/futures/usdt/orders", 1),
    ("Exchange", True, lambda c: c.place_order(R.market_sell("BTC/USDT", 2).with_stop_price(4)),
     "/api/v4/futures/usdt/price_orders", 1),
    ("Exchange", True, lambda c: c.query_order("BTC/USDT", "7"), "/api/v4/futures/usdt/orders/7", 4),
    ("Exchange", True, lambda c: c.balances(), "/api/v4/futures/usdt/accounts", 4),
    ("AdvancedOrders", False, lambda c: c.amend_order("BTC/USDT", "7", 5), "/api/v4/spot/orders/7", 1),
    ("AdvancedOrders", False, lambda c: c.place_batch([R.limit_buy("BTC/USDT", 1, 5)]), "/api/v4/spot/batch_orders", 1),
    ("AdvancedOrders", False, lambda c: c.cancel_batch("BTC/USDT", ["7"]), "/api/v4/spot/cancel_batch_orders", 1),
    ("Derivatives", True, lambda c: c.positions(), "/api/v4/futures/usdt/positions", 4),
    # The futures private stream first asks for the account's user id.
    ("UserData", True, lambda c: c.subscribe_user_data(), "/api/v4/futures/usdt/accounts", 4),
]


@pytest.mark.parametrize("cls,futures,call,path,tries", GATE_CALLS)
def test_gateio_each_rest_call_reaches_gates_host(proxy, creds, cls, futures, call, path, tries):
    if cls == "Exchange":
        client = rr.Exchange.connect("gateio", creds, market="usdm_futures" if futures else "spot")
    elif cls == "Derivatives":
        client = rr.Derivatives.connect("gateio", creds)
    else:
        client = getattr(rr, cls).connect("gateio", creds, futures=futures)
    with pytest.raises(ValueError) as e:
        call(client)
    assert str(e.value) == network(GATE + path)
    assert proxy.targets == ["CONNECT api.gateio.ws:443 HTTP/1.1"] * tries


# ---- Coinbase ----------------------------------------------------------------------


def test_coinbase_every_call_reaches_its_host(proxy):
    ex = rr.Exchange.connect("coinbase", venue_credentials("coinbase"))
    base = "https://api.coinbase.com/api/v3/brokerage"
    # A GET that fails on the network is sent four times by the throttle, a POST once.
    calls = [
        (lambda: ex.ticker("BTC/USD"), "/products/BTC-USD/ticker", 4),
        (lambda: ex.klines("BTC/USD", "4h", 10), "/products/BTC-USD/candles", 4),
        (lambda: ex.order_book("BTC/USD", 10), "/product_book", 4),
        (lambda: ex.place_order(R.limit_buy("BTC/USD", 1, 5)), "/orders", 1),
        (lambda: ex.place_order(R.limit_sell("BTC/USD", 1, 24000).with_stop_price(25000)), "/orders", 1),
        (lambda: ex.cancel_order("BTC/USD", "abc"), "/orders/batch_cancel", 1),
        (lambda: ex.query_order("BTC/USD", "abc"), "/orders/historical/abc", 4),
        (lambda: ex.open_orders("BTC/USD"), "/orders/historical/batch", 4),
        (lambda: ex.open_orders(), "/orders/historical/batch", 4),
        (lambda: ex.balances(), "/accounts", 4),
    ]
    for call, path, tries in calls:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == network(base + path)
        assert proxy.targets == ["CONNECT api.coinbase.com:443 HTTP/1.1"] * tries
        proxy.targets.clear()


def test_coinbase_refuses_an_interval_it_has_no_candles_for(proxy):
    ex = rr.Exchange.connect("coinbase", venue_credentials("coinbase"))
    for interval in ("1w", "1M", "3m"):
        with pytest.raises(ValueError) as e:
            ex.klines("BTC/USD", interval, 10)
        assert str(e.value) == f'exchange error (code unsupported): Coinbase: unsupported interval "{interval}"'
    assert proxy.targets == []


# ---- Bitget ------------------------------------------------------------------------


@pytest.mark.parametrize("futures,make,text", BG_REFUSED)
def test_bitget_refused_order_raises_its_text_and_sends_nothing(proxy, creds, futures, make, text):
    market = "usdm_futures" if futures else "spot"
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("bitget", creds, market=market).place_order(make())
    assert str(e.value) == text
    assert proxy.targets == []


# ---- OKX ---------------------------------------------------------------------------

# Each REST call of the Exchange and AdvancedOrders surfaces, with its path and
# how often the throttle sends it.
OKX_CALLS = [
    (lambda c: c.ticker("BTC/USDT"), "/api/v5/market/ticker", 4),
    (lambda c: c.klines("BTC/USDT", "1d", 5), "/api/v5/market/candles", 4),
    (lambda c: c.order_book("BTC/USDT", 5), "/api/v5/market/books", 4),
    (lambda c: c.place_order(R.limit_buy("BTC/USDT", 1, 5)), "/api/v5/trade/order", 1),
    (lambda c: c.place_order(R.market_sell("BTC/USDT", 1).with_stop_price(4)), "/api/v5/trade/order-algo", 1),
    (lambda c: c.cancel_order("BTC/USDT", "1"), "/api/v5/trade/cancel-order", 1),
    (lambda c: c.query_order("BTC/USDT", "1"), "/api/v5/trade/order", 4),
    (lambda c: c.open_orders(), "/api/v5/trade/orders-pending", 4),
    (lambda c: c.balances(), "/api/v5/account/balance", 4),
]
OKX_ADVANCED_CALLS = [
    (lambda a: a.amend_order("BTC/USDT", "1", 5), "/api/v5/trade/amend-order", 1),
    (lambda a: a.place_batch([R.limit_buy("BTC/USDT", 1, 5)]), "/api/v5/trade/batch-orders", 1),
    (lambda a: a.cancel_batch("BTC/USDT", ["1", "2"]), "/api/v5/trade/cancel-batch-orders", 1),
    (lambda a: a.place_oco("BTC/USDT", "sell", 1, 2, 1), "/api/v5/trade/order-algo", 1),
]


@pytest.mark.parametrize("futures,testnet", [(False, False), (True, True)])
def test_okx_every_rest_call_reaches_the_one_host(proxy, creds, futures, testnet):
    market = "usdm_futures" if futures else "spot"
    ex = rr.Exchange.connect("okx", creds, testnet=testnet, market=market)
    adv = rr.AdvancedOrders.connect("okx", creds, testnet=testnet, futures=futures)
    for target, calls in ((ex, OKX_CALLS), (adv, OKX_ADVANCED_CALLS)):
        for call, path, tries in calls:
            with pytest.raises(ValueError) as e:
                call(target)
            assert str(e.value) == network(f"https://www.okx.com{path}")
            assert proxy.targets == ["CONNECT www.okx.com:443 HTTP/1.1"] * tries, path
            proxy.targets.clear()


def test_okx_trigger_orders_carry_no_time_in_force_and_stay_off_the_websocket(proxy, creds):
    ex = rr.Exchange.connect("okx", creds, market="usdm_futures")
    with pytest.raises(ValueError) as e:
        ex.place_order(R.limit_buy("BTC/USDT", 1, 5).with_stop_price(6).with_time_in_force("FOK"))
    assert str(e.value) == refusal("OKX", "a time-in-force on a trigger order",
                                   "OKX conditional orders take no time-in-force")
    ws = rr.WsExecution.connect("okx", creds, futures=True)
    before = native_threads()
    with pytest.raises(ValueError) as e:
        ws.place_order_ws(R.market_sell("BTC/USDT", 0).with_stop_price(4).reduce_only())
    assert str(e.value) == OKX_TRIGGER
    assert native_threads() == before
    assert proxy.targets == []


def test_okx_without_a_passphrase_refuses_before_sending(proxy):
    bare = rr.Credentials("key", "secret")
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("okx", bare).balances()
    assert str(e.value) == "invalid credentials: OKX requires a passphrase"
    user = rr.UserData.connect("okx", bare)
    before = native_threads()
    with pytest.raises(ValueError) as e:
        user.subscribe_user_data()
    assert str(e.value) == "invalid credentials: OKX requires a passphrase"
    assert native_threads() == before
    assert proxy.targets == []


def test_okx_websocket_orders_name_the_instrument_code_asked_over_rest(proxy, creds):
    ws = rr.WsExecution.connect("okx", creds, futures=True)
    with pytest.raises(ValueError) as e:
        ws.cancel_order_ws("BTC/USDT", "1")
    assert str(e.value) == network("https://www.okx.com/api/v5/public/instruments")
    assert proxy.targets == ["CONNECT www.okx.com:443 HTTP/1.1"] * 4


# ---- HTX ---------------------------------------------------------------------------


@pytest.mark.parametrize("futures,make,text", HX_REFUSED)
def test_htx_refused_orders_send_nothing(proxy, creds, futures, make, text):
    market = "usdm_futures" if futures else "spot"
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("htx", creds, market=market).place_order(make())
    assert str(e.value) == text
    assert proxy.targets == []


def test_htx_has_no_websocket_orders_and_opens_nothing(proxy, creds):
    for futures in (False, True):
        ws = rr.WsExecution.connect("htx", creds, futures=futures)
        before = native_threads()
        with pytest.raises(ValueError) as e:
            ws.place_order_ws(R.limit_buy("BTC/USDT", 1, 5))
        assert str(e.value) == HX_NO_WS
        with pytest.raises(ValueError) as e:
            ws.cancel_order_ws("BTC/USDT", "1")
        assert "HTX has no WebSocket order-entry API" in str(e.value)
        assert native_threads() == before
    adv = rr.AdvancedOrders.connect("htx", creds)
    with pytest.raises(ValueError) as e:
        adv.amend_order("BTC/USDT", "1", 5)
    assert str(e.value) == ("exchange error (code unsupported): HTX has no in-place amend; cancel and re-place "
                            "the order")
    assert proxy.targets == []


SPOT_HOST = "api.huobi.pro"
SWAP_HOST = "api.hbdm.com"
ACCOUNTS = "/v1/account/accounts"

# class, futures, call, the host and path its first request reaches, how often it goes out
HX_CALLS = [
    ("Exchange", False, lambda c: c.ticker("BTC/USDT"), SPOT_HOST, "/market/detail/merged", 4),
    ("Exchange", False, lambda c: c.klines("BTC/USDT", "1h", 10), SPOT_HOST, "/market/history/kline", 4),
    ("Exchange", False, lambda c: c.order_book("BTC/USDT", 5), SPOT_HOST, "/market/depth", 4),
    # The spot paths ask for the account id first.
    ("Exchange", False, lambda c: c.place_order(R.limit_sell("BTC/USDT", 1, 5)), SPOT_HOST, ACCOUNTS, 4),
    ("Exchange", False, lambda c: c.cancel_order("BTC/USDT", "7"), SPOT_HOST, "/v1/order/orders/7/submitcancel", 1),
    ("Exchange", False, lambda c: c.query_order("BTC/USDT", "7"), SPOT_HOST, "/v1/order/orders/7", 4),
    ("Exchange", False, lambda c: c.open_orders(None), SPOT_HOST, ACCOUNTS, 4),
    ("Exchange", False, lambda c: c.balances(), SPOT_HOST, ACCOUNTS, 4),
    ("AdvancedOrders", False, lambda c: c.place_batch([R.limit_buy("BTC/USDT", 1, 5)]), SPOT_HOST, ACCOUNTS, 4),
    ("AdvancedOrders", False, lambda c: c.cancel_batch("BTC/USDT", ["1", "2"]), SPOT_HOST,
     "/v1/order/orders/batchcancel", 1),
    ("Exchange", True, lambda c: c.ticker("BTC/USDT"), SWAP_HOST, "/linear-swap-ex/market/detail/merged", 4),
    ("Exchange", True, lambda c: c.klines("BTC/USDT", "1m", 10), SWAP_HOST, "/linear-swap-ex/market/history/kline", 4),
    ("Exchange", True, lambda c: c.order_book("BTC/USDT", 5), SWAP_HOST, "/linear-swap-ex/market/depth", 4),
    # A swap order without a set lever rate reads the one the venue holds first.
    ("Exchange", True, lambda c: c.place_order(R.limit_sell("BTC/USDT", 1, 5)), SWAP_HOST,
     "/linear-swap-api/v1/swap_cross_account_info", 1),
    ("Exchange", True, lambda c: c.cancel_order("BTC/USDT", "7"), SWAP_HOST, "/linear-swap-api/v1/swap_cross_cancel",
     1),
    ("Exchange", True, lambda c: c.query_order("BTC/USDT", "7"), SWAP_HOST,
     "/linear-swap-api/v1/swap_cross_order_info", 1),
    ("Exchange", True, lambda c: c.open_orders("BTC/USDT"), SWAP_HOST, "/linear-swap-api/v1/swap_cross_openorders", 1),
    ("Exchange", True, lambda c: c.balances(), SWAP_HOST, "/linear-swap-api/v1/swap_cross_account_info", 1),
    ("AdvancedOrders", True, lambda c: c.cancel_batch("BTC/USDT", ["1", "2"]), SWAP_HOST,
     "/linear-swap-api/v1/swap_cross_cancel", 1),
]


@pytest.mark.parametrize("cls,futures,call,host,path,tries", HX_CALLS)
def test_htx_methods_reach_their_host(proxy, creds, cls, futures, call, host, path, tries):
    if cls == "Exchange":
        client = rr.Exchange.connect("htx", creds, market="usdm_futures" if futures else "spot")
    else:
        client = getattr(rr, cls).connect("htx", creds, futures=futures)
    with pytest.raises(ValueError) as e:
        call(client)
    assert str(e.value) == network(f"https://{host}{path}")
    assert proxy.targets == [f"CONNECT {host}:443 HTTP/1.1"] * tries


def test_htx_swap_open_orders_need_a_market(proxy, creds):
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("htx", creds, market="usdm_futures").open_orders()
    assert str(e.value) == "invalid order: HTX futures open_orders requires a symbol"
    assert proxy.targets == []


# ---- Upbit -------------------------------------------------------------------------


@pytest.mark.parametrize("make,text", UP_REFUSED)
def test_upbit_refused_orders_send_nothing(proxy, creds, make, text):
    with pytest.raises(ValueError) as e:
        rr.Exchange.connect("upbit", creds).place_order(make())
    assert str(e.value) == text
    assert proxy.targets == []


@pytest.mark.parametrize("futures", [False, True])
def test_bitget_has_no_websocket_order_entry(proxy, creds, futures):
    ws = rr.WsExecution.connect("bitget", creds, futures=futures)
    before = native_threads()
    with pytest.raises(ValueError) as e:
        ws.place_order_ws(R.limit_buy("BTC/USDT", 1, 5))
    assert str(e.value) == BG_NO_WS_PLACE
    with pytest.raises(ValueError) as e:
        ws.cancel_order_ws("BTC/USDT", "1")
    assert str(e.value).startswith("exchange error (code unsupported): Bitget has no WebSocket order-entry API")
    assert native_threads() == before
    assert proxy.targets == []


# futures, call, path; a GET that fails on the network goes out four times
BG_CALLS = [
    (False, lambda c: c.ticker("BTC/USDT"), "/api/v2/spot/market/tickers", "GET"),
    (True, lambda c: c.ticker("BTC/USDT"), "/api/v2/mix/market/ticker", "GET"),
    (False, lambda c: c.klines("BTC/USDT", "1m", 5), "/api/v2/spot/market/candles", "GET"),
    (True, lambda c: c.klines("BTC/USDT", "1h", 5), "/api/v2/mix/market/candles", "GET"),
    (False, lambda c: c.order_book("BTC/USDT", 5), "/api/v2/spot/market/orderbook", "GET"),
    (True, lambda c: c.order_book("BTC/USDT", 5), "/api/v2/mix/market/merge-depth", "GET"),
    (False, lambda c: c.place_order(R.limit_buy("BTC/USDT", 1, 5)), "/api/v2/spot/trade/place-order", "POST"),
    (True, lambda c: c.place_order(R.market_buy("BTC/USDT", 1)), "/api/v2/mix/order/place-order", "POST"),
    (False, lambda c: c.place_order(R.limit_sell("BTC/USDT", 1, 5).with_stop_price(6)),
     "/api/v2/spot/trade/place-plan-order", "POST"),
    (True, lambda c: c.place_order(R.market_sell("BTC/USDT", 1).with_stop_price(6)),
     "/api/v2/mix/order/place-plan-order", "POST"),
    (False, lambda c: c.cancel_order("BTC/USDT", "1"), "/api/v2/spot/trade/cancel-order", "POST"),
    (True, lambda c: c.cancel_order("BTC/USDT", "1"), "/api/v2/mix/order/cancel-order", "POST"),
    (False, lambda c: c.query_order("BTC/USDT", "1"), "/api/v2/spot/trade/orderInfo", "GET"),
    (True, lambda c: c.query_order("BTC/USDT", "1"), "/api/v2/mix/order/detail", "GET"),
    (False, lambda c: c.open_orders(), "/api/v2/spot/trade/unfilled-orders", "GET"),
    (True, lambda c: c.open_orders("BTC/USDT"), "/api/v2/mix/order/orders-pending", "GET"),
    (False, lambda c: c.balances(), "/api/v2/spot/account/assets", "GET"),
    (True, lambda c: c.balances(), "/api/v2/mix/account/accounts", "GET"),
]


@pytest.mark.parametrize("futures,call,path,method", BG_CALLS)
def test_bitget_each_method_reaches_its_host(proxy, creds, futures, call, path, method):
    ex = rr.Exchange.connect("bitget", creds, market="usdm_futures" if futures else "spot")
    with pytest.raises(ValueError) as e:
        call(ex)
    assert str(e.value) == network(f"https://api.bitget.com{path}")
    assert proxy.targets == ["CONNECT api.bitget.com:443 HTTP/1.1"] * (4 if method == "GET" else 1)


@pytest.mark.parametrize("futures,path", [(False, "/api/v2/spot/trade/batch-orders"),
                                          (True, "/api/v2/mix/order/batch-place-order")])
def test_bitget_batches_reach_its_host(proxy, creds, futures, path):
    adv = rr.AdvancedOrders.connect("bitget", creds, futures=futures)
    with pytest.raises(ValueError) as e:
        adv.place_batch([R.limit_buy("BTC/USDT", 1, 5), R.limit_sell("BTC/USDT", 1, 6)])
    assert str(e.value) == network(f"https://api.bitget.com{path}")
    with pytest.raises(ValueError) as e:
        adv.cancel_batch("BTC/USDT", ["1", "2"])
    cancel = "/api/v2/mix/order/batch-cancel-orders" if futures else "/api/v2/spot/trade/batch-cancel-order"
    assert str(e.value) == network(f"https://api.bitget.com{cancel}")
    with pytest.raises(ValueError) as e:
        adv.amend_order("BTC/USDT", "1", new_price=5)
    assert str(e.value) == ("exchange error (code unsupported): Bitget has no in-place amend; "
                            "cancel and re-place the order")
    assert proxy.targets == ["CONNECT api.bitget.com:443 HTTP/1.1"] * 2


def test_bitget_signs_nothing_without_a_passphrase(proxy):
    ex = rr.Exchange.connect("bitget", rr.Credentials("key", "secret"))
    with pytest.raises(ValueError) as e:
        ex.balances()
    assert str(e.value) == "invalid credentials: Bitget requires a passphrase"
    ud = rr.UserData.connect("bitget", rr.Credentials("key", "secret"))
    with pytest.raises(ValueError) as e:
        ud.subscribe_user_data()
    assert str(e.value) == "invalid credentials: Bitget requires a passphrase"
    assert proxy.targets == []


def test_upbit_unknown_interval_sends_nothing(proxy, creds):
    ex = rr.Exchange.connect("upbit", creds)
    with pytest.raises(ValueError) as e:
        ex.klines("BTC/KRW", "2h", 10)
    assert str(e.value) == 'exchange error (code unsupported): Upbit: unsupported interval "2h"'
    assert proxy.targets == []


# Each REST method, the URL its failure names (without the query) and how often
# the throttle sends it: a GET that fails on the network four times, others once.
UP_CALLS = [
    (lambda ex: ex.ticker("BTC/KRW"), "/v1/ticker", 4),
    (lambda ex: ex.klines("BTC/KRW", "1d", 10), "/v1/candles/days", 4),
    (lambda ex: ex.order_book("BTC/KRW", 5), "/v1/orderbook", 4),
    (lambda ex: ex.place_order(R.limit_buy("BTC/KRW", 1, 5)), "/v1/orders", 1),
    (lambda ex: ex.place_order(R.market_sell("BTC/KRW", 1)), "/v1/orders", 1),
    (lambda ex: ex.cancel_order("BTC/KRW", "u-1"), "/v1/order", 1),
    (lambda ex: ex.query_order("BTC/KRW", "u-1"), "/v1/order", 4),
    (lambda ex: ex.open_orders(), "/v1/orders/open", 4),
    (lambda ex: ex.open_orders("BTC/KRW"), "/v1/orders/open", 4),
    (lambda ex: ex.balances(), "/v1/accounts", 4),
]


@pytest.mark.parametrize("call,path,tries", UP_CALLS)
def test_upbit_methods_reach_upbits_host(proxy, creds, call, path, tries):
    ex = rr.Exchange.connect("upbit", creds)
    with pytest.raises(ValueError) as e:
        call(ex)
    assert str(e.value) == network(f"https://api.upbit.com{path}")
    assert proxy.targets == ["CONNECT api.upbit.com:443 HTTP/1.1"] * tries


# ---- KuCoin ------------------------------------------------------------------------


@pytest.mark.parametrize("futures,make,text", [
    (False, lambda: R.market_buy("BTC/USDT", 1).reduce_only(), KC_REDUCE_ONLY_SPOT),
    # The spot reduce-only refusal comes before the validation.
    (False, lambda: R.market_sell("BTC/USDT", 0).reduce_only(), KC_REDUCE_ONLY_SPOT),
    (False, lambda: R.market_buy("BTC/USDT", 1).post_only(), KC_POST_ONLY_MARKET),
    (False, lambda: R.limit_buy("BTC/USDT", 1, 0), ZERO_PRICE),
    (True, lambda: R.limit_buy("BTC/USDT", 1, 5).with_time_in_force("FOK"), KC_FUTURES_FOK),
    # Futures count whole contracts.
    (True, lambda: R.limit_buy("BTC/USDT", 1.5, 5), "invalid order: quantity must be a whole number of contracts"),
])
def test_kucoin_refused_orders_send_nothing(proxy, creds, futures, make, text):
    ex = rr.Exchange.connect("kucoin", creds, market="usdm_futures" if futures else "spot")
    with pytest.raises(ValueError) as e:
        ex.place_order(make())
    assert str(e.value) == text
    assert proxy.targets == []


def test_kucoin_has_no_websocket_order_entry(proxy, creds):
    ws = rr.WsExecution.connect("kucoin", creds, futures=True)
    before = native_threads()
    with pytest.raises(ValueError) as e:
        ws.place_order_ws(R.limit_buy("BTC/USDT", 1, 5))
    assert str(e.value) == ("exchange error (code unsupported): KuCoin has no WebSocket order-entry API; place orders "
                            "over REST (POST /api/v1/orders)")
    with pytest.raises(ValueError) as e:
        ws.cancel_order_ws("BTC/USDT", "1")
    assert str(e.value) == ("exchange error (code unsupported): KuCoin has no WebSocket order-entry API; cancel "
                            "orders over REST (DELETE /api/v1/orders/{orderId})")
    assert native_threads() == before
    assert proxy.targets == []


KC_CALLS = [
    # market, call, path, how often the throttle sends it
    ("spot", lambda c: c["ex"].ticker("BTC/USDT"), "/api/v1/market/stats", 4),
    ("spot", lambda c: c["ex"].klines("BTC/USDT", "1h", 10), "/api/v1/market/candles", 4),
    ("spot", lambda c: c["ex"].order_book("BTC/USDT", 20), "/api/v1/market/orderbook/level2_20", 4),
    ("spot", lambda c: c["ex"].place_order(R.limit_buy("BTC/USDT", 1, 5)), "/api/v1/hf/orders", 1),
    ("spot", lambda c: c["ex"].place_order(R.limit_buy("BTC/USDT", 1, 5).with_stop_price(4)), "/api/v1/stop-order", 1),
    ("spot", lambda c: c["ex"].cancel_order("BTC/USDT", "o/1"), "/api/v1/hf/orders/o%2F1", 1),
    ("spot", lambda c: c["ex"].query_order("BTC/USDT", "o1"), "/api/v1/hf/orders/o1", 4),
    ("spot", lambda c: c["ex"].open_orders(), "/api/v1/hf/orders/active/symbols", 4),
    ("spot", lambda c: c["ex"].open_orders("BTC/USDT"), "/api/v1/hf/orders/active", 4),
    ("spot", lambda c: c["ex"].balances(), "/api/v1/accounts", 4),
    ("spot", lambda c: c["adv"].place_batch([R.limit_buy("BTC/USDT", 1, 5)]), "/api/v1/hf/orders/multi", 1),
    # Every id is tried, whatever became of the one before; the first failure is the answer.
    ("spot", lambda c: c["adv"].cancel_batch("BTC/USDT", ["a", "b"]), "/api/v1/hf/orders/a", 2),
    ("spot", lambda c: c["adv"].place_oco("BTC/USDT", "sell", 1, 2, 1), "/api/v3/oco/order", 1),
    ("spot", lambda c: c["ex"].subscribe_trades("BTC/USDT"), "/api/v1/bullet-public", 1),
    ("spot", lambda c: c["ud"].subscribe_user_data(), "/api/v1/bullet-private", 1),
    ("usdm_futures", lambda c: c["ex"].ticker("BTC/USDT"), "/api/v1/ticker", 4),
    ("usdm_futures", lambda c: c["ex"].klines("BTC/USDT", "1h", 10), "/api/v1/kline/query", 4),
    ("usdm_futures", lambda c: c["ex"].order_book("BTC/USDT", 20), "/api/v1/level2/depth20", 4),
    ("usdm_futures", lambda c: c["ex"].place_order(R.market_sell("BTC/USDT", 2).with_stop_price(4)),
     "/api/v1/orders", 1),
    ("usdm_futures", lambda c: c["ex"].open_orders("BTC/USDT"), "/api/v1/orders", 4),
    ("usdm_futures", lambda c: c["ex"].balances(), "/api/v1/account-overview", 4),
    ("usdm_futures", lambda c: c["ex"].subscribe_book("BTC/USDT"), "/api/v1/bullet-public", 1),
    ("usdm_futures", lambda c: c["ud"].subscribe_user_data(), "/api/v1/bullet-private", 1),
]


@pytest.mark.parametrize("market,call,path,tries", KC_CALLS)
def test_kucoin_calls_reach_their_markets_host(proxy, creds, market, call, path, tries):
    futures = market == "usdm_futures"
    clients = {"ex": rr.Exchange.connect("kucoin", creds, market=market),
               "adv": rr.AdvancedOrders.connect("kucoin", creds, futures=futures),
               "ud": rr.UserData.connect("kucoin", creds, futures=futures)}
    host = "api-futures.kucoin.com" if futures else "api.kucoin.com"
    with pytest.raises(ValueError) as e:
        call(clients)
    assert str(e.value) == network(f"https://{host}{path}")
    assert proxy.targets == [f"CONNECT {host}:443 HTTP/1.1"] * tries


def test_kucoin_signed_calls_need_a_passphrase_and_send_nothing_without(proxy):
    ex = rr.Exchange.connect("kucoin", rr.Credentials("key", "secret"))
    for call in (lambda: ex.balances(), lambda: ex.place_order(R.limit_buy("BTC/USDT", 1, 5))):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "invalid credentials: KuCoin requires a passphrase"
    assert proxy.targets == []
