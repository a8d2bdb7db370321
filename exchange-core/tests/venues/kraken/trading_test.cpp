// Kraken trading: order placement on both paths, queries, cancels, balances,
// and the order and balance records.
#include <gtest/gtest.h>

#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

const std::string kHedge =
    "exchange error (code unsupported): Kraken Futures is one-way only; PositionMode::Hedge "
    "cannot be" +
    std::string(27, ' ') + "expressed on its orders";

std::string refusal(std::string_view feature, std::string_view reason) {
  return "exchange error (code unsupported): Kraken: " + std::string(feature) +
         " cannot be expressed on this order path (" + std::string(reason) + ");" + std::string(18, ' ') +
         "sending the order without it would place a different order than requested";
}

OrderRequest order(OrderType type, std::string_view quantity, std::optional<std::string_view> price = std::nullopt,
                   std::optional<std::string_view> stop = std::nullopt) {
  OrderRequest r;
  r.symbol = sym("BTC", "USD");
  r.side = Side::Buy;
  r.order_type = type;
  r.quantity = dec(quantity);
  if (price) r.price = dec(*price);
  if (stop) r.stop_price = dec(*stop);
  return r;
}

// The form after the nonce.
std::string form_of(const HttpRequest& request) {
  const std::string& body = *request.body;
  const size_t amp = body.find('&');
  return amp == std::string::npos ? std::string() : body.substr(amp + 1);
}

// ---- spot placement ----------------------------------------------------------------

TEST(KrakenSpotPlace, TheFormFollowsTheOrderType) {
  struct Case {
    OrderRequest request;
    std::string_view form;
  };
  OrderRequest post_ioc = order(OrderType::Limit, "0.0100", "30000.50");
  post_ioc.post_only = true;
  post_ioc.time_in_force = TimeInForce::Ioc;
  post_ioc.client_order_id = "my id&x";
  post_ioc.side = Side::Sell;
  const Case cases[] = {
      {order(OrderType::Market, "1.500"), "pair=XBTUSD&type=buy&ordertype=market&volume=1.5"},
      {order(OrderType::Market, "1", "5"), "pair=XBTUSD&type=buy&ordertype=market&volume=1&price=5"},
      {post_ioc,
       "pair=XBTUSD&type=sell&ordertype=limit&volume=0.01&price=30000.5&oflags=post&timeinforce=IOC&"
       "cl_ord_id=my%20id%26x"},
      {order(OrderType::StopLimit, "2", "29000", "29500"),
       "pair=XBTUSD&type=buy&ordertype=stop-loss-limit&volume=2&price=29500&price2=29000"},
      {order(OrderType::StopMarket, "2", std::nullopt, "29500"),
       "pair=XBTUSD&type=buy&ordertype=stop-loss&volume=2&price=29500"},
  };
  for (const Case& c : cases) {
    auto h = make_kraken();
    h.script->reply(200, kraken_ok(R"({"descr":{"order":"x"},"txid":["OABC-1"]})"));
    auto placed = h->place_order(c.request);
    ASSERT_TRUE(placed.ok()) << error_text(placed);
    EXPECT_EQ(h.script->last().url, "https://api.kraken.com/0/private/AddOrder");
    EXPECT_EQ(form_of(h.script->last()), c.form);
    EXPECT_EQ(placed->id, "OABC-1");
    EXPECT_EQ(placed->status, OrderStatus::New);
    EXPECT_EQ(placed->quantity, c.request.quantity);
    EXPECT_EQ(placed->price, c.request.price);
    EXPECT_EQ(placed->client_order_id, c.request.client_order_id);
  }
}

TEST(KrakenSpotPlace, RefusalsComeInOrderAndSendNothing) {
  OrderRequest reduce = order(OrderType::Market, "0");
  reduce.reduce_only = true;
  OrderRequest stp = order(OrderType::Limit, "1", "1");
  stp.stp = SelfTradePrevention::ExpireBoth;
  OrderRequest fok = order(OrderType::Limit, "1", "1");
  fok.time_in_force = TimeInForce::Fok;
  OrderRequest post_market = order(OrderType::Market, "1");
  post_market.post_only = true;
  OrderRequest post_stop = order(OrderType::StopLimit, "1", "2", "3");
  post_stop.post_only = true;
  struct Case {
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {reduce, refusal("reduce_only on a spot order", "spot holds balances, not positions, and has none to reduce")},
      // A price would make a stop-market a stop-limit (`price2`).
      {order(OrderType::StopMarket, "1", "2", "3"),
       refusal("a price on a stop-market order",
               "a stop-market order fills at market once triggered, and a price would make it a stop-limit order")},
      // oflags=post is for limit orders only.
      {post_market, refusal("post_only on a market order", "Kraken's `oflags=post` applies to limit orders only")},
      {post_stop, refusal("post_only on a stop order", "Kraken's `oflags=post` applies to limit orders only")},
      {order(OrderType::Limit, "1"), "invalid order: limit order requires a price"},
      {order(OrderType::StopMarket, "1"), "invalid order: stop order requires a stop price"},
      {stp, refusal("a self-trade-prevention policy", "Kraken's order APIs carry no STP field")},
      {fok, refusal("a FOK time-in-force", "Kraken's timeinforce is GTC, IOC or GTD")},
  };
  for (const Case& c : cases) {
    auto h = make_kraken();
    EXPECT_EQ(error_text(h->place_order(c.request)), c.expected);
    EXPECT_EQ(h.sent(), 0u);
  }
}

