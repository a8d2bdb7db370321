#pragma once
// Gate v4: the spot market and USDT-settled perpetual futures over one signed
// REST host, its WebSocket channels and the spot WebSocket order API. Private
// to the library.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rr/interfaces.hpp"
#include "rr/streams.hpp"
#include "rr/toolkit.hpp"
#include "rr/trigger_orders.hpp"
#include "rr/venue_state.hpp"
#include "rr/venues.hpp"
#include "venues/gate/wire.hpp"

namespace rr::gate {

inline constexpr const VenueEntry& kVenue = venue("gateio");

// ---- hosts -------------------------------------------------------------------------

// Host names by role; the schemes and paths are added by Endpoints.
struct Hosts {
  std::string rest;
  std::string spot_stream;
  std::string futures_stream;
};

// Gate's production hosts (the venue has no test environment here).
const Hosts& hosts();

// The whole base URLs one adapter uses.
struct Endpoints {
  std::string rest_base;           // no trailing slash; "/api/v4/..." paths are appended
  std::string spot_stream_url;     // also the WebSocket order API
  std::string futures_stream_url;  // USDT-settled futures

  static Endpoints from_hosts(const Hosts& hosts);
};

// The header (REST requests and the futures stream's upgrade request) under
// which the venue reads and writes futures sizes as decimal texts.
inline constexpr std::string_view kSizeDecimalHeader = "X-Gate-Size-Decimal";

// ---- pair texts --------------------------------------------------------------------

// BTC/USDT -> "BTC_USDT".
std::string pair_name(const Symbol& symbol);
// A position row's pair: split at the first "_"; either part may be empty.
Symbol split_symbol(std::string_view text);
// A stream order's pair: split at the first "_" only when both parts are
// non-empty, else the whole text is the base.
Symbol split_stream_symbol(std::string_view text);

// ---- venue texts and numbers -------------------------------------------------------

// "buy" or "sell", exactly.
Result<Side> side_from_text(std::string_view text);
// A size or price text into `out`: trimmed, "" and "null" give none, anything
// else must read as a decimal (a number that cannot be read is never taken
// as 0).
Status optional_decimal(std::string_view text, std::optional<Decimal>& out);
// "1w" is sent as "7d"; every other interval unchanged.
std::string_view interval_text(std::string_view interval);

// ---- replies -----------------------------------------------------------------------

// A 2xx reply's body as one JSON value, else the venue's error.
Result<json::Value> judge(const HttpResponse& response);
// The error a non-2xx reply stands for, by its label.
ExchangeError map_error(const HttpResponse& response);
Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw);
Result<Order> futures_order_from_raw(Symbol symbol, const RawFuturesOrder& raw);
Result<Position> position_from_raw(const RawFuturesPosition& raw);
// A price-triggered order under the id the caller holds for it (the trigger
// form of the venue's id), whether it fired, and the id of the plain order
// it placed then, where the venue names one: how far that order got is how
// far the caller's got (toolkit::read_fired), so a fired order's own status
// here says nothing. A spot market buy counts its amount in the quote coin
// and names no quantity.
struct PriceOrder {
  Order order;
  bool fired = false;
  std::optional<std::string> placed_id;
};
Result<PriceOrder> price_order_from_raw(Symbol symbol, const RawSpotPriceOrder& raw);
Result<PriceOrder> price_order_from_raw(Symbol symbol, const RawFuturesPriceOrder& raw);
// A spot candle row: [time, quote volume, close, high, low, open, base volume, closed].
Result<Candle> candle_from_raw(std::span<const std::string> row);
Result<Candle> futures_candle_from_raw(const RawFuturesCandle& raw);
// The spot accounts list, zero rows kept.
std::vector<Balance> balances_from_raw(const std::vector<RawAccount>& rows);
// The futures account as its one balance: locked is total minus available,
// never below 0.
Result<Balance> futures_balance_from_raw(const RawFuturesAccount& account);
// The order id a price-triggered order's answer carries: a string, or an
// integer's digits.
Result<std::string> trigger_order_id(const json::Value& answer);
// Judges one reply of the WebSocket order API: the result, or the refusal.
Result<json::Value> ws_reply_result(const json::Value& reply);

// ---- order bodies ------------------------------------------------------------------

// The "text" member: a client order id keeps a leading "t-", any other gets one.
std::string client_text(std::string_view client_order_id);
// The time in force of a resting order: none for GTC, "ioc", "fok", or "poc"
// for post-only (which refuses IOC and FOK).
Result<std::optional<std::string_view>> time_in_force_text(const OrderRequest& request);
// The members of a spot order object; checks nothing.
json::Value order_body(const OrderRequest& request, std::optional<std::string_view> time_in_force);
// Where a spot order's body text is written: the usual one on the stack,
// one whose texts need an escape or do not fit in `spill`.
struct OrderBodyRoom {
  std::array<char, 384> stack;
  std::string spill;
};
// The same object as the JSON text json::write gives it, written in `room`.
std::string_view order_body_text(const OrderRequest& request, std::optional<std::string_view> time_in_force,
                                 OrderBodyRoom& room);
