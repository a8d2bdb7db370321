// Bybit: construction, hosts, request signing, the reply envelope and the
// conversions of the venue's records.
#include <fmt/format.h>

#include <array>

#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  static const Hosts table{
      .rest = "api.bybit.com",
      .rest_testnet = "api-testnet.bybit.com",
      .stream = "stream.bybit.com",
      .stream_testnet = "stream-testnet.bybit.com",
  };
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& table, bool testnet) {
  return testnet ? Endpoints{"https://" + table.rest_testnet, "wss://" + table.stream_testnet}
                 : Endpoints{"https://" + table.rest, "wss://" + table.stream};
}

// ---- text maps ---------------------------------------------------------------------

namespace {

using toolkit::TextMapEntry;

// The venue spells "Cancelled" with two l and "PartiallyFilledCanceled" with one.
constexpr std::array<TextMapEntry<OrderStatus>, 9> kStatuses{{
    {"New", OrderStatus::New},
    {"PartiallyFilled", OrderStatus::PartiallyFilled},
    {"Filled", OrderStatus::Filled},
    {"Cancelled", OrderStatus::Canceled},
    {"PartiallyFilledCanceled", OrderStatus::Canceled},
    {"Deactivated", OrderStatus::Canceled},
    {"Rejected", OrderStatus::Rejected},
    {"Triggered", OrderStatus::New},
    {"Untriggered", OrderStatus::New},
}};

constexpr std::array<TextMapEntry<OrderType>, 2> kTypes{{
    {"Market", OrderType::Market},
    {"Limit", OrderType::Limit},
}};

constexpr std::array<TextMapEntry<Side>, 2> kSides{{
    {"Buy", Side::Buy},
    {"Sell", Side::Sell},
}};

constexpr std::array<std::string_view, 6> kQuoteSuffixes{"USDT", "USDC", "EUR", "BTC", "ETH", "USD"};

}  // namespace

Symbol split_symbol(std::string_view text) { return toolkit::split_by_quote_suffix(text, kQuoteSuffixes); }

Result<std::vector<Balance>> balances_from_rows(const std::vector<CoinBalance>& rows) {
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (const CoinBalance& row : rows) {
    Balance balance{row.coin, Decimal(), toolkit::lenient_decimal(row.locked).value_or(Decimal())};
    if (std::optional<Decimal> available = toolkit::lenient_decimal(row.available_to_withdraw)) {
      balance.free = *available;
    } else {
      // Unified accounts leave availableToWithdraw empty: what is free is the
      // wallet less what is locked.
      std::optional<Decimal> rest =
          toolkit::lenient_decimal(row.wallet_balance).value_or(Decimal()).checked_sub(balance.locked);
      if (!rest) {
        return ExchangeError::deserialization(
            fmt::format("free balance out of range: {} - {}", debug_str(row.wallet_balance), debug_str(row.locked)));
      }
      if (!rest->is_negative()) balance.free = *rest;
    }
    balances.push_back(std::move(balance));
  }
  return balances;
}

// ---- construction ------------------------------------------------------------------

std::string_view category_for(MarketKind market) {
  switch (market) {
    case MarketKind::UsdMFutures: return "linear";
    case MarketKind::CoinMFutures: return "inverse";
    case MarketKind::Spot:
    case MarketKind::Margin: break;
  }
  return "spot";
}

Bybit::Bybit(std::unique_ptr<Transport> transport, const TransportConfig& config,
             std::optional<Credentials> credentials)
    : Bybit(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts(), config.testnet)) {}

Bybit::Bybit(std::unique_ptr<Transport> transport, const TransportConfig& config,
             std::optional<Credentials> credentials, Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)),
      endpoints_(std::move(endpoints)),
      category_(category_for(config.market)) {
  state_.prepare_hmac(HmacHash::Sha256);
}

Bybit Bybit::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                         std::optional<Credentials> credentials) {
  return Bybit(std::move(transport), config, std::move(credentials));
}

Bybit Bybit::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Bybit>(Bybit::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
                                  .with_ws_connector(std::move(parts.connector))),
      surface);
}

// ---- requests ----------------------------------------------------------------------

Result<HttpResponse> Bybit::send_public(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(state_.route_check());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url.reserve(endpoints_.rest_base.size() + path.size() + query.size() + 1);
  request.url += endpoints_.rest_base;
  request.url += path;
  request.url += '?';  // written even for an empty query
  request.url += query;
  return state_.transport->execute(request);
}

Result<HttpResponse> Bybit::send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                        std::string_view body) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  const std::string window = std::to_string(state_.recv_window_ms);
  const std::string_view api_key = credentials->api_key.view();
  const std::string_view payload = body.empty() ? query : body;
  auto build = [&]() -> Result<HttpRequest> {
    const std::string timestamp = std::to_string(state_.timestamp_ms());
    std::string signature = state_.hmac().sign_hex({timestamp, api_key, window, payload});

    HttpRequest request;
    request.method = method;
    request.url = toolkit::url_with_query(endpoints_.rest_base, path, query);
    request.header("X-BAPI-API-KEY", api_key)
        .header("X-BAPI-TIMESTAMP", timestamp)
        .header("X-BAPI-RECV-WINDOW", window)
        .header("X-BAPI-SIGN", std::move(signature));
    if (!body.empty()) {
      request.header("Content-Type", "application/json");
      request.body = std::string(body);
    }
    return request;
  };
  // The venue's API limit comes in a reply of status 200; the throttle waits
  // for its reset and tries again.
  auto rate_limit = [this](const HttpResponse& response) { return api_limit_wait(response, state_.timestamp_ms()); };
  return state_.transport->execute_signed(build, rate_limit);
}

