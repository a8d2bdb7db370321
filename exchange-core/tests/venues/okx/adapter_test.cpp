// OKX construction, hosts, naming, signing, the reply envelope and the wire records.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

// ---- construction, hosts and naming ----------------------------------------------

TEST(OkxConstruction, MarketTextsFollowTheConnectOptions) {
  struct Case {
    MarketKind market;
    MarginMode margin;
    std::string_view inst_type, td_mode;
  };
  const Case cases[] = {
      {MarketKind::Spot, MarginMode::Isolated, "SPOT", "cash"},
      {MarketKind::UsdMFutures, MarginMode::Cross, "SWAP", "cross"},
      {MarketKind::UsdMFutures, MarginMode::Isolated, "SWAP", "isolated"},
      {MarketKind::CoinMFutures, MarginMode::Isolated, "SWAP", "isolated"},
      {MarketKind::Margin, MarginMode::Cross, "SPOT", "cross"},
  };
  for (const Case& c : cases) {
    auto h = make_okx({.market = c.market, .margin = c.margin});
    EXPECT_EQ(h->inst_type(), c.inst_type) << debug_name(c.market);
    EXPECT_EQ(h->td_mode(), c.td_mode) << debug_name(c.market);
    EXPECT_EQ(h->name(), "okx");
    EXPECT_EQ(h->state().time_offset_ms, 0);
  }
}

TEST(OkxConstruction, FromConfigSendsNothingAndKeepsTheLastConnector) {
  auto [transport, script] = fixtures::make_fake_transport();
  TransportConfig config;
  config.market = MarketKind::UsdMFutures;
  config.position_mode = PositionMode::Hedge;
  config.testnet = true;
  auto first = fixtures::make_fake_ws();
  auto second = fixtures::make_fake_ws();
  Okx okx = Okx::from_config(std::move(transport), config, okx_credentials())
                .with_ws_connector(std::move(first.connector))
                .with_ws_connector(std::move(second.connector));
  EXPECT_NE(okx.state().connector, nullptr);
  EXPECT_TRUE(okx.state().credentials.has_value());
  EXPECT_TRUE(okx.state().testnet);
  EXPECT_EQ(okx.state().position_mode, PositionMode::Hedge);
  EXPECT_TRUE(script->requests.empty());
  EXPECT_TRUE(first.hub->urls.empty());
  EXPECT_TRUE(second.hub->urls.empty());
}

TEST(Hosts, LiveAndDemoShareTheRestHost) {
  const Endpoints live = Endpoints::from_hosts(hosts(), false);
  EXPECT_EQ(live.rest_base, "https://www.okx.com");
  EXPECT_EQ(live.public_stream, "wss://ws.okx.com:8443/ws/v5/public");
  EXPECT_EQ(live.private_stream, "wss://ws.okx.com:8443/ws/v5/private");
  const Endpoints demo = Endpoints::from_hosts(hosts(), true);
  EXPECT_EQ(demo.rest_base, "https://www.okx.com");
  EXPECT_EQ(demo.public_stream, "wss://wspap.okx.com:8443/ws/v5/public");
  EXPECT_EQ(demo.private_stream, "wss://wspap.okx.com:8443/ws/v5/private");

  const Hosts replaced{"rest.invalid", "live.invalid:1", "demo.invalid:2"};
  const Endpoints e = Endpoints::from_hosts(replaced, true);
  EXPECT_EQ(e.rest_base + " " + e.public_stream, "https://rest.invalid wss://demo.invalid:2/ws/v5/public");
  auto [transport, script] = fixtures::make_fake_transport();
  Okx okx(std::move(transport), TransportConfig{}, std::nullopt, e);
  script->reply(200, okx_ok("[]"));
  ASSERT_TRUE(okx.public_get("/api/v5/public/time", "").ok());
  EXPECT_EQ(script->last().url, "https://rest.invalid/api/v5/public/time?");
}

TEST(OkxNaming, InstrumentIdsAndTheirReading) {
  const Symbol btc = Symbol::make("btc", "usdt");
  EXPECT_EQ(inst_id("SPOT", btc), "BTC-USDT");
  EXPECT_EQ(inst_id("SWAP", btc), "BTC-USDT-SWAP");
  const std::pair<std::string_view, Symbol> cases[] = {
      {"BTC-USDT-SWAP", Symbol::make("BTC", "USDT")}, {"BTC-USDT", Symbol::make("BTC", "USDT")},
      {"btc-usdt", Symbol::make("BTC", "USDT")},      {"BTC", Symbol::make("BTC", "")},
      {"-USDT", Symbol::make("-USDT", "")},           {"BTC-", Symbol::make("BTC-", "")},
      {"BTC--USDT", Symbol::make("BTC--USDT", "")},   {"", Symbol::make("", "")},
  };
  for (const auto& [text, symbol] : cases) EXPECT_EQ(split_symbol(text), symbol) << text;
}

