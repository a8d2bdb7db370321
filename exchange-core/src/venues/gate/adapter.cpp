// Gate: hosts, construction, request signing, error mapping and the
// conversions of the venue's records.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "venues/gate/gate.hpp"

namespace rr::gate {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  // Built once, on the first call, with thread-safe initialization; the returned reference stays
  // valid for the rest of the program.
  static const Hosts table{
      .rest = "api.gateio.ws",
      .spot_stream = "api.gateio.ws",
      .futures_stream = "fx-ws.gateio.ws",
  };
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& table) {
  // The REST base ends without a slash because request paths bring their own leading one. The
  // futures stream address names its settlement currency, so it serves USDT-settled contracts.
  return Endpoints{"https://" + table.rest, "wss://" + table.spot_stream + "/ws/v4/",
                   "wss://" + table.futures_stream + "/v4/ws/usdt"};
}

// ---- pair texts --------------------------------------------------------------------

std::string pair_name(const Symbol& symbol) {
  std::string text;
  // One extra character for the underscore: BTC and USDT need 3 + 4 + 1 = 8, so the appends below
  // do not have to grow the text.
  text.reserve(symbol.base.size() + symbol.quote.size() + 1);
  text += symbol.base;
  text += '_';
  text += symbol.quote;
  return text;
}

Symbol split_symbol(std::string_view text) {
  // The cut is made at the first underscore, so "A_B_C" gives base "A" and quote "B_C". Text
  // without an underscore becomes the base, with an empty quote.
  const size_t cut = text.find('_');
  if (cut == std::string_view::npos) return Symbol::make(text, "");
  return Symbol::make(text.substr(0, cut), text.substr(cut + 1));
}

// Stricter than split_symbol about the edges: "_USDT" or "BTC_" is kept whole as the base instead
// of being cut into one empty and one filled half.
Symbol split_stream_symbol(std::string_view text) {
  const size_t cut = text.find('_');
  if (cut == std::string_view::npos || cut == 0 || cut + 1 == text.size()) return Symbol::make(text, "");
  return Symbol::make(text.substr(0, cut), text.substr(cut + 1));
}

// ---- small readers -----------------------------------------------------------------

namespace {

using toolkit::TextMapEntry;

// Used for spot orders and spot price orders; the futures conversions take the side from the sign
// of the size instead.
constexpr std::array<TextMapEntry<Side>, 2> kSides{{{"buy", Side::Buy}, {"sell", Side::Sell}}};
// The futures conversions do not use this table, since there the order type follows from the
// price.
constexpr std::array<TextMapEntry<OrderType>, 2> kSpotTypes{
    {{"limit", OrderType::Limit}, {"market", OrderType::Market}}};

// Expects text that is already trimmed; the word "null" counts as absent, just like an empty text.
bool absent_text(std::string_view trimmed) { return trimmed.empty() || trimmed == "null"; }

}  // namespace

// Keeps absent and unreadable apart: empty, blank or "null" text succeeds with no value, while
// other text that is not a number returns an error.
Status optional_decimal(std::string_view text, std::optional<Decimal>& out) {
  // A plain number, as the venue sends amounts, needs no trimming scan first.
  if (out.emplace().assign_plain(text)) return {};
  // The emplace above leaves a value in place even when assign_plain fails; without this reset,
  // absent text would come back as a present number.
  out.reset();
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (absent_text(trimmed)) return {};
  // Trimming served the absence test; the parser gets the text as it came.
  RR_TRY(out, parse_decimal(text));
  return {};
}

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

// Only the weekly interval is spelt differently by the venue. Other texts are returned as the same
// view, so the caller's text has to outlive the result.
std::string_view interval_text(std::string_view interval) { return interval == "1w" ? "7d" : interval; }

// ---- record conversions ------------------------------------------------------------

