// Coinbase: construction, hosts, the ES256 token, the signed requests, the
// error map and the conversions of the venue's records.
#include <fmt/format.h>

#include <array>

#include "venues/coinbase/coinbase.hpp"

namespace rr::coinbase {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  static const Hosts table{
      .rest = "api.coinbase.com",
      .stream = "advanced-trade-ws.coinbase.com",
  };
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& table) {
  return Endpoints{"https://" + table.rest, "wss://" + table.stream};
}

// ---- products ----------------------------------------------------------------------

std::string product_id(const Symbol& symbol) { return symbol.base + "-" + symbol.quote; }

Symbol split_symbol(std::string_view text) {
  Result<Symbol> parsed = Symbol::parse(text);
  return parsed.ok() ? std::move(parsed).value() : Symbol::make(text, "");
}

// ---- construction ------------------------------------------------------------------

namespace {

std::string without_scheme(std::string_view base) {
  const size_t scheme = base.find("://");
  return std::string(scheme == std::string_view::npos ? base : base.substr(scheme + 3));
}

}  // namespace

Coinbase::Coinbase(std::unique_ptr<Transport> transport, const TransportConfig& config,
                   std::optional<Credentials> credentials)
    : Coinbase(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts())) {}

Coinbase::Coinbase(std::unique_ptr<Transport> transport, const TransportConfig& config,
                   std::optional<Credentials> credentials, Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)),
      endpoints_(std::move(endpoints)),
      rest_host_(without_scheme(endpoints_.rest_base)) {}

Coinbase Coinbase::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                               std::optional<Credentials> credentials) {
  return Coinbase(std::move(transport), config, std::move(credentials));
}

Coinbase Coinbase::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Coinbase>(
          Coinbase::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
              .with_ws_connector(std::move(parts.connector))),
      surface);
}

std::string Coinbase::next_client_order_id() { return client_ids_(); }

// ---- tokens ------------------------------------------------------------------------

std::string token_header(std::string_view alg, std::string_view key_name, int64_t nonce_ms) {
  json::Object header;
  header.emplace("alg", alg);
  header.emplace("kid", key_name);
  header.emplace("nonce", fmt::format("{:016x}", uint64_t(nonce_ms)));
  header.emplace("typ", "JWT");
  return json::write(json::Value(std::move(header)));
}

std::string token_claims(std::string_view key_name, int64_t not_before_s, std::optional<std::string_view> uri) {
  json::Object claims;
  claims.emplace("exp", not_before_s + kTokenLifetimeSeconds);
  claims.emplace("iss", "cdp");
  claims.emplace("nbf", not_before_s);
  claims.emplace("sub", key_name);
  if (uri) claims.emplace("uri", *uri);
  return json::write(json::Value(std::move(claims)));
}

Result<const JwtKey*> Coinbase::signing_key() const {
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  if (!credentials->private_key)
    return ExchangeError::invalid_credentials("Coinbase requires the API key's private key (ECDSA or Ed25519)");
  // Reading a key costs more than signing with it. Advanced Trade takes
  // tokens signed with either kind of key the developer platform issues.
  std::call_once(key_->read, [&] {
    Result<JwtKey> key = JwtKey::from_text(credentials->private_key->view());
    if (key.ok()) key_->key.emplace(std::move(*key));
  });
  if (!key_->key) return ExchangeError::invalid_credentials(std::string(kKeyRefusal));
  return &*key_->key;
}

Result<std::string> Coinbase::build_jwt(std::optional<std::string_view> uri) const {
  RR_TRY(const JwtKey* key, signing_key());
  const std::string_view key_name = state_.credentials->api_key.view();
  // Two readings: the times carry the adapter's offset, the nonce does not.
  const int64_t not_before = state_.timestamp_ms() / 1000;
  const int64_t nonce = state_.clock();
  return key->sign(token_header(key->alg(), key_name, nonce), token_claims(key_name, not_before, uri));
}

// ---- requests ----------------------------------------------------------------------

Result<std::string> Coinbase::send(HttpMethod method, std::string_view path, std::string_view query,
                                   std::optional<std::string_view> body) {
  RR_TRY_STATUS(state_.route_check());
  const std::string uri = fmt::format("{} {}{}", method_text(method), rest_host_, path);
  auto build = [&]() -> Result<HttpRequest> {
    RR_TRY(std::string token, build_jwt(uri));
    HttpRequest request;
    request.method = method;
    request.url = toolkit::url_with_query(endpoints_.rest_base, path, query);
    // The token is good for two minutes: every copy made here is wiped, the
    // header's once it has been sent.
    std::string bearer;
    bearer.reserve(7 + token.size());
    bearer += "Bearer ";
    bearer += token;
    secure_zero(token.data(), token.size());
    request.header("Authorization", bearer);
    secure_zero(bearer.data(), bearer.size());
    if (body) {
      request.header("Content-Type", "application/json");
      request.body = std::string(*body);
    }
    return request;
  };
  return toolkit::judge_reply(state_.transport->execute_signed(build), map_error);
}

Result<std::string> Coinbase::signed_get(std::string_view path, std::string_view query) {
  return send(HttpMethod::Get, path, query, std::nullopt);
}

