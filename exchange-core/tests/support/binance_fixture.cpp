/*
 * Builds an adapter over a scripted transport and returns both together, so a test can queue
 * replies and then cut the sent URLs down to the parts it compares.
 */
#include "support/binance_fixture.hpp"

#include <utility>

#include "support/clocks.hpp"

namespace rr::fixtures {

Credentials credentials(std::string_view key, std::string_view secret) {
  Credentials c;
  c.api_key = SecretString(key);
  c.api_secret = SecretString(secret);
  return c;
}

std::string signed_query(const std::string& url) {
  const size_t start = url.find('?') + 1;
  const size_t end = url.find("recvWindow=");
  // "?a=1&recvWindow=5" yields "a=1", without the joining "&". If recvWindow comes first the
  // length must be 0, as 0 - 1 would wrap and return everything.
  return url.substr(start, end == start ? 0 : end - start - 1);
}

std::string url_path(const std::string& url) {
  // Searching from index 8 skips the slashes of the scheme.
  const size_t start = url.find('/', std::string_view("https://").size());
  // Without a query, npos makes the length run to the end.
  return url.substr(start, url.find('?') - start);
}

BinanceHarness make_binance(BinanceSetup setup) {
  auto [transport, script] = make_fake_transport();
  TransportConfig config;
  config.market = setup.market;
  config.position_mode = setup.mode;
  config.testnet = setup.testnet;
  // The harness keeps the script because the transport moves into the adapter.
  BinanceHarness h{script, nullptr,
                   std::make_unique<binance::Binance>(std::move(transport), config, std::move(setup.credentials))};
  if (setup.clock_ms) h->state().clock = (fixed_clock(*setup.clock_ms));
  if (setup.ws) {
    auto fake = make_fake_ws();
    h.hub = fake.hub;
    h->state().install_connector(std::move(fake.connector));
  }
  return h;
}

BinanceHarness make_signed_binance(MarketKind market, PositionMode mode, bool with_credentials) {
  BinanceSetup setup{.market = market, .mode = mode};
  if (with_credentials) setup.credentials = credentials("key", "secret");
  return make_binance(std::move(setup));
}

}  // namespace rr::fixtures
