#pragma once
// Kraken's REST replies and stream messages as declared records. Kraken mixes
// JSON texts and JSON numbers for the same kind of member, and its readers
// judge member types themselves, so most members are read loosely (a number
// keeps its digits as written) and converted by the functions in kraken.hpp.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rr/json.hpp"
#include "rr/json_record.hpp"

namespace rr::kraken {

using json::Loose;
template <class T>
using Keyed = std::map<std::string, T, std::less<>>;

// ---- spot REST ---------------------------------------------------------------------

// One member of the Ticker result.
struct SpotTicker {
  Loose c;  // last trade [price, volume]
  Loose b;  // best bid [price, ...]
  Loose a;  // best ask [price, ...]
  Loose v;  // volume [today, last 24 hours]
};

// One member of the Depth result; each level is [price, volume, timestamp].
struct SpotBook {
  std::optional<std::vector<Loose>> bids;
  std::optional<std::vector<Loose>> asks;
};

// ---- futures REST ------------------------------------------------------------------

// What every Kraken Futures reply carries beside the endpoint's own members.
struct FuturesHead {
  Loose result;  // "success", or "error" with the code in `error`
  Loose error;
};

struct FuturesTicker {
  Loose symbol;
  Loose last;
  Loose mark_price;
  Loose bid;
  Loose ask;
  Loose vol24h;
};

struct FuturesTickers {
  std::optional<std::vector<FuturesTicker>> tickers;
};

struct FuturesCandle {
  Loose time;
  Loose open;
  Loose high;
  Loose low;
  Loose close;
  Loose volume;
};

struct FuturesCandles {
  std::optional<std::vector<FuturesCandle>> candles;
};

// Levels are [price, quantity].
struct FuturesBookSides {
  std::optional<std::vector<Loose>> bids;
  std::optional<std::vector<Loose>> asks;
};

struct FuturesOrderBook {
  std::optional<FuturesBookSides> order_book;
};

// ---- descriptions ------------------------------------------------------------------

using json::field_default;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<SpotTicker>) {
  return record<SpotTicker>("SpotTicker", field_default("c", &SpotTicker::c), field_default("b", &SpotTicker::b),
                            field_default("a", &SpotTicker::a), field_default("v", &SpotTicker::v));
}

constexpr auto describe_json(Tag<SpotBook>) {
  return record<SpotBook>("SpotBook", field_default("bids", &SpotBook::bids), field_default("asks", &SpotBook::asks));
}

constexpr auto describe_json(Tag<FuturesHead>) {
  return record<FuturesHead>("FuturesHead", field_default("result", &FuturesHead::result),
                             field_default("error", &FuturesHead::error));
}

constexpr auto describe_json(Tag<FuturesTicker>) {
  return record<FuturesTicker>(
      "FuturesTicker", field_default("symbol", &FuturesTicker::symbol), field_default("last", &FuturesTicker::last),
      field_default("markPrice", &FuturesTicker::mark_price), field_default("bid", &FuturesTicker::bid),
      field_default("ask", &FuturesTicker::ask), field_default("vol24h", &FuturesTicker::vol24h));
}

constexpr auto describe_json(Tag<FuturesTickers>) {
  return record<FuturesTickers>("FuturesTickers", field_default("tickers", &FuturesTickers::tickers));
}

constexpr auto describe_json(Tag<FuturesCandle>) {
  return record<FuturesCandle>("FuturesCandle", field_default("time", &FuturesCandle::time),
                               field_default("open", &FuturesCandle::open), field_default("high", &FuturesCandle::high),
                               field_default("low", &FuturesCandle::low), field_default("close", &FuturesCandle::close),
                               field_default("volume", &FuturesCandle::volume));
}

constexpr auto describe_json(Tag<FuturesCandles>) {
  return record<FuturesCandles>("FuturesCandles", field_default("candles", &FuturesCandles::candles));
}

constexpr auto describe_json(Tag<FuturesBookSides>) {
  return record<FuturesBookSides>("FuturesBookSides", field_default("bids", &FuturesBookSides::bids),
                                  field_default("asks", &FuturesBookSides::asks));
}

constexpr auto describe_json(Tag<FuturesOrderBook>) {
  return record<FuturesOrderBook>("FuturesOrderBook", field_default("orderBook", &FuturesOrderBook::order_book));
}

}  // namespace rr::kraken
