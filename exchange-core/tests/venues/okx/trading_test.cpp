// OKX REST trading: order bodies and placement, cancel, queries and balances.
#include <gtest/gtest.h>

#include "venues/okx/support.hpp"

namespace rr::okx {
namespace {

using namespace fixtures;

const Symbol kBtc = Symbol::make("BTC", "USDT");
constexpr std::string_view kAck = R"([{"ordId":"77","clOrdId":"","sCode":"0","sMsg":""}])";

// ---- bodies --------------------------------------------------------------------------

TEST(OkxOrderBody, RegularAndTriggerBodiesAcrossMarketsAndModes) {
  using O = OrderType;
  struct Case {
    std::string_view name;
    OkxOptions options;
    OrderRequest request;
    std::string_view path;
    std::string_view body;
  };
  const auto reduce = [](OrderRequest& r) { r.reduce_only = true; };
  const Case cases[] = {
      {"spot market buy is sized in base",
       {},
       okx_order(O::Market, Side::Buy, "2.0"),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT","ordType":"market","side":"buy","sz":"2","tdMode":"cash","tgtCcy":"base_ccy"})"},
      {"spot limit with client id and self-trade mode",
       {.margin = MarginMode::Isolated, .mode = PositionMode::Hedge},
       with(okx_order(O::Limit, Side::Sell, "2", "1.500"),
            [](OrderRequest& r) {
              r.client_order_id = "c1";
              r.stp = SelfTradePrevention::ExpireBoth;
            }),
       "/api/v5/trade/order",
       R"({"clOrdId":"c1","instId":"BTC-USDT","ordType":"limit","px":"1.5","side":"sell","stpMode":"cancel_both","sz":"2","tdMode":"cash"})"},
      {"swap one-way reduce-only",
       {.market = MarketKind::UsdMFutures},
       with(okx_order(O::Market, Side::Buy, "3"), reduce),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT-SWAP","ordType":"market","reduceOnly":true,"side":"buy","sz":"3","tdMode":"cross"})"},
      {"swap hedge reduce-only buy closes the short",
       {.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge},
       with(okx_order(O::Market, Side::Buy, "0.5"), reduce),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT-SWAP","ordType":"market","posSide":"short","side":"buy","sz":"0.5","tdMode":"cross"})"},
      {"swap hedge reduce-only sell closes the long",
       {.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge},
       with(okx_order(O::Limit, Side::Sell, "1", "9"), reduce),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT-SWAP","ordType":"limit","posSide":"long","px":"9","side":"sell","sz":"1","tdMode":"cross"})"},
      {"swap hedge sell opens a short",
       {.market = MarketKind::UsdMFutures, .margin = MarginMode::Isolated, .mode = PositionMode::Hedge},
       okx_order(O::Limit, Side::Sell, "1", "9"),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT-SWAP","ordType":"limit","posSide":"short","px":"9","side":"sell","sz":"1","tdMode":"isolated"})"},
      {"market with a price and IOC",
       {.market = MarketKind::UsdMFutures},
       with(okx_order(O::Market, Side::Buy, "1", "5"), [](OrderRequest& r) { r.time_in_force = TimeInForce::Ioc; }),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT-SWAP","ordType":"market","px":"5","side":"buy","sz":"1","tdMode":"cross"})"},
      {"limit IOC",
       {},
       with(okx_order(O::Limit, Side::Buy, "1", "5"), [](OrderRequest& r) { r.time_in_force = TimeInForce::Ioc; }),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT","ordType":"ioc","px":"5","side":"buy","sz":"1","tdMode":"cash"})"},
      {"limit FOK",
       {},
       with(okx_order(O::Limit, Side::Buy, "1", "5"), [](OrderRequest& r) { r.time_in_force = TimeInForce::Fok; }),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT","ordType":"fok","px":"5","side":"buy","sz":"1","tdMode":"cash"})"},
      {"post-only limit",
       {},
       with(okx_order(O::Limit, Side::Buy, "1", "5"), [](OrderRequest& r) { r.post_only = true; }),
       "/api/v5/trade/order",
       R"({"instId":"BTC-USDT","ordType":"post_only","px":"5","side":"buy","sz":"1","tdMode":"cash"})"},
      {"stop-market executes at market",
       {.market = MarketKind::UsdMFutures},
       with(okx_order(O::StopMarket, Side::Sell, "1"), [](OrderRequest& r) { r.stop_price = dec("90"); }),
       "/api/v5/trade/order-algo",
       R"({"instId":"BTC-USDT-SWAP","ordType":"conditional","side":"sell","slOrdPx":"-1","slTriggerPx":"90","sz":"1","tdMode":"cross"})"},
      {"hedge reduce-only trigger keeps both marks",
       {.market = MarketKind::UsdMFutures, .mode = PositionMode::Hedge},
       with(okx_order(O::StopLimit, Side::Sell, "1", "85"),
            [](OrderRequest& r) {
              r.stop_price = dec("90");
              r.reduce_only = true;
              r.client_order_id = "a1";
            }),
       "/api/v5/trade/order-algo",
       R"({"algoClOrdId":"a1","instId":"BTC-USDT-SWAP","ordType":"conditional","posSide":"long","reduceOnly":true,"side":"sell","slOrdPx":"85","slTriggerPx":"90","sz":"1","tdMode":"cross"})"},
      {"spot stop-market buy is sized in base",
       {},
       with(okx_order(O::StopMarket, Side::Buy, "2"), [](OrderRequest& r) { r.stop_price = dec("110"); }),
       "/api/v5/trade/order-algo",
       R"({"instId":"BTC-USDT","ordType":"conditional","side":"buy","slOrdPx":"-1","slTriggerPx":"110","sz":"2","tdMode":"cash","tgtCcy":"base_ccy"})"},
      {"spot stop-limit",
       {},
       with(okx_order(O::StopLimit, Side::Buy, "2", "111"), [](OrderRequest& r) { r.stop_price = dec("110"); }),
       "/api/v5/trade/order-algo",
       R"({"instId":"BTC-USDT","ordType":"conditional","side":"buy","slOrdPx":"111","slTriggerPx":"110","sz":"2","tdMode":"cash"})"},
  };
  for (const Case& c : cases) {
    auto h = make_okx(c.options);
    h.script->reply(200, okx_ok(is_trigger(c.request.order_type) ? R"([{"algoId":"9","sCode":"0","sMsg":""}])" : kAck));
    auto placed = h->place_order(c.request);
    EXPECT_TRUE(placed.ok()) << c.name << ": " << error_text(placed);
    ASSERT_EQ(h.sent(), 1u) << c.name;
    EXPECT_EQ(h.target(), c.path) << c.name;
    EXPECT_EQ(h.body(), c.body) << c.name;
  }
}

TEST(OkxOrderBody, SwapSizesCountContractsAsGiven) {
  // On swaps the venue counts contracts (of ctVal base units each); the
  // quantity is passed through untouched, whole or not.
  for (std::string_view quantity : {"3", "0.25"}) {
    auto h = make_okx({.market = MarketKind::UsdMFutures});
    h.script->reply(200, okx_ok(kAck));
    auto placed = h->place_order(okx_order(OrderType::Limit, Side::Buy, quantity, "100"));
    ASSERT_TRUE(placed.ok());
    EXPECT_NE(h.body().find(fmt::format(R"("sz":"{}")", quantity)), std::string::npos) << h.body();
    EXPECT_EQ(placed->quantity, dec(quantity));
  }
}

TEST(OkxOrderBody, RefusalsSendNothing) {
  using O = OrderType;
  const std::string unsupported = "exchange error (code unsupported): OKX: ";
  const std::string tail =
      ";                  sending the order without it would place a different order than requested";
  struct Case {
    OkxOptions options;
    OrderRequest request;
    std::string text;
  };
  const auto tif = [](TimeInForce t) { return [t](OrderRequest& r) { r.time_in_force = t; }; };
  const auto stop = [](OrderRequest& r) { r.stop_price = dec("90"); };
  const Case cases[] = {
      {{},
       with(okx_order(O::Limit, Side::Sell, "0", "1"), [](OrderRequest& r) { r.reduce_only = true; }),
       unsupported +
           "reduce_only on a spot order cannot be expressed on this order path (spot holds balances, not "
           "positions, and has none to reduce)" +
           tail},
      {{}, okx_order(O::Limit, Side::Buy, "0", "1"), "invalid order: quantity must be positive"},
      {{}, okx_order(O::Limit, Side::Buy, "1"), "invalid order: limit order requires a price"},
      {{}, okx_order(O::Limit, Side::Buy, "1", "-1"), "invalid order: price must be positive"},
      {{}, okx_order(O::StopLimit, Side::Buy, "1", "1"), "invalid order: stop order requires a stop price"},
      {{},
       with(okx_order(O::Market, Side::Buy, "1"),
            [](OrderRequest& r) {
              r.time_in_force = TimeInForce::Fok;
              r.post_only = true;
            }),
       unsupported +
           "a FOK time-in-force on a market order cannot be expressed on this order path (OKX spells FOK "
           "as an order type of its own, which excludes `market`)" +
           tail},
      {{},
       with(okx_order(O::Market, Side::Buy, "1"), [](OrderRequest& r) { r.post_only = true; }),
       unsupported +
           "post_only on a market order cannot be expressed on this order path (`post_only` is an OKX "
           "order type, which excludes `market`)" +
           tail},
      {{},
       with(okx_order(O::Limit, Side::Buy, "1", "1"),
            [](OrderRequest& r) {
              r.time_in_force = TimeInForce::Ioc;
              r.post_only = true;
            }),
       unsupported +
           "post_only together with a non-GTC time-in-force cannot be expressed on this order path (both "
           "are OKX order types and only one `ordType` is sent)" +
           tail},
      {{},
       with(with(okx_order(O::StopLimit, Side::Buy, "1", "1"), stop), tif(TimeInForce::Ioc)),
       unsupported +
           "a time-in-force on a trigger order cannot be expressed on this order path (OKX conditional "
           "orders take no time-in-force)" +
           tail},
      {{},
       with(with(okx_order(O::StopMarket, Side::Buy, "1"), stop), tif(TimeInForce::Fok)),
       unsupported +
           "a time-in-force on a trigger order cannot be expressed on this order path (OKX conditional "
           "orders take no time-in-force)" +
           tail},
      // A price would make a stop-market a stop-limit (slOrdPx).
      {{},
       with(with(okx_order(O::StopMarket, Side::Buy, "1", "2"), stop), tif(TimeInForce::Ioc)),
       unsupported +
           "a price on a stop-market order cannot be expressed on this order path (a stop-market order fills at "
           "market once triggered, and a price would make it a stop-limit order)" +
           tail},
      {{},
       with(with(okx_order(O::StopLimit, Side::Buy, "1", "1"), stop), [](OrderRequest& r) { r.post_only = true; }),
       unsupported +
           "post_only on a trigger order cannot be expressed on this order path (OKX conditional orders "
           "take no post-only flag)" +
           tail},
      {{},
       with(with(okx_order(O::StopMarket, Side::Buy, "1"), stop),
            [](OrderRequest& r) { r.stp = SelfTradePrevention::ExpireTaker; }),
       unsupported +
           "self-trade prevention on a trigger order cannot be expressed on this order path (OKX "
           "conditional orders take no self-trade mode)" +
           tail},
      {{.market = MarketKind::CoinMFutures}, okx_order(O::Limit, Side::Buy, "1", "1"), std::string(kOkxCoinMRefusal)},
      {{.market = MarketKind::CoinMFutures},
       okx_order(O::Limit, Side::Buy, "1"),
       "invalid order: limit order requires a price"},
      {{.passphrase = false},
       okx_order(O::Limit, Side::Buy, "1", "1"),
       "invalid credentials: OKX requires a passphrase"},
  };
  for (const Case& c : cases) {
    auto h = make_okx(c.options);
    EXPECT_EQ(error_text(h->place_order(c.request)), c.text);
    EXPECT_EQ(h.sent(), 0u) << c.text;
  }
  // IOC on a stop-market is what its market execution does anyway.
  auto h = make_okx();
  h.script->reply(200, okx_ok(R"([{"algoId":"9","sCode":"0"}])"));
  EXPECT_TRUE(h->place_order(with(with(okx_order(O::StopMarket, Side::Sell, "1"), stop), tif(TimeInForce::Ioc))).ok());
}

// ---- answers -------------------------------------------------------------------------

TEST(OkxPlaceOrder, TheFirstRowDecides) {
  auto request =
      with(okx_order(OrderType::Limit, Side::Buy, "1", "100"), [](OrderRequest& r) { r.client_order_id = "mine"; });
  auto h = make_okx();
  h.script->reply(200, okx_ok(R"([{"ordId":"77","clOrdId":"","sCode":"0","sMsg":""},{"sCode":"1"}])"));
  auto placed = h->place_order(request);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(*placed, (Order{"77", std::nullopt, kBtc, Side::Buy, OrderType::Limit, OrderStatus::New, dec("1"),
                            Decimal(), dec("100"), std::nullopt}));

  const std::pair<std::string, std::string_view> cases[] = {
      {okx_ok(R"([{"ordId":"","clOrdId":"mine","sCode":"51121","sMsg":"Lot size"}])"),
       "order rejected by exchange (code 51121): Lot size"},
      // The venue's "all failed" keeps the order's own reason.
      {R"({"code":"1","msg":"All operations failed","data":[{"sCode":"51008","sMsg":"Insufficient USDT"}]})",
       "order rejected by exchange (code 51008): Insufficient USDT"},
      {R"({"code":"1","msg":"All operations failed","data":[]})", "exchange error (code 1): All operations failed"},
      {okx_ok("[]"), "exchange error (code empty): empty order response"},
      {okx_ok(R"([{"ordId":"","sCode":"0"}])"), "deserialization error: missing order id"},
      {okx_ok(R"({"ordId":"1"})"), "deserialization error: invalid type: map, expected a sequence"},
  };
  for (const auto& [body, text] : cases) {
    h.script->reply(200, body);
    EXPECT_EQ(error_text(h->place_order(request)), text) << body;
  }
}

TEST(OkxPlaceOrder, TriggerAnswers) {
  auto request = with(okx_order(OrderType::StopLimit, Side::Sell, "1", "85"), [](OrderRequest& r) {
    r.stop_price = dec("90");
    r.client_order_id = "a1";
  });
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok(R"([{"algoId":"555"}])"));
  auto placed = h->place_order(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(*placed, (Order{"trigger:555", "a1", kBtc, Side::Sell, OrderType::StopLimit, OrderStatus::New, dec("1"),
                            Decimal(), dec("85"), std::nullopt}));
  const std::pair<std::string, std::string_view> cases[] = {
      {okx_ok(R"([{"algoId":"","sCode":"51277","sMsg":"trigger price"}])"),
       "order rejected by exchange (code 51277): trigger price"},
      {okx_ok("[]"), "deserialization error: no algo order in the reply"},
      {okx_ok("null"), "deserialization error: no algo order in the reply"},
      {okx_ok(R"([{"sCode":"0"}])"), "deserialization error: missing order id"},
  };
  for (const auto& [body, text] : cases) {
    h.script->reply(200, body);
    EXPECT_EQ(error_text(h->place_order(request)), text) << body;
  }
}

// ---- cancel, queries, balances ---------------------------------------------------------

TEST(OkxQueryOrder, SignsTheQueryItSends) {
  auto h = make_okx();
  h.script->reply(200, okx_ok(R"([{"instId":"ETH-USDT","ordId":"42","side":"buy","ordType":"limit","state":"live",
      "sz":"1","px":"2"},{"ordId":"43","side":"x","ordType":"x","state":"x","sz":"x"}])"));
  auto order = h->query_order(kBtc, "42");
  ASSERT_TRUE(order.ok()) << error_text(order);
  EXPECT_EQ(order->symbol, kBtc);
  EXPECT_EQ(order->id, "42");
  EXPECT_EQ(h.target(), "/api/v5/trade/order?instId=BTC-USDT&ordId=42");
  EXPECT_EQ(h.last().headers, (HeaderList{{"OK-ACCESS-KEY", "key"},
                                          {"OK-ACCESS-SIGN", "XXarkxufIprpicq7axl1nFcjpufg+6M+KK7cxPS9ljk="},
                                          {"OK-ACCESS-TIMESTAMP", "2024-03-05T07:08:09.012Z"},
                                          {"OK-ACCESS-PASSPHRASE", "phrase"}}));

