// Coinbase construction, hosts, product ids, the ES256 token, the signed
// requests and the error map.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <set>

#include "rr/fault.hpp"
#include "venues/coinbase/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using coinbase::Coinbase;

constexpr const char* kAccountsPath = "/api/v3/brokerage/accounts";
const std::string kHeader =
    R"({"alg":"ES256","kid":"organizations/org-1/apiKeys/key-1","nonce":"0000018bcfe56800","typ":"JWT"})";

// ---- construction and hosts --------------------------------------------------------

TEST(CoinbaseConstruction, FromConfigSendsNothingAndInstallsTheConnector) {
  auto [transport, script] = make_fake_transport();
  TransportConfig config;
  config.recv_window_ms = 9000;
  auto [connector, hub] = make_fake_ws();
  Coinbase venue =
      Coinbase::from_config(std::move(transport), config, credentials("k", "")).with_ws_connector(std::move(connector));
  EXPECT_EQ(venue.name(), "coinbase");
  EXPECT_EQ(venue.endpoints().rest_base, "https://api.coinbase.com");
  EXPECT_EQ(venue.endpoints().stream_base, "wss://advanced-trade-ws.coinbase.com");
  EXPECT_EQ(venue.stream_url(), "wss://advanced-trade-ws.coinbase.com");
  EXPECT_TRUE(venue.state().connector != nullptr);
  EXPECT_EQ(venue.state().time_offset_ms, 0);
  EXPECT_TRUE(script->requests.empty());
  EXPECT_TRUE(hub->urls.empty());
}

TEST(CoinbaseConstruction, AReplacedHostTableServesRequestsAndTheTokensUri) {
  auto endpoints = coinbase::Endpoints::from_hosts({"rest.invalid:8443", "stream.invalid"});
  EXPECT_EQ(endpoints.stream_base, "wss://stream.invalid");
  auto h = make_venue<Coinbase>({.credentials = credentials(kCoinbaseKey, "")}, endpoints);
  h->state().credentials->private_key = SecretString(p256_pem());
  h.script->reply(200, R"({"accounts":[]})");
  ASSERT_TRUE(h->balances().ok());
  EXPECT_EQ(h.url(0), "https://rest.invalid:8443/api/v3/brokerage/accounts");
  EXPECT_NE(bearer_token(h.request(0)).claims.find(R"("uri":"GET rest.invalid:8443/api/v3/brokerage/accounts")"),
            std::string::npos);
}

TEST(CoinbaseProducts, BothWays) {
  EXPECT_EQ(coinbase::product_id(Symbol::make("BTC", "USD")), "BTC-USD");
  EXPECT_EQ(coinbase::product_id(Symbol::make("eth", "usdc")), "ETH-USDC");
  struct Case {
    const char* text;
    Symbol symbol;
  } cases[] = {
      {"BTC-USD", Symbol::make("BTC", "USD")},     {"btc-usd", Symbol::make("BTC", "USD")},
      {"BTC-USD-X", Symbol::make("BTC", "USD-X")}, {"BTCUSD", Symbol::make("BTCUSD", "")},
      {"-BTC", Symbol::make("-BTC", "")},          {"", Symbol::make("", "")},
  };
  for (const Case& c : cases) EXPECT_EQ(coinbase::split_symbol(c.text), c.symbol) << c.text;
}

// ---- the token ---------------------------------------------------------------------

TEST(CoinbaseToken, ClaimsNonceAndASignatureThatVerifies) {
  auto h = make_coinbase();
  h.script->reply(200, R"({"accounts":[]})");
  ASSERT_TRUE(h->balances().ok());
  EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/accounts");
  EXPECT_EQ(h.request(0).method, HttpMethod::Get);
  Token token = bearer_token(h.request(0));
  EXPECT_EQ(token.header, kHeader);
  EXPECT_EQ(token.claims, R"({"exp":1700000120,"iss":"cdp","nbf":1700000000,"sub":"organizations/org-1/apiKeys/key-1",)"
                          R"("uri":"GET api.coinbase.com/api/v3/brokerage/accounts"})");
  ASSERT_EQ(token.signature.size(), 64u);
  EXPECT_TRUE(verifies_under(token));
  Token forged = token;
  forged.signing_input += "x";
  EXPECT_FALSE(verifies_under(forged));
  // Every part is unpadded URL-safe base64; the signature takes 86 characters.
  const std::string bearer = *header_value(h.request(0).headers, "Authorization");
  EXPECT_EQ(bearer.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.", 7),
            std::string::npos);
  EXPECT_EQ(bearer.size() - bearer.rfind('.') - 1, 86u);
}

