// The venue registry against the adapters it builds: every built venue offers
// exactly the interfaces its entry names, calls itself by the entry's id, and
// routes exactly the entry's markets.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "rr/venues.hpp"
#include "support/ec_keys.hpp"
#include "support/fake_transport.hpp"
#include "support/fake_ws.hpp"

namespace rr {
namespace {

constexpr MarketKind kKinds[] = {MarketKind::Spot, MarketKind::UsdMFutures, MarketKind::CoinMFutures,
                                 MarketKind::Margin};
constexpr Surface kSurfaces[] = {Surface::Exchange, Surface::AdvancedOrders, Surface::UserData, Surface::Derivatives,
                                 Surface::WsExecution};

struct Built {
  BoxedAdapter adapter;
  std::shared_ptr<fixtures::TransportScript> script;
  std::shared_ptr<fixtures::FakeWsHub> hub;
};

Built build(const VenueEntry& entry, MarketKind market, Surface surface) {
  auto [transport, script] = fixtures::make_fake_transport();
  TransportConfig config;
  config.market = market;
  Credentials credentials;
  credentials.api_key = SecretString("key");
  credentials.api_secret = SecretString("secret");
  credentials.private_key = SecretString(fixtures::p256_pem());  // read by the venues that sign with a key
  auto ws = fixtures::make_fake_ws();
  return {
      entry.build(AdapterParts{std::move(transport), std::move(ws.connector), config, std::move(credentials)}, surface),
      script, ws.hub};
}

TEST(VenueRegistry, TenVenuesUnderTheirAcceptedNames) {
  std::vector<std::string_view> names;
  for (const VenueEntry& entry : kVenues) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"binance", "bybit", "okx", "kraken", "gateio", "kucoin", "bitget",
                                                  "htx", "coinbase", "upbit"}));
  for (const VenueEntry& entry : kVenues) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(find_venue(entry.name), &entry);
    EXPECT_TRUE(entry.surfaces & surface_bit(Surface::Exchange));
    EXPECT_EQ(entry.routed & ~entry.connect_markets, 0) << "connect refuses a market the adapter serves";
    EXPECT_FALSE(entry.label.empty());
  }
  EXPECT_EQ(find_venue("gate"), nullptr);
  EXPECT_EQ(find_venue("Binance"), nullptr);  // the factory lower-cases first
}

TEST(VenueRegistry, EveryBuiltAdapterOffersItsSurfacesAndCallsItselfByItsId) {
  for (const VenueEntry& entry : kVenues) {
    if (entry.build == nullptr) continue;
    SCOPED_TRACE(entry.name);
    for (Surface surface : kSurfaces) {
      if (!(entry.surfaces & surface_bit(surface))) continue;
      Built built = build(entry, MarketKind::Spot, surface);
      EXPECT_EQ(built.adapter.index(), size_t(surface));
      if (surface == Surface::Exchange) {
        EXPECT_EQ(std::get<0>(built.adapter)->name(), entry.id);
      }
      EXPECT_TRUE(built.script->requests.empty()) << "building sent a request";
    }
  }
}

TEST(VenueRegistry, EveryBuiltAdapterRoutesExactlyTheEntrysMarkets) {
  for (const VenueEntry& entry : kVenues) {
    if (entry.build == nullptr) continue;
    for (MarketKind market : kKinds) {
      SCOPED_TRACE(std::string(entry.name) + " " + std::string(debug_name(market)));
      Built built = build(entry, market, Surface::Exchange);
      built.script->fail(ExchangeError::network("offline"));
      // A ticker some venues read from a stream's snapshot (Kraken Futures).
      built.hub->fail_every_connect = true;
      built.hub->connect_error = ExchangeError::network("offline");
      Result<Ticker> ticker = std::get<0>(built.adapter)->ticker(Symbol::make("BTC", "USDT"));
      ASSERT_FALSE(ticker.ok());
      if (entry.routed & market_bit(market)) {
        EXPECT_EQ(ticker.error().to_string(), "network error: offline");
        EXPECT_FALSE(built.script->requests.empty() && built.hub->urls.empty());
      } else {
        EXPECT_EQ(ticker.error(), ensure_routed(entry.label, market, entry.routed).error());
        EXPECT_TRUE(built.script->requests.empty());
        EXPECT_TRUE(built.hub->urls.empty());
      }
    }
  }
}

}  // namespace
}  // namespace rr
