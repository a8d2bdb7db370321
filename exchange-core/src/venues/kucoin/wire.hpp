#pragma once
// KuCoin's REST replies and stream messages as declared records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/toolkit.hpp"

namespace rr::kucoin {

using json::field;
using json::field_default;
using json::field_or;
using json::Lenient;
using json::record;
using json::Tag;
using toolkit::TextLevel;
using toolkit::TextOrNumber;

// ---- REST ------------------------------------------------------------------------

// The body of every REST reply; `data` is the endpoint's answer.
struct Envelope {
  std::string code;
  std::string msg;
  json::Value data;
};

// One server of a stream token: where to connect and how often to ping.
struct BulletServer {
  std::string endpoint;
  int64_t ping_interval = 0;
};

// The answer of POST /api/v1/bullet-public and /api/v1/bullet-private.
struct BulletToken {
  std::string token;
  std::vector<BulletServer> instance_servers;
};

// Spot GET /api/v1/market/stats.
struct RawStats {
  int64_t time = 0;
  std::string last;
  std::string buy;
  std::string sell;
  std::string vol;
};

// Spot GET /api/v1/market/orderbook/level2_20.
struct RawDepth {
  int64_t time = 0;
  std::string sequence;
  TextLevels bids;
  TextLevels asks;
};

// Futures GET /api/v1/ticker; `ts` in nanoseconds.
struct RawFuturesTicker {
  TextOrNumber price;
  TextOrNumber best_bid_price;
  TextOrNumber best_ask_price;
  int64_t ts = 0;
};

// Futures GET /api/v1/level2/depth20: levels are [price, size] numbers.
// One futures depth row [price, size, ...] (texts or numbers).
Result<BookLevel> futures_row_level(const std::vector<TextOrNumber>& row);
using FuturesLevels = LevelList<std::vector<TextOrNumber>, &futures_row_level>;

struct RawFuturesDepth {
  int64_t sequence = 0;
  FuturesLevels bids;
  FuturesLevels asks;
  int64_t ts = 0;
};

// The answer of an order placement.
struct PlaceResult {
  std::string order_id;
};

// One order of GET /api/v1/orders/{id}, of the spot GET /api/v1/hf/orders/{id}
// (whose flag reads `active`) and of the open-order lists. Futures
// give sizes as JSON integers, spot as texts. A stop order carries its
// trigger kind in `stop` ("loss", "entry", "up", "down"; empty or absent on
// a plain order) and, once it fired, `stopTriggered` true.
struct RawOrder {
  std::string id;
  std::optional<std::string> client_oid;
  std::string symbol;
  std::string side;
  std::string type;
  TextOrNumber size;
  TextOrNumber deal_size;
  std::optional<TextOrNumber> price;
  bool is_active = false;
  bool cancel_exist = false;
  std::optional<std::string> stop;
  std::optional<bool> stop_triggered;
};

// GET /api/v1/orders?status=active, and the futures GET /api/v1/stopOrders.
struct OrderPage {
  std::vector<RawOrder> items;
  int64_t current_page = 0;
  int64_t total_page = 0;
};

// One spot stop order of GET /api/v1/stop-order and /api/v1/stop-order/{id}:
// `status` is "NEW" until it fires, then "TRIGGERED".
struct RawStopOrder {
  std::string id;
  std::optional<std::string> client_oid;
  std::string symbol;
  std::string side;
  std::string type;
  TextOrNumber size;
  std::optional<TextOrNumber> price;
  std::string status;
};

// GET /api/v1/stop-order (untriggered spot stop orders only).
struct StopOrderPage {
  std::vector<RawStopOrder> items;
  int64_t current_page = 0;
  int64_t total_page = 0;
};

// DELETE /api/v1/stop-order/{id}.
struct CancelledIds {
  std::optional<std::vector<std::string>> cancelled_order_ids;
};

// One leg of an OCO pair (GET /api/v3/oco/order/details/{id}): a stop order
// of its own, "NEW" until it fires.
struct RawOcoLeg {
  std::string id;
  std::string side;
  TextOrNumber price;
  TextOrNumber stop_price;
  TextOrNumber size;
  std::string status;
};

// An OCO pair: a row of GET /api/v3/oco/orders (no legs), or its details.
// `status` is NEW, TRIGGERED (a leg fired), DONE or CANCELLED.
struct RawOcoOrder {
  std::string order_id;
  std::string symbol;
  std::optional<std::string> client_oid;
  std::string status;
  std::vector<RawOcoLeg> orders;
};

struct OcoPage {
  std::vector<RawOcoOrder> items;
  int64_t current_page = 0;
  int64_t total_page = 0;
};

// One row of spot GET /api/v1/accounts.
struct RawAccount {
  std::string currency;
  std::string type;
  std::string available;
  std::string holds;
};

// Spot GET /api/v1/hf/orders/active/symbols: the pairs with open orders.
struct ActiveSymbols {
  std::vector<std::string> symbols;
};

// Futures GET /api/v1/account-overview: amounts are JSON numbers.
struct RawAccountOverview {
  std::string currency;
  TextOrNumber available_balance;
  TextOrNumber position_margin;
  TextOrNumber order_margin;
  TextOrNumber frozen_funds;
};

// One leg of the spot POST /api/v1/hf/orders/multi answer (a list of these):
// `success` false with `failMsg` for a refused leg. The classic multi-order
// answer named the id `id` and judged a leg by `status`.
struct MultiResult {
  std::string order_id;
  std::string status;
  std::optional<bool> success;
  std::optional<std::string> fail_msg;
};

// One row of futures GET /api/v1/positions.
struct RawKuPosition {
  std::string symbol;
  double current_qty = 0;
  double avg_entry_price = 0;
  double mark_price = 0;
  double real_leverage = 0;
  double unrealised_pnl = 0;
  bool cross_mode = false;
};

// ---- streams ---------------------------------------------------------------------
//
// The `data` of each topic. Texts and integers are Lenient (a wrong type reads
// as absent); amounts that one topic sends as text and another as a number
// are Loose (a number keeps its own digits), judged by the reader. Times are
// optional but strict: absent or null is no time (0), and one given in
// another form fails the record rather than read as none.

// "/market/match:{symbol}".
struct RawSpotTradeData {
  Lenient<std::string> price, size, side;
  std::optional<std::string> time;
};

// "/market/ticker:{symbol}".
struct RawSpotTickerData {
  Lenient<std::string> price;
  json::Loose best_bid, best_ask, size;
  // The venue's page names the member "time" and its example sends "Time".
  std::optional<int64_t> time, time_capitalised;
};

struct RawChanges {
  DepthLevels asks, bids;
};

// "/market/level2:{symbol}": [price, size, sequence] rows.
struct RawSpotBookData {
  Lenient<RawChanges> changes;
  json::Loose sequence_start, sequence_end;
  std::optional<int64_t> time;
};

// "/contractMarket/execution:{symbol}"; `ts` in nanoseconds.
struct RawFuturesTradeData {
  Lenient<std::string> price, side;
  json::Loose size;
  std::optional<int64_t> ts;
};

// "/contractMarket/ticker:{symbol}".
struct RawFuturesTickerData {
  Lenient<std::string> price;
  json::Loose best_bid_price, best_ask_price;
  std::optional<int64_t> ts;
};

// "/contractMarket/level2:{symbol}": one change "price,side,size".
struct RawFuturesBookData {
  Lenient<int64_t> sequence;
  std::optional<int64_t> timestamp;
  Lenient<std::string> change;
};

// "/spotMarket/tradeOrders" and "/contractMarket/tradeOrders".
struct RawOrderData {
  Lenient<std::string> order_id, client_oid, symbol, side, order_type, status, type;
  json::Loose size, filled_size, price;
};

// "/spotMarket/advancedOrders": a spot stop order's life ("open", then
// "triggered" with `triggerSuccess`, or "cancel").
struct RawStopOrderData {
  Lenient<std::string> order_id, symbol, side, type;
  json::Loose size, order_price;
  Lenient<bool> trigger_success;
};

// "/account/balance" and "/contractAccount/wallet".
struct RawBalanceData {
  Lenient<std::string> currency;
  json::Loose available, hold, available_balance, hold_balance;
};

// The venue's answer to a request on a stream connection:
// {"id":"..","type":"ack"} or {"id":"..","type":"error","code":401,"data":"why"}.
struct StreamReply {
  Lenient<std::string> id, type;
  json::Value code, data;
};

// ---- descriptions ------------------------------------------------------------------

constexpr auto describe_json(Tag<Envelope>) {
  return record<Envelope>("Envelope", field("code", &Envelope::code), field_default("msg", &Envelope::msg),
                          field_default("data", &Envelope::data));
}

constexpr auto describe_json(Tag<BulletServer>) {
  return record<BulletServer>("BulletServer", field("endpoint", &BulletServer::endpoint),
                              field_or("pingInterval", &BulletServer::ping_interval, int64_t{0}));
}

constexpr auto describe_json(Tag<BulletToken>) {
  return record<BulletToken>("BulletToken", field("token", &BulletToken::token),
                             field_default("instanceServers", &BulletToken::instance_servers));
}

constexpr auto describe_json(Tag<RawStats>) {
  return record<RawStats>("RawStats", field_or("time", &RawStats::time, int64_t{0}), field("last", &RawStats::last),
                          field("buy", &RawStats::buy), field("sell", &RawStats::sell), field("vol", &RawStats::vol));
}

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field_or("time", &RawDepth::time, int64_t{0}),
                          field_default("sequence", &RawDepth::sequence), field("bids", &RawDepth::bids),
                          field("asks", &RawDepth::asks));
}

