// Gate private streams: the order and balance channels of the adapter's
// market, subscribed with the api key's signature on their own connection.
#include <fmt/format.h>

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

Result<std::unique_ptr<WsConnection>> Gate::open_private(bool wait, std::vector<Event>* early) {
  RR_TRY_STATUS(route_check());
  std::string channels[2];
  std::string payloads[2];
  if (futures()) {
    if (!futures_user_id_) {
      RR_TRY(std::string id, fetch_futures_user_id());
      futures_user_id_ = std::move(id);
    }
    const std::string user = json::quote(*futures_user_id_);
    channels[0] = "futures.orders";
    payloads[0] = "[" + user + R"(,"!all"])";
    channels[1] = "futures.balances";
    payloads[1] = "[" + user + "]";
  } else {
    channels[0] = "spot.orders";
    payloads[0] = R"(["!all"])";
    channels[1] = "spot.balances";
    payloads[1] = "[]";
  }
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const int64_t seconds = seconds_now();
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(stream_url()));
  if (!connection) return ExchangeError::not_connected();
  for (int i = 0; i < 2; ++i) {
    const std::string signature = hmac_sha512_hex(
        credentials->api_secret.view(), fmt::format("channel={}&event=subscribe&time={}", channels[i], seconds));
    RR_TRY_STATUS(
        connection->send_text(private_text(seconds, channels[i], payloads[i], credentials->api_key.view(), signature)));
  }
  if (wait) RR_TRY_STATUS(await_private_answers(*connection, channels, *early));
  return connection;
}

Status Gate::await_private_answers(WsConnection& connection, const std::string (&channels)[2],
                                   std::vector<Event>& early) {
  bool answered[2] = {false, false};
  return toolkit::await_answer(
      connection,
      [&](std::string_view text) -> std::optional<Status> {
        std::optional<SubscribeAnswer> answer;
        Result<std::vector<Event>> parsed = parse_stream_message(text, symbols_, &answer);
        if (!answer) {
          if (parsed.ok()) early.insert(early.end(), parsed->begin(), parsed->end());
          return std::nullopt;
        }
        for (int i = 0; i < 2; ++i) {
          if (answer->channel != channels[i]) continue;
          if (!answer->verdict.ok()) return std::move(answer->verdict);
          answered[i] = true;
        }
        if (answered[0] && answered[1]) return Status{};
        return std::nullopt;
      },
      reply_wait_);
}

Status Gate::subscribe_user_data() {
  std::vector<Event> early;
  RR_TRY(std::unique_ptr<WsConnection> connection, open_private(true, &early));
  private_.adopt(std::move(connection));
  for (Event& event : early) pending_private_.push_back(std::move(event));
  private_wanted_ = true;
  private_refusal_.reset();
  return {};
}

Status Gate::revive_private() {
  // A poll never waits for the venue: the answers are judged as they arrive.
  RR_TRY(std::unique_ptr<WsConnection> connection, open_private(false, nullptr));
  private_.adopt(std::move(connection));
  return {};
}

Status Gate::keepalive_user_data() {
  if (private_refusal_) {
    ExchangeError refusal = std::move(*private_refusal_);
    private_refusal_.reset();
    return refusal;
  }
  WsConnection* connection = private_.connection();
  if (connection == nullptr) return {};
  return connection->send_text(
      fmt::format(R"({{"time":{},"channel":"{}"}})", seconds_now(), futures() ? "futures.ping" : "spot.ping"));
}

}  // namespace rr::gate
