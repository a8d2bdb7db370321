// Binance account streams: the spot subscription over the WebSocket API, the
// futures listen key, keep-alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr const char* kWsApi = fixtures::kBinanceSpotWsApi;
constexpr auto creds = &fixtures::binance_stream_credentials;
constexpr auto make = [](auto&&... a) { return fixtures::make_streaming_binance(std::forward<decltype(a)>(a)...); };
using Harness = fixtures::BinanceHarness;

// ---- spot: a signed subscription on a WebSocket API connection ---------------------

TEST(BinanceAccountStream, SpotSubscribesWithASignedRequestOnAConnectionOfItsOwn) {
  auto h = make();
  answer_account_subscriptions(h, R"({"id":ID,"status":200,"result":{"subscriptionId":7},"rateLimits":[]})");
  ASSERT_TRUE(h->subscribe_user_data().ok());

  EXPECT_TRUE(h.script->requests.empty());  // no listen key by REST
  EXPECT_EQ(h.hub->urls, Texts{kWsApi});
  const std::string timestamp = std::to_string(kNow);
  const std::string signature = hmac_sha256_oracle("secret", "apiKey=key-1&recvWindow=5000&timestamp=" + timestamp);
  EXPECT_EQ(h.hub->connection(0).sent,
            Texts{R"({"id":)" + timestamp + R"(,"method":"userDataStream.subscribe.signature","params":{)" +
                  R"("apiKey":"key-1","recvWindow":"5000","signature":")" + signature + R"(","timestamp":")" +
                  timestamp + R"("}})"});
  EXPECT_EQ(h->account_subscription(), 7);
  EXPECT_TRUE(h->streams().private_stream().wanted());
  EXPECT_FALSE(h->listen_key().has_value());

  // Orders go over a connection of their own, to the same service.
  h.hub->responder = [](FakeWsState& connection, const std::string& sent) {
    connection.push_text(R"({"id":)" + json::write(*json::parse(sent)->get("id")) + R"(,"status":200})");
  };
  ASSERT_TRUE(h->cancel_order_ws(Symbol::make("BTC", "USDT"), "1").ok());
  EXPECT_EQ(h.hub->urls, (Texts{kWsApi, kWsApi}));
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);
}

TEST(BinanceAccountStream, TheSignedTextIsWipedOnceSent) {
  static std::vector<std::pair<size_t, bool>> wipes;
  wipes.clear();
  auto h = make();
  answer_account_subscriptions(h);
  set_wipe_observer([](const char* buffer, size_t held, size_t capacity) {
    bool zeroed = true;
    for (size_t i = 0; i < capacity; ++i) zeroed = zeroed && buffer[i] == 0;
    wipes.emplace_back(held, zeroed);
  });
  const Status subscribed = h->subscribe_user_data();
  set_wipe_observer(nullptr);
  ASSERT_TRUE(subscribed.ok());
  const size_t sent = h.hub->connection(0).sent.at(0).size();
  EXPECT_NE(std::find(wipes.begin(), wipes.end(), std::pair<size_t, bool>(sent, true)), wipes.end());
}

// The venue's answers to the subscription, as its WebSocket API documents them.
TEST(BinanceAccountStream, TheAnswerIsJudged) {
  struct Case {
    const char* name;
    Texts pushed;  // before the answer, which is pushed last; "ID" is the request's id
    std::string error;
    std::string code;
  } cases[] = {
      {"refused key",
       {R"({"id":ID,"status":400,"error":{"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."}})"},
       "authentication failed: Invalid API-key, IP, or permissions for action. (code -2015)",
       "-2015"},
      {"refused time",
       {R"({"id":ID,"status":400,"error":{"code":-1021,"msg":"Timestamp for this request was 1000ms ahead of the server's time."}})"},
       "authentication failed: Timestamp for this request was 1000ms ahead of the server's time. (code -1021)",
       "-1021"},
      {"refusal without an error", {R"({"id":ID,"status":403})"}, "authentication failed: (code 403)", "403"},
      {"accepted without an id",
       {R"({"id":ID,"status":200,"result":{}})"},
       "deserialization error: missing subscriptionId",
       ""},
      {"id not an integer",
       {R"({"id":ID,"status":200,"result":{"subscriptionId":"0"}})"},
       "deserialization error: missing subscriptionId",
       ""},
      {"never answered", {}, "request timed out", ""},
      {"others' replies and noise are skipped",
       {"not json", R"({"id":1,"status":200,"result":{"subscriptionId":3}})",
        R"({"id":"ID","status":200,"result":{"subscriptionId":3}})", R"({"subscriptionId":0,"event":{"e":"x"}})"},
       "request timed out",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = make();
    h.hub->responder = [&c](FakeWsState& connection, const std::string& sent) {
      const std::string id = json::write(*json::parse(sent)->get("id"));
      for (std::string text : c.pushed) {
        if (auto at = text.find("ID"); at != std::string::npos) text.replace(at, 2, id);
        connection.push_text(std::move(text));
      }
    };
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), c.error);
    EXPECT_EQ(s.error().code, c.code);
    EXPECT_TRUE(h.hub->connection(0).dropped);
    EXPECT_FALSE(h->account_subscription().has_value());
    EXPECT_FALSE(h->streams().private_stream().wanted());
  }
}

