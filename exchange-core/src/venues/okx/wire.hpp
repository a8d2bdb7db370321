#pragma once
// OKX v5 wire records, read by the core's record reader. Every record also
// accepts the array form (its fields in declaration order), as the venue's
// rows may come either way.
#include <optional>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"

namespace rr::okx {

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

// The per-order outcome of place, batch, amend, cancel and WebSocket order calls.
struct PlaceResult {
  std::string ord_id;
  std::string cl_ord_id;
  std::string s_code;
  std::string s_msg;
};

// The outcome of an algo (trigger or OCO) order.
struct AlgoResult {
  std::string algo_id;
  std::string s_code;
  std::string s_msg;
};

struct CoinDetail {
  std::string ccy;
  std::string avail_bal;
  std::string frozen_bal;
};

// Rows of the balance answer and of the "account" channel.
struct RawBalance {
  std::vector<CoinDetail> details;
};

struct RawOkxPosition {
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

// A row of texts: a book level [price, size, ...] or a candle [ts, o, h, l, c, vol, ...].
using TextRow = std::vector<std::string>;

struct RawDepth {
  std::vector<TextRow> bids;
  std::vector<TextRow> asks;
  std::string ts;
  // The book's sequence number when the venue sends one (integer or text).
  json::Value seq_id;
};

// Rows of the public instruments answer, for the code WebSocket orders name.
struct RawInstrument {
  std::string inst_id;
  json::Value inst_id_code;  // an integer (or its text) when the venue has one
};

// ---- stream messages ---------------------------------------------------------------
// A stream message is read twice from its text: the head first (which channel,
// which event), then its data as the rows of that channel. Members whose type
// the readers judge themselves are kept as values.

struct StreamArg {
  json::Value channel;
  json::Value inst_id;
};

struct StreamHead {
  std::optional<StreamArg> arg;
  json::Value action;
  json::Value event;
  json::Value code;
  json::Value msg;
};

template <class Row>
struct StreamData {
  std::optional<std::vector<Row>> data;
};

struct TradeRow {
  json::Value inst_id;
  json::Value px;
  json::Value sz;
  json::Value side;
  json::Value ts;
};

struct TickerRow {
  json::Value inst_id;
  json::Value last;
  json::Value bid_px;
  json::Value ask_px;
  json::Value vol24h;
  json::Value ts;
};

struct BookRow {
  std::optional<std::vector<TextRow>> bids;
  std::optional<std::vector<TextRow>> asks;
  json::Value ts;
  json::Value seq_id;
  json::Value prev_seq_id;
};

struct FundingRow {
  json::Value inst_id;
  json::Value funding_rate;
  json::Value ts;
};

struct LiquidationRow {
  json::Value inst_id;
  json::Value details;
};

using json::field;
using json::field_default;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<Envelope>) {
  return record<Envelope>("Envelope", field("code", &Envelope::code), field_default("msg", &Envelope::msg),
                          field_default("data", &Envelope::data));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>("RawOrder", field_default("instId", &RawOrder::inst_id), field("ordId", &RawOrder::ord_id),
                          field_default("clOrdId", &RawOrder::cl_ord_id), field("side", &RawOrder::side),
                          field("ordType", &RawOrder::ord_type), field("state", &RawOrder::state),
                          field("sz", &RawOrder::sz), field_default("accFillSz", &RawOrder::acc_fill_sz),
                          field_default("px", &RawOrder::px), field_default("avgPx", &RawOrder::avg_px),
                          field_default("tgtCcy", &RawOrder::tgt_ccy));
}

constexpr auto describe_json(Tag<PlaceResult>) {
  return record<PlaceResult>("PlaceResult", field_default("ordId", &PlaceResult::ord_id),
                             field_default("clOrdId", &PlaceResult::cl_ord_id),
                             field_default("sCode", &PlaceResult::s_code), field_default("sMsg", &PlaceResult::s_msg));
}

constexpr auto describe_json(Tag<AlgoResult>) {
  return record<AlgoResult>("AlgoResult", field_default("algoId", &AlgoResult::algo_id),
                            field_default("sCode", &AlgoResult::s_code), field_default("sMsg", &AlgoResult::s_msg));
}

constexpr auto describe_json(Tag<CoinDetail>) {
  return record<CoinDetail>("CoinDetail", field("ccy", &CoinDetail::ccy),
                            field_default("availBal", &CoinDetail::avail_bal),
                            field_default("frozenBal", &CoinDetail::frozen_bal));
}

constexpr auto describe_json(Tag<RawBalance>) {
  return record<RawBalance>("RawBalance", field("details", &RawBalance::details));
}

constexpr auto describe_json(Tag<RawOkxPosition>) {
  return record<RawOkxPosition>(
      "RawOkxPosition", field("instId", &RawOkxPosition::inst_id), field_default("posSide", &RawOkxPosition::pos_side),
      field("pos", &RawOkxPosition::pos), field_default("avgPx", &RawOkxPosition::avg_px),
      field_default("markPx", &RawOkxPosition::mark_px), field("lever", &RawOkxPosition::lever),
      field("upl", &RawOkxPosition::upl), field("mgnMode", &RawOkxPosition::mgn_mode));
}

constexpr auto describe_json(Tag<RawLeverage>) {
  return record<RawLeverage>("RawLeverage", field_default("posSide", &RawLeverage::pos_side),
                             field("lever", &RawLeverage::lever));
}

constexpr auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field("last", &RawTicker::last), field("bidPx", &RawTicker::bid_px),
                           field("askPx", &RawTicker::ask_px), field("vol24h", &RawTicker::vol24h),
                           field_default("ts", &RawTicker::ts));
}

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field("bids", &RawDepth::bids), field("asks", &RawDepth::asks),
                          field_default("ts", &RawDepth::ts), field_default("seqId", &RawDepth::seq_id));
}

