// Kraken public streams (spot v2, and Kraken Futures on the Unified
// WebSocket in the same v2 form), their one parser, the poll that drains,
// revives and recovers them, and one-shot snapshots of a channel.
#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "venues/kraken/kraken.hpp"

namespace rr::kraken {

namespace {

constexpr std::string_view kSpotPing = R"({"method":"ping"})";
// Orders whose end was never seen are not remembered without bound.
constexpr size_t kMaxRemembered = 10000;

// Template messages: the members keep this order; the symbol or product is
// caller text and is escaped.
std::string spot_subscribe(std::string_view channel, const Symbol& symbol) {
  std::string text = R"({"method":"subscribe","params":{"channel":)";
  json::quote_to(text, channel);
  text += R"(,"symbol":[)";
  json::quote_to(text, symbol.display());
  text += "]}}";
  return text;
}

// The Unified WebSocket's subscription: the v2 form with the asset class,
// the symbol a Kraken Futures product.
std::string unified_subscribe(std::string_view channel, std::string_view product) {
  std::string text = R"({"method":"subscribe","params":{"channel":)";
  json::quote_to(text, channel);
  text += R"(,"asset_class":"derivatives","symbol":[)";
  json::quote_to(text, product);
  text += "]}}";
  return text;
}

// What a message's elements are read with: the subscribed products, and
// where kept, the symbols split before.
struct ElementSymbols {
  const toolkit::StreamSymbols& products;
  toolkit::SplitSymbols* split;
};

// A v2 element's symbol: a product subscribed to is the caller's symbol.
Result<Symbol> element_symbol(const json::Loose& symbol, const ElementSymbols& symbols) {
  if (symbol.is_string())
    if (const Symbol* subscribed = symbols.products.find(symbol.text)) return *subscribed;
  if (symbols.split == nullptr || !symbol.is_string()) return split_ws_symbol(symbol);
  return symbols.split->get(symbol.text, [&] { return split_ws_symbol(symbol); });
}

std::optional<Side> side_of(const json::Loose& value) {
  const std::string_view text = text_of(value);
  if (text == "buy") return Side::Buy;
  if (text == "sell") return Side::Sell;
  return std::nullopt;
}

Result<Side> required_side(const json::Loose& value) {
  if (std::optional<Side> side = side_of(value)) return *side;
  return toolkit::unknown_text("side", text_of(value));
}

Result<BookLevel> ws_level(const RawWsLevel& level) {
  BookLevel out;
  RR_TRY(out.price, json_decimal_field(level.price, "price"));
  RR_TRY(out.quantity, json_decimal_field(level.qty, "qty"));
  return out;
}

Result<std::vector<BookLevel>> ws_levels(WsLevels& side) {
  if (!side.listed) return ExchangeError::deserialization("missing depth levels");
  if (side.failure) return *side.failure;
  return std::move(side.levels);
}

// The balance an entry gives of a wallet type: a snapshot entry lists its
// wallets (spot, earn, the derivatives wallets, ...); an update names the
// wallet it changed. A snapshot entry with no such wallet is left out
// unless `keep_unheld` (the spot stream lists every asset).
Result<std::optional<Balance>> v2_balance(const RawV2Balance& entry, std::string_view wallet_type, bool keep_unheld) {
  if (!entry.asset.is_string()) return ExchangeError::deserialization("missing balance asset");
  Balance balance{common_asset(entry.asset.text), {}, {}};
  if (entry.wallets) {
    bool held = false;
    for (const RawWsWallet& wallet : *entry.wallets) {
      if (text_of(wallet.type) != wallet_type) continue;
      held = true;
      RR_TRY(Decimal amount, json_decimal_field(wallet.balance, "balance"));
      std::optional<Decimal> sum = balance.free.checked_add(amount);
      if (!sum) return ExchangeError::deserialization("balance sum overflows a decimal");
      balance.free = *sum;
    }
    if (!held && !keep_unheld) return std::optional<Balance>();
    return std::optional<Balance>(std::move(balance));
  }
  if (given(entry.wallet_type) ? text_of(entry.wallet_type) != wallet_type : !keep_unheld)
    return std::optional<Balance>();
  RR_TRY(balance.free, json_decimal_field(entry.balance, "balance"));
  return std::optional<Balance>(std::move(balance));
}

constexpr std::string_view kSpotWallet = "spot";

template <class E>
const std::vector<E>& data_of(const RawV2Message<E>& m) {
  static const std::vector<E> kNone;
  return m.data ? *m.data : kNone;
}

// A spot message with the members that would make it a futures one or name
// its channel twice: either sends it to the full lookups.
template <class E>
struct RawV2Leading : RawV2Message<E> {
  json::Lenient<std::string> feed;
  json::Lenient<std::string> channel;
};
template <class E>
constexpr auto describe_json(json::Tag<RawV2Leading<E>>) {
  using M = RawV2Leading<E>;
  return json::record<M>("RawV2Message", json::field_default("type", &M::type), json::field_default("data", &M::data),
                         json::field_default("feed", &M::feed), json::field_default("channel", &M::channel));
}

Result<std::vector<Event>> v2_book(RawV2Message<RawV2Book>& m, const ElementSymbols& symbols) {
  std::vector<Event> events;
  if (!m.data) return events;
  const bool snapshot = text_of(m.type) == "snapshot";
  for (RawV2Book& entry : *m.data) {
    RR_TRY(Symbol symbol, element_symbol(entry.symbol, symbols));
    RR_TRY(std::vector<BookLevel> bids, ws_levels(entry.bids));
    RR_TRY(std::vector<BookLevel> asks, ws_levels(entry.asks));
    RR_TRY(const int64_t time, v2_time(entry.timestamp));
    if (snapshot)
      events.emplace_back(OrderBookSnapshot{std::move(symbol), 0, std::move(bids), std::move(asks), time});
    else
      events.emplace_back(BookDelta{std::move(symbol), 0, 0, std::move(bids), std::move(asks), time});
  }
  return events;
}

Result<std::vector<Event>> v2_trades(const RawV2Message<RawV2Trade>& m, const ElementSymbols& symbols) {
  std::vector<Event> events;
  for (const RawV2Trade& entry : data_of(m)) {
    TradePrint trade;
    RR_TRY(trade.symbol, element_symbol(entry.symbol, symbols));
    RR_TRY(trade.price, json_decimal_field(entry.price, "price"));
    RR_TRY(trade.quantity, json_decimal_field(entry.qty, "qty"));
    RR_TRY(trade.aggressor, required_side(entry.side));
    RR_TRY(trade.timestamp, v2_time(entry.timestamp));
    events.emplace_back(std::move(trade));
  }
  return events;
}

Result<std::vector<Event>> v2_tickers(const RawV2Message<RawV2Ticker>& m, const ElementSymbols& symbols) {
  std::vector<Event> events;
  for (const RawV2Ticker& entry : data_of(m)) {
    Ticker ticker;
    RR_TRY(ticker.symbol, element_symbol(entry.symbol, symbols));
    RR_TRY(ticker.last, json_decimal_field(entry.last, "last"));
    RR_TRY(ticker.bid, decimal_or_zero(entry.bid));
    RR_TRY(ticker.ask, decimal_or_zero(entry.ask));
    RR_TRY(ticker.volume, decimal_or_zero(entry.volume));
    RR_TRY(ticker.timestamp, v2_time(entry.timestamp));
    events.emplace_back(std::move(ticker));
  }
  return events;
}

Result<std::vector<Event>> v2_balances(const RawV2Message<RawV2Balance>& m, std::string_view wallet_type) {
  std::vector<Event> events;
  std::vector<Balance> balances;
  const bool spot = wallet_type == kSpotWallet;
  for (const RawV2Balance& entry : data_of(m)) {
    RR_TRY(std::optional<Balance> balance, v2_balance(entry, wallet_type, spot));
    if (balance) balances.push_back(std::move(*balance));
  }
  // An update that touched other wallets only says nothing about this one.
  if (!balances.empty() || data_of(m).empty()) events.emplace_back(std::move(balances));
  return events;
}

Result<std::vector<Event>> v2_executions(const RawV2Message<RawV2Execution>& m, OrderMemory& orders) {
  std::vector<Event> events;
  for (const RawV2Execution& entry : data_of(m)) {
    RR_TRY(std::optional<Order> order, execution_from_raw(entry, orders));
    if (order) events.emplace_back(std::move(*order));
  }
  return events;
}

}  // namespace

// ---- stream readers ------------------------------------------------------------------

const Order* OrderMemory::find(std::string_view id) const {
  auto it = orders_.find(id);
  return it == orders_.end() ? nullptr : &it->second;
}

void OrderMemory::remember(const Order& order) {
  switch (order.status) {
    case OrderStatus::Filled:
    case OrderStatus::Canceled:
    case OrderStatus::Rejected:
    case OrderStatus::Expired:
      forget(order.id);
      finished_.first_time({}, order.id);
      return;
    case OrderStatus::New:
    case OrderStatus::PartiallyFilled: break;
  }
  if (orders_.size() >= kMaxRemembered && orders_.find(order.id) == orders_.end()) orders_.erase(orders_.begin());
  orders_.insert_or_assign(order.id, order);
}

void OrderMemory::forget(std::string_view id) {
  auto it = orders_.find(id);
  if (it != orders_.end()) orders_.erase(it);
}

Result<Symbol> split_ws_symbol(const json::Loose& symbol) {
  if (!symbol.is_string()) return ExchangeError::deserialization("missing ws symbol");
  const std::string_view prefix = std::string_view(symbol.text).substr(0, 3);
  if (ascii_iequal(prefix, "PF_") || ascii_iequal(prefix, "PI_") || ascii_iequal(prefix, "FI_")) {
    Symbol product = split_product(symbol.text);
    if (!product.quote.empty()) return product;
  }
  Result<Symbol> parsed = Symbol::parse(symbol.text);
  if (!parsed.ok()) return ExchangeError::deserialization("bad ws symbol " + debug_str(symbol.text));
  return parsed;
}

namespace {

// A spot message's record read as Msg<E>, then its events. Read as the
// leading form, any failure or a feed gives none, leaving the text to the
// lookups; read as the plain form, a failure is the message's.
template <template <class> class Msg, class E, class Convert>
std::optional<Result<std::vector<Event>>> read_v2(json::Message& message, Convert convert) {
  Msg<E> raw{};
  Status read = message.read_to(raw);
  if constexpr (std::is_same_v<Msg<E>, RawV2Leading<E>>) {
    if (!read.ok() || raw.feed.value) return std::nullopt;
  } else if (!read.ok()) {
    return Result<std::vector<Event>>(std::move(read).error());
  }
  return convert(raw);
}

// The events of a spot message on `channel`; none for a channel not read here.
template <template <class> class Msg>
std::optional<Result<std::vector<Event>>> v2_events(std::string_view channel, json::Message& message,
                                                    const ElementSymbols& symbols, OrderMemory& orders,
                                                    std::string_view wallet_type) {
  // Each test comes before the read that ends the view's life.
  if (channel == "book") return read_v2<Msg, RawV2Book>(message, [&symbols](auto& m) { return v2_book(m, symbols); });
  if (channel == "trade")
    return read_v2<Msg, RawV2Trade>(message, [&symbols](auto& m) { return v2_trades(m, symbols); });
  if (channel == "ticker")
    return read_v2<Msg, RawV2Ticker>(message, [&symbols](auto& m) { return v2_tickers(m, symbols); });
  if (channel == "balances")
    return read_v2<Msg, RawV2Balance>(message, [wallet_type](auto& m) { return v2_balances(m, wallet_type); });
  if (channel == "executions")
    return read_v2<Msg, RawV2Execution>(message, [&orders](auto& m) { return v2_executions(m, orders); });
  return std::nullopt;
}

}  // namespace

Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& products,
                                                OrderMemory& orders, std::string_view wallet_type,
                                                toolkit::SplitSymbols* symbols) {
  const ElementSymbols elements{products, symbols};
  // Kraken Futures messages carry a "feed", spot v2 messages a "channel",
  // both leading: found there, a spot message is read from its bytes, where
  // the lookups below would parse it first. It notes any "feed" (or a second
  // "channel"), which leaves the text to those lookups; a leading "feed" is
  // told from the bytes too.
  json::Message message(text);
  if (const std::optional<std::string_view> channel = message.peek_text("channel"))
    if (auto read = v2_events<RawV2Leading>(*channel, message, elements, orders, wallet_type)) return std::move(*read);
  std::optional<std::string_view> feed = message.peek_text("feed");
  if (!feed) {
    RR_TRY(feed, message.text("feed"));
  }
  // The Derivatives WebSocket's feeds are not read: its streams are the Unified WebSocket's.
  if (feed) return std::vector<Event>();
  RR_TRY(std::optional<std::string_view> channel, message.text("channel"));
  if (!channel) return std::vector<Event>();
  if (auto read = v2_events<RawV2Message>(*channel, message, elements, orders, wallet_type)) return std::move(*read);
  return std::vector<Event>();
}

