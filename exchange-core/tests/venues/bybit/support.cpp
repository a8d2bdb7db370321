#include "venues/bybit/support.hpp"

#include <utility>

namespace rr::fixtures {

BybitHarness make_bybit(const BybitOptions& options) {
  VenueSetup setup{.market = options.market,
                   .mode = options.mode,
                   .testnet = options.testnet,
                   .recv_window = options.recv_window,
                   .ws = options.connector};
  if (options.credentials) setup.credentials = credentials(options.api_key, "secret");
  BybitHarness h = make_venue<bybit::Bybit>(std::move(setup));
  h->set_reply_wait(instant_wait());
  if (h.hub) h.hub->responder = bybit_logins_accepted();
  return h;
}

FakeWsState::Responder bybit_logins_accepted() {
  return [](FakeWsState& connection, const std::string& sent) {
    if (sent == kBybitPrivateSubscription) {
      connection.push_text(kBybitSubscriptionOk);
      return;
    }
    if (sent.find(R"("op":"auth")") == std::string::npos) return;
    const bool trade = connection.url.ends_with("/v5/trade");
    connection.push_text(trade ? kBybitTradeAuthOk : kBybitPrivateAuthOk);
  };
}

BybitHarness make_ordering_bybit(BybitOrderOptions options) {
  return make_bybit({.market = options.market, .mode = options.mode, .credentials = options.credentials});
}

OrderRequest bybit_limit_buy(std::string_view qty, std::string_view price) {
  return OrderRequest{.symbol = Symbol::make("BTC", "USDT"),
                      .side = Side::Buy,
                      .order_type = OrderType::Limit,
                      .quantity = dec(qty),
                      .price = dec(price)};
}

OrderRequest bybit_market(Side side, std::string_view qty) {
  return OrderRequest{
      .symbol = Symbol::make("BTC", "USDT"), .side = side, .order_type = OrderType::Market, .quantity = dec(qty)};
}

const std::string kBybitSpotReduce = order_path_refusal("Bybit", "reduce_only on a spot order",
                                                        "spot holds balances, not positions, and has none to reduce");
const std::string kBybitPostOnlyTif =
    order_path_refusal("Bybit", "post_only together with a non-GTC time-in-force",
                       "`PostOnly` is one of the values Bybit's `timeInForce` field takes");
const std::string kBybitTrigger =
    "exchange error (code unsupported): Bybit: trigger (stop) orders are not implemented "
    "on this path;" +
    std::string(18, ' ') + "sending one without its trigger price would execute immediately" + std::string(18, ' ') +
    "instead of resting";

std::string bybit_ok(std::string_view result) {
  return R"({"retCode":0,"retMsg":"OK","result":)" + std::string(result) + "}";
}

}  // namespace rr::fixtures
