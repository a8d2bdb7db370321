// Arbitrary bytes as every Binance REST reply body, with any status: the first
// two bytes pick the status, the rest is the body. Every operation must end in
// a record or an ExchangeError, never a crash or an escaped exception, and what
// it returns must hold together (2xx bodies fail only as decoding errors, every
// candle passes the candle check, mapped errors have a known kind).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "venues/binance/binance.hpp"

namespace {

using fuzzsupport::check_candles;
using fuzzsupport::fail;

std::unique_ptr<rr::binance::Binance> adapter(const rr::HttpResponse& reply, rr::MarketKind market,
                                              rr::PositionMode mode) {
  return fuzzsupport::echo_adapter<rr::binance::Binance>(reply, market, mode);
}

bool mapped_kind(rr::ErrorKind kind) {
  switch (kind) {
    case rr::ErrorKind::InsufficientBalance:
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::InvalidSymbol:
    case rr::ErrorKind::RateLimited:
    case rr::ErrorKind::Exchange: return true;
    default: return false;
  }
}

// The failure a reply of this status may produce through the adapter.
template <class T>
void check(const rr::Result<T>& outcome, uint16_t status) {
  if (outcome.ok()) {
    if (!rr::toolkit::is_success_status(status)) fail("a non-2xx reply gave a value");
    return;
  }
  const rr::ErrorKind kind = outcome.error().kind;
  if (rr::toolkit::is_success_status(status) ? kind != rr::ErrorKind::Deserialization : !mapped_kind(kind))
    fail("failure of an unexpected kind");
  (void)outcome.error().to_string();
}

// Operations that judge what a 2xx reply says about each order (or refuse a
// request before sending it) may fail in any way, but a refused reply never
// gives a value.
template <class Outcome>
void check_judged(const Outcome& outcome, uint16_t status) {
  if (outcome.ok()) {
    if (!rr::toolkit::is_success_status(status)) fail("a non-2xx reply gave a value");
    return;
  }
  (void)outcome.error().to_string();
}

void check_order(const rr::Order& order) {
  if (order.id.empty()) fail("order without id");
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && order.filled_quantity.is_zero() && !order.average_price->is_positive())
    fail("average price from nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "binance";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};

  // The error mapper never fails and keeps the body when it cannot read it.
  const rr::ExchangeError mapped = rr::binance::map_error(reply);
  if (!mapped_kind(mapped.kind)) fail("map_error gave an unexpected kind");
  (void)mapped.to_string();

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    auto venue = adapter(reply, market, rr::PositionMode::Hedge);

    auto order = rr::binance::parse_order_reply(body, symbol, venue->state().market);
    if (order.ok()) check_order(*order);
    auto parsed = rr::json::parse(body);
    if (parsed.ok()) {
      auto leg = rr::binance::parse_batch_leg(*parsed, venue->state().market);
      if (leg.ok()) check_order(*leg);
      if (const auto* values = parsed->as_array()) {
        auto orders = rr::binance::orders_from_values(*values, symbol, venue->state().market);
        if (orders.ok() && orders->size() != values->size()) fail("orders lost");
        for (const auto& value : *values) (void)rr::binance::parse_batch_leg(value, venue->state().market);
      }
    }

    check(venue->ticker(symbol), status);
    auto candles = venue->klines(symbol, "1m", 10);
    check(candles, status);
    if (candles.ok()) check_candles(*candles);
    check(venue->order_book(symbol, 10), status);

    rr::OrderRequest request;
    request.symbol = symbol;
    request.order_type = rr::OrderType::Limit;
    request.quantity = rr::Decimal::from_i64(1);
    request.price = rr::Decimal::from_i64(2);
    auto placed = venue->place_order(request);
    check(placed, status);
    if (placed.ok()) check_order(*placed);
    const rr::Status cancelled = venue->cancel_order(symbol, "1");
    if (cancelled.ok() != rr::toolkit::is_success_status(status)) fail("cancel judged wrongly");
    check(venue->query_order(symbol, "1"), status);
    // Futures conditional orders: the Algo Service, and the order a triggered one placed.
    auto trigger = venue->query_order(symbol, "trigger:1");
    check(trigger, status);
    if (trigger.ok()) check_order(*trigger);
    (void)venue->cancel_order(symbol, "trigger:1");
    request.order_type = rr::OrderType::StopLimit;
    request.stop_price = rr::Decimal::from_i64(3);
    auto stop = venue->place_order(request);
    check(stop, status);
    if (stop.ok()) check_order(*stop);
    request.order_type = rr::OrderType::Limit;
    request.stop_price.reset();
    check(venue->open_orders(std::nullopt), status);
    check(venue->open_orders(symbol), status);
    check(venue->balances(), status);

    for (const std::optional<rr::Decimal>& quantity :
         {std::optional<rr::Decimal>(), std::optional(rr::Decimal::from_i64(3))}) {
      auto amended = venue->amend_order(symbol, "1", rr::Decimal::from_i64(3), quantity);
      check_judged(amended, status);
      if (amended.ok()) check_order(*amended);
    }
    rr::OrderRequest sell = request;
    sell.side = rr::Side::Sell;
    const std::vector<rr::OrderRequest> legs{request, sell};
    auto batch = venue->place_batch(legs);
    if (batch.ok()) {
      if (batch->size() != legs.size()) fail("not one batch entry per leg");
      for (const auto& leg : *batch) {
        if (!leg.ok()) continue;
        if (!rr::toolkit::is_success_status(status)) fail("a non-2xx reply placed a leg");
        check_order(*leg);
      }
    }
    check_judged(venue->cancel_batch(symbol, {"1", "2"}), status);
    (void)venue->cancel_batch(symbol, {"1", "trigger:2"});

    rr::OcoRequest oco;
    oco.symbol = symbol;
    oco.side = rr::Side::Sell;
    oco.quantity = rr::Decimal::from_i64(1);
    oco.price = rr::Decimal::from_i64(3);
    oco.stop_price = rr::Decimal::from_i64(2);
    oco.stop_limit_price = rr::Decimal::from_i64(2);
    auto listed = venue->place_oco(oco);
    check_judged(listed, status);
    if (listed.ok())
      for (const rr::Order& leg : *listed) check_order(leg);

    auto positions = venue->positions(std::nullopt);
    check_judged(positions, status);
    if (positions.ok())
      for (const rr::Position& position : *positions)
        if (position.quantity.is_zero()) fail("flat position listed");
    check_judged(venue->positions(symbol), status);
    auto closed = venue->close_position(symbol);
    check_judged(closed, status);
    if (closed.ok()) check_order(*closed);
  }
  return 0;
}
