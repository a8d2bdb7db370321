// OKX private stream: the signed login, the orders and account channels, and
// keeping the stream alive.
#include "venues/okx/okx.hpp"

namespace rr::okx {

bool is_login_answer(const json::Value& message) {
  const json::Value* event = message.get("event");
  const std::string* text = event != nullptr ? event->as_string() : nullptr;
  return text != nullptr && (*text == "login" || *text == "error");
}

Status judge_login(const json::Value& answer) {
  auto member = [&answer](std::string_view key) {
    const json::Value* value = answer.get(key);
    const std::string* text = value != nullptr ? value->as_string() : nullptr;
    return text != nullptr ? *text : std::string();
  };
  const std::string code = member("code");
  if (member("event") == "login" && (code == "0" || code.empty())) return {};
  std::string message = member("msg");
  if (message.empty()) message = code.empty() ? std::string("login refused") : "login refused (code " + code + ")";
  return ExchangeError::authentication_failed(std::move(message));
}

Result<SecretString> Okx::ws_login() const {
  RR_TRY(const Credentials* credentials, state_.require_credentials("signed WebSocket requires credentials"));
  if (!credentials->passphrase) return ExchangeError::invalid_credentials(std::string(kNeedsPassphrase));
  // Seconds, without the REST clock offset.
  const std::string timestamp = std::to_string(toolkit::timestamp_ms(state_.clock, 0) / 1000);
  std::string sign =
      toolkit::hmac_base64(toolkit::Hmac::Sha256, credentials->api_secret.view(), timestamp + "GET/users/self/verify");
  // A template, so the members keep this order; key and passphrase are escaped.
  std::string text = R"({"op":"login","args":[{"apiKey":)";
  json::quote_to(text, credentials->api_key.view());
  text += R"(,"passphrase":)";
  json::quote_to(text, credentials->passphrase->view());
  text += R"(,"timestamp":")";
  text += timestamp;
  text += R"(","sign":")";
  text += sign;
  text += R"("}]})";
  SecretString login(text);
  secure_zero(text.data(), text.size());
  secure_zero(sign.data(), sign.size());
  return login;
}

std::string Okx::private_subscription() const {
  return R"({"op":"subscribe","args":[{"channel":"orders","instType":")" + inst_type_ + R"("},{"channel":"account"}]})";
}

Status Okx::open_private(bool await_login) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(SecretString login, ws_login());
  const std::string subscription = private_subscription();
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(endpoints_.private_stream));
  if (!connection) return ExchangeError::not_connected();
  RR_TRY_STATUS(connection->send_text(login.view()));
  // A poll never waits: there the answer is judged when it arrives.
  if (await_login) {
    RR_TRY_STATUS(toolkit::await_answer(
        *connection,
        [](std::string_view text) -> std::optional<Status> {
          Result<json::Value> message = json::parse(text);
          if (!message.ok() || !is_login_answer(*message)) return std::nullopt;
          return judge_login(*message);
        },
        reply_wait_));
  }
  RR_TRY_STATUS(connection->send_text(subscription));
  streams_.private_stream().adopt(std::move(connection));
  private_refused_ = false;
  return {};
}

Status Okx::subscribe_user_data() { return open_private(true); }

Status Okx::revive_private() {
  // A refused login stays refused until the caller subscribes again.
  if (private_refused_) return ExchangeError::authentication_failed("the private stream's login was refused");
  return open_private(false);
}

Status Okx::keepalive_user_data() {
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  return connection->send_text("ping");
}

void Okx::on_private_message(std::string_view text, std::vector<Event>& events) {
  StreamNotice notice;
  Result<std::vector<Event>> parsed = parse_stream_message(text, streams_.symbols(), watched_derivatives_, &notice);
  // The venue answers a refused login or subscription with an error event:
  // the stream is closed, so the poll reports it, and not revived.
  if (notice.event == "error" || (notice.event == "login" && !notice.code.empty() && notice.code != "0")) {
    private_refused_ = true;
    if (WsConnection* connection = streams_.private_stream().connection()) connection->close();
    return;
  }
  if (!parsed.ok()) return;
  for (Event& event : *parsed) events.push_back(std::move(event));
}

}  // namespace rr::okx
