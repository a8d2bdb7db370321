// Arbitrary bytes as every Upbit REST reply body, with any status: the first
// two bytes pick the status, the rest is the body. Every operation must end in
// a record or an ExchangeError, never a crash or an escaped exception, and what
// it returns must hold together: a reply outside 2xx fails every operation
// with the error the error table gives it, a 2xx reply only with a decoding
// failure or "not found", and every record read keeps the record rules.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "venues/upbit/upbit.hpp"

namespace {

using fuzzsupport::check_candles;
using fuzzsupport::fail;

struct Expectation {
  bool success;                            // a 2xx reply
  std::optional<rr::ExchangeError> error;  // the table's verdict otherwise
};

void check_error(const rr::ExchangeError& error, const Expectation& expected) {
  (void)error.to_string();
  if (!expected.success) {
    if (!(error == *expected.error)) fail("a refused reply gave another error than the table's");
    return;
  }
  if (error.kind != rr::ErrorKind::Deserialization && error.kind != rr::ErrorKind::NotFound)
    fail("a 2xx reply failed with a kind other than Deserialization or NotFound");
}

template <class T>
bool check(const rr::Result<T>& outcome, const Expectation& expected) {
  if (outcome.ok()) {
    if (!expected.success) fail("a refused reply gave a value");
    return true;
  }
  check_error(outcome.error(), expected);
  return false;
}

void check_order(const rr::Order& order) {
  if (order.id.empty()) fail("an order without an id");
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && !order.average_price->is_positive()) fail("non-positive average price kept");
  if (order.status == rr::OrderStatus::PartiallyFilled && !order.filled_quantity.is_positive())
    fail("partially filled with nothing filled");
  if (order.client_order_id && order.client_order_id->empty()) fail("an empty client order id kept");
  (void)rr::debug(order);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "upbit";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};
  const bool success = rr::toolkit::is_success_status(status);
  const Expectation expected{success, success ? std::nullopt : std::optional(rr::upbit::map_error(reply))};

  for (std::string_view text : {std::string_view(body), std::string_view(body).substr(0, 12)}) {
    const rr::Symbol split = rr::upbit::split_symbol(text);
    if (split.quote.empty() ? split.base.size() != text.size()
                            : split.base.size() + split.quote.size() + 1 != text.size())
      fail("a market code split lost characters");
    (void)rr::toolkit::utc_time_ms(text);
  }

  auto venue = fuzzsupport::echo_adapter<rr::upbit::Upbit>(reply, rr::MarketKind::Spot, rr::PositionMode::OneWay);
  venue->set_uuid_source([] { return std::string("nonce"); });
  const rr::Symbol symbol = rr::Symbol::make("BTC", "KRW");

  auto ticker = venue->ticker(symbol);
  if (check(ticker, expected) && !(ticker->bid == ticker->last && ticker->ask == ticker->last))
    fail("ticker sides differ from the last price");
  auto candles = venue->klines(symbol, "1m", 10);
  if (check(candles, expected)) check_candles(*candles);
  auto book = venue->order_book(symbol, 3);
  if (check(book, expected) && (book->bids.size() > 3 || book->asks.size() != book->bids.size()))
    fail("a book deeper than asked or with unpaired sides");

  rr::OrderRequest request;
  request.symbol = symbol;
  request.side = rr::Side::Sell;
  request.order_type = rr::OrderType::Limit;
  request.quantity = rr::Decimal::from_i64(1);
  request.price = rr::Decimal::from_i64(2);
  auto placed = venue->place_order(request);
  if (check(placed, expected)) check_order(*placed);
  const rr::Status cancelled = venue->cancel_order(symbol, "u");
  if (cancelled.ok() ? !success : false) fail("a refused cancel succeeded");
  if (!cancelled.ok()) check_error(cancelled.error(), expected);
  auto queried = venue->query_order(symbol, "u");
  if (check(queried, expected)) check_order(*queried);
  for (const std::optional<rr::Symbol>& filter : {std::optional<rr::Symbol>(), std::optional<rr::Symbol>(symbol)}) {
    auto orders = venue->open_orders(filter);
    if (check(orders, expected))
      for (const rr::Order& order : *orders) {
        check_order(order);
        if (filter && !(order.symbol == *filter)) fail("an open order of another symbol");
      }
  }
  auto balances = venue->balances();
  if (check(balances, expected))
    for (const rr::Balance& b : *balances) (void)rr::debug(b);
  return 0;
}
