// HTX order placement on its four paths, queries, open orders and balances.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venues/htx/support.hpp"

namespace rr::htx {
namespace {

using namespace fixtures;

constexpr std::string_view kAccounts = R"({"status":"ok","data":[{"id":100,"type":"spot","state":"working"}]})";

OrderRequest order(OrderType type, Side side, std::string_view quantity, std::optional<std::string_view> price = {},
                   std::optional<std::string_view> stop = {}) {
  OrderRequest r;
  r.symbol = btc_usdt();
  r.side = side;
  r.order_type = type;
  r.quantity = dec(quantity);
  if (price) r.price = dec(*price);
  if (stop) r.stop_price = dec(*stop);
  return r;
}

// ---- the four paths ------------------------------------------------------------------

TEST(HtxPlacement, SpotLimitAfterOneAccountLookup) {
  auto h = make_htx();
  h.script->reply(200, std::string(kAccounts)).reply(200, htx_ok(R"("356501383558845")")).reply(200, htx_ok(R"("7")"));
  OrderRequest r = order(OrderType::Limit, Side::Buy, "0.5", "30000.10");
  r.client_order_id = "a\"bc";
  Result<Order> placed = h->place_order(r);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.path(0), "/v1/account/accounts");
  EXPECT_EQ(h.request(0).method, HttpMethod::Get);
  EXPECT_EQ(h.path(1), "/v1/order/orders/place");
  EXPECT_EQ(h.request(1).method, HttpMethod::Post);
  EXPECT_EQ(h.body(1), R"({"account-id":"100","amount":"0.5","client-order-id":"a\"bc","price":"30000.1",)"
                       R"("symbol":"btcusdt","type":"buy-limit"})");
  EXPECT_EQ(*placed, (Order{"356501383558845", "a\"bc", btc_usdt(), Side::Buy, OrderType::Limit, OrderStatus::New,
                            dec("0.5"), Decimal(), dec("30000.10"), std::nullopt}));

  // The account id is kept: the next order goes straight out.
  OrderRequest sell = order(OrderType::Market, Side::Sell, "1", "5");
  sell.time_in_force = TimeInForce::Ioc;
  ASSERT_TRUE(h->place_order(sell).ok());
  ASSERT_EQ(h.sent(), 3u);
  EXPECT_EQ(h.body(2), R"({"account-id":"100","amount":"1","price":"5","symbol":"btcusdt","type":"sell-market"})");
}

TEST(HtxPlacement, SpotStopLimitCarriesAGeneratedClientId) {
  auto h = make_htx();
  const std::string next = h->next_client_order_id();
  const std::string expected_id = "zaravu-" + std::to_string(std::stoll(next.substr(7)) + 1);
  h.script->reply(200, std::string(kAccounts))
      .reply(200, R"({"code":200,"data":{"clientOrderId":")" + expected_id + R"("}})");
  Result<Order> placed = h->place_order(order(OrderType::StopLimit, Side::Sell, "1", "29000", "29500"));
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.path(1), "/v2/algo-orders");
  EXPECT_EQ(h.body(1), R"({"accountId":"100","clientOrderId":")" + expected_id +
                           R"(","orderPrice":"29000","orderSide":"sell","orderSize":"1","orderType":"limit",)"
                           R"("stopPrice":"29500","symbol":"btcusdt"})");
  EXPECT_EQ(placed->id, "trigger:" + expected_id);
  EXPECT_FALSE(placed->client_order_id.has_value());
  EXPECT_EQ(placed->order_type, OrderType::StopLimit);

  // A stop-market sell is a market algo order: no price goes with it.
  h.script->reply(200, R"({"code":200,"data":{"clientOrderId":"mine"}})");
  OrderRequest stop = order(OrderType::StopMarket, Side::Sell, "2", std::nullopt, "29500");
  stop.client_order_id = "mine";
  stop.time_in_force = TimeInForce::Ioc;
  ASSERT_TRUE(h->place_order(stop).ok());
  EXPECT_EQ(h.body(2), R"({"accountId":"100","clientOrderId":"mine","orderSide":"sell","orderSize":"2",)"
                       R"("orderType":"market","stopPrice":"29500","symbol":"btcusdt"})");
}

TEST(HtxPlacement, SwapOrderCarriesTheAcceptedLeverRate) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok(R"({"contract_code":"BTC-USDT","lever_rate":5})"))
      .reply(200, htx_ok(R"({"order_id":784017187857760256,"order_id_str":"784017187857760256"})"));
  ASSERT_TRUE(h->set_leverage(btc_usdt(), 5).ok());
  OrderRequest r = order(OrderType::Limit, Side::Buy, "2", "30000");
  r.client_order_id = "+42";
  Result<Order> placed = h->place_order(r);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.path(1), "/linear-swap-api/v1/swap_cross_order");
  EXPECT_EQ(h.request(1).url.rfind("https://api.hbdm.com/", 0), 0u);
  EXPECT_EQ(h.body(1), R"({"client_order_id":42,"contract_code":"BTC-USDT","direction":"buy","lever_rate":5,)"
                       R"("offset":"open","order_price_type":"limit","price":"30000","volume":2})");
  EXPECT_EQ(placed->id, "784017187857760256");
  EXPECT_EQ(placed->client_order_id, "+42");
  EXPECT_EQ(placed->quantity, dec("2"));
}

TEST(HtxPlacement, SwapTriggerGoesToTheCrossEndpoint) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok("{}"))
      .reply(200, htx_ok(R"({"order_id":35,"order_id_str":"35"})"))
      .reply(200, htx_ok(R"({"order_id":36})"));
  ASSERT_TRUE(h->set_leverage(btc_usdt(), 5).ok());
  OrderRequest stop = order(OrderType::StopMarket, Side::Sell, "3", std::nullopt, "29000");
  stop.reduce_only = true;
  Result<Order> placed = h->place_order(stop);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(h.path(1), "/linear-swap-api/v1/swap_cross_trigger_order");
  EXPECT_EQ(h.body(1), R"({"contract_code":"BTC-USDT","direction":"sell","lever_rate":5,"offset":"close",)"
                       R"("order_price_type":"optimal_5","trigger_price":"29000","trigger_type":"le","volume":3})");
  EXPECT_EQ(placed->id, "trigger:35");

  ASSERT_TRUE(h->place_order(order(OrderType::StopLimit, Side::Buy, "1", "31000", "30500")).ok());
  EXPECT_EQ(h.body(2),
            R"({"contract_code":"BTC-USDT","direction":"buy","lever_rate":5,"offset":"open",)"
            R"("order_price":"31000","order_price_type":"limit","trigger_price":"30500","trigger_type":"ge",)"
            R"("volume":1})");
}

// ---- order kinds and refusals -------------------------------------------------------

