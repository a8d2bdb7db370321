// Gate private streams: signed subscriptions, their answers, keep-alive and
// revival.
#include <gtest/gtest.h>

#include "rr/interrupt.hpp"
#include "venues/gate/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using namespace gate;

using Texts = std::vector<std::string>;

// HMAC-SHA512("secret", "channel={channel}&event=subscribe&time=1700000000"), computed independently.
constexpr std::string_view kSpotOrdersSign =
    "0dc17b76097b2726573e30bde2a792ce238bbd452f414d949a5f71d5bf1dd50e8e8166a762af6614f0228360882c6e35df2ac39ed0eba1be8b"
    "02d9ca1ec9c6c9";
// The signed text names the channel, the event and the time but not the payload, so editing a
// payload leaves these constants valid. A different secret, channel or time means computing every
// affected constant again.
constexpr std::string_view kSpotBalancesSign =
    "f4c2fc92b344d5dcb3dd56bcdab3ecf3bb863a599c51cec748de0189428c8b65d0a60901fa2bf273ff4b0929cb2ae34c317e7070198573deda"
    "a6089b18ce3418";
constexpr std::string_view kFuturesOrdersSign =
    "e40a0260c1d090a7b5f60f6171dfc3d9ca6a1b1dd6abfd8e92347bad5e134af77fb03930eff122f7f72cdcb3c41898a16dbf1ee7089615f540"
    "c11b12c19b6d04";
constexpr std::string_view kSpotPriceOrdersSign =
    "c3099b8436de62a2602456b913f8c77152f39509e81d55def9b45fd6c15db9031d9f9450d25f4934836b2ce5c754dfbf9b0912877288b5e914"
    "478b51b5e4037a";
constexpr std::string_view kFuturesAutoOrdersSign =
    "40c7e973a099fa4e728b2f0a70355fe25f20e95fa766ce0b763f25e9e11a60469565992386cb4d34b637f797a46bfd0140154c1f9c06d0eaa8"
    "a03fd1932509be";
constexpr std::string_view kFuturesBalancesSign =
    "46a597854d8bbf2c5be32346573a6b82d7758131a4937b3a8e9f7bfbcea2a30159e07f4612ba9fa6e72504d409f89a598c46f4ed7161f30a6e"
    "37268fda62ee9f";

// The result is compared with the sent text as a plain string, so member order and spacing matter
// as much as the values. The payload goes in unquoted and must already be JSON, such as ["!all"]
// or [].
std::string subscription(std::string_view channel, std::string_view payload, std::string_view sign) {
  return R"({"time":1700000000,"channel":")" + std::string(channel) + R"(","event":"subscribe","payload":)" +
         std::string(payload) + R"(,"auth":{"method":"api_key","KEY":"key","SIGN":")" + std::string(sign) + "\"}}";
}

// Builds an untouched order: amount 1 less left 1 means nothing is filled. The id is the one
// varying part, so tests can tell updates apart by it.
std::string order_update(std::string_view id) {
  return R"({"channel":"spot.orders","event":"update","result":[{"id":")" + std::string(id) +
         R"(","currency_pair":"BTC_USDT","type":"limit","side":"buy","amount":"1","left":"1","event":"put"}]})";
}

// Gate Spot WebSocket v4, "PriceOrders Channel": "payload": ["!all"], "If you
// want to subscribe to all user trades updates in all currency pairs, you can
// include !all in currency pair list."
const Texts kSpotSubscriptions{subscription("spot.orders", R"(["!all"])", kSpotOrdersSign),
                               subscription("spot.priceorders", R"(["!all"])", kSpotPriceOrdersSign),
                               subscription("spot.balances", "[]", kSpotBalancesSign)};

// The expected texts hold in this order: orders, trigger orders, balances. Comparing the whole
// list also shows that nothing else was sent on the socket.
TEST(GateUserData, SpotSubscribesItsChannelsOnOneNewConnection) {
  auto h = make_gate();
  accept_gate_subscriptions(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_EQ(h.hub->urls, Texts{"wss://api.gateio.ws/ws/v4/"});
  EXPECT_EQ(h.hub->connection(0).sent, kSpotSubscriptions);
  // Spot names its pairs with !all and needs no user id, so no REST request goes out before the
  // socket opens.
  EXPECT_EQ(h.sent(), 0u);

  // Every call opens a new connection, which replaces the one held.
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->connections.size(), 2u);
  EXPECT_TRUE(h.hub->connection(0).dropped);
}

