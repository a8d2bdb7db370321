// Bitget construction, hosts, signing, the reply envelope, the wire records
// and the field readers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rr/fault.hpp"
#include "venues/bitget/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");

// One signed GET without a query.
Result<json::Value> assets(const BitgetHarness& h) {
  return h->signed_request(HttpMethod::Get, "/api/v2/spot/account/assets", "", "");
}

// ---- construction, hosts and refusals ---------------------------------------------

TEST(BitgetConstruction, ProductionHostsAndNothingSent) {
  auto [transport, script] = fixtures::make_fake_transport();
  auto [connector, hub] = fixtures::make_fake_ws();
  TransportConfig config;
  config.market = MarketKind::UsdMFutures;
  config.position_mode = PositionMode::Hedge;
  config.margin_mode = MarginMode::Isolated;
  bitget::Bitget bitget =
      bitget::Bitget::from_config(std::move(transport), config, std::nullopt).with_ws_connector(std::move(connector));
  EXPECT_EQ(bitget.name(), "bitget");
  EXPECT_EQ(bitget.endpoints().rest_base, "https://api.bitget.com");
  EXPECT_EQ(bitget.endpoints().stream_base, "wss://ws.bitget.com");
  EXPECT_EQ(bitget.state().position_mode, PositionMode::Hedge);
  EXPECT_EQ(bitget.margin_mode(kBtc), MarginMode::Isolated);
  EXPECT_EQ(bitget.state().time_offset_ms, 0);
  EXPECT_NE(bitget.state().connector, nullptr);
  EXPECT_TRUE(script->requests.empty());
  EXPECT_TRUE(hub->urls.empty());
}

TEST(BitgetConstruction, TheBatchCounterStartsAtTheConstructionTime) {
  const int64_t before = wall_clock_ms();
  auto h = make_bitget();
  const int64_t after = wall_clock_ms();
  const uint64_t first = h->state().ids.next();
  EXPECT_GE(first, uint64_t(before));
  EXPECT_LE(first, uint64_t(after));
}

TEST(BitgetHosts, AReplacedTableServesEveryRequest) {
  auto [transport, script] = fixtures::make_fake_transport();
  bitget::Bitget bitget(std::move(transport), TransportConfig{}, std::nullopt,
                        bitget::Endpoints::from_hosts(bitget::Hosts{"rest.invalid", "ws.invalid"}));
  script->reply(200, bitget_ok("[]"));
  ASSERT_TRUE(bitget.public_get("/api/v2/public/time", "").ok());
  EXPECT_EQ(script->last().url, "https://rest.invalid/api/v2/public/time?");
  EXPECT_EQ(bitget.endpoints().stream_base, "wss://ws.invalid");
}

TEST(BitgetRefusals, AnAdapterBuiltForTestnetNeverReachesTheLiveVenue) {
  // The factory refuses testnet at connect; built around it, the adapter
  // still refuses every request and every stream.
  const std::string refusal = "exchange error (code unsupported): bitget: no test environment; connect without testnet";
  auto h = make_bitget({.testnet = true});
  EXPECT_EQ(error_text(h->ticker(kBtc)), refusal);
  EXPECT_EQ(error_text(assets(h)), refusal);
  EXPECT_EQ(error_text(h->subscribe_ticker(kBtc)), refusal);
  EXPECT_EQ(error_text(h->subscribe_user_data()), refusal);
  EXPECT_EQ(h.sent() + h.hub->connect_calls(), 0u);
}

TEST(BitgetRefusals, UnroutedMarketsSendNothing) {
  for (MarketKind market : {MarketKind::CoinMFutures, MarketKind::Margin}) {
    auto h = make_bitget({.market = market});
    const std::string expected = fmt::format(
        "exchange error (code unsupported): Bitget: {} is not routed by this client; the request would "
        "reach{}a different market than the one asked for",
        text(market), std::string(18, ' '));
    EXPECT_EQ(error_text(h->ticker(kBtc)), expected);
    EXPECT_EQ(error_text(assets(h)), expected);
    EXPECT_EQ(h.sent(), 0u);
  }
}

