// OKX WebSocket order entry.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

const Symbol kBtc = Symbol::make("BTC", "USDT");
constexpr std::string_view kInstruments = R"([{"instId":"BTC-USDT","instIdCode":10001}])";

// Answers logins, and every order request with `reply` carrying the request's id.
void answer_orders(fixtures::FakeWsHub& hub, const std::string& reply, const std::string& before = {}) {
  hub.responder = [reply, before](fixtures::FakeWsState& connection, const std::string& sent) {
    if (sent.starts_with(R"({"op":"login")")) {
      connection.push_text(std::string(kOkxLoginOk));
      return;
    }
    auto request = json::parse(sent);
    if (!request.ok()) return;
    if (!before.empty()) connection.push_text(before);
    auto answer = json::parse(reply);
    answer->as_object()->insert_or_assign("id", *request->get("id"));
    connection.push_text(json::write(*answer));
  };
  for (auto& connection : hub.connections) connection->responder = hub.responder;
}

TEST(OkxWsOrders, LogsInThenPlacesAndTakesTheMatchingReply) {
  auto h = make_okx({.ws = true});
  h.script->reply(200, okx_ok(kInstruments));
  answer_orders(*h.hub,
                R"({"op":"order","code":"0","msg":"","data":[{"ordId":"12","clOrdId":"c","sCode":"0","sMsg":""}]})",
                R"({"id":"1","op":"order","code":"0","data":[{"ordId":"other","sCode":"0"}]})");
  auto request = okx_order(OrderType::Limit, Side::Buy, "1.50", "100");
  request.client_order_id = "c";
  auto placed = h->place_order_ws(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(*placed, (Order{"12", "c", kBtc, Side::Buy, OrderType::Limit, OrderStatus::New, dec("1.5"), Decimal(),
                            dec("100"), std::nullopt}));
  EXPECT_EQ(h.hub->urls, Texts{"wss://ws.okx.com:8443/ws/v5/private"});
  const Texts& sent = h.hub->connection(0).sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].starts_with(R"({"op":"login")"));
  EXPECT_EQ(
      sent[1],
      R"({"args":[{"clOrdId":"c","instId":"BTC-USDT","instIdCode":10001,"ordType":"limit","px":"100","side":"buy","sz":"1.5","tdMode":"cash"}],)"
      R"("id":"1709622489012","op":"order"})");
  EXPECT_EQ(h.target(), "/api/v5/public/instruments?instType=SPOT&instId=BTC-USDT");

  // The instrument code is asked once; ids never repeat within one millisecond.
  answer_orders(*h.hub, R"({"op":"cancel-order","code":"0","msg":"","data":[{"ordId":"12","sCode":"0"}]})");
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "12").ok());
  EXPECT_EQ(h.sent(), 1u);
  EXPECT_EQ(
      h.hub->connection(0).sent.back(),
      R"({"args":[{"instId":"BTC-USDT","instIdCode":10001,"ordId":"12"}],"id":"1709622489013","op":"cancel-order"})");
}

TEST(OkxWsOrders, RepliesAreJudged) {
  struct Case {
    std::string reply;
    std::string_view place, cancel;
  };
  const Case cases[] = {
      {R"({"code":"1","msg":"All failed","data":[{"ordId":"","sCode":"51008","sMsg":"Insufficient"}]})",
       "order rejected by exchange (code 51008): Insufficient",
       "order rejected by exchange (code 51008): Insufficient"},
      {R"({"code":"0","msg":"","data":[{"ordId":"9","sCode":"51400","sMsg":"Cancellation failed"}]})",
       "order rejected by exchange (code 51400): Cancellation failed",
       "order rejected by exchange (code 51400): Cancellation failed"},
      {R"({"msg":"no code"})", "order rejected by exchange (code 1): no code",
       "order rejected by exchange (code 1): no code"},
      {R"({"code":"60013","msg":"Invalid args","data":[]})", "order rejected by exchange (code 60013): Invalid args",
       "order rejected by exchange (code 60013): Invalid args"},
      {R"({"code":"0","msg":""})", "deserialization error: invalid type: null, expected a sequence", "<ok>"},
      {R"({"code":"0","msg":"","data":[]})", "exchange error (code empty): empty order response", "<ok>"},
      {R"({"code":"0","msg":"","data":[{"ordId":"","sCode":"0"}]})", "deserialization error: missing order id", "<ok>"},
  };
  for (const Case& c : cases) {
    auto h = make_okx({.market = MarketKind::UsdMFutures, .ws = true});
    h.script->reply(200, okx_ok(R"([{"instId":"BTC-USDT-SWAP","instIdCode":"7"}])"));
    answer_orders(*h.hub, c.reply);
    EXPECT_EQ(error_text(h->place_order_ws(okx_order(OrderType::Market, Side::Buy, "1"))), c.place) << c.reply;
    EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "9")), c.cancel) << c.reply;
  }
}

