// Arbitrary bytes as every Gate REST reply body, with any status: the first
// two bytes pick the status, the rest is the body. Every operation must end in
// a record or an ExchangeError, never a crash or an escaped exception, and what
// it returns must hold together: a non-2xx reply is always an error of the
// label table, a 2xx reply never one of the venue's errors, every candle
// passes the candle check, every kept price is positive.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "venues/gate/gate.hpp"

namespace {

using fuzzsupport::check_candles;
using fuzzsupport::fail;

void check_error(const rr::ExchangeError& error, const rr::HttpResponse& reply) {
  (void)error.to_string();
  const bool success = rr::toolkit::is_success_status(reply.status);
  switch (error.kind) {
    case rr::ErrorKind::Deserialization:
      if (!success) fail("decoding failure on a non-2xx reply");
      break;
    case rr::ErrorKind::NotFound:
    case rr::ErrorKind::OrderRejected:
      break;  // an empty list or a per-order verdict of a 2xx reply, or the venue's label
    case rr::ErrorKind::RateLimited:
      if (error.retry_after != rr::read_retry_after(reply)) fail("rate limit without the reply's delay");
      [[fallthrough]];
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::InsufficientBalance:
    case rr::ErrorKind::InvalidSymbol:
    case rr::ErrorKind::Exchange:
      if (success) fail("venue error from a 2xx reply");
      break;
    default: fail("failure of an unexpected kind");
  }
}

void check_status(const rr::Status& outcome, const rr::HttpResponse& reply) {
  if (outcome.ok()) {
    if (!rr::toolkit::is_success_status(reply.status)) fail("a non-2xx reply gave success");
    return;
  }
  check_error(outcome.error(), reply);
}

template <class T>
bool check(const rr::Result<T>& outcome, const rr::HttpResponse& reply) {
  if (outcome.ok()) {
    if (!rr::toolkit::is_success_status(reply.status)) fail("a non-2xx reply gave a value");
    return true;
  }
  check_error(outcome.error(), reply);
  return false;
}

void check_order(const rr::Order& order) {
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && !order.average_price->is_positive()) fail("non-positive average price kept");
  if (order.quantity.is_negative()) fail("negative quantity");
  (void)rr::debug(order);
}

void check_price_order(const rr::gate::PriceOrder& read) {
  check_order(read.order);
  if (!read.order.id.starts_with("trigger:")) fail("price-triggered row without the trigger id");
  if (read.placed_id && read.placed_id->empty()) fail("an empty id of the placed order");
}

// The conversions straight from a parsed value, as lists and batch legs use them.
void convert_values(const rr::json::Value& value) {
  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  if (auto raw = rr::json::read<rr::gate::RawOrder>(value); raw.ok()) {
    if (auto order = rr::gate::order_from_raw(symbol, *raw); order.ok()) check_order(*order);
  }
  if (auto raw = rr::json::read<rr::gate::RawFuturesOrder>(value); raw.ok()) {
    if (auto order = rr::gate::futures_order_from_raw(symbol, *raw); order.ok()) check_order(*order);
  }
  if (auto raw = rr::json::read<rr::gate::RawSpotPriceOrder>(value); raw.ok()) {
    if (auto read = rr::gate::price_order_from_raw(symbol, *raw); read.ok()) check_price_order(*read);
  }
  if (auto raw = rr::json::read<rr::gate::RawFuturesPriceOrder>(value); raw.ok()) {
    if (auto read = rr::gate::price_order_from_raw(symbol, *raw); read.ok()) check_price_order(*read);
  }
  if (auto raw = rr::json::read<rr::gate::RawFuturesPosition>(value); raw.ok()) {
    if (auto position = rr::gate::position_from_raw(*raw); position.ok() && position->quantity.is_negative())
      fail("negative position quantity");
  }
  if (auto rows = rr::json::read<std::vector<std::vector<std::string>>>(value); rows.ok()) {
    for (const auto& row : *rows)
      if (auto candle = rr::gate::candle_from_raw(row); candle.ok()) check_candles({*candle});
  }
}

