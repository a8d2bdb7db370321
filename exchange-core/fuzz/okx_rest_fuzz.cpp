// Arbitrary bytes as every OKX REST reply body, with any status: the first two
// bytes pick the status, the rest is the body. Every operation must end in a
// record or an ExchangeError, never a crash or an escaped exception, and what
// it returns must hold together (status errors only for bodies that are no
// envelope, venue errors only from refused envelopes, every candle passes the
// candle check, no non-positive price kept, ...).
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "venues/okx/okx.hpp"

namespace {

using fuzzsupport::check;
using fuzzsupport::check_candles;
using fuzzsupport::check_error;
using fuzzsupport::check_order;
using fuzzsupport::check_status;
using fuzzsupport::fail;
using fuzzsupport::Verdict;

std::unique_ptr<rr::okx::Okx> adapter(const rr::HttpResponse& reply, rr::MarketKind market, rr::PositionMode mode) {
  return fuzzsupport::echo_adapter<rr::okx::Okx>(reply, market, mode);
}

// Order calls: a refused envelope may still hand its rows on, but then only
// a rejection (or a decoding failure of the rows) can come of it.
template <class T>
bool check_order_call(const rr::Result<T>& outcome, const rr::HttpResponse& reply, const Verdict& verdict,
                      const Verdict& rows) {
  if (outcome.ok()) {
    if (!rows.checked.ok()) fail("a refused order envelope gave a value");
    return true;
  }
  check_error(outcome.error(), reply, rows.checked.ok() ? rows : verdict);
  return false;
}

rr::OrderRequest request(rr::OrderType type, rr::Side side, bool reduce) {
  rr::OrderRequest r;
  r.symbol = rr::Symbol::make("BTC", "USDT");
  r.side = side;
  r.order_type = type;
  r.quantity = rr::Decimal::from_i64(1);
  if (type == rr::OrderType::Limit || type == rr::OrderType::StopLimit) r.price = rr::Decimal::from_i64(2);
  if (rr::is_trigger(type)) r.stop_price = rr::Decimal::from_i64(3);
  r.reduce_only = reduce;
  return r;
}

// The row conversions straight from a parsed value.
void convert_values(const rr::json::Value& value) {
  if (auto orders = rr::okx::order_rows(value); orders.ok()) {
    for (const auto& row : *orders) {
      auto order = rr::okx::order_from_raw(rr::okx::split_symbol(row.inst_id), row);
      if (order.ok()) check_order(*order);
    }
  }
  if (auto positions = rr::json::read<std::vector<rr::okx::RawPosition>>(value); positions.ok()) {
    for (const auto& row : *positions) {
      auto position = rr::okx::position_from_raw(row);
      if (position.ok() && position->has_value() && !(*position)->quantity.is_positive()) fail("flat position kept");
    }
  }
  if (auto balances = rr::json::read<std::vector<rr::okx::RawBalance>>(value); balances.ok()) {
    for (const auto& row : *balances)
      if (auto list = rr::okx::balances_from_rows(row.details); list.ok() && list->size() != row.details.size())
        fail("balance rows lost");
  }
  if (auto algos = rr::json::read<std::vector<rr::okx::RawAlgoOrder>>(value); algos.ok()) {
    for (const auto& row : *algos) {
      auto order = rr::okx::order_from_algo_row(rr::okx::split_symbol(row.inst_id), row);
      if (order.ok()) check_order(*order);
      (void)rr::okx::triggered_order_id(row);
    }
  }
  (void)rr::okx::place_rows(value);
  if (auto sequence = rr::json::read<rr::json::Loose>(value); sequence.ok()) (void)rr::okx::sequence_or_zero(*sequence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "okx";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};
  const auto envelope = rr::json::read<rr::okx::Envelope>(body);
  const std::vector<rr::ErrorKind> mapped{rr::ErrorKind::RateLimited, rr::ErrorKind::AuthenticationFailed,
                                          rr::ErrorKind::InsufficientBalance, rr::ErrorKind::InvalidSymbol,
                                          rr::ErrorKind::InvalidOrder};
  const Verdict verdict{envelope.ok(), rr::okx::check_envelope(body), mapped};
  const Verdict rows{envelope.ok(), rr::okx::check_order_envelope(body), mapped};
  if (verdict.checked.ok() && !rows.checked.ok()) fail("an order envelope refused what the plain one accepted");
  if (verdict.checked.ok() != (envelope.ok() && envelope->code == "0")) fail("check_envelope disagrees with the code");

  if (auto parsed = rr::json::parse(body); parsed.ok()) {
    convert_values(*parsed);
    if (const rr::json::Value* inner = parsed->get("data")) convert_values(*inner);
  }
  for (std::string_view text : {std::string_view(body), std::string_view(body).substr(0, 16)}) {
    (void)rr::okx::split_symbol(text);
    (void)rr::okx::parse_ts(text);
    (void)rr::toolkit::plus_u64(text);
    (void)rr::okx::bar_text(text);
  }

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  struct Setup {
    rr::MarketKind market;
    rr::PositionMode mode;
  };
  for (Setup setup : {Setup{rr::MarketKind::Spot, rr::PositionMode::OneWay},
                      Setup{rr::MarketKind::UsdMFutures, rr::PositionMode::Hedge}}) {
    auto okx = adapter(reply, setup.market, setup.mode);
    check(okx->public_get("/api/v5/public/time", ""), reply, verdict);
    check(okx->signed_request(rr::HttpMethod::Post, "/api/v5/x", "", "{}"), reply, verdict);

    check(okx->ticker(symbol), reply, verdict);
    auto candles = okx->klines(symbol, "1h", 10);
    if (check(candles, reply, verdict)) check_candles(*candles);
    check(okx->order_book(symbol, 10), reply, verdict);

    const bool spot = setup.market == rr::MarketKind::Spot;
    for (rr::OrderType type : {rr::OrderType::Limit, rr::OrderType::StopMarket}) {
      auto placed = okx->place_order(request(type, rr::Side::Buy, !spot));
      if (check_order_call(placed, reply, verdict, rows)) {
        check_order(*placed);
        if (placed->id.empty()) fail("an order without an id");
      }
    }
    check_status(okx->cancel_order(symbol, "1"), reply, rows);
    for (std::string_view id : {"1", "trigger:1"}) {
      auto queried = okx->query_order(symbol, id);
      if (check(queried, reply, verdict)) check_order(*queried);
    }
    check_status(okx->cancel_order(symbol, "trigger:1"), reply, rows);
    auto amended_trigger = okx->amend_order(symbol, "trigger:1", rr::Decimal::from_i64(3), rr::Decimal::from_i64(1));
    if (amended_trigger.ok())
      check_order(*amended_trigger);
    else if (amended_trigger.error().code != "unsupported")
      check_error(amended_trigger.error(), reply, rows.checked.ok() ? rows : verdict);
    for (const std::optional<rr::Symbol>& filter : {std::optional<rr::Symbol>(), std::optional<rr::Symbol>(symbol)}) {
      auto orders = okx->open_orders(filter);
      if (check(orders, reply, verdict))
        for (const rr::Order& order : *orders) check_order(order);
    }
    check(okx->balances(), reply, verdict);

    auto amended = okx->amend_order(symbol, "1", rr::Decimal::from_i64(3), std::nullopt);
    if (amended.ok())
      check_order(*amended);
    else
      check_error(amended.error(), reply, rows.checked.ok() ? rows : verdict);
    const std::vector<rr::OrderRequest> legs{request(rr::OrderType::Limit, rr::Side::Buy, false),
                                             request(rr::OrderType::Market, rr::Side::Sell, false)};
    auto batch = okx->place_batch(legs);
    if (check_order_call(batch, reply, verdict, rows)) {
      if (batch->size() != legs.size()) fail("batch answer count differs from the legs");
      for (const auto& leg : *batch) {
        if (leg.ok())
          check_order(*leg);
        else if (leg.error().kind != rr::ErrorKind::OrderRejected &&
                 leg.error().kind != rr::ErrorKind::Deserialization && leg.error().code != "no_answer")
          fail("batch leg failed otherwise");
      }
    }
    check_status(okx->cancel_batch(symbol, {"1", "2"}), reply, rows);
    check_status(okx->cancel_batch(symbol, {"1", "trigger:2"}), reply, rows);
    rr::OcoRequest oco;
    oco.symbol = symbol;
    oco.quantity = rr::Decimal::from_i64(1);
    oco.price = rr::Decimal::from_i64(2);
    oco.stop_price = rr::Decimal::from_i64(1);
    auto pair = okx->place_oco(oco);
    if (check_order_call(pair, reply, verdict, rows) && pair->size() != 1) fail("an OCO is one order");

    auto positions = okx->positions(std::nullopt);
    if (check(positions, reply, verdict))
      for (const rr::Position& p : *positions)
        if (!p.quantity.is_positive()) fail("flat or negative position listed");
    check_status(okx->set_leverage(symbol, 5), reply, verdict);
    const std::string mode_before(okx->td_mode());
    const rr::Status switched = okx->set_margin_mode(symbol, rr::MarginMode::Isolated);
    check_status(switched, reply, verdict);
    if (!switched.ok() && okx->td_mode() != mode_before) fail("a failed margin switch changed the mode");
    auto closed = okx->close_position(symbol);
    if (closed.ok()) {
      check_order(*closed);
    } else if (closed.error().code != "unsupported") {
      check_error(closed.error(), reply, rows.checked.ok() ? rows : verdict);
    }
  }
  return 0;
}
