#pragma once
// Bybit's REST and stream records, named after their JSON.
#include <cstdint>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/toolkit.hpp"

namespace rr::bybit {

// The body of every REST reply.
struct Envelope {
  int64_t ret_code = 0;
  std::string ret_msg;
  json::Value result;
};

// Only the verdict of a reply, for telling a rate limit apart cheaply.
struct RetCode {
  int64_t ret_code = 0;
};

struct RawTicker {
  std::string last_price;
  std::string bid1_price;
  std::string ask1_price;
  std::string volume24h;
};

struct TickerList {
  std::vector<RawTicker> list;
};

struct KlineList {
  std::vector<std::vector<std::string>> list;
};

struct RawDepth {
  uint64_t u = 0;
  int64_t ts = 0;
  TextLevels b;
  TextLevels a;
};

struct CreateResult {
  std::string order_id;
  std::string order_link_id;
};

struct BatchCreateResult {
  std::vector<CreateResult> list;
};

struct RawOrder {
  std::string symbol;
  std::string order_id;
  std::string order_link_id;
  std::string side;
  std::string order_type;
  std::string order_status;
  std::string qty;
  std::string cum_exec_qty;
  std::string price;
  std::string avg_price;
};

struct OrderList {
  std::vector<RawOrder> list;
  std::string next_page_cursor;
};

struct CoinBalance {
  std::string coin;
  std::string available_to_withdraw;
  std::string wallet_balance;
  std::string locked;
};

struct WalletAccount {
  std::vector<CoinBalance> coin;
};

struct WalletBalance {
  std::vector<WalletAccount> list;
};

struct RawPosition {
  std::string symbol;
  std::string side;
  std::string size;
  std::string avg_price;
  std::string mark_price;
  std::string leverage;
  std::string unrealised_pnl;
  int64_t trade_mode = 0;
};

struct PositionList {
  std::vector<RawPosition> list;
};

// POST /v5/account/set-margin-mode: why the switch was refused, empty when it was made.
struct MarginModeReason {
  std::string reason_code;
  std::string reason_msg;
};
struct MarginModeResult {
  std::vector<MarginModeReason> reasons;
};
// The reply of that call, failed or not, for its reasons.
struct MarginModeReply {
  json::Lenient<MarginModeResult> result;
};

// The envelope once more, with `result` read as a typed record straight from
// the body text, so that a member given twice inside it is still caught.
template <class T>
struct EnvelopeOf {
  json::Value ret_code;
  json::Value ret_msg;
  T result;
};

// The envelope with the venue's time of the reply, in milliseconds: none
// when absent or null; given in another form, it fails the reply.
template <class T>
struct TimedEnvelopeOf : EnvelopeOf<T> {
  std::optional<int64_t> time;
};

// One per-order outcome of a batch reply (beside `result`, in `retExtInfo`).
struct ExtOutcome {
  int64_t code = 0;
  std::string msg;
};

struct ExtInfo {
  std::vector<ExtOutcome> list;
};

// ---- stream records: members judged by the stream code, in its order ----------
// (times excepted: absent or null is none, and one given in another form
// fails the record rather than read as none)

using json::Lenient;

// One element of a "publicTrade." message's data.
struct RawTradeRow {
  Lenient<std::string> s, p, v, side;
  std::optional<int64_t> trade_time;
};

struct RawTradeMessage {
  Lenient<std::vector<Lenient<RawTradeRow>>> data;
};

struct RawTickerData {
  Lenient<std::string> symbol, last_price, bid1_price, ask1_price, volume24h;
};

// "tickers.": a snapshot, or a delta that leaves out what did not change.
struct RawTickerMessage {
  Lenient<std::string> type;
  std::optional<int64_t> ts;
  Lenient<RawTickerData> data;
};

struct RawBookData {
  Lenient<std::string> s;
  Lenient<uint64_t> u;
  DepthLevels b, a;
};

// "orderbook.": a snapshot, or else a delta.
struct RawBookMessage {
  Lenient<std::string> type;
  std::optional<int64_t> ts;
  Lenient<RawBookData> data;
};

// "order" and "wallet": rows read as their REST records are.
struct RawOrderMessage {
  Lenient<std::vector<RawOrder>> data;
};

struct RawWalletMessage {
  Lenient<std::vector<WalletAccount>> data;
};

using json::field;
using json::field_default;
using json::field_or;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<Envelope>) {
  return record<Envelope>("Envelope", field("retCode", &Envelope::ret_code),
                          field_default("retMsg", &Envelope::ret_msg), field_default("result", &Envelope::result));
}

