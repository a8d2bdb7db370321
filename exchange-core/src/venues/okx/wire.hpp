#pragma once
// OKX v5 wire records, read by the core's record reader. Every REST record
// also accepts the array form (its fields in declaration order), as the
// venue's rows may come either way.
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"

namespace rr::okx {

using json::Lenient;

// The body of every REST reply.
struct Envelope {
  std::string code;
  std::string msg;
  json::Value data;
};

// Order rows of the query and open-order answers and of the "orders" channel.
struct RawOrder {
  std::string inst_id;
  std::string ord_id;
  std::string cl_ord_id;
  std::string side;
  std::string ord_type;
  std::string state;
  std::string sz;
  std::string acc_fill_sz;
  std::string px;
  std::string avg_px;
  // "quote_ccy" when sz counts the quote coin (a spot market order placed that way).
  std::string tgt_ccy;
};

// An order row of the "orders" channel, with the algo order that placed it
// as the push names it (absent for an order no algo order placed).
struct RawOrderPush : RawOrder {
  json::Lenient<std::string> algo_id;
  json::Lenient<std::string> algo_cl_ord_id;
};

// Rows of the algo order answers (details and pending list): trigger orders
// and OCO pairs. ordId (or ordIdList) names the order placed once triggered.
struct RawAlgoOrder {
  std::string inst_id;
  std::string algo_id;
  std::string algo_cl_ord_id;
  std::string side;
  std::string ord_type;
  std::string state;
  std::string sz;
  std::string tgt_ccy;
  std::string sl_ord_px;
  std::string tp_ord_px;
  std::string ord_px;
  std::string ord_id;
  json::Value ord_id_list;
};

// The per-order outcome of place, batch, amend, cancel and WebSocket order calls.
struct RawPlaceResult {
  std::string ord_id;
  std::string cl_ord_id;
  std::string s_code;
  std::string s_msg;
};

// The outcome of an algo (trigger or OCO) order.
struct RawAlgoResult {
  std::string algo_id;
  std::string s_code;
  std::string s_msg;
};

struct RawCoinDetail {
  std::string ccy;
  std::string avail_bal;
  std::string frozen_bal;
};

// Rows of the balance answer and of the "account" channel.
struct RawBalance {
  std::vector<RawCoinDetail> details;
};

struct RawPosition {
  std::string inst_id;
  std::string pos_side;
  std::string pos;
  std::string avg_px;
  std::string mark_px;
  std::string lever;
  std::string upl;
  std::string mgn_mode;
};

struct RawTicker {
  std::string last;
  std::string bid_px;
  std::string ask_px;
  std::string vol24h;
  std::string ts;
};

// Rows of the leverage answer: one per position side the margin mode keeps apart.
struct RawLeverage {
  std::string pos_side;
  std::string lever;
};

// Rows of the public instruments answer, for the code WebSocket orders name.
struct RawInstrument {
  std::string inst_id;
  json::Value inst_id_code;  // an integer (or its text) when the venue has one
};

// A candle row: [ts, open, high, low, close, volume, ...], all texts.
using TextRow = std::vector<std::string>;

struct RawDepth {
  DepthLevels bids;
  DepthLevels asks;
  std::string ts;
  // The book's sequence number when the venue sends one (integer or text).
  json::Loose seq_id;
};

// ---- stream messages ---------------------------------------------------------------
// A message's channel (arg.channel) picks the rows its "data" is read as;
// members the readers judge themselves are lenient.

struct RawTradeRow {
  Lenient<std::string> inst_id, px, sz, side, ts;
};

struct RawTickerRow {
  Lenient<std::string> inst_id, last, bid_px, ask_px, vol24h, ts;
};

struct RawBookRow {
  DepthLevels bids, asks;
  Lenient<std::string> ts;
  // Integers (or their text): the book's sequence before and after this message.
  json::Loose seq_id, prev_seq_id;
};

// A book message's action and rows, read together.
struct RawBookMessage {
  Lenient<std::string> action;
  Lenient<std::vector<Lenient<RawBookRow>>> data;
};

struct RawFundingRow {
  Lenient<std::string> inst_id, funding_rate, ts;
};

struct RawLiquidationDetail {
  Lenient<std::string> side, bk_px, sz, ts;
};

struct RawLiquidationRow {
  Lenient<std::string> inst_id;
  Lenient<std::vector<Lenient<RawLiquidationDetail>>> details;
};

using json::field;
using json::field_default;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<Envelope>) {
  return record<Envelope>("Envelope", field("code", &Envelope::code), field_default("msg", &Envelope::msg),
                          field_default("data", &Envelope::data));
}

