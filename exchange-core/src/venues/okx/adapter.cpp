// OKX: hosts, construction, request signing, the reply envelope and the
// conversions of the venue's records.
#include <fmt/format.h>

#include <array>

#include "venues/okx/okx.hpp"

namespace rr {

// ---- hosts -------------------------------------------------------------------------

const OkxHosts& okx_hosts() {
  static const OkxHosts hosts{
      .rest = "www.okx.com",
      .stream = "ws.okx.com:8443",
      .stream_demo = "wspap.okx.com:8443",
  };
  return hosts;
}

OkxEndpoints OkxEndpoints::from_hosts(const OkxHosts& hosts, bool testnet) {
  const std::string stream = "wss://" + (testnet ? hosts.stream_demo : hosts.stream);
  return OkxEndpoints{"https://" + hosts.rest, stream + "/ws/v5/public", stream + "/ws/v5/private"};
}

namespace okx {

namespace {

constexpr std::string_view kNeedsPassphrase = "OKX requires a passphrase";

using toolkit::TextMapEntry;

constexpr std::array<TextMapEntry<Side>, 2> kSides{{
    {"buy", Side::Buy},
    {"sell", Side::Sell},
}};

// Every priced order type the venue documents reads as a limit order.
constexpr std::array<TextMapEntry<OrderType>, 11> kOrderTypes{{
    {"market", OrderType::Market},
    {"limit", OrderType::Limit},
    {"post_only", OrderType::Limit},
    {"fok", OrderType::Limit},
    {"ioc", OrderType::Limit},
    {"optimal_limit_ioc", OrderType::Limit},
    {"mmp", OrderType::Limit},
    {"mmp_and_post_only", OrderType::Limit},
    {"op_fok", OrderType::Limit},
    {"rpi", OrderType::Limit},
    {"elp", OrderType::Limit},
}};

constexpr std::array<TextMapEntry<OrderStatus>, 5> kStates{{
    {"live", OrderStatus::New},
    {"partially_filled", OrderStatus::PartiallyFilled},
    {"filled", OrderStatus::Filled},
    {"canceled", OrderStatus::Canceled},
    {"mmp_canceled", OrderStatus::Canceled},
}};

struct BarRow {
  std::string_view caller;
  std::string_view venue;
};

// Exact and case-sensitive ("1m" a minute, "1M" a month). The venue's plain
// 6H, 12H, day, week and month bars open on Hong Kong time; the "utc" bars
// open on UTC like every other venue's candles.
constexpr std::array<BarRow, 8> kBars{{
    {"1h", "1H"},
    {"2h", "2H"},
    {"4h", "4H"},
    {"6h", "6Hutc"},
    {"12h", "12Hutc"},
    {"1d", "1Dutc"},
    {"1w", "1Wutc"},
    {"1M", "1Mutc"},
}};

}  // namespace

// ---- naming ------------------------------------------------------------------------

std::string_view inst_type_for(MarketKind market) {
  return market == MarketKind::UsdMFutures || market == MarketKind::CoinMFutures ? "SWAP" : "SPOT";
}

std::string_view td_mode_for(MarketKind market, MarginMode mode) {
  if (market == MarketKind::Spot) return "cash";
  return mode == MarginMode::Isolated ? "isolated" : "cross";
}

std::string inst_id(std::string_view inst_type, const Symbol& symbol) {
  std::string id;
  id.reserve(symbol.base.size() + symbol.quote.size() + 6);
  id += symbol.base;
  id += '-';
  id += symbol.quote;
  if (inst_type == "SWAP") id += "-SWAP";
  return id;
}

Symbol symbol_from_inst_id(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0) return Symbol::make(text, "");
  std::string_view quote = text.substr(dash + 1);
  quote = quote.substr(0, quote.find('-'));
  if (quote.empty()) return Symbol::make(text, "");
  return Symbol::make(text.substr(0, dash), quote);
}

std::string_view bar_text(std::string_view interval) {
  for (const BarRow& row : kBars)
    if (row.caller == interval) return row.venue;
  return interval;
}

// ---- replies -----------------------------------------------------------------------

ExchangeError map_code(std::string code, std::string message) {
  static constexpr std::array<std::string_view, 2> kRateLimited{"50011", "50061"};
  // Expired timestamp, missing key or passphrase, bad passphrase, bad key, bad signature.
  static constexpr std::array<std::string_view, 6> kAuthentication{"50102", "50103", "50104",
                                                                   "50105", "50111", "50113"};
  static constexpr std::array<std::string_view, 3> kBalance{"51008", "51127", "51131"};
  auto in = [&code](const auto& list) {
    for (std::string_view c : list)
      if (c == code) return true;
    return false;
  };
  if (in(kRateLimited)) return ExchangeError::rate_limited();
  if (in(kAuthentication)) return ExchangeError::authentication_failed(std::move(message));
  if (in(kBalance)) return ExchangeError::insufficient_balance();
  // 51000 is the venue's "parameter error", about the request, not the instrument.
  if (code == "51000") return ExchangeError::invalid_order(std::move(message));
  if (code == "51001") return ExchangeError::invalid_symbol(std::move(message));
  if (code == "51603") return ExchangeError::not_found(std::move(message));
  return ExchangeError::exchange(std::move(code), std::move(message));
}

Result<json::Value> check_envelope(std::string_view body) {
  RR_TRY(Envelope envelope, json::read<Envelope>(body));
  if (envelope.code == "0") return std::move(envelope.data);
  return map_code(std::move(envelope.code), std::move(envelope.msg));
}

Result<json::Value> check_order_envelope(std::string_view body) {
  RR_TRY(Envelope envelope, json::read<Envelope>(body));
  if (envelope.code == "0") return std::move(envelope.data);
  const json::Array* rows = envelope.data.as_array();
  if ((envelope.code == "1" || envelope.code == "2") && rows != nullptr && !rows->empty())
    return std::move(envelope.data);
  return map_code(std::move(envelope.code), std::move(envelope.msg));
}

Status first_refusal(const std::vector<PlaceResult>& rows) {
  for (const PlaceResult& row : rows)
    if (row.s_code != "0") return ExchangeError::order_rejected(row.s_code, row.s_msg);
  return {};
}

ExchangeError empty_order_response() { return ExchangeError::exchange("empty", "empty order response"); }

// ---- fields ------------------------------------------------------------------------

Decimal decimal_or_zero(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed == "null") return Decimal();
  Result<Decimal> value = parse_decimal(trimmed);
  return value.ok() ? *value : Decimal();
}

