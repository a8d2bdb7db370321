// Arbitrary bytes as every Kraken REST reply body, spot and futures, with any
// status: the first two bytes pick the status, the rest is the body. Every
// operation must end in a record or an ExchangeError, never a crash or an
// escaped exception, and what it returns must hold together: a venue error
// only where the envelope carries one, a success only where it carries none,
// status errors only on spot and only for unreadable bodies, the reply's
// delay on every rate limit, every candle through the candle check.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "venues/kraken/kraken.hpp"

namespace {

using fuzzsupport::check_candles;
using fuzzsupport::fail;
using fuzzsupport::limit_order;

struct Verdict {
  bool futures;
  bool accepted;  // the envelope of the adapter's venue lets the reply through
};

Verdict judge(std::string_view body, bool futures) {
  if (futures) return {true, rr::kraken::check_futures_response(body).ok()};
  return {false, rr::kraken::check_response(body).ok()};
}

void check_error(const rr::ExchangeError& error, const rr::HttpResponse& reply, const Verdict& verdict) {
  (void)error.to_string();
  switch (error.kind) {
    case rr::ErrorKind::Deserialization: break;
    case rr::ErrorKind::Exchange:
      if (error.code == "kraken-futures" && (!verdict.futures || verdict.accepted)) fail("futures code unasked");
      if (error.code == "kraken" && (verdict.futures || verdict.accepted)) fail("spot code unasked");
      // A futures order in neither the status list nor the history read.
      if (error.code == "not_open" && (!verdict.futures || !verdict.accepted)) fail("not_open from a refusal");
      if (error.code != "kraken" && error.code != "kraken-futures" && error.code != "not_open") {
        if (verdict.futures || error.code != std::to_string(reply.status) ||
            rr::toolkit::is_success_status(reply.status))
          fail("status error where the body decides");
      }
      break;
    case rr::ErrorKind::RateLimited:
      if (error.retry_after != rr::read_retry_after(reply)) fail("rate limit without the reply's delay");
      [[fallthrough]];
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::InsufficientBalance:
    case rr::ErrorKind::InvalidSymbol:
      if (verdict.accepted) fail("venue error from an accepted envelope");
      break;
    case rr::ErrorKind::NotFound:
    case rr::ErrorKind::OrderRejected: break;
    default: std::fprintf(stderr, "%s\n", error.to_string().c_str()); fail("failure of an unexpected kind");
  }
}

bool check(const rr::Status& outcome, const rr::HttpResponse& reply, const Verdict& verdict) {
  if (outcome.ok()) {
    if (!verdict.accepted) fail("a refused envelope gave success");
    return true;
  }
  check_error(outcome.error(), reply, verdict);
  return false;
}

// A leg's own error text goes through the spot error map.
bool leg_error(const rr::ExchangeError& error) {
  switch (error.kind) {
    case rr::ErrorKind::Deserialization:
    case rr::ErrorKind::InsufficientBalance:
    case rr::ErrorKind::AuthenticationFailed:
    case rr::ErrorKind::RateLimited:
    case rr::ErrorKind::NotFound:
    case rr::ErrorKind::InvalidSymbol: return true;
    case rr::ErrorKind::Exchange: return error.code == "kraken" || error.code == "no_answer";
    default: return false;
  }
}

template <class T>
bool check(const rr::Result<T>& outcome, const rr::HttpResponse& reply, const Verdict& verdict) {
  if (outcome.ok()) {
    if (!verdict.accepted) fail("a refused envelope gave a value");
    return true;
  }
  check_error(outcome.error(), reply, verdict);
  return false;
}

// A call that needs a token first and then a WebSocket this harness never connects.
template <class Outcome>
void check_over_stream(const Outcome& outcome, const rr::HttpResponse& reply, const Verdict& token_verdict) {
  if (outcome.ok()) fail("a stream call succeeded without a connection");
  if (outcome.error().kind == rr::ErrorKind::NotConnected) {
    if (!token_verdict.accepted) fail("a refused token request went on to connect");
    return;
  }
  check_error(outcome.error(), reply, token_verdict);
}

void check_order(const rr::Order& order) {
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && !order.average_price->is_positive()) fail("non-positive average price kept");
  if (order.id.empty()) fail("order without an id");
  (void)rr::debug(order);
}