TEST(CoinbaseToken, SameClockSameTokenWhicheverPemFormHoldsTheKey) {
  auto pkcs8 = make_coinbase();
  auto sec1 = make_coinbase({.pem = p256_pem(Form::Sec1)});
  ASSERT_NE(p256_pem(Form::Sec1).find("BEGIN EC PRIVATE KEY"), std::string::npos);
  Result<std::string> first = pkcs8->build_jwt("GET h/p");
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(pkcs8->build_jwt("GET h/p").value(), *first);
  EXPECT_EQ(sec1->build_jwt("GET h/p").value(), *first);
  pkcs8->state().clock = fixed_clock(kNow + 1);
  EXPECT_NE(pkcs8->build_jwt("GET h/p").value(), *first);
}

TEST(CoinbaseToken, TheOffsetMovesTheTimesButNotTheNonce) {
  auto h = make_coinbase();
  h->state().time_offset_ms = 5999;
  Token token = decode_token(h->build_jwt(std::nullopt).value());
  EXPECT_EQ(token.header, kHeader);
  // A subscription's token names no uri.
  EXPECT_EQ(token.claims,
            R"({"exp":1700000125,"iss":"cdp","nbf":1700000005,"sub":"organizations/org-1/apiKeys/key-1"})");
}

TEST(CoinbaseToken, AKeyNameIsEscapedInTheToken) {
  auto h = make_coinbase();
  h->state().credentials->api_key = SecretString(R"(a"b\c)");
  Token token = decode_token(h->build_jwt(std::nullopt).value());
  EXPECT_NE(token.header.find(R"("kid":"a\"b\\c")"), std::string::npos) << token.header;
  EXPECT_NE(token.claims.find(R"("sub":"a\"b\\c")"), std::string::npos) << token.claims;
  EXPECT_TRUE(verifies_under(token));
}

// docs.cdp.coinbase.com "Authentication": "Ed25519 (default, recommended)" for new keys, and under "Product
// compatibility": "Advanced Trade API ... Direct API calls work with both"; the key secret of an Ed25519 key is its
// base64 text ("'xxxx...==' (Edwards key (Ed25519))", the CDP SDK's JwtOptions, which "supports both EC (ES256) and
// Ed25519 (EdDSA) keys"). The key of RFC 8032, section 7.1, TEST 1, as seed || public key.
constexpr std::string_view kEd25519Secret =
    "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2DXWpgBgrEKt9VL/tPJZAc6DuFy89qmIyWvAhpo9wdRGg==";
constexpr std::string_view kEd25519Public = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(CoinbaseToken, AnEd25519KeySignsAnEdDsaTokenWithTheSameClaims) {
  auto h = make_coinbase({.pem = std::string(kEd25519Secret)});
  h.script->reply(200, R"({"accounts":[]})");
  ASSERT_TRUE(h->balances().ok());
  Token token = bearer_token(h.request(0));
  EXPECT_EQ(token.header,
            R"({"alg":"EdDSA","kid":"organizations/org-1/apiKeys/key-1","nonce":"0000018bcfe56800","typ":"JWT"})");
  EXPECT_EQ(token.claims, R"({"exp":1700000120,"iss":"cdp","nbf":1700000000,"sub":"organizations/org-1/apiKeys/key-1",)"
                          R"("uri":"GET api.coinbase.com/api/v3/brokerage/accounts"})");
  ASSERT_EQ(token.signature.size(), 64u);
  EXPECT_TRUE(ed25519_verifies(unhex(kEd25519Public), token.signing_input, token.signature));
  EXPECT_FALSE(ed25519_verifies(unhex(kEd25519Public), token.signing_input + "x", token.signature));
  // Deterministic: the same clock gives the same token; the subscription's names no uri.
  EXPECT_EQ("Bearer " + h->build_jwt("GET api.coinbase.com/api/v3/brokerage/accounts").value(),
            header_value(h.request(0).headers, "Authorization"));
  Token subscription = decode_token(h->build_jwt(std::nullopt).value());
  EXPECT_EQ(subscription.claims,
            R"({"exp":1700000120,"iss":"cdp","nbf":1700000000,"sub":"organizations/org-1/apiKeys/key-1"})");
  EXPECT_TRUE(ed25519_verifies(unhex(kEd25519Public), subscription.signing_input, subscription.signature));

  // The same key as a PKCS#8 PEM document signs the same tokens.
  Pkey pem_key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr,
      reinterpret_cast<const unsigned char*>(
          unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60").data()),
      32));
  auto pem = make_coinbase({.pem = pem_of(pem_key.get(), Form::Pkcs8)});
  EXPECT_EQ(pem->build_jwt(std::nullopt).value(), h->build_jwt(std::nullopt).value());
}

TEST(CoinbaseToken, KeysThatCannotSignAreRefusedBeforeAnythingIsSentOrOpened) {
  Pkey p384(EVP_EC_gen("P-384"));
  Pkey rsa(EVP_RSA_gen(1024));
  Pkey p256(EVP_EC_gen("P-256"));
  const std::string invalid = "invalid credentials: " + std::string(coinbase::kKeyRefusal);
  struct Case {
    CoinbaseOptions options;
    std::string text;
  } cases[] = {
      {{.credentials = false}, "invalid credentials: signed endpoint requires credentials"},
      {{.pem = std::nullopt}, "invalid credentials: Coinbase requires the API key's private key (ECDSA or Ed25519)"},
      {{.pem = pem_of(p256.get(), Form::Pkcs8Encrypted)}, invalid},
      {{.pem = pem_of(p256.get(), Form::Sec1Encrypted)}, invalid},
      {{.pem = pem_of(p384.get(), Form::Pkcs8)}, invalid},
      {{.pem = pem_of(p384.get(), Form::Sec1)}, invalid},
      {{.pem = pem_of(rsa.get(), Form::Pkcs8)}, invalid},
      {{.pem = "not a key"}, invalid},
      // An Ed25519 key whose public half is not its seed's.
      {{.pem = base64_encode(std::string(64, 'k'))}, invalid},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.options.pem.value_or("<none>").substr(0, 40));
    auto h = make_coinbase(c.options);
    EXPECT_EQ(error_text(h->ticker(Symbol::make("BTC", "USD"))), c.text);
    EXPECT_EQ(error_text(h->balances()), c.text);
    EXPECT_EQ(error_text(h->place_order(coinbase_order(OrderType::Limit, Side::Buy, "1", "2"))), c.text);
    EXPECT_EQ(error_text(h->subscribe_trades(Symbol::make("BTC", "USD"))), c.text);
    EXPECT_EQ(h.sent(), 0u);
    EXPECT_TRUE(h.hub->urls.empty());
  }
}

