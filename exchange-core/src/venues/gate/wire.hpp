#pragma once
// Gate v4 wire records: what the REST replies hold, declared for the record
// reader. Every REST record also reads from a JSON array holding its fields in
// declaration order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rr/exchanges/toolkit.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"

namespace rr::gate {

// The body of every non-2xx reply.
struct GateError {
  std::string label;
  std::string message;
};

// ---- spot ------------------------------------------------------------------------

struct RawTicker {
  std::string last;
  std::string highest_bid;
  std::string lowest_ask;
  std::string base_volume;
};

struct RawDepth {
  uint64_t update = 0;
  std::vector<toolkit::TextLevel> bids;
  std::vector<toolkit::TextLevel> asks;
  // Sent when the request asks `with_id`: the id the stream's updates count on from.
  uint64_t id = 0;
};

struct RawOrder {
  std::string id;
  std::string text;
  std::string side;
  std::string type;
  std::string status;
  std::string amount;
  std::string filled_amount;
  std::string left;
  std::string price;
  std::string avg_deal_price;
};

struct RawAccount {
  std::string currency;
  std::string available;
  std::string locked;
};

// ---- USDT-settled futures ----------------------------------------------------------

struct RawFuturesTicker {
  std::string last;
  std::string volume_24h_base;
};

struct RawFuturesCandle {
  int64_t t = 0;  // seconds
  std::string o;
  std::string h;
  std::string l;
  std::string c;
  double v = 0;  // contracts
};

struct RawFuturesLevel {
  std::string p;
  int64_t s = 0;  // contracts
};

struct RawFuturesDepth {
  uint64_t id = 0;
  std::vector<RawFuturesLevel> bids;
  std::vector<RawFuturesLevel> asks;
};

struct RawFuturesOrder {
  int64_t id = 0;
  int64_t size = 0;  // negative for a sell
  int64_t left = 0;
  std::string price;
  std::string fill_price;
  std::string status;
  std::string finish_as;
  std::string text;
};

struct RawFuturesAccount {
  std::string currency;
  std::string total;
  std::string available;
};

struct RawFuturesPosition {
  std::string contract;
  int64_t size = 0;  // negative for a short
  std::string leverage;
  std::string cross_leverage_limit;
  std::string entry_price;
  std::string mark_price;
  std::string unrealised_pnl;
};

// ---- stream members ----------------------------------------------------------------
// Stream rows mix texts and JSON numbers for one quantity; these members say
// how each is read (their codecs are in streams.cpp).

// A price or size: a decimal text or a JSON number. Absent, null, "" and
// "null" give none; anything else that does not read as a decimal fails the
// message (a size or price is never made up).
struct OptionalAmount {
  std::optional<Decimal> value;
};

// A balance amount, read leniently: a decimal text or a JSON number, anything
// else 0.
struct LenientAmount {
  Decimal value;
};

// A venue time in milliseconds: a JSON integer, or a text holding an integer
// or a decimal (whole milliseconds are kept); anything else 0.
struct Millis {
  int64_t value = 0;
};

// A non-negative JSON integer, or a text of digits (no sign); anything else 0.
struct LenientUInt {
  uint64_t value = 0;
};

// An update id: a non-negative JSON integer, anything else 0.
struct UpdateId {
  uint64_t value = 0;
};

// An order id: a text, or a JSON integer's digits; anything else fails.
struct OrderId {
  std::string value;
};

// ---- stream messages ---------------------------------------------------------------

// What every message says of itself; the result is read in a second pass,
// once the channel is known.
struct StreamHeader {
  std::string event;
  std::string channel;
  std::optional<json::Value> error;  // a subscription's refusal
};

template <class T>
struct StreamUpdate {
  T result;
};

struct StreamSpotTrade {
  std::string currency_pair;
  Decimal price;
  Decimal amount;
  std::string side;
  Millis create_time_ms;
};

struct StreamSpotTicker {
  std::string currency_pair;
  Decimal last;
  OptionalAmount highest_bid;
  OptionalAmount lowest_ask;
  OptionalAmount base_volume;
};

struct StreamSpotBook {
  LenientUInt t;
  std::optional<bool> full;  // a whole-book snapshot
  std::string s;
  LenientUInt first_id;  // "U"
  LenientUInt u;
  std::vector<BookLevel> b;
  std::vector<BookLevel> a;
};

struct StreamFuturesLevel {
  OptionalAmount p;
  OptionalAmount s;  // contracts, signed
};

struct StreamFuturesBook {
  Millis t;
  std::optional<bool> full;
  std::string s;
  UpdateId first_id;  // "U"
  UpdateId u;
  std::vector<StreamFuturesLevel> b;
  std::vector<StreamFuturesLevel> a;
};

struct StreamFuturesTrade {
  OptionalAmount size;  // contracts; negative for a sell
  std::string contract;
  OptionalAmount price;
  Millis create_time_ms;
};

struct StreamFuturesTicker {
  std::string contract;
  Millis t;
  OptionalAmount last;
  OptionalAmount volume_24h_base;
};

struct StreamSpotOrder {
  std::string id;
  std::string text;
  std::string currency_pair;
  std::string side;
  std::string type;
  std::string amount;
  std::string filled_amount;
  std::string left;
  std::string price;
  std::string avg_deal_price;
  std::string status;     // absent on the stream: derived from event and finish_as
  std::string event;      // "put", "update", "finish"
  std::string finish_as;  // "filled", "cancelled", ...
};

struct StreamFuturesOrder {
  std::optional<OrderId> id;
  std::optional<int64_t> size;  // contracts; negative for a sell
  OptionalAmount left;
  OptionalAmount price;
  OptionalAmount fill_price;
  std::string text;
  std::string contract;
  std::string status;
  std::string finish_as;
};

struct StreamSpotBalance {
  LenientAmount total;
  LenientAmount available;
  std::string currency;
};

struct StreamFuturesBalance {
  LenientAmount balance;
  std::string currency;
};

// ---- declarations ------------------------------------------------------------------

using json::field;
using json::field_default;
using json::field_or;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<GateError>) {
  return record<GateError>("GateError", field_default("label", &GateError::label),
                           field_default("message", &GateError::message));
}

