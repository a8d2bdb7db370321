// Upbit: hosts, construction, the signed web token, the reply check and the
// conversions of the venue's records.
#include <fmt/format.h>

#include <algorithm>

#include "rr/jwt.hpp"
#include "venues/upbit/upbit.hpp"

namespace rr::upbit {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  static const Hosts table{.rest = "api.upbit.com", .stream = "api.upbit.com"};
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& hosts) {
  return Endpoints{"https://" + hosts.rest, "wss://" + hosts.stream + "/websocket/v1"};
}

// ---- symbols -----------------------------------------------------------------------

std::string market_code(const Symbol& symbol) { return symbol.quote + "-" + symbol.base; }

Symbol split_symbol(std::string_view code) {
  const size_t dash = code.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == code.size()) return Symbol::make(code, "");
  return Symbol::make(code.substr(dash + 1), code.substr(0, dash));
}

// ---- error replies -----------------------------------------------------------------

namespace {

// "available to order", as the venue words a short balance in Korean.
constexpr std::string_view kAvailableToOrder = "\xEC\xA3\xBC\xEB\xAC\xB8\xEA\xB0\x80\xEB\x8A\xA5";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string string_member(const json::Value* object, std::string_view key) {
  const json::Value* member = object != nullptr ? object->get(key) : nullptr;
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

}  // namespace

ExchangeError map_error(const HttpResponse& response) {
  // A body that is not JSON counts as one without an error object.
  const Result<json::Value> body = json::parse(response.body);
  const json::Value* error = body.ok() ? body->get("error") : nullptr;
  const std::string name = string_member(error, "name");
  std::string message = string_member(error, "message");
  const uint16_t status = response.status;

  if (contains(name, "insufficient_funds") || contains(message, kAvailableToOrder))
    return ExchangeError::insufficient_balance();
  if (status == 401 || contains(name, "invalid_access_key") || contains(name, "jwt"))
    return ExchangeError::authentication_failed(std::move(message));
  // 418 is the block that follows ignoring 429s.
  if (status == 429 || status == 418 || contains(name, "too_many"))
    return ExchangeError::rate_limited(read_retry_after(response));
  if (contains(name, "order_not_found")) return ExchangeError::not_found(std::move(message));
  // A market under maintenance ("market_offline") exists: that is the venue's answer, not a bad symbol.
  if (contains(name, "market") && !contains(name, "offline")) return ExchangeError::invalid_symbol(std::move(message));
  return ExchangeError::exchange(name.empty() ? std::to_string(status) : name, std::move(message));
}

// ---- field readers -----------------------------------------------------------------

namespace {

ExchangeError missing_field(std::string_view key) {
  return ExchangeError::deserialization(fmt::format("missing field {}", debug_str(key)));
}

}  // namespace

Result<Decimal> field_decimal(const Numeric& member, std::string_view key) {
  if (member.absent()) return missing_field(key);
  // A number is read from its own digits, never through a binary float.
  if (member.is_string() || member.is_number()) return parse_decimal(member.text);
  return ExchangeError::deserialization("not a number: " + json::write(member));
}

Result<std::optional<Decimal>> optional_decimal(const Numeric& member, std::string_view key) {
  if (member.absent() || member.kind == Numeric::Kind::Null) return std::optional<Decimal>();
  RR_TRY(Decimal value, field_decimal(member, key));
  return std::optional<Decimal>(value);
}

Result<double> field_f64(const Numeric& member, std::string_view key) {
  if (member.absent()) return missing_field(key);
  if (member.is_string() || member.is_number()) {
    auto parsed = toolkit::parse_f64(member.text);
    if (const double* value = std::get_if<double>(&parsed)) return *value;
  }
  return ExchangeError::deserialization(fmt::format("field {} not a number", debug_str(key)));
}

std::string_view text_or(const json::Lenient<std::string>& member, std::string_view fallback) {
  return member.value ? std::string_view(*member.value) : fallback;
}

// ---- record conversions ------------------------------------------------------------

Result<Ticker> ticker_from_raw(const RawTicker& raw, Symbol symbol) {
  Ticker ticker;
  ticker.symbol = std::move(symbol);
  RR_TRY(ticker.last, field_decimal(raw.trade_price, "trade_price"));
  ticker.bid = ticker.last;
  ticker.ask = ticker.last;
  RR_TRY(std::optional<Decimal> volume, optional_decimal(raw.acc_trade_volume_24h, "acc_trade_volume_24h"));
  ticker.volume = volume.value_or(Decimal());
  ticker.timestamp = raw.trade_timestamp.value.value_or(0);
  return ticker;
}

Result<OrderBookSnapshot> book_from_raw(const RawOrderbook& raw, Symbol symbol, size_t depth) {
  OrderBookSnapshot book;
  book.symbol = std::move(symbol);
  if (raw.orderbook_units.value) {
    const std::vector<RawUnit>& units = *raw.orderbook_units.value;
    const size_t steps = std::min(units.size(), depth);
    book.bids.reserve(steps);
    book.asks.reserve(steps);
    for (size_t i = 0; i < steps; ++i) {
      RR_TRY(auto levels, unit_levels(units[i]));
      book.bids.push_back(levels.first);
      book.asks.push_back(levels.second);
    }
  }
  book.last_update_id = 0;
  book.timestamp = raw.timestamp.value.value_or(0);
  return book;
}

Result<std::pair<BookLevel, BookLevel>> unit_levels(const RawUnit& unit) {
  RR_TRY(Decimal bid_price, field_decimal(unit.bid_price, "bid_price"));
  RR_TRY(Decimal bid_size, field_decimal(unit.bid_size, "bid_size"));
  RR_TRY(Decimal ask_price, field_decimal(unit.ask_price, "ask_price"));
  RR_TRY(Decimal ask_size, field_decimal(unit.ask_size, "ask_size"));
  return std::pair(BookLevel{bid_price, bid_size}, BookLevel{ask_price, ask_size});
}

Result<OrderBookSnapshot> book_from_units(RawRestOrderbook&& raw, Symbol symbol, size_t depth) {
  RestUnits& units = *raw.orderbook_units;
  if (units.failure && units.failure_at < depth) return *std::move(units.failure);
  OrderBookSnapshot book;
  book.symbol = std::move(symbol);
  book.bids = std::move(units.bids);
  book.asks = std::move(units.asks);
  if (book.bids.size() > depth) book.bids.resize(depth);
  if (book.asks.size() > depth) book.asks.resize(depth);
  book.last_update_id = 0;
  book.timestamp = raw.timestamp.value.value_or(0);
  return book;
}

Result<Candle> candle_from_raw(const RawCandle& raw) {
  const std::optional<std::string>& start = raw.candle_date_time_utc.value;
  const std::optional<int64_t> timestamp = start ? toolkit::utc_time_ms(*start) : std::nullopt;
  if (!timestamp) return ExchangeError::deserialization("candle timestamp missing");
  RR_TRY(double open, field_f64(raw.opening_price, "opening_price"));
  RR_TRY(double high, field_f64(raw.high_price, "high_price"));
  RR_TRY(double low, field_f64(raw.low_price, "low_price"));
  RR_TRY(double close, field_f64(raw.trade_price, "trade_price"));
  RR_TRY(double volume, field_f64(raw.candle_acc_trade_volume, "candle_acc_trade_volume"));
  return checked_candle(open, high, low, close, volume, *timestamp);
}

Result<Order> order_from_raw(const RawOrder& raw, Symbol symbol) {
  Order order;
  const std::string_view side = text_or(raw.side, "");
  if (side == "bid")
    order.side = Side::Buy;
  else if (side == "ask")
    order.side = Side::Sell;
  else
    return toolkit::unknown_text("side", side);

  // "price" is a market buy, sized by the funds to spend; "market" a market sell.
  const std::string_view type = text_or(raw.ord_type, "limit");
  const bool priced_by_funds = type == "price";
  order.order_type = (type == "market" || priced_by_funds) ? OrderType::Market : OrderType::Limit;

  const std::string_view state = text_or(raw.state, "wait");
  if (state != "wait" && state != "watch" && state != "done" && state != "cancel")
    return toolkit::unknown_text("state", state);

  const std::string_view id = text_or(raw.uuid, "");
  if (id.empty()) return toolkit::missing_order_id();
  order.id = std::string(id);
  const std::string_view client_id = text_or(raw.identifier, "");
  if (!client_id.empty()) order.client_order_id = std::string(client_id);

  RR_TRY(std::optional<Decimal> executed, optional_decimal(raw.executed_volume, "executed_volume"));
  order.filled_quantity = executed.value_or(Decimal());
  // Orders sized by funds carry no volume: what they bought is their size.
  RR_TRY(std::optional<Decimal> volume, optional_decimal(raw.volume, "volume"));
  order.quantity = volume ? *volume : order.filled_quantity;
  // The price of an order sized by funds is the total to spend, not a unit price.
  RR_TRY(std::optional<Decimal> price, optional_decimal(raw.price, "price"));
  if (price && price->is_positive() && !priced_by_funds) order.price = *price;

  RR_TRY(std::optional<Decimal> funds, optional_decimal(raw.executed_funds, "executed_funds"));
  if (funds && funds->is_positive() && order.filled_quantity.is_positive()) {
    std::optional<Decimal> average = funds->checked_div(order.filled_quantity);
    if (!average) return ExchangeError::deserialization("average price out of range");
    if (average->is_positive()) order.average_price = *average;
  }

  if (state == "done")
    order.status = OrderStatus::Filled;
  else if (state == "cancel")
    order.status = OrderStatus::Canceled;
  else
    order.status = order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
  order.symbol = std::move(symbol);
  return order;
}

Result<Balance> balance_from_raw(const RawAccount& raw) {
  Balance balance;
  balance.asset = std::string(text_or(raw.currency, ""));
  RR_TRY(std::optional<Decimal> free, optional_decimal(raw.balance, "balance"));
  RR_TRY(std::optional<Decimal> locked, optional_decimal(raw.locked, "locked"));
  balance.free = free.value_or(Decimal());
  balance.locked = locked.value_or(Decimal());
  return balance;
}

// ---- construction ------------------------------------------------------------------

Upbit::Upbit(std::unique_ptr<Transport> transport, const TransportConfig& config,
             std::optional<Credentials> credentials)
    : Upbit(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts())) {}

