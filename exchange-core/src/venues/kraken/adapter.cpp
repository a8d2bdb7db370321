// Kraken: hosts, construction, naming, the loosely typed member readers, both
// request signers and both reply envelopes with their error maps.
#include <fmt/format.h>

#include <array>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  // The table is built on the first call and lives until the program ends, so the returned
  // reference stays valid for callers that keep it.
  static const Hosts table{
      .spot_rest = "api.kraken.com",
      .futures_rest = "futures.kraken.com",
      .spot_stream = "ws.kraken.com",
      .spot_auth_stream = "ws-auth.kraken.com",
      .unified_stream = "uws.kraken.com",
  };
  return table;
}

// The hosts come in bare and get their scheme here. The two REST bases end without a slash,
// because the request code appends paths that begin with one. The unified public and private
// streams share a host and differ by path alone.
Endpoints Endpoints::from_hosts(const Hosts& hosts) {
  return Endpoints{
      .spot_rest = "https://" + hosts.spot_rest,
      .futures_rest = "https://" + hosts.futures_rest,
      .spot_stream = "wss://" + hosts.spot_stream + "/v2",
      .spot_auth_stream = "wss://" + hosts.spot_auth_stream + "/v2",
      .unified_public = "wss://" + hosts.unified_stream + "/v2/public",
      .unified_private = "wss://" + hosts.unified_stream + "/v2/private",
  };
}

// ---- naming ------------------------------------------------------------------------

namespace {

// common_asset reads these pairs from venue to common. The way back does not use the table:
// asset() renames BTC by itself.
struct AssetName {
  std::string_view venue;
  std::string_view common;
};

// Kraken's names for the assets it listed first: an X (crypto) or Z (fiat)
// in front, and XBT and XDG for bitcoin and dogecoin.
constexpr std::array<AssetName, 20> kLegacyAssets{{
    {"XBT", "BTC"},  {"XXBT", "BTC"}, {"XDG", "DOGE"}, {"XXDG", "DOGE"}, {"XETH", "ETH"},
    {"XETC", "ETC"}, {"XLTC", "LTC"}, {"XXRP", "XRP"}, {"XXLM", "XLM"},  {"XXMR", "XMR"},
    {"XZEC", "ZEC"}, {"XMLN", "MLN"}, {"XREP", "REP"}, {"ZUSD", "USD"},  {"ZEUR", "EUR"},
    {"ZGBP", "GBP"}, {"ZJPY", "JPY"}, {"ZCAD", "CAD"}, {"ZAUD", "AUD"},  {"ZCHF", "CHF"},
}};

// Longer suffixes first, each only where it leaves a base in front of it.
struct QuoteSuffix {
  std::string_view text;
  // Equal to the length of the text in the tables below, so a bare "USDT" (4 > 4 is false) is not
  // split into an empty base and a quote.
  size_t min_length;  // the pair must be longer than this
};

// The order decides the result. "XXBTZUSD" has to meet "ZUSD" before "USD": the base is then
// "XXBT", which kLegacyAssets turns into BTC, while cutting "USD" would leave "XXBTZ", which the
// table does not know.
constexpr std::array<QuoteSuffix, 18> kPairQuotes{{
    {"USDT", 4},
    {"USDC", 4},
    {"ZUSD", 4},
    {"ZEUR", 4},
    {"ZGBP", 4},
    {"ZJPY", 4},
    {"ZCAD", 4},
    {"ZAUD", 4},
    {"XXBT", 4},
    {"XETH", 4},
    {"EUR", 3},
    {"USD", 3},
    {"XBT", 3},
    {"ETH", 3},
    {"GBP", 3},
    {"JPY", 3},
    {"CAD", 3},
    {"AUD", 3},
}};

// Product names are matched after split_product has removed the prefix and raised the letters, so
// upper-case entries are enough. No entry is the ending of another, so their order does not matter
// here.
constexpr std::array<QuoteSuffix, 4> kProductQuotes{{{"USDT", 4}, {"USDC", 4}, {"USD", 3}, {"EUR", 3}}};

// The first matching suffix wins, and both halves are then translated by common_asset. A text that
// no suffix fits becomes the base as it stands, with an empty quote; callers see that as a symbol
// and not as an error.
template <size_t N>
Symbol split_pair(std::string_view text, const std::array<QuoteSuffix, N>& quotes) {
  for (const QuoteSuffix& quote : quotes) {
    if (text.size() > quote.min_length && text.ends_with(quote.text)) {
      const std::string_view base = text.substr(0, text.size() - quote.text.size());
      return Symbol::make(common_asset(base), common_asset(quote.text));
    }
  }
  return Symbol::make(text, "");
}

}  // namespace

