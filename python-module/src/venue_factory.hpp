#pragma once
// The venue factory behind every `connect`: the routing check, a fresh
// transport per call, the name table and the boxing of one adapter as the
// interface its Python class wraps. Pure C++; nothing here touches Python.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "rr/fault.hpp"
#include "rr/interfaces.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rrpy {

// The five venue interfaces a Python class can wrap; the order is the
// index into `BoxedAdapter`.
enum class Surface : uint8_t { Exchange, AdvancedOrders, UserData, Derivatives, WsExecution };

using SurfaceSet = uint8_t;
constexpr SurfaceSet surface_bit(Surface s) { return SurfaceSet(1u << unsigned(s)); }
inline constexpr SurfaceSet kAllSurfaces = 0x1f;
inline constexpr SurfaceSet kExchangeOnly = surface_bit(Surface::Exchange);

// Built per connect call and taken apart at once.
struct TransportBundle {
  std::unique_ptr<rr::Transport> transport;    // the throttle over a new HTTP client
  std::unique_ptr<rr::WsConnector> connector;  // stateless until it connects
};

// What a venue's constructor function receives.
struct VenueParts {
  std::unique_ptr<rr::Transport> transport;
  std::unique_ptr<rr::WsConnector> connector;
  const rr::TransportConfig& config;
  rr::Credentials credentials;  // the caller's copy, wiped when dropped
};

// One adapter, owned through the one interface the caller asked for.
using BoxedAdapter = std::variant<std::unique_ptr<rr::Exchange>, std::unique_ptr<rr::AdvancedOrders>,
                                  std::unique_ptr<rr::UserData>, std::unique_ptr<rr::Derivatives>,
                                  std::unique_ptr<rr::WsExecution>>;

struct VenueEntry {
  std::string_view name;  // the accepted name, lower case
  SurfaceSet surfaces;
  BoxedAdapter (*build)(VenueParts&& parts, Surface surface);
};

namespace detail {

template <Surface S>
using SurfaceIface = typename std::variant_alternative_t<size_t(S), BoxedAdapter>::element_type;

template <Surface S, class Adapter>
constexpr bool offers() {
  return std::is_base_of_v<SurfaceIface<S>, Adapter>;
}

template <SurfaceSet Surfaces, class Adapter>
constexpr bool implements_all() {
  return (!(Surfaces & surface_bit(Surface::Exchange)) || offers<Surface::Exchange, Adapter>()) &&
         (!(Surfaces & surface_bit(Surface::AdvancedOrders)) || offers<Surface::AdvancedOrders, Adapter>()) &&
         (!(Surfaces & surface_bit(Surface::UserData)) || offers<Surface::UserData, Adapter>()) &&
         (!(Surfaces & surface_bit(Surface::Derivatives)) || offers<Surface::Derivatives, Adapter>()) &&
         (!(Surfaces & surface_bit(Surface::WsExecution)) || offers<Surface::WsExecution, Adapter>());
}

template <Surface S, class Adapter>
bool box_if_offered(std::unique_ptr<Adapter>& adapter, BoxedAdapter& out) {
  if constexpr (offers<S, Adapter>()) {
    out.template emplace<size_t(S)>(std::move(adapter));
    return true;
  } else {
    return false;
  }
}

template <class T>
struct AdapterOf {
  using type = T;
  static std::unique_ptr<T> own(T&& a) { return std::make_unique<T>(std::move(a)); }
};
template <class T>
struct AdapterOf<std::unique_ptr<T>> {
  using type = T;
  static std::unique_ptr<T> own(std::unique_ptr<T>&& a) { return std::move(a); }
};

template <SurfaceSet Surfaces, class Make>
BoxedAdapter build_venue(VenueParts&& parts, Surface surface) {
  using Made = std::decay_t<std::invoke_result_t<Make, VenueParts&&>>;
  using Adapter = typename AdapterOf<Made>::type;
  static_assert(implements_all<Surfaces, Adapter>(), "the adapter lacks an interface its table entry offers");
  std::unique_ptr<Adapter> adapter = AdapterOf<Made>::own(Make{}(std::move(parts)));
  if (!adapter) throw rr::Fault("venue constructor returned no adapter");
  BoxedAdapter out;
  bool boxed = false;
  switch (surface) {
    case Surface::Exchange: boxed = box_if_offered<Surface::Exchange>(adapter, out); break;
    case Surface::AdvancedOrders: boxed = box_if_offered<Surface::AdvancedOrders>(adapter, out); break;
    case Surface::UserData: boxed = box_if_offered<Surface::UserData>(adapter, out); break;
    case Surface::Derivatives: boxed = box_if_offered<Surface::Derivatives>(adapter, out); break;
    case Surface::WsExecution: boxed = box_if_offered<Surface::WsExecution>(adapter, out); break;
  }
  if (!boxed) throw rr::Fault("venue adapter asked for an interface it does not implement");
  return out;
}

}  // namespace detail

// One table entry. `make` is a lambda without captures taking `VenueParts`
// (by value) and returning the adapter, by value or as a unique_ptr, with
// its connector installed:
//
//   venue<kAllSurfaces>("binance", [](VenueParts p) {
//     return rr::Binance::from_config(std::move(p.transport), p.config, std::move(p.credentials))
//         .with_ws_connector(std::move(p.connector));
//   }),
template <SurfaceSet Surfaces, class Make>
VenueEntry venue(std::string_view name, Make) {
  static_assert(std::is_empty_v<Make> && std::is_default_constructible_v<Make>,
                "a venue's constructor function must not capture");
  return VenueEntry{name, Surfaces, &detail::build_venue<Surfaces, Make>};
}

// Adds (or replaces, by name) an entry beside the built-in table; the
// test-hook module registers its stand-in venues here. Call with the
// interpreter lock held.
void register_venue(const VenueEntry& entry);

// ASCII A-Z to a-z; every other byte kept, nothing trimmed.
std::string ascii_lower(std::string_view text);

// The connect-time routing check on the lower-cased name.
rr::Status check_market(std::string_view lower_name, rr::MarketKind market);

// A new HTTP client behind the throttle, plus a WebSocket connector.
rr::Result<TransportBundle> build_transport(const rr::TransportConfig& config);

// The factory proper: the name as the caller gave it, the credential copy
// (wiped on every path that does not hand it to an adapter) and the options.
rr::Result<BoxedAdapter> connect_surface(std::string_view name, rr::Credentials credentials,
                                         const rr::TransportConfig& config, Surface surface);

rr::Result<std::unique_ptr<rr::Exchange>> connect_venue(std::string_view name, rr::Credentials credentials,
                                                        const rr::TransportConfig& config);
rr::Result<std::unique_ptr<rr::AdvancedOrders>> connect_advanced_orders(std::string_view name,
                                                                        rr::Credentials credentials,
                                                                        const rr::TransportConfig& config);
rr::Result<std::unique_ptr<rr::UserData>> connect_user_data(std::string_view name, rr::Credentials credentials,
                                                            const rr::TransportConfig& config);
rr::Result<std::unique_ptr<rr::Derivatives>> connect_derivatives(std::string_view name,
                                                                 rr::Credentials credentials,
                                                                 const rr::TransportConfig& config);
rr::Result<std::unique_ptr<rr::WsExecution>> connect_ws_execution(std::string_view name,
                                                                  rr::Credentials credentials,
                                                                  const rr::TransportConfig& config);

}  // namespace rrpy
