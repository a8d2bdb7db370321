// Binance WebSocket order API: signing, pairing replies with requests, judging them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr int64_t kNow = fixtures::kNow;
constexpr const char* kOrderResult =
    R"({"symbol":"BTCUSDT","orderId":12345,"clientOrderId":"c1","side":"BUY","type":"LIMIT","status":"NEW",)"
    R"("origQty":"0.01","executedQty":"0","cummulativeQuoteQty":"0","price":"25.5"})";

struct Harness : fixtures::BinanceHarness {
  int64_t wait_now = 0;
  int sleeps = 0;

  // Every request gets `reply` with its own id (the text holds ID in its place).
  void answer(std::string reply) {
    hub->responder = [reply = std::move(reply)](FakeWsState& connection, const std::string& sent) {
      const std::string id = std::to_string(*json::parse(sent)->get("id")->to_i64());
      std::string text = reply;
      if (auto at = text.find("ID"); at != std::string::npos) text.replace(at, 2, id);
      connection.push_text(text);
    };
    for (auto& connection : hub->connections) connection->responder = hub->responder;
  }
  // The params object of the n-th request sent.
  json::Value params(size_t n = 0) { return *json::parse(hub->connection(0).sent.at(n))->get("params"); }
};

Harness make(MarketKind market = MarketKind::Spot, bool with_credentials = true,
             PositionMode mode = PositionMode::OneWay, bool connector = true) {
  return {fixtures::make_binance(
      {.market = market,
       .mode = mode,
       .credentials = with_credentials ? std::optional(fixtures::credentials("k", "secret")) : std::nullopt,
       .ws = connector})};
}

// Sleeping only moves a fake clock, so a wait that runs out ends at once.
void fake_wait(Harness& h, int64_t timeout_ms = 1000) {
  toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(timeout_ms);
  Harness* self = &h;
  wait.now_ms = [self] { return self->wait_now; };
  wait.sleep = [self](std::chrono::milliseconds pause) {
    self->wait_now += pause.count();
    ++self->sleeps;
  };
  h->set_reply_wait(std::move(wait));
}

OrderRequest limit_buy() {
  OrderRequest r;
  r.symbol = Symbol::make("BTC", "USDT");
  r.side = Side::Buy;
  r.order_type = OrderType::Limit;
  r.quantity = dec("0.01");
  r.price = dec("25.50");
  return r;
}

std::string ok_reply(std::string_view result) {
  return R"({"id":ID,"status":200,"result":)" + std::string(result) + "}";
}

// ---- requests ------------------------------------------------------------------

TEST(BinanceWsOrders, ALimitOrderIsSignedOverItsSortedParameters) {
  auto h = make();
  fake_wait(h);
  h.answer(ok_reply(kOrderResult));
  auto order = h->place_order_ws(limit_buy());
  ASSERT_TRUE(order.ok()) << order.error().to_string();
  EXPECT_EQ(h.hub->urls, Texts{"wss://ws-api.binance.com:443/ws-api/v3"});
  // The signature covers apiKey=k&newOrderRespType=RESULT&price=25.5&quantity=0.01&side=BUY&symbol=BTCUSDT
  // &timeInForce=GTC&timestamp=1700000000000&type=LIMIT: a spot order asks for the whole order in its reply.
  EXPECT_EQ(h.hub->connection(0).sent,
            Texts{R"({"id":1700000000000,"method":"order.place","params":{"apiKey":"k","newOrderRespType":"RESULT",)"
                  R"("price":"25.5","quantity":"0.01","side":"BUY",)"
                  R"("signature":"371099c0035853bafb64806d0afda1928fc29cbc27a7a7e0e44c09b94bb75ecc",)"
                  R"("symbol":"BTCUSDT","timeInForce":"GTC","timestamp":"1700000000000","type":"LIMIT"}})"});
  EXPECT_EQ(order->id, "12345");
  EXPECT_EQ(order->client_order_id, "c1");
  EXPECT_EQ(order->symbol, Symbol::make("BTC", "USDT"));
  EXPECT_EQ(order->status, OrderStatus::New);
  EXPECT_EQ(order->price, dec("25.5"));
}

