/*
 * Holds the shapes that the venue's JSON is read into, together with the tables that tie JSON keys
 * to struct members. Data flows from text through a describe_json overload into a record, and from
 * there to the venue code, which turns texts into decimals, sides and times. Books are the
 * exception: they have a direct form that goes straight to levels and a record form for replies
 * that do not fit it. RawBookUpdates is the one record without a describe_json overload; it is
 * read by the Codec specialization at the end. A key added to a struct also needs an entry in its
 * description, or it is never filled.
 */
#pragma once
// Coinbase's REST and stream records, named after their JSON. Members are
// json::Lenient: the venue code judges each one in its own order, and a reply
// of the wrong shape reads as a record without members.
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/toolkit.hpp"

namespace rr::coinbase {

using json::Lenient;

// Both the list and each element are wrapped, so a list of the wrong shape and a single bad
// element are separate cases for the venue code, and one odd element can be judged apart from its
// neighbours.
template <class T>
using LenientList = Lenient<std::vector<Lenient<T>>>;

// ---- REST --------------------------------------------------------------------------

// The body of a reply with a non-2xx status.
struct RawError {
  // Both texts may be missing, since an error reply can come from something other than the API
  // itself and need not be a JSON object.
  Lenient<std::string> error, message;
};

// products/{id}/ticker: the latest trades and the best prices.
struct RawMarketTrade {
  Lenient<std::string> price;
};

// The two best prices sit beside the trades rather than inside them, so an empty trade list still
// leaves a bid and an ask to read.
struct RawTickerReply {
  LenientList<RawMarketTrade> trades;
  Lenient<std::string> best_bid, best_ask;
};

// products/{id}/candles: texts throughout, the start in epoch seconds.
struct RawCandle {
  Lenient<std::string> start, open, high, low, close, volume;
};

struct RawCandles {
  LenientList<RawCandle> candles;
};

// product_book: levels as objects.
struct RawBookLevel {
  Lenient<std::string> price, size;
};

// The record form of a book: a side that is missing or is not a list still gives a record here,
// whereas RawBookSides expects both sides.
struct RawPricebook {
  LenientList<RawBookLevel> bids, asks;
};

struct RawProductBook {
  Lenient<RawPricebook> pricebook;
};

// One level, as the book's reader judges it.
Result<BookLevel> level_of(const Lenient<RawBookLevel>& level);
using BookSide = LevelList<Lenient<RawBookLevel>, &level_of>;

// A product book in its common form (both sides lists), read straight into
// levels; any other form is read as RawProductBook.
struct RawBookSides {
  // Levels are converted by level_of while the text is being read, so no intermediate RawBookLevel
  // list is built for a whole side.
  BookSide bids, asks;
};
// A std::optional instead of Lenient: an empty one means that no pricebook was read in the direct
// form.
struct RawListedBook {
  std::optional<RawBookSides> pricebook;
};

// orders: either a success with the new order's id, or the refusal.
struct RawSuccessResponse {
  Lenient<std::string> order_id;
};

struct RawErrorResponse {
  Lenient<std::string> error, message;
};

// The id can stand at the top level or inside success_response, and both places are kept so that
// the venue code can choose. A refusal can arrive in a reply that was itself read normally, which
// is why error_response is separate from RawError.
struct RawCreateReply {
  Lenient<bool> success;
  Lenient<RawSuccessResponse> success_response;
  Lenient<RawErrorResponse> error_response;
  Lenient<std::string> order_id;
};

// orders/batch_cancel: one result per id sent.
struct RawCancelResult {
  // Success is told per order, so one batch can hold both cancelled and refused ids; order_id ties
  // a result to its request.
  Lenient<bool> success;
  Lenient<std::string> failure_reason, order_id;
};

struct RawCancelReply {
  LenientList<RawCancelResult> results;
};

// An order as orders/historical gives it. The configuration holds one member
// named after the order's kind ("limit_limit_gtc", ...).
struct RawOrder {
  Lenient<std::string> order_id, client_order_id, product_id, side, status;
  json::Loose filled_size, average_filled_price;  // a text, or a number as written
  // Kept as a generic value because the name of its single member varies with the order's kind, so
  // no fixed key could be described for it.
  json::Value order_configuration;
};

struct RawOrderReply {
  Lenient<RawOrder> order;
};

// Lists come a page at a time; `cursor` asks for the next one.
struct RawOrderPage {
  // Orders, has_next and cursor are each lenient, so a loop over pages has to cope with has_next
  // being true while the cursor is missing or empty.
  LenientList<RawOrder> orders;
  Lenient<bool> has_next;
  Lenient<std::string> cursor;
};

// Amounts are wrapped in an object of their own; the number is the text under "value", so reading
// a balance takes two lenient steps.
struct RawAmount {
  Lenient<std::string> value;
};

struct RawAccount {
  Lenient<std::string> uuid, currency;
  // What is free and what is on hold are separate amounts; an account's total is their sum, for
  // example 7 available and 3 on hold make 10.
  Lenient<RawAmount> available_balance, hold;
};

struct RawAccountPage {
  LenientList<RawAccount> accounts;
  Lenient<bool> has_next;
  Lenient<std::string> cursor;
};

// ---- stream ------------------------------------------------------------------------

// "market_trades": `side` is the maker's; `trade_id` counts per product.
struct RawStreamTrade {
  // Because the side is the maker's, the taker's side is the opposite one: a maker who bought
  // means that the taker sold.
  Lenient<std::string> product_id, price, size, side, trade_id;
  toolkit::TextTime time;
};

struct RawTradeEvent {
  LenientList<RawStreamTrade> trades;
};

// A message holds a list of events and each event a list of trades, so reading takes two nested
// loops. No message timestamp is kept here; each trade has its own time.
struct RawTradesMessage {
  LenientList<RawTradeEvent> events;
};

// "l2_data": a "snapshot" event holds the whole book, an "update" the changed levels.
struct RawBookUpdate {
  // A changed level states the new quantity at that price, not a difference: a level going from 5
  // to 3 arrives as 3, and 0 removes it.
  Lenient<std::string> side, price_level, new_quantity;
};

// A book event's updates: in the common form read straight into bids and
// asks, otherwise kept as records for the venue code to judge one by one.
struct RawBookUpdates {
  // Tells which form the updates are in, and has to be checked before the other members are used:
  // true means that bids and asks hold the levels, false that list holds the records. An empty
  // bids or asks alone does not show which form was read.
  bool scanned = false;
  std::vector<BookLevel> bids, asks;
  LenientList<RawBookUpdate> list;
};

// The type decides how the updates are applied: a snapshot replaces the whole book, while an
// update changes single levels of the one already held.
struct RawBookEvent {
  Lenient<std::string> type, product_id;
  RawBookUpdates updates;
};

// Every message carries the venue's time of sending, as an RFC 3339 text.
struct RawBookMessage {
  Lenient<std::string> timestamp;
  LenientList<RawBookEvent> events;
};

// Figures stay texts until the venue code converts them, so no digits are lost through a binary
// floating-point number.
struct RawStreamTicker {
  Lenient<std::string> product_id, price, best_bid, best_ask, volume_24_h;
};

struct RawTickerEvent {
  LenientList<RawStreamTicker> tickers;
};

struct RawTickerMessage {
  Lenient<std::string> timestamp;
  LenientList<RawTickerEvent> events;
};

// ---- descriptions ------------------------------------------------------------------

using json::field_default;
using json::record;
using json::Tag;

// Overloads like this one are found by argument-dependent lookup through the record type inside
// Tag, so they belong in the same namespace as the record. The strings are the keys on the wire: a
// misspelt one still compiles, but its member is never filled.
constexpr auto describe_json(Tag<RawError>) {
  return record<RawError>("RawError", field_default("error", &RawError::error),
                          field_default("message", &RawError::message));
}

constexpr auto describe_json(Tag<RawMarketTrade>) {
  return record<RawMarketTrade>("RawMarketTrade", field_default("price", &RawMarketTrade::price));
}

constexpr auto describe_json(Tag<RawTickerReply>) {
  return record<RawTickerReply>("RawTickerReply", field_default("trades", &RawTickerReply::trades),
                                field_default("best_bid", &RawTickerReply::best_bid),
                                field_default("best_ask", &RawTickerReply::best_ask));
}

// Candle values are bound by name, so the order of the entries here carries no meaning, unlike a
// venue that sends candles as positional rows.
constexpr auto describe_json(Tag<RawCandle>) {
  return record<RawCandle>("RawCandle", field_default("start", &RawCandle::start),
                           field_default("open", &RawCandle::open), field_default("high", &RawCandle::high),
                           field_default("low", &RawCandle::low), field_default("close", &RawCandle::close),
                           field_default("volume", &RawCandle::volume));
}

constexpr auto describe_json(Tag<RawCandles>) {
  return record<RawCandles>("RawCandles", field_default("candles", &RawCandles::candles));
}

constexpr auto describe_json(Tag<RawBookLevel>) {
  return record<RawBookLevel>("RawBookLevel", field_default("price", &RawBookLevel::price),
                              field_default("size", &RawBookLevel::size));
}

constexpr auto describe_json(Tag<RawPricebook>) {
  return record<RawPricebook>("RawPricebook", field_default("bids", &RawPricebook::bids),
                              field_default("asks", &RawPricebook::asks));
}

constexpr auto describe_json(Tag<RawProductBook>) {
  return record<RawProductBook>("RawProductBook", field_default("pricebook", &RawProductBook::pricebook));
}

// Plain field instead of field_default, unlike the other descriptions: the direct form needs both
// sides there, and a book without one belongs to the RawProductBook reading.
constexpr auto describe_json(Tag<RawBookSides>) {
  return record<RawBookSides>("RawBookSides", field("bids", &RawBookSides::bids), field("asks", &RawBookSides::asks));
}

constexpr auto describe_json(Tag<RawListedBook>) {
  return record<RawListedBook>("RawListedBook", field_default("pricebook", &RawListedBook::pricebook));
}

constexpr auto describe_json(Tag<RawSuccessResponse>) {
  return record<RawSuccessResponse>("RawSuccessResponse", field_default("order_id", &RawSuccessResponse::order_id));
}

constexpr auto describe_json(Tag<RawErrorResponse>) {
  return record<RawErrorResponse>("RawErrorResponse", field_default("error", &RawErrorResponse::error),
                                  field_default("message", &RawErrorResponse::message));
}

constexpr auto describe_json(Tag<RawCreateReply>) {
  return record<RawCreateReply>("RawCreateReply", field_default("success", &RawCreateReply::success),
                                field_default("success_response", &RawCreateReply::success_response),
                                field_default("error_response", &RawCreateReply::error_response),
                                field_default("order_id", &RawCreateReply::order_id));
}

constexpr auto describe_json(Tag<RawCancelResult>) {
  return record<RawCancelResult>("RawCancelResult", field_default("success", &RawCancelResult::success),
                                 field_default("failure_reason", &RawCancelResult::failure_reason),
                                 field_default("order_id", &RawCancelResult::order_id));
}

constexpr auto describe_json(Tag<RawCancelReply>) {
  return record<RawCancelReply>("RawCancelReply", field_default("results", &RawCancelReply::results));
}

// Plain inline, where the others are constexpr and thereby implicitly inline; either way the
// definition can be included in many translation units.
inline auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>("RawOrder", field_default("order_id", &RawOrder::order_id),
                          field_default("client_order_id", &RawOrder::client_order_id),
                          field_default("product_id", &RawOrder::product_id), field_default("side", &RawOrder::side),
                          field_default("status", &RawOrder::status),
                          field_default("filled_size", &RawOrder::filled_size),
                          field_default("average_filled_price", &RawOrder::average_filled_price),
                          field_default("order_configuration", &RawOrder::order_configuration));
}

