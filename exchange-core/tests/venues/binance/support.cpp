#include "venues/binance/support.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <utility>

namespace rr::fixtures {

std::string signed_query(const std::string& url) {
  const size_t start = url.find('?') + 1;
  const size_t end = url.find("recvWindow=");
  return url.substr(start, end == start ? 0 : end - start - 1);
}

BinanceHarness make_signed_binance(MarketKind market, PositionMode mode, bool with_credentials) {
  VenueSetup setup{.market = market, .mode = mode};
  if (with_credentials) setup.credentials = credentials("key", "secret");
  return make_binance(std::move(setup));
}

Credentials binance_stream_credentials() { return credentials("key-1", "secret"); }

BinanceHarness make_streaming_binance(MarketKind market, std::optional<Credentials> credentials, bool connector) {
  BinanceHarness h = make_binance({.market = market, .credentials = std::move(credentials), .ws = connector});
  h->set_reply_wait(instant_wait());
  return h;
}

void answer_account_subscriptions(BinanceHarness& h, std::string reply) {
  h.hub->responder = [reply = std::move(reply)](FakeWsState& connection, const std::string& sent) {
    Result<json::Value> request = json::parse(sent);
    if (!request.ok()) return;
    const json::Value* method = request->get("method");
    if (method == nullptr || *method != json::Value("userDataStream.subscribe.signature")) return;
    std::string text = reply;
    if (auto at = text.find("ID"); at != std::string::npos) text.replace(at, 2, json::write(*request->get("id")));
    connection.push_text(std::move(text));
  };
}

std::string account_event(std::string_view event, int64_t subscription_id) {
  return R"({"subscriptionId":)" + std::to_string(subscription_id) + R"(,"event":)" + std::string(event) + "}";
}

std::string hmac_sha256_oracle(std::string_view secret, std::string_view payload) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(payload.data()),
       payload.size(), tag, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[tag[i] >> 4];
    out += kHex[tag[i] & 15];
  }
  return out;
}

OrderRequest binance_order(OrderType type, std::optional<std::string> price, std::optional<std::string> stop) {
  OrderRequest r;
  r.symbol = Symbol::make("BTC", "USDT");
  r.side = Side::Buy;
  r.order_type = type;
  r.quantity = dec("0.010");
  if (price) r.price = dec(*price);
  if (stop) r.stop_price = dec(*stop);
  return r;
}

}  // namespace rr::fixtures
