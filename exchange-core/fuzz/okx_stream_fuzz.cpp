// Arbitrary text as a message on each OKX stream connection (public and
// private), as a login answer, and as a reply on the order-entry connection.
// Every outcome must be events or an ExchangeError of a kind the path can
// give, never a crash or an escaped exception.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/okx/okx.hpp"

namespace {

using fuzzsupport::fail;
using fuzzsupport::Inbox;
using fuzzsupport::ws_error;

constexpr std::string_view kLoginOk = R"({"event":"login","code":"0","msg":"","connId":"1"})";

// Logins are answered with the given text; everything else as the shared
// connection does.
class LoginAnswering : public rr::WsConnection {
 public:
  LoginAnswering(std::shared_ptr<Inbox> inbox, const std::string* login_answer)
      : inbox_(inbox), inner_(std::move(inbox), "id"), login_answer_(login_answer) {}
  rr::Status send_text(std::string_view text) override {
    if (text.starts_with(R"({"op":"login")")) {
      inbox_->messages.push_back(*login_answer_);
      return {};
    }
    return inner_.send_text(text);
  }
  rr::Result<std::optional<std::string>> try_recv() override { return inner_.try_recv(); }
  bool is_open() const override { return true; }
  void close() override {}
  rr::WsProgress progress() const override { return {true, 0}; }

 private:
  std::shared_ptr<Inbox> inbox_;
  fuzzsupport::Connection inner_;
  const std::string* login_answer_;
};

class Connector : public rr::WsConnector {
 public:
  Connector(std::vector<std::shared_ptr<Inbox>>* made, const std::string* login_answer)
      : made_(made), login_answer_(login_answer) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view) override {
    made_->push_back(std::make_shared<Inbox>());
    return std::unique_ptr<rr::WsConnection>(std::make_unique<LoginAnswering>(made_->back(), login_answer_));
  }

 private:
  std::vector<std::shared_ptr<Inbox>>* made_;
  const std::string* login_answer_;
};

void check_events(const std::vector<rr::Event>& events) {
  fuzzsupport::check_events(
      events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookSnapshot, rr::EventKind::BookDelta,
               rr::EventKind::OrderUpdate, rr::EventKind::BalanceUpdate, rr::EventKind::Derivatives,
               rr::EventKind::Disconnected, rr::EventKind::Reconnected});
}

std::unique_ptr<rr::okx::Okx> adapter(rr::MarketKind market, std::vector<std::shared_ptr<Inbox>>* made,
                                      const std::string* login_answer) {
  rr::TransportConfig config;
  config.market = market;
  const std::string instruments =
      R"({"code":"0","data":[{"instId":"BTC-USDT","instIdCode":1},{"instId":"BTC-USDT-SWAP","instIdCode":2}]})";
  auto okx = std::make_unique<rr::okx::Okx>(
      std::make_unique<fuzzsupport::EchoTransport>(rr::HttpResponse{200, {}, instruments}), config,
      fuzzsupport::credentials());
  fuzzsupport::script(*okx, made, "id");
  okx->state().install_connector(std::make_unique<Connector>(made, login_answer));
  return okx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "okx stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("BTC-USDT", rr::Symbol::make("BTC", "USDT"));
  const std::vector<rr::okx::WatchedDerivative> watched{{"BTC-USDT-SWAP", rr::okx::kWatchLiquidations}};
  for (std::span<const rr::okx::WatchedDerivative> list : {std::span<const rr::okx::WatchedDerivative>(), {watched}}) {
    rr::okx::StreamNotice notice;
    // Twice with the same links: the second reads what the first linked.
    rr::toolkit::TriggerLinks links;
    for (rr::toolkit::TriggerLinks* linked : {static_cast<rr::toolkit::TriggerLinks*>(nullptr), &links, &links}) {
      auto parsed = rr::okx::parse_stream_message(text, symbols, list, &notice, linked);
      if (parsed.ok()) {
        check_events(*parsed);
      } else if (parsed.error().kind != rr::ErrorKind::Deserialization) {
        fail("a stream message failed with a kind other than Deserialization");
      }
    }
  }

  if (auto reply = rr::json::parse(text); reply.ok()) {
    auto judged = rr::okx::ws_reply_result(*reply);
    if (!judged.ok() && judged.error().kind != rr::ErrorKind::OrderRejected) fail("a reply judged wrongly");
    const rr::Status login = rr::okx::judge_login(*reply);
    if (!login.ok() && login.error().kind != rr::ErrorKind::AuthenticationFailed) fail("a login judged wrongly");
  }

  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    for (const std::string& login_answer : {std::string(kLoginOk), text}) {
      std::vector<std::shared_ptr<Inbox>> made;
      auto okx = adapter(market, &made, &login_answer);
      const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
      if (!okx->subscribe_book(symbol).ok()) fail("subscribe failed");
      const rr::Status subscribed = okx->subscribe_user_data();
      if (!subscribed.ok() && subscribed.error().kind != rr::ErrorKind::AuthenticationFailed &&
          subscribed.error().kind != rr::ErrorKind::Timeout)
        fail("a private subscription failed with an unexpected kind");
      if (login_answer == kLoginOk && !subscribed.ok()) fail("an accepted login failed");

      for (auto& inbox : made) fuzzsupport::push_text_and_lines(*inbox, text);
      check_events(okx->poll_events());
      check_events(okx->poll_events());

      rr::OrderRequest request;
      request.symbol = symbol;
      request.order_type = rr::OrderType::Limit;
      request.quantity = rr::Decimal::from_i64(1);
      request.price = rr::Decimal::from_i64(2);
      auto placed = okx->place_order_ws(request);
      if (placed.ok() || ws_error(placed.error().kind) || placed.error().kind == rr::ErrorKind::AuthenticationFailed) {
        // the reply each order request gets from now on
        if (!made.empty()) made.back()->replies = {text};
        placed = okx->place_order_ws(request);
        if (!placed.ok() && !ws_error(placed.error().kind) &&
            placed.error().kind != rr::ErrorKind::AuthenticationFailed && placed.error().code != "empty")
          fail("an order request failed with an unexpected kind");
        const rr::Status cancelled = okx->cancel_order_ws(symbol, "1");
        if (!cancelled.ok() && !ws_error(cancelled.error().kind) &&
            cancelled.error().kind != rr::ErrorKind::AuthenticationFailed)
          fail("a cancel failed with an unexpected kind");
      } else {
        fail("an order request failed with an unexpected kind");
      }
    }
  }
  return 0;
}
