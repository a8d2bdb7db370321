// Kraken advanced orders: edit, batch placement with one answer per leg,
// batch cancels and the OCO refusal.
#include <gtest/gtest.h>

#include "venues/kraken/support.hpp"

namespace rr {
namespace {

using namespace fixtures;
using kraken::Kraken;

// Tests take this order as a valid base and change only the fields they are about. A market leg
// must also reset the price that is set here.
OrderRequest limit(Symbol symbol, Side side, std::string_view quantity, std::string_view price) {
  OrderRequest r;
  r.symbol = std::move(symbol);
  r.side = side;
  r.order_type = OrderType::Limit;
  r.quantity = dec(quantity);
  r.price = dec(price);
  return r;
}

// Drops the nonce, which comes first in the form, so that tests compare only the remaining fields.
// In a body without an ampersand, find gives npos, adding one wraps to zero, and the whole body is
// returned.
std::string form_of(const HttpRequest& request) {
  const std::string& body = *request.body;
  return body.substr(body.find('&') + 1);
}

// The read-back answer for the edit test: an order that is open and unfilled, filed under the new
// id ONEW and not under the id that was edited.
const std::string kClosedOrder = kraken_ok(R"({"ONEW":{"status":"open","vol":"2.5","vol_exec":"0",
    "descr":{"pair":"XBTUSD","type":"buy","ordertype":"limit","price":"31000"}}})");

// ---- edit --------------------------------------------------------------------------

TEST(KrakenAmend, SpotEditsThenReadsTheEditedOrderBack) {
  auto h = make_kraken();
  h.script->reply(200, kraken_ok(R"({"status":"ok","txid":"ONEW","originaltxid":"OOLD"})")).reply(200, kClosedOrder);
  auto amended = h->amend_order(sym("BTC", "USD"), "OOLD", dec("31000.0"), dec("2.50"));
  ASSERT_TRUE(amended.ok()) << error_text(amended);
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/EditOrder");
  // Decimals are written without trailing zeros, so 31000.0 goes out as 31000 and 2.50 as 2.5.
  EXPECT_EQ(form_of(h.request(0)), "txid=OOLD&pair=XBTUSD&price=31000&volume=2.5");
  // An edit gives the order a new id, and the read-back must use it. The returned order carries
  // ONEW too, so a caller that keeps OOLD would lose track of the order.
  EXPECT_EQ(form_of(h.request(1)), "txid=ONEW");
  EXPECT_EQ(amended->id, "ONEW");
  EXPECT_EQ(amended->quantity, dec("2.5"));
}

TEST(KrakenAmend, ARefusedEditFails) {
  auto h = make_kraken();
  // This refusal sits inside an envelope whose error list is empty. The envelope check passes it,
  // so the amend has to look at the status in the result itself.
  h.script->reply(200, kraken_ok(R"({"status":"err","error_message":"order is not open"})"));
  h.script->reply(200, kraken_ok(R"({"status":"ok"})"));
  EXPECT_EQ(error_text(h->amend_order(sym("BTC", "USD"), "O", std::nullopt, std::nullopt)),
            "order rejected by exchange (code kraken): order is not open");
  // A price or quantity that is not given is left out of the form, not sent as an empty field.
  EXPECT_EQ(form_of(h.request(0)), "txid=O&pair=XBTUSD");
  // Status ok without an id is still a failure, since there is no order to read back. It is
  // reported as an unreadable answer and not as a rejection, because the edit may have gone
  // through.
  EXPECT_EQ(error_text(h->amend_order(sym("BTC", "USD"), "O", std::nullopt, std::nullopt)),
            "deserialization error: missing txid");
}

