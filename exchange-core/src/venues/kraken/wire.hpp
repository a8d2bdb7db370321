#pragma once
// Kraken's REST replies and stream messages as declared records. Kraken mixes
// JSON texts and JSON numbers for the same kind of member, and its readers
// judge member types themselves, so most members are read loosely (a number
// keeps its digits as written) and converted by the functions in kraken.hpp.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/toolkit.hpp"

namespace rr::kraken {

using json::Loose;
template <class T>
using Keyed = std::map<std::string, T, std::less<>>;

// ---- spot REST ---------------------------------------------------------------------

// One member of the Ticker result.
struct RawSpotTicker {
  Loose c;  // last trade [price, volume]
  Loose b;  // best bid [price, ...]
  Loose a;  // best ask [price, ...]
  Loose v;  // volume [today, last 24 hours]
};

// One member of the Depth result; each level is [price, volume, timestamp].
// One level written as an array [price, quantity, ...].
Result<BookLevel> depth_level_from_raw(const json::Loose& level);
// A side's levels, each read and made a level on the way.
using BookSide = LevelList<Loose, &depth_level_from_raw>;

struct RawSpotBook {
  std::optional<BookSide> bids;
  std::optional<BookSide> asks;
};

// A spot reply whose result holds one member (the pair), read as T.
template <class T>
struct RawSpotFirst {
  Loose error;
  std::optional<Keyed<T>> result;
};

// An order of QueryOrders (under its id) and of OpenOrders' "open".
struct RawSpotOrderDescr {
  Loose pair;
  Loose type;       // buy, sell
  Loose ordertype;  // market, limit, stop-loss, stop-loss-limit, ...
  Loose price;      // the limit price, or the trigger of a stop type
  Loose price2;     // the limit price of a stop type with a limit
};

struct RawSpotOrder {
  std::optional<RawSpotOrderDescr> descr;
  Loose status;
  Loose vol;
  Loose vol_exec;
  Loose price;  // the average price of the fills
  Loose cl_ord_id;
};

// One member of the BalanceEx result.
struct RawSpotBalance {
  Loose balance;
  Loose hold_trade;
};

// ---- futures REST ------------------------------------------------------------------

// What every Kraken Futures reply carries beside the endpoint's own members.
struct RawFuturesHead {
  Loose result;  // "success", or "error" with the code in `error`
  Loose error;
};

// The order members of the order status endpoint (inside "order") and of
// openorders (the element itself).
struct RawFuturesOrderFields {
  Loose order_id;   // openorders
  Loose order_id2;  // order status: "orderId"
  Loose cli_ord_id;
  Loose symbol;
  Loose side;
  Loose order_type;  // "lmt", "post", "stop", ...
  Loose type;        // order status: "ORDER", "TRIGGER_ORDER"
  Loose quantity;
  Loose filled;
  Loose filled_size;
  Loose unfilled_size;
  Loose limit_price;
};

struct RawFuturesOrder : RawFuturesOrderFields {
  Loose status;
  std::optional<RawFuturesOrderFields> order;
};

struct RawFuturesOrders {
  std::optional<std::vector<RawFuturesOrder>> orders;
};

// An order as the order history writes it.
struct RawHistoryOrder {
  Loose uid;
  Loose direction;  // "Buy", "Sell"
  Loose quantity;
  Loose filled;
  Loose limit_price;
  Loose order_type;
  Loose client_id;
};

// The body of one history event: the order it names ("newOrder" on an update).
struct RawHistoryEvent {
  std::optional<RawHistoryOrder> order;
  std::optional<RawHistoryOrder> new_order;
};

// One element of the order history: "event" holds one member, named by kind
// (OrderPlaced, OrderUpdated, OrderCancelled, OrderRejected, ...).
struct RawHistoryElement {
  Loose uid;
  std::optional<Keyed<RawHistoryEvent>> event;
};

struct RawOrderHistory {
  std::optional<std::vector<RawHistoryElement>> elements;
  Loose continuation_token;
};

// A symbol with a leverage preference is margined in isolation.
struct RawLeveragePreference {
  Loose symbol;
  Loose max_leverage;
};

struct RawLeveragePreferences {
  std::optional<std::vector<RawLeveragePreference>> preferences;
};

// ---- streams -----------------------------------------------------------------------

// A book level of the spot v2 book and of the futures book snapshot.
struct RawWsLevel {
  Loose price;
  Loose qty;
};

// One side of a book as a record member: absent or null is not listed;
// otherwise each level is read as a RawWsLevel and converted at once, the
// first that does not convert kept for the reader to report in its order.
struct WsLevels {
  bool listed = false;
  std::vector<BookLevel> levels;
  std::optional<ExchangeError> failure;
};

// One wallet of a v2 balances snapshot entry.
struct RawWsWallet {
  Loose type;  // spot, earn, derivatives_multi_collateral, ...
  Loose balance;
};

// A spot v2 message: {"channel":..,"type":..,"data":[...]}; the channel
// (looked at first) picks the element record.
template <class E>
struct RawV2Message {
  Loose type;  // snapshot, update
  std::optional<std::vector<E>> data;
};

// Times of the v2 messages are RFC 3339 texts.
struct RawV2Book {
  Loose symbol;
  WsLevels bids;
  WsLevels asks;
  toolkit::TextTime timestamp;
};

struct RawV2Trade {
  Loose symbol;
  Loose price;
  Loose qty;
  Loose side;
  toolkit::TextTime timestamp;
};

struct RawV2Ticker {
  Loose symbol;
  Loose last;
  Loose bid;
  Loose ask;
  Loose volume;
  toolkit::TextTime timestamp;
};

struct RawV2Balance {
  Loose asset;
  Loose balance;
  Loose wallet_type;                                // updates: the wallet changed
  std::optional<std::vector<RawWsWallet>> wallets;  // snapshots: every wallet
};

struct RawV2Execution {
  Loose order_id;
  Loose symbol;
  Loose side;
  Loose order_type;
  Loose order_status;
  Loose exec_type;
  Loose cl_ord_id;
  Loose order_qty;
  Loose cum_qty;
  Loose last_qty;
  Loose limit_price;
  Loose avg_price;
};

// One candle of the v2 ohlc channel.
struct RawV2Candle {
  Loose open;
  Loose high;
  Loose low;
  Loose close;
  Loose volume;
  Loose interval_begin;
};

// One futures row of the Unified WebSocket's positions channel with margin
// figures (with_margin): the size signed, negative when short.
struct RawV2Position {
  Loose tradeable;
  Loose size;
  Loose entry_price;
  Loose mark_price;
  Loose pnl;
  Loose max_fixed_leverage;
};

struct RawV2PositionData {
  std::optional<std::vector<RawV2Position>> futures;
};

// A positions message with margin figures: every message is the whole state.
struct RawV2Positions {
  Loose error;
  std::optional<RawV2PositionData> data;
};

// An instrument the margin channel lists as margined in isolation.
struct RawV2Isolated {
  Loose tradeable;
};

struct RawV2MarginData {
  std::optional<std::vector<RawV2Isolated>> isolated;
};

// The margin channel's multi-collateral (flex) wallet section.
struct RawV2Margin {
  Loose error;
  std::optional<RawV2MarginData> data;
};

// What answers a login, a subscription or a request, on either protocol.
struct RawAckResult {
  Loose channel;
  Loose order_id;
};

struct RawAck {
  Loose method;  // spot v2
  Loose success;
  Loose error;
  std::optional<RawAckResult> result;
  Loose channel;
  Loose type;   // a channel's data: snapshot, update
  Loose event;  // Kraken Futures v1
  Loose message;
  Loose feed;
};

// ---- descriptions ------------------------------------------------------------------

using json::field_default;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<RawSpotTicker>) {
  return record<RawSpotTicker>("RawSpotTicker", field_default("c", &RawSpotTicker::c),
                               field_default("b", &RawSpotTicker::b), field_default("a", &RawSpotTicker::a),
                               field_default("v", &RawSpotTicker::v));
}