TEST(BinanceWsOrders, CancelSendsTheOrderIdAsGivenAndIgnoresTheResult) {
  auto h = make();
  fake_wait(h);
  h.answer(R"({"id":ID,"status":200})");
  ASSERT_TRUE(h->cancel_order_ws(Symbol::make("BTC", "USDT"), "").ok());
  EXPECT_EQ(h.hub->connection(0).sent,
            Texts{R"({"id":1700000000000,"method":"order.cancel","params":{"apiKey":"k","orderId":"",)"
                  R"("signature":"5824a8f6749c960fe2e0528c5bd86c7a587922f0e480af310638104ee929d2df",)"
                  R"("symbol":"BTCUSDT","timestamp":"1700000000000"}})"});
  // Without a result an order cannot be read.
  auto order = h->place_order_ws(limit_buy());
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().kind, ErrorKind::Deserialization);
  EXPECT_EQ(h.hub->connect_calls(), 1u);
}

// USD-M takes the futures order types, as the REST path does.
TEST(BinanceWsOrders, FuturesParameters) {
  struct Case {
    const char* name;
    PositionMode mode;
    OrderRequest request;
    std::vector<std::pair<std::string, std::string>> expected;  // besides symbol, side, quantity, apiKey, ...
    Texts absent;
  };
  auto with = [](OrderType type, auto&& tweak) {
    OrderRequest r = limit_buy();
    r.order_type = type;
    r.price.reset();
    tweak(r);
    return r;
  };
  Case cases[] = {
      {"post-only limit",
       PositionMode::OneWay,
       with(OrderType::Limit,
            [](OrderRequest& r) {
              r.price = dec("31");
              r.post_only = true;
            }),
       {{"type", "LIMIT"}, {"timeInForce", "GTX"}},
       {}},
      {"reduce-only, one-way",
       PositionMode::OneWay,
       with(OrderType::Market,
            [](OrderRequest& r) {
              r.reduce_only = true;
              r.side = Side::Sell;
              r.stp = SelfTradePrevention::ExpireBoth;
            }),
       {{"type", "MARKET"}, {"reduceOnly", "true"}, {"side", "SELL"}, {"selfTradePreventionMode", "EXPIRE_BOTH"}},
       {"timeInForce", "positionSide"}},
      {"reduce-only sell, hedge",
       PositionMode::Hedge,
       with(OrderType::Market,
            [](OrderRequest& r) {
              r.reduce_only = true;
              r.side = Side::Sell;
            }),
       {{"positionSide", "LONG"}},
       {"reduceOnly"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = make(MarketKind::UsdMFutures, true, c.mode);
    fake_wait(h);
    h.answer(ok_reply(kOrderResult));
    auto order = h->place_order_ws(c.request);
    ASSERT_TRUE(order.ok()) << order.error().to_string();
    EXPECT_EQ(h.hub->urls, Texts{"wss://ws-fapi.binance.com/ws-fapi/v1"});
    json::Value params = h.params();
    for (const auto& [key, value] : c.expected) {
      const json::Value* member = params.get(key);
      ASSERT_NE(member, nullptr) << key;
      EXPECT_EQ(*member, json::Value(value)) << key;
    }
    for (const auto& key : c.absent) EXPECT_EQ(params.get(key), nullptr) << key;
    EXPECT_EQ(params.get("newOrderRespType"), nullptr);  // futures replies carry the whole order anyway
  }
}

// Conditional orders live in the futures Algo Service, which order.place does not reach.
TEST(BinanceWsOrders, FuturesTriggerOrdersAreRefusedAndCancelledInTheAlgoService) {
  auto h = make(MarketKind::UsdMFutures);
  fake_wait(h);
  h.answer(ok_reply(kOrderResult));
  OrderRequest stop = limit_buy();
  stop.order_type = OrderType::StopLimit;
  stop.stop_price = dec("30");
  EXPECT_TRUE(
      contains(h->place_order_ws(stop).error().to_string(), "trigger (stop) orders are not implemented on this path"));
  EXPECT_EQ(h.hub->connect_calls(), 0u);

  h.script->reply(200, R"({"algoId":5,"code":"200","msg":"success"})");
  ASSERT_TRUE(h->cancel_order_ws(Symbol::make("BTC", "USDT"), "trigger:5").ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Delete);
  EXPECT_EQ(h.path(), "/fapi/v1/algoOrder");
  EXPECT_EQ(h.BinanceHarness::params(), "algoId=5");
  EXPECT_EQ(h.hub->connect_calls(), 0u);
}

TEST(BinanceWsOrders, CallerTextsAreEscapedInTheRequestAndSignedAsGiven) {
  auto h = make();
  fake_wait(h);
  h.answer(ok_reply(kOrderResult));
  OrderRequest r = limit_buy();
  r.client_order_id = R"(a"},"x":{"b)";
  ASSERT_TRUE(h->place_order_ws(r).ok());
  json::Value params = h.params();
  EXPECT_EQ(*params.get("newClientOrderId"), json::Value(R"(a"},"x":{"b)"));
  EXPECT_EQ(params.get("x"), nullptr);
  const std::string payload = R"(apiKey=k&newClientOrderId=a"},"x":{"b&newOrderRespType=RESULT&price=25.5&)"
                              R"(quantity=0.01&side=BUY&)"
                              R"(symbol=BTCUSDT&timeInForce=GTC&timestamp=1700000000000&type=LIMIT)";
  EXPECT_EQ(*params.get("signature"), json::Value(hmac_sha256_hex("secret", payload)));
}

// ---- refusals before anything opens ---------------------------------------------

TEST(BinanceWsOrders, RefusalsComeBeforeTheConnection) {
  OrderRequest no_price = limit_buy();
  no_price.price.reset();
  OrderRequest reduce_only = limit_buy();
  reduce_only.reduce_only = true;
  OrderRequest fok_market = limit_buy();
  fok_market.order_type = OrderType::Market;
  fok_market.time_in_force = TimeInForce::Fok;
  struct Case {
    const char* name;
    bool credentials;
    OrderRequest request;
    std::string starts_with;
  } cases[] = {
      {"no price", true, no_price, "invalid order: limit order requires a price"},
      {"no price and no credentials", false, no_price, "invalid order: limit order requires a price"},
      {"spot reduce-only", true, reduce_only, "exchange error (code unsupported): Binance: reduce_only"},
      {"FOK market", true, fok_market, "exchange error (code unsupported): Binance: a FOK"},
      {"no credentials", false, limit_buy(), "invalid credentials: signed endpoint requires credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = make(MarketKind::Spot, c.credentials);
    auto order = h->place_order_ws(c.request);
    ASSERT_FALSE(order.ok());
    EXPECT_TRUE(order.error().to_string().starts_with(c.starts_with)) << order.error().to_string();
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    SCOPED_TRACE("cancel without credentials");
    auto h = make(MarketKind::Spot, false);
    Status s = h->cancel_order_ws(Symbol::make("BTC", "USDT"), "1");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "invalid credentials: signed endpoint requires credentials");
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    SCOPED_TRACE("not routed");
    auto h = make(MarketKind::CoinMFutures);
    Status s = h->cancel_order_ws(Symbol::make("BTC", "USDT"), "1");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, "unsupported");
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    SCOPED_TRACE("no connector: reported after signing");
    auto h = make(MarketKind::Spot, true, PositionMode::OneWay, false);
    bool clock_read = false;
    h->state().clock = ([&] {
      clock_read = true;
      return kNow;
    });
    auto order = h->place_order_ws(limit_buy());
    ASSERT_FALSE(order.ok());
    EXPECT_EQ(order.error().to_string(), "not connected");
    EXPECT_TRUE(clock_read);
  }
}

// ---- replies -------------------------------------------------------------------

TEST(BinanceWsReply, VenueRefusalsAreOrderRejectedWithTheVenueCode) {
  struct Case {
    const char* reply;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"status":400,"error":{"code":-2010,"msg":"Account has insufficient balance."}})", "-2010",
       "Account has insufficient balance."},
      {R"({"status":400})", "400", ""},
      {R"({"status":403,"error":{"code":"-1","msg":5}})", "403", ""},
      {R"({"status":403,"error":{"code":9223372036854775808,"msg":"big"}})", "403", "big"},
      {R"({"error":{"msg":"no status"}})", "0", "no status"},
      {R"({"status":"200","result":{}})", "0", ""},
      {R"({"status":200.0,"result":{}})", "0", ""},
      {R"({"status":-1022,"error":{"code":-1022,"msg":"Signature for this request is not valid."}})", "-1022",
       "Signature for this request is not valid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto outcome = binance::ws_reply_result(*json::parse(c.reply));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), ExchangeError::order_rejected(c.code, c.message));
  }
  auto no_result = binance::ws_reply_result(*json::parse(R"({"status":200})"));
  ASSERT_TRUE(no_result.ok());
  EXPECT_TRUE(no_result->is_null());
  auto with_result = binance::ws_reply_result(*json::parse(R"({"status":200,"result":{"a":1}})"));
  ASSERT_TRUE(with_result.ok());
  EXPECT_EQ(*with_result, *json::parse(R"({"a":1})"));
}