// ---- signing -----------------------------------------------------------------------

TEST(BitgetSigning, GetSignsTimestampMethodPathAndQuery) {
  auto h = make_bitget();
  h.script->reply(200, bitget_ok("[]"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/api/v2/spot/market/tickers", "symbol=BTCUSDT", "").ok());
  const HttpRequest& request = h.script->last();
  EXPECT_EQ(request.method, HttpMethod::Get);
  EXPECT_EQ(request.url, "https://api.bitget.com/api/v2/spot/market/tickers?symbol=BTCUSDT");
  // base64(HMAC-SHA256("secret", "1700000000000GET/api/v2/spot/market/tickers?symbol=BTCUSDT")),
  // computed independently with Python's hmac module.
  EXPECT_EQ(request.headers, (HeaderList{{"ACCESS-KEY", "k"},
                                         {"ACCESS-SIGN", "YxnbNKTsIFPpV/H4+zrE59REE7AxsmvvEAqy00Pl3bk="},
                                         {"ACCESS-TIMESTAMP", "1700000000000"},
                                         {"ACCESS-PASSPHRASE", "pass"},
                                         {"locale", "en-US"}}));
  EXPECT_FALSE(request.body.has_value());
}

TEST(BitgetSigning, PostSignsThePathAndTheBodyAndNamesItsType) {
  auto h = make_bitget();
  h.script->reply(200, bitget_ok("{}"));
  const std::string body = R"({"orderId":"1","symbol":"BTCUSDT"})";
  ASSERT_TRUE(h->signed_request(HttpMethod::Post, "/api/v2/spot/trade/cancel-order", "", body).ok());
  const HttpRequest& request = h.script->last();
  EXPECT_EQ(request.url, "https://api.bitget.com/api/v2/spot/trade/cancel-order");
  EXPECT_EQ(request.headers, (HeaderList{{"ACCESS-KEY", "k"},
                                         {"ACCESS-SIGN", "L9ZJDqkJze12jVfYdpsVz8Iuf9QOBnmTqks2kOCes6M="},
                                         {"ACCESS-TIMESTAMP", "1700000000000"},
                                         {"ACCESS-PASSPHRASE", "pass"},
                                         {"locale", "en-US"},
                                         {"Content-Type", "application/json"}}));
  EXPECT_EQ(request.body, body);
}

TEST(BitgetSigning, AnEmptyQueryLeavesNoQuestionMark) {
  auto h = make_bitget();
  h.script->reply(200, bitget_ok("[]"));
  ASSERT_TRUE(assets(h).ok());
  EXPECT_EQ(h.url(), "https://api.bitget.com/api/v2/spot/account/assets");
  EXPECT_EQ(fixtures::header_value(h.script->last().headers, "ACCESS-SIGN"),
            "XEPL/9xwbYjyNhPp6yq4tEd7/ui4EUUpIWe5Ui7Sk4c=");
}

TEST(BitgetSigning, CredentialsAreCheckedBeforeAnythingIsSent) {
  auto none = make_bitget({.credentials = false});
  EXPECT_EQ(error_text(assets(none)), "invalid credentials: signed endpoint requires credentials");
  auto no_passphrase = make_bitget({.passphrase = std::nullopt});
  EXPECT_EQ(error_text(assets(no_passphrase)), "invalid credentials: Bitget requires a passphrase");
  auto empty_passphrase = make_bitget({.passphrase = ""});
  EXPECT_EQ(error_text(assets(empty_passphrase)), "invalid credentials: Bitget requires a passphrase");
  EXPECT_EQ(none.sent() + no_passphrase.sent() + empty_passphrase.sent(), 0u);
}

TEST(BitgetSigning, TheClockFaultStopsTheCallBeforeSending) {
  auto h = make_bitget();
  h->state().clock = pre_epoch_clock();
  EXPECT_THROW((void)assets(h), Fault);
  EXPECT_EQ(h.sent(), 0u);
}

// ---- the envelope and its codes ----------------------------------------------------

TEST(BitgetEnvelope, CodesMapWhateverTheStatus) {
  struct Case {
    uint16_t status;
    const char* code;
    const char* expected;
  } cases[] = {
      {200, "30007", "rate limited"},
      {429, "429", "rate limited"},
      {401, "40009", "authentication failed: the msg"},
      {200, "40012", "authentication failed: the msg"},
      {400, "40037", "authentication failed: the msg"},
      {200, "43011", "insufficient balance"},
      {400, "43012", "insufficient balance"},
      {400, "40034", "not found: the msg"},
      {200, "43001", "not found: the msg"},
      {400, "40808", "exchange error (code 40808): the msg"},
      {500, "", "exchange error (code ): the msg"},
  };
  for (const auto& c : cases) {
    auto h = make_bitget();
    h.script->reply(c.status, fmt::format(R"({{"code":"{}","msg":"the msg","data":null}})", c.code));
    EXPECT_EQ(error_text(assets(h)), c.expected) << c.code;
  }
}

TEST(BitgetEnvelope, RateLimitsTakeTheRetryAfterDelay) {
  auto h = make_bitget();
  h.script->reply(200, R"({"code":"30007","msg":"slow down"})", {{"retry-after", "2"}});
  auto limited = assets(h);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().retry_after, Duration::from_millis(2000));
  h.script->reply(429, R"({"code":"429","msg":"slow down"})");
  EXPECT_EQ(assets(h).error().retry_after, std::nullopt);
}

TEST(BitgetEnvelope, BodiesThatAreNoEnvelopeAreJudgedByTheStatus) {
  auto h = make_bitget();
  h.script->reply(502, "<html>bad gateway</html>");
  EXPECT_EQ(error_text(assets(h)), "exchange error (code 502): <html>bad gateway</html>");
  // A 2xx reply keeps the decoding failure and quotes the body.
  h.script->reply(200, "<html>ok</html>");
  EXPECT_EQ(error_text(assets(h)), "deserialization error: expected value at line 1 column 1 (body: <html>ok</html>)");
  // A success envelope is data whatever the status.
  h.script->reply(503, bitget_ok("{}"));
  EXPECT_EQ(*assets(h), json::Value(json::Object{}));
}

TEST(BitgetEnvelope, TransportErrorsPassUnchanged) {
  auto h = make_bitget();
  h.script->fail(ExchangeError::timeout());
  EXPECT_EQ(error_text(assets(h)), "request timed out");
}

// ---- records -----------------------------------------------------------------------

template <class T>
std::string read_error(std::string_view json_text) {
  auto value = json::parse(json_text);
  if (!value.ok()) return "parse: " + value.error().message;
  auto record = json::read<T>(*value);
  return record.ok() ? std::string("<ok>") : record.error().message;
}

TEST(BitgetRecords, EnvelopeFromTheBodyText) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"code":"00000","data":[]})", nullptr},
      {R"( ["00000","m",[1]] )", nullptr},
      {R"({"msg":"ok","data":null})", "missing field `code`"},
      {R"({"code":0,"msg":"","data":null})", "invalid type: integer `0`, expected a string"},
      {R"({"code":"1","msg":"a","code":"2"})", "duplicate field `code`"},
      {R"({"code":"00000"}{"code":"00000"})", "trailing characters"},
      {R"(["00000","m",1,2])", "trailing characters"},
      {R"("00000")", "invalid type: string \"00000\", expected struct Envelope"},
      {R"([])", "invalid length 0, expected struct Envelope with 3 elements"},
  };
  for (const auto& c : cases) {
    auto got = json::read<bitget::Envelope>(c.body);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << c.body << ": " << got.error().message;
      EXPECT_EQ(got->code, "00000");
    } else {
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error().kind, ErrorKind::Deserialization);
      EXPECT_TRUE(got.error().message.starts_with(c.error)) << got.error().message;
      EXPECT_NE(got.error().message.find(" at line 1 column "), std::string::npos) << got.error().message;
    }
  }
  auto plain = json::read<bitget::Envelope>(R"({"code":"00000","data":[]})");
  EXPECT_EQ(plain->msg, "");
  EXPECT_EQ(json::read<bitget::Envelope>(R"({"code":"1"})")->data, json::Value());
}

