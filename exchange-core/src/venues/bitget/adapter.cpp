// Bitget: hosts, construction, request signing, the reply envelope and the
// conversions of the venue's records.
#include <fmt/format.h>

#include <array>

#include "venues/bitget/bitget.hpp"

namespace rr::bitget {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  static const Hosts table{
      .rest = "api.bitget.com",
      .stream = "ws.bitget.com",
  };
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& table) {
  return Endpoints{"https://" + table.rest, "wss://" + table.stream};
}

// ---- venue texts -------------------------------------------------------------------

namespace {

using toolkit::TextMapEntry;

// Spot spells "cancelled", futures "canceled"; "full_fill" and "init" are
// older spellings some rows still carry.
constexpr std::array<TextMapEntry<OrderStatus>, 8> kStatuses{{
    {"new", OrderStatus::New},
    {"live", OrderStatus::New},
    {"init", OrderStatus::New},
    {"partially_filled", OrderStatus::PartiallyFilled},
    {"filled", OrderStatus::Filled},
    {"full_fill", OrderStatus::Filled},
    {"canceled", OrderStatus::Canceled},
    {"cancelled", OrderStatus::Canceled},
}};

constexpr std::array<TextMapEntry<OrderType>, 2> kTypes{{
    {"limit", OrderType::Limit},
    {"market", OrderType::Market},
}};

constexpr std::array<TextMapEntry<Side>, 2> kSides{{
    {"buy", Side::Buy},
    {"sell", Side::Sell},
}};

constexpr std::array<std::string_view, 6> kQuoteSuffixes{"USDT", "USDC", "EUR", "BTC", "ETH", "USD"};

bool is_blank_amount(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  return trimmed.empty() || trimmed == "null";
}

}  // namespace

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

Result<OrderType> order_type_from_text(std::string_view text) {
  return toolkit::map_text<OrderType>(kTypes, text, "order type");
}

Result<OrderStatus> status_from_text(std::string_view text) {
  return toolkit::map_text<OrderStatus>(kStatuses, text, "status");
}

Symbol split_symbol(std::string_view text) {
  // Some rows name the pair in lower case: the suffixes are matched on the
  // upper-cased text (Symbol::make upper-cases the parts anyway).
  return toolkit::split_by_quote_suffix(Symbol::make(text, "").base, kQuoteSuffixes);
}

// ---- replies -----------------------------------------------------------------------

ExchangeError map_error(std::string code, std::string message) {
  if (code == "30007" || code == "429") return ExchangeError::rate_limited();
  if (code == "40009" || code == "40012" || code == "40037")
    return ExchangeError::authentication_failed(std::move(message));
  if (code == "43011" || code == "43012") return ExchangeError::insufficient_balance();
  if (code == "40034" || code == "43001") return ExchangeError::not_found(std::move(message));
  return ExchangeError::exchange(std::move(code), std::move(message));
}

Result<json::Value> check_envelope(std::string_view body) {
  RR_TRY(Envelope envelope, json::read<Envelope>(body));
  if (envelope.code == "00000") return std::move(envelope.data);
  return map_error(std::move(envelope.code), std::move(envelope.msg));
}

Result<Decimal> amount_or_zero(std::string_view text) {
  if (is_blank_amount(text)) return Decimal();
  return parse_decimal(text);
}

Result<std::optional<Decimal>> price_or_none(std::string_view text) {
  if (is_blank_amount(text)) return std::optional<Decimal>();
  RR_TRY(Decimal value, parse_decimal(text));
  if (!value.is_positive()) return std::optional<Decimal>();
  return std::optional<Decimal>(value);
}

std::string_view text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

int64_t time_or_zero(std::string_view text) {
  auto parsed = toolkit::parse_i64(text);
  const int64_t* value = std::get_if<int64_t>(&parsed);
  return value != nullptr ? *value : 0;
}

uint64_t update_id_or_zero(std::string_view text) {
  auto parsed = toolkit::parse_u64(text);
  const uint64_t* value = std::get_if<uint64_t>(&parsed);
  return value != nullptr ? *value : 0;
}

