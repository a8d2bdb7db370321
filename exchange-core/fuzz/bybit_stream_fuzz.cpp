// Arbitrary text as a message on each Bybit stream connection (public and
// private) and as a reply on the trade WebSocket. Every outcome must be events
// or an ExchangeError of a kind the path can give, never a crash or an escaped
// exception; streams that stay open must not report recovery events.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rr/exchanges/bybit.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bybit stream invariant broken: %s\n", what);
  std::abort();
}

class NoTransport : public rr::Transport {
 public:
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest&) override { fail("a stream path used REST"); }
};

struct Inbox {
  std::deque<std::string> messages;
  // Texts pushed in reply to each request sent; a JSON object also comes
  // once more carrying the request's own reqId.
  std::vector<std::string> replies;
};

class Connection : public rr::WsConnection {
 public:
  explicit Connection(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
  rr::Status send_text(std::string_view text) override {
    if (inbox_->replies.empty()) return {};
    auto request = rr::json::parse(text);
    const rr::json::Value* id = request.ok() ? request->get("reqId") : nullptr;
    if (id == nullptr) return {};
    for (const std::string& reply : inbox_->replies) {
      inbox_->messages.push_back(reply);
      auto parsed = rr::json::parse(reply);
      if (parsed.ok() && parsed->as_object() != nullptr) {
        parsed->as_object()->insert_or_assign("reqId", *id);
        inbox_->messages.push_back(rr::json::write(*parsed));
      }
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
  explicit Connector(std::vector<std::shared_ptr<Inbox>>* made) : made_(made) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view) override {
    made_->push_back(std::make_shared<Inbox>());
    return std::unique_ptr<rr::WsConnection>(std::make_unique<Connection>(made_->back()));
  }

 private:
  std::vector<std::shared_ptr<Inbox>>* made_;
};

bool stream_event(rr::EventKind kind) {
  switch (kind) {
    case rr::EventKind::Trade:
    case rr::EventKind::Ticker:
    case rr::EventKind::BookSnapshot:
    case rr::EventKind::BookDelta:
    case rr::EventKind::OrderUpdate:
    case rr::EventKind::BalanceUpdate:
      return true;
    default:
      return false;
  }
}

void check_events(const std::vector<rr::Event>& events) {
  for (const rr::Event& event : events) {
    if (!stream_event(rr::event_kind(event))) fail("an open stream gave an event no message can give");
    (void)rr::debug(event);
  }
}

bool ws_error(rr::ErrorKind kind) {
  return kind == rr::ErrorKind::OrderRejected || kind == rr::ErrorKind::Deserialization ||
         kind == rr::ErrorKind::Timeout;
}

std::unique_ptr<rr::Bybit> adapter(rr::MarketKind market, std::vector<std::shared_ptr<Inbox>>* made) {
  rr::TransportConfig config;
  config.market = market;
  rr::Credentials credentials;
  credentials.api_key = rr::SecretString("key");
  credentials.api_secret = rr::SecretString("secret");
  auto bybit = std::make_unique<rr::Bybit>(std::make_unique<NoTransport>(), config, std::move(credentials));
  // Each request gets its own reqId, so replies pushed for one never meet another.
  auto clock = std::make_shared<int64_t>(1700000000000);
  bybit->set_clock([clock] { return (*clock)++; });
  bybit->set_ws_connector(std::make_unique<Connector>(made));
  rr::toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(10);
  auto now = std::make_shared<int64_t>(0);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  bybit->set_reply_wait(std::move(wait));
  return bybit;
}

constexpr std::string_view kSnapshot =
    R"({"topic":"tickers.BTCUSDT","type":"snapshot","ts":1,"data":{"symbol":"BTCUSDT","lastPrice":"10","bid1Price":"9","ask1Price":"11","volume24h":"5"}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("BTCUSDT", rr::Symbol::make("BTC", "USDT"));
  for (bool seeded : {false, true}) {
    rr::Bybit::TickerMemory memory;
    if (seeded && !rr::Bybit::parse_stream_message(kSnapshot, symbols, memory).ok()) fail("snapshot not read");
    auto parsed = rr::Bybit::parse_stream_message(text, symbols, memory);
    if (parsed.ok()) {
      check_events(*parsed);
    } else if (parsed.error().kind != rr::ErrorKind::Deserialization) {
      fail("a stream message failed with a kind other than Deserialization");
    }
  }

  if (auto reply = rr::json::parse(text); reply.ok()) {
    auto judged = rr::Bybit::ws_reply_result(*reply);
    if (!judged.ok() && judged.error().kind != rr::ErrorKind::OrderRejected) fail("a reply judged wrongly");
  }

  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    std::vector<std::shared_ptr<Inbox>> made;
    auto bybit = adapter(market, &made);
    const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
    if (!bybit->subscribe_ticker(symbol).ok()) fail("subscribe failed");
    if (!bybit->subscribe_user_data().ok()) fail("private subscribe failed");
    if (made.size() != 2) fail("connections not opened");

    // A snapshot, then the whole text and each of its lines, on both connections.
    for (auto& inbox : made) {
      inbox->messages.emplace_back(kSnapshot);
      inbox->messages.push_back(text);
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        inbox->messages.push_back(text.substr(start, end - start));
        start = end + 1;
      }
    }
    std::vector<rr::Event> events = bybit->poll_events();
    check_events(events);
    for (auto& inbox : made)
      if (!inbox->messages.empty()) fail("a poll left messages behind");

    rr::OrderRequest request;
    request.symbol = symbol;
    request.order_type = rr::OrderType::Limit;
    request.quantity = rr::Decimal::from_i64(1);
    request.price = rr::Decimal::from_i64(2);
    auto placed = bybit->place_order_ws(request);  // opens the third connection
    if (made.size() != 3) fail("trade connection not opened");
    made[2]->replies = {text};
    placed = bybit->place_order_ws(request);
    if (!placed.ok() && !ws_error(placed.error().kind)) fail("a trade request failed with an unexpected kind");
    const rr::Status cancelled = bybit->cancel_order_ws(symbol, "1");
    if (!cancelled.ok() && !ws_error(cancelled.error().kind)) fail("a cancel failed with an unexpected kind");
    if (made.size() != 3) fail("the trade connection was replaced");
  }
  return 0;
}
