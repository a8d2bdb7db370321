#include "venues/bitget/support.hpp"

#include <utility>

namespace rr::fixtures {

BitgetHarness make_bitget(BitgetOptions options) {
  VenueSetup setup{.market = options.market,
                   .mode = options.mode,
                   .testnet = options.testnet,
                   .ws = true,
                   .clock_ms = options.clock_ms};
  if (options.credentials) {
    setup.credentials = credentials("k", "secret");
    if (options.passphrase) setup.credentials->passphrase = SecretString(*options.passphrase);
  }
  return BitgetHarness{make_venue<bitget::Bitget>(std::move(setup))};
}

std::string bitget_ok(std::string_view data) {
  return R"({"code":"00000","msg":"success","requestTime":1700000000001,"data":)" + std::string(data) + "}";
}

void answer_logins(BitgetHarness& h, std::string answer, std::string subscription) {
  h.hub->responder = [answer = std::move(answer), subscription = std::move(subscription)](FakeWsState& connection,
                                                                                          const std::string& sent) {
    if (!answer.empty() && sent.starts_with(R"({"op":"login")")) connection.push_text(answer);
    if (sent.find(R"("channel":"orders")") == std::string::npos) return;
    if (subscription != "acks") {
      if (!subscription.empty()) connection.push_text(subscription);
      return;
    }
    connection.push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"orders","instId":"default"}})");
    connection.push_text(R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"account","coin":"default"}})");
    connection.push_text(
        R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"orders-algo","instId":"default"}})");
  };
  for (auto& connection : h.hub->connections) connection->responder = h.hub->responder;
  h->set_reply_wait(instant_wait());
}

}  // namespace rr::fixtures
