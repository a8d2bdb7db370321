// OKX private stream: login, subscription, revival and keep-alive.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr std::string_view kPrivate = "wss://ws.okx.com:8443/ws/v5/private";
constexpr std::string_view kBusiness = "wss://ws.okx.com:8443/ws/v5/business";
constexpr std::string_view kSwapSubscription =
    R"({"op":"subscribe","args":[{"channel":"orders","instType":"SWAP"},{"channel":"account"}]})";
constexpr std::string_view kSpotAlgoSubscription =
    R"({"op":"subscribe","args":[{"channel":"orders-algo","instType":"SPOT"}]})";

std::string login_text(std::string_view timestamp, std::string_view sign) {
  return fmt::format(
      R"({{"op":"login","args":[{{"apiKey":"key","passphrase":"phrase","timestamp":"{}","sign":"{}"}}]}})", timestamp,
      sign);
}

Texts kinds(const std::vector<Event>& events) {
  Texts out;
  for (const Event& e : events) {
    if (std::holds_alternative<DisconnectedEvent>(e))
      out.emplace_back("Disconnected");
    else if (std::holds_alternative<ReconnectedEvent>(e))
      out.emplace_back("Reconnected");
    else if (std::holds_alternative<Order>(e))
      out.emplace_back("OrderUpdate");
    else if (std::holds_alternative<std::vector<Balance>>(e))
      out.emplace_back("BalanceUpdate");
    else
      out.emplace_back("other");
  }
  return out;
}

TEST(OkxLogin, SignsTheSecondsWithoutTheOffset) {
  auto h = make_okx();
  h->state().clock = fixed_clock(1709622489999);
  auto login = h->ws_login();
  ASSERT_TRUE(login.ok());
  // base64(HMAC-SHA256("secret", "1709622489GET/users/self/verify")), computed independently.
  EXPECT_EQ(login->str(), login_text("1709622489", "YqGH/eGAUjGmUvMq0SjXs6ewQso7drN6rySPjKJg4uM="));

  auto [transport, script] = fixtures::make_fake_transport();
  Credentials odd = fixtures::credentials("k\"ey", "secret");
  odd.passphrase = SecretString("pa\\ss");
  Okx okx(std::move(transport), TransportConfig{}, std::move(odd));
  auto escaped = okx.ws_login();
  ASSERT_TRUE(escaped.ok());
  auto parsed = json::parse(escaped->view());
  ASSERT_TRUE(parsed.ok()) << escaped->str();
  const json::Value& args = *parsed->get("args")->at(0);
  EXPECT_EQ(*args.get("apiKey")->as_string(), "k\"ey");
  EXPECT_EQ(*args.get("passphrase")->as_string(), "pa\\ss");
}

TEST(OkxUserData, WaitsForTheLoginThenSubscribes) {
  auto h = make_okx({.market = MarketKind::UsdMFutures, .ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->urls, (Texts{std::string(kPrivate), std::string(kBusiness)}));
  const Texts sent = h.hub->connection(0).sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(
      sent[0].starts_with(R"({"op":"login","args":[{"apiKey":"key","passphrase":"phrase","timestamp":"1709622489")"));
  EXPECT_EQ(sent[1], kSwapSubscription);
  EXPECT_TRUE(h->streams().private_stream().wanted());
  // The algo orders' channel on its own logged-in connection.
  const Texts business = h.hub->connection(1).sent;
  ASSERT_EQ(business.size(), 2u);
  EXPECT_EQ(business[0], sent[0]);
  EXPECT_EQ(business[1], R"({"op":"subscribe","args":[{"channel":"orders-algo","instType":"SWAP"}]})");
  EXPECT_TRUE(h->business_stream().wanted());

  // Orders carry the symbol of their own instrument id; balances come whole.
  auto& stream = h.hub->connection(0);
  stream.push_text(R"({"arg":{"channel":"orders","instType":"SWAP"},"data":[{"instId":"ETH-USDT-SWAP","ordId":"1",
      "side":"sell","ordType":"market","state":"live","sz":"2"}]})");
  stream.push_text(R"({"arg":{"channel":"account"},"data":[{"details":[{"ccy":"USDT","availBal":"5"}]}]})");
  auto events = h->poll_events();
  EXPECT_EQ(kinds(events), (Texts{"OrderUpdate", "BalanceUpdate"}));
  EXPECT_EQ(std::get<Order>(events[0]).symbol, Symbol::make("ETH", "USDT"));

  // A second call opens fresh connections and releases the first ones.
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_TRUE(h.hub->connection(1).dropped);
  EXPECT_EQ(h.hub->connection(2).sent.size(), 2u);
  EXPECT_EQ(h.hub->connection(3).sent.size(), 2u);
}

