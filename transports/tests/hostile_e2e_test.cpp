// Adapters over the real HTTP client against a loopback venue that is broken
// or hostile: every call ends within its bounds, with a plain error, and
// never with a partial or repeated answer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/redaction.hpp"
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
    TransportConfig swap;
    swap.market = MarketKind::UsdMFutures;
    // KuCoin's spot listing is one list per pair; its futures listing is the paged one.
    if (venue == "kucoin")
      return kucoin::KuCoin(client(), swap, credentials(), kucoin::Endpoints{at, at}).open_orders({});
    if (venue == "upbit") return upbit::Upbit(client(), {}, credentials(), upbit::Endpoints{at, ""}).open_orders({});
    return htx::Htx(client(), swap, credentials(), htx::Endpoints{at, at, "", ""})
        .open_orders(Symbol::make("BTC", "USDT"));
  }

  // OKX behind the peer in `mode`, built as connect builds it.
  static std::unique_ptr<Exchange> okx(std::string_view mode) {
    const std::string at = base(mode);
    auto made = std::make_unique<okx::Okx>(client(), TransportConfig{}, credentials(), okx::Endpoints{at, "", ""});
    BoxedAdapter boxed = redact_errors(std::unique_ptr<Exchange>(std::move(made)), credentials());
    return std::move(std::get<std::unique_ptr<Exchange>>(boxed));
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
  // A listing paged by number cannot tell a page served again from new
  // orders that pushed a whole page along: it reads again, a bounded number
  // of times.
  const std::pair<const char*, const char*> venues[] = {
      {"okx", "open orders: the venue repeated a page"},
      {"kucoin", "open orders kept moving while it was read (4 readings)"},
      {"htx", "open orders kept moving while it was read (4 readings)"},
      {"upbit", "open orders kept moving while it was read (4 readings)"}};
  for (const auto& [venue, why] : venues) {
    Result<std::vector<Order>> orders = open_orders(venue, "repeat");
    if (orders.ok()) {
      ADD_FAILURE() << venue << " returned " << orders->size() << " orders";
      continue;
    }
    EXPECT_EQ(orders.error().to_string(), std::string("deserialization error: ") + why) << venue;
  }
}

// Peak resident memory of this process, in MiB.
long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

TEST_F(HostileVenue, AListingOfHugePagesFailsAtItsByteBoundWithMemoryBounded) {
  const long before = peak_mib();
  Result<std::vector<Order>> orders = okx("bigpages")->open_orders({});
  ASSERT_FALSE(orders.ok()) << orders->size() << " orders";
  EXPECT_EQ(orders.error().to_string(), "deserialization error: open orders held more than 67108864 bytes");
  // Two 50 MB pages at most are read; the page cap alone would have allowed 5 GB.
  EXPECT_LT(peak_mib() - before, 1024);
}

TEST_F(HostileVenue, AVenueErrorShowsNoCredentialNoControlCharacterAndNoMoreThanItsBound) {
  Result<std::vector<Balance>> echoed = okx("echo")->balances();
  ASSERT_FALSE(echoed.ok());
  const std::string text = echoed.error().to_string();
  for (std::string_view secret : {"hostile-key", "hostile-phrase"})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_NE(text.find("ok-access-passphrase: [redacted]"), std::string::npos) << text;
  EXPECT_NE(text.find("\\r\\n2026-12-16 INFO forged line\\u{1b}[2J\\0 end"), std::string::npos) << text;
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      << text;

  Result<std::vector<Balance>> huge = okx("hugeerror")->balances();
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().to_string(),
            "exchange error (code 50000): " + std::string(1024, 'x') + "...[cut: 50000000 bytes in all]");
}

TEST_F(HostileVenue, APriceFinerThanTheDecimalFailsTheRecord) {
  Result<Ticker> ticker = okx("tiny")->ticker(Symbol::make("BTC", "USDT"));
  ASSERT_FALSE(ticker.ok()) << ticker->last.to_string();
  EXPECT_NE(ticker.error().to_string().find("Invalid decimal: non-zero value rounds to zero"), std::string::npos)
      << ticker.error().to_string();
}

}  // namespace
}  // namespace rr