// ---- record conversions ------------------------------------------------------------

Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw, const RowContext& context) {
  Order order;
  order.id = raw.order_id;
  if (!raw.client_oid.empty()) order.client_order_id = raw.client_oid;
  RR_TRY(order.side, side_from_text(raw.side));
  RR_TRY(order.order_type, order_type_from_text(raw.order_type));
  RR_TRY(order.status, status_from_text(raw.status));
  RR_TRY(order.quantity, parse_decimal(raw.size));
  RR_TRY(order.filled_quantity, amount_or_zero(raw.base_volume));
  if (context.spot && order.side == Side::Buy && order.order_type == OrderType::Market)
    order.quantity = order.filled_quantity;
  if (context.trade_side == "close") order.side = order.side == Side::Buy ? Side::Sell : Side::Buy;
  if (context.price_in_average) {
    RR_TRY(order.price, price_or_none(raw.price_avg));
  } else {
    RR_TRY(order.price, price_or_none(raw.price));
    RR_TRY(order.average_price, price_or_none(raw.price_avg));
  }
  order.symbol = std::move(symbol);
  return order;
}

namespace {

std::string_view plan_status(const RawPlanOrder& raw) {
  // Futures rows say "planStatus", spot rows "status".
  if (raw.plan_status) return *raw.plan_status;
  if (raw.status) return *raw.status;
  return {};
}

}  // namespace

bool plan_fired(const RawPlanOrder& raw) {
  const std::string_view status = plan_status(raw);
  return status == "triggered" || status == "executed";
}

Result<Order> plan_order_from_raw(Symbol symbol, const RawPlanOrder& raw, const Order* placed) {
  // Untriggered rows read "live", or "not_trigger" as the venue's own
  // examples show, a text its status tables leave out. A row that fired
  // ("triggered", "executed") is as far as the order it placed.
  static constexpr std::array<toolkit::TextMapEntry<OrderStatus>, 11> kPlanStatuses{{
      {"live", OrderStatus::New},
      {"not_trigger", OrderStatus::New},
      {"executing", OrderStatus::New},
      {"cancelled", OrderStatus::Canceled},
      {"canceled", OrderStatus::Canceled},
      {"cancel", OrderStatus::Canceled},
      {"fail", OrderStatus::Rejected},
      {"failed", OrderStatus::Rejected},
      {"fail_trigger", OrderStatus::Rejected},
      {"fail_execute", OrderStatus::Rejected},
      {"", OrderStatus::New},
  }};
  if (raw.order_id.empty()) return toolkit::missing_order_id();
  Order order;
  order.id = raw.order_id;
  if (raw.client_oid && !raw.client_oid->empty()) order.client_order_id = *raw.client_oid;
  RR_TRY(order.side, side_from_text(raw.side));
  if (raw.trade_side && *raw.trade_side == "close") order.side = order.side == Side::Buy ? Side::Sell : Side::Buy;
  RR_TRY(order.quantity, toolkit::trigger_quantity(raw.size, raw.plan_type == std::optional<std::string>("total")));
  // Futures rows name the limit "price", spot rows "executePrice".
  RR_TRY(order.price, price_or_none(raw.price.value_or(std::string())));
  if (!order.price) {
    RR_TRY(order.price, price_or_none(raw.execute_price.value_or(std::string())));
  }
  const bool market = raw.order_type ? *raw.order_type == "market" : !order.price;
  if (market) order.price.reset();
  toolkit::mark_trigger(order, !market);
  order.symbol = std::move(symbol);
  if (plan_fired(raw)) {
    RR_TRY_STATUS(toolkit::read_fired(order, placed));
  } else {
    RR_TRY(order.status, toolkit::map_text<OrderStatus>(kPlanStatuses, plan_status(raw), "status"));
  }
  return order;
}

Result<std::optional<Position>> position_from_raw(const RawPosition& raw) {
  RR_TRY(Decimal quantity, parse_decimal(raw.total));
  if (quantity.is_zero()) return std::optional<Position>();
  Position position;
  position.side = raw.hold_side == "short" ? PositionSide::Short : PositionSide::Long;
  position.symbol = split_symbol(raw.symbol);
  RR_TRY(position.entry_price, parse_decimal(raw.open_price_avg));
  RR_TRY(position.mark_price, parse_decimal(raw.mark_price));
  RR_TRY(position.leverage, parse_decimal(raw.leverage));
  RR_TRY(position.unrealized_pnl, parse_decimal(raw.unrealized_pl));
  position.margin_mode = ascii_iequal(raw.margin_mode, "isolated") ? MarginMode::Isolated : MarginMode::Cross;
  // The side is holdSide's: a size written with a sign is still the size.
  position.quantity = quantity.abs();
  return std::optional<Position>(std::move(position));
}