// The order row's fields, then `more` (a push's own).
template <class T, class... More>
constexpr auto order_record(More... more) {
  return record<T>("RawOrder", field_default("instId", &T::inst_id), field("ordId", &T::ord_id),
                   field_default("clOrdId", &T::cl_ord_id), field("side", &T::side), field("ordType", &T::ord_type),
                   field("state", &T::state), field("sz", &T::sz), field_default("accFillSz", &T::acc_fill_sz),
                   field_default("px", &T::px), field_default("avgPx", &T::avg_px),
                   field_default("tgtCcy", &T::tgt_ccy), more...);
}

constexpr auto describe_json(Tag<RawOrder>) { return order_record<RawOrder>(); }

constexpr auto describe_json(Tag<RawOrderPush>) {
  return order_record<RawOrderPush>(field_default("algoId", &RawOrderPush::algo_id),
                                    field_default("algoClOrdId", &RawOrderPush::algo_cl_ord_id));
}

constexpr auto describe_json(Tag<RawAlgoOrder>) {
  return record<RawAlgoOrder>(
      "RawAlgoOrder", field_default("instId", &RawAlgoOrder::inst_id), field("algoId", &RawAlgoOrder::algo_id),
      field_default("algoClOrdId", &RawAlgoOrder::algo_cl_ord_id), field("side", &RawAlgoOrder::side),
      field("ordType", &RawAlgoOrder::ord_type), field("state", &RawAlgoOrder::state), field("sz", &RawAlgoOrder::sz),
      field_default("tgtCcy", &RawAlgoOrder::tgt_ccy), field_default("slOrdPx", &RawAlgoOrder::sl_ord_px),
      field_default("tpOrdPx", &RawAlgoOrder::tp_ord_px), field_default("ordPx", &RawAlgoOrder::ord_px),
      field_default("ordId", &RawAlgoOrder::ord_id), field_default("ordIdList", &RawAlgoOrder::ord_id_list));
}

constexpr auto describe_json(Tag<RawPlaceResult>) {
  return record<RawPlaceResult>("RawPlaceResult", field_default("ordId", &RawPlaceResult::ord_id),
                                field_default("clOrdId", &RawPlaceResult::cl_ord_id),
                                field_default("sCode", &RawPlaceResult::s_code),
                                field_default("sMsg", &RawPlaceResult::s_msg));
}

constexpr auto describe_json(Tag<RawAlgoResult>) {
  return record<RawAlgoResult>("RawAlgoResult", field_default("algoId", &RawAlgoResult::algo_id),
                               field_default("sCode", &RawAlgoResult::s_code),
                               field_default("sMsg", &RawAlgoResult::s_msg));
}

constexpr auto describe_json(Tag<RawCoinDetail>) {
  return record<RawCoinDetail>("RawCoinDetail", field("ccy", &RawCoinDetail::ccy),
                               field_default("availBal", &RawCoinDetail::avail_bal),
                               field_default("frozenBal", &RawCoinDetail::frozen_bal));
}

constexpr auto describe_json(Tag<RawBalance>) {
  return record<RawBalance>("RawBalance", field("details", &RawBalance::details));
}

