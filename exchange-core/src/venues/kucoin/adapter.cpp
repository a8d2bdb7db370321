// KuCoin: hosts, construction, request signing, the reply envelope and the
// venue's symbol and amount texts.
#include <fmt/format.h>

#include <array>

#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  static const Hosts table{
      .spot_rest = "api.kucoin.com",
      .futures_rest = "api-futures.kucoin.com",
  };
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& table) {
  return {"https://" + table.spot_rest, "https://" + table.futures_rest};
}

// ---- symbols -------------------------------------------------------------------------

std::string spot_symbol(const Symbol& symbol) { return symbol.base + "-" + symbol.quote; }

std::string futures_symbol(const Symbol& symbol) {
  return (symbol.base == "BTC" ? std::string("XBT") : symbol.base) + symbol.quote + "M";
}

Symbol parse_futures_symbol(std::string_view text) {
  if (text.ends_with('M')) text.remove_suffix(1);
  std::string_view base = text;
  std::string_view quote;
  auto split = [&](std::string_view suffix, size_t min_size) {
    if (!quote.empty() || text.size() < min_size || !text.ends_with(suffix)) return;
    base = text.substr(0, text.size() - suffix.size());
    quote = suffix;
  };
  split("USDT", 5);
  split("USDC", 5);
  split("USD", 4);
  if (!quote.empty() && base == "XBT") base = "BTC";
  return Symbol::make(base, quote);
}

Symbol split_symbol(std::string_view text) {
  Result<Symbol> parsed = Symbol::parse(text);
  return parsed.ok() ? std::move(parsed).value() : Symbol::make(text, "");
}

// ---- venue texts -------------------------------------------------------------------

namespace {

constexpr std::array<toolkit::TextMapEntry<Side>, 2> kSides{{{"buy", Side::Buy}, {"sell", Side::Sell}}};
constexpr std::array<toolkit::TextMapEntry<OrderType>, 2> kTypes{
    {{"limit", OrderType::Limit}, {"market", OrderType::Market}}};

}  // namespace

Result<Side> side_from_text(std::string_view text) { return toolkit::map_text<Side>(kSides, text, "side"); }

Result<OrderType> order_type_from_text(std::string_view text) {
  return toolkit::map_text<OrderType>(kTypes, text, "order type");
}

// ---- replies and amounts ---------------------------------------------------------------

namespace {

bool mentions(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at)
    if (ascii_iequal(text.substr(at, part.size()), part)) return true;
  return false;
}

}  // namespace

// 400100 answers an unknown or finished order, a refused parameter and a short
// balance alike: only the message tells them apart.
ExchangeError refusal_400100(std::string msg) {
  if (mentions(msg, "not exist") || mentions(msg, "not_exist") || mentions(msg, "not found"))
    return ExchangeError::not_found(std::move(msg));
  if (mentions(msg, "insufficient")) return ExchangeError::insufficient_balance();
  // The code stays with the text: the same code stands for other refusals.
  return toolkit::venue_invalid_order("400100", msg);
}

Result<json::Value> check_error(std::string_view body) {
  RR_TRY(Envelope envelope, json::read<Envelope>(body));
  const std::string& code = envelope.code;
  if (code == "200000") return std::move(envelope.data);
  if (code == "429000") return ExchangeError::rate_limited();
  if (code == "400003" || code == "400004" || code == "400005" || code == "400006" || code == "400007")
    return ExchangeError::authentication_failed(std::move(envelope.msg));
  if (code == "200004") return ExchangeError::insufficient_balance();
  if (code == "400100") return refusal_400100(std::move(envelope.msg));
  if (code == "400600" || code == "404000") return ExchangeError::not_found(std::move(envelope.msg));
  return ExchangeError::exchange(std::move(envelope.code), std::move(envelope.msg));
}

Result<Decimal> read_lenient_decimal(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed == "null") return Decimal();
  return parse_decimal(text);
}

Result<std::optional<Decimal>> read_positive_decimal(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed == "null") return std::optional<Decimal>();
  RR_TRY(Decimal value, parse_decimal(text));
  if (!value.is_positive()) return std::optional<Decimal>();
  return std::optional<Decimal>(value);
}