TEST(KrakenSpotPlace, AnAnswerWithoutTxidFails) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok(R"({"txid":[]})")).reply(200, kraken_ok(R"({"descr":{}})"));
  EXPECT_EQ(error_text(h->place_order(order(OrderType::Market, "1"))), "deserialization error: missing txid");
  EXPECT_EQ(error_text(h->place_order(order(OrderType::Market, "1"))), "deserialization error: missing txid");
}

// ---- futures placement -------------------------------------------------------------

TEST(KrakenFuturesPlace, TheOrderTypeTable) {
  struct Case {
    OrderType type;
    TimeInForce tif;
    bool post;
    std::string_view expected;  // orderType, or the refused feature
  };
  const Case cases[] = {
      {OrderType::Market, TimeInForce::Gtc, false, "mkt"},
      {OrderType::Market, TimeInForce::Ioc, false, "mkt"},
      {OrderType::Market, TimeInForce::Gtc, true, "!post_only on a market order"},
      {OrderType::Market, TimeInForce::Ioc, true, "!post_only on a market order"},
      {OrderType::Limit, TimeInForce::Gtc, false, "lmt"},
      {OrderType::Limit, TimeInForce::Gtc, true, "post"},
      {OrderType::Limit, TimeInForce::Ioc, false, "ioc"},
      {OrderType::Limit, TimeInForce::Ioc, true, "!post_only together with an IOC time-in-force"},
      {OrderType::StopMarket, TimeInForce::Gtc, false, "stp"},
      {OrderType::StopMarket, TimeInForce::Ioc, false, "stp"},
      {OrderType::StopLimit, TimeInForce::Gtc, false, "stp"},
      {OrderType::StopLimit, TimeInForce::Ioc, false, "!an IOC time-in-force on a stop-limit order"},
      {OrderType::StopMarket, TimeInForce::Gtc, true, "!post_only on a stop order"},
      {OrderType::Limit, TimeInForce::Fok, false, "!a FOK time-in-force"},
      {OrderType::Market, TimeInForce::Fok, false, "!a FOK time-in-force"},
  };
  for (const Case& c : cases) {
    OrderRequest r = order(c.type, "1", "100", "90");
    if (c.type == OrderType::StopMarket) r.price.reset();
    r.time_in_force = c.tif;
    r.post_only = c.post;
    auto text = kraken::futures_order_type_text(r);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(text.ok()) << c.expected;
      EXPECT_NE(text.error().message.find(std::string(c.expected.substr(1)) + " cannot be expressed"),
                std::string::npos)
          << text.error().message;
      auto h = make_kraken_futures();
      EXPECT_EQ(h->place_order(r).error(), text.error());
      EXPECT_EQ(h.sent(), 0u);
    } else {
      ASSERT_TRUE(text.ok()) << c.expected << " " << text.error().to_string();
      EXPECT_EQ(*text, c.expected);
    }
  }
  OrderRequest fok = order(OrderType::Limit, "1", "1");
  fok.time_in_force = TimeInForce::Fok;
  EXPECT_EQ(error_text(kraken::futures_order_type_text(fok)),
            refusal("a FOK time-in-force", "Kraken Futures orderType is mkt, lmt, post or ioc"));
}