TEST(BitgetRecords, OrderRowsAliasesAndDuplicates) {
  const char* full =
      R"({"symbol":"BTCUSDT","orderId":"1","side":"buy","orderType":"limit","status":"live","size":"2"})";
  const char* aliased =
      R"({"instId":"BTCUSDT","orderId":"1","side":"buy","orderType":"limit","state":"live","size":"2"})";
  auto a = json::read<bitget::RawOrder>(*json::parse(full));
  auto b = json::read<bitget::RawOrder>(*json::parse(aliased));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->symbol, b->symbol);
  EXPECT_EQ(a->status, b->status);
  EXPECT_EQ(a->price + a->price_avg + a->base_volume + a->client_oid, "");

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"symbol":"A","instId":"B","orderId":"1","side":"buy","orderType":"limit","status":"live","size":"2"})",
       "duplicate field `symbol`"},
      {R"({"orderId":"1","side":"buy","orderType":"limit","status":"live","state":"live","size":"2"})",
       "duplicate field `status`"},
      {R"({"orderId":"1","side":"buy","orderType":"limit","status":"live"})", "missing field `size`"},
      {R"({"orderId":"1","side":"buy","orderType":"limit","status":"live","size":"2","priceAvg":null})",
       "invalid type: null, expected a string"},
      {R"({"orderId":1,"side":"buy","orderType":"limit","status":"live","size":"2"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["BTCUSDT","1"])", "invalid length 3, expected struct RawOrder with 10 elements"},
      {R"(["s","1","","buy","limit","live","2","","","","extra"])",
       "invalid length 11, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct RawOrder"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<bitget::RawOrder>(c.json), c.error) << c.json;
  // Inside a parsed value a repeated key keeps its last value.
  auto repeated = json::read<bitget::RawOrder>(
      *json::parse(R"({"orderId":"1","orderId":"2","side":"buy","orderType":"limit","status":"live","size":"2"})"));
  EXPECT_EQ(repeated->order_id, "2");
}

