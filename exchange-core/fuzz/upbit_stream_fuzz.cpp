// Arbitrary text as a message on Upbit's public stream. Every outcome must be
// events of the kinds the stream carries or a decoding failure, never a crash
// or an escaped exception; a stream that stays open reports no recovery.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/upbit/upbit.hpp"

namespace {

using fuzzsupport::fail;
using fuzzsupport::Inbox;

using fuzzsupport::NoTransport;

void check_events(const std::vector<rr::Event>& events) {
  fuzzsupport::check_events(events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookSnapshot});
  for (const rr::Event& event : events) {
    if (const auto* book = std::get_if<rr::OrderBookSnapshot>(&event)) {
      if (book->bids.size() != book->asks.size()) fail("book sides of unequal length");
      if (book->last_update_id != 0) fail("a book with an update id");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "upbit stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  auto parsed = rr::upbit::parse_stream_message(text);
  if (parsed.ok()) {
    if (parsed->has_value()) check_events({**parsed});
  } else if (parsed.error().kind != rr::ErrorKind::Deserialization) {
    fail("a stream message failed with a kind other than Deserialization");
  }

  std::vector<std::shared_ptr<Inbox>> made;
  rr::upbit::Upbit venue(std::make_unique<NoTransport>(), rr::TransportConfig{}, fuzzsupport::credentials());
  auto clock = std::make_shared<int64_t>(1700000000000);
  venue.state().clock = [clock] { return *clock += 30000; };
  venue.state().install_connector(std::make_unique<fuzzsupport::Connector>(&made, "ticket"));
  const rr::Symbol symbol = rr::Symbol::make("BTC", "KRW");
  if (!venue.subscribe_trades(symbol).ok() || !venue.subscribe_book(symbol).ok() ||
      !venue.subscribe_ticker(symbol).ok())
    fail("subscribe failed");
  if (made.size() != 1) fail("more than one connection");
  fuzzsupport::push_text_and_lines(*made[0], text);
  check_events(venue.poll_events());
  if (!made[0]->messages.empty()) fail("a poll left messages behind");
  check_events(venue.poll_events());
  if (made.size() != 1) fail("the connection was replaced");
  return 0;
}
