#pragma once
// Upbit's REST replies and stream messages as declared records. The venue
// writes numbers both as JSON numbers and as texts, and leaves members out or
// sends null where a value does not apply, so every member is kept as the
// value it holds and judged by the field readers in upbit.hpp.
#include <string_view>

#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/result.hpp"

namespace rr::upbit {

// One member as whatever JSON value it holds; `given` tells a missing key
// from one that holds null.
struct Member {
  bool given = false;
  json::Value value;
};

// One element of GET /v1/ticker.
struct RawTicker {
  Member trade_price;
  Member acc_trade_volume_24h;
  Member trade_timestamp;
};

// One element of GET /v1/candles/...: the candle's start in UTC text.
struct RawCandle {
  Member candle_date_time_utc;
  Member opening_price;
  Member high_price;
  Member low_price;
  Member trade_price;
  Member candle_acc_trade_volume;
};

// One price step of an order book: a bid level and an ask level.
struct RawUnit {
  Member bid_price;
  Member bid_size;
  Member ask_price;
  Member ask_size;
};

// One element of GET /v1/orderbook.
struct RawOrderbook {
  Member orderbook_units;
  Member timestamp;
};

// An order as the order endpoints return it.
struct RawOrder {
  Member uuid;
  Member identifier;
  Member market;
  Member side;
  Member ord_type;
  Member state;
  Member volume;
  Member executed_volume;
  Member executed_funds;
  Member price;
};

// One element of GET /v1/accounts.
struct RawAccount {
  Member currency;
  Member balance;
  Member locked;
};

// Every member a trade, ticker or order-book message of the public stream
// can carry that the adapter reads; "type" picks which apply.
struct RawStreamMessage {
  Member type;
  Member code;
  Member trade_price;
  Member trade_volume;
  Member ask_bid;
  Member trade_timestamp;
  Member acc_trade_volume_24h;
  Member orderbook_units;
  Member timestamp;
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
  return record<RawCandle>("RawCandle", field_default("candle_date_time_utc", &RawCandle::candle_date_time_utc),
                           field_default("opening_price", &RawCandle::opening_price),
                           field_default("high_price", &RawCandle::high_price),
                           field_default("low_price", &RawCandle::low_price),
                           field_default("trade_price", &RawCandle::trade_price),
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

inline auto describe_json(Tag<RawStreamMessage>) {
  return record<RawStreamMessage>(
      "RawStreamMessage", field_default("type", &RawStreamMessage::type),
      field_default("code", &RawStreamMessage::code), field_default("trade_price", &RawStreamMessage::trade_price),
      field_default("trade_volume", &RawStreamMessage::trade_volume),
      field_default("ask_bid", &RawStreamMessage::ask_bid),
      field_default("trade_timestamp", &RawStreamMessage::trade_timestamp),
      field_default("acc_trade_volume_24h", &RawStreamMessage::acc_trade_volume_24h),
      field_default("orderbook_units", &RawStreamMessage::orderbook_units),
      field_default("timestamp", &RawStreamMessage::timestamp));
}

}  // namespace rr::upbit

// A member holds any value; reading it only marks it given.
template <>
struct rr::json::Codec<rr::upbit::Member> {
  static Status read(detail::Source& source, rr::upbit::Member& out) {
    out.given = true;
    return source.read_value(out.value);
  }
};