TEST(HtxPlacement, SpotOrderKinds) {
  struct Row {
    OrderType type;
    TimeInForce tif;
    bool post_only;
    std::string want;  // the kind, or the refusal's feature text
  };
  for (const Row& row : std::vector<Row>{
           {OrderType::Limit, TimeInForce::Gtc, false, "limit"},
           {OrderType::Limit, TimeInForce::Ioc, false, "ioc"},
           {OrderType::Limit, TimeInForce::Fok, false, "limit-fok"},
           {OrderType::Limit, TimeInForce::Gtc, true, "limit-maker"},
           {OrderType::Limit, TimeInForce::Ioc, true, "post_only together with a non-GTC time-in-force"},
           {OrderType::Limit, TimeInForce::Fok, true, "post_only together with a non-GTC time-in-force"},
           {OrderType::StopLimit, TimeInForce::Fok, false, "limit-fok"},
           {OrderType::Market, TimeInForce::Gtc, false, "market"},
           {OrderType::Market, TimeInForce::Ioc, false, "market"},
           {OrderType::Market, TimeInForce::Fok, false, "a FOK time-in-force on a market order"},
           {OrderType::StopMarket, TimeInForce::Fok, true, "a FOK time-in-force on a market order"},
           {OrderType::Market, TimeInForce::Gtc, true, "post_only on a market order"},
       }) {
    OrderRequest r = order(row.type, Side::Sell, "1", "1", "1");
    r.time_in_force = row.tif;
    r.post_only = row.post_only;
    Result<std::string> kind = order_kind(r);
    const std::string got = kind.ok() ? *kind : kind.error().message.substr(5);  // past "HTX: "
    EXPECT_EQ(got.substr(0, row.want.size()), row.want) << debug(r);
  }
}

TEST(HtxPlacement, SwapPriceTypes) {
  struct Row {
    OrderType type;
    TimeInForce tif;
    bool post_only;
    std::string want;
  };
  for (const Row& row : std::vector<Row>{
           {OrderType::Market, TimeInForce::Gtc, false, "optimal_5"},
           {OrderType::Market, TimeInForce::Ioc, false, "optimal_5"},
           {OrderType::Limit, TimeInForce::Gtc, false, "limit"},
           {OrderType::Limit, TimeInForce::Gtc, true, "post_only"},
           {OrderType::Limit, TimeInForce::Ioc, false, "ioc"},
           {OrderType::Limit, TimeInForce::Fok, false, "fok"},
       }) {
    auto h = make_htx({.market = MarketKind::UsdMFutures});
    h.script->reply(200, htx_ok("{}")).reply(200, htx_ok(R"({"order_id_str":"1"})"));
    ASSERT_TRUE(h->set_leverage(btc_usdt(), 2).ok());
    OrderRequest r = order(row.type, Side::Buy, "1", "10");
    r.time_in_force = row.tif;
    r.post_only = row.post_only;
    ASSERT_TRUE(h->place_order(r).ok()) << debug(r);
    const json::Value body = json::parse(h.body(1)).value();
    EXPECT_EQ(*body.get("order_price_type"), json::Value(row.want)) << debug(r);
    EXPECT_EQ(body.get("price") != nullptr, row.type == OrderType::Limit);
  }
}