constexpr auto describe_json(Tag<RawOrderReply>) {
  return record<RawOrderReply>("RawOrderReply", field_default("order", &RawOrderReply::order));
}

constexpr auto describe_json(Tag<RawOrderPage>) {
  return record<RawOrderPage>("RawOrderPage", field_default("orders", &RawOrderPage::orders),
                              field_default("has_next", &RawOrderPage::has_next),
                              field_default("cursor", &RawOrderPage::cursor));
}

constexpr auto describe_json(Tag<RawAmount>) {
  return record<RawAmount>("RawAmount", field_default("value", &RawAmount::value));
}

constexpr auto describe_json(Tag<RawAccount>) {
  return record<RawAccount>(
      "RawAccount", field_default("uuid", &RawAccount::uuid), field_default("currency", &RawAccount::currency),
      field_default("available_balance", &RawAccount::available_balance), field_default("hold", &RawAccount::hold));
}

constexpr auto describe_json(Tag<RawAccountPage>) {
  return record<RawAccountPage>("RawAccountPage", field_default("accounts", &RawAccountPage::accounts),
                                field_default("has_next", &RawAccountPage::has_next),
                                field_default("cursor", &RawAccountPage::cursor));
}

constexpr auto describe_json(Tag<RawStreamTrade>) {
  return record<RawStreamTrade>(
      "RawStreamTrade", field_default("product_id", &RawStreamTrade::product_id),
      field_default("price", &RawStreamTrade::price), field_default("size", &RawStreamTrade::size),
      field_default("side", &RawStreamTrade::side), field_default("trade_id", &RawStreamTrade::trade_id),
      field_default("time", &RawStreamTrade::time));
}