Result<std::string> Coinbase::signed_post(std::string_view path, std::string_view body) {
  return send(HttpMethod::Post, path, std::string_view(), body);
}

// ---- errors ------------------------------------------------------------------------

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

ExchangeError map_error(const HttpResponse& response) {
  // A body that is not a JSON object reads as one without members.
  std::string error, message;
  if (Result<json::Lenient<RawError>> body = json::read<json::Lenient<RawError>>(response.body); body.ok()) {
    error = body->value->error.value.value_or(std::string());
    message = body->value->message.value.value_or(std::string());
  }
  const std::string combined = error + " " + message;
  const uint16_t status = response.status;
  if (contains(error, "INSUFFICIENT_FUND") || contains(combined, "Insufficient"))
    return ExchangeError::insufficient_balance();
  if (status == 401 || contains(error, "UNAUTHORIZED") || contains(combined, "authentication"))
    return ExchangeError::authentication_failed(std::move(message));
  if (status == 429 || contains(error, "RATE")) return ExchangeError::rate_limited(read_retry_after(response));
  if (status == 404 || contains(error, "NOT_FOUND")) return ExchangeError::not_found(std::move(message));
  if (contains(error, "INVALID") && contains(combined, "product"))
    return ExchangeError::invalid_symbol(std::move(message));
  return ExchangeError::exchange(error.empty() ? std::to_string(status) : std::move(error), std::move(message));
}

Result<std::optional<Decimal>> optional_decimal(const Lenient<std::string>& field) {
  if (!field.value || field.value->empty()) return std::optional<Decimal>();
  RR_TRY(Decimal value, parse_decimal(*field.value));
  return std::optional<Decimal>(value);
}

// ---- venue texts -------------------------------------------------------------------

namespace {

using toolkit::TextMapEntry;

constexpr std::array<TextMapEntry<Side>, 2> kSides{{
    {"BUY", Side::Buy},
    {"SELL", Side::Sell},
}};

// An order being edited is still open, and so is one whose cancel is only
// queued: it can still fill until the venue carries the cancel out.
constexpr std::array<TextMapEntry<OrderStatus>, 10> kStatuses{{
    {"OPEN", OrderStatus::New},
    {"QUEUED", OrderStatus::New},
    {"PENDING", OrderStatus::New},
    {"EDIT_QUEUED", OrderStatus::New},
    {"FILLED", OrderStatus::Filled},
    {"CANCELLED", OrderStatus::Canceled},
    {"CANCEL_QUEUED", OrderStatus::New},
    {"FAILED", OrderStatus::Rejected},
    {"REJECTED", OrderStatus::Rejected},
    {"EXPIRED", OrderStatus::Expired},
}};

}  // namespace

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

Result<OrderStatus> status_from_text(std::string_view text) {
  return toolkit::map_text<OrderStatus>(kStatuses, text, "status");
}

// ---- record conversions ------------------------------------------------------------

namespace {

using toolkit::required_decimal;
using toolkit::required_text;

// The configuration keys the venue writes, with the order type each stands
// for and whether it carries a limit price.
struct ConfigurationKind {
  std::string_view key;
  OrderType type;
  bool priced;
};

constexpr std::array<ConfigurationKind, 11> kConfigurations{{
    {"market_market_ioc", OrderType::Market, false},
    {"market_market_fok", OrderType::Market, false},
    {"limit_limit_gtc", OrderType::Limit, true},
    {"limit_limit_gtd", OrderType::Limit, true},
    {"limit_limit_fok", OrderType::Limit, true},
    {"sor_limit_ioc", OrderType::Limit, true},
    // A bracket rests at its limit price until its stop leg triggers; a TWAP
    // works its limit price in slices.
    {"trigger_bracket_gtc", OrderType::Limit, true},
    {"trigger_bracket_gtd", OrderType::Limit, true},
    {"twap_limit_gtd", OrderType::Limit, true},
    {"stop_limit_stop_limit_gtc", OrderType::StopLimit, true},
    {"stop_limit_stop_limit_gtd", OrderType::StopLimit, true},
}};

const ConfigurationKind* configuration_kind(std::string_view key) {
  for (const ConfigurationKind& kind : kConfigurations)
    if (kind.key == key) return &kind;
  return nullptr;
}

// A decimal member of a configuration, as the venue wrote it (a text, or a
// JSON number); none when it is absent, null or "". Anything else fails.
Result<std::optional<Decimal>> decimal_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr || member->is_null()) return std::optional<Decimal>();
  if (member->is_number()) {
    RR_TRY(Decimal value, parse_decimal(json::write(*member)));
    return std::optional<Decimal>(value);
  }
  const std::string* text = member->as_string();
  if (text == nullptr) return ExchangeError::deserialization(fmt::format("{} is not a decimal", debug_str(key)));
  if (text->empty()) return std::optional<Decimal>();
  RR_TRY(Decimal value, parse_decimal(*text));
  return std::optional<Decimal>(value);
}