  // A caller's id cannot add a parameter; the signature covers what is sent.
  h.script->reply(200, okx_ok("[]"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "1&instId=ETH-USDT")), "not found: order 1&instId=ETH-USDT");
  EXPECT_EQ(h.target(), "/api/v5/trade/order?instId=BTC-USDT&ordId=1%26instId%3DETH-USDT");
  // base64(HMAC-SHA256("secret",
  // "2024-03-05T07:08:09.012ZGET/api/v5/trade/order?instId=BTC-USDT&ordId=1%26instId%3DETH-USDT"))
  EXPECT_EQ(h.last().headers.at(1).second, "H5D5zeOQ5GKvcmYrUajX0iH8LJ1o14kWnMAGpi+QYnQ=");
}

TEST(OkxCancelOrder, EachRowIsJudged) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok(R"([{"ordId":"9","sCode":"0","sMsg":""}])"));
  ASSERT_TRUE(h->cancel_order(kBtc, "9").ok());
  EXPECT_EQ(h.target(), "/api/v5/trade/cancel-order");
  EXPECT_EQ(h.body(), R"({"instId":"BTC-USDT-SWAP","ordId":"9"})");
  h.script->reply(200, okx_ok("null"));
  EXPECT_TRUE(h->cancel_order(kBtc, "9").ok());

  const std::pair<std::string, std::string_view> refused[] = {
      {okx_ok(R"([{"ordId":"9","sCode":"51400","sMsg":"Cancellation failed"}])"),
       "order rejected by exchange (code 51400): Cancellation failed"},
      {R"({"code":"1","msg":"All failed","data":[{"ordId":"9","sCode":"51400","sMsg":"Cancellation failed"}]})",
       "order rejected by exchange (code 51400): Cancellation failed"},
      {R"({"code":"51603","msg":"Order does not exist"})", "not found: Order does not exist"},
  };
  for (const auto& [body, text] : refused) {
    h.script->reply(200, body);
    EXPECT_EQ(error_text(h->cancel_order(kBtc, "9")), text) << body;
  }
}

