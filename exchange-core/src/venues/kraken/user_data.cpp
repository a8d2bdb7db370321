// Kraken private streams: spot v2 and Kraken Futures on the Unified
// WebSocket, both with a token of the spot REST API; the private message
// readers; revival after a drop.
#include <fmt/format.h>

#include <algorithm>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

// Merges Kraken's execution entries into orders and opens the authenticated stream that delivers
// them. Opening has two stages: prepare_private checks the route and fetches a token over REST,
// then the opener it returns connects, sends the executions and balances subscriptions and hands
// back the connection with a SpotAcknowledgements to judge the replies. execution_from_raw builds
// on the order remembered under the same id, so entries must be applied in arrival order against
// one OrderMemory. The open-order listing uses the same reader but starts from an empty memory.
constexpr int64_t kDefaultTokenLifetimeMs = 900000;

// A text that carried a key, a token or a signature, wiped once used.
struct WipedText {
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string t) : text(std::move(t)) {}
  // Copying is deleted so the secret does not spread into further buffers; declaring these also
  // leaves the type without implicit moves.
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { secure_zero(text.data(), text.size()); }
};

// Template messages: the members keep this order; tokens, keys and challenges
// are escaped.
// Kraken Futures' channels name the derivatives asset class.
std::string spot_private_subscription(std::string_view channel, bool derivatives, std::string_view token,
                                      std::string_view snapshot) {
  // For executions on derivatives with snap_orders this yields
  // {"method":"subscribe","params":{"channel":"executions","asset_class":"derivatives","token":"...","snap_orders":true}}.
  // The snapshot argument is a member name and goes in unescaped, so pass only plain literals.
  std::string text = R"({"method":"subscribe","params":{"channel":)";
  json::quote_to(text, channel);
  if (derivatives) text += R"(,"asset_class":"derivatives")";
  text += R"(,"token":)";
  json::quote_to(text, token);
  text += ",\"";
  text += snapshot;
  text += "\":true}}";
  return text;
}

// An absent success member, or the text "false" in quotes, does not count as a refusal.
bool is_false(const json::Loose& value) { return value.kind == json::Loose::Kind::Bool && value.text == "false"; }

ExchangeError refused(const json::Loose& text, std::string_view fallback) {
  return ExchangeError::authentication_failed(std::string(text.is_string() ? std::string_view(text.text) : fallback));
}

// order_status decides when it is a text, then exec_type, and failing both the status known
// before. The order must already carry its new filled quantity, because a trade is judged by it.
OrderStatus execution_status(const RawV2Execution& entry, const Order& order, OrderStatus known) {
  if (entry.order_status.is_string()) {
    const std::string_view status = entry.order_status.text;
    if (status == "partially_filled") return OrderStatus::PartiallyFilled;
    if (status == "filled") return OrderStatus::Filled;
    if (status == "canceled" || status == "cancelled") return OrderStatus::Canceled;
    if (status == "expired") return OrderStatus::Expired;
    // Any other status text, an unfamiliar one included, counts as an open order.
    return OrderStatus::New;
  }
  const std::string_view exec = text_of(entry.exec_type);
  if (exec == "filled") return OrderStatus::Filled;
  if (exec == "canceled" || exec == "cancelled") return OrderStatus::Canceled;
  if (exec == "expired") return OrderStatus::Expired;
  if (exec == "new" || exec == "pending_new") return OrderStatus::New;
  // With quantity 2, a filled quantity of 2 gives Filled and 1.5 gives PartiallyFilled. A quantity
  // of zero never gives Filled here.
  if (exec == "trade")
    return order.quantity.is_positive() && order.filled_quantity >= order.quantity ? OrderStatus::Filled
                                                                                   : OrderStatus::PartiallyFilled;
  return known;
}

}  // namespace

// ---- private readers ---------------------------------------------------------------