TEST(OkxWsOrders, ARefusedLoginRaisesAndTheNextCallLogsInAgain) {
  auto h = make_okx({.ws = true});
  h.script->reply(200, okx_ok(kInstruments));
  answer_logins(*h.hub, R"({"event":"error","code":"60009","msg":"Login failed."})");
  EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "1")), "authentication failed: Login failed.");
  EXPECT_FALSE(h->order_channel().connected());
  answer_orders(*h.hub, R"({"code":"0","data":[{"ordId":"1","sCode":"0"}]})");
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
}

TEST(OkxWsOrders, AClosedConnectionIsReopenedAndLoggedInAgain) {
  auto h = make_okx({.ws = true});
  h.script->reply(200, okx_ok(kInstruments));
  answer_orders(*h.hub, R"({"code":"0","data":[{"ordId":"1","sCode":"0"}]})");
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "1").ok());
  h.hub->connection(0).set_open(false);
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "2").ok());
  ASSERT_EQ(h.hub->connect_calls(), 2u);
  EXPECT_TRUE(h.hub->connection(1).sent.at(0).starts_with(R"({"op":"login")"));
  EXPECT_EQ(h.hub->connection(1).sent.size(), 2u);

  // A worker gone while the handle still reads open: the request leaves on a new connection.
  h.hub->connection(1).worker_running = false;
  h.hub->connection(1).push_text("{}");  // still something to read, so it looks open
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "3").ok());
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  EXPECT_TRUE(h.hub->connection(2).sent.at(1).find(R"("ordId":"3")") != std::string::npos);

  // A connection that ends while the reply is awaited is reported, never resent.
  h.hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
    if (!sent.starts_with(R"({"op":"login")")) c.push_end();
  };
  h.hub->connection(2).responder = h.hub->responder;
  EXPECT_EQ(error_text(h->cancel_order_ws(kBtc, "4")), "not connected");
  EXPECT_EQ(h.hub->connect_calls(), 3u);
}

TEST(OkxWsOrders, RefusalsInOrderSendNothing) {
  auto trigger = okx_order(OrderType::StopLimit, Side::Sell, "0", "1");
  trigger.reduce_only = true;
  auto reduce = okx_order(OrderType::Limit, Side::Sell, "0", "1");
  reduce.reduce_only = true;
  auto post_only_market = okx_order(OrderType::Market, Side::Buy, "1");
  post_only_market.post_only = true;
  struct Case {
    OkxOptions options;
    OrderRequest request;
    std::string_view start;
  };
  const Case cases[] = {
      {{.ws = true}, trigger, "exchange error (code unsupported): OKX: trigger (stop) orders"},
      {{.ws = true}, reduce, "exchange error (code unsupported): OKX: reduce_only on a spot order"},
      {{.ws = true}, okx_order(OrderType::Limit, Side::Buy, "0", "1"), "invalid order: quantity must be positive"},
      {{.ws = true}, okx_order(OrderType::Limit, Side::Buy, "1"), "invalid order: limit order requires a price"},
      {{.ws = true}, post_only_market, "exchange error (code unsupported): OKX: post_only on a market order"},
      {{.market = MarketKind::CoinMFutures, .ws = true},
       okx_order(OrderType::Market, Side::Buy, "1"),
       "exchange error (code unsupported): OKX: coin-margined"},
      {{.passphrase = false, .ws = true},
       okx_order(OrderType::Market, Side::Buy, "1"),
       "invalid credentials: OKX requires a passphrase"},
  };
  for (const Case& c : cases) {
    auto h = make_okx(c.options);
    if (c.options.passphrase == false) h.script->reply(200, okx_ok(kInstruments));
    auto placed = h->place_order_ws(c.request);
    EXPECT_TRUE(error_text(placed).starts_with(c.start)) << error_text(placed);
    EXPECT_TRUE(h.hub->urls.empty());
  }
  auto unknown = make_okx({.ws = true});
  unknown.script->reply(200, okx_ok("[]"));
  EXPECT_EQ(error_text(unknown->place_order_ws(okx_order(OrderType::Market, Side::Buy, "1"))),
            "invalid symbol: no instrument BTC-USDT");
}

}  // namespace
}  // namespace rr::okx
