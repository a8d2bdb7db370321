#pragma once
// Binance spot and USD-M futures: signed REST, market streams, the account
// streams (spot over the WebSocket API, futures by listen key) and the
// WebSocket order API. Private to the library.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/interfaces.hpp"
#include "rr/streams.hpp"
#include "rr/toolkit.hpp"
#include "rr/trigger_orders.hpp"
#include "rr/venue_state.hpp"
#include "rr/venues.hpp"
#include "venues/binance/wire.hpp"

namespace rr::binance {

inline constexpr const VenueEntry& kVenue = venue("binance");
inline constexpr std::string_view kApiKeyHeader = "X-MBX-APIKEY";
// Spot answers orders other than MARKET and LIMIT with a bare acknowledgement
// unless asked for the whole order; futures always give the whole order.
inline constexpr std::string_view kResponseTypeKey = "newOrderRespType";
inline constexpr std::string_view kWholeOrderReply = "RESULT";

// ---- hosts -------------------------------------------------------------------------

// Host names by role; schemes, ports and paths are added by Endpoints.
struct Hosts {
  std::string spot_rest;
  std::string spot_testnet;  // REST and streams
  std::string futures_rest;
  std::string futures_testnet_rest;  // also the testnet WebSocket API
  std::string spot_stream;
  std::string futures_stream;
  std::string futures_testnet_stream;
  std::string spot_ws_api;
  std::string spot_ws_api_testnet;
  std::string futures_ws_api;
};

// Binance's production and testnet hosts.
const Hosts& hosts();

// The three base URLs one adapter uses.
struct Endpoints {
  std::string rest_base;  // no trailing slash; REST paths are appended
  // Spot: the market stream's URL (it ends in /ws). USD-M futures: the stream
  // host's root, to which each route's path is added (see StreamRoute).
  std::string stream_base;
  std::string ws_api_url;