constexpr auto describe_json(Tag<RawPosition>) {
  return record<RawPosition>("RawPosition", field("instId", &RawPosition::inst_id),
                             field_default("posSide", &RawPosition::pos_side), field("pos", &RawPosition::pos),
                             field_default("avgPx", &RawPosition::avg_px),
                             field_default("markPx", &RawPosition::mark_px), field("lever", &RawPosition::lever),
                             field("upl", &RawPosition::upl), field("mgnMode", &RawPosition::mgn_mode));
}

constexpr auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field("last", &RawTicker::last), field("bidPx", &RawTicker::bid_px),
                           field("askPx", &RawTicker::ask_px), field("vol24h", &RawTicker::vol24h),
                           field_default("ts", &RawTicker::ts));
}

constexpr auto describe_json(Tag<RawLeverage>) {
  return record<RawLeverage>("RawLeverage", field_default("posSide", &RawLeverage::pos_side),
                             field("lever", &RawLeverage::lever));
}

constexpr auto describe_json(Tag<RawInstrument>) {
  return record<RawInstrument>("RawInstrument", field_default("instId", &RawInstrument::inst_id),
                               field_default("instIdCode", &RawInstrument::inst_id_code));
}

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field("bids", &RawDepth::bids), field("asks", &RawDepth::asks),
                          field_default("ts", &RawDepth::ts), field_default("seqId", &RawDepth::seq_id));
}

constexpr auto describe_json(Tag<RawTradeRow>) {
  return record<RawTradeRow>("RawTradeRow", field_default("instId", &RawTradeRow::inst_id),
                             field_default("px", &RawTradeRow::px), field_default("sz", &RawTradeRow::sz),
                             field_default("side", &RawTradeRow::side), field_default("ts", &RawTradeRow::ts));
}

constexpr auto describe_json(Tag<RawTickerRow>) {
  return record<RawTickerRow>("RawTickerRow", field_default("instId", &RawTickerRow::inst_id),
                              field_default("last", &RawTickerRow::last), field_default("bidPx", &RawTickerRow::bid_px),
                              field_default("askPx", &RawTickerRow::ask_px),
                              field_default("vol24h", &RawTickerRow::vol24h), field_default("ts", &RawTickerRow::ts));
}

constexpr auto describe_json(Tag<RawBookRow>) {
  return record<RawBookRow>("RawBookRow", field_default("bids", &RawBookRow::bids),
                            field_default("asks", &RawBookRow::asks), field_default("ts", &RawBookRow::ts),
                            field_default("seqId", &RawBookRow::seq_id),
                            field_default("prevSeqId", &RawBookRow::prev_seq_id));
}

constexpr auto describe_json(Tag<RawBookMessage>) {
  return record<RawBookMessage>("RawBookMessage", field_default("action", &RawBookMessage::action),
                                field_default("data", &RawBookMessage::data));
}

constexpr auto describe_json(Tag<RawFundingRow>) {
  return record<RawFundingRow>("RawFundingRow", field_default("instId", &RawFundingRow::inst_id),
                               field_default("fundingRate", &RawFundingRow::funding_rate),
                               field_default("ts", &RawFundingRow::ts));
}

constexpr auto describe_json(Tag<RawLiquidationDetail>) {
  return record<RawLiquidationDetail>("RawLiquidationDetail", field_default("side", &RawLiquidationDetail::side),
                                      field_default("bkPx", &RawLiquidationDetail::bk_px),
                                      field_default("sz", &RawLiquidationDetail::sz),
                                      field_default("ts", &RawLiquidationDetail::ts));
}

constexpr auto describe_json(Tag<RawLiquidationRow>) {
  return record<RawLiquidationRow>("RawLiquidationRow", field_default("instId", &RawLiquidationRow::inst_id),
                                   field_default("details", &RawLiquidationRow::details));
}

}  // namespace rr::okx