Upbit::Upbit(std::unique_ptr<Transport> transport, const TransportConfig& config,
             std::optional<Credentials> credentials, Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)), endpoints_(std::move(endpoints)) {
  state_.prepare_hmac(HmacHash::Sha512);
}

Upbit Upbit::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Upbit>(Upbit(std::move(parts.transport), parts.config, std::move(parts.credentials))
                                  .with_ws_connector(std::move(parts.connector))),
      surface);
}

// ---- requests ----------------------------------------------------------------------

namespace {

constexpr std::string_view kTokenHeader = R"({"alg":"HS512","typ":"JWT"})";

void wipe(std::string& text) {
  secure_zero(text.data(), text.size());
  text.clear();
}

}  // namespace

Result<json::Value> Upbit::check_response(Result<HttpResponse> outcome) {
  if (!outcome.ok()) return std::move(outcome).error();
  const HttpResponse& response = outcome.value();
  if (!toolkit::is_success_status(response.status)) return map_error(response);
  return json::parse(response.body);
}

Result<HttpResponse> Upbit::send_public(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(state_.route_check());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = fmt::format("{}{}?{}", endpoints_.rest_base, path, query);
  return state_.transport->execute(request);
}

Result<json::Value> Upbit::public_get(std::string_view path, std::string_view query) {
  return check_response(send_public(path, query));
}