// The futures payloads carry the account's user id, which has to come from REST before the socket
// can be used. The id is then kept for later subscriptions.
TEST(GateUserData, FuturesFetchesItsUserIdOnce) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  accept_gate_subscriptions(*h.hub);
  // The id arrives as a JSON number and is sent on as text: 12345 becomes "12345" in all three
  // payloads.
  h.script->reply(200, R"({"currency":"USDT","total":"1","user":12345})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.script->last().url, "https://api.gateio.ws/api/v4/futures/usdt/accounts");
  EXPECT_EQ(h.hub->connection(0).url, "wss://fx-ws.gateio.ws/v4/ws/usdt");
  // Gate, announcement 48788: the WebSocket takes the X-Gate-Size-Decimal header as REST does.
  EXPECT_EQ(h.hub->upgrade_headers.at(0), (HeaderList{{"X-Gate-Size-Decimal", "1"}}));
  // Gate Futures WebSocket v4, "Auto orders subscription": params "user id"
  // and "contract"; "use `!all` in contract list" for every contract.
  EXPECT_EQ(h.hub->connection(0).sent,
            (Texts{subscription("futures.orders", R"(["12345","!all"])", kFuturesOrdersSign),
                   subscription("futures.autoorders", R"(["12345","!all"])", kFuturesAutoOrdersSign),
                   subscription("futures.balances", R"(["12345"])", kFuturesBalancesSign)}));
  // One REST reply was scripted and the count stays at 1, so this second subscription works from
  // the kept id.
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.sent(), 1u);
  EXPECT_EQ(h->futures_user_id(), "12345");
}

TEST(GateUserData, FailuresOpenOrKeepNothing) {
  // The user id is looked up before connecting, so an account reply without one ends the call with
  // no URL opened.
  auto no_user = make_gate({.market = MarketKind::UsdMFutures});
  no_user.script->reply(200, R"({"currency":"USDT"})");
  EXPECT_EQ(error_text(no_user->subscribe_user_data()), "deserialization error: futures account has no user id");
  EXPECT_TRUE(no_user.hub->urls.empty());

  // Missing credentials are also caught before any connection is tried.
  auto anonymous = make_gate({.credentials = false});
  EXPECT_EQ(error_text(anonymous->subscribe_user_data()), "invalid credentials: user-data stream requires credentials");
  EXPECT_TRUE(anonymous.hub->urls.empty());

  // A refused key is an error, not a silent stream.
  auto refused = make_gate();
  // This responder ignores what was sent and refuses on spot.orders each time. The venue's message
  // ends up in the error text, and the connection already opened has to be dropped again.
  refused.hub->responder = [](fixtures::FakeWsState& c, const std::string&) {
    c.push_text(R"({"time":1,"channel":"spot.orders","event":"subscribe","error":{"code":4,"message":"Invalid key"},
                    "result":{"status":"fail"}})");
  };
  EXPECT_EQ(error_text(refused->subscribe_user_data()), "authentication failed: Invalid key");
  EXPECT_TRUE(refused.hub->connection(0).dropped);
  EXPECT_FALSE(refused->private_connected());

  // No answer within the wait is a time-out.
  auto silent = make_gate();
  // No responder is set here, so the subscriptions go out and nothing comes back. Subscribing
  // succeeds on the venue's answers, not on the sends alone.
  EXPECT_EQ(error_text(silent->subscribe_user_data()), "request timed out");
  EXPECT_FALSE(silent->private_connected());
}

// An interrupted wait and an expired one give the same error text, so the text alone cannot show
// which of them ended the call.
TEST(GateUserData, AnInterruptedWaitForTheAnswersGivesUp) {
  auto h = make_gate();
  // Far more simulated time than the interrupt's first look takes in real time.
  h->set_reply_wait(instant_wait(std::chrono::hours(24 * 365)));
  // The callback reports an interrupt every time it is asked, and the scope stays in force until
  // the end of the test.
  InterruptScope scope([] { return true; });
  EXPECT_EQ(error_text(h->subscribe_user_data()), "request timed out");
  // This is what tells the two endings apart: the interrupt callback was really consulted and
  // answered yes.
  EXPECT_TRUE(scope.fired());
  EXPECT_FALSE(h->private_connected());
}

TEST(GateUserData, UpdatesBeforeTheAnswersAreKeptForThePoll) {
  auto h = make_gate();
  // Echoes each channel back as accepted. An "error" member that is null counts as no error.
  h.hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
    const auto parsed = json::parse(sent);
    const json::Value* channel = parsed->get("channel");
    // The balances subscription is the last of the three, so the order update is queued behind two
    // acceptances and ahead of the third, while the call still waits for that one.
    if (*channel == json::Value("spot.balances")) c.push_text(order_update("early"));
    c.push_text(R"({"channel":)" + json::write(*channel) + R"(,"event":"subscribe","error":null})");
  };
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_text(order_update("later"));
  // One poll hands out the kept update first and the newer one after it, in order of arrival. The
  // count of two also shows that a first subscription reports no ReconnectedEvent.
  std::vector<Event> events = h->poll_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<Order>(events[0]).id, "early");
  EXPECT_EQ(std::get<Order>(events[1]).id, "later");
}