TEST(BitgetRecords, TheOtherRecordsAndTheirDefaults) {
  auto place = json::read<bitget::PlaceResult>(*json::parse(R"(["11","c1"])"));
  EXPECT_EQ(*place->order_id + "/" + *place->client_oid, "11/c1");
  auto empty = json::read<bitget::PlaceResult>(*json::parse("[]"));
  EXPECT_FALSE(empty->order_id || empty->client_oid);
  // A one-way reduce-only order is answered with a null orderId.
  auto null_id = json::read<bitget::PlaceResult>(*json::parse(R"({"orderId":null,"clientOid":"c"})"));
  ASSERT_TRUE(null_id.ok());
  EXPECT_EQ(null_id->order_id, std::nullopt);
  EXPECT_EQ(read_error<bitget::PlaceResult>("5"), "invalid type: integer `5`, expected struct PlaceResult");

  // The venue writes null for a page without orders.
  EXPECT_EQ(json::read<bitget::RawMixPending>(*json::parse(R"({"entrustedList":null})"))->entrusted_list, std::nullopt);
  EXPECT_EQ(json::read<bitget::RawMixPending>(*json::parse("{}"))->entrusted_list, std::nullopt);
  EXPECT_EQ(read_error<bitget::RawMixPending>(R"({"entrustedList":{}})"), "invalid type: map, expected a sequence");

  EXPECT_EQ(read_error<bitget::RawDepth>(R"({"bids":[["1","2","3"]],"asks":[]})"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read_error<bitget::RawDepth>(R"({"bids":[["1"]],"asks":[]})"),
            "invalid length 1, expected an array of length 2");
  EXPECT_EQ(read_error<bitget::RawDepth>(R"({"bids":[]})"), "missing field `asks`");

  EXPECT_EQ(read_error<bitget::RawPosition>(R"({"symbol":"BTCUSDT","holdSide":"long","total":"1","leverage":"5"})"),
            "<ok>");
  EXPECT_EQ(read_error<bitget::RawPosition>(R"({"symbol":"BTCUSDT","holdSide":"long","total":"1"})"),
            "missing field `leverage`");
  EXPECT_EQ(read_error<bitget::RawTicker>(R"({"lastPr":"1","bidPr":"1","askPr":"1"})"), "missing field `baseVolume`");
  EXPECT_EQ(read_error<bitget::RawAsset>(R"({"available":"1"})"), "missing field `coin`");
  EXPECT_EQ(read_error<bitget::RawMixAccount>(R"({"coin":"USDT"})"), "missing field `marginCoin`");
  // A refused entry's code may come as text or as a number.
  EXPECT_EQ(read_error<bitget::BatchOrdersResult>(
                R"({"failureList":[{"clientOid":"a","errorCode":43011},{"clientOid":"b","errorCode":"1"}]})"),
            "<ok>");
}

// ---- symbols and field readers -----------------------------------------------------

TEST(BitgetSymbols, VenueTextsBothWays) {
  EXPECT_EQ(toolkit::joined_symbol(kBtc), "BTCUSDT");
  struct Case {
    const char* text;
    const char* base;
    const char* quote;
  } cases[] = {
      {"BTCUSDT", "BTC", "USDT"}, {"ETHUSDC", "ETH", "USDC"},
      {"BTCEUR", "BTC", "EUR"},   {"ETHBTC", "ETH", "BTC"},
      {"BTCUSD", "BTC", "USD"},   {"USDTUSDC", "USDT", "USDC"},
      {"USDT", "USDT", ""},       {"xyz", "XYZ", ""},
      {"btcusdt", "BTC", "USDT"}, {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bitget::split_symbol(c.text), Symbol::make(c.base, c.quote)) << c.text;
}

TEST(BitgetReaders, AmountsAndPrices) {
  EXPECT_EQ(*bitget::amount_or_zero(" 1.50 "), dec("1.50"));
  for (const char* blank : {"", "  ", "null"}) EXPECT_TRUE(bitget::amount_or_zero(blank)->is_zero()) << blank;
  // A text that is there but does not read is an error, never a made-up 0.
  EXPECT_EQ(error_text(bitget::amount_or_zero("abc")),
            "deserialization error: invalid decimal \"abc\": Invalid decimal: unknown character");

  EXPECT_EQ(*bitget::price_or_none("2.5"), std::optional<Decimal>(dec("2.5")));
  for (const char* none : {"", "null", "0", "-1"}) EXPECT_EQ(*bitget::price_or_none(none), std::nullopt) << none;
  EXPECT_FALSE(bitget::price_or_none("x1").ok());

  EXPECT_EQ(*bitget::side_from_text("sell"), Side::Sell);
  EXPECT_EQ(error_text(bitget::side_from_text("BUY")), "deserialization error: unknown side \"BUY\"");
  EXPECT_EQ(bitget::time_or_zero("-5"), -5);
  EXPECT_EQ(bitget::update_id_or_zero("-5"), 0u);
  EXPECT_EQ(bitget::update_id_or_zero("+5"), 0u);
  for (const char* bad : {"", "+", "abc", "99999999999999999999"}) EXPECT_EQ(bitget::time_or_zero(bad), 0) << bad;

  const json::Value object = *json::parse(R"({"a":"x","b":1})");
  EXPECT_EQ(bitget::text_member(object, "b"), "");
  EXPECT_EQ(bitget::text_member(object, "a"), "x");
}

}  // namespace
}  // namespace rr