namespace {

// A balance or other amount read leniently: unreadable gives 0.
Decimal lenient_or_zero(std::string_view text) { return toolkit::lenient_decimal(text).value_or(Decimal()); }

// The index is not checked here: candle_from_raw makes sure that the row is long enough before
// calling.
Result<double> kline_field(std::span<const std::string> row, size_t index) {
  auto parsed = toolkit::parse_f64(row[index]);
  if (const double* value = std::get_if<double>(&parsed)) return *value;
  return ExchangeError::deserialization(
      fmt::format("kline field not a number: {}", std::get<std::string_view>(parsed)));
}

// A size: absent gives 0.
Status amount_or_zero(std::string_view text, Decimal& out) {
  std::optional<Decimal> value;
  // Unreadable text is still an error here, unlike in lenient_or_zero, which turns it into 0.
  RR_TRY_STATUS(optional_decimal(text, value));
  out = value.value_or(Decimal());
  return {};
}

// A price: absent or not above zero gives none.
Status price_if_positive(std::string_view text, std::optional<Decimal>& out) {
  RR_TRY_STATUS(optional_decimal(text, out));
  // A price of "0" stands for no price, as with market orders or an average before the first fill,
  // so it must not reach the order as a real price.
  if (out && !out->is_positive()) out.reset();
  return {};
}

// Prefers the venue's own filled amount and otherwise derives it from what is left: an amount of 5
// with 2 left gives 3.
Status spot_filled(const RawOrder& raw, Decimal& out) {
  if (!raw.filled_amount.empty()) return amount_or_zero(raw.filled_amount, out);
  out = Decimal();
  // Without either figure nothing is known to be filled, so the result stays 0.
  if (raw.left.empty()) return {};
  Decimal amount, left;
  RR_TRY_STATUS(amount_or_zero(raw.amount, amount));
  RR_TRY_STATUS(amount_or_zero(raw.left, left));
  std::optional<Decimal> filled = amount.checked_sub(left);
  // The checked subtraction gives no value when the difference does not fit a Decimal; that
  // becomes an error instead of a wrong quantity.
  if (!filled) return ExchangeError::deserialization("filled amount out of the decimal range");
  out = *filled;
  return {};
}

}  // namespace

Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw) {
  if (raw.id.empty()) return toolkit::missing_order_id();
  Order order;
  // Has to come before the status, because an open order is split by it: filled 0 gives New,
  // filled 0.3 gives PartiallyFilled.
  RR_TRY_STATUS(spot_filled(raw, order.filled_quantity));
  if (raw.status == "open")
    order.status = order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
  else if (raw.status == "closed")
    // An IOC, FOK or market order that ended short is closed as well: how it
    // finished tells, as it does on the stream.
    order.status = raw.finish_as.empty() || raw.finish_as == "filled" ? OrderStatus::Filled : OrderStatus::Canceled;
  else if (raw.status == "cancelled")
    order.status = OrderStatus::Canceled;
  else
    return toolkit::unknown_text("status", raw.status);
  RR_TRY(order.side, side_from_text(raw.side));
  RR_TRY(order.order_type, toolkit::map_text<OrderType>(kSpotTypes, raw.type, "order type"));
  // The amount is required, so it goes directly to the parser, without the allowance for absent
  // text that the two prices below get.
  RR_TRY_STATUS(parse_decimal(raw.amount, order.quantity));
  RR_TRY_STATUS(price_if_positive(raw.price, order.price));
  RR_TRY_STATUS(price_if_positive(raw.avg_deal_price, order.average_price));
  order.id = raw.id;
  if (!raw.text.empty()) order.client_order_id = raw.text;
  order.symbol = std::move(symbol);
  return order;
}

// Futures records have no side text: the size is signed, and both side and quantity come from it.
// A size of -10 with -4 left gives a Sell of 10 with 6 filled.
Result<Order> futures_order_from_raw(Symbol symbol, const RawFuturesOrder& raw) {
  if (!raw.id) return toolkit::missing_order_id();
  Order order;
  // Absolute values are taken on both sides, so the same subtraction serves buys and sells.
  std::optional<Decimal> filled = raw.size.value.abs().checked_sub(raw.left.value.abs());
  if (!filled) return ExchangeError::deserialization("filled size out of the decimal range");
  order.filled_quantity = *filled;
  // A finished order needs finish_as to say "filled" to count as Filled. An empty finish_as gives
  // Canceled here, whereas a closed spot order without one counts as Filled.
  if (raw.status == "open")
    order.status = order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
  else if (raw.status == "finished")
    order.status = raw.finish_as == "filled" ? OrderStatus::Filled : OrderStatus::Canceled;
  else
    return toolkit::unknown_text("status", raw.status);
  order.quantity = raw.size.value.abs();
  order.side = raw.size.value.is_negative() ? Side::Sell : Side::Buy;
  // A market order is sent with price "0".
  order.order_type = raw.price.empty() || raw.price == "0" ? OrderType::Market : OrderType::Limit;
  // A "0" price leaves the order without a price, in agreement with the market type chosen above.
  RR_TRY_STATUS(price_if_positive(raw.price, order.price));
  RR_TRY_STATUS(price_if_positive(raw.fill_price, order.average_price));
  order.id = std::to_string(*raw.id);
  if (!raw.text.empty()) order.client_order_id = raw.text;
  order.symbol = std::move(symbol);
  return order;
}

