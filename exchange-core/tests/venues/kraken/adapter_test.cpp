// Kraken: hosts, naming, nonces, both signers, both envelopes and error maps.
#include <gtest/gtest.h>

#include "rr/crypto.hpp"
#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

// ---- hosts and construction ----------------------------------------------------------

TEST(KrakenHosts, TheMarketChoosesTheRestHost) {
  // Construction succeeds for all four markets and picks a host for each, even for margin and
  // coin-margined futures, whose calls are refused later. A base URL is therefore no sign that a
  // market is routed.
  EXPECT_EQ(make_kraken({.market = MarketKind::Spot})->base_url(), "https://api.kraken.com");
  EXPECT_EQ(make_kraken({.market = MarketKind::Margin})->base_url(), "https://api.kraken.com");
  EXPECT_EQ(make_kraken({.market = MarketKind::UsdMFutures})->base_url(), "https://futures.kraken.com");
  EXPECT_EQ(make_kraken({.market = MarketKind::CoinMFutures})->base_url(), "https://futures.kraken.com");
  // from_hosts takes bare host names and adds the scheme and the path itself. The table must hold
  // neither, or both would appear twice in the URLs checked here.
  const kraken::Endpoints e = kraken::Endpoints::from_hosts(kraken::hosts());
  EXPECT_EQ(e.spot_stream, "wss://ws.kraken.com/v2");
  EXPECT_EQ(e.spot_auth_stream, "wss://ws-auth.kraken.com/v2");
  EXPECT_EQ(e.unified_public, "wss://uws.kraken.com/v2/public");
  EXPECT_EQ(e.unified_private, "wss://uws.kraken.com/v2/private");
}

TEST(KrakenHosts, AReplacedTableServesBothRestHosts) {
  // The first entry serves spot REST and the second futures REST, as the two URL checks below
  // show. The .invalid suffix is reserved and does not resolve, so a request that slipped past the
  // fake transport would still reach no host.
  const kraken::Hosts hosts{"spot.invalid", "futures.invalid", "ws.invalid", "auth.invalid", "uws.invalid"};
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
    auto [transport, script] = fixtures::make_fake_transport();
    TransportConfig config;
    config.market = market;
    Kraken kraken(std::move(transport), config, std::nullopt, kraken::Endpoints::from_hosts(hosts));
    // The two readers need different bodies. Spot must find a result inside its envelope, while
    // the futures reader accepts a bare object, because it fails a parsed body only when that body
    // says its result is an error.
    script->reply(200, market == MarketKind::Spot ? kraken_ok("{}") : "{}");
    if (market == MarketKind::Spot) {
      ASSERT_TRUE(kraken.public_get("/0/public/Time", "").ok());
      // With an empty query the spot URL still ends in a question mark, while the futures URL
      // below has none. Both comparisons are exact, so a change to how either URL is joined shows
      // up here.
      EXPECT_EQ(script->last().url, "https://spot.invalid/0/public/Time?");
    } else {
      ASSERT_TRUE(kraken.futures_public_get("/derivatives/api/v3/instruments", "").ok());
      EXPECT_EQ(script->last().url, "https://futures.invalid/derivatives/api/v3/instruments");
    }
  }
}

