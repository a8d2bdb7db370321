// Bybit trade WebSocket: request texts, refusals, reply pairing and judging.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "rr/fault.hpp"
#include "venues/bybit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr int64_t kNow = fixtures::kNow;
constexpr const char* kTradeUrl = "wss://stream.bybit.com/v5/trade";
constexpr const char* kAuthAnswer = R"({"retCode":0,"retMsg":"OK","op":"auth","connId":"c"})";

using Options = fixtures::BybitOptions;

// Requests wait on a clock that only their own sleeps move.
fixtures::BybitHarness make(const Options& o = {}) {
  fixtures::BybitHarness h = make_bybit(o);
  h->set_reply_wait(fixtures::instant_wait());
  return h;
}

// The request texts sent after the authentication.
Texts requests_sent(const fixtures::BybitHarness& h) {
  Texts sent = h.hub->connection(0).sent;
  if (!sent.empty()) sent.erase(sent.begin());
  return sent;
}

std::string req_id(const std::string& request) {
  Result<json::Value> parsed = json::parse(request);
  const json::Value* id = parsed.ok() ? parsed->get("reqId") : nullptr;
  return id != nullptr && id->is_string() ? *id->as_string() : std::string();
}

// Answers the authentication first, then every request with `body` and the
// request's own reqId spliced in ("{reqId}" is replaced).
FakeWsState::Responder answer_with(std::string body) {
  return [body = std::move(body)](FakeWsState& connection, const std::string& sent) {
    if (sent.find(R"("op":"auth")") != std::string::npos) {
      connection.push_text(kAuthAnswer);
      return;
    }
    std::string reply = body;
    const std::string id = req_id(sent);
    for (std::size_t at; (at = reply.find("{reqId}")) != std::string::npos;) reply.replace(at, 7, id);
    connection.push_text(reply);
  };
}

constexpr const char* kCreated =
    R"({"reqId":"{reqId}","retCode":0,"retMsg":"OK","op":"order.create","data":{"orderId":"1321003749386327552","orderLinkId":"c1"},"header":{}})";

const Symbol kBtc = Symbol::make("BTC", "USDT");

OrderRequest limit(Side side, std::string_view quantity, std::string_view price) {
  OrderRequest request;
  request.symbol = kBtc;
  request.side = side;
  request.order_type = OrderType::Limit;
  request.quantity = dec(quantity);
  request.price = dec(price);
  return request;
}

// ---- requests ------------------------------------------------------------------

TEST(BybitWsTrade, ALimitOrderIsAuthenticatedSentAndAcknowledged) {
  auto h = make();
  h.hub->responder = answer_with(kCreated);
  OrderRequest request = limit(Side::Buy, "0.0100", "25000.50");
  request.client_order_id = "c1";
  Result<Order> placed = h->place_order_ws(request);
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(h.hub->urls, Texts{kTradeUrl});
  EXPECT_EQ(h.hub->connection(0).sent.at(0), kBybitAuth);
  EXPECT_EQ(
      requests_sent(h),
      Texts{R"({"args":[{"category":"spot","orderLinkId":"c1","orderType":"Limit","price":"25000.5","qty":"0.01",)"
            R"("side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"}],"header":{"X-BAPI-RECV-WINDOW":"5000",)"
            R"("X-BAPI-TIMESTAMP":"1700000000000"},"op":"order.create","reqId":"1700000000000"})"});
  Order expected;
  expected.id = "1321003749386327552";
  expected.client_order_id = "c1";
  expected.symbol = kBtc;
  expected.side = Side::Buy;
  expected.order_type = OrderType::Limit;
  expected.status = OrderStatus::New;
  expected.quantity = dec("0.0100");
  expected.price = dec("25000.50");
  EXPECT_EQ(*placed, expected);

  // The connection is kept: no second connect and no second authentication.
  ASSERT_TRUE(h->place_order_ws(request).ok());
  EXPECT_EQ(h.hub->connect_calls(), 1u);
  EXPECT_EQ(requests_sent(h).size(), 2u);
}

TEST(BybitWsTrade, AnEmptyOrderLinkIdGivesNoClientOrderId) {
  auto h = make();
  h.hub->responder = answer_with(R"({"reqId":"{reqId}","retCode":0,"data":{"orderId":"7","orderLinkId":""}})");
  Result<Order> placed = h->place_order_ws(limit(Side::Sell, "1", "2"));
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed->id, "7");
  EXPECT_FALSE(placed->client_order_id.has_value());
}