TEST(OkxUserData, ARefusedLoginIsAnError) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub, R"({"event":"error","code":"60009","msg":"Login failed.","connId":"x"})");
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: Login failed.");
  EXPECT_EQ(h.hub->connection(0).sent.size(), 1u);  // no subscription after a refused login
  EXPECT_TRUE(h.hub->connection(0).dropped);
  EXPECT_FALSE(h->streams().private_stream().wanted());

  // The business stream's login is judged as well.
  auto business = make_okx({.ws = true});
  business.hub->responder = [](FakeWsState& connection, const std::string& sent) {
    if (!sent.starts_with(R"({"op":"login")")) return;
    connection.push_text(connection.url.ends_with("/business")
                             ? R"({"event":"error","code":"60009","msg":"Login failed.","connId":"x"})"
                             : std::string(kOkxLoginOk));
  };
  EXPECT_EQ(error_text(business->subscribe_user_data()), "authentication failed: Login failed.");
  EXPECT_FALSE(business->business_stream().wanted());

  // No answer at all ends at the wait's bound.
  auto silent = make_okx({.ws = true});
  EXPECT_EQ(error_text(silent->subscribe_user_data()), "request timed out");
  EXPECT_FALSE(silent->streams().private_stream().connected());
}

TEST(OkxUserData, RefusalsComeFirst) {
  struct Case {
    OkxOptions options;
    std::string_view text;
  };
  const Case cases[] = {
      {{.market = MarketKind::CoinMFutures, .credentials = false, .ws = true}, kOkxCoinMRefusal},
      {{.credentials = false, .ws = true}, "invalid credentials: signed WebSocket requires credentials"},
      {{.passphrase = false, .ws = true}, "invalid credentials: OKX requires a passphrase"},
      {{}, "not connected"},
  };
  for (const Case& c : cases) {
    auto h = make_okx(c.options);
    EXPECT_EQ(error_text(h->subscribe_user_data()), c.text);
    if (h.hub) {
      EXPECT_TRUE(h.hub->urls.empty());
    }
  }
}

// A venue that takes messages in order refuses a subscription sent before
// the login was answered ("60011 Please log in"): the revival sends its
// subscription only once the login is accepted, on a later poll.
TEST(OkxUserData, ARevivalSubscribesOnlyAfterTheLoginAnswer) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_trades(Symbol::make("BTC", "USDT")).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->responder = nullptr;  // the venue answers the next login later
  for (auto& c : h.hub->connections) c->responder = nullptr;
  h.hub->connection(0).push_text(R"({"event":"subscribe","arg":{"channel":"trades","instId":"BTC-USDT"}})");
  h.hub->connection(0).push_end();
  h.hub->connection(1).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"Disconnected", "Disconnected", "Reconnected"}));
  EXPECT_EQ(h.hub->urls.at(3), kPrivate);
  EXPECT_EQ(h.hub->connection(3).sent.size(), 1u);  // the login alone
  EXPECT_EQ(h.hub->urls.at(4), "wss://ws.okx.com:8443/ws/v5/public");
  EXPECT_EQ(kinds(h->poll_events()), Texts{});
  h.hub->connection(3).push_text(R"({"event":"login","code":"0","msg":"","connId":"a"})");
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Reconnected"});
  ASSERT_EQ(h.hub->connection(3).sent.size(), 2u);
  EXPECT_EQ(h.hub->connection(3).sent[1],
            R"({"op":"subscribe","args":[{"channel":"orders","instType":"SPOT"},{"channel":"account"}]})");

  // The business stream revives the same way, on its own.
  h.hub->connection(2).push_end();
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Disconnected"});
  EXPECT_EQ(h.hub->urls.at(5), kBusiness);
  EXPECT_EQ(h.hub->connection(5).sent.size(), 1u);
  h.hub->connection(5).push_text(R"({"event":"login","code":"0","msg":"","connId":"b"})");
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Reconnected"});
  ASSERT_EQ(h.hub->connection(5).sent.size(), 2u);
  EXPECT_EQ(h.hub->connection(5).sent[1], kSpotAlgoSubscription);
}

