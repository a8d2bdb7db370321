// Binance account streams. Spot: a signed subscription on a WebSocket API
// connection of its own (the venue ended the spot listen key). USD-M futures:
// a listen key by REST and its own connection on the private route (a
// revival's key fetched off the caller's thread).
#include "venues/binance/binance.hpp"

namespace rr::binance {

namespace {

constexpr std::string_view kAccountSubscribe = "userDataStream.subscribe.signature";
// The keep-alive's refusal of a key the venue no longer knows: "This listenKey does not exist."
constexpr std::string_view kUnknownListenKey = "-1125";

ExchangeError not_subscribed() {
  return ExchangeError::exchange("not_subscribed", "Binance: the account stream is not subscribed");
}

}  // namespace

std::optional<Result<int64_t>> subscription_answer(std::string_view text, int64_t request_id) {
  Result<json::Value> reply = json::parse(text);
  if (!reply.ok()) return std::nullopt;
  const json::Value* id = reply->get("id");
  if (id == nullptr || *id != json::Value(request_id)) return std::nullopt;
  Result<json::Value> result = ws_reply_result(*reply);
  if (!result.ok()) {
    // A refused subscription is a refused login: the key, its signature or its time.
    ExchangeError refusal = std::move(result).error();
    std::string text_with_code = refusal.message;
    if (!text_with_code.empty()) text_with_code += ' ';
    text_with_code += "(code " + refusal.code + ")";
    ExchangeError failed = ExchangeError::authentication_failed(std::move(text_with_code));
    failed.code = std::move(refusal.code);
    return Result<int64_t>(std::move(failed));
  }
  const json::Value* subscription = result->get("subscriptionId");
  std::optional<int64_t> value =
      subscription != nullptr && subscription->is_integer() ? subscription->to_i64() : std::nullopt;
  if (!value) return Result<int64_t>(ExchangeError::deserialization("missing subscriptionId"));
  return Result<int64_t>(*value);
}

std::string Binance::user_data_url(std::string_view listen_key) const {
  // The key comes from the venue; encoded, it can only ever be one query value.
  return endpoints_.stream_base + "/private/ws?listenKey=" + percent_encode(listen_key) +
         "&events=" + std::string(kListenKeyEvents);
}

toolkit::KeepAlive Binance::keepalive() const {
  // The venue pings every 20 s (every 3 minutes on USD-M futures) and the
  // connection answers; twice that without a frame is a dead connection.
  return {.silent_after_ms = state_.futures() ? 360000 : 40000};
}

Result<Binance::PendingAccount> Binance::send_account_subscription() {
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  WsParams params;
  params.emplace_back("recvWindow", std::to_string(state_.recv_window_ms));
  const SignedWsRequest request = signed_ws_request(*credentials, kAccountSubscribe, std::move(params));
  if (!state_.connector) return ExchangeError::not_connected();
  // Not the order-entry connection: order replies and account events never
  // wait on each other.
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(endpoints_.ws_api_url));
  if (!connection) return ExchangeError::not_connected();
  RR_TRY_STATUS(connection->send_text(request.text.view()));
  return PendingAccount{std::move(connection), request.id};
}

Status Binance::subscribe_user_data() {
  // Every failure drops only the new connection; a subscription held before stays.
  return streams_.private_stream().open([this] { return open_user_data(); }, reply_wait_, state_.steady());
}

Result<toolkit::Opening> Binance::open_user_data() {
  RR_TRY_STATUS(state_.route_check());
  if (state_.futures()) {
    RR_TRY(const toolkit::RevivedStream::Opener connect, prepare_listen_key());
    return connect();
  }
  RR_TRY(PendingAccount pending, send_account_subscription());
  return toolkit::Opening{
      std::move(pending.connection),
      [this, request_id = pending.request_id](std::string_view message, WsConnection&) -> Result<toolkit::Answer> {
        std::optional<Result<int64_t>> answer = subscription_answer(message, request_id);
        if (!answer) return toolkit::Answer::Other;
        RR_TRY(const int64_t subscription, std::move(*answer));
        account_subscription_ = subscription;
        return toolkit::Answer::Complete;
      }};
}

Result<toolkit::RevivedStream::Opener> Binance::prepare_listen_key() {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(SecretString key, fetch_listen_key());
  return toolkit::RevivedStream::Opener([this, key = std::move(key)] { return connect_listen_key(key); });
}

Result<SecretString> Binance::fetch_listen_key() {
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const HttpRequest request = toolkit::keyed_request(HttpMethod::Post, endpoints_.rest_base + "/fapi/v1/listenKey",
                                                     kApiKeyHeader, credentials->api_key.view());
  RR_TRY(std::string body, toolkit::send_judged(*state_.transport, request, &map_error));
  RR_TRY(json::Value reply, json::parse(body));
  secure_zero(body.data(), body.size());
  json::Object* members = reply.as_object();
  auto key = members != nullptr ? members->find("listenKey") : json::Object::iterator();
  if (members == nullptr || key == members->end() || !key->second.is_string())
    return ExchangeError::deserialization("missing listenKey");
  state_.secrets.keep_token(*key->second.as_string());
  return SecretString::adopt(std::move(*key->second.as_string()));
}

Result<toolkit::Opening> Binance::connect_listen_key(const SecretString& key) {
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(user_data_url(key.view())));
  if (!connection) return ExchangeError::not_connected();
  listen_key_ = key.str();
  // Nothing to answer: the stream is open once its handshake completed.
  return toolkit::Opening{std::move(connection), nullptr};
}

Status Binance::keepalive_user_data() {
  RR_TRY_STATUS(state_.route_check());
  if (!state_.futures()) {
    // Nothing to renew: a subscription lasts as long as its connection.
    WsConnection* connection = streams_.private_stream().connection();
    if (connection == nullptr || !connection->is_open()) return not_subscribed();
    return {};
  }
  if (!listen_key_) return {};
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const HttpRequest request = toolkit::keyed_request(HttpMethod::Put, endpoints_.rest_base + "/fapi/v1/listenKey",
                                                     kApiKeyHeader, credentials->api_key.view());
  Result<std::string> renewed = toolkit::send_judged(*state_.transport, request, &map_error);
  if (renewed.ok()) return {};
  toolkit::RevivedStream& stream = streams_.private_stream();
  if (renewed.error().code != kUnknownListenKey || !stream.wanted()) return std::move(renewed).error();
  // The key expired: its stream carries nothing more. It is dropped, and the
  // next poll reports the gap and revives it with a new key.
  if (WsConnection* connection = stream.connection(); connection != nullptr) connection->close();
  return {};
}

}  // namespace rr::binance