std::string pending_row(int id, std::string_view inst, std::string_view type = "limit") {
  return fmt::format(R"({{"instId":"{}","ordId":"{}","side":"buy","ordType":"{}","state":"live","sz":"1"}})", inst, id,
                     type);
}

// The algo lists of the two kinds the adapter places, both empty.
void no_algo_orders(OkxHarness& h) {
  h.script->reply(200, okx_ok("[]"));
  h.script->reply(200, okx_ok("[]"));
}

TEST(OkxOpenOrders, SymbolsComeFromTheCallerOrTheRows) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok("[" + pending_row(1, "ETH-USDT-SWAP") + "," +
                              pending_row(2, "BTC-USDT-SWAP", "optimal_limit_ioc") + "]"));
  no_algo_orders(h);
  auto orders = h->open_orders(std::nullopt);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  EXPECT_EQ(h.target(0), "/api/v5/trade/orders-pending?instType=SWAP");
  EXPECT_EQ(h.target(1), "/api/v5/trade/orders-algo-pending?ordType=conditional&instType=SWAP");
  EXPECT_EQ(h.target(2), "/api/v5/trade/orders-algo-pending?ordType=oco&instType=SWAP");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ(orders->at(0).symbol, Symbol::make("ETH", "USDT"));
  EXPECT_EQ(orders->at(1).order_type, OrderType::Limit);

  h.script->reply(200, okx_ok("[" + pending_row(1, "ETH-USDT-SWAP") + "]"));
  no_algo_orders(h);
  orders = h->open_orders(kBtc);
  ASSERT_TRUE(orders.ok());
  EXPECT_EQ(h.target(3), "/api/v5/trade/orders-pending?instType=SWAP&instId=BTC-USDT-SWAP");
  EXPECT_EQ(h.target(4), "/api/v5/trade/orders-algo-pending?ordType=conditional&instType=SWAP&instId=BTC-USDT-SWAP");
  EXPECT_EQ(orders->at(0).symbol, kBtc);

  h.script->reply(200,
                  okx_ok("[" + pending_row(1, "BTC-USDT-SWAP") + "," + pending_row(2, "BTC-USDT-SWAP", "twap") + "]"));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), "deserialization error: unknown order type \"twap\"");
}