TEST(HtxPlacement, RefusalsSendNothing) {
  struct Row {
    MarketKind market;
    OrderRequest request;
    std::string want;
  };
  auto with = [](OrderRequest r, auto&& change) {
    change(r);
    return r;
  };
  const auto spot = MarketKind::Spot;
  const auto swap = MarketKind::UsdMFutures;
  const OrderRequest limit = order(OrderType::Limit, Side::Sell, "1", "10");
  const OrderRequest stop = order(OrderType::StopLimit, Side::Sell, "1", "10", "9");
  const std::string path = " cannot be expressed on this order path (";
  for (const Row& row : std::vector<Row>{
           {spot, with(order(OrderType::Limit, Side::Buy, "0", "1"), [](auto& r) { r.reduce_only = true; }),
            "HTX: reduce_only on a spot order" + path + "spot holds balances, not positions, and has none to reduce)"},
           {spot, order(OrderType::Limit, Side::Buy, "0", "1"), "invalid order: quantity must be positive"},
           {spot, order(OrderType::Limit, Side::Buy, "1"), "invalid order: limit order requires a price"},
           {spot, order(OrderType::Limit, Side::Buy, "1", "-1"), "invalid order: price must be positive"},
           {spot, order(OrderType::StopMarket, Side::Sell, "1"), "invalid order: stop order requires a stop price"},
           {spot, with(limit, [](auto& r) { r.stp = SelfTradePrevention::ExpireBoth; }),
            "HTX: a self-trade-prevention policy" + path + "HTX's spot order API carries no STP field)"},
           {spot, order(OrderType::Market, Side::Buy, "1"), "HTX: a spot market buy" + path},
           {spot, order(OrderType::StopMarket, Side::Buy, "1", std::nullopt, "9"),
            "HTX: a spot stop-market buy" + path},
           {spot, with(stop, [](auto& r) { r.time_in_force = TimeInForce::Ioc; }),
            "HTX: a time-in-force on a trigger order" + path},
           {spot, with(stop, [](auto& r) { r.post_only = true; }), "HTX: post_only on a trigger order" + path},
           {spot, with(stop, [](auto& r) { r.stp = SelfTradePrevention::ExpireMaker; }),
            "HTX: a self-trade-prevention policy" + path + "HTX's trigger orders"},
           {swap, order(OrderType::Limit, Side::Buy, "2.5", "1"),
            "invalid order: quantity must be a whole number of contracts"},
           {swap, order(OrderType::Market, Side::Buy, "0.4"),
            "invalid order: quantity must be a whole number of contracts"},
           {swap, order(OrderType::Market, Side::Buy, "100000000000000000000"),
            "invalid order: futures volume does not fit a contract count"},
           {swap, with(limit, [](auto& r) { r.client_order_id = "x1"; }), "HTX: a non-numeric client order id" + path},
           {swap, with(limit, [](auto& r) { r.client_order_id = "99999999999999999999"; }),
            "HTX: a non-numeric client order id" + path},
           {swap, with(stop, [](auto& r) { r.client_order_id = "42"; }), "HTX: a client order id" + path},
           {swap, with(order(OrderType::Market, Side::Buy, "1"), [](auto& r) { r.post_only = true; }),
            "HTX: post_only on a market order" + path},
           {swap, with(order(OrderType::Market, Side::Buy, "1"), [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
            "HTX: a FOK time-in-force on a futures market order" + path},
           {swap, with(limit, [](auto& r) { r.post_only = true, r.time_in_force = TimeInForce::Fok; }),
            "HTX: post_only together with a non-GTC time-in-force" + path},
           {swap, with(limit, [](auto& r) { r.stp = SelfTradePrevention::ExpireTaker; }),
            "HTX: a self-trade-prevention policy" + path + "HTX's linear-swap order API"},
           {swap, with(stop, [](auto& r) { r.time_in_force = TimeInForce::Fok; }),
            "HTX: a time-in-force on a trigger order" + path},
           {swap, with(stop, [](auto& r) { r.post_only = true; }), "HTX: post_only on a trigger order" + path},
       }) {
    auto h = make_htx({.market = row.market});
    const std::string text = error_text(h->place_order(row.request));
    const std::string want =
        row.want.rfind("HTX", 0) == 0 ? "exchange error (code unsupported): " + row.want : row.want;
    EXPECT_EQ(text.substr(0, want.size()), want) << debug(row.request);
    EXPECT_EQ(h.sent(), 0u) << debug(row.request);
  }
}

TEST(HtxPlacement, UnroutedMarketsAreRefusedBeforeAnyRequest) {
  for (MarketKind market : {MarketKind::Margin, MarketKind::CoinMFutures}) {
    auto h = make_htx({.market = market});
    const std::string refusal =
        ensure_routed("HTX", market, {MarketKind::Spot, MarketKind::UsdMFutures}).error().to_string();
    EXPECT_EQ(error_text(h->place_order(order(OrderType::Limit, Side::Buy, "1", "1"))), refusal);
    EXPECT_EQ(error_text(h->place_order(order(OrderType::StopLimit, Side::Buy, "1", "1", "1"))), refusal);
    EXPECT_EQ(error_text(h->cancel_order(btc_usdt(), "1")), refusal);
    EXPECT_EQ(error_text(h->query_order(btc_usdt(), "1")), refusal);
    EXPECT_EQ(error_text(h->open_orders(btc_usdt())), refusal);
    EXPECT_EQ(error_text(h->balances()), refusal);
    EXPECT_EQ(h.sent(), 0u);
  }
}

// ---- replies of placement -------------------------------------------------------------

TEST(HtxPlacement, TheSpotAccountId) {
  struct Row {
    std::string reply;
    std::string want;
  };
  for (const Row& row : std::vector<Row>{
           {R"({"status":"ok","data":[{"id":1,"type":"margin"},{"id":"77","type":"spot"}]})", "77"},
           {R"({"status":"ok","data":[{"type":"spot"},{"id":9,"type":"spot"}]})", "not found: no spot account"},
           {R"({"status":"ok","data":[{"id":-1,"type":"spot"}]})", "not found: no spot account"},
           {R"({"status":"ok","data":[{"id":1,"type":"otc"}]})", "not found: no spot account"},
           {R"({"status":"ok","data":{}})", "deserialization error: missing accounts"},
           {R"({"status":"error","err-code":"api-signature-not-valid","err-msg":"bad"})", "authentication failed: bad"},
       }) {
    auto h = make_htx();
    h.script->reply(200, row.reply);
    Result<std::string> id = h->account_id();
    EXPECT_EQ(id.ok() ? *id : id.error().to_string(), row.want) << row.reply;
    if (!id.ok()) {
      // Nothing was kept: the next call asks again.
      h.script->reply(200, std::string(kAccounts));
      EXPECT_EQ(*h->account_id(), "100");
    }
    EXPECT_EQ(*h->account_id(), id.ok() ? *id : "100");
  }
}

TEST(HtxPlacement, AcknowledgementsWithoutAnIdFail) {
  struct Row {
    MarketKind market;
    OrderRequest request;
    std::string reply;
    std::string want;  // the id or the error
  };
  const auto spot = MarketKind::Spot;
  const auto swap = MarketKind::UsdMFutures;
  const OrderRequest limit = order(OrderType::Limit, Side::Sell, "1", "10");
  const OrderRequest stop = order(OrderType::StopLimit, Side::Sell, "1", "10", "9");
  for (const Row& row : std::vector<Row>{
           {spot, limit, htx_ok("12"), "12"},
           {spot, limit, htx_ok("null"), "deserialization error: missing order id"},
           {spot, limit, htx_ok(R"("")"), "deserialization error: missing order id"},
           {spot, limit, R"({"status":"ok"})", "deserialization error: missing order id"},
           {spot, stop, htx_ok(R"("abc")"), "trigger:abc"},
           {spot, stop, htx_ok(R"({"clientOrderId":"c1"})"), "trigger:c1"},
           {spot, stop, htx_ok("{}"), "deserialization error: missing order id"},
           {spot, stop, htx_ok(R"({"clientOrderId":""})"), "deserialization error: missing order id"},
           {spot, stop, R"({"code":200})", "deserialization error: missing order data"},
           {swap, limit, htx_ok(R"({"order_id":5})"), "5"},
           {swap, limit, htx_ok(R"({"order_id":-5})"), "deserialization error: missing order id"},
           {swap, limit, htx_ok(R"({"order_id_str":7})"), "deserialization error: missing order id"},
           {swap, limit, R"({"status":"ok"})", "deserialization error: missing order data"},
           {swap, stop, htx_ok(R"({"order_id":8})"), "trigger:8"},
           {swap, stop, htx_ok(R"({"order_id":null})"), "deserialization error: missing order id"},
           {swap, limit, R"({"status":"error","err_code":1047,"err_msg":"Insufficient margin available."})",
            "exchange error (code 1047): Insufficient margin available."},
       }) {
    auto h = make_htx({.market = row.market});
    if (row.market == spot) h.script->reply(200, std::string(kAccounts));
    if (row.market == swap) {
      h.script->reply(200, htx_ok("{}"));
      ASSERT_TRUE(h->set_leverage(btc_usdt(), 3).ok());
    }
    h.script->reply(200, row.reply);
    Result<Order> placed = h->place_order(row.request);
    EXPECT_EQ(placed.ok() ? placed->id : placed.error().to_string(), row.want) << row.reply;
  }
}

// ---- lever rates -------------------------------------------------------------------

TEST(HtxLeverage, WithoutASetRateTheVenuesRateForTheContractIsSent) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script
      ->reply(200, htx_ok(R"([{"margin_asset":"USDT","contract_detail":[{"contract_code":"ETH-USDT","lever_rate":3},)"
                          R"({"contract_code":"BTC-USDT","lever_rate":20}]}])"))
      .reply(200, htx_ok(R"({"order_id_str":"1"})"));
  ASSERT_TRUE(h->place_order(order(OrderType::Market, Side::Buy, "1")).ok());
  EXPECT_EQ(h.path(0), "/linear-swap-api/v1/swap_cross_account_info");
  EXPECT_EQ(*json::parse(h.body(1))->get("lever_rate"), json::Value(20));

  // Without a contract row the held position tells; without either, 1.
  h.script->reply(200, htx_ok(R"([{"contract_detail":[]}])"))
      .reply(200, htx_ok(R"([{"contract_code":"BTC-USDT","direction":"sell","volume":1,"lever_rate":"7"}])"))
      .reply(200, htx_ok(R"({"order_id_str":"2"})"));
  ASSERT_TRUE(h->place_order(order(OrderType::Market, Side::Buy, "1")).ok());
  EXPECT_EQ(h.path(3), "/linear-swap-api/v1/swap_cross_position_info");
  EXPECT_EQ(h.body(3), R"({"contract_code":"BTC-USDT"})");
  EXPECT_EQ(*json::parse(h.body(4))->get("lever_rate"), json::Value(7));

  h.script->reply(200, htx_ok("[]")).reply(200, htx_ok("[]")).reply(200, htx_ok(R"({"order_id_str":"3"})"));
  ASSERT_TRUE(h->place_order(order(OrderType::Market, Side::Buy, "1")).ok());
  EXPECT_EQ(*json::parse(h.body(7))->get("lever_rate"), json::Value(1));
}

TEST(HtxLeverage, AFailedSwitchLeavesTheNextOrdersRate) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok(R"({"lever_rate":5})"))
      .reply(200, R"({"status":"error","err_code":1045,"err_msg":"Unable to switch leverage due to open orders."})")
      .reply(200, htx_ok(R"({"order_id_str":"1"})"));
  ASSERT_TRUE(h->set_leverage(btc_usdt(), 5).ok());
  EXPECT_EQ(error_text(h->set_leverage(btc_usdt(), 10)),
            "exchange error (code 1045): Unable to switch leverage due to open orders.");
  EXPECT_EQ(h.body(1), R"({"contract_code":"BTC-USDT","lever_rate":10})");
  ASSERT_TRUE(h->place_order(order(OrderType::Market, Side::Sell, "1")).ok());
  EXPECT_EQ(*json::parse(h.body(2))->get("lever_rate"), json::Value(5));
  EXPECT_EQ(h.sent(), 3u);
}