TEST(BybitWsTrade, CreateArguments) {
  struct Case {
    const char* name;
    MarketKind market;
    PositionMode mode;
    OrderRequest request;
    std::string arguments;
  };
  auto with = [](OrderRequest r, auto change) {
    change(r);
    return r;
  };
  OrderRequest market_buy;
  market_buy.symbol = kBtc;
  market_buy.quantity = dec("3");
  const std::vector<Case> cases{
      {"post-only GTC", MarketKind::Spot, PositionMode::OneWay,
       with(limit(Side::Buy, "1", "2"), [](OrderRequest& r) { r.post_only = true; }),
       R"({"category":"spot","orderType":"Limit","price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"PostOnly"})"},
      {"hedge sell", MarketKind::UsdMFutures, PositionMode::Hedge, limit(Side::Sell, "1", "2"),
       R"({"category":"linear","orderType":"Limit","positionIdx":2,"price":"2","qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"hedge reduce-only sell", MarketKind::UsdMFutures, PositionMode::Hedge,
       with(limit(Side::Sell, "1", "2"), [](OrderRequest& r) { r.reduce_only = true; }),
       R"({"category":"linear","orderType":"Limit","positionIdx":1,"price":"2","qty":"1","reduceOnly":true,"side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"hedge reduce-only buy", MarketKind::UsdMFutures, PositionMode::Hedge,
       with(market_buy, [](OrderRequest& r) { r.reduce_only = true; }),
       R"({"category":"linear","orderType":"Market","positionIdx":2,"qty":"3","reduceOnly":true,"side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"one-way linear has no index", MarketKind::UsdMFutures, PositionMode::OneWay, market_buy,
       R"({"category":"linear","orderType":"Market","qty":"3","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"spot never sends an index", MarketKind::Spot, PositionMode::Hedge, limit(Side::Sell, "1", "2"),
       R"({"category":"spot","orderType":"Limit","price":"2","qty":"1","side":"Sell","symbol":"BTCUSDT","timeInForce":"GTC"})"},
      {"expire_both, IOC, a market order with a price", MarketKind::Spot, PositionMode::OneWay,
       with(market_buy,
            [](OrderRequest& r) {
              r.stp = SelfTradePrevention::ExpireBoth;
              r.time_in_force = TimeInForce::Ioc;
              r.price = dec("9.50");
            }),
       R"({"category":"spot","marketUnit":"baseCoin","orderType":"Market","price":"9.5","qty":"3","side":"Buy","smpType":"CancelBoth","symbol":"BTCUSDT","timeInForce":"IOC"})"},
      {"expire_maker, FOK", MarketKind::Spot, PositionMode::OneWay,
       with(limit(Side::Buy, "1", "2"),
            [](OrderRequest& r) {
              r.stp = SelfTradePrevention::ExpireMaker;
              r.time_in_force = TimeInForce::Fok;
            }),
       R"({"category":"spot","orderType":"Limit","price":"2","qty":"1","side":"Buy","smpType":"CancelMaker","symbol":"BTCUSDT","timeInForce":"FOK"})"},
      {"caller text is escaped", MarketKind::Spot, PositionMode::OneWay,
       with(limit(Side::Buy, "1", "2"), [](OrderRequest& r) { r.client_order_id = "a\"}b"; }),
       R"({"category":"spot","orderLinkId":"a\"}b","orderType":"Limit","price":"2","qty":"1","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = make({.market = c.market, .mode = c.mode});
    h.hub->responder = answer_with(kCreated);
    ASSERT_TRUE(h->place_order_ws(c.request).ok());
    const Texts requests = requests_sent(h);
    ASSERT_EQ(requests.size(), 1u);
    Result<json::Value> request = json::parse(requests[0]);
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(json::write(*request->get("args")), "[" + c.arguments + "]");
  }
}

TEST(BybitWsTrade, CancelSendsTheIdAsGivenAndIgnoresTheData) {
  auto h = make({.market = MarketKind::UsdMFutures});
  h.hub->responder = answer_with(R"({"reqId":"{reqId}","retCode":0,"retMsg":"OK","data":"whatever"})");
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "id-1/\"x").ok());
  EXPECT_EQ(
      requests_sent(h),
      Texts{
          R"({"args":[{"category":"linear","orderId":"id-1/\"x","symbol":"BTCUSDT"}],"header":{"X-BAPI-RECV-WINDOW":"5000",)"
          R"("X-BAPI-TIMESTAMP":"1700000000000"},"op":"order.cancel","reqId":"1700000000000"})"});
}