constexpr auto describe_json(Tag<RawFuturesTicker>) {
  return record<RawFuturesTicker>("RawFuturesTicker", field("price", &RawFuturesTicker::price),
                                  field("bestBidPrice", &RawFuturesTicker::best_bid_price),
                                  field("bestAskPrice", &RawFuturesTicker::best_ask_price),
                                  field_or("ts", &RawFuturesTicker::ts, int64_t{0}));
}

constexpr auto describe_json(Tag<RawFuturesDepth>) {
  return record<RawFuturesDepth>("RawFuturesDepth", field_or("sequence", &RawFuturesDepth::sequence, int64_t{0}),
                                 field("bids", &RawFuturesDepth::bids), field("asks", &RawFuturesDepth::asks),
                                 field_or("ts", &RawFuturesDepth::ts, int64_t{0}));
}

constexpr auto describe_json(Tag<PlaceResult>) {
  return record<PlaceResult>("PlaceResult", field_default("orderId", &PlaceResult::order_id));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>(
      "RawOrder", field("id", &RawOrder::id), field_default("clientOid", &RawOrder::client_oid),
      field_default("symbol", &RawOrder::symbol), field("side", &RawOrder::side), field("type", &RawOrder::type),
      field("size", &RawOrder::size), field_default("dealSize", &RawOrder::deal_size),
      field_default("price", &RawOrder::price), field_or("isActive", &RawOrder::is_active, false).alias("active"),
      field_or("cancelExist", &RawOrder::cancel_exist, false), field_default("stop", &RawOrder::stop),
      field_default("stopTriggered", &RawOrder::stop_triggered));
}