TEST(HtxLeverage, EachContractKeepsItsOwnRate) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok("{}")).reply(200, htx_ok(R"({"order_id_str":"1"})"));
  ASSERT_TRUE(h->set_leverage(Symbol::make("ETH", "USDT"), 0).ok());
  EXPECT_EQ(h.body(0), R"({"contract_code":"ETH-USDT","lever_rate":1})");
  OrderRequest eth = order(OrderType::Market, Side::Buy, "1");
  eth.symbol = Symbol::make("ETH", "USDT");
  ASSERT_TRUE(h->place_order(eth).ok());
  EXPECT_EQ(*json::parse(h.body(1))->get("lever_rate"), json::Value(1));
  EXPECT_EQ(*h->lever_rate(Symbol::make("eth", "usdt")), 1u);
}

// ---- cancel and query ----------------------------------------------------------------

TEST(HtxQueries, CancelOnBothMarkets) {
  auto spot = make_htx();
  spot.script->reply(200, htx_ok(R"("59378")"));
  ASSERT_TRUE(spot->cancel_order(btc_usdt(), "59378").ok());
  EXPECT_EQ(spot.path(0), "/v1/order/orders/59378/submitcancel");
  EXPECT_EQ(spot.body(0), "{}");
  spot.script->reply(200, htx_ok(R"("x")"));
  ASSERT_TRUE(spot->cancel_order(btc_usdt(), "1/../2?a=b").ok());
  EXPECT_EQ(spot.path(1), "/v1/order/orders/1%2F..%2F2%3Fa%3Db/submitcancel");
  spot.script->reply(200, R"({"status":"error","err-code":"order-orderstate-error","err-msg":"state"})");
  EXPECT_EQ(error_text(spot->cancel_order(btc_usdt(), "1")), "exchange error (code order-orderstate-error): state");

  auto swap = make_htx({.market = MarketKind::UsdMFutures});
  swap.script->reply(200, htx_ok(R"({"errors":[],"successes":"42"})"))
      .reply(
          200,
          htx_ok(
              R"({"errors":[{"order_id":"43","err_code":1061,"err_msg":"This order doesnt exist."}],"successes":""})"))
      .reply(200, htx_ok(R"({"errors":[{"order_id":"44","err_code":1071,"err_msg":"Repeated cancellation."}]})"));
  ASSERT_TRUE(swap->cancel_order(btc_usdt(), "42").ok());
  EXPECT_EQ(swap.path(0), "/linear-swap-api/v1/swap_cross_cancel");
  EXPECT_EQ(swap.body(0), R"({"contract_code":"BTC-USDT","order_id":"42"})");
  EXPECT_EQ(error_text(swap->cancel_order(btc_usdt(), "43")), "not found: This order doesnt exist.");
  EXPECT_EQ(error_text(swap->cancel_order(btc_usdt(), "44")),
            "order rejected by exchange (code 1071): Repeated cancellation.");
  for (std::string_view id : {"1,2", "", "x"})
    EXPECT_EQ(error_text(swap->cancel_order(btc_usdt(), id)), "invalid order: HTX linear-swap order ids are numbers");
  EXPECT_EQ(swap.sent(), 3u);
}

// The answer is judged by the order asked for: rows about other orders, and
// 1062 "Cancelling", are no refusal of it.
TEST(HtxQueries, SwapCancelIsJudgedByTheIdAsked) {
  struct Row {
    std::string data;
    std::string want;
  };
  for (const Row& row : std::vector<Row>{
           {R"({"errors":[{"order_id":"7","err_code":1061,"err_msg":"gone"}],"successes":"42"})", "ok"},
           {R"({"errors":[{"order_id":"42","err_code":1062,"err_msg":"Cancelling"}],"successes":""})", "ok"},
           {R"({"errors":[{"order_id":42,"err_code":1062,"err_msg":"Cancelling"}]})", "ok"},
           {R"({"errors":[{"order_id":"7","err_code":1071,"err_msg":"x"},)"
            R"({"order_id":"42","err_code":1061,"err_msg":"gone"}],"successes":""})",
            "not found: gone"},
           {R"({"errors":[{"err_code":1071,"err_msg":"Repeated cancellation."}]})",
            "order rejected by exchange (code 1071): Repeated cancellation."},
           {R"({"errors":[{"order_id":"7","err_code":1061,"err_msg":"gone"}],"successes":"1,7"})",
            "exchange error (code no_answer): HTX's cancel answer says nothing of order 42; reconcile it with "
            "query_order"},
           {R"({"errors":[],"successes":"142,420,42"})", "ok"},
           {"{}", "ok"},
       }) {
    auto h = make_htx({.market = MarketKind::UsdMFutures});
    h.script->reply(200, htx_ok(row.data));
    Status status = h->cancel_order(btc_usdt(), "42");
    EXPECT_EQ(status.ok() ? "ok" : status.error().to_string(), row.want) << row.data;
  }
}

TEST(HtxQueries, QueryOnBothMarkets) {
  auto spot = make_htx();
  spot.script->reply(200, htx_ok(R"({"id":59378,"symbol":"ethusdt","type":"buy-limit","state":"partial-filled",)"
                                 R"("amount":"10.1","field-amount":"4","price":"100.1","client-order-id":""})"));
  Result<Order> o = spot->query_order(btc_usdt(), "59378");
  ASSERT_TRUE(o.ok()) << error_text(o);
  EXPECT_EQ(spot.path(0), "/v1/order/orders/59378");
  EXPECT_EQ(spot.request(0).method, HttpMethod::Get);
  EXPECT_EQ(*o, (Order{"59378", std::nullopt, btc_usdt(), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled,
                       dec("10.1"), dec("4"), dec("100.1"), std::nullopt}));
  spot.script->reply(200, R"({"status":"ok"})");
  EXPECT_EQ(error_text(spot->query_order(btc_usdt(), "1")), "deserialization error: missing order data");

  auto swap = make_htx({.market = MarketKind::UsdMFutures});
  swap.script
      ->reply(200, htx_ok(R"([{"order_id":1,"order_id_str":"1","client_order_id":9,"direction":"sell",)"
                          R"("order_price_type":"post_only","status":4,"volume":3,"trade_volume":1,)"
                          R"("trade_avg_price":100.5,"price":101}])"))
      .reply(200, htx_ok("[]"));
  o = swap->query_order(btc_usdt(), "1");
  ASSERT_TRUE(o.ok()) << error_text(o);
  EXPECT_EQ(swap.path(0), "/linear-swap-api/v1/swap_cross_order_info");
  EXPECT_EQ(swap.body(0), R"({"contract_code":"BTC-USDT","order_id":"1"})");
  EXPECT_EQ(*o, (Order{"1", "9", btc_usdt(), Side::Sell, OrderType::Limit, OrderStatus::PartiallyFilled, dec("3"),
                       dec("1"), dec("101"), dec("100.5")}));
  EXPECT_EQ(error_text(swap->query_order(btc_usdt(), "42")), "not found: order 42");
}

// ---- readers -----------------------------------------------------------------------