TEST(BinanceAccountStream, FailuresBeforeTheAnswer) {
  {
    SCOPED_TRACE("no credentials: nothing opened");
    auto h = make(MarketKind::Spot, std::nullopt);
    EXPECT_EQ(error_text(h->subscribe_user_data()), "invalid credentials: user-data stream requires credentials");
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
  {
    SCOPED_TRACE("no connector");
    auto h = make(MarketKind::Spot, creds(), false);
    EXPECT_EQ(error_text(h->subscribe_user_data()), "not connected");
  }
  {
    SCOPED_TRACE("the connection ends first");
    auto h = make();
    h.hub->responder = [](FakeWsState& connection, const std::string&) { connection.push_end(); };
    EXPECT_EQ(error_text(h->subscribe_user_data()), "not connected");
  }
  {
    SCOPED_TRACE("connect fails");
    auto h = make();
    h.hub->fail_connect(1);
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), h.hub->connect_error);
  }
  {
    SCOPED_TRACE("not routed");
    auto h = make(MarketKind::Margin);
    EXPECT_EQ(h->subscribe_user_data().error().code, "unsupported");
    EXPECT_EQ(h.hub->connect_calls(), 0u);
  }
}

TEST(BinanceAccountStream, ARefusedSecondSubscriptionLeavesTheFirstLive) {
  auto h = make();
  answer_account_subscriptions(h, R"({"id":ID,"status":200,"result":{"subscriptionId":4}})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  answer_account_subscriptions(h, R"({"id":ID,"status":400,"error":{"code":-2015,"msg":"no"}})");
  EXPECT_EQ(h->subscribe_user_data().error().kind, ErrorKind::AuthenticationFailed);
  EXPECT_FALSE(h.hub->connection(0).dropped);
  EXPECT_TRUE(h.hub->connection(1).dropped);
  EXPECT_EQ(h->account_subscription(), 4);
  EXPECT_TRUE(h->keepalive_user_data().ok());

  // An accepted one replaces it.
  answer_account_subscriptions(h, R"({"id":ID,"status":200,"result":{"subscriptionId":0}})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h.hub->connection(2).dropped);
  EXPECT_EQ(h->account_subscription(), 0);
}

TEST(BinanceAccountStream, SpotKeepAliveSendsNothingAndSaysWhetherTheSubscriptionIsLive) {
  const std::string not_subscribed =
      "exchange error (code not_subscribed): Binance: the account stream is not subscribed";
  auto h = make();
  EXPECT_EQ(error_text(h->keepalive_user_data()), not_subscribed);
  answer_account_subscriptions(h);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_TRUE(h.script->requests.empty());
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);  // the subscription only
  h.hub->connection(0).set_open(false);
  EXPECT_EQ(error_text(h->keepalive_user_data()), not_subscribed);
  EXPECT_TRUE(h.script->requests.empty());
}

// ---- USD-M futures: the listen key ---------------------------------------------------

TEST(BinanceFuturesUserData, OpensWithAListenKeyThenConnects) {
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, R"({"listenKey":"abc"})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  const HttpRequest& post = h.script->last();
  EXPECT_EQ(post.method, HttpMethod::Post);
  EXPECT_EQ(post.url, "https://fapi.binance.com/fapi/v1/listenKey");
  EXPECT_EQ(post.headers, (HeaderList{{"X-MBX-APIKEY", "key-1"}}));
  EXPECT_FALSE(post.body.has_value());
  EXPECT_EQ(h.hub->urls, Texts{binance_listen_key_url("abc")});
  EXPECT_TRUE(h.hub->connection(0).sent.empty());
  EXPECT_EQ(h->listen_key(), "abc");
  EXPECT_TRUE(h->streams().private_stream().wanted());
}

TEST(BinanceFuturesUserData, AListenKeyCanOnlyBeOneQueryValue) {
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, R"({"listenKey":"a/b?c=d&events=X#e"})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->urls, Texts{binance_listen_key_url("a%2Fb%3Fc%3Dd%26events%3DX%23e")});
}

TEST(BinanceFuturesUserData, FailuresChangeNothing) {
  {
    SCOPED_TRACE("no credentials: nothing sent");
    auto h = make(MarketKind::UsdMFutures, std::nullopt);
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "invalid credentials: user-data stream requires credentials");
    EXPECT_TRUE(h.script->requests.empty());
  }
  struct Case {
    const char* name;
    uint16_t status;
    const char* body;
    std::string error;
  } cases[] = {
      {"no listenKey", 200, R"({"key":"abc"})", "deserialization error: missing listenKey"},
      {"listenKey not a string", 200, R"({"listenKey":5})", "deserialization error: missing listenKey"},
      {"mapped venue error", 401, R"({"code":-2015,"msg":"Invalid API-key"})",
       "authentication failed: Invalid API-key"},
      {"unreadable error", 502, "<html>", "exchange error (code 502): <html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = make(MarketKind::UsdMFutures);
    h.script->reply(c.status, c.body);
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), c.error);
    EXPECT_EQ(h.hub->connect_calls(), 0u);
    EXPECT_FALSE(h->listen_key().has_value());
    EXPECT_FALSE(h->streams().private_stream().wanted());
  }
  {
    SCOPED_TRACE("body not JSON");
    auto h = make(MarketKind::UsdMFutures);
    h.script->reply(200, "nope");
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::Deserialization);
  }
  {
    SCOPED_TRACE("no connector: the POST is still sent");
    auto h = make(MarketKind::UsdMFutures, creds(), false);
    h.script->reply(200, R"({"listenKey":"abc"})");
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "not connected");
    EXPECT_EQ(h.script->requests.size(), 1u);
    EXPECT_FALSE(h->listen_key().has_value());
  }
  {
    SCOPED_TRACE("connect fails: the earlier key and connection stay");
    auto h = make(MarketKind::UsdMFutures);
    h.script->reply(200, R"({"listenKey":"k1"})").reply(200, R"({"listenKey":"k2"})");
    ASSERT_TRUE(h->subscribe_user_data().ok());
    h.hub->fail_connect(2);
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), h.hub->connect_error);
    EXPECT_EQ(h->listen_key(), "k1");
    EXPECT_FALSE(h.hub->connection(0).dropped);
  }
}