constexpr auto describe_json(Tag<RetCode>) { return record<RetCode>("RetCode", field("retCode", &RetCode::ret_code)); }

constexpr auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field("lastPrice", &RawTicker::last_price),
                           field("bid1Price", &RawTicker::bid1_price), field("ask1Price", &RawTicker::ask1_price),
                           field("volume24h", &RawTicker::volume24h));
}

constexpr auto describe_json(Tag<TickerList>) {
  return record<TickerList>("TickerList", field("list", &TickerList::list));
}

constexpr auto describe_json(Tag<KlineList>) { return record<KlineList>("KlineList", field("list", &KlineList::list)); }

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field("u", &RawDepth::u), field_or("ts", &RawDepth::ts, int64_t{0}),
                          field("b", &RawDepth::b), field("a", &RawDepth::a));
}

constexpr auto describe_json(Tag<CreateResult>) {
  return record<CreateResult>("CreateResult", field("orderId", &CreateResult::order_id),
                              field_default("orderLinkId", &CreateResult::order_link_id));
}

constexpr auto describe_json(Tag<BatchCreateResult>) {
  return record<BatchCreateResult>("BatchCreateResult", field("list", &BatchCreateResult::list));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>("RawOrder", field_default("symbol", &RawOrder::symbol), field("orderId", &RawOrder::order_id),
                          field_default("orderLinkId", &RawOrder::order_link_id), field("side", &RawOrder::side),
                          field("orderType", &RawOrder::order_type), field("orderStatus", &RawOrder::order_status),
                          field("qty", &RawOrder::qty), field_default("cumExecQty", &RawOrder::cum_exec_qty),
                          field_default("price", &RawOrder::price), field_default("avgPrice", &RawOrder::avg_price));
}

constexpr auto describe_json(Tag<OrderList>) {
  return record<OrderList>("OrderList", field("list", &OrderList::list),
                           field_default("nextPageCursor", &OrderList::next_page_cursor));
}

constexpr auto describe_json(Tag<CoinBalance>) {
  return record<CoinBalance>("CoinBalance", field("coin", &CoinBalance::coin),
                             field_default("availableToWithdraw", &CoinBalance::available_to_withdraw),
                             field_default("walletBalance", &CoinBalance::wallet_balance),
                             field_default("locked", &CoinBalance::locked));
}

constexpr auto describe_json(Tag<WalletAccount>) {
  return record<WalletAccount>("WalletAccount", field("coin", &WalletAccount::coin));
}

constexpr auto describe_json(Tag<WalletBalance>) {
  return record<WalletBalance>("WalletBalance", field("list", &WalletBalance::list));
}

constexpr auto describe_json(Tag<RawPosition>) {
  return record<RawPosition>("RawPosition", field("symbol", &RawPosition::symbol), field("side", &RawPosition::side),
                             field("size", &RawPosition::size), field("avgPrice", &RawPosition::avg_price),
                             field("markPrice", &RawPosition::mark_price), field("leverage", &RawPosition::leverage),
                             field("unrealisedPnl", &RawPosition::unrealised_pnl),
                             field_or("tradeMode", &RawPosition::trade_mode, int64_t{0}));
}

constexpr auto describe_json(Tag<PositionList>) {
  return record<PositionList>("PositionList", field("list", &PositionList::list));
}