constexpr auto describe_json(Tag<RawSpotBook>) {
  return record<RawSpotBook>("RawSpotBook", field_default("bids", &RawSpotBook::bids),
                             field_default("asks", &RawSpotBook::asks));
}

template <class T>
constexpr auto describe_json(Tag<RawSpotFirst<T>>) {
  return record<RawSpotFirst<T>>("RawSpotFirst", field_default("error", &RawSpotFirst<T>::error),
                                 field_default("result", &RawSpotFirst<T>::result));
}

constexpr auto describe_json(Tag<RawFuturesHead>) {
  return record<RawFuturesHead>("RawFuturesHead", field_default("result", &RawFuturesHead::result),
                                field_default("error", &RawFuturesHead::error));
}

constexpr auto describe_json(Tag<RawSpotOrderDescr>) {
  return record<RawSpotOrderDescr>(
      "RawSpotOrderDescr", field_default("pair", &RawSpotOrderDescr::pair),
      field_default("type", &RawSpotOrderDescr::type), field_default("ordertype", &RawSpotOrderDescr::ordertype),
      field_default("price", &RawSpotOrderDescr::price), field_default("price2", &RawSpotOrderDescr::price2));
}

constexpr auto describe_json(Tag<RawSpotOrder>) {
  return record<RawSpotOrder>(
      "RawSpotOrder", field_default("descr", &RawSpotOrder::descr), field_default("status", &RawSpotOrder::status),
      field_default("vol", &RawSpotOrder::vol), field_default("vol_exec", &RawSpotOrder::vol_exec),
      field_default("price", &RawSpotOrder::price), field_default("cl_ord_id", &RawSpotOrder::cl_ord_id));
}