// Kraken's Unified WebSocket "Amend Order" page: "Amend is supported for both
// spot and futures (derivatives) orders"; "The order identifiers assigned by
// Kraken and/or client will stay the same"; its example
// {"method":"amend_order","params":{"asset_class":"derivatives","order_id":
// "e66851e7-...","limit_price":61031.3,...}}.
TEST(KrakenAmend, FuturesAmendsOnTheUnifiedWebSocketAndReadsTheOrderBack) {
  auto h = make_kraken_futures();
  // The amended order is read back from the executions snapshot.
  h.hub->responder = [answers = answer_requests_with({
                          R"("method":"amend_order","result":{"amend_id":"a-1","order_id":"f"},"success":true)",
                          R"("method":"amend_order","error":"EOrder:Unknown order","success":false)",
                      }),
                      snapshots = answer_subscriptions_with({{"executions", R"({"channel":"executions",)"
                                                                            R"("type":"snapshot","data":[)"
                                                                            R"({"order_id":"f","symbol":"PF_XBTUSD",)"
                                                                            R"("side":"buy","order_type":"limit",)"
                                                                            R"("order_qty":2,"cum_qty":0,)"
                                                                            R"("limit_price":61031.3,)"
                                                                            R"("order_status":"new"}]})"}})](
                         FakeWsState& connection, const std::string& sent) {
    // One responder serves both kinds of connection, so each message is offered to both helpers:
    // one holds the amend answers in the order they are used, the other answers the executions
    // subscription.
    answers(connection, sent);
    snapshots(connection, sent);
  };
  h.script->reply(200, kraken_token_reply("tk"));
  auto amended = h->amend_order(sym("BTC", "USD"), "f", dec("61031.30"), dec("2"));
  ASSERT_TRUE(amended.ok()) << error_text(amended);
  // Price and quantity are JSON numbers here, where the spot form carries text, and 61031.30 is
  // written as 61031.3. The request id equals the fixture's starting clock value.
  EXPECT_EQ(h.hub->connection(0).sent[0],
            R"({"method":"amend_order","params":{"asset_class":"derivatives","limit_price":61031.3,"order_id":"f",)"
            R"("order_qty":2,"token":"tk"},"req_id":1616492376594})");
  // The amend and the snapshot that reads the order back each open a connection, both to the
  // private address.
  EXPECT_EQ(h.hub->urls,
            (std::vector<std::string>{"wss://uws.kraken.com/v2/private", "wss://uws.kraken.com/v2/private"}));
  EXPECT_EQ(amended->id, "f");
  EXPECT_EQ(amended->price, dec("61031.3"));
  // The venue's text goes through the same kind of mapping as a REST error, so an unknown order
  // becomes "not found" and not a general rejection.
  EXPECT_EQ(error_text(h->amend_order(sym("BTC", "USD"), "g", std::nullopt, dec("1"))),
            "not found: EOrder:Unknown order");
  // Both amends and the read-back share one token: a single REST request was sent in the whole
  // test.
  EXPECT_EQ(h.sent(), 1u);
}

// ---- batches -----------------------------------------------------------------------

// The batch's JSON body without its nonce, which changes with every attempt.
std::string batch_without_nonce(const HttpRequest& request) {
  const std::string& body = *request.body;
  // The marker text makes the later comparison fail with a readable reason if the nonce is not the
  // first field, instead of cutting the body in the wrong place. The returned text starts at the
  // first comma and keeps it.
  if (!body.starts_with(R"({"nonce":)")) return "<no nonce first>";
  return body.substr(body.find(','));
}

TEST(KrakenBatch, TheJsonBodyTheVenueDocumentsAndEachAnswerJudged) {
  auto h = make_kraken();
  OrderRequest second = limit(sym("BTC", "USD"), Side::Sell, "0.5", "31000");
  second.post_only = true;
  second.time_in_force = TimeInForce::Ioc;
  second.client_order_id = "b 2";
  OrderRequest third = limit(sym("BTC", "USD"), Side::Buy, "1", "1");
  third.order_type = OrderType::Market;
  third.price.reset();
  const std::vector<OrderRequest> legs{limit(sym("BTC", "USD"), Side::Buy, "1.0", "30000"), second, third};
  // Two answers for three legs. Answers are matched to legs by position, so the third leg is the
  // one without an answer.
  h.script->reply(200, kraken_ok(R"({"orders":[{"error":"EOrder:Insufficient funds"},{"txid":"OB-2"}]})"));
  auto results = h->place_batch(legs);
  ASSERT_TRUE(results.ok()) << error_text(results);
  EXPECT_EQ(h.script->last().url, "https://api.kraken.com/0/private/AddOrderBatch");
  EXPECT_EQ(header_value(h.script->last().headers, "Content-Type"), "application/json");
  // The pair is named once for the whole batch, which is why all legs must share a symbol. The
  // market leg has no price field, and unset options are left out. Quantities are text without
  // trailing zeros, so 1.0 becomes "1".
  EXPECT_EQ(batch_without_nonce(h.script->last()),
            R"(,"orders":[{"ordertype":"limit","price":"30000","type":"buy","volume":"1"},)"
            R"({"cl_ord_id":"b 2","oflags":"post","ordertype":"limit","price":"31000","timeinforce":"IOC",)"
            R"("type":"sell","volume":"0.5"},{"ordertype":"market","type":"buy","volume":"1"}],"pair":"XBTUSD"})");
  // The result has one entry per leg even though the venue sent fewer, so callers can pair results
  // with their orders by index.
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(error_text(results->at(0)), "insufficient balance");
  ASSERT_TRUE(results->at(1).ok());
  EXPECT_EQ(results->at(1)->id, "OB-2");
  // The answer holds only the txid, so the client order id is copied from the request. Matching
  // answers to the wrong leg would attach it to the wrong order.
  EXPECT_EQ(results->at(1)->client_order_id, "b 2");
  // The leg the answer leaves out may exist at the venue.
  ASSERT_FALSE(results->at(2).ok());
  EXPECT_EQ(results->at(2).error().code, "no_answer");
  EXPECT_EQ(results->at(2).error().message, toolkit::leg_without_answer().message);
}