TEST(OkxOpenOrders, FullPagesAreFollowed) {
  auto h = make_okx();
  std::string first = "[";
  for (int i = 0; i < 100; ++i) first += (i ? "," : "") + pending_row(1000 - i, "BTC-USDT");
  h.script->reply(200, okx_ok(first + "]"));
  h.script->reply(200, okx_ok("[" + pending_row(5, "BTC-USDT") + "]"));
  no_algo_orders(h);
  auto orders = h->open_orders(std::nullopt);
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  EXPECT_EQ(orders->size(), 101u);
  ASSERT_EQ(h.sent(), 4u);
  EXPECT_EQ(h.target(0), "/api/v5/trade/orders-pending?instType=SPOT");
  EXPECT_EQ(h.target(1), "/api/v5/trade/orders-pending?instType=SPOT&after=901&limit=100");
}

TEST(OkxOpenOrders, AListingThatRepeatsItselfOrNeverEndsFails) {
  auto page = [](int newest) {
    std::string rows = "[";
    for (int i = 0; i < 100; ++i) rows += (i ? "," : "") + pending_row(newest - i, "BTC-USDT");
    return okx_ok(rows + "]");
  };
  auto h = make_okx();
  h.script->reply(200, page(1000)).reply(200, page(1000));
  EXPECT_EQ(error_text(h->open_orders(std::nullopt)), "deserialization error: open orders: the venue repeated a page");
  EXPECT_EQ(h.sent(), 2u);
  auto endless = make_okx();
  for (int p = 0; p < 100; ++p) endless.script->reply(200, page(100000 - 100 * p));
  EXPECT_EQ(error_text(endless->open_orders(std::nullopt)),
            "deserialization error: open orders did not end after 100 pages");
  EXPECT_EQ(endless.sent(), 100u);
}