// Kraken's Unified WebSocket "Add Order" page (docs.kraken.com/exchange/
// api-reference/unified-ws/add_order): "asset_class ... One of: spot,
// derivatives"; "order_type ... One of: limit, market, stop-loss,
// stop-loss-limit, ..."; "For triggered order types (stop-loss, take-profit,
// trailing-stop), the triggers section contains the parameters for price
// tracking and trigger thresholds"; the trigger's reference "One of: index,
// last"; "Only static is supported for derivatives".
TEST(KrakenFuturesPlace, OrdersGoToTheUnifiedWebSocketWithTheirTriggers) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_like_kraken;
  h.script->reply(200, kraken_token_reply("tk"));
  OrderRequest stop = order(OrderType::StopLimit, "0.0100", "29000", "29500");
  stop.client_order_id = "c/1";
  stop.reduce_only = true;
  auto a = h->place_order(stop);
  ASSERT_TRUE(a.ok()) << error_text(a);
  EXPECT_EQ(a->id, "OWS-1");
  EXPECT_EQ(a->order_type, OrderType::StopLimit);
  OrderRequest plain = order(OrderType::StopMarket, "3", std::nullopt, "2000");
  plain.side = Side::Sell;
  plain.symbol = sym("ETH", "USDT");
  ASSERT_TRUE(h->place_order(plain).ok());
  OrderRequest post = order(OrderType::Limit, "1", "100");
  post.post_only = true;
  ASSERT_TRUE(h->place_order(post).ok());
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  EXPECT_EQ(h.sent(), 1u);  // no Derivatives REST call, one token for all
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://uws.kraken.com/v2/private"}));
  EXPECT_EQ(h.hub->connection(0).sent,
            (std::vector<std::string>{
                R"({"method":"add_order","params":{"asset_class":"derivatives","cl_ord_id":"c/1",)"
                R"("limit_price":29000,"order_qty":0.01,"order_type":"stop-loss-limit","reduce_only":true,)"
                R"("side":"buy","symbol":"PF_XBTUSD","token":"tk","triggers":{"price":29500,"reference":"index"}},)"
                R"("req_id":1616492376594})",
                R"({"method":"add_order","params":{"asset_class":"derivatives","order_qty":3,)"
                R"("order_type":"stop-loss","side":"sell","symbol":"PF_ETHUSD","token":"tk",)"
                R"("triggers":{"price":2000,"reference":"index"}},"req_id":1616492376595})",
                R"({"method":"add_order","params":{"asset_class":"derivatives","limit_price":100,"order_qty":1,)"
                R"("order_type":"limit","post_only":true,"side":"buy","symbol":"PF_XBTUSD","token":"tk"},)"
                R"("req_id":1616492376596})"}));
}

// The page's response: "success ... Indicates if the request was
// successfully processed by the engine"; "error ... Condition: if success is
// false"; "result ... order_id".
TEST(KrakenFuturesPlace, TheAnswerIsJudged) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_requests_with({
      R"("method":"add_order","error":"EOrder:Insufficient initial margin","success":false)",
      R"("method":"add_order","result":{"order_id":""},"success":true)",
      R"("method":"add_order","result":{"order_id":"u-1"})",
  });
  h.script->reply(200, kraken_token_reply("tk"));
  auto refused = h->place_order(order(OrderType::Limit, "1", "1"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::OrderRejected);
  EXPECT_EQ(refused.error().to_string(), "order rejected by exchange (code ws): EOrder:Insufficient initial margin");
  EXPECT_EQ(error_text(h->place_order(order(OrderType::Limit, "1", "1"))), "deserialization error: missing order id");
  // An answer that does not say success placed nothing known.
  EXPECT_EQ(refused.error().kind, h->place_order(order(OrderType::Limit, "1", "1")).error().kind);
}

TEST(KrakenFuturesPlace, HedgeModeIsRefusedBeforeValidation) {
  auto h = make_kraken_futures({.mode = PositionMode::Hedge});
  EXPECT_EQ(error_text(h->place_order(order(OrderType::Market, "0"))), kHedge);
  EXPECT_EQ(kHedge.size(), 35u + 111u);
  auto coin = make_kraken({.market = MarketKind::CoinMFutures});
  EXPECT_NE(error_text(coin->place_order(order(OrderType::Market, "1"))).find("coin-margined"), std::string::npos);
  EXPECT_EQ(h.sent() + coin.sent(), 0u);
}

// ---- queries and cancels -----------------------------------------------------------

// An executions snapshot of the Unified WebSocket: open orders only.
const std::string kOpenOrdersSnapshot = R"({"channel":"executions","type":"snapshot","data":[
    {"order_id":"f1","cl_ord_id":"c1","symbol":"PF_XBTUSD","side":"buy","order_type":"limit","order_qty":2,
     "cum_qty":0.5,"limit_price":27000,"avg_price":26990,"order_status":"partially_filled","exec_type":"new",
     "timestamp":"2026-05-30T00:00:00.000Z"},
    {"order_id":"f2","symbol":"PF_XBTUSD","side":"sell","order_type":"stop-loss-limit","order_qty":1,"cum_qty":0,
     "limit_price":26000,"order_status":"new","exec_type":"new","triggers":{"price":26100,"reference":"index"}},
    {"order_id":"f3","symbol":"PF_ETHUSD","side":"sell","order_type":"stop-loss","order_qty":1,"cum_qty":0,
     "order_status":"new","exec_type":"new"}]})";
const std::string kNoOpenOrders = R"({"channel":"executions","type":"snapshot","data":[]})";

TEST(KrakenQuery, SpotReadsTheMemberOfTheIdAndFuturesTheFirstOrder) {
  auto spot = make_kraken();
  spot.script->reply(200, kraken_ok(R"({"OA-1":{"status":"closed","vol":"1.5","vol_exec":"1.5","price":"29.5",
      "descr":{"pair":"XBTUSD","type":"sell","ordertype":"limit","price":"30.0","price2":"0"}}})"));
  spot.script->reply(200, kraken_ok(R"({"OTHER":{}})"));
  auto filled = spot->query_order(sym("BTC", "USD"), "OA-1");
  ASSERT_TRUE(filled.ok()) << error_text(filled);
  EXPECT_EQ(form_of(spot.request(0)), "txid=OA-1");
  EXPECT_EQ(*filled, (Order{"OA-1", std::nullopt, sym("BTC", "USD"), Side::Sell, OrderType::Limit, OrderStatus::Filled,
                            dec("1.5"), dec("1.5"), dec("30"), dec("29.5")}));
  EXPECT_EQ(error_text(spot->query_order(sym("BTC", "USD"), "OA-2")), "not found: order OA-2");
}

