// Gate private streams: the order, price-triggered order and balance channels
// of the adapter's market, subscribed with the api key's signature on their
// own connection.
#include <fmt/format.h>

#include <algorithm>

#include "venues/gate/gate.hpp"

namespace rr::gate {

namespace {

// A template message, so the members keep this order; the key is caller text
// and is escaped, the payload is written escaped by the caller.
std::string private_text(int64_t seconds, std::string_view channel, std::string_view payload, std::string_view key,
                         std::string_view signature) {
  std::string text =
      fmt::format(R"({{"time":{},"channel":"{}","event":"subscribe","payload":{},)", seconds, channel, payload);
  text += R"("auth":{"method":"api_key","KEY":)";
  json::quote_to(text, key);
  text += R"(,"SIGN":")";
  text += signature;
  text += "\"}}";
  return text;
}

}  // namespace

Result<std::string> Gate::fetch_futures_user_id() {
  RR_TRY(json::Value account, signed_request(HttpMethod::Get, "/api/v4/futures/usdt/accounts", "", ""));
  const json::Value* user = account.get("user");
  if (user != nullptr && user->is_string()) return *user->as_string();
  if (user != nullptr && user->is_integer()) return json::write(*user);
  return ExchangeError::deserialization("futures account has no user id");
}

toolkit::KeepAlive Gate::keepalive(bool spot) const {
  // The venue's own client pings every 10 s.
  return {.ping_after_ms = 10000, .ping = [this, spot] {
            return fmt::format(R"({{"time":{},"channel":"{}"}})", seconds_now(), spot ? "spot.ping" : "futures.ping");
          }};
}

Result<toolkit::Opening> Gate::open_private() {
  RR_TRY_STATUS(route_check());
  // Orders, price-triggered orders (whose pushes name the order each placed
  // once it fired) and balances.
  std::vector<std::string> channels;
  std::vector<std::string> payloads;
  if (futures()) {
    if (!futures_user_id_) {
      RR_TRY(std::string id, fetch_futures_user_id());
      futures_user_id_ = std::move(id);
    }
    const std::string user = json::quote(*futures_user_id_);
    channels = {"futures.orders", "futures.autoorders", "futures.balances"};
    payloads = {"[" + user + R"(,"!all"])", "[" + user + R"(,"!all"])", "[" + user + "]"};
  } else {
    channels = {"spot.orders", "spot.priceorders", "spot.balances"};
    payloads = {R"(["!all"])", R"(["!all"])", "[]"};
  }
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const int64_t seconds = seconds_now();
  WsConnector* connector = stream_connector();
  if (connector == nullptr) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, connector->connect(stream_url()));
  if (!connection) return ExchangeError::not_connected();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string signature = hmac_sha512_hex(
        credentials->api_secret.view(), fmt::format("channel={}&event=subscribe&time={}", channels[i], seconds));
    RR_TRY_STATUS(
        connection->send_text(private_text(seconds, channels[i], payloads[i], credentials->api_key.view(), signature)));
  }
  // Every channel's answer completes the opening; updates that come first
  // are delivered once it is complete.
  std::vector<bool> answered(channels.size(), false);
  return toolkit::Opening{std::move(connection),
                          [this, channels = std::move(channels), answered = std::move(answered)](
                              std::string_view text, WsConnection&) mutable -> Result<toolkit::Answer> {
                            std::optional<SubscribeAnswer> answer;
                            (void)parse_stream_message(text, symbols_, &answer);
                            if (!answer) return toolkit::Answer::Other;
                            for (std::size_t i = 0; i < channels.size(); ++i) {
                              if (answer->channel != channels[i]) continue;
                              RR_TRY_STATUS(answer->verdict);
                              answered[i] = true;
                            }
                            const bool all =
                                std::all_of(answered.begin(), answered.end(), [](bool one) { return one; });
                            return all ? toolkit::Answer::Complete : toolkit::Answer::Taken;
                          }};
}

Status Gate::subscribe_user_data() {
  return private_.open([this] { return open_private(); }, reply_wait_, state_.steady());
}

Status Gate::keepalive_user_data() {
  WsConnection* connection = private_.connection();
  if (connection == nullptr) return {};
  return connection->send_text(keepalive(!futures()).ping());
}

}  // namespace rr::gate