TEST(OkxOrders, AQuoteSizedRowReportsItsFilledBase) {
  auto h = make_okx();
  h.script->reply(200, okx_ok(R"([{"ordId":"1","side":"buy","ordType":"market","state":"filled","sz":"100",
      "accFillSz":"0.0015","avgPx":"66000","tgtCcy":"quote_ccy"}])"));
  auto order = h->query_order(kBtc, "1");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(order->quantity, dec("0.0015"));
  EXPECT_EQ(order->filled_quantity, dec("0.0015"));
}

TEST(OkxBalances, TheFirstAccountsDetails) {
  auto h = make_okx();
  h.script->reply(200, okx_ok(R"([{"details":[{"ccy":"usdt","availBal":" 1.50 ","frozenBal":"null"},
      {"ccy":"BTC","availBal":"","frozenBal":"0.1"}]},{"details":[]}])"));
  auto balances = h->balances();
  ASSERT_TRUE(balances.ok()) << error_text(balances);
  EXPECT_EQ(h.target(), "/api/v5/account/balance");
  EXPECT_EQ(*balances, (std::vector<Balance>{{"usdt", dec("1.50"), Decimal()}, {"BTC", Decimal(), dec("0.1")}}));
  h.script->reply(200, okx_ok(R"([{"details":[]}])"));
  EXPECT_TRUE(h->balances()->empty());
  // An amount that is there but does not read fails the list, never a 0.
  h.script->reply(200, okx_ok(R"([{"details":[{"ccy":"BTC","availBal":"1,5","frozenBal":"0"}]}])"));
  EXPECT_EQ(error_text(h->balances()),
            R"(deserialization error: invalid decimal "1,5": Invalid decimal: unknown character)");
  h.script->reply(200, okx_ok("[]"));
  EXPECT_EQ(error_text(h->balances()), "not found: no balance account");
}