TEST(KrakenConstruction, TestnetIsRefusedAndNothingIsSent) {
  // The factory refuses it at connect, as the registry says Kraken has no test
  // environment; an adapter built directly refuses every call.
  EXPECT_FALSE(kraken::kVenue.testnet);
  // The comparison is on the full text, and one string serves all three calls on both markets. A
  // refusal worded differently for one path or one market would fail.
  const std::string refusal = "exchange error (code unsupported): kraken: no test environment; connect without testnet";
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
    auto h = make_kraken({.market = market, .testnet = true});
    // The spot signer and the futures signer are both tried on both markets, so the refusal has to
    // come from the testnet setting and not from a mismatch between path and market.
    EXPECT_EQ(error_text(h->ticker(sym("BTC", "USD"))), refusal);
    EXPECT_EQ(error_text(h->signed_request("/0/private/Balance", {})), refusal);
    EXPECT_EQ(error_text(h->futures_request(HttpMethod::Get, "/derivatives/api/v3/accounts", {})), refusal);
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(KrakenConstruction, UnroutedMarketsAreRefusedBeforeSending) {
  // The adapter is still built and still answers to its name. Only calls that would reach the
  // venue are refused.
  auto coin = make_kraken({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(coin->name(), "kraken");
  EXPECT_EQ(error_text(coin->ticker(sym("BTC", "USD"))),
            "exchange error (code unsupported): Kraken: coin-margined (inverse) futures is not routed by this "
            "client; the request would reach                  a different market than the one asked for");
  auto margin = make_kraken({.market = MarketKind::Margin});
  // The low-level signer is called directly here, so the market check must cover it as well as the
  // typed calls such as ticker. Only part of the text is compared.
  EXPECT_NE(error_text(margin->signed_request("/0/private/Balance", {})).find("the margin market is not routed"),
            std::string::npos);
  EXPECT_EQ(coin.sent() + margin.sent(), 0u);
}

// ---- naming ------------------------------------------------------------------------

TEST(KrakenNaming, PairsAndProductsAreWrittenTheVenuesWay) {
  // BTC is rewritten to XBT only in the base position. BTC/USDT gives XBTUSDT, but ETH/BTC stays
  // ETHBTC, and the futures product PF_ETHBTC below follows the same rule.
  EXPECT_EQ(kraken::spot_pair(sym("BTC", "USDT")), "XBTUSDT");
  EXPECT_EQ(kraken::spot_pair(sym("ETH", "EUR")), "ETHEUR");
  EXPECT_EQ(kraken::spot_pair(sym("ETH", "BTC")), "ETHBTC");
  // A USDT quote folds into USD, so BTC/USDT and BTC/USD name one product, while USDC is kept. The
  // mapping cannot be undone: PF_XBTUSD reads back as BTC/USD whichever symbol was asked for.
  EXPECT_EQ(kraken::futures_product(sym("BTC", "USDT")), "PF_XBTUSD");
  EXPECT_EQ(kraken::futures_product(sym("BTC", "USD")), "PF_XBTUSD");
  EXPECT_EQ(kraken::futures_product(sym("ETH", "USDC")), "PF_ETHUSDC");
  EXPECT_EQ(kraken::futures_product(sym("ETH", "BTC")), "PF_ETHBTC");
}

TEST(KrakenNaming, PairsReadBackUnderCommonNames) {
  struct Case {
    std::string_view pair;
    Symbol symbol;
  };
  // The last row holds texts that are not split and come back whole with an empty quote. USDT
  // alone would leave no base, ETHBTC does not end in a quote the splitter knows (ETHXBT does),
  // and lower-case xbtusd is not matched. Since spot_pair writes ETH/BTC as ETHBTC, that pair does
  // not survive a round trip.
  const Case cases[] = {
      {"XBTUSDT", sym("BTC", "USDT")}, {"XBTUSD", sym("BTC", "USD")},  {"ETHEUR", sym("ETH", "EUR")},
      {"DOTUSDC", sym("DOT", "USDC")}, {"ETHXBT", sym("ETH", "BTC")},  {"XXBTZUSD", sym("BTC", "USD")},
      {"XETHZEUR", sym("ETH", "EUR")}, {"XDGUSD", sym("DOGE", "USD")}, {"XBTGBP", sym("BTC", "GBP")},
      {"USDT", sym("USDT", "")},       {"ETHBTC", sym("ETHBTC", "")},  {"xbtusd", sym("XBTUSD", "")},
  };
  for (const Case& c : cases) EXPECT_EQ(kraken::split_symbol(c.pair), c.symbol) << c.pair;
}

TEST(KrakenNaming, ProductsReadBack) {
  struct Case {
    std::string_view product;
    Symbol symbol;
  };
  // Unlike split_symbol, this reader accepts lower case. The PF_ and PI_ prefixes are dropped and
  // XBT becomes BTC, but a dated FI_ product stays whole with an empty quote, so its expiry is not
  // lost. A USDT quote is kept here, although futures_product never writes one.
  const Case cases[] = {
      {"PF_XBTUSD", sym("BTC", "USD")},   {"pf_ethusd", sym("ETH", "USD")},
      {"PI_XBTUSD", sym("BTC", "USD")},   {"PF_SOLUSDC", sym("SOL", "USDC")},
      {"pf_xbtusdt", sym("BTC", "USDT")}, {"FI_XBTUSD_240628", sym("FI_XBTUSD_240628", "")},
  };
  for (const Case& c : cases) EXPECT_EQ(kraken::split_product(c.product), c.symbol) << c.product;
}

TEST(KrakenNaming, LegacyAssetNamesBecomeCommonNames) {
  // XXBT needs two steps: the legacy X prefix goes, then XBT becomes BTC. Text after a dot is
  // kept, so XBT.M turns into BTC.M and balances held in different forms stay apart.
  EXPECT_EQ(kraken::common_asset("XXBT"), "BTC");
  EXPECT_EQ(kraken::common_asset("ZUSD"), "USD");
  EXPECT_EQ(kraken::common_asset("XETH"), "ETH");
  EXPECT_EQ(kraken::common_asset("XBT.M"), "BTC.M");
  EXPECT_EQ(kraken::common_asset("USD.HOLD"), "USD.HOLD");
  EXPECT_EQ(kraken::common_asset("SOL"), "SOL");
  // asset is the opposite direction and is case sensitive: BTC becomes XBT, but lower-case btc
  // passes through unchanged.
  EXPECT_EQ(kraken::asset("BTC"), "XBT");
  EXPECT_EQ(kraken::asset("btc"), "btc");
}

// ---- nonces ------------------------------------------------------------------------

TEST(KrakenNonce, StrictlyIncreasingWithinAMillisecondAndWhenTheClockStepsBack) {
  auto h = make_kraken();
  // The first nonce is the clock in milliseconds. Later ones take the clock when it is ahead of
  // the last nonce, and otherwise the last nonce plus one. Two calls in one millisecond give first
  // and first + 1, and after the clock drops by 1000 the next is first + 2.
  const uint64_t first = h->next_nonce();
  EXPECT_EQ(first, uint64_t(kKrakenNow));
  EXPECT_EQ(h->next_nonce(), first + 1);
  *h.now -= 1000;
  EXPECT_EQ(h->next_nonce(), first + 2);
  *h.now += 5000;
  // The clock moved back 1000 and then forward 5000, so it stands at start + 4000. That is past
  // the last nonce, start + 2, and the clock is used again.
  EXPECT_EQ(h->next_nonce(), uint64_t(kKrakenNow + 4000));
}

TEST(KrakenNonce, SpotAndFuturesRequestsShareTheCounter) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok("{}")).reply(200, "{}");
  ASSERT_TRUE(h->signed_request("/0/private/Balance", {}).ok());
  ASSERT_TRUE(h->futures_request(HttpMethod::Get, "/derivatives/api/v3/accounts", {}).ok());
  // The clock does not move between the two calls, so the futures nonce is one higher than the
  // spot nonce. Separate counters would give both the same value. Spot carries its nonce as the
  // first form field, futures in a header.
  EXPECT_EQ(*h.request(0).body, "nonce=1616492376594");
  EXPECT_EQ(fixtures::header_value(h.request(1).headers, "Nonce"), "1616492376595");
}

// ---- spot signing ------------------------------------------------------------------

TEST(KrakenSpotSigning, MatchesKrakensPublishedExample) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok(R"({"txid":["O1"]})"));
  toolkit::Query params;
  // Parameters are sent in the order they are added, after the nonce. The signature covers that
  // exact text, so reordering them or changing their encoding after signing would make it invalid.
  params.add("ordertype", "limit").add("pair", "XBTUSD").add("price", "37500").add("type", "buy").add("volume", "1.25");
  ASSERT_TRUE(h->signed_request("/0/private/AddOrder", params).ok());
  const HttpRequest& r = h.script->last();
  EXPECT_EQ(r.method, HttpMethod::Post);
  EXPECT_EQ(r.url, "https://api.kraken.com/0/private/AddOrder");
  EXPECT_EQ(*r.body, "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25");
  // The whole header list is compared, including its order, so an extra, missing or moved header
  // fails as surely as a wrong signature.
  EXPECT_EQ(r.headers,
            (HeaderList{{"API-Key", "key"},
                        {"API-Sign",
                         "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ=="},
                        {"Content-Type", "application/x-www-form-urlencoded"}}));
}

