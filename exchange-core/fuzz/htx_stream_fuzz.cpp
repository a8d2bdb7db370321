// Arbitrary text as a message on each HTX stream connection (market and
// private, spot and linear swaps) and as the answer to the private login.
// Every outcome must be events or an ExchangeError of a kind the path can
// give, never a crash or an escaped exception; open streams report a gap only
// as a Disconnected and Reconnected pair.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/htx/htx.hpp"

namespace {

using fuzzsupport::fail;
using fuzzsupport::Inbox;

using fuzzsupport::NoTransport;

// Connections that answer every login with `login_answer`, accept every
// private subscription, and queue nothing else.
class Connection : public rr::WsConnection {
 public:
  Connection(std::shared_ptr<Inbox> inbox, std::string login_answer)
      : inbox_(std::move(inbox)), login_answer_(std::move(login_answer)) {}
  rr::Status send_text(std::string_view text) override {
    if (text.find("\"auth\"") != std::string_view::npos) {
      inbox_->messages.push_back(login_answer_);
      return {};
    }
    // The private subscriptions are accepted as the venue does.
    rr::Result<rr::json::Value> sent = rr::json::parse(text);
    if (!sent.ok()) return {};
    if (const rr::json::Value* ch = sent->get("ch"); ch != nullptr && sent->get("action") != nullptr) {
      inbox_->messages.push_back(R"({"action":"sub","code":200,"ch":)" + rr::json::write(*ch) + R"(,"data":{}})");
    } else if (const rr::json::Value* topic = sent->get("topic"); topic != nullptr && sent->get("op") != nullptr) {
      inbox_->messages.push_back(R"({"op":"sub","cid":"c","topic":)" + rr::json::write(*topic) + R"(,"err-code":0})");
    }
    return {};
  }
  rr::Result<std::optional<std::string>> try_recv() override {
    if (inbox_->messages.empty()) return std::optional<std::string>();
    std::string text = std::move(inbox_->messages.front());
    inbox_->messages.pop_front();
    return std::optional<std::string>(std::move(text));
  }
  bool is_open() const override { return true; }
  void close() override {}
  rr::WsProgress progress() const override { return {true, 0}; }

 private:
  std::shared_ptr<Inbox> inbox_;
  std::string login_answer_;
};

class Connector : public rr::WsConnector {
 public:
  Connector(std::vector<std::shared_ptr<Inbox>>* made, std::string login_answer)
      : made_(made), login_answer_(std::move(login_answer)) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view) override {
    made_->push_back(std::make_shared<Inbox>());
    return std::unique_ptr<rr::WsConnection>(std::make_unique<Connection>(made_->back(), login_answer_));
  }

 private:
  std::vector<std::shared_ptr<Inbox>>* made_;
  std::string login_answer_;
};

std::unique_ptr<rr::htx::Htx> adapter(rr::MarketKind market, std::vector<std::shared_ptr<Inbox>>* made,
                                      std::string login_answer) {
  rr::TransportConfig config;
  config.market = market;
  auto htx = std::make_unique<rr::htx::Htx>(std::make_unique<NoTransport>(), config, fuzzsupport::credentials());
  htx->state().clock = [] { return int64_t{1700000000000}; };
  htx->state().install_connector(std::make_unique<Connector>(made, std::move(login_answer)));
  rr::toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(10);
  auto now = std::make_shared<int64_t>(0);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  htx->set_reply_wait(std::move(wait));
  return htx;
}

// `ended`: the private stream closed for good (its subscription refused),
// whose Disconnected has no Reconnected to follow.
void check_events(const std::vector<rr::Event>& events, bool ended) {
  fuzzsupport::check_events(
      events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookSnapshot, rr::EventKind::OrderUpdate,
               rr::EventKind::BalanceUpdate, rr::EventKind::Disconnected, rr::EventKind::Reconnected});
  size_t gaps = 0;
  for (const rr::Event& event : events) {
    if (rr::event_kind(event) == rr::EventKind::Disconnected) ++gaps;
    if (rr::event_kind(event) == rr::EventKind::Reconnected && gaps-- == 0) fail("Reconnected without Disconnected");
  }
  if (gaps > (ended ? 1u : 0u)) fail("an open stream stayed disconnected");
}

void check_read(const rr::Result<std::vector<rr::Event>>& read) {
  if (read.ok()) {
    fuzzsupport::check_events(*read, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookSnapshot,
                                      rr::EventKind::OrderUpdate, rr::EventKind::BalanceUpdate});
  } else if (read.error().kind != rr::ErrorKind::Deserialization) {
    fail("a stream message failed with a kind other than Deserialization");
  }
}

constexpr std::string_view kSpotLogin = R"({"action":"req","code":200,"ch":"auth","data":{}})";
constexpr std::string_view kSwapLogin = R"({"op":"auth","type":"api","err-code":0})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "htx stream";
  const std::string text(reinterpret_cast<const char*>(data), size);
  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("btcusdt", symbol);
  check_read(rr::htx::read_market_message(text, symbols));
  check_read(rr::htx::read_notification(text));
  if (auto answer = rr::htx::pong(text); answer && !rr::json::parse(*answer).ok()) fail("a pong that is not JSON");
  if (auto message = rr::json::read<rr::htx::StreamMessage>(text); message.ok()) {
    if (auto answer = rr::htx::account_topic_answer(*message);
        answer && !answer->verdict.ok() && answer->verdict.error().kind != rr::ErrorKind::AuthenticationFailed)
      fail("an account subscription refused with another kind");
    if (auto verdict = rr::htx::auth_verdict(*message);
        verdict && !verdict->ok() && verdict->error().kind != rr::ErrorKind::AuthenticationFailed)
      fail("a login refused with another kind");
  }
  if (auto data = rr::json::read<rr::htx::RawPushObject>(text); data.ok()) (void)rr::htx::read_account_update(*data);
  if (auto row = rr::json::read<rr::htx::RawSwapBalance>(text); row.ok()) (void)rr::htx::read_swap_balance_push(*row);

  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    const bool swap = market == rr::MarketKind::UsdMFutures;
    std::vector<std::shared_ptr<Inbox>> made;
    auto htx = adapter(market, &made, std::string(swap ? kSwapLogin : kSpotLogin));
    if (!htx->subscribe_trades(symbol).ok() || !htx->subscribe_book(symbol).ok() || !htx->subscribe_ticker(symbol).ok())
      fail("subscribe failed");
    if (!htx->subscribe_user_data().ok()) fail("private subscribe failed");
    if (made.size() != 2) fail("connections not opened");
    for (auto& inbox : made) fuzzsupport::push_text_and_lines(*inbox, text);
    const std::vector<rr::Event> events = htx->poll_events();
    check_events(events, !htx->streams().private_stream().wanted());
    for (auto& inbox : made)
      if (!inbox->messages.empty()) fail("a poll left messages behind");

    // The text as the login's answer.
    std::vector<std::shared_ptr<Inbox>> logins;
    auto fresh = adapter(market, &logins, text);
    const rr::Status login = fresh->subscribe_user_data();
    if (!login.ok() && login.error().kind != rr::ErrorKind::AuthenticationFailed &&
        login.error().kind != rr::ErrorKind::Timeout)
      fail("a login failed with an unexpected kind");
  }
  return 0;
}