TEST(BybitWsTrade, EachRequestReadsTheClockOnceWithoutTheOffset) {
  auto h = make();
  auto clock = std::make_shared<int64_t>(kNow);
  h->state().clock = ([clock] { return (*clock)++; });
  h.hub->responder = answer_with(kCreated);
  ASSERT_TRUE(h->place_order_ws(limit(Side::Buy, "1", "2")).ok());
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
  // The authentication took kNow; the requests the next readings.
  EXPECT_EQ(h.hub->connection(0).sent.at(0), kBybitAuth);
  const Texts requests = requests_sent(h);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(req_id(requests[0]), "1700000000001");
  EXPECT_NE(requests[0].find(R"("X-BAPI-TIMESTAMP":"1700000000001")"), std::string::npos);
  EXPECT_EQ(req_id(requests[1]), "1700000000002");
}

// ---- refusals ------------------------------------------------------------------

TEST(BybitWsTrade, RefusalsComeBeforeAnythingIsOpened) {
  struct Case {
    const char* name;
    MarketKind market;
    OrderRequest request;
    std::string error;
  };
  OrderRequest stop = limit(Side::Buy, "1", "2");
  stop.order_type = OrderType::StopLimit;
  stop.stop_price = dec("3");
  OrderRequest spot_reduce = limit(Side::Sell, "1", "2");
  spot_reduce.reduce_only = true;
  OrderRequest no_quantity = limit(Side::Buy, "0", "2");
  OrderRequest no_price = limit(Side::Buy, "1", "2");
  no_price.price.reset();
  OrderRequest post_ioc = limit(Side::Buy, "1", "2");
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  const std::string post_refusal =
      unsupported_on_order_path("Bybit", "post_only together with a non-GTC time-in-force",
                                "`PostOnly` is one of the values Bybit's `timeInForce` field takes")
          .to_string();
  const std::vector<Case> cases{
      {"trigger first, even on a coin-margined adapter", MarketKind::CoinMFutures, stop,
       trigger_refusal("Bybit").to_string()},
      {"reduce-only on spot", MarketKind::Spot, spot_reduce,
       unsupported_on_order_path("Bybit", "reduce_only on a spot order",
                                 "spot holds balances, not positions, and has none to reduce")
           .to_string()},
      {"quantity", MarketKind::Spot, no_quantity, "invalid order: quantity must be positive"},
      {"price", MarketKind::UsdMFutures, no_price, "invalid order: limit order requires a price"},
      {"post-only with IOC", MarketKind::Spot, post_ioc, post_refusal},
      {"the route is checked last", MarketKind::CoinMFutures, limit(Side::Buy, "1", "2"),
       "exchange error (code unsupported): Bybit: coin-margined (inverse) futures is not routed by this client; the "
       "request would reach                  a different market than the one asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = make({.market = c.market});
    EXPECT_EQ(error_text(h->place_order_ws(c.request)), c.error);
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    SCOPED_TRACE("a trigger needs neither credentials nor a connector");
    auto h = make({.credentials = false, .connector = false});
    EXPECT_EQ(error_text(h->place_order_ws(stop)), trigger_refusal("Bybit").to_string());
  }
}

TEST(BybitWsTrade, OpeningFailures) {
  {
    auto h = make({.credentials = false});
    EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "1")), "invalid credentials: WebSocket trade requires credentials");
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    auto h = make({.connector = false});
    EXPECT_EQ(error_text(h->place_order_ws(limit(Side::Buy, "1", "2"))), "not connected");
  }
  {
    auto h = make();
    h->state().clock = (fixtures::pre_epoch_clock());
    EXPECT_THROW((void)h->cancel_order_ws(kBtc, "1"), Fault);
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    SCOPED_TRACE("connect fails, and the next call tries again");
    auto h = make();
    h.hub->fail_connect(1);
    h.hub->responder = answer_with(kCreated);
    EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "1")), "network error: fake connector: connect refused");
    EXPECT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
    EXPECT_EQ(h.hub->connect_calls(), 2u);
  }
  {
    SCOPED_TRACE("the authentication cannot be sent");
    auto h = make();
    h.hub->fail_send = 1;
    EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "1")), "not connected");
    EXPECT_TRUE(h.hub->connection(0).dropped);
    EXPECT_FALSE(h->trade_channel().connected());
  }
  {
    SCOPED_TRACE("a receive error right after the authentication");
    auto h = make();
    h.hub->responder = [](FakeWsState& c, const std::string&) { c.push_error(ExchangeError::network("TLS error: x")); };
    EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "1")), "network error: TLS error: x");
    EXPECT_TRUE(h.hub->connection(0).dropped);
    h.hub->responder = answer_with(kCreated);
    EXPECT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
    EXPECT_EQ(h.hub->connect_calls(), 2u);
  }
}

