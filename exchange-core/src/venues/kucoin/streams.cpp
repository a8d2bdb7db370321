// KuCoin public streams, the stream connections' tokens and pings, polling,
// and the one parser of every message on both connections.
#include <fmt/format.h>

#include <array>

#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin {

// ---- connections ---------------------------------------------------------------------

namespace {

void wipe(std::string& text) { secure_zero(text.data(), text.size()); }

}  // namespace

KuCoin::Bullet::~Bullet() { wipe(token); }

Result<KuCoin::Bullet> KuCoin::fetch_bullet(bool private_stream) {
  const std::string_view path = private_stream ? "/api/v1/bullet-private" : "/api/v1/bullet-public";
  RR_TRY(HttpResponse response,
         private_stream ? send_signed(HttpMethod::Post, path, "", "") : send_public(HttpMethod::Post, path, ""));
  Result<json::Value> data = judge(response);
  wipe(response.body);
  if (!data.ok()) return std::move(data).error();
  Result<BulletToken> read = json::read<BulletToken>(*data);
  if (json::Object* fields = data->as_object()) {
    if (auto it = fields->find("token"); it != fields->end())
      if (std::string* text = it->second.as_string()) wipe(*text);
  }
  if (!read.ok()) return std::move(read).error();
  state_.secrets.keep_token(read->token);
  Bullet bullet;
  bullet.token = std::move(read->token);
  if (read->instance_servers.empty())
    return ExchangeError::not_found(fmt::format("{} returned no instance server", path.substr(8)));
  const BulletServer& server = read->instance_servers.front();
  // The token travels in the URL, so only an encrypted connection may carry it.
  if (!server.endpoint.starts_with("wss://"))
    return ExchangeError::exchange(
        std::string(kUnsupportedCode),
        "KuCoin: the stream server is not a wss:// URL; its token would travel in the clear");
  bullet.endpoint = server.endpoint;
  bullet.ping_interval_ms = server.ping_interval;
  return bullet;
}

Result<KuCoin::Opened> KuCoin::dial(const Bullet& bullet) {
  const int64_t connect_id = state_.clock();
  if (!state_.connector) return ExchangeError::not_connected();
  Bullet url;  // wiped like the token it carries
  url.token = fmt::format("{}?token={}&connectId={}", bullet.endpoint, bullet.token, connect_id);
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(url.token));
  if (!connection) return ExchangeError::not_connected();
  return Opened{std::move(connection), connect_id, bullet.ping_interval_ms};
}

Result<KuCoin::Opened> KuCoin::open_stream(bool private_stream) {
  RR_TRY(const Bullet bullet, fetch_bullet(private_stream));
  return dial(bullet);
}

// The public connection: a fresh token for every connect, so a replay after a
// drop never reuses an expired one. The caller's own subscribe fetches it at
// once; a poll's reconnect gets a connection that opens once its token came.
class KuCoin::PublicConnector final : public WsConnector {
 public:
  PublicConnector(KuCoin& owner, bool from_poll) : owner_(owner), from_poll_(from_poll) {}
  Result<std::unique_ptr<WsConnection>> connect(std::string_view /*url*/) override {
    if (!from_poll_) return owner_.open_public();
    KuCoin* owner = &owner_;
    return std::unique_ptr<WsConnection>(std::make_unique<toolkit::FetchedConnection>(
        owner_.state_.fetches, [owner]() -> Result<toolkit::FetchedConnection::Dialer> {
          RR_TRY(Bullet bullet, owner->fetch_bullet(false));
          return toolkit::FetchedConnection::Dialer(
              [owner, bullet = std::move(bullet)]() -> Result<std::unique_ptr<WsConnection>> {
                RR_TRY(Opened opened, owner->dial(bullet));
                owner->public_ping_ms_ = opened.ping_interval_ms;
                return std::move(opened.connection);
              });
        }));
  }

 private:
  KuCoin& owner_;
  bool from_poll_;
};

Result<std::unique_ptr<WsConnection>> KuCoin::open_public() {
  RR_TRY(Opened opened, open_stream(false));
  public_ping_ms_ = opened.ping_interval_ms;
  return std::move(opened.connection);
}

toolkit::KeepAlive KuCoin::keepalive(int64_t ping_interval_ms) {
  // The ping interval comes with each stream token.
  return {.ping_after_ms = ping_interval_ms, .ping = [this] { return ping_message(state_.clock()); }};
}

// ---- public subscriptions --------------------------------------------------------------

Status KuCoin::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "/market/match"); }
Status KuCoin::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "/market/level2"); }
Status KuCoin::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "/market/ticker"); }

