#include "venues/binance/support.hpp"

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
  return make_binance({.market = market, .credentials = std::move(credentials), .ws = connector});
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
