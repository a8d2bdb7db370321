#pragma once
// Binance's REST and stream records, named after their JSON.
#include <cstdint>
#include <string>
#include <vector>

#include "rr/json_record.hpp"
#include "rr/toolkit.hpp"

namespace rr::binance {

struct BinanceError {
  int64_t code = 0;
  std::string msg;
};

struct RawOrder {
  std::string symbol;
  uint64_t order_id = 0;
  std::string client_order_id;
  std::string side;
  std::string type;
  std::string status;
  std::string orig_qty;
  std::string executed_qty;
  std::string cummulative_quote_qty;
  std::string avg_price;
  std::string price;
};

// A conditional order of the futures Algo Service (place, query and open
// answers). actualOrderId names the order it placed once triggered ("" before).
struct RawAlgoOrder {
  uint64_t algo_id = 0;
  std::string client_algo_id;
  std::string order_type;
  std::string symbol;
  std::string side;
  std::string quantity;
  std::string algo_status;
  json::Value actual_order_id;
  std::string price;
  std::string executed_qty;
};

struct RawTicker {
  std::string last_price;
  std::string bid_price;
  std::string ask_price;
  std::string volume;
  int64_t close_time = 0;
};

struct RawFuturesTicker {
  std::string last_price;
  std::string volume;
  int64_t close_time = 0;
};

struct RawBookTicker {
  std::string bid_price;
  std::string ask_price;
};

struct RawDepth {
  uint64_t last_update_id = 0;
  TextLevels bids;
  TextLevels asks;
  int64_t t = 0;
};

struct RawBalance {
  std::string asset;
  std::string free;
  std::string locked;
};

struct RawAccount {
  std::vector<RawBalance> balances;
};

struct RawFuturesBalance {
  std::string asset;
  std::string balance;
  std::string available_balance;
};

struct RawPosition {
  std::string symbol;
  std::string position_amt;
  std::string entry_price;
  std::string mark_price;
  std::string unrealized_profit;
  std::string leverage;
  std::string margin_type;
};

// ---- stream records: members judged by the stream code, in its order ----------

using json::Lenient;

// "trade"
struct RawTradeEvent {
  Lenient<std::string> s, p, q;
  Lenient<int64_t> trade_time;
  Lenient<bool> buyer_is_maker;
};

// "24hrTicker"
struct RawTickerEvent {
  Lenient<std::string> s, c, b, a, v;
  Lenient<int64_t> event_time;
};

// "depthUpdate"
struct RawDepthEvent {
  Lenient<std::string> s;
  Lenient<uint64_t> first_update_id, final_update_id;
  DepthLevels b, a;
  Lenient<int64_t> event_time;
};

// "executionReport", and the "o" object of "ORDER_TRADE_UPDATE"
struct RawOrderReport {
  Lenient<std::string> s, z, cumulative_quote, average_price, p, c, side, type, status, q;
  Lenient<int64_t> order_id;
};

struct RawOrderTradeUpdate {
  Lenient<RawOrderReport> o;
};

// The "o" object of "ALGO_UPDATE": a futures conditional order's progress.
struct RawAlgoReport {
  Lenient<std::string> caid, o, s, side, q, status, ai, ap, aq, p;
  Lenient<uint64_t> aid;
};

struct RawAlgoUpdate {
  Lenient<RawAlgoReport> o;
};

// One row of "B": the asset, then free and locked (spot) or the wallet
// balance (futures).
struct RawBalanceRow {
  Lenient<std::string> a, f, l, wb;
};

// "outboundAccountPosition", and the "a" object of "ACCOUNT_UPDATE"
struct RawBalanceRows {
  Lenient<std::vector<Lenient<RawBalanceRow>>> rows;
};

struct RawAccountUpdate {
  Lenient<RawBalanceRows> a;
};

using json::field;
using json::field_default;
using json::field_or;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<BinanceError>) {
  return record<BinanceError>("BinanceError", field("code", &BinanceError::code), field("msg", &BinanceError::msg));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>("RawOrder", field_default("symbol", &RawOrder::symbol), field("orderId", &RawOrder::order_id),
                          field_default("clientOrderId", &RawOrder::client_order_id), field("side", &RawOrder::side),
                          field("type", &RawOrder::type), field("status", &RawOrder::status),
                          field("origQty", &RawOrder::orig_qty), field("executedQty", &RawOrder::executed_qty),
                          field_default("cummulativeQuoteQty", &RawOrder::cummulative_quote_qty),
                          field_default("avgPrice", &RawOrder::avg_price), field("price", &RawOrder::price));
}

constexpr auto describe_json(Tag<RawAlgoOrder>) {
  return record<RawAlgoOrder>(
      "RawAlgoOrder", field("algoId", &RawAlgoOrder::algo_id),
      field_default("clientAlgoId", &RawAlgoOrder::client_algo_id), field("orderType", &RawAlgoOrder::order_type),
      field_default("symbol", &RawAlgoOrder::symbol), field("side", &RawAlgoOrder::side),
      field("quantity", &RawAlgoOrder::quantity), field("algoStatus", &RawAlgoOrder::algo_status),
      field_default("actualOrderId", &RawAlgoOrder::actual_order_id), field_default("price", &RawAlgoOrder::price),
      field_default("executedQty", &RawAlgoOrder::executed_qty));
}

constexpr auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field("lastPrice", &RawTicker::last_price),
                           field("bidPrice", &RawTicker::bid_price), field("askPrice", &RawTicker::ask_price),
                           field("volume", &RawTicker::volume),
                           field_or("closeTime", &RawTicker::close_time, int64_t{0}));
}