Status KuCoin::subscribe(const Symbol& symbol, std::string_view topic) {
  RR_TRY_STATUS(state_.route_check());
  if (futures()) {
    topic = topic == "/market/level2"  ? "/contractMarket/level2"
            : topic == "/market/match" ? "/contractMarket/execution"
                                       : "/contractMarket/ticker";
  }
  const std::string symbol_text = venue_symbol(symbol);
  // A connection that ended is replaced, and the new one first receives
  // every recorded subscription (the toolkit reports the gap at the next poll).
  PublicConnector connector(*this, false);
  const std::string full_topic = fmt::format("{}:{}", topic, symbol_text);
  return streams_.subscribe(
      state_.connector ? &connector : nullptr, "", state_.steady(), symbol_text, symbol, [&](uint64_t) {
        // A template message: the members keep this order; the symbol is caller text.
        std::string message = fmt::format(R"({{"id":"{}","type":"subscribe","topic":)", state_.clock());
        json::quote_to(message, full_topic);
        message += R"(,"response":true})";
        return message;
      });
}

// ---- polling -------------------------------------------------------------------------

std::vector<Event> KuCoin::poll_events() {
  const toolkit::StreamSymbols& symbols = streams_.symbols();
  auto on_message = [this, &symbols](std::string_view text, std::vector<Event>& events) {
    Result<std::optional<Event>> parsed = parse_stream_message(text, symbols, &trigger_links_);
    if (parsed.ok() && parsed->has_value()) events.push_back(std::move(**parsed));
  };
  PublicConnector connector(*this, true);
  const toolkit::StreamSupervisor::PollHooks hooks{.on_public = on_message,
                                                   .on_private = on_message,
                                                   .prepare_private = [this] { return prepare_private(); },
                                                   .fetches = &state_.fetches,
                                                   .public_keepalive = keepalive(public_ping_ms_),
                                                   .private_keepalive = keepalive(private_ping_ms_),
                                                   .answer_timeout_ms = reply_wait_.timeout.count()};
  return streams_.poll(state_.connector ? &connector : nullptr, "", hooks, state_.steady());
}

// ---- the parser ----------------------------------------------------------------------

std::string ping_message(int64_t id) { return fmt::format(R"({{"id":"{}","type":"ping"}})", id); }

namespace {

using toolkit::required_decimal;
using toolkit::required_text;

std::string_view text_of(const Lenient<std::string>& member) {
  return member.value ? std::string_view(*member.value) : std::string_view();
}

bool null_or_absent(const json::Loose& member) { return member.absent() || member.kind == json::Loose::Kind::Null; }

// A JSON integer that is not negative, or a text of digits, else 0.
uint64_t unsigned_of(const json::Loose& member) {
  if (!member.is_string() && !member.is_number()) return 0;
  auto value = toolkit::parse_u64(member.text);
  return std::holds_alternative<uint64_t>(value) ? std::get<uint64_t>(value) : 0;
}

// An amount some topics send as text and others as a JSON number (read from
// its own digits). Absent (or null) is 0 when `lenient`; anything present
// must read.
Result<Decimal> amount(const json::Loose& member, std::string_view key, bool lenient) {
  if (member.is_string()) return lenient ? read_lenient_decimal(member.text) : parse_decimal(member.text);
  if (member.is_number()) return parse_decimal(member.text);
  if (lenient && null_or_absent(member)) return Decimal();
  return ExchangeError::deserialization(fmt::format("missing amount field {}", debug_str(key)));
}

// A price: none when absent, empty, "null" or not above 0; anything else
// present must read.
Result<std::optional<Decimal>> price_of(const json::Loose& member) {
  if (member.is_string()) return read_positive_decimal(member.text);
  if (null_or_absent(member)) return std::optional<Decimal>();
  RR_TRY(Decimal value, amount(member, "price", false));
  return value.is_positive() ? std::optional<Decimal>(value) : std::optional<Decimal>();
}

Result<Side> side_of(const Lenient<std::string>& member) {
  RR_TRY(std::string_view text, required_text(member, "side"));
  return side_from_text(text);
}

// Whether `part` lies in `whole`'s bytes.
bool within(std::string_view whole, std::string_view part) {
  const auto begin = reinterpret_cast<uintptr_t>(whole.data());
  const auto at = reinterpret_cast<uintptr_t>(part.data());
  return at >= begin && at - begin <= whole.size() && part.size() <= whole.size() - (at - begin);
}

// The topic of a data message in the venue's own form: its type, then its
// topic of printable ASCII without escapes, leading and unspaced. Two looks
// for the members would each walk the leading bytes; the record read that
// follows judges the rest of the text alike. None where the form differs.
std::optional<std::string_view> usual_topic(std::string_view text) {
  constexpr std::string_view kLead = R"({"type":"message","topic":")";
  if (!text.starts_with(kLead)) return std::nullopt;
  for (size_t i = kLead.size(); i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return text.substr(kLead.size(), i - kLead.size());
    if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
  }
  return std::nullopt;
}

