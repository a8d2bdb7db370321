// Binance user-data stream: the listen key, its connection, keep-alive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venues/binance/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr const char* kSpotStream = fixtures::kBinanceSpotStream;
constexpr auto creds = &fixtures::binance_stream_credentials;
constexpr auto make = [](auto&&... a) { return fixtures::make_streaming_binance(std::forward<decltype(a)>(a)...); };
using Harness = fixtures::BinanceHarness;

// ---- user-data stream ----------------------------------------------------------

TEST(BinanceStreamUserData, OpensWithAListenKeyThenConnects) {
  struct Case {
    MarketKind market;
    const char* post_url;
    const char* stream_url;
  } cases[] = {
      {MarketKind::Spot, "https://api.binance.com/api/v3/userDataStream", "wss://stream.binance.com:9443/ws/abc"},
      {MarketKind::UsdMFutures, "https://fapi.binance.com/fapi/v1/listenKey", "wss://fstream.binance.com/ws/abc"},
  };
  for (const auto& c : cases) {
    auto h = make(c.market);
    h.script->reply(200, R"({"listenKey":"abc"})");
    ASSERT_TRUE(h->subscribe_user_data().ok());
    const HttpRequest& post = h.script->last();
    EXPECT_EQ(post.method, HttpMethod::Post);
    EXPECT_EQ(post.url, c.post_url);
    EXPECT_EQ(post.headers, (HeaderList{{"X-MBX-APIKEY", "key-1"}}));
    EXPECT_FALSE(post.body.has_value());
    EXPECT_EQ(h.hub->urls, Texts{c.stream_url});
    EXPECT_TRUE(h.hub->connection(0).sent.empty());
    EXPECT_EQ(h->listen_key(), "abc");
    EXPECT_TRUE(h->streams().private_stream().wanted());
  }
}

TEST(BinanceStreamUserData, AListenKeyCanOnlyNameOnePathSegment) {
  auto h = make();
  h.script->reply(200, R"({"listenKey":"a/b?c=d#e"})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->urls, Texts{"wss://stream.binance.com:9443/ws/a%2Fb%3Fc%3Dd%23e"});
  h.script->reply(200, "{}");
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.script->last().url, "https://api.binance.com/api/v3/userDataStream?listenKey=a%2Fb%3Fc%3Dd%23e");
}

TEST(BinanceStreamUserData, FailuresChangeNothing) {
  {
    SCOPED_TRACE("no credentials: nothing sent");
    auto h = make(MarketKind::Spot, std::nullopt);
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
    auto h = make();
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
    auto h = make();
    h.script->reply(200, "nope");
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, ErrorKind::Deserialization);
  }
  {
    SCOPED_TRACE("no connector: the POST is still sent");
    auto h = make(MarketKind::Spot, creds(), false);
    h.script->reply(200, R"({"listenKey":"abc"})");
    Status s = h->subscribe_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "not connected");
    EXPECT_EQ(h.script->requests.size(), 1u);
    EXPECT_FALSE(h->listen_key().has_value());
  }
  {
    SCOPED_TRACE("connect fails: the earlier key and connection stay");
    auto h = make();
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

TEST(BinanceStreamUserData, ASecondSubscribeLeavesOneConnectionForTheNewKey) {
  auto h = make();
  h.script->reply(200, R"({"listenKey":"k1"})").reply(200, R"({"listenKey":"k2"})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_EQ(h.hub->connections.size(), 2u);
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h.hub->connection(1).dropped);
  EXPECT_EQ(h.hub->connection(1).url, std::string(kSpotStream) + "/k2");
  EXPECT_EQ(h->listen_key(), "k2");
}

TEST(BinanceStreamUserData, KeepAlive) {
  {
    SCOPED_TRACE("before any subscribe: success, nothing sent");
    auto h = make(MarketKind::Spot, std::nullopt);
    ASSERT_TRUE(h->keepalive_user_data().ok());
    EXPECT_TRUE(h.script->requests.empty());
  }
  struct Case {
    MarketKind market;
    const char* url;
  } cases[] = {
      {MarketKind::Spot, "https://api.binance.com/api/v3/userDataStream?listenKey=k1"},
      {MarketKind::UsdMFutures, "https://fapi.binance.com/fapi/v1/listenKey"},
  };
  for (const auto& c : cases) {
    auto h = make(c.market);
    h.script->reply(200, R"({"listenKey":"k1"})").reply(200, "not even json");
    ASSERT_TRUE(h->subscribe_user_data().ok());
    ASSERT_TRUE(h->keepalive_user_data().ok());
    const HttpRequest& put = h.script->last();
    EXPECT_EQ(put.method, HttpMethod::Put);
    EXPECT_EQ(put.url, c.url);
    EXPECT_EQ(put.headers, (HeaderList{{"X-MBX-APIKEY", "key-1"}}));
    EXPECT_FALSE(put.body.has_value());
    EXPECT_EQ(h.hub->connection(0).sent.size(), 0u);
  }
  {
    SCOPED_TRACE("a venue refusal is mapped");
    auto h = make();
    h.script->reply(200, R"({"listenKey":"k1"})")
        .reply(400, R"({"code":-1125,"msg":"This listenKey does not exist."})");
    ASSERT_TRUE(h->subscribe_user_data().ok());
    Status s = h->keepalive_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().to_string(), "exchange error (code -1125): This listenKey does not exist.");
  }
  {
    SCOPED_TRACE("not routed");
    auto h = make(MarketKind::Margin);
    Status s = h->keepalive_user_data();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, "unsupported");
  }
}

}  // namespace
}  // namespace rr

namespace rr {
namespace {}  // namespace
}  // namespace rr