// ---- construction ------------------------------------------------------------------

namespace {

uint64_t construction_ms() {
  const int64_t now = wall_clock_ms();
  return now > 0 ? uint64_t(now) : 0;
}

}  // namespace

Bitget::Bitget(std::unique_ptr<Transport> transport, const TransportConfig& config,
               std::optional<Credentials> credentials)
    : Bitget(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts())) {}

Bitget::Bitget(std::unique_ptr<Transport> transport, const TransportConfig& config,
               std::optional<Credentials> credentials, Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)), endpoints_(std::move(endpoints)) {
  state_.ids.seed(construction_ms());
  state_.prepare_hmac(HmacHash::Sha256);
}

Bitget Bitget::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                           std::optional<Credentials> credentials) {
  return Bitget(std::move(transport), config, std::move(credentials));
}

Bitget Bitget::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Bitget>(
          Bitget::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
              .with_ws_connector(std::move(parts.connector))),
      surface);
}

MarginMode Bitget::margin_mode(const Symbol& symbol) const {
  auto it = symbol_margin_modes_.find(toolkit::joined_symbol(symbol));
  return it == symbol_margin_modes_.end() ? state_.margin_mode : it->second;
}

std::string Bitget::next_batch_id() { return fmt::format("{}-{}", kBatchIdPrefix, state_.ids.next()); }

std::string Bitget::next_close_id() { return fmt::format("{}-{}", kCloseIdPrefix, state_.ids.next()); }

// ---- requests ----------------------------------------------------------------------

Status Bitget::route_check() const {
  // The factory refuses testnet at connect; an adapter built around it still
  // never reaches the live venue.
  if (state_.testnet) return toolkit::no_test_environment(kVenue.name);
  return state_.route_check();
}

Result<json::Value> Bitget::judge(Result<HttpResponse> outcome) const {
  if (!outcome.ok()) return std::move(outcome).error();
  const HttpResponse& response = outcome.value();
  return toolkit::refine_body_verdict(response, check_envelope(response.body));
}

Result<HttpResponse> Bitget::send_public(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(route_check());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = fmt::format("{}{}?{}", endpoints_.rest_base, path, query);
  return state_.transport->execute(request);
}

Result<json::Value> Bitget::public_get(std::string_view path, std::string_view query) {
  return judge(send_public(path, query));
}

Result<json::Value> Bitget::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                           std::string_view body) {
  return judge(send_signed(method, path, query, body));
}

Result<HttpResponse> Bitget::send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                         std::string_view body) {
  RR_TRY_STATUS(route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  if (!credentials->passphrase || credentials->passphrase->empty())
    return ExchangeError::invalid_credentials("Bitget requires a passphrase");
  std::string request_path(path);
  if (!query.empty()) {
    request_path += '?';
    request_path += query;
  }
  auto build = [&]() -> Result<HttpRequest> {
    const std::string timestamp = std::to_string(state_.timestamp_ms());

    HttpRequest request;
    request.method = method;
    request.url = endpoints_.rest_base + request_path;
    request.header("ACCESS-KEY", credentials->api_key.view())
        .header("ACCESS-SIGN", state_.hmac().sign_base64({timestamp, method_text(method), request_path, body}))
        .header("ACCESS-TIMESTAMP", timestamp)
        .header("ACCESS-PASSPHRASE", credentials->passphrase->view())
        .header("locale", "en-US");
    if (!body.empty()) {
      request.header("Content-Type", "application/json");
      request.body = std::string(body);
    }
    return request;
  };
  // The passphrase header's copy of a secret is wiped once sent.
  return state_.transport->execute_signed(build);
}

Result<json::Value> Bitget::signed_post(std::string_view path, const json::Value& body) {
  return signed_request(HttpMethod::Post, path, std::string_view(), json::write(body));
}

}  // namespace rr::bitget