TEST(GateUserData, KeepAliveIsTheVenuesPing) {
  auto h = make_gate({.market = MarketKind::UsdMFutures});
  // With no stream open there is nothing to keep alive: the call succeeds and opens no connection.
  EXPECT_TRUE(h->keepalive_user_data().ok());
  EXPECT_TRUE(h.hub->urls.empty());
  accept_gate_subscriptions(*h.hub);
  // Here the user id is a JSON text, where the earlier test had a number; both forms are accepted.
  h.script->reply(200, R"({"user":"7"})");
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->keepalive_user_data().ok());
  // The ping follows the three subscriptions, so it is the last text sent. It carries a time and a
  // channel but no signature.
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"time":1700000000,"channel":"futures.ping"})");
  // Unlike a stream that was not yet subscribed, one that was open and has closed makes the
  // keep-alive fail.
  h.hub->connection(0).set_open(false);
  EXPECT_EQ(error_text(h->keepalive_user_data()), "not connected");
}

TEST(GateUserData, ADroppedStreamIsRevivedAndRetriedUntilItIsBack) {
  auto h = make_gate();
  accept_gate_subscriptions(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  // The numbers count connect calls from 1, and the subscription above was call 1. Calls 2 and 3
  // therefore fail and call 4 gets through.
  h.hub->fail_connect(2);
  h.hub->fail_connect(3);
  // The revival fails: one Disconnected, then quiet retries, each after a
  // longer pause.
  EXPECT_EQ(h->poll_events(), std::vector<Event>{Event(DisconnectedEvent{})});
  // No time has passed since the failed attempt, so this poll neither connects nor repeats the
  // DisconnectedEvent.
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  // The first pause is 1000. Call 3 falls due here and fails, which doubles the pause to 2000.
  h.time.advance(1000);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  // One short of the doubled pause, so no attempt is due yet; the next step of 1 completes 2000
  // and lets call 4 run.
  h.time.advance(1999);
  EXPECT_TRUE(h->poll_events().empty());
  h.time.advance(1);
  EXPECT_EQ(h->poll_events(), std::vector<Event>{Event(ReconnectedEvent{})});
  EXPECT_EQ(h.hub->connect_calls(), 4u);
  // A revived connection starts with no subscriptions, so the full set must be sent again. The
  // signatures still match because advancing this clock does not move the signing time.
  EXPECT_EQ(h.hub->last_connection().sent, kSpotSubscriptions);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 4u);
}

// One refusal among three answers is enough to fail the whole stream, even though the order and
// balance channels are accepted.
TEST(GateUserData, ARefusedTriggerSubscriptionFailsTheStream) {
  for (MarketKind market : {MarketKind::Spot, MarketKind::UsdMFutures}) {
    auto h = make_gate({.market = market});
    // Futures uses this reply for its user id; Spot makes no such request and leaves it unread.
    h.script->reply(200, R"({"user":12345})");
    h.hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
      const auto parsed = json::parse(sent);
      const json::Value* channel = parsed->get("channel");
      const bool trigger = *channel == json::Value("spot.priceorders") || *channel == json::Value("futures.autoorders");
      // json::write puts the quotes back around the channel name, so it can be pasted in as a JSON
      // value.
      c.push_text(R"({"channel":)" + json::write(*channel) + R"(,"event":"subscribe","error":)" +
                  (trigger ? R"({"code":4,"message":"no permission"})" : "null") + "}");
    };
    EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: no permission");
    EXPECT_TRUE(h.hub->connection(0).dropped);
    EXPECT_FALSE(h->private_connected());
  }
}