// The time in force of a spot order, after the refusals its object cannot
// express: a market buy, which Gate counts in the quote coin, post-only on a
// market order, post-only with IOC or FOK. Market orders say "ioc" (or "fok")
// as the venue requires.
Result<std::optional<std::string_view>> spot_time_in_force(const OrderRequest& request);
// The spot order object (placement, batch legs, the WebSocket order API).
Result<json::Value> spot_order_body(const OrderRequest& request);
// The signed contract count; a fraction of a contract only with `fractions`
// (a contract the venue opened to fractional sizes).
Result<Decimal> contract_size(const OrderRequest& request, bool fractions);

// ---- streams -----------------------------------------------------------------------

// A subscription's answer, as the parser reports it: the request id it
// echoes (none when the request had none).
struct SubscribeAnswer {
  std::string channel;
  Status verdict;
  std::optional<uint64_t> id;
};

// What the private stream keeps to report the order a price-triggered order
// placed as that trigger's change, under the id the caller holds. Gate's
// order pushes do not name a trigger; the trigger's push names the order it
// placed once it fired, and may come after that order's own pushes.
class TriggerFollow {
 public:
  // Plain orders whose last push is kept for a trigger that may name them.
  static constexpr size_t kRecent = 256;

  // A plain order's push: its trigger's change when a trigger placed it;
  // otherwise kept for a while, in case its trigger's push comes later.
  void follow(Order& order);
  // `trigger` fired and placed `placed_id`: linked, and the change to report,
  // read as far as the placed order's last push got when one came first.
  Order fired(std::string_view placed_id, Order trigger);

 private:
  toolkit::TriggerLinks links_;
  std::unordered_map<std::string, Order> recent_;
  std::deque<std::string> recent_ids_;  // oldest first
};

// One message of either stream: its events in order (possibly none), or why
// the whole message is dropped. The answer to a subscription is given to
// `answer` when asked for. With `triggers`, the orders price-triggered orders
// placed are reported as those triggers.
Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                std::optional<SubscribeAnswer>* answer = nullptr,
                                                TriggerFollow* triggers = nullptr);

// ---- adapter -----------------------------------------------------------------------

