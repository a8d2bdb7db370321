#pragma once
// The one harness of venue tests: an adapter built the way every adapter is
// built, (transport, config, credentials[, endpoints]), on the recording fake
// transport, with its clock frozen and, when asked, the scripted connector.
//
//   using Harness = fixtures::VenueHarness<okx::Okx>;
//   Harness h = fixtures::make_venue<okx::Okx>({.market = MarketKind::UsdMFutures,
//                                                .credentials = fixtures::credentials("key", "secret"),
//                                                .ws = true});
//   h.script->reply(200, R"({"code":"0","data":[...]})");
//   auto order = h->place_order(request);
//   EXPECT_EQ(h.path(), "/api/v5/trade/order");
//   h.hub->connection(0).push_text(R"({"arg":...})");
//
// Endpoints given after the setup replace the adapter's host table, e.g. with
// loopback URLs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/records.hpp"
#include "rr/streams.hpp"
#include "rr/transport.hpp"
#include "support/clocks.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"

namespace rr::fixtures {

inline constexpr int64_t kNow = 1700000000000;

Credentials credentials(std::string_view key, std::string_view secret);

struct VenueSetup {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  MarginMode margin = MarginMode::Cross;
  std::optional<Credentials> credentials{};  // none by default
  bool testnet = false;
  uint64_t recv_window = 5000;
  bool ws = false;                         // attach the scripted connector
  std::optional<int64_t> clock_ms = kNow;  // nullopt keeps the adapter's own clock
};

// The path of a URL, without scheme, host and query.
std::string url_path(const std::string& url);

template <class Adapter>
struct VenueHarness {
  std::shared_ptr<TransportScript> script;
  std::shared_ptr<FakeWsHub> hub;  // set when the setup asked for `ws`
  std::unique_ptr<Adapter> adapter;
  TestClock time;  // the adapter's stream clock: retries, pings and silences

  Adapter* operator->() const { return adapter.get(); }
  const HttpRequest& request(std::size_t i) const { return script->requests.at(i); }
  std::size_t sent() const { return script->requests.size(); }
  const std::string& url(std::size_t i) const { return request(i).url; }
  std::string body(std::size_t i) const { return request(i).body.value_or("<no body>"); }
  std::string path(std::size_t i) const { return url_path(request(i).url); }
  std::string path() const { return url_path(script->last().url); }
  // Waits, really, until the REST calls the adapter's streams started off
  // the caller's thread (tokens, snapshots) have ended; false after 5 s.
  bool settle() const { return adapter->state().fetches.settle(); }
};

template <class Adapter, class... Endpoints>
VenueHarness<Adapter> make_venue(VenueSetup setup, Endpoints... endpoints) {
  auto [transport, script] = make_fake_transport();
  TransportConfig config;
  config.market = setup.market;
  config.position_mode = setup.mode;
  config.margin_mode = setup.margin;
  config.testnet = setup.testnet;
  config.recv_window_ms = setup.recv_window;
  VenueHarness<Adapter> h{
      script, nullptr,
      std::make_unique<Adapter>(std::move(transport), config, std::move(setup.credentials), std::move(endpoints)...),
      TestClock()};
  if (setup.clock_ms) h->state().clock = fixed_clock(*setup.clock_ms);
  h->state().steady = h.time.clock();
  if (setup.ws) {
    auto fake = make_fake_ws();
    h.hub = fake.hub;
    h->state().install_connector(std::move(fake.connector));
  }
  return h;
}

// A reply wait whose clock moves only by its own sleeps, so a time-out costs
// nothing.
toolkit::ReplyWait instant_wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(50));

// ---- reading outcomes --------------------------------------------------------------

template <class T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}
inline std::string error_text(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().to_string(); }
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
std::vector<EventKind> kinds(const std::vector<Event>& events);

// The text of the core's refusal of an order property a path cannot express.
std::string order_path_refusal(std::string_view label, std::string_view feature, std::string_view reason);

// `request` changed by `edit`.
template <class Edit>
OrderRequest with(OrderRequest request, Edit edit) {
  edit(request);
  return request;
}

}  // namespace rr::fixtures
