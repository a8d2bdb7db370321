// The Coinbase adapter over the real transports, against loopback stand-ins
// for the venue: its market-data stream on the real WebSocket connector, and
// its REST API on the real HTTP client, every token checked under the key.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_support.hpp"
#include "rr/transports/http_client.hpp"
#include "rr/transports/ws_client.hpp"
#include "venues/coinbase/support.hpp"

namespace rr {
namespace {

using namespace nettest;
using fixtures::error_text;
using fixtures::kinds;

Symbol btc_usd() { return Symbol::make("BTC", "USD"); }

Credentials coinbase_credentials() {
  Credentials credentials = fixtures::credentials(fixtures::kCoinbaseKey, "");
  credentials.private_key = SecretString(fixtures::p256_pem(fixtures::Form::Sec1));
  return credentials;
}

class CoinbaseE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("coinbase_peer.py")}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    clear_proxy_env(env_);
    auto h = fixtures::make_venue<coinbase::Coinbase>({.credentials = coinbase_credentials(), .clock_ms = std::nullopt},
                                                      coinbase::Endpoints{"http://127.0.0.1:9", base()});
    rest_ = h.script;
    adapter_ = std::move(h.adapter);
    adapter_->state().install_connector(std::make_unique<WsClientConnector>());
  }

  static std::string base() { return "ws://127.0.0.1:" + std::to_string(peer_->port()); }

  // The next subscription the peer saw, as "<channel> <products>", with its
  // token checked against the key and kept in `tokens_`.
  std::string next_subscription() {
    std::optional<std::string> line = peer_->wait_for("SUB ");
    if (!line) return "<none>";
    const size_t jwt = line->rfind(' ');
    tokens_.push_back(line->substr(jwt + 1));
    fixtures::Token token = fixtures::decode_token(tokens_.back());
    EXPECT_TRUE(fixtures::verifies_under(token, fixtures::p256_pem())) << *line;
    EXPECT_EQ(token.claims.find("\"uri\""), std::string::npos) << token.claims;
    return line->substr(4, jwt - 4);
  }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
  std::shared_ptr<fixtures::TransportScript> rest_;
  std::unique_ptr<coinbase::Coinbase> adapter_;
  std::vector<std::string> tokens_;
};