// The venue validates the whole batch first and refuses it whole: every leg
// gets the refusal, none is left unanswered.
TEST(KrakenBatch, ARefusedBatchAnswersEachLeg) {
  auto h = make_kraken();
  h.script->reply(200, R"({"error":["EGeneral:Invalid arguments:volume"]})");
  const std::vector<OrderRequest> legs(3, limit(sym("ETH", "EUR"), Side::Buy, "1", "1"));
  auto results = h->place_batch(legs);
  // The call itself succeeds although the venue refused everything, and the refusal is found in
  // the legs. A caller that checks only the outer result would take this batch as placed.
  ASSERT_TRUE(results.ok()) << error_text(results);
  ASSERT_EQ(results->size(), 3u);
  for (const Result<Order>& leg : *results)
    EXPECT_EQ(error_text(leg), "exchange error (code kraken): EGeneral:Invalid arguments:volume");
}

TEST(KrakenBatch, EntriesWithoutTxidFailAlone) {
  auto h = make_kraken();
  // The txid may be a list, as here, or plain text, as in the test above. The second entry has
  // neither id nor error. The third has an empty error text, which counts as no error, so it fails
  // for its missing id instead.
  h.script->reply(200, kraken_ok(R"({"orders":[{"txid":["OA"]},{"descr":{}},{"error":""}]})"));
  const std::vector<OrderRequest> legs(3, limit(sym("ETH", "EUR"), Side::Buy, "1", "1"));
  auto results = h->place_batch(legs);
  ASSERT_TRUE(results.ok());
  EXPECT_EQ(results->at(0)->id, "OA");
  EXPECT_EQ(error_text(results->at(1)), "deserialization error: missing txid in AddOrderBatch entry");
  EXPECT_EQ(error_text(results->at(2)), "deserialization error: missing txid in AddOrderBatch entry");
  h.script->reply(200, kraken_ok("{}"));
  // When the whole orders list is missing there is nothing to match to the legs, so the call fails
  // as a whole instead of leg by leg.
  EXPECT_EQ(error_text(h->place_batch(legs)), "deserialization error: missing orders in AddOrderBatch");
}