constexpr auto describe_json(Tag<RawStopOrder>) {
  return record<RawStopOrder>(
      "RawStopOrder", field("id", &RawStopOrder::id), field_default("clientOid", &RawStopOrder::client_oid),
      field_default("symbol", &RawStopOrder::symbol), field("side", &RawStopOrder::side),
      field("type", &RawStopOrder::type), field("size", &RawStopOrder::size),
      field_default("price", &RawStopOrder::price), field_default("status", &RawStopOrder::status));
}

constexpr auto describe_json(Tag<StopOrderPage>) {
  return record<StopOrderPage>("StopOrderPage", field("items", &StopOrderPage::items),
                               field_or("currentPage", &StopOrderPage::current_page, int64_t{0}),
                               field_or("totalPage", &StopOrderPage::total_page, int64_t{0}));
}

constexpr auto describe_json(Tag<CancelledIds>) {
  return record<CancelledIds>("CancelledIds", field_default("cancelledOrderIds", &CancelledIds::cancelled_order_ids));
}

constexpr auto describe_json(Tag<OrderPage>) {
  return record<OrderPage>("OrderPage", field("items", &OrderPage::items),
                           field_or("currentPage", &OrderPage::current_page, int64_t{0}),
                           field_or("totalPage", &OrderPage::total_page, int64_t{0}));
}

