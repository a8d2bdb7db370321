// The live sub-client classes: Derivatives, AdvancedOrders, UserData and
// WsExecution. Their objects come from the venue factory's connect methods.
#include <string>
#include <vector>

#include "connect.hpp"
#include "convert.hpp"
#include "docs.hpp"
#include "methods.hpp"
#include "objects.hpp"
#include "results.hpp"

namespace rrpy {

namespace {

constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

// Every payload here is a live venue adapter: the interpreter lock is given
// up while it works.
template <class F>
auto live(F&& f) {
  return run_native(true, std::forward<F>(f));
}

// ---- Derivatives ---------------------------------------------------------------

const MethodDesc kPositions{"Derivatives", "positions", {"market"}, 1, 0};
const MethodDesc kSetLeverage{"Derivatives", "set_leverage", {"market", "leverage"}, 2, 2};
const MethodDesc kSetMarginMode{"Derivatives", "set_margin_mode", {"market", "mode"}, 2, 2};
const MethodDesc kClosePosition{"Derivatives", "close_position", {"market"}, 1, 1};

template <class Body>
PyObject* derivatives_method(PyObject* self, const MethodDesc& d, PyObject* args, PyObject* kwargs, Body&& body) {
  return client_method<DerivativesObject>(self, d, args, kwargs, kDerivativesPath, std::forward<Body>(body));
}

PyObject* positions(PyObject* self, PyObject* args, PyObject* kwargs) {
  return derivatives_method(self, kPositions, args, kwargs, [](const Bound& a, DerivativesObject& o) {
    std::optional<std::string_view> market;
    if (a.present(0)) market = read_arg(a, 0, read_text);
    std::optional<rr::Symbol> symbol;
    if (market) symbol = parse_market_symbol(*market);
    return positions_to_list(take(live([&] { return o.iface->positions(symbol); }))).release();
  });
}

PyObject* set_leverage(PyObject* self, PyObject* args, PyObject* kwargs) {
  return derivatives_method(self, kSetLeverage, args, kwargs, [](const Bound& a, DerivativesObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    const uint32_t leverage = read_arg(a, 1, read_u32);
    const rr::Symbol symbol = parse_market_symbol(market);
    take(live([&] { return o.iface->set_leverage(symbol, leverage); }));
    return none();
  });
}

PyObject* set_margin_mode(PyObject* self, PyObject* args, PyObject* kwargs) {
  return derivatives_method(self, kSetMarginMode, args, kwargs, [](const Bound& a, DerivativesObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    std::string_view mode_text = read_arg(a, 1, read_text);
    const rr::Symbol symbol = parse_market_symbol(market);
    const rr::MarginMode mode = parse_margin_mode(mode_text);
    take(live([&] { return o.iface->set_margin_mode(symbol, mode); }));
    return none();
  });
}

PyObject* close_position(PyObject* self, PyObject* args, PyObject* kwargs) {
  return derivatives_method(self, kClosePosition, args, kwargs, [](const Bound& a, DerivativesObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    const rr::Symbol symbol = parse_market_symbol(market);
    return order_to_dict(take(live([&] { return o.iface->close_position(symbol); }))).release();
  });
}

PyMethodDef kDerivativesMethods[] = {
    {"connect", kw_method(derivatives_connect), kArgs | METH_STATIC, kDerivatives_connect_Doc},
    {"positions", kw_method(positions), kArgs, kDerivatives_positions_Doc},
    {"set_leverage", kw_method(set_leverage), kArgs, kDerivatives_set_leverage_Doc},
    {"set_margin_mode", kw_method(set_margin_mode), kArgs, kDerivatives_set_margin_mode_Doc},
    {"close_position", kw_method(close_position), kArgs, kDerivatives_close_position_Doc},
    {nullptr, nullptr, 0, nullptr},
};

// ---- AdvancedOrders --------------------------------------------------------------

const MethodDesc kAmendOrder{
    "AdvancedOrders", "amend_order", {"market", "order_id", "new_price", "new_quantity"}, 4, 2};
const MethodDesc kPlaceBatch{"AdvancedOrders", "place_batch", {"requests"}, 1, 1};
const MethodDesc kCancelBatch{"AdvancedOrders", "cancel_batch", {"market", "order_ids"}, 2, 2};
const MethodDesc kPlaceOco{
    "AdvancedOrders", "place_oco", {"market", "side", "quantity", "price", "stop_price", "stop_limit_price"}, 6, 5};

template <class Body>
PyObject* advanced_method(PyObject* self, const MethodDesc& d, PyObject* args, PyObject* kwargs, Body&& body) {
  return client_method<AdvancedOrdersObject>(self, d, args, kwargs, kAdvancedOrdersPath, std::forward<Body>(body));
}

PyObject* amend_order(PyObject* self, PyObject* args, PyObject* kwargs) {
  return advanced_method(self, kAmendOrder, args, kwargs, [](const Bound& a, AdvancedOrdersObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    std::string_view id = read_arg(a, 1, read_text);
    std::optional<double> new_price, new_quantity;
    if (a.present(2)) new_price = read_arg(a, 2, read_float);
    if (a.present(3)) new_quantity = read_arg(a, 3, read_float);
    std::optional<rr::Decimal> price, quantity;
    if (new_price) price = float_to_decimal(*new_price);
    if (new_quantity) quantity = float_to_decimal(*new_quantity);
    const rr::Symbol symbol = parse_market_symbol(market);
    return order_to_dict(take(live([&] { return o.iface->amend_order(symbol, id, price, quantity); }))).release();
  });
}

// One element of `requests`: a reference to the object and its shared borrow,
// both held until the call ends.
struct HeldRequest {
  PyRef ref;
  HeldArg<OrderRequestObject> held;
};

std::vector<HeldRequest> read_requests(PyObject* v) {
  std::vector<HeldRequest> out;
  read_sequence(v, [&](PyObject* e) {
    auto held = read_order_request(e);
    out.push_back(HeldRequest{PyRef::borrow(e), std::move(held)});
  });
  return out;
}

PyObject* place_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  return advanced_method(self, kPlaceBatch, args, kwargs, [](const Bound& a, AdvancedOrdersObject& o) {
    std::vector<HeldRequest> held = read_arg(a, 0, read_requests);
    std::vector<rr::OrderRequest> batch;
    batch.reserve(held.size());
    for (const HeldRequest& h : held) batch.push_back(h.held.obj->record);
    return batch_to_list(take(live([&] { return o.iface->place_batch(batch); }))).release();
  });
}

PyObject* cancel_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  return advanced_method(self, kCancelBatch, args, kwargs, [](const Bound& a, AdvancedOrdersObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    std::vector<std::string> ids = read_arg(a, 1, read_text_seq);
    const rr::Symbol symbol = parse_market_symbol(market);
    take(live([&] { return o.iface->cancel_batch(symbol, ids); }));
    return none();
  });
}