TEST(KrakenSpotSigning, AgreesWithAnIndependentOracleAndSignsEncodedCallerText) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok("{}")).reply(200, kraken_ok("{}"));
  toolkit::Query params;
  params.add("pair", "XBTUSD").add("type", "buy");
  ASSERT_TRUE(h->signed_request("/0/private/AddOrder", params).ok());
  // The path, then SHA-256 of nonce + form, under the decoded secret.
  const std::string body = "nonce=1616492376594&pair=XBTUSD&type=buy";
  EXPECT_EQ(*h.request(0).body, body);
  // The nonce enters the hash twice, once on its own and once inside the form that follows it. The
  // path stays outside the SHA-256 and is put in front of the digest before the HMAC.
  const std::string expected = base64_encode(
      hmac_sha512(*base64_decode(kKrakenSecret), "/0/private/AddOrder" + sha256_digest("1616492376594" + body)));
  EXPECT_EQ(fixtures::header_value(h.request(0).headers, "API-Sign"), expected);

  // A caller text cannot add a parameter: it is encoded before it is signed.
  ASSERT_TRUE(h->signed_request("/0/private/QueryOrders", toolkit::Query().add_text("txid", "O1&type=sell")).ok());
  // The ampersand and equals sign become %26 and %3D, so the venue reads one txid value and no
  // second type field. The nonce ends in 595 because this is the second signed call on a clock
  // that stands still.
  EXPECT_EQ(*h.request(1).body, "nonce=1616492376595&txid=O1%26type%3Dsell");
}

