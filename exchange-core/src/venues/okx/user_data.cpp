// OKX private streams: the signed login, the orders and account channels,
// the algo orders' channel on the business stream, and keeping both alive.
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

// The venue serves algo orders on its business stream, not the private one.
std::string Okx::algo_subscription() const {
  return R"({"op":"subscribe","args":[{"channel":"orders-algo","instType":")" + inst_type_ + R"("}]})";
}

toolkit::KeepAlive Okx::keepalive() {
  // The venue drops a connection on which nothing happened for 30 s: "ping"
  // after 25 s without a message, and a connection whose "pong" does not
  // come before those 30 s are up counts as dropped.
  return {
      .ping_after_ms = 25000, .when_quiet = true, .silent_after_ms = 30000, .ping = [] { return std::string("ping"); }};
}

Result<toolkit::Opening> Okx::open_logged_in(const std::string& url, std::string subscription) {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(SecretString login, ws_login());
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(url));
  if (!connection) return ExchangeError::not_connected();
  RR_TRY_STATUS(connection->send_text(login.view()));
  // A venue that takes messages in order refuses a subscription sent before
  // the login was answered: it goes out with the acceptance.
  return toolkit::Opening{
      std::move(connection),
      [subscription = std::move(subscription)](std::string_view text, WsConnection& fresh) -> Result<toolkit::Answer> {
        Result<json::Value> message = json::parse(text);
        if (!message.ok() || !is_login_answer(*message)) return toolkit::Answer::Other;
        RR_TRY_STATUS(judge_login(*message));
        RR_TRY_STATUS(fresh.send_text(subscription));
        return toolkit::Answer::Complete;
      }};
}

// Both streams, each logged in and judged: a trigger order's life (placed,
// cancelled, refused, fired) is told only on the business one.
Status Okx::subscribe_user_data() {
  RR_TRY_STATUS(streams_.private_stream().open([this] { return open_private(); }, reply_wait_, state_.steady()));
  return business_.open([this] { return open_business(); }, reply_wait_, state_.steady());
}

Status Okx::keepalive_user_data() {
  for (WsConnection* connection : {streams_.private_stream().connection(), business_.connection()})
    if (connection != nullptr) RR_TRY_STATUS(connection->send_text("ping"));
  return {};
}

void Okx::on_logged_in_message(toolkit::RevivedStream& stream, std::string_view text, std::vector<Event>& events) {
  StreamNotice notice;
  Result<std::vector<Event>> parsed =
      parse_stream_message(text, streams_.symbols(), watched_derivatives_, &notice, &trigger_links_);
  // The venue answers a refused subscription with an error event: the
  // stream is closed and reported, and it is not revived.
  if (notice.event == "error" || (notice.event == "login" && !notice.code.empty() && notice.code != "0")) {
    std::string why = notice.msg.empty() ? std::string("the private stream was refused") : notice.msg;
    if (!notice.code.empty()) why += " (code " + notice.code + ")";
    stream.refuse(ExchangeError::authentication_failed(std::move(why)), events);
    return;
  }
  if (!parsed.ok()) return;
  for (Event& event : *parsed) events.push_back(std::move(event));
}

}  // namespace rr::okx