TEST(CoinbaseToken, OnlyTheSpotMarketIsRouted) {
  const std::string refusal =
      "exchange error (code unsupported): Coinbase: USD-margined (linear) futures is not routed by this client; the "
      "request would reach                  a different market than the one asked for";
  auto h = make_coinbase({.market = MarketKind::UsdMFutures});
  EXPECT_EQ(error_text(h->ticker(Symbol::make("BTC", "USD"))), refusal);
  EXPECT_EQ(error_text(h->cancel_order(Symbol::make("BTC", "USD"), "1")), refusal);
  EXPECT_EQ(error_text(h->subscribe_book(Symbol::make("BTC", "USD"))), refusal);
  EXPECT_EQ(h.sent(), 0u);
  EXPECT_TRUE(h.hub->urls.empty());
}

TEST(CoinbaseToken, AClockBeforeTheEpochFaultsBeforeSending) {
  auto h = make_coinbase();
  h->state().clock = pre_epoch_clock();
  EXPECT_THROW((void)h->balances(), Fault);
  EXPECT_EQ(h.sent(), 0u);
}

// ---- requests ----------------------------------------------------------------------

TEST(CoinbaseRequests, TheQueryStaysOutOfTheUriAndAPostCarriesItsTwoHeadersInOrder) {
  auto h = make_coinbase();
  h.script->reply(200, "{}").reply(200, R"({"ok":1})");
  EXPECT_EQ(h->signed_get("/api/v3/brokerage/x", "limit=1").value(), "{}");
  EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/x?limit=1");
  EXPECT_NE(bearer_token(h.request(0)).claims.find(R"("uri":"GET api.coinbase.com/api/v3/brokerage/x")"),
            std::string::npos);
  EXPECT_FALSE(h.request(0).body.has_value());

  EXPECT_EQ(h->signed_post("/api/v3/brokerage/y", R"({"a":1})").value(), R"({"ok":1})");
  const HttpRequest& post = h.request(1);
  EXPECT_EQ(post.method, HttpMethod::Post);
  EXPECT_EQ(post.url, "https://api.coinbase.com/api/v3/brokerage/y");
  ASSERT_EQ(post.headers.size(), 2u);
  EXPECT_EQ(post.headers[0].first, "Authorization");
  EXPECT_EQ(post.headers[1], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(post.body, R"({"a":1})");
  EXPECT_NE(bearer_token(post).claims.find(R"("uri":"POST api.coinbase.com/api/v3/brokerage/y")"), std::string::npos);
}

TEST(CoinbaseRequests, ACallersOrderIdIsEncodedBeforeTheTokenNamesThePath) {
  auto h = make_coinbase();
  h.script->reply(404, R"({"error":"NOT_FOUND","message":"no such order"})");
  EXPECT_EQ(error_text(h->query_order(Symbol::make("BTC", "USD"), "a/b?c d&e")), "not found: no such order");
  EXPECT_EQ(h.url(0), "https://api.coinbase.com/api/v3/brokerage/orders/historical/a%2Fb%3Fc%20d%26e");
  EXPECT_NE(bearer_token(h.request(0))
                .claims.find(R"("uri":"GET api.coinbase.com/api/v3/brokerage/orders/historical/a%2Fb%3Fc%20d%26e")"),
            std::string::npos);
}

TEST(CoinbaseRequests, TransportErrorsPassUnchanged) {
  auto h = make_coinbase();
  h.script->fail(ExchangeError::timeout());
  EXPECT_EQ(error_text(h->balances()), "request timed out");
}

// ---- errors ------------------------------------------------------------------------

TEST(CoinbaseErrors, StatusesAndTextsMapToTheirErrors) {
  struct Case {
    uint16_t status;
    const char* body;
    HeaderList headers;
    const char* text;
  } cases[] = {
      {400, R"({"error":"INSUFFICIENT_FUND","message":"x"})", {}, "insufficient balance"},
      {400,
       R"({"error":"INVALID_ARGUMENT","message":"Insufficient balance in source account"})",
       {},
       "insufficient balance"},
      {401, "Unauthorized\n", {}, "authentication failed: "},
      {403,
       R"({"error":"PERMISSION_DENIED","message":"failed authentication check"})",
       {},
       "authentication failed: failed authentication check"},
      {400, R"({"error":"UNAUTHORIZED","message":"m"})", {}, "authentication failed: m"},
      {429, R"({"error":"x","message":"slow"})", {{"retry-after", "2"}}, "rate limited (retry after 2.0s)"},
      {429, "", {}, "rate limited"},
      {400, R"({"error":"RATE_LIMIT_EXCEEDED","message":"slow"})", {}, "rate limited"},
      {404, R"({"error":"x","message":"x"})", {}, "not found: x"},
      {400, R"({"error":"NOT_FOUND","message":"gone"})", {}, "not found: gone"},
      {400, R"({"error":"INVALID_ARGUMENT","message":"unknown product"})", {}, "invalid symbol: unknown product"},
      {400,
       R"({"error":"INVALID_ARGUMENT","message":"bad size"})",
       {},
       "exchange error (code INVALID_ARGUMENT): bad size"},
      {500, "<html>oops</html>", {}, "exchange error (code 500): "},
      {503, R"({"error":5,"message":"down"})", {}, "exchange error (code 503): down"},
      {400, R"({"error":"E","message":"a","error":"F"})", {}, "exchange error (code 400): "},
      {400, R"(["error","message"])", {}, "exchange error (code 400): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto h = make_coinbase();
    h.script->reply(c.status, c.body, c.headers);
    EXPECT_EQ(error_text(h->signed_get(kAccountsPath, "")), c.text);
    EXPECT_EQ(coinbase::map_error(HttpResponse{c.status, c.headers, c.body}).to_string(), c.text);
  }
}

TEST(CoinbaseErrors, ASuccessfulReplyMustHoldJson) {
  auto h = make_coinbase();
  h.script->reply(200, "").reply(204, "not json");
  EXPECT_EQ(error_text(h->balances()), "deserialization error: expected value at line 1 column 1");
  EXPECT_TRUE(error_text(h->balances()).starts_with("deserialization error: "));
}

// ---- client ids --------------------------------------------------------------------

TEST(CoinbaseClientIds, GeneratedIdsAreRandomUuids) {
  auto [t1, s1] = make_fake_transport();
  auto [t2, s2] = make_fake_transport();
  Coinbase a(std::move(t1), TransportConfig{}, std::nullopt);
  Coinbase b(std::move(t2), TransportConfig{}, std::nullopt);
  a.state().clock = b.state().clock = fixed_clock(kNow);
  std::set<std::string> ids{a.next_client_order_id(), a.next_client_order_id(), b.next_client_order_id()};
  EXPECT_EQ(ids.size(), 3u);
  for (const std::string& id : ids) {
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id[14], '4') << id;
  }
}

}  // namespace
}  // namespace rr
