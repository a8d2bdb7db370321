#pragma once
// Gate v4 wire records: what the REST replies hold, declared for the record
// reader. Every record also reads from a JSON array holding its fields in
// declaration order.
#include <cstdint>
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

}  // namespace rr::gate
