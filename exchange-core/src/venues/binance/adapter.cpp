// Binance: construction, hosts, request signing, error mapping and the
// conversions of the venue's order records.
#include <fmt/format.h>

#include <array>

#include "venues/binance/binance.hpp"

namespace rr::binance {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  static const Hosts table{
      .spot_rest = "api.binance.com",
      .spot_testnet = "testnet.binance.vision",
      .futures_rest = "fapi.binance.com",
      .futures_testnet_rest = "testnet.binancefuture.com",
      .spot_stream = "stream.binance.com",
      .futures_stream = "fstream.binance.com",
      .futures_testnet_stream = "stream.binancefuture.com",
      .spot_ws_api = "ws-api.binance.com",
      .spot_ws_api_testnet = "ws-api.testnet.binance.vision",
      .futures_ws_api = "ws-fapi.binance.com",
  };
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& h, MarketKind market, bool testnet) {
  // Markets other than USD-M futures take the spot hosts; the route check
  // refuses the ones Binance is not routed for before anything is sent.
  // The USD-M stream host serves each kind of stream on a route of its own
  // (see StreamRoute); its base is the host's root.
  if (market == MarketKind::UsdMFutures) {
    return testnet ? Endpoints{"https://" + h.futures_testnet_rest, "wss://" + h.futures_testnet_stream,
                               "wss://" + h.futures_testnet_rest + "/ws-fapi/v1"}
                   : Endpoints{"https://" + h.futures_rest, "wss://" + h.futures_stream,
                               "wss://" + h.futures_ws_api + "/ws-fapi/v1"};
  }
  return testnet ? Endpoints{"https://" + h.spot_testnet, "wss://" + h.spot_testnet + "/ws",
                             "wss://" + h.spot_ws_api_testnet + "/ws-api/v3"}
                 : Endpoints{"https://" + h.spot_rest, "wss://" + h.spot_stream + ":9443/ws",
                             "wss://" + h.spot_ws_api + ":443/ws-api/v3"};
}

// ---- text maps ---------------------------------------------------------------------

namespace {

using toolkit::TextMapEntry;

constexpr std::array<TextMapEntry<OrderStatus>, 8> kStatuses{{
    {"NEW", OrderStatus::New},
    {"PARTIALLY_FILLED", OrderStatus::PartiallyFilled},
    {"FILLED", OrderStatus::Filled},
    {"CANCELED", OrderStatus::Canceled},
    {"PENDING_CANCEL", OrderStatus::Canceled},
    {"REJECTED", OrderStatus::Rejected},
    {"EXPIRED", OrderStatus::Expired},
    {"EXPIRED_IN_MATCH", OrderStatus::Expired},
}};

constexpr std::array<TextMapEntry<OrderType>, 7> kSpotTypes{{
    {"MARKET", OrderType::Market},
    {"LIMIT", OrderType::Limit},
    {"LIMIT_MAKER", OrderType::Limit},
    {"STOP_LOSS", OrderType::StopMarket},
    {"TAKE_PROFIT", OrderType::StopMarket},
    {"STOP_LOSS_LIMIT", OrderType::StopLimit},
    {"TAKE_PROFIT_LIMIT", OrderType::StopLimit},
}};

constexpr std::array<TextMapEntry<OrderType>, 7> kFuturesTypes{{
    {"MARKET", OrderType::Market},
    {"LIMIT", OrderType::Limit},
    {"STOP", OrderType::StopLimit},
    {"TAKE_PROFIT", OrderType::StopLimit},
    {"STOP_MARKET", OrderType::StopMarket},
    {"TAKE_PROFIT_MARKET", OrderType::StopMarket},
    {"TRAILING_STOP_MARKET", OrderType::StopMarket},
}};

constexpr std::array<TextMapEntry<Side>, 2> kSides{{
    {"BUY", Side::Buy},
    {"SELL", Side::Sell},
}};

// Longer quotes first, so that BTCFDUSD is not read as BTCFD/USD.
constexpr std::array<std::string_view, 12> kQuoteSuffixes{
    "FDUSD", "USDT", "USDC", "TUSD", "BUSD", "DAI", "EUR", "TRY", "BTC", "ETH", "BNB", "USD",
};

}  // namespace

Result<OrderStatus> status_from_text(std::string_view text) {
  return toolkit::map_text<OrderStatus>(kStatuses, text, "status");
}

Result<OrderType> order_type_from_text(std::string_view text, MarketKind market) {
  using Table = std::span<const TextMapEntry<OrderType>>;
  return toolkit::map_text<OrderType>(market == MarketKind::UsdMFutures ? Table(kFuturesTypes) : Table(kSpotTypes),
                                      text, "order type");
}

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

