#pragma once
// Upbit's REST replies and stream messages as declared records. The venue
// writes numbers both as JSON numbers and as texts, and leaves members out or
// sends null where a value does not apply, so members are read without
// judging their type and judged by the field readers in upbit.hpp.
#include <cstdint>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/result.hpp"

namespace rr::upbit {

// A number the venue may write as a JSON number or as text, kept as given (a
// JSON number as its own digits); absent tells a missing key from null.
using Numeric = json::Loose;

using json::Lenient;

// One element of GET /v1/ticker.
struct RawTicker {
  Numeric trade_price;
  Numeric acc_trade_volume_24h;
  Lenient<int64_t> trade_timestamp;
};

// One element of GET /v1/candles/...: the candle's start in UTC text.
struct RawCandle {
  Lenient<std::string> candle_date_time_utc;
  Numeric opening_price;
  Numeric high_price;
  Numeric low_price;
  Numeric trade_price;
  Numeric candle_acc_trade_volume;
};

// One price step of an order book: a bid level and an ask level.
struct RawUnit {
  Numeric bid_price;
  Numeric bid_size;
  Numeric ask_price;
  Numeric ask_size;
};

// One element of GET /v1/orderbook.
struct RawOrderbook {
  Lenient<std::vector<RawUnit>> orderbook_units;
  Lenient<int64_t> timestamp;
};

// A REST book's units read straight into its sides, a bid and an ask level
// per unit; the first unit that does not read is kept with its place, for
// the book to report when that unit is within the depth asked.
struct RestUnits {
  std::vector<BookLevel> bids, asks;
  std::optional<ExchangeError> failure;
  size_t failure_at = 0;
};
struct RawRestOrderbook {
  std::optional<RestUnits> orderbook_units;
  Lenient<int64_t> timestamp;
};

// An order as the order endpoints return it.
struct RawOrder {
  Lenient<std::string> uuid;
  Lenient<std::string> identifier;
  Lenient<std::string> market;
  Lenient<std::string> side;
  Lenient<std::string> ord_type;
  Lenient<std::string> state;
  Numeric volume;
  Numeric executed_volume;
  Numeric executed_funds;
  Numeric price;
};

// One element of GET /v1/accounts.
struct RawAccount {
  Lenient<std::string> currency;
  Numeric balance;
  Numeric locked;
};

// Stream messages, by their "type".
struct RawTradeMessage {
  Lenient<std::string> code;
  Numeric trade_price;
  Numeric trade_volume;
  Lenient<std::string> ask_bid;
  Lenient<int64_t> trade_timestamp;
};

struct RawTickerMessage : RawTicker {
  Lenient<std::string> code;
};

// A stream book's units: in the common form read straight into its sides,
// otherwise kept as records for the venue code to judge one by one.
struct StreamUnits {
  bool scanned = false;
  std::vector<BookLevel> bids, asks;
  Lenient<std::vector<RawUnit>> units;
};

struct RawOrderbookMessage {
  Lenient<std::string> code;
  StreamUnits orderbook_units;
  Lenient<int64_t> timestamp;
};

using json::field_default;
using json::record;
using json::Tag;

inline auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field_default("trade_price", &RawTicker::trade_price),
                           field_default("acc_trade_volume_24h", &RawTicker::acc_trade_volume_24h),
                           field_default("trade_timestamp", &RawTicker::trade_timestamp));
}

inline auto describe_json(Tag<RawCandle>) {
  return record<RawCandle>(
      "RawCandle", field_default("candle_date_time_utc", &RawCandle::candle_date_time_utc),
      field_default("opening_price", &RawCandle::opening_price), field_default("high_price", &RawCandle::high_price),
      field_default("low_price", &RawCandle::low_price), field_default("trade_price", &RawCandle::trade_price),
      field_default("candle_acc_trade_volume", &RawCandle::candle_acc_trade_volume));
}

inline auto describe_json(Tag<RawUnit>) {
  return record<RawUnit>("RawUnit", field_default("bid_price", &RawUnit::bid_price),
                         field_default("bid_size", &RawUnit::bid_size), field_default("ask_price", &RawUnit::ask_price),
                         field_default("ask_size", &RawUnit::ask_size));
}

inline auto describe_json(Tag<RawOrderbook>) {
  return record<RawOrderbook>("RawOrderbook", field_default("orderbook_units", &RawOrderbook::orderbook_units),
                              field_default("timestamp", &RawOrderbook::timestamp));
}

inline auto describe_json(Tag<RawRestOrderbook>) {
  return record<RawRestOrderbook>("RawOrderbook", field_default("orderbook_units", &RawRestOrderbook::orderbook_units),
                                  field_default("timestamp", &RawRestOrderbook::timestamp));
}

inline auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>(
      "RawOrder", field_default("uuid", &RawOrder::uuid), field_default("identifier", &RawOrder::identifier),
      field_default("market", &RawOrder::market), field_default("side", &RawOrder::side),
      field_default("ord_type", &RawOrder::ord_type), field_default("state", &RawOrder::state),
      field_default("volume", &RawOrder::volume), field_default("executed_volume", &RawOrder::executed_volume),
      field_default("executed_funds", &RawOrder::executed_funds), field_default("price", &RawOrder::price));
}

inline auto describe_json(Tag<RawAccount>) {
  return record<RawAccount>("RawAccount", field_default("currency", &RawAccount::currency),
                            field_default("balance", &RawAccount::balance),
                            field_default("locked", &RawAccount::locked));
}

inline auto describe_json(Tag<RawTradeMessage>) {
  return record<RawTradeMessage>("RawTradeMessage", field_default("code", &RawTradeMessage::code),
                                 field_default("trade_price", &RawTradeMessage::trade_price),
                                 field_default("trade_volume", &RawTradeMessage::trade_volume),
                                 field_default("ask_bid", &RawTradeMessage::ask_bid),
                                 field_default("trade_timestamp", &RawTradeMessage::trade_timestamp));
}

inline auto describe_json(Tag<RawTickerMessage>) {
  return record<RawTickerMessage>("RawTickerMessage", field_default("code", &RawTickerMessage::code),
                                  field_default("trade_price", &RawTickerMessage::trade_price),
                                  field_default("acc_trade_volume_24h", &RawTickerMessage::acc_trade_volume_24h),
                                  field_default("trade_timestamp", &RawTickerMessage::trade_timestamp));
}

inline auto describe_json(Tag<RawOrderbookMessage>) {
  return record<RawOrderbookMessage>("RawOrderbookMessage", field_default("code", &RawOrderbookMessage::code),
                                     field_default("orderbook_units", &RawOrderbookMessage::orderbook_units),
                                     field_default("timestamp", &RawOrderbookMessage::timestamp));
}

}  // namespace rr::upbit

template <>
struct rr::json::Codec<rr::upbit::StreamUnits> {
  static Status read(detail::Source& source, rr::upbit::StreamUnits& out);
};

template <>
struct rr::json::Codec<rr::upbit::RestUnits> {
  static Status read(detail::Source& source, rr::upbit::RestUnits& out);
};