class Gate : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  Gate(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (tests, loopback).
  Gate(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
       Endpoints endpoints);

  static Gate from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                          std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Gate with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }

  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  const Endpoints& endpoints() const { return endpoints_; }
  // USD- and coin-margined markets take the futures form of every operation.
  bool futures() const { return state_.market == MarketKind::UsdMFutures || state_.market == MarketKind::CoinMFutures; }

  // Signed with HMAC-SHA512 over METHOD, path, query, SHA-512 of the body and
  // the time in seconds. An empty query or body means none. The reply as one
  // JSON value.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                     std::string_view body);
  // Unsigned GET "{base}{path}?{query}".
  Result<json::Value> public_get(std::string_view path, std::string_view query);

  // ---- Exchange ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  // One connection of the adapter's market; one subscribe message per call,
  // each carrying the time in seconds (the venue refuses one more than 60 s
  // off, so a message sent again is built again) and a request id. The call
  // waits, bounded, for the venue's answer: a refusal is returned and the
  // subscription not kept; no answer in time is no refusal.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  // Drains the public then the private stream, revives a dropped private
  // stream, then recovers the public one. Never waits, never fails.
  std::vector<Event> poll_events() override;
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  // A symbol is required.
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- AdvancedOrders (spot) ----
  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override;
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override;
  // Fails with the first order the venue did not cancel.
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

  // ---- Derivatives (USDT-settled futures) ----
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  // Sends the leverage as given (0 is Gate's cross margin) and remembers it
  // once the venue has accepted it.
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  // Keeps the leverage the venue holds for the contract: isolated is sent at
  // that leverage, cross with it as the cross limit.
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;

  // ---- UserData: a new connection subscribed, with the api key's signature,
  // to the order, price-triggered order and balance channels; waits (bounded)
  // for every answer. A refusal that stopped the stream's revival is returned
  // here once. A price-triggered order's changes, and those of the order it
  // placed once it fired, are reported under the id place_order gave ----
  Status subscribe_user_data() override;
  // The venue's ping request on the private connection.
  Status keepalive_user_data() override;

  // ---- WsExecution (spot): one logged-in connection, reopened once closed ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

  // ---- state and streams, as tests look at them ----
  // The leverage last accepted by the venue through set_leverage, never
  // below 1; 1 until then. Used when the venue reports none.
  uint32_t leverage() const { return leverage_; }
  // `channel` in its spot spelling ("spot.trades"); futures adapters say "futures.".
  Status subscribe(const Symbol& symbol, std::string_view channel);
  // The connector of the adapter's streams, none without one: a futures
  // connection asks in its upgrade request for decimal sizes, as every
  // futures REST request does.
  WsConnector* stream_connector();
  // The stream URL of the adapter's market (public and private alike).
  const std::string& stream_url() const {
    return futures() ? endpoints_.futures_stream_url : endpoints_.spot_stream_url;
  }
  const toolkit::RebuiltStream& public_stream() const { return public_; }
  bool private_connected() const { return private_.connected(); }
  const std::optional<std::string>& futures_user_id() const { return futures_user_id_; }
  // One request on the logged-in order connection; the result of its reply.
  Result<json::Value> ws_order_connection(std::string_view channel, json::Value parameter);
  // How a login, subscription or order request waits for its answer.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  toolkit::RequestChannel& order_channel() { return order_channel_; }

 private:
  // Testnet, then the market routing.
  Status route_check() const;
  int64_t seconds_now() const;
  // The body of a 2xx reply, else the transport's or the venue's error.
  Result<std::string> signed_body(HttpMethod method, std::string_view path, std::string_view query,
                                  std::string_view body);
  Result<std::string> public_body(std::string_view path, std::string_view query);
  // A record read straight from the reply text.
  template <class T>
  static Result<T> read_reply(Result<std::string> body) {
    if (!body.ok()) return std::move(body).error();
    return json::read_body<T>(body.value());
  }
  Result<Order> place_spot_order(const OrderRequest& request);
  // The signed contract count of a futures order: a fraction is refused
  // before anything is sent unless the venue says the contract takes one.
  Result<Decimal> futures_size(const OrderRequest& request);
  // Whether the venue lets the contract be traded in fractions
  // (`enable_decimal`); a yes is remembered.
  Result<bool> takes_fractions(const Symbol& symbol);
  // `auto_size` ("close_long", "close_short") closes a whole side of a
  // dual-mode position, at size 0.
  Result<Order> place_futures_order(const OrderRequest& request,
                                    std::optional<std::string_view> auto_size = std::nullopt);
  // The `account` of a price-triggered spot order: "unified" for a unified
  // account, else "normal"; the account's mode is read once.
  Result<std::string_view> trigger_account();
  Result<Order> place_trigger_order(const OrderRequest& request);
  Status cancel_plain(const Symbol& symbol, std::string_view order_id);
  Result<Order> query_plain(const Symbol& symbol, std::string_view order_id);
  // The price-triggered order under the venue's id, as the venue keeps it.
  Result<PriceOrder> price_order(const Symbol& symbol, std::string_view order_id);
  // Cancels it; once triggered, the order it placed is cancelled instead.
  Status cancel_price_order(const Symbol& symbol, std::string_view order_id);
  // Read as far as the order it placed got.
  Result<Order> query_price_order(const Symbol& symbol, std::string_view order_id);
  Result<std::vector<Order>> open_plain_orders(const Symbol& symbol);
  Result<std::vector<Order>> open_price_orders(const Symbol& symbol);
  Status cancel_plain_batch(const Symbol& symbol, const std::vector<std::string>& order_ids);
  // Every futures position row, flat ones included.
  Result<std::vector<RawFuturesPosition>> position_rows();
  Status post_leverage(const Symbol& symbol, std::string_view value, std::optional<std::string_view> cross_limit);

  // Parses every message queued on the public connection into `events`.
  void drain_public(std::vector<Event>& events);
  // The subscribe message of a recorded key ("channel pair"), with the time
  // and a new request id.
  Result<std::string> subscribe_message(std::string_view key);
  toolkit::RebuiltStream::Builder message_builder();
  // An answer to a public subscription read by a poll: a refused one is
  // logged and not sent again.
  void take_public_answer(const SubscribeAnswer& answer);
  // One attempt at the private stream: every subscription sent, complete
  // once the venue accepted them all.
  Result<toolkit::Opening> open_private();
  // The keep-alive of a spot or a futures connection.
  toolkit::KeepAlive keepalive(bool spot) const;
  Result<std::string> fetch_futures_user_id();

  toolkit::VenueState state_;
  Endpoints endpoints_;
  uint32_t leverage_ = 1;
  std::optional<bool> unified_account_;
  // Contracts the venue said take fractional sizes.
  std::set<std::string> fractional_contracts_;
  // ---- streams ----
  toolkit::RebuiltStream public_;
  uint64_t last_request_id_ = 0;
  // The key each public request id subscribed, until its answer comes.
  std::map<uint64_t, std::string> unanswered_;
  toolkit::StreamSymbols symbols_;
  toolkit::RevivedStream private_;
  TriggerFollow triggers_;
  std::optional<std::string> futures_user_id_;
  // The futures streams' connector with its upgrade header, made once for
  // the connector it wraps.
  std::optional<toolkit::HeaderedConnector> sized_connector_;
  WsConnector* sized_inner_ = nullptr;
  toolkit::RequestChannel order_channel_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

}  // namespace rr::gate