std::string_view side_text(Side side) { return side == Side::Sell ? "SELL" : "BUY"; }

std::optional<std::string_view> stp_text(SelfTradePrevention stp) {
  switch (stp) {
    case SelfTradePrevention::ExpireMaker: return "EXPIRE_MAKER";
    case SelfTradePrevention::ExpireTaker: return "EXPIRE_TAKER";
    case SelfTradePrevention::ExpireBoth: return "EXPIRE_BOTH";
    case SelfTradePrevention::None: break;
  }
  return std::nullopt;
}

Symbol split_symbol(std::string_view text) { return toolkit::split_by_quote_suffix(text, kQuoteSuffixes); }

// ---- construction ------------------------------------------------------------------

Binance::Binance(std::unique_ptr<Transport> transport, const TransportConfig& config,
                 std::optional<Credentials> credentials)
    : Binance(std::move(transport), config, std::move(credentials),
              Endpoints::from_hosts(hosts(), config.market, config.testnet)) {}

Binance::Binance(std::unique_ptr<Transport> transport, const TransportConfig& config,
                 std::optional<Credentials> credentials, Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)), endpoints_(std::move(endpoints)) {
  state_.prepare_hmac(HmacHash::Sha256);
}

Binance Binance::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                             std::optional<Credentials> credentials) {
  return Binance(std::move(transport), config, std::move(credentials));
}

Binance Binance::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Binance>(
          Binance::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
              .with_ws_connector(std::move(parts.connector))),
      surface);
}

// ---- requests ----------------------------------------------------------------------

Result<std::string> Binance::signed_request(HttpMethod method, std::string_view path, std::string_view params) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  auto build = [&]() -> Result<HttpRequest> {
    const int64_t timestamp = state_.timestamp_ms();
    // Written by hand: a format parse per signed request was a visible part of its cost.
    std::string query;
    query.reserve(params.size() + 64);
    query += params;
    if (!params.empty()) query += '&';
    query += "recvWindow=";
    query += std::to_string(state_.recv_window_ms);
    query += "&timestamp=";
    query += std::to_string(timestamp);
    const std::string signature = state_.hmac().sign_hex({query});
    return toolkit::keyed_request(method,
                                  toolkit::signed_url(endpoints_.rest_base, path, query, "signature", signature),
                                  kApiKeyHeader, credentials->api_key.view());
  };
  return toolkit::judge_reply(state_.transport->execute_signed(build), &map_error);
}

Result<std::string> Binance::public_get(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(state_.route_check());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = toolkit::url_with_query(endpoints_.rest_base, path, query);
  return toolkit::send_judged(*state_.transport, request, &map_error);
}

// ---- replies -----------------------------------------------------------------------

ExchangeError map_error(const HttpResponse& response) {
  Result<BinanceError> decoded = json::read<BinanceError>(response.body);
  if (!decoded.ok()) return ExchangeError::exchange(std::to_string(response.status), response.body);
  BinanceError& error = decoded.value();
  switch (error.code) {
    case -2010:
    case -2018:
    case -2019: return ExchangeError::insufficient_balance();
    case -2014:
    case -2015:
    case -1022: return ExchangeError::authentication_failed(std::move(error.msg));
    case -1121: return ExchangeError::invalid_symbol(std::move(error.msg));
    case -1003: return ExchangeError::rate_limited(read_retry_after(response));
    default: return ExchangeError::exchange(std::to_string(error.code), std::move(error.msg));
  }
}

Result<Order> order_from_raw(const RawOrder& raw, Symbol symbol, MarketKind market) {
  RR_TRY(Decimal filled, parse_decimal(raw.executed_qty));
  Decimal avg_text;
  // Spot replies carry no average: no failed parse (and its message) per order.
  if (!raw.avg_price.empty())
    if (Result<Decimal> avg = parse_decimal(raw.avg_price); avg.ok()) avg_text = *avg;
  std::optional<Decimal> average;
  if (avg_text.is_positive()) {
    average = avg_text;
  } else if (filled.is_positive() && !raw.cummulative_quote_qty.empty()) {
    RR_TRY(Decimal quote, parse_decimal(raw.cummulative_quote_qty));
    // Below zero the venue means "not available" (orders older than the sum).
    if (!quote.is_negative()) {
      std::optional<Decimal> quotient = quote.checked_div(filled);
      if (!quotient) {
        return ExchangeError::deserialization(fmt::format(
            "average price out of range: {} / {}", debug_str(raw.cummulative_quote_qty), debug_str(raw.executed_qty)));
      }
      average = *quotient;
    }
  }
  RR_TRY(Decimal price, parse_decimal(raw.price));
  Order order;
  order.price = price.is_positive() ? std::optional<Decimal>(price) : std::nullopt;
  order.id = std::to_string(raw.order_id);
  if (!raw.client_order_id.empty()) order.client_order_id = raw.client_order_id;
  RR_TRY(order.side, side_from_text(raw.side));
  RR_TRY(order.order_type, order_type_from_text(raw.type, market));
  RR_TRY(order.status, status_from_text(raw.status));
  RR_TRY(order.quantity, parse_decimal(raw.orig_qty));
  order.symbol = std::move(symbol);
  order.filled_quantity = filled;
  order.average_price = average;
  return order;
}