TEST(OkxUserData, AFailedRevivalIsTriedAgainOnLaterPolls) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  h.hub->fail_connect(3);
  h.hub->fail_connect(4);
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Disconnected"});
  EXPECT_EQ(kinds(h->poll_events()), Texts{});  // no second Disconnected, no attempt yet
  h.time.advance(1000);
  EXPECT_EQ(kinds(h->poll_events()), Texts{});  // tried again
  EXPECT_EQ(h.hub->connect_calls(), 4u);
  h.time.advance(2000);
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Reconnected"});
  EXPECT_EQ(h.hub->connect_calls(), 5u);
  EXPECT_EQ(kinds(h->poll_events()), Texts{});
}

TEST(OkxUserData, ALoginRefusedAfterARevivalClosesTheStreamForGood) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  EXPECT_EQ(kinds(h->poll_events()), (Texts{"Disconnected", "Reconnected"}));
  h.hub->connection(2).push_text(R"({"event":"error","code":"60009","msg":"Login failed.","connId":"x"})");
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Disconnected"});
  EXPECT_EQ(kinds(h->poll_events()), Texts{});
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  // The caller's next subscription is told why; the one after tries again,
  // and raises what the venue says then.
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: Login failed. (code 60009)");
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  answer_logins(*h.hub, R"({"event":"error","code":"60024","msg":"Wrong passphrase"})");
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: Wrong passphrase");
}

TEST(OkxUserData, KeepaliveSendsPingOnlyOnAStream) {
  auto h = make_okx({.ws = true});
  EXPECT_TRUE(h->keepalive_user_data().ok());
  EXPECT_TRUE(h.hub->urls.empty());
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(), "ping");
  EXPECT_EQ(h.hub->connection(1).sent.back(), "ping");
  h.hub->connection(0).set_open(false);
  EXPECT_EQ(error_text(h->keepalive_user_data()), "not connected");
}

