// HTX private streams: the signed login, the order and balance subscriptions
// (every answer judged), their readers, and the keep-alive.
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
std::string member_text(const json::Loose& member) {
  if (member.absent()) return {};
  if (member.is_string()) return member.text;
  return json::write(member);
}

bool is_integer(const json::Loose& member) {
  if (!member.is_number()) return false;
  auto as_signed = toolkit::parse_i64(member.text);
  auto as_unsigned = toolkit::parse_u64(member.text);
  return std::holds_alternative<int64_t>(as_signed) || std::holds_alternative<uint64_t>(as_unsigned);
}

// A JSON integer equal to `digits` (JSON writes each integer one way).
bool integer_is(const json::Loose& member, std::string_view digits) {
  return member.is_number() && member.text == digits;
}

bool text_is_sub(const Lenient<std::string>& member) { return member.value && *member.value == "sub"; }

// Why the venue refused: its text, else its code.
ExchangeError refusal(const json::Loose& code, const json::Loose& text) {
  std::string why = member_text(text);
  if (why.empty()) why = !code.absent() ? "code " + member_text(code) : std::string("refused");
  return ExchangeError::authentication_failed(std::move(why));
}

bool mentions_exception(std::string_view text) {
  if (text.find("系统异常") != std::string_view::npos) return true;
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower.find("exception") != std::string::npos;
}

}  // namespace

// ---- readers -----------------------------------------------------------------------

