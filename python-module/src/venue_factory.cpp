#include "venue_factory.hpp"

#include <utility>

#include "rr/redaction.hpp"
#include "rr/throttle.hpp"
#include "rr/toolkit.hpp"
#include "rr/transports/http_client.hpp"
#include "rr/transports/ws_client.hpp"

namespace rrpy {

namespace {

using rr::BoxedAdapter;

rr::ExchangeError surface_refusal(std::string_view name_as_given, Surface surface) {
  std::string text(name_as_given);
  switch (surface) {
    case Surface::AdvancedOrders: text += " has no advanced-order surface"; break;
    case Surface::UserData: text += " has no private user-data stream"; break;
    case Surface::Derivatives: text += " is spot-only (no derivatives market)"; break;
    case Surface::WsExecution: text += " has no WebSocket order API"; break;
    case Surface::Exchange: return rr::ExchangeError::unsupported_exchange(ascii_lower(name_as_given));
  }
  return rr::ExchangeError::unsupported_exchange(std::move(text));
}

template <Surface S>
auto unbox(rr::Result<BoxedAdapter>&& r) -> rr::Result<std::variant_alternative_t<size_t(S), BoxedAdapter>> {
  if (!r.ok()) return std::move(r).error();
  BoxedAdapter boxed = std::move(r).value();
  auto* held = std::get_if<size_t(S)>(&boxed);
  if (!held || !*held) throw rr::Fault("venue factory returned another interface than the one asked for");
  return std::move(*held);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

rr::Status check_market(std::string_view lower_name, rr::MarketKind market) {
  const rr::VenueEntry* entry = rr::find_venue(lower_name);
  const rr::MarketSet passes = entry != nullptr ? entry->connect_markets : rr::kUnknownVenueMarkets;
  if (passes & rr::market_bit(market)) return rr::ok_status();
  std::string text(lower_name);
  text += ": ";
  text += rr::debug_name(market);
  text +=
      " is not routed by this client; it would fall through to a different market's endpoints and trade the "
      "wrong instrument";
  return rr::ExchangeError::exchange(std::string(rr::kUnsupportedCode), std::move(text));
}

rr::Result<TransportBundle> build_transport(const rr::TransportConfig& config) {
  auto client = rr::build_http_client(config);
  if (!client.ok()) return std::move(client).error();
  TransportBundle bundle;
  bundle.transport = std::make_unique<rr::Throttle>(std::move(client).value(), rr::RetryPolicy{250, 8000, 3});
  bundle.connector = std::make_unique<rr::WsClientConnector>();
  return bundle;
}

rr::Result<BoxedAdapter> connect_surface(std::string_view name, rr::Credentials credentials,
                                         const rr::TransportConfig& config, Surface surface) {
  // Every early return drops what was built so far: the credential copy is
  // wiped and any HTTP client released before the caller sees the error.
  const std::string lower = ascii_lower(name);
  RR_TRY_STATUS(check_market(lower, config.market));
  auto bundle = build_transport(config);
  if (!bundle.ok()) return std::move(bundle).error();

  const rr::VenueEntry* entry = rr::find_venue(lower);
  if (!entry) return rr::ExchangeError::unsupported_exchange(lower);
  // A surface the venue never offers is refused whether or not its adapter is built.
  if (!(entry->surfaces & rr::surface_bit(surface))) return surface_refusal(name, surface);
  if (!entry->build) return rr::ExchangeError::unsupported_exchange(lower);
  if (config.testnet && !entry->testnet) return rr::toolkit::no_test_environment(lower);

  TransportBundle parts = std::move(bundle).value();
  return rr::build_redacted(
      *entry, rr::AdapterParts{std::move(parts.transport), std::move(parts.connector), config, std::move(credentials)},
      surface);
}

rr::Result<std::unique_ptr<rr::Exchange>> connect_venue(std::string_view name, rr::Credentials credentials,
                                                        const rr::TransportConfig& config) {
  return unbox<Surface::Exchange>(connect_surface(name, std::move(credentials), config, Surface::Exchange));
}

rr::Result<std::unique_ptr<rr::AdvancedOrders>> connect_advanced_orders(std::string_view name,
                                                                        rr::Credentials credentials,
                                                                        const rr::TransportConfig& config) {
  return unbox<Surface::AdvancedOrders>(connect_surface(name, std::move(credentials), config, Surface::AdvancedOrders));
}

rr::Result<std::unique_ptr<rr::UserData>> connect_user_data(std::string_view name, rr::Credentials credentials,
                                                            const rr::TransportConfig& config) {
  return unbox<Surface::UserData>(connect_surface(name, std::move(credentials), config, Surface::UserData));
}

rr::Result<std::unique_ptr<rr::Derivatives>> connect_derivatives(std::string_view name, rr::Credentials credentials,
                                                                 const rr::TransportConfig& config) {
  return unbox<Surface::Derivatives>(connect_surface(name, std::move(credentials), config, Surface::Derivatives));
}

rr::Result<std::unique_ptr<rr::WsExecution>> connect_ws_execution(std::string_view name, rr::Credentials credentials,
                                                                  const rr::TransportConfig& config) {
  return unbox<Surface::WsExecution>(connect_surface(name, std::move(credentials), config, Surface::WsExecution));
}

}  // namespace rrpy
