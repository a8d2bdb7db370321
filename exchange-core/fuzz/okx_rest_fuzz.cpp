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

using fuzzsupport::fail;

std::unique_ptr<rr::Okx> adapter(const rr::HttpResponse& reply, rr::MarketKind market, rr::PositionMode mode) {
  rr::TransportConfig config;
  config.market = market;
  config.position_mode = mode;
  rr::Credentials credentials = fuzzsupport::credentials();
  credentials.passphrase = rr::SecretString("phrase");
  auto okx = std::make_unique<rr::Okx>(std::make_unique<fuzzsupport::EchoTransport>(reply), config,
                                       std::move(credentials));
  okx->set_clock([] { return int64_t{1709622489012}; });
  return okx;
}

struct Verdict {
  bool envelope_ok;  // the body decodes as an envelope (any code)
  rr::Result<rr::json::Value> checked;
};

void check_error(const rr::ExchangeError& error, const rr::HttpResponse& reply, const Verdict& verdict) {
  (void)error.to_string();
  switch (error.kind) {
    case rr::ErrorKind::Deserialization:
      if (!verdict.checked.ok() && (verdict.envelope_ok || !rr::toolkit::is_success_status(reply.status)))
        fail("decoding failure where the envelope or the status decides");
      break;
    case rr::ErrorKind::Exchange:
      if (!verdict.envelope_ok && error.code != std::to_string(reply.status)) fail("status error without the status");
      break;
    case rr::ErrorKind::RateLimited:
      if (error.retry_after != rr::read_retry_after(reply)) fail("rate limit without the reply's delay");
      [[fallthrough]];
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::InsufficientBalance:
    case rr::ErrorKind::InvalidSymbol:
    case rr::ErrorKind::InvalidOrder:
      if (verdict.checked.ok()) fail("venue error from an accepted envelope");
      break;
    case rr::ErrorKind::NotFound:
    case rr::ErrorKind::OrderRejected:
      break;
    default:
      fail("failure of an unexpected kind");
  }
}

template <class T>
bool check(const rr::Result<T>& outcome, const rr::HttpResponse& reply, const Verdict& verdict) {
  if (outcome.ok()) {
    if (!verdict.checked.ok()) fail("a refused envelope gave a value");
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
  (void)rr::debug(order);
}

// The row conversions straight from a parsed value.
void convert_values(const rr::json::Value& value) {
  if (auto orders = rr::okx::orders_from_data(value); orders.ok()) {
    for (const auto& row : *orders) {
      auto order = rr::okx::order_from_raw(rr::okx::symbol_from_inst_id(row.inst_id), row);
      if (order.ok()) check_order(*order);
    }
  }
  if (auto positions = rr::json::read<std::vector<rr::okx::RawOkxPosition>>(value); positions.ok()) {
    for (const auto& row : *positions) {
      auto position = rr::okx::position_from_raw(row);
      if (position.ok() && position->has_value() && !(*position)->quantity.is_positive()) fail("flat position kept");
    }
  }
  if (auto balances = rr::json::read<std::vector<rr::okx::RawBalance>>(value); balances.ok()) {
    for (const auto& row : *balances)
      if (rr::okx::balances_from_rows(row.details).size() != row.details.size()) fail("balance rows lost");
  }
  (void)rr::okx::place_results_from_data(value);
  (void)rr::okx::sequence_or_zero(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "okx";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};
  const auto envelope = rr::json::read<rr::okx::Envelope>(body);
  const Verdict verdict{envelope.ok(), rr::okx::check_envelope(body)};
  if (verdict.checked.ok() != (envelope.ok() && envelope->code == "0")) fail("check_envelope disagrees with the code");

  if (auto parsed = rr::json::parse(body); parsed.ok()) {
    convert_values(*parsed);
    if (const rr::json::Value* inner = parsed->get("data")) convert_values(*inner);
  }
  for (std::string_view text : {std::string_view(body), std::string_view(body).substr(0, 16)}) {
    (void)rr::okx::symbol_from_inst_id(text);
    (void)rr::okx::decimal_or_zero(text);
    (void)rr::okx::parse_ts(text);
    (void)rr::okx::parse_u64(text);
    (void)rr::okx::bar_text(text);
    if (auto p = rr::okx::positive_decimal(text); p && !p->is_positive()) fail("positive_decimal not positive");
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
  }
  return 0;
}