std::optional<Decimal> positive_decimal(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed == "null") return std::nullopt;
  Result<Decimal> value = parse_decimal(trimmed);
  if (!value.ok() || !value->is_positive()) return std::nullopt;
  return *value;
}

std::optional<int64_t> parse_ts(std::string_view text) {
  auto parsed = toolkit::parse_i64(text);
  if (const int64_t* value = std::get_if<int64_t>(&parsed)) return *value;
  return std::nullopt;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

Result<OrderType> order_type_from_text(std::string_view text) {
  return toolkit::map_text<OrderType>(kOrderTypes, text, "order type");
}

Result<OrderStatus> status_from_text(std::string_view text) {
  return toolkit::map_text<OrderStatus>(kStates, text, "state");
}

MarginMode margin_mode_from_text(std::string_view text) {
  static constexpr std::string_view kIsolated = "isolated";
  if (text.size() != kIsolated.size()) return MarginMode::Cross;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kIsolated[i]) return MarginMode::Cross;
  }
  return MarginMode::Isolated;
}

// ---- conversions -------------------------------------------------------------------

Result<Order> order_from_raw(Symbol symbol, const RawOrder& row) {
  Order order;
  RR_TRY(order.side, side_from_text(row.side));
  RR_TRY(order.order_type, order_type_from_text(row.ord_type));
  RR_TRY(order.status, status_from_text(row.state));
  order.filled_quantity = decimal_or_zero(row.acc_fill_sz);
  // A size in the quote coin is no base quantity; the base filled is.
  if (row.tgt_ccy == "quote_ccy") {
    order.quantity = order.filled_quantity;
  } else {
    RR_TRY(order.quantity, parse_decimal(row.sz));
  }
  order.price = positive_decimal(row.px);
  order.average_price = positive_decimal(row.avg_px);
  order.id = row.ord_id;
  if (!row.cl_ord_id.empty()) order.client_order_id = row.cl_ord_id;
  order.symbol = std::move(symbol);
  return order;
}

Result<std::optional<Position>> position_from_raw(const RawOkxPosition& row) {
  RR_TRY(Decimal size, parse_decimal(row.pos));
  if (size.is_zero()) return std::optional<Position>();
  Position position;
  position.side = row.pos_side == "short" || size.is_negative() ? PositionSide::Short : PositionSide::Long;
  position.symbol = symbol_from_inst_id(row.inst_id);
  RR_TRY(position.entry_price, parse_decimal(row.avg_px));
  RR_TRY(position.mark_price, parse_decimal(row.mark_px));
  RR_TRY(position.leverage, parse_decimal(row.lever));
  RR_TRY(position.unrealized_pnl, parse_decimal(row.upl));
  position.margin_mode = margin_mode_from_text(row.mgn_mode);
  position.quantity = size.abs();
  return std::optional<Position>(std::move(position));
}

std::vector<Balance> balances_from_rows(const std::vector<CoinDetail>& rows) {
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (const CoinDetail& row : rows)
    balances.push_back(Balance{row.ccy, decimal_or_zero(row.avail_bal), decimal_or_zero(row.frozen_bal)});
  return balances;
}

Result<Candle> candle_from_row(std::span<const std::string> row) { return toolkit::kline_row_from_texts(row); }

Result<BookLevel> book_level(const TextRow& level) {
  if (level.empty()) return ExchangeError::deserialization("level price missing");
  RR_TRY(Decimal price, parse_decimal(level[0]));
  if (level.size() < 2) return ExchangeError::deserialization("level quantity missing");
  RR_TRY(Decimal quantity, parse_decimal(level[1]));
  return BookLevel{price, quantity};
}