// ---- signed requests -----------------------------------------------------------------

TEST(OkxSigning, SignedGetSignsTimestampMethodPathAndQuery) {
  auto h = make_okx();
  h.script->reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Get, "/api/v5/trade/order", "instId=BTC-USDT&ordId=42", "").ok());
  const HttpRequest& request = h.last();
  EXPECT_EQ(request.method, HttpMethod::Get);
  EXPECT_EQ(request.url, "https://www.okx.com/api/v5/trade/order?instId=BTC-USDT&ordId=42");
  // base64(HMAC-SHA256("secret",
  //   "2024-03-05T07:08:09.012ZGET/api/v5/trade/order?instId=BTC-USDT&ordId=42")), computed independently.
  EXPECT_EQ(request.headers, (HeaderList{{"OK-ACCESS-KEY", "key"},
                                         {"OK-ACCESS-SIGN", "XXarkxufIprpicq7axl1nFcjpufg+6M+KK7cxPS9ljk="},
                                         {"OK-ACCESS-TIMESTAMP", "2024-03-05T07:08:09.012Z"},
                                         {"OK-ACCESS-PASSPHRASE", "phrase"}}));
  EXPECT_FALSE(request.body.has_value());
}

TEST(OkxSigning, SignedPostSignsTheBodyAndDemoAddsItsHeader) {
  auto h = make_okx({.testnet = true});
  h.script->reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->signed_request(HttpMethod::Post, "/api/v5/trade/order", "", R"({"a":"1"})").ok());
  const HttpRequest& request = h.last();
  EXPECT_EQ(request.url, "https://www.okx.com/api/v5/trade/order");
  EXPECT_EQ(request.headers, (HeaderList{{"OK-ACCESS-KEY", "key"},
                                         {"OK-ACCESS-SIGN", "mgBBHEILpvzokjGLM+rmZQV/DNdE651auH+P2f8naaw="},
                                         {"OK-ACCESS-TIMESTAMP", "2024-03-05T07:08:09.012Z"},
                                         {"OK-ACCESS-PASSPHRASE", "phrase"},
                                         {"x-simulated-trading", "1"},
                                         {"Content-Type", "application/json"}}));
  EXPECT_EQ(request.body, R"({"a":"1"})");
}

TEST(OkxSigning, PublicReadsCarryNoHeadersEvenOnDemo) {
  auto h = make_okx({.testnet = true});
  h.script->reply(200, okx_ok("[]"));
  ASSERT_TRUE(h->public_get("/api/v5/market/ticker", "instId=BTC-USDT").ok());
  EXPECT_EQ(h.last().url, "https://www.okx.com/api/v5/market/ticker?instId=BTC-USDT");
  EXPECT_TRUE(h.last().headers.empty());
}

TEST(OkxSigning, RefusalsComeBeforeAnythingIsSent) {
  struct Case {
    OkxOptions options;
    std::string_view text;
  };
  const Case cases[] = {
      {{.credentials = false}, "invalid credentials: signed endpoint requires credentials"},
      {{.passphrase = false}, "invalid credentials: OKX requires a passphrase"},
      {{.market = MarketKind::CoinMFutures, .credentials = false}, kOkxCoinMRefusal},
      {{.market = MarketKind::Margin},
       "exchange error (code unsupported): OKX: the margin market is not routed by this client; the request would "
       "reach                  a different market than the one asked for"},
  };
  for (const Case& c : cases) {
    auto h = make_okx(c.options);
    EXPECT_EQ(error_text(h->signed_request(HttpMethod::Get, "/api/v5/account/balance", "", "")), c.text);
    EXPECT_EQ(h.sent(), 0u);
  }
  auto coin = make_okx({.market = MarketKind::CoinMFutures});
  EXPECT_EQ(error_text(coin->public_get("/api/v5/market/ticker", "")), kOkxCoinMRefusal);
  EXPECT_EQ(coin.sent(), 0u);
}

TEST(OkxSigning, TransportFailuresPassUnchanged) {
  auto h = make_okx();
  h.script->fail(ExchangeError::timeout());
  EXPECT_EQ(error_text(h->signed_request(HttpMethod::Get, "/api/v5/account/balance", "", "")), "request timed out");
}

