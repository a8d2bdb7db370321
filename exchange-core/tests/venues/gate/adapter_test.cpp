// Gate construction, hosts, pair texts, signing and the error-label mapping.
#include <gtest/gtest.h>

#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

// ---- construction and hosts --------------------------------------------------------

TEST(GateHosts, ProductionHostsAndAReplacedTable) {
  // The REST base ends without a slash because request paths start with one, while the spot stream
  // URL keeps its trailing slash. Compared as whole strings, so a slash added or lost in the host
  // table fails here.
  const Endpoints live = Endpoints::from_hosts(hosts());
  EXPECT_EQ(live.rest_base, "https://api.gateio.ws");
  EXPECT_EQ(live.spot_stream_url, "wss://api.gateio.ws/ws/v4/");
  EXPECT_EQ(live.futures_stream_url, "wss://fx-ws.gateio.ws/v4/ws/usdt");

  // The transport is moved into the gate, and the script is the handle the test keeps to queue
  // replies and read back what was sent.
  auto [transport, script] = fixtures::make_fake_transport();
  Gate gate(std::move(transport), TransportConfig{}, std::nullopt,
            Endpoints{"http://127.0.0.1:9", "ws://127.0.0.1:9/s", "ws://127.0.0.1:9/f"});
  // The reply is queued before the call that consumes it. The recorded URL is then the replaced
  // base, the path and a question mark, with nothing after it because the query is empty.
  script->reply(200, "[]");
  ASSERT_TRUE(gate.public_get("/api/v4/spot/currencies", "").ok());
  EXPECT_EQ(script->last().url, "http://127.0.0.1:9/api/v4/spot/currencies?");
}

TEST(GateConstruction, SendsNothingAndNamesItselfGateOnEveryMarket) {
  // Construction has to succeed for all four markets without any traffic: no HTTP request counted
  // and no stream URL opened, so connections are left until a call needs them.
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures, MarketKind::CoinMFutures, MarketKind::Margin}) {
    auto h = make_gate({.market = market});
    EXPECT_EQ(h->name(), "gate");
    EXPECT_EQ(h.sent(), 0u);
    EXPECT_TRUE(h.hub->urls.empty());
  }
  // Coin-margined contracts count as futures although the stream host above is the USDT one;
  // margin does not, despite being leveraged.
  EXPECT_TRUE(make_gate({.market = MarketKind::CoinMFutures})->futures());
  EXPECT_FALSE(make_gate({.market = MarketKind::Margin})->futures());
}

// Each fake connector has its own hub that records the URLs opened through it, so the two hubs
// show which connector the subscription used. The last one set wins and the earlier one is never
// dialled.
TEST(GateConstruction, ASecondConnectorReplacesTheFirst) {
  auto [transport, script] = fixtures::make_fake_transport();
  auto [first, first_hub] = fixtures::make_fake_ws();
  auto [second, second_hub] = fixtures::make_fake_ws();
  Gate gate = Gate::from_config(std::move(transport), TransportConfig{}, std::nullopt)
                  .with_ws_connector(std::move(first))
                  .with_ws_connector(std::move(second));
  // No answer is scripted: the subscription is not kept waiting for one.
  gate.set_reply_wait(instant_wait());
  // The subscription succeeds although no acknowledgement ever arrives, so a missing answer within
  // the reply wait is not treated as an error. The wait has to be shortened before this call.
  ASSERT_TRUE(gate.subscribe_trades(Symbol::make("BTC", "USDT")).ok());
  EXPECT_TRUE(first_hub->urls.empty());
  EXPECT_EQ(second_hub->urls.size(), 1u);
}

