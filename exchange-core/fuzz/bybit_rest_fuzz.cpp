// Arbitrary bytes as every Bybit REST reply body, with any status: the first
// two bytes pick the status, the rest is the body. Every operation must end in
// a record or an ExchangeError, never a crash or an escaped exception, and what
// it returns must hold together (decoding failures only where the envelope
// itself was accepted or the status was 2xx, status errors only for bodies
// that are no envelope, every candle passes the candle check, ...).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "venues/bybit/bybit.hpp"

namespace {

using fuzzsupport::check;
using fuzzsupport::check_candles;
using fuzzsupport::check_error;
using fuzzsupport::check_order;
using fuzzsupport::fail;
using fuzzsupport::limit_order;
using fuzzsupport::Verdict;

std::unique_ptr<rr::bybit::Bybit> adapter(const rr::HttpResponse& reply, rr::MarketKind market, rr::PositionMode mode) {
  return fuzzsupport::echo_adapter<rr::bybit::Bybit>(reply, market, mode);
}

// The record conversions straight from a parsed value.
void convert_values(const rr::json::Value& value) {
  if (auto orders = rr::json::read<rr::bybit::OrderList>(value); orders.ok()) {
    for (const auto& row : orders->list) {
      auto order = rr::bybit::order_from_raw(rr::bybit::split_symbol(row.symbol), row);
      if (order.ok()) check_order(*order);
    }
  }
  if (auto positions = rr::json::read<rr::bybit::PositionList>(value); positions.ok()) {
    for (const auto& row : positions->list) {
      auto position = rr::bybit::position_from_raw(row);
      if (position.ok() && position->has_value() && (*position)->quantity.is_zero()) fail("flat position kept");
    }
  }
  if (auto wallet = rr::json::read<rr::bybit::WalletBalance>(value); wallet.ok()) {
    for (const auto& account : wallet->list) {
      auto balances = rr::bybit::balances_from_rows(account.coin);
      if (balances.ok() && balances->size() != account.coin.size()) fail("balance rows lost");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "bybit";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};
  Verdict verdict{
      rr::json::read<rr::bybit::Envelope>(body).ok(),
      rr::bybit::check_envelope(body),
      {rr::ErrorKind::RateLimited, rr::ErrorKind::AuthenticationFailed, rr::ErrorKind::InsufficientBalance}};
  // A 403 that is no envelope is the venue's ban of the caller's address.
  if (status == 403 && !verdict.envelope_ok) {
    verdict.checked = rr::ExchangeError::rate_limited(rr::Duration{600, 0});
    verdict.rate_limit_wait = rr::Duration{600, 0};
  }
  if (auto wait = rr::bybit::api_limit_wait(reply, 1700000000000); wait && verdict.checked.ok())
    fail("a rate limit in an accepted envelope");
  if (verdict.checked.ok() != (verdict.envelope_ok && rr::json::read<rr::bybit::Envelope>(body)->ret_code == 0))
    fail("check_envelope disagrees with the envelope");

  if (auto parsed = rr::json::parse(body); parsed.ok()) {
    convert_values(*parsed);
    if (const rr::json::Value* result = parsed->get("result")) convert_values(*result);
  }
  for (std::string_view text : {std::string_view(body), std::string_view(body).substr(0, 12)}) {
    (void)rr::bybit::split_symbol(text);
    (void)rr::toolkit::lenient_decimal(text);
    if (auto p = rr::toolkit::positive_decimal(text); p && !p->is_positive()) fail("positive_decimal not positive");
  }

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  struct Setup {
    rr::MarketKind market;
    rr::PositionMode mode;
  };
  for (Setup setup : {Setup{rr::MarketKind::Spot, rr::PositionMode::OneWay},
                      Setup{rr::MarketKind::UsdMFutures, rr::PositionMode::Hedge}}) {
    auto venue = adapter(reply, setup.market, setup.mode);

    check(venue->public_get("/v5/market/time", ""), reply, verdict);
    check(venue->signed_request(rr::HttpMethod::Post, "/v5/x", "", "{}"), reply, verdict);

    check(venue->ticker(symbol), reply, verdict);
    auto candles = venue->klines(symbol, "1m", 10);
    if (check(candles, reply, verdict)) check_candles(*candles);
    check(venue->order_book(symbol, 10), reply, verdict);

    auto placed = venue->place_order(limit_order(symbol, rr::Side::Buy));
    if (check(placed, reply, verdict)) check_order(*placed);
    check(venue->cancel_order(symbol, "1"), reply, verdict);
    auto queried = venue->query_order(symbol, "1");
    if (check(queried, reply, verdict)) check_order(*queried);
    for (const std::optional<rr::Symbol>& filter : {std::optional<rr::Symbol>(), std::optional<rr::Symbol>(symbol)}) {
      auto orders = venue->open_orders(filter);
      if (check(orders, reply, verdict))
        for (const rr::Order& order : *orders) check_order(order);
    }
    check(venue->balances(), reply, verdict);

    auto amended = venue->amend_order(symbol, "1", rr::Decimal::from_i64(3), std::nullopt);
    if (check(amended, reply, verdict)) check_order(*amended);
    const std::vector<rr::OrderRequest> legs{limit_order(symbol, rr::Side::Buy), limit_order(symbol, rr::Side::Sell)};
    auto batch = venue->place_batch(legs);
    if (check(batch, reply, verdict)) {
      if (batch->size() != legs.size()) fail("not one batch entry per leg");
      for (const auto& leg : *batch) {
        if (leg.ok())
          check_order(*leg);
        else if (leg.error().kind != rr::ErrorKind::OrderRejected && leg.error().code != "no_answer")
          fail("batch leg failed otherwise");
      }
    }
    check(venue->cancel_batch(symbol, {"1", "2"}), reply, verdict);

    auto positions = venue->positions(std::nullopt);
    if (check(positions, reply, verdict))
      for (const rr::Position& p : *positions)
        if (p.quantity.is_zero()) fail("flat position listed");
    check(venue->set_leverage(symbol, 5), reply, verdict);
    check(venue->set_margin_mode(symbol, rr::MarginMode::Isolated), reply, verdict);
    auto closed = venue->close_position(symbol);
    if (closed.ok()) {
      if (!verdict.checked.ok()) fail("closed on a refused envelope");
      check_order(*closed);
    } else if (setup.market == rr::MarketKind::Spot && closed.error().code == "unsupported") {
      // a spot position is closed by a reduce-only order, which spot refuses
    } else {
      check_error(closed.error(), reply, verdict);
    }
  }
  return 0;
}