// ---- the envelope ----------------------------------------------------------------------

TEST(OkxEnvelope, CodeZeroYieldsTheDataWhateverTheStatus) {
  auto h = make_okx();
  h.script->reply(500, okx_ok(R"([{"a":"1"}])"));
  auto data = h->signed_request(HttpMethod::Get, "/api/v5/x", "", "");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(json::write(*data), R"([{"a":"1"}])");
  h.script->reply(200, R"({"code":"0"})");
  auto none = h->signed_request(HttpMethod::Get, "/api/v5/x", "", "");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());
}

TEST(OkxEnvelope, CodesMapToTheirErrors) {
  struct Case {
    uint16_t status;
    std::string body;
    HeaderList headers;
    std::string_view text;
  };
  const Case cases[] = {
      {200, R"({"code":"50011","msg":"Too Many Requests"})", {{"retry-after", "2"}}, "rate limited (retry after 2.0s)"},
      {429, R"({"code":"50061","msg":"x"})", {}, "rate limited"},
      {200, R"({"code":"50113","msg":"Invalid Sign"})", {}, "authentication failed: Invalid Sign"},
      {200,
       R"({"code":"50105","msg":"Invalid OK-ACCESS-PASSPHRASE"})",
       {},
       "authentication failed: Invalid OK-ACCESS-PASSPHRASE"},
      {200, R"({"code":"50111","msg":"Invalid OK-ACCESS-KEY"})", {}, "authentication failed: Invalid OK-ACCESS-KEY"},
      {200, R"({"code":"51008","msg":"Order failed"})", {}, "insufficient balance"},
      // The venue's code stays with its text.
      {200, R"({"code":"51000","msg":"Parameter sz error"})", {}, "invalid order: Parameter sz error (code 51000)"},
      {200,
       R"({"code":"51001","msg":"Instrument ID does not exist"})",
       {},
       "invalid symbol: Instrument ID does not exist"},
      {200, R"({"code":"51603","msg":"Order does not exist"})", {}, "not found: Order does not exist"},
      {400,
       R"({"code":"1","msg":"All operations failed","data":[]})",
       {},
       "exchange error (code 1): All operations failed"},
      {200, R"({"code":"00","msg":"x"})", {}, "exchange error (code 00): x"},
      {502, "<html>bad gateway</html>", {}, "exchange error (code 502): <html>bad gateway</html>"},
      {200, "oops", {}, "deserialization error: expected value at line 1 column 1 (body: oops)"},
      {200,
       R"({"code":0,"data":[]})",
       {},
       "deserialization error: invalid type: integer `0`, expected a string at line 1 column 9 (body: "
       "{\"code\":0,\"data\":[]})"},
      {200,
       R"({"code":"0","code":"0"})",
       {},
       "deserialization error: duplicate field `code` at line 1 column 13 (body: {\"code\":\"0\",\"code\":\"0\"})"},
  };
  for (const Case& c : cases) {
    auto h = make_okx();
    h.script->reply(c.status, c.body, c.headers);
    EXPECT_EQ(error_text(h->signed_request(HttpMethod::Get, "/api/v5/x", "", "")), c.text) << c.body;
  }
}

TEST(OkxEnvelope, ArrayFormAndMissingCode) {
  auto value = check_envelope(R"(["0","",[1]])");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(json::write(*value), "[1]");
  EXPECT_EQ(error_text(check_envelope(R"({"msg":"x"})")),
            "deserialization error: missing field `code` at line 1 column 11");
  EXPECT_EQ(error_text(check_envelope(R"(["0","",[],1])")),
            "deserialization error: trailing characters at line 1 column 12");
  EXPECT_EQ(error_text(check_envelope("[]")),
            "deserialization error: invalid length 0, expected struct Envelope with 3 elements at line 1 column 2");
  EXPECT_EQ(error_text(check_envelope("7")),
            "deserialization error: invalid type: integer `7`, expected struct Envelope at line 1 column 1");
}

// ---- wire records ----------------------------------------------------------------------