// ---- replies -------------------------------------------------------------------

TEST(BybitWsReply, JudgingTheRetCode) {
  struct Case {
    const char* reply;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {R"({"retCode":0,"data":{"orderId":"1"}})", R"({"orderId":"1"})"},
      {R"({"retCode":0})", "null"},
      {R"({"retCode":10001,"retMsg":"params error"})", "order rejected by exchange (code 10001): params error"},
      {R"({"retCode":-5,"retMsg":"x"})", "order rejected by exchange (code -5): x"},
      {R"({"retMsg":"no code"})", "order rejected by exchange (code -1): no code"},
      {R"({})", "order rejected by exchange (code -1): "},
      {R"({"retCode":"0","retMsg":7})", "order rejected by exchange (code -1): "},
      {R"({"retCode":0.0})", "order rejected by exchange (code -1): "},
      {R"({"retCode":18446744073709551615})", "order rejected by exchange (code -1): "},
      {R"({"retCode":9223372036854775807})", "order rejected by exchange (code 9223372036854775807): "},
  };
  for (const Case& c : cases) {
    Result<json::Value> judged = bybit::ws_reply_result(json::parse(c.reply).value());
    EXPECT_EQ(judged.ok() ? json::write(*judged) : judged.error().to_string(), c.outcome) << c.reply;
  }
}

TEST(BybitWsReply, ThroughTheAdapter) {
  {
    SCOPED_TRACE("rejected");
    auto h = make();
    h.hub->responder = answer_with(R"({"reqId":"{reqId}","retCode":170131,"retMsg":"Insufficient balance."})");
    EXPECT_EQ(error_text(h->place_order_ws(limit(Side::Buy, "1", "2"))),
              "order rejected by exchange (code 170131): Insufficient balance.");
  }
  {
    SCOPED_TRACE("success without data: cancel succeeds, place cannot read it");
    auto h = make();
    h.hub->responder = answer_with(R"({"reqId":"{reqId}","retCode":0,"retMsg":"OK"})");
    EXPECT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
    Result<Order> placed = h->place_order_ws(limit(Side::Buy, "1", "2"));
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().kind, ErrorKind::Deserialization);
  }
  {
    SCOPED_TRACE("a reply that is not JSON fails the request, and its late reply is not the next one's");
    auto h = make();
    h.hub->responder = [](FakeWsState& c, const std::string& sent) {
      if (sent.find(R"("op":"auth")") != std::string::npos) return c.push_text(kAuthAnswer);
      c.push_text("<html>bad gateway</html>");
      c.push_text(R"({"reqId":")" + req_id(sent) + R"(","retCode":0,"data":{"orderId":"first"}})");
    };
    Result<Order> placed = h->place_order_ws(limit(Side::Buy, "1", "2"));
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().kind, ErrorKind::Deserialization);
    EXPECT_EQ(placed.error().to_string(), json::parse("<html>bad gateway</html>").error().to_string());
    // The same reqId again (the clock stands still): the first request's
    // reply is still queued ahead of this one's.
    h.hub->connection(0).responder = answer_with(R"({"reqId":"{reqId}","retCode":0,"data":{"orderId":"second"}})");
    placed = h->place_order_ws(limit(Side::Buy, "1", "2"));
    ASSERT_TRUE(placed.ok()) << placed.error().to_string();
    EXPECT_EQ(placed->id, "second");
    EXPECT_EQ(h.hub->connect_calls(), 1u);
  }
}

TEST(BybitWsReply, OnlyTheReplyWithThisReqIdIsTaken) {
  auto h = make();
  h.hub->responder = [](FakeWsState& c, const std::string& sent) {
    if (sent.find(R"("op":"auth")") != std::string::npos) return c.push_text(kAuthAnswer);
    c.push_text(kAuthAnswer);
    c.push_text(R"({"reqId":"1699999999999","retCode":0,"data":{"orderId":"stale"}})");
    c.push_text(R"({"retCode":0,"data":{"orderId":"no id"}})");
    c.push_text(R"(["reqId","1700000000000"])");
    c.push_text(R"({"reqId":1700000000000,"retCode":0,"data":{"orderId":"number id"}})");
    c.push_text(R"({"reqId":"1700000000000","retCode":0,"data":{"orderId":"mine"}})");
  };
  Result<Order> placed = h->place_order_ws(limit(Side::Buy, "1", "2"));
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(placed->id, "mine");
  EXPECT_TRUE(h.hub->connection(0).inbox.empty());
}

