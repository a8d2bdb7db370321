// Adapters over the real HTTP client against a loopback venue that is broken
// or hostile: every call ends within its bounds, with a plain error, and
// never with a partial or repeated answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/http_client.hpp"
#include "support/venue_harness.hpp"
#include "venues/htx/htx.hpp"
#include "venues/kucoin/kucoin.hpp"
#include "venues/okx/okx.hpp"
#include "venues/upbit/upbit.hpp"

namespace rr {
namespace {

using namespace nettest;

class HostileVenue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("hostile_peer.py")}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override { clear_proxy_env(env_); }

  // The peer's base URL for a behaviour.
  static std::string base(std::string_view mode) {
    return "http://127.0.0.1:" + std::to_string(peer_->port()) + "/" + std::string(mode);
  }

  static std::unique_ptr<Transport> client() {
    TransportConfig config;
    config.timeout = std::chrono::seconds(10);
    auto built = build_http_client(config);
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  }

  static Credentials credentials() {
    Credentials c = fixtures::credentials("hostile-key", "aG9zdGlsZS1zZWNyZXQ=");
    c.passphrase = SecretString("hostile-phrase");
    return c;
  }

  // Open orders of one venue behind the peer in the given mode.
  static Result<std::vector<Order>> open_orders(std::string_view venue, std::string_view mode) {
    const std::string at = base(mode);
    if (venue == "okx") return okx::Okx(client(), {}, credentials(), okx::Endpoints{at, "", ""}).open_orders({});
    if (venue == "kucoin")
      return kucoin::KuCoin(client(), {}, credentials(), kucoin::Endpoints{at, at}).open_orders({});
    if (venue == "upbit") return upbit::Upbit(client(), {}, credentials(), upbit::Endpoints{at, ""}).open_orders({});
    TransportConfig swap;
    swap.market = MarketKind::UsdMFutures;
    return htx::Htx(client(), swap, credentials(), htx::Endpoints{at, at, "", ""})
        .open_orders(Symbol::make("BTC", "USDT"));
  }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
};

TEST_F(HostileVenue, AListingThatNeverEndsFailsAtItsPageCapInsteadOfComingBackCut) {
  const std::pair<const char*, size_t> venues[] = {{"okx", 100}, {"kucoin", 100}, {"htx", 100}, {"upbit", 500}};
  for (const auto& [venue, pages] : venues) {
    Result<std::vector<Order>> orders = open_orders(venue, "endless");
    if (orders.ok()) {
      ADD_FAILURE() << venue << " returned " << orders->size() << " orders";
      continue;
    }
    EXPECT_EQ(orders.error().to_string(),
              "deserialization error: open orders did not end after " + std::to_string(pages) + " pages")
        << venue;
  }
}

TEST_F(HostileVenue, AListingWhoseVenueRepeatsAPageFailsInsteadOfListingOrdersTwice) {
  for (const char* venue : {"okx", "kucoin", "htx", "upbit"}) {
    Result<std::vector<Order>> orders = open_orders(venue, "repeat");
    if (orders.ok()) {
      ADD_FAILURE() << venue << " returned " << orders->size() << " orders";
      continue;
    }
    EXPECT_EQ(orders.error().to_string(), "deserialization error: open orders: the venue repeated a page") << venue;
  }
}

}  // namespace
}  // namespace rr