TEST(HtxOrderReaders, StatusTables) {
  struct Spot {
    std::string text;
    std::optional<OrderStatus> status;
  };
  for (const Spot& row : std::vector<Spot>{{"created", OrderStatus::New},
                                           {"submitted", OrderStatus::New},
                                           {"partial-filled", OrderStatus::PartiallyFilled},
                                           {"filled", OrderStatus::Filled},
                                           {"canceled", OrderStatus::Canceled},
                                           {"canceling", OrderStatus::Canceled},
                                           {"cancelling", OrderStatus::Canceled},
                                           {"partial-canceled", OrderStatus::Canceled},
                                           {"rejected", OrderStatus::Rejected},
                                           {"Filled", std::nullopt},
                                           {"", std::nullopt}}) {
    Result<OrderStatus> status = order_state(row.text);
    if (row.status)
      EXPECT_EQ(*status, *row.status) << row.text;
    else
      EXPECT_EQ(error_text(status), "deserialization error: unknown state " + debug_str(row.text));
  }
  struct Swap {
    std::string json;
    OrderStatus status;
  };
  for (const Swap& row : std::vector<Swap>{{"1", OrderStatus::New},
                                           {"2", OrderStatus::New},
                                           {"3", OrderStatus::New},
                                           {"4", OrderStatus::PartiallyFilled},
                                           {"5", OrderStatus::Canceled},
                                           {"6", OrderStatus::Filled},
                                           {"7", OrderStatus::Canceled},
                                           {"11", OrderStatus::Canceled},
                                           {"99", OrderStatus::New},
                                           {"-4", OrderStatus::New},
                                           {"4.0", OrderStatus::New},
                                           {"\"4\"", OrderStatus::New}}) {
    const json::Value value = json::parse(row.json).value();
    EXPECT_EQ(swap_status(&value), row.status) << row.json;
  }
  EXPECT_EQ(swap_status(nullptr), OrderStatus::New);
}

TEST(HtxOrderReaders, SpotOrderObjects) {
  const std::string base = R"("id":1,"type":"buy-limit","state":"submitted","amount":"2")";
  struct Row {
    std::string fields;
    std::string want;  // error text, or "filled price"
  };
  for (const Row& row : std::vector<Row>{
           {base, "0 -"},
           {base + R"(,"field-amount":"0.5","price":"0.0")", "0.5 -"},
           {base + R"(,"filled-amount":"1.5","field-amount":"0.5","price":3)", "1.5 3"},
           {R"("id":1,"type":"buy-ioc","state":"partial-canceled","amount":"2","field-amount":"1.5")", "1.5 -"},
           {R"("id":1,"type":"buy-gtd","state":"submitted","amount":"2")",
            R"(deserialization error: unknown order type "buy-gtd")"},
           {R"("id":1,"state":"submitted","amount":"2")", R"(deserialization error: unknown order type "")"},
           {R"("id":1,"type":"sell-market","state":"new","amount":"2")",
            R"(deserialization error: unknown state "new")"},
           {R"("id":1,"type":"buy-limit","state":"filled")", R"(deserialization error: missing field "amount")"},
           {R"("type":"buy-limit","state":"filled","amount":"1")", "deserialization error: missing order id"},
           {base + R"(,"filled-amount":"x")",
            R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)"},
           {base + R"(,"price":[])", "deserialization error: not a number: []"},
       }) {
    const json::Value data = json::parse("{" + row.fields + "}").value();
    Result<Order> o = read_spot_order(btc_usdt(), data);
    const std::string got = o.ok() ? o->filled_quantity.to_string() + " " + (o->price ? o->price->to_string() : "-")
                                   : o.error().to_string();
    EXPECT_EQ(got, row.want) << row.fields;
  }
}

TEST(HtxOrderReaders, SwapOrderObjects) {
  struct Row {
    std::string fields;
    std::string want;  // error text, or "type status quantity"
  };
  const std::string id = R"("order_id":1,"direction":"buy","volume":2)";
  for (const Row& row : std::vector<Row>{
           {id + R"(,"order_price_type":"optimal_5")", "market new 2"},
           {id + R"(,"order_price_type":"post_only","status":6)", "limit filled 2"},
           {id + R"(,"order_price_type":"ioc","status":3)", "limit new 2"},
           {id + R"(,"order_price_type":"fok")", "limit new 2"},
           {id + R"(,"order_price_type":"limit")", "limit new 2"},
           {id + R"(,"order_price_type":"opponent_ioc")", "market new 2"},
           {R"("order_id":1,"direction":"open","volume":2)", R"(deserialization error: unknown order type "open")"},
           {R"("order_id":1,"direction":"buy")", R"(deserialization error: missing field "volume")"},
           {R"("order_id":1,"direction":"buy","volume":"abc")",
            R"(deserialization error: invalid decimal "abc": Invalid decimal: unknown character)"},
           {R"("order_id":1.5,"direction":"buy","volume":2)", "deserialization error: missing order id"},
           {id + R"(,"trade_volume":true)", "deserialization error: not a number: true"},
       }) {
    const json::Value data = json::parse("{" + row.fields + "}").value();
    Result<Order> o = read_swap_order(btc_usdt(), data);
    const std::string got =
        o.ok() ? std::string(text(o->order_type)) + " " + std::string(text(o->status)) + " " + o->quantity.to_string()
               : o.error().to_string();
    EXPECT_EQ(got, row.want) << row.fields;
  }
}

// ---- open orders -------------------------------------------------------------------

TEST(HtxQueries, SwapOpenOrdersNeedASymbolAndReadEveryPage) {
  for (MarketKind market : {MarketKind::UsdMFutures, MarketKind::CoinMFutures}) {
    auto h = make_htx({.market = market});
    EXPECT_EQ(error_text(h->open_orders(std::nullopt)), "invalid order: HTX futures open_orders requires a symbol");
    EXPECT_EQ(h.sent(), 0u);
  }
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  const std::string row = R"({"order_id":%,"direction":"buy","volume":1,"order_price_type":"limit","status":3})";
  auto rows = [&](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) {
      std::string r = row;
      r.replace(r.find('%'), 1, std::to_string(i));
      out += (out.empty() ? "" : ",") + r;
    }
    return out;
  };
  auto page = [&](const std::string& listed) {
    return htx_ok(R"({"orders":[)" + listed + R"(],"total_page":2,"current_page":1})");
  };
  // A full page is followed by the next, and the row before that one is read
  // on its own to check the listing did not move.
  // The trigger orders' own list follows the plain one.
  const std::string no_triggers = htx_ok(R"({"orders":[],"total_page":0,"current_page":1})");
  h.script->reply(200, page(rows(1, 50)))
      .reply(200, page(rows(51, 51)))
      .reply(200, page(rows(50, 50)))
      .reply(200, no_triggers);
  Result<std::vector<Order>> orders = h->open_orders(btc_usdt());
  ASSERT_TRUE(orders.ok()) << error_text(orders);
  ASSERT_EQ(orders->size(), 51u);
  EXPECT_EQ((*orders)[50].id, "51");
  EXPECT_EQ(h.path(0), "/linear-swap-api/v1/swap_cross_openorders");
  EXPECT_EQ(h.body(0), R"({"contract_code":"BTC-USDT","page_index":1,"page_size":50})");
  EXPECT_EQ(h.body(1), R"({"contract_code":"BTC-USDT","page_index":2,"page_size":50})");
  EXPECT_EQ(h.body(2), R"({"contract_code":"BTC-USDT","page_index":50,"page_size":1})");

  // POST /linear-swap-api/v1/swap_cross_openorders pages by page_index and
  // page_size (at most 50), newest first. Order 3 ends after page 1 was
  // read: 51 moves up onto page 1 and would be read on neither page; the
  // listing is read again.
  const std::string moved_up = rows(1, 2) + "," + rows(4, 51);
  h.script->reply(200, page(rows(1, 50)))
      .reply(200, page(rows(52, 52)))
      .reply(200, page(rows(51, 51)))
      .reply(200, page(moved_up))
      .reply(200, page(rows(52, 52)))
      .reply(200, page(rows(51, 51)))
      .reply(200, no_triggers);
  const size_t before = h.sent();
  Result<std::vector<Order>> live = h->open_orders(btc_usdt());
  ASSERT_TRUE(live.ok()) << error_text(live);
  EXPECT_EQ(h.sent() - before, 7u);
  ASSERT_EQ(live->size(), 51u);
  EXPECT_EQ((*live)[49].id, "51");
  EXPECT_EQ((*live)[50].id, "52");

  h.script->reply(200, htx_ok("{}"));
  EXPECT_EQ(error_text(h->open_orders(btc_usdt())), "deserialization error: missing orders");
  h.script->reply(200, htx_ok(R"({"orders":[{"order_id":1,"direction":"x","volume":1}]})"));
  EXPECT_EQ(error_text(h->open_orders(btc_usdt())), R"(deserialization error: unknown order type "x")");
}

