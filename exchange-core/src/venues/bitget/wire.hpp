#pragma once
// Bitget's JSON as the adapter reads it: the REST envelope and the records
// its "data" carries. Every number the venue sends stays text here; the
// operations decide how strictly each text is read.
#include <optional>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/records.hpp"
#include "rr/toolkit.hpp"

namespace rr::bitget {

// The body of every REST reply; "00000" is success.
struct Envelope {
  std::string code;
  std::string msg;
  json::Value data;
};

struct RawTicker {
  std::string last_pr;
  std::string bid_pr;
  std::string ask_pr;
  std::string base_volume;
  std::string ts;
};

// Spot levels are texts; the futures merge-depth sends numbers as well.
struct RawDepth {
  toolkit::TextOrNumberLevels bids;
  toolkit::TextOrNumberLevels asks;
  std::string ts;
};

// A one-way reduce-only order may be answered with a null orderId.
struct PlaceResult {
  std::optional<std::string> order_id;
  std::optional<std::string> client_oid;
};

// An order row of the queries (and of the futures pending page).
struct RawOrder {
  std::string symbol;
  std::string order_id;
  std::string client_oid;
  std::string side;
  std::string order_type;
  std::string status;
  std::string size;
  std::string base_volume;
  std::string price;
  std::string price_avg;
};

// The venue sends "entrustedList": null for a page without orders.
struct RawMixPending {
  std::optional<std::vector<RawOrder>> entrusted_list;
  std::optional<std::string> end_id;  // the next page's end
};

// A plan (trigger) order row: spot's current-plan-order, futures'
// orders-plan-pending. Members the venue may leave null are optional.
struct RawPlanOrder {
  std::string order_id;
  std::optional<std::string> client_oid;
  std::string symbol;
  std::string side;
  std::optional<std::string> order_type;  // "limit", "market"
  std::string size;
  std::optional<std::string> price;          // futures: the limit price
  std::optional<std::string> execute_price;  // spot: the limit price, "0" for market
  std::optional<std::string> status;         // spot
  std::optional<std::string> plan_status;    // futures
  std::optional<std::string> trade_side;     // futures hedge mode: "open", "close"
  std::optional<std::string> plan_type;      // spot: "amount", or "total" when `size` counts the quote coin
};

// A page of spot plan orders; "idLessThan" names the next page's end.
struct RawSpotPlanPage {
  std::optional<std::vector<RawPlanOrder>> order_list;
  std::optional<std::string> id_less_than;
  std::optional<bool> next_flag;
};

// A spot order a triggered plan order placed.
struct RawPlanSubOrder {
  std::string order_id;
  std::string status;  // "success", "fail", "cancelled", "in_progress", ...
};

// A page of futures plan orders; "endId" names the next page's end.
struct RawMixPlanPage {
  std::optional<std::vector<RawPlanOrder>> entrusted_list;
  std::optional<std::string> end_id;
};

struct BatchSuccess {
  std::string order_id;
  std::string client_oid;
};

// One refused entry of a batch placement or batch cancel. The code is kept as
// whatever JSON the venue sent, so that its form never fails the whole answer.
struct BatchFailure {
  std::string client_oid;
  std::string error_msg;
  json::Value error_code;
  std::string order_id;
};

struct BatchOrdersResult {
  std::vector<BatchSuccess> success_list;
  std::vector<BatchFailure> failure_list;
};

struct RawAsset {
  std::string coin;
  std::string available;
  std::string frozen;
};

struct RawMixAccount {
  std::string margin_coin;
  std::string available;
  std::string locked;
};

// A futures position row; its read errors name it RawBitgetPosition.
struct RawPosition {
  std::string symbol;
  std::string hold_side;
  std::string total;
  std::string open_price_avg;
  std::string mark_price;
  std::string leverage;
  std::string unrealized_pl;
  std::string margin_mode;
};

// ---- stream records: members judged by the stream code, in its order ----------

using json::Lenient;

// One element of a "trade" message's data.
struct RawTradeRow {
  Lenient<std::string> price, size, side, ts;
};

struct RawTickerRow {
  Lenient<std::string> last_pr, bid_pr, ask_pr, base_volume, ts;
};

struct RawBookRow {
  Lenient<std::string> ts;
  DepthLevels bids, asks;
};

// An order of the private "orders" channel: its "baseVolume" is the last
// fill only, the filled quantity is "accBaseVolume".
struct RawOrderUpdate {
  std::string symbol;
  std::string order_id;
  std::string client_oid;
  std::string side;
  std::string order_type;
  std::string status;
  std::string size;
  std::string acc_base_volume;
  std::string price;
  std::string price_avg;
  std::string trade_side;
};

// A row of the private "orders-algo" channel: a plan (trigger) order's change.
struct RawPlanUpdate {
  std::string inst_id;
  std::string order_id;
  std::optional<std::string> client_oid;
  std::string side;
  std::optional<std::string> order_type;
  std::string size;
  std::optional<std::string> price;
  std::optional<std::string> execute_price;
  std::string status;
  std::optional<std::string> trade_side;
  std::optional<std::string> plan_type;
};

// A balance of the private "account" channel: spot names the asset "coin",
// futures "marginCoin".
struct RawAccountUpdate {
  std::string coin;
  std::string margin_coin;
  std::string available;
  std::string frozen;
};

// A message's "data": absent or not an array reads as no rows. Public rows
// are read leniently and judged member by member; private rows are records.
template <class Row>
struct RawMessage {
  Lenient<std::vector<Lenient<Row>>> data;
};
template <class Row>
struct RawPrivateMessage {
  Lenient<std::vector<Row>> data;
};

// The answer to a login (or any other event) on the private stream; the
// code comes as a number or a text.
struct RawEvent {
  Lenient<std::string> event;
  json::Value code;
  Lenient<std::string> msg;
};

using json::field;
using json::field_default;
using json::record;
using json::Tag;

inline auto describe_json(Tag<Envelope>) {
  return record<Envelope>("Envelope", field("code", &Envelope::code), field_default("msg", &Envelope::msg),
                          field_default("data", &Envelope::data));
}

constexpr auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field("lastPr", &RawTicker::last_pr), field("bidPr", &RawTicker::bid_pr),
                           field("askPr", &RawTicker::ask_pr), field("baseVolume", &RawTicker::base_volume),
                           field_default("ts", &RawTicker::ts));
}

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field("bids", &RawDepth::bids), field("asks", &RawDepth::asks),
                          field_default("ts", &RawDepth::ts));
}

