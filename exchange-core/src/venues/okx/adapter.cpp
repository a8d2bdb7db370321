// OKX: hosts, construction, request signing, the reply envelope and the
// conversions of the venue's records.
#include <fmt/format.h>

#include <array>

#include "venues/okx/okx.hpp"

namespace rr::okx {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  static const Hosts table{
      .rest = "www.okx.com",
      .stream = "ws.okx.com:8443",
      .stream_demo = "wspap.okx.com:8443",
  };
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& table, bool testnet) {
  const std::string stream = "wss://" + (testnet ? table.stream_demo : table.stream);
  return Endpoints{"https://" + table.rest, stream + "/ws/v5/public", stream + "/ws/v5/private",
                   stream + "/ws/v5/business"};
}

namespace {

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

// Untriggered algo orders wait (live, or paused by the venue); effective
// ones have placed their order, partially effective ones some of it (an OCO
// leg, a split trigger).
constexpr std::array<TextMapEntry<OrderStatus>, 7> kAlgoStates{{
    {"live", OrderStatus::New},
    {"pause", OrderStatus::New},
    {"partially_effective", OrderStatus::PartiallyFilled},
    {"effective", OrderStatus::Filled},
    {"canceled", OrderStatus::Canceled},
    {"order_failed", OrderStatus::Rejected},
    {"partially_failed", OrderStatus::Rejected},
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

Symbol split_symbol(std::string_view text) {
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

ExchangeError map_error(std::string code, std::string message) {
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
  if (code == "51000") return toolkit::venue_invalid_order(code, message);
  if (code == "51001") return ExchangeError::invalid_symbol(std::move(message));
  if (code == "51603") return ExchangeError::not_found(std::move(message));
  return ExchangeError::exchange(std::move(code), std::move(message));
}

namespace {

Result<json::Value> judge_envelope(std::string_view body, bool rows_decide) {
  RR_TRY(Envelope envelope, json::read<Envelope>(body));
  if (envelope.code == "0") return std::move(envelope.data);
  const json::Array* rows = envelope.data.as_array();
  if (rows_decide && (envelope.code == "1" || envelope.code == "2") && rows != nullptr && !rows->empty())
    return std::move(envelope.data);
  return map_error(std::move(envelope.code), std::move(envelope.msg));
}

}  // namespace

Result<json::Value> check_envelope(std::string_view body) { return judge_envelope(body, false); }

Result<json::Value> check_order_envelope(std::string_view body) { return judge_envelope(body, true); }

Status first_refusal(const std::vector<RawPlaceResult>& rows) {
  for (const RawPlaceResult& row : rows)
    if (row.s_code != "0") return ExchangeError::order_rejected(row.s_code, row.s_msg);
  return {};
}

ExchangeError empty_order_response() { return ExchangeError::exchange("empty", "empty order response"); }

// ---- fields ------------------------------------------------------------------------

std::optional<int64_t> parse_ts(std::string_view text) {
  auto parsed = toolkit::parse_i64(text);
  if (const int64_t* value = std::get_if<int64_t>(&parsed)) return *value;
  return std::nullopt;
}

uint64_t sequence_or_zero(const json::Loose& value) {
  // A JSON number keeps its digits: only an integer reads.
  if (value.is_number() || value.is_string()) return toolkit::plus_u64(value.text).value_or(0);
  return 0;
}

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

Result<OrderType> order_type_from_text(std::string_view text) {
  return toolkit::map_text<OrderType>(kOrderTypes, text, "order type");
}

Result<OrderStatus> status_from_text(std::string_view text) {
  return toolkit::map_text<OrderStatus>(kStates, text, "state");
}

Result<OrderStatus> algo_status_from_text(std::string_view text) {
  return toolkit::map_text<OrderStatus>(kAlgoStates, text, "state");
}

bool algo_fired(std::string_view state) { return state == "effective" || state == "partially_effective"; }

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
  RR_TRY(order.filled_quantity, toolkit::given_decimal_or_zero(row.acc_fill_sz));
  // A size in the quote coin is no base quantity; the base filled is.
  if (row.tgt_ccy == "quote_ccy") {
    order.quantity = order.filled_quantity;
  } else {
    RR_TRY(order.quantity, parse_decimal(row.sz));
  }
  order.price = toolkit::positive_decimal(row.px);
  order.average_price = toolkit::positive_decimal(row.avg_px);
  order.id = row.ord_id;
  if (!row.cl_ord_id.empty()) order.client_order_id = row.cl_ord_id;
  order.symbol = std::move(symbol);
  return order;
}

const std::string& algo_limit_price(const RawAlgoOrder& row) {
  // An OCO pair is reported by its take-profit price, as place_oco gives it;
  // a conditional order by its stop-loss leg, or its take-profit leg when it
  // has only that one.
  if (row.ord_type == "oco") return row.tp_ord_px;
  if (row.ord_type == "conditional") return row.sl_ord_px.empty() ? row.tp_ord_px : row.sl_ord_px;
  return row.ord_px;
}

Result<Order> order_from_algo_row(Symbol symbol, const RawAlgoOrder& row) {
  Order order;
  RR_TRY(order.side, side_from_text(row.side));
  RR_TRY(order.status, algo_status_from_text(row.state));
  order.price = toolkit::positive_decimal(algo_limit_price(row));
  // Nothing is filled before the trigger.
  RR_TRY(order.quantity, toolkit::trigger_quantity(row.sz, row.tgt_ccy == "quote_ccy"));
  order.id = row.algo_id;
  if (!row.algo_cl_ord_id.empty()) order.client_order_id = row.algo_cl_ord_id;
  order.symbol = std::move(symbol);
  toolkit::mark_trigger(order, row.ord_type == "oco" || order.price.has_value());
  return order;
}

std::string_view triggered_order_id(const RawAlgoOrder& row) {
  if (!row.ord_id.empty()) return row.ord_id;
  if (const json::Array* list = row.ord_id_list.as_array(); list != nullptr && !list->empty())
    if (const std::string* first = list->front().as_string()) return *first;
  return {};
}

Result<std::optional<Position>> position_from_raw(const RawPosition& row) {
  RR_TRY(Decimal size, parse_decimal(row.pos));
  if (size.is_zero()) return std::optional<Position>();
  Position position;
  position.side = row.pos_side == "short" || size.is_negative() ? PositionSide::Short : PositionSide::Long;
  position.symbol = split_symbol(row.inst_id);
  RR_TRY(position.entry_price, parse_decimal(row.avg_px));
  RR_TRY(position.mark_price, parse_decimal(row.mark_px));
  RR_TRY(position.leverage, parse_decimal(row.lever));
  RR_TRY(position.unrealized_pnl, parse_decimal(row.upl));
  position.margin_mode = margin_mode_from_text(row.mgn_mode);
  position.quantity = size.abs();
  return std::optional<Position>(std::move(position));
}

Result<std::vector<Balance>> balances_from_rows(const std::vector<RawCoinDetail>& rows) {
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (const RawCoinDetail& row : rows) {
    RR_TRY(Decimal free, toolkit::given_decimal_or_zero(row.avail_bal));
    RR_TRY(Decimal locked, toolkit::given_decimal_or_zero(row.frozen_bal));
    balances.push_back(Balance{row.ccy, free, locked});
  }
  return balances;
}

Result<Candle> candle_from_raw(std::span<const std::string> row) { return toolkit::kline_row_from_texts(row); }

Result<std::vector<RawPlaceResult>> place_rows(const json::Value& data) {
  return json::read<std::vector<RawPlaceResult>>(data);
}

Result<std::vector<RawOrder>> order_rows(const json::Value& data) { return json::read<std::vector<RawOrder>>(data); }

// ---- construction ------------------------------------------------------------------

Okx::Okx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials)
    : Okx(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts(), config.testnet)) {}

Okx::Okx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
         Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)),
      endpoints_(std::move(endpoints)),
      inst_type_(inst_type_for(config.market)),
      td_mode_(td_mode_for(config.market, config.margin_mode)) {
  state_.prepare_hmac(HmacHash::Sha256);
}

