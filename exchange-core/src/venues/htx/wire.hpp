#pragma once
// HTX stream messages as records read straight from the message text. HTX
// sends numbers as JSON numbers or texts and reuses keys with different
// shapes per channel, so most members are read loosely (a number keeps its
// own digits) and judged by the stream code.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "rr/json_record.hpp"
#include "rr/levels.hpp"

namespace rr::htx {

// [price, quantity, ...] with numbers or texts.
Result<BookLevel> depth_level(const json::Value& level);
// A side of a REST book, each level read and made a level on the way.
using BookSide = LevelList<json::Value, &depth_level>;

// A REST depth reply as the venue accepts it: status "ok" and a tick.
struct RawBookTick {
  std::optional<BookSide> bids;
  std::optional<BookSide> asks;
  json::Value version;
  json::Value ts;
};
struct RawBookReply {
  json::Lenient<std::string> status;
  std::optional<RawBookTick> tick;
};

using json::Lenient;
using json::Loose;

// One element of a trade tick's "data".
struct RawTrade {
  Loose price;
  Loose amount;
  Lenient<std::string> direction;
  Lenient<int64_t> ts;
};

// The payload of a market message: its "tick", or the message itself.
struct MarketTick {
  Lenient<uint64_t> version;
  Lenient<int64_t> ts;
  NumericDepthLevels bids;
  NumericDepthLevels asks;
  Loose close;
  Loose last_price;
  Loose bid;  // a number on spot tickers, [price, size] on swap details
  Loose ask;
  Loose amount;
  Loose vol;
  std::optional<std::vector<RawTrade>> data;
};

// An object "data": a spot order push, a spot account update, or the time of
// a ping, whichever the channel says.
struct RawPushObject {
  Lenient<std::string> symbol;
  Lenient<std::string> type;
  Lenient<std::string> order_status;
  Loose order_id;
  Lenient<std::string> client_order_id;
  Loose order_size;
  Loose exec_amt;
  Loose order_price;
  Loose trade_price;
  Loose trade_volume;
  Lenient<std::string> currency;
  Loose available;
  Loose balance;
  Loose ts;
};

// One row of an "accounts_cross" notification.
struct RawSwapBalance {
  Lenient<std::string> margin_asset;
  Loose withdraw_available;
  Loose margin_available;
  Loose margin_frozen;
};

// A message's "data" as whichever shape came: an object, or the rows of an
// array (a row that is no object reads as one without members); anything
// else as neither.
struct PushData {
  std::optional<RawPushObject> object;
  std::optional<std::vector<Lenient<RawSwapBalance>>> rows;
};

// Every key the readers look at on the top level of a message of any HTX
// stream.
struct StreamMessage {
  Loose ping;
  Lenient<std::string> op;
  Lenient<std::string> action;
  Lenient<std::string> ch;
  Lenient<std::string> topic;
  Loose ts;
  Loose code;
  Loose message;
  Loose err_code;
  Loose err_msg;
  PushData data;
  std::optional<MarketTick> tick;
};

// A member only noted as given (whatever its value, which is checked).
struct Given {
  bool given = false;
};
// A member whose value is checked and dropped: declared so that a key given
// twice fails as it does in StreamMessage.
struct Unread {};

// The ticks of the leading read: every member MarketTick declares, those a
// kind does not use only checked (the members that can fail the read keep
// their type). Trades take their "data", books their levels, version and time.
template <class Version, class Time>
struct PlainTick {
  Version version;
  Time ts;
  NumericDepthLevels bids;
  NumericDepthLevels asks;
  Unread close;
  Unread last_price;
  Unread bid;
  Unread ask;
  Unread amount;
  Unread vol;
  std::optional<std::vector<RawTrade>> data;
};
using TradeTick = PlainTick<Unread, Unread>;
using DepthTick = PlainTick<Lenient<uint64_t>, Lenient<int64_t>>;

// The tick of a ticker or detail message: its volume is "amount" on spot
// and "vol" on swaps, the other only checked.
template <bool Swap>
struct TickerTick {
  Unread version;
  Unread ts;
  NumericDepthLevels bids;
  NumericDepthLevels asks;
  Loose close;
  Loose last_price;
  Loose bid;
  Loose ask;
  std::conditional_t<Swap, Unread, Loose> amount;
  std::conditional_t<Swap, Loose, Unread> vol;
  std::optional<std::vector<RawTrade>> data;