constexpr auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field("last", &RawTicker::last), field("highest_bid", &RawTicker::highest_bid),
                           field("lowest_ask", &RawTicker::lowest_ask), field("base_volume", &RawTicker::base_volume));
}

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field_default("update", &RawDepth::update), field("bids", &RawDepth::bids),
                          field("asks", &RawDepth::asks), field_default("id", &RawDepth::id));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>("RawOrder", field("id", &RawOrder::id), field_default("text", &RawOrder::text),
                          field("side", &RawOrder::side), field("type", &RawOrder::type),
                          field("status", &RawOrder::status), field("amount", &RawOrder::amount),
                          field_default("filled_amount", &RawOrder::filled_amount),
                          field_default("left", &RawOrder::left), field_default("price", &RawOrder::price),
                          field_default("avg_deal_price", &RawOrder::avg_deal_price));
}

constexpr auto describe_json(Tag<RawAccount>) {
  return record<RawAccount>("RawAccount", field("currency", &RawAccount::currency),
                            field_default("available", &RawAccount::available),
                            field_default("locked", &RawAccount::locked));
}

constexpr auto describe_json(Tag<RawFuturesTicker>) {
  return record<RawFuturesTicker>("RawFuturesTicker", field("last", &RawFuturesTicker::last),
                                  field_default("volume_24h_base", &RawFuturesTicker::volume_24h_base));
}

constexpr auto describe_json(Tag<RawFuturesCandle>) {
  return record<RawFuturesCandle>("RawFuturesCandle", field("t", &RawFuturesCandle::t),
                                  field("o", &RawFuturesCandle::o), field("h", &RawFuturesCandle::h),
                                  field("l", &RawFuturesCandle::l), field("c", &RawFuturesCandle::c),
                                  field_default("v", &RawFuturesCandle::v));
}

constexpr auto describe_json(Tag<RawFuturesLevel>) {
  return record<RawFuturesLevel>("RawFuturesLevel", field("p", &RawFuturesLevel::p), field("s", &RawFuturesLevel::s));
}