namespace {

// "403, access too frequent": the address is banned for ten minutes at least.
constexpr Duration kAddressBanWait{600, 0};
constexpr int64_t kApiLimitCode = 10006;

}  // namespace

Result<json::Value> judge(const HttpResponse& response) {
  Result<json::Value> verdict = check_envelope(response.body);
  if (!verdict.ok() && response.status == 403 && verdict.error().kind == ErrorKind::Deserialization)
    return ExchangeError::rate_limited(kAddressBanWait);
  return toolkit::refine_body_verdict(response, std::move(verdict));
}

std::optional<Duration> api_limit_wait(const HttpResponse& response, int64_t now_ms) {
  if (response.body.find("10006") == std::string::npos) return std::nullopt;
  Result<RetCode> verdict = json::read<RetCode>(response.body);
  if (!verdict.ok() || verdict->ret_code != kApiLimitCode) return std::nullopt;
  for (const auto& [name, value] : response.headers) {
    if (name != "x-bapi-limit-reset-timestamp") continue;
    const auto reset = toolkit::parse_i64(trim_unicode_white_space(value));
    if (const int64_t* at = std::get_if<int64_t>(&reset))
      return Duration::from_millis(*at > now_ms ? uint64_t(*at - now_ms) : 0);
    break;
  }
  return read_retry_after(response).value_or(Duration{1, 0});
}

Result<json::Value> Bybit::public_get(std::string_view path, std::string_view query) {
  RR_TRY(HttpResponse response, send_public(path, query));
  return judge(response);
}

Result<json::Value> Bybit::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                          std::string_view body) {
  RR_TRY(HttpResponse response, send_signed(method, path, query, body));
  return judge(response);
}

Result<json::Value> Bybit::signed_post(std::string_view path, const json::Value& body) {
  return signed_request(HttpMethod::Post, path, std::string_view(), json::write(body));
}

// ---- envelope ----------------------------------------------------------------------

ExchangeError map_ret_code(int64_t code, std::string message) {
  switch (code) {
    case 10001:
    case 10004:
    case 10005:
    case 33004: return ExchangeError::authentication_failed(std::move(message));
    case 10006:
    case 10018: return ExchangeError::rate_limited();
    case 110001:
    case 170213: return ExchangeError::not_found(std::move(message));
    case 110004:
    case 110007:
    case 170131: return ExchangeError::insufficient_balance();
    default: return ExchangeError::exchange(std::to_string(code), std::move(message));
  }
}

Result<json::Value> check_envelope(std::string_view body) {
  Result<Envelope> decoded = json::read<Envelope>(body);
  if (!decoded.ok()) return std::move(decoded).error();
  Envelope& envelope = decoded.value();
  if (envelope.ret_code == 0) return std::move(envelope.result);
  return map_ret_code(envelope.ret_code, std::move(envelope.ret_msg));
}

// ---- venue texts -------------------------------------------------------------------

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

Result<OrderType> order_type_from_text(std::string_view text) {
  return toolkit::map_text<OrderType>(kTypes, text, "order type");
}

Result<OrderStatus> status_from_text(std::string_view text) {
  return toolkit::map_text<OrderStatus>(kStatuses, text, "status");
}

// ---- record conversions ------------------------------------------------------------

Result<Order> order_from_raw(Symbol symbol, const RawOrder& row) {
  Order order;
  RR_TRY(order.side, side_from_text(row.side));
  RR_TRY(order.order_type, order_type_from_text(row.order_type));
  RR_TRY(order.status, status_from_text(row.order_status));
  RR_TRY(order.quantity, parse_decimal(row.qty));
  order.filled_quantity = toolkit::lenient_decimal(row.cum_exec_qty).value_or(Decimal());
  order.price = toolkit::positive_decimal(row.price);
  order.average_price = toolkit::positive_decimal(row.avg_price);
  order.id = row.order_id;
  if (!row.order_link_id.empty()) order.client_order_id = row.order_link_id;
  order.symbol = std::move(symbol);
  // A conditional order waiting for its trigger keeps its trigger type.
  if (row.order_status == "Untriggered")
    order.order_type = order.order_type == OrderType::Limit ? OrderType::StopLimit : OrderType::StopMarket;
  return order;
}

Result<std::optional<Position>> position_from_raw(const RawPosition& row) {
  RR_TRY(Decimal size, parse_decimal(row.size));
  if (size.is_zero()) return std::optional<Position>();
  Position position;
  position.side = row.side == "Sell" ? PositionSide::Short : PositionSide::Long;
  position.symbol = split_symbol(row.symbol);
  RR_TRY(position.entry_price, parse_decimal(row.avg_price));
  RR_TRY(position.mark_price, parse_decimal(row.mark_price));
  RR_TRY(position.leverage, parse_decimal(row.leverage));
  RR_TRY(position.unrealized_pnl, parse_decimal(row.unrealised_pnl));
  position.margin_mode = row.trade_mode == 1 ? MarginMode::Isolated : MarginMode::Cross;
  position.quantity = size;
  return std::optional<Position>(std::move(position));
}

}  // namespace rr::bybit