Result<std::optional<Order>> execution_from_raw(const RawV2Execution& entry, OrderMemory& orders) {
  if (!entry.order_id.is_string() || entry.order_id.text.empty())
    return ExchangeError::deserialization("missing order_id");
  // Status-only updates and fills leave out what did not change.
  const Order* known = orders.find(entry.order_id.text);
  // Work on a copy: an entry that fails halfway leaves the remembered order as it was.
  Order order = known != nullptr ? *known : Order{};
  const OrderStatus known_status = known != nullptr ? known->status : OrderStatus::New;
  order.id = entry.order_id.text;
  if (entry.side.is_string()) {
    RR_TRY(order.side, side_from_text(entry.side.text));
  } else if (known == nullptr) {
    // An unknown order without a side is neither reported nor remembered; a side that is present
    // but unreadable is an error instead.
    return std::optional<Order>();
  }
  if (entry.order_type.is_string()) {
    RR_TRY(order.order_type, order_type_from_text(entry.order_type.text));
  } else if (known == nullptr) {
    return std::optional<Order>();
  }
  if (given(entry.symbol) || known == nullptr) {
    RR_TRY(order.symbol, split_ws_symbol(entry.symbol));
  }
  if (given(entry.order_qty)) {
    RR_TRY(order.quantity, json_decimal(entry.order_qty));
  } else if (known == nullptr) {
    return std::optional<Order>();  // an order of unknown size is not reported as size 0
  }
  // cum_qty is a total and replaces the old value, while last_qty is one fill and is added. From
  // 0.5 filled, a trade with last_qty 0.2 gives 0.7; if cum_qty 0.7 comes along, last_qty is
  // ignored, so the fill is not counted twice.
  if (given(entry.cum_qty)) {
    RR_TRY(order.filled_quantity, json_decimal(entry.cum_qty));
  } else if (given(entry.last_qty) && text_of(entry.exec_type) == "trade") {
    RR_TRY(Decimal fill, json_decimal(entry.last_qty));
    std::optional<Decimal> sum = order.filled_quantity.checked_add(fill);
    if (!sum) return ExchangeError::deserialization("filled quantity overflows a decimal");
    order.filled_quantity = *sum;
  }
  if (given(entry.limit_price)) {
    RR_TRY(order.price, positive_decimal(entry.limit_price));
  }
  if (given(entry.avg_price)) {
    RR_TRY(order.average_price, positive_decimal(entry.avg_price));
  }
  if (!text_of(entry.cl_ord_id).empty()) order.client_order_id = entry.cl_ord_id.text;
  order.status = execution_status(entry, order, known_status);
  // Remember before the move below empties the order. Later partial entries for this id start from
  // here.
  orders.remember(order);
  return std::optional<Order>(std::move(order));
}

Result<std::vector<Order>> parse_open_orders_snapshot(std::string_view text) {
  RR_TRY(RawV2Message<RawV2Execution> message, json::read<RawV2Message<RawV2Execution>>(text));
  // Missing data is an error, whereas an empty array is a valid listing without orders.
  if (!message.data) return ExchangeError::deserialization("missing executions data");
  std::vector<Order> orders;
  orders.reserve(message.data->size());
  // Starting empty, the memory cannot fill gaps from the live stream: the first entry for an id
  // has to be complete by itself.
  OrderMemory none;
  for (const RawV2Execution& entry : *message.data) {
    RR_TRY(std::optional<Order> order, execution_from_raw(entry, none));
    // A listing leaves out no order: one that cannot be read fails it.
    if (!order)
      return ExchangeError::deserialization("open order " + debug_str(text_of(entry.order_id)) +
                                            " without its side, type, symbol or size");
    orders.push_back(std::move(*order));
  }
  return orders;
}

Result<std::vector<Order>> Kraken::unified_open_orders() {
  V2Params params;
  // The values are raw JSON, hence the quoted text here and the bare booleans below.
  params["asset_class"] = json::quote("derivatives");
  params["snap_orders"] = "true";
  params["snap_trades"] = "false";
  RR_TRY(std::string text, snapshot_once(endpoints_.unified_private, "executions", std::move(params), true));
  return parse_open_orders_snapshot(text);
}

// ---- subscribing -------------------------------------------------------------------