TEST(BinanceFuturesUserData, ASecondSubscribeLeavesOneConnectionForTheNewKey) {
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, R"({"listenKey":"k1"})").reply(200, R"({"listenKey":"k2"})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_EQ(h.hub->connections.size(), 2u);
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h.hub->connection(1).dropped);
  EXPECT_EQ(h.hub->connection(1).url, binance_listen_key_url("k2"));
  EXPECT_EQ(h->listen_key(), "k2");
}

TEST(BinanceFuturesUserData, KeepAlive) {
  {
    SCOPED_TRACE("before any subscribe: success, nothing sent");
    auto h = make(MarketKind::UsdMFutures, std::nullopt);
    ASSERT_TRUE(h->keepalive_user_data().ok());
    EXPECT_TRUE(h.script->requests.empty());
  }
  {
    auto h = make(MarketKind::UsdMFutures);
    h.script->reply(200, R"({"listenKey":"k1"})").reply(200, "not even json");
    ASSERT_TRUE(h->subscribe_user_data().ok());
    ASSERT_TRUE(h->keepalive_user_data().ok());
    const HttpRequest& put = h.script->last();
    EXPECT_EQ(put.method, HttpMethod::Put);
    EXPECT_EQ(put.url, "https://fapi.binance.com/fapi/v1/listenKey");
    EXPECT_EQ(put.headers, (HeaderList{{"X-MBX-APIKEY", "key-1"}}));
    EXPECT_FALSE(put.body.has_value());
    EXPECT_EQ(h.hub->connection(0).sent.size(), 0u);
  }
  {
    SCOPED_TRACE("a venue refusal is mapped and the stream left as it is");
    auto h = make(MarketKind::UsdMFutures);
    h.script->reply(200, R"({"listenKey":"k1"})").reply(400, R"({"code":-1001,"msg":"Internal error."})");
    ASSERT_TRUE(h->subscribe_user_data().ok());
    Status s = h->keepalive_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "exchange error (code -1001): Internal error.");
    EXPECT_FALSE(h.hub->connection(0).stopped);
  }
  {
    SCOPED_TRACE("not routed");
    auto h = make(MarketKind::Margin);
    Status s = h->keepalive_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, "unsupported");
  }
}

// ---- USD-M futures: a key that ends ---------------------------------------------------

const std::string kFuturesOrder =
    R"({"e":"ORDER_TRADE_UPDATE","E":1,"T":1,"o":{"s":"BTCUSDT","c":"c1","S":"BUY","o":"LIMIT","q":"1","p":"2",)"
    R"("ap":"0","X":"NEW","i":7,"z":"0"}})";

