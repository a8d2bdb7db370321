// KuCoin construction, hosts, symbols, request signing and the reply envelope.
#include <gtest/gtest.h>

#include "rr/fault.hpp"
#include "venues/kucoin/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

// ---- construction and hosts ------------------------------------------------------

TEST(KuCoinHosts, EachMarketTalksToItsOwnRestHost) {
  struct Case {
    MarketKind market;
    const char* base;
    bool futures;
  } cases[] = {{MarketKind::Spot, kKuCoinSpotHost, false},
               {MarketKind::UsdMFutures, kKuCoinFuturesHost, true},
               {MarketKind::CoinMFutures, kKuCoinFuturesHost, true},
               {MarketKind::Margin, kKuCoinSpotHost, false}};
  for (const Case& c : cases) {
    auto h = make_kucoin({.market = c.market});
    EXPECT_EQ(h->base_url(), c.base) << debug_name(c.market);
    EXPECT_EQ(h->futures(), c.futures);
    EXPECT_EQ(h->name(), "kucoin");
  }
}

TEST(KuCoinHosts, AReplacedTableServesBothMarkets) {
  const kucoin::Endpoints endpoints = kucoin::Endpoints::from_hosts({"spot.invalid", "futures.invalid"});
  EXPECT_EQ(endpoints.spot_rest_base + " " + endpoints.futures_rest_base,
            "https://spot.invalid https://futures.invalid");
  auto [transport, script] = make_fake_transport();
  TransportConfig config;
  config.market = MarketKind::UsdMFutures;
  kucoin::KuCoin kucoin(std::move(transport), config, std::nullopt, {"http://127.0.0.1:1", "http://127.0.0.1:2"});
  script->reply(200, kucoin_ok("1"));
  ASSERT_TRUE(kucoin.public_get("/api/v1/timestamp", "a=b").ok());
  EXPECT_EQ(script->last().url, "http://127.0.0.1:2/api/v1/timestamp?a=b");
}

TEST(KuCoinConstruction, FromConfigSendsNothingAndInstallsTheConnector) {
  auto [transport, script] = make_fake_transport();
  auto [connector, hub] = make_fake_ws();
  TransportConfig config;
  config.market = MarketKind::UsdMFutures;
  config.position_mode = PositionMode::Hedge;
  kucoin::KuCoin kucoin =
      kucoin::KuCoin::from_config(std::move(transport), config, std::nullopt).with_ws_connector(std::move(connector));
  EXPECT_NE(kucoin.state().connector, nullptr);
  EXPECT_FALSE(kucoin.state().credentials.has_value());
  EXPECT_EQ(kucoin.state().position_mode, PositionMode::Hedge);
  EXPECT_EQ(kucoin.state().time_offset_ms, 0);
  EXPECT_TRUE(script->requests.empty());
  EXPECT_TRUE(hub->urls.empty());
}

// ---- symbols -------------------------------------------------------------------------

TEST(KuCoinSymbols, VenueFormsByMarket) {
  EXPECT_EQ(make_kucoin({.market = MarketKind::UsdMFutures})->venue_symbol(kBtcUsdt), "XBTUSDTM");
  EXPECT_EQ(make_kucoin({.market = MarketKind::UsdMFutures})->venue_symbol(kEthUsdt), "ETHUSDTM");
  EXPECT_EQ(make_kucoin()->venue_symbol(kBtcUsdt), "BTC-USDT");
  // Only the base "BTC" is renamed.
  EXPECT_EQ(kucoin::futures_symbol(Symbol::make("WBTC", "USDT")), "WBTCUSDTM");
  EXPECT_EQ(kucoin::futures_symbol(Symbol::make("ETH", "BTC")), "ETHBTCM");
}

TEST(KuCoinSymbols, FuturesSymbolsReadBack) {
  struct Case {
    const char* text;
    const char* base;
    const char* quote;
  } cases[] = {{"XBTUSDTM", "BTC", "USDT"},  {"XBTUSDM", "BTC", "USD"},
               {"SOLUSDCM", "SOL", "USDC"},  {"ETHUSDCM", "ETH", "USDC"},
               {"XBTM", "XBT", ""},          {"USDTM", "USDT", ""},
               {"USDM", "USD", ""},          {"AUSDM", "A", "USD"},
               {"xbtusdtm", "XBTUSDTM", ""}, {"", "", ""}};
  for (const Case& c : cases) EXPECT_EQ(kucoin::parse_futures_symbol(c.text), Symbol::make(c.base, c.quote)) << c.text;
  EXPECT_EQ(kucoin::split_symbol("eth-btc"), Symbol::make("ETH", "BTC"));
  EXPECT_EQ(kucoin::split_symbol("XBTUSDTM"), Symbol::make("XBTUSDTM", ""));
  EXPECT_EQ(kucoin::split_symbol("-USDT"), Symbol::make("-USDT", ""));
}

// ---- signing -------------------------------------------------------------------------

// Signatures and the signed passphrase are HMAC-SHA256 under "secret", in
// standard base64, computed independently.
constexpr const char* kSignedPassphrase = "5sWmbVCOKjHTC6QsbNtTLaVSV6j3Lytz0LaHyiow0EE=";

