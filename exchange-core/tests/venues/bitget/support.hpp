#pragma once
// Bitget tests: the generic venue harness with Bitget's usual setup (key,
// secret and passphrase, the scripted connector), the reply envelope and the
// venue's answer to logins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/venue_harness.hpp"
#include "venues/bitget/bitget.hpp"

namespace rr::fixtures {

// The harness, with readers for the last request sent.
struct BitgetHarness : VenueHarness<bitget::Bitget> {
  using VenueHarness::body;
  using VenueHarness::url;
  const std::string& url() const { return script->last().url; }
  std::string body() const { return script->last().body.value_or("<no body>"); }
};

struct BitgetOptions {
  MarketKind market = MarketKind::Spot;
  PositionMode mode = PositionMode::OneWay;
  bool credentials = true;  // key "k", secret "secret"
  std::optional<std::string> passphrase = "pass";
  bool testnet = false;
  int64_t clock_ms = kNow;
};

BitgetHarness make_bitget(BitgetOptions options = {});

// A success envelope around `data`.
std::string bitget_ok(std::string_view data);

inline constexpr const char* kBitgetLoginOk = R"({"event":"login","code":0,"msg":""})";

// From now on every login is answered with `answer`, and every private
// subscription with `subscription` (by default, both channels accepted; an
// empty text answers nothing); the waits for them cost no real time.
void answer_logins(BitgetHarness& h, std::string answer = kBitgetLoginOk, std::string subscription = "acks");

}  // namespace rr::fixtures
