// Arbitrary text as a Kraken stream message, spot v2 and the Unified
// WebSocket's, public and private, as a one-shot snapshot, and as the answer
// to a WebSocket order and to each group of a Kraken Futures batch. Every outcome must be events or an ExchangeError of
// a kind the path can give, never a crash or an escaped exception; streams
// that stay open report no recovery events; every order and balance read
// holds together.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "rr/json.hpp"
#include "venues/kraken/kraken.hpp"

namespace {

using fuzzsupport::check_candles;
using fuzzsupport::fail;

// Answers logins and subscriptions as the venue does, and every order
// request with the fuzzed text, once as it is and once carrying the request's id.
struct Script {
  std::string fuzz;
  std::vector<std::deque<std::string>*> inboxes;
};

class FuzzConnection : public rr::WsConnection {
 public:
  explicit FuzzConnection(Script* script) : script_(script) { script_->inboxes.emplace_back(&inbox_); }
  rr::Status send_text(std::string_view text) override {
    auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    if (has(R"("token")") && has(R"("method":"subscribe")")) {
      const std::string channel = has("executions") ? "executions" : "balances";
      inbox_.push_back(R"({"method":"subscribe","result":{"channel":")" + channel + R"("},"success":true})");
    } else if (has(R"("event":"challenge")")) {
      inbox_.emplace_back(R"({"event":"challenge","message":"c"})");
    } else if (has("signed_challenge")) {
      const std::string feed = has("open_orders") ? "open_orders" : has(R"("fills")") ? "fills" : "balances";
      inbox_.push_back(R"({"event":"subscribed","feed":")" + feed + R"("})");
    } else if (has(R"("req_id")")) {
      inbox_.push_back(script_->fuzz);
      auto request = rr::json::parse(text);
      auto reply = rr::json::parse(script_->fuzz);
      if (request.ok() && reply.ok() && reply->as_object() != nullptr && request->get("req_id") != nullptr) {
        reply->as_object()->insert_or_assign("req_id", *request->get("req_id"));
        inbox_.push_back(rr::json::write(*reply));
      }
    }
    return {};
  }
  rr::Result<std::optional<std::string>> try_recv() override {
    if (inbox_.empty()) return std::optional<std::string>();
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    return std::optional<std::string>(std::move(text));
  }
  bool is_open() const override { return true; }
  void close() override {}
  rr::WsProgress progress() const override { return {true, 0}; }
  ~FuzzConnection() override {
    for (auto& inbox : script_->inboxes)
      if (inbox == &inbox_) inbox = nullptr;
  }

 private:
  Script* script_;
  std::deque<std::string> inbox_;
};

class FuzzConnector : public rr::WsConnector {
 public:
  explicit FuzzConnector(Script* script) : script_(script) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view) override {
    return std::unique_ptr<rr::WsConnection>(std::make_unique<FuzzConnection>(script_));
  }

 private:
  Script* script_;
};

void check_order(const rr::Order& order) {
  if (order.id.empty()) fail("order without an id");
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && !order.average_price->is_positive()) fail("non-positive average price kept");
}

void check_events(const std::vector<rr::Event>& events) {
  for (const rr::Event& event : events) {
    switch (rr::event_kind(event)) {
      case rr::EventKind::Trade:
      case rr::EventKind::Ticker:
      case rr::EventKind::BookSnapshot:
      case rr::EventKind::BookDelta:
      case rr::EventKind::BalanceUpdate: break;
      case rr::EventKind::OrderUpdate: check_order(std::get<rr::Order>(event)); break;
      default: fail("an open stream gave an event no message can give");
    }
    (void)rr::debug(event);
  }
}

bool ws_error(rr::ErrorKind kind) {
  return kind == rr::ErrorKind::OrderRejected || kind == rr::ErrorKind::NotFound ||
         kind == rr::ErrorKind::Deserialization || kind == rr::ErrorKind::Timeout;
}

// One answer per leg, each an order or an error the batch's path can give.
void check_batch(const rr::BatchResult& results, size_t legs) {
  if (results.size() != legs) fail("a batch answered a number of legs other than it was given");
  for (const rr::Result<rr::Order>& leg : results) {
    if (leg.ok())
      check_order(*leg);
    else if (!ws_error(leg.error().kind) && leg.error().code != "no_answer")
      fail("a batch leg failed with an unexpected kind");
  }
}

rr::OrderRequest fuzz_leg() {
  rr::OrderRequest request;
  request.symbol = rr::Symbol::make("BTC", "USD");
  request.order_type = rr::OrderType::Limit;
  request.quantity = rr::Decimal::from_i64(1);
  request.price = rr::Decimal::from_i64(2);
  return request;
}

std::unique_ptr<rr::kraken::Kraken> adapter(rr::MarketKind market, Script* script) {
  rr::TransportConfig config;
  config.market = market;
  rr::Credentials credentials = fuzzsupport::credentials();
  credentials.api_secret = rr::SecretString("c2VjcmV0");
  const rr::HttpResponse token{200, {}, R"({"error":[],"result":{"token":"t","expires":900}})"};
  auto kraken = std::make_unique<rr::kraken::Kraken>(std::make_unique<fuzzsupport::EchoTransport>(token), config,
                                                     std::move(credentials));
  auto clock = std::make_shared<int64_t>(1700000000000);
  kraken->state().clock = [clock] { return (*clock)++; };
  kraken->state().install_connector(std::make_unique<FuzzConnector>(script));
  rr::toolkit::ReplyWait wait;
  wait.timeout = std::chrono::milliseconds(10);
  auto now = std::make_shared<int64_t>(0);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  kraken->set_reply_wait(std::move(wait));
  return kraken;
}

