// Arbitrary text as a message on each Gate stream connection (public and
// private) and as a reply on the WebSocket order API. Every outcome must be
// events or an ExchangeError of a kind the path can give, never a crash or an
// escaped exception.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/gate/gate.hpp"

namespace {

using fuzzsupport::fail;

// The futures user id is the only REST call a stream path makes.
class AccountTransport : public rr::Transport {
 public:
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest& request) override {
    if (request.url.find("/futures/usdt/accounts") == std::string::npos) fail("a stream path used other REST");
    return rr::HttpResponse{200, {}, R"({"user":12345})"};
  }
};

// `replies` holds the fuzz text, the answer to every order request.
using fuzzsupport::Inbox;

std::string with_member(std::string_view text, std::string_view key, const rr::json::Value& value) {
  auto parsed = rr::json::parse(text);
  if (!parsed.ok() || parsed->as_object() == nullptr) return std::string(text);
  parsed->as_object()->insert_or_assign(std::string(key), value);
  return rr::json::write(*parsed);
}

// Accepts every private subscription and login; answers each public
// subscription and each order request with the fuzz text, as it is and
// carrying the request's id. Messages are taken as from the shared fuzz
// connection.
class Connection : public fuzzsupport::Connection {
 public:
  explicit Connection(std::shared_ptr<Inbox> inbox) : fuzzsupport::Connection(inbox, ""), inbox_(std::move(inbox)) {}
  rr::Status send_text(std::string_view text) override {
    auto request = rr::json::parse(text);
    if (!request.ok()) return {};
    const rr::json::Value* channel = request->get("channel");
    const rr::json::Value* payload = request->get("payload");
    const rr::json::Value* id = payload != nullptr ? payload->get("req_id") : nullptr;
    if (request->get("auth") != nullptr && channel != nullptr) {
      inbox_->messages.push_back(R"({"channel":)" + rr::json::write(*channel) +
                                 R"(,"event":"subscribe","error":null})");
    } else if (channel != nullptr && *channel == rr::json::Value("spot.login") && id != nullptr) {
      inbox_->messages.push_back(R"({"request_id":)" + rr::json::write(*id) + R"(,"header":{"status":"200"}})");
    } else if (id != nullptr) {
      for (const std::string& reply : inbox_->replies) {
        inbox_->messages.push_back(reply);
        inbox_->messages.push_back(with_member(reply, "request_id", *id));
      }
    } else if (const rr::json::Value* subscription = request->get("id")) {
      for (const std::string& reply : inbox_->replies)
        inbox_->messages.push_back(with_member(reply, "id", *subscription));
    }
    return {};
  }

 private:
  std::shared_ptr<Inbox> inbox_;
};

class Connector : public rr::WsConnector {
 public:
  Connector(std::vector<std::shared_ptr<Inbox>>* made, std::string fuzz) : made_(made), fuzz_(std::move(fuzz)) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view) override {
    made_->push_back(std::make_shared<Inbox>());
    made_->back()->replies = {fuzz_};
    return std::unique_ptr<rr::WsConnection>(std::make_unique<Connection>(made_->back()));
  }

 private:
  std::vector<std::shared_ptr<Inbox>>* made_;
  std::string fuzz_;
};

void check_events(const std::vector<rr::Event>& events) {
  // A refused private subscription among the messages takes the stream down.
  fuzzsupport::check_events(
      events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookSnapshot, rr::EventKind::BookDelta,
               rr::EventKind::OrderUpdate, rr::EventKind::BalanceUpdate, rr::EventKind::Disconnected});
}

bool order_api_error(rr::ErrorKind kind) {
  return kind == rr::ErrorKind::OrderRejected || kind == rr::ErrorKind::NotFound ||
         kind == rr::ErrorKind::Deserialization || kind == rr::ErrorKind::Timeout;
}

std::unique_ptr<rr::gate::Gate> adapter(rr::MarketKind market, std::vector<std::shared_ptr<Inbox>>* made,
                                        const std::string& fuzz) {
  rr::TransportConfig config;
  config.market = market;
  auto gate =
      std::make_unique<rr::gate::Gate>(std::make_unique<AccountTransport>(), config, fuzzsupport::credentials());
  fuzzsupport::script(*gate, made, "request_id");
  // Gate's request ids sit inside the payload: its own connector answers them.
  gate->state().install_connector(std::make_unique<Connector>(made, fuzz));
  return gate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "gate stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("BTC_USDT", rr::Symbol::make("BTC", "USDT"));
  std::optional<rr::gate::SubscribeAnswer> answer;
  auto parsed = rr::gate::parse_stream_message(text, symbols, &answer);
  if (parsed.ok()) {
    check_events(*parsed);
    if (answer && !parsed->empty()) fail("a subscription answer gave events");
  } else if (parsed.error().kind != rr::ErrorKind::Deserialization) {
    fail("a stream message failed with a kind other than Deserialization");
  }

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    std::vector<std::shared_ptr<Inbox>> made;
    auto gate = adapter(market, &made, text);
    // The text may be the venue's refusal of a public subscription.
    for (const rr::Status& subscribed : {gate->subscribe_book(symbol), gate->subscribe_trades(symbol)}) {
      if (!subscribed.ok() && subscribed.error().kind != rr::ErrorKind::Exchange &&
          subscribed.error().kind != rr::ErrorKind::AuthenticationFailed)
        fail("a subscription refused with another kind");
    }
    if (!gate->subscribe_user_data().ok()) fail("private subscribe failed");
    if (made.size() != 2) fail("connections not opened");

    for (auto& inbox : made) fuzzsupport::push_text_and_lines(*inbox, text);
    check_events(gate->poll_events());
    for (auto& inbox : made)
      if (!inbox->messages.empty()) fail("a poll left messages behind");
    (void)gate->keepalive_user_data();

    if (market != rr::MarketKind::Spot) continue;
    rr::OrderRequest request;
    request.symbol = symbol;
    request.side = rr::Side::Sell;
    request.order_type = rr::OrderType::Limit;
    request.quantity = rr::Decimal::from_i64(1);
    request.price = rr::Decimal::from_i64(2);
    auto placed = gate->place_order_ws(request);
    if (placed.ok()) {
      if (placed->price && !placed->price->is_positive()) fail("non-positive price kept");
    } else if (!order_api_error(placed.error().kind)) {
      fail("an order request failed with an unexpected kind");
    }
    const rr::Status cancelled = gate->cancel_order_ws(symbol, "1");
    if (!cancelled.ok() && !order_api_error(cancelled.error().kind)) fail("a cancel failed with an unexpected kind");
  }
  return 0;
}