// ---- trigger orders ------------------------------------------------------------------

// A row of the algo answers, in the venue's documented form.
std::string algo_row(std::string_view algo_id, std::string_view state, std::string_view extra = "") {
  return fmt::format(
      R"({{"activePx":"","actualPx":"","actualSide":"","actualSz":"0","algoClOrdId":"","algoId":"{}",)"
      R"("attachAlgoOrds":[],"ccy":"","clOrdId":"","cTime":"1708679675244","failCode":"","instId":"BTC-USDT-SWAP",)"
      R"("instType":"SWAP","lever":"5","ordId":"","ordIdList":[],"ordPx":"","ordType":"conditional","posSide":"net",)"
      R"("reduceOnly":"false","side":"sell","slOrdPx":"85","slTriggerPx":"90","slTriggerPxType":"last",)"
      R"("state":"{}","sz":"2","tag":"","tdMode":"cross","tgtCcy":"","tpOrdPx":"","tpTriggerPx":"",)"
      R"("triggerPx":"","uTime":"1708679675245"{}}})",
      algo_id, state, extra);
}

TEST(OkxTriggerOrders, PlacedThenCancelledQueriedAndListedByTheIdPlaceReturned) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  auto request =
      with(okx_order(OrderType::StopLimit, Side::Sell, "2", "85"), [](OrderRequest& r) { r.stop_price = dec("90"); });
  h.script->reply(200, okx_ok(R"([{"algoClOrdId":"","algoId":"681096944655273984","clOrdId":"","sCode":"0",)"
                              R"("sMsg":"","tag":""}])"));
  auto placed = h->place_order(request);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  const std::string id = placed->id;
  EXPECT_EQ(id, "trigger:681096944655273984");

  h.script->reply(200, okx_ok(R"([{"algoClOrdId":"","algoId":"681096944655273984","sCode":"0","sMsg":"","tag":""}])"));
  ASSERT_TRUE(h->cancel_order(kBtc, id).ok());
  EXPECT_EQ(h.target(), "/api/v5/trade/cancel-algos");
  EXPECT_EQ(h.body(), R"([{"algoId":"681096944655273984","instId":"BTC-USDT-SWAP"}])");

  h.script->reply(200, okx_ok("[" + algo_row("681096944655273984", "canceled") + "]"));
  auto queried = h->query_order(kBtc, id);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.target(), "/api/v5/trade/order-algo?algoId=681096944655273984");
  EXPECT_EQ(*queried, (Order{id, std::nullopt, kBtc, Side::Sell, OrderType::StopLimit, OrderStatus::Canceled, dec("2"),
                             Decimal(), dec("85"), std::nullopt}));

  h.script->reply(200, okx_ok("[]"));
  h.script->reply(200, okx_ok("[" + algo_row("681096944655273984", "live") + "]"));
  h.script->reply(200, okx_ok("[]"));
  auto open = h->open_orders(std::nullopt);
  ASSERT_TRUE(open.ok()) << error_text(open);
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().id, id);
  EXPECT_EQ(open->front().order_type, OrderType::StopLimit);
  EXPECT_EQ(open->front().status, OrderStatus::New);
  EXPECT_EQ(open->front().symbol, kBtc);

  // The venue's refusal of the cancel is the answer, not a success.
  h.script->reply(200, R"({"code":"1","msg":"","data":[{"algoId":"681096944655273984","sCode":"51400",)"
                       R"("sMsg":"Cancellation failed as the order does not exist."}]})");
  EXPECT_EQ(error_text(h->cancel_order(kBtc, id)),
            "order rejected by exchange (code 51400): Cancellation failed as the order does not exist.");
  // A plain id stays on the plain endpoints.
  h.script->reply(200, okx_ok(R"([{"ordId":"77","sCode":"0","sMsg":""}])"));
  ASSERT_TRUE(h->cancel_order(kBtc, "77").ok());
  EXPECT_EQ(h.target(), "/api/v5/trade/cancel-order");
}

