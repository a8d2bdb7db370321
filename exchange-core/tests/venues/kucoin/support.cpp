#include "venues/kucoin/support.hpp"

namespace rr::fixtures {

KuCoinHarness make_kucoin(KuCoinOptions o) {
  std::optional<Credentials> keys;
  if (o.credentials) {
    keys = credentials("key", "secret");
    if (o.passphrase) keys->passphrase = SecretString("pass");
  }
  KuCoinHarness h{make_venue<kucoin::KuCoin>(
                      {.market = o.market, .mode = o.position_mode, .credentials = std::move(keys), .ws = o.connector}),
                  std::make_shared<int64_t>(kNow)};
  h->state().margin_mode = o.margin_mode;
  h->state().clock = [now = h.now] { return *now; };
  h->set_reply_wait(instant_wait(std::chrono::milliseconds(10000)));
  if (h.hub && o.acks) h.hub->responder = ack_private_subscriptions;
  return h;
}

void ack_private_subscriptions(FakeWsState& connection, const std::string& sent) {
  auto request = json::parse(sent);
  if (!request.ok() || request->get("privateChannel") == nullptr) return;
  const json::Value* id = request->get("id");
  connection.push_text(R"({"id":)" + json::write(id != nullptr ? *id : json::Value()) + R"(,"type":"ack"})");
}

std::string kucoin_ok(std::string_view data) { return R"({"code":"200000","data":)" + std::string(data) + "}"; }

std::string kucoin_bullet(std::string_view endpoint, std::string_view token, int64_t ping_interval) {
  return kucoin_ok(R"({"token":")" + std::string(token) + R"(","instanceServers":[{"endpoint":")" +
                   std::string(endpoint) + R"(","encrypt":true,"protocol":"websocket","pingInterval":)" +
                   std::to_string(ping_interval) + R"(,"pingTimeout":10000}]})");
}

std::string kucoin_routing_refusal(std::string_view market) {
  return "exchange error (code unsupported): KuCoin: " + std::string(market) +
         " is not routed by this client; the request would reach" + kBlanks18 +
         "a different market than the one asked for";
}

OrderRequest kucoin_order(const Symbol& symbol, OrderType type, Side side, std::string_view quantity,
                          std::optional<std::string_view> price, std::optional<std::string_view> stop) {
  OrderRequest r;
  r.symbol = symbol;
  r.order_type = type;
  r.side = side;
  r.quantity = dec(quantity);
  if (price) r.price = dec(*price);
  if (stop) r.stop_price = dec(*stop);
  return r;
}

}  // namespace rr::fixtures