constexpr auto describe_json(Tag<PlaceResult>) {
  return record<PlaceResult>("PlaceResult", field_default("orderId", &PlaceResult::order_id),
                             field_default("clientOid", &PlaceResult::client_oid));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>("RawOrder", field_default("symbol", &RawOrder::symbol).alias("instId"),
                          field("orderId", &RawOrder::order_id), field_default("clientOid", &RawOrder::client_oid),
                          field("side", &RawOrder::side), field("orderType", &RawOrder::order_type),
                          field("status", &RawOrder::status).alias("state"), field("size", &RawOrder::size),
                          field_default("baseVolume", &RawOrder::base_volume), field_default("price", &RawOrder::price),
                          field_default("priceAvg", &RawOrder::price_avg));
}

constexpr auto describe_json(Tag<RawMixPending>) {
  return record<RawMixPending>("RawMixPending", field_default("entrustedList", &RawMixPending::entrusted_list),
                               field_default("endId", &RawMixPending::end_id));
}

constexpr auto describe_json(Tag<RawPlanOrder>) {
  using R = RawPlanOrder;
  return record<R>("RawPlanOrder", field("orderId", &R::order_id), field_default("clientOid", &R::client_oid),
                   field_default("symbol", &R::symbol), field("side", &R::side),
                   field_default("orderType", &R::order_type), field("size", &R::size),
                   field_default("price", &R::price), field_default("executePrice", &R::execute_price),
                   field_default("status", &R::status), field_default("planStatus", &R::plan_status),
                   field_default("tradeSide", &R::trade_side), field_default("planType", &R::plan_type));
}

constexpr auto describe_json(Tag<RawSpotPlanPage>) {
  return record<RawSpotPlanPage>("RawSpotPlanPage", field_default("orderList", &RawSpotPlanPage::order_list),
                                 field_default("idLessThan", &RawSpotPlanPage::id_less_than),
                                 field_default("nextFlag", &RawSpotPlanPage::next_flag));
}

constexpr auto describe_json(Tag<RawPlanSubOrder>) {
  return record<RawPlanSubOrder>("RawPlanSubOrder", field_default("orderId", &RawPlanSubOrder::order_id),
                                 field_default("status", &RawPlanSubOrder::status));
}

constexpr auto describe_json(Tag<RawMixPlanPage>) {
  return record<RawMixPlanPage>("RawMixPlanPage", field_default("entrustedList", &RawMixPlanPage::entrusted_list),
                                field_default("endId", &RawMixPlanPage::end_id));
}

constexpr auto describe_json(Tag<BatchSuccess>) {
  return record<BatchSuccess>("BatchSuccess", field_default("orderId", &BatchSuccess::order_id),
                              field_default("clientOid", &BatchSuccess::client_oid));
}

inline auto describe_json(Tag<BatchFailure>) {
  return record<BatchFailure>("BatchFailure", field_default("clientOid", &BatchFailure::client_oid),
                              field_default("errorMsg", &BatchFailure::error_msg),
                              field_default("errorCode", &BatchFailure::error_code),
                              field_default("orderId", &BatchFailure::order_id));
}