constexpr auto describe_json(Tag<RawFuturesDepth>) {
  return record<RawFuturesDepth>("RawFuturesDepth", field_default("id", &RawFuturesDepth::id),
                                 field("bids", &RawFuturesDepth::bids), field("asks", &RawFuturesDepth::asks));
}

constexpr auto describe_json(Tag<RawFuturesOrder>) {
  return record<RawFuturesOrder>(
      "RawFuturesOrder", field("id", &RawFuturesOrder::id), field("size", &RawFuturesOrder::size),
      field_default("left", &RawFuturesOrder::left), field_default("price", &RawFuturesOrder::price),
      field_default("fill_price", &RawFuturesOrder::fill_price), field("status", &RawFuturesOrder::status),
      field_default("finish_as", &RawFuturesOrder::finish_as), field_default("text", &RawFuturesOrder::text));
}

constexpr auto describe_json(Tag<RawFuturesAccount>) {
  return record<RawFuturesAccount>("RawFuturesAccount",
                                   field_or("currency", &RawFuturesAccount::currency, std::string_view("USDT")),
                                   field_default("total", &RawFuturesAccount::total),
                                   field_default("available", &RawFuturesAccount::available));
}

constexpr auto describe_json(Tag<RawFuturesPosition>) {
  return record<RawFuturesPosition>(
      "RawFuturesPosition", field("contract", &RawFuturesPosition::contract),
      field("size", &RawFuturesPosition::size), field_default("leverage", &RawFuturesPosition::leverage),
      field_default("cross_leverage_limit", &RawFuturesPosition::cross_leverage_limit),
      field_default("entry_price", &RawFuturesPosition::entry_price),
      field_default("mark_price", &RawFuturesPosition::mark_price),
      field_default("unrealised_pnl", &RawFuturesPosition::unrealised_pnl));
}

constexpr auto describe_json(Tag<StreamHeader>) {
  return record<StreamHeader>("StreamHeader", field_default("event", &StreamHeader::event),
                              field_default("channel", &StreamHeader::channel), field("error", &StreamHeader::error));
}

template <class T>
constexpr auto describe_json(Tag<StreamUpdate<T>>) {
  return record<StreamUpdate<T>>("StreamUpdate", field("result", &StreamUpdate<T>::result));
}

constexpr auto describe_json(Tag<StreamSpotTrade>) {
  return record<StreamSpotTrade>(
      "StreamSpotTrade", field("currency_pair", &StreamSpotTrade::currency_pair),
      field("price", &StreamSpotTrade::price), field("amount", &StreamSpotTrade::amount),
      field("side", &StreamSpotTrade::side), field_default("create_time_ms", &StreamSpotTrade::create_time_ms));
}

constexpr auto describe_json(Tag<StreamSpotTicker>) {
  return record<StreamSpotTicker>("StreamSpotTicker", field("currency_pair", &StreamSpotTicker::currency_pair),
                                  field("last", &StreamSpotTicker::last),
                                  field_default("highest_bid", &StreamSpotTicker::highest_bid),
                                  field_default("lowest_ask", &StreamSpotTicker::lowest_ask),
                                  field_default("base_volume", &StreamSpotTicker::base_volume));
}

constexpr auto describe_json(Tag<StreamSpotBook>) {
  return record<StreamSpotBook>("StreamSpotBook", field_default("t", &StreamSpotBook::t),
                                field("full", &StreamSpotBook::full), field_default("s", &StreamSpotBook::s),
                                field_default("U", &StreamSpotBook::first_id), field_default("u", &StreamSpotBook::u),
                                field("b", &StreamSpotBook::b), field("a", &StreamSpotBook::a));
}

constexpr auto describe_json(Tag<StreamFuturesLevel>) {
  return record<StreamFuturesLevel>("StreamFuturesLevel", field_default("p", &StreamFuturesLevel::p),
                                    field_default("s", &StreamFuturesLevel::s));
}

constexpr auto describe_json(Tag<StreamFuturesBook>) {
  return record<StreamFuturesBook>(
      "StreamFuturesBook", field_default("t", &StreamFuturesBook::t), field("full", &StreamFuturesBook::full),
      field("s", &StreamFuturesBook::s), field_default("U", &StreamFuturesBook::first_id),
      field_default("u", &StreamFuturesBook::u), field_default("b", &StreamFuturesBook::b),
      field_default("a", &StreamFuturesBook::a));
}

