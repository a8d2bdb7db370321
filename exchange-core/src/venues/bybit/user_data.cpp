// Bybit private stream: its own connection, authenticated with a signed
// expiry and subscribed to the order and wallet topics.
#include <limits>

#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

namespace {

constexpr std::string_view kPrivateSubscription = R"({"op":"subscribe","args":["order","wallet"]})";
constexpr std::string_view kPing = R"({"op":"ping"})";

}  // namespace

std::string Bybit::private_stream_url() const { return endpoints_.stream_base + "/v5/private"; }

std::string Bybit::auth_message() const {
  const uint64_t recv_window = state_.recv_window_ms;
  const int64_t window = recv_window <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(recv_window)
                                                                                           : int64_t{5000};
  // The clock is read first, so a pre-epoch clock stops the call here.
  int64_t expiry = state_.timestamp_ms();
  if (__builtin_add_overflow(expiry, window, &expiry)) expiry = std::numeric_limits<int64_t>::max();
  const std::string expiry_text = std::to_string(expiry);
  const std::string signature =
      toolkit::hmac_hex(toolkit::Hmac::Sha256, state_.credentials->api_secret.view(), "GET/realtime" + expiry_text);
  // A template message: the members keep this order. The key is caller text.
  std::string message = R"({"op":"auth","args":[)";
  json::quote_to(message, state_.credentials->api_key.view());
  message += ',';
  message += expiry_text;
  message += ",\"";
  message += signature;
  message += "\"]}";
  return message;
}

Status Bybit::subscribe_user_data() {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY_STATUS(state_.require_credentials(kUserDataNeedsCredentials));
  const std::string auth = auth_message();
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(private_stream_url()));
  if (!connection) return ExchangeError::not_connected();
  // A failed send drops only the new connection; one held before stays.
  RR_TRY_STATUS(connection->send_text(auth));
  RR_TRY_STATUS(connection->send_text(kPrivateSubscription));
  streams_.private_stream().adopt(std::move(connection));
  return {};
}

Status Bybit::keepalive_user_data() {
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  return connection->send_text(kPing);
}

}  // namespace rr::bybit