// BTC is the one name rewritten, and the match is exact. Others go out unchanged, DOGE included,
// so this is not a full inverse of common_asset, which reads XDG as DOGE.
std::string asset(std::string_view name) { return name == "BTC" ? std::string("XBT") : std::string(name); }

// The part before the first dot is looked up and the rest is put back: "XBT.M" gives "BTC.M",
// while "USD.HOLD" is not in the table by its head and returns whole. Translating a name twice
// changes nothing more, since no common name is also a venue name in the table.
std::string common_asset(std::string_view name) {
  // Balances of staked and held amounts carry a suffix (XBT.M, USD.HOLD).
  const size_t dot = name.find('.');
  // Without a dot the position is npos, and substr then takes the whole name.
  const std::string_view head = name.substr(0, dot);
  for (const AssetName& legacy : kLegacyAssets) {
    if (legacy.venue == head) {
      std::string out(legacy.common);
      if (dot != std::string_view::npos) out += name.substr(dot);
      return out;
    }
  }
  return std::string(name);
}

// Base and quote are joined without a separator: BTC and USD give "XBTUSD". The quote is not
// translated.
std::string spot_pair(const Symbol& symbol) { return asset(symbol.base) + symbol.quote; }

// A USDT quote is written as USD, so BTC/USDT and BTC/USD both become "PF_XBTUSD". split_product
// reads that back as BTC/USD, so the USDT is not recovered.
std::string futures_product(const Symbol& symbol) {
  return "PF_" + asset(symbol.base) + (symbol.quote == "USDT" ? std::string("USD") : symbol.quote);
}

// Case is not folded here, unlike in split_product: a lower-case pair matches no suffix and comes
// back whole as the base.
Symbol split_symbol(std::string_view pair) { return split_pair(pair, kPairQuotes); }

// The plain comparison settles the short spelling without splitting. The second step accepts the
// long one: "XXBTZUSD" differs from "XBTUSD", but both sides reduce to BTC/USD.
bool same_spot_pair(std::string_view pair, const Symbol& symbol) {
  if (pair == spot_pair(symbol)) return true;
  return split_symbol(pair) == Symbol::make(common_asset(symbol.base), common_asset(symbol.quote));
}

// "pf_xbtusd" loses its prefix, is raised to "XBTUSD" and splits into BTC/USD. The prefix is
// tested before the letters are raised, which is why both spellings are listed.
Symbol split_product(std::string_view product) {
  std::string_view rest = product;
  if (rest.size() >= 3) {
    const std::string_view prefix = rest.substr(0, 3);
    if (prefix == "PF_" || prefix == "PI_" || prefix == "pf_" || prefix == "pi_") rest.remove_prefix(3);
  }
  std::string upper(rest);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return split_pair(upper, kProductQuotes);
}

// ---- loosely typed members ---------------------------------------------------------

Result<Decimal> json_decimal(const json::Loose& value) {
  // Texts and numbers take the same path: a number is parsed from the digits it had in the
  // message, so it does not pass through a binary floating-point value on the way.
  if (value.is_string() || value.is_number()) return parse_decimal(value.text);
  return ExchangeError::deserialization("not a number: " + (value.absent() ? std::string("null") : json::write(value)));
}

// An absent member is caught first so that the error names the key; json_decimal does not know
// which member it was given.
Result<Decimal> json_decimal_field(const json::Loose& value, std::string_view key) {
  if (value.absent()) return ExchangeError::deserialization("missing field " + debug_str(key));
  return json_decimal(value);
}

Result<Decimal> json_decimal_at(const json::Loose& value, std::string_view key, size_t index) {
  // A null pointer means there is no element at that index, and the error names the place: key "c"
  // with index 0 gives "missing c[0]".
  const json::Loose* element = value.at(index);
  if (element == nullptr) return ExchangeError::deserialization(fmt::format("missing {}[{}]", key, index));
  return json_decimal(*element);
}

// For members where an unreadable value counts the same as none: wrong kind and failed parse both
// give an empty result, where json_decimal would return an error.
std::optional<Decimal> json_decimal_opt(const json::Loose& value) {
  if (!value.is_string() && !value.is_number()) return std::nullopt;
  Result<Decimal> decimal = parse_decimal(value.text);
  if (!decimal.ok()) return std::nullopt;
  return *decimal;
}

// An absent member and an explicit null count alike as not given. An empty text, a zero or an
// empty object still counts as given.
bool given(const json::Loose& value) {
  return value.kind != json::Loose::Kind::Absent && value.kind != json::Loose::Kind::Null;
}

// Absence becomes zero, but a value that is there and cannot be read is still an error, so a
// malformed amount does not pass as zero.
Result<Decimal> decimal_or_zero(const json::Loose& value) {
  if (!given(value)) return Decimal();
  return json_decimal(value);
}