std::string Upbit::token(std::string_view query, std::string_view nonce) const {
  const std::optional<Credentials>& credentials = state_.credentials;
  const std::string_view access_key = credentials ? credentials->api_key.view() : std::string_view();
  // The claims in key order, as the JSON writer lists an object's members,
  // written straight into one buffer big enough never to move (it holds the
  // key and is wiped).
  std::string payload;
  payload.reserve(192 + 6 * (access_key.size() + nonce.size()));
  payload += R"({"access_key":)";
  json::quote_to(payload, access_key);
  payload += R"(,"nonce":)";
  json::quote_to(payload, nonce);
  if (!query.empty()) {
    const Sha512Hex hash = sha512_hex_array(query);
    payload += R"(,"query_hash":")";
    payload.append(hash.data(), hash.size());
    payload += R"(","query_hash_alg":"SHA512")";
  }
  payload += '}';
  std::string token = state_.hmac_key ? jwt_hs512(kTokenHeader, payload, *state_.hmac_key)
                                      : jwt_hs512(kTokenHeader, payload, std::string_view());
  wipe(payload);
  return token;
}

Result<json::Value> Upbit::signed_request(HttpMethod method, std::string_view path, const Params& params) {
  RR_TRY(std::string body, signed_body(method, path, params));
  return json::parse(body);
}

