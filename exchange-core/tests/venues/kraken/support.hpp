#pragma once
// Kraken tests: the generic venue harness with a clock the test moves by hand,
// a WebSocket wait that costs no time, Kraken's base64 secret, the spot reply
// envelope and a peer that answers logins and orders as the venue does.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/venue_harness.hpp"
#include "venues/kraken/kraken.hpp"

namespace rr::fixtures {

// The secret of Kraken's published signing example.
inline constexpr std::string_view kKrakenSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
inline constexpr int64_t kKrakenNow = 1616492376594;

struct KrakenOptions {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  bool credentials = true;
  std::string key = "key";
  std::string secret = std::string(kKrakenSecret);
  bool testnet = false;
};

struct KrakenHarness : VenueHarness<kraken::Kraken> {
  std::shared_ptr<int64_t> now;  // the adapter's clock reads it
};

// The scripted connector is attached; the clock starts at kKrakenNow.
KrakenHarness make_kraken(const KrakenOptions& options = {});
KrakenHarness make_kraken_futures(KrakenOptions options = {});

// A spot reply envelope around `result`.
std::string kraken_ok(std::string_view result);
// A spot reply to GetWebSocketsToken.
std::string kraken_token_reply(std::string_view token, std::string_view expires = "900");

// Answers the way the venue does: private subscriptions are acknowledged,
// the futures challenge is handed out, WebSocket orders are accepted with
// the id "OWS-1". Anything else sent gets no answer.
void answer_like_kraken(FakeWsState& connection, const std::string& sent);
// A responder answering each request, in turn, with {"req_id":..,MEMBERS}
// (the request's own req_id), MEMBERS being the next of `answers`; the
// last one answers every request after it.
FakeWsState::Responder answer_requests_with(std::vector<std::string> answers);

// Answers subscriptions as the venue does: the acknowledgement, then the
// snapshot given for the channel subscribed (none for a channel without
// one); unsubscriptions are acknowledged.
FakeWsState::Responder answer_subscriptions_with(std::map<std::string, std::string> snapshots);

inline Symbol sym(std::string_view base, std::string_view quote) { return Symbol::make(base, quote); }

}  // namespace rr::fixtures