TEST(HtxQueries, SpotOpenOrders) {
  auto h = make_htx();
  h.script->reply(200, std::string(kAccounts))
      .reply(200, htx_ok(R"([{"id":5,"symbol":"ethbtc","type":"sell-limit-maker","state":"submitted","amount":"1",)"
                         R"("filled-amount":"0.25","price":"0.05","client-order-id":"c"}])"))
      .reply(200, R"({"code":200,"data":[]})")
      .reply(200, htx_ok("[]"))
      .reply(200, R"({"code":200,"data":[]})");
  Result<std::vector<Order>> all = h->open_orders(std::nullopt);
  ASSERT_TRUE(all.ok()) << error_text(all);
  EXPECT_EQ(*all, (std::vector<Order>{{"5", "c", Symbol::make("ETH", "BTC"), Side::Sell, OrderType::Limit,
                                       OrderStatus::New, dec("1"), dec("0.25"), dec("0.05"), std::nullopt}}));
  EXPECT_EQ(h.path(1), "/v1/order/openOrders");
  const std::string& url = h.request(1).url;
  EXPECT_NE(url.find("Timestamp=2024-01-05T03%3A04%3A05&account-id=100&size=500&Signature="), std::string::npos) << url;
  ASSERT_TRUE(h->open_orders(btc_usdt()).ok());
  EXPECT_NE(h.request(3).url.find("&account-id=100&size=500&symbol=btcusdt&Signature="), std::string::npos);
  h.script->reply(200, htx_ok("{}"));
  EXPECT_EQ(error_text(h->open_orders(btc_usdt())), "deserialization error: missing orders");
}

TEST(HtxQueries, OpenOrdersThatRepeatThemselvesOrNeverEndFail) {
  auto rows = [](int first, int count) {
    std::string out;
    for (int i = first; i < first + count; ++i)
      out += (out.empty() ? "" : ",") + fmt::format(R"({{"id":{},"order_id":{},"type":"buy-limit","direction":"buy",)"
                                                    R"("state":"submitted","status":3,"amount":"1","volume":1,)"
                                                    R"("order_price_type":"limit"}})",
                                                    i, i);
    return out;
  };
  const std::string repeated = "deserialization error: open orders: the venue repeated a page";
  const std::string endless = "deserialization error: open orders did not end after 100 pages";
  auto swap = make_htx({.market = MarketKind::UsdMFutures});
  auto page = [&](int first, int count) {
    return htx_ok(R"({"orders":[)" + rows(first, count) + R"(],"total_page":1000})");
  };
  // Paged by number, a page served again reads as the listing moving: it is
  // read again, four times at most.
  for (int p = 0; p < 8; ++p) swap.script->reply(200, page(1, 50));
  EXPECT_EQ(error_text(swap->open_orders(btc_usdt())),
            "deserialization error: open orders kept moving while it was read (4 readings)");
  // Every later page is followed by the read of the row before it.
  swap.script->reply(200, page(0, 50));
  for (int p = 1; p < 50; ++p) swap.script->reply(200, page(50 * p, 50)).reply(200, page(50 * p - 1, 1));
  swap.script->reply(200, page(2500, 50));
  EXPECT_EQ(error_text(swap->open_orders(btc_usdt())), endless);
  EXPECT_EQ(swap.sent(), 108u);

  auto spot = make_htx();
  spot.script->reply(200, std::string(kAccounts));
  for (int p = 0; p < 2; ++p) spot.script->reply(200, htx_ok("[" + rows(1, 500) + "]"));
  EXPECT_EQ(error_text(spot->open_orders(std::nullopt)), repeated);
  EXPECT_NE(spot.request(2).url.find("&direct=next&from=500&"), std::string::npos) << spot.request(2).url;
  for (int p = 0; p < 100; ++p) spot.script->reply(200, htx_ok("[" + rows(500 * p, 500) + "]"));
  EXPECT_EQ(error_text(spot->open_orders(std::nullopt)), endless);
}

// ---- balances ----------------------------------------------------------------------

TEST(HtxBalances, SpotRowsAreSummedPerCurrency) {
  auto h = make_htx();
  h.script->reply(200, std::string(kAccounts))
      .reply(
          200,
          htx_ok(
              R"({"id":100,"type":"spot","list":[{"currency":"usdt","type":"trade","balance":"5"},)"
              R"({"currency":"usdt","type":"frozen","balance":"2"},{"currency":"btc","type":"loan","balance":1},)"
              R"({"currency":"btc","type":"trade","balance":"0.5"},{"currency":"eth","type":"trade","balance":"0"}]})"));
  Result<std::vector<Balance>> balances = h->balances();
  ASSERT_TRUE(balances.ok()) << error_text(balances);
  EXPECT_EQ(h.path(1), "/v1/account/accounts/100/balance");
  EXPECT_EQ(*balances,
            (std::vector<Balance>{
                {"btc", dec("1.5"), Decimal()}, {"eth", Decimal(), Decimal()}, {"usdt", dec("5"), dec("2")}}));

  const std::string huge = "79228162514264337593543950335";
  h.script->reply(200, htx_ok(R"({"list":[{"currency":"a","type":"trade","balance":")" + huge +
                              R"("},{"currency":"a","type":"trade","balance":"1"}]})"));
  EXPECT_EQ(error_text(h->balances()), "deserialization error: balance sum overflows");
  h.script->reply(200, htx_ok(R"({"list":[{"currency":"a","type":"trade","balance":"x"}]})"));
  EXPECT_EQ(error_text(h->balances()),
            R"(deserialization error: invalid decimal "x": Invalid decimal: unknown character)");
  h.script->reply(200, htx_ok(R"({"list":{}})"));
  EXPECT_EQ(error_text(h->balances()), "deserialization error: missing balance list");
}

TEST(HtxBalances, SwapRowsGiveWhatCanLeaveAsFree) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200,
                  htx_ok(R"([{"margin_asset":"USDT","margin_balance":10,"withdraw_available":7.5,"margin_frozen":2},)"
                         R"({"withdraw_available":"1"}])"));
  Result<std::vector<Balance>> balances = h->balances();
  ASSERT_TRUE(balances.ok()) << error_text(balances);
  EXPECT_EQ(h.path(0), "/linear-swap-api/v1/swap_cross_account_info");
  EXPECT_EQ(h.body(0), "{}");
  EXPECT_EQ(*balances, (std::vector<Balance>{{"USDT", dec("7.5"), dec("2")}, {"USDT", dec("1"), Decimal()}}));
  h.script->reply(200, htx_ok(R"([{"margin_asset":"USDT","margin_available":3}])"));
  EXPECT_EQ(error_text(h->balances()), R"(deserialization error: missing field "withdraw_available")");
  h.script->reply(200, htx_ok("{}"));
  EXPECT_EQ(error_text(h->balances()), "deserialization error: missing account data");
}

}  // namespace
}  // namespace rr::htx

