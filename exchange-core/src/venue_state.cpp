#include "rr/venue_state.hpp"

#include <string>
#include <utility>

#include "rr/fault.hpp"
#include "rr/toolkit.hpp"

namespace rr::toolkit {

VenueState::VenueState(const VenueEntry& entry, std::unique_ptr<Transport> transport_in, const TransportConfig& config,
                       std::optional<Credentials> credentials_in)
    : venue(&entry),
      transport(std::move(transport_in)),
      credentials(std::move(credentials_in)),
      recv_window_ms(config.recv_window_ms),
      market(config.market),
      testnet(config.testnet),
      position_mode(config.position_mode),
      margin_mode(config.margin_mode) {
  if (credentials) secrets.keep(*credentials);
}

int64_t VenueState::timestamp_ms() const { return toolkit::timestamp_ms(clock, time_offset_ms); }

Status VenueState::route_check() const { return ensure_routed(venue->label, market, venue->routed); }

Result<const Credentials*> VenueState::require_credentials(std::string_view refusal) const {
  if (!credentials) return ExchangeError::invalid_credentials(std::string(refusal));
  return &*credentials;
}

void VenueState::prepare_hmac(HmacHash hash) {
  if (credentials) hmac_key.emplace(hash, credentials->api_secret.view());
}

const HmacKey& VenueState::hmac() const {
  if (!hmac_key) throw Fault("signing key not prepared");
  return *hmac_key;
}

void VenueState::install_connector(std::unique_ptr<WsConnector> replacement) {
  connector.reset();
  connector = std::move(replacement);
}

}  // namespace rr::toolkit