// ---- subscriptions -----------------------------------------------------------------

const std::string& Kraken::public_stream_url() const {
  return futures_ ? endpoints_.unified_public : endpoints_.spot_stream;
}

Status Kraken::subscribe_trades(const Symbol& symbol) { return subscribe(symbol, "trade"); }
Status Kraken::subscribe_book(const Symbol& symbol) { return subscribe(symbol, "book"); }
Status Kraken::subscribe_ticker(const Symbol& symbol) { return subscribe(symbol, "ticker"); }

Status Kraken::subscribe(const Symbol& symbol, std::string_view channel) {
  RR_TRY_STATUS(route_check());
  const std::string& url = public_stream_url();
  // A connection found closed is replaced before anything is sent on it, and
  // every subscription recorded so far goes out again first (the toolkit
  // reports the gap at the next poll, after what the old one still held). A
  // replacement that fails is tried once more in this call.
  const int64_t now = state_.steady();
  const bool found_closed = public_.connected() && !public_.connection()->is_open();
  Status opened = public_.ensure_open(state_.connector.get(), url, now);
  if (!opened.ok() && found_closed) opened = public_.ensure_open(state_.connector.get(), url, now);
  RR_TRY_STATUS(std::move(opened));
  const std::string product = futures_ ? futures_product(symbol) : std::string();
  const std::string text = futures_ ? unified_subscribe(channel, product) : spot_subscribe(channel, symbol);
  RR_TRY_STATUS(public_.send_and_record(state_.connector.get(), url, now, text));
  if (futures_) products_.remember(product, symbol);
  return {};
}

