// Arbitrary bytes as every Bitget REST reply body, with any status: the first
// two bytes pick the status, the rest is the body. Every operation must end in
// a record or an ExchangeError, never a crash or an escaped exception, and what
// it returns must hold together (status errors only for bodies that are no
// envelope, every candle passes the candle check, no price that is not
// positive, ...).
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "venues/bitget/bitget.hpp"

namespace {

using fuzzsupport::check;
using fuzzsupport::check_candles;
using fuzzsupport::check_error;
using fuzzsupport::fail;
using fuzzsupport::limit_order;
using fuzzsupport::Verdict;

std::unique_ptr<rr::bitget::Bitget> adapter(const rr::HttpResponse& reply, rr::MarketKind market,
                                            rr::PositionMode mode) {
  auto venue = fuzzsupport::echo_adapter<rr::bitget::Bitget>(reply, market, mode);
  venue->state().credentials->passphrase = rr::SecretString("pass");
  return venue;
}

void check_order(const rr::Order& order) {
  if (order.id.empty()) fail("order without an id");
  fuzzsupport::check_order(order);
}

// The record conversions straight from a parsed value.
void convert_values(const rr::json::Value& value) {
  if (auto orders = rr::json::read<std::vector<rr::bitget::RawOrder>>(value); orders.ok()) {
    for (const auto& row : *orders) {
      for (bool spot : {false, true}) {
        auto order = rr::bitget::order_from_raw(rr::bitget::split_symbol(row.symbol), row,
                                                {.spot = spot, .price_in_average = spot, .trade_side = "close"});
        if (order.ok()) check_order(*order);
      }
    }
  }
  if (auto positions = rr::json::read<std::vector<rr::bitget::RawPosition>>(value); positions.ok()) {
    for (const auto& row : *positions) {
      auto position = rr::bitget::position_from_raw(row);
      if (position.ok() && position->has_value() && (*position)->quantity.is_zero()) fail("flat position kept");
    }
  }
  for (const char* key : {"orderList", "entrustedList"}) {
    const rr::json::Value* rows = value.get(key);
    if (rows == nullptr) continue;
    if (auto plans = rr::json::read<std::vector<rr::bitget::RawPlanOrder>>(*rows); plans.ok()) {
      for (const auto& row : *plans) {
        auto order = rr::bitget::plan_order_from_raw(rr::bitget::split_symbol(row.symbol), row);
        if (!order.ok()) continue;
        check_order(*order);
        if (!order->id.starts_with("trigger:")) fail("plan row without the trigger id");
      }
    }
  }
  (void)rr::bitget::cancel_verdict(value, std::vector<std::string>{"1", "2"});
  (void)rr::bitget::text_member(value, "symbol");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "bitget";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};
  auto envelope = rr::json::read<rr::bitget::Envelope>(body);
  const Verdict verdict{envelope.ok(), rr::bitget::check_envelope(body)};
  if (verdict.checked.ok() != (envelope.ok() && envelope->code == "00000"))
    fail("check_envelope disagrees with the envelope");

  for (std::string_view text : {std::string_view(body), std::string_view(body).substr(0, 12)}) {
    (void)rr::bitget::split_symbol(text);
    (void)rr::bitget::time_or_zero(text);
    (void)rr::bitget::update_id_or_zero(text);
    if (auto amount = rr::bitget::amount_or_zero(text); amount.ok()) (void)amount->to_string();
    if (auto p = rr::bitget::price_or_none(text); p.ok() && *p && !(*p)->is_positive())
      fail("positive_decimal not positive");
  }

  if (auto parsed = rr::json::parse(body); parsed.ok()) {
    convert_values(*parsed);
    if (const rr::json::Value* inner = parsed->get("data")) convert_values(*inner);
  }

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  struct Setup {
    rr::MarketKind market;
    rr::PositionMode mode;
  };
  for (Setup setup : {Setup{rr::MarketKind::Spot, rr::PositionMode::OneWay},
                      Setup{rr::MarketKind::UsdMFutures, rr::PositionMode::Hedge}}) {
    auto bitget = adapter(reply, setup.market, setup.mode);
    check(bitget->public_get("/api/v2/public/time", ""), reply, verdict);
    check(bitget->signed_request(rr::HttpMethod::Post, "/api/v2/x", "", "{}"), reply, verdict);

    auto ticker = bitget->ticker(symbol);
    if (check(ticker, reply, verdict) && !(ticker->symbol == symbol)) fail("ticker for another symbol");
    auto candles = bitget->klines(symbol, "1m", 10);
    if (check(candles, reply, verdict)) check_candles(*candles);
    auto book = bitget->order_book(symbol, 10);
    if (check(book, reply, verdict)) (void)rr::debug(*book);

    auto placed = bitget->place_order(limit_order(symbol, rr::Side::Sell));
    if (check(placed, reply, verdict)) check_order(*placed);
    rr::OrderRequest plan = limit_order(symbol, rr::Side::Sell);
    plan.order_type = rr::OrderType::StopLimit;
    plan.stop_price = rr::Decimal::from_i64(3);
    plan.client_order_id = "mine";
    auto planned = bitget->place_order(plan);
    if (check(planned, reply, verdict) && planned->client_order_id != plan.client_order_id)
      fail("plan order lost the caller's id");
    for (std::string_view id : {"1", "trigger:1"}) {
      check(bitget->cancel_order(symbol, id), reply, verdict);
      auto queried = bitget->query_order(symbol, id);
      if (check(queried, reply, verdict)) check_order(*queried);
    }
    for (const std::optional<rr::Symbol>& filter : {std::optional<rr::Symbol>(), std::optional<rr::Symbol>(symbol)}) {
      auto orders = bitget->open_orders(filter);
      if (check(orders, reply, verdict))
        for (const rr::Order& order : *orders) check_order(order);
    }
    check(bitget->balances(), reply, verdict);

    const std::vector<rr::OrderRequest> legs{limit_order(symbol, rr::Side::Sell), limit_order(symbol, rr::Side::Sell)};
    auto batch = bitget->place_batch(legs);
    if (check(batch, reply, verdict)) {
      if (batch->size() != legs.size()) fail("not one batch result per leg");
      for (const auto& leg : *batch) {
        if (leg.ok()) {
          check_order(*leg);
        } else if (leg.error().kind != rr::ErrorKind::OrderRejected && leg.error().kind != rr::ErrorKind::NotFound &&
                   leg.error().code != "no_answer" && leg.error().message != "missing order id") {
          fail("batch leg failed otherwise");
        }
      }
    }
    check(bitget->cancel_batch(symbol, {"1", "2", "trigger:3"}), reply, verdict);

    auto positions = bitget->positions(std::nullopt);
    if (check(positions, reply, verdict))
      for (const rr::Position& p : *positions)
        if (p.quantity.is_zero()) fail("flat position listed");
    check(bitget->set_leverage(symbol, 5), reply, verdict);
    const bool switched = bitget->set_margin_mode(symbol, rr::MarginMode::Isolated).ok();
    if (switched != (bitget->margin_mode(symbol) == rr::MarginMode::Isolated)) fail("margin mode kept without success");
    auto closed = bitget->close_position(symbol);
    if (closed.ok()) {
      check_order(*closed);
    } else if (setup.market == rr::MarketKind::Spot && closed.error().code == "unsupported") {
      // closing goes through a reduce-only order, which spot refuses
    } else {
      check_error(closed.error(), reply, verdict);
    }
  }
  return 0;
}