constexpr auto describe_json(Tag<BatchOrdersResult>) {
  return record<BatchOrdersResult>("BatchOrdersResult", field_default("successList", &BatchOrdersResult::success_list),
                                   field_default("failureList", &BatchOrdersResult::failure_list));
}

constexpr auto describe_json(Tag<RawAsset>) {
  return record<RawAsset>("RawAsset", field("coin", &RawAsset::coin), field_default("available", &RawAsset::available),
                          field_default("frozen", &RawAsset::frozen));
}

constexpr auto describe_json(Tag<RawMixAccount>) {
  return record<RawMixAccount>("RawMixAccount", field("marginCoin", &RawMixAccount::margin_coin),
                               field_default("available", &RawMixAccount::available),
                               field_default("locked", &RawMixAccount::locked));
}

constexpr auto describe_json(Tag<RawPosition>) {
  return record<RawPosition>(
      "RawBitgetPosition", field("symbol", &RawPosition::symbol), field("holdSide", &RawPosition::hold_side),
      field("total", &RawPosition::total), field_default("openPriceAvg", &RawPosition::open_price_avg),
      field_default("markPrice", &RawPosition::mark_price), field("leverage", &RawPosition::leverage),
      field_default("unrealizedPL", &RawPosition::unrealized_pl),
      field_default("marginMode", &RawPosition::margin_mode));
}

constexpr auto describe_json(Tag<RawTradeRow>) {
  return record<RawTradeRow>("RawTradeRow", field_default("price", &RawTradeRow::price),
                             field_default("size", &RawTradeRow::size), field_default("side", &RawTradeRow::side),
                             field_default("ts", &RawTradeRow::ts));
}

constexpr auto describe_json(Tag<RawTickerRow>) {
  return record<RawTickerRow>(
      "RawTickerRow", field_default("lastPr", &RawTickerRow::last_pr), field_default("bidPr", &RawTickerRow::bid_pr),
      field_default("askPr", &RawTickerRow::ask_pr), field_default("baseVolume", &RawTickerRow::base_volume),
      field_default("ts", &RawTickerRow::ts));
}

constexpr auto describe_json(Tag<RawBookRow>) {
  return record<RawBookRow>("RawBookRow", field_default("ts", &RawBookRow::ts),
                            field_default("bids", &RawBookRow::bids), field_default("asks", &RawBookRow::asks));
}

constexpr auto describe_json(Tag<RawOrderUpdate>) {
  return record<RawOrderUpdate>(
      "RawOrderUpdate", field_default("symbol", &RawOrderUpdate::symbol).alias("instId"),
      field("orderId", &RawOrderUpdate::order_id), field_default("clientOid", &RawOrderUpdate::client_oid),
      field("side", &RawOrderUpdate::side), field("orderType", &RawOrderUpdate::order_type),
      field("status", &RawOrderUpdate::status).alias("state"), field("size", &RawOrderUpdate::size),
      field_default("accBaseVolume", &RawOrderUpdate::acc_base_volume), field_default("price", &RawOrderUpdate::price),
      field_default("priceAvg", &RawOrderUpdate::price_avg), field_default("tradeSide", &RawOrderUpdate::trade_side));
}

constexpr auto describe_json(Tag<RawPlanUpdate>) {
  using R = RawPlanUpdate;
  return record<R>("RawPlanUpdate", field_default("instId", &R::inst_id), field("orderId", &R::order_id),
                   field_default("clientOid", &R::client_oid), field("side", &R::side),
                   field_default("orderType", &R::order_type), field("size", &R::size),
                   field_default("price", &R::price), field_default("executePrice", &R::execute_price),
                   field("status", &R::status), field_default("tradeSide", &R::trade_side),
                   field_default("planType", &R::plan_type));
}

constexpr auto describe_json(Tag<RawAccountUpdate>) {
  return record<RawAccountUpdate>("RawAccountUpdate", field_default("coin", &RawAccountUpdate::coin),
                                  field_default("marginCoin", &RawAccountUpdate::margin_coin),
                                  field_default("available", &RawAccountUpdate::available),
                                  field_default("frozen", &RawAccountUpdate::frozen));
}

template <class Row>
constexpr auto describe_json(Tag<RawMessage<Row>>) {
  return record<RawMessage<Row>>("RawMessage", field_default("data", &RawMessage<Row>::data));
}

template <class Row>
constexpr auto describe_json(Tag<RawPrivateMessage<Row>>) {
  return record<RawPrivateMessage<Row>>("RawPrivateMessage", field_default("data", &RawPrivateMessage<Row>::data));
}

inline auto describe_json(Tag<RawEvent>) {
  return record<RawEvent>("RawEvent", field_default("event", &RawEvent::event), field_default("code", &RawEvent::code),
                          field_default("msg", &RawEvent::msg));
}

}  // namespace rr::bitget
