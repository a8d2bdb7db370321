"""The venue registry as the factory reads it: for every accepted name, which
markets connect lets through, which classes can wrap the venue, whether it has
a test environment, and whether its adapter is built. A venue that lands flips
`built` in its row; a new venue adds a row."""
import pytest

import _ririru_revoroze as rr

ALL = ["Exchange", "AdvancedOrders", "UserData", "Derivatives", "WsExecution"]
SPOT_ONLY = ["Spot"]
SPOT_USDM = ["Spot", "UsdMFutures"]
WITH_COINM = ["Spot", "UsdMFutures", "CoinMFutures"]
KINDS = ["Spot", "UsdMFutures", "CoinMFutures", "Margin"]

# name, id, label, surfaces, routed, connect markets, testnet, built
REGISTRY = [
    ("binance", "binance", "Binance", ALL, SPOT_USDM, SPOT_USDM, True, True),
    ("bybit", "bybit", "Bybit", ALL, SPOT_USDM, WITH_COINM, True, True),
    ("okx", "okx", "OKX", ALL, SPOT_USDM, WITH_COINM, True, True),
    ("kraken", "kraken", "Kraken", ALL, SPOT_USDM, SPOT_USDM, False, False),
    ("gateio", "gate", "Gate", ALL, SPOT_USDM, SPOT_USDM, False, False),
    ("kucoin", "kucoin", "KuCoin", ALL, SPOT_USDM, SPOT_USDM, False, True),
    ("bitget", "bitget", "Bitget", ALL, SPOT_USDM, SPOT_USDM, False, True),
    ("htx", "htx", "HTX", ALL, SPOT_USDM, SPOT_USDM, False, True),
    ("coinbase", "coinbase", "Coinbase", ["Exchange"], SPOT_ONLY, SPOT_ONLY, False, False),
    ("upbit", "upbit", "Upbit", ["Exchange"], SPOT_ONLY, SPOT_ONLY, False, True),
]
FIELDS = ("name", "id", "label", "surfaces", "routed", "connect_markets", "testnet", "built")

ROUTING = ("exchange error (code unsupported): {}: {} is not routed by this client; it would fall through to a "
           "different market's endpoints and trade the wrong instrument")
SENTENCES = {
    "AdvancedOrders": "unsupported exchange: {} has no advanced-order surface",
    "UserData": "unsupported exchange: {} has no private user-data stream",
    "Derivatives": "unsupported exchange: {} is spot-only (no derivatives market)",
    "WsExecution": "unsupported exchange: {} has no WebSocket order API",
}
NO_TESTNET = "exchange error (code unsupported): {}: no test environment; connect without testnet"


def connect(mod, cls, typed, futures, testnet):
    """One connect of `cls`, as Python callers write it; the market it asks for."""
    creds = mod.Credentials("key", "secret")
    if cls == "Exchange":
        market = "usdm_futures" if futures else "spot"
        return (lambda: mod.Exchange.connect(typed, creds, testnet, market)), futures
    if cls == "Derivatives":
        return (lambda: mod.Derivatives.connect(typed, creds, testnet)), True
    return (lambda: getattr(mod, cls).connect(typed, creds, testnet, futures)), futures


def expected(row, cls, typed, futures, testnet):
    """The refusal text, or the venue id for Exchange (the class name for the others)."""
    name, venue_id, _, surfaces, _, connect_markets, has_testnet, built = row
    kind = "UsdMFutures" if futures else "Spot"
    if kind not in connect_markets:
        return ROUTING.format(name, kind)
    if cls not in surfaces:
        return SENTENCES[cls].format(typed)
    if not built:
        return f"unsupported exchange: {name}"
    if testnet and not has_testnet:
        return NO_TESTNET.format(name)
    return venue_id if cls == "Exchange" else cls


def outcome(call):
    try:
        client = call()
    except ValueError as e:
        return str(e)
    return client.name() if hasattr(client, "name") else type(client).__name__


def test_the_registry_holds_exactly_these_venues(hooks):
    assert hooks.venues() == [dict(zip(FIELDS, row)) for row in REGISTRY]


@pytest.mark.parametrize("row", REGISTRY, ids=[r[0] for r in REGISTRY])
def test_the_factory_follows_the_registry(row):
    typed = row[0].upper()  # names fold to lower case; surface sentences keep them as typed
    for cls in ALL:
        for futures in (False, True):
            for testnet in (False, True):
                call, asks_futures = connect(rr, cls, typed, futures, testnet)
                assert outcome(call) == expected(row, cls, typed, asks_futures, testnet), (cls, futures, testnet)


@pytest.mark.parametrize("row", REGISTRY, ids=[r[0] for r in REGISTRY])
def test_the_connect_routing_check_follows_the_registry(hooks, row):
    for kind, kind_name in enumerate(KINDS):
        got = hooks.check_market(row[0], kind)
        assert got == (None if kind_name in row[5] else ROUTING.format(row[0], kind_name))
    # The adapter's own check is never wider than what connect lets through.
    assert set(row[4]) <= set(row[5])


def test_a_venue_without_a_test_environment_refuses_testnet_on_every_class(hooks):
    for cls in ALL:
        for futures in (False, True):
            call, _ = connect(hooks, cls, "StandIn-NoTestnet", futures, True)
            assert outcome(call) == NO_TESTNET.format("standin-notestnet")
            call, _ = connect(hooks, cls, "standin-notestnet", futures, False)
            assert outcome(call) == ("standin" if cls == "Exchange" else cls)
