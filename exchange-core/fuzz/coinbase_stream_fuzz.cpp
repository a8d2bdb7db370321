// Arbitrary text as a message of the Coinbase market-data stream: parsed on
// its own, and polled on a subscribed adapter with each of its lines. Every
// outcome must be events a market message can carry or a decoding failure,
// never a crash or an escaped exception; an open stream reports no recovery.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream_fuzz_support.hpp"
#include "venues/coinbase/coinbase.hpp"

namespace {

using fuzzsupport::fail;
using fuzzsupport::Inbox;

using fuzzsupport::NoTransport;

void check_events(const std::vector<rr::Event>& events) {
  fuzzsupport::check_events(
      events, {rr::EventKind::Trade, rr::EventKind::Ticker, rr::EventKind::BookSnapshot, rr::EventKind::BookDelta});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "coinbase stream";
  const std::string text(reinterpret_cast<const char*>(data), size);

  auto parsed = rr::coinbase::parse_stream_message(text);
  if (parsed.ok()) {
    check_events(*parsed);
  } else if (parsed.error().kind != rr::ErrorKind::Deserialization) {
    fail("a stream message failed with a kind other than Deserialization");
  }

  // Read twice against the trades delivered: the second reading delivers no
  // more than the first, and it reads or fails alike.
  rr::toolkit::RecentIds delivered;
  auto once = rr::coinbase::parse_stream_message(text, &delivered);
  auto twice = rr::coinbase::parse_stream_message(text, &delivered);
  if (once.ok() != parsed.ok() || twice.ok() != parsed.ok()) fail("the window of delivered trades changed a verdict");
  if (once.ok() && (once->size() > parsed->size() || twice->size() > once->size())) fail("a trade delivered twice");

  // Product ids kept from message to message give what the plain read gives,
  // the text read twice through one keeper.
  rr::toolkit::SplitSymbols kept;
  for (int round = 0; round < 2; ++round) {
    auto with_kept = rr::coinbase::parse_stream_message(text, nullptr, &kept);
    if (with_kept.ok() != parsed.ok() ||
        (parsed.ok() ? !(*with_kept == *parsed) : with_kept.error().message != parsed.error().message))
      fail("kept product ids read otherwise");
  }
  if (kept.size() > rr::toolkit::SplitSymbols::kMaxKept) fail("kept product ids grew past their bound");

  std::vector<std::shared_ptr<Inbox>> made;
  auto venue = std::make_unique<rr::coinbase::Coinbase>(std::make_unique<NoTransport>(), rr::TransportConfig{},
                                                        fuzzsupport::credentials_with_ec_key());
  venue->state().clock = [] { return int64_t{1700000000000}; };
  venue->state().install_connector(std::make_unique<fuzzsupport::Connector>(&made, "id"));
  if (!venue->subscribe_book(rr::Symbol::make("BTC", "USD")).ok()) fail("subscribe failed");
  if (made.size() != 1) fail("the stream was not opened");
  fuzzsupport::push_text_and_lines(*made[0], text);
  check_events(venue->poll_events());
  if (!made[0]->messages.empty()) fail("a poll left messages behind");
  if (made.size() != 1) fail("an open stream was reopened");
  return 0;
}