TEST_F(CoinbaseE2e, StreamDeliversEventsAndIsSubscribedAgainWithFreshTokensAfterThePeerCloses) {
  ASSERT_TRUE(adapter_->subscribe_trades(btc_usd()).ok());
  ASSERT_TRUE(adapter_->subscribe_book(btc_usd()).ok());
  EXPECT_EQ(peer_->wait_for("OPEN / #"), "OPEN / #1");
  EXPECT_EQ(next_subscription(), "heartbeats -");
  EXPECT_EQ(next_subscription(), "market_trades BTC-USD");
  EXPECT_EQ(next_subscription(), "level2 BTC-USD");

  // Subscription answers and heartbeats give no event; the trades' sides are
  // the makers', so the aggressors are the other sides. Times are the venue's
  // texts in milliseconds: a trade's own `time`, a book message's `timestamp`
  // (2023-11-14T22:13:20Z is 1700000000 s).
  const std::vector<EventKind> expected{EventKind::Trade, EventKind::Trade, EventKind::BookSnapshot,
                                        EventKind::BookDelta};
  std::vector<Event> first = poll_until(*adapter_, 4);
  ASSERT_EQ(kinds(first), expected);
  EXPECT_EQ(std::get<TradePrint>(first[0]),
            (TradePrint{btc_usd(), dec("37000.1"), dec("0.5"), Side::Buy, 1700000000000}));
  EXPECT_EQ(std::get<TradePrint>(first[1]),
            (TradePrint{btc_usd(), dec("37000.2"), dec("0.25"), Side::Sell, 1700000001000}));
  const OrderBookSnapshot snapshot{
      btc_usd(), 0, {{dec("36999.9"), dec("1.5")}}, {{dec("37000.2"), dec("2.25")}}, 1700000000100};
  const BookDelta delta{btc_usd(), 0, 0, {}, {{dec("37000.2"), dec("0")}}, 1700000001100};
  EXPECT_EQ(std::get<OrderBookSnapshot>(first[2]), snapshot);
  EXPECT_EQ(std::get<BookDelta>(first[3]), delta);

  WsClientConnector connector;
  auto kicker = connector.connect(base() + "/kick/");
  ASSERT_TRUE(kicker.ok());
  ASSERT_EQ(peer_->wait_for("KICKED / "), "KICKED / 1");

  // The new subscription's snapshot holds the same two trades: delivered
  // already, they are not delivered again.
  std::vector<Event> after = poll_until(*adapter_, 4);
  ASSERT_EQ(kinds(after), (std::vector<EventKind>{EventKind::Disconnected, EventKind::Reconnected,
                                                  EventKind::BookSnapshot, EventKind::BookDelta}));
  EXPECT_EQ(peer_->wait_for("OPEN / #"), "OPEN / #2");
  EXPECT_EQ(next_subscription(), "heartbeats -");
  EXPECT_EQ(next_subscription(), "market_trades BTC-USD");
  EXPECT_EQ(next_subscription(), "level2 BTC-USD");
  ASSERT_EQ(tokens_.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(tokens_[i], tokens_[i + 3]) << "a token sent twice";

  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(adapter_->poll_events().empty());
  EXPECT_TRUE(rest_->requests.empty());
}

// ---- REST ----------------------------------------------------------------------

class CoinbaseRestE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Server({script("coinbase_peer.py"), "--rest"}); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override { clear_proxy_env(env_); }

  static std::string host() { return "127.0.0.1:" + std::to_string(peer_->port()); }

  static std::unique_ptr<coinbase::Coinbase> adapter(Credentials credentials = coinbase_credentials()) {
    auto client = build_http_client(TransportConfig{});
    EXPECT_TRUE(client.ok());
    auto venue =
        std::make_unique<coinbase::Coinbase>(std::move(client).value(), TransportConfig{}, std::move(credentials),
                                             coinbase::Endpoints{"http://" + host(), "ws://127.0.0.1:9"});
    venue->set_client_ids([] { return std::string("cid-1"); });
    return venue;
  }

  // The request the peer saw, and its token: signed under the key and naming
  // the method, this host and the path as sent (the query left out).
  static void expect_signed(std::string_view method, const std::string& target) {
    EXPECT_EQ(peer_->wait_for("REQ "), fmt::format("REQ {} {}", method, target));
    std::optional<std::string> line = peer_->wait_for("JWT ");
    ASSERT_TRUE(line);
    fixtures::Token token = fixtures::decode_token(line->substr(4));
    EXPECT_TRUE(fixtures::verifies_under(token, fixtures::p256_pem())) << *line;
    const std::string path = target.substr(0, target.find('?'));
    EXPECT_NE(token.claims.find(fmt::format(R"("uri":"{} {}{}")", method, host(), path)), std::string::npos)
        << token.claims;
  }

  static inline Server* peer_ = nullptr;
  EnvGuard env_;
};