// A trigger's life on the stream, under the id place_order gave: placed,
// fired, then the fills of the order it placed.
TEST(GateUserData, ATriggersChangesAndItsPlacedOrdersFillsAreReportedAsTheTrigger) {
  auto h = make_gate();
  accept_gate_subscriptions(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  // FIRED and FTIME are placeholders. FIRED stands outside quotes and becomes a JSON number, while
  // FTIME sits inside quotes and becomes a text. The result is a single object here, where
  // spot.orders sends an array.
  const std::string trigger =
      R"({"channel":"spot.priceorders","event":"update","result":{"market":"BTC_USDT","id":"77","side":"sell",)"
      R"("order_type":"limit","price":"90","amount":"2","err_msg":"","fired_order_id":FIRED,"ftime":"FTIME"}})";
  // Works on a copy so the template keeps its placeholders for the next call. Both are five
  // characters long, hence the 5.
  auto push = [&](std::string_view fired, std::string_view ftime) {
    std::string text = trigger;
    text.replace(text.find("FIRED"), 5, fired);
    text.replace(text.find("FTIME"), 5, ftime);
    h.hub->connection(0).push_text(text);
  };
  auto order = [&](std::string_view members) {
    h.hub->connection(0).push_text(
        R"({"channel":"spot.orders","event":"update","result":[{"id":"555","currency_pair":"BTC_USDT",)"
        R"("type":"limit","side":"sell","amount":"2","price":"90",)" +
        std::string(members) + "}]}");
  };
  // A fired order id of 0 means that no order has been placed yet.
  push("0", "-62135596800000");
  // This ties order 555 to trigger 77. It has to come before the order updates below, which name
  // only 555 and would otherwise have no link to the trigger.
  push("555", "1691518000000");
  order(R"("event":"put","left":"2")");
  // The filled quantity is derived: amount 2 less left 0.5 gives 1.5.
  order(R"("event":"update","left":"0.5","avg_deal_price":"90.5")");
  order(R"("event":"finish","finish_as":"filled","left":"0","avg_deal_price":"90.25")");
  const Symbol btc = Symbol::make("BTC", "USDT");
  // Id, type, quantity and price stay the trigger's own throughout, although the updates name
  // order 555 of type limit. Status, filled quantity and average price are what change.
  auto change = [&](OrderStatus status, std::string_view filled, std::optional<std::string_view> average) {
    return Event(Order{"trigger:77", std::nullopt, btc, Side::Sell, OrderType::StopLimit, status, dec("2"), dec(filled),
                       dec("90"), average ? std::optional<Decimal>(dec(*average)) : std::nullopt});
  };
  // Five messages give five events. The first three are equal and are still reported one by one,
  // since repeats are not merged.
  EXPECT_EQ(h->poll_events(),
            (std::vector<Event>{
                change(OrderStatus::New, "0", std::nullopt), change(OrderStatus::New, "0", std::nullopt),
                change(OrderStatus::New, "0", std::nullopt), change(OrderStatus::PartiallyFilled, "1.5", "90.5"),
                change(OrderStatus::Filled, "2", "90.25")}));
}

TEST(GateUserData, ARevivalTheVenueRefusesIsReported) {
  auto h = make_gate();
  accept_gate_subscriptions(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  // Ends the stream first and changes the answers afterwards, so the refusal meets the revival's
  // subscriptions and not the accepted ones.
  h.hub->connection(0).push_end();
  h.hub->responder = [](fixtures::FakeWsState& c, const std::string&) {
    c.push_text(R"({"channel":"spot.orders","event":"subscribe","error":{"code":4,"message":"key revoked"}})");
  };
  // The revival meets the refusal: it stops there, and the caller's next
  // subscription is told why.
  EXPECT_EQ(h->poll_events(), std::vector<Event>{Event(DisconnectedEvent{})});
  EXPECT_FALSE(h->private_connected());
  // A refusal is handled differently from a failed connect: even after 60000 no further attempt is
  // made. The two calls are the first subscription and the one revival.
  h.time.advance(60000);
  EXPECT_TRUE(h->poll_events().empty());
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  // The stored reason is returned without connecting, so the call count stays at 2. Returning it
  // also clears it, which lets the subscription below go through.
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: key revoked");
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  // A refusal read on the open stream closes it the same way.
  accept_gate_subscriptions(*h.hub);
  ASSERT_TRUE(h->subscribe_user_data().ok());
  // The loss was reported by an earlier poll, so the new subscription is announced as its
  // counterpart.
  EXPECT_EQ(h->poll_events(), std::vector<Event>{Event(ReconnectedEvent{})});
  h.hub->last_connection().push_text(
      R"({"channel":"spot.balances","event":"subscribe","error":{"code":4,"message":"key revoked"}})");
  EXPECT_EQ(h->poll_events(), std::vector<Event>{Event(DisconnectedEvent{})});
  // Here the caller's poll reads the refusal, on a channel that had been accepted before. The
  // reason is stored again for the next subscription.
  EXPECT_TRUE(h.hub->last_connection().stopped);
  EXPECT_EQ(error_text(h->subscribe_user_data()), "authentication failed: key revoked");
}

}  // namespace
}  // namespace rr