PyObject* place_oco(PyObject* self, PyObject* args, PyObject* kwargs) {
  return advanced_method(self, kPlaceOco, args, kwargs, [](const Bound& a, AdvancedOrdersObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    std::string_view side = read_arg(a, 1, read_text);
    rr::OcoRequest r;
    r.quantity = read_arg(a, 2, extract_decimal);
    r.price = read_arg(a, 3, extract_decimal);
    r.stop_price = read_arg(a, 4, extract_decimal);
    if (a.present(5)) r.stop_limit_price = read_arg(a, 5, extract_decimal);
    r.symbol = parse_market_symbol(market);
    r.side = parse_side(side);
    return orders_to_list(take(live([&] { return o.iface->place_oco(r); }))).release();
  });
}

PyMethodDef kAdvancedOrdersMethods[] = {
    {"connect", kw_method(advanced_orders_connect), kArgs | METH_STATIC, kAdvancedOrders_connect_Doc},
    {"amend_order", kw_method(amend_order), kArgs, kAdvancedOrders_amend_order_Doc},
    {"place_batch", kw_method(place_batch), kArgs, kAdvancedOrders_place_batch_Doc},
    {"cancel_batch", kw_method(cancel_batch), kArgs, kAdvancedOrders_cancel_batch_Doc},
    {"place_oco", kw_method(place_oco), kArgs, kAdvancedOrders_place_oco_Doc},
    {nullptr, nullptr, 0, nullptr},
};

