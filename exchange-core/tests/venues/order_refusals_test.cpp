// A stop-market order that carries a price would go out as a stop-limit on
// most venues (OKX slOrdPx, Kraken price2 and limitPrice, Coinbase, Gate's
// triggered limit): every venue refuses it before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// Places `request` on a fresh adapter; the outcome and how many requests left.
struct Placement {
  Result<Order> outcome;
  size_t sent;
};

// A stop-market sell of 1 triggered at 90 that also names the price 89.
OrderRequest priced_stop_market(const Symbol& symbol) {
  OrderRequest request;
  request.symbol = symbol;
  request.side = Side::Sell;
  request.order_type = OrderType::StopMarket;
  request.quantity = dec("1");
  request.stop_price = dec("90");
  request.price = dec("89");
  return request;
}

template <class Harness>
Placement place(Harness h, const OrderRequest& request) {
  Result<Order> outcome = h->place_order(request);
  return {std::move(outcome), h.sent()};
}

TEST(StopMarketWithAPrice, IsRefusedOnEveryVenue) {
  struct Venue {
    std::string label;
    Symbol symbol;
    std::function<Placement(const OrderRequest&)> place;
  };
  const Symbol usdt = Symbol::make("BTC", "USDT");
  const std::vector<Venue> venues = {
      {"Binance", usdt, [](const OrderRequest& r) { return place(make_signed_binance(), r); }},
      {"Binance", usdt, [](const OrderRequest& r) { return place(make_signed_binance(MarketKind::UsdMFutures), r); }},
      {"Bybit", usdt, [](const OrderRequest& r) { return place(make_bybit({}), r); }},
      {"OKX", usdt, [](const OrderRequest& r) { return place(make_okx(), r); }},
      {"Kraken", Symbol::make("BTC", "USD"), [](const OrderRequest& r) { return place(make_kraken(), r); }},
      {"Kraken", Symbol::make("BTC", "USD"), [](const OrderRequest& r) { return place(make_kraken_futures(), r); }},
      {"Gate", usdt, [](const OrderRequest& r) { return place(make_gate(), r); }},
      {"Gate", usdt, [](const OrderRequest& r) { return place(make_gate({.market = MarketKind::UsdMFutures}), r); }},
      {"KuCoin", usdt, [](const OrderRequest& r) { return place(make_kucoin(), r); }},
      {"Bitget", usdt, [](const OrderRequest& r) { return place(make_bitget(), r); }},
      {"HTX", usdt, [](const OrderRequest& r) { return place(make_htx(), r); }},
      {"Coinbase", Symbol::make("BTC", "USD"), [](const OrderRequest& r) { return place(make_coinbase(), r); }},
  };
  for (const Venue& venue : venues) {
    SCOPED_TRACE(venue.label);
    const Placement placed = venue.place(priced_stop_market(venue.symbol));
    EXPECT_EQ(error_text(placed.outcome),
              order_path_refusal(venue.label, "a price on a stop-market order",
                                 "a stop-market order fills at market once triggered, and a price would make it a "
                                 "stop-limit order"));
    EXPECT_EQ(placed.sent, 0u);
  }
  // Upbit has no trigger orders on its order path at all.
  const Placement upbit = place(make_upbit(), priced_stop_market(Symbol::make("BTC", "KRW")));
  ASSERT_FALSE(upbit.outcome.ok());
  EXPECT_EQ(upbit.outcome.error().code, "unsupported");
  EXPECT_EQ(upbit.sent, 0u);
}

}  // namespace
}  // namespace rr