TEST(KrakenBatch, RefusalsSendNothing) {
  // The expected refusal has two runs of eighteen spaces, and the comparison is exact, so they are
  // built by count to keep the number visible.
  const std::string b18(18, ' ');
  OrderRequest stop = limit(sym("BTC", "USD"), Side::Buy, "1", "1");
  stop.order_type = OrderType::StopLimit;
  stop.stop_price = dec("2");
  OrderRequest reduce = limit(sym("BTC", "USD"), Side::Buy, "1", "1");
  reduce.reduce_only = true;
  OrderRequest fok = limit(sym("BTC", "USD"), Side::Buy, "1", "1");
  fok.time_in_force = TimeInForce::Fok;
  OrderRequest post_market = limit(sym("BTC", "USD"), Side::Sell, "1", "1");
  post_market.order_type = OrderType::Market;
  post_market.price.reset();
  post_market.post_only = true;
  const OrderRequest plain = limit(sym("BTC", "USD"), Side::Buy, "1", "1");
  struct Case {
    std::vector<OrderRequest> legs;
    std::string expected;
  };
  // In several rows the bad leg comes second, behind a good one. The whole batch must therefore be
  // checked before anything is sent, or the first leg would already be at the venue when the
  // second is refused. One leg is too few and sixteen are too many.
  const Case cases[] = {
      // The trigger refusal wins over an invalid leg.
      {{limit(sym("BTC", "USD"), Side::Buy, "0", "1"), stop},
       "exchange error (code unsupported): Kraken: trigger (stop) orders are not implemented on this path;" + b18 +
           "sending one without its trigger price would execute immediately" + b18 + "instead of resting"},
      {{reduce}, "exchange error (code unsupported): Kraken: reduce_only on a spot order cannot be expressed"},
      {{limit(sym("BTC", "USDT"), Side::Buy, "1", "1"), limit(sym("ETH", "USDT"), Side::Buy, "1", "1")},
       "invalid order: every leg of this venue's batch must name the same symbol"},
      {{limit(sym("BTC", "USD"), Side::Buy, "1", "1"), limit(sym("BTC", "USD"), Side::Buy, "1", "0")},
       "invalid order: price must be positive"},
      {{plain, fok}, "exchange error (code unsupported): Kraken: a FOK time-in-force cannot be expressed"},
      // oflags=post is for limit orders only.
      {{plain, post_market}, "exchange error (code unsupported): Kraken: post_only on a market order cannot be"},
      // The venue takes 2 to 15 orders in one batch.
      {{plain}, "invalid order: a Kraken order batch holds 2 to 15 orders"},
      {std::vector<OrderRequest>(16, plain), "invalid order: a Kraken order batch holds 2 to 15 orders"},
  };
  for (const Case& c : cases) {
    auto h = make_kraken();
    auto outcome = h->place_batch(c.legs);
    // Only the start of the message is compared, as long as the expected text. Some rows give a
    // shortened text, and wording after that point may change without failing the test.
    EXPECT_EQ(error_text(outcome).substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(h.sent(), 0u);
  }
  // An empty batch is not held to the minimum of two orders: it succeeds with an empty list and
  // sends nothing.
  auto empty = make_kraken();
  auto none = empty->place_batch({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(empty.sent(), 0u);
}

// ---- Kraken Futures: batch_add on the Unified WebSocket --------------------------------

// Kraken's Unified WebSocket "Batch Add" page (docs.kraken.com/exchange/
// api-reference/unified-ws/batch_add): "uws.kraken.com/v2/private
// batch_add"; "asset_class string required One of: spot, derivatives";
// "symbol string required"; "orders object[] required A list of 2 to 15
// orders in the batch"; each order takes order_type, side, order_qty,
// limit_price, reduce_only, post_only, time_in_force, cl_ord_id and
// "triggers object Condition: Required for triggered order types only". Its
// response: "The order of returned txid's in the response array is the same
// as the order of the order list sent in request"; "result object[] ...
// order_id ... cl_ord_id ... error string Error message"; and "if an order
// fails pre-match checks (i.e. funding), then the individual order will be
// rejected and remainder of the batch will be processed".
TEST(KrakenFuturesBatch, LegsAreBuiltAsPlaceOrderBuildsThemAndEachEntryIsJudged) {
  auto h = make_kraken_futures();
  // Four legs are sent and three entries come back: one accepted, one refused, one with an empty
  // id. Each tests a different way of judging an entry, and the last leg gets none.
  h.hub->responder = answer_requests_with({
      R"("method":"batch_add","result":[{"order_id":"u-1","cl_ord_id":"6d1b345e-2821-40e2-ad83-4ecb18a06876"},)"
      R"({"error":"EOrder:Insufficient initial margin"},{"order_id":"","warnings":["w"]}],"success":true)",
  });
  h.script->reply(200, kraken_token_reply("tk"));
  OrderRequest first = limit(sym("BTC", "USD"), Side::Buy, "1.0", "30000");
  first.client_order_id = "6d1b345e-2821-40e2-ad83-4ecb18a06876";
  // Unlike the spot batch, a futures batch accepts stop orders. The stop price moves into a
  // triggers object with the index as its reference, while the limit price stays a field of the
  // order itself.
  OrderRequest stop = limit(sym("BTC", "USD"), Side::Sell, "0.50", "29000");
  stop.order_type = OrderType::StopLimit;
  stop.stop_price = dec("29500");
  stop.reduce_only = true;
  OrderRequest market = limit(sym("BTC", "USD"), Side::Buy, "2", "1");
  market.order_type = OrderType::Market;
  market.price.reset();
  market.time_in_force = TimeInForce::Ioc;
  OrderRequest post = limit(sym("BTC", "USD"), Side::Sell, "1", "31000");
  post.post_only = true;
  auto results = h->place_batch({first, stop, market, post});
  ASSERT_TRUE(results.ok()) << error_text(results);
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/GetWebSocketsToken");
  EXPECT_EQ(h.sent(), 1u);  // the token, and no Derivatives REST call
  EXPECT_EQ(h.hub->urls, (std::vector<std::string>{"wss://uws.kraken.com/v2/private"}));
  // The message is compared whole. The symbol and token appear once, outside the orders; flags
  // such as reduce_only and post_only are written only on the legs that set them; and the time in
  // force is lower case, where the spot batch writes IOC in capitals.
  EXPECT_EQ(h.hub->connection(0).sent,
            (std::vector<std::string>{
                R"({"method":"batch_add","params":{"asset_class":"derivatives","orders":[)"
                R"({"cl_ord_id":"6d1b345e-2821-40e2-ad83-4ecb18a06876","limit_price":30000,"order_qty":1,)"
                R"("order_type":"limit","side":"buy"},)"
                R"({"limit_price":29000,"order_qty":0.5,"order_type":"stop-loss-limit","reduce_only":true,)"
                R"("side":"sell","triggers":{"price":29500,"reference":"index"}},)"
                R"({"order_qty":2,"order_type":"market","side":"buy","time_in_force":"ioc"},)"
                R"({"limit_price":31000,"order_qty":1,"order_type":"limit","post_only":true,"side":"sell"}],)"
                R"("symbol":"PF_XBTUSD","token":"tk"},"req_id":1616492376594})"}));
  ASSERT_EQ(results->size(), 4u);
  ASSERT_TRUE(results->at(0).ok()) << error_text(results->at(0));
  EXPECT_EQ(results->at(0)->id, "u-1");
  EXPECT_EQ(results->at(0)->client_order_id, first.client_order_id);
  // The answer carries no quantity, so this value comes from the request.
  EXPECT_EQ(results->at(0)->quantity, dec("1"));
  EXPECT_EQ(results->at(1).error().kind, ErrorKind::OrderRejected);
  // One refused entry does not change its neighbours: the accepted leg before it keeps its id
  // although the answer as a whole says success.
  EXPECT_EQ(error_text(results->at(1)), "order rejected by exchange (code ws): EOrder:Insufficient initial margin");
  // An empty order id is treated like a missing one, so the caller is not handed an order that it
  // could neither query nor cancel.
  EXPECT_EQ(error_text(results->at(2)), "deserialization error: missing order id");
  // The leg the answer leaves out may exist at the venue.
  EXPECT_EQ(results->at(3).error().code, "no_answer");
}

// More legs than one batch_add takes go in groups of 15, every group tried
// whatever the one before it answered. A group the venue refuses whole ("If
// an order fails validation, the whole batch will be rejected") or whose
// answer never comes answers each of its legs; a lone leg left over is an
// add_order, batch_add taking at least two.
TEST(KrakenFuturesBatch, MoreThanFifteenLegsGoInGroupsAndEveryGroupIsTried) {
  auto h = make_kraken_futures();
  std::string accepted = R"("method":"batch_add","success":true,"result":[)";
  for (int i = 0; i < 15; ++i)
    accepted += (i > 0 ? R"(,{"order_id":"a-)" : R"({"order_id":"a-)") + std::to_string(i) + R"("})";
  accepted += "]";
  // The count is held through a shared pointer because the lambda is not mutable and cannot change
  // a captured int. Copies of the responder also go on counting together.
  auto answered = std::make_shared<int>(0);
  h.hub->responder = [accepted, answered](FakeWsState& connection, const std::string& sent) {
    // The search text is nine characters long, and the thirteen digits after it are the request
    // id. The answer must repeat that id to be matched to its request. Searching from the end
    // finds the field after the parameters.
    const std::string id = sent.substr(sent.rfind(R"("req_id":)") + 9, 13);
    // The index counts from zero: request 0 is accepted, 1 is refused whole, 2 gets no answer, and
    // 3 is the single order left over.
    const int n = (*answered)++;
    if (n == 0) connection.push_text(R"({"req_id":)" + id + "," + accepted + "}");
    if (n == 1)
      connection.push_text(R"({"req_id":)" + id +
                           R"(,"method":"batch_add","success":false,"error":"EGeneral:Invalid arguments:order_qty"})");
    // The third request's answer never comes.
    if (n == 3)
      connection.push_text(R"({"req_id":)" + id + R"(,"method":"add_order","success":true,"result":{"order_id":"z"}})");
  };
  h.script->reply(200, kraken_token_reply("tk"));
  std::vector<OrderRequest> legs;
  // The 46 legs split into 15, 15, 15 and 1. Each quantity is the leg's index plus one, so it
  // identifies the leg: the groups start at 1, 16 and 31, and the last leg is 46.
  for (int i = 0; i < 46; ++i) legs.push_back(limit(sym("ETH", "USD"), Side::Buy, std::to_string(i + 1), "100"));
  auto results = h->place_batch(legs);
  ASSERT_TRUE(results.ok()) << error_text(results);
  ASSERT_EQ(results->size(), 46u);
  for (size_t i = 0; i < 15; ++i) {
    ASSERT_TRUE(results->at(i).ok()) << i;
    EXPECT_EQ(results->at(i)->id, "a-" + std::to_string(i));
    EXPECT_EQ(results->at(i)->quantity, legs[i].quantity);
  }
  for (size_t i = 15; i < 30; ++i)
    EXPECT_EQ(error_text(results->at(i)), "order rejected by exchange (code ws): EGeneral:Invalid arguments:order_qty");
  // Silence is reported as a timeout on each leg of the group, not as a rejection, because those
  // orders may exist at the venue. The next group is still sent.
  for (size_t i = 30; i < 45; ++i) EXPECT_EQ(results->at(i).error().kind, ErrorKind::Timeout) << i;
  ASSERT_TRUE(results->at(45).ok()) << error_text(results->at(45));
  EXPECT_EQ(results->at(45)->id, "z");
  EXPECT_EQ(results->at(45)->quantity, dec("46"));

  // The requests may be spread over more than one connection, so the messages of all connections
  // are joined before they are counted.
  std::vector<std::string> sent;
  for (const auto& connection : h.hub->connections)
    sent.insert(sent.end(), connection->sent.begin(), connection->sent.end());
  ASSERT_EQ(sent.size(), 4u);
  const std::string group = R"({"method":"batch_add","params":{"asset_class":"derivatives","orders":[)"
                            R"({"limit_price":100,"order_qty":)";
  // The prefix stops just before the first quantity, so the digits after it show which leg begins
  // the group. A first digit of 1 would also fit 15, so the next two checks pin the end: quantity
  // 15 is in the group and 16 is not.
  EXPECT_EQ(sent[0].substr(0, group.size() + 1), group + "1");
  EXPECT_NE(sent[0].find(R"("order_qty":15,)"), std::string::npos);
  EXPECT_EQ(sent[0].find(R"("order_qty":16,)"), std::string::npos);
  EXPECT_EQ(sent[1].substr(0, group.size() + 2), group + "16");
  EXPECT_EQ(sent[2].substr(0, group.size() + 2), group + "31");
  EXPECT_NE(sent[2].find(R"(],"symbol":"PF_ETHUSD","token":"tk"})"), std::string::npos);
  // A single order has its fields directly in params, with no orders list. The comparison stops
  // before the request id, whose value is left open.
  EXPECT_TRUE(sent[3].starts_with(
      R"({"method":"add_order","params":{"asset_class":"derivatives","limit_price":100,"order_qty":46,)"
      R"("order_type":"limit","side":"buy","symbol":"PF_ETHUSD","token":"tk"},"req_id":)"))
      << sent[3];
}

// Every leg passes place_order's checks before anything is sent; one
// product for the whole batch ("All orders in batch are limited to a single
// pair").
TEST(KrakenFuturesBatch, RefusalsSendNothing) {
  const OrderRequest plain = limit(sym("BTC", "USD"), Side::Buy, "1", "1");
  OrderRequest fok = plain;
  fok.time_in_force = TimeInForce::Fok;
  OrderRequest stp = plain;
  stp.stp = SelfTradePrevention::ExpireTaker;
  OrderRequest post_stop = plain;
  post_stop.order_type = OrderType::StopLimit;
  post_stop.stop_price = dec("2");
  post_stop.post_only = true;
  // A stop-market order without a stop price. The row for it checks only that it is refused as an
  // invalid order and leaves the reason open.
  OrderRequest no_stop = plain;
  no_stop.order_type = OrderType::StopMarket;
  no_stop.price.reset();
  struct Case {
    std::vector<OrderRequest> legs;
    std::string expected;
    // The default lets rows about the legs leave the mode out. Only the last row sets hedge mode,
    // where two valid legs are refused because of the account setting.
    PositionMode mode = PositionMode::OneWay;
  };
  const Case cases[] = {
      {{plain, limit(sym("ETH", "USD"), Side::Buy, "1", "1")},
       "invalid order: every leg of this venue's batch must name the same symbol"},
      {{plain, limit(sym("BTC", "USD"), Side::Buy, "1", "0")}, "invalid order: price must be positive"},
      {{plain, fok}, "exchange error (code unsupported): Kraken: a FOK time-in-force cannot be expressed"},
      {{plain, stp}, "exchange error (code unsupported): Kraken: a self-trade-prevention policy cannot be"},
      {{plain, post_stop}, "exchange error (code unsupported): Kraken: post_only on a stop order cannot be"},
      {{plain, no_stop}, "invalid order: "},
      {{plain, plain}, "exchange error (code unsupported): Kraken Futures is one-way only", PositionMode::Hedge},
  };
  for (const Case& c : cases) {
    auto h = make_kraken_futures({.mode = c.mode});
    auto outcome = h->place_batch(c.legs);
    EXPECT_EQ(error_text(outcome).substr(0, c.expected.size()), c.expected);
    // REST requests and WebSocket connections are added up, so a refusal must come before the
    // token is fetched as well as before the batch is sent.
    EXPECT_EQ(h.sent() + h.hub->connect_calls(), 0u);
  }
  auto coin = make_kraken({.market = MarketKind::CoinMFutures});
  // Coin-margined futures do not fall through to the USD-margined batch path, where the order
  // would reach another product.
  EXPECT_NE(error_text(coin->place_batch({plain, plain})).find("coin-margined"), std::string::npos);
  auto empty = make_kraken_futures();
  auto none = empty->place_batch({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(coin.sent() + coin.hub->connect_calls() + empty.sent() + empty.hub->connect_calls(), 0u);
}

TEST(KrakenBatch, CancelsSpotInOneRequestAndReadTheCount) {
  auto h = make_kraken();
  // Cancelling nothing succeeds without a request, so callers need not check for an empty list.
  EXPECT_TRUE(h->cancel_batch(sym("BTC", "USD"), {}).ok());
  EXPECT_EQ(h.sent(), 0u);
  h.script->reply(200, kraken_ok(R"({"count":2})")).reply(200, kraken_ok(R"({"count":1})"));
  h.script->reply(200, kraken_ok("{}"));
  EXPECT_TRUE(h->cancel_batch(sym("BTC", "USD"), {"OA", "O/B"}).ok());
  EXPECT_EQ(h.request(0).url, "https://api.kraken.com/0/private/CancelOrderBatch");
  // The field name is repeated with its brackets unencoded, while each id is encoded: O/B becomes
  // O%2FB, so an id cannot break up the form.
  EXPECT_EQ(form_of(h.request(0)), "orders[]=OA&orders[]=O%2FB");
  // The venue gives a number and not the ids, so a count below the number asked for cannot say
  // which order is still open. The call fails and leaves the caller to find out.
  EXPECT_EQ(error_text(h->cancel_batch(sym("BTC", "USD"), {"OA", "OB"})),
            "order rejected by exchange (code kraken): Kraken cancelled 1 of 2 orders; reconcile the others");
  EXPECT_EQ(error_text(h->cancel_batch(sym("BTC", "USD"), {"OA"})),
            "deserialization error: missing count in CancelOrderBatch");
}

// Kraken's Unified WebSocket "Batch Cancel" page: "multiple orders to be
// cancelled in a single request ... (minimum of 2 and maximum 50 in each
// batch)"; "orders string[] A list of Kraken order_id identifiers"; its
// result "count integer Number of orders cancelled".
TEST(KrakenBatch, FuturesCancelInBatchesOfAtMostFiftyAndJudgeTheCount) {
  auto h = make_kraken_futures();
  // The answers are used in sending order. The first call takes two, because 51 ids make a group
  // of 50 and one left over, and each later call takes one.
  h.hub->responder = answer_requests_with({
      R"("method":"batch_cancel","result":{"count":50},"success":true)",
      R"("method":"cancel_order","result":{"order_id":"i50"},"success":true)",
      R"("method":"batch_cancel","result":{"count":1},"success":true)",
      R"("method":"batch_cancel","result":{},"success":true)",
  });
  h.script->reply(200, kraken_token_reply("tk"));
  std::vector<std::string> ids;
  for (int i = 0; i < 51; ++i) ids.push_back("i" + std::to_string(i));
  ASSERT_TRUE(h->cancel_batch(sym("BTC", "USD"), ids).ok());
  const std::vector<std::string>& sent = h.hub->connection(0).sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].substr(0, 83),
            R"({"method":"batch_cancel","params":{"asset_class":"derivatives","orders":["i0","i1",)");
  EXPECT_NE(sent[0].find(R"("i48","i49"],"token":"tk"})"), std::string::npos);
  // A lone id cannot go as a batch, so it is sent as cancel_order with its id in a list. Its
  // request id is one higher than that of the batch before it, as the clock stands still.
  EXPECT_EQ(sent[1],
            R"({"method":"cancel_order","params":{"asset_class":"derivatives","order_id":["i50"],"token":"tk"},)"
            R"("req_id":1616492376595})");
  EXPECT_EQ(error_text(h->cancel_batch(sym("BTC", "USD"), {"a", "b"})),
            "order rejected by exchange (code kraken): Kraken cancelled 1 of 2 orders; reconcile the others");
  // An answer that reports success but has no count is not taken as done: the number of cancelled
  // orders is unknown, so the call fails.
  EXPECT_EQ(error_text(h->cancel_batch(sym("BTC", "USD"), {"a", "b"})),
            "deserialization error: missing count in batch_cancel");
  // Four WebSocket requests over three calls used one token.
  EXPECT_EQ(h.sent(), 1u);
}

TEST(KrakenBatch, FuturesTriesEveryGroupAndAnswersTheFirstFailure) {
  auto h = make_kraken_futures();
  h.hub->responder = answer_requests_with({
      R"("method":"batch_cancel","result":{"count":49},"success":true)",
      R"("method":"batch_cancel","success":false,"error":"Unknown order")",
      R"("method":"batch_cancel","result":{"count":2},"success":true)",
  });
  h.script->reply(200, kraken_token_reply("tk"));
  std::vector<std::string> ids;
  // 102 ids make groups of 50, 50 and 2, starting at i0, i50 and i100.
  for (int i = 0; i < 102; ++i) ids.push_back("i" + std::to_string(i));
  // Two groups fail here: the first cancels 49 of 50 and the second is refused. The call reports
  // the first failure, so its text says nothing about the second group.
  EXPECT_EQ(error_text(h->cancel_batch(sym("BTC", "USD"), ids)),
            "order rejected by exchange (code kraken): Kraken cancelled 49 of 50 orders; reconcile the others");
  const std::vector<std::string>& sent = h.hub->connection(0).sent;
  // The third group was sent although the two before it had failed. Stopping early would leave
  // orders open that the caller asked to cancel.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[1].find(R"("orders":["i50",)"), std::string::npos);
  EXPECT_NE(sent[2].find(R"("orders":["i100","i101"])"), std::string::npos);
}

TEST(KrakenOco, AlwaysRefused) {
  auto h = make_kraken();
  // The request is left at its defaults, so the refusal does not depend on its contents and comes
  // before any check of its fields.
  EXPECT_EQ(error_text(h->place_oco(OcoRequest{})),
            "exchange error (code unsupported): Kraken has no OCO order-list; use conditional-close orders");
  EXPECT_EQ(h.sent(), 0u);
}

}  // namespace
}  // namespace rr