// Venue nanoseconds to milliseconds, truncated toward zero.
int64_t nanos_to_millis(int64_t nanos) { return nanos / 1000000; }

// The symbol a topic ends in, as the caller subscribed it where known.
Symbol topic_symbol(std::string_view topic, const toolkit::StreamSymbols& symbols) {
  const size_t colon = topic.rfind(':');
  const std::string_view text = colon == std::string_view::npos ? topic : topic.substr(colon + 1);
  if (const Symbol* known = symbols.find(text)) return *known;
  return split_symbol(text);
}

// The data of a message, read in place into `data.value`; a `data` that is
// absent or no object reads as an object without members.
template <class T>
Status data_of(json::Message& message, Lenient<T>& data) {
  RR_TRY_STATUS(message.read_member_to("data", data));
  if (!data.value) data.value.emplace();
  return {};
}

Result<Event> spot_trade(const RawSpotTradeData& data, Symbol symbol) {
  TradePrint print;
  print.symbol = std::move(symbol);
  RR_TRY(print.price, required_decimal(data.price, "price"));
  RR_TRY(print.quantity, required_decimal(data.size, "size"));
  RR_TRY(print.aggressor, side_of(data.side));
  // Nanoseconds as text, kept as sent.
  if (data.time) {
    auto time = toolkit::parse_i64(*data.time);
    if (!std::holds_alternative<int64_t>(time))
      return ExchangeError::deserialization(fmt::format("bad time {}", debug_str(*data.time)));
    print.timestamp = std::get<int64_t>(time);
  }
  return Event(std::move(print));
}

Result<Event> spot_ticker(const RawSpotTickerData& data, Symbol symbol) {
  Ticker ticker;
  ticker.symbol = std::move(symbol);
  RR_TRY(ticker.last, required_decimal(data.price, "price"));
  RR_TRY(ticker.bid, amount(data.best_bid, "bestBid", true));
  RR_TRY(ticker.ask, amount(data.best_ask, "bestAsk", true));
  RR_TRY(ticker.volume, amount(data.size, "size", true));
  ticker.timestamp = data.time.value_or(data.time_capitalised.value_or(0));
  return Event(std::move(ticker));
}

Result<Event> spot_book(RawSpotBookData& data, Symbol symbol) {
  RawChanges none;
  RawChanges& changes = data.changes.value ? *data.changes.value : none;
  BookDelta delta;
  delta.symbol = std::move(symbol);
  RR_TRY(delta.bids, depth_levels(std::move(changes.bids)));
  RR_TRY(delta.asks, depth_levels(std::move(changes.asks)));
  delta.first_update_id = unsigned_of(data.sequence_start);
  delta.final_update_id = unsigned_of(data.sequence_end);
  delta.timestamp = data.time.value_or(0);
  return Event(std::move(delta));
}

Result<Event> futures_trade(const RawFuturesTradeData& data, Symbol symbol) {
  TradePrint print;
  print.symbol = std::move(symbol);
  RR_TRY(print.price, required_decimal(data.price, "price"));
  RR_TRY(print.quantity, amount(data.size, "size", false));
  RR_TRY(print.aggressor, side_of(data.side));
  print.timestamp = nanos_to_millis(data.ts.value_or(0));
  return Event(std::move(print));
}

Result<Event> futures_ticker(const RawFuturesTickerData& data, Symbol symbol) {
  Ticker ticker;
  ticker.symbol = std::move(symbol);
  RR_TRY(ticker.last, required_decimal(data.price, "price"));
  RR_TRY(ticker.bid, amount(data.best_bid_price, "bestBidPrice", true));
  RR_TRY(ticker.ask, amount(data.best_ask_price, "bestAskPrice", true));
  ticker.timestamp = nanos_to_millis(data.ts.value_or(0));
  return Event(std::move(ticker));
}

