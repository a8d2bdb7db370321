// Upbit construction, hosts, market codes, the signed web token, request
// shapes, the error table and the field readers.
#include <gtest/gtest.h>

#include "venues/upbit/support.hpp"

namespace rr::upbit {
namespace {

using namespace fixtures;

constexpr std::string_view kNotRouted =
    "exchange error (code unsupported): Upbit: USD-margined (linear) futures is not routed by this client; the "
    "request would reach                  a different market than the one asked for";

OrderRequest limit_buy() {
  OrderRequest r;
  r.symbol = Symbol::make("BTC", "KRW");
  r.side = Side::Buy;
  r.order_type = OrderType::Limit;
  r.quantity = *parse_decimal("0.0100");
  r.price = *parse_decimal("50000000");
  return r;
}

constexpr const char* kOrderReply =
    R"({"uuid":"u-1","side":"bid","ord_type":"limit","price":"50000000","state":"wait","market":"KRW-BTC",)"
    R"("volume":"0.01","executed_volume":"0"})";

// ---- hosts and codes ---------------------------------------------------------------

TEST(UpbitHosts, ProductionHostsAndReplacedEndpoints) {
  auto h = make_upbit();
  EXPECT_EQ(h->endpoints().rest_base, "https://api.upbit.com");
  EXPECT_EQ(h->endpoints().stream_url, "wss://api.upbit.com/websocket/v1");
  EXPECT_EQ(h->name(), "upbit");

  const Endpoints local = Endpoints::from_hosts(Hosts{"127.0.0.1:8443", "127.0.0.1:9443"});
  EXPECT_EQ(local.rest_base + " " + local.stream_url, "https://127.0.0.1:8443 wss://127.0.0.1:9443/websocket/v1");
  auto local_h = make_venue<upbit::Upbit>({}, Endpoints{"http://127.0.0.1:1", "ws://x"});
  local_h.script->reply(200, R"([{"trade_price":1}])");
  ASSERT_TRUE(local_h->ticker(Symbol::make("BTC", "KRW")).ok());
  EXPECT_EQ(local_h.script->last().url, "http://127.0.0.1:1/v1/ticker?markets=KRW-BTC");
}

TEST(UpbitCodes, QuoteFirstBothWays) {
  EXPECT_EQ(market_code(Symbol::make("BTC", "KRW")), "KRW-BTC");
  EXPECT_EQ(market_code(Symbol::make("ETH", "BTC")), "BTC-ETH");
  EXPECT_EQ(market_code(Symbol::make("XRP", "USDT")), "USDT-XRP");
  struct Case {
    std::string_view code, base, quote;
  } cases[] = {{"KRW-BTC", "BTC", "KRW"}, {"krw-btc", "BTC", "KRW"}, {"BTC", "BTC", ""}, {"KRW-BTC-X", "BTC-X", "KRW"},
               {"-BTC", "-BTC", ""},      {"KRW-", "KRW-", ""},      {"", "", ""}};
  for (const Case& c : cases) EXPECT_EQ(split_symbol(c.code), Symbol::make(c.base, c.quote)) << c.code;
}

// ---- the token -----------------------------------------------------------------------

TEST(UpbitToken, HeaderClaimsAndTagExact) {
  auto h = make_upbit();
  const std::string token = h->token("market=KRW-BTC&state=wait", "nonce-x");
  const DecodedToken decoded = decode_token(token);
  EXPECT_EQ(decoded.header, R"({"alg":"HS512","typ":"JWT"})");
  EXPECT_EQ(decoded.claims, R"({"access_key":"access","nonce":"nonce-x","query_hash":")" +
                                sha512_hex_oracle("market=KRW-BTC&state=wait") + R"(","query_hash_alg":"SHA512"})");
  EXPECT_TRUE(decoded.tag_matches);
  // Unpadded url-safe parts only.
  EXPECT_EQ(token.find_first_of("+/="), std::string::npos);

  const DecodedToken bare = decode_token(h->token("", "nonce-y"));
  EXPECT_EQ(bare.claims, R"({"access_key":"access","nonce":"nonce-y"})");
  EXPECT_TRUE(bare.tag_matches);
}

TEST(UpbitToken, AKeyWithQuotesStaysOneJsonText) {
  auto h = make_upbit({.api_key = "a\"b\\c", .api_secret = "s\"e"});
  const DecodedToken decoded = decode_token(h->token("", "n"), "s\"e");
  EXPECT_EQ(decoded.claims, R"({"access_key":"a\"b\\c","nonce":"n"})");
  EXPECT_TRUE(decoded.tag_matches);
}

