// Binance user-data stream: the listen key by REST and its own connection.
#include "venues/binance/binance.hpp"

namespace rr::binance {

std::string Binance::user_data_url(std::string_view listen_key) const {
  // The key comes from the venue; encoded, it can only ever name a path segment.
  return endpoints_.stream_base + "/" + percent_encode(listen_key);
}

toolkit::KeepAlive Binance::keepalive() const {
  // The venue pings every 20 s (every 3 minutes on USD-M futures) and the
  // connection answers; twice that without a frame is a dead connection.
  return {.silent_after_ms = state_.futures() ? 360000 : 40000};
}

Status Binance::subscribe_user_data() {
  return streams_.private_stream().open([this] { return open_user_data(); }, reply_wait_, state_.steady());
}

Result<toolkit::Opening> Binance::open_user_data() {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const HttpRequest request = toolkit::keyed_request(
      HttpMethod::Post, endpoints_.rest_base + (state_.futures() ? "/fapi/v1/listenKey" : "/api/v3/userDataStream"),
      kApiKeyHeader, credentials->api_key.view());
  RR_TRY(std::string body, toolkit::send_judged(*state_.transport, request, &map_error));
  RR_TRY(json::Value reply, json::parse(body));
  const json::Value* key_member = reply.get("listenKey");
  const std::string* key = key_member != nullptr ? key_member->as_string() : nullptr;
  if (key == nullptr) return ExchangeError::deserialization("missing listenKey");
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(user_data_url(*key)));
  if (!connection) return ExchangeError::not_connected();
  listen_key_ = *key;
  // Nothing to answer: the stream is open once its handshake completed.
  return toolkit::Opening{std::move(connection), nullptr};
}

Status Binance::keepalive_user_data() {
  RR_TRY_STATUS(state_.route_check());
  if (!listen_key_) return {};
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const std::string url = state_.futures()
                              ? endpoints_.rest_base + "/fapi/v1/listenKey"
                              : toolkit::url_with_query(endpoints_.rest_base, "/api/v3/userDataStream",
                                                        toolkit::Query().add_text("listenKey", *listen_key_).str());
  const HttpRequest request = toolkit::keyed_request(HttpMethod::Put, url, kApiKeyHeader, credentials->api_key.view());
  RR_TRY(std::string body, toolkit::send_judged(*state_.transport, request, &map_error));
  (void)body;
  return {};
}

}  // namespace rr::binance