// ---- polling -----------------------------------------------------------------------

std::vector<Event> Kraken::poll_events() {
  const int64_t now = state_.steady();
  std::vector<Event> events;
  auto read = [this](std::string_view text, std::vector<Event>& out) { read_message(text, out); };
  auto read_private = [this](std::string_view text, std::vector<Event>& out) { read_message(text, out); };
  public_.drain(read, events);
  private_.drain(read_private, events);
  // The token a revival needs is fetched off the caller's thread.
  private_.revive_prepared(
      state_.fetches, [this] { return prepare_private(); }, keepalive(), reply_wait_.timeout.count(), now, read_private,
      events);
  order_channel_.keep_alive(keepalive(), now);
  public_.recover(state_.connector.get(), public_stream_url(), keepalive(), now, events);
  return events;
}

void Kraken::read_message(std::string_view text, std::vector<Event>& events) {
  Result<std::vector<Event>> parsed = parse_stream_message(text, products_, orders_, balance_wallet(), &ws_symbols_);
  if (!parsed.ok()) return;  // a message that cannot be read is dropped whole
  for (Event& event : *parsed) events.push_back(std::move(event));
}

// ---- one-shot snapshots ------------------------------------------------------------

Result<std::vector<Candle>> parse_ohlc_message(std::string_view text) {
  RR_TRY(RawV2Message<RawV2Candle> message, json::read<RawV2Message<RawV2Candle>>(text));
  if (!message.data) return ExchangeError::deserialization("missing candles");
  std::vector<Candle> candles;
  candles.reserve(message.data->size());
  for (const RawV2Candle& row : *message.data) {
    auto number = [](const json::Loose& value, std::string_view key) -> Result<double> {
      std::optional<Decimal> decimal = json_decimal_opt(value);
      if (!decimal) return ExchangeError::deserialization(fmt::format("candle {} not a number", key));
      return decimal->to_double();
    };
    RR_TRY(const int64_t begin, v2_time(row.interval_begin));
    if (begin == 0) return ExchangeError::deserialization("candle interval_begin missing");
    RR_TRY(double open, number(row.open, "open"));
    RR_TRY(double high, number(row.high, "high"));
    RR_TRY(double low, number(row.low, "low"));
    RR_TRY(double close, number(row.close, "close"));
    RR_TRY(double volume, number(row.volume, "volume"));
    RR_TRY(Candle candle, checked_candle(open, high, low, close, volume, begin));
    candles.push_back(candle);
  }
  return candles;
}