// ---- request shapes ------------------------------------------------------------------

TEST(UpbitSigned, GetWithoutPairsHasNoQueryHashNoQueryAndNoBody) {
  auto h = make_upbit();
  h.script->reply(200, "[]");
  ASSERT_TRUE(h->balances().ok());
  const HttpRequest& r = h.request(0);
  EXPECT_EQ(r.method, HttpMethod::Get);
  EXPECT_EQ(r.url, "https://api.upbit.com/v1/accounts");
  EXPECT_EQ(r.headers.size(), 1u);
  EXPECT_FALSE(r.body.has_value());
  const DecodedToken token = request_token(r);
  EXPECT_EQ(token.claims, expected_claims("nonce-1", ""));
  EXPECT_TRUE(token.tag_matches);
}

TEST(UpbitSigned, UrlValuesAreEncodedWhileTheHashCoversTheUnencodedPairs) {
  auto h = make_upbit();
  h.script->reply(200, kOrderReply).reply(200, kOrderReply);
  ASSERT_TRUE(h->query_order(Symbol::make("BTC", "KRW"), "a b&c=d").ok());
  ASSERT_TRUE(h->cancel_order(Symbol::make("BTC", "KRW"), "u-1").ok());

  const HttpRequest& query = h.request(0);
  EXPECT_EQ(query.method, HttpMethod::Get);
  EXPECT_EQ(query.url, "https://api.upbit.com/v1/order?uuid=a%20b%26c%3Dd");
  EXPECT_FALSE(query.body.has_value());
  EXPECT_EQ(request_token(query).claims, expected_claims("nonce-1", "uuid=a b&c=d"));

  // The cancel's id goes in the query, never in a body.
  const HttpRequest& cancel = h.request(1);
  EXPECT_EQ(cancel.method, HttpMethod::Delete);
  EXPECT_EQ(cancel.url, "https://api.upbit.com/v1/order?uuid=u-1");
  EXPECT_FALSE(cancel.body.has_value());
  EXPECT_EQ(cancel.headers.size(), 1u);
  const DecodedToken token = request_token(cancel);
  EXPECT_EQ(token.claims, expected_claims("nonce-2", "uuid=u-1"));
  EXPECT_TRUE(token.tag_matches);
}