TEST(OkxTriggerOrders, EveryAlgoStateReadsAndATriggeredOrderIsFollowed) {
  // Fired states (effective, partially_effective) read as the order they placed: below.
  const std::pair<std::string_view, OrderStatus> states[] = {
      {"live", OrderStatus::New},
      {"pause", OrderStatus::New},
      {"canceled", OrderStatus::Canceled},
      {"order_failed", OrderStatus::Rejected},
      {"partially_failed", OrderStatus::Rejected},
  };
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  for (const auto& [state, status] : states) {
    h.script->reply(200, okx_ok("[" + algo_row("5", state) + "]"));
    auto order = h->query_order(kBtc, "trigger:5");
    ASSERT_TRUE(order.ok()) << state << ": " << error_text(order);
    EXPECT_EQ(order->status, status) << state;
  }
  h.script->reply(200, okx_ok("[" + algo_row("5", "bogus") + "]"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "trigger:5")), "deserialization error: unknown state \"bogus\"");

  // Triggered: the order it placed tells how far it got.
  h.script->reply(200, okx_ok("[" + algo_row("5", "effective", R"(,"ordId":"312269865356374016")") + "]"));
  h.script->reply(200, okx_ok(R"([{"instId":"BTC-USDT-SWAP","ordId":"312269865356374016","side":"sell",)"
                              R"("ordType":"limit","state":"partially_filled","sz":"2","accFillSz":"0.5",)"
                              R"("px":"85","avgPx":"85"}])"));
  auto followed = h->query_order(kBtc, "trigger:5");
  ASSERT_TRUE(followed.ok()) << error_text(followed);
  EXPECT_EQ(h.target(), "/api/v5/trade/order?instId=BTC-USDT-SWAP&ordId=312269865356374016");
  EXPECT_EQ(*followed, (Order{"trigger:5", std::nullopt, kBtc, Side::Sell, OrderType::StopLimit,
                              OrderStatus::PartiallyFilled, dec("2"), dec("0.5"), dec("85"), dec("85")}));

  h.script->reply(200, okx_ok("[]"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "trigger:5")), "not found: order trigger:5");
}

// GET /api/v5/trade/order-algo (okx.com/docs-v5, "Get algo order details"): state
// "effective" means the algo order fired and placed its order (ordId / ordIdList);
// it says nothing of that order's fills. A stop-limit whose limit order was
// cancelled unfilled never reads Filled: it reads as its placed order, and where
// that order cannot be read the record fails for the caller's own id.
TEST(OkxTriggerOrders, AFiredAlgoOrderReadsAsItsPlacedOrderOrFailsPlainly) {
  const std::string placed_row =
      R"([{"instId":"BTC-USDT-SWAP","ordId":"312269865356374016","side":"sell","ordType":"limit",)"
      R"("state":"canceled","sz":"2","accFillSz":"0","px":"85","avgPx":""}])";
  for (std::string_view state : {"effective", "partially_effective"}) {
    auto h = make_okx({.market = MarketKind::UsdMFutures});
    h.script->reply(200, okx_ok("[" + algo_row("5", state, R"(,"ordIdList":["312269865356374016"])") + "]"))
        .reply(200, okx_ok(placed_row));
    auto followed = h->query_order(kBtc, "trigger:5");
    ASSERT_TRUE(followed.ok()) << state << ": " << error_text(followed);
    EXPECT_EQ(followed->status, OrderStatus::Canceled) << state;
    EXPECT_EQ(followed->filled_quantity, Decimal()) << state;
    EXPECT_EQ(followed->id, "trigger:5") << state;
  }
  const std::string cannot =
      R"(deserialization error: order "trigger:5" fired, and the order it placed could not be read)";
  // No placed order named.
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok("[" + algo_row("5", "effective") + "]"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "trigger:5")), cannot);
  EXPECT_EQ(h.sent(), 1u);
  // The placed order is no longer kept.
  h.script->reply(200, okx_ok("[" + algo_row("5", "effective", R"(,"ordId":"312269865356374016")") + "]"))
      .reply(200, okx_ok("[]"));
  EXPECT_EQ(error_text(h->query_order(kBtc, "trigger:5")), cannot);
  // Any other failure reading it is the answer as it is.
  h.script->reply(200, okx_ok("[" + algo_row("5", "effective", R"(,"ordId":"312269865356374016")") + "]"))
      .fail(ExchangeError::network("connection reset"));
  EXPECT_EQ(h->query_order(kBtc, "trigger:5").error().kind, ErrorKind::Network);
}

