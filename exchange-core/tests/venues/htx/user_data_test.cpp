// HTX private streams: the signed login and its answer, the subscriptions,
// the readers of private messages, and revival.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "venues/htx/support.hpp"

namespace rr::htx {
namespace {

using namespace fixtures;

using Texts = std::vector<std::string>;

constexpr std::string_view kSpotAuthOk = R"({"action":"req","code":200,"ch":"auth","data":{}})";
constexpr std::string_view kSwapAuthOk = R"({"op":"auth","type":"api","err-code":0,"ts":1,"data":{"user-id":"1"}})";

// Answers a private subscription as the venue does: accepted, or with
// `refusal` ({code} or {err-code} and the message filled in).
void answer_subscription(fixtures::FakeWsState& connection, const std::string& sent, const std::string& refusal = "") {
  Result<json::Value> request = json::parse(sent);
  if (!request.ok()) return;
  const json::Value* ch = request->get("ch");
  const json::Value* topic = request->get("topic");
  if (ch != nullptr && request->get("action") != nullptr) {
    connection.push_text(refusal.empty() ? R"({"action":"sub","code":200,"ch":)" + json::write(*ch) + R"(,"data":{}})"
                                         : R"({"action":"sub","ch":)" + json::write(*ch) + "," + refusal + "}");
  } else if (topic != nullptr) {
    connection.push_text(refusal.empty()
                             ? R"({"op":"sub","cid":"c","topic":)" + json::write(*topic) + R"(,"ts":1,"err-code":0})"
                             : R"({"op":"sub","cid":"c","topic":)" + json::write(*topic) + "," + refusal + "}");
  }
}

// Answers every login on every connection with `answer`, and every private
// subscription (accepted unless `refusal` is given).
void answer_logins(fixtures::FakeWsHub& hub, const std::string& answer, const std::string& refusal = "") {
  hub.responder = [answer, refusal](fixtures::FakeWsState& connection, const std::string& sent) {
    if (sent.find("auth") != std::string::npos) {
      if (!answer.empty()) connection.push_text(answer);
      return;
    }
    answer_subscription(connection, sent, refusal);
  };
}

std::string kind_names(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    static constexpr const char* kNames[] = {"Trade",       "Ticker",        "BookSnapshot", "BookDelta",
                                             "OrderUpdate", "BalanceUpdate", "Subscribed",   "Disconnected",
                                             "Reconnected", "Derivatives"};
    out += (out.empty() ? "" : " ") + std::string(kNames[e.index()]);
  }
  return out;
}

// ---- login -------------------------------------------------------------------------

TEST(HtxUserData, SpotLoginIsSignedForTheStreamHostAndAwaited) {
  auto h = make_htx({.key = "AK-1", .secret = "s3", .ws = true});
  answer_logins(*h.hub, std::string(kSpotAuthOk));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_EQ(h.hub->urls, (Texts{"wss://api.huobi.pro/ws/v2"}));
  const std::string query =
      "accessKey=AK-1&signatureMethod=HmacSHA256&signatureVersion=2.1&timestamp=2024-01-05T03%3A04%3A05";
  const std::string signature = hmac_oracle("s3", "GET\napi.huobi.pro\n/ws/v2\n" + query);
  EXPECT_EQ(h.hub->connection(0).sent,
            (Texts{R"({"action":"req","ch":"auth","params":{"authType":"api","accessKey":"AK-1",)"
                   R"("signatureMethod":"HmacSHA256","signatureVersion":"2.1","timestamp":"2024-01-05T03:04:05",)"
                   R"("signature":")" +
                       signature + R"("}})",
                   R"({"action":"sub","ch":"orders#*"})", R"({"action":"sub","ch":"accounts.update#2"})"}));
  EXPECT_EQ(h.sent(), 0u);
}