// "price,side,size": one level; any fault gives no event.
std::optional<Event> futures_book(const RawFuturesBookData& data, Symbol symbol) {
  const std::string_view change = text_of(data.change);
  std::array<std::string_view, 3> fields;
  size_t start = 0;
  for (std::string_view& field : fields) {
    if (start > change.size()) return std::nullopt;
    const size_t comma = change.find(',', start);
    const size_t end = comma == std::string_view::npos ? change.size() : comma;
    field = change.substr(start, end - start);
    start = end + 1;
  }
  if (fields[1] != "buy" && fields[1] != "sell") {
    fields[1] = trim_unicode_white_space(fields[1]);
    if (fields[1] != "buy" && fields[1] != "sell") return std::nullopt;
  }
  // The amounts' reader trims them itself.
  BookLevel level;
  if (!parse_decimal(fields[0], level.price).ok() || !parse_decimal(fields[2], level.quantity).ok())
    return std::nullopt;
  BookDelta delta;
  (fields[1] == "buy" ? delta.bids : delta.asks).push_back(level);
  delta.symbol = std::move(symbol);
  // The venue's sequence is signed; its magnitude is the update id.
  delta.first_update_id = delta.final_update_id = toolkit::magnitude(data.sequence.value.value_or(0));
  delta.timestamp = data.timestamp.value_or(0);
  return Event(std::move(delta));
}

OrderStatus spot_status(std::string_view status, std::string_view type, const Order& order) {
  if (status == "done") {
    if (type == "canceled") return OrderStatus::Canceled;
    // An update that ends the order short of its size (cut down to what had
    // filled) ends it as a cancel of the rest.
    if (type == "update" && order.filled_quantity < order.quantity) return OrderStatus::Canceled;
    return OrderStatus::Filled;
  }
  // A fill that leaves the order open.
  if (status == "match" || type == "match" || order.filled_quantity.is_positive()) return OrderStatus::PartiallyFilled;
  return OrderStatus::New;
}

OrderStatus futures_status(std::string_view status, std::string_view type, const Order& order) {
  if (type == "canceled") return OrderStatus::Canceled;
  if (status == "done") return OrderStatus::Filled;
  if (status == "match") return OrderStatus::PartiallyFilled;
  // A fill that leaves the order open.
  if (type == "match" && status == "open") return OrderStatus::PartiallyFilled;
  if (type == "filled") return OrderStatus::Filled;
  return order.filled_quantity.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
}

Result<std::string> order_id_of(const Lenient<std::string>& member) {
  RR_TRY(std::string_view id, required_text(member, "orderId"));
  if (id.empty()) return toolkit::missing_order_id();
  return std::string(id);
}

Result<Event> order_update(const RawOrderData& data, bool futures, const toolkit::TriggerLinks* links) {
  Order order;
  if (futures) {
    RR_TRY(order.id, order_id_of(data.order_id));
    RR_TRY(std::string_view symbol, required_text(data.symbol, "symbol"));
    order.symbol = parse_futures_symbol(symbol);
  } else {
    RR_TRY(std::string_view symbol, required_text(data.symbol, "symbol"));
    order.symbol = split_symbol(symbol);
    RR_TRY(order.id, order_id_of(data.order_id));
  }
  RR_TRY(order.side, side_of(data.side));
  RR_TRY(std::string_view type, required_text(data.order_type, "orderType"));
  RR_TRY(order.order_type, order_type_from_text(type));
  RR_TRY(order.quantity, amount(data.size, "size", false));
  RR_TRY(order.filled_quantity, amount(data.filled_size, "filledSize", true));
  RR_TRY(order.price, price_of(data.price));
  const std::string_view status = text_of(data.status), change = text_of(data.type);
  order.status = futures ? futures_status(status, change, order) : spot_status(status, change, order);
  if (std::string_view client = text_of(data.client_oid); !client.empty()) order.client_order_id = std::string(client);
  if (links != nullptr) links->follow(order);
  return Event(std::move(order));
}

// A stop order's life under the id place_order returned for it. The order
// it places keeps the stop's id on the order topic, so every push of that
// order is linked to the stop from the moment the stop is known.
Result<std::optional<Event>> stop_order_update(const RawStopOrderData& data, toolkit::TriggerLinks* links) {
  const std::string_view change = text_of(data.type);
  const bool fired = change == "triggered" && data.trigger_success.value.value_or(false);
  Order order;
  RR_TRY(std::string_view symbol, required_text(data.symbol, "symbol"));
  order.symbol = split_symbol(symbol);
  RR_TRY(order.id, order_id_of(data.order_id));
  RR_TRY(order.side, side_of(data.side));
  RR_TRY(order.quantity, amount(data.size, "size", false));
  RR_TRY(order.price, price_of(data.order_price));
  const std::string placed_id = order.id;
  toolkit::mark_trigger(order, order.price.has_value());
  if (change == "open" || fired) {
    // Fired, it has just put its order in the book: that order's fills
    // follow on the order topic.
    order.status = OrderStatus::New;
    if (links != nullptr) links->link(placed_id, order);
  } else if (change == "cancel") {
    order.status = OrderStatus::Canceled;
  } else if (change == "triggered") {
    order.status = OrderStatus::Rejected;  // it could not place its order
  } else {
    return toolkit::unknown_text("type", change);
  }
  return std::optional<Event>(Event(std::move(order)));
}

