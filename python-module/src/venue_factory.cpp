#include "venue_factory.hpp"

#include <vector>

#include "rr/transports/http_client.hpp"
#include "rr/transports/ws_client.hpp"
#include "rr/exchanges/binance.hpp"
#include "rr/exchanges/bybit.hpp"
#include "rr/throttle.hpp"

namespace rrpy {

namespace {

// Every wired venue, one entry each (see `venue` in the header). A name
// missing here is refused as an unsupported exchange.
std::vector<VenueEntry>& venue_table() {
  static std::vector<VenueEntry> table = {
      venue<kAllSurfaces>("binance",
                          [](VenueParts p) {
                            return rr::Binance::from_config(std::move(p.transport), p.config,
                                                            std::move(p.credentials))
                                .with_ws_connector(std::move(p.connector));
                          }),
      venue<kAllSurfaces>("bybit",
                          [](VenueParts p) {
                            return rr::Bybit::from_config(std::move(p.transport), p.config,
                                                          std::move(p.credentials))
                                .with_ws_connector(std::move(p.connector));
                          }),
  };
  return table;
}

const VenueEntry* find_venue(std::string_view lower_name) {
  for (const VenueEntry& e : venue_table())
    if (e.name == lower_name) return &e;
  return nullptr;
}

// Venues that only ever offer the base Exchange interface. Their refusal of
// the other surfaces holds whether or not their adapter is wired.
bool exchange_only_venue(std::string_view lower_name) {
  return lower_name == "coinbase" || lower_name == "upbit";
}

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
auto unbox(rr::Result<BoxedAdapter>&& r)
    -> rr::Result<std::variant_alternative_t<size_t(S), BoxedAdapter>> {
  if (!r.ok()) return std::move(r).error();
  BoxedAdapter boxed = std::move(r).value();
  auto* held = std::get_if<size_t(S)>(&boxed);
  if (!held || !*held) throw rr::Fault("venue factory returned another interface than the one asked for");
  return std::move(*held);
}

}  // namespace

void register_venue(const VenueEntry& entry) {
  for (VenueEntry& e : venue_table()) {
    if (e.name == entry.name) {
      e = entry;
      return;
    }
  }
  venue_table().push_back(entry);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

rr::Status check_market(std::string_view lower_name, rr::MarketKind market) {
  bool routed = false;
  switch (market) {
    case rr::MarketKind::Spot: routed = true; break;
    case rr::MarketKind::UsdMFutures: routed = lower_name != "upbit" && lower_name != "coinbase"; break;
    case rr::MarketKind::CoinMFutures: routed = lower_name == "okx" || lower_name == "bybit"; break;
    case rr::MarketKind::Margin: routed = false; break;
  }
  if (routed) return rr::ok_status();
  std::string text(lower_name);
  text += ": ";
  text += rr::debug_name(market);
  text += " is not routed by this client; it would fall through to a different market's endpoints and trade the "
          "wrong instrument";
  return rr::ExchangeError::exchange("unsupported", std::move(text));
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

  if (surface != Surface::Exchange && exchange_only_venue(lower)) return surface_refusal(name, surface);
  const VenueEntry* entry = find_venue(lower);
  if (!entry) return rr::ExchangeError::unsupported_exchange(lower);
  if (!(entry->surfaces & surface_bit(surface))) return surface_refusal(name, surface);

  TransportBundle parts = std::move(bundle).value();
  return entry->build(VenueParts{std::move(parts.transport), std::move(parts.connector), config,
                                 std::move(credentials)},
                      surface);
}

rr::Result<std::unique_ptr<rr::Exchange>> connect_venue(std::string_view name, rr::Credentials credentials,
                                                        const rr::TransportConfig& config) {
  return unbox<Surface::Exchange>(connect_surface(name, std::move(credentials), config, Surface::Exchange));
}

rr::Result<std::unique_ptr<rr::AdvancedOrders>> connect_advanced_orders(std::string_view name,
                                                                        rr::Credentials credentials,
                                                                        const rr::TransportConfig& config) {
  return unbox<Surface::AdvancedOrders>(
      connect_surface(name, std::move(credentials), config, Surface::AdvancedOrders));
}

rr::Result<std::unique_ptr<rr::UserData>> connect_user_data(std::string_view name, rr::Credentials credentials,
                                                            const rr::TransportConfig& config) {
  return unbox<Surface::UserData>(connect_surface(name, std::move(credentials), config, Surface::UserData));
}

rr::Result<std::unique_ptr<rr::Derivatives>> connect_derivatives(std::string_view name,
                                                                 rr::Credentials credentials,
                                                                 const rr::TransportConfig& config) {
  return unbox<Surface::Derivatives>(connect_surface(name, std::move(credentials), config, Surface::Derivatives));
}

rr::Result<std::unique_ptr<rr::WsExecution>> connect_ws_execution(std::string_view name,
                                                                  rr::Credentials credentials,
                                                                  const rr::TransportConfig& config) {
  return unbox<Surface::WsExecution>(connect_surface(name, std::move(credentials), config, Surface::WsExecution));
}

}  // namespace rrpy