constexpr std::string_view kKnownOrder =
    R"({"channel":"executions","type":"snapshot","data":[{"order_id":"OA","symbol":"BTC/USD","order_qty":1,)"
    R"("cum_qty":0,"order_type":"limit","side":"buy","limit_price":1,"order_status":"new"}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "kraken stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The readers alone.
  rr::toolkit::StreamSymbols products;
  products.remember("PF_XBTUSD", rr::Symbol::make("BTC", "USD"));
  for (bool seeded : {false, true}) {
    rr::kraken::OrderMemory orders;
    if (seeded && !rr::kraken::parse_stream_message(kKnownOrder, products, orders).ok()) fail("known order not read");
    for (std::string_view wallet : {std::string_view("spot"), rr::kraken::kMultiCollateralWallet}) {
      auto parsed = rr::kraken::parse_stream_message(text, products, orders, wallet);
      if (parsed.ok())
        check_events(*parsed);
      else if (parsed.error().kind != rr::ErrorKind::Deserialization)
        fail("a message failed with another kind");
    }
    if (orders.size() > 10000) fail("order memory grew without bound");
  }
  // Symbols kept from message to message give what the plain read gives,
  // the text read twice through one keeper.
  {
    rr::toolkit::SplitSymbols kept;
    for (int round = 0; round < 2; ++round) {
      rr::kraken::OrderMemory plain_orders, kept_orders;
      auto plain = rr::kraken::parse_stream_message(text, products, plain_orders);
      auto with_kept = rr::kraken::parse_stream_message(text, products, kept_orders, "spot", &kept);
      if (plain.ok() != with_kept.ok() ||
          (plain.ok() ? !(*plain == *with_kept) : plain.error().message != with_kept.error().message))
        fail("kept symbols read otherwise");
    }
    if (kept.size() > rr::toolkit::SplitSymbols::kMaxKept) fail("kept symbols grew past their bound");
  }
  // The one-shot snapshots' readers.
  if (auto candles = rr::kraken::parse_ohlc_message(text); candles.ok()) check_candles(*candles);
  if (auto open = rr::kraken::parse_open_orders_snapshot(text); open.ok())
    for (const rr::Order& order : *open) check_order(order);
  if (auto balances = rr::kraken::parse_wallet_balances(text, rr::kraken::kMultiCollateralWallet); balances.ok())
    for (const rr::Balance& balance : *balances)
      if (balance.locked.is_positive()) fail("a wallet balance with a held part the channel never gives");
  (void)rr::kraken::parse_isolated_products(text);
  if (auto row = rr::json::read<rr::kraken::RawV2Position>(text); row.ok()) {
    for (bool isolated : {false, true}) {
      auto p = rr::kraken::position_from_raw(*row, isolated);
      if (p.ok() && p->quantity.is_negative()) fail("a position of negative size");
      if (p.ok() && !isolated && (p->margin_mode != rr::MarginMode::Cross || !p->leverage.is_zero()))
        fail("a cross position with a leverage of its own");
    }
  }
  if (auto reply = rr::json::parse(text); reply.ok()) {
    auto judged = rr::kraken::ws_reply_result(*reply);
    if (!judged.ok() && !ws_error(judged.error().kind)) fail("an answer judged with another kind");
    if (judged.ok()) {
      const std::vector<rr::OrderRequest> legs(3, fuzz_leg());
      check_batch(rr::kraken::batch_add_results(legs, *judged), legs.size());
    }
  }
  if (auto entry = rr::json::read<rr::kraken::RawV2Execution>(text); entry.ok()) {
    rr::kraken::OrderMemory orders;
    if (auto order = rr::kraken::execution_from_raw(*entry, orders); order.ok() && order->has_value())
      check_order(**order);
  }

  // Whole adapters: the text on every connection, then as an order answer.
  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    Script script;
    script.fuzz = text;
    auto kraken = adapter(market, &script);
    const rr::Symbol symbol = rr::Symbol::make("BTC", "USD");
    if (!kraken->subscribe_ticker(symbol).ok() || !kraken->subscribe_book(symbol).ok()) fail("subscribe failed");
    if (!kraken->subscribe_user_data().ok()) fail("private subscribe failed");
    for (auto* inbox : script.inboxes) {
      if (inbox == nullptr) continue;
      inbox->push_back(text);
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        inbox->push_back(text.substr(start, end - start));
        start = end + 1;
      }
    }
    check_events(kraken->poll_events());
    for (auto* inbox : script.inboxes)
      if (inbox != nullptr && !inbox->empty()) fail("a poll left messages behind");

    if (market == rr::MarketKind::UsdMFutures) {
      // Two groups: a batch_add of 15 legs and a lone add_order.
      const std::vector<rr::OrderRequest> legs(16, fuzz_leg());
      auto batch = kraken->place_batch(legs);
      if (!batch.ok()) fail("a batch of valid legs failed whole once sent");
      check_batch(*batch, legs.size());
    }
    if (market == rr::MarketKind::Spot) {
      const rr::OrderRequest request = fuzz_leg();
      auto placed = kraken->place_order_ws(request);
      if (placed.ok())
        check_order(*placed);
      else if (!ws_error(placed.error().kind))
        fail("an order failed with an unexpected kind");
      auto cancelled = kraken->cancel_order_ws(symbol, "1");
      if (!cancelled.ok() && !ws_error(cancelled.error().kind)) fail("a cancel failed with an unexpected kind");
    }
  }
  return 0;
}