// Kraken's Unified WebSocket "Executions" page (docs.kraken.com/exchange/
// api-reference/unified-ws/executions): "snap_orders boolean ... Default:
// true If true, open orders will be included in snapshot"; "Derivatives:
// there is no pending_new event. A live order is reported with exec_type:
// new". An open order is read from that snapshot; an order not in it is
// asked of the Derivatives REST API.
TEST(KrakenQuery, FuturesReadsAnOpenOrderFromTheExecutionsSnapshot) {
  auto futures = make_kraken_futures();
  futures.hub->responder = answer_subscriptions_with({{"executions", kOpenOrdersSnapshot}});
  futures.script->reply(200, kraken_token_reply("tk"));
  auto open = futures->query_order(sym("BTC", "USDT"), "f1");
  ASSERT_TRUE(open.ok()) << error_text(open);
  EXPECT_EQ(*open, (Order{"f1", "c1", sym("BTC", "USDT"), Side::Buy, OrderType::Limit, OrderStatus::PartiallyFilled,
                          dec("2"), dec("0.5"), dec("27000"), dec("26990")}));
  EXPECT_EQ(futures.hub->urls, (std::vector<std::string>{"wss://uws.kraken.com/v2/private"}));
  EXPECT_EQ(futures.hub->connection(0).sent[0],
            R"({"method":"subscribe","params":{"asset_class":"derivatives","channel":"executions",)"
            R"("snap_orders":true,"snap_trades":false,"token":"tk"}})");
  EXPECT_EQ(futures.sent(), 1u);  // the token only

  futures.script->reply(200, R"({"result":"success","orders":[{"order":{"type":"ORDER","orderId":"f9",
      "cliOrdId":"c9","symbol":"PF_XBTUSD","side":"sell","quantity":2,"filled":2,"limitPrice":27000},
      "status":"FULLY_EXECUTED"}]})");
  auto gone = futures->query_order(sym("BTC", "USD"), "f9");
  ASSERT_TRUE(gone.ok()) << error_text(gone);
  EXPECT_EQ(futures.request(1).url, "https://futures.kraken.com/derivatives/api/v3/orders/status");
  EXPECT_EQ(*futures.request(1).body, "orderIds=%5B%22f9%22%5D");
  EXPECT_EQ(gone->status, OrderStatus::Filled);
  // Past the end of that API an order not open fails saying why.
  *futures.now = kraken::kDerivativesApiEndMs;
  futures.script->reply(200, kraken_token_reply("tk")).reply(200, kraken_token_reply("tk"));
  EXPECT_NE(error_text(futures->query_order(sym("BTC", "USD"), "f9")).find("decommissioned its Derivatives REST"),
            std::string::npos);
  EXPECT_TRUE(futures->query_order(sym("BTC", "USD"), "f2").ok());
}

// The status endpoint keeps a finished order 5 s; after that the order is read
// from the order history, and an order found in neither is "no longer open",
// never "not found".
TEST(KrakenQuery, AFinishedFuturesOrderIsReadFromTheHistory) {
  const std::string none = R"({"result":"success","orders":[]})";
  const std::string other = R"({"accountUid":"a","len":1,"elements":[{"uid":"e1","timestamp":1,"event":{
      "OrderPlaced":{"order":{"uid":"f9","tradeable":"PF_XBTUSD","direction":"Buy","quantity":"1","filled":"0",
      "limitPrice":"1","orderType":"lmt","clientId":""},"reason":"new_user_order"}}}],"continuationToken":"t1"})";
  auto event = [](std::string_view kind, std::string_view body_key, std::string_view filled) {
    return R"({"elements":[{"uid":"e2","timestamp":2,"event":{")" + std::string(kind) + R"(":{")" +
           std::string(body_key) + R"(":{"uid":"f2","tradeable":"PF_XBTUSD","direction":"Sell","quantity":"2",)" +
           R"("filled":")" + std::string(filled) +
           R"(","limitPrice":"27000","orderType":"lmt","clientId":"c2"},"reason":"x"}}}]})";
  };
  struct Row {
    std::string history;
    std::string want;  // status filled, or the error
  };
  for (const Row& row : std::vector<Row>{
           {event("OrderUpdated", "newOrder", "2"), "filled 2"},
           {event("OrderCancelled", "order", "0.5"), "canceled 0.5"},
           {event("OrderRejected", "order", "0"), "rejected 0"},
           {event("OrderPlaced", "order", "0.5"), "partially_filled 0.5"},
           {event("OrderEditRejected", "order", "2"),
            "exchange error (code not_open): Kraken Futures reports order f2 neither open nor in its order history; "
            "it is no longer open"},
       }) {
    auto h = make_kraken_futures();
    h.hub->responder = answer_subscriptions_with({{"executions", kNoOpenOrders}});
    h.script->reply(200, kraken_token_reply("tk")).reply(200, none).reply(200, other).reply(200, row.history);
    auto order = h->query_order(sym("BTC", "USD"), "f2");
    const std::string got =
        order.ok() ? std::string(text(order->status)) + " " + order->filled_quantity.to_string() : error_text(order);
    EXPECT_EQ(got, row.want) << row.history;
    ASSERT_EQ(h.sent(), 4u);
    EXPECT_EQ(h.request(2).url, "https://futures.kraken.com/api/history/v3/orders?sort=desc&count=100");
    EXPECT_EQ(h.request(3).url,
              "https://futures.kraken.com/api/history/v3/orders?sort=desc&count=100&continuation_token=t1");
    if (order.ok()) {
      EXPECT_EQ(*order, (Order{"f2", "c2", sym("BTC", "USD"), Side::Sell, OrderType::Limit, order->status, dec("2"),
                               order->filled_quantity, dec("27000"), std::nullopt}));
    }
  }
}

