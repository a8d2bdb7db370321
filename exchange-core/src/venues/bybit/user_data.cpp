// Bybit private stream: its own connection, authenticated with a signed
// expiry and subscribed to the order and wallet topics.
#include <algorithm>
#include <limits>

#include "venues/bybit/bybit.hpp"

namespace rr::bybit {

namespace {

constexpr std::string_view kPrivateSubscription = R"({"op":"subscribe","args":["order","wallet"]})";
constexpr std::string_view kPing = R"({"op":"ping"})";

// The venue's answer to the private subscription: none for another message,
// else accepted or refused with its text.
std::optional<Status> subscription_verdict(std::string_view message) {
  Result<json::Value> parsed = json::parse(message);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json::Value* op = parsed->get("op");
  if (op == nullptr || !op->is_string() || *op->as_string() != "subscribe") return std::nullopt;
  const json::Value* success = parsed->get("success");
  if (success != nullptr && success->is_bool() && *success->as_bool()) return Status();
  const json::Value* text = parsed->get("ret_msg");
  if (text != nullptr && text->is_string() && !text->as_string()->empty())
    return Status(ExchangeError::authentication_failed(*text->as_string()));
  return Status(ExchangeError::authentication_failed("the venue refused the private subscription"));
}

// A data message: one of the subscribed topics, so the subscription holds.
bool is_topic_message(std::string_view message) {
  Result<json::Value> parsed = json::parse(message);
  if (!parsed.ok() || !parsed->is_object()) return false;
  const json::Value* topic = parsed->get("topic");
  return topic != nullptr && topic->is_string();
}

}  // namespace

std::optional<Status> auth_verdict(std::string_view message) {
  Result<json::Value> parsed = json::parse(message);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json::Value* op = parsed->get("op");
  if (op == nullptr || !op->is_string() || *op->as_string() != "auth") return std::nullopt;
  // The private stream answers with "success" and "ret_msg", the trade
  // stream with "retCode" and "retMsg".
  bool accepted = false;
  if (const json::Value* success = parsed->get("success"); success != nullptr && success->is_bool()) {
    accepted = *success->as_bool();
  } else if (const json::Value* code = parsed->get("retCode"); code != nullptr && code->is_integer()) {
    accepted = code->to_i64() == std::optional<int64_t>(0);
  }
  if (accepted) return Status();
  std::string text;
  for (const char* key : {"ret_msg", "retMsg"}) {
    const json::Value* member = parsed->get(key);
    if (member != nullptr && member->is_string() && !member->as_string()->empty()) {
      text = *member->as_string();
      break;
    }
  }
  return Status(ExchangeError::authentication_failed(std::move(text)));
}

std::string Bybit::private_stream_url() const { return endpoints_.stream_base + "/v5/private"; }

std::string Bybit::auth_message(int64_t lasts_ms, int64_t* expiry_ms) const {
  const uint64_t recv_window = state_.recv_window_ms;
  const int64_t window = std::max(
      lasts_ms, recv_window <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(recv_window) : int64_t{5000});
  // The clock is read first, so a pre-epoch clock stops the call here.
  int64_t expiry = state_.timestamp_ms();
  if (__builtin_add_overflow(expiry, window, &expiry)) expiry = std::numeric_limits<int64_t>::max();
  if (expiry_ms != nullptr) *expiry_ms = expiry;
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

Result<std::unique_ptr<WsConnection>> Bybit::logged_in(std::string_view url, std::string_view needs_credentials) {
  RR_TRY_STATUS(state_.require_credentials(needs_credentials));
  const std::string auth = auth_message();
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(url));
  if (!connection) return ExchangeError::not_connected();
  // Nothing else is sent before the venue has accepted the login.
  RR_TRY_STATUS(connection->send_text(auth));
  RR_TRY_STATUS(toolkit::await_answer(*connection, auth_verdict, reply_wait_));
  return connection;
}

toolkit::KeepAlive Bybit::keepalive() {
  // The venue asks for a ping every 20 s on every connection.
  return {.ping_after_ms = 20000, .ping = [] { return std::string(kPing); }};
}

Result<toolkit::Opening> Bybit::open_private() {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY_STATUS(state_.require_credentials(kUserDataNeedsCredentials));
  // The login is still good for as long as its answer is waited for.
  int64_t expiry = 0;
  const std::string auth = auth_message(int64_t(reply_wait_.timeout.count()), &expiry);
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(private_stream_url()));
  if (!connection) return ExchangeError::not_connected();
  RR_TRY_STATUS(connection->send_text(auth));
  // The subscription goes out once the login was accepted, and the stream is
  // open once the venue accepted it (or its data shows it did).
  auto judge = [this, expiry, logged_in = false](std::string_view text,
                                                 WsConnection& opened) mutable -> Result<toolkit::Answer> {
    if (!logged_in) {
      std::optional<Status> verdict = auth_verdict(text);
      if (!verdict) return toolkit::Answer::Other;
      if (!verdict->ok()) {
        // Refused once its expiry had passed: the login went stale on its
        // way, which another attempt mends; it is no refusal of the key.
        if (state_.timestamp_ms() >= expiry) return ExchangeError::timeout();
        return std::move(*verdict).error();
      }
      RR_TRY_STATUS(opened.send_text(kPrivateSubscription));
      logged_in = true;
      return toolkit::Answer::Taken;
    }
    if (std::optional<Status> verdict = subscription_verdict(text)) {
      RR_TRY_STATUS(*verdict);
      return toolkit::Answer::Complete;
    }
    return is_topic_message(text) ? toolkit::Answer::DataOpens : toolkit::Answer::Other;
  };
  return toolkit::Opening{std::move(connection), std::move(judge)};
}

Status Bybit::subscribe_user_data() {
  RR_TRY_STATUS(state_.route_check());
  // Every failure drops only the new connection; one held before stays.
  return streams_.private_stream().open([this] { return open_private(); }, reply_wait_, state_.steady());
}

Status Bybit::keepalive_user_data() {
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  return connection->send_text(kPing);
}

}  // namespace rr::bybit