  const Loose& volume() const {
    if constexpr (Swap)
      return vol;
    else
      return amount;
  }
};

template <class Tick>
inline constexpr bool kLeadingTick = std::is_same_v<Tick, TradeTick> || std::is_same_v<Tick, DepthTick> ||
                                     std::is_same_v<Tick, TickerTick<true>> || std::is_same_v<Tick, TickerTick<false>>;

// A market message whose "ch" led it: the members of StreamMessage that
// would answer a ping or read a push are only noted as given (such a message
// is left to StreamMessage), and "ch" was taken from the leading bytes.
template <class Tick>
struct LeadingMarketMessage {
  Given ping;
  Given op;
  Given action;
  Unread ch;
  Unread topic;
  Loose ts;
  Unread code;
  Unread message;
  Unread err_code;
  Unread err_msg;
  Given data;
  std::optional<Tick> tick;
};

// An "orders_cross" notification: the order's members on the top level.
struct RawSwapOrderPush {
  Lenient<std::string> contract_code;
  Lenient<std::string> direction;
  Lenient<std::string> order_id_str;
  Loose order_id;
  Loose client_order_id;
  Lenient<std::string> order_price_type;
  Loose status;
  Loose volume;
  Loose trade_volume;
  Loose price;
  Loose trade_avg_price;
};

}  // namespace rr::htx

template <>
struct rr::json::Codec<rr::htx::PushData> {
  static Status read(detail::Source& source, rr::htx::PushData& out);
};
template <>
struct rr::json::Codec<rr::htx::Given> {
  static Status read(detail::Source& source, rr::htx::Given& out) {
    out.given = true;
    return source.skip();
  }
};
template <>
struct rr::json::Codec<rr::htx::Unread> {
  static Status read(detail::Source& source, rr::htx::Unread&) { return source.skip(); }
};

namespace rr::htx {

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
                            field_default("vol", &MarketTick::vol), field("data", &MarketTick::data));
}

inline constexpr auto describe_json(Tag<RawPushObject>) {
  using R = RawPushObject;
  return record<R>("RawPushObject", field_default("symbol", &R::symbol), field_default("type", &R::type),
                   field_default("orderStatus", &R::order_status), field_default("orderId", &R::order_id),
                   field_default("clientOrderId", &R::client_order_id), field_default("orderSize", &R::order_size),
                   field_default("execAmt", &R::exec_amt), field_default("orderPrice", &R::order_price),
                   field_default("tradePrice", &R::trade_price), field_default("tradeVolume", &R::trade_volume),
                   field_default("currency", &R::currency), field_default("available", &R::available),
                   field_default("balance", &R::balance), field_default("ts", &R::ts));
}

inline constexpr auto describe_json(Tag<RawSwapBalance>) {
  using R = RawSwapBalance;
  return record<R>("RawSwapBalance", field_default("margin_asset", &R::margin_asset),
                   field_default("withdraw_available", &R::withdraw_available),
                   field_default("margin_available", &R::margin_available),
                   field_default("margin_frozen", &R::margin_frozen));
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

template <class Tick>
constexpr auto describe_json(Tag<Tick>) requires kLeadingTick<Tick> {
  return record<Tick>(
      "MarketTick", field_default("version", &Tick::version), field_default("ts", &Tick::ts),
      field_default("bids", &Tick::bids), field_default("asks", &Tick::asks), field_default("close", &Tick::close),
      field_default("lastPrice", &Tick::last_price), field_default("bid", &Tick::bid), field_default("ask", &Tick::ask),
      field_default("amount", &Tick::amount), field_default("vol", &Tick::vol), field("data", &Tick::data));
}

template <class Tick>
constexpr auto describe_json(Tag<LeadingMarketMessage<Tick>>) {
  using M = LeadingMarketMessage<Tick>;
  return record<M>("StreamMessage", field_default("ping", &M::ping), field_default("op", &M::op),
                   field_default("action", &M::action), field_default("ch", &M::ch), field_default("topic", &M::topic),
                   field_default("ts", &M::ts), field_default("code", &M::code), field_default("message", &M::message),
                   field_default("err-code", &M::err_code), field_default("err-msg", &M::err_msg),
                   field_default("data", &M::data), field("tick", &M::tick));
}

inline constexpr auto describe_json(Tag<RawSwapOrderPush>) {
  using R = RawSwapOrderPush;
  return record<R>("RawSwapOrderPush", field_default("contract_code", &R::contract_code),
                   field_default("direction", &R::direction), field_default("order_id_str", &R::order_id_str),
                   field_default("order_id", &R::order_id), field_default("client_order_id", &R::client_order_id),
                   field_default("order_price_type", &R::order_price_type), field_default("status", &R::status),
                   field_default("volume", &R::volume), field_default("trade_volume", &R::trade_volume),
                   field_default("price", &R::price), field_default("trade_avg_price", &R::trade_avg_price));
}

inline auto describe_json(json::Tag<RawBookTick>) {
  return json::record<RawBookTick>(
      "RawBookTick", json::field_default("bids", &RawBookTick::bids), json::field_default("asks", &RawBookTick::asks),
      json::field_default("version", &RawBookTick::version), json::field_default("ts", &RawBookTick::ts));
}

inline auto describe_json(json::Tag<RawBookReply>) {
  return json::record<RawBookReply>("RawBookReply", json::field_default("status", &RawBookReply::status),
                                    json::field_default("tick", &RawBookReply::tick));
}

}  // namespace rr::htx