Result<std::optional<Event>> balance_update(const RawBalanceData& data, bool futures) {
  RR_TRY(std::string_view currency, required_text(data.currency, "currency"));
  Balance balance;
  balance.asset = std::string(currency);
  if (futures) {
    // The wallet topic also reports order margin and withdrawal holds alone;
    // only a message with the available balance states the balance.
    if (null_or_absent(data.available_balance)) return std::optional<Event>();
    RR_TRY(balance.free, amount(data.available_balance, "availableBalance", false));
    RR_TRY(balance.locked, amount(data.hold_balance, "holdBalance", true));
  } else {
    RR_TRY(balance.free, amount(data.available, "available", true));
    RR_TRY(balance.locked, amount(data.hold, "hold", true));
  }
  return std::optional<Event>(Event(std::vector<Balance>{std::move(balance)}));
}

template <class T, class Convert>
Result<std::optional<Event>> converted(json::Message& message, Convert convert) {
  Lenient<T> data{};
  RR_TRY_STATUS(data_of(message, data));
  Result<Event> event = convert(*data.value);
  if (!event.ok()) return std::move(event).error();
  return std::optional<Event>(std::move(event).value());
}

}  // namespace

Result<std::optional<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                  toolkit::TriggerLinks* links) {
  json::Message message(text);
  std::string kept;
  std::string_view topic;
  if (std::optional<std::string_view> usual = usual_topic(text)) {
    topic = *usual;
  } else {
    RR_TRY(const std::optional<std::string_view> type, message.leading_text("type"));
    if (!type || *type != "message") return std::optional<Event>();
    RR_TRY(const std::optional<std::string_view> topic_text, message.leading_text("topic"));
    if (!topic_text) return std::optional<Event>();
    // A topic the reader unescaped lasts only until the next call on the
    // message; one seen in place is the caller's text, which outlasts it.
    topic = *topic_text;
    if (!within(text, topic)) topic = kept.assign(topic);
  }
  Symbol symbol = topic_symbol(topic, symbols);

  if (topic.starts_with("/contractMarket/execution:"))
    return converted<RawFuturesTradeData>(message, [&](const auto& d) { return futures_trade(d, std::move(symbol)); });
  if (topic.starts_with("/contractMarket/ticker:"))
    return converted<RawFuturesTickerData>(message,
                                           [&](const auto& d) { return futures_ticker(d, std::move(symbol)); });
  if (topic.starts_with("/contractMarket/level2:")) {
    Lenient<RawFuturesBookData> data{};
    RR_TRY_STATUS(data_of(message, data));
    return futures_book(*data.value, std::move(symbol));
  }
  if (topic.starts_with("/market/match:"))
    return converted<RawSpotTradeData>(message, [&](const auto& d) { return spot_trade(d, std::move(symbol)); });
  if (topic.starts_with("/market/ticker:"))
    return converted<RawSpotTickerData>(message, [&](const auto& d) { return spot_ticker(d, std::move(symbol)); });
  if (topic.starts_with("/market/level2:"))
    return converted<RawSpotBookData>(message, [&](auto& d) { return spot_book(d, std::move(symbol)); });
  if (topic == "/account/balance") {
    Lenient<RawBalanceData> data{};
    RR_TRY_STATUS(data_of(message, data));
    return balance_update(*data.value, false);
  }
  if (topic == "/spotMarket/tradeOrdersV2" || topic == "/spotMarket/tradeOrders")
    return converted<RawOrderData>(message, [links](const auto& d) { return order_update(d, false, links); });
  if (topic == "/spotMarket/advancedOrders") {
    Lenient<RawStopOrderData> data{};
    RR_TRY_STATUS(data_of(message, data));
    return stop_order_update(*data.value, links);
  }
  if (topic == "/contractAccount/wallet") {
    Lenient<RawBalanceData> data{};
    RR_TRY_STATUS(data_of(message, data));
    return balance_update(*data.value, true);
  }
  if (topic == "/contractMarket/tradeOrders")
    return converted<RawOrderData>(message, [links](const auto& d) { return order_update(d, true, links); });
  return std::optional<Event>();
}

}  // namespace rr::kucoin