// ---- construction ------------------------------------------------------------------

KuCoin::KuCoin(std::unique_ptr<Transport> transport, const TransportConfig& config,
               std::optional<Credentials> credentials)
    : KuCoin(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts())) {}

KuCoin::KuCoin(std::unique_ptr<Transport> transport, const TransportConfig& config,
               std::optional<Credentials> credentials, Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)), endpoints_(std::move(endpoints)) {
  state_.ids.seed(uint64_t(wall_clock_ms()));
  state_.prepare_hmac(HmacHash::Sha256);
}

KuCoin KuCoin::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                           std::optional<Credentials> credentials) {
  return KuCoin(std::move(transport), config, std::move(credentials));
}

KuCoin KuCoin::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<KuCoin>(
          KuCoin::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
              .with_ws_connector(std::move(parts.connector))),
      surface);
}

std::string KuCoin::venue_symbol(const Symbol& symbol) const {
  return futures() ? futures_symbol(symbol) : spot_symbol(symbol);
}

MarginMode KuCoin::margin_mode(const Symbol& symbol) const {
  auto it = symbol_margin_modes_.find(futures_symbol(symbol));
  return it == symbol_margin_modes_.end() ? state_.margin_mode : it->second;
}

std::string KuCoin::next_client_order_id() {
  // One per order placed without an id: no format parse for it.
  std::string id(kIdPrefix);
  id += '-';
  id += std::to_string(state_.ids.next());
  return id;
}

// ---- requests ----------------------------------------------------------------------

Status KuCoin::route_to(std::initializer_list<MarketKind> markets) const {
  return ensure_routed(kVenue.label, state_.market, markets);
}

Result<HttpResponse> KuCoin::send_public(HttpMethod method, std::string_view path, std::string_view query) {
  RR_TRY_STATUS(state_.route_check());
  HttpRequest request;
  request.method = method;
  request.url = toolkit::url_with_query(base_url(), path, query);
  return state_.transport->execute(request);
}

Result<HttpResponse> KuCoin::send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                         std::string_view body) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  if (!credentials->passphrase) return ExchangeError::invalid_credentials("KuCoin requires a passphrase");
  const std::string endpoint = query.empty() ? std::string(path) : fmt::format("{}?{}", path, query);
  const HmacKey& key = state_.hmac();
  auto build = [&]() -> Result<HttpRequest> {
    const std::string timestamp = std::to_string(state_.timestamp_ms());
    std::string signature = key.sign_base64({timestamp, method_text(method), endpoint, body});
    // Moved into its header whole (44 bytes, never kept inside the string
    // object itself), which is wiped once sent.
    std::string passphrase = key.sign_base64({credentials->passphrase->view()});

    HttpRequest request;
    request.method = method;
    request.url = base_url() + endpoint;
    request.header("KC-API-KEY", credentials->api_key.view())
        .header("KC-API-SIGN", std::move(signature))
        .header("KC-API-TIMESTAMP", timestamp)
        .header("KC-API-PASSPHRASE", std::move(passphrase))
        .header("KC-API-KEY-VERSION", "2");
    if (!body.empty()) {
      request.header("Content-Type", "application/json");
      request.body = std::string(body);
    }
    return request;
  };
  // The key and the signed passphrase in the headers are wiped once sent.
  return state_.transport->execute_signed(build);
}

Result<json::Value> KuCoin::judge(const HttpResponse& response) {
  Result<json::Value> verdict = check_error(response.body);
  if (!verdict.ok() && verdict.error().kind == ErrorKind::RateLimited && !verdict.error().retry_after)
    verdict.error().retry_after = read_retry_after(response);
  return verdict;
}

Result<json::Value> KuCoin::public_get(std::string_view path, std::string_view query) {
  RR_TRY(HttpResponse response, send_public(HttpMethod::Get, path, query));
  return judge(response);
}

Result<json::Value> KuCoin::signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                           std::string_view body) {
  RR_TRY(HttpResponse response, send_signed(method, path, query, body));
  return judge(response);
}

}  // namespace rr::kucoin