constexpr auto describe_json(Tag<StreamFuturesTrade>) {
  return record<StreamFuturesTrade>("StreamFuturesTrade", field_default("size", &StreamFuturesTrade::size),
                                    field("contract", &StreamFuturesTrade::contract),
                                    field_default("price", &StreamFuturesTrade::price),
                                    field_default("create_time_ms", &StreamFuturesTrade::create_time_ms));
}

constexpr auto describe_json(Tag<StreamFuturesTicker>) {
  return record<StreamFuturesTicker>("StreamFuturesTicker", field("contract", &StreamFuturesTicker::contract),
                                     field_default("t", &StreamFuturesTicker::t),
                                     field_default("last", &StreamFuturesTicker::last),
                                     field_default("volume_24h_base", &StreamFuturesTicker::volume_24h_base));
}

constexpr auto describe_json(Tag<StreamSpotOrder>) {
  return record<StreamSpotOrder>(
      "StreamSpotOrder", field("id", &StreamSpotOrder::id), field_default("text", &StreamSpotOrder::text),
      field("currency_pair", &StreamSpotOrder::currency_pair), field("side", &StreamSpotOrder::side),
      field("type", &StreamSpotOrder::type), field("amount", &StreamSpotOrder::amount),
      field_default("filled_amount", &StreamSpotOrder::filled_amount), field_default("left", &StreamSpotOrder::left),
      field_default("price", &StreamSpotOrder::price),
      field_default("avg_deal_price", &StreamSpotOrder::avg_deal_price),
      field_default("status", &StreamSpotOrder::status), field_default("event", &StreamSpotOrder::event),
      field_default("finish_as", &StreamSpotOrder::finish_as));
}

constexpr auto describe_json(Tag<StreamFuturesOrder>) {
  return record<StreamFuturesOrder>(
      "StreamFuturesOrder", field("id", &StreamFuturesOrder::id), field("size", &StreamFuturesOrder::size),
      field_default("left", &StreamFuturesOrder::left), field_default("price", &StreamFuturesOrder::price),
      field_default("fill_price", &StreamFuturesOrder::fill_price), field_default("text", &StreamFuturesOrder::text),
      field("contract", &StreamFuturesOrder::contract), field_default("status", &StreamFuturesOrder::status),
      field_default("finish_as", &StreamFuturesOrder::finish_as));
}

constexpr auto describe_json(Tag<StreamSpotBalance>) {
  return record<StreamSpotBalance>("StreamSpotBalance", field_default("total", &StreamSpotBalance::total),
                                   field_default("available", &StreamSpotBalance::available),
                                   field("currency", &StreamSpotBalance::currency));
}

constexpr auto describe_json(Tag<StreamFuturesBalance>) {
  return record<StreamFuturesBalance>("StreamFuturesBalance", field_default("balance", &StreamFuturesBalance::balance),
                                      field("currency", &StreamFuturesBalance::currency));
}

}  // namespace rr::gate

// ---- member codecs -------------------------------------------------------------------

template <>
struct rr::json::Codec<rr::gate::OptionalAmount> {
  static Status read(detail::Source& source, rr::gate::OptionalAmount& out);
};
template <>
struct rr::json::Codec<rr::gate::LenientAmount> {
  static Status read(detail::Source& source, rr::gate::LenientAmount& out);
};
template <>
struct rr::json::Codec<rr::gate::Millis> {
  static Status read(detail::Source& source, rr::gate::Millis& out);
};
template <>
struct rr::json::Codec<rr::gate::LenientUInt> {
  static Status read(detail::Source& source, rr::gate::LenientUInt& out);
};
template <>
struct rr::json::Codec<rr::gate::UpdateId> {
  static Status read(detail::Source& source, rr::gate::UpdateId& out);
};
template <>
struct rr::json::Codec<rr::gate::OrderId> {
  static Status read(detail::Source& source, rr::gate::OrderId& out);
};