Result<std::vector<Balance>> parse_wallet_balances(std::string_view text, std::string_view wallet_type) {
  RR_TRY(RawV2Message<RawV2Balance> message, json::read<RawV2Message<RawV2Balance>>(text));
  if (!message.data) return ExchangeError::deserialization("missing balances data");
  std::vector<Balance> balances;
  for (const RawV2Balance& entry : *message.data) {
    RR_TRY(std::optional<Balance> balance, v2_balance(entry, wallet_type, false));
    if (balance) balances.push_back(std::move(*balance));
  }
  return balances;
}

std::string_view Kraken::balance_wallet() const { return futures_ ? kMultiCollateralWallet : kSpotWallet; }

Result<std::string> Kraken::snapshot_once(const std::string& url, std::string_view channel, V2Params params,
                                          bool with_token, std::string_view type) {
  RR_TRY_STATUS(route_check());
  if (with_token) RR_TRY_STATUS(ensure_ws_token());
  if (!state_.connector) return ExchangeError::not_connected();
  RR_TRY(std::unique_ptr<WsConnection> connection, state_.connector->connect(url));
  if (!connection) return ExchangeError::not_connected();
  params["channel"] = json::quote(channel);
  if (with_token) params["token"] = json::quote(ws_token_->view());
  auto send = [&](std::string_view method) {
    std::string text = v2_request(method, params);
    Status sent = connection->send_text(text);
    secure_zero(text.data(), text.size());
    return sent;
  };
  std::string snapshot;
  Status subscribed = send("subscribe");
  if (subscribed.ok()) {
    subscribed = toolkit::await_answer(
        *connection,
        [&](std::string_view text) -> std::optional<Status> {
          Result<RawAck> head = json::read<RawAck>(text);
          if (!head.ok()) return std::nullopt;
          if (text_of(head->method) == "subscribe" && !given(head->channel) && head->success.text == "false") {
            const std::string_view error = text_of(head->error);
            return Status(map_error(error.empty() ? std::string_view("subscription refused") : error));
          }
          if (text_of(head->channel) != channel) return std::nullopt;
          // The channel's own failure (a snapshot too large, margin figures
          // unavailable) ends the subscription: no snapshot follows.
          if (!text_of(head->error).empty()) return Status(map_error(text_of(head->error)));
          if (text_of(head->type) != type) return std::nullopt;
          snapshot = std::string(text);
          return Status();
        },
        reply_wait_);
  }
  // The channel is left and the connection closed whatever the outcome.
  if (connection->is_open()) (void)send("unsubscribe");
  if (params.contains("token")) secure_zero(params["token"].data(), params["token"].size());
  connection->close();
  RR_TRY_STATUS(std::move(subscribed));
  return snapshot;
}