constexpr auto describe_json(Tag<RawFuturesTicker>) {
  return record<RawFuturesTicker>("RawFuturesTicker", field("lastPrice", &RawFuturesTicker::last_price),
                                  field("volume", &RawFuturesTicker::volume),
                                  field_or("closeTime", &RawFuturesTicker::close_time, int64_t{0}));
}

constexpr auto describe_json(Tag<RawBookTicker>) {
  return record<RawBookTicker>("RawBookTicker", field("bidPrice", &RawBookTicker::bid_price),
                               field("askPrice", &RawBookTicker::ask_price));
}

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field("lastUpdateId", &RawDepth::last_update_id), field("bids", &RawDepth::bids),
                          field("asks", &RawDepth::asks), field_or("T", &RawDepth::t, int64_t{0}));
}

constexpr auto describe_json(Tag<RawBalance>) {
  return record<RawBalance>("RawBalance", field("asset", &RawBalance::asset), field("free", &RawBalance::free),
                            field("locked", &RawBalance::locked));
}

constexpr auto describe_json(Tag<RawAccount>) {
  return record<RawAccount>("RawAccount", field("balances", &RawAccount::balances));
}

constexpr auto describe_json(Tag<RawFuturesBalance>) {
  return record<RawFuturesBalance>("RawFuturesBalance", field("asset", &RawFuturesBalance::asset),
                                   field("balance", &RawFuturesBalance::balance),
                                   field("availableBalance", &RawFuturesBalance::available_balance));
}

constexpr auto describe_json(Tag<RawPosition>) {
  return record<RawPosition>(
      "RawPosition", field("symbol", &RawPosition::symbol), field("positionAmt", &RawPosition::position_amt),
      field("entryPrice", &RawPosition::entry_price), field("markPrice", &RawPosition::mark_price),
      field("unRealizedProfit", &RawPosition::unrealized_profit), field("leverage", &RawPosition::leverage),
      field("marginType", &RawPosition::margin_type));
}

constexpr auto describe_json(Tag<RawTradeEvent>) {
  return record<RawTradeEvent>("RawTradeEvent", field_default("s", &RawTradeEvent::s),
                               field_default("p", &RawTradeEvent::p), field_default("q", &RawTradeEvent::q),
                               field_default("T", &RawTradeEvent::trade_time),
                               field_default("m", &RawTradeEvent::buyer_is_maker));
}

constexpr auto describe_json(Tag<RawTickerEvent>) {
  return record<RawTickerEvent>("RawTickerEvent", field_default("s", &RawTickerEvent::s),
                                field_default("c", &RawTickerEvent::c), field_default("b", &RawTickerEvent::b),
                                field_default("a", &RawTickerEvent::a), field_default("v", &RawTickerEvent::v),
                                field_default("E", &RawTickerEvent::event_time));
}

constexpr auto describe_json(Tag<RawDepthEvent>) {
  return record<RawDepthEvent>(
      "RawDepthEvent", field_default("s", &RawDepthEvent::s), field_default("U", &RawDepthEvent::first_update_id),
      field_default("u", &RawDepthEvent::final_update_id), field_default("b", &RawDepthEvent::b),
      field_default("a", &RawDepthEvent::a), field_default("E", &RawDepthEvent::event_time));
}

constexpr auto describe_json(Tag<RawOrderReport>) {
  return record<RawOrderReport>(
      "RawOrderReport", field_default("s", &RawOrderReport::s), field_default("z", &RawOrderReport::z),
      field_default("Z", &RawOrderReport::cumulative_quote), field_default("ap", &RawOrderReport::average_price),
      field_default("p", &RawOrderReport::p), field_default("c", &RawOrderReport::c),
      field_default("S", &RawOrderReport::side), field_default("o", &RawOrderReport::type),
      field_default("X", &RawOrderReport::status), field_default("q", &RawOrderReport::q),
      field_default("i", &RawOrderReport::order_id));
}

constexpr auto describe_json(Tag<RawOrderTradeUpdate>) {
  return record<RawOrderTradeUpdate>("RawOrderTradeUpdate", field_default("o", &RawOrderTradeUpdate::o));
}

constexpr auto describe_json(Tag<RawAlgoReport>) {
  return record<RawAlgoReport>("RawAlgoReport", field_default("caid", &RawAlgoReport::caid),
                               field_default("o", &RawAlgoReport::o), field_default("s", &RawAlgoReport::s),
                               field_default("S", &RawAlgoReport::side), field_default("q", &RawAlgoReport::q),
                               field_default("X", &RawAlgoReport::status), field_default("ai", &RawAlgoReport::ai),
                               field_default("ap", &RawAlgoReport::ap), field_default("aq", &RawAlgoReport::aq),
                               field_default("p", &RawAlgoReport::p), field_default("aid", &RawAlgoReport::aid));
}

constexpr auto describe_json(Tag<RawAlgoUpdate>) {
  return record<RawAlgoUpdate>("RawAlgoUpdate", field_default("o", &RawAlgoUpdate::o));
}

constexpr auto describe_json(Tag<RawBalanceRow>) {
  return record<RawBalanceRow>("RawBalanceRow", field_default("a", &RawBalanceRow::a),
                               field_default("f", &RawBalanceRow::f), field_default("l", &RawBalanceRow::l),
                               field_default("wb", &RawBalanceRow::wb));
}

constexpr auto describe_json(Tag<RawBalanceRows>) {
  return record<RawBalanceRows>("RawBalanceRows", field_default("B", &RawBalanceRows::rows));
}

constexpr auto describe_json(Tag<RawAccountUpdate>) {
  return record<RawAccountUpdate>("RawAccountUpdate", field_default("a", &RawAccountUpdate::a));
}

}  // namespace rr::binance