// A trigger order's life on the stream, under the id place_order returned
// for it. The venue's algo orders channel ("WS / Algo orders channel",
// https://www.okx.com/docs-v5/en/#order-book-trading-algo-trading-ws-algo-orders-channel,
// "URL Path /ws/v5/business (required login)") tells when one is placed,
// cancelled, fails ("order_failed") or fires ("effective", with "ordId" the
// order it placed); that order's pushes on the orders channel name the algo
// order ("algoId") and read as it, as query_order reads a fired one.
TEST(OkxUserData, ATriggerOrdersLifeReadsUnderTheCallersId) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  auto& business = h.hub->connection(1);
  auto algo = [](std::string_view id, std::string_view state, std::string_view extra = "") {
    return fmt::format(
        R"({{"arg":{{"channel":"orders-algo","instType":"SPOT","uid":"1"}},"data":[{{"instId":"BTC-USDT",)"
        R"("algoId":"{}","algoClOrdId":"mine","side":"sell","ordType":"conditional","state":"{}",)"
        R"("sz":"2","slTriggerPx":"90","slOrdPx":"-1"{}}}]}})",
        id, state, extra);
  };
  struct Case {
    std::string_view state;
    OrderStatus status;
  };
  for (const Case& c : {Case{"live", OrderStatus::New}, Case{"canceled", OrderStatus::Canceled},
                        Case{"order_failed", OrderStatus::Rejected}}) {
    business.push_text(algo("a1", c.state));
    auto events = h->poll_events();
    ASSERT_EQ(kinds(events), Texts{"OrderUpdate"}) << c.state;
    const Order& order = std::get<Order>(events[0]);
    EXPECT_EQ(order.id, "trigger:a1");
    EXPECT_EQ(order.client_order_id, "mine");
    EXPECT_EQ(order.order_type, OrderType::StopMarket);
    EXPECT_EQ(order.status, c.status) << c.state;
    EXPECT_EQ(order.quantity, dec("2"));
  }

  // Fired: New until the order it placed tells more, then as far as that got.
  business.push_text(algo("a2", "effective", R"(,"ordId":"p2")"));
  h.hub->connection(0).push_text(
      R"({"arg":{"channel":"orders","instType":"SPOT"},"data":[{"instId":"BTC-USDT","ordId":"p2","algoId":"a2",)"
      R"("side":"sell","ordType":"market","state":"filled","sz":"2","accFillSz":"2","avgPx":"89.5"}]})");
  auto events = h->poll_events();
  ASSERT_EQ(kinds(events), (Texts{"OrderUpdate", "OrderUpdate"}));
  EXPECT_EQ(std::get<Order>(events[0]).id, "trigger:a2");
  EXPECT_EQ(std::get<Order>(events[0]).status, OrderStatus::New);
  const Order& filled = std::get<Order>(events[1]);
  EXPECT_EQ(filled.id, "trigger:a2");
  EXPECT_EQ(filled.client_order_id, "mine");
  EXPECT_EQ(filled.order_type, OrderType::StopMarket);
  EXPECT_EQ(filled.status, OrderStatus::Filled);
  EXPECT_EQ(filled.filled_quantity, dec("2"));
  EXPECT_EQ(filled.average_price, dec("89.5"));

  // The two connections keep no order between them: a fill that comes before
  // the algo order's news reads as the trigger too, which then stays filled.
  h.hub->connection(0).push_text(
      R"({"arg":{"channel":"orders","instType":"SPOT"},"data":[{"instId":"BTC-USDT","ordId":"p3","algoId":"a3",)"
      R"("algoClOrdId":"mine","side":"sell","ordType":"limit","px":"88","state":"filled","sz":"2","accFillSz":"2",)"
      R"("avgPx":"88"}]})");
  events = h->poll_events();
  ASSERT_EQ(kinds(events), Texts{"OrderUpdate"});
  EXPECT_EQ(std::get<Order>(events[0]).id, "trigger:a3");
  EXPECT_EQ(std::get<Order>(events[0]).order_type, OrderType::StopLimit);
  EXPECT_EQ(std::get<Order>(events[0]).status, OrderStatus::Filled);
  business.push_text(algo("a3", "effective", R"(,"ordIdList":["p3"])"));
  events = h->poll_events();
  ASSERT_EQ(kinds(events), Texts{"OrderUpdate"});
  EXPECT_EQ(std::get<Order>(events[0]).id, "trigger:a3");
  EXPECT_EQ(std::get<Order>(events[0]).status, OrderStatus::Filled);

  // A plain order stays as it is; a fired algo order that names no order
  // cannot be read, and its message gives nothing.
  h.hub->connection(0).push_text(
      R"({"arg":{"channel":"orders","instType":"SPOT"},"data":[{"instId":"BTC-USDT","ordId":"p4","algoId":"",)"
      R"("side":"buy","ordType":"limit","px":"1","state":"live","sz":"1"}]})");
  business.push_text(algo("a4", "effective"));
  events = h->poll_events();
  ASSERT_EQ(kinds(events), Texts{"OrderUpdate"});
  EXPECT_EQ(std::get<Order>(events[0]).id, "p4");
}

// A subscription the venue refuses on the business stream closes that
// stream, and the caller's next subscription is told.
TEST(OkxUserData, ARefusedAlgoSubscriptionClosesTheBusinessStream) {
  auto h = make_okx({.ws = true});
  answer_logins(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(1).push_text(R"({"event":"error","code":"60018","msg":"Wrong URL or channel","connId":"x"})");
  EXPECT_EQ(kinds(h->poll_events()), Texts{"Disconnected"});
  EXPECT_TRUE(h.hub->connection(1).dropped);
  EXPECT_FALSE(h->business_stream().wanted());
  EXPECT_TRUE(h->streams().private_stream().wanted());
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: Wrong URL or channel (code 60018)");
}

}  // namespace
}  // namespace rr::okx