TEST(BybitWsReply, ALateReplyIsNeverTakenForTheNextRequest) {
  auto h = make();
  h.hub->responder = [](FakeWsState& c, const std::string& sent) {
    if (sent.find(R"("op":"auth")") != std::string::npos) c.push_text(kAuthAnswer);
  };
  EXPECT_EQ(error_text(h->place_order_ws(limit(Side::Buy, "1", "2"))), "request timed out");
  EXPECT_EQ(h->trade_channel().replies_owed(), 1u);

  // The late reply to the first request arrives before the second one's,
  // and both carry the same reqId (the clock stands still).
  h.hub->connection(0).responder = [](FakeWsState& c, const std::string&) {
    c.push_text(R"({"reqId":"1700000000000","retCode":0,"data":{"orderId":"late"}})");
    c.push_text(R"({"reqId":"1700000000000","retCode":0,"data":{"orderId":"second"}})");
  };
  Result<Order> placed = h->place_order_ws(limit(Side::Buy, "1", "2"));
  ASSERT_TRUE(placed.ok()) << placed.error().to_string();
  EXPECT_EQ(placed->id, "second");
  EXPECT_EQ(h->trade_channel().replies_owed(), 0u);
}

TEST(BybitWsReply, AConnectionThatEndedOrFailedIsOpenedAndLoggedInAgain) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a receive error" : "the connection ends");
    auto h = make();
    h.hub->responder = [fails](FakeWsState& c, const std::string& sent) {
      if (sent.find(R"("op":"auth")") != std::string::npos) return c.push_text(kAuthAnswer);
      if (fails) return c.push_error(ExchangeError::network("IO error: connection reset"));
      c.push_end();
    };
    EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "1")),
              fails ? "network error: IO error: connection reset" : "not connected");
    h.hub->responder = answer_with(kCreated);
    ASSERT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
    EXPECT_EQ(h.hub->urls, (Texts{kTradeUrl, kTradeUrl}));
    EXPECT_TRUE(h.hub->connection(0).dropped);
    ASSERT_EQ(h.hub->connection(1).sent.size(), 2u);
    EXPECT_EQ(h.hub->connection(1).sent.at(0), kBybitAuth);
    // The first request's reply can never come on the new connection.
    EXPECT_EQ(h->trade_channel().replies_owed(), 0u);
  }
}

TEST(BybitWsLogin, ARefusedLoginIsAuthenticationFailedAndNothingIsSent) {
  auto h = make();
  h.hub->responder = [](FakeWsState& c, const std::string&) {
    c.push_text(R"({"retCode":10004,"retMsg":"Invalid sign","op":"auth","connId":"c"})");
  };
  Result<Order> placed = h->place_order_ws(limit(Side::Buy, "1", "2"));
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().kind, ErrorKind::AuthenticationFailed);
  EXPECT_EQ(placed.error().to_string(), "authentication failed: Invalid sign");
  EXPECT_EQ(h.hub->connection(0).sent, Texts{kBybitAuth});
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h->trade_channel().connected());
}

TEST(BybitWsLogin, TheLoginAnswerIsAwaitedAndAFrameThatIsNotJsonDoesNotDropTheConnection) {
  {
    auto h = make();
    h.hub->responder = [](FakeWsState& c, const std::string& sent) {
      if (sent.find(R"("op":"auth")") == std::string::npos) return answer_with(kCreated)(c, sent);
      c.push_text("hello");
      c.push_text(R"({"op":"pong"})");
      c.push_text(kAuthAnswer);
    };
    ASSERT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
    EXPECT_EQ(h.hub->connect_calls(), 1u);
  }
  {
    SCOPED_TRACE("no answer: the wait ends and the next call logs in afresh");
    auto h = make();
    h.hub->responder = nullptr;
    EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "1")), "request timed out");
    EXPECT_EQ(h.hub->connection(0).sent, Texts{kBybitAuth});
    EXPECT_TRUE(h.hub->connection(0).dropped);
    h.hub->responder = answer_with(kCreated);
    ASSERT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
    EXPECT_EQ(h.hub->connect_calls(), 2u);
  }
}

TEST(BybitWsReply, PollingTheStreamsNeverReadsTheTradeConnection) {
  auto h = make();
  h.hub->responder = answer_with(kCreated);
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
  h.hub->connection(0).push_text(
      R"({"topic":"publicTrade.BTCUSDT","data":[{"s":"BTCUSDT","p":"1","v":"1","S":"Buy","T":1}]})");
  h.hub->connection(0).push_end();
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connection(0).inbox.size(), 2u);
}

}  // namespace
}  // namespace rr
