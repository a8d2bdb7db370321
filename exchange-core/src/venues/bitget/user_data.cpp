// Bitget private stream: a login on its own connection, answered before the
// order, account and plan order channels are subscribed, whose answers are
// judged too.
#include <fmt/format.h>

#include "venues/bitget/bitget.hpp"

namespace rr::bitget {

namespace {

// The login carries the passphrase; its text is wiped once sent.
class LoginText {
 public:
  LoginText(std::string_view api_key, std::string_view passphrase, std::string_view timestamp,
            std::string_view signature) {
    // Room for every escape up front, so no reallocation leaves a copy behind.
    text_.reserve(96 + 6 * (api_key.size() + passphrase.size()) + timestamp.size() + signature.size());
    text_ += R"({"op":"login","args":[{"apiKey":)";
    json::quote_to(text_, api_key);
    text_ += R"(,"passphrase":)";
    json::quote_to(text_, passphrase);
    text_ += R"(,"timestamp":)";
    json::quote_to(text_, timestamp);
    text_ += R"(,"sign":)";
    json::quote_to(text_, signature);
    text_ += "}]}";
  }
  LoginText(const LoginText&) = delete;
  LoginText& operator=(const LoginText&) = delete;
  ~LoginText() { secure_zero(text_.data(), text_.size()); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

bool is_zero_code(const json::Value& code) {
  if (code.is_null()) return true;
  if (const std::string* text = code.as_string()) return *text == "0";
  return code.to_i64() == int64_t{0};
}

}  // namespace

// {"event":"login","code":0} or {"event":"error","code":30005,"msg":"..."}.
std::optional<Status> parse_login_answer(std::string_view text) {
  Result<RawEvent> answer = json::read<RawEvent>(text);
  if (!answer.ok() || !answer->event.value) return std::nullopt;
  const std::string& event = *answer->event.value;
  if (event == "login" && is_zero_code(answer->code)) return Status();
  if (event != "login" && event != "error") return std::nullopt;
  std::string reason = answer->msg.value && !answer->msg.value->empty() ? *answer->msg.value : "login refused";
  if (!answer->code.is_null()) reason += " (code " + json::write(answer->code) + ")";
  return Status(ExchangeError::authentication_failed(std::move(reason)));
}

namespace {

// Counts the subscription's answers once the login was accepted: one per
// channel, or the venue's refusal.
struct PrivateOpening {
  std::string subscription;
  bool logged_in = false;
  bool orders = false;
  bool account = false;
  bool plans = false;

  Result<toolkit::Answer> operator()(std::string_view text, WsConnection& connection) {
    if (!logged_in) {
      std::optional<Status> verdict = parse_login_answer(text);
      if (!verdict) return toolkit::Answer::Other;
      RR_TRY_STATUS(*verdict);
      logged_in = true;
      RR_TRY_STATUS(connection.send_text(subscription));
      return toolkit::Answer::Taken;
    }
    Result<json::Value> message = json::parse(text);
    const json::Value* event = message.ok() ? message->get("event") : nullptr;
    const std::string* name = event != nullptr ? event->as_string() : nullptr;
    if (name == nullptr) return toolkit::Answer::Other;
    if (*name == "error") {
      const json::Value* msg = message->get("msg");
      const std::string* reason = msg != nullptr ? msg->as_string() : nullptr;
      std::string why = reason != nullptr && !reason->empty() ? *reason : std::string("subscription refused");
      if (const json::Value* code = message->get("code"); code != nullptr && !code->is_null())
        why += " (code " + json::write(*code) + ")";
      return ExchangeError::authentication_failed(std::move(why));
    }
    if (*name != "subscribe") return toolkit::Answer::Other;
    const json::Value* arg = message->get("arg");
    const json::Value* channel = arg != nullptr ? arg->get("channel") : nullptr;
    const std::string* channel_name = channel != nullptr ? channel->as_string() : nullptr;
    if (channel_name != nullptr) {
      orders = orders || *channel_name == "orders";
      account = account || *channel_name == "account";
      plans = plans || *channel_name == "orders-algo";
    }
    // The answers stay messages of the stream: the account channel's is read
    // as an (empty) balance update, as on any connection.
    return orders && account && plans ? toolkit::Answer::DataOpens : toolkit::Answer::Other;
  }
};

}  // namespace

toolkit::KeepAlive Bitget::keepalive() {
  // The venue wants the text "ping" every 30 s and drops a connection that
  // sent none for two minutes.
  return {.ping_after_ms = 30000, .ping = [] { return std::string("ping"); }};
}

Result<toolkit::Opening> Bitget::open_private() {
  RR_TRY_STATUS(route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  if (!credentials->passphrase || credentials->passphrase->empty())
    return ExchangeError::invalid_credentials("Bitget requires a passphrase");
  // Seconds, rounded toward zero.
  const int64_t now = state_.timestamp_ms();
  const std::string timestamp = std::to_string(now / 1000);
  const std::string signature =
      toolkit::hmac_base64(toolkit::Hmac::Sha256, credentials->api_secret.view(), timestamp + "GET/user/verify");
  const LoginText login(credentials->api_key.view(), credentials->passphrase->view(), timestamp, signature);

  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(private_stream_url()));
  if (!connection) return ExchangeError::not_connected();
  RR_TRY_STATUS(connection->send_text(login.view()));
  PrivateOpening judge;
  judge.subscription =
      fmt::format(R"({{"op":"subscribe","args":[{{"instType":"{0}","channel":"orders","instId":"default"}},)"
                  R"({{"instType":"{0}","channel":"account","coin":"default"}},)"
                  R"({{"instType":"{0}","channel":"orders-algo","instId":"default"}}]}})",
                  inst_type());
  return toolkit::Opening{std::move(connection), std::move(judge)};
}

Status Bitget::subscribe_user_data() {
  // A failure anywhere drops only the new connection.
  return streams_.private_stream().open([this] { return open_private(); }, reply_wait_, state_.steady());
}

Status Bitget::keepalive_user_data() {
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  return connection->send_text("ping");
}

}  // namespace rr::bitget