TEST(OkxRecords, ReaderMessagesNameTheRecord) {
  auto orders = [](std::string_view text) { return error_text(order_rows(*json::parse(text))); };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([{"side":"buy","ordType":"limit","state":"live","sz":"1"}])", "deserialization error: missing field `ordId`"},
      {R"([{"ordId":"1","side":5,"ordType":"limit","state":"live","sz":"1"}])",
       "deserialization error: invalid type: integer `5`, expected a string"},
      {R"([["BTC-USDT","1","","buy","limit","live"]])",
       "deserialization error: invalid length 6, expected struct RawOrder with 11 elements"},
      {R"([["BTC-USDT","1","","buy","limit","live","1","","","","",""]])",
       "deserialization error: invalid length 12, expected fewer elements in array"},
      {R"(["x"])", "deserialization error: invalid type: string \"x\", expected struct RawOrder"},
      {R"({"ordId":"1"})", "deserialization error: invalid type: map, expected a sequence"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(orders(text), message) << text;

  // A key repeated in the reply keeps its last value once the data is parsed.
  auto repeated =
      order_rows(*json::parse(R"([{"ordId":"1","ordId":"2","side":"buy","ordType":"limit","state":"live","sz":"1"}])"));
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->at(0).ord_id, "2");
  // The array form takes the fields in order; trailing optional ones default.
  auto array = order_rows(*json::parse(R"([["BTC-USDT","7","c","sell","market","filled","2"]])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->at(0).inst_id, "BTC-USDT");
  EXPECT_EQ(array->at(0).state, "filled");
  EXPECT_EQ(array->at(0).px, "");

  auto places = place_rows(*json::parse(R"([{}, ["1","c","0"]])"));
  ASSERT_TRUE(places.ok());
  EXPECT_EQ(places->at(1).s_code, "0");
  EXPECT_EQ(error_text(json::read<std::vector<RawBalance>>(*json::parse(R"([{"details":[{"availBal":"1"}]}])"))),
            "deserialization error: missing field `ccy`");
  EXPECT_EQ(error_text(json::read<RawPosition>(*json::parse(R"(["BTC-USDT-SWAP","net","1"])"))),
            "deserialization error: invalid length 5, expected struct RawPosition with 8 elements");
}

TEST(OkxRecords, OrderRowsConvert) {
  auto convert = [](std::string_view row) -> Result<Order> {
    RR_TRY(RawOrder raw, json::read<RawOrder>(row));
    return order_from_raw(Symbol::make("BTC", "USDT"), raw);
  };
  auto order = convert(R"({"instId":"ETH-USDT","ordId":"9","clOrdId":"c1","side":"sell","ordType":"post_only",
      "state":"mmp_canceled","sz":"2.50","accFillSz":"","px":"0","avgPx":"12.5"})");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(order->id, "9");
  EXPECT_EQ(order->client_order_id, "c1");
  EXPECT_EQ(order->symbol, Symbol::make("BTC", "USDT"));
  EXPECT_EQ(order->side, Side::Sell);
  EXPECT_EQ(order->order_type, OrderType::Limit);
  EXPECT_EQ(order->status, OrderStatus::Canceled);
  EXPECT_EQ(order->quantity, dec("2.5"));
  EXPECT_EQ(order->filled_quantity, Decimal());
  EXPECT_EQ(order->price, std::nullopt);
  EXPECT_EQ(order->average_price, dec("12.5"));

  auto row = [](std::string_view side, std::string_view type, std::string_view state, std::string_view sz) {
    return fmt::format(R"({{"ordId":"1","clOrdId":"","side":"{}","ordType":"{}","state":"{}","sz":"{}"}})", side, type,
                       state, sz);
  };
  const std::pair<std::string, std::string_view> failures[] = {
      {row("BUY", "limit", "live", "1"), "deserialization error: unknown side \"BUY\""},
      {row("buy", "conditional", "live", "1"), "deserialization error: unknown order type \"conditional\""},
      {row("buy", "limit", "expired", "1"), "deserialization error: unknown state \"expired\""},
      {row("buy", "limit", "live", ""), "deserialization error: invalid decimal \"\": Invalid decimal: empty"},
      // A filled size that is there but does not read is no 0.
      {row("buy", "limit", "live", "1\",\"accFillSz\":\"1..2"),
       "deserialization error: invalid decimal \"1..2\": Invalid decimal: two decimal points"},
  };
  for (const auto& [text, message] : failures) EXPECT_EQ(error_text(convert(text)), message) << text;
  for (std::string_view type : {"fok", "ioc", "limit"}) {
    auto limit = convert(row("buy", type, "partially_filled", "1"));
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(limit->order_type, OrderType::Limit);
    EXPECT_EQ(limit->client_order_id, std::nullopt);
  }
  EXPECT_EQ(convert(row("buy", "market", "filled", "1"))->order_type, OrderType::Market);
}

TEST(OkxRecords, PositionRowsConvert) {
  auto convert = [](std::string_view row) { return position_from_raw(*json::read<RawPosition>(row)); };
  auto row = [](std::string_view pos_side, std::string_view pos, std::string_view mode) {
    return fmt::format(R"({{"instId":"BTC-USDT-SWAP","posSide":"{}","pos":"{}","avgPx":"100","markPx":"101",
        "lever":"10.0","upl":"-1.5","mgnMode":"{}"}})",
                       pos_side, pos, mode);
  };
  for (std::string_view flat : {"0", "0.000"}) {
    auto none = convert(row("net", flat, "cross"));
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
  }
  struct Case {
    std::string_view pos_side, pos, mode;
    PositionSide side;
    std::string_view quantity;
    MarginMode margin;
  };
  const Case cases[] = {
      {"net", "-2", "cross", PositionSide::Short, "2", MarginMode::Cross},
      {"short", "3", "ISOLATED", PositionSide::Short, "3", MarginMode::Isolated},
      {"long", "1.5", "", PositionSide::Long, "1.5", MarginMode::Cross},
      {"", "4", "isolated", PositionSide::Long, "4", MarginMode::Isolated},
  };
  for (const Case& c : cases) {
    auto position = convert(row(c.pos_side, c.pos, c.mode));
    ASSERT_TRUE(position.ok() && position->has_value()) << c.pos;
    const Position& p = **position;
    EXPECT_EQ(p.side, c.side) << c.pos;
    EXPECT_EQ(p.quantity, dec(c.quantity));
    EXPECT_EQ(p.margin_mode, c.margin);
    EXPECT_EQ(p.symbol, Symbol::make("BTC", "USDT"));
    EXPECT_EQ(p.leverage, dec("10"));
    EXPECT_EQ(p.unrealized_pnl, dec("-1.5"));
  }
  auto no_entry = position_from_raw(RawPosition{"BTC-USDT-SWAP", "net", "1", "", "1", "1", "0", "cross"});
  EXPECT_EQ(error_text(no_entry), "deserialization error: invalid decimal \"\": Invalid decimal: empty");
}