Result<Order> parse_order_reply(std::string_view body, const Symbol& symbol, MarketKind market) {
  // Read where it lies: the record is not moved out of the result.
  Result<RawOrder> raw = json::read<RawOrder>(body);
  if (!raw.ok()) return std::move(raw).error();
  return order_from_raw(raw.value(), symbol, market);
}

Result<OrderStatus> algo_status_from_text(std::string_view text, const Decimal& quantity,
                                          const std::optional<Decimal>& executed) {
  const bool some = executed && executed->is_positive();
  if (text == "NEW" || text == "TRIGGERING") return OrderStatus::New;
  if (text == "TRIGGERED") return some ? OrderStatus::PartiallyFilled : OrderStatus::New;
  if (text == "CANCELED") return OrderStatus::Canceled;
  if (text == "REJECTED") return OrderStatus::Rejected;
  if (text == "EXPIRED") return OrderStatus::Expired;
  if (text == "FINISHED") {
    if (!executed) return ExchangeError::deserialization("FINISHED algo order without its executed quantity");
    return *executed >= quantity ? OrderStatus::Filled : OrderStatus::Canceled;
  }
  return toolkit::unknown_text("algo status", text);
}

std::string actual_order_id(const json::Value& member) {
  if (const std::string* text = member.as_string()) return *text;
  if (std::optional<uint64_t> number = member.to_u64()) return std::to_string(*number);
  return {};
}

Result<Order> order_from_algo(const RawAlgoOrder& raw, Symbol symbol) {
  Order order;
  order.id = std::to_string(raw.algo_id);
  if (!raw.client_algo_id.empty()) order.client_order_id = raw.client_algo_id;
  RR_TRY(order.side, side_from_text(raw.side));
  RR_TRY(OrderType type, order_type_from_text(raw.order_type, MarketKind::UsdMFutures));
  RR_TRY(order.quantity, parse_decimal(raw.quantity));
  const std::optional<Decimal> executed = toolkit::lenient_decimal(raw.executed_qty);
  RR_TRY(order.status, algo_status_from_text(raw.algo_status, order.quantity, executed));
  order.filled_quantity = executed.value_or(Decimal());
  order.price = toolkit::positive_decimal(raw.price);
  order.symbol = std::move(symbol);
  toolkit::mark_trigger(order, type == OrderType::StopLimit);
  return order;
}

std::optional<ExchangeError> refused_leg(const json::Value& value) {
  const json::Value* code = value.get("code");
  if (code == nullptr || !code->is_integer()) return std::nullopt;
  const std::optional<int64_t> failed = code->to_i64();
  if (!failed) return std::nullopt;
  const json::Value* msg = value.get("msg");
  const std::string* text = msg != nullptr ? msg->as_string() : nullptr;
  return ExchangeError::order_rejected(std::to_string(*failed), text != nullptr ? *text : std::string());
}

Result<Order> parse_batch_leg(const json::Value& value, MarketKind market) {
  if (std::optional<ExchangeError> refused = refused_leg(value)) return std::move(*refused);
  RR_TRY(RawOrder raw, json::read<RawOrder>(value));
  return order_from_raw(raw, split_symbol(raw.symbol), market);
}

Result<std::vector<Order>> orders_from_values(const std::vector<json::Value>& values, const Symbol& symbol,
                                              MarketKind market) {
  std::vector<Order> orders;
  orders.reserve(values.size());
  for (const json::Value& value : values) {
    RR_TRY(RawOrder raw, json::read<RawOrder>(value));
    RR_TRY(Order order, order_from_raw(raw, symbol, market));
    orders.push_back(std::move(order));
  }
  return orders;
}

}  // namespace rr::binance
