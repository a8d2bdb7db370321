// HTX: hosts, symbol notations, the value readers, request signing and the
// reply check.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "venues/htx/htx.hpp"

namespace rr::htx {

// ---- hosts -------------------------------------------------------------------------

const Hosts& hosts() {
  static const Hosts table{
      .spot_rest = "api.huobi.pro",
      .swap_rest = "api.hbdm.com",
      .spot_stream = "api.huobi.pro",
      .swap_stream = "api.hbdm.com",
  };
  return table;
}

Endpoints Endpoints::from_hosts(const Hosts& hosts) {
  return Endpoints{"https://" + hosts.spot_rest, "https://" + hosts.swap_rest, "wss://" + hosts.spot_stream,
                   "wss://" + hosts.swap_stream};
}

std::string_view signing_host(std::string_view base_url) {
  if (size_t scheme = base_url.find("://"); scheme != std::string_view::npos) base_url.remove_prefix(scheme + 3);
  base_url = base_url.substr(0, base_url.find('/'));
  // A bracketed IPv6 literal keeps its colons.
  const size_t bracket = base_url.rfind(']');
  const size_t colon = base_url.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
    base_url = base_url.substr(0, colon);
  return base_url;
}

// ---- symbols -----------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 6> kQuoteSuffixes{"usdt", "usdc", "eur", "btc", "eth", "usd"};

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

bool is_swap(MarketKind market) { return market == MarketKind::UsdMFutures || market == MarketKind::CoinMFutures; }

std::string spot_symbol(const Symbol& symbol) { return ascii_lower(symbol.base + symbol.quote); }

std::string contract_code(const Symbol& symbol) {
  const Symbol upper = Symbol::make(symbol.base, symbol.quote);
  return upper.base + "-" + upper.quote;
}

std::string venue_symbol(MarketKind market, const Symbol& symbol) {
  return is_swap(market) ? contract_code(symbol) : spot_symbol(symbol);
}

Symbol split_symbol(std::string_view text) { return toolkit::split_by_quote_suffix(text, kQuoteSuffixes); }

Symbol split_contract_code(std::string_view text) {
  const size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return Symbol::make(text, "");
  return Symbol::make(text.substr(0, hyphen), text.substr(hyphen + 1));
}

// ---- value readers -----------------------------------------------------------------

namespace {

ExchangeError missing_field(std::string_view key) {
  return ExchangeError::deserialization(fmt::format("missing field {}", debug_str(key)));
}

// Decimal through the double a number is held as, in plain digits.
std::optional<Decimal> decimal_of_double(const json::Value& value) {
  if (const int64_t* i = value.as_int()) return Decimal::from_i64(*i);
  if (const uint64_t* u = value.as_uint()) return Decimal::from_u64(*u);
  if (const double* d = value.as_double()) return Decimal::from_double(*d);
  return std::nullopt;
}

}  // namespace

Result<Decimal> decimal(const json::Value& value) {
  if (const std::string* text = value.as_string()) return parse_decimal(*text);
  if (const int64_t* i = value.as_int()) return Decimal::from_i64(*i);
  if (const uint64_t* u = value.as_uint()) return Decimal::from_u64(*u);
  if (value.is_double()) return parse_decimal(json::write(value));
  return ExchangeError::deserialization("not a number: " + json::write(value));
}

Result<Decimal> decimal(const json::Loose& value) {
  // Both forms by their text: a number's own digits are exact.
  if (value.is_string() || value.is_number()) return parse_decimal(value.text);
  return ExchangeError::deserialization("not a number: " + (value.absent() ? std::string("null") : json::write(value)));
}

Result<Decimal> decimal_member(const json::Loose& member, std::string_view key) {
  if (member.absent()) return missing_field(key);
  return decimal(member);
}

Result<Decimal> decimal_or_zero_member(const json::Loose& member) {
  RR_TRY(std::optional<Decimal> value, optional_member(member));
  return value.value_or(Decimal());
}

Result<std::optional<Decimal>> optional_member(const json::Loose& member) {
  if (member.absent() || member.kind == json::Loose::Kind::Null) return std::optional<Decimal>();
  RR_TRY(Decimal value, decimal(member));
  return std::optional<Decimal>(value);
}

Result<std::optional<Decimal>> positive_member(const json::Loose& member) {
  RR_TRY(std::optional<Decimal> value, optional_member(member));
  if (value && !value->is_positive()) value.reset();
  return value;
}

std::optional<int64_t> integer_member(const json::Loose& member) {
  if (!member.is_number()) return std::nullopt;
  auto parsed = toolkit::parse_i64(member.text);
  if (const int64_t* value = std::get_if<int64_t>(&parsed)) return *value;
  return std::nullopt;
}

Result<Decimal> decimal_field(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr) return missing_field(key);
  return decimal(*member);
}

