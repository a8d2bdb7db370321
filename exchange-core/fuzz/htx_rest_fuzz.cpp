// Arbitrary bytes as every HTX REST reply body, with any status: the first two
// bytes pick the status, the rest is the body. Every operation must end in a
// record or an ExchangeError, never a crash or an escaped exception, and what
// it returns must hold together with the reply check's own verdict.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "venues/htx/htx.hpp"

namespace {

using fuzzsupport::fail;

std::unique_ptr<rr::htx::Htx> adapter(const rr::HttpResponse& reply, rr::MarketKind market) {
  return fuzzsupport::echo_adapter<rr::htx::Htx>(reply, market, rr::PositionMode::OneWay);
}

bool is_json(const std::string& body) { return rr::json::parse(body).ok(); }

void check_error(const rr::ExchangeError& error, const rr::HttpResponse& reply,
                 const rr::Result<rr::json::Value>& verdict) {
  (void)error.to_string();
  switch (error.kind) {
    case rr::ErrorKind::Deserialization:
      // A reply that is not JSON fails decoding only with a 2xx status.
      if (!verdict.ok() && !rr::toolkit::is_success_status(reply.status) && !is_json(reply.body))
        fail("decoding failure where the status decides");
      break;
    case rr::ErrorKind::RateLimited:
      if (error.retry_after != rr::read_retry_after(reply)) fail("rate limit without the reply's delay");
      [[fallthrough]];
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::InsufficientBalance:
    case rr::ErrorKind::InvalidSymbol:
      if (verdict.ok()) fail("venue error from an accepted reply");
      break;
    case rr::ErrorKind::Exchange:
      if (!is_json(reply.body) && !rr::toolkit::is_success_status(reply.status) && error.code != "unsupported" &&
          error.code != std::to_string(reply.status))
        fail("status error without the status");
      break;
    case rr::ErrorKind::NotFound:
    case rr::ErrorKind::OrderRejected:
    case rr::ErrorKind::InvalidOrder: break;
    default: fail("failure of an unexpected kind");
  }
}

template <class T>
bool check(const rr::Result<T>& outcome, const rr::HttpResponse& reply, const rr::Result<rr::json::Value>& verdict) {
  if (outcome.ok()) {
    if (!verdict.ok()) fail("a refused reply gave a value");
    return true;
  }
  check_error(outcome.error(), reply, verdict);
  return false;
}

bool check_status(const rr::Status& outcome, const rr::HttpResponse& reply,
                  const rr::Result<rr::json::Value>& verdict) {
  if (outcome.ok()) {
    if (!verdict.ok()) fail("a refused reply gave success");
    return true;
  }
  check_error(outcome.error(), reply, verdict);
  return false;
}

void check_candles(const std::vector<rr::Candle>& candles) {
  for (const rr::Candle& c : candles) {
    if (!std::isfinite(c.open) || !std::isfinite(c.high) || !std::isfinite(c.low) || !std::isfinite(c.close) ||
        !std::isfinite(c.volume) || c.volume < 0 || c.low > c.high)
      fail("candle that fails the candle check");
  }
}

void check_order(const rr::Order& order) {
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && !order.average_price->is_positive()) fail("non-positive average price kept");
  if (order.id.empty()) fail("an order without an id");
  (void)rr::debug(order);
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

// The readers straight from a parsed value, as replies and streams use them.
void read_values(const rr::json::Value& value) {
  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  if (auto o = rr::htx::read_spot_order(symbol, value); o.ok()) check_order(*o);
  if (auto o = rr::htx::read_swap_order(symbol, value); o.ok()) check_order(*o);
  if (auto push = rr::json::read<rr::htx::RawPushObject>(value); push.ok())
    if (auto o = rr::htx::read_spot_order_push(*push); o.ok()) (void)rr::debug(*o);
  if (auto push = rr::json::read<rr::htx::RawSwapOrderPush>(value); push.ok())
    if (auto o = rr::htx::read_swap_order_push(*push); o.ok() && o->has_value()) check_order(**o);
  (void)rr::htx::read_position(value);
  (void)rr::htx::swap_status(value.get("status"));
  (void)rr::htx::swap_order_type(value.get("order_price_type"));
  for (const std::vector<std::string_view>& ids :
       {std::vector<std::string_view>{"1"}, std::vector<std::string_view>{"1", "42"}})
    (void)rr::htx::swap_cancel_verdict(value, ids);
  for (std::string_view key : {"price", "amount", "bid", "data"}) {
    (void)rr::htx::decimal_field(value, key);
    (void)rr::htx::decimal_or_zero(value, key);
    (void)rr::htx::first_decimal(value, key);
    (void)rr::htx::f64_field(value, key);
    if (auto p = rr::htx::positive_decimal(value, key); p.ok() && *p && !(*p)->is_positive())
      fail("positive reading not positive");
  }
  (void)rr::htx::decimal(value);
  (void)rr::htx::kline_row(value);
  (void)rr::htx::depth_level(value);
  (void)rr::htx::depth_levels(&value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "htx";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};
  const rr::Result<rr::json::Value> verdict = rr::htx::check_response(body);

  if (auto parsed = rr::json::parse(body); parsed.ok()) {
    read_values(*parsed);
    if (const rr::json::Value* inner = parsed->get("data")) read_values(*inner);
    if (const rr::json::Value* tick = parsed->get("tick")) read_values(*tick);
  }
  for (std::string_view text : {std::string_view(body), std::string_view(body).substr(0, 12)}) {
    (void)rr::htx::split_symbol(text);
    (void)rr::htx::split_contract_code(text);
    (void)rr::htx::side_from_type(text);
    (void)rr::htx::order_type_from_type(text);
    (void)rr::htx::period(text);
  }

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    auto htx = adapter(reply, market);
    check(htx->public_get("/market/x", ""), reply, verdict);
    check(htx->signed_request(rr::HttpMethod::Post, "/x", {{"a", "b"}}, "{}"), reply, verdict);

    check(htx->ticker(symbol), reply, verdict);
    auto candles = htx->klines(symbol, "1m", 10);
    if (check(candles, reply, verdict)) check_candles(*candles);
    check(htx->order_book(symbol, 10), reply, verdict);

    for (rr::OrderType type : {rr::OrderType::Limit, rr::OrderType::StopLimit, rr::OrderType::StopMarket}) {
      auto placed = htx->place_order(request(type, rr::Side::Sell));
      if (check(placed, reply, verdict)) check_order(*placed);
    }
    for (std::string_view id : {"1", "trigger:1"}) {
      (void)check_status(htx->cancel_order(symbol, id), reply, verdict);
      auto queried = htx->query_order(symbol, id);
      if (check(queried, reply, verdict)) check_order(*queried);
    }
    auto orders = htx->open_orders(symbol);
    if (check(orders, reply, verdict))
      for (const rr::Order& order : *orders) check_order(order);
    check(htx->balances(), reply, verdict);

    const std::vector<rr::OrderRequest> legs{request(rr::OrderType::Limit, rr::Side::Buy),
                                             request(rr::OrderType::Limit, rr::Side::Sell)};
    auto batch = htx->place_batch(legs);
    if (check(batch, reply, verdict)) {
      if (batch->size() != legs.size()) fail("batch results do not pair with the legs");
      for (const auto& leg : *batch) {
        if (leg.ok())
          check_order(*leg);
        else if (leg.error().kind != rr::ErrorKind::OrderRejected && leg.error().kind != rr::ErrorKind::Exchange &&
                 leg.error().kind != rr::ErrorKind::Deserialization)
          fail("batch leg failed otherwise");
      }
    }
    (void)check_status(htx->cancel_batch(symbol, {"1", "2"}), reply, verdict);

    check(htx->positions(std::nullopt), reply, verdict);
    (void)check_status(htx->set_leverage(symbol, 5), reply, verdict);
    auto closed = htx->close_position(symbol);
    if (closed.ok())
      check_order(*closed);
    else if (!(market == rr::MarketKind::Spot && closed.error().code == "unsupported"))
      check_error(closed.error(), reply, verdict);
  }
  return 0;
}
