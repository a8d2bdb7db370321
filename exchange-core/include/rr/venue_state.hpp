#pragma once
// What every venue adapter holds, in one member:
//
//   class Okx : public Exchange, ... {
//     ...
//    private:
//     toolkit::VenueState state_;  // built from venue("okx") and the connect options
//   };
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "rr/clock.hpp"
#include "rr/crypto.hpp"
#include "rr/fetch.hpp"
#include "rr/records.hpp"
#include "rr/refusals.hpp"
#include "rr/result.hpp"
#include "rr/secrets.hpp"
#include "rr/transport.hpp"
#include "rr/venues.hpp"

namespace rr::toolkit {

// A counter for generated ids, safe to share across threads; moving an
// adapter carries its value along.
class IdCounter {
 public:
  IdCounter() = default;
  IdCounter(IdCounter&& other) noexcept : next_(other.next_.load(std::memory_order_relaxed)) {}
  IdCounter& operator=(IdCounter&& other) noexcept {
    next_.store(other.next_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  // Starts the count at `value` (the construction time, for most venues).
  void seed(uint64_t value) { next_.store(value, std::memory_order_relaxed); }
  // The current value, then one more.
  uint64_t next() { return next_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> next_{0};
};

struct VenueState {
  // Takes the connect options the adapters read; the connector comes later
  // through install_connector.
  VenueState(const VenueEntry& venue, std::unique_ptr<Transport> transport, const TransportConfig& config,
             std::optional<Credentials> credentials);

  const VenueEntry* venue;  // the registry's entry: label and routed markets
  std::unique_ptr<Transport> transport;
  std::unique_ptr<WsConnector> connector;
  std::optional<Credentials> credentials;
  Clock clock = default_clock();
  int64_t time_offset_ms = 0;     // added to every clock reading
  Clock steady = steady_clock();  // stream timing: retries, pings, silences
  uint64_t recv_window_ms;
  MarketKind market;
  bool testnet;
  PositionMode position_mode;
  MarginMode margin_mode;
  IdCounter ids;
  // The api secret as a prepared HMAC key, for venues that sign with one.
  std::optional<HmacKey> hmac_key;
  // The credentials, and every token fetched from the venue (a listen key, a
  // stream token), kept out of error texts and log records:
  // `state_.secrets.keep_token(token)` as soon as one is read.
  SecretHold secrets;
  // Runs the REST calls the streams need off the caller's thread
  // (rr/fetch.hpp). Last, so that it ends before what its fetches use.
  FetchWorker fetches;

  std::string_view label() const { return venue->label; }
  bool futures() const { return market == MarketKind::UsdMFutures; }
  bool hedge() const { return position_mode == PositionMode::Hedge; }

  // The clock plus the offset, in milliseconds; a clock that reads before the
  // epoch throws its fault here, before anything is built.
  int64_t timestamp_ms() const;
  // ensure_routed with the venue's label and routed markets.
  Status route_check() const;
  // The credentials, or InvalidCredentials with `refusal`.
  Result<const Credentials*> require_credentials(std::string_view refusal = kNeedsCredentials) const;
  // Prepares hmac_key from the api secret, when there are credentials; a
  // venue that signs with it calls this once, when it is built.
  void prepare_hmac(HmacHash hash);
  // The prepared key: only where require_credentials has passed.
  const HmacKey& hmac() const;
  // Releases the connector installed before, then keeps this one.
  void install_connector(std::unique_ptr<WsConnector> replacement);
};

}  // namespace rr::toolkit