TEST(OkxTriggerOrders, QuoteSizedAndMarketRowsNeitherFailTheListNorInventABaseSize) {
  auto h = make_okx();
  h.script->reply(200, okx_ok("[]"));
  // A stop-market buy placed elsewhere, sized in USDT, and a take-profit-only conditional.
  h.script->reply(
      200, okx_ok("[" + algo_row("7", "live", R"(,"instId":"ETH-USDT","tgtCcy":"quote_ccy","slOrdPx":"-1")") + "," +
                  algo_row("8", "live", R"(,"slOrdPx":"","slTriggerPx":"","tpOrdPx":"-1")") + "]"));
  h.script->reply(
      200,
      okx_ok("[" + algo_row("9", "live", R"(,"ordType":"oco","slOrdPx":"-1","tpOrdPx":"110","tpTriggerPx":"110")") +
             "]"));
  auto open = h->open_orders(std::nullopt);
  ASSERT_TRUE(open.ok()) << error_text(open);
  ASSERT_EQ(open->size(), 3u);
  EXPECT_EQ(open->at(0),
            (Order{"trigger:7", std::nullopt, Symbol::make("ETH", "USDT"), Side::Sell, OrderType::StopMarket,
                   OrderStatus::New, Decimal(), Decimal(), std::nullopt, std::nullopt}));
  EXPECT_EQ(open->at(1).order_type, OrderType::StopMarket);
  EXPECT_EQ(open->at(1).quantity, dec("2"));
  EXPECT_EQ(open->at(2).order_type, OrderType::StopLimit);
  EXPECT_EQ(open->at(2).price, dec("110"));
}

TEST(OkxTriggerOrders, BatchCancelAmendAndOrderConnectionRouteByKind) {
  auto h = make_okx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, okx_ok(R"([{"ordId":"1","sCode":"0","sMsg":""}])"));
  h.script->reply(200, okx_ok(R"([{"algoId":"2","sCode":"0","sMsg":""}])"));
  ASSERT_TRUE(h->cancel_batch(kBtc, {"1", "trigger:2"}).ok());
  ASSERT_EQ(h.sent(), 2u);
  EXPECT_EQ(h.target(0), "/api/v5/trade/cancel-batch-orders");
  EXPECT_EQ(h.body(0), R"([{"instId":"BTC-USDT-SWAP","ordId":"1"}])");
  EXPECT_EQ(h.target(1), "/api/v5/trade/cancel-algos");
  EXPECT_EQ(h.body(1), R"([{"algoId":"2","instId":"BTC-USDT-SWAP"}])");

  // A refused plain cancel does not keep the trigger orders from being cancelled.
  h.script->reply(200, R"({"code":"1","msg":"","data":[{"ordId":"1","sCode":"51400","sMsg":"gone"}]})");
  h.script->reply(200, okx_ok(R"([{"algoId":"2","sCode":"0","sMsg":""}])"));
  EXPECT_EQ(error_text(h->cancel_batch(kBtc, {"1", "trigger:2"})), "order rejected by exchange (code 51400): gone");
  EXPECT_EQ(h.target(), "/api/v5/trade/cancel-algos");

  // Amending a trigger order moves the price of the leg it executes with.
  h.script->reply(200, okx_ok("[" + algo_row("5", "live") + "]"));
  h.script->reply(200, okx_ok(R"([{"algoClOrdId":"","algoId":"5","reqId":"","sCode":"0","sMsg":""}])"));
  h.script->reply(200, okx_ok("[" + algo_row("5", "live", R"(,"sz":"3")") + "]"));
  auto amended = h->amend_order(kBtc, "trigger:5", dec("84.50"), dec("3"));
  ASSERT_TRUE(amended.ok()) << error_text(amended);
  EXPECT_EQ(h.target(h.sent() - 2), "/api/v5/trade/amend-algos");
  EXPECT_EQ(h.body(h.sent() - 2), R"({"algoId":"5","instId":"BTC-USDT-SWAP","newSlOrdPx":"84.5","newSz":"3"})");
  EXPECT_EQ(amended->quantity, dec("3"));
  const size_t before = h.sent();
  h.script->reply(200, okx_ok("[" + algo_row("6", "live", R"(,"slOrdPx":"-1")") + "]"));
  EXPECT_TRUE(contains(error_text(h->amend_order(kBtc, "trigger:6", dec("80"), std::nullopt)),
                       "a new price on a stop-market order"));
  EXPECT_EQ(h.sent(), before + 1);

  // The order connection knows no algo orders: their cancel goes by REST.
  h.script->reply(200, okx_ok(R"([{"algoId":"7","sCode":"0","sMsg":""}])"));
  ASSERT_TRUE(h->cancel_order_ws(kBtc, "trigger:7").ok());
  EXPECT_EQ(h.target(), "/api/v5/trade/cancel-algos");
  EXPECT_EQ(h.body(), R"([{"algoId":"7","instId":"BTC-USDT-SWAP"}])");
}

}  // namespace
}  // namespace rr::okx