constexpr auto describe_json(Tag<RawTradeEvent>) {
  return record<RawTradeEvent>("RawTradeEvent", field_default("trades", &RawTradeEvent::trades));
}

constexpr auto describe_json(Tag<RawTradesMessage>) {
  return record<RawTradesMessage>("RawTradesMessage", field_default("events", &RawTradesMessage::events));
}

constexpr auto describe_json(Tag<RawBookUpdate>) {
  return record<RawBookUpdate>("RawBookUpdate", field_default("side", &RawBookUpdate::side),
                               field_default("price_level", &RawBookUpdate::price_level),
                               field_default("new_quantity", &RawBookUpdate::new_quantity));
}

// The entry for "updates" goes through the Codec for RawBookUpdates, not through a description,
// because the target is filled in one of two forms.
constexpr auto describe_json(Tag<RawBookEvent>) {
  return record<RawBookEvent>("RawBookEvent", field_default("type", &RawBookEvent::type),
                              field_default("product_id", &RawBookEvent::product_id),
                              field_default("updates", &RawBookEvent::updates));
}

constexpr auto describe_json(Tag<RawBookMessage>) {
  return record<RawBookMessage>("RawBookMessage", field_default("timestamp", &RawBookMessage::timestamp),
                                field_default("events", &RawBookMessage::events));
}

