// A retried signed request is built and signed again: every venue's signing
// scheme puts a time, nonce or token into each attempt, and a repeat of the
// first attempt's bytes would be refused (a used nonce, a stale time, an
// expired token). The adapters run here over the throttle the factory gives
// them, with a clock that moves between readings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rr/throttle.hpp"
#include "venues/binance/support.hpp"
#include "venues/bitget/support.hpp"
#include "venues/bybit/support.hpp"
#include "venues/coinbase/support.hpp"
#include "venues/gate/support.hpp"
#include "venues/htx/support.hpp"
#include "venues/kraken/support.hpp"
#include "venues/kucoin/support.hpp"
#include "venues/okx/support.hpp"
#include "venues/upbit/support.hpp"

namespace rr {
namespace {

using namespace fixtures;

// The value of `key` in the query of `url`.
std::string query_value(std::string_view url, std::string_view key) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view rest = url.substr(query + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=')
      return std::string(pair.substr(key.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

std::function<std::string(const HttpRequest&)> header(const std::string& name) {
  return [name](const HttpRequest& r) { return header_value(r.headers, name).value_or(""); };
}
std::function<std::string(const HttpRequest&)> url_param(const std::string& key) {
  return [key](const HttpRequest& r) { return query_value(r.url, key); };
}
std::function<std::string(const HttpRequest&)> body_param(const std::string& key) {
  return [key](const HttpRequest& r) { return query_value("?" + r.body.value_or(""), key); };
}

struct Scheme {
  std::string name;
  // Sends one signed call through an adapter over `throttle`-wrapped fakes;
  // returns the requests it sent.
  std::function<std::vector<HttpRequest>()> run;
  std::function<std::string(const HttpRequest&)> signature;
  std::function<std::string(const HttpRequest&)> freshness;  // time, nonce or token
};

// The adapter's transport wrapped in a throttle that does not sleep, its
// clock moving a second per reading; the venue answers 429 first.
template <class Harness, class Call>
std::vector<HttpRequest> retried(Harness h, Call call) {
  auto throttle = std::make_unique<Throttle>(std::move(h->state().transport), RetryPolicy{});
  throttle->set_sleep([](Duration) {});
  h->state().transport = std::move(throttle);
  h->state().clock = [now = std::make_shared<int64_t>(kNow)] { return *now += 1000; };
  h.script->reply(429, "{}");
  for (int i = 0; i < 4; ++i) h.script->reply(200, "{}");
  call(*h.adapter);
  return h.script->requests;
}

std::vector<Scheme> schemes() {
  auto balances = [](auto& adapter) { (void)adapter.balances(); };
  return {
      {"binance", [=] { return retried(make_signed_binance(), balances); }, url_param("signature"),
       url_param("timestamp")},
      {"bybit", [=] { return retried(make_bybit({}), balances); }, header("X-BAPI-SIGN"), header("X-BAPI-TIMESTAMP")},
      {"okx", [=] { return retried(make_okx(), balances); }, header("OK-ACCESS-SIGN"), header("OK-ACCESS-TIMESTAMP")},
      {"kraken spot", [=] { return retried(make_kraken(), balances); }, header("API-Sign"), body_param("nonce")},
      // Kraken Futures' balances are a Unified WebSocket snapshot; its leverage preferences are still REST.
      {"kraken futures",
       [=] {
         return retried(make_kraken_futures(),
                        [](auto& venue) { (void)venue.set_leverage(Symbol::make("BTC", "USD"), 5); });
       },
       header("Authent"), header("Nonce")},
      {"gate", [=] { return retried(make_gate(), balances); }, header("SIGN"), header("Timestamp")},
      {"kucoin", [=] { return retried(make_kucoin(), balances); }, header("KC-API-SIGN"), header("KC-API-TIMESTAMP")},
      {"bitget", [=] { return retried(make_bitget(), balances); }, header("ACCESS-SIGN"), header("ACCESS-TIMESTAMP")},
      {"htx", [=] { return retried(make_htx(), balances); }, url_param("Signature"), url_param("Timestamp")},
      {"coinbase", [=] { return retried(make_coinbase(), balances); }, header("Authorization"),
       header("Authorization")},
      {"upbit", [=] { return retried(make_upbit(), balances); }, header("Authorization"), header("Authorization")},
  };
}

TEST(SignedRetry, EveryAttemptCarriesItsOwnSignature) {
  for (const Scheme& scheme : schemes()) {
    SCOPED_TRACE(scheme.name);
    const std::vector<HttpRequest> sent = scheme.run();
    ASSERT_GE(sent.size(), 2u);
    const HttpRequest& first = sent[0];
    const HttpRequest& retry = sent[1];
    EXPECT_EQ(url_path(first.url), url_path(retry.url));
    EXPECT_EQ(first.method, retry.method);
    EXPECT_FALSE(scheme.signature(first).empty());
    EXPECT_FALSE(scheme.freshness(first).empty());
    EXPECT_NE(scheme.freshness(first), scheme.freshness(retry));
    EXPECT_NE(scheme.signature(first), scheme.signature(retry));
  }
}

}  // namespace
}  // namespace rr