constexpr auto describe_json(Tag<MarginModeReason>) {
  return record<MarginModeReason>("MarginModeReason", field_default("reasonCode", &MarginModeReason::reason_code),
                                  field_default("reasonMsg", &MarginModeReason::reason_msg));
}

constexpr auto describe_json(Tag<MarginModeResult>) {
  return record<MarginModeResult>("MarginModeResult", field_default("reasons", &MarginModeResult::reasons));
}

constexpr auto describe_json(Tag<MarginModeReply>) {
  return record<MarginModeReply>("MarginModeReply", field_default("result", &MarginModeReply::result));
}

template <class T>
constexpr auto describe_json(Tag<EnvelopeOf<T>>) {
  return record<EnvelopeOf<T>>("Envelope", field("retCode", &EnvelopeOf<T>::ret_code),
                               field_default("retMsg", &EnvelopeOf<T>::ret_msg),
                               field("result", &EnvelopeOf<T>::result));
}

template <class T>
constexpr auto describe_json(Tag<TimedEnvelopeOf<T>>) {
  using E = EnvelopeOf<T>;
  return record<TimedEnvelopeOf<T>>("Envelope", field("retCode", &E::ret_code), field_default("retMsg", &E::ret_msg),
                                    field("result", &E::result), field_default("time", &TimedEnvelopeOf<T>::time));
}

constexpr auto describe_json(Tag<ExtOutcome>) {
  return record<ExtOutcome>("ExtOutcome", field("code", &ExtOutcome::code), field_default("msg", &ExtOutcome::msg));
}

constexpr auto describe_json(Tag<ExtInfo>) { return record<ExtInfo>("ExtInfo", field_default("list", &ExtInfo::list)); }

constexpr auto describe_json(Tag<RawTradeRow>) {
  return record<RawTradeRow>("RawTradeRow", field_default("s", &RawTradeRow::s), field_default("p", &RawTradeRow::p),
                             field_default("v", &RawTradeRow::v), field_default("S", &RawTradeRow::side),
                             field_default("T", &RawTradeRow::trade_time));
}

constexpr auto describe_json(Tag<RawTradeMessage>) {
  return record<RawTradeMessage>("RawTradeMessage", field_default("data", &RawTradeMessage::data));
}

constexpr auto describe_json(Tag<RawTickerData>) {
  return record<RawTickerData>(
      "RawTickerData", field_default("symbol", &RawTickerData::symbol),
      field_default("lastPrice", &RawTickerData::last_price), field_default("bid1Price", &RawTickerData::bid1_price),
      field_default("ask1Price", &RawTickerData::ask1_price), field_default("volume24h", &RawTickerData::volume24h));
}

constexpr auto describe_json(Tag<RawTickerMessage>) {
  return record<RawTickerMessage>("RawTickerMessage", field_default("type", &RawTickerMessage::type),
                                  field_default("ts", &RawTickerMessage::ts),
                                  field_default("data", &RawTickerMessage::data));
}

constexpr auto describe_json(Tag<RawBookData>) {
  return record<RawBookData>("RawBookData", field_default("s", &RawBookData::s), field_default("u", &RawBookData::u),
                             field_default("b", &RawBookData::b), field_default("a", &RawBookData::a));
}

constexpr auto describe_json(Tag<RawBookMessage>) {
  return record<RawBookMessage>("RawBookMessage", field_default("type", &RawBookMessage::type),
                                field_default("ts", &RawBookMessage::ts), field_default("data", &RawBookMessage::data));
}

constexpr auto describe_json(Tag<RawOrderMessage>) {
  return record<RawOrderMessage>("RawOrderMessage", field_default("data", &RawOrderMessage::data));
}

constexpr auto describe_json(Tag<RawWalletMessage>) {
  return record<RawWalletMessage>("RawWalletMessage", field_default("data", &RawWalletMessage::data));
}

}  // namespace rr::bybit
