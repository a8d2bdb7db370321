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

namespace rr::kraken {

using json::Loose;
template <class T>
using Keyed = std::map<std::string, T, std::less<>>;

// ---- spot REST ---------------------------------------------------------------------

// One member of the Ticker result.
struct SpotTicker {
  Loose c;  // last trade [price, volume]
  Loose b;  // best bid [price, ...]
  Loose a;  // best ask [price, ...]
  Loose v;  // volume [today, last 24 hours]
};

// One member of the Depth result; each level is [price, volume, timestamp].
struct SpotBook {
  std::optional<std::vector<Loose>> bids;
  std::optional<std::vector<Loose>> asks;
};

// An order of QueryOrders (under its id) and of OpenOrders' "open".
struct SpotOrderDescr {
  Loose pair;
  Loose type;       // buy, sell
  Loose ordertype;  // market, limit, stop-loss, stop-loss-limit, ...
  Loose price;      // the limit price, or the trigger of a stop type
  Loose price2;     // the limit price of a stop type with a limit
};

struct SpotOrder {
  std::optional<SpotOrderDescr> descr;
  Loose status;
  Loose vol;
  Loose vol_exec;
  Loose price;  // the average price of the fills
  Loose cl_ord_id;
};

// One member of the BalanceEx result.
struct SpotBalance {
  Loose balance;
  Loose hold_trade;
};

// ---- futures REST ------------------------------------------------------------------

// What every Kraken Futures reply carries beside the endpoint's own members.
struct FuturesHead {
  Loose result;  // "success", or "error" with the code in `error`
  Loose error;
};

struct FuturesTicker {
  Loose symbol;
  Loose last;
  Loose mark_price;
  Loose bid;
  Loose ask;
  Loose vol24h;
};

struct FuturesTickers {
  std::optional<std::vector<FuturesTicker>> tickers;
};

struct FuturesCandle {
  Loose time;
  Loose open;
  Loose high;
  Loose low;
  Loose close;
  Loose volume;
};

struct FuturesCandles {
  std::optional<std::vector<FuturesCandle>> candles;
};

// Levels are [price, quantity].
struct FuturesBookSides {
  std::optional<std::vector<Loose>> bids;
  std::optional<std::vector<Loose>> asks;
};

struct FuturesOrderBook {
  std::optional<FuturesBookSides> order_book;
};

// The order members of the order status endpoint (inside "order") and of
// openorders (the element itself).
struct FuturesOrderFields {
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

struct FuturesOrder : FuturesOrderFields {
  Loose status;
  std::optional<FuturesOrderFields> order;
};

struct FuturesOrders {
  std::optional<std::vector<FuturesOrder>> orders;
};

struct FuturesOpenOrders {
  std::optional<std::vector<FuturesOrder>> open_orders;
};

struct FuturesSendStatus {
  Loose order_id;
  Loose status;
};

struct FuturesSendReply {
  std::optional<FuturesSendStatus> send_status;
};

struct FuturesCancelStatus {
  Loose status;
};

struct FuturesCancelReply {
  std::optional<FuturesCancelStatus> cancel_status;
};

struct FuturesPosition {
  Loose side;
  Loose symbol;
  Loose size;
  Loose price;
  Loose mark_price;
  Loose pnl;
  Loose max_fixed_leverage;  // present only on an isolated position
};

struct FuturesPositions {
  std::optional<std::vector<FuturesPosition>> open_positions;
};

// One member of the flex (multi-collateral) account's "currencies".
struct FlexCurrency {
  Loose quantity;
  Loose available;
};

struct FlexAccount {
  std::optional<Keyed<FlexCurrency>> currencies;
};

struct FuturesAccountList {
  std::optional<FlexAccount> flex;
};

struct FuturesAccounts {
  std::optional<FuturesAccountList> accounts;
};

// A symbol with a leverage preference is margined in isolation.
struct LeveragePreference {
  Loose symbol;
  Loose max_leverage;
};

struct LeveragePreferences {
  std::optional<std::vector<LeveragePreference>> preferences;
};

// ---- streams -----------------------------------------------------------------------

// A book level of the spot v2 book and of the futures book snapshot.
struct WsLevel {
  Loose price;
  Loose qty;
};

// One wallet of a spot v2 balances snapshot entry.
struct WsWallet {
  Loose type;  // spot, earn
  Loose balance;
};

// One element of a spot v2 message's "data", whichever its channel.
struct V2Entry {
  Loose symbol;
  std::optional<std::vector<WsLevel>> bids;  // book
  std::optional<std::vector<WsLevel>> asks;
  Loose price;  // trade
  Loose qty;
  Loose side;
  Loose last;  // ticker
  Loose bid;
  Loose ask;
  Loose volume;
  Loose asset;  // balances
  Loose balance;
  Loose wallet_type;
  std::optional<std::vector<WsWallet>> wallets;
  Loose order_id;  // executions
  Loose order_status;
  Loose exec_type;
  Loose cl_ord_id;
  Loose order_type;
  Loose order_qty;
  Loose cum_qty;
  Loose last_qty;
  Loose limit_price;
  Loose avg_price;
};

struct FuturesTradeEntry {
  Loose price;
  Loose qty;
  Loose side;
  Loose time;
};

// An order of the Kraken Futures open_orders feed.
struct FeedOrder {
  Loose instrument;
  Loose order_id;
  Loose cli_ord_id;
  Loose type;
  Loose direction;  // 0 buy, 1 sell
  Loose qty;
  Loose filled;
  Loose limit_price;
};

struct FlexFutures {
  std::optional<Keyed<FlexCurrency>> currencies;
};

// Any stream message of either protocol: spot v2 messages carry a
// "channel", Kraken Futures v1 messages a "feed".
struct StreamMessage {
  // spot v2
  Loose channel;
  Loose type;
  std::optional<std::vector<V2Entry>> data;
  // Kraken Futures v1, public feeds
  Loose feed;
  Loose product_id;
  Loose side;
  Loose price;
  Loose qty;
  Loose seq;
  Loose timestamp;
  Loose time;
  std::optional<std::vector<WsLevel>> bids;
  std::optional<std::vector<WsLevel>> asks;
  std::optional<std::vector<FuturesTradeEntry>> trades;
  Loose last;
  Loose bid;
  Loose ask;
  Loose volume;
  // Kraken Futures v1, private feeds
  std::optional<Keyed<Loose>> holding;
  std::optional<FlexFutures> flex_futures;
  std::optional<FeedOrder> order;
  std::optional<std::vector<FeedOrder>> orders;
  Loose is_cancel;
  Loose order_id;
  Loose reason;
};

// What answers a login, a subscription or a request, on either protocol.
struct AckResult {
  Loose channel;
  Loose order_id;
};

struct Ack {
  Loose method;  // spot v2
  Loose success;
  Loose error;
  std::optional<AckResult> result;
  Loose channel;
  Loose event;  // Kraken Futures v1
  Loose message;
  Loose feed;
};

// ---- descriptions ------------------------------------------------------------------

using json::field_default;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<SpotTicker>) {
  return record<SpotTicker>("SpotTicker", field_default("c", &SpotTicker::c), field_default("b", &SpotTicker::b),
                            field_default("a", &SpotTicker::a), field_default("v", &SpotTicker::v));
}

constexpr auto describe_json(Tag<SpotBook>) {
  return record<SpotBook>("SpotBook", field_default("bids", &SpotBook::bids), field_default("asks", &SpotBook::asks));
}

constexpr auto describe_json(Tag<FuturesHead>) {
  return record<FuturesHead>("FuturesHead", field_default("result", &FuturesHead::result),
                             field_default("error", &FuturesHead::error));
}

constexpr auto describe_json(Tag<FuturesTicker>) {
  return record<FuturesTicker>(
      "FuturesTicker", field_default("symbol", &FuturesTicker::symbol), field_default("last", &FuturesTicker::last),
      field_default("markPrice", &FuturesTicker::mark_price), field_default("bid", &FuturesTicker::bid),
      field_default("ask", &FuturesTicker::ask), field_default("vol24h", &FuturesTicker::vol24h));
}

constexpr auto describe_json(Tag<FuturesTickers>) {
  return record<FuturesTickers>("FuturesTickers", field_default("tickers", &FuturesTickers::tickers));
}

constexpr auto describe_json(Tag<FuturesCandle>) {
  return record<FuturesCandle>("FuturesCandle", field_default("time", &FuturesCandle::time),
                               field_default("open", &FuturesCandle::open), field_default("high", &FuturesCandle::high),
                               field_default("low", &FuturesCandle::low), field_default("close", &FuturesCandle::close),
                               field_default("volume", &FuturesCandle::volume));
}

constexpr auto describe_json(Tag<FuturesCandles>) {
  return record<FuturesCandles>("FuturesCandles", field_default("candles", &FuturesCandles::candles));
}

constexpr auto describe_json(Tag<FuturesBookSides>) {
  return record<FuturesBookSides>("FuturesBookSides", field_default("bids", &FuturesBookSides::bids),
                                  field_default("asks", &FuturesBookSides::asks));
}

constexpr auto describe_json(Tag<FuturesOrderBook>) {
  return record<FuturesOrderBook>("FuturesOrderBook", field_default("orderBook", &FuturesOrderBook::order_book));
}

constexpr auto describe_json(Tag<SpotOrderDescr>) {
  return record<SpotOrderDescr>("SpotOrderDescr", field_default("pair", &SpotOrderDescr::pair),
                                field_default("type", &SpotOrderDescr::type),
                                field_default("ordertype", &SpotOrderDescr::ordertype),
                                field_default("price", &SpotOrderDescr::price),
                                field_default("price2", &SpotOrderDescr::price2));
}

constexpr auto describe_json(Tag<SpotOrder>) {
  return record<SpotOrder>("SpotOrder", field_default("descr", &SpotOrder::descr),
                           field_default("status", &SpotOrder::status), field_default("vol", &SpotOrder::vol),
                           field_default("vol_exec", &SpotOrder::vol_exec), field_default("price", &SpotOrder::price),
                           field_default("cl_ord_id", &SpotOrder::cl_ord_id));
}

constexpr auto describe_json(Tag<SpotBalance>) {
  return record<SpotBalance>("SpotBalance", field_default("balance", &SpotBalance::balance),
                             field_default("hold_trade", &SpotBalance::hold_trade));
}

constexpr auto describe_json(Tag<FuturesOrderFields>) {
  using F = FuturesOrderFields;
  return record<F>("FuturesOrderFields", field_default("order_id", &F::order_id),
                   field_default("orderId", &F::order_id2), field_default("cliOrdId", &F::cli_ord_id),
                   field_default("symbol", &F::symbol), field_default("side", &F::side),
                   field_default("orderType", &F::order_type), field_default("type", &F::type),
                   field_default("quantity", &F::quantity), field_default("filled", &F::filled),
                   field_default("filledSize", &F::filled_size), field_default("unfilledSize", &F::unfilled_size),
                   field_default("limitPrice", &F::limit_price));
}

constexpr auto describe_json(Tag<FuturesOrder>) {
  using F = FuturesOrder;
  return record<F>("FuturesOrder", field_default("order_id", &F::order_id), field_default("orderId", &F::order_id2),
                   field_default("cliOrdId", &F::cli_ord_id), field_default("symbol", &F::symbol),
                   field_default("side", &F::side), field_default("orderType", &F::order_type),
                   field_default("type", &F::type), field_default("quantity", &F::quantity),
                   field_default("filled", &F::filled), field_default("filledSize", &F::filled_size),
                   field_default("unfilledSize", &F::unfilled_size), field_default("limitPrice", &F::limit_price),
                   field_default("status", &F::status), field_default("order", &F::order));
}

constexpr auto describe_json(Tag<FuturesOrders>) {
  return record<FuturesOrders>("FuturesOrders", field_default("orders", &FuturesOrders::orders));
}

constexpr auto describe_json(Tag<FuturesOpenOrders>) {
  return record<FuturesOpenOrders>("FuturesOpenOrders", field_default("openOrders", &FuturesOpenOrders::open_orders));
}

constexpr auto describe_json(Tag<FuturesSendStatus>) {
  return record<FuturesSendStatus>("FuturesSendStatus", field_default("order_id", &FuturesSendStatus::order_id),
                                   field_default("status", &FuturesSendStatus::status));
}

constexpr auto describe_json(Tag<FuturesSendReply>) {
  return record<FuturesSendReply>("FuturesSendReply", field_default("sendStatus", &FuturesSendReply::send_status));
}

constexpr auto describe_json(Tag<FuturesCancelStatus>) {
  return record<FuturesCancelStatus>("FuturesCancelStatus", field_default("status", &FuturesCancelStatus::status));
}

constexpr auto describe_json(Tag<FuturesCancelReply>) {
  return record<FuturesCancelReply>("FuturesCancelReply",
                                    field_default("cancelStatus", &FuturesCancelReply::cancel_status));
}

constexpr auto describe_json(Tag<FuturesPosition>) {
  using F = FuturesPosition;
  return record<F>("FuturesPosition", field_default("side", &F::side), field_default("symbol", &F::symbol),
                   field_default("size", &F::size), field_default("price", &F::price),
                   field_default("markPrice", &F::mark_price), field_default("pnl", &F::pnl),
                   field_default("maxFixedLeverage", &F::max_fixed_leverage));
}

constexpr auto describe_json(Tag<FuturesPositions>) {
  return record<FuturesPositions>("FuturesPositions",
                                  field_default("openPositions", &FuturesPositions::open_positions));
}

constexpr auto describe_json(Tag<FlexCurrency>) {
  return record<FlexCurrency>("FlexCurrency", field_default("quantity", &FlexCurrency::quantity),
                              field_default("available", &FlexCurrency::available));
}

constexpr auto describe_json(Tag<FlexAccount>) {
  return record<FlexAccount>("FlexAccount", field_default("currencies", &FlexAccount::currencies));
}

constexpr auto describe_json(Tag<FuturesAccountList>) {
  return record<FuturesAccountList>("FuturesAccountList", field_default("flex", &FuturesAccountList::flex));
}

constexpr auto describe_json(Tag<FuturesAccounts>) {
  return record<FuturesAccounts>("FuturesAccounts", field_default("accounts", &FuturesAccounts::accounts));
}

constexpr auto describe_json(Tag<LeveragePreference>) {
  return record<LeveragePreference>("LeveragePreference", field_default("symbol", &LeveragePreference::symbol),
                                    field_default("maxLeverage", &LeveragePreference::max_leverage));
}

constexpr auto describe_json(Tag<LeveragePreferences>) {
  return record<LeveragePreferences>("LeveragePreferences",
                                     field_default("leveragePreferences", &LeveragePreferences::preferences));
}

constexpr auto describe_json(Tag<WsLevel>) {
  return record<WsLevel>("WsLevel", field_default("price", &WsLevel::price), field_default("qty", &WsLevel::qty));
}

constexpr auto describe_json(Tag<WsWallet>) {
  return record<WsWallet>("WsWallet", field_default("type", &WsWallet::type),
                          field_default("balance", &WsWallet::balance));
}

constexpr auto describe_json(Tag<V2Entry>) {
  using E = V2Entry;
  return record<E>(
      "V2Entry", field_default("symbol", &E::symbol), field_default("bids", &E::bids),
      field_default("asks", &E::asks), field_default("price", &E::price), field_default("qty", &E::qty),
      field_default("side", &E::side), field_default("last", &E::last), field_default("bid", &E::bid),
      field_default("ask", &E::ask), field_default("volume", &E::volume), field_default("asset", &E::asset),
      field_default("balance", &E::balance), field_default("wallet_type", &E::wallet_type),
      field_default("wallets", &E::wallets), field_default("order_id", &E::order_id),
      field_default("order_status", &E::order_status), field_default("exec_type", &E::exec_type),
      field_default("cl_ord_id", &E::cl_ord_id), field_default("order_type", &E::order_type),
      field_default("order_qty", &E::order_qty), field_default("cum_qty", &E::cum_qty),
      field_default("last_qty", &E::last_qty), field_default("limit_price", &E::limit_price),
      field_default("avg_price", &E::avg_price));
}

constexpr auto describe_json(Tag<FuturesTradeEntry>) {
  using E = FuturesTradeEntry;
  return record<E>("FuturesTradeEntry", field_default("price", &E::price), field_default("qty", &E::qty),
                   field_default("side", &E::side), field_default("time", &E::time));
}

constexpr auto describe_json(Tag<FeedOrder>) {
  using E = FeedOrder;
  return record<E>("FeedOrder", field_default("instrument", &E::instrument), field_default("order_id", &E::order_id),
                   field_default("cli_ord_id", &E::cli_ord_id), field_default("type", &E::type),
                   field_default("direction", &E::direction), field_default("qty", &E::qty),
                   field_default("filled", &E::filled), field_default("limit_price", &E::limit_price));
}

constexpr auto describe_json(Tag<FlexFutures>) {
  return record<FlexFutures>("FlexFutures", field_default("currencies", &FlexFutures::currencies));
}

constexpr auto describe_json(Tag<StreamMessage>) {
  using M = StreamMessage;
  return record<M>(
      "StreamMessage", field_default("channel", &M::channel), field_default("type", &M::type),
      field_default("data", &M::data), field_default("feed", &M::feed), field_default("product_id", &M::product_id),
      field_default("side", &M::side), field_default("price", &M::price), field_default("qty", &M::qty),
      field_default("seq", &M::seq), field_default("timestamp", &M::timestamp), field_default("time", &M::time),
      field_default("bids", &M::bids), field_default("asks", &M::asks), field_default("trades", &M::trades),
      field_default("last", &M::last), field_default("bid", &M::bid), field_default("ask", &M::ask),
      field_default("volume", &M::volume), field_default("holding", &M::holding),
      field_default("flex_futures", &M::flex_futures), field_default("order", &M::order),
      field_default("orders", &M::orders), field_default("is_cancel", &M::is_cancel),
      field_default("order_id", &M::order_id), field_default("reason", &M::reason));
}

constexpr auto describe_json(Tag<AckResult>) {
  return record<AckResult>("AckResult", field_default("channel", &AckResult::channel),
                           field_default("order_id", &AckResult::order_id));
}

constexpr auto describe_json(Tag<Ack>) {
  return record<Ack>("Ack", field_default("method", &Ack::method), field_default("success", &Ack::success),
                     field_default("error", &Ack::error), field_default("result", &Ack::result),
                     field_default("channel", &Ack::channel), field_default("event", &Ack::event),
                     field_default("message", &Ack::message), field_default("feed", &Ack::feed));
}

}  // namespace rr::kraken