TEST(UpbitSigned, PostCarriesAJsonBodyHashedInItsMemberOrder) {
  auto h = make_upbit();
  h.script->reply(201, kOrderReply);
  OrderRequest request = limit_buy();
  request.client_order_id = "my id&x=1";
  ASSERT_TRUE(h->place_order(request).ok());
  const HttpRequest& r = h.request(0);
  EXPECT_EQ(r.method, HttpMethod::Post);
  EXPECT_EQ(r.url, "https://api.upbit.com/v1/orders");
  EXPECT_EQ(r.body.value_or(""),
            R"({"identifier":"my id&x=1","market":"KRW-BTC","ord_type":"limit","price":"50000000","side":"bid",)"
            R"("volume":"0.01"})");
  EXPECT_EQ(header_value(r.headers, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headers.front().first, "Authorization");
  const DecodedToken token = request_token(r);
  EXPECT_EQ(token.claims, expected_claims("nonce-1",
                                          "identifier=my id&x=1&market=KRW-BTC&ord_type=limit&price=50000000&side=bid&"
                                          "volume=0.01"));
  EXPECT_TRUE(token.tag_matches);
}

TEST(UpbitSigned, EachRequestTakesAFreshNonce) {
  auto h = make_upbit();
  h.script->reply(200, "[]").reply(200, "[]");
  ASSERT_TRUE(h->balances().ok());
  ASSERT_TRUE(h->balances().ok());
  EXPECT_EQ(request_token(h.request(0)).claims, expected_claims("nonce-1", ""));
  EXPECT_EQ(request_token(h.request(1)).claims, expected_claims("nonce-2", ""));

  // The default source: a random version-4 UUID per request.
  auto random = make_venue<upbit::Upbit>({.credentials = credentials("access", "secret")});
  random.script->reply(200, "[]").reply(200, "[]");
  ASSERT_TRUE(random->balances().ok());
  ASSERT_TRUE(random->balances().ok());
  const std::string first = request_token(random.request(0)).claims;
  const std::string second = request_token(random.request(1)).claims;
  EXPECT_NE(first, second);
  // {"access_key":"access","nonce":"xxxxxxxx-xxxx-4xxx-...
  ASSERT_EQ(first.size(), std::string_view(R"({"access_key":"access","nonce":""})").size() + 36) << first;
  EXPECT_EQ(first[std::string_view(R"({"access_key":"access","nonce":")").size() + 14], '4') << first;
}

TEST(UpbitSigned, WithoutCredentialsTradingFailsAndSendsNothing) {
  auto h = make_upbit({.credentials = false});
  const std::string refusal = "invalid credentials: signed endpoint requires credentials";
  const Symbol btc = Symbol::make("BTC", "KRW");
  EXPECT_EQ(error_text(h->place_order(limit_buy())), refusal);
  EXPECT_EQ(error_text(h->cancel_order(btc, "u")), refusal);
  EXPECT_EQ(error_text(h->query_order(btc, "u")), refusal);
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), refusal);
  EXPECT_EQ(error_text(h->balances()), refusal);
  EXPECT_EQ(h.sent(), 0u);
  h.script->reply(200, R"([{"trade_price":1}])");
  EXPECT_TRUE(h->ticker(btc).ok());
}

TEST(UpbitSigned, OtherMarketsAreRefusedBeforeAnythingLeaves) {
  auto h = make_upbit({.market = MarketKind::UsdMFutures, .connector = true});
  const Symbol btc = Symbol::make("BTC", "KRW");
  EXPECT_EQ(error_text(h->ticker(btc)), kNotRouted);
  EXPECT_EQ(error_text(h->klines(btc, "1m", 10)), kNotRouted);
  EXPECT_EQ(error_text(h->order_book(btc, 10)), kNotRouted);
  EXPECT_EQ(error_text(h->place_order(limit_buy())), kNotRouted);
  EXPECT_EQ(error_text(h->cancel_order(btc, "u")), kNotRouted);
  EXPECT_EQ(error_text(h->query_order(btc, "u")), kNotRouted);
  EXPECT_EQ(error_text(h->open_orders(btc)), kNotRouted);
  EXPECT_EQ(error_text(h->balances()), kNotRouted);
  EXPECT_EQ(error_text(h->subscribe_trades(btc)), kNotRouted);
  EXPECT_EQ(error_text(h->subscribe_book(btc)), kNotRouted);
  EXPECT_EQ(error_text(h->subscribe_ticker(btc)), kNotRouted);
  EXPECT_EQ(h.sent(), 0u);
  EXPECT_EQ(h.hub->connect_calls(), 0u);
}

TEST(UpbitSigned, TransportErrorsPassUnchanged) {
  auto h = make_upbit();
  h.script->fail(ExchangeError::timeout()).fail(ExchangeError::network("down"));
  EXPECT_EQ(error_text(h->balances()), "request timed out");
  EXPECT_EQ(error_text(h->ticker(Symbol::make("BTC", "KRW"))), "network error: down");
}

// ---- replies -----------------------------------------------------------------------

std::string error_body(std::string_view name, std::string_view message) {
  return R"({"error":{"name":")" + std::string(name) + R"(","message":")" + std::string(message) + R"("}})";
}

TEST(UpbitReplies, ErrorTable) {
  struct Case {
    uint16_t status;
    std::string body;
    HeaderList headers;
    std::string expected;
  };
  const std::string short_funds = "\xEC\xA3\xBC\xEB\xAC\xB8\xEA\xB0\x80\xEB\x8A\xA5 \xEA\xB8\x88\xEC\x95\xA1";
  const std::vector<Case> cases = {
      {400, error_body("insufficient_funds_bid", "x"), {}, "insufficient balance"},
      {500, error_body("whatever", short_funds), {}, "insufficient balance"},
      {401, "not json", {}, "authentication failed: "},
      {400, error_body("jwt_verification", "x"), {}, "authentication failed: x"},
      {400, error_body("invalid_access_key", "y"), {}, "authentication failed: y"},
      {429, error_body("too_many_requests", "slow"), {{"retry-after", "1"}}, "rate limited (retry after 1.0s)"},
      {400, error_body("too_many_orders", "z"), {}, "rate limited"},
      {418, "", {{"Retry-After", "2"}}, "rate limited (retry after 2.0s)"},
      {418, "<html>", {}, "rate limited"},
      {404, error_body("order_not_found", "x"), {}, "not found: x"},
      {400, error_body("invalid_market", "x"), {}, "invalid symbol: x"},
      {404, error_body("market_does_not_exist", "m"), {}, "invalid symbol: m"},
      {403, error_body("market_offline", "maintenance"), {}, "exchange error (code market_offline): maintenance"},
      {500, "<html>oops</html>", {}, "exchange error (code 500): "},
      {400, error_body("invalid_parameter", "x"), {}, "exchange error (code invalid_parameter): x"},
      {400, R"({"error":{"name":5,"message":null}})", {}, "exchange error (code 400): "},
      {400, error_body("nonce_used", "again"), {}, "exchange error (code nonce_used): again"},
  };
  for (const Case& c : cases) {
    HttpResponse response{c.status, c.headers, c.body};
    EXPECT_EQ(map_error(response).to_string(), c.expected) << c.status << " " << c.body;
  }
}

TEST(UpbitReplies, SuccessBodiesMustBeJsonAndAreNotJudged) {
  auto h = make_upbit();
  h.script->reply(200, "")
      .reply(200, R"({"error":{"name":"x","message":"y"}})")
      .reply(404, error_body("order_not_found", "gone"));
  EXPECT_EQ(error_text(h->balances()), "deserialization error: expected value at line 1 column 1");
  // A 2xx body is the operation's to read, whatever it holds.
  EXPECT_EQ(error_text(h->balances()), "deserialization error: missing accounts");
  EXPECT_EQ(error_text(h->cancel_order(Symbol::make("BTC", "KRW"), "u")), "not found: gone");
}

// ---- field readers -----------------------------------------------------------------

Numeric member(std::string_view json) { return *json::read<Numeric>(json); }

int64_t timestamp_of(std::string_view json) {
  return json::read<RawTicker>(R"({"trade_timestamp":)" + std::string(json) + "}")->trade_timestamp.value.value_or(0);
}

TEST(UpbitFields, DecimalsFromNumbersAndTexts) {
  EXPECT_EQ(decimal_to_string(*field_decimal(member("1e-7"), "p")), "0.0000001");
  EXPECT_EQ(decimal_to_string(*field_decimal(member("100.5"), "p")), "100.5");
  EXPECT_EQ(decimal_to_string(*field_decimal(member("12345678901234567890"), "p")), "12345678901234567890");
  EXPECT_EQ(decimal_to_string(*field_decimal(member(R"("0.10")"), "p")), "0.1");
  EXPECT_EQ(error_text(field_decimal(member("true"), "p")), "deserialization error: not a number: true");
  EXPECT_EQ(error_text(field_decimal(member("null"), "p")), "deserialization error: not a number: null");
  EXPECT_EQ(error_text(field_decimal(Numeric{}, "trade_price")),
            "deserialization error: missing field \"trade_price\"");
  EXPECT_TRUE(contains(error_text(field_decimal(member(R"("abc")"), "p")), "invalid decimal \"abc\""));
  // Missing or null is nothing; anything else must read.
  EXPECT_EQ(*optional_decimal(Numeric{}, "p"), std::nullopt);
  EXPECT_EQ(*optional_decimal(member("null"), "p"), std::nullopt);
  EXPECT_FALSE(optional_decimal(member("[]"), "p").ok());
}

TEST(UpbitFields, FloatsAndTimestamps) {
  EXPECT_EQ(*field_f64(member("1.5"), "h"), 1.5);
  EXPECT_EQ(*field_f64(member("7"), "h"), 7.0);
  EXPECT_EQ(*field_f64(member(R"("2e3")"), "h"), 2000.0);
  EXPECT_EQ(error_text(field_f64(member(R"("abc")"), "high_price")),
            "deserialization error: field \"high_price\" not a number");
  EXPECT_EQ(error_text(field_f64(member("null"), "high_price")),
            "deserialization error: field \"high_price\" not a number");
  EXPECT_EQ(error_text(field_f64(Numeric{}, "high_price")), "deserialization error: missing field \"high_price\"");

  // Timestamps: a JSON integer that fits 64 bits signed, else 0.
  EXPECT_EQ(timestamp_of("1700000000000"), 1700000000000);
  EXPECT_EQ(timestamp_of("-5"), -5);
  for (std::string_view zero : {"1.7e12", "9223372036854775808", R"("17")", "null", "1.0", "[1]"})
    EXPECT_EQ(timestamp_of(zero), 0) << zero;
}

}  // namespace
}  // namespace rr::upbit
