// Kraken's v2 WebSocket order API: request texts, the token's lifetime, the
// order connection's replacement, answers and refusals.
#include <gtest/gtest.h>

#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

OrderRequest limit_ioc() {
  OrderRequest r;
  r.symbol = sym("BTC", "USD");
  r.side = Side::Buy;
  r.order_type = OrderType::Limit;
  r.quantity = dec("0.0100");
  r.price = dec("30000.123456789012345");
  r.time_in_force = TimeInForce::Ioc;
  return r;
}

KrakenHarness ready(std::string_view expires = "900") {
  auto h = make_kraken();
  h.hub->responder = answer_like_kraken;
  h.script->reply(200, kraken_token_reply("tk", expires));
  return h;
}

TEST(KrakenWsOrders, AddOrderSendsSortedParamsAndDecimalsAsTheirOwnDigits) {
  auto h = ready();
  OrderRequest request = limit_ioc();
  request.client_order_id = "my \"id\"";
  auto placed = h->place_order_ws(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://ws-auth.kraken.com/v2"}));
  EXPECT_EQ(h.hub->connection(0).sent,
            (std::vector<std::string>{
                R"({"method":"add_order","params":{"cl_ord_id":"my \"id\"","limit_price":30000.123456789012345,)"
                R"("order_qty":0.01,"order_type":"limit","side":"buy","symbol":"BTC/USD","time_in_force":"ioc",)"
                R"("token":"tk"},"req_id":1616492376594})"}));
  EXPECT_EQ(*placed, (Order{"OWS-1", "my \"id\"", sym("BTC", "USD"), Side::Buy, OrderType::Limit, OrderStatus::New,
                            dec("0.0100"), Decimal(), dec("30000.123456789012345"), std::nullopt}));
}

TEST(KrakenWsOrders, CancelSendsTheIdAsAnArrayAndIgnoresTheSymbol) {
  auto h = ready();
  ASSERT_TRUE(h->cancel_order_ws(sym("ETH", "EUR"), "O\"1").ok());
  EXPECT_EQ(h.hub->connection(0).sent[0],
            R"({"method":"cancel_order","params":{"order_id":["O\"1"],"token":"tk"},"req_id":1616492376594})");
}

TEST(KrakenWsOrders, TheTokenIsReusedUntilItsLifetimeEnds) {
  auto h = ready("60");
  ASSERT_TRUE(h->cancel_order_ws(sym("BTC", "USD"), "a").ok());
  *h.now += 59999;
  ASSERT_TRUE(h->cancel_order_ws(sym("BTC", "USD"), "b").ok());
  EXPECT_EQ(h.sent(), 1u);
  EXPECT_EQ(h.hub->urls.size(), 1u);
  *h.now += 1;
  h.script->reply(200, kraken_token_reply("tk2"));
  ASSERT_TRUE(h->cancel_order_ws(sym("BTC", "USD"), "c").ok());
  EXPECT_EQ(h.sent(), 2u);
  ASSERT_EQ(h.hub->urls.size(), 2u);
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_NE(h.hub->connection(1).sent[0].find(R"("token":"tk2")"), std::string::npos);

  // Without "expires" a token lasts fifteen minutes.
  auto plain = make_kraken();
  plain.hub->responder = answer_like_kraken;
  plain.script->reply(200, R"({"error":[],"result":{"token":"t"}})");
  ASSERT_TRUE(plain->cancel_order_ws(sym("BTC", "USD"), "a").ok());
  *plain.now += 899999;
  ASSERT_TRUE(plain->cancel_order_ws(sym("BTC", "USD"), "b").ok());
  EXPECT_EQ(plain.sent(), 1u);
}

TEST(KrakenWsOrders, AClosedConnectionIsReplacedAtTheNextRequest) {
  auto h = ready();
  ASSERT_TRUE(h->cancel_order_ws(sym("BTC", "USD"), "a").ok());
  h.hub->connection(0).set_open(false);
  ASSERT_TRUE(h->cancel_order_ws(sym("BTC", "USD"), "b").ok());
  ASSERT_EQ(h.hub->urls.size(), 2u);
  EXPECT_EQ(h.hub->connection(1).sent.size(), 1u);
  EXPECT_EQ(h.sent(), 1u);  // the token still lasts

  // An end queued behind a late answer shows once that answer is taken.
  h.hub->connection(1).push_text(R"({"channel":"heartbeat"})");
  h.hub->connection(1).push_end();
  ASSERT_TRUE(h->cancel_order_ws(sym("BTC", "USD"), "c").ok());
  EXPECT_EQ(h.hub->urls.size(), 3u);
}

