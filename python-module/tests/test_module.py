import importlib
import importlib.util
import sys

import pytest

import _ririru_revoroze as rr

CLASSES = ["Credentials", "OrderRequest", "Exchange", "Derivatives", "AdvancedOrders", "UserData", "WsExecution"]


def test_all_and_version():
    assert rr.__all__ == ["__version__"] + CLASSES
    assert rr.__version__ == "0.2.0"
    assert rr.__doc__ == "The `_ririru_revoroze` extension module."
    assert not hasattr(rr, "FaultException")


@pytest.mark.parametrize("name", CLASSES)
def test_class_identity(name):
    cls = getattr(rr, name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert repr(cls) == f"<class 'builtins.{name}'>"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("name", CLASSES[1:])
def test_direct_instantiation_refused(name):
    with pytest.raises(TypeError) as e:
        getattr(rr, name)()
    assert str(e.value) == f"cannot create 'builtins.{name}' instances"


def test_credentials_class_signature_and_no_attributes():
    assert rr.Credentials.__text_signature__ == "(api_key, api_secret, passphrase=None, private_key=None)"
    assert rr.Credentials.__doc__ == "API credentials for a venue."
    c = rr.Credentials("k", "s")
    with pytest.raises(AttributeError):
        c.extra = 1
    with pytest.raises(AttributeError):
        rr.Exchange.paper({}).extra = 1


def test_docstrings_and_signatures():
    assert rr.OrderRequest.__doc__ == "An order request, built with the market/limit constructors."
    assert rr.Exchange.__doc__.startswith("A unified exchange client over the synchronous, pull-based API.\n\n")
    assert "Kraken; on Bitget,\nKuCoin and HTX the methods raise (no WebSocket order-entry API — use REST)." in (
        rr.WsExecution.__doc__
    )
    assert rr.OrderRequest.market_buy.__text_signature__ == "(market, quantity)"
    assert rr.OrderRequest.market_buy.__doc__ is None
    assert rr.OrderRequest.with_stp.__text_signature__ == "($self, stp)"
    assert rr.Exchange.replay_trades.__text_signature__ == (
        "(market, tape, balances, maker_bps=0.0, taker_bps=0.0, slippage_bps=0.0)"
    )
    assert rr.Exchange.open_orders.__doc__ == "Open orders, optionally filtered to one `market`; each as a dict."
    assert rr.AdvancedOrders.place_oco.__text_signature__ == (
        "($self, market, side, quantity, price, stop_price, stop_limit_price=None)"
    )
    assert rr.UserData.keepalive_user_data.__text_signature__ == "($self)"
    assert rr.Exchange.connect.__text_signature__ == (
        '(name, credentials, testnet=False, market="spot", margin_mode="cross", position_mode="one_way")'
    )
    assert rr.Derivatives.connect.__text_signature__ == (
        '(name, credentials, testnet=False, margin_mode="cross", position_mode="one_way")'
    )
    for cls in (rr.AdvancedOrders, rr.UserData, rr.WsExecution):
        assert cls.connect.__text_signature__ == "(name, credentials, testnet=False, futures=False)"
    assert rr.UserData.connect.__doc__ == (
        "Connect a user-data client for `name`. `futures` selects the USDⓈ-M\n"
        "futures market. Raises for a venue without a private user-data stream."
    )


def test_method_order_in_class_dict():
    names = [k for k in vars(rr.Exchange) if not k.startswith("__")]
    assert names == ["paper", "replay_trades", "connect", "name", "set_price", "place_order", "cancel_order", "ticker",
                     "balances", "subscribe_trades", "subscribe_book", "subscribe_ticker", "klines",
                     "order_book", "query_order", "open_orders", "poll_events"]
    assert [k for k in vars(rr.OrderRequest) if not k.startswith("__")] == [
        "market_buy", "market_sell", "limit_buy", "limit_sell", "with_stop_price", "with_time_in_force",
        "with_client_order_id", "reduce_only", "post_only", "with_stp"]
    for cls in (rr.Derivatives, rr.AdvancedOrders, rr.UserData, rr.WsExecution):
        assert next(k for k in vars(cls) if not k.startswith("__")) == "connect"


def test_reimport_reuses_class_objects():
    exchange = rr.Exchange
    del sys.modules["_ririru_revoroze"]
    try:
        again = importlib.import_module("_ririru_revoroze")
        assert again is not rr
        assert again.Exchange is exchange
        assert again.__all__ == rr.__all__
    finally:
        sys.modules["_ririru_revoroze"] = rr


def _fresh_module():
    spec = importlib.util.find_spec("_ririru_revoroze")
    return spec, importlib.util.module_from_spec(spec)


def test_execution_appends_to_an_existing_all_list():
    spec, mod = _fresh_module()
    mod.__all__ = ["mine"]
    spec.loader.exec_module(mod)
    assert mod.__all__ == ["mine", "__version__"] + CLASSES
    assert mod.Exchange is rr.Exchange


def test_execution_refuses_an_all_that_is_not_a_list():
    spec, mod = _fresh_module()
    mod.__all__ = ("mine",)
    with pytest.raises(TypeError):
        spec.loader.exec_module(mod)
    assert not hasattr(mod, "__version__")


def test_class_dict_failure_names_the_class(hooks):
    # build_class(name, fail_at) builds a fresh class object whose dictionary
    # refuses its entry number fail_at with MemoryError.
    for name, last in [("OrderRequest", 9), ("Exchange", 16), ("WsExecution", 2)]:
        for fail_at in (0, last):
            with pytest.raises(RuntimeError) as e:
                hooks.build_class(name, fail_at)
            assert str(e.value) == f"An error occurred while initializing `{name}.__dict__`"
            assert type(e.value.__cause__) is MemoryError
        fresh = hooks.build_class(name, last + 1)
        assert fresh is not getattr(hooks, name)
        methods = [k for k in vars(getattr(hooks, name)) if not k.startswith("__")]
        assert [k for k in vars(fresh) if not k.startswith("__")] == methods
    assert hooks.build_class("Credentials", 0)("k", "s")
    with pytest.raises(ValueError):
        hooks.build_class("Nothing", 0)