TEST(KrakenSpotSigning, CredentialsAreNeededAndTheSecretMustBeBase64) {
  // Missing credentials stop only signed calls. The refused call sends nothing, so the single
  // request counted below is the public one.
  auto none = make_kraken({.credentials = false});
  EXPECT_EQ(error_text(none->signed_request("/0/private/Balance", {})),
            "invalid credentials: signed endpoint requires credentials");
  none.script->reply(200, kraken_ok("{}"));
  EXPECT_TRUE(none->public_get("/0/public/Time", "").ok());
  EXPECT_EQ(none.sent(), 1u);

  // A malformed secret does not stop construction. It is found when a request is signed, and both
  // signers give the same error before sending.
  auto bad = make_kraken({.secret = "not base64!"});
  EXPECT_EQ(error_text(bad->signed_request("/0/private/Balance", {})),
            "invalid credentials: api secret must be valid base64");
  EXPECT_EQ(error_text(bad->futures_request(HttpMethod::Get, "/derivatives/api/v3/accounts", {})),
            "invalid credentials: api secret must be valid base64");
  EXPECT_EQ(bad.sent(), 0u);
}

// ---- spot envelope -----------------------------------------------------------------

TEST(KrakenSpotEnvelope, ResultOrFirstErrorText) {
  EXPECT_EQ(*kraken::check_response(R"({"error":[],"result":{"a":1}})"), *json::parse(R"({"a":1})"));
  // The error list is judged before the result: a result object is present here, yet the call
  // fails. An empty list, as in the next check, is no error, but then a missing result is.
  EXPECT_EQ(error_text(kraken::check_response(R"({"error":["EOrder:Unknown order"],"result":{}})")),
            "not found: EOrder:Unknown order");
  EXPECT_EQ(error_text(kraken::check_response(R"({"error":[]})")), "deserialization error: missing result");
  EXPECT_EQ(error_text(kraken::check_response("[1]")), "deserialization error: missing result");
  // A first element that is no text is not an error.
  EXPECT_EQ(*kraken::check_response(R"({"error":[5],"result":7})"), json::Value(7));
}