  static Endpoints from_hosts(const Hosts& hosts, MarketKind market, bool testnet);
};

// The routes of the USD-M futures streams, each a connection of its own: a
// stream sent on another route's connection is accepted and never pushed.
enum class StreamRoute : uint8_t {
  Public,  // high-frequency public data: the order book streams
  Market,  // regular market data: trades, tickers, mark prices, klines
};
// The route of a USD-M futures stream by its name ("depth", "aggTrade", ...).
StreamRoute futures_route(std::string_view stream);
// The path of a route under the stream host's root.
std::string_view route_path(StreamRoute route);

// The account events the USD-M listen-key stream is opened for, as the
// "events" query lists them.
inline constexpr std::string_view kListenKeyEvents = "ORDER_TRADE_UPDATE/ACCOUNT_UPDATE/ALGO_UPDATE/listenKeyExpired";

// ---- venue texts -------------------------------------------------------------------

Result<OrderStatus> status_from_text(std::string_view text);
// The spot table, or on USD-M futures the futures one (STOP and TAKE_PROFIT
// rest with a limit price there).
Result<OrderType> order_type_from_text(std::string_view text, MarketKind market);
Result<Side> side_from_text(std::string_view text);
// Words for outgoing orders; no STP word for None, so the venue's default applies.
std::string_view side_text(Side side);
std::optional<std::string_view> stp_text(SelfTradePrevention stp);
// BTCUSDT -> BTC/USDT by the known quote suffixes; an unknown quote leaves it empty.
Symbol split_symbol(std::string_view text);

// ---- replies -----------------------------------------------------------------------

ExchangeError map_error(const HttpResponse& response);
Result<Order> order_from_raw(const RawOrder& raw, Symbol symbol, MarketKind market);
Result<Order> parse_order_reply(std::string_view body, const Symbol& symbol, MarketKind market);
// A futures conditional order as the caller holds it: the trigger id, the
// trigger type, and the status of the Algo Service (FINISHED told apart by
// what was executed; none said, it fails).
Result<Order> order_from_algo(const RawAlgoOrder& raw, Symbol symbol);
// An Algo Service status: untriggered and triggering are New, a triggered
// order with fills PartiallyFilled; FINISHED ("filled or canceled in the
// matching engine") is Filled when all was executed, else Canceled, and
// fails when the executed quantity is not known.
Result<OrderStatus> algo_status_from_text(std::string_view text, const Decimal& quantity,
                                          const std::optional<Decimal>& executed);
// The triggered order an algo row names; empty before it triggered.
std::string actual_order_id(const json::Value& member);
// The venue's refusal of one entry of a batch reply (an integer "code" that
// fits 64 bits), as OrderRejected with its code and message; none otherwise.
std::optional<ExchangeError> refused_leg(const json::Value& value);
// One entry of a futures batch reply: an order, or the venue's refusal of that leg.
Result<Order> parse_batch_leg(const json::Value& value, MarketKind market);
Result<std::vector<Order>> orders_from_values(const std::vector<json::Value>& values, const Symbol& symbol,
                                              MarketKind market);
// Judges one reply of the WebSocket order API: its "result", or the refusal.
Result<json::Value> ws_reply_result(const json::Value& reply);
// One message of either stream: no event, one event, or why it was dropped.
// The USD-M ticker stream carries no best bid and ask; they read as 0 there.
Result<std::optional<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                  MarketKind market = MarketKind::Spot);
// One message of the spot account stream, {"subscriptionId":N,"event":{...}}
// on a WebSocket API connection: the event it carries for `subscription_id`
// (events of other subscriptions and replies to requests carry none), and
// whether the subscription is over (the venue ended it, or announced that it
// is closing the connection).
struct AccountMessage {
  std::optional<Event> event;
  bool ended = false;
};
Result<AccountMessage> parse_account_message(std::string_view text, int64_t subscription_id);
// One message of the USD-M listen-key stream: its event, and whether the key
// has expired (the venue sends nothing more on that connection).
Result<AccountMessage> parse_listen_key_message(std::string_view text);
// The answer to the account subscription request `request_id`: none for any
// other message; the subscription's id, or the venue's refusal as
// AuthenticationFailed carrying its code and text.
std::optional<Result<int64_t>> subscription_answer(std::string_view text, int64_t request_id);

// ---- order building ----------------------------------------------------------------

// The venue's type for a request, and the timeInForce to send with it.
struct OrderTypeChoice {
  std::string_view type;
  std::optional<std::string_view> time_in_force;
};
Result<OrderTypeChoice> order_type_for(const OrderRequest& request, MarketKind market);
using ParamPairs = std::vector<std::pair<std::string_view, std::string_view>>;
Result<ParamPairs> order_side_params(bool hedge, MarketKind market, Side side, bool reduce_only);
// One leg of the futures batch as compact JSON, keys in byte order.
Result<std::string> batch_order_json(const OrderRequest& request, MarketKind market, bool hedge);

// ---- adapter -----------------------------------------------------------------------