// There are three outcomes: an error for an unreadable value, empty for one that is absent, null,
// zero or negative, and the number otherwise. A price of "0" therefore reads as no price.
Result<std::optional<Decimal>> positive_decimal(const json::Loose& value) {
  if (!given(value)) return std::optional<Decimal>();
  RR_TRY(Decimal d, json_decimal(value));
  return d.is_positive() ? std::optional<Decimal>(d) : std::optional<Decimal>();
}

// The view points into the value's own text, so the value must outlive it. A number or other kind
// gives an empty view, the same as an empty text.
std::string_view text_of(const json::Loose& value) {
  return value.is_string() ? std::string_view(value.text) : std::string_view();
}

// Zero stands for a time that was not given. A given value must be a text in RFC 3339 form: a JSON
// number is refused here, even if it would make sense as milliseconds.
Result<int64_t> v2_time(const json::Loose& value) {
  if (!given(value)) return int64_t(0);
  std::optional<int64_t> ms = value.is_string() ? toolkit::rfc3339_ms(value.text) : std::nullopt;
  if (!ms) return ExchangeError::deserialization("bad timestamp " + json::write(value));
  return *ms;
}

// When the raw value was kept in unread, it goes through the overload above, which also words the
// error; otherwise ms already holds the result.
Result<int64_t> v2_time(const toolkit::TextTime& time) {
  if (time.unread) return v2_time(*time.unread);
  return time.ms;
}

// Accepts JSON numbers alone: the text "5" gives an empty result, and so does a number that
// parse_i64 does not turn into an int64_t.
std::optional<int64_t> integer_of(const json::Loose& value) {
  if (!value.is_number()) return std::nullopt;
  auto parsed = toolkit::parse_i64(value.text);
  if (const int64_t* n = std::get_if<int64_t>(&parsed)) return *n;
  return std::nullopt;
}

// ---- record conversions ------------------------------------------------------------