TEST(KrakenSpotEnvelope, ErrorTextsMapInTheirOrder) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Matching looks for case-sensitive fragments, and the first rule that fits wins. The row with
  // both Insufficient funds and Invalid key comes out as a balance error, and a lower-case rate
  // limit falls through to the generic kraken code. Balance and rate-limit errors drop the venue's
  // text, while the others keep it.
  const Case cases[] = {
      {"EAPI:Invalid nonce", "authentication failed: EAPI:Invalid nonce"},
      {"EAPI:Invalid key", "authentication failed: EAPI:Invalid key"},
      {"EGeneral:Permission denied", "authentication failed: EGeneral:Permission denied"},
      {"EOrder:Insufficient funds", "insufficient balance"},
      {"Insufficient funds and Invalid key", "insufficient balance"},
      {"EAPI:Rate limit exceeded", "rate limited"},
      {"EAPI:rate limit exceeded", "exchange error (code kraken): EAPI:rate limit exceeded"},
      {"EOrder:Unknown order", "not found: EOrder:Unknown order"},
      {"EQuery:Unknown asset pair", "invalid symbol: EQuery:Unknown asset pair"},
      {"EGeneral:Invalid arguments", "exchange error (code kraken): EGeneral:Invalid arguments"},
  };
  for (const Case& c : cases) EXPECT_EQ(kraken::map_error(c.text).to_string(), c.expected) << c.text;
}

TEST(KrakenSpotEnvelope, TheReplyStatusRefinesUnreadableBodiesAndRetryAfterTheRateLimit) {
  auto h = make_kraken();
  const std::string html = "<html>bad gateway</html>";
  h.script->reply(502, html).reply(200, html);
  h.script->reply(429, R"({"error":["EAPI:Rate limit exceeded"]})", {{"retry-after", "2"}});
  h.script->reply(200, R"({"error":["EAPI:Rate limit exceeded"]})");
  // The same unreadable page gives two errors. With status 502 the status becomes the code and the
  // body the message; with status 200, below, it is a parse error that quotes the body.
  EXPECT_EQ(error_text(h->public_get("/0/public/Time", "")), "exchange error (code 502): " + html);
  auto plain = h->public_get("/0/public/Time", "");
  EXPECT_EQ(error_text(plain),
            "deserialization error: expected value at line 1 column 1 (body: <html>bad gateway</html>)");
  auto limited = h->signed_request("/0/private/Balance", {});
  ASSERT_FALSE(limited.ok());
  // The header value is in seconds, so "2" becomes 2000 milliseconds.
  EXPECT_EQ(limited.error().retry_after, Duration::from_millis(2000));
  auto undelayed = h->signed_request("/0/private/Balance", {});
  ASSERT_FALSE(undelayed.ok());
  // The kind comes from the error text, so a reply with status 200 still counts as rate limited.
  // Without the header the delay stays empty, not zero, and callers must handle a missing value.
  EXPECT_EQ(undelayed.error().kind, ErrorKind::RateLimited);
  EXPECT_FALSE(undelayed.error().retry_after.has_value());
}

// ---- futures signing ---------------------------------------------------------------