// Type, price and base size from "order_configuration". The first member the
// venue names a known kind with decides; a configuration of an unknown kind
// is a limit order when it names a limit price, and fails the order
// otherwise (it is never taken for a market order). A size or price that is
// there but does not read fails the order. `quote_sized` says that the order
// names no base size, only a quote size.
Status read_configuration(const json::Value& configuration, Order& order, bool& quote_sized) {
  order.order_type = OrderType::Market;
  quote_sized = false;
  const json::Object* members = configuration.as_object();
  if (members == nullptr || members->empty()) return {};
  const json::Value* chosen = &members->begin()->second;
  const ConfigurationKind* kind = nullptr;
  for (const auto& [key, value] : *members) {
    if ((kind = configuration_kind(key)) != nullptr) {
      chosen = &value;
      break;
    }
  }
  RR_TRY(std::optional<Decimal> size, decimal_member(*chosen, "base_size"));
  order.quantity = size.value_or(Decimal());
  if (!size) {
    RR_TRY(std::optional<Decimal> quote_size, decimal_member(*chosen, "quote_size"));
    quote_sized = quote_size.has_value();
  }
  RR_TRY(std::optional<Decimal> price, decimal_member(*chosen, "limit_price"));
  if (kind == nullptr) {
    if (!price)
      return ExchangeError::deserialization(
          fmt::format("unknown order configuration {}", debug_str(members->begin()->first)));
    order.order_type = OrderType::Limit;
  } else {
    order.order_type = kind->type;
    if (!kind->priced) return {};
  }
  if (price && price->is_positive()) order.price = price;
  return {};
}

}  // namespace

Result<Order> order_from_raw(const RawOrder& row, Symbol symbol) {
  Order order;
  RR_TRY(std::string_view side, required_text(row.side, "side"));
  RR_TRY(std::string_view status, required_text(row.status, "status"));
  bool quote_sized = false;
  RR_TRY_STATUS(read_configuration(row.order_configuration, order, quote_sized));
  RR_TRY(std::string_view id, required_text(row.order_id, "order_id"));
  order.id = std::string(id);
  if (row.client_order_id.value && !row.client_order_id.value->empty())
    order.client_order_id = *row.client_order_id.value;
  RR_TRY(order.side, side_from_text(side));
  RR_TRY(order.status, status_from_text(status));
  RR_TRY(std::optional<Decimal> filled, toolkit::given_decimal(row.filled_size, "filled_size"));
  order.filled_quantity = filled.value_or(Decimal());
  // The venue counts an open order with fills as open; callers know it as partly filled.
  if (order.status == OrderStatus::New && order.filled_quantity.is_positive())
    order.status = OrderStatus::PartiallyFilled;
  RR_TRY(std::optional<Decimal> average, toolkit::given_decimal(row.average_filled_price, "average_filled_price"));
  if (average && average->is_positive()) order.average_price = average;
  // An order sized in the quote currency has no base quantity until it is
  // done: then what it filled is its base quantity. Until then it reads with
  // none (0), never one derived from its quote size.
  if (quote_sized) {
    const bool open = order.status == OrderStatus::New || order.status == OrderStatus::PartiallyFilled;
    if (!open && filled) order.quantity = *filled;
  }
  order.symbol = std::move(symbol);
  return order;
}

Result<Balance> balance_from_raw(const RawAccount& row) {
  auto amount = [](const Lenient<RawAmount>& member) -> Result<Decimal> {
    const Lenient<std::string>& value = member.value ? member.value->value : Lenient<std::string>{};
    return parse_decimal(value.value ? std::string_view(*value.value) : std::string_view("0"));
  };
  Balance balance;
  balance.asset = row.currency.value.value_or(std::string());
  RR_TRY(balance.free, amount(row.available_balance));
  RR_TRY(balance.locked, amount(row.hold));
  return balance;
}

Result<BookLevel> level_from_raw(const RawBookLevel& level) {
  BookLevel out;
  RR_TRY(out.price, required_decimal(level.price, "price"));
  RR_TRY(out.quantity, required_decimal(level.size, "size"));
  return out;
}

Result<Candle> candle_from_raw(const RawCandle& row) {
  RR_TRY(std::string_view start_text, required_text(row.start, "start"));
  auto start = toolkit::parse_i64(start_text);
  if (const auto* reason = std::get_if<std::string_view>(&start))
    return ExchangeError::deserialization(fmt::format("candle start not an integer: {}", *reason));
  auto number = [](const Lenient<std::string>& field, std::string_view key) -> Result<double> {
    RR_TRY(std::string_view text, required_text(field, key));
    auto parsed = toolkit::parse_f64(text);
    if (const auto* reason = std::get_if<std::string_view>(&parsed))
      return ExchangeError::deserialization(fmt::format("candle {} not a number: {}", key, *reason));
    return std::get<double>(parsed);
  };
  RR_TRY(double open, number(row.open, "open"));
  RR_TRY(double high, number(row.high, "high"));
  RR_TRY(double low, number(row.low, "low"));
  RR_TRY(double close, number(row.close, "close"));
  RR_TRY(double volume, number(row.volume, "volume"));
  return checked_candle(open, high, low, close, volume, std::get<int64_t>(start));
}

}  // namespace rr::coinbase