namespace {

using toolkit::TextMapEntry;

// The keys are lower case. history_order_from_raw lowers its direction before the lookup, while
// the spot and futures order readers pass the text as received.
constexpr std::array<TextMapEntry<Side>, 2> kSides{{{"buy", Side::Buy}, {"sell", Side::Sell}}};

// The stop and take-profit types trigger at descr "price"; those with a
// limit then rest at "price2".
constexpr std::array<TextMapEntry<OrderType>, 9> kSpotOrderTypes{{
    {"limit", OrderType::Limit},
    {"market", OrderType::Market},
    {"stop-loss", OrderType::StopMarket},
    {"take-profit", OrderType::StopMarket},
    {"trailing-stop", OrderType::StopMarket},
    {"stop-loss-limit", OrderType::StopLimit},
    {"take-profit-limit", OrderType::StopLimit},
    {"trailing-stop-limit", OrderType::StopLimit},
    {"iceberg", OrderType::Limit},
}};

// No text here means partially filled: an open order arrives as New, and spot_order_from_raw
// raises it when something has been executed.
constexpr std::array<TextMapEntry<OrderStatus>, 5> kSpotStatuses{{
    {"open", OrderStatus::New},
    {"pending", OrderStatus::New},
    {"closed", OrderStatus::Filled},
    {"canceled", OrderStatus::Canceled},
    {"expired", OrderStatus::Expired},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A result that does not fit becomes an error, so spot_balance_from_raw cannot go on with a wrong
// amount.
Result<Decimal> difference(const Decimal& a, const Decimal& b) {
  std::optional<Decimal> d = a.checked_sub(b);
  if (!d) return ExchangeError::deserialization("balance difference overflows a decimal");
  return *d;
}

}  // namespace

Result<OrderType> order_type_from_text(std::string_view text) {
  return toolkit::map_text<OrderType>(kSpotOrderTypes, text, "order type");
}

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

// The limit price comes from descr, while the record's own price is the average of the fills. An
// open limit order with vol 2 and vol_exec 0.5 ends as PartiallyFilled with quantity 2 and filled
// quantity 0.5.
Result<Order> spot_order_from_raw(Symbol symbol, std::string_view id, const RawSpotOrder& record) {
  // Stands in for a missing descr so that the code below needs no separate branch: its members
  // read as absent, and the side lookup then gets an empty text.
  static const RawSpotOrderDescr kNoDescr;
  const RawSpotOrderDescr& descr = record.descr ? *record.descr : kNoDescr;
  Decimal descr_price;
  if (!descr.price.absent()) {
    RR_TRY(descr_price, json_decimal(descr.price));
  }
  Order order;
  RR_TRY(order.side, side_from_text(text_of(descr.type)));
  RR_TRY(order.order_type, order_type_from_text(text_of(descr.ordertype)));
  RR_TRY(order.status, toolkit::map_text<OrderStatus>(kSpotStatuses, text_of(record.status), "status"));
  RR_TRY(order.quantity, json_decimal_field(record.vol, "vol"));
  RR_TRY(order.filled_quantity, decimal_or_zero(record.vol_exec));
  // New alone is raised. A canceled or expired order with fills keeps its final status, and its
  // fills show in filled_quantity.
  if (order.status == OrderStatus::New && order.filled_quantity.is_positive())
    order.status = OrderStatus::PartiallyFilled;
  switch (order.order_type) {
    case OrderType::Limit:
      // For a plain limit order descr "price" is the limit itself, so it may be used; in the stop
      // types the same member is the trigger.
      if (descr_price.is_positive()) order.price = descr_price;
      break;
    case OrderType::StopLimit: {
      RR_TRY(order.price, positive_decimal(descr.price2));
      break;
    }
    // No price is set for these: for a stop, copying the trigger into order.price would make it
    // look like a limit.
    case OrderType::Market:
    case OrderType::StopMarket: break;
  }
  // Before the first fill the average is zero, which positive_decimal turns into no average price.
  RR_TRY(order.average_price, positive_decimal(record.price));
  if (!text_of(record.cl_ord_id).empty()) order.client_order_id = std::string(text_of(record.cl_ord_id));
  order.id = std::string(id);
  order.symbol = std::move(symbol);
  return order;
}

// The stop tests come first because a text such as "stop_limit" also contains "limit" and would
// end as a plain Limit. Whether a stop carries a limit price decides between its two kinds,
// whatever the text says. What no test matches is Market.
OrderType futures_order_type_from_text(std::string_view text, bool has_limit_price) {
  const std::string lower = ascii_lower(text);
  if (contains(lower, "stop") || contains(lower, "stp") || contains(lower, "take_profit") || contains(lower, "trigger"))
    return has_limit_price ? OrderType::StopLimit : OrderType::StopMarket;
  if (contains(lower, "lmt") || contains(lower, "limit") || contains(lower, "post")) return OrderType::Limit;
  // The order status endpoint names a plain order "ORDER" and its type only by its price.
  if (lower == "order" && has_limit_price) return OrderType::Limit;
  return OrderType::Market;
}

// The order of the tests matters: "partiallyFilled" also contains "filled", so "partial" has to be
// tried first. Expired orders become Canceled here, while the spot table keeps Expired apart. An
// unknown or empty text gives New, which futures_order_from_raw may still raise.
OrderStatus futures_status_from_text(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (contains(lower, "cancel") || contains(lower, "expired")) return OrderStatus::Canceled;
  if (contains(lower, "reject")) return OrderStatus::Rejected;
  if (contains(lower, "partial")) return OrderStatus::PartiallyFilled;
  if (contains(lower, "fully") || contains(lower, "filled") || contains(lower, "executed")) return OrderStatus::Filled;
  return OrderStatus::New;
}

Result<Order> futures_order_from_raw(Symbol symbol, std::string_view id, const RawFuturesOrder& record) {
  // Replies hold the order's members either in a nested "order" or on the record itself; o refers
  // to whichever applies, so the code below reads both shapes alike.
  const RawFuturesOrderFields& o = record.order ? *record.order : record;
  Order order;
  RR_TRY(order.side, side_from_text(text_of(o.side)));
  // Read before the quantity, because the sum below needs it. filled_size is consulted when filled
  // is absent or null.
  RR_TRY(order.filled_quantity, decimal_or_zero(given(o.filled) ? o.filled : o.filled_size));
  if (given(o.quantity)) {
    RR_TRY(order.quantity, json_decimal(o.quantity));
  } else {
    // Without a stated quantity the total is rebuilt from its parts: 3 filled and 7 unfilled give
    // 10. A part that is not given counts as zero.
    RR_TRY(Decimal unfilled, decimal_or_zero(o.unfilled_size));
    std::optional<Decimal> sum = order.filled_quantity.checked_add(unfilled);
    if (!sum) return ExchangeError::deserialization("order quantity overflows a decimal");
    order.quantity = *sum;
  }
  // The price has to be known before the type, since its presence is what tells StopLimit from
  // StopMarket and a plain "ORDER" with a limit from a market order.
  RR_TRY(order.price, positive_decimal(o.limit_price));
  const std::string_view type = o.order_type.is_string() ? text_of(o.order_type) : text_of(o.type);
  order.order_type = futures_order_type_from_text(type, order.price.has_value());
  // Taken from the outer record and not from o: the status sits beside a nested order, not inside
  // it.
  order.status = futures_status_from_text(text_of(record.status));
  // ENTERED_BOOK (and an open-order row without a status) says nothing of fills.
  if (order.status == OrderStatus::New && order.filled_quantity.is_positive())
    order.status = OrderStatus::PartiallyFilled;
  if (!text_of(o.cli_ord_id).empty()) order.client_order_id = std::string(text_of(o.cli_ord_id));
  order.id = std::string(id);
  order.symbol = std::move(symbol);
  return order;
}

// An empty optional means that the event does not describe an order: its kind is not one of the
// four handled, or it carries no order. An order that is there but cannot be read is an error
// instead.
Result<std::optional<Order>> history_order_from_raw(Symbol symbol, std::string_view id, std::string_view kind,
                                                    const RawHistoryEvent& event) {
  const bool update = kind == "OrderUpdated";
  if (kind != "OrderPlaced" && !update && kind != "OrderCancelled" && kind != "OrderRejected")
    return std::optional<Order>();
  // An update may carry a new_order with the state after the change, which is preferred; without
  // it, and for the other kinds, the event's order is used.
  const std::optional<RawHistoryOrder>& raw = update && event.new_order ? event.new_order : event.order;
  if (!raw) return std::optional<Order>();
  Order order;
  RR_TRY(order.side, side_from_text(ascii_lower(text_of(raw->direction))));
  RR_TRY(order.quantity, json_decimal_field(raw->quantity, "quantity"));
  RR_TRY(order.filled_quantity, decimal_or_zero(raw->filled));
  RR_TRY(order.price, positive_decimal(raw->limit_price));
  order.order_type = futures_order_type_from_text(text_of(raw->order_type), order.price.has_value());
  // The kind of the event decides first: a cancelled order stays Canceled however much of it was
  // filled.
  if (kind == "OrderCancelled") {
    order.status = OrderStatus::Canceled;
  } else if (kind == "OrderRejected") {
    // The remaining kinds are placed and updated, judged by amounts: with quantity 10, a fill of
    // 10 gives Filled, 4 gives PartiallyFilled and 0 gives New. The test for a positive quantity
    // keeps 0 of 0 from counting as Filled.
    order.status = OrderStatus::Rejected;
  } else if (order.quantity.is_positive() && order.filled_quantity >= order.quantity) {
    order.status = OrderStatus::Filled;
  } else {
    order.status = order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
  }
  if (!text_of(raw->client_id).empty()) order.client_order_id = std::string(text_of(raw->client_id));
  order.id = std::string(id);
  order.symbol = std::move(symbol);
  return std::optional<Order>(std::move(order));
}

// The parameter hides the function asset() within this body; the name is translated with
// common_asset, so a balance of "XXBT" is reported as BTC.
Result<Balance> spot_balance_from_raw(std::string_view asset, const RawSpotBalance& entry) {
  RR_TRY(const Decimal balance, decimal_or_zero(entry.balance));
  RR_TRY(const Decimal hold, decimal_or_zero(entry.hold_trade));
  RR_TRY(Decimal free, difference(balance, hold));
  // When more is held than the balance shows, the free amount is reported as zero and the held
  // amount is left as it came: balance 5 with hold 7 gives free 0 and hold 7.
  if (free.is_negative()) free = Decimal();
  return Balance{common_asset(asset), free, hold};
}

// The quantity must already be without sign, since the side is applied at the end. Linear: entry
// 100, mark 110 and quantity 2 give 20 for a long and -20 for a short. Inverse: entry 100, mark
// 125 and quantity 1000 give 1000 * (0.01 - 0.008) = 2.
Result<Decimal> futures_pnl(std::string_view product, const Position& position) {
  const auto overflow = [] { return ExchangeError::deserialization("position PnL does not fit a decimal"); };
  std::optional<Decimal> pnl;
  const std::string_view prefix = product.substr(0, 3);
  if (ascii_iequal(prefix, "PI_") || ascii_iequal(prefix, "FI_")) {
    // A zero price has no reciprocal, so it gets an error of its own, apart from the overflow one.
    const std::optional<Decimal> one_over_entry = Decimal::from_i64(1).checked_div(position.entry_price);
    const std::optional<Decimal> one_over_mark = Decimal::from_i64(1).checked_div(position.mark_price);
    if (!one_over_entry || !one_over_mark)
      return ExchangeError::deserialization("inverse position PnL needs non-zero entry and mark prices");
    const std::optional<Decimal> spread = one_over_entry->checked_sub(*one_over_mark);
    if (spread) pnl = position.quantity.checked_mul(*spread);
  } else {
    const std::optional<Decimal> spread = position.mark_price.checked_sub(position.entry_price);
    if (spread) pnl = spread->checked_mul(position.quantity);
  }
  // Still empty when the spread or the product did not fit a decimal, on either branch.
  if (!pnl) return overflow();
  return position.side == PositionSide::Short ? pnl->negated() : *pnl;
}

// The steps build on one another: futures_pnl reads the side, quantity and both prices from the
// half-filled position, so they must be set before it is called.
Result<Position> position_from_raw(const RawV2Position& record, bool isolated) {
  if (!record.tradeable.is_string() || record.tradeable.text.empty())
    return ExchangeError::deserialization("missing position tradeable");
  const std::string_view product = record.tradeable.text;
  Position position;
  position.symbol = split_product(product);
  RR_TRY(const Decimal size, json_decimal_field(record.size, "size"));
  // The sign of size carries the direction: -3 becomes a Short of 3. A size of zero counts as Long
  // with quantity 0.
  position.side = size.is_negative() ? PositionSide::Short : PositionSide::Long;
  position.quantity = size.is_negative() ? size.negated() : size;
  RR_TRY(position.entry_price, json_decimal_field(record.entry_price, "entry_price"));
  // Required even when the venue sends its own PnL, because the position reports the mark price
  // too. The separate check lets the error name the product.
  if (!given(record.mark_price)) return ExchangeError::deserialization("no mark price for " + debug_str(product));
  RR_TRY(position.mark_price, json_decimal_field(record.mark_price, "mark_price"));
  // The venue's figure wins, and the own calculation fills in when there is none.
  if (given(record.pnl)) {
    RR_TRY(position.unrealized_pnl, json_decimal(record.pnl));
  } else {
    RR_TRY(position.unrealized_pnl, futures_pnl(product, position));
  }
  position.margin_mode = isolated ? MarginMode::Isolated : MarginMode::Cross;
  // Leverage is taken for isolated positions alone. In cross mode, or when the value is absent or
  // zero, the member keeps its default.
  if (isolated) {
    RR_TRY(std::optional<Decimal> fixed, positive_decimal(record.max_fixed_leverage));
    if (fixed) position.leverage = *fixed;
  }
  return position;
}

bool same_product(std::string_view a, std::string_view b) { return ascii_iequal(a, b); }

// The list is taken by value so that the match can be moved out. Symbols are turned back into
// product names for the comparison, so BTC/USD is found under "PF_XBTUSD" in either case; the
// first match wins.
std::optional<Position> find_position(std::vector<Position> positions, std::string_view product) {
  for (Position& position : positions)
    if (same_product(futures_product(position.symbol), product)) return std::move(position);
  return std::nullopt;
}

// ---- construction ------------------------------------------------------------------

namespace {

bool is_futures(MarketKind market) { return market == MarketKind::UsdMFutures || market == MarketKind::CoinMFutures; }

// Kraken has no test environment: a run meant as a test would trade real funds.
Status refuse_test_environment(bool testnet) {
  if (testnet) return toolkit::no_test_environment("kraken");
  return {};
}

}  // namespace

Kraken::Kraken(std::unique_ptr<Transport> transport, const TransportConfig& config,
               std::optional<Credentials> credentials)
    : Kraken(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts())) {}

Kraken::Kraken(std::unique_ptr<Transport> transport, const TransportConfig& config,
               std::optional<Credentials> credentials, Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)),
      endpoints_(std::move(endpoints)),
      futures_(is_futures(config.market)) {
  // The secret is prepared once, so that signing does not repeat the work for each request. The
  // test reads state_.credentials because the parameter has been moved from by then. A secret that
  // cannot be prepared does not stop construction: sign() reports it later.
  if (state_.credentials)
    state_.hmac_key = prepared_base64_key(HmacHash::Sha512, state_.credentials->api_secret.view());
}