TEST(OkxRecords, IntegerFields) {
  EXPECT_EQ(parse_ts("+5"), 5);
  EXPECT_EQ(parse_ts("-5"), -5);
  EXPECT_EQ(parse_ts("9223372036854775807"), INT64_MAX);
  for (std::string_view bad : {"", "+", " 1", "1.0", "9223372036854775808"}) EXPECT_EQ(parse_ts(bad), std::nullopt);
  // Sequence members as sent: JSON integers by their own digits, or texts.
  const std::pair<std::string_view, uint64_t> sequences[] = {
      {"42", 42u},  {R"("43")", 43u}, {"18446744073709551615", UINT64_MAX}, {"-1", 0u}, {"1.0", 0u}, {"1e3", 0u},
      {"null", 0u}, {"[1]", 0u}};
  for (const auto& [text, expected] : sequences)
    EXPECT_EQ(sequence_or_zero(*json::read<json::Loose>(text)), expected) << text;
  EXPECT_EQ(sequence_or_zero(json::Loose{}), 0u);
}

TEST(OkxRecords, Candles) {
  const std::vector<std::string> nine{"17", "1", "2", "0.5", "1.5", "10", "x", "y", "0"};
  auto candle = candle_from_raw(nine);
  ASSERT_TRUE(candle.ok());
  EXPECT_EQ(*candle, (Candle{1, 2, 0.5, 1.5, 10, 17}));
  const std::vector<std::string> five{"17", "1", "2", "0.5", "1.5"};
  EXPECT_EQ(error_text(candle_from_raw(five)), "deserialization error: kline row too short");
  const std::vector<std::string> word{"17", "1", "abc", "0.5", "1.5", "10"};
  EXPECT_EQ(error_text(candle_from_raw(word)),
            "deserialization error: kline field not a number: invalid float literal");
  const std::vector<std::string> signed_ts{"+5", "1", "2", "0.5", "1.5", "10"};
  EXPECT_EQ(candle_from_raw(signed_ts)->timestamp, 5);
  const std::vector<std::string> infinite{"5", "1", "inf", "0.5", "1.5", "10"};
  EXPECT_EQ(error_text(candle_from_raw(infinite)),
            "deserialization error: invalid candle: open, high, low, close must all be finite");
}

}  // namespace
}  // namespace rr::okx