toolkit::KeepAlive Kraken::keepalive() const {
  // The v2 ping every 30 s (subscribed connections also hear the venue's
  // heartbeat every second); the Unified WebSocket keeps the spot v2 form.
  return {.ping_after_ms = 30000, .ping = [] { return std::string(kSpotPing); }};
}

}  // namespace rr::kraken

rr::Status rr::json::Codec<rr::kraken::WsLevels>::read(detail::Source& source, rr::kraken::WsLevels& out) {
  out = {};
  if (source.take_null()) return {};
  out.listed = true;
  static constexpr detail::LevelKeys kLevel{.price = "price", .quantity = "qty", .numbers = true};
  std::vector<BookLevel> none;
  bool scanned = false;
  RR_TRY_STATUS(source.scan_keyed_levels(kLevel, out.levels, none, scanned));
  if (scanned) return {};
  auto element = [](detail::Source& s, void* ctx) -> Status {
    auto& side = *static_cast<rr::kraken::WsLevels*>(ctx);
    rr::kraken::RawWsLevel level;
    RR_TRY_STATUS(Codec<rr::kraken::RawWsLevel>::read(s, level));
    if (side.failure) return {};
    Result<BookLevel> converted = rr::kraken::ws_level(level);
    if (converted.ok())
      side.levels.push_back(*converted);
    else
      side.failure = std::move(converted).error();
    return {};
  };
  return source.read_seq(&out, element);
}