TEST(BinanceWsReply, ThroughTheAdapter) {
  auto h = make();
  fake_wait(h);
  h.answer(R"({"id":ID,"status":400,"error":{"code":-2010,"msg":"m"}})");
  auto order = h->place_order_ws(limit_buy());
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().to_string(), "order rejected by exchange (code -2010): m");
  Status cancel = h->cancel_order_ws(Symbol::make("BTC", "USDT"), "1");
  ASSERT_FALSE(cancel.ok());
  EXPECT_EQ(cancel.error().kind, ErrorKind::OrderRejected);
}

TEST(BinanceWsReply, RepliesArePairedByIdAndLateOnesAreSkipped) {
  auto h = make();
  fake_wait(h, 500);
  // No answer: the wait runs out on the fake clock.
  auto first = h->place_order_ws(limit_buy());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().to_string(), "request timed out");
  EXPECT_GT(h.sleeps, 0);

  // The next request (same clock, so the same id) first meets the late reply
  // to the one that timed out, then a reply to nobody, then its own.
  h.hub->connection(0).responder = [](FakeWsState& connection, const std::string&) {
    connection.push_text(R"({"id":1700000000000,"status":400,"error":{"code":-1,"msg":"late"}})");
    connection.push_text(R"({"id":1,"status":200,"result":null})");
    connection.push_text(R"({"id":1700000000000,"status":200})");
  };
  Status cancel = h->cancel_order_ws(Symbol::make("BTC", "USDT"), "9");
  EXPECT_TRUE(cancel.ok()) << cancel.error().to_string();
  EXPECT_EQ(h.hub->connect_calls(), 1u);
}

