// Arbitrary bytes as every KuCoin REST reply body, with any status: the first
// two bytes pick the status, the rest is the body. Every operation must end in
// a record or an ExchangeError, never a crash or an escaped exception, and
// what it returns must hold together: the body alone decides (a refused
// envelope never gives a value), every candle passes the candle check.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "venues/kucoin/kucoin.hpp"

namespace {

using fuzzsupport::fail;

std::unique_ptr<rr::KuCoin> adapter(const rr::HttpResponse& reply, rr::MarketKind market) {
  rr::TransportConfig config;
  config.market = market;
  rr::Credentials credentials = fuzzsupport::credentials();
  credentials.passphrase = rr::SecretString("pass");
  auto venue = std::make_unique<rr::KuCoin>(std::make_unique<fuzzsupport::EchoTransport>(reply), config,
                                            std::move(credentials));
  venue->set_clock([] { return int64_t{1700000000000}; });
  return venue;
}

void check_error(const rr::ExchangeError& error, const rr::HttpResponse& reply,
                 const rr::Result<rr::json::Value>& verdict) {
  (void)error.to_string();
  switch (error.kind) {
    case rr::ErrorKind::Deserialization:
      break;
    case rr::ErrorKind::RateLimited:
      if (error.retry_after != rr::read_retry_after(reply)) fail("rate limit without the reply's delay");
      [[fallthrough]];
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::InsufficientBalance:
    case rr::ErrorKind::NotFound:
      if (verdict.ok()) fail("venue error from an accepted envelope");
      break;
    case rr::ErrorKind::InvalidOrder:
    case rr::ErrorKind::Exchange:
    case rr::ErrorKind::OrderRejected:
      break;
    default:
      fail("failure of an unexpected kind");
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

void check_candles(const std::vector<rr::Candle>& candles) {
  for (const rr::Candle& c : candles) {
    if (!std::isfinite(c.open) || !std::isfinite(c.high) || !std::isfinite(c.low) || !std::isfinite(c.close) ||
        !std::isfinite(c.volume) || c.volume < 0 || c.low > c.high)
      fail("candle that fails the candle check");
  }
}

// The record readers straight from a parsed value.
void read_values(const rr::json::Value& value) {
  (void)rr::json::read<rr::kucoin::RawStats>(value);
  (void)rr::json::read<rr::kucoin::RawDepth>(value);
  (void)rr::json::read<rr::kucoin::RawFuturesTicker>(value);
  (void)rr::json::read<rr::kucoin::RawFuturesDepth>(value);
  (void)rr::json::read<rr::kucoin::BulletToken>(value);
  if (auto rows = rr::json::read<std::vector<std::vector<rr::kucoin::NumericText>>>(value); rows.ok()) {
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
    (void)rr::kucoin::parse_spot_symbol(text);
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
  }
  return 0;
}
