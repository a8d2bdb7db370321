// Arbitrary bytes as every Coinbase REST reply body, with any status (the
// first two bytes pick it), and the same body as the private key's PEM text.
// Every operation must end in a record or an ExchangeError, never a crash or
// an escaped exception: a reply with another status than 2xx is the error
// map's verdict, a 2xx reply fails only as a decoding failure or the venue's
// refusal, and what is returned holds together.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "venues/coinbase/coinbase.hpp"

namespace {

using fuzzsupport::fail;

// Signing with the key reader's seed key, or, when given, with `pem`.
std::unique_ptr<rr::coinbase::Coinbase> adapter(const rr::HttpResponse& reply,
                                                std::optional<std::string_view> pem = std::nullopt) {
  rr::TransportConfig config;
  auto venue = std::make_unique<rr::coinbase::Coinbase>(std::make_unique<fuzzsupport::EchoTransport>(reply), config,
                                                        fuzzsupport::credentials_with_ec_key());
  venue->state().clock = [] { return int64_t{1700000000000}; };
  if (pem) venue->state().credentials->private_key = rr::SecretString(*pem);
  venue->set_client_ids([] { return std::string("cid"); });
  return venue;
}

void check_mapped(const rr::ExchangeError& error, const rr::HttpResponse& reply) {
  (void)error.to_string();
  switch (error.kind) {
    case rr::ErrorKind::RateLimited:
      if (error.retry_after != rr::read_retry_after(reply)) fail("rate limit without the reply's delay");
      break;
    case rr::ErrorKind::Exchange:
      if (error.code.empty()) fail("exchange error without a code");
      break;
    case rr::ErrorKind::InsufficientBalance:
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::NotFound:
    case rr::ErrorKind::InvalidSymbol: break;
    default: fail("the error map gave an unexpected kind");
  }
}

template <class T>
bool check(const T& outcome, const rr::HttpResponse& reply) {
  if (outcome.ok()) {
    if (!rr::toolkit::is_success_status(reply.status)) fail("a refused reply gave a value");
    return true;
  }
  const rr::ExchangeError& error = outcome.error();
  if (!rr::toolkit::is_success_status(reply.status)) {
    if (!(error == rr::coinbase::map_error(reply))) fail("a refused reply gave another error than the map's");
    return false;
  }
  (void)error.to_string();
  if (error.kind != rr::ErrorKind::Deserialization && error.kind != rr::ErrorKind::OrderRejected &&
      error.kind != rr::ErrorKind::NotFound)
    fail("a 2xx reply failed with an unexpected kind");
  return false;
}

void check_order(const rr::Order& order) {
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && !order.average_price->is_positive()) fail("non-positive average price kept");
  if (order.status == rr::OrderStatus::New && order.filled_quantity.is_positive()) fail("a filled order left new");
  (void)rr::debug(order);
}

rr::OrderRequest request(rr::OrderType type, rr::Side side) {
  rr::OrderRequest r;
  r.symbol = rr::Symbol::make("BTC", "USD");
  r.side = side;
  r.order_type = type;
  r.quantity = rr::Decimal::from_i64(1);
  if (type != rr::OrderType::Market) r.price = rr::Decimal::from_i64(2);
  if (rr::is_trigger(type)) r.stop_price = rr::Decimal::from_i64(3);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "coinbase";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};

  check_mapped(rr::coinbase::map_error(reply), reply);
  (void)rr::coinbase::split_symbol(body);

  // The body as the caller's key: read and used, or refused with the one text.
  {
    auto venue = adapter(reply, body);
    rr::Result<std::string> token = venue->build_jwt(std::nullopt);
    if (!token.ok() && token.error().to_string() != "invalid credentials: " + std::string(rr::coinbase::kKeyRefusal))
      fail("a bad key refused with another text");
  }

  auto venue = adapter(reply);
  const rr::Symbol symbol = rr::Symbol::make("BTC", "USD");
  check(venue->ticker(symbol), reply);
  auto candles = venue->klines(symbol, "1m", 10);
  if (check(candles, reply)) fuzzsupport::check_candles(*candles);
  check(venue->order_book(symbol, 10), reply);

  for (rr::OrderType type : {rr::OrderType::Market, rr::OrderType::Limit, rr::OrderType::StopLimit}) {
    auto placed = venue->place_order(request(type, rr::Side::Sell));
    if (check(placed, reply)) {
      if (placed->id.empty()) fail("an order without an id");
      check_order(*placed);
    }
  }
  check(venue->cancel_order(symbol, "1"), reply);
  auto queried = venue->query_order(symbol, "1");
  if (check(queried, reply)) check_order(*queried);
  for (const std::optional<rr::Symbol>& filter : {std::optional<rr::Symbol>(), std::optional<rr::Symbol>(symbol)}) {
    auto orders = venue->open_orders(filter);
    if (check(orders, reply))
      for (const rr::Order& order : *orders) check_order(order);
  }
  check(venue->balances(), reply);
  return 0;
}