TEST(BinanceWsReply, AClosedConnectionIsReopenedForTheNextRequest) {
  auto h = make();
  fake_wait(h);
  h.hub->responder = [](FakeWsState& connection, const std::string&) { connection.push_end(); };
  auto order = h->place_order_ws(limit_buy());
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().to_string(), "not connected");
  h.answer(ok_reply("{}"));
  Status cancel = h->cancel_order_ws(Symbol::make("BTC", "USDT"), "1");
  EXPECT_TRUE(cancel.ok()) << cancel.error().to_string();
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);
  EXPECT_EQ(h.hub->connection(1).sent.size(), 1u);
}

TEST(BinanceWsReply, AReceiveErrorIsReturned) {
  auto h = make();
  fake_wait(h);
  h.hub->responder = [](FakeWsState& connection, const std::string&) {
    connection.push_error(ExchangeError::network("IO error: reset"));
  };
  auto order = h->place_order_ws(limit_buy());
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().to_string(), "network error: IO error: reset");
}

TEST(BinanceWsReply, AConnectFailureIsReturnedAndTriedAgainNextTime) {
  auto h = make();
  fake_wait(h);
  h.hub->fail_connect(1);
  auto order = h->place_order_ws(limit_buy());
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error(), h.hub->connect_error);
  h.answer(ok_reply(kOrderResult));
  ASSERT_TRUE(h->place_order_ws(limit_buy()).ok());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
}

}  // namespace
}  // namespace rr