void check_balances(const std::vector<rr::Balance>& balances) {
  for (size_t i = 0; i < balances.size(); ++i) {
    if (i > 0 && balances[i - 1].asset > balances[i].asset) fail("balances out of order");
    if (balances[i].free.is_negative() || balances[i].locked.is_negative()) fail("negative balance");
  }
}

// Kraken's secrets are base64.
std::unique_ptr<rr::kraken::Kraken> adapter(const rr::HttpResponse& reply, rr::MarketKind market,
                                            rr::PositionMode mode) {
  rr::TransportConfig config;
  config.market = market;
  config.position_mode = mode;
  rr::Credentials credentials = fuzzsupport::credentials();
  credentials.api_secret = rr::SecretString("c2VjcmV0");
  auto kraken = std::make_unique<rr::kraken::Kraken>(std::make_unique<fuzzsupport::EchoTransport>(reply), config,
                                                     std::move(credentials));
  kraken->state().clock = [] { return int64_t{1700000000000}; };
  return kraken;
}

// The readers straight from the body, as members of any reply.
void read_members(std::string_view body) {
  if (auto loose = rr::json::read<std::vector<rr::json::Loose>>(body); loose.ok()) {
    for (const rr::json::Loose& value : *loose) {
      (void)rr::kraken::json_decimal(value);
      (void)rr::kraken::json_decimal_at(value, "c", 1);
      if (auto d = rr::kraken::json_decimal_opt(value); d && !rr::kraken::json_decimal(value).ok())
        fail("optional decimal reads where the strict one fails");
      (void)rr::kraken::depth_level_from_raw(value);
      if (auto candle = rr::kraken::ohlc_candle_from_raw(value); candle.ok()) check_candles({*candle});
    }
  }
  const rr::Symbol symbol = rr::Symbol::make("BTC", "USD");
  if (auto order = rr::json::read<rr::kraken::RawSpotOrder>(body); order.ok()) {
    if (auto o = rr::kraken::spot_order_from_raw(symbol, "O", *order); o.ok()) check_order(*o);
  }
  if (auto order = rr::json::read<rr::kraken::RawFuturesOrder>(body); order.ok()) {
    if (auto o = rr::kraken::futures_order_from_raw(symbol, "F", *order); o.ok()) check_order(*o);
  }
  for (std::string_view text : {body, body.substr(0, 12)}) {
    (void)rr::kraken::split_symbol(text);
    (void)rr::kraken::split_product(text);
    (void)rr::kraken::common_asset(text);
    (void)rr::kraken::spot_interval(text);
    (void)rr::kraken::map_error(text);
    (void)rr::kraken::map_futures_error(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::g_venue = "kraken";
  if (size < 2) return 0;
  const uint16_t status = uint16_t((data[0] << 8 | data[1]) % 600);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const rr::HttpResponse reply{status, {{"retry-after", body.substr(0, 8)}}, body};
  read_members(body);

  const rr::Symbol symbol = rr::Symbol::make("BTC", "USDT");
  for (rr::MarketKind market : {rr::MarketKind::Spot, rr::MarketKind::UsdMFutures}) {
    auto kraken = adapter(reply, market, rr::PositionMode::OneWay);
    const Verdict verdict = judge(body, kraken->futures());

    if (kraken->futures()) {
      check(kraken->futures_public_get("/derivatives/api/v3/tickers", ""), reply, verdict);
      check(kraken->futures_request(rr::HttpMethod::Post, "/derivatives/api/v3/x", rr::toolkit::Query()), reply,
            verdict);
    } else {
      check(kraken->public_get("/0/public/Time", ""), reply, verdict);
      check(kraken->signed_request("/0/private/Balance", rr::toolkit::Query()), reply, verdict);
    }
    // Kraken Futures market data, open orders and open-order lookups are
    // snapshots of the Unified WebSocket, not REST replies.
    if (!kraken->futures()) {
      check(kraken->ticker(symbol), reply, verdict);
      for (const char* interval : {"1m", "12h"}) {
        auto candles = kraken->klines(symbol, interval, 10);
        if (std::string_view(interval) == "12h") {
          if (candles.ok() || candles.error().code != "unsupported") fail("an interval Kraken lacks was sent");
          continue;
        }
        if (check(candles, reply, verdict)) check_candles(*candles);
      }
      check(kraken->order_book(symbol, 10), reply, verdict);
    }

    if (kraken->futures()) {
      // Futures orders go over the Unified WebSocket, after a spot token request; no connector is installed.
      const Verdict token_verdict = judge(body, false);
      check_over_stream(kraken->place_order(limit_order(symbol, rr::Side::Buy)), reply, token_verdict);
      check_over_stream(kraken->cancel_order(symbol, "1"), reply, token_verdict);
      check_over_stream(kraken->cancel_batch(symbol, {"1", "2"}), reply, token_verdict);
    } else {
      auto placed = kraken->place_order(limit_order(symbol, rr::Side::Buy));
      if (check(placed, reply, verdict)) check_order(*placed);
      check(kraken->cancel_order(symbol, "1"), reply, verdict);
      auto queried = kraken->query_order(symbol, "1");
      if (check(queried, reply, verdict)) check_order(*queried);
      for (const std::optional<rr::Symbol>& filter : {std::optional<rr::Symbol>(), std::optional<rr::Symbol>(symbol)}) {
        auto orders = kraken->open_orders(filter);
        if (check(orders, reply, verdict))
          for (const rr::Order& order : *orders) check_order(order);
      }
    }
    // Kraken Futures balances are a Unified WebSocket snapshot, after a spot token request.
    auto balances = kraken->balances();
    if (kraken->futures())
      check_over_stream(balances, reply, judge(body, false));
    else if (check(balances, reply, verdict))
      check_balances(*balances);

    if (!kraken->futures()) {
      auto amended = kraken->amend_order(symbol, "1", rr::Decimal::from_i64(3), std::nullopt);
      if (check(amended, reply, verdict)) check_order(*amended);
      const std::vector<rr::OrderRequest> legs{limit_order(symbol, rr::Side::Buy), limit_order(symbol, rr::Side::Sell)};
      auto batch = kraken->place_batch(legs);
      // A batch the venue refused whole answers each leg with that refusal.
      if (batch.ok() && !verdict.accepted) {
        if (batch->size() != legs.size()) fail("not one batch result per leg");
        for (const auto& leg : *batch) {
          if (leg.ok()) fail("a refused batch placed a leg");
          check_error(leg.error(), reply, verdict);
        }
      } else if (check(batch, reply, verdict)) {
        if (batch->size() != legs.size()) fail("not one batch result per leg");
        for (const auto& leg : *batch) {
          if (leg.ok())
            check_order(*leg);
          else if (!leg_error(leg.error()))
            fail("batch leg failed otherwise");
        }
      }
    }
    if (!kraken->futures()) check(kraken->cancel_batch(symbol, {"1", "2"}), reply, verdict);

    // Derivatives always speak to Kraken Futures.
    const Verdict futures_verdict = judge(body, true);
    // Positions are a Unified WebSocket snapshot whatever the adapter's
    // market: the reply reaches only the token request before it (the stream
    // fuzz target reads the snapshot itself).
    check_over_stream(kraken->positions(std::nullopt), reply, judge(body, false));
    const std::optional<uint32_t> before = kraken->leverage(symbol);
    auto set = kraken->set_leverage(symbol, 5);
    if (!set.ok()) {
      if (kraken->leverage(symbol) != before) fail("a refused leverage was remembered");
      if (set.error().code != "unsupported") check_error(set.error(), reply, futures_verdict);
    }
    auto mode = kraken->set_margin_mode(symbol, rr::MarginMode::Isolated);
    if (!mode.ok() && mode.error().code != "unsupported") check_error(mode.error(), reply, futures_verdict);
    auto closed = kraken->close_position(symbol);
    if (closed.ok()) check_order(*closed);
  }
  return 0;
}
