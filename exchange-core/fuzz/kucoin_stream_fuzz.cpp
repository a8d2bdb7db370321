// Arbitrary text as a message on each KuCoin stream connection (public and
// private), also as the venue's answer to each request while a private
// subscription waits for its acknowledgement. Every outcome must be events or
// an ExchangeError of a kind the path can give, never a crash or an escaped
// exception; streams that stay open must not report recovery events, and no
// event may carry a non-positive price.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/kucoin/kucoin.hpp"

namespace {

using fuzzsupport::fail;
using fuzzsupport::Inbox;

// Every token request gets one wss:// server, pinged too rarely to matter here.
class BulletTransport : public rr::Transport {
 public:
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest& request) override {
    if (request.url.find("/bullet-") == std::string::npos) fail("a stream path used another REST endpoint");
    return rr::HttpResponse{200, {}, R"({"code":"200000","data":{"token":"t","instanceServers":[
        {"endpoint":"wss://x/","pingInterval":60000}]}})"};
  }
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
                                            const std::string& text) {
  rr::TransportConfig config;
  config.market = market;
  rr::Credentials credentials = fuzzsupport::credentials();
  credentials.passphrase = rr::SecretString("pass");
  auto venue =
      std::make_unique<rr::kucoin::KuCoin>(std::make_unique<BulletTransport>(), config, std::move(credentials));
  // Each request is answered with the text and an acknowledgement, both also carrying the request's id.
  fuzzsupport::script(*venue, made, "id", {text, R"({"type":"ack"})"});
  return venue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "kucoin stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  rr::toolkit::StreamSymbols symbols;
  symbols.remember("XBTUSDTM", rr::Symbol::make("BTC", "USDT"));
  symbols.remember("BTC-USDT", rr::Symbol::make("BTC", "USDT"));
  // The seeded stop's id is linked, so a push of its placed order reads as the stop.
  rr::toolkit::TriggerLinks links;
  rr::Order stop;
  stop.id = "trigger:5ec244f6a8a75e0009958237";
  links.link("5ec244f6a8a75e0009958237", stop);
  auto parsed = rr::kucoin::parse_stream_message(text, symbols, &links);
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

    // A refused private connection was dropped; only held connections are drained.
    if (!subscribed.ok()) made.pop_back();
    for (auto& inbox : made) {
      inbox->replies.clear();
      fuzzsupport::push_text_and_lines(*inbox, text);
    }
    check_events(kucoin->poll_events());
    for (auto& inbox : made)
      if (!inbox->messages.empty()) fail("a poll left messages behind");
  }
  return 0;
}