TEST(KrakenFuturesSigning, PostSignsPostDataNonceAndThePathWithoutDerivatives) {
  auto h = make_kraken_futures();
  *h.now = 1700000000000;
  h.script->reply(200, R"({"result":"success"})");
  toolkit::Query params;
  params.add("orderType", "lmt").add("symbol", "PF_XBTUSD");
  ASSERT_TRUE(h->futures_request(HttpMethod::Post, "/derivatives/api/v3/sendorder", params).ok());
  const HttpRequest& r = h.script->last();
  EXPECT_EQ(r.url, "https://futures.kraken.com/derivatives/api/v3/sendorder");
  // Unlike on spot, the nonce is not part of the body. It goes in the Nonce header, and that value
  // must be the one that was hashed, or the signature will not match.
  EXPECT_EQ(*r.body, "orderType=lmt&symbol=PF_XBTUSD");
  // sha256("orderType=lmt&symbol=PF_XBTUSD" "1700000000000" "/api/v3/sendorder"), computed independently.
  EXPECT_EQ(r.headers,
            (HeaderList{
                {"APIKey", "key"},
                {"Nonce", "1700000000000"},
                {"Authent", "8kDKuVYuxZFt6tgkwKFuosjnYUXMP/CDG6kR8+SVYCd+QAzq5dp0azuj0UYUsDRVmTS39wlmxpqNXMzzNhbqoA=="},
                {"Content-Type", "application/x-www-form-urlencoded"}}));
}

TEST(KrakenFuturesSigning, GetSendsNoBodyAndPutsParametersInTheQuery) {
  auto h = make_kraken_futures();
  *h.now = 1700000000000;
  h.script->reply(200, "{}").reply(200, "{}");
  ASSERT_TRUE(h->futures_request(HttpMethod::Get, "/derivatives/api/v3/openorders", {}).ok());
  const HttpRequest& bare = h.request(0);
  EXPECT_EQ(bare.url, "https://futures.kraken.com/derivatives/api/v3/openorders");
  // A GET has no body at all, as opposed to an empty one, and so no Content-Type header. With no
  // parameters the URL also gets no question mark.
  EXPECT_FALSE(bare.body.has_value());
  EXPECT_EQ(bare.headers,
            (HeaderList{{"APIKey", "key"},
                        {"Nonce", "1700000000000"},
                        {"Authent",
                         "qgYiZsDbgS0Ed5btl2DnLEPs8R+0WFEaA+Mf9F5/TVEmvcLglDj1OrBi3KPuS7vKyTjfpd8hhdVB2YITUSMJ8Q=="}}));
  ASSERT_TRUE(h->futures_request(HttpMethod::Get, "/derivatives/api/v3/fills", toolkit::Query().add("a", "1")).ok());
  const HttpRequest& query = h.request(1);
  EXPECT_EQ(query.url, "https://futures.kraken.com/derivatives/api/v3/fills?a=1");
  // The signed text is a=1, then the nonce, then the path, joined without separators. The query is
  // hashed without its question mark, and the nonce ends in 1 because the clock has not moved
  // since the first call.
  const std::string expected =
      base64_encode(hmac_sha512(*base64_decode(kKrakenSecret), sha256_digest("a=11700000000001/api/v3/fills")));
  EXPECT_EQ(fixtures::header_value(query.headers, "Authent"), expected);
}

// ---- futures envelope --------------------------------------------------------------