Kraken Kraken::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                           std::optional<Credentials> credentials) {
  return Kraken(std::move(transport), config, std::move(credentials));
}

// Callable on a temporary or a moved adapter alone, since it hands the whole object on after
// installing the connector. build() chains it directly to from_config.
Kraken Kraken::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Kraken>(
          Kraken::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
              .with_ws_connector(std::move(parts.connector))),
      surface);
}

// The request helpers call this before anything else, so a refused route draws no nonce and sends
// nothing. The test refusal comes before the general check, so a test run gets that reason first.
Status Kraken::route_check() const {
  // The factory refuses a test run at connect; an adapter built directly does here.
  RR_TRY_STATUS(refuse_test_environment(state_.testnet));
  return state_.route_check();
}

Status Kraken::derivatives_api_open() const {
  // The end itself is already refused: the last millisecond served is kDerivativesApiEndMs - 1, by
  // the adapter's own clock.
  if (state_.timestamp_ms() < kDerivativesApiEndMs) return {};
  return ExchangeError::exchange(
      std::string(kUnsupportedCode),
      "Kraken decommissioned its Derivatives REST API on 2027-03-01, and this call is served only by it: "
      "Kraken's Unified API offers it no counterpart that this library uses");
}

// Spot and futures requests draw from the same source. A clock before the epoch is raised to zero
// first, because a negative number cast to uint64_t would become a huge nonce.
uint64_t Kraken::next_nonce() {
  const int64_t now = state_.timestamp_ms();
  return uint64_t(nonces_->next(now > 0 ? now : 0));
}

