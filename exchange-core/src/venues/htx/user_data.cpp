// HTX private streams: the signed login (its answer awaited), the order and
// balance subscriptions, their readers, and the keep-alive.
#include <fmt/format.h>

#include "venues/htx/htx.hpp"

namespace rr::htx {

namespace {

constexpr std::string_view kSpotOrders = R"({"action":"sub","ch":"orders#*"})";
constexpr std::string_view kSpotAccounts = R"({"action":"sub","ch":"accounts.update#2"})";
constexpr std::string_view kSwapOrders = R"({"op":"sub","topic":"orders_cross.*","cid":"orders"})";
constexpr std::string_view kSwapAccounts = R"({"op":"sub","topic":"accounts_cross.*","cid":"accounts"})";
constexpr std::string_view kPing = R"({"action":"ping"})";

Result<std::vector<Event>> one(Event event) {
  std::vector<Event> events;
  events.push_back(std::move(event));
  return events;
}

// The text of a member that is a text, or the JSON of any other value.
std::string member_text(const Member& member) {
  if (!member.present) return {};
  if (const std::string* text = member.value.as_string()) return *text;
  return json::write(member.value);
}

}  // namespace

// ---- readers -----------------------------------------------------------------------

Result<Balance> read_account_update(const json::Value& data) {
  const std::string* currency = text_member(data, "currency");
  if (currency == nullptr) return ExchangeError::deserialization("missing balance currency");
  RR_TRY(std::optional<Decimal> available, optional_decimal(data, "available"));
  RR_TRY(std::optional<Decimal> total, optional_decimal(data, "balance"));
  Balance balance;
  balance.asset = *currency;
  if (available && total) {
    balance.free = *available;
    std::optional<Decimal> locked = total->checked_sub(*available);
    if (!locked) return ExchangeError::deserialization("balance minus available overflows");
    if (locked->is_positive()) balance.locked = *locked;
  } else if (available) {
    balance.free = *available;
  } else if (total) {
    balance.free = *total;
  }
  return balance;
}

Result<std::optional<Balance>> read_swap_balance_push(const json::Value& row) {
  const std::string* asset = text_member(row, "margin_asset");
  if (asset == nullptr) return std::optional<Balance>();
  Balance balance;
  balance.asset = *asset;
  // Cross rows carry what can leave as "withdraw_available"; older ones
  // "margin_available".
  RR_TRY(balance.free, decimal_or_absent_zero(
                           row, row.get("withdraw_available") != nullptr ? "withdraw_available" : "margin_available"));
  RR_TRY(balance.locked, decimal_or_absent_zero(row, "margin_frozen"));
  return std::optional<Balance>(std::move(balance));
}

Result<std::vector<Event>> read_notification(const StreamMessage& message, std::string_view text) {
  const std::string* op = message.op.text();
  const std::string* topic = message.topic.text();
  if (op == nullptr || *op != "notify" || topic == nullptr) return std::vector<Event>();
  const std::string_view head = std::string_view(*topic).substr(0, topic->find('.'));
  if (head == "orders_cross") {
    // The order's members sit on the message's top level.
    RR_TRY(json::Value whole, json::parse(text));
    RR_TRY(std::optional<Order> order, read_swap_order_push(whole));
    if (!order) return std::vector<Event>();
    return one(std::move(*order));
  }
  if (head == "accounts_cross") {
    std::vector<Balance> balances;
    if (const json::Array* rows = message.data.present ? message.data.value.as_array() : nullptr) {
      for (const json::Value& row : *rows) {
        RR_TRY(std::optional<Balance> balance, read_swap_balance_push(row));
        if (balance) balances.push_back(std::move(*balance));
      }
    }
    if (balances.empty()) return std::vector<Event>();
    return one(std::move(balances));
  }
  return std::vector<Event>();
}

Result<std::vector<Event>> read_notification(std::string_view text) {
  RR_TRY(StreamMessage message, json::read<StreamMessage>(text));
  return read_notification(message, text);
}

bool is_account_topic_failure(const StreamMessage& message) {
  const std::string* channel = message.ch.text();
  if (channel == nullptr || !channel->starts_with("accounts.update")) return false;
  const json::Value* code = message.code.get();
  return code != nullptr && code->is_integer() && *code != json::Value(200);
}

std::optional<Status> auth_verdict(const StreamMessage& message) {
  // Spot: {"action":"req","ch":"auth","code":200,...}
  if (const std::string* ch = message.ch.text(); ch != nullptr && *ch == "auth") {
    const json::Value* code = message.code.get();
    if (code != nullptr && *code == json::Value(200)) return Status();
    std::string why = member_text(message.message);
    if (why.empty()) why = code != nullptr ? "code " + json::write(*code) : std::string("refused");
    return Status(ExchangeError::authentication_failed(std::move(why)));
  }
  // Swaps: {"op":"auth","err-code":0,...}
  if (const std::string* op = message.op.text(); op != nullptr && *op == "auth") {
    const json::Value* code = message.err_code.get();
    if (code != nullptr && *code == json::Value(0)) return Status();
    std::string why = member_text(message.err_msg);
    if (why.empty()) why = code != nullptr ? "code " + member_text(message.err_code) : std::string("refused");
    return Status(ExchangeError::authentication_failed(std::move(why)));
  }
  return std::nullopt;
}

// ---- the private stream ------------------------------------------------------------

namespace {

std::string_view user_stream_path(bool swap) { return swap ? "/linear-swap-notification" : "/ws/v2"; }

}  // namespace

std::string Htx::user_stream_url() const {
  return (swap() ? endpoints_.swap_stream : endpoints_.spot_stream) + std::string(user_stream_path(swap()));
}

std::string Htx::auth_message(const Credentials& credentials) const {
  const std::string_view key = credentials.api_key.view();
  const std::string timestamp = format_timestamp(state_.timestamp_ms());
  const bool futures = swap();
  const std::string_view version = futures ? "2" : "2.1";
  // The parameters in this order are already sorted by key.
  std::string query = query_pair(futures ? "AccessKeyId" : "accessKey", key);
  query += '&';
  query += query_pair(futures ? "SignatureMethod" : "signatureMethod", "HmacSHA256");
  query += '&';
  query += query_pair(futures ? "SignatureVersion" : "signatureVersion", version);
  query += '&';
  query += query_pair(futures ? "Timestamp" : "timestamp", timestamp);
  // Signed for the stream's own host, not the REST host.
  const std::string_view host = signing_host(futures ? endpoints_.swap_stream : endpoints_.spot_stream);
  const std::string prehash = fmt::format("GET\n{}\n{}\n{}", host, user_stream_path(futures), query);
  const std::string signature = toolkit::hmac_base64(toolkit::Hmac::Sha256, credentials.api_secret.view(), prehash);

  // A template message: the members keep this order. The key is caller text.
  std::string message;
  if (futures) {
    message = R"({"op":"auth","type":"api","AccessKeyId":)";
    json::quote_to(message, key);
    message += R"(,"SignatureMethod":"HmacSHA256","SignatureVersion":"2","Timestamp":)";
  } else {
    message = R"({"action":"req","ch":"auth","params":{"authType":"api","accessKey":)";
    json::quote_to(message, key);
    message += R"(,"signatureMethod":"HmacSHA256","signatureVersion":"2.1","timestamp":)";
  }
  json::quote_to(message, timestamp);
  message += futures ? R"(,"Signature":)" : R"(,"signature":)";
  json::quote_to(message, signature);
  message += futures ? "}" : "}}";
  return message;
}

Status Htx::subscribe_user_data() {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const std::string auth = auth_message(*credentials);
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(user_stream_url()));
  if (!connection) return ExchangeError::not_connected();
  // Every failure drops only the new connection; one held before stays.
  RR_TRY_STATUS(connection->send_text(auth));
  WsConnection& fresh = *connection;
  RR_TRY_STATUS(toolkit::await_answer(
      fresh,
      [&fresh](std::string_view text) -> std::optional<Status> {
        Result<StreamMessage> message = json::read<StreamMessage>(text);
        if (!message.ok()) return std::nullopt;
        if (std::optional<std::string> answer = pong(*message)) {
          (void)fresh.send_text(*answer);
          return std::nullopt;
        }
        return auth_verdict(*message);
      },
      reply_wait_));
  RR_TRY_STATUS(connection->send_text(swap() ? kSwapOrders : kSpotOrders));
  RR_TRY_STATUS(connection->send_text(swap() ? kSwapAccounts : kSpotAccounts));
  streams_.private_stream().adopt(std::move(connection));
  return {};
}

Status Htx::keepalive_user_data() {
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  return connection->send_text(kPing);
}

void Htx::read_private(std::string_view text, std::vector<Event>& events) {
  Result<StreamMessage> message = json::read<StreamMessage>(text);
  if (!message.ok()) return;
  WsConnection* connection = streams_.private_stream().connection();
  if (std::optional<std::string> answer = pong(*message)) {
    if (connection != nullptr) (void)connection->send_text(*answer);
    return;
  }
  if (!swap() && is_account_topic_failure(*message)) {
    // The venue dropped the account topic: it is subscribed again, and the
    // gap shows as the private stream going and coming back. A failed send
    // leaves the closed connection to the revival.
    if (connection != nullptr && connection->send_text(kSpotAccounts).ok()) {
      events.emplace_back(DisconnectedEvent{});
      events.emplace_back(ReconnectedEvent{});
    }
    return;
  }
  Result<std::vector<Event>> read =
      swap() ? read_notification(*message, text) : read_market_message(*message, text, streams_.symbols());
  if (!read.ok()) return;
  for (Event& event : *read) events.push_back(std::move(event));
}

}  // namespace rr::htx