// "When the listenKey used for the user data stream turns expired, this event
// will be pushed. ... No more user data event will be updated after this event
// received until a new valid listenKey used." Event name listenKeyExpired
// (USD-M Event: User Data Stream Expired; both shapes of its example).
TEST(BinanceFuturesUserData, AnExpiredKeyIsADroppedStreamRevivedWithANewKey) {
  for (const char* expired : {R"({"e":"listenKeyExpired","E":"1736996475556","listenKey":"k1"})",
                              R"({"stream":"k1","data":{"e":"listenKeyExpired","E":1576653824250}})"}) {
    SCOPED_TRACE(expired);
    auto h = make(MarketKind::UsdMFutures);
    h.script->reply(200, R"({"listenKey":"k1"})");
    ASSERT_TRUE(h->subscribe_user_data().ok());
    h.hub->connection(0).push_text(R"({"e":"ACCOUNT_UPDATE","a":{"B":[]}})");
    h.hub->connection(0).push_text(expired);
    h.script->reply(200, R"({"listenKey":"k2"})");
    EXPECT_EQ(kinds(h->poll_events()), (std::vector<EventKind>{EventKind::BalanceUpdate, EventKind::Disconnected}));
    // The new key is fetched off the polling thread; a later poll connects with it.
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.hub->connect_calls(), 1u);
    EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Reconnected});
    EXPECT_TRUE(h.hub->connection(0).stopped);
    ASSERT_EQ(h.script->requests.size(), 2u);
    EXPECT_EQ(h.script->requests[1].method, HttpMethod::Post);
    EXPECT_EQ(h.script->requests[1].url, "https://fapi.binance.com/fapi/v1/listenKey");
    EXPECT_EQ(h.hub->urls, (Texts{binance_listen_key_url("k1"), binance_listen_key_url("k2")}));
    EXPECT_EQ(h->listen_key(), "k2");
    h.hub->connection(1).push_text(kFuturesOrder);
    EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::OrderUpdate});
  }
}

TEST(BinanceFuturesUserData, ListenKeyMessages) {
  struct Case {
    const char* text;
    bool event;
    bool ended;
  } cases[] = {
      {R"({"e":"listenKeyExpired","E":1576653824250})", false, true},
      {R"({"stream":"k","data":{"e":"listenKeyExpired"}})", false, true},
      {R"({"e":"ACCOUNT_UPDATE","a":{"B":[]}})", true, false},
      {R"({"stream":"k","data":{"e":"ACCOUNT_UPDATE","a":{"B":[]}}})", true, false},
      {R"({"e":"TRADE_LITE","s":"BTCUSDT"})", false, false},
      {R"({"result":null,"id":1})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<binance::AccountMessage> parsed = binance::parse_listen_key_message(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    EXPECT_EQ(parsed->event.has_value(), c.event);
    EXPECT_EQ(parsed->ended, c.ended);
  }
  EXPECT_EQ(binance::parse_listen_key_message("{nope").error().kind, ErrorKind::Deserialization);
}

// "Doing a PUT on a listenKey will extend its validity for 60 minutes, if
// response -1125 error "This listenKey does not exist." Please use POST
// /fapi/v1/listenKey to recreate listenKey." (USD-M User Data Streams Connect)
TEST(BinanceFuturesUserData, AKeepAliveForAKeyTheVenueForgotRevivesTheStreamWithANewKey) {
  const std::string unknown = R"({"code":-1125,"msg":"This listenKey does not exist."})";
  auto h = make(MarketKind::UsdMFutures);
  h.script->reply(200, R"({"listenKey":"k1"})").reply(400, unknown);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_TRUE(h.hub->connection(0).stopped);

  h.script->reply(200, R"({"listenKey":"k2"})");
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Reconnected});
  ASSERT_EQ(h.script->requests.size(), 3u);
  EXPECT_EQ(h.script->requests[2].method, HttpMethod::Post);
  EXPECT_EQ(h.hub->urls.back(), binance_listen_key_url("k2"));
  EXPECT_EQ(h->listen_key(), "k2");
  h.hub->connection(1).push_text(kFuturesOrder);
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::OrderUpdate});

  h.script->reply(200, "{}");
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.script->last().method, HttpMethod::Put);

  // A stream the venue refused to revive stays stopped: the caller is told.
  h.hub->connection(1).push_end();
  h.script->reply(401, R"({"code":-2015,"msg":"Invalid API-key"})");
  EXPECT_EQ(kinds(h->poll_events()), std::vector<EventKind>{EventKind::Disconnected});
  ASSERT_TRUE(h.settle());
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_FALSE(h->streams().private_stream().wanted());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  h.script->reply(400, unknown);
  Status s = h->keepalive_user_data();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().code, "-1125");
}

}  // namespace
}  // namespace rr