// ---- UserData ------------------------------------------------------------------

template <class Body>
PyObject* user_data_method(PyObject* self, Body&& body) {
  return client_method_noargs<UserDataObject>(self, kUserDataPath, std::forward<Body>(body));
}

PyObject* subscribe_user_data(PyObject* self, PyObject*) {
  return user_data_method(self, [](UserDataObject& o) {
    take(live([&] { return o.iface->subscribe_user_data(); }));
    return none();
  });
}

PyObject* keepalive_user_data(PyObject* self, PyObject*) {
  return user_data_method(self, [](UserDataObject& o) {
    take(live([&] { return o.iface->keepalive_user_data(); }));
    return none();
  });
}

PyObject* user_data_poll_events(PyObject* self, PyObject*) {
  return client_poll<UserDataObject>(self, kUserDataPath, [](UserDataObject& o) {
    live([&] {
      if (o.backlog.has_room()) o.backlog.keep(o.iface->poll_events());
      return 0;
    });
  });
}

PyMethodDef kUserDataMethods[] = {
    {"connect", kw_method(user_data_connect), kArgs | METH_STATIC, kUserData_connect_Doc},
    {"subscribe_user_data", subscribe_user_data, METH_NOARGS, kUserData_subscribe_user_data_Doc},
    {"keepalive_user_data", keepalive_user_data, METH_NOARGS, kUserData_keepalive_user_data_Doc},
    {"poll_events", user_data_poll_events, METH_NOARGS, kUserData_poll_events_Doc},
    {nullptr, nullptr, 0, nullptr},
};

// ---- WsExecution -----------------------------------------------------------------

const MethodDesc kPlaceOrderWs{"WsExecution", "place_order_ws", {"request"}, 1, 1};
const MethodDesc kCancelOrderWs{"WsExecution", "cancel_order_ws", {"market", "order_id"}, 2, 2};

PyObject* place_order_ws(PyObject* self, PyObject* args, PyObject* kwargs) {
  return client_method<WsExecutionObject>(
      self, kPlaceOrderWs, args, kwargs, kWsExecutionPath, [](const Bound& a, WsExecutionObject& o) {
        auto request = read_arg(a, 0, read_order_request);
        const rr::OrderRequest& r = request.obj->record;
        return order_to_dict(take(live([&] { return o.iface->place_order_ws(r); }))).release();
      });
}

PyObject* cancel_order_ws(PyObject* self, PyObject* args, PyObject* kwargs) {
  return client_method<WsExecutionObject>(self, kCancelOrderWs, args, kwargs, kWsExecutionPath,
                                          [](const Bound& a, WsExecutionObject& o) {
                                            std::string_view market = read_arg(a, 0, read_text);
                                            std::string_view id = read_arg(a, 1, read_text);
                                            const rr::Symbol symbol = parse_market_symbol(market);
                                            take(live([&] { return o.iface->cancel_order_ws(symbol, id); }));
                                            return none();
                                          });
}

PyMethodDef kWsExecutionMethods[] = {
    {"connect", kw_method(ws_execution_connect), kArgs | METH_STATIC, kWsExecution_connect_Doc},
    {"place_order_ws", kw_method(place_order_ws), kArgs, kWsExecution_place_order_ws_Doc},
    {"cancel_order_ws", kw_method(cancel_order_ws), kArgs, kWsExecution_cancel_order_ws_Doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* derivatives_methods() { return kDerivativesMethods; }
PyMethodDef* advanced_orders_methods() { return kAdvancedOrdersMethods; }
PyMethodDef* user_data_methods() { return kUserDataMethods; }
PyMethodDef* ws_execution_methods() { return kWsExecutionMethods; }

}  // namespace rrpy
