// Binance account streams. Spot: a signed subscription on a WebSocket API
// connection of its own (the venue ended the spot listen key). USD-M futures:
// a listen key by REST and its own stream connection.
#include "venues/binance/binance.hpp"

namespace rr::binance {

namespace {

constexpr std::string_view kAccountSubscribe = "userDataStream.subscribe.signature";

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
  // The key comes from the venue; encoded, it can only ever name a path segment.
  return endpoints_.stream_base + "/" + percent_encode(listen_key);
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
  return PendingAccount{std::move(connection), request.id, state_.clock()};
}

Status Binance::subscribe_user_data() {
  RR_TRY_STATUS(state_.route_check());
  if (state_.futures()) return subscribe_listen_key();
  // The caller's own subscription replaces a revival still waiting.
  pending_account_.reset();
  // Every failure drops only the new connection; a subscription held before stays.
  RR_TRY(PendingAccount pending, send_account_subscription());
  int64_t subscription = 0;
  auto judge = [&](std::string_view message) -> std::optional<Status> {
    std::optional<Result<int64_t>> answer = subscription_answer(message, pending.request_id);
    if (!answer) return std::nullopt;
    if (!answer->ok()) return Status(std::move(*answer).error());
    subscription = **answer;
    return Status();
  };
  RR_TRY_STATUS(toolkit::await_answer(*pending.connection, judge, reply_wait_));
  streams_.private_stream().adopt(std::move(pending.connection));
  account_subscription_ = subscription;
  return {};
}

Status Binance::subscribe_listen_key() {
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const HttpRequest request = toolkit::keyed_request(HttpMethod::Post, endpoints_.rest_base + "/fapi/v1/listenKey",
                                                     kApiKeyHeader, credentials->api_key.view());
  RR_TRY(std::string body, toolkit::send_judged(*state_.transport, request, &map_error));
  RR_TRY(json::Value reply, json::parse(body));
  const json::Value* key_member = reply.get("listenKey");
  const std::string* key = key_member != nullptr ? key_member->as_string() : nullptr;
  if (key == nullptr) return ExchangeError::deserialization("missing listenKey");
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(user_data_url(*key)));
  if (!connection) return ExchangeError::not_connected();
  streams_.private_stream().adopt(std::move(connection));
  listen_key_ = *key;
  return {};
}

Status Binance::revive_user_data() {
  if (state_.futures()) return subscribe_listen_key();
  // A poll never waits: the subscription goes out on one poll and its answer
  // is taken on a later one, each poll looking only at what has arrived.
  if (!pending_account_) {
    RR_TRY(PendingAccount pending, send_account_subscription());
    pending_account_ = std::move(pending);
  }
  WsConnection& connection = *pending_account_->connection;
  for (;;) {
    Result<std::optional<std::string>> item = connection.try_recv();
    if (!item.ok()) {
      pending_account_.reset();
      return std::move(item).error();
    }
    if (!item->has_value()) break;
    std::optional<Result<int64_t>> answer = subscription_answer(**item, pending_account_->request_id);
    if (!answer) continue;
    PendingAccount pending = std::move(*pending_account_);
    pending_account_.reset();
    RR_TRY(const int64_t subscription, std::move(*answer));
    streams_.private_stream().adopt(std::move(pending.connection));
    account_subscription_ = subscription;
    return {};
  }
  const bool expired = state_.clock() - pending_account_->sent_ms >= int64_t(reply_wait_.timeout.count());
  if (!connection.is_open() || expired) {
    pending_account_.reset();
    return expired ? ExchangeError::timeout() : ExchangeError::not_connected();
  }
  return ExchangeError::timeout();  // not answered yet: the next poll looks again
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
  RR_TRY(std::string body, toolkit::send_judged(*state_.transport, request, &map_error));
  (void)body;
  return {};
}

}  // namespace rr::binance
