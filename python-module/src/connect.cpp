// The live constructors: read the arguments, fill the connect options, copy
// the credentials and hand both to the venue factory. Nothing is sent.
#include "connect.hpp"

#include <memory>
#include <string_view>

#include "convert.hpp"
#include "frame.hpp"
#include "objects.hpp"
#include "venue_factory.hpp"

namespace rrpy {

namespace {

// Every arrival on the real transports is counted: a poll that could find
// nothing new is answered without asking the adapter.
template <class Obj>
PyRef with_quiet_polls(PyRef object) {
  reinterpret_cast<Obj*>(object.get())->polls.enable();
  return object;
}

// The arguments shared by every connect, read in parameter order.
struct ConnectHead {
  std::string_view name;
  HeldArg<CredentialsObject> credentials;  // shared borrow until connect returns
  bool testnet;

  // The factory's own copy; the Python object keeps its values.
  rr::Credentials copy() const { return credentials.obj->record; }
};

ConnectHead read_head(const Bound& a) {
  std::string_view name = read_arg(a, 0, read_text);
  auto credentials = read_arg(a, 1, read_credentials);
  const bool testnet = a.given(2) ? read_arg(a, 2, read_flag) : false;
  return ConnectHead{name, std::move(credentials), testnet};
}

// An omitted text takes its default; an explicit None is a wrong type.
std::string_view text_or(const Bound& a, int i, std::string_view dflt) {
  return a.given(i) ? read_arg(a, i, read_text) : dflt;
}

// The options of the three classes without option texts: fixed modes, the
// market chosen by `futures`.
rr::TransportConfig fixed_mode_config(bool testnet, bool futures) {
  rr::TransportConfig cfg;
  cfg.user_agent.reset();
  cfg.proxy.reset();
  cfg.timeout = std::chrono::milliseconds(10000);
  cfg.recv_window_ms = 5000;
  cfg.testnet = testnet;
  cfg.position_mode = rr::PositionMode::OneWay;
  cfg.margin_mode = rr::MarginMode::Cross;
  cfg.market = futures ? rr::MarketKind::UsdMFutures : rr::MarketKind::Spot;
  return cfg;
}

const MethodDesc kExchangeConnect{
    "Exchange", "connect", {"name", "credentials", "testnet", "market", "margin_mode", "position_mode"}, 6, 2};
const MethodDesc kDerivativesConnect{
    "Derivatives", "connect", {"name", "credentials", "testnet", "margin_mode", "position_mode"}, 5, 2};
const MethodDesc kAdvancedOrdersConnect{
    "AdvancedOrders", "connect", {"name", "credentials", "testnet", "futures"}, 4, 2};
const MethodDesc kUserDataConnect{"UserData", "connect", {"name", "credentials", "testnet", "futures"}, 4, 2};
const MethodDesc kWsExecutionConnect{"WsExecution", "connect", {"name", "credentials", "testnet", "futures"}, 4, 2};

// connect(name, credentials, testnet=False, futures=False) of the three
// classes with fixed modes.
template <class Iface>
PyObject* fixed_mode_connect(const MethodDesc& d, PyObject* args, PyObject* kwargs,
                             rr::Result<std::unique_ptr<Iface>> (*factory)(std::string_view, rr::Credentials,
                                                                           const rr::TransportConfig&),
                             PyRef (*create)(std::unique_ptr<Iface>)) {
  return guarded([&] {
    Bound a = bind(d, args, kwargs);
    ConnectHead head = read_head(a);
    const bool futures = a.given(3) ? read_arg(a, 3, read_flag) : false;
    const rr::TransportConfig cfg = fixed_mode_config(head.testnet, futures);
    auto iface = take(factory(head.name, head.copy(), cfg));
    return with_quiet_polls<ClientObject<Iface>>(create(std::move(iface))).release();
  });
}

}  // namespace

PyObject* exchange_connect(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Bound a = bind(kExchangeConnect, args, kwargs);
    ConnectHead head = read_head(a);
    std::string_view market = text_or(a, 3, "spot");
    std::string_view margin_mode = text_or(a, 4, "cross");
    std::string_view position_mode = text_or(a, 5, "one_way");
    const rr::TransportConfig cfg = parse_connect_options(head.testnet, market, margin_mode, position_mode);
    auto adapter = take(connect_venue(head.name, head.copy(), cfg));
    return with_quiet_polls<ExchangeObject>(create_exchange_object(ExchangeBackend::live(std::move(adapter))))
        .release();
  });
}

PyObject* derivatives_connect(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Bound a = bind(kDerivativesConnect, args, kwargs);
    ConnectHead head = read_head(a);
    std::string_view margin_mode = text_or(a, 3, "cross");
    std::string_view position_mode = text_or(a, 4, "one_way");
    const rr::TransportConfig cfg = parse_connect_options(head.testnet, "usdm_futures", margin_mode, position_mode);
    auto iface = take(connect_derivatives(head.name, head.copy(), cfg));
    return create_derivatives_object(std::move(iface)).release();
  });
}

PyObject* advanced_orders_connect(PyObject*, PyObject* args, PyObject* kwargs) {
  return fixed_mode_connect<rr::AdvancedOrders>(kAdvancedOrdersConnect, args, kwargs, connect_advanced_orders,
                                                create_advanced_orders_object);
}

PyObject* user_data_connect(PyObject*, PyObject* args, PyObject* kwargs) {
  return fixed_mode_connect<rr::UserData>(kUserDataConnect, args, kwargs, connect_user_data, create_user_data_object);
}

PyObject* ws_execution_connect(PyObject*, PyObject* args, PyObject* kwargs) {
  return fixed_mode_connect<rr::WsExecution>(kWsExecutionConnect, args, kwargs, connect_ws_execution,
                                             create_ws_execution_object);
}

}  // namespace rrpy