TEST(HtxUserData, SwapLoginUsesVersionTwoOnTheNotificationPath) {
  auto h = make_htx({.market = MarketKind::UsdMFutures, .key = "k\"\\", .secret = "s", .ws = true});
  answer_logins(*h.hub, std::string(kSwapAuthOk));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_EQ(h.hub->urls, (Texts{"wss://api.hbdm.com/linear-swap-notification"}));
  const std::string query =
      "AccessKeyId=k%22%5C&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=2024-01-05T03%3A04%3A05";
  const std::string signature = hmac_oracle("s", "GET\napi.hbdm.com\n/linear-swap-notification\n" + query);
  // The key is escaped in the message, percent-encoded in what was signed.
  EXPECT_EQ(h.hub->connection(0).sent,
            (Texts{R"({"op":"auth","type":"api","AccessKeyId":"k\"\\","SignatureMethod":"HmacSHA256",)"
                   R"("SignatureVersion":"2","Timestamp":"2024-01-05T03:04:05","Signature":")" +
                       signature + R"("})",
                   R"({"op":"sub","topic":"orders_cross.*","cid":"orders"})",
                   R"({"op":"sub","topic":"accounts_cross.*","cid":"accounts"})"}));
}

TEST(HtxUserData, ARefusedOrSilentLoginIsAnError) {
  struct Row {
    MarketKind market;
    std::string answer;
    std::string want;
  };
  for (const Row& row : std::vector<Row>{
           {MarketKind::Spot, R"({"action":"req","code":2002,"ch":"auth","message":"invalid.auth.state"})",
            "authentication failed: invalid.auth.state"},
           {MarketKind::Spot, R"({"action":"req","code":4000,"ch":"auth"})", "authentication failed: code 4000"},
           {MarketKind::UsdMFutures, R"({"op":"auth","type":"api","err-code":2003,"err-msg":"auth fail"})",
            "authentication failed: auth fail"},
           {MarketKind::UsdMFutures, R"({"op":"notify"})", "request timed out"},
           {MarketKind::Spot, "", "request timed out"},
       }) {
    auto h = make_htx({.market = row.market, .ws = true});
    answer_logins(*h.hub, row.answer);
    EXPECT_EQ(error_text(h->subscribe_user_data()), row.want) << row.answer;
    EXPECT_EQ(h.hub->connection(0).sent.size(), 1u) << "subscribed after a failed login";
    EXPECT_TRUE(h.hub->connection(0).dropped);
    EXPECT_FALSE(h->streams().private_stream().wanted());
  }
}

TEST(HtxUserData, PingsDuringTheLoginAreAnswered) {
  auto h = make_htx({.ws = true});
  h.hub->responder = [](fixtures::FakeWsState& c, const std::string& sent) {
    if (sent.find("auth") == std::string::npos) return answer_subscription(c, sent);
    c.push_text(R"({"action":"ping","data":{"ts":5}})");
    c.push_text(std::string(kSpotAuthOk));
  };
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.at(1), R"({"action":"pong","data":{"ts":5}})");
}

TEST(HtxUserData, RefusalsBeforeAnyConnection) {
  auto none = make_htx({.credentials = false, .ws = true});
  EXPECT_EQ(error_text(none->subscribe_user_data()), "invalid credentials: user-data stream requires credentials");
  auto coin = make_htx({.market = MarketKind::CoinMFutures, .ws = true});
  EXPECT_EQ(error_text(coin->subscribe_user_data()), kHtxCoinMRefusal);
  EXPECT_EQ(none.hub->connect_calls() + coin.hub->connect_calls(), 0u);
  auto unwired = make_htx();
  EXPECT_EQ(error_text(unwired->subscribe_user_data()), "not connected");
}

TEST(HtxUserData, AFailedResubscribeKeepsTheOpenStream) {
  auto h = make_htx({.ws = true});
  answer_logins(*h.hub, std::string(kSpotAuthOk));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->fail_send = 2;  // the second connection's first subscription
  EXPECT_EQ(error_text(h->subscribe_user_data()), "not connected");
  EXPECT_FALSE(h.hub->connection(0).dropped);
  EXPECT_TRUE(h.hub->connection(1).dropped);
  h.hub->connection(0).push_text(R"({"action":"ping","data":{"ts":3}})");
  (void)h->poll_events();
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"action":"pong","data":{"ts":3}})");
}

