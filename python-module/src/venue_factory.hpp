#pragma once
// The venue factory behind every `connect`: the routing check, a fresh
// transport per call, and the venue registry's entry built and boxed as the
// interface its Python class wraps. Pure C++; nothing here touches Python.
#include <memory>
#include <string>
#include <string_view>

#include "rr/interfaces.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"
#include "rr/venues.hpp"

namespace rrpy {

using rr::Surface;

// Built per connect call and taken apart at once.
struct TransportBundle {
  std::unique_ptr<rr::Transport> transport;    // the throttle over a new HTTP client
  std::unique_ptr<rr::WsConnector> connector;  // stateless until it connects
};

// ASCII A-Z to a-z; every other byte kept, nothing trimmed.
std::string ascii_lower(std::string_view text);

// The connect-time routing check on the lower-cased name: the registry's
// connect markets, or spot and USD-margined futures for a name outside it.
rr::Status check_market(std::string_view lower_name, rr::MarketKind market);

// A new HTTP client behind the throttle, plus a WebSocket connector.
rr::Result<TransportBundle> build_transport(const rr::TransportConfig& config);

// The factory proper: the name as the caller gave it, the credential copy
// (wiped on every path that does not hand it to an adapter) and the options.
rr::Result<rr::BoxedAdapter> connect_surface(std::string_view name, rr::Credentials credentials,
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