constexpr auto describe_json(Tag<RawSpotBalance>) {
  return record<RawSpotBalance>("RawSpotBalance", field_default("balance", &RawSpotBalance::balance),
                                field_default("hold_trade", &RawSpotBalance::hold_trade));
}

constexpr auto describe_json(Tag<RawFuturesOrderFields>) {
  using F = RawFuturesOrderFields;
  return record<F>("RawFuturesOrderFields", field_default("order_id", &F::order_id),
                   field_default("orderId", &F::order_id2), field_default("cliOrdId", &F::cli_ord_id),
                   field_default("symbol", &F::symbol), field_default("side", &F::side),
                   field_default("orderType", &F::order_type), field_default("type", &F::type),
                   field_default("quantity", &F::quantity), field_default("filled", &F::filled),
                   field_default("filledSize", &F::filled_size), field_default("unfilledSize", &F::unfilled_size),
                   field_default("limitPrice", &F::limit_price));
}

constexpr auto describe_json(Tag<RawFuturesOrder>) {
  using F = RawFuturesOrder;
  return record<F>("RawFuturesOrder", field_default("order_id", &F::order_id), field_default("orderId", &F::order_id2),
                   field_default("cliOrdId", &F::cli_ord_id), field_default("symbol", &F::symbol),
                   field_default("side", &F::side), field_default("orderType", &F::order_type),
                   field_default("type", &F::type), field_default("quantity", &F::quantity),
                   field_default("filled", &F::filled), field_default("filledSize", &F::filled_size),
                   field_default("unfilledSize", &F::unfilled_size), field_default("limitPrice", &F::limit_price),
                   field_default("status", &F::status), field_default("order", &F::order));
}

constexpr auto describe_json(Tag<RawFuturesOrders>) {
  return record<RawFuturesOrders>("RawFuturesOrders", field_default("orders", &RawFuturesOrders::orders));
}

constexpr auto describe_json(Tag<RawHistoryOrder>) {
  using F = RawHistoryOrder;
  return record<F>("RawHistoryOrder", field_default("uid", &F::uid), field_default("direction", &F::direction),
                   field_default("quantity", &F::quantity), field_default("filled", &F::filled),
                   field_default("limitPrice", &F::limit_price), field_default("orderType", &F::order_type),
                   field_default("clientId", &F::client_id));
}

constexpr auto describe_json(Tag<RawHistoryEvent>) {
  return record<RawHistoryEvent>("RawHistoryEvent", field_default("order", &RawHistoryEvent::order),
                                 field_default("newOrder", &RawHistoryEvent::new_order));
}

constexpr auto describe_json(Tag<RawHistoryElement>) {
  return record<RawHistoryElement>("RawHistoryElement", field_default("uid", &RawHistoryElement::uid),
                                   field_default("event", &RawHistoryElement::event));
}

constexpr auto describe_json(Tag<RawOrderHistory>) {
  return record<RawOrderHistory>("RawOrderHistory", field_default("elements", &RawOrderHistory::elements),
                                 field_default("continuationToken", &RawOrderHistory::continuation_token));
}

constexpr auto describe_json(Tag<RawLeveragePreference>) {
  return record<RawLeveragePreference>("RawLeveragePreference", field_default("symbol", &RawLeveragePreference::symbol),
                                       field_default("maxLeverage", &RawLeveragePreference::max_leverage));
}

constexpr auto describe_json(Tag<RawLeveragePreferences>) {
  return record<RawLeveragePreferences>("RawLeveragePreferences",
                                        field_default("leveragePreferences", &RawLeveragePreferences::preferences));
}

constexpr auto describe_json(Tag<RawWsLevel>) {
  return record<RawWsLevel>("RawWsLevel", field_default("price", &RawWsLevel::price),
                            field_default("qty", &RawWsLevel::qty));
}

constexpr auto describe_json(Tag<RawWsWallet>) {
  return record<RawWsWallet>("RawWsWallet", field_default("type", &RawWsWallet::type),
                             field_default("balance", &RawWsWallet::balance));
}

template <class E>
constexpr auto describe_json(Tag<RawV2Message<E>>) {
  return record<RawV2Message<E>>("RawV2Message", field_default("type", &RawV2Message<E>::type),
                                 field_default("data", &RawV2Message<E>::data));
}