TEST(KrakenFuturesEnvelope, ErrorCodesMapExactly) {
  struct Case {
    std::string_view body;
    std::string_view expected;
  };
  // Codes must match in full and in case, so NotFound falls to the generic code where notFound
  // does not. A missing or non-text error becomes "unknown error". Only a result of "error" fails:
  // an object without a result field passes, and so does an array.
  const Case cases[] = {
      {R"({"result":"error","error":"notFound"})", "not found: notFound"},
      {R"({"result":"error","error":"orderNotFound"})", "not found: orderNotFound"},
      {R"({"result":"error","error":"invalidArgument"})", "invalid symbol: invalidArgument"},
      {R"({"result":"error","error":"marketSuspended"})", "invalid symbol: marketSuspended"},
      {R"({"result":"error","error":"authenticationError"})", "authentication failed: authenticationError"},
      {R"({"result":"error","error":"apiLimitExceeded"})", "rate limited"},
      {R"({"result":"error","error":"insufficientAvailableFunds"})", "insufficient balance"},
      {R"({"result":"error","error":"NotFound"})", "exchange error (code kraken-futures): NotFound"},
      {R"({"result":"error"})", "exchange error (code kraken-futures): unknown error"},
      {R"({"result":"error","error":5})", "exchange error (code kraken-futures): unknown error"},
      {R"({"result":"success","tickers":[]})", "<ok>"},
      {R"({"candles":[]})", "<ok>"},
      {"[]", "<ok>"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(kraken::check_futures_response(c.body)), c.expected) << c.body;
}

TEST(KrakenFuturesEnvelope, TheBodyAloneDecidesAndARateLimitTakesTheDelay) {
  auto h = make_kraken_futures();
  h.script->reply(503, "<html>busy</html>");
  h.script->reply(200, R"({"result":"error","error":"apiLimitExceeded"})", {{"retry-after", "1.5"}});
  // The 503 does not appear in the error, unlike the 502 on the spot side. Futures judges the body
  // alone, and the parse error does not quote it.
  EXPECT_EQ(error_text(h->futures_public_get("/derivatives/api/v3/tickers", "")),
            "deserialization error: expected value at line 1 column 1");
  auto limited = h->futures_request(HttpMethod::Get, "/derivatives/api/v3/accounts", {});
  ASSERT_FALSE(limited.ok());
  // Fractions of a second are kept: "1.5" gives 1500 milliseconds.
  EXPECT_EQ(limited.error().retry_after, Duration::from_millis(1500));
}

// Kraken's "Derivatives REST" page: "The Derivatives REST API is deprecated
// and will be decommissioned on 1 March 2027. After that date the
// Derivatives REST API will no longer be available."
TEST(KrakenDerivativesRest, EveryCallFailsFromItsEndSayingWhyAndSendsNothing) {
  auto h = make_kraken_futures();
  *h.now = kraken::kDerivativesApiEndMs;
  const std::string why =
      "exchange error (code unsupported): Kraken decommissioned its Derivatives REST API on 2027-03-01, and this "
      "call is served only by it: Kraken's Unified API offers it no counterpart that this library uses";
  // The clock stands exactly on the end time, so the limit is inclusive: this call already fails,
  // and one millisecond earlier, at the end of the test, it goes out.
  EXPECT_EQ(error_text(h->set_leverage(sym("BTC", "USD"), 5)), why);
  EXPECT_EQ(error_text(h->set_margin_mode(sym("BTC", "USD"), MarginMode::Cross)), why);
  OrderRequest limit;
  limit.symbol = sym("BTC", "USD");
  limit.order_type = OrderType::Limit;
  limit.quantity = dec("1");
  limit.price = dec("30000");
  EXPECT_EQ(h.sent(), 0u);
  // Orders, cancels and amends are the Unified WebSocket's: they fetch its token.
  h.script->reply(200, R"({"error":["EAPI:Invalid key"]})");
  EXPECT_NE(error_text(h->place_order(limit)).find("needs a Kraken API key"), std::string::npos);
  // The token comes from the spot REST host, which the end of the Derivatives API does not touch.
  // That is why these calls get as far as the venue while set_leverage does not.
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  h.script->reply(200, R"({"error":["EAPI:Invalid key"]})");
  EXPECT_NE(error_text(h->cancel_batch(sym("BTC", "USD"), {"a", "b"})).find("needs a Kraken API key"),
            std::string::npos);
  // A failed token request is not remembered. The cancel asked again instead of repeating the
  // first failure, which makes two requests.
  EXPECT_EQ(h.sent(), 2u);
  // A millisecond before, the request goes out.
  *h.now = kraken::kDerivativesApiEndMs - 1;
  h.script->reply(200, R"({"result":"success","leveragePreferences":[]})");
  EXPECT_TRUE(h->set_leverage(sym("BTC", "USD"), 5).ok());
  EXPECT_EQ(h.sent(), 3u);
}

}  // namespace
}  // namespace rr