// Reads the trigger order's own life from status, and the order it will place from raw.put.
Result<PriceOrder> price_order_from_raw(Symbol symbol, const RawSpotPriceOrder& raw) {
  if (!raw.id || raw.id->value.empty()) return toolkit::missing_order_id();
  PriceOrder read;
  Order& order = read.order;
  // "" is what the venue's own examples show for an order not yet triggered.
  if (raw.status == "open" || raw.status.empty()) {
    order.status = OrderStatus::New;
  } else if (raw.status == "finish") {
    // A triggered order is reported through fired, and placed_id names the order it placed. An id
    // that is missing or not above zero leaves placed_id unset, so callers have to allow for fired
    // without one.
    read.fired = true;
    if (raw.fired_order_id && *raw.fired_order_id > 0) read.placed_id = std::to_string(*raw.fired_order_id);
  } else if (raw.status == "cancelled") {
    order.status = OrderStatus::Canceled;
  } else if (raw.status == "failed") {
    order.status = OrderStatus::Rejected;
  } else if (raw.status == "expired") {
    order.status = OrderStatus::Expired;
  } else {
    return toolkit::unknown_text("status", raw.status);
  }
  // The side must be known before the quantity, whose reading depends on it.
  RR_TRY(order.side, side_from_text(raw.put.side));
  // The flag is true for a market buy and false for a market sell or a limit order.
  RR_TRY(order.quantity,
         toolkit::trigger_quantity(raw.put.amount, raw.put.type == "market" && order.side == Side::Buy));
  RR_TRY_STATUS(price_if_positive(raw.put.price, order.price));
  // A market order keeps no price even if the record carries a positive one; otherwise
  // mark_trigger below would be told that it has a limit price.
  if (raw.put.type == "market") order.price.reset();
  order.id = raw.id->value;
  // Runs after the price is settled, since the presence of a price is what it is told about the
  // kind of trigger.
  toolkit::mark_trigger(order, order.price.has_value());
  order.symbol = std::move(symbol);
  return read;
}

Result<PriceOrder> price_order_from_raw(Symbol symbol, const RawFuturesPriceOrder& raw) {
  if (!raw.id) return toolkit::missing_order_id();
  PriceOrder read;
  Order& order = read.order;
  if (raw.status == "open" || raw.status == "inactive" || raw.status.empty()) {
    order.status = OrderStatus::New;
  } else if (raw.status == "invalid") {
    order.status = OrderStatus::Rejected;
  } else if (raw.status == "finished") {
    // The stream's rows, as the venue shows them, say "finished" without
    // how: one that names the order it placed fired.
    const bool placed = raw.trade_id && *raw.trade_id > 0;
    // An explicit "succeeded" is enough by itself. With an empty finish_as the trade id decides:
    // 42 means fired with placed id "42", while 0 or none falls through to Canceled.
    if (raw.finish_as == "succeeded" || (raw.finish_as.empty() && placed)) {
      read.fired = true;
      if (placed) read.placed_id = std::to_string(*raw.trade_id);
    } else if (raw.finish_as == "failed") {
      order.status = OrderStatus::Rejected;
    } else if (raw.finish_as == "expired") {
      order.status = OrderStatus::Expired;
    } else {
      // Takes what the branches above leave, including an empty finish_as on a row that names no
      // placed order.
      order.status = OrderStatus::Canceled;
    }
  } else {
    return toolkit::unknown_text("status", raw.status);
  }
  // The size is signed as in futures_order_from_raw: -3 becomes a Sell with quantity 3.
  order.quantity = raw.initial.size.value.abs();
  order.side = raw.initial.size.value.is_negative() ? Side::Sell : Side::Buy;
  // A zero price is a market order.
  RR_TRY_STATUS(price_if_positive(raw.initial.price, order.price));
  order.id = std::to_string(*raw.id);
  toolkit::mark_trigger(order, order.price.has_value());
  order.symbol = std::move(symbol);
  return read;
}

