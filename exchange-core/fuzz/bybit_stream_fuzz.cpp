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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/bybit/bybit.hpp"

namespace {

using fuzzsupport::fail;
using fuzzsupport::Inbox;
using fuzzsupport::ws_error;

using fuzzsupport::NoTransport;

void check_events(const std::vector<rr::Event>& events) {
  fuzzsupport::check_events(
      events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookSnapshot, rr::EventKind::BookDelta,
               rr::EventKind::OrderUpdate, rr::EventKind::BalanceUpdate});
}

// Each new connection holds the venue's acceptance of a login and of a subscription first.
class LoginsAccepted : public rr::WsConnector {
 public:
  explicit LoginsAccepted(std::vector<std::shared_ptr<Inbox>>* made) : inner_(made, "reqId"), made_(made) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view url) override {
    auto connection = inner_.connect(url);
    if (connection.ok()) {
      made_->back()->messages.emplace_back(R"({"success":true,"ret_msg":"","op":"auth"})");
      made_->back()->messages.emplace_back(R"({"success":true,"ret_msg":"","op":"subscribe"})");
    }
    return connection;
  }

 private:
  fuzzsupport::Connector inner_;
  std::vector<std::shared_ptr<Inbox>>* made_;
};

std::unique_ptr<rr::bybit::Bybit> adapter(rr::MarketKind market, std::vector<std::shared_ptr<Inbox>>* made) {
  rr::TransportConfig config;
  config.market = market;
  auto venue = std::make_unique<rr::bybit::Bybit>(std::make_unique<NoTransport>(), config, fuzzsupport::credentials());
  fuzzsupport::script(*venue, made, "reqId");
  venue->state().install_connector(std::make_unique<LoginsAccepted>(made));
  return venue;
}

constexpr std::string_view kSnapshot =
    R"({"topic":"tickers.BTCUSDT","type":"snapshot","ts":1,"data":{"symbol":"BTCUSDT","lastPrice":"10","bid1Price":"9","ask1Price":"11","volume24h":"5"}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "bybit stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("BTCUSDT", rr::Symbol::make("BTC", "USDT"));
  for (bool seeded : {false, true}) {
    rr::bybit::TickerMemory memory;
    if (seeded && !rr::bybit::parse_stream_message(kSnapshot, symbols, memory).ok()) fail("snapshot not read");
    auto parsed = rr::bybit::parse_stream_message(text, symbols, memory);
    if (parsed.ok()) {
      check_events(*parsed);
    } else if (parsed.error().kind != rr::ErrorKind::Deserialization) {
      fail("a stream message failed with a kind other than Deserialization");
    }
  }

  if (std::optional<rr::Status> verdict = rr::bybit::auth_verdict(text); verdict && !verdict->ok()) {
    if (verdict->error().kind != rr::ErrorKind::AuthenticationFailed) fail("a login refusal of another kind");
  }

  if (auto reply = rr::json::parse(text); reply.ok()) {
    auto judged = rr::bybit::ws_reply_result(*reply);
    if (!judged.ok() && judged.error().kind != rr::ErrorKind::OrderRejected) fail("a reply judged wrongly");
  }

  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    std::vector<std::shared_ptr<Inbox>> made;
    auto venue = adapter(market, &made);
    const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
    if (!venue->subscribe_ticker(symbol).ok()) fail("subscribe failed");
    if (!venue->subscribe_user_data().ok()) fail("private subscribe failed");
    if (made.size() != 2) fail("connections not opened");

    // A snapshot, then the whole text and each of its lines, on both connections.
    for (auto& inbox : made) {
      inbox->messages.emplace_back(kSnapshot);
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
    if (made.size() != 3) fail("trade connection not opened");
    made[2]->replies = {text};
    placed = venue->place_order_ws(request);
    if (!placed.ok() && !ws_error(placed.error().kind)) fail("a trade request failed with an unexpected kind");
    const rr::Status cancelled = venue->cancel_order_ws(symbol, "1");
    if (!cancelled.ok() && !ws_error(cancelled.error().kind)) fail("a cancel failed with an unexpected kind");
    if (made.size() != 3) fail("the trade connection was replaced");
  }
  return 0;
}