constexpr auto describe_json(Tag<RawOcoLeg>) {
  return record<RawOcoLeg>("RawOcoLeg", field("id", &RawOcoLeg::id), field("side", &RawOcoLeg::side),
                           field_default("price", &RawOcoLeg::price),
                           field_default("stopPrice", &RawOcoLeg::stop_price), field("size", &RawOcoLeg::size),
                           field_default("status", &RawOcoLeg::status));
}

constexpr auto describe_json(Tag<RawOcoOrder>) {
  return record<RawOcoOrder>("RawOcoOrder", field("orderId", &RawOcoOrder::order_id),
                             field_default("symbol", &RawOcoOrder::symbol),
                             field_default("clientOid", &RawOcoOrder::client_oid),
                             field("status", &RawOcoOrder::status), field_default("orders", &RawOcoOrder::orders));
}

constexpr auto describe_json(Tag<OcoPage>) {
  return record<OcoPage>("OcoPage", field("items", &OcoPage::items),
                         field_or("currentPage", &OcoPage::current_page, int64_t{0}),
                         field_or("totalPage", &OcoPage::total_page, int64_t{0}));
}

constexpr auto describe_json(Tag<RawAccount>) {
  return record<RawAccount>(
      "RawAccount", field("currency", &RawAccount::currency), field_default("type", &RawAccount::type),
      field_default("available", &RawAccount::available), field_default("holds", &RawAccount::holds));
}

constexpr auto describe_json(Tag<RawAccountOverview>) {
  return record<RawAccountOverview>("RawAccountOverview", field("currency", &RawAccountOverview::currency),
                                    field("availableBalance", &RawAccountOverview::available_balance),
                                    field_default("positionMargin", &RawAccountOverview::position_margin),
                                    field_default("orderMargin", &RawAccountOverview::order_margin),
                                    field_default("frozenFunds", &RawAccountOverview::frozen_funds));
}

constexpr auto describe_json(Tag<MultiResult>) {
  return record<MultiResult>("MultiResult", field_default("orderId", &MultiResult::order_id).alias("id"),
                             field_default("status", &MultiResult::status),
                             field_default("success", &MultiResult::success),
                             field_default("failMsg", &MultiResult::fail_msg));
}

constexpr auto describe_json(Tag<ActiveSymbols>) {
  return record<ActiveSymbols>("ActiveSymbols", field_default("symbols", &ActiveSymbols::symbols));
}

constexpr auto describe_json(Tag<RawKuPosition>) {
  return record<RawKuPosition>("RawKuPosition", field("symbol", &RawKuPosition::symbol),
                               field("currentQty", &RawKuPosition::current_qty),
                               field_or("avgEntryPrice", &RawKuPosition::avg_entry_price, 0.0),
                               field_or("markPrice", &RawKuPosition::mark_price, 0.0),
                               field_or("realLeverage", &RawKuPosition::real_leverage, 0.0),
                               field_or("unrealisedPnl", &RawKuPosition::unrealised_pnl, 0.0),
                               field_or("crossMode", &RawKuPosition::cross_mode, false));
}

constexpr auto describe_json(Tag<RawSpotTradeData>) {
  return record<RawSpotTradeData>("RawSpotTradeData", field_default("price", &RawSpotTradeData::price),
                                  field_default("size", &RawSpotTradeData::size),
                                  field_default("side", &RawSpotTradeData::side),
                                  field_default("time", &RawSpotTradeData::time));
}