Result<Position> position_from_raw(const RawFuturesPosition& raw) {
  Position position;
  position.symbol = split_symbol(raw.contract);
  position.side = raw.size.value.is_positive() ? PositionSide::Long : PositionSide::Short;
  position.quantity = raw.size.value.abs();
  // Leverage 0 is Gate's cross margin, whose leverage is the cross limit.
  if (!raw.leverage.empty() && raw.leverage != "0") {
    // A leverage of "10" gives isolated margin at 10; "0" or an empty text takes the other branch,
    // which reads the cross limit instead.
    position.leverage = lenient_or_zero(raw.leverage);
    position.margin_mode = MarginMode::Isolated;
  } else {
    position.leverage = lenient_or_zero(raw.cross_leverage_limit);
    position.margin_mode = MarginMode::Cross;
  }
  // The two prices are read strictly: absent gives 0, but unreadable text fails the whole
  // position. Leverage and unrealized profit are read leniently and fall back to 0.
  RR_TRY_STATUS(amount_or_zero(raw.entry_price, position.entry_price));
  RR_TRY_STATUS(amount_or_zero(raw.mark_price, position.mark_price));
  position.unrealized_pnl = lenient_or_zero(raw.unrealised_pnl);
  return position;
}

// Rows are positional: 0 holds the start, 2 the close, 3 the high, 4 the low, 5 the open and 6 the
// volume; index 1 is not used.
Result<Candle> candle_from_raw(std::span<const std::string> row) {
  // Index 6 is the highest one read below, so seven entries are the least that kline_field can
  // work on.
  if (row.size() < 7) return ExchangeError::deserialization("kline row too short");
  auto start = toolkit::parse_i64(row[0]);
  if (const auto* reason = std::get_if<std::string_view>(&start))
    return ExchangeError::deserialization(fmt::format("kline ts not an integer: {}", *reason));
  // The indexes do not rise in step with the names because the venue puts the close first and the
  // open after the low.
  RR_TRY(double open, kline_field(row, 5));
  RR_TRY(double high, kline_field(row, 3));
  RR_TRY(double low, kline_field(row, 4));
  RR_TRY(double close, kline_field(row, 2));
  RR_TRY(double volume, kline_field(row, 6));
  // std::get cannot throw here, since the failure alternative has already returned above.
  return checked_candle(open, high, low, close, volume, std::get<int64_t>(start));
}

namespace {

// Does the work of kline_field for a named member instead of a row position, with its own wording
// in the error.
Result<double> candle_field(std::string_view text) {
  auto parsed = toolkit::parse_f64(text);
  if (const double* value = std::get_if<double>(&parsed)) return *value;
  return ExchangeError::deserialization(
      fmt::format("candle field not a number: {}", std::get<std::string_view>(parsed)));
}

}  // namespace

Result<Candle> futures_candle_from_raw(const RawFuturesCandle& raw) {
  RR_TRY(double open, candle_field(raw.o));
  RR_TRY(double high, candle_field(raw.h));
  RR_TRY(double low, candle_field(raw.l));
  RR_TRY(double close, candle_field(raw.c));
  // Volume and start are passed on as the record holds them; just the four prices are texts that
  // need parsing.
  return checked_candle(open, high, low, close, raw.v, raw.t);
}

// ---- construction ------------------------------------------------------------------

Gate::Gate(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials)
    : Gate(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts())) {}

Gate::Gate(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
           Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)), endpoints_(std::move(endpoints)) {
  // Sets up SHA-512 signing once, after state_ has taken over the credentials; signed_body later
  // uses it through state_.hmac().
  state_.prepare_hmac(HmacHash::Sha512);
}

// The adapter is passed along by moves: from_config makes it, with_ws_connector adds the connector
// to that temporary, and make_unique moves the result to the heap for boxing.
BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Gate>(Gate::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
                                 .with_ws_connector(std::move(parts.connector))),
      surface);
}

Gate Gate::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                       std::optional<Credentials> credentials) {
  return Gate(std::move(transport), config, std::move(credentials));
}

// The && qualifier limits the call to a temporary or a moved-from-here object, because the adapter
// is moved out into the return value.
Gate Gate::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

// ---- requests ----------------------------------------------------------------------

Status Gate::route_check() const {
  // The factory refuses testnet for a venue without a test environment; an
  // adapter built for it by any other road must not reach the live venue.
  if (state_.testnet)
    return ExchangeError::exchange(std::string(kUnsupportedCode),
                                   std::string(kVenue.name) + ": no test environment; connect without testnet");
  return state_.route_check();
}

// Whole seconds, with the rest dropped: 5999 ms gives 5. The signature and the Timestamp header
// use this unit.
int64_t Gate::seconds_now() const { return state_.timestamp_ms() / 1000; }

namespace {

// Futures sizes are decimal texts only for a request that asks for them;
// without the header the venue cuts a fractional size to a whole contract.
void ask_decimal_sizes(HttpRequest& request, std::string_view path) {
  // Applied by prefix to public and signed requests alike, so futures sizes are read in one form
  // whichever way they were asked for; spot paths do not get the header.
  if (path.starts_with("/api/v4/futures/")) request.header(kSizeDecimalHeader, "1");
}

}  // namespace