Result<std::optional<Decimal>> optional_decimal(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr || member->is_null()) return std::optional<Decimal>();
  RR_TRY(Decimal value, decimal(*member));
  return std::optional<Decimal>(value);
}

Result<Decimal> decimal_or_absent_zero(const json::Value& object, std::string_view key) {
  RR_TRY(std::optional<Decimal> value, optional_decimal(object, key));
  return value.value_or(Decimal());
}

Result<std::optional<Decimal>> positive_decimal(const json::Value& object, std::string_view key) {
  RR_TRY(std::optional<Decimal> value, optional_decimal(object, key));
  if (value && !value->is_positive()) value.reset();
  return value;
}

Decimal decimal_or_zero(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr) return Decimal();
  if (const std::string* text = member->as_string()) {
    Result<Decimal> value = parse_decimal(*text);
    return value.ok() ? *value : Decimal();
  }
  return decimal_of_double(*member).value_or(Decimal());
}

Result<double> f64_field(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr) return missing_field(key);
  if (std::optional<double> number = member->number()) return *number;
  if (const std::string* text = member->as_string()) {
    auto parsed = toolkit::parse_f64(*text);
    if (const double* value = std::get_if<double>(&parsed)) return *value;
  }
  return ExchangeError::deserialization(fmt::format("field {} not a number", key));
}

Decimal first_decimal(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  const json::Value* first = member != nullptr ? member->at(0) : nullptr;
  if (first == nullptr) return Decimal();
  return decimal_of_double(*first).value_or(Decimal());
}

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  return member != nullptr ? member->as_string() : nullptr;
}

std::optional<std::string> id_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr) return std::nullopt;
  if (const std::string* text = member->as_string()) return *text;
  if (std::optional<uint64_t> number = member->to_u64()) return std::to_string(*number);
  return std::nullopt;
}

Result<Side> side_from_type(std::string_view text) {
  const std::string_view word = text.substr(0, text.find('-'));
  if (word == "buy") return Side::Buy;
  if (word == "sell") return Side::Sell;
  return toolkit::unknown_text("order type", text);
}

Result<OrderType> order_type_from_type(std::string_view text) {
  // Every kind the venue names after "buy-" or "sell-"; the time in force is
  // part of the kind (ioc, limit-fok, limit-maker).
  static constexpr std::array<toolkit::TextMapEntry<OrderType>, 7> kKinds{{
      {"market", OrderType::Market},
      {"limit", OrderType::Limit},
      {"ioc", OrderType::Limit},
      {"limit-maker", OrderType::Limit},
      {"limit-fok", OrderType::Limit},
      {"stop-limit", OrderType::StopLimit},
      {"stop-limit-fok", OrderType::StopLimit},
  }};
  const size_t hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    const std::string_view kind = text.substr(hyphen + 1);
    for (const auto& entry : kKinds)
      if (entry.text == kind) return entry.value;
  }
  return toolkit::unknown_text("order type", text);
}

// ---- signing and replies -------------------------------------------------------------

std::string format_timestamp(int64_t ms) {
  // Days and seconds by floor division, so instants before 1970 fall on the
  // day before, then the civil date of the day count.
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  const int64_t seconds = rest / 1000;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, seconds / 3600, seconds / 60 % 60,
                     seconds % 60);
}

std::string query_pair(std::string_view key, std::string_view value) {
  std::string pair = percent_encode(key);
  pair += '=';
  pair += percent_encode(value);
  return pair;
}

ExchangeError map_error(std::string_view code, std::string message) {
  if (code == "rate-limit" || code == "request-rate-limit") return ExchangeError::rate_limited();
  if (code == "invalid-symbol" || code == "base-symbol-error") return ExchangeError::invalid_symbol(std::move(message));
  if (code == "order-not-found" || code == "base-record-invalid") return ExchangeError::not_found(std::move(message));
  if (code == "api-key-not-valid" || code == "invalid-signature" || code == "api-signature-not-valid")
    return ExchangeError::authentication_failed(std::move(message));
  if (code == "insufficient-balance" || code == "order-value-min-error" ||
      code == "account-frozen-balance-insufficient-error")
    return ExchangeError::insufficient_balance();
  return ExchangeError::exchange(std::string(code), std::move(message));
}

namespace {

// The text of a member that is a text, or the digits of one that is an integer.
std::string code_text(const json::Value& reply, std::string_view key) {
  const json::Value* member = reply.get(key);
  if (member == nullptr) return {};
  if (const std::string* text = member->as_string()) return *text;
  if (const int64_t* i = member->as_int()) return std::to_string(*i);
  if (const uint64_t* u = member->as_uint()) return std::to_string(*u);
  return {};
}

}  // namespace

