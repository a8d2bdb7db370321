// KuCoin public streams, the stream connections' tokens and pings, polling,
// and the one parser of every message on both connections.
#include <fmt/format.h>

#include <array>

#include "venues/kucoin/kucoin.hpp"

namespace rr {

// ---- connections ---------------------------------------------------------------------

namespace {

void wipe(std::string& text) { secure_zero(text.data(), text.size()); }

// A buffer that holds a token and is wiped when released.
struct WipedText {
  std::string text;
  ~WipedText() { wipe(text); }
};

}  // namespace

Result<KuCoin::Opened> KuCoin::open_stream(bool private_stream) {
  const std::string_view path = private_stream ? "/api/v1/bullet-private" : "/api/v1/bullet-public";
  RR_TRY(HttpResponse response, private_stream ? send_signed(HttpMethod::Post, path, "", "")
                                               : send_public(HttpMethod::Post, path, ""));
  Result<json::Value> data = judge(response);
  wipe(response.body);
  if (!data.ok()) return std::move(data).error();
  Result<kucoin::BulletToken> read = json::read<kucoin::BulletToken>(*data);
  if (json::Object* fields = data->as_object()) {
    if (auto it = fields->find("token"); it != fields->end())
      if (std::string* text = it->second.as_string()) wipe(*text);
  }
  if (!read.ok()) return std::move(read).error();
  WipedText token{std::move(read->token)};
  if (read->instance_servers.empty())
    return ExchangeError::not_found(fmt::format("{} returned no instance server", path.substr(8)));
  const kucoin::BulletServer& server = read->instance_servers.front();
  // The token travels in the URL, so only an encrypted connection may carry it.
  if (!server.endpoint.starts_with("wss://"))
    return ExchangeError::exchange(std::string(kUnsupportedCode),
                                   "KuCoin: the stream server is not a wss:// URL; its token would travel in the clear");
  const int64_t connect_id = clock_();
  if (!connector_) return ExchangeError::not_connected();
  WipedText url{fmt::format("{}?token={}&connectId={}", server.endpoint, token.text, connect_id)};
  RR_TRY(std::unique_ptr<WsConnection> connection, connector_->connect(url.text));
  if (!connection) return ExchangeError::not_connected();
  return Opened{std::move(connection), connect_id, server.ping_interval};
}

class KuCoin::PublicConnector final : public WsConnector {
 public:
  explicit PublicConnector(KuCoin& owner) : owner_(owner) {}
  Result<std::unique_ptr<WsConnection>> connect(std::string_view /*url*/) override { return owner_.open_public(); }

 private:
  KuCoin& owner_;
};

Result<std::unique_ptr<WsConnection>> KuCoin::open_public() {
  RR_TRY(Opened opened, open_stream(false));
  public_keepalive_ = Keepalive{opened.ping_interval_ms, opened.connect_id};
  return std::move(opened.connection);
}

void KuCoin::ping_if_due(WsConnection* connection, Keepalive& keepalive, int64_t now) {
  if (connection == nullptr || keepalive.interval_ms <= 0 || !connection->is_open()) return;
  if (now - keepalive.last_ms < keepalive.interval_ms) return;
  keepalive.last_ms = now;
  // A failed send shows as a closed connection, which the next poll recovers.
  (void)connection->send_text(kucoin::ping_message(now));
}

// ---- public subscriptions --------------------------------------------------------------

Status KuCoin::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "/market/match"); }
Status KuCoin::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "/market/level2"); }
Status KuCoin::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "/market/ticker"); }

Status KuCoin::subscribe(const Symbol& symbol, std::string_view topic) {
  RR_TRY_STATUS(route_check());
  if (futures()) {
    topic = topic == "/market/level2"  ? "/contractMarket/level2"
            : topic == "/market/match" ? "/contractMarket/execution"
                                       : "/contractMarket/ticker";
  }
  const std::string symbol_text = venue_symbol(symbol);
  // A connection that ended is replaced, and the new one first receives
  // every recorded subscription.
  toolkit::ReplayedStream& stream = streams_.public_stream();
  if (stream.connected() && !stream.connection()->is_open()) stream.slot().connection.reset();
  PublicConnector connector(*this);
  const std::string full_topic = fmt::format("{}:{}", topic, symbol_text);
  return streams_.subscribe(connector_ ? &connector : nullptr, "", symbol_text, symbol, [&](uint64_t) {
    // A template message: the members keep this order; the symbol is caller text.
    std::string message = fmt::format(R"({{"id":"{}","type":"subscribe","topic":)", clock_());
    json::quote_to(message, full_topic);
    message += R"(,"response":true})";
    return message;
  });
}