constexpr auto describe_json(Tag<RawInstrument>) {
  return record<RawInstrument>("RawInstrument", field_default("instId", &RawInstrument::inst_id),
                               field_default("instIdCode", &RawInstrument::inst_id_code));
}

constexpr auto describe_json(Tag<StreamArg>) {
  return record<StreamArg>("StreamArg", field_default("channel", &StreamArg::channel),
                           field_default("instId", &StreamArg::inst_id));
}

constexpr auto describe_json(Tag<StreamHead>) {
  return record<StreamHead>("StreamHead", field("arg", &StreamHead::arg), field_default("action", &StreamHead::action),
                            field_default("event", &StreamHead::event), field_default("code", &StreamHead::code),
                            field_default("msg", &StreamHead::msg));
}

template <class Row>
constexpr auto describe_json(Tag<StreamData<Row>>) {
  return record<StreamData<Row>>("StreamData", field("data", &StreamData<Row>::data));
}

constexpr auto describe_json(Tag<TradeRow>) {
  return record<TradeRow>("TradeRow", field_default("instId", &TradeRow::inst_id), field_default("px", &TradeRow::px),
                          field_default("sz", &TradeRow::sz), field_default("side", &TradeRow::side),
                          field_default("ts", &TradeRow::ts));
}

constexpr auto describe_json(Tag<TickerRow>) {
  return record<TickerRow>("TickerRow", field_default("instId", &TickerRow::inst_id),
                           field_default("last", &TickerRow::last), field_default("bidPx", &TickerRow::bid_px),
                           field_default("askPx", &TickerRow::ask_px), field_default("vol24h", &TickerRow::vol24h),
                           field_default("ts", &TickerRow::ts));
}

constexpr auto describe_json(Tag<BookRow>) {
  return record<BookRow>("BookRow", field("bids", &BookRow::bids), field("asks", &BookRow::asks),
                         field_default("ts", &BookRow::ts), field_default("seqId", &BookRow::seq_id),
                         field_default("prevSeqId", &BookRow::prev_seq_id));
}

constexpr auto describe_json(Tag<FundingRow>) {
  return record<FundingRow>("FundingRow", field_default("instId", &FundingRow::inst_id),
                            field_default("fundingRate", &FundingRow::funding_rate),
                            field_default("ts", &FundingRow::ts));
}

constexpr auto describe_json(Tag<LiquidationRow>) {
  return record<LiquidationRow>("LiquidationRow", field_default("instId", &LiquidationRow::inst_id),
                                field_default("details", &LiquidationRow::details));
}

}  // namespace rr::okx
