// Bitget private stream: a login on its own connection, answered before the
// order and account channels are subscribed.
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

Result<Bitget::PendingLogin> Bitget::start_login() {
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
  return PendingLogin{std::move(connection), state_.clock()};
}

Status Bitget::finish_login(PendingLogin login) {
  const std::string subscription =
      fmt::format(R"({{"op":"subscribe","args":[{{"instType":"{0}","channel":"orders","instId":"default"}},)"
                  R"({{"instType":"{0}","channel":"account","coin":"default"}}]}})",
                  inst_type());
  RR_TRY_STATUS(login.connection->send_text(subscription));
  private_ping_ = {login.connection.get(), state_.clock()};
  streams_.private_stream().adopt(std::move(login.connection));
  return {};
}

Status Bitget::subscribe_user_data() {
  // The caller's own subscription replaces a revival still waiting.
  pending_login_.reset();
  // A failure anywhere below drops only the new connection.
  RR_TRY(PendingLogin login, start_login());
  RR_TRY_STATUS(toolkit::await_answer(*login.connection, parse_login_answer, reply_wait_));
  return finish_login(std::move(login));
}

Status Bitget::revive_private() {
  // A poll never waits: the login is sent on one poll and its answer taken
  // on a later one, each poll looking only at what has arrived.
  if (!pending_login_) {
    RR_TRY(PendingLogin login, start_login());
    pending_login_ = std::move(login);
  }
  WsConnection& connection = *pending_login_->connection;
  for (;;) {
    Result<std::optional<std::string>> item = connection.try_recv();
    if (!item.ok()) {
      pending_login_.reset();
      return std::move(item).error();
    }
    if (!item->has_value()) break;
    if (std::optional<Status> verdict = parse_login_answer(**item)) {
      PendingLogin login = std::move(*pending_login_);
      pending_login_.reset();
      RR_TRY_STATUS(*verdict);
      return finish_login(std::move(login));
    }
  }
  const bool expired = state_.clock() - pending_login_->sent_ms >= int64_t(reply_wait_.timeout.count());
  if (!connection.is_open() || expired) {
    pending_login_.reset();
    return expired ? ExchangeError::timeout() : ExchangeError::not_connected();
  }
  return ExchangeError::timeout();  // not answered yet: the next poll looks again
}

Status Bitget::keepalive_user_data() {
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  RR_TRY_STATUS(connection->send_text("ping"));
  private_ping_ = {connection, state_.clock()};
  return {};
}

}  // namespace rr::bitget
