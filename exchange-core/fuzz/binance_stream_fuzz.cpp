// Arbitrary text as a message on each Binance stream connection (market and
// account), as the answer to the spot account subscription and as the reply of
// the WebSocket order API. Every outcome must be events or an ExchangeError of a
// kind the path can give, never a crash or an escaped exception; streams that
// stay open must not report recovery events.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/binance/binance.hpp"

namespace {

using fuzzsupport::fail;
using fuzzsupport::Inbox;
using fuzzsupport::ws_error;

// Answers the listen-key request (and anything else) with one fixed body.
class KeyTransport : public rr::Transport {
 public:
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest&) override {
    return rr::HttpResponse{200, {}, R"({"listenKey":"fuzz"})"};
  }
};

void check_events(const std::vector<rr::Event>& events) {
  fuzzsupport::check_events(events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookDelta,
                                     rr::EventKind::OrderUpdate, rr::EventKind::BalanceUpdate});
}

// The venue's answer to a spot account subscription.
constexpr const char* kSubscribed = R"({"status":200,"result":{"subscriptionId":0}})";

std::unique_ptr<rr::binance::Binance> adapter(rr::MarketKind market, std::vector<std::shared_ptr<Inbox>>* made,
                                              std::vector<std::string> replies = {kSubscribed}) {
  rr::TransportConfig config;
  config.market = market;
  auto venue =
      std::make_unique<rr::binance::Binance>(std::make_unique<KeyTransport>(), config, fuzzsupport::credentials());
  fuzzsupport::script(*venue, made, "id", std::move(replies));
  return venue;
}

bool answer_error(rr::ErrorKind kind) {
  return kind == rr::ErrorKind::AuthenticationFailed || kind == rr::ErrorKind::Deserialization;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "binance stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("BTCUSDT", rr::Symbol::make("BTC", "USDT"));
  auto parsed = rr::binance::parse_stream_message(text, symbols);
  if (parsed.ok()) {
    if (parsed->has_value()) check_events({**parsed});
  } else if (parsed.error().kind != rr::ErrorKind::Deserialization) {
    fail("a stream message failed with a kind other than Deserialization");
  }

  auto account = rr::binance::parse_account_message(text, 0);
  if (account.ok()) {
    if (account->event) check_events({*account->event});
  } else if (account.error().kind != rr::ErrorKind::Deserialization) {
    fail("an account message failed with a kind other than Deserialization");
  }

  auto listen_key = rr::binance::parse_listen_key_message(text);
  if (listen_key.ok()) {
    if (listen_key->event) check_events({*listen_key->event});
    if (listen_key->event && listen_key->ended) fail("an expired key's message carried an event");
  } else if (listen_key.error().kind != rr::ErrorKind::Deserialization) {
    fail("a listen-key message failed with a kind other than Deserialization");
  }

  if (auto reply = rr::json::parse(text); reply.ok()) {
    auto judged = rr::binance::ws_reply_result(*reply);
    if (!judged.ok() && judged.error().kind != rr::ErrorKind::OrderRejected) fail("a reply judged wrongly");
    // The same text as the answer to a subscription request of its own id.
    if (rr::json::Object* object = reply->as_object()) {
      object->insert_or_assign("id", rr::json::Value(int64_t{5}));
      auto answer = rr::binance::subscription_answer(rr::json::write(*reply), 5);
      if (!answer) fail("the answer to a request was not taken as one");
      if (!answer->ok() && !answer_error(answer->error().kind)) fail("a subscription answer judged wrongly");
    }
  }
  if (auto answer = rr::binance::subscription_answer(text, 1700000000000);
      answer && !answer->ok() && !answer_error(answer->error().kind)) {
    fail("a subscription answer judged wrongly");
  }

  {
    // The text as the venue's answer to the spot account subscription.
    std::vector<std::shared_ptr<Inbox>> made;
    auto venue = adapter(rr::MarketKind::Spot, &made, {text});
    const rr::Status subscribed = venue->subscribe_user_data();
    if (!subscribed.ok() && !answer_error(subscribed.error().kind) && subscribed.error().kind != rr::ErrorKind::Timeout)
      fail("the account subscription failed with an unexpected kind");
    if (subscribed.ok() != venue->account_subscription().has_value()) fail("a subscription kept on failure");
    if (subscribed.ok() != venue->keepalive_user_data().ok()) fail("keep-alive disagrees with the subscription");
  }

  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    std::vector<std::shared_ptr<Inbox>> made;
    auto venue = adapter(market, &made);
    const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
    if (!venue->subscribe_trades(symbol).ok()) fail("subscribe failed");
    if (!venue->subscribe_user_data().ok()) fail("user-data subscribe failed");
    if (made.size() != 2) fail("connections not opened");

    // The whole text, then each of its lines, on both connections.
    for (auto& inbox : made) {
      fuzzsupport::push_text_and_lines(*inbox, text);
    }
    std::vector<rr::Event> events = venue->poll_events();
    check_events(events);
    for (auto& inbox : made)
      if (!inbox->messages.empty()) fail("a poll left messages behind");

    rr::OrderRequest request;
    request.symbol = symbol;
    request.order_type = rr::OrderType::Limit;
    request.quantity = rr::Decimal::from_i64(1);
    request.price = rr::Decimal::from_i64(2);
    auto placed = venue->place_order_ws(request);  // opens the third connection
    if (made.size() != 3) fail("order API connection not opened");
    made[2]->replies = {text};
    placed = venue->place_order_ws(request);
    if (placed.ok()) {
      if (placed->id.empty()) fail("order without id");
    } else if (!ws_error(placed.error().kind)) {
      fail("order API failed with an unexpected kind");
    }
    const rr::Status cancelled = venue->cancel_order_ws(symbol, "1");
    if (!cancelled.ok() && !ws_error(cancelled.error().kind)) fail("cancel failed with an unexpected kind");
  }
  return 0;
}
