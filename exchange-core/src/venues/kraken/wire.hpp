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

}  // namespace rr::kraken
