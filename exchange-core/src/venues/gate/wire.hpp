#pragma once
// Gate v4 wire records: what the REST replies hold, declared for the record
// reader. Every REST record also reads from a JSON array holding its fields in
// declaration order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/levels.hpp"
#include "rr/toolkit.hpp"

namespace rr::gate {

// The body of every non-2xx reply.
struct GateError {
  std::string label;
  std::string message;
};

// A count of futures contracts: a decimal text (what the venue sends once
// asked for decimal sizes, fractional where the contract allows it) or a JSON
// number; anything else fails the record (a size is never made up). Absent
// where allowed: 0.
struct Contracts {
  Decimal value;
};

// A time the venue gives in seconds with a fraction (a JSON number or a
// decimal text), kept as whole milliseconds; absent or null: 0. Anything else
// fails the record.
struct SecondsTime {
  int64_t ms = 0;
};

// ---- spot ------------------------------------------------------------------------

struct RawTicker {
  std::string last;
  std::string highest_bid;
  std::string lowest_ask;
  std::string base_volume;
};

struct RawDepth {
  uint64_t update = 0;  // milliseconds: when the book last changed
  TextLevels bids;
  TextLevels asks;
  // Sent when the request asks `with_id`: the id the stream's updates count on from.
  uint64_t id = 0;
  uint64_t current = 0;  // milliseconds: when the reply was made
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
  std::string finish_as;  // how a closed order ended: "filled", "ioc", "cancelled", ...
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
  Contracts s;
};

struct RawFuturesDepth {
  uint64_t id = 0;
  std::vector<RawFuturesLevel> bids;
  std::vector<RawFuturesLevel> asks;
  SecondsTime current;  // when the reply was made
};

struct RawFuturesOrder {
  std::optional<int64_t> id;
  Contracts size;  // negative for a sell
  Contracts left;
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
  Contracts size;  // negative for a short
  std::string leverage;
  std::string cross_leverage_limit;
  std::string entry_price;
  std::string mark_price;
  std::string unrealised_pnl;
};

// ---- price-triggered orders ---------------------------------------------------------

// An order id: a text, or a JSON integer's digits; anything else fails.
struct OrderId {
  std::string value;
};

// The order a spot price-triggered order places once triggered.
struct RawSpotPricePut {
  std::string type;  // "limit", "market"
  std::string side;
  std::string price;
  std::string amount;
};

struct RawSpotPriceOrder {
  std::optional<OrderId> id;  // an integer on REST, a text on the stream
  RawSpotPricePut put;
  std::string status;  // "open", "cancelled", "finish", "failed", "expired"; "" while untriggered
  std::optional<int64_t> fired_order_id;
};

// The order a futures price-triggered order places once triggered.
struct RawFuturesPriceInitial {
  std::string contract;
  Contracts size;     // negative for a sell
  std::string price;  // "0": a market order
};

struct RawFuturesPriceOrder {
  std::optional<int64_t> id;
  RawFuturesPriceInitial initial;
  std::string status;               // "open", "finished", "inactive", "invalid"; "" while untriggered
  std::string finish_as;            // "cancelled", "succeeded", "failed", "expired"
  std::optional<int64_t> trade_id;  // the order placed once triggered
};

// GET /futures/usdt/contracts/{contract}: whether the contract takes a
// fractional size.
struct RawFuturesContract {
  bool enable_decimal = false;
};

// GET /account/detail: the key's mode says whether the account is unified.
struct RawAccountKey {
  int64_t mode = 0;  // 1 classic, 2 unified (portfolio margin)
};
struct RawAccountDetail {
  std::optional<RawAccountKey> key;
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

// A venue time in milliseconds: a JSON number, or a text holding an integer
// or a decimal (whole milliseconds are kept); absent or null 0. Anything else
// fails the record: a time the venue gives is never replaced by 0.
struct Millis {
  int64_t value = 0;
  bool given = false;  // a time was there (not absent, not null)
};

// A non-negative JSON integer, or a text of digits (no sign); anything else 0.
struct LenientUInt {
  uint64_t value = 0;
};

// An update id: a non-negative JSON integer, anything else 0.
struct UpdateId {
  uint64_t value = 0;
};

// ---- stream rows -------------------------------------------------------------------
// Read from the "result" member of an update; texts the venue code judges in
// its own order are json::Lenient.

using json::Lenient;

struct RawSpotTrade {
  Lenient<std::string> currency_pair;
  Lenient<std::string> price;
  Lenient<std::string> amount;
  Lenient<std::string> side;
  Millis create_time_ms;
};

struct RawSpotTickerUpdate {
  Lenient<std::string> currency_pair;
  Lenient<std::string> last;
  OptionalAmount highest_bid;
  OptionalAmount lowest_ask;
  OptionalAmount base_volume;
};

struct RawSpotBookUpdate {
  Millis t;
  Lenient<bool> full;  // a whole-book snapshot
  Lenient<std::string> s;
  LenientUInt first_id;  // "U"
  LenientUInt u;
  DepthLevels b;
  DepthLevels a;
};

struct RawFuturesLevelUpdate {
  OptionalAmount p;
  OptionalAmount s;  // contracts, signed
};

// One side of a futures book update: in the common form read straight into
// levels, otherwise kept as rows for the venue code to judge one by one.
struct RawFuturesLevels {
  bool scanned = false;
  std::vector<BookLevel> levels;
  Lenient<std::vector<RawFuturesLevelUpdate>> rows;
};

struct RawFuturesBookUpdate {
  Millis t;
  Lenient<bool> full;
  Lenient<std::string> s;
  UpdateId first_id;  // "U"
  UpdateId u;
  RawFuturesLevels b;
  RawFuturesLevels a;
};

struct RawFuturesTrade {
  OptionalAmount size;  // contracts; negative for a sell
  Lenient<std::string> contract;
  OptionalAmount price;
  Millis create_time_ms;
};

struct RawFuturesTickerUpdate {
  Lenient<std::string> contract;
  Millis t;
  OptionalAmount last;
  OptionalAmount volume_24h_base;
};

// A ticker update read whole in one pass: the rows and the time it was sent,
// which a row without its own time takes.
struct RawSpotTickerMessage {
  Millis time_ms;
  RawSpotTickerUpdate result;
};

struct RawFuturesTickerMessage {
  Millis time_ms;
  Lenient<std::vector<RawFuturesTickerUpdate>> result;
};

struct RawSpotOrderUpdate {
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

struct RawFuturesOrderUpdate {
  std::optional<OrderId> id;
  OptionalAmount size;  // contracts; negative for a sell
  OptionalAmount left;
  OptionalAmount price;
  OptionalAmount fill_price;
  std::string text;
  Lenient<std::string> contract;
  std::string status;
  std::string finish_as;
};

// spot.priceorders: one price-triggered order, flat rather than with a "put"
// object. The venue's example carries no status; one that is sent is read.
struct RawSpotPriceOrderUpdate {
  OrderId id;
  std::string market;
  std::string order_type;  // "limit", "market"
  std::string side;
  std::string price;
  std::string amount;
  std::string status;
  std::optional<int64_t> fired_order_id;
  std::string err_msg;
  Millis ftime;  // the end; "-62135596800000" (the year 1) while it has none
};

struct RawSpotBalanceUpdate {
  LenientAmount total;
  LenientAmount available;
  Lenient<std::string> currency;
};

struct RawFuturesBalanceUpdate {
  LenientAmount balance;
  Lenient<std::string> currency;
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
                          field("asks", &RawDepth::asks), field_default("id", &RawDepth::id),
                          field_default("current", &RawDepth::current));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>(
      "RawOrder", field_default("id", &RawOrder::id), field_default("text", &RawOrder::text),
      field("side", &RawOrder::side), field("type", &RawOrder::type), field("status", &RawOrder::status),
      field("amount", &RawOrder::amount), field_default("filled_amount", &RawOrder::filled_amount),
      field_default("left", &RawOrder::left), field_default("price", &RawOrder::price),
      field_default("avg_deal_price", &RawOrder::avg_deal_price), field_default("finish_as", &RawOrder::finish_as));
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
                                 field("bids", &RawFuturesDepth::bids), field("asks", &RawFuturesDepth::asks),
                                 field_default("current", &RawFuturesDepth::current));
}

constexpr auto describe_json(Tag<RawFuturesContract>) {
  return record<RawFuturesContract>("RawFuturesContract",
                                    field_default("enable_decimal", &RawFuturesContract::enable_decimal));
}

constexpr auto describe_json(Tag<RawFuturesOrder>) {
  return record<RawFuturesOrder>(
      "RawFuturesOrder", field("id", &RawFuturesOrder::id), field("size", &RawFuturesOrder::size),
      field_default("left", &RawFuturesOrder::left), field_default("price", &RawFuturesOrder::price),
      field_default("fill_price", &RawFuturesOrder::fill_price), field("status", &RawFuturesOrder::status),
      field_default("finish_as", &RawFuturesOrder::finish_as), field_default("text", &RawFuturesOrder::text));
}

constexpr auto describe_json(Tag<RawSpotPricePut>) {
  return record<RawSpotPricePut>("RawSpotPricePut", field_default("type", &RawSpotPricePut::type),
                                 field("side", &RawSpotPricePut::side), field_default("price", &RawSpotPricePut::price),
                                 field("amount", &RawSpotPricePut::amount));
}

constexpr auto describe_json(Tag<RawSpotPriceOrder>) {
  return record<RawSpotPriceOrder>("RawSpotPriceOrder", field("id", &RawSpotPriceOrder::id),
                                   field("put", &RawSpotPriceOrder::put),
                                   field_default("status", &RawSpotPriceOrder::status),
                                   field_default("fired_order_id", &RawSpotPriceOrder::fired_order_id));
}

constexpr auto describe_json(Tag<RawFuturesPriceInitial>) {
  return record<RawFuturesPriceInitial>(
      "RawFuturesPriceInitial", field_default("contract", &RawFuturesPriceInitial::contract),
      field("size", &RawFuturesPriceInitial::size), field_default("price", &RawFuturesPriceInitial::price));
}

constexpr auto describe_json(Tag<RawFuturesPriceOrder>) {
  return record<RawFuturesPriceOrder>("RawFuturesPriceOrder", field("id", &RawFuturesPriceOrder::id),
                                      field("initial", &RawFuturesPriceOrder::initial),
                                      field_default("status", &RawFuturesPriceOrder::status),
                                      field_default("finish_as", &RawFuturesPriceOrder::finish_as),
                                      field_default("trade_id", &RawFuturesPriceOrder::trade_id));
}

constexpr auto describe_json(Tag<RawFuturesAccount>) {
  return record<RawFuturesAccount>(
      "RawFuturesAccount", field_or("currency", &RawFuturesAccount::currency, std::string_view("USDT")),
      field_default("total", &RawFuturesAccount::total), field_default("available", &RawFuturesAccount::available));
}

constexpr auto describe_json(Tag<RawAccountKey>) {
  return record<RawAccountKey>("RawAccountKey", field_default("mode", &RawAccountKey::mode));
}

constexpr auto describe_json(Tag<RawAccountDetail>) {
  return record<RawAccountDetail>("RawAccountDetail", field_default("key", &RawAccountDetail::key));
}

constexpr auto describe_json(Tag<RawFuturesPosition>) {
  return record<RawFuturesPosition>("RawFuturesPosition", field("contract", &RawFuturesPosition::contract),
                                    field("size", &RawFuturesPosition::size),
                                    field_default("leverage", &RawFuturesPosition::leverage),
                                    field_default("cross_leverage_limit", &RawFuturesPosition::cross_leverage_limit),
                                    field_default("entry_price", &RawFuturesPosition::entry_price),
                                    field_default("mark_price", &RawFuturesPosition::mark_price),
                                    field_default("unrealised_pnl", &RawFuturesPosition::unrealised_pnl));
}

constexpr auto describe_json(Tag<RawSpotTrade>) {
  return record<RawSpotTrade>(
      "RawSpotTrade", field_default("currency_pair", &RawSpotTrade::currency_pair),
      field_default("price", &RawSpotTrade::price), field_default("amount", &RawSpotTrade::amount),
      field_default("side", &RawSpotTrade::side), field_default("create_time_ms", &RawSpotTrade::create_time_ms));
}

constexpr auto describe_json(Tag<RawSpotTickerUpdate>) {
  return record<RawSpotTickerUpdate>("RawSpotTickerUpdate",
                                     field_default("currency_pair", &RawSpotTickerUpdate::currency_pair),
                                     field_default("last", &RawSpotTickerUpdate::last),
                                     field_default("highest_bid", &RawSpotTickerUpdate::highest_bid),
                                     field_default("lowest_ask", &RawSpotTickerUpdate::lowest_ask),
                                     field_default("base_volume", &RawSpotTickerUpdate::base_volume));
}

constexpr auto describe_json(Tag<RawSpotBookUpdate>) {
  return record<RawSpotBookUpdate>(
      "RawSpotBookUpdate", field_default("t", &RawSpotBookUpdate::t), field_default("full", &RawSpotBookUpdate::full),
      field_default("s", &RawSpotBookUpdate::s), field_default("U", &RawSpotBookUpdate::first_id),
      field_default("u", &RawSpotBookUpdate::u), field_default("b", &RawSpotBookUpdate::b),
      field_default("a", &RawSpotBookUpdate::a));
}

constexpr auto describe_json(Tag<RawFuturesLevelUpdate>) {
  return record<RawFuturesLevelUpdate>("RawFuturesLevelUpdate", field_default("p", &RawFuturesLevelUpdate::p),
                                       field_default("s", &RawFuturesLevelUpdate::s));
}

constexpr auto describe_json(Tag<RawFuturesBookUpdate>) {
  return record<RawFuturesBookUpdate>(
      "RawFuturesBookUpdate", field_default("t", &RawFuturesBookUpdate::t),
      field_default("full", &RawFuturesBookUpdate::full), field_default("s", &RawFuturesBookUpdate::s),
      field_default("U", &RawFuturesBookUpdate::first_id), field_default("u", &RawFuturesBookUpdate::u),
      field_default("b", &RawFuturesBookUpdate::b), field_default("a", &RawFuturesBookUpdate::a));
}

constexpr auto describe_json(Tag<RawFuturesTrade>) {
  return record<RawFuturesTrade>("RawFuturesTrade", field_default("size", &RawFuturesTrade::size),
                                 field_default("contract", &RawFuturesTrade::contract),
                                 field_default("price", &RawFuturesTrade::price),
                                 field_default("create_time_ms", &RawFuturesTrade::create_time_ms));
}

constexpr auto describe_json(Tag<RawFuturesTickerUpdate>) {
  return record<RawFuturesTickerUpdate>(
      "RawFuturesTickerUpdate", field_default("contract", &RawFuturesTickerUpdate::contract),
      field_default("t", &RawFuturesTickerUpdate::t), field_default("last", &RawFuturesTickerUpdate::last),
      field_default("volume_24h_base", &RawFuturesTickerUpdate::volume_24h_base));
}

constexpr auto describe_json(Tag<RawSpotTickerMessage>) {
  return record<RawSpotTickerMessage>("RawSpotTickerMessage", field_default("time_ms", &RawSpotTickerMessage::time_ms),
                                      field_default("result", &RawSpotTickerMessage::result));
}

constexpr auto describe_json(Tag<RawFuturesTickerMessage>) {
  return record<RawFuturesTickerMessage>("RawFuturesTickerMessage",
                                         field_default("time_ms", &RawFuturesTickerMessage::time_ms),
                                         field_default("result", &RawFuturesTickerMessage::result));
}

constexpr auto describe_json(Tag<RawSpotOrderUpdate>) {
  return record<RawSpotOrderUpdate>(
      "RawSpotOrderUpdate", field("id", &RawSpotOrderUpdate::id), field_default("text", &RawSpotOrderUpdate::text),
      field("currency_pair", &RawSpotOrderUpdate::currency_pair), field("side", &RawSpotOrderUpdate::side),
      field("type", &RawSpotOrderUpdate::type), field("amount", &RawSpotOrderUpdate::amount),
      field_default("filled_amount", &RawSpotOrderUpdate::filled_amount),
      field_default("left", &RawSpotOrderUpdate::left), field_default("price", &RawSpotOrderUpdate::price),
      field_default("avg_deal_price", &RawSpotOrderUpdate::avg_deal_price),
      field_default("status", &RawSpotOrderUpdate::status), field_default("event", &RawSpotOrderUpdate::event),
      field_default("finish_as", &RawSpotOrderUpdate::finish_as));
}

constexpr auto describe_json(Tag<RawFuturesOrderUpdate>) {
  return record<RawFuturesOrderUpdate>(
      "RawFuturesOrderUpdate", field("id", &RawFuturesOrderUpdate::id),
      field_default("size", &RawFuturesOrderUpdate::size), field_default("left", &RawFuturesOrderUpdate::left),
      field_default("price", &RawFuturesOrderUpdate::price),
      field_default("fill_price", &RawFuturesOrderUpdate::fill_price),
      field_default("text", &RawFuturesOrderUpdate::text), field_default("contract", &RawFuturesOrderUpdate::contract),
      field_default("status", &RawFuturesOrderUpdate::status),
      field_default("finish_as", &RawFuturesOrderUpdate::finish_as));
}

constexpr auto describe_json(Tag<RawSpotPriceOrderUpdate>) {
  return record<RawSpotPriceOrderUpdate>(
      "RawSpotPriceOrderUpdate", field("id", &RawSpotPriceOrderUpdate::id),
      field("market", &RawSpotPriceOrderUpdate::market),
      field_default("order_type", &RawSpotPriceOrderUpdate::order_type), field("side", &RawSpotPriceOrderUpdate::side),
      field_default("price", &RawSpotPriceOrderUpdate::price), field("amount", &RawSpotPriceOrderUpdate::amount),
      field_default("status", &RawSpotPriceOrderUpdate::status),
      field_default("fired_order_id", &RawSpotPriceOrderUpdate::fired_order_id),
      field_default("err_msg", &RawSpotPriceOrderUpdate::err_msg),
      field_default("ftime", &RawSpotPriceOrderUpdate::ftime));
}

constexpr auto describe_json(Tag<RawSpotBalanceUpdate>) {
  return record<RawSpotBalanceUpdate>("RawSpotBalanceUpdate", field_default("total", &RawSpotBalanceUpdate::total),
                                      field_default("available", &RawSpotBalanceUpdate::available),
                                      field_default("currency", &RawSpotBalanceUpdate::currency));
}

constexpr auto describe_json(Tag<RawFuturesBalanceUpdate>) {
  return record<RawFuturesBalanceUpdate>("RawFuturesBalanceUpdate",
                                         field_default("balance", &RawFuturesBalanceUpdate::balance),
                                         field_default("currency", &RawFuturesBalanceUpdate::currency));
}

}  // namespace rr::gate

// ---- member codecs -------------------------------------------------------------------

template <>
struct rr::json::Codec<rr::gate::Contracts> {
  static Status read(detail::Source& source, rr::gate::Contracts& out);
};
template <>
struct rr::json::Codec<rr::gate::SecondsTime> {
  static Status read(detail::Source& source, rr::gate::SecondsTime& out);
};
template <>
struct rr::json::Codec<rr::gate::OptionalAmount> {
  static Status read(detail::Source& source, rr::gate::OptionalAmount& out);
};
template <>
struct rr::json::Codec<rr::gate::RawFuturesLevels> {
  static Status read(detail::Source& source, rr::gate::RawFuturesLevels& out);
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