TEST(KuCoinSigning, GetWithoutQuerySignsThePathAloneAndSendsFiveHeaders) {
  auto h = make_kucoin({.market = MarketKind::UsdMFutures});
  h.script->reply(200, kucoin_ok("[]"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/api/v1/positions", "", "").ok());
  const HttpRequest& request = h.script->last();
  EXPECT_EQ(request.method, HttpMethod::Get);
  EXPECT_EQ(request.url, "https://api-futures.kucoin.com/api/v1/positions");
  // "1700000000000GET/api/v1/positions"
  EXPECT_EQ(request.headers, (HeaderList{{"KC-API-KEY", "key"},
                                         {"KC-API-SIGN", "eQjM2HhoLITQtbIdYvw+wm2GnLbiFRx0jGBNHO3oqBQ="},
                                         {"KC-API-TIMESTAMP", "1700000000000"},
                                         {"KC-API-PASSPHRASE", kSignedPassphrase},
                                         {"KC-API-KEY-VERSION", "2"}}));
  EXPECT_FALSE(request.body.has_value());
}

TEST(KuCoinSigning, QueryJoinsThePathAndBodyEndsThePreHash) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok("{}")).reply(200, kucoin_ok("{}"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/api/v1/orders", "status=active", "").ok());
  EXPECT_EQ(h.script->requests[0].url, "https://api.kucoin.com/api/v1/orders?status=active");
  // "1700000000000GET/api/v1/orders?status=active"
  EXPECT_EQ(header_value(h.script->requests[0].headers, "KC-API-SIGN"), "FIuhC6LXenF1yE09mEsJ5JeAi+uejVAYPrxI1w33erM=");

  const std::string body = R"({"clientOid":"a"})";
  ASSERT_TRUE(h->signed_request(HttpMethod::Post, "/api/v1/orders", "", body).ok());
  const HttpRequest& post = h.script->requests[1];
  EXPECT_EQ(post.method, HttpMethod::Post);
  EXPECT_EQ(post.body, body);
  ASSERT_EQ(post.headers.size(), 6u);
  // "1700000000000POST/api/v1/orders{"clientOid":"a"}"
  EXPECT_EQ(post.headers[1],
            (std::pair<std::string, std::string>{"KC-API-SIGN", "+yW1eQY0SLZUnisdxU0LR6sc14ulcEq0v0rrg9wUKtE="}));
  EXPECT_EQ(post.headers[5], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST(KuCoinSigning, RefusalsComeBeforeAnythingIsSent) {
  auto anonymous = make_kucoin({.credentials = false});
  EXPECT_EQ(error_text(anonymous->signed_request(HttpMethod::Get, "/api/v1/accounts", "", "")),
            "invalid credentials: signed endpoint requires credentials");
  auto no_passphrase = make_kucoin({.passphrase = false});
  no_passphrase->state().clock = pre_epoch_clock();  // not read before the passphrase check
  EXPECT_EQ(error_text(no_passphrase->signed_request(HttpMethod::Get, "/api/v1/accounts", "", "")),
            "invalid credentials: KuCoin requires a passphrase");
  for (auto [market, text] : {std::pair{MarketKind::CoinMFutures, "coin-margined (inverse) futures"},
                              std::pair{MarketKind::Margin, "the margin market"}}) {
    auto h = make_kucoin({.market = market, .credentials = false});
    EXPECT_EQ(error_text(h->signed_request(HttpMethod::Get, "/api/v1/accounts", "", "")), kucoin_routing_refusal(text));
    EXPECT_EQ(error_text(h->public_get("/api/v1/market/stats", "symbol=BTC-USDT")), kucoin_routing_refusal(text));
    EXPECT_TRUE(h.script->requests.empty());
  }
  EXPECT_TRUE(anonymous.script->requests.empty());
  EXPECT_TRUE(no_passphrase.script->requests.empty());
}

TEST(KuCoinSigning, ClockBeforeTheEpochFaultsBeforeSending) {
  auto h = make_kucoin();
  h->state().clock = pre_epoch_clock();
  EXPECT_THROW((void)h->signed_request(HttpMethod::Get, "/api/v1/accounts", "", ""), Fault);
  EXPECT_TRUE(h.script->requests.empty());
}

TEST(KuCoinSigning, PublicGetSendsNoHeaders) {
  auto h = make_kucoin();
  h.script->reply(200, kucoin_ok("{}"));
  ASSERT_TRUE(h->public_get("/api/v1/market/stats", "symbol=BTC-USDT").ok());
  EXPECT_EQ(h.script->last().url, "https://api.kucoin.com/api/v1/market/stats?symbol=BTC-USDT");
  EXPECT_TRUE(h.script->last().headers.empty());
  EXPECT_FALSE(h.script->last().body.has_value());
}

// ---- the envelope ----------------------------------------------------------------------

TEST(KuCoinEnvelope, CodesMapToTheirErrors) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"code":"429000","msg":"Too many requests"})", "rate limited"},
      {R"({"code":"400003","msg":"KC-API-KEY not exists"})", "authentication failed: KC-API-KEY not exists"},
      {R"({"code":"400005","msg":"Invalid KC-API-SIGN"})", "authentication failed: Invalid KC-API-SIGN"},
      {R"({"code":"400007","msg":"Access denied"})", "authentication failed: Access denied"},
      {R"({"code":"200004","msg":"Balance insufficient"})", "insufficient balance"},
      // 400100 is told apart by its message; a refused parameter keeps the code with its text.
      {R"({"code":"400100","msg":"Parameter size invalid"})", "invalid order: Parameter size invalid (code 400100)"},
      {R"({"code":"400100","msg":"order not exist."})", "not found: order not exist."},
      {R"({"code":"400100","msg":"The order does not exist."})", "not found: The order does not exist."},
      {R"({"code":"400100","msg":"order_not_exist_or_not_allow_to_cancel"})",
       "not found: order_not_exist_or_not_allow_to_cancel"},
      {R"({"code":"400100","msg":"Balance insufficient!"})", "insufficient balance"},
      {R"({"code":"400600","msg":"gone"})", "not found: gone"},
      {R"({"code":"404000","msg":"order not exist"})", "not found: order not exist"},
      {R"({"code":"400001","msg":"Missing required header"})", "exchange error (code 400001): Missing required header"},
      {R"({"code":"4000050","msg":"x"})", "exchange error (code 4000050): x"},
      {R"({"code":"","msg":"x"})", "exchange error (code ): x"},
      {R"({"msg":"x"})", "deserialization error: missing field `code` at line 1 column 11"},
      {R"({"code":200000})",
       "deserialization error: invalid type: integer `200000`, expected a string at line 1 column 9"},
  };
  for (const Case& c : cases) {
    auto h = make_kucoin();
    h.script->reply(200, c.body);
    EXPECT_EQ(error_text(h->public_get("/api/v1/market/stats", "symbol=X")), c.error) << c.body;
  }
  EXPECT_EQ(error_text(kucoin::check_error(R"({"code":"1","code":"2"})")).substr(0, 50),
            "deserialization error: duplicate field `code` at l");
  EXPECT_EQ(error_text(kucoin::check_error("")), "deserialization error: expected value at line 1 column 1");
}