namespace rr {
namespace {

using namespace fixtures;

// A spot algo order of "/v2/algo-orders/specific" and "/opening", in the venue's documented form.
std::string algo_order(std::string_view status, std::string_view extra = "") {
  return std::string(R"({"accountId":100,"source":"api","clientOrderId":"a001","symbol":"btcusdt",)"
                     R"("orderPrice":"29000","orderSize":"1","orderSide":"sell","timeInForce":"gtc",)"
                     R"("orderType":"limit","stopPrice":"29500","orderOrigTime":1630461661512,)"
                     R"("lastActTime":1630461661512,"orderStatus":")") +
         std::string(status) + "\"" + std::string(extra) + "}";
}

TEST(HtxTriggerOrders, SpotAlgoOrdersArePlacedCancelledQueriedAndListedOnTheirOwnEndpoints) {
  auto h = make_htx();
  OrderRequest stop;
  stop.symbol = btc_usdt();
  stop.side = Side::Sell;
  stop.order_type = OrderType::StopLimit;
  stop.quantity = dec("1");
  stop.price = dec("29000");
  stop.stop_price = dec("29500");
  stop.client_order_id = "a001";
  h.script->reply(200, R"({"status":"ok","data":[{"id":100,"type":"spot","subtype":"","state":"working"}]})")
      .reply(200, R"({"code":200,"data":{"clientOrderId":"a001"}})");
  Result<Order> placed = h->place_order(stop);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(placed->id, "trigger:a001");

  h.script->reply(200, R"({"code":200,"data":{"accepted":["a001"],"rejected":[]}})");
  ASSERT_TRUE(h->cancel_order(btc_usdt(), placed->id).ok());
  EXPECT_EQ(h.path(), "/v2/algo-orders/cancellation");
  EXPECT_EQ(h.body(h.sent() - 1), R"({"clientOrderIds":["a001"]})");

  h.script->reply(200, R"({"code":200,"data":)" + algo_order("canceled") + "}");
  Result<Order> queried = h->query_order(btc_usdt(), placed->id);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.path(), "/v2/algo-orders/specific");
  EXPECT_NE(h.script->last().url.find("clientOrderId=a001"), std::string::npos);
  EXPECT_EQ(*queried, (Order{"trigger:a001", "a001", btc_usdt(), Side::Sell, OrderType::StopLimit,
                             OrderStatus::Canceled, dec("1"), Decimal(), dec("29000"), std::nullopt}));

  h.script->reply(200, htx_ok("[]")).reply(200, R"({"code":200,"data":[)" + algo_order("created") + "]}");
  Result<std::vector<Order>> open = h->open_orders(btc_usdt());
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(h.path(), "/v2/algo-orders/opening");
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().id, "trigger:a001");
  EXPECT_EQ(open->front().status, OrderStatus::New);

  // Triggered, it is the plain order it became: read and cancelled as that.
  h.script->reply(200, R"({"code":200,"data":)" + algo_order("triggered", R"(,"orderId":356501383558845)") + "}")
      .reply(200, htx_ok(R"({"id":356501383558845,"type":"sell-limit","state":"partial-filled","amount":"1",)"
                         R"("field-amount":"0.4","price":"29000"})"));
  queried = h->query_order(btc_usdt(), placed->id);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.path(), "/v1/order/orders/356501383558845");
  EXPECT_EQ(queried->status, OrderStatus::PartiallyFilled);
  EXPECT_EQ(queried->id, "trigger:a001");
  h.script->reply(200, R"({"code":200,"data":{"accepted":[],"rejected":["a001"]}})")
      .reply(200, R"({"code":200,"data":)" + algo_order("triggered", R"(,"orderId":356501383558845)") + "}")
      .reply(200, htx_ok(R"("356501383558845")"));
  ASSERT_TRUE(h->cancel_order(btc_usdt(), placed->id).ok());
  EXPECT_EQ(h.path(), "/v1/order/orders/356501383558845/submitcancel");
  // Refused and not triggered: the refusal is the answer.
  h.script->reply(200, R"({"code":200,"data":{"accepted":[],"rejected":["a001"]}})")
      .reply(200, R"({"code":200,"data":)" + algo_order("canceled") + "}");
  EXPECT_EQ(error_text(h->cancel_order(btc_usdt(), placed->id)),
            "order rejected by exchange (code rejected): HTX refused to cancel algo order a001");
}

TEST(HtxTriggerOrders, SwapTriggerOrdersArePlacedCancelledQueriedAndListedOnTheirOwnEndpoints) {
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok("{}")).reply(200, htx_ok(R"({"order_id":35,"order_id_str":"35"})"));
  ASSERT_TRUE(h->set_leverage(btc_usdt(), 5).ok());
  OrderRequest stop;
  stop.symbol = btc_usdt();
  stop.side = Side::Sell;
  stop.order_type = OrderType::StopMarket;
  stop.quantity = dec("3");
  stop.stop_price = dec("29000");
  Result<Order> placed = h->place_order(stop);
  ASSERT_TRUE(placed.ok()) << error_text(placed);
  EXPECT_EQ(placed->id, "trigger:35");

  h.script->reply(200, htx_ok(R"({"errors":[],"successes":"35"})"));
  ASSERT_TRUE(h->cancel_order(btc_usdt(), placed->id).ok());
  EXPECT_EQ(h.path(), "/linear-swap-api/v1/swap_cross_trigger_cancel");
  EXPECT_EQ(h.body(h.sent() - 1), R"({"contract_code":"BTC-USDT","order_id":"35"})");

  const std::string row = R"({"contract_code":"BTC-USDT","trigger_type":"le","volume":3,"order_type":1,)"
                          R"("direction":"sell","offset":"open","lever_rate":5,"order_id":35,"order_id_str":"35",)"
                          R"("relation_order_id":"-1","order_price_type":"optimal_5","status":%,"trigger_price":29000,)"
                          R"("order_price":0,"created_at":1630461661512})";
  auto with_status = [&](int status) {
    std::string r = row;
    r.replace(r.find('%'), 1, std::to_string(status));
    return r;
  };
  h.script->reply(200, htx_ok(R"({"orders":[],"total_page":1,"current_page":1})"))
      .reply(200, htx_ok(R"({"orders":[)" + with_status(6) + R"(],"total_page":1,"current_page":1})"));
  Result<Order> queried = h->query_order(btc_usdt(), placed->id);
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.path(), "/linear-swap-api/v1/swap_cross_trigger_hisorders");
  EXPECT_NE(h.body(h.sent() - 1).find(R"("contract":"BTC-USDT")"), std::string::npos);
  EXPECT_NE(h.body(h.sent() - 1).find(R"("contract_code":"BTC-USDT")"), std::string::npos);
  EXPECT_EQ(*queried, (Order{"trigger:35", std::nullopt, btc_usdt(), Side::Sell, OrderType::StopMarket,
                             OrderStatus::Canceled, dec("3"), Decimal(), std::nullopt, std::nullopt}));

  h.script->reply(200, htx_ok(R"({"orders":[],"total_page":0,"current_page":1})"))
      .reply(200, htx_ok(R"({"orders":[)" + with_status(2) + R"(],"total_page":1,"current_page":1})"));
  Result<std::vector<Order>> open = h->open_orders(btc_usdt());
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(h.path(), "/linear-swap-api/v1/swap_cross_trigger_openorders");
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().id, "trigger:35");
  EXPECT_EQ(open->front().status, OrderStatus::New);
  EXPECT_EQ(open->front().order_type, OrderType::StopMarket);

  // A plain id stays on the plain endpoint.
  h.script->reply(200, htx_ok(R"({"errors":[],"successes":"35"})"));
  ASSERT_TRUE(h->cancel_order(btc_usdt(), "35").ok());
  EXPECT_EQ(h.path(), "/linear-swap-api/v1/swap_cross_cancel");
}