Result<json::Value> check_response(std::string_view body) {
  RR_TRY(json::Value reply, json::parse(body));
  const std::string* status = text_member(reply, "status");
  if (status != nullptr && *status == "ok") return reply;
  if (const json::Value* code = reply.get("code"); code != nullptr && code->is_integer()) {
    if (std::optional<uint64_t> number = code->to_u64()) {
      if (*number == 200) return reply;
      const std::string* message = text_member(reply, "message");
      return map_error(std::to_string(*number), message != nullptr ? *message : std::string());
    }
  }
  // The spot API spells its error keys with hyphens, the swap API with
  // underscores (and a number for the code).
  std::string code = code_text(reply, "err-code");
  if (code.empty()) code = code_text(reply, "err_code");
  const std::string* message = text_member(reply, "err-msg");
  if (message == nullptr) message = text_member(reply, "err_msg");
  return map_error(code, message != nullptr ? *message : std::string());
}

// ---- construction ------------------------------------------------------------------

Htx::Htx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials)
    : Htx(std::move(transport), config, std::move(credentials), Endpoints::from_hosts(hosts())) {}

// The venue has no test environment: connect refuses testnet before building.
Htx::Htx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
         Endpoints endpoints)
    : state_(kVenue, std::move(transport), config, std::move(credentials)), endpoints_(std::move(endpoints)) {
  const int64_t now = wall_clock_ms();
  state_.ids.seed(now > 0 ? uint64_t(now) : 0);
  state_.prepare_hmac(HmacHash::Sha256);
}

Htx Htx::from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                     std::optional<Credentials> credentials) {
  return Htx(std::move(transport), config, std::move(credentials));
}

Htx Htx::with_ws_connector(std::unique_ptr<WsConnector> connector) && {
  state_.install_connector(std::move(connector));
  return std::move(*this);
}

BoxedAdapter build(AdapterParts&& parts, Surface surface) {
  return box_adapter<kVenue.surfaces>(
      std::make_unique<Htx>(Htx::from_config(std::move(parts.transport), parts.config, std::move(parts.credentials))
                                .with_ws_connector(std::move(parts.connector))),
      surface);
}

std::string Htx::next_client_order_id() { return "zaravu-" + std::to_string(state_.ids.next()); }

// ---- requests ----------------------------------------------------------------------

Result<json::Value> Htx::send_checked(const HttpRequest& request) {
  RR_TRY(HttpResponse response, state_.transport->execute(request));
  return toolkit::refine_body_verdict(response, check_response(response.body));
}

Result<json::Value> Htx::signed_request(HttpMethod method, std::string_view path, const Params& params,
                                        std::string_view body) {
  return signed_on(swap(), method, path, params, body);
}

Result<json::Value> Htx::swap_post(std::string_view path, const json::Value& body) {
  return signed_on(true, HttpMethod::Post, path, {}, json::write(body));
}

Result<json::Value> Htx::signed_on(bool swap_host, HttpMethod method, std::string_view path, const Params& params,
                                   std::string_view body) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials());
  const std::string& base = swap_host ? endpoints_.swap_rest : endpoints_.spot_rest;
  auto build = [&]() -> Result<HttpRequest> {
    Params all;
    all.reserve(params.size() + 4);
    all.emplace_back("AccessKeyId", credentials->api_key.str());
    all.emplace_back("SignatureMethod", "HmacSHA256");
    all.emplace_back("SignatureVersion", "2");
    all.emplace_back("Timestamp", format_timestamp(state_.timestamp_ms()));
    all.insert(all.end(), params.begin(), params.end());
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Written in place: room for every byte encoded, cut to what was written.
    size_t room = 0;
    for (const auto& [key, value] : all) room += 3 * (key.size() + value.size()) + 2;
    std::string query(room, '\0');
    char* to = query.data();
    for (const auto& [key, value] : all) {
      if (to != query.data()) *to++ = '&';
      to = percent_encode_into(to, key);
      *to++ = '=';
      to = percent_encode_into(to, value);
    }
    query.resize(size_t(to - query.data()));
    const std::string signature = percent_encode(
        state_.hmac().sign_base64({method_text(method), "\n", signing_host(base), "\n", path, "\n", query}));

    HttpRequest request;
    request.method = method;
    request.url = toolkit::signed_url(base, path, query, "Signature", signature);
    if (!body.empty()) {
      request.header("Content-Type", "application/json");
      request.body = std::string(body);
    }
    return request;
  };
  RR_TRY(HttpResponse response, state_.transport->execute_signed(build));
  return toolkit::refine_body_verdict(response, check_response(response.body));
}

Result<HttpResponse> Htx::send_public(std::string_view path, std::string_view query) {
  RR_TRY_STATUS(state_.route_check());
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = rest_base();
  request.url += path;
  request.url += '?';
  request.url += query;
  return state_.transport->execute(request);
}

Result<json::Value> Htx::public_get(std::string_view path, std::string_view query) {
  RR_TRY(HttpResponse response, send_public(path, query));
  return toolkit::refine_body_verdict(response, check_response(response.body));
}

}  // namespace rr::htx