Result<Balance> read_account_update(const RawPushObject& data) {
  if (!data.currency.value) return ExchangeError::deserialization("missing balance currency");
  RR_TRY(std::optional<Decimal> available, optional_member(data.available));
  RR_TRY(std::optional<Decimal> total, optional_member(data.balance));
  Balance balance;
  balance.asset = *data.currency.value;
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

Result<std::optional<Balance>> read_swap_balance_push(const RawSwapBalance& row) {
  if (!row.margin_asset.value) return std::optional<Balance>();
  Balance balance;
  balance.asset = *row.margin_asset.value;
  // Cross rows carry what can leave as "withdraw_available"; older ones
  // "margin_available".
  RR_TRY(balance.free,
         decimal_or_zero_member(row.withdraw_available.absent() ? row.margin_available : row.withdraw_available));
  RR_TRY(balance.locked, decimal_or_zero_member(row.margin_frozen));
  return std::optional<Balance>(std::move(balance));
}

Result<std::vector<Event>> read_notification(const StreamMessage& message, json::Message& text) {
  if (!message.op.value || *message.op.value != "notify" || !message.topic.value) return std::vector<Event>();
  const std::string_view topic = *message.topic.value;
  const std::string_view head = topic.substr(0, topic.find('.'));
  if (head == "orders_cross") {
    // The order's members sit on the message's top level.
    RR_TRY(RawSwapOrderPush raw, text.read<RawSwapOrderPush>());
    RR_TRY(std::optional<Order> order, read_swap_order_push(raw));
    if (!order) return std::vector<Event>();
    return one(std::move(*order));
  }
  if (head == "accounts_cross") {
    std::vector<Balance> balances;
    if (message.data.rows) {
      for (const json::Lenient<RawSwapBalance>& row : *message.data.rows) {
        RR_TRY(std::optional<Balance> balance, read_swap_balance_push(*row.value));
        if (balance) balances.push_back(std::move(*balance));
      }
    }
    if (balances.empty()) return std::vector<Event>();
    return one(std::move(balances));
  }
  return std::vector<Event>();
}

Result<std::vector<Event>> read_notification(std::string_view text) {
  json::Message parsed(text);
  StreamMessage message{};
  RR_TRY_STATUS(parsed.read_to(message));
  return read_notification(message, parsed);
}

std::optional<AccountTopicAnswer> account_topic_answer(const StreamMessage& message) {
  if (!message.ch.value || !message.ch.value->starts_with("accounts.update")) return std::nullopt;
  const bool v2 = !message.code.absent();
  const json::Loose& code = v2 ? message.code : message.err_code;
  const json::Loose& text = v2 ? message.message : message.err_msg;
  if (!is_integer(code)) return std::nullopt;  // an update
  if (integer_is(code, "200")) return AccountTopicAnswer{};
  // The system exception ("系统异常") asks for a new subscription; every
  // other code (2001, 2002, 4000, ...) refuses one.
  if (integer_is(code, "500") && mentions_exception(member_text(text))) return AccountTopicAnswer{true, {}};
  return AccountTopicAnswer{false, refusal(code, text)};
}

std::optional<Status> auth_verdict(const StreamMessage& message) {
  // Spot: {"action":"req","ch":"auth","code":200,...}
  if (message.ch.value && *message.ch.value == "auth") {
    if (integer_is(message.code, "200")) return Status();
    return Status(refusal(message.code, message.message));
  }
  // Swaps: {"op":"auth","err-code":0,...}
  if (message.op.value && *message.op.value == "auth") {
    if (integer_is(message.err_code, "0")) return Status();
    return Status(refusal(message.err_code, message.err_msg));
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

namespace {

// The venue's answer to one of the private subscriptions: which one, and its
// verdict; nothing for any other message.
struct SubscriptionAnswer {
  bool orders = false;
  Status verdict;
  bool again = false;  // the venue's system exception: subscribe once more
};

std::optional<SubscriptionAnswer> subscription_answer(const StreamMessage& message) {
  const bool spot = text_is_sub(message.action) && message.ch.value;
  const bool swap = text_is_sub(message.op) && message.topic.value;
  if (!spot && !swap) return std::nullopt;
  const std::string& name = spot ? *message.ch.value : *message.topic.value;
  SubscriptionAnswer answer{name.starts_with("orders"), {}};
  const json::Loose& code = spot ? message.code : message.err_code;
  if (integer_is(code, spot ? "200" : "0")) return answer;
  std::string why = member_text(spot ? message.message : message.err_msg);
  const std::string code_text = member_text(code);
  if (why.empty()) why = "subscription refused";
  if (!code_text.empty()) why += " (code " + code_text + ")";
  // A system exception asks for a new subscription: tried again, not refused.
  const bool exception =
      code_text == "500" && mentions_exception(member_text(spot ? message.message : message.err_msg));
  answer.again = exception;
  answer.verdict = exception ? Status(ExchangeError::exchange(code_text, std::move(why)))
                             : Status(ExchangeError::authentication_failed(std::move(why)));
  return answer;
}

// Pings answered, the login judged, then both subscriptions' answers.
struct PrivateOpening {
  std::string_view orders;
  std::string_view accounts;
  bool logged_in = false;
  bool orders_taken = false;
  bool accounts_taken = false;

  Result<toolkit::Answer> operator()(std::string_view text, WsConnection& connection) {
    Result<StreamMessage> message = json::read<StreamMessage>(text);
    if (!message.ok()) return toolkit::Answer::Other;
    if (std::optional<std::string> answer = pong(*message)) {
      (void)connection.send_text(*answer);
      return toolkit::Answer::Taken;
    }
    if (!logged_in) {
      std::optional<Status> verdict = auth_verdict(*message);
      if (!verdict) return toolkit::Answer::Other;
      RR_TRY_STATUS(*verdict);
      logged_in = true;
      RR_TRY_STATUS(connection.send_text(orders));
      RR_TRY_STATUS(connection.send_text(accounts));
      return toolkit::Answer::Taken;
    }
    std::optional<SubscriptionAnswer> answer = subscription_answer(*message);
    if (!answer) {
      // The account topic's system exception may come as a push too.
      std::optional<AccountTopicAnswer> pushed = account_topic_answer(*message);
      if (!pushed || !pushed->resubscribe) return toolkit::Answer::Other;
      answer = SubscriptionAnswer{false, {}, true};
    }
    // The account topic answered with the venue's system exception ("first
    // push msg of accounts update exception"): it is asked for again, within
    // the same wait, and the opening goes on.
    if (answer->again && !answer->orders) {
      RR_TRY_STATUS(connection.send_text(accounts));
      return toolkit::Answer::Taken;
    }
    RR_TRY_STATUS(answer->verdict);
    (answer->orders ? orders_taken : accounts_taken) = true;
    return orders_taken && accounts_taken ? toolkit::Answer::Complete : toolkit::Answer::Taken;
  }
};

}  // namespace

toolkit::KeepAlive Htx::keepalive(bool market) const {
  // The venue pings (every 5 s on the market streams, every 20 s on the
  // private ones) and the answers go out as the pings are read; twice that
  // without a message is a dead connection.
  return {.silent_after_ms = market ? 10000 : 40000};
}

Result<toolkit::Opening> Htx::open_private() {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Credentials* credentials, state_.require_credentials(kUserDataNeedsCredentials));
  const std::string auth = auth_message(*credentials);
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(user_stream_url()));
  if (!connection) return ExchangeError::not_connected();
  RR_TRY_STATUS(connection->send_text(auth));
  // A new connection asks for every topic afresh.
  account_gap_ = false;
  return toolkit::Opening{std::move(connection),
                          PrivateOpening{swap() ? kSwapOrders : kSpotOrders, swap() ? kSwapAccounts : kSpotAccounts}};
}

Status Htx::subscribe_user_data() {
  // Every failure drops only the new connection; one held before stays.
  return streams_.private_stream().open([this] { return open_private(); }, reply_wait_, state_.steady());
}

Status Htx::keepalive_user_data() {
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  return connection->send_text(kPing);
}

void Htx::read_private(std::string_view text, std::vector<Event>& events) {
  json::Message parsed(text);
  StreamMessage message{};
  if (!parsed.read_to(message).ok()) return;
  WsConnection* connection = streams_.private_stream().connection();
  if (std::optional<std::string> answer = pong(message)) {
    if (connection != nullptr) (void)connection->send_text(*answer);
    return;
  }
  if (!swap()) {
    if (std::optional<AccountTopicAnswer> answer = account_topic_answer(message)) {
      if (answer->resubscribe) {
        // The venue dropped the account topic: it is subscribed again, and
        // the gap shows as the private stream going (now) and coming back
        // (once the venue accepted the new subscription). A failed send
        // leaves the closed connection to the revival.
        if (connection != nullptr && connection->send_text(kSpotAccounts).ok() && !account_gap_) {
          account_gap_ = true;
          events.emplace_back(DisconnectedEvent{});
        }
      } else if (answer->verdict.ok()) {
        if (account_gap_) {
          account_gap_ = false;
          events.emplace_back(ReconnectedEvent{});
        }
      } else if (!private_refused_) {
        private_refused_ = answer->verdict.error();  // the stream ends after the drain
      }
      return;
    }
  }
  Result<std::vector<Event>> read =
      swap() ? read_notification(message, parsed) : read_market_message(message, parsed, streams_.symbols());
  if (!read.ok()) return;
  for (Event& event : *read) events.push_back(std::move(event));
}

}  // namespace rr::htx