// The history is walked to its end, however many pages it takes (never cut
// after a fixed count of events); a page the venue serves again fails the
// lookup plainly.
TEST(KrakenQuery, TheOrderHistoryIsWalkedToItsEnd) {
  auto page = [](int n, std::string_view order, std::string_view next) {
    std::string text = R"({"elements":[)";
    for (int i = 0; i < 100; ++i)
      text += (i ? "," : "") + std::string(R"({"uid":"e)") + std::to_string(n * 100 + i) +
              R"(","timestamp":1,"event":{"OrderPlaced":{"order":{"uid":")" + std::string(order) +
              R"(","tradeable":"PF_XBTUSD","direction":"Buy","quantity":"1","filled":"0","limitPrice":"1",)"
              R"("orderType":"lmt","clientId":""},"reason":"new_user_order"}}})";
    return text + R"(],"continuationToken":")" + std::string(next) + R"("})";
  };
  auto h = make_kraken_futures();
  h.hub->responder = answer_subscriptions_with({{"executions", kNoOpenOrders}});
  h.script->reply(200, kraken_token_reply("tk")).reply(200, R"({"result":"success","orders":[]})");
  for (int n = 0; n < 7; ++n) h.script->reply(200, page(n, "other", "t" + std::to_string(n + 1)));
  h.script->reply(200, page(7, "f7", ""));
  auto found = h->query_order(sym("BTC", "USD"), "f7");
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_EQ(found->status, OrderStatus::New);
  EXPECT_EQ(h.sent(), 10u);

  auto looping = make_kraken_futures();
  looping.hub->responder = answer_subscriptions_with({{"executions", kNoOpenOrders}});
  looping.script->reply(200, kraken_token_reply("tk")).reply(200, R"({"result":"success","orders":[]})");
  looping.script->reply(200, page(0, "other", "t1")).reply(200, page(1, "other", "t1"));
  EXPECT_EQ(error_text(looping->query_order(sym("BTC", "USD"), "f7")),
            "deserialization error: Kraken Futures order history: the venue repeated a page");
}

TEST(KrakenCancel, SpotSendsTheTxidAndFuturesJudgesTheCancelStatus) {
  auto spot = make_kraken();
  spot.script->reply(200, kraken_ok(R"({"count":1})"));
  EXPECT_TRUE(spot->cancel_order(sym("ETH", "EUR"), "OA-1").ok());
  EXPECT_EQ(spot.script->last().url, "https://api.kraken.com/0/private/CancelOrder");
  EXPECT_EQ(form_of(spot.script->last()), "txid=OA-1");

  // The Unified WebSocket "Cancel Order" page: "order_id array of string
  // ... Derivatives order IDs must be UUIDs".
  auto futures = make_kraken_futures();
  futures.hub->responder = answer_requests_with({
      R"("method":"cancel_order","result":{"order_id":"f1"},"success":true)",
      R"("method":"cancel_order","error":"EOrder:Unknown order","success":false)",
      R"("method":"cancel_order","error":"EGeneral:Invalid arguments","success":false)",
  });
  futures.script->reply(200, kraken_token_reply("tk"));
  EXPECT_TRUE(futures->cancel_order(sym("BTC", "USD"), "f1").ok());
  EXPECT_EQ(futures.hub->connection(0).sent[0],
            R"({"method":"cancel_order","params":{"asset_class":"derivatives","order_id":["f1"],"token":"tk"},)"
            R"("req_id":1616492376594})");
  EXPECT_EQ(error_text(futures->cancel_order(sym("BTC", "USD"), "f2")), "not found: EOrder:Unknown order");
  EXPECT_EQ(error_text(futures->cancel_order(sym("BTC", "USD"), "f3")),
            "order rejected by exchange (code ws): EGeneral:Invalid arguments");
  EXPECT_EQ(futures.sent(), 1u);
}

TEST(KrakenOpenOrders, FiltersAndSymbols) {
  // Kraken Futures' open orders are the executions snapshot's (see above).
  auto futures = make_kraken_futures();
  futures.hub->responder = answer_subscriptions_with({{"executions", kOpenOrdersSnapshot}});
  futures.script->reply(200, kraken_token_reply("tk"));
  auto filtered = futures->open_orders(sym("BTC", "USDT"));
  ASSERT_TRUE(filtered.ok()) << error_text(filtered);
  ASSERT_EQ(filtered->size(), 2u);
  EXPECT_EQ(filtered->at(0).symbol, sym("BTC", "USDT"));
  EXPECT_EQ(filtered->at(0).status, OrderStatus::PartiallyFilled);
  EXPECT_EQ(filtered->at(1).order_type, OrderType::StopLimit);
  EXPECT_EQ(filtered->at(1).price, dec("26000"));
  auto all = futures->open_orders(std::nullopt);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at(2).symbol, sym("ETH", "USD"));
  EXPECT_EQ(all->at(2).order_type, OrderType::StopMarket);
  EXPECT_EQ(futures.sent(), 1u);  // one token serves both
  EXPECT_EQ(futures.hub->connect_calls(), 2u);

  auto spot = make_kraken();
  const std::string open = kraken_ok(R"({"open":{
      "OB":{"status":"open","vol":"1","descr":{"pair":"xbtusd","type":"buy","ordertype":"limit","price":"1"}},
      "OA":{"status":"open","vol":"2","descr":{"pair":"XBTUSD","type":"sell","ordertype":"take-profit-limit",
            "price":"31000","price2":"30900"}},
      "OC":{"status":"pending","vol":"3","descr":{"pair":"XETHZEUR","type":"buy","ordertype":"stop-loss",
            "price":"1500"}}}})");
  spot.script->reply(200, open).reply(200, open);
  auto kept = spot->open_orders(sym("BTC", "USD"));
  ASSERT_TRUE(kept.ok()) << error_text(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->at(0), (Order{"OA", std::nullopt, sym("BTC", "USD"), Side::Sell, OrderType::StopLimit,
                                OrderStatus::New, dec("2"), Decimal(), dec("30900"), std::nullopt}));
  auto every = spot->open_orders(std::nullopt);
  ASSERT_TRUE(every.ok());
  ASSERT_EQ(every->size(), 3u);
  // In ascending id order; the spot filter is exact, so "xbtusd" was left out above.
  EXPECT_EQ(every->at(1).symbol, sym("XBTUSD", ""));
  EXPECT_EQ(every->at(2).symbol, sym("ETH", "EUR"));
  EXPECT_EQ(every->at(2).order_type, OrderType::StopMarket);
  EXPECT_EQ(every->at(2).price, std::nullopt);
}