// The last key is spelt with an underscore between the 24 and the h, and has to match the wire
// exactly.
constexpr auto describe_json(Tag<RawStreamTicker>) {
  return record<RawStreamTicker>("RawStreamTicker", field_default("product_id", &RawStreamTicker::product_id),
                                 field_default("price", &RawStreamTicker::price),
                                 field_default("best_bid", &RawStreamTicker::best_bid),
                                 field_default("best_ask", &RawStreamTicker::best_ask),
                                 field_default("volume_24_h", &RawStreamTicker::volume_24_h));
}

constexpr auto describe_json(Tag<RawTickerEvent>) {
  return record<RawTickerEvent>("RawTickerEvent", field_default("tickers", &RawTickerEvent::tickers));
}

constexpr auto describe_json(Tag<RawTickerMessage>) {
  return record<RawTickerMessage>("RawTickerMessage", field_default("timestamp", &RawTickerMessage::timestamp),
                                  field_default("events", &RawTickerMessage::events));
}

}  // namespace rr::coinbase

// An explicit specialization has to be declared in a namespace that encloses the template, hence
// its place after rr::coinbase is closed. It must also be visible before anything instantiates
// Codec for this type, so code that reads book messages needs this header.
template <>
struct rr::json::Codec<rr::coinbase::RawBookUpdates> {
  static Status read(detail::Source& source, rr::coinbase::RawBookUpdates& out);
};