TEST(GateConstruction, TestnetIsRefusedAndNothingIsSent) {
  // The factory refuses testnet for Gate; an adapter built for it all the
  // same never reaches the live hosts.
  EXPECT_FALSE(kVenue.testnet);
  // Building the adapter does not fail; the refusal comes from the calls themselves. A public
  // read, a signed request and a stream subscription are tried because they are separate ways out,
  // and all must give the same text before touching the transport or the hub.
  auto h = make_gate({.testnet = true});
  const std::string refused = "exchange error (code unsupported): gateio: no test environment; connect without testnet";
  const Symbol btc = Symbol::make("BTC", "USDT");
  EXPECT_EQ(error_text(h->ticker(btc)), refused);
  EXPECT_EQ(error_text(h->signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", "")), refused);
  EXPECT_EQ(error_text(h->subscribe_trades(btc)), refused);
  EXPECT_EQ(h.sent(), 0u);
  EXPECT_TRUE(h.hub->urls.empty());
}

// ---- pair texts --------------------------------------------------------------------

TEST(GatePairs, NamesAndBothReadings) {
  // Symbol parts given in lower case come out in upper case, joined by an underscore.
  EXPECT_EQ(pair_name(Symbol::make("btc", "usdt")), "BTC_USDT");

  struct Case {
    std::string_view text;
    Symbol position;  // gate_pair_to_symbol
    Symbol stream;    // gate_stream_pair_to_symbol
  };
  // Both readings upper-case the text and split at the first underscore, so "A_B_C" gives "A" and
  // "B_C". They differ when one side is empty: the position reading keeps the empty side, turning
  // "_USDT" into an empty base with quote "USDT", while the stream reading keeps the whole text as
  // the base and leaves the quote empty.
  const Case cases[] = {
      {"BTC_USDT", {"BTC", "USDT"}, {"BTC", "USDT"}},
      {"btc_usdt", {"BTC", "USDT"}, {"BTC", "USDT"}},
      {"BTC", {"BTC", ""}, {"BTC", ""}},
      {"_USDT", {"", "USDT"}, {"_USDT", ""}},
      {"BTC_", {"BTC", ""}, {"BTC_", ""}},
      {"A_B_C", {"A", "B_C"}, {"A", "B_C"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_symbol(c.text), c.position) << c.text;
    EXPECT_EQ(split_stream_symbol(c.text), c.stream) << c.text;
  }
}

// ---- signing -----------------------------------------------------------------------

TEST(GateSigning, SignedGetSignsTheFiveLinesAndSendsKeySignTimestamp) {
  auto h = make_gate();
  h.script->reply(200, "[]");
  // The query is passed without its question mark, since it is signed as a line of its own, apart
  // from the path. The mark appears only in the URL.
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/api/v4/spot/orders", "currency_pair=BTC_USDT&status=open", "").ok());
  const HttpRequest& request = h.script->last();
  EXPECT_EQ(request.method, HttpMethod::Get);
  EXPECT_EQ(request.url, "https://api.gateio.ws/api/v4/spot/orders?currency_pair=BTC_USDT&status=open");
  // HMAC-SHA512("secret", "GET\n/api/v4/spot/orders\ncurrency_pair=BTC_USDT&status=open\n"
  //   + hex(SHA-512("")) + "\n1700000000"), computed independently; the clock's 999 ms are dropped.
  EXPECT_EQ(request.headers,
            (HeaderList{{"KEY", "key"},
                        {"SIGN",
                         "f99c404351d09a04a4598aa596a91928c6be35b75b5b5085151faacaf5b31d871c92ea20dec00fdf471cba3e4911"
                         "5da8a3206ea847c6a9aaa068fcb74fc5844b"},
                        {"Timestamp", "1700000000"}}));
  EXPECT_FALSE(request.body.has_value());
}

TEST(GateSigning, SignedPostHashesTheBodyAndAddsTheContentType) {
  auto h = make_gate();
  const std::string body = R"({"amount":"1","currency_pair":"BTC_USDT"})";
  // Replies are consumed in the order queued: 201 answers the first post and 200 the second. Both
  // must count as success.
  h.script->reply(201, "{}").reply(200, "{}");
  ASSERT_TRUE(h->signed_request(HttpMethod::Post, "/api/v4/spot/orders", "", body).ok());
  const HttpRequest& request = h.request(0);
  // A signed request with an empty query ends at the path, unlike a public get, which keeps the
  // bare question mark.
  EXPECT_EQ(request.url, "https://api.gateio.ws/api/v4/spot/orders");
  EXPECT_EQ(request.headers,
            (HeaderList{{"KEY", "key"},
                        {"SIGN",
                         "a73726f3fc438a60de088817ffa3f237e60ce6884c0c98ccc423b0b946027dbfc1c8280a9f9b6a27f3f93f887faf"
                         "b2c032b53d7dd1929c17c1df91271f8a3db9"},
                        {"Timestamp", "1700000000"},
                        {"Content-Type", "application/json"}}));
  // The body must go out byte for byte as it was hashed. Re-serialising the JSON, even with the
  // same meaning, would make the signature wrong.
  EXPECT_EQ(request.body, body);

  // An empty body sends neither a body nor a content type.
  ASSERT_TRUE(h->signed_request(HttpMethod::Post, "/api/v4/spot/orders", "", "").ok());
  // The three left are KEY, SIGN and Timestamp.
  EXPECT_EQ(h.request(1).headers.size(), 3u);
  EXPECT_FALSE(h.request(1).body.has_value());
}

// Gate, "USDT Perpetual Contract Order Quantity Field Type Changes" (announcement
// 48788): "By including the X-Gate-Size-Decimal field in the request header,
// compatibility processing for the contract lot quantity field is achieved";
// without it the size fields "remain Integer" with "Precision handling -
// Truncates towards zero". Every futures request asks for decimal sizes,
// signed or public; spot requests carry no such header.
TEST(GateSigning, FuturesRequestsAskForDecimalSizes) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  h.script->reply(200, "{}").reply(200, "{}").reply(200, "{}");
  ASSERT_TRUE(
      h->signed_request(HttpMethod::Post, "/api/v4/futures/usdt/positions/BTC_USDT/leverage", "leverage=3", "").ok());
  // Three signing headers plus the size header; the empty body adds no content type. This is an
  // ASSERT because the next line reads index 3.
  ASSERT_EQ(h.request(0).headers.size(), 4u);
  EXPECT_EQ(h.request(0).headers[3], (std::pair<std::string, std::string>{"X-Gate-Size-Decimal", "1"}));
  EXPECT_FALSE(h.request(0).body.has_value());
  ASSERT_TRUE(h->public_get("/api/v4/futures/usdt/contracts/BTC_USDT", "").ok());
  EXPECT_EQ(h.request(1).headers, (HeaderList{{"X-Gate-Size-Decimal", "1"}}));
  // The same futures gate calls a spot path here and the header is gone, so the path decides, not
  // the market the gate was built for.
  ASSERT_TRUE(h->public_get("/api/v4/spot/time", "").ok());
  EXPECT_TRUE(h.request(2).headers.empty());
}

TEST(GateSigning, PublicGetKeepsItsQuestionMarkAndSendsNoHeaders) {
  auto h = make_gate({.credentials = false});
  h.script->reply(200, "{}");
  ASSERT_TRUE(h->public_get("/api/v4/spot/time", "").ok());
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/spot/time?");
  EXPECT_TRUE(h.script->last().headers.empty());
}

TEST(GateSigning, RefusalsComeBeforeAnythingIsSent) {
  auto none = make_gate({.credentials = false});
  EXPECT_EQ(error_text(none->signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", "")),
            "invalid credentials: signed endpoint requires credentials");
  // This gate has two reasons to refuse, an unsupported market and missing credentials. The
  // routing text must win, which fixes the order of the checks.
  auto margin = make_gate({.market = MarketKind::Margin, .credentials = false});
  EXPECT_EQ(error_text(margin->signed_request(HttpMethod::Get, "/api/v4/spot/accounts", "", "")),
            gate_routing_refusal("the margin market"));
  EXPECT_EQ(none.sent(), 0u);
  EXPECT_EQ(margin.sent(), 0u);
}

// ---- replies -----------------------------------------------------------------------

TEST(GateErrors, LabelsMapToTheirVariants) {
  struct Case {
    uint16_t status;
    std::string body;
    HeaderList headers;
    std::string expected;
  };
  // With a readable body the label picks the variant, and a label without its own variant is
  // passed through as the code: INVALID_CURRENCY_PAIR becomes an invalid symbol, INVALID_CURRENCY
  // stays a plain exchange error. Missing members read as empty, so "{}" gives an empty code and
  // message. A body that cannot be read, such as HTML or one with a repeated member, falls back to
  // the HTTP status as code and the raw text as message.
  const Case cases[] = {
      {429,
       R"({"label":"TOO_MANY_REQUESTS","message":"slow"})",
       {{"retry-after", "2"}},
       "rate limited (retry after 2.0s)"},
      {429, R"({"label":"RATE_LIMIT"})", {}, "rate limited"},
      {401, R"({"label":"INVALID_KEY","message":"bad key"})", {}, "authentication failed: bad key"},
      {401, R"({"label":"SIGN_MISMATCH","message":"m"})", {}, "authentication failed: m"},
      {401, R"({"label":"INVALID_SIGNATURE","message":"m"})", {}, "authentication failed: m"},
      {401, R"({"label":"AUTHENTICATION_FAILED","message":"m"})", {}, "authentication failed: m"},
      {400, R"({"label":"BALANCE_NOT_ENOUGH","message":"m"})", {}, "insufficient balance"},
      {400, R"({"label":"INSUFFICIENT_AVAILABLE","message":"m"})", {}, "insufficient balance"},
      {400, R"({"label":"INVALID_CURRENCY_PAIR","message":"M"})", {}, "invalid symbol: M"},
      {400, R"({"label":"INVALID_CURRENCY","message":"M"})", {}, "exchange error (code INVALID_CURRENCY): M"},
      {404, R"({"label":"ORDER_NOT_FOUND"})", {}, "not found: "},
      {404, "<html>gone</html>", {}, "exchange error (code 404): <html>gone</html>"},
      {500, "{}", {}, "exchange error (code ): "},
      // The array form of the error body, and a body that repeats a member.
      {400, R"(["INVALID_KEY","k"])", {}, "authentication failed: k"},
      {400,
       R"({"label":"INVALID_KEY","label":"X"})",
       {},
       R"(exchange error (code 400): {"label":"INVALID_KEY","label":"X"})"},
  };
  for (const Case& c : cases) {
    // The response takes its headers before the body, the reverse of the order in Case.
    const HttpResponse response{c.status, c.headers, c.body};
    EXPECT_EQ(error_text(judge(response)), c.expected) << c.body;
  }
}

TEST(GateErrors, ASuccessfulReplyIsOneJsonValueWhateverItHolds) {
  // A label in a 200 reply is ordinary data, not an error, and spaces around the value are
  // accepted.
  const Result<json::Value> labelled = judge(HttpResponse{200, {}, R"( {"label":"X","message":"y"} )"});
  ASSERT_TRUE(labelled.ok());
  EXPECT_EQ(*labelled->get("label"), json::Value("X"));
  // Two values in one body are rejected as a whole; the first is not returned with the rest
  // ignored.
  const Result<json::Value> trailing = judge(HttpResponse{200, {}, "{} {}"});
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error().kind, ErrorKind::Deserialization);

  // A transport failure comes back unchanged.
  auto h = make_gate();
  // Scripts a failure of the transport itself, so there is no status or body to judge and the
  // error text carries no exchange code.
  h.script->fail(ExchangeError::timeout());
  EXPECT_EQ(error_text(h->public_get("/api/v4/spot/time", "")), "request timed out");
}

}  // namespace
}  // namespace rr
