#include "venues/coinbase/support.hpp"

#include <memory>
#include <utility>

namespace rr::fixtures {

CoinbaseHarness make_coinbase(CoinbaseOptions options) {
  VenueSetup setup{.market = options.market, .ws = options.connector};
  if (options.credentials) {
    setup.credentials = credentials(kCoinbaseKey, "");
    if (options.pem) setup.credentials->private_key = SecretString(*options.pem);
  }
  CoinbaseHarness h = make_venue<coinbase::Coinbase>(std::move(setup));
  auto next = std::make_shared<int>(0);
  h->set_client_ids([next] { return "cid-" + std::to_string(++*next); });
  return h;
}

namespace {

std::string base64url_decode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  while (standard.size() % 4 != 0) standard += '=';
  return base64_decode(standard).value_or("<not base64url>");
}

}  // namespace

Token decode_token(std::string_view token) {
  const size_t first = token.find('.');
  const size_t last = token.rfind('.');
  if (first == std::string_view::npos || first == last) return Token{"<no token>", "", "", ""};
  return Token{base64url_decode(token.substr(0, first)), base64url_decode(token.substr(first + 1, last - first - 1)),
               std::string(token.substr(0, last)), base64url_decode(token.substr(last + 1))};
}

Token bearer_token(const HttpRequest& request) {
  const std::string value = header_value(request.headers, "Authorization").value_or("");
  return decode_token(value.starts_with("Bearer ") ? std::string_view(value).substr(7) : std::string_view());
}

bool verifies_under(const Token& token, const std::string& pem) {
  Result<EcP256Key> key = EcP256Key::from_pem(pem);
  return key.ok() && verifies(key->public_point(), token.signing_input, token.signature);
}

OrderRequest coinbase_order(OrderType type, Side side, std::string_view qty, std::optional<std::string_view> price,
                            std::optional<std::string_view> stop) {
  OrderRequest request;
  request.symbol = Symbol::make("BTC", "USD");
  request.side = side;
  request.order_type = type;
  request.quantity = dec(qty);
  if (price) request.price = dec(*price);
  if (stop) request.stop_price = dec(*stop);
  return request;
}

std::string coinbase_refusal(std::string_view feature, std::string_view reason) {
  return order_path_refusal("Coinbase", feature, reason);
}

}  // namespace rr::fixtures