TEST_F(CoinbaseRestE2e, EveryRequestCarriesATokenForItsOwnPathAndListsAreReadToTheEnd) {
  auto venue = adapter();
  const std::string base = "/api/v3/brokerage";

  Result<Ticker> ticker = venue->ticker(btc_usd());
  ASSERT_TRUE(ticker.ok()) << ticker.error().to_string();
  EXPECT_EQ(*ticker, (Ticker{btc_usd(), dec("37000.5"), dec("37000.1"), dec("37000.9"), dec("0"), 0}));
  expect_signed("GET", base + "/products/BTC-USD/ticker?limit=1");

  Result<std::vector<Balance>> balances = venue->balances();
  ASSERT_TRUE(balances.ok()) << balances.error().to_string();
  EXPECT_EQ(*balances, (std::vector<Balance>{{"USD", dec("100.5"), dec("0")}, {"BTC", dec("2"), dec("0.25")}}));
  expect_signed("GET", base + "/accounts");
  expect_signed("GET", base + "/accounts?cursor=page%202");

  OrderRequest sell = fixtures::coinbase_order(OrderType::Limit, Side::Sell, "1.50", "37000.50");
  Result<Order> placed = venue->place_order(sell);
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(placed->id, "placed-1");
  EXPECT_EQ(placed->client_order_id, "cid-1");
  expect_signed("POST", base + "/orders");
  EXPECT_EQ(peer_->wait_for("BODY "),
            R"(BODY {"client_order_id":"cid-1","order_configuration":{"limit_limit_gtc":{"base_size":"1.5",)"
            R"("limit_price":"37000.5","post_only":false}},"product_id":"BTC-USD","side":"SELL"})");
  sell.client_order_id = "reject-me";
  EXPECT_EQ(error_text(venue->place_order(sell)),
            "order rejected by exchange (code INSUFFICIENT_FUND): Insufficient balance");
  expect_signed("POST", base + "/orders");
  EXPECT_TRUE(peer_->wait_for(R"(BODY {"client_order_id":"reject-me",)"));

  ASSERT_TRUE(venue->cancel_order(btc_usd(), "o-1").ok());
  expect_signed("POST", base + "/orders/batch_cancel");
  EXPECT_EQ(peer_->wait_for("BODY "), R"(BODY {"order_ids":["o-1"]})");
  EXPECT_EQ(error_text(venue->cancel_order(btc_usd(), "filled-1")),
            "order rejected by exchange (code INVALID_CANCEL_REQUEST): cancel of order filled-1 declined");
  expect_signed("POST", base + "/orders/batch_cancel");

  // An id holding a slash stays one path segment, and the token names it so.
  Result<Order> queried = venue->query_order(btc_usd(), "a/b");
  ASSERT_TRUE(queried.ok()) << queried.error().to_string();
  EXPECT_EQ(queried->id, "a/b");
  EXPECT_EQ(queried->status, OrderStatus::Filled);
  EXPECT_EQ(queried->average_price, dec("37000.5"));
  expect_signed("GET", base + "/orders/historical/a%2Fb");
  EXPECT_EQ(error_text(venue->query_order(btc_usd(), "gone")), "not found: order not found");
  expect_signed("GET", base + "/orders/historical/gone");

  Result<std::vector<Order>> open = venue->open_orders(btc_usd());
  ASSERT_TRUE(open.ok()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].status, OrderStatus::PartiallyFilled);
  EXPECT_EQ((*open)[1].id, "open-2");
  expect_signed("GET", base + "/orders/historical/batch?order_status=OPEN&product_ids=BTC-USD");
  expect_signed("GET", base + "/orders/historical/batch?order_status=OPEN&product_ids=BTC-USD&cursor=page%202");
  EXPECT_FALSE(peer_->wait_for("REQ ", 100ms));
}

// An Ed25519 key, the kind Coinbase issues by default, as its base64 secret
// (RFC 8032, section 7.1, TEST 1: seed || public key): every token is EdDSA.
TEST_F(CoinbaseRestE2e, AnEd25519KeySignsEveryRequestWithEdDsa) {
  Credentials credentials = fixtures::credentials(fixtures::kCoinbaseKey, "");
  credentials.private_key =
      SecretString("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2DXWpgBgrEKt9VL/tPJZAc6DuFy89qmIyWvAhpo9wdRGg==");
  auto venue = adapter(std::move(credentials));
  const std::string public_key = *base64_decode("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  Result<std::vector<Balance>> balances = venue->balances();
  ASSERT_TRUE(balances.ok()) << balances.error().to_string();
  for (const char* target : {"/api/v3/brokerage/accounts", "/api/v3/brokerage/accounts?cursor=page%202"}) {
    EXPECT_EQ(peer_->wait_for("REQ "), fmt::format("REQ GET {}", target));
    std::optional<std::string> line = peer_->wait_for("JWT ");
    ASSERT_TRUE(line);
    fixtures::Token token = fixtures::decode_token(line->substr(4));
    EXPECT_TRUE(token.header.starts_with(R"({"alg":"EdDSA","kid":"organizations/org-1/apiKeys/key-1",)"))
        << token.header;
    EXPECT_TRUE(fixtures::ed25519_verifies(public_key, token.signing_input, token.signature)) << *line;
    EXPECT_NE(token.claims.find(fmt::format(R"("uri":"GET {}/api/v3/brokerage/accounts")", host())), std::string::npos)
        << token.claims;
  }
}

}  // namespace
}  // namespace rr