constexpr auto describe_json(Tag<RawSpotTickerData>) {
  return record<RawSpotTickerData>(
      "RawSpotTickerData", field_default("price", &RawSpotTickerData::price),
      field_default("bestBid", &RawSpotTickerData::best_bid), field_default("bestAsk", &RawSpotTickerData::best_ask),
      field_default("size", &RawSpotTickerData::size), field_default("time", &RawSpotTickerData::time),
      field_default("Time", &RawSpotTickerData::time_capitalised));
}

constexpr auto describe_json(Tag<RawChanges>) {
  return record<RawChanges>("RawChanges", field_default("asks", &RawChanges::asks),
                            field_default("bids", &RawChanges::bids));
}

constexpr auto describe_json(Tag<RawSpotBookData>) {
  return record<RawSpotBookData>("RawSpotBookData", field_default("changes", &RawSpotBookData::changes),
                                 field_default("sequenceStart", &RawSpotBookData::sequence_start),
                                 field_default("sequenceEnd", &RawSpotBookData::sequence_end),
                                 field_default("time", &RawSpotBookData::time));
}

constexpr auto describe_json(Tag<RawFuturesTradeData>) {
  return record<RawFuturesTradeData>("RawFuturesTradeData", field_default("price", &RawFuturesTradeData::price),
                                     field_default("side", &RawFuturesTradeData::side),
                                     field_default("size", &RawFuturesTradeData::size),
                                     field_default("ts", &RawFuturesTradeData::ts));
}

constexpr auto describe_json(Tag<RawFuturesTickerData>) {
  return record<RawFuturesTickerData>("RawFuturesTickerData", field_default("price", &RawFuturesTickerData::price),
                                      field_default("bestBidPrice", &RawFuturesTickerData::best_bid_price),
                                      field_default("bestAskPrice", &RawFuturesTickerData::best_ask_price),
                                      field_default("ts", &RawFuturesTickerData::ts));
}

constexpr auto describe_json(Tag<RawFuturesBookData>) {
  return record<RawFuturesBookData>("RawFuturesBookData", field_default("sequence", &RawFuturesBookData::sequence),
                                    field_default("change", &RawFuturesBookData::change),
                                    field_default("timestamp", &RawFuturesBookData::timestamp));
}

constexpr auto describe_json(Tag<RawOrderData>) {
  return record<RawOrderData>(
      "RawOrderData", field_default("orderId", &RawOrderData::order_id),
      field_default("clientOid", &RawOrderData::client_oid), field_default("symbol", &RawOrderData::symbol),
      field_default("side", &RawOrderData::side), field_default("orderType", &RawOrderData::order_type),
      field_default("status", &RawOrderData::status), field_default("type", &RawOrderData::type),
      field_default("size", &RawOrderData::size), field_default("filledSize", &RawOrderData::filled_size),
      field_default("price", &RawOrderData::price));
}

constexpr auto describe_json(Tag<RawStopOrderData>) {
  return record<RawStopOrderData>(
      "RawStopOrderData", field_default("orderId", &RawStopOrderData::order_id),
      field_default("symbol", &RawStopOrderData::symbol), field_default("side", &RawStopOrderData::side),
      field_default("type", &RawStopOrderData::type), field_default("size", &RawStopOrderData::size),
      field_default("orderPrice", &RawStopOrderData::order_price),
      field_default("triggerSuccess", &RawStopOrderData::trigger_success));
}

constexpr auto describe_json(Tag<RawBalanceData>) {
  return record<RawBalanceData>("RawBalanceData", field_default("currency", &RawBalanceData::currency),
                                field_default("available", &RawBalanceData::available),
                                field_default("hold", &RawBalanceData::hold),
                                field_default("availableBalance", &RawBalanceData::available_balance),
                                field_default("holdBalance", &RawBalanceData::hold_balance));
}

constexpr auto describe_json(Tag<StreamReply>) {
  return record<StreamReply>("StreamReply", field_default("id", &StreamReply::id),
                             field_default("type", &StreamReply::type), field_default("code", &StreamReply::code),
                             field_default("data", &StreamReply::data));
}

}  // namespace rr::kucoin