class Binance : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  Binance(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (loopback tests).
  Binance(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
          Endpoints endpoints);

  static Binance from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                             std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Binance with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }

  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  const Endpoints& endpoints() const { return endpoints_; }

  // Signs "{params}&recvWindow=..&timestamp=.." and returns a 2xx body.
  Result<std::string> signed_request(HttpMethod method, std::string_view path, std::string_view params);
  Result<std::string> public_get(std::string_view path, std::string_view query);

  // ---- Exchange ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  // Drains the market streams (one per route on USD-M futures) and the
  // user-data stream, revives a dropped user-data stream, then recovers the
  // market streams. Never waits, never fails.
  std::vector<Event> poll_events() override;
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- AdvancedOrders ----
  // Spot: cancel-and-replace keeping the resting order's own terms; futures:
  // modified in place.
  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override;
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override;
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

  // ---- Derivatives (always the USD-M futures endpoints) ----
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;

  // ---- UserData ----
  // Spot: a signed subscription on a WebSocket API connection of its own,
  // whose answer is awaited (bounded). USD-M futures: a listen key by REST,
  // then its own stream connection.
  Status subscribe_user_data() override;
  // Spot has nothing to renew: success while the subscription is live, else
  // "not subscribed". Futures: renews the listen key; one the venue no longer
  // knows (-1125) ends its stream, which the next poll revives with a new key.
  Status keepalive_user_data() override;

  // ---- WsExecution ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

  // ---- the futures Algo Service, behind the trigger route ----
  Result<Order> place_algo(const OrderRequest& request, const OrderTypeChoice& choice);
  Status cancel_algo(std::string_view algo_id);
  Result<Order> query_algo(const Symbol& symbol, std::string_view algo_id);
  Status cancel_plain_batch(const Symbol& symbol, const std::vector<std::string>& order_ids);

  // ---- streams, as tests look at them ----
  // One subscribe message for "{symbol}@{stream}" on the market stream (on
  // USD-M futures, the stream of the name's route).
  Status subscribe(const Symbol& symbol, std::string_view stream);
  // Spot: the market stream and the account stream. USD-M futures: the
  // /public route's stream (the public one) and the account stream.
  const toolkit::StreamSupervisor& streams() const { return streams_; }
  // The USD-M futures /market route's stream.
  const toolkit::ReplayedStream& market_route() const { return market_route_; }
  // The URL of a market stream: spot's one stream, or a futures route's.
  std::string stream_url(StreamRoute route) const;
  const std::optional<std::string>& listen_key() const { return listen_key_; }
  std::string user_data_url(std::string_view listen_key) const;
  // The id of the live spot account subscription; none before the first.
  const std::optional<int64_t>& account_subscription() const { return account_subscription_; }
  using WsParams = std::vector<std::pair<std::string, std::string>>;
  // One signed request of the WebSocket API: params sorted by key with
  // apiKey and timestamp, signed over "k=v&..." in that order. Its id is the
  // signing time; its text is wiped when released.
  struct SignedWsRequest {
    int64_t id = 0;
    SecretString text;
  };
  SignedWsRequest signed_ws_request(const Credentials& credentials, std::string_view method, WsParams params) const;
  // Signs and sends one request of the WebSocket order API; the reply's
  // "result" (null when absent).
  Result<json::Value> order_ws(std::string_view method, WsParams params);
  // How a WebSocket order request waits for its reply.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  const toolkit::RequestChannel& ws_api() const { return ws_api_; }

 private:
  // A spot account subscription sent on a new connection, its answer to come.
  struct PendingAccount {
    std::unique_ptr<WsConnection> connection;
    int64_t request_id = 0;
  };
  Result<PendingAccount> send_account_subscription();
  // One attempt at the account stream: spot, the signed subscription, open
  // once the venue answered it; futures, a fresh listen key and its connection.
  Result<toolkit::Opening> open_user_data();
  // A futures revival's REST part, run off the caller's thread: a fresh
  // listen key, for the connection a later poll makes.
  Result<toolkit::RevivedStream::Opener> prepare_listen_key();
  // POST /fapi/v1/listenKey. Uses only the transport, the credentials and
  // the endpoints, so a revival's fetch may run it.
  Result<SecretString> fetch_listen_key();
  // The connection of a fetched key, which becomes the key held; never waits.
  Result<toolkit::Opening> connect_listen_key(const SecretString& key);
  // Every Binance connection's keep-alive: the venue's pings, answered by the
  // connection, and silence watched.
  toolkit::KeepAlive keepalive() const;

  toolkit::VenueState state_;
  Endpoints endpoints_;
  toolkit::StreamSupervisor streams_;  // market stream (public), account stream (private)
  toolkit::ReplayedStream market_route_;
  std::optional<std::string> listen_key_;
  std::optional<int64_t> account_subscription_;
  toolkit::RequestChannel ws_api_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

}  // namespace rr::binance