TEST(KuCoinEnvelope, TheBodyDecidesWhateverTheStatus) {
  auto h = make_kucoin();
  h.script->reply(500, kucoin_ok(R"({"a":1})"))
      .reply(200, "<html>bad gateway</html>")
      .reply(200, R"({"code":"429000"})", {{"retry-after", "2"}})
      .reply(429, R"({"code":"429000","msg":"slow down"})");
  auto success = h->public_get("/p", "q=1");
  ASSERT_TRUE(success.ok());
  EXPECT_EQ(json::write(*success), R"({"a":1})");
  EXPECT_EQ(error_text(h->public_get("/p", "q=1")), "deserialization error: expected value at line 1 column 1");
  EXPECT_EQ(error_text(h->public_get("/p", "q=1")), "rate limited (retry after 2.0s)");
  EXPECT_EQ(error_text(h->public_get("/p", "q=1")), "rate limited");
  EXPECT_EQ(json::write(kucoin::check_error(R"({"code":"200000"})").value()), "null");
  EXPECT_EQ(json::write(kucoin::check_error(R"(["200000","",[1]])").value()), "[1]");
}

TEST(KuCoinEnvelope, TransportErrorsPassThrough) {
  auto h = make_kucoin();
  h.script->fail(ExchangeError::timeout());
  EXPECT_EQ(error_text(h->signed_request(HttpMethod::Delete, "/api/v1/orders/1", "", "")), "request timed out");
}

// ---- amounts -------------------------------------------------------------------------

TEST(KuCoinAmounts, LenientAndPositiveReaders) {
  struct Case {
    const char* text;
    const char* lenient;   // nullptr: fails
    const char* positive;  // "-": none, nullptr: fails
  } cases[] = {{" 1.5 ", "1.5", "1.5"}, {"", "0", "-"},    {"null", "0", "-"},        {"  ", "0", "-"},
               {"0", "0", "-"},         {"-2", "-2", "-"}, {"abc", nullptr, nullptr}, {"1e2", "100", "100"}};
  for (const Case& c : cases) {
    auto lenient = kucoin::read_lenient_decimal(c.text);
    auto positive = kucoin::read_positive_decimal(c.text);
    if (c.lenient == nullptr) {
      EXPECT_EQ(error_text(lenient),
                "deserialization error: invalid decimal \"abc\": Invalid decimal: unknown character");
      EXPECT_FALSE(positive.ok());
      continue;
    }
    ASSERT_TRUE(lenient.ok()) << c.text;
    EXPECT_EQ(*lenient, dec(c.lenient)) << c.text;
    ASSERT_TRUE(positive.ok()) << c.text;
    if (std::string_view(c.positive) == "-")
      EXPECT_FALSE(positive->has_value()) << c.text;
    else
      EXPECT_EQ(positive->value(), dec(c.positive)) << c.text;
  }
}

}  // namespace
}  // namespace rr