Result<std::string> Kraken::fetch_ws_token(int64_t* lifetime_ms) {
  Result<json::Value> fetched = signed_request("/0/private/GetWebSocketsToken", {});
  if (!fetched.ok() && futures_ && fetched.error().kind == ErrorKind::AuthenticationFailed)
    // A Kraken Futures (Derivatives) key has no place at the spot REST API.
    return ExchangeError::authentication_failed(
        "Kraken's Unified API needs a Kraken API key with WebSocket access (a Derivatives API key is not "
        "accepted): " +
        fetched.error().message);
  RR_TRY(json::Value result, std::move(fetched));
  json::Object* members = result.as_object();
  // The default iterator only stands in when the result is no object; the check below tests
  // members first and so never compares it.
  auto token = members != nullptr ? members->find("token") : json::Object::iterator();
  if (members == nullptr || token == members->end() || !token->second.is_string())
    return ExchangeError::deserialization("missing WebSockets token");
  std::string out = std::move(*token->second.as_string());
  state_.secrets.keep_token(out);
  // Kraken counts in seconds, the caller in milliseconds: 900 becomes 900000. A lifetime that is
  // absent, not positive or at least 2^40 falls back to the default of 15 minutes; the upper bound
  // also keeps the multiplication from overflowing.
  const std::optional<int64_t> expires = result.get("expires") ? result.get("expires")->to_i64() : std::nullopt;
  *lifetime_ms = expires && *expires > 0 && *expires < int64_t(1) << 40 ? *expires * 1000 : kDefaultTokenLifetimeMs;
  return out;
}

namespace {

// Every private subscription answered; a channel's own data may come first
// and shows it subscribed as well.
struct SpotAcknowledgements {
  // Both flags last across messages and are never reset, so the channels may answer in either
  // order.
  bool executions = false;
  bool balances = false;

  Result<toolkit::Answer> operator()(std::string_view text, WsConnection& /*connection*/) {
    Result<RawAck> ack = json::read<RawAck>(text);
    if (!ack.ok()) return toolkit::Answer::Other;
    const bool answer = text_of(ack->method) == "subscribe";
    std::string_view channel = text_of(ack->channel);
    if (answer) {
      if (is_false(ack->success)) return refused(ack->error, "subscription refused");
      // An acknowledgement names its channel inside result, a data message at the top level.
      channel = ack->result ? text_of(ack->result->channel) : std::string_view();
    }
    executions = executions || channel == "executions";
    balances = balances || channel == "balances";
    // Example: the executions acknowledgement is Taken; if a balances snapshot then arrives before
    // its own acknowledgement, it completes the pair as DataOpens, which marks the completing
    // message as data rather than a mere reply.
    if (!executions || !balances) return answer ? toolkit::Answer::Taken : toolkit::Answer::Other;
    return answer ? toolkit::Answer::Complete : toolkit::Answer::DataOpens;
  }
};

}  // namespace

Result<toolkit::Opening> Kraken::open_private() {
  RR_TRY(const toolkit::RevivedStream::Opener connect, prepare_private());
  return connect();
}

Result<toolkit::RevivedStream::Opener> Kraken::prepare_private() {
  RR_TRY_STATUS(route_check());
  int64_t lifetime = 0;
  RR_TRY(std::string token_text, fetch_ws_token(&lifetime));
  SecretString token = SecretString::adopt(std::move(token_text));
  // The opener holds the token and a bare this, so the Kraken object must outlive it. Calling it
  // again reuses the same token.
  return toolkit::RevivedStream::Opener([this, token = std::move(token)] { return connect_private(token); });
}

Result<toolkit::Opening> Kraken::connect_private(const SecretString& token) {
  // Both texts contain the token; as locals they are wiped on every return path, early errors
  // included.
  const WipedText executions(spot_private_subscription("executions", futures_, token.view(), "snap_orders"));
  const WipedText balances(spot_private_subscription("balances", false, token.view(), "snapshot"));
  if (!state_.connector) return ExchangeError::not_connected();
  // Kraken Futures' account streams on the Unified WebSocket's private endpoint.
  RR_TRY(std::unique_ptr<WsConnection> connection,
         state_.connector->connect(futures_ ? endpoints_.unified_private : endpoints_.spot_auth_stream));
  if (!connection) return ExchangeError::not_connected();
  RR_TRY_STATUS(connection->send_text(executions.text));
  // Balances are account-wide on both endpoints: the subscription names no asset class.
  RR_TRY_STATUS(connection->send_text(balances.text));
  // Nothing has been confirmed yet: the replies are still to be run through SpotAcknowledgements.
  return toolkit::Opening{std::move(connection), SpotAcknowledgements{}};
}

Status Kraken::subscribe_user_data() {
  // The lambda goes through both stages, so each call of it fetches a new token instead of relying
  // on one that may have expired.
  return private_.open([this] { return open_private(); }, reply_wait_, state_.steady());
}

Status Kraken::keepalive_user_data() {
  // Without a connection there is nothing to ping, and that counts as success.
  if (!private_.connected()) return {};
  return private_.connection()->send_text(keepalive().ping());
}

}  // namespace rr::kraken
