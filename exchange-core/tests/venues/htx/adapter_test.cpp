// HTX hosts, symbol notations, value readers, request signing and the reply check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venues/htx/support.hpp"

namespace rr::htx {
namespace {

using namespace fixtures;

// ---- hosts and markets -----------------------------------------------------------

TEST(HtxHosts, EachMarketTakesItsOwnRestHost) {
  struct Row {
    MarketKind market;
    std::string base;
  };
  for (const Row& row :
       {Row{MarketKind::Spot, "https://api.huobi.pro"}, Row{MarketKind::Margin, "https://api.huobi.pro"},
        Row{MarketKind::UsdMFutures, "https://api.hbdm.com"}, Row{MarketKind::CoinMFutures, "https://api.hbdm.com"}}) {
    auto h = make_htx({.market = row.market});
    EXPECT_EQ(h->rest_base(), row.base) << debug_name(row.market);
  }
  EXPECT_EQ(hosts().spot_stream, "api.huobi.pro");
  EXPECT_EQ(hosts().swap_stream, "api.hbdm.com");
}

TEST(HtxHosts, TheSigningHostDropsSchemePortAndPath) {
  EXPECT_EQ(signing_host("https://api.huobi.pro"), "api.huobi.pro");
  EXPECT_EQ(signing_host("http://127.0.0.1:8443"), "127.0.0.1");
  EXPECT_EQ(signing_host("wss://api.hbdm.com/linear-swap-ws"), "api.hbdm.com");
  EXPECT_EQ(signing_host("http://[::1]:80"), "[::1]");
  EXPECT_EQ(signing_host("http://[::1]"), "[::1]");
}

TEST(HtxHosts, AReplacedTableIsWhereRequestsGo) {
  auto [transport, script] = fixtures::make_fake_transport();
  TransportConfig config;
  config.market = MarketKind::UsdMFutures;
  Htx htx(std::move(transport), config, std::nullopt,
          Endpoints{"http://spot.invalid", "http://127.0.0.1:9001", "ws://a", "ws://b"});
  script->reply(200, htx_ok("1"));
  ASSERT_TRUE(htx.public_get("/x", "a=1").ok());
  EXPECT_EQ(script->last().url, "http://127.0.0.1:9001/x?a=1");
  EXPECT_EQ(htx.host(), "127.0.0.1");
}

TEST(HtxHosts, BuildingSendsNothingAndTheNameIsHtx) {
  auto h = make_htx();
  EXPECT_EQ(h->name(), "htx");
  EXPECT_EQ(h.sent(), 0u);
}

// ---- symbols and ids ---------------------------------------------------------------

TEST(HtxSymbols, VenueNotationsPerMarket) {
  const Symbol eth = Symbol::make("eth", "btc");
  EXPECT_EQ(spot_symbol(eth), "ethbtc");
  EXPECT_EQ(contract_code(eth), "ETH-BTC");
  EXPECT_EQ(venue_symbol(MarketKind::Spot, btc_usdt()), "btcusdt");
  EXPECT_EQ(venue_symbol(MarketKind::Margin, btc_usdt()), "btcusdt");
  EXPECT_EQ(venue_symbol(MarketKind::UsdMFutures, btc_usdt()), "BTC-USDT");
  EXPECT_EQ(venue_symbol(MarketKind::CoinMFutures, btc_usdt()), "BTC-USDT");
}

TEST(HtxSymbols, SpotSymbolsSplitAtTheFirstKnownQuoteSuffix) {
  struct Row {
    std::string text, base, quote;
  };
  for (const Row& row : std::vector<Row>{{"btcusdt", "BTC", "USDT"},
                                         {"btcusdc", "BTC", "USDC"},
                                         {"btceur", "BTC", "EUR"},
                                         {"ethbtc", "ETH", "BTC"},
                                         {"usdcusdt", "USDC", "USDT"},
                                         {"usdtusd", "USDT", "USD"},
                                         {"xusd", "X", "USD"},
                                         {"usdt", "USDT", ""},
                                         {"BTCUSDT", "BTCUSDT", ""},
                                         {"", "", ""}}) {
    EXPECT_EQ(split_symbol(row.text), Symbol::make(row.base, row.quote)) << row.text;
  }
  EXPECT_EQ(split_contract_code("BTC-USDT"), btc_usdt());
  EXPECT_EQ(split_contract_code("eth-usdt-x"), Symbol::make("ETH", "USDT-X"));
  EXPECT_EQ(split_contract_code("BTCUSDT"), Symbol::make("BTCUSDT", ""));
}

TEST(HtxIds, GeneratedIdsCountUpFromTheConstructionTime) {
  const int64_t before = wall_clock_ms();
  auto h = make_htx();
  const int64_t after = wall_clock_ms();
  const std::string first = h->next_client_order_id();
  const std::string second = h->next_client_order_id();
  ASSERT_EQ(first.rfind("zaravu-", 0), 0u);
  const int64_t n = std::stoll(first.substr(7));
  EXPECT_GE(n, before);
  EXPECT_LE(n, after);
  EXPECT_EQ(second, "zaravu-" + std::to_string(n + 1));
}

// ---- value readers -----------------------------------------------------------------

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(HtxReaders, DecimalsFromNumbersOrTexts) {
  struct Row {
    std::string json;
    std::string want;  // the value's text, or the error's
  };
  for (const Row& row : std::vector<Row>{
           {R"("0.10")", "0.10"},
           {"0.1", "0.1"},
           {"42", "42"},
           {"-7", "-7"},
           {"1e-7", "0.0000001"},
           {"18446744073709551615", "18446744073709551615"},
           {"true", "deserialization error: not a number: true"},
           {"null", "deserialization error: not a number: null"},
           {"[1]", "deserialization error: not a number: [1]"},
           {R"("abc")", R"(deserialization error: invalid decimal "abc": Invalid decimal: unknown character)"},
       }) {
    Result<Decimal> d = decimal(parsed(row.json));
    EXPECT_EQ(d.ok() ? d->to_string() : d.error().to_string(), row.want) << row.json;
  }
  const json::Value object = parsed(R"({"a":"1.5","n":null,"z":"0","neg":-1,"bad":"x"})");
  EXPECT_EQ(error_text(decimal_field(object, "missing")), R"(deserialization error: missing field "missing")");
  EXPECT_EQ(*decimal_field(object, "a"), dec("1.5"));
  EXPECT_FALSE(optional_decimal(object, "missing")->has_value());
  EXPECT_FALSE(optional_decimal(object, "n")->has_value());
  EXPECT_FALSE(optional_decimal(object, "bad").ok());
  EXPECT_EQ(*decimal_or_absent_zero(object, "missing"), Decimal());
  EXPECT_FALSE(positive_decimal(object, "z")->has_value());
  EXPECT_FALSE(positive_decimal(object, "neg")->has_value());
  EXPECT_EQ(**positive_decimal(object, "a"), dec("1.5"));
}

TEST(HtxReaders, LenientDecimalsNeverFail) {
  const json::Value object = parsed(R"({"n":null,"t":"abc","s":"2.50","d":0.1,"i":3,"b":true,"huge":1e300})");
  for (std::string_view key : {"missing", "n", "t", "b", "huge"})
    EXPECT_EQ(decimal_or_zero(object, key), Decimal()) << key;
  EXPECT_EQ(decimal_or_zero(object, "s").to_string(), "2.50");
  EXPECT_EQ(decimal_or_zero(object, "d").to_string(), "0.1");
  EXPECT_EQ(decimal_or_zero(object, "i").to_string(), "3");

  const json::Value arrays = parsed(R"({"a":[1.25,2],"e":[],"t":["1"],"o":{"x":1}})");
  EXPECT_EQ(first_decimal(arrays, "a").to_string(), "1.25");
  for (std::string_view key : {"missing", "e", "t", "o"}) EXPECT_EQ(first_decimal(arrays, key), Decimal()) << key;
}

TEST(HtxReaders, FloatsForCandles) {
  const json::Value row = parsed(R"({"n":1.5,"i":2,"t":"1.5","bad":"abc","b":false})");
  EXPECT_EQ(*f64_field(row, "n"), 1.5);
  EXPECT_EQ(*f64_field(row, "i"), 2.0);
  EXPECT_EQ(*f64_field(row, "t"), 1.5);
  EXPECT_EQ(error_text(f64_field(row, "bad")), "deserialization error: field bad not a number");
  EXPECT_EQ(error_text(f64_field(row, "b")), "deserialization error: field b not a number");
  EXPECT_EQ(error_text(f64_field(row, "x")), R"(deserialization error: missing field "x")");
}

TEST(HtxReaders, SidesAndOrderTypesFromTheVenueType) {
  EXPECT_EQ(*side_from_type("buy-limit"), Side::Buy);
  EXPECT_EQ(*side_from_type("sell"), Side::Sell);
  EXPECT_EQ(error_text(side_from_type("hold-limit")), R"(deserialization error: unknown order type "hold-limit")");
  // Every kind the adapter sends reads back.
  for (const auto& [text, type] :
       std::vector<std::pair<std::string_view, OrderType>>{{"sell-market", OrderType::Market},
                                                           {"buy-limit", OrderType::Limit},
                                                           {"buy-ioc", OrderType::Limit},
                                                           {"sell-ioc", OrderType::Limit},
                                                           {"buy-limit-maker", OrderType::Limit},
                                                           {"sell-limit-fok", OrderType::Limit},
                                                           {"buy-stop-limit", OrderType::StopLimit},
                                                           {"sell-stop-limit-fok", OrderType::StopLimit}})
    EXPECT_EQ(*order_type_from_type(text), type) << text;
  for (std::string_view text : {"buy-twap", "market", "buy-", "buy-limit-ioc-x"})
    EXPECT_EQ(error_text(order_type_from_type(text)), "deserialization error: unknown order type " + debug_str(text));
}

// ---- signing -----------------------------------------------------------------------

TEST(HtxSigning, TimestampsInUtcWithMillisecondsDropped) {
  struct Row {
    int64_t ms;
    std::string text;
  };
  for (const Row& row : std::vector<Row>{{1700000000999, "2023-11-14T22:13:20"},
                                         {kHtxNow, "2024-01-05T03:04:05"},
                                         {0, "1970-01-01T00:00:00"},
                                         {-1, "1969-12-31T23:59:59"},
                                         {-1000, "1969-12-31T23:59:59"},
                                         {-1001, "1969-12-31T23:59:58"},
                                         {-2203934400000, "1900-02-28T12:00:00"},
                                         {951782400000, "2000-02-29T00:00:00"},
                                         {253402300799000, "9999-12-31T23:59:59"}}) {
    EXPECT_EQ(format_timestamp(row.ms), row.text) << row.ms;
  }
}

TEST(HtxSigning, AGoldenSignedGetMatchesTheOracle) {
  auto h = make_htx({.key = "AK", .secret = "s3cret"});
  h.script->reply(200, htx_ok("[]"));
  ASSERT_TRUE(
      h->signed_request(HttpMethod::Get, "/v1/order/openOrders", {{"symbol", "btcusdt"}, {"account-id", "42"}}, "")
          .ok());
  const std::string query =
      "AccessKeyId=AK&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2024-01-05T03%3A04%3A05&account-id=42&"
      "symbol=btcusdt";
  const std::string signature = hmac_oracle("s3cret", "GET\napi.huobi.pro\n/v1/order/openOrders\n" + query);
  EXPECT_EQ(h.request(0).url,
            "https://api.huobi.pro/v1/order/openOrders?" + query + "&Signature=" + percent_oracle(signature));
  EXPECT_EQ(h.request(0).method, HttpMethod::Get);
  EXPECT_TRUE(h.request(0).headers.empty());
  EXPECT_FALSE(h.request(0).body.has_value());
}

TEST(HtxSigning, CallerTextsAreEncodedByteForByteBeforeSigning) {
  // Key, values and the signature all pass through the encoding; the secret
  // is picked so the tag holds "+", "/" or "=".
  auto h = make_htx({.market = MarketKind::UsdMFutures, .key = "k/y", .secret = "x"});
  h.script->reply(200, htx_ok("{}"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Post, "/p", {{"v", "a b/c:d~e.f&g=h"}, {"u", "\xC3\xA9"}}, "{}").ok());
  const std::string query =
      "AccessKeyId=k%2Fy&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2024-01-05T03%3A04%3A05&u=%C3%A9&"
      "v=a%20b%2Fc%3Ad~e.f%26g%3Dh";
  const std::string signature = hmac_oracle("x", "POST\napi.hbdm.com\n/p\n" + query);
  EXPECT_EQ(h.request(0).url, "https://api.hbdm.com/p?" + query + "&Signature=" + percent_oracle(signature));
  EXPECT_EQ(h.request(0).headers, (HeaderList{{"Content-Type", "application/json"}}));
  EXPECT_EQ(h.body(0), "{}");
}

TEST(HtxSigning, TheSignatureIsPercentEncodedInTheUrl) {
  // Secrets whose tags carry each of "+", "/" and "=" once encoded.
  bool plus = false, slash = false;
  for (int i = 0; i < 64 && !(plus && slash); ++i) {
    const std::string secret = "s" + std::to_string(i);
    auto h = make_htx({.secret = secret});
    h.script->reply(200, htx_ok("1"));
    ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/v1/account/accounts", {}, "").ok());
    const std::string& url = h.request(0).url;
    const std::string tail = url.substr(url.find("&Signature=") + 11);
    EXPECT_EQ(tail.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(tail.substr(tail.size() - 3), "%3D");  // 32 bytes always end in one pad
    plus = plus || tail.find("%2B") != std::string::npos;
    slash = slash || tail.find("%2F") != std::string::npos;
  }
  EXPECT_TRUE(plus);
  EXPECT_TRUE(slash);
}

TEST(HtxSigning, StableSortByKeyBytes) {
  auto h = make_htx();
  h.script->reply(200, htx_ok("1"));
  ASSERT_TRUE(
      h->signed_request(HttpMethod::Get, "/p", {{"b", "2"}, {"a", "1"}, {"b", "1"}, {"ab", "x"}, {"Z", "z"}}, "").ok());
  const std::string& url = h.request(0).url;
  EXPECT_NE(url.find("Timestamp=2024-01-05T03%3A04%3A05&Z=z&a=1&ab=x&b=2&b=1&Signature="), std::string::npos) << url;
}

TEST(HtxSigning, RefusalsComeBeforeAnythingIsSent) {
  auto none = make_htx({.credentials = false});
  EXPECT_EQ(error_text(none->signed_request(HttpMethod::Get, "/p", {}, "")),
            "invalid credentials: signed endpoint requires credentials");
  auto coin = make_htx({.market = MarketKind::CoinMFutures, .credentials = false});
  EXPECT_EQ(error_text(coin->signed_request(HttpMethod::Get, "/p", {}, "")), kHtxCoinMRefusal);
  EXPECT_EQ(error_text(coin->public_get("/p", "")), kHtxCoinMRefusal);
  EXPECT_EQ(none.sent() + coin.sent(), 0u);
}

// ---- the reply check ---------------------------------------------------------------

TEST(HtxReplies, TheCheckTable) {
  struct Row {
    std::string body;
    std::string want;  // "<ok>" or the error text
  };
  for (const Row& row : std::vector<Row>{
           {R"({"status":"ok","data":1})", "<ok>"},
           {R"({"code":200,"data":1})", "<ok>"},
           {R"({"status":"OK","code":200})", "<ok>"},
           {R"({"code":"200"})", "exchange error (code ): "},
           {R"({"code":429,"message":"busy"})", "exchange error (code 429): busy"},
           {R"({"code":1002,"message":"unauthorized"})", "exchange error (code 1002): unauthorized"},
           {R"({"code":-1,"err-code":"x","err-msg":"y"})", "exchange error (code x): y"},
           {R"({"code":2.5})", "exchange error (code ): "},
           {R"({"status":"error","err-code":"order-not-found","err-msg":"x"})", "not found: x"},
           {R"({"status":"error","err-code":"base-record-invalid","err-msg":"gone"})", "not found: gone"},
           {R"({"status":"error","err-code":"invalid-symbol","err-msg":"bad symbol"})", "invalid symbol: bad symbol"},
           {R"({"status":"error","err-code":"base-symbol-error","err-msg":"s"})", "invalid symbol: s"},
           {R"({"status":"error","err-code":"api-signature-not-valid","err-msg":"sig"})", "authentication failed: sig"},
           {R"({"status":"error","err-code":"api-key-not-valid","err-msg":"k"})", "authentication failed: k"},
           {R"({"status":"error","err-code":"invalid-signature","err-msg":"k"})", "authentication failed: k"},
           {R"({"status":"error","err-code":"insufficient-balance","err-msg":"m"})", "insufficient balance"},
           {R"({"status":"error","err-code":"order-value-min-error","err-msg":"m"})", "insufficient balance"},
           {R"({"status":"error","err-code":"account-frozen-balance-insufficient-error"})", "insufficient balance"},
           {R"({"status":"error","err-code":"rate-limit"})", "rate limited"},
           {R"({"status":"error","err-code":"request-rate-limit"})", "rate limited"},
           {R"({"status":"error","err-code":"Rate-Limit","err-msg":"m"})", "exchange error (code Rate-Limit): m"},
           {R"({"status":"error","err_code":1047,"err_msg":"Insufficient margin available."})",
            "exchange error (code 1047): Insufficient margin available."},
           {R"({"status":"error","err_code":"order-not-found","err_msg":"swap"})", "not found: swap"},
           {R"({"status":"error"})", "exchange error (code ): "},
           {R"([1,2])", "exchange error (code ): "},
           {R"("ok")", "exchange error (code ): "},
       }) {
    EXPECT_EQ(error_text(check_response(row.body)), row.want) << row.body;
  }
}

TEST(HtxReplies, TheBodyDecidesWhateverTheStatus) {
  auto h = make_htx();
  h.script->reply(500, htx_ok("7"));
  Result<json::Value> reply = h->public_get("/p", "");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply->get("data"), json::Value(7));
  h.script->reply(200, R"({"status":"error","err-code":"order-not-found","err-msg":"x"})");
  EXPECT_EQ(error_text(h->public_get("/p", "")), "not found: x");
}

TEST(HtxReplies, ABodyThatIsNotJsonIsRefinedByTheStatus) {
  auto h = make_htx();
  h.script->reply(502, "<html>bad gateway</html>");
  EXPECT_EQ(error_text(h->public_get("/p", "")), "exchange error (code 502): <html>bad gateway</html>");
  h.script->reply(200, "nope");
  const std::string text = error_text(h->signed_request(HttpMethod::Get, "/p", {}, ""));
  EXPECT_EQ(text.rfind("deserialization error: expected value at line 1 column 1", 0), 0u) << text;
  EXPECT_NE(text.find(" (body: nope)"), std::string::npos) << text;
}

TEST(HtxReplies, ARateLimitTakesTheRetryAfterDelay) {
  auto h = make_htx();
  h.script->reply(200, R"({"status":"error","err-code":"rate-limit"})", {{"retry-after", "2"}});
  Result<json::Value> limited = h->signed_request(HttpMethod::Get, "/p", {}, "");
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().kind, ErrorKind::RateLimited);
  EXPECT_EQ(limited.error().retry_after, Duration::from_millis(2000));
  h.script->reply(429, R"({"code":429,"message":"busy"})", {{"retry-after", "2"}});
  EXPECT_EQ(error_text(h->public_get("/p", "")), "exchange error (code 429): busy");
}

TEST(HtxReplies, TransportErrorsPassUnchanged) {
  auto h = make_htx();
  h.script->fail(ExchangeError::timeout());
  EXPECT_EQ(error_text(h->public_get("/p", "")), "request timed out");
}

}  // namespace
}  // namespace rr::htx