TEST(HtxUserData, KeepAlive) {
  auto h = make_htx({.ws = true});
  EXPECT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connect_calls(), 0u);
  answer_logins(*h.hub, std::string(kSpotAuthOk));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  ASSERT_TRUE(h->keepalive_user_data().ok());
  EXPECT_EQ(h.hub->connection(0).sent.back(), R"({"action":"ping"})");
  h.hub->connection(0).set_open(false);
  EXPECT_EQ(error_text(h->keepalive_user_data()), "not connected");
}

// ---- private messages --------------------------------------------------------------

TEST(HtxUserData, SpotPushes) {
  const toolkit::StreamSymbols symbols;
  Result<std::vector<Event>> order = read_market_message(
      R"({"action":"push","ch":"orders#btcusdt","data":{"orderSize":"2","orderCreateTime":1,"accountId":1,)"
      R"("orderPrice":"30000","type":"sell-limit","orderId":27163533,"clientOrderId":"c1","orderSource":"spot-api",)"
      R"("orderStatus":"partial-filled","symbol":"btcusdt","eventType":"trade","execAmt":"0.5","tradePrice":"30001",)"
      R"("tradeVolume":"0.5"}})",
      symbols);
  ASSERT_TRUE(order.ok()) << error_text(order);
  ASSERT_EQ(order->size(), 1u);
  EXPECT_EQ(std::get<Order>((*order)[0]),
            (Order{"27163533", "c1", btc_usdt(), Side::Sell, OrderType::Limit, OrderStatus::PartiallyFilled, dec("2"),
                   dec("0.5"), dec("30000"), dec("30001")}));

  // tradePrice is the last fill's price: an average only when it is the one fill.
  struct Fill {
    std::string fields;
    std::string want;  // type, filled, average
  };
  for (const Fill& row : std::vector<Fill>{
           {R"("type":"buy-ioc","execAmt":"0.5","tradePrice":"30001","tradeVolume":"0.2")", "limit 0.5 -"},
           {R"("type":"buy-ioc","execAmt":"0.50","tradePrice":"30001","tradeVolume":"0.5")", "limit 0.50 30001"},
           {R"("type":"sell-limit-fok","execAmt":"1","tradePrice":"30001")", "limit 1 -"},
           {R"("type":"sell-stop-limit","execAmt":"0")", "stop_limit 0 -"},
       }) {
    Result<std::vector<Event>> read = read_market_message(
        R"({"action":"push","ch":"orders#btcusdt","data":{"symbol":"btcusdt","orderStatus":"partial-filled",)"
        R"("orderId":1,"orderSize":"2",)" +
            row.fields + "}}",
        symbols);
    ASSERT_TRUE(read.ok()) << row.fields << ": " << error_text(read);
    const Order& o = std::get<Order>(read->at(0));
    EXPECT_EQ(std::string(text(o.order_type)) + " " + o.filled_quantity.to_string() + " " +
                  (o.average_price ? o.average_price->to_string() : "-"),
              row.want)
        << row.fields;
  }
  struct Row {
    std::string data;
    std::string want;
  };
  for (const Row& row : std::vector<Row>{
           {R"({"type":"buy-limit","orderStatus":"filled","orderId":1})", "missing order symbol"},
           {R"({"symbol":"btcusdt","orderStatus":"filled","orderId":1})", "missing order type"},
           {R"({"symbol":"btcusdt","type":"buy-limit","orderId":1})", "missing orderStatus"},
           {R"({"symbol":"btcusdt","type":"buy-limit","orderStatus":"filled"})", "missing orderId"},
           {R"({"symbol":"btcusdt","type":"buy-limit","orderStatus":"gone","orderId":1})", R"(unknown state "gone")"},
       }) {
    Result<std::vector<Event>> read =
        read_market_message(R"({"action":"push","ch":"orders#btcusdt","data":)" + row.data + "}", symbols);
    EXPECT_EQ(read.ok() ? "<ok>" : read.error().message, row.want) << row.data;
  }

  struct Account {
    std::string data;
    std::string want;
  };
  for (const Account& row : std::vector<Account>{
           {R"({"currency":"usdt","available":"5","balance":"7"})", "usdt 5 2"},
           {R"({"currency":"usdt","available":"5","balance":"4"})", "usdt 5 0"},
           {R"({"currency":"usdt","available":5})", "usdt 5 0"},
           {R"({"currency":"usdt","balance":"7","available":null})", "usdt 7 0"},
           {R"({"currency":"usdt"})", "usdt 0 0"},
           {R"({"available":"1"})", "missing balance currency"},
           {R"({"currency":"usdt","available":"x"})", R"(invalid decimal "x": Invalid decimal: unknown character)"},
           {R"({"currency":"usdt","available":"-79228162514264337593543950335","balance":"1"})",
            "balance minus available overflows"},
       }) {
    Result<std::vector<Event>> read =
        read_market_message(R"({"action":"push","ch":"accounts.update#2","data":)" + row.data + "}", symbols);
    std::string got;
    if (!read.ok()) {
      got = read.error().message;
    } else {
      const Balance& b = std::get<std::vector<Balance>>(read->at(0)).at(0);
      got = b.asset + " " + b.free.to_string() + " " + b.locked.to_string();
    }
    EXPECT_EQ(got, row.want) << row.data;
  }
  EXPECT_TRUE(read_market_message(R"({"action":"push","ch":"trade.clearing#btcusdt","data":{}})", symbols)->empty());
}

TEST(HtxUserData, SwapNotifications) {
  Result<std::vector<Event>> read = read_notification(
      R"({"op":"notify","topic":"orders_cross.btc-usdt","ts":1,"contract_code":"BTC-USDT","volume":3,"price":30000,)"
      R"("order_price_type":"limit","direction":"buy","offset":"open","status":4,"order_id":1,"order_id_str":"1",)"
      R"("client_order_id":7,"trade_volume":1,"trade_avg_price":29999.5})");
  ASSERT_TRUE(read.ok()) << error_text(read);
  EXPECT_EQ(std::get<Order>(read->at(0)),
            (Order{"1", "7", btc_usdt(), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled, dec("3"), dec("1"),
                   dec("30000"), dec("29999.5")}));
  struct Row {
    std::string message;
    std::string want;  // event kinds, or the error
  };
  for (const Row& row : std::vector<Row>{
           {R"({"op":"notify","topic":"orders_cross.btc-usdt","contract_code":"BTC-USDT","direction":"sell",)"
            R"("order_id":1.5,"volume":1})",
            ""},
           {R"({"op":"notify","topic":"orders_cross.btc-usdt","direction":"sell","order_id":1,"volume":1})", ""},
           {R"({"op":"notify","topic":"orders_cross.btc-usdt","contract_code":"BTC-USDT","direction":"sell",)"
            R"("order_id":1,"volume":"x"})",
            R"(error: invalid decimal "x": Invalid decimal: unknown character)"},
           {R"({"op":"notify","topic":"accounts_cross","data":[{"margin_balance":1},{"margin_mode":"cross"}]})", ""},
           {R"({"op":"notify","topic":"accounts_cross","data":[{"margin_asset":"USDT","withdraw_available":5,)"
            R"("margin_frozen":"1"},{"x":1},{"margin_asset":"HUSD"}]})",
            "BalanceUpdate"},
           {R"({"op":"notify","topic":"accounts_cross"})", ""},
           {R"({"op":"notify","topic":"positions_cross","data":[]})", ""},
           {R"({"op":"sub","topic":"orders_cross.*","err-code":0})", ""},
           {"nope", "error: expected value at line 1 column 1"},
       }) {
    Result<std::vector<Event>> events = read_notification(row.message);
    EXPECT_EQ(events.ok() ? kind_names(*events) : "error: " + events.error().message, row.want) << row.message;
  }
  auto balances = read_notification(R"({"op":"notify","topic":"accounts_cross","data":[{"margin_asset":"USDT",)"
                                    R"("withdraw_available":5,"margin_frozen":"1"},{"margin_asset":"HUSD"}]})");
  EXPECT_EQ(std::get<std::vector<Balance>>(balances->at(0)),
            (std::vector<Balance>{{"USDT", dec("5"), dec("1")}, {"HUSD", Decimal(), Decimal()}}));
}

// ---- polling -----------------------------------------------------------------------

TEST(HtxUserData, PrivateMessagesAndPingsOnThePoll) {
  auto h = make_htx({.market = MarketKind::UsdMFutures, .ws = true});
  answer_logins(*h.hub, std::string(kSwapAuthOk));
  ASSERT_TRUE(h->subscribe_ticker(btc_usdt()).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  auto& market = h.hub->connection(0);
  auto& user = h.hub->connection(1);
  user.push_text(R"({"op":"ping","ts":"1"})");
  user.push_text(R"({"op":"notify","topic":"orders_cross.btc-usdt","contract_code":"BTC-USDT","direction":"sell",)"
                 R"("order_id_str":"9","volume":1,"status":6})");
  market.push_text(R"({"ch":"market.BTC-USDT.detail","tick":{"close":1}})");
  EXPECT_EQ(kind_names(h->poll_events()), "Ticker OrderUpdate");
  EXPECT_EQ(user.sent.back(), R"({"op":"pong","ts":"1"})");
}

// The venue's system-exception notice asks for the account topic again; any
// other code on that topic refuses it, and a refusal ends the private stream.
TEST(HtxUserData, TheAccountTopicIsSubscribedAgainOnlyAfterTheSystemExceptionNotice) {
  struct Row {
    std::string answer;
    std::string events;
    std::string refusal;  // none: the stream goes on
  };
  // Reconnected once the venue accepted the new subscription (its answer
  // comes after the push that was already on its way).
  const std::string again = "Disconnected BalanceUpdate Reconnected";
  for (const Row& row : std::vector<Row>{
           {R"({"action":"sub","code":500,"ch":"accounts.update#2","message":"系统异常"})", again, ""},
           {R"({"action":"sub","ch":"accounts.update#2","err-code":500,"err-msg":"系统异常"})", again, ""},
           {R"({"action":"push","ch":"accounts.update#2","code":500,"message":"system exception"})", again, ""},
           {R"({"action":"sub","code":200,"ch":"accounts.update#2"})", "BalanceUpdate", ""},
           {R"({"action":"sub","code":2002,"ch":"accounts.update#2","message":"invalid.auth.state"})",
            "BalanceUpdate Disconnected", "authentication failed: invalid.auth.state"},
           {R"({"action":"sub","code":2001,"ch":"accounts.update#2","message":"invalid.ws.auth.param"})",
            "BalanceUpdate Disconnected", "authentication failed: invalid.ws.auth.param"},
           {R"({"action":"sub","code":4000,"ch":"accounts.update#2"})", "BalanceUpdate Disconnected",
            "authentication failed: code 4000"},
           {R"({"action":"sub","code":500,"ch":"accounts.update#2","message":"no such account"})",
            "BalanceUpdate Disconnected", "authentication failed: no such account"},
       }) {
    SCOPED_TRACE(row.answer);
    fixtures::LogCapture logs;
    auto h = make_htx({.ws = true});
    answer_logins(*h.hub, std::string(kSpotAuthOk));
    ASSERT_TRUE(h->subscribe_user_data().ok());
    auto& user = h.hub->connection(0);
    const size_t sent = user.sent.size();
    user.push_text(row.answer);
    user.push_text(R"({"action":"push","ch":"accounts.update#2","data":{"currency":"btc","available":"1"}})");
    EXPECT_EQ(kind_names(h->poll_events()), row.events);
    if (row.events == again) {
      ASSERT_EQ(user.sent.size(), sent + 1);
      EXPECT_EQ(user.sent.back(), R"({"action":"sub","ch":"accounts.update#2"})");
    } else {
      EXPECT_EQ(user.sent.size(), sent);
    }
    if (row.refusal.empty()) {
      EXPECT_TRUE(logs.lines(log::kWsutilTarget).empty());
      continue;
    }
    // Refused: logged with the venue's text, and not revived.
    EXPECT_EQ(logs.lines(log::kWsutilTarget),
              std::vector<std::string>{R"(WARN "private stream refused; not revived until subscribed again" error=")" +
                                       row.refusal + R"(")"});
    EXPECT_TRUE(user.stopped);
    EXPECT_EQ(kind_names(h->poll_events()), "");
    EXPECT_EQ(h.hub->connect_calls(), 1u);
    EXPECT_EQ(error_text(h->subscribe_user_data()), row.refusal);
  }
}

TEST(HtxUserData, TheAccountTopicsGapClosesOnlyWhenTheVenueAcceptsItAgain) {
  auto h = make_htx({.ws = true});
  answer_logins(*h.hub, std::string(kSpotAuthOk));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  auto& user = h.hub->connection(0);
  user.responder = nullptr;  // the new subscription's answer is late
  user.push_text(R"({"action":"push","ch":"accounts.update#2","code":500,"message":"system exception"})");
  EXPECT_EQ(kind_names(h->poll_events()), "Disconnected");
  EXPECT_EQ(user.sent.back(), R"({"action":"sub","ch":"accounts.update#2"})");
  // Another exception before the answer: asked again, no second gap.
  user.push_text(R"({"action":"sub","code":500,"ch":"accounts.update#2","message":"系统异常"})");
  EXPECT_EQ(kind_names(h->poll_events()), "");
  user.push_text(R"({"action":"sub","code":200,"ch":"accounts.update#2","data":{}})");
  EXPECT_EQ(kind_names(h->poll_events()), "Reconnected");
  EXPECT_EQ(kind_names(h->poll_events()), "");
}

// The venue may answer the first account subscription with its system
// exception ("first push msg of accounts update exception"): that asks for the
// topic again; subscribe_user_data succeeds once the venue accepts it.
TEST(HtxUserData, TheFirstAccountsExceptionAnsweringTheSubscriptionIsASubscribeAgain) {
  auto h = make_htx({.ws = true});
  int account_answers = 0;
  h.hub->responder = [&account_answers](fixtures::FakeWsState& connection, const std::string& sent) {
    if (sent.find("auth") != std::string::npos) return connection.push_text(std::string(kSpotAuthOk));
    if (sent.find("accounts.update") != std::string::npos && account_answers++ == 0)
      return connection.push_text(R"({"action":"sub","code":500,"ch":"accounts.update#2",)"
                                  R"("message":"first push msg of accounts update exception"})");
    answer_subscription(connection, sent);
  };
  ASSERT_TRUE(h->subscribe_user_data().ok());
  EXPECT_EQ(account_answers, 2);
  auto& user = h.hub->connection(0);
  ASSERT_GE(user.sent.size(), 2u);
  EXPECT_EQ(user.sent.back(), R"({"action":"sub","ch":"accounts.update#2"})");
  EXPECT_EQ(kind_names(h->poll_events()), "");
}

TEST(HtxUserData, ADroppedPrivateStreamLogsInAgainAndComesBackBeforeTheMarketStream) {
  auto h = make_htx({.ws = true});
  answer_logins(*h.hub, std::string(kSpotAuthOk));
  ASSERT_TRUE(h->subscribe_trades(btc_usdt()).ok());
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_text(R"({"ping":1})");
  h.hub->connection(0).push_end();
  h.hub->connection(1).push_text(R"({"action":"push","ch":"orders#btcusdt","data":{"symbol":"btcusdt",)"
                                 R"("type":"buy-limit","orderStatus":"submitted","orderId":1}})");
  h.hub->connection(1).push_end();
  EXPECT_EQ(kind_names(h->poll_events()), "OrderUpdate Disconnected Reconnected Disconnected Reconnected");
  ASSERT_EQ(h.hub->connect_calls(), 4u);
  EXPECT_EQ(h.hub->urls[2], "wss://api.huobi.pro/ws/v2");
  EXPECT_EQ(h.hub->connection(2).sent.size(), 3u);
  EXPECT_EQ(h.hub->urls[3], "wss://api.huobi.pro/ws");
}

TEST(HtxUserData, AFailedRevivalIsTriedAgainAfterAPause) {
  auto h = make_htx({.ws = true});
  answer_logins(*h.hub, std::string(kSpotAuthOk));
  ASSERT_TRUE(h->subscribe_user_data().ok());
  h.hub->connection(0).push_end();
  h.hub->fail_connect(2);
  EXPECT_EQ(kind_names(h->poll_events()), "Disconnected");
  EXPECT_EQ(kind_names(h->poll_events()), "");  // no second Disconnected, no attempt yet
  EXPECT_EQ(h.hub->connect_calls(), 2u);
  h.time.advance(1000);
  EXPECT_EQ(kind_names(h->poll_events()), "Reconnected");
  EXPECT_EQ(h.hub->connect_calls(), 3u);
  EXPECT_EQ(kind_names(h->poll_events()), "");
  EXPECT_EQ(h.hub->connect_calls(), 3u);
}

// The venue refuses a private subscription: subscribe_user_data says so; a
// revival that meets the refusal logs it, stops, and leaves it for the
// caller's next subscription.
TEST(HtxUserData, ARefusedPrivateSubscriptionIsAnError) {
  struct Row {
    MarketKind market;
    std::string auth;
    std::string refusal;
    std::string want;
  };
  for (const Row& row : std::vector<Row>{
           {MarketKind::Spot, std::string(kSpotAuthOk), R"("code":2002,"message":"invalid.auth.state")",
            "authentication failed: invalid.auth.state (code 2002)"},
           {MarketKind::UsdMFutures, std::string(kSwapAuthOk), R"("err-code":2011,"err-msg":"no such topic")",
            "authentication failed: no such topic (code 2011)"},
       }) {
    auto h = make_htx({.market = row.market, .ws = true});
    answer_logins(*h.hub, row.auth, row.refusal);
    EXPECT_EQ(error_text(h->subscribe_user_data()), row.want);
    EXPECT_TRUE(h.hub->connection(0).dropped);

    answer_logins(*h.hub, row.auth);
    ASSERT_TRUE(h->subscribe_user_data().ok());
    answer_logins(*h.hub, row.auth, row.refusal);
    h.hub->connection(1).push_end();
    fixtures::LogCapture logs;
    EXPECT_EQ(kind_names(h->poll_events()), "Disconnected");
    EXPECT_EQ(logs.lines(log::kWsutilTarget).back(),
              R"(WARN "private stream refused; not revived until subscribed again" error=")" + row.want + R"(")");
    h.time.advance(120000);
    EXPECT_EQ(kind_names(h->poll_events()), "");
    EXPECT_EQ(h.hub->connect_calls(), 3u);
    EXPECT_EQ(error_text(h->subscribe_user_data()), row.want);
    answer_logins(*h.hub, row.auth);
    ASSERT_TRUE(h->subscribe_user_data().ok());
    EXPECT_EQ(kind_names(h->poll_events()), "Reconnected");
  }
}

}  // namespace
}  // namespace rr::htx