Result<std::vector<BookLevel>> book_levels(const std::vector<TextRow>& levels) {
  std::vector<BookLevel> out;
  out.reserve(levels.size());
  for (const TextRow& level : levels) {
    RR_TRY(BookLevel converted, book_level(level));
    out.push_back(converted);
  }
  return out;
}

Result<std::vector<PlaceResult>> place_results_from_data(const json::Value& data) {
  return json::read<std::vector<PlaceResult>>(data);
}

Result<std::vector<RawOrder>> orders_from_data(const json::Value& data) {
  return json::read<std::vector<RawOrder>>(data);
}

}  // namespace okx

// ---- construction ------------------------------------------------------------------

Okx::Okx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials)
    : Okx(std::move(transport), config, std::move(credentials), OkxEndpoints::from_hosts(okx_hosts(), config.testnet)) {}

Okx::Okx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
         OkxEndpoints endpoints)
    : transport_(std::move(transport)),
      credentials_(std::move(credentials)),
      endpoints_(std::move(endpoints)),
      market_(config.market),
      position_mode_(config.position_mode),
      testnet_(config.testnet),
      inst_type_(okx::inst_type_for(config.market)),
      margin_mode_(config.margin_mode),
      td_mode_(okx::td_mode_for(config.market, config.margin_mode)),
      clock_(default_clock()) {}

Okx Okx::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                     std::optional<Credentials> credentials) {
  return Okx(std::move(transport), config, std::move(credentials));
}

Okx Okx::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  set_ws_connector(std::move(connector));
  return std::move(*this);
}

void Okx::set_ws_connector(std::unique_ptr<WsConnector> connector) {
  connector_.reset();
  connector_ = std::move(connector);
}

void Okx::set_clock(Clock clock) { clock_ = std::move(clock); }

// ---- requests ----------------------------------------------------------------------

Status Okx::route_check() const { return ensure_routed(kLabel, market_, {MarketKind::Spot, MarketKind::UsdMFutures}); }

Result<json::Value> Okx::judge(const HttpResponse& response) {
  return toolkit::refine_body_verdict(response, okx::check_envelope(response.body));
}

Result<json::Value> Okx::public_get(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(route_check());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url.reserve(endpoints_.rest_base.size() + path.size() + query.size() + 1);
  request.url += endpoints_.rest_base;
  request.url += path;
  request.url += '?';  // written even for an empty query
  request.url += query;
  RR_TRY(HttpResponse response, transport_->execute(request));
  return judge(response);
}

Result<HttpResponse> Okx::send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                      std::string_view body) {
  RR_TRY_STATUS(route_check());
  if (!credentials_) return ExchangeError::invalid_credentials(std::string(kNeedsCredentials));
  if (!credentials_->passphrase) return ExchangeError::invalid_credentials(std::string(okx::kNeedsPassphrase));
  const std::string timestamp = toolkit::iso8601_utc_ms(toolkit::timestamp_ms(clock_, clock_offset_ms_));
  std::string request_path(path);
  if (!query.empty()) {
    request_path += '?';
    request_path += query;
  }
  const std::string_view method_word = method_text(method);
  std::string prehash;
  prehash.reserve(timestamp.size() + method_word.size() + request_path.size() + body.size());
  prehash += timestamp;
  prehash += method_word;
  prehash += request_path;
  prehash += body;
  const std::string signature = toolkit::hmac_base64(toolkit::Hmac::Sha256, credentials_->api_secret.view(), prehash);

  HttpRequest request;
  request.method = method;
  request.url = endpoints_.rest_base + request_path;
  request.header("OK-ACCESS-KEY", credentials_->api_key.view())
      .header("OK-ACCESS-SIGN", signature)
      .header("OK-ACCESS-TIMESTAMP", timestamp)
      .header("OK-ACCESS-PASSPHRASE", credentials_->passphrase->view());
  if (testnet_) request.header("x-simulated-trading", "1");
  if (!body.empty()) {
    request.header("Content-Type", "application/json");
    request.body = std::string(body);
  }
  Result<HttpResponse> outcome = transport_->execute(request);
  // The copies of the key and passphrase made for the headers are wiped.
  for (auto& [name, value] : request.headers)
    if (name == "OK-ACCESS-KEY" || name == "OK-ACCESS-PASSPHRASE") secure_zero(value.data(), value.size());
  return outcome;
}

Result<json::Value> Okx::order_post(std::string_view path, const json::Value& body) {
  RR_TRY(HttpResponse response, send_signed(HttpMethod::Post, path, std::string_view(), json::write(body)));
  return toolkit::refine_body_verdict(response, okx::check_order_envelope(response.body));
}

Result<json::Value> Okx::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                        std::string_view body) {
  RR_TRY(HttpResponse response, send_signed(method, path, query, body));
  return judge(response);
}

}  // namespace rr