TEST(KrakenWsOrders, AnswersAreJudged) {
  struct Case {
    std::string_view answer;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"("success":false,"error":"EOrder:Insufficient funds")",
       "order rejected by exchange (code ws): EOrder:Insufficient funds"},
      {R"("success":false)", "order rejected by exchange (code ws): order rejected"},
      {R"("success":false,"error":"EOrder:Unknown order")", "not found: EOrder:Unknown order"},
      {R"("success":true,"result":{})", "deserialization error: missing order id"},
      {R"("success":true,"result":{"order_id":""})", "deserialization error: missing order id"},
  };
  for (const Case& c : cases) {
    auto h = make_kraken();
    const std::string answer(c.answer);
    h.hub->responder = [answer](fixtures::FakeWsState& connection, const std::string& sent) {
      const size_t at = sent.find(R"("req_id":)") + 9;
      connection.push_text(R"({"heartbeat":1})");
      connection.push_text(R"({"method":"add_order","req_id":)" + sent.substr(at, sent.size() - at - 1) + "," + answer +
                           "}");
    };
    h.script->reply(200, kraken_token_reply("tk"));
    EXPECT_EQ(error_text(h->place_order_ws(limit_ioc())), c.expected) << c.answer;
  }
}

TEST(KrakenWsOrders, RefusalsSendNothing) {
  const std::string post_only =
      "exchange error (code unsupported): Kraken: post-only is not wired on the v2 WebSocket "
      "order" +
      std::string(27, ' ') + "API; place post-only orders over REST (/0/private/AddOrder)";
  EXPECT_EQ(post_only.size(), 35u + 142u);
  OrderRequest post = limit_ioc();
  post.post_only = true;
  OrderRequest stop = limit_ioc();
  stop.order_type = OrderType::StopLimit;
  stop.stop_price = dec("1");
  OrderRequest fok = limit_ioc();
  fok.time_in_force = TimeInForce::Fok;
  OrderRequest reduce = limit_ioc();
  reduce.reduce_only = true;
  struct Case {
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {post, post_only},
      {stop, "exchange error (code unsupported): Kraken: trigger (stop) orders are not implemented on this path;"},
      {fok, "exchange error (code unsupported): Kraken: a FOK time-in-force cannot be expressed"},
      {reduce, "exchange error (code unsupported): Kraken: reduce_only on a spot order cannot be expressed"},
  };
  for (const Case& c : cases) {
    auto h = make_kraken();
    EXPECT_EQ(error_text(h->place_order_ws(c.request)).substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(h.sent(), 0u);
    EXPECT_TRUE(h.hub->urls.empty());
  }
  auto futures = make_kraken_futures();
  OrderRequest zero = limit_ioc();
  zero.quantity = Decimal();
  EXPECT_EQ(error_text(futures->place_order_ws(zero)), "invalid order: quantity must be positive");
  EXPECT_EQ(futures.sent(), 0u);
  EXPECT_TRUE(futures.hub->urls.empty());
}

// Kraken's "Unified WebSocket" page: "wss://uws.kraken.com/v2/private";
// "Private channels and trading require a WebSocket token, retrieved via the
// Spot REST endpoint GetWebSocketsToken ... This applies to Derivatives too:
// Derivatives API keys and the Derivatives WebSocket signed challenge are not
// used." Its add_order and cancel_order pages: "asset_class string required
// One of: spot, derivatives"; cancel_order "order_id array of string".
TEST(KrakenWsOrders, FuturesOrdersGoToTheUnifiedWebSocketAsDerivatives) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_like_kraken;
  h.script->reply(200, kraken_token_reply("tk", "900"));
  OrderRequest request = limit_ioc();
  request.symbol = sym("BTC", "USDT");
  request.reduce_only = true;
  auto placed = h->place_order_ws(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://uws.kraken.com/v2/private"}));
  ASSERT_TRUE(h->cancel_order_ws(sym("BTC", "USDT"), "c0ffee00-0000-4000-8000-000000000001").ok());
  EXPECT_EQ(h.hub->connection(0).sent,
            (std::vector<std::string>{
                R"({"method":"add_order","params":{"asset_class":"derivatives","limit_price":30000.123456789012345,)"
                R"("order_qty":0.01,"order_type":"limit","reduce_only":true,"side":"buy","symbol":"PF_XBTUSD",)"
                R"("time_in_force":"ioc","token":"tk"},"req_id":1616492376594})",
                R"({"method":"cancel_order","params":{"asset_class":"derivatives",)"
                R"("order_id":["c0ffee00-0000-4000-8000-000000000001"],"token":"tk"},"req_id":1616492376595})"}));
  EXPECT_EQ(placed->id, "OWS-1");
  EXPECT_EQ(placed->symbol, sym("BTC", "USDT"));
  EXPECT_EQ(h.sent(), 1u);  // one token for both

  // A key the spot REST API refuses (a Derivatives key is one) says what the
  // Unified API needs.
  auto refused = make_kraken_futures();
  refused.script->reply(200, R"({"error":["EAPI:Invalid key"]})");
  EXPECT_EQ(error_text(refused->place_order_ws(limit_ioc())),
            "authentication failed: Kraken's Unified API needs a Kraken API key with WebSocket access (a "
            "Derivatives API key is not accepted): EAPI:Invalid key");
  EXPECT_TRUE(refused.hub->urls.empty());
  auto hedge = make_kraken_futures({.mode = PositionMode::Hedge});
  EXPECT_NE(error_text(hedge->place_order_ws(limit_ioc())).find("one-way only"), std::string::npos);
  EXPECT_EQ(hedge.sent(), 0u);
}

}  // namespace
}  // namespace rr
