// Arbitrary bytes as every KuCoin REST reply body, with any status: the first
// two bytes pick the status, the rest is the body. Every operation must end in
// a record or an ExchangeError, never a crash or an escaped exception, and
// what it returns must hold together: the body alone decides (a refused
// envelope never gives a value), every candle passes the candle check.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "venues/kucoin/kucoin.hpp"

namespace {

using fuzzsupport::check_candles;
using fuzzsupport::fail;
using fuzzsupport::limit_order;

std::unique_ptr<rr::kucoin::KuCoin> adapter(const rr::HttpResponse& reply, rr::MarketKind market) {
  auto venue = fuzzsupport::echo_adapter<rr::kucoin::KuCoin>(reply, market, rr::PositionMode::OneWay);
  venue->state().credentials->passphrase = rr::SecretString("pass");
  return venue;
}

void check_error(const rr::ExchangeError& error, const rr::HttpResponse& reply,
                 const rr::Result<rr::json::Value>& verdict) {
  (void)error.to_string();
  switch (error.kind) {
    case rr::ErrorKind::Deserialization: break;
    case rr::ErrorKind::RateLimited:
      if (error.retry_after != rr::read_retry_after(reply)) fail("rate limit without the reply's delay");
      [[fallthrough]];
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::InsufficientBalance:
      if (verdict.ok()) fail("venue error from an accepted envelope");
      break;
    case rr::ErrorKind::NotFound:  // also a position that is not there
    case rr::ErrorKind::InvalidOrder:
    case rr::ErrorKind::Exchange:
    case rr::ErrorKind::OrderRejected: break;
    default: fail("failure of an unexpected kind");
  }
}

template <class T>
bool check(const rr::Result<T>& outcome, const rr::HttpResponse& reply, const rr::Result<rr::json::Value>& verdict) {
  if (outcome.ok()) {
    if (!verdict.ok()) fail("a refused envelope gave a value");
    return true;
  }
  check_error(outcome.error(), reply, verdict);
  return false;
}

void check_status(const rr::Status& outcome, const rr::HttpResponse& reply,
                  const rr::Result<rr::json::Value>& verdict) {
  if (outcome.ok()) {
    if (!verdict.ok()) fail("a refused envelope gave success");
    return;
  }
  check_error(outcome.error(), reply, verdict);
}

void check_order(const rr::Order& order) {
  if (order.id.empty()) fail("order without an id");
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  (void)rr::debug(order);
}

// The record readers straight from a parsed value.
void read_values(const rr::json::Value& value) {
  (void)rr::json::read<rr::kucoin::RawStats>(value);
  (void)rr::json::read<rr::kucoin::RawDepth>(value);
  (void)rr::json::read<rr::kucoin::RawFuturesTicker>(value);
  (void)rr::json::read<rr::kucoin::RawFuturesDepth>(value);
  (void)rr::json::read<rr::kucoin::BulletToken>(value);
  (void)rr::json::read<std::vector<rr::kucoin::MultiResult>>(value);
  (void)rr::json::read<rr::kucoin::ActiveSymbols>(value);
  if (auto rows = rr::json::read<std::vector<rr::kucoin::RawOrder>>(value); rows.ok()) {
    for (const auto& raw : *rows)
      if (auto order = rr::kucoin::order_from_raw(rr::kucoin::split_symbol(raw.symbol), raw); order.ok())
        check_order(*order);
  }
  (void)rr::json::read<rr::kucoin::RawAccountOverview>(value);
  (void)rr::json::read<std::vector<rr::kucoin::RawKuPosition>>(value);
  if (auto page = rr::json::read<rr::kucoin::OrderPage>(value); page.ok()) {
    for (const auto& raw : page->items)
      if (auto order = rr::kucoin::order_from_raw(rr::kucoin::parse_futures_symbol(raw.symbol), raw); order.ok())
        check_order(*order);
  }
  (void)rr::json::read<rr::kucoin::CancelledIds>(value);
  if (auto page = rr::json::read<rr::kucoin::StopOrderPage>(value); page.ok()) {
    for (const auto& raw : page->items)
      if (auto order = rr::kucoin::order_from_stop_row(rr::kucoin::split_symbol(raw.symbol), raw); order.ok()) {
        check_order(*order);
        if (order->status != rr::OrderStatus::New) fail("untriggered stop order not New");
      }
  }
  if (auto pair = rr::json::read<rr::kucoin::RawOcoOrder>(value); pair.ok()) {
    const rr::Order placed;
    for (const rr::Order* leg : {static_cast<const rr::Order*>(nullptr), &placed})
      if (auto order = rr::kucoin::order_from_oco(rr::kucoin::split_symbol(pair->symbol), *pair, leg); order.ok()) {
        check_order(*order);
        if (!rr::toolkit::oco_venue_id(order->id)) fail("an OCO pair read back without its OCO id");
      }
  }
  (void)rr::json::read<rr::kucoin::OcoPage>(value);
  if (auto rows = rr::json::read<std::vector<std::vector<rr::kucoin::TextOrNumber>>>(value); rows.ok()) {
    for (const auto& row : *rows) {
      if (auto candle = rr::kucoin::futures_kline_row(row); candle.ok()) check_candles({*candle});
      (void)rr::kucoin::futures_level(row);
    }
  }
  if (auto rows = rr::json::read<std::vector<std::vector<std::string>>>(value); rows.ok()) {
    for (const auto& row : *rows)
      if (auto candle = rr::kucoin::spot_kline_row(row); candle.ok()) check_candles({*candle});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "kucoin";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};
  const rr::Result<rr::json::Value> verdict = rr::kucoin::check_error(body);

  if (auto parsed = rr::json::parse(body); parsed.ok()) {
    read_values(*parsed);
    if (const rr::json::Value* inner = parsed->get("data")) read_values(*inner);
  }
  for (std::string_view text : {std::string_view(body), std::string_view(body).substr(0, 12)}) {
    (void)rr::kucoin::parse_futures_symbol(text);
    (void)rr::kucoin::split_symbol(text);
    (void)rr::kucoin::read_lenient_decimal(text);
    if (auto p = rr::kucoin::read_positive_decimal(text); p.ok() && p->has_value() && !(*p)->is_positive())
      fail("positive reading not positive");
  }

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    auto kucoin = adapter(reply, market);
    check(kucoin->public_get("/api/v1/timestamp", "a=1"), reply, verdict);
    check(kucoin->signed_request(rr::HttpMethod::Post, "/api/v1/x", "", "{}"), reply, verdict);
    check(kucoin->ticker(symbol), reply, verdict);
    auto candles = kucoin->klines(symbol, "1m", 10);
    if (check(candles, reply, verdict)) check_candles(*candles);
    check(kucoin->order_book(symbol, 20), reply, verdict);

    auto placed = kucoin->place_order(limit_order(symbol, rr::Side::Buy));
    if (check(placed, reply, verdict)) check_order(*placed);
    check_status(kucoin->cancel_order(symbol, "1"), reply, verdict);
    check_status(kucoin->cancel_batch(symbol, {"1", "2"}), reply, verdict);
    auto queried = kucoin->query_order(symbol, "1");
    if (check(queried, reply, verdict)) check_order(*queried);
    // Stop orders, by the id place_order hands back.
    rr::OrderRequest stop = limit_order(symbol, rr::Side::Sell);
    stop.order_type = rr::OrderType::StopLimit;
    stop.stop_price = rr::Decimal::from_i64(2);
    auto stop_placed = kucoin->place_order(stop);
    if (check(stop_placed, reply, verdict)) check_order(*stop_placed);
    check_status(kucoin->cancel_order(symbol, "trigger:1"), reply, verdict);
    check_status(kucoin->cancel_batch(symbol, {"1", "trigger:2"}), reply, verdict);
    auto stop_queried = kucoin->query_order(symbol, "trigger:1");
    if (check(stop_queried, reply, verdict)) {
      check_order(*stop_queried);
      if (!rr::toolkit::order_ref(stop_queried->id).trigger) fail("a stop order read back as a plain one");
    }
    for (const std::optional<rr::Symbol>& filter : {std::optional<rr::Symbol>(), std::optional<rr::Symbol>(symbol)}) {
      auto orders = kucoin->open_orders(filter);
      if (check(orders, reply, verdict))
        for (const rr::Order& order : *orders) check_order(order);
    }
    check(kucoin->balances(), reply, verdict);

    const std::vector<rr::OrderRequest> legs{limit_order(symbol, rr::Side::Buy), limit_order(symbol, rr::Side::Sell)};
    auto batch = kucoin->place_batch(legs);
    if (market == rr::MarketKind::Spot && check(batch, reply, verdict)) {
      if (batch->size() != legs.size()) fail("not one batch answer per leg");
      for (const auto& leg : *batch) {
        if (leg.ok()) check_order(*leg);
      }
    }
    rr::OcoRequest oco;
    oco.symbol = symbol;
    oco.quantity = rr::Decimal::from_i64(1);
    oco.price = rr::Decimal::from_i64(3);
    oco.stop_price = rr::Decimal::from_i64(2);
    auto oco_placed = kucoin->place_oco(oco);
    if (market == rr::MarketKind::Spot && check(oco_placed, reply, verdict)) {
      if (oco_placed->size() != 1) fail("OCO answer is not one order");
      check_order(oco_placed->front());
    }
    check_status(kucoin->cancel_order(symbol, "oco:1"), reply, verdict);
    auto oco_queried = kucoin->query_order(symbol, "oco:1");
    if (check(oco_queried, reply, verdict)) check_order(*oco_queried);

    if (market == rr::MarketKind::UsdMFutures) {
      auto positions = kucoin->positions(std::nullopt);
      if (check(positions, reply, verdict))
        for (const rr::Position& p : *positions)
          if (p.quantity.is_zero() || p.quantity.is_negative()) fail("flat or negative position listed");
      const rr::Status mode = kucoin->set_margin_mode(symbol, rr::MarginMode::Isolated);
      if (mode.ok() != verdict.ok()) fail("margin mode result disagrees with the envelope");
      if (mode.ok() != (kucoin->margin_mode(symbol) == rr::MarginMode::Isolated))
        fail("margin mode remembered wrongly");
      auto closed = kucoin->close_position(symbol);
      if (check(closed, reply, verdict)) check_order(*closed);
    }
  }
  return 0;
}