Okx Okx::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                     std::optional<Credentials> credentials) {
  return Okx(std::move(transport), config, std::move(credentials));
}

Okx Okx::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Okx>(Okx::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
                                .with_ws_connector(std::move(parts.connector))),
      surface);
}

// ---- requests ----------------------------------------------------------------------

Result<json::Value> judge(const HttpResponse& response) {
  return toolkit::refine_body_verdict(response, check_envelope(response.body));
}

Result<json::Value> Okx::public_get(std::string_view path, std::string_view query) {
  RR_TRY(HttpResponse response, send_public(path, query));
  return judge(response);
}

Result<HttpResponse> Okx::send_public(std::string_view path, std::string_view query) {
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

Result<HttpResponse> Okx::send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                      std::string_view body) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  if (!credentials->passphrase) return ExchangeError::invalid_credentials(std::string(kNeedsPassphrase));
  std::string request_path(path);
  if (!query.empty()) {
    request_path += '?';
    request_path += query;
  }
  const std::string_view method_word = method_text(method);
  auto build = [&]() -> Result<HttpRequest> {
    const std::string timestamp = toolkit::iso8601_utc_ms(state_.timestamp_ms());
    std::string signature = state_.hmac().sign_base64({timestamp, method_word, request_path, body});

    HttpRequest request;
    request.method = method;
    request.url = endpoints_.rest_base + request_path;
    request.header("OK-ACCESS-KEY", credentials->api_key.view())
        .header("OK-ACCESS-SIGN", std::move(signature))
        .header("OK-ACCESS-TIMESTAMP", timestamp)
        .header("OK-ACCESS-PASSPHRASE", credentials->passphrase->view());
    if (state_.testnet) request.header("x-simulated-trading", "1");
    if (!body.empty()) {
      request.header("Content-Type", "application/json");
      request.body = std::string(body);
    }
    return request;
  };
  // The copies of the key and passphrase made for the headers are wiped once sent.
  return state_.transport->execute_signed(build);
}

Result<json::Value> Okx::order_post(std::string_view path, const json::Value& body) {
  RR_TRY(HttpResponse response, send_signed(HttpMethod::Post, path, std::string_view(), json::write(body)));
  return toolkit::refine_body_verdict(response, check_order_envelope(response.body));
}

Result<std::vector<RawPlaceResult>> Okx::place_post(std::string_view path, std::string_view body) {
  return toolkit::read_code_data<std::vector<RawPlaceResult>>(
      send_signed(HttpMethod::Post, path, std::string_view(), body), "0", [](const HttpResponse& response) {
        return toolkit::refine_body_verdict(response, check_order_envelope(response.body));
      });
}

Result<json::Value> Okx::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                        std::string_view body) {
  RR_TRY(HttpResponse response, send_signed(method, path, query, body));
  return judge(response);
}

}  // namespace rr::okx
