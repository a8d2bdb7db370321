// Arbitrary text as a message on both Bitget stream connections (public and
// private) and as the venue's answer to a login. Every outcome must be events
// or an ExchangeError of a kind the path can give, never a crash or an escaped
// exception; streams that stay open must not report recovery events.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/bitget/bitget.hpp"

namespace {

using fuzzsupport::fail;
using fuzzsupport::Inbox;

using fuzzsupport::NoTransport;

// Accepts each channel of a subscription as the venue does; every other
// message carrying "op" (the login) is answered as fuzzsupport's connection does.
class Connection : public fuzzsupport::Connection {
 public:
  explicit Connection(const std::shared_ptr<Inbox>& inbox) : fuzzsupport::Connection(inbox, "op"), inbox_(inbox) {}
  rr::Status send_text(std::string_view text) override {
    auto request = rr::json::parse(text);
    const rr::json::Value* op = request.ok() ? request->get("op") : nullptr;
    const rr::json::Value* args = request.ok() ? request->get("args") : nullptr;
    if (op == nullptr || op->as_string() == nullptr || *op->as_string() != "subscribe" || args == nullptr ||
        args->as_array() == nullptr)
      return fuzzsupport::Connection::send_text(text);
    for (const rr::json::Value& arg : *args->as_array())
      inbox_->messages.push_back(R"({"event":"subscribe","arg":)" + rr::json::write(arg) + "}");
    return {};
  }

 private:
  std::shared_ptr<Inbox> inbox_;
};

// Each new connection answers the login with `answer`, once as it is and once
// more with the "op" member put in.
class Connector : public rr::WsConnector {
 public:
  Connector(std::vector<std::shared_ptr<Inbox>>* made, const std::string* answer) : made_(made), answer_(answer) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view) override {
    made_->push_back(std::make_shared<Inbox>());
    made_->back()->replies = {*answer_};
    return std::unique_ptr<rr::WsConnection>(std::make_unique<Connection>(made_->back()));
  }

 private:
  std::vector<std::shared_ptr<Inbox>>* made_;
  const std::string* answer_;
};

void check_events(const std::vector<rr::Event>& events) {
  fuzzsupport::check_events(
      events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookSnapshot, rr::EventKind::BookDelta,
               rr::EventKind::OrderUpdate, rr::EventKind::BalanceUpdate});
  for (const rr::Event& event : events) {
    if (const auto* order = std::get_if<rr::Order>(&event)) {
      if (order->price && !order->price->is_positive()) fail("non-positive price kept");
      if (order->id.empty()) fail("order update without an id");
    }
  }
}

std::unique_ptr<rr::bitget::Bitget> adapter(rr::MarketKind market, std::vector<std::shared_ptr<Inbox>>* made,
                                            const std::string* answer) {
  rr::TransportConfig config;
  config.market = market;
  rr::Credentials credentials = fuzzsupport::credentials();
  credentials.passphrase = rr::SecretString("pass");
  auto venue = std::make_unique<rr::bitget::Bitget>(std::make_unique<NoTransport>(), config, std::move(credentials));
  fuzzsupport::script(*venue, made, "op");
  venue->state().install_connector(std::make_unique<Connector>(made, answer));
  return venue;
}

const std::string kLoginAnswer = R"({"event":"login","code":0,"msg":""})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "bitget stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("BTCUSDT", rr::Symbol::make("BTC", "USDT"));
  std::vector<rr::Event> collected(1, rr::Event(rr::DisconnectedEvent{}));
  const rr::Status parsed = rr::bitget::parse_stream_message(text, symbols, collected);
  if (!parsed.ok()) {
    if (parsed.error().kind != rr::ErrorKind::Deserialization) fail("a message failed with another kind");
    if (collected.size() != 1) fail("a dropped message left events behind");
  } else {
    check_events(std::vector<rr::Event>(collected.begin() + 1, collected.end()));
  }

  (void)rr::bitget::parse_login_answer(text);

  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    std::vector<std::shared_ptr<Inbox>> made;
    auto bitget = adapter(market, &made, &kLoginAnswer);
    const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
    if (!bitget->subscribe_ticker(symbol).ok()) fail("subscribe failed");
    if (!bitget->subscribe_user_data().ok()) fail("private subscribe failed");
    if (made.size() != 2) fail("connections not opened");
    for (auto& inbox : made) fuzzsupport::push_text_and_lines(*inbox, text);
    std::vector<rr::Event> events = bitget->poll_events();
    check_events(events);
    for (auto& inbox : made)
      if (!inbox->messages.empty()) fail("a poll left messages behind");

    // The text as the venue's answer to a login.
    std::vector<std::shared_ptr<Inbox>> answered;
    auto login = adapter(market, &answered, &text);
    const rr::Status logged_in = login->subscribe_user_data();
    if (!logged_in.ok()) {
      const rr::ErrorKind kind = logged_in.error().kind;
      if (kind != rr::ErrorKind::AuthenticationFailed && kind != rr::ErrorKind::Timeout) fail("a login failed oddly");
      if (login->streams().private_stream().connected()) fail("a failed login kept its connection");
    }
  }
  return 0;
}
