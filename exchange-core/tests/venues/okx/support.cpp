#include "venues/okx/support.hpp"

#include <utility>

namespace rr::fixtures {

Credentials okx_credentials(bool passphrase) {
  Credentials c = credentials("key", "secret");
  if (passphrase) c.passphrase = SecretString("phrase");
  return c;
}

std::string OkxHarness::target(std::size_t i) const {
  const std::string& whole = url(i);
  return whole.substr(whole.find('/', whole.find("://") + 3));
}

OkxHarness make_okx(OkxOptions options) {
  VenueSetup setup{.market = options.market,
                   .mode = options.mode,
                   .margin = options.margin,
                   .testnet = options.testnet,
                   .ws = options.ws,
                   .clock_ms = kOkxNow};
  if (options.credentials) setup.credentials = okx_credentials(options.passphrase);
  OkxHarness h{make_venue<okx::Okx>(std::move(setup))};
  if (options.ws) h->set_reply_wait(instant_wait(std::chrono::milliseconds(10000)));
  return h;
}

OrderRequest okx_order(OrderType type, Side side, std::string_view quantity, std::optional<std::string_view> price) {
  OrderRequest request;
  request.symbol = Symbol::make("BTC", "USDT");
  request.side = side;
  request.order_type = type;
  request.quantity = dec(quantity);
  if (price) request.price = dec(*price);
  return request;
}

std::string okx_ok(std::string_view data) { return R"({"code":"0","msg":"","data":)" + std::string(data) + "}"; }

void answer_logins(FakeWsHub& hub, const std::string& answer) {
  hub.responder = [answer](FakeWsState& connection, const std::string& sent) {
    if (sent.starts_with(R"({"op":"login")") && !answer.empty()) connection.push_text(answer);
  };
  for (auto& connection : hub.connections) connection->responder = hub.responder;
}

}  // namespace rr::fixtures