rr::OrderRequest request(rr::OrderType type, rr::Side side) {
  rr::OrderRequest r;
  r.symbol = rr::Symbol::make("BTC", "USDT");
  r.side = side;
  r.order_type = type;
  r.quantity = rr::Decimal::from_i64(2);
  if (rr::is_priced(type)) r.price = rr::Decimal::from_i64(3);
  if (rr::is_trigger(type)) r.stop_price = rr::Decimal::from_i64(4);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "gate";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};

  const rr::Result<rr::json::Value> judged = rr::gate::judge(reply);
  if (judged.ok() != (rr::toolkit::is_success_status(status) && rr::json::parse(body).ok()))
    fail("map_error disagrees with the status");
  if (!judged.ok()) check_error(judged.error(), reply);
  if (auto parsed = rr::json::parse(body); parsed.ok()) {
    convert_values(*parsed);
    if (const rr::json::Array* rows = parsed->as_array())
      for (const rr::json::Value& row : *rows) convert_values(row);
  }
  for (std::string_view text : {std::string_view(body), std::string_view(body).substr(0, 12)}) {
    (void)rr::gate::split_symbol(text);
    (void)rr::gate::split_stream_symbol(text);
    // A size is either absent, refused, or exactly what parse_decimal reads,
    // as is the in-place form of parse_decimal.
    std::optional<rr::Decimal> size;
    if (rr::gate::optional_decimal(text, size).ok() && size.has_value()) {
      auto plain = rr::parse_decimal(text);
      if (!plain.ok() || !(*plain == *size)) fail("a size read otherwise than parse_decimal reads it");
      rr::Decimal in_place;
      if (!rr::parse_decimal(text, in_place).ok() || !(in_place == *size))
        fail("parse_decimal in place reads a size otherwise");
    }
  }

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    auto gate = fuzzsupport::echo_adapter<rr::gate::Gate>(reply, market, rr::PositionMode::OneWay);
    check(gate->public_get("/api/v4/spot/time", ""), reply);
    check(gate->signed_request(rr::HttpMethod::Post, "/api/v4/spot/orders", "", "{}"), reply);
    check(gate->ticker(symbol), reply);
    auto candles = gate->klines(symbol, "1m", 10);
    if (check(candles, reply)) check_candles(*candles);
    check(gate->order_book(symbol, 10), reply);
    check_status(gate->set_leverage(symbol, 5), reply);

    for (rr::OrderType type : {rr::OrderType::Limit, rr::OrderType::Market, rr::OrderType::StopLimit}) {
      auto placed = gate->place_order(request(type, rr::Side::Sell));
      if (check(placed, reply)) check_order(*placed);
    }
    // A fraction of a contract asks the contract whether it takes one first.
    rr::OrderRequest fraction = request(rr::OrderType::Limit, rr::Side::Buy);
    fraction.quantity = *rr::Decimal::from_parts(15, 1, false);
    auto fractional = gate->place_order(fraction);
    if (fractional.ok())
      check_order(*fractional);
    else if (fractional.error().kind != rr::ErrorKind::InvalidOrder)
      check_error(fractional.error(), reply);
    for (std::string_view id : {"1", "trigger:1"}) {
      check_status(gate->cancel_order(symbol, id), reply);
      auto queried = gate->query_order(symbol, id);
      if (check(queried, reply)) check_order(*queried);
    }
    auto open = gate->open_orders(symbol);
    if (check(open, reply))
      for (const rr::Order& order : *open) check_order(order);
    check(gate->balances(), reply);

    auto positions = gate->positions(std::nullopt);
    if (check(positions, reply))
      for (const rr::Position& p : *positions)
        if (p.quantity.is_zero()) fail("flat position listed");
    check_status(gate->set_margin_mode(symbol, rr::MarginMode::Isolated), reply);
    auto closed = gate->close_position(symbol);
    if (closed.ok()) {
      check_order(*closed);
    } else if (closed.error().code != "unsupported") {
      check_error(closed.error(), reply);
    }

    if (market != rr::MarketKind::Spot) continue;
    auto amended = gate->amend_order(symbol, "1", rr::Decimal::from_i64(3), std::nullopt);
    if (check(amended, reply)) check_order(*amended);
    const std::vector<rr::OrderRequest> legs{request(rr::OrderType::Limit, rr::Side::Buy),
                                             request(rr::OrderType::Limit, rr::Side::Sell)};
    auto batch = gate->place_batch(legs);
    if (check(batch, reply)) {
      if (batch->size() != legs.size()) fail("not one batch result per leg");
      for (const auto& leg : *batch) {
        if (leg.ok())
          check_order(*leg);
        else if (leg.error().kind != rr::ErrorKind::OrderRejected &&
                 leg.error().kind != rr::ErrorKind::Deserialization && leg.error().code != "no_answer")
          fail("batch leg failed otherwise");
      }
    }
    check_status(gate->cancel_batch(symbol, {"1", "trigger:2"}), reply);
  }
  return 0;
}