// ---- spot REST ---------------------------------------------------------------------

ExchangeError map_error(std::string_view text) {
  // Kraken puts a category before its message, as in "EOrder:Insufficient funds", so the tests
  // look for a part of the text. A text that matches none keeps its full wording under "kraken".
  auto has = [text](std::string_view part) { return text.find(part) != std::string_view::npos; };
  if (has("Insufficient funds")) return ExchangeError::insufficient_balance();
  if (has("Invalid key") || has("Invalid signature") || has("Permission denied") || has("Invalid nonce"))
    return ExchangeError::authentication_failed(std::string(text));
  if (has("Rate limit")) return ExchangeError::rate_limited();
  if (has("Unknown order")) return ExchangeError::not_found(std::string(text));
  if (has("Unknown asset pair")) return ExchangeError::invalid_symbol(std::string(text));
  return ExchangeError::exchange("kraken", std::string(text));
}

// The error list is judged before the result, and its first text alone is mapped. A successful
// reply has an empty list, where at(0) finds nothing, and goes on to the result.
Result<json::Value> check_response(std::string_view body) {
  RR_TRY(json::Value document, json::parse(body));
  if (const json::Value* errors = document.get("error")) {
    const json::Value* first = errors->at(0);
    if (first != nullptr && first->is_string()) return map_error(*first->as_string());
  }
  // Taken as a mutable object so that the result can be moved out of the local document and not
  // copied.
  json::Object* members = document.as_object();
  if (members != nullptr) {
    auto result = members->find("result");
    if (result != members->end()) return std::move(result->second);
  }
  return ExchangeError::deserialization("missing result");
}

