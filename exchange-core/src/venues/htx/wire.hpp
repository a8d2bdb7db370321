#pragma once
// HTX stream messages as records read straight from the message text. HTX
// sends numbers as JSON numbers or texts and reuses keys with different
// shapes per channel, so most members are kept as any JSON value together
// with whether they were there at all.
#include <optional>
#include <string_view>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"

namespace rr::htx {

// Any JSON value, and whether the key was present.
struct Member {
  bool present = false;
  json::Value value;

  // The value, or nullptr when the key was absent.
  const json::Value* get() const { return present ? &value : nullptr; }
  const std::string* text() const { return present ? value.as_string() : nullptr; }
};

}  // namespace rr::htx

template <>
struct rr::json::Codec<rr::htx::Member> {
  static Status read(detail::Source& source, rr::htx::Member& out) {
    out.present = true;
    return source.read_value(out.value);
  }
};

namespace rr::htx {

// One element of a trade tick's "data".
struct RawTrade {
  Member price;
  Member amount;
  Member direction;
  Member ts;
};

// The payload of a market message: its "tick", or the message itself.
struct MarketTick {
  Member version;
  Member ts;
  Member bids;
  Member asks;
  Member close;
  Member last_price;
  Member bid;
  Member ask;
  Member amount;
  std::optional<std::vector<RawTrade>> data;
};

// Every key the readers look at on the top level of a message of any HTX
// stream; the private streams' payloads stay whole values.
struct StreamMessage {
  Member ping;
  Member op;
  Member action;
  Member ch;
  Member topic;
  Member ts;
  Member code;
  Member message;
  Member err_code;
  Member err_msg;
  Member data;
  std::optional<MarketTick> tick;
};

using json::field;
using json::field_default;
using json::record;
using json::Tag;

inline constexpr auto describe_json(Tag<RawTrade>) {
  return record<RawTrade>("RawTrade", field_default("price", &RawTrade::price),
                          field_default("amount", &RawTrade::amount), field_default("direction", &RawTrade::direction),
                          field_default("ts", &RawTrade::ts));
}

inline constexpr auto describe_json(Tag<MarketTick>) {
  return record<MarketTick>("MarketTick", field_default("version", &MarketTick::version),
                            field_default("ts", &MarketTick::ts), field_default("bids", &MarketTick::bids),
                            field_default("asks", &MarketTick::asks), field_default("close", &MarketTick::close),
                            field_default("lastPrice", &MarketTick::last_price), field_default("bid", &MarketTick::bid),
                            field_default("ask", &MarketTick::ask), field_default("amount", &MarketTick::amount),
                            field("data", &MarketTick::data));
}

inline constexpr auto describe_json(Tag<StreamMessage>) {
  return record<StreamMessage>(
      "StreamMessage", field_default("ping", &StreamMessage::ping), field_default("op", &StreamMessage::op),
      field_default("action", &StreamMessage::action), field_default("ch", &StreamMessage::ch),
      field_default("topic", &StreamMessage::topic), field_default("ts", &StreamMessage::ts),
      field_default("code", &StreamMessage::code), field_default("message", &StreamMessage::message),
      field_default("err-code", &StreamMessage::err_code), field_default("err-msg", &StreamMessage::err_msg),
      field_default("data", &StreamMessage::data), field("tick", &StreamMessage::tick));
}

}  // namespace rr::htx