Result<std::string> Upbit::signed_body(HttpMethod method, std::string_view path, const Params& params) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY_STATUS(state_.require_credentials());

  // The venue hashes the pairs unencoded, "k=v&k=v", in the order the request
  // lists them; a JSON body lists its members in key order, so its hash does too.
  const bool json_body = method == HttpMethod::Post || method == HttpMethod::Put || method == HttpMethod::Patch;
  // The pairs are looked at through pointers, sorted by key, stably, by
  // insertion (a request has a handful).
  std::vector<const std::pair<std::string, std::string>*> ordered;
  ordered.reserve(params.size());
  for (const auto& pair : params) {
    ordered.push_back(&pair);
    if (!json_body) continue;
    for (size_t i = ordered.size() - 1; i > 0 && pair.first < ordered[i - 1]->first; --i)
      std::swap(ordered[i], ordered[i - 1]);
  }
  toolkit::Query hashed;
  toolkit::Query query;
  for (const auto* pair : ordered) {
    hashed.add(pair->first, pair->second);
    query.add_text(pair->first, pair->second);
  }
  // The body as the JSON writer writes an object of texts: members in key
  // order, a key given twice holding its last value.
  std::string body_text;
  if (json_body) {
    body_text += '{';
    for (size_t i = 0; i < ordered.size(); ++i) {
      if (i + 1 < ordered.size() && ordered[i + 1]->first == ordered[i]->first) continue;
      if (body_text.size() > 1) body_text += ',';
      json::quote_to(body_text, ordered[i]->first);
      body_text += ':';
      json::quote_to(body_text, ordered[i]->second);
    }
    body_text += '}';
  }
  // Each attempt carries a token with a nonce of its own: the venue refuses
  // one it has seen.
  auto build = [&]() -> Result<HttpRequest> {
    HttpRequest request;
    request.method = method;
    std::string bearer = "Bearer " + token(hashed.str(), uuids_());
    request.header("Authorization", bearer);
    wipe(bearer);
    if (json_body) {
      request.url = endpoints_.rest_base + std::string(path);
      request.header("Content-Type", "application/json; charset=utf-8");
      request.body = body_text;
    } else {
      request.url = toolkit::url_with_query(endpoints_.rest_base, path, query.str());
    }
    return request;
  };
  RR_TRY(HttpResponse response, state_.transport->execute_signed(build));
  if (!toolkit::is_success_status(response.status)) return map_error(response);
  return std::move(response.body);
}

}  // namespace rr::upbit

rr::Status rr::json::Codec<rr::upbit::RestUnits>::read(detail::Source& source, rr::upbit::RestUnits& out) {
  out = rr::upbit::RestUnits{};
  out.bids.reserve(source.element_hint());
  out.asks.reserve(out.bids.capacity());
  struct Cursor {
    rr::upbit::RestUnits* out;
    rr::upbit::RawUnit unit;  // reused
    size_t index = 0;
  } cursor{&out, {}};
  return source.read_seq(&cursor, [](detail::Source& s, void* ctx) -> Status {
    auto& c = *static_cast<Cursor*>(ctx);
    RR_TRY_STATUS(Codec<rr::upbit::RawUnit>::read(s, c.unit));
    const size_t index = c.index++;
    if (c.out->failure) return {};
    auto levels = rr::upbit::unit_levels(c.unit);
    if (!levels.ok()) {
      c.out->failure = std::move(levels).error();
      c.out->failure_at = index;
      return {};
    }
    c.out->bids.push_back(levels->first);
    c.out->asks.push_back(levels->second);
    return {};
  });
}