constexpr auto describe_json(Tag<RawV2Position>) {
  using P = RawV2Position;
  return record<P>("RawV2Position", field_default("tradeable", &P::tradeable), field_default("size", &P::size),
                   field_default("entry_price", &P::entry_price), field_default("mark_price", &P::mark_price),
                   field_default("pnl", &P::pnl), field_default("max_fixed_leverage", &P::max_fixed_leverage));
}

constexpr auto describe_json(Tag<RawV2PositionData>) {
  return record<RawV2PositionData>("RawV2PositionData", field_default("futures", &RawV2PositionData::futures));
}

constexpr auto describe_json(Tag<RawV2Positions>) {
  return record<RawV2Positions>("RawV2Positions", field_default("error", &RawV2Positions::error),
                                field_default("data", &RawV2Positions::data));
}

constexpr auto describe_json(Tag<RawV2Isolated>) {
  return record<RawV2Isolated>("RawV2Isolated", field_default("tradeable", &RawV2Isolated::tradeable));
}

constexpr auto describe_json(Tag<RawV2MarginData>) {
  return record<RawV2MarginData>("RawV2MarginData", field_default("isolated", &RawV2MarginData::isolated));
}

constexpr auto describe_json(Tag<RawV2Margin>) {
  return record<RawV2Margin>("RawV2Margin", field_default("error", &RawV2Margin::error),
                             field_default("data", &RawV2Margin::data));
}

constexpr auto describe_json(Tag<RawV2Candle>) {
  return record<RawV2Candle>("RawV2Candle", field_default("open", &RawV2Candle::open),
                             field_default("high", &RawV2Candle::high), field_default("low", &RawV2Candle::low),
                             field_default("close", &RawV2Candle::close), field_default("volume", &RawV2Candle::volume),
                             field_default("interval_begin", &RawV2Candle::interval_begin));
}

constexpr auto describe_json(Tag<RawV2Book>) {
  return record<RawV2Book>("RawV2Book", field_default("symbol", &RawV2Book::symbol),
                           field_default("bids", &RawV2Book::bids), field_default("asks", &RawV2Book::asks),
                           field_default("timestamp", &RawV2Book::timestamp));
}

constexpr auto describe_json(Tag<RawV2Trade>) {
  return record<RawV2Trade>("RawV2Trade", field_default("symbol", &RawV2Trade::symbol),
                            field_default("price", &RawV2Trade::price), field_default("qty", &RawV2Trade::qty),
                            field_default("side", &RawV2Trade::side),
                            field_default("timestamp", &RawV2Trade::timestamp));
}

constexpr auto describe_json(Tag<RawV2Ticker>) {
  return record<RawV2Ticker>("RawV2Ticker", field_default("symbol", &RawV2Ticker::symbol),
                             field_default("last", &RawV2Ticker::last), field_default("bid", &RawV2Ticker::bid),
                             field_default("ask", &RawV2Ticker::ask), field_default("volume", &RawV2Ticker::volume),
                             field_default("timestamp", &RawV2Ticker::timestamp));
}

constexpr auto describe_json(Tag<RawV2Balance>) {
  return record<RawV2Balance>(
      "RawV2Balance", field_default("asset", &RawV2Balance::asset), field_default("balance", &RawV2Balance::balance),
      field_default("wallet_type", &RawV2Balance::wallet_type), field_default("wallets", &RawV2Balance::wallets));
}

constexpr auto describe_json(Tag<RawV2Execution>) {
  using E = RawV2Execution;
  return record<E>("RawV2Execution", field_default("order_id", &E::order_id), field_default("symbol", &E::symbol),
                   field_default("side", &E::side), field_default("order_type", &E::order_type),
                   field_default("order_status", &E::order_status), field_default("exec_type", &E::exec_type),
                   field_default("cl_ord_id", &E::cl_ord_id), field_default("order_qty", &E::order_qty),
                   field_default("cum_qty", &E::cum_qty), field_default("last_qty", &E::last_qty),
                   field_default("limit_price", &E::limit_price), field_default("avg_price", &E::avg_price));
}

constexpr auto describe_json(Tag<RawAckResult>) {
  return record<RawAckResult>("RawAckResult", field_default("channel", &RawAckResult::channel),
                              field_default("order_id", &RawAckResult::order_id));
}

constexpr auto describe_json(Tag<RawAck>) {
  return record<RawAck>("RawAck", field_default("method", &RawAck::method), field_default("success", &RawAck::success),
                        field_default("error", &RawAck::error), field_default("result", &RawAck::result),
                        field_default("channel", &RawAck::channel), field_default("type", &RawAck::type),
                        field_default("event", &RawAck::event), field_default("message", &RawAck::message),
                        field_default("feed", &RawAck::feed));
}

}  // namespace rr::kraken

template <>
struct rr::json::Codec<rr::kraken::WsLevels> {
  static Status read(detail::Source& source, rr::kraken::WsLevels& out);
};