// The venue writes its own pair names (ETHXBT, XDGUSD, XXBTZUSD); they are
// read back before they are compared.
TEST(KrakenOpenOrders, SpotPairsAreComparedAsSymbols) {
  auto spot = make_kraken();
  const std::string open = kraken_ok(R"({"open":{
      "O1":{"status":"open","vol":"2","vol_exec":"0.5","descr":{"pair":"ETHXBT","type":"buy","ordertype":"limit",
            "price":"0.05"}},
      "O2":{"status":"open","vol":"100","descr":{"pair":"XDGUSD","type":"sell","ordertype":"limit","price":"0.2"}},
      "O3":{"status":"open","vol":"1","descr":{"pair":"XXBTZUSD","type":"buy","ordertype":"limit","price":"1"}},
      "O4":{"status":"open","vol":"1","descr":{"pair":"XBTUSD","type":"buy","ordertype":"limit","price":"1"}}}})");
  struct Row {
    Symbol symbol;
    std::vector<std::string> ids;
  };
  for (const Row& row : std::vector<Row>{{sym("ETH", "BTC"), {"O1"}},
                                         {sym("ETH", "XBT"), {"O1"}},
                                         {sym("DOGE", "USD"), {"O2"}},
                                         {sym("BTC", "USD"), {"O3", "O4"}},
                                         {sym("BTC", "EUR"), {}}}) {
    spot.script->reply(200, open);
    auto orders = spot->open_orders(row.symbol);
    ASSERT_TRUE(orders.ok()) << error_text(orders);
    std::vector<std::string> ids;
    for (const Order& o : *orders) {
      ids.push_back(o.id);
      EXPECT_EQ(o.symbol, row.symbol);
    }
    EXPECT_EQ(ids, row.ids) << row.symbol.display();
  }
  // Open with a part filled is partly filled, on both markets.
  spot.script->reply(200, open);
  auto eth = spot->open_orders(sym("ETH", "BTC"));
  ASSERT_TRUE(eth.ok());
  EXPECT_EQ(eth->at(0).status, OrderStatus::PartiallyFilled);
  EXPECT_EQ(eth->at(0).filled_quantity, dec("0.5"));
}