// Returns the reply as text, so that a caller can read it directly into a record; public_get adds
// generic parsing on top.
Result<std::string> Gate::public_body(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(route_check());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url.reserve(endpoints_.rest_base.size() + path.size() + query.size() + 1);
  request.url += endpoints_.rest_base;
  request.url += path;
  request.url += '?';  // written even for an empty query
  request.url += query;
  ask_decimal_sizes(request, path);
  return toolkit::send_judged(*state_.transport, request, &map_error);
}

Result<std::string> Gate::signed_body(HttpMethod method, std::string_view path, std::string_view query,
                                      std::string_view body) {
  RR_TRY_STATUS(route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  // The body does not change between builds, so it is hashed once, outside the lambda. An empty
  // body is hashed too, because the signed text has a place for the hash in any case.
  const Sha512Hex body_hash = sha512_hex_array(body);
  // Each call takes a new timestamp and signs again, so a request built later does not carry an
  // old time. It captures by reference and must not outlive this function.
  auto build = [&]() -> Result<HttpRequest> {
    // An int64 takes at most 20 characters with its sign, so to_chars cannot run out of room.
    std::array<char, 24> digits;
    const std::string_view timestamp(
        digits.data(),
        size_t(std::to_chars(digits.data(), digits.data() + digits.size(), seconds_now()).ptr - digits.data()));
    // The signed text is method, path, query, body hash and timestamp, joined by newlines in that
    // order. It must agree with what is sent: a change to the path, the query or the header's
    // timestamp alone makes the signature invalid.
    std::string signature =
        state_.hmac().sign_hex({method_text(method), "\n", path, "\n", query, "\n",
                                std::string_view(body_hash.data(), body_hash.size()), "\n", timestamp});

    HttpRequest request;
    request.method = method;
    request.url = toolkit::url_with_query(endpoints_.rest_base, path, query);
    request.header("KEY", credentials->api_key.view())
        .header("SIGN", std::move(signature))
        .header("Timestamp", timestamp);
    ask_decimal_sizes(request, path);
    // A request without a body gets neither the content type nor an empty JSON document.
    if (!body.empty()) {
      request.header("Content-Type", "application/json");
      request.body = std::string(body);
    }
    return request;
  };
  return toolkit::judge_reply(state_.transport->execute_signed(build), &map_error);
}

Result<json::Value> Gate::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                         std::string_view body) {
  // A failure from signing, transport or the venue returns here, so just a successful reply
  // reaches the parser.
  RR_TRY(std::string reply, signed_body(method, path, query, body));
  return json::parse(reply);
}

Result<json::Value> Gate::public_get(std::string_view path, std::string_view query) {
  RR_TRY(std::string reply, public_body(path, query));
  return json::parse(reply);
}

// Applies the same success and error rules to a response that the caller already holds.
Result<json::Value> judge(const HttpResponse& response) {
  if (toolkit::is_success_status(response.status)) return json::parse(response.body);
  return map_error(response);
}

ExchangeError map_error(const HttpResponse& response) {
  std::string label;
  std::string message;
  if (Result<GateError> body = json::read<GateError>(response.body); body.ok()) {
    label = std::move(body->label);
    message = std::move(body->message);
  } else {
    // For a body that does not read as Gate's error record, such as a gateway's HTML page, the
    // status becomes the label: 502 gives "502" with the raw body as message. Such a label matches
    // none of the names below and ends as a general exchange error.
    label = std::to_string(response.status);
    message = response.body;
  }
  // The waiting time is taken from the response itself, which is why the whole response is passed
  // on and not just its body.
  if (label == "RATE_LIMIT" || label == "TOO_MANY_REQUESTS")
    return ExchangeError::rate_limited(read_retry_after(response));
  if (label == "INVALID_KEY" || label == "SIGN_MISMATCH" || label == "INVALID_SIGNATURE" ||
      label == "AUTHENTICATION_FAILED")
    return ExchangeError::authentication_failed(std::move(message));
  if (label == "BALANCE_NOT_ENOUGH" || label == "INSUFFICIENT_AVAILABLE") return ExchangeError::insufficient_balance();
  if (label == "INVALID_CURRENCY_PAIR") return ExchangeError::invalid_symbol(std::move(message));
  if (label == "ORDER_NOT_FOUND") return ExchangeError::not_found(std::move(message));
  // Labels without a category of their own keep the venue's text as the code, so callers can still
  // tell them apart.
  return ExchangeError::exchange(std::move(label), std::move(message));
}

}  // namespace rr::gate