// The credentials must be set: both callers check them before they build a request.
Result<std::string> Kraken::sign(std::string_view message) const {
  // A secret that is not base64 has no prepared key: the one-shot form
  // gives its refusal.
  if (!state_.hmac_key) return hmac_sha512_base64(state_.credentials->api_secret.view(), message);
  return state_.hmac_key->sign_base64({message});
}

// The caller supplies the body as a function of the nonce, because the nonce is part of the form
// and is not known until the request is built.
Result<HttpResponse> Kraken::send_spot_private(std::string_view path, std::string_view content_type,
                                               FunctionRef<std::string(uint64_t nonce)> write) {
  RR_TRY_STATUS(route_check());
  if (!state_.credentials) return ExchangeError::invalid_credentials(std::string(kNeedsCredentials));
  // Nonce, body and signature are made inside the builder and belong together: a request built
  // again gets a fresh nonce with a signature to match.
  auto build = [&]() -> Result<HttpRequest> {
    const uint64_t nonce = next_nonce();
    std::string body = write(nonce);
    // The path, then the SHA-256 of the nonce followed by the whole POST
    // data (which holds the nonce once more).
    std::string message(path);
    // With nonce 1700 and body "nonce=1700&pair=XBTUSD" the hash covers
    // "1700nonce=1700&pair=XBTUSD", and its raw bytes follow the path. The body must be final by
    // now: a later change would no longer fit the signature.
    message += sha256_digest(std::to_string(nonce) + body);
    RR_TRY(std::string signature, sign(message));

    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = endpoints_.spot_rest + std::string(path);
    request.header("API-Key", state_.credentials->api_key.view())
        .header("API-Sign", signature)
        .header("Content-Type", content_type);
    request.body = std::move(body);
    return request;
  };
  return state_.transport->execute_signed(build);
}

Result<json::Value> Kraken::signed_request(std::string_view path, const toolkit::Query& params) {
  // Gives "nonce=5&pair=XBTUSD", or "nonce=5" alone when there are no parameters, without a
  // trailing "&".
  auto form = [&params](uint64_t nonce) {
    std::string body = "nonce=" + std::to_string(nonce);
    if (!params.empty()) {
      body += '&';
      body += params.str();
    }
    return body;
  };
  RR_TRY(HttpResponse response, send_spot_private(path, "application/x-www-form-urlencoded", form));
  return toolkit::refine_body_verdict(response, check_response(response.body));
}

Result<HttpResponse> Kraken::send_spot_public(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(route_check());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = endpoints_.spot_rest;
  request.url += path;
  request.url += '?';  // written even for an empty query
  request.url += query;
  return state_.transport->execute(request);
}

Result<json::Value> Kraken::public_get(std::string_view path, std::string_view query) {
  RR_TRY(HttpResponse response, send_spot_public(path, query));
  return toolkit::refine_body_verdict(response, check_response(response.body));
}