// Linear-swap trigger history (POST /linear-swap-api/v1/swap_cross_trigger_hisorders):
// status 4 is a trigger that fired, relation_order_id the order it placed ("-1" before
// it fired). Spot (GET /v2/algo-orders/specific): orderStatus "triggered", orderId "only
// valid for orderStatus=triggered"; "To further query the latest status of a
// successfully triggered conditional order, please refer to the endpoints in Trading".
// A fired trigger reads as its placed order, or fails for the caller's own id.
TEST(HtxTriggerOrders, AFiredTriggerReadsAsItsPlacedOrderOrFailsPlainly) {
  const std::string row = R"({"contract_code":"BTC-USDT","trigger_type":"le","volume":3,"order_type":1,)"
                          R"("direction":"sell","offset":"open","lever_rate":5,"order_id":35,"order_id_str":"35",)"
                          R"("relation_order_id":"%","order_price_type":"limit","status":4,"trigger_price":29000,)"
                          R"("order_price":28900,"created_at":1630461661512})";
  auto fired = [&](std::string_view placed) {
    std::string r = row;
    r.replace(r.find('%'), 1, placed);
    return htx_ok(R"({"orders":[)" + r + R"(],"total_page":1,"current_page":1})");
  };
  const std::string none_open = htx_ok(R"({"orders":[],"total_page":0,"current_page":1})");
  const std::string cannot =
      R"(deserialization error: order "trigger:35" fired, and the order it placed could not be read)";

  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, none_open)
      .reply(200, fired("918"))
      .reply(200, htx_ok(R"([{"order_id":918,"order_id_str":"918","direction":"sell","order_price_type":"limit",)"
                         R"("status":6,"volume":3,"trade_volume":3,"trade_avg_price":28950,"price":28900}])"));
  Result<Order> queried = h->query_order(btc_usdt(), "trigger:35");
  ASSERT_TRUE(queried.ok()) << error_text(queried);
  EXPECT_EQ(h.path(), "/linear-swap-api/v1/swap_cross_order_info");
  EXPECT_EQ(h.body(h.sent() - 1), R"({"contract_code":"BTC-USDT","order_id":"918"})");
  EXPECT_EQ(*queried, (Order{"trigger:35", std::nullopt, btc_usdt(), Side::Sell, OrderType::StopLimit,
                             OrderStatus::Filled, dec("3"), dec("3"), dec("28900"), dec("28950")}));
  // Fired without a placed order named, or with one the venue no longer knows.
  h.script->reply(200, none_open).reply(200, fired("-1"));
  EXPECT_EQ(error_text(h->query_order(btc_usdt(), "trigger:35")), cannot);
  h.script->reply(200, none_open).reply(200, fired("918")).reply(200, htx_ok("[]"));
  EXPECT_EQ(error_text(h->query_order(btc_usdt(), "trigger:35")), cannot);

  auto spot = make_htx();
  spot.script->reply(200, R"({"code":200,"data":)" + algo_order("triggered") + "}");
  EXPECT_EQ(error_text(spot->query_order(btc_usdt(), "trigger:a001")),
            R"(deserialization error: order "trigger:a001" fired, and the order it placed could not be read)");
  EXPECT_EQ(spot.sent(), 1u);
  spot.script->reply(200, R"({"code":200,"data":)" + algo_order("triggered", R"(,"orderId":356501383558845)") + "}")
      .reply(200, R"({"status":"error","err-code":"base-record-invalid","err-msg":"record invalid","data":null})");
  EXPECT_EQ(error_text(spot->query_order(btc_usdt(), "trigger:a001")),
            R"(deserialization error: order "trigger:a001" fired, and the order it placed could not be read)");
}

// The trigger history is searched on the same bounds as every listing: a venue that
// serves one page again and again fails the search at once instead of being read
// a hundred times and answered NotFound.
TEST(HtxTriggerOrders, TheSwapHistorySearchFailsOnARepeatedPage) {
  const std::string page =
      R"({"orders":[{"contract_code":"BTC-USDT","volume":3,"direction":"sell","order_id":35,"order_id_str":"35",)"
      R"("relation_order_id":"-1","order_price_type":"limit","status":6,"order_price":28900}],)"
      R"("total_page":1000,"current_page":1})";
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script->reply(200, htx_ok(R"({"orders":[],"total_page":0,"current_page":1})"));
  for (int i = 0; i < 120; ++i) h.script->reply(200, htx_ok(page));
  EXPECT_EQ(error_text(h->query_order(btc_usdt(), "trigger:36")),
            "deserialization error: order history: the venue repeated a page");
  EXPECT_EQ(h.sent(), 3u);
}

// A linear-swap trigger cancel refused because the trigger fired cancels the order it
// placed, as on spot.
TEST(HtxTriggerOrders, ASwapTriggerCancelRefusedBecauseItFiredCancelsThePlacedOrder) {
  const std::string history =
      R"({"orders":[{"contract_code":"BTC-USDT","volume":3,"direction":"sell","order_id":35,"order_id_str":"35",)"
      R"("relation_order_id":"918","order_price_type":"limit","status":4,"order_price":28900}],)"
      R"("total_page":1,"current_page":1})";
  auto h = make_htx({.market = MarketKind::UsdMFutures});
  h.script
      ->reply(200, htx_ok(R"({"errors":[{"order_id":"35","err_code":1061,"err_msg":"This order doesn't exist."}],)"
                          R"("successes":""})"))
      .reply(200, htx_ok(R"({"orders":[],"total_page":0,"current_page":1})"))
      .reply(200, htx_ok(history))
      .reply(200, htx_ok(R"({"errors":[],"successes":"918"})"));
  ASSERT_TRUE(h->cancel_order(btc_usdt(), "trigger:35").ok());
  ASSERT_EQ(h.sent(), 4u);
  EXPECT_EQ(h.path(3), "/linear-swap-api/v1/swap_cross_cancel");
  EXPECT_EQ(h.body(3), R"({"contract_code":"BTC-USDT","order_id":"918"})");
  // The placed order is gone too: the trigger's own refusal is the answer.
  h.script
      ->reply(200, htx_ok(R"({"errors":[{"order_id":"35","err_code":1061,"err_msg":"This order doesn't exist."}],)"
                          R"("successes":""})"))
      .reply(200, htx_ok(R"({"orders":[],"total_page":0,"current_page":1})"))
      .reply(200, htx_ok(history))
      .reply(200, htx_ok(R"({"errors":[{"order_id":"918","err_code":1061,"err_msg":"gone"}],"successes":""})"));
  EXPECT_EQ(error_text(h->cancel_order(btc_usdt(), "trigger:35")), "not found: This order doesn't exist.");
}

}  // namespace
}  // namespace rr