// ---- polling -------------------------------------------------------------------------

std::vector<Event> KuCoin::poll_events() {
  const toolkit::StreamSymbols& symbols = streams_.symbols();
  auto on_message = [&symbols](std::string_view text, std::vector<Event>& events) {
    Result<std::optional<Event>> parsed = kucoin::parse_stream_message(text, symbols);
    if (parsed.ok() && parsed->has_value()) events.push_back(std::move(**parsed));
  };
  PublicConnector connector(*this);
  toolkit::StreamSupervisor::PollHooks hooks{on_message, on_message, [this] { return subscribe_user_data(); },
                                             /*retry_failed_revival=*/true};
  std::vector<Event> events = streams_.poll(connector_ ? &connector : nullptr, "", hooks);
  if (streams_.public_stream().connected() || streams_.private_stream().connected()) {
    const int64_t now = clock_();
    ping_if_due(streams_.public_stream().connection(), public_keepalive_, now);
    ping_if_due(streams_.private_stream().connection(), private_keepalive_, now);
  }
  return events;
}

// ---- the parser ----------------------------------------------------------------------

namespace kucoin {

std::string ping_message(int64_t id) { return fmt::format(R"({{"id":"{}","type":"ping"}})", id); }

namespace {

constexpr std::array<toolkit::TextMapEntry<Side>, 2> kSides{{{"buy", Side::Buy}, {"sell", Side::Sell}}};
constexpr std::array<toolkit::TextMapEntry<OrderType>, 2> kTypes{{{"limit", OrderType::Limit},
                                                                    {"market", OrderType::Market}}};

Result<std::string_view> required_text(const json::Value& member, std::string_view key) {
  const std::string* text = member.as_string();
  if (text == nullptr) return ExchangeError::deserialization(fmt::format("missing string field {}", debug_str(key)));
  return std::string_view(*text);
}

std::string_view text_of(const json::Value& member) {
  const std::string* text = member.as_string();
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

// A JSON integer that fits, else 0.
int64_t integer_of(const json::Value& member) { return member.is_integer() ? member.to_i64().value_or(0) : 0; }

// A JSON integer that is not negative, or a text of digits, else 0.
uint64_t unsigned_of(const json::Value& member) {
  if (member.is_integer()) return member.to_u64().value_or(0);
  const std::string* text = member.as_string();
  if (text == nullptr) return 0;
  auto value = toolkit::parse_u64(*text);
  return std::holds_alternative<uint64_t>(value) ? std::get<uint64_t>(value) : 0;
}

Result<Decimal> strict_decimal(const json::Value& member, std::string_view key) {
  RR_TRY(std::string_view text, required_text(member, key));
  return parse_decimal(text);
}

// An amount some topics send as text and others as a JSON number. Absent
// gives 0 when `lenient`; anything present must read.
Result<Decimal> amount(const json::Value& member, std::string_view key, bool lenient) {
  if (const std::string* text = member.as_string()) return lenient ? read_lenient_decimal(*text) : parse_decimal(*text);
  if (member.is_number()) return parse_decimal(json::write(member));
  if (member.is_null() && lenient) return Decimal();
  return ExchangeError::deserialization(fmt::format("missing amount field {}", debug_str(key)));
}

// A price: none when absent, empty, "null" or not above 0; anything else
// present must read.
Result<std::optional<Decimal>> price_of(const json::Value& member) {
  if (const std::string* text = member.as_string()) return read_positive_decimal(*text);
  if (member.is_null()) return std::optional<Decimal>();
  RR_TRY(Decimal value, amount(member, "price", false));
  return value.is_positive() ? std::optional<Decimal>(value) : std::optional<Decimal>();
}

Result<Side> side_of(const json::Value& member) {
  RR_TRY(std::string_view text, required_text(member, "side"));
  return toolkit::map_text<Side>(kSides, text, "side");
}

// Venue nanoseconds to milliseconds, truncated toward zero.
int64_t nanos_to_millis(int64_t nanos) { return nanos / 1000000; }

// The symbol a topic ends in, as the caller subscribed it where known.
Symbol topic_symbol(std::string_view topic, const toolkit::StreamSymbols& symbols) {
  const size_t colon = topic.rfind(':');
  const std::string_view text = colon == std::string_view::npos ? topic : topic.substr(colon + 1);
  if (const Symbol* known = symbols.find(text)) return *known;
  return parse_spot_symbol(text);
}

Result<Event> spot_trade(const StreamData& data, Symbol symbol) {
  TradePrint print;
  print.symbol = std::move(symbol);
  RR_TRY(print.price, strict_decimal(data.price, "price"));
  RR_TRY(print.quantity, strict_decimal(data.size, "size"));
  RR_TRY(print.aggressor, side_of(data.side));
  // Nanoseconds as text, kept as sent.
  auto time = toolkit::parse_i64(text_of(data.time));
  print.timestamp = std::holds_alternative<int64_t>(time) ? std::get<int64_t>(time) : 0;
  return Event(std::move(print));
}

Result<Event> spot_ticker(const StreamData& data, Symbol symbol) {
  Ticker ticker;
  ticker.symbol = std::move(symbol);
  RR_TRY(ticker.last, strict_decimal(data.price, "price"));
  RR_TRY(ticker.bid, amount(data.best_bid, "bestBid", true));
  RR_TRY(ticker.ask, amount(data.best_ask, "bestAsk", true));
  RR_TRY(ticker.volume, amount(data.size, "size", true));
  ticker.timestamp = integer_of(data.time);
  return Event(std::move(ticker));
}

Result<std::vector<BookLevel>> book_levels(const std::vector<LeadingTextLevel>& rows) {
  std::vector<BookLevel> levels;
  levels.reserve(rows.size());
  for (const LeadingTextLevel& row : rows) {
    RR_TRY(BookLevel level, toolkit::to_book_level(row));
    levels.push_back(level);
  }
  return levels;
}

Result<Event> spot_book(const StreamData& data, Symbol symbol) {
  if (!data.changes || !data.changes->bids || !data.changes->asks)
    return ExchangeError::deserialization("missing depth levels");
  BookDelta delta;
  delta.symbol = std::move(symbol);
  RR_TRY(delta.bids, book_levels(*data.changes->bids));
  RR_TRY(delta.asks, book_levels(*data.changes->asks));
  delta.first_update_id = unsigned_of(data.sequence_start);
  delta.final_update_id = unsigned_of(data.sequence_end);
  delta.timestamp = integer_of(data.time);
  return Event(std::move(delta));
}

Result<Event> futures_trade(const StreamData& data, Symbol symbol) {
  TradePrint print;
  print.symbol = std::move(symbol);
  RR_TRY(print.price, strict_decimal(data.price, "price"));
  RR_TRY(print.quantity, amount(data.size, "size", false));
  RR_TRY(print.aggressor, side_of(data.side));
  print.timestamp = nanos_to_millis(integer_of(data.ts));
  return Event(std::move(print));
}

Result<Event> futures_ticker(const StreamData& data, Symbol symbol) {
  Ticker ticker;
  ticker.symbol = std::move(symbol);
  RR_TRY(ticker.last, strict_decimal(data.price, "price"));
  RR_TRY(ticker.bid, amount(data.best_bid_price, "bestBidPrice", true));
  RR_TRY(ticker.ask, amount(data.best_ask_price, "bestAskPrice", true));
  ticker.timestamp = nanos_to_millis(integer_of(data.ts));
  return Event(std::move(ticker));
}

// "price,side,size": one level; any fault gives no event.
std::optional<Event> futures_book(const StreamData& data, Symbol symbol) {
  const std::string_view change = text_of(data.change);
  std::array<std::string_view, 3> fields;
  size_t start = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (start > change.size()) return std::nullopt;
    const size_t comma = change.find(',', start);
    const size_t end = comma == std::string_view::npos ? change.size() : comma;
    fields[i] = trim_unicode_white_space(change.substr(start, end - start));
    start = comma == std::string_view::npos ? change.size() + 1 : comma + 1;
  }
  Result<Decimal> price = parse_decimal(fields[0]);
  Result<Decimal> size = parse_decimal(fields[2]);
  if (!price.ok() || !size.ok() || (fields[1] != "buy" && fields[1] != "sell")) return std::nullopt;
  BookDelta delta;
  delta.symbol = std::move(symbol);
  // The venue's sequence is signed; its magnitude is the update id.
  delta.first_update_id = delta.final_update_id = toolkit::magnitude(integer_of(data.sequence));
  (fields[1] == "buy" ? delta.bids : delta.asks).push_back(BookLevel{*price, *size});
  delta.timestamp = integer_of(data.timestamp);
  return Event(std::move(delta));
}

OrderStatus spot_status(std::string_view status, std::string_view type) {
  if (status == "done") return type == "canceled" ? OrderStatus::Canceled : OrderStatus::Filled;
  if (status == "match") return OrderStatus::PartiallyFilled;
  return OrderStatus::New;
}

OrderStatus futures_status(std::string_view status, std::string_view type) {
  if (type == "canceled") return OrderStatus::Canceled;
  if (status == "done") return OrderStatus::Filled;
  if (status == "match") return OrderStatus::PartiallyFilled;
  // A fill that leaves the order open.
  if (type == "match" && status == "open") return OrderStatus::PartiallyFilled;
  if (type == "filled") return OrderStatus::Filled;
  return OrderStatus::New;
}

Result<std::string> order_id_of(const json::Value& member) {
  RR_TRY(std::string_view id, required_text(member, "orderId"));
  if (id.empty()) return ExchangeError::deserialization("missing order id");
  return std::string(id);
}

Result<Event> order_update(const StreamData& data, bool futures) {
  Order order;
  if (futures) {
    RR_TRY(order.id, order_id_of(data.order_id));
    RR_TRY(std::string_view symbol, required_text(data.symbol, "symbol"));
    order.symbol = parse_futures_symbol(symbol);
  } else {
    RR_TRY(std::string_view symbol, required_text(data.symbol, "symbol"));
    order.symbol = parse_spot_symbol(symbol);
    RR_TRY(order.id, order_id_of(data.order_id));
  }
  RR_TRY(order.side, side_of(data.side));
  RR_TRY(std::string_view type, required_text(data.order_type, "orderType"));
  RR_TRY(order.order_type, toolkit::map_text<OrderType>(kTypes, type, "order type"));
  RR_TRY(order.quantity, amount(data.size, "size", false));
  RR_TRY(order.filled_quantity, amount(data.filled_size, "filledSize", true));
  RR_TRY(order.price, price_of(data.price));
  const std::string_view status = text_of(data.status), change = text_of(data.type);
  order.status = futures ? futures_status(status, change) : spot_status(status, change);
  if (std::string_view client = text_of(data.client_oid); !client.empty()) order.client_order_id = std::string(client);
  return Event(std::move(order));
}

Result<std::optional<Event>> balance_update(const StreamData& data, bool futures) {
  RR_TRY(std::string_view currency, required_text(data.currency, "currency"));
  Balance balance;
  balance.asset = std::string(currency);
  if (futures) {
    // The wallet topic also reports order margin and withdrawal holds alone;
    // only a message with the available balance states the balance.
    if (data.available_balance.is_null()) return std::optional<Event>();
    RR_TRY(balance.free, amount(data.available_balance, "availableBalance", false));
    RR_TRY(balance.locked, amount(data.hold_balance, "holdBalance", true));
  } else {
    RR_TRY(balance.free, amount(data.available, "available", true));
    RR_TRY(balance.locked, amount(data.hold, "hold", true));
  }
  return std::optional<Event>(Event(std::vector<Balance>{std::move(balance)}));
}

template <class T>
Result<std::optional<Event>> some(Result<T> event) {
  if (!event.ok()) return std::move(event).error();
  return std::optional<Event>(std::move(event).value());
}

}  // namespace

Result<std::optional<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols) {
  RR_TRY(StreamMessage message, json::read<StreamMessage>(text));
  const std::string* type = message.type.as_string();
  if (type == nullptr || *type != "message") return std::optional<Event>();
  const std::string* topic_text = message.topic.as_string();
  if (topic_text == nullptr) return std::optional<Event>();
  const std::string_view topic = *topic_text;
  Symbol symbol = topic_symbol(topic, symbols);
  static const StreamData kAbsent{};
  const StreamData& data = message.data ? *message.data : kAbsent;

  if (topic.starts_with("/contractMarket/execution:")) return some(futures_trade(data, std::move(symbol)));
  if (topic.starts_with("/contractMarket/ticker:")) return some(futures_ticker(data, std::move(symbol)));
  if (topic.starts_with("/contractMarket/level2:")) return futures_book(data, std::move(symbol));
  if (topic.starts_with("/market/match:")) return some(spot_trade(data, std::move(symbol)));
  if (topic.starts_with("/market/ticker:")) return some(spot_ticker(data, std::move(symbol)));
  if (topic.starts_with("/market/level2:")) return some(spot_book(data, std::move(symbol)));
  if (topic == "/account/balance") return balance_update(data, false);
  if (topic == "/spotMarket/tradeOrders") return some(order_update(data, false));
  if (topic == "/contractAccount/wallet") return balance_update(data, true);
  if (topic == "/contractMarket/tradeOrders") return some(order_update(data, true));
  return std::optional<Event>();
}

}  // namespace kucoin

}  // namespace rr