// ---- futures REST ------------------------------------------------------------------

ExchangeError map_futures_error(std::string_view code) {
  // Futures errors are bare codes, so they are compared whole, unlike the spot texts. An unlisted
  // code is passed on under "kraken-futures".
  if (code == "notFound" || code == "orderNotFound") return ExchangeError::not_found(std::string(code));
  if (code == "invalidUnit" || code == "invalidArgument" || code == "marketSuspended")
    return ExchangeError::invalid_symbol(std::string(code));
  if (code == "invalidAccount" || code == "authenticationError")
    return ExchangeError::authentication_failed(std::string(code));
  if (code == "apiLimitExceeded") return ExchangeError::rate_limited();
  if (code == "insufficientFunds" || code == "insufficientAvailableFunds") return ExchangeError::insufficient_balance();
  return ExchangeError::exchange("kraken-futures", std::string(code));
}

// Judges the reply by its head and leaves the payload to the endpoint. A result of "error" is what
// fails it; a missing or different result passes.
Status check_futures_response(std::string_view body) {
  Result<RawFuturesHead> head = json::read<RawFuturesHead>(body);
  if (!head.ok()) {
    // A document that is no object carries no verdict: it is the endpoint's to read.
    Result<json::Value> document = json::parse(body);
    // A top-level array, for example, passes here. An object whose head cannot be read, or a text
    // that is not JSON, returns the error of the first read.
    if (document.ok() && !document->is_object()) return {};
    return std::move(head).error();
  }
  if (text_of(head->result) != "error") return {};
  // An error that is not a text becomes "unknown error", which matches no code and ends in the
  // general exchange error.
  const std::string_view code = head->error.is_string() ? std::string_view(head->error.text) : "unknown error";
  return map_futures_error(code);
}

namespace {

// The reply judged by its body alone, whatever its status; a rate limit takes
// the reply's delay.
Result<std::string> futures_verdict(Result<HttpResponse> outcome) {
  if (!outcome.ok()) return std::move(outcome).error();
  HttpResponse& response = outcome.value();
  Status verdict = check_futures_response(response.body);
  if (!verdict.ok()) {
    ExchangeError error = std::move(verdict).error();
    // A delay already set on the error is kept; the reply's headers are read when there is none.
    if (error.kind == ErrorKind::RateLimited && !error.retry_after) error.retry_after = read_retry_after(response);
    return error;
  }
  return std::move(response.body);
}

}  // namespace

Result<std::string> Kraken::futures_request(HttpMethod method, std::string_view path, const toolkit::Query& params) {
  RR_TRY_STATUS(route_check());
  RR_TRY_STATUS(derivatives_api_open());
  if (!state_.credentials) return ExchangeError::invalid_credentials(std::string(kNeedsCredentials));
  const std::string& post_data = params.str();
  std::string_view signed_path = path;
  // The signature covers the path without this prefix, while the URL keeps it:
  // "/derivatives/api/v3/sendorder" is signed as "/api/v3/sendorder".
  if (signed_path.starts_with("/derivatives")) signed_path.remove_prefix(std::string_view("/derivatives").size());
  auto build = [&]() -> Result<HttpRequest> {
    const std::string nonce = std::to_string(next_nonce());
    // The order is fixed by Kraken's scheme: parameters, nonce, path, then SHA-256, and the HMAC
    // over that digest. The nonce travels in a header and not in the parameters, unlike on spot.
    std::string hashed = post_data;
    hashed += nonce;
    hashed += signed_path;
    RR_TRY(std::string signature, sign(sha256_digest(hashed)));

    HttpRequest request;
    request.method = method;
    request.url = endpoints_.futures_rest + std::string(path);
    // A GET carries the parameters in its query and other methods carry them in the body. The
    // signature covers the same text in both cases, so it must be sent exactly as it was hashed.
    if (method == HttpMethod::Get && !post_data.empty()) {
      request.url += '?';
      request.url += post_data;
    }
    request.header("APIKey", state_.credentials->api_key.view()).header("Nonce", nonce).header("Authent", signature);
    if (method != HttpMethod::Get) {
      request.header("Content-Type", "application/x-www-form-urlencoded");
      request.body = post_data;
    }
    return request;
  };
  return futures_verdict(state_.transport->execute_signed(build));
}

// Needs no credentials and draws no nonce, but it has the same end date as the signed calls and
// its reply is judged in the same way.
Result<std::string> Kraken::futures_public_get(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(route_check());
  RR_TRY_STATUS(derivatives_api_open());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = toolkit::url_with_query(endpoints_.futures_rest, path, query);
  return futures_verdict(state_.transport->execute(request));
}

}  // namespace rr::kraken
