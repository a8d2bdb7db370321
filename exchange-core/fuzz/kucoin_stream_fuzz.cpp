// Arbitrary text as a message on each KuCoin stream connection (public and
// private), also while a private subscription waits for its answer. Every
// outcome must be events or an ExchangeError of a kind the path can give,
// never a crash or an escaped exception; streams that stay open must not
// report recovery events, and no event may carry a non-positive price.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/kucoin/kucoin.hpp"

namespace {

using fuzzsupport::fail;

// Every token request gets one wss:// server.
class BulletTransport : public rr::Transport {
 public:
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest& request) override {
    if (request.url.find("/bullet-") == std::string::npos) fail("a stream path used another REST endpoint");
    return rr::HttpResponse{
        200, {}, R"({"code":"200000","data":{"token":"t","instanceServers":[{"endpoint":"wss://x/","pingInterval":5}]}})"};
  }
};

struct Inbox {
  std::deque<std::string> messages;
  // Pushed before each acknowledgement of a private subscription.
  std::string before_ack;
};

class Connection : public rr::WsConnection {
 public:
  explicit Connection(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
  rr::Status send_text(std::string_view text) override {
    auto request = rr::json::parse(text);
    if (request.ok() && request->get("privateChannel") != nullptr) {
      inbox_->messages.push_back(inbox_->before_ack);
      inbox_->messages.push_back(R"({"id":)" + rr::json::write(*request->get("id")) + R"(,"type":"ack"})");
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

 private:
  std::shared_ptr<Inbox> inbox_;
};

class Connector : public rr::WsConnector {
 public:
  Connector(std::vector<std::shared_ptr<Inbox>>* made, std::string before_ack)
      : made_(made), before_ack_(std::move(before_ack)) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view url) override {
    if (!url.starts_with("wss://")) fail("a stream opened without TLS");
    made_->push_back(std::make_shared<Inbox>());
    made_->back()->before_ack = before_ack_;
    return std::unique_ptr<rr::WsConnection>(std::make_unique<Connection>(made_->back()));
  }

 private:
  std::vector<std::shared_ptr<Inbox>>* made_;
  std::string before_ack_;
};

void check_events(const std::vector<rr::Event>& events) {
  fuzzsupport::check_events(events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookDelta,
                                     rr::EventKind::OrderUpdate, rr::EventKind::BalanceUpdate});
  for (const rr::Event& event : events) {
    if (const auto* order = std::get_if<rr::Order>(&event)) {
      if (order->id.empty()) fail("order update without an id");
      if (order->price && !order->price->is_positive()) fail("non-positive price kept");
    }
    if (const auto* balances = std::get_if<std::vector<rr::Balance>>(&event))
      if (balances->size() != 1) fail("a balance message is one balance");
  }
}

std::unique_ptr<rr::kucoin::KuCoin> adapter(rr::MarketKind market, std::vector<std::shared_ptr<Inbox>>* made,
                                    const std::string& before_ack) {
  rr::TransportConfig config;
  config.market = market;
  rr::Credentials credentials = fuzzsupport::credentials();
  credentials.passphrase = rr::SecretString("pass");
  auto venue = std::make_unique<rr::kucoin::KuCoin>(std::make_unique<BulletTransport>(), config, std::move(credentials));
  auto clock = std::make_shared<int64_t>(1700000000000);
  venue->state().clock = [clock] { return (*clock)++; };
  venue->state().install_connector(std::make_unique<Connector>(made, before_ack));
  rr::toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(10);
  auto now = std::make_shared<int64_t>(0);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  venue->set_reply_wait(std::move(wait));
  return venue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "kucoin stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("XBTUSDTM", rr::Symbol::make("BTC", "USDT"));
  symbols.remember("BTC-USDT", rr::Symbol::make("BTC", "USDT"));
  auto parsed = rr::kucoin::parse_stream_message(text, symbols);
  if (parsed.ok()) {
    if (parsed->has_value()) check_events({**parsed});
  } else if (parsed.error().kind != rr::ErrorKind::Deserialization) {
    fail("a stream message failed with a kind other than Deserialization");
  }

  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    std::vector<std::shared_ptr<Inbox>> made;
    auto kucoin = adapter(market, &made, text);
    const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
    if (!kucoin->subscribe_trades(symbol).ok() || !kucoin->subscribe_book(symbol).ok()) fail("subscribe failed");
    const rr::Status subscribed = kucoin->subscribe_user_data();
    if (!subscribed.ok() && subscribed.error().kind != rr::ErrorKind::AuthenticationFailed)
      fail("a private subscription failed otherwise than by its answer");
    if (made.size() != 2) fail("connections not opened");

    // The whole text and each of its lines, on both connections.
    for (auto& inbox : made) {
      inbox->messages.push_back(text);
      size_t from = 0;
      while (from <= text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos) to = text.size();
        inbox->messages.push_back(text.substr(from, to - from));
        from = to + 1;
      }
    }
    std::vector<rr::Event> events = kucoin->poll_events();
    check_events(events);
    for (auto& inbox : made)
      if (!inbox->messages.empty()) fail("a poll left messages behind");
  }
  return 0;
}