TEST(KrakenOpenOrders, AnOrderThatCannotBeReadFailsTheList) {
  struct Row {
    std::string entry;
    std::string error;
  };
  for (const Row& row : std::vector<Row>{
           {R"({"symbol":"PF_XBTUSD","side":"buy","order_type":"limit","order_qty":1})",
            "deserialization error: missing order_id"},
           {R"({"order_id":"f1","symbol":"PF_XBTUSD","order_type":"limit","order_qty":1})",
            R"(deserialization error: open order "f1" without its side, type, symbol or size)"},
           {R"({"order_id":"f1","symbol":"PF_XBTUSD","side":"buy","order_type":"limit"})",
            R"(deserialization error: open order "f1" without its side, type, symbol or size)"},
           {R"({"order_id":"f1","symbol":"PF_XBTUSD","side":"up","order_type":"limit","order_qty":1})",
            R"(deserialization error: unknown side "up")"},
       }) {
    auto futures = make_kraken_futures();
    futures.hub->responder = answer_subscriptions_with(
        {{"executions", R"({"channel":"executions","type":"snapshot","data":[)" + row.entry + "]}"}});
    futures.script->reply(200, kraken_token_reply("tk"));
    EXPECT_EQ(error_text(futures->open_orders(std::nullopt)), row.error) << row.entry;
  }
  auto spot = make_kraken();
  spot.script->reply(
      200, kraken_ok(R"({"open":{"":{"status":"open","vol":"1","descr":{"type":"buy","ordertype":"limit"}}}})"));
  EXPECT_EQ(error_text(spot->open_orders(std::nullopt)), "deserialization error: missing order id");
}

// ---- records -----------------------------------------------------------------------

TEST(KrakenRecords, SpotOrderFailuresComeInTheirOrder) {
  auto read = [](std::string_view json) {
    return kraken::spot_order_from_raw(sym("BTC", "USD"), "O", *json::read<kraken::RawSpotOrder>(json));
  };
  struct Case {
    std::string_view json;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"status":"x","descr":{"type":"up","ordertype":"y","price":"z"}})",
       R"(deserialization error: invalid decimal "z": Invalid decimal: unknown character)"},
      {R"({"status":"x","descr":{"type":"up","ordertype":"y"}})", R"(deserialization error: unknown side "up")"},
      {R"({"status":"x","descr":{"type":"buy","ordertype":"settle-position"}})",
       R"(deserialization error: unknown order type "settle-position")"},
      {R"({"status":"x","descr":{"type":"buy","ordertype":"market"}})", R"(deserialization error: unknown status "x")"},
      {R"({"status":"open","descr":{"type":"buy","ordertype":"market"}})",
       R"(deserialization error: missing field "vol")"},
      {R"({"status":"canceled","vol":"1","descr":{"type":"buy","ordertype":"market","price":"0"},"price":"0"})",
       "<ok>"},
      {R"({"status":"open","vol":"1","vol_exec":"half","descr":{"type":"buy","ordertype":"market"}})",
       R"(deserialization error: invalid decimal "half": Invalid decimal: unknown character)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(read(c.json)), c.expected) << c.json;
  auto market = read(R"({"status":"expired","vol":"1","cl_ord_id":"k","price":"7",
      "descr":{"type":"buy","ordertype":"market","price":"0"}})");
  ASSERT_TRUE(market.ok());
  EXPECT_EQ(market->status, OrderStatus::Expired);
  EXPECT_EQ(market->price, std::nullopt);
  EXPECT_EQ(market->average_price, dec("7"));
  EXPECT_EQ(market->client_order_id, "k");
}

TEST(KrakenRecords, FuturesOrderStatusesAndTypes) {
  const std::pair<std::string_view, OrderStatus> statuses[] = {
      {"untouched", OrderStatus::New},      {"FULLY_EXECUTED", OrderStatus::Filled},
      {"cancelled", OrderStatus::Canceled}, {"partiallyFilled", OrderStatus::PartiallyFilled},
      {"REJECTED", OrderStatus::Rejected},  {"", OrderStatus::New},
  };
  for (const auto& [text, status] : statuses) EXPECT_EQ(kraken::futures_status_from_text(text), status) << text;
  EXPECT_EQ(kraken::futures_order_type_from_text("post", true), OrderType::Limit);
  EXPECT_EQ(kraken::futures_order_type_from_text("lmt", true), OrderType::Limit);
  EXPECT_EQ(kraken::futures_order_type_from_text("stp", false), OrderType::StopMarket);
  EXPECT_EQ(kraken::futures_order_type_from_text("stop", true), OrderType::StopLimit);
  EXPECT_EQ(kraken::futures_order_type_from_text("mkt", false), OrderType::Market);
  EXPECT_EQ(kraken::futures_order_type_from_text("ORDER", false), OrderType::Market);

  auto read = [](std::string_view json) {
    return kraken::futures_order_from_raw(sym("BTC", "USD"), "f", *json::read<kraken::RawFuturesOrder>(json));
  };
  auto sum = read(R"({"side":"sell","filled":"2","unfilledSize":3,"orderType":"lmt"})");
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(sum->quantity, dec("5"));
  auto none = read(R"({"side":"buy","unfilledSize":3})");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->filled_quantity, Decimal());
  EXPECT_EQ(error_text(read(R"({"side":"BUY"})")), R"(deserialization error: unknown side "BUY")");
  EXPECT_EQ(error_text(read(R"({"side":"buy","filledSize":[1]})")), "deserialization error: not a number: [1]");
  auto unpriced = read(R"({"side":"buy","quantity":1,"limitPrice":null,"cliOrdId":null})");
  ASSERT_TRUE(unpriced.ok());
  EXPECT_EQ(unpriced->price, std::nullopt);
  EXPECT_EQ(unpriced->client_order_id, std::nullopt);
  EXPECT_EQ(error_text(read(R"({"side":"buy","filled":"79228162514264337593543950335","unfilledSize":1})")),
            "deserialization error: order quantity overflows a decimal");
}

// ---- balances ----------------------------------------------------------------------

TEST(KrakenBalances, SpotUnderCommonNamesSortedAndNeverNegative) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok(R"({"ZUSD":{"balance":"100.5","hold_trade":"0.5"},
      "XXBT":{"balance":"1.0","hold_trade":"1.5"},"ETH":{"balance":"2"},"XBT.M":{"balance":"0.1"}})"));
  auto balances = h->balances();
  ASSERT_TRUE(balances.ok()) << error_text(balances);
  EXPECT_EQ(h.script->last().url, "https://api.kraken.com/0/private/BalanceEx");
  EXPECT_EQ(*balances, (std::vector<Balance>{{"BTC", Decimal(), dec("1.5")},
                                             {"BTC.M", dec("0.1"), Decimal()},
                                             {"ETH", dec("2"), Decimal()},
                                             {"USD", dec("100.0"), dec("0.5")}}));
  h.script->reply(200, kraken_ok("[]"));
  EXPECT_EQ(error_text(h->balances()), "deserialization error: missing balances");
  h.script->reply(200, kraken_ok(R"({"ZUSD":{"balance":"100","hold_trade":"?"}})"));
  EXPECT_NE(error_text(h->balances()).find(R"(invalid decimal "?")"), std::string::npos);
}

// Kraken's Unified WebSocket "Balances" page (docs.kraken.com/exchange/
// api-reference/unified-ws/balances): "This channel does not accept an
// asset_class parameter. Balances are account-wide and cover every asset
// class at once"; its snapshot lists each asset's wallets, e.g. {"type":
// "derivatives_multi_collateral","id":"main","balance":30.1299090600}.
TEST(KrakenBalances, FuturesFromTheMultiCollateralWalletOfTheBalancesSnapshot) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_subscriptions_with({{"balances", R"({"channel":"balances","data":[
      {"asset":"BTC","balance":38.1945934387,"wallets":[
        {"type":"derivatives_holding","id":"main","balance":8.0000915543},
        {"type":"derivatives_multi_collateral","id":"main","balance":30.1299090600},
        {"type":"derivatives_single_collateral","id":"WI7B2YF-UNVGD-NSX6RD","balance":0.0000006143},
        {"type":"spot","id":"main","balance":0.0645922101}]},
      {"asset":"MATIC","balance":500,"wallets":[{"type":"spot","id":"main","balance":300}]},
      {"asset":"USD","balance":80595.4943,"wallets":[{"type":"derivatives_multi_collateral","id":"main",
        "balance":20411.3030}]}],"type":"snapshot","sequence":1})"}});
  h.script->reply(200, kraken_token_reply("tk"));
  auto balances = h->balances();
  ASSERT_TRUE(balances.ok()) << error_text(balances);
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://uws.kraken.com/v2/private"}));
  EXPECT_EQ(h.hub->connection(0).sent.at(0), R"({"method":"subscribe","params":{"channel":"balances","token":"tk"}})");
  EXPECT_EQ(*balances,
            (std::vector<Balance>{{"BTC", dec("30.12990906"), Decimal()}, {"USD", dec("20411.303"), Decimal()}}));

  auto bad = make_kraken_futures();
  bad.hub->responder = answer_subscriptions_with({{"balances", R"({"channel":"balances","type":"snapshot","data":[
      {"asset":"USD","wallets":[{"type":"derivatives_multi_collateral","balance":"?"}]}]})"}});
  bad.script->reply(200, kraken_token_reply("tk"));
  EXPECT_NE(error_text(bad->balances()).find("invalid decimal"), std::string::npos);
}

}  // namespace
}  // namespace rr
