#pragma once
// KuCoin spot and KuCoin Futures (USDT-margined): signed REST, and public and
// private streams opened with stream tokens. Private to the library.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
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
#include "venues/kucoin/wire.hpp"

namespace rr::kucoin {

inline constexpr const VenueEntry& kVenue = venue("kucoin");

// ---- hosts -------------------------------------------------------------------------

// KuCoin's REST hosts by market. Stream hosts come with each stream token.
struct Hosts {
  std::string spot_rest;
  std::string futures_rest;
};

const Hosts& hosts();

// The two REST base URLs (no trailing slash; paths are appended).
struct Endpoints {
  std::string spot_rest_base;
  std::string futures_rest_base;

  static Endpoints from_hosts(const Hosts& hosts);
};

// ---- symbols ---------------------------------------------------------------------

// BTC/USDT -> BTC-USDT.
std::string spot_symbol(const Symbol& symbol);
// BTC/USDT -> XBTUSDTM (only the base "BTC" is renamed).
std::string futures_symbol(const Symbol& symbol);
// XBTUSDTM -> BTC/USDT, XBTUSDM -> BTC/USD; without a known quote the whole
// text is the base.
Symbol parse_futures_symbol(std::string_view text);
// BTC-USDT -> BTC/USDT; without a separator the whole text is the base.
Symbol split_symbol(std::string_view text);

// ---- venue texts -------------------------------------------------------------------

// "buy" / "sell", exactly.
Result<Side> side_from_text(std::string_view text);
// "limit" / "market", exactly.
Result<OrderType> order_type_from_text(std::string_view text);

// ---- replies and amounts -----------------------------------------------------------

// The venue's code 400100, judged by its message: an unknown order is
// NotFound, a short balance InsufficientBalance, anything else InvalidOrder.
ExchangeError refusal_400100(std::string msg);
// The envelope's `data` on code "200000", else the venue's error.
Result<json::Value> check_error(std::string_view body);
// Empty, blank or "null" is 0; any other text must read as a decimal.
Result<Decimal> read_lenient_decimal(std::string_view text);
// Empty, blank or "null" is none, as is a value not above 0; any other text
// must read as a decimal.
Result<std::optional<Decimal>> read_positive_decimal(std::string_view text);

// ---- market data -------------------------------------------------------------------

// The spot candle `type` for the caller's interval, or the refusal.
Result<std::string_view> spot_interval(std::string_view interval);
// The futures candle granularity in minutes for the caller's interval, or the refusal.
Result<std::string_view> futures_granularity(std::string_view interval);
// A spot row [time, open, close, high, low, volume, ...] of texts.
Result<Candle> spot_kline_row(std::span<const std::string> row);
// A futures row [time, open, high, low, close, volume] of numbers.
Result<Candle> futures_kline_row(std::span<const TextOrNumber> row);
// A futures level [price, size, ...].
Result<BookLevel> futures_level(std::span<const TextOrNumber> level);

// ---- orders ------------------------------------------------------------------------

// The id in a placement's answer; an answer without one names no order.
Result<std::string> placed_order_id(const json::Value& data);
Result<std::string> placed_order_id(PlaceResult placed);
// One order record as the caller's Order, carrying `symbol`. A stop order
// (`stop` set) is a trigger order: its id in the trigger form and a trigger
// type; its status is the record's.
Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw);
// One spot stop order (GET /api/v1/stop-order) as an untriggered trigger
// order: status New whatever its status text.
Result<Order> order_from_stop_row(Symbol symbol, const RawStopOrder& raw);
// An OCO pair read from its details as the one order place_oco returned: id
// in the OCO form, StopLimit, the legs' side and size, the limit leg's price.
// A pair whose leg fired reads as far as `placed`, the order that leg put in
// the book; without it such a pair fails rather than read as waiting.
Result<Order> order_from_oco(Symbol symbol, const RawOcoOrder& raw, const Order* placed);
// The leg of a pair that fired, if the details name one.
const RawOcoLeg* fired_leg(const RawOcoOrder& raw);
// "KuCoin Futures is one-way only; ..."
ExchangeError hedge_refusal();
// Spot orders carry no reduce-only flag.
ExchangeError spot_reduce_only_refusal();

// ---- streams ---------------------------------------------------------------------

// One stream message (public or private) as at most one event; a message the
// parser cannot read is an error (Deserialization), one that carries no event
// is nothing.
// `links`, when given, carries what the stop order events tell of the orders
// stops placed, so that those orders' pushes read as their stops.
Result<std::optional<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                  toolkit::TriggerLinks* links = nullptr);
// The keep-alive {"id":"{id}","type":"ping"}.
std::string ping_message(int64_t id);

// ---- adapter -----------------------------------------------------------------------

class KuCoin : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  // Generated client order ids are "vara-{n}", n counting up from the
  // construction time in milliseconds.
  static constexpr std::string_view kIdPrefix = "vara";

  KuCoin(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (tests, loopback).
  KuCoin(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
         Endpoints endpoints);

  static KuCoin from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                            std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  KuCoin with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }

  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  const Endpoints& endpoints() const { return endpoints_; }
  // Both futures markets talk to the futures host (only one is routed).
  bool futures() const { return state_.market == MarketKind::UsdMFutures || state_.market == MarketKind::CoinMFutures; }
  const std::string& base_url() const { return futures() ? endpoints_.futures_rest_base : endpoints_.spot_rest_base; }
  // The pair as this adapter's market names it (BTC-USDT or XBTUSDTM).
  std::string venue_symbol(const Symbol& symbol) const;
  // The leverage futures orders for `symbol` carry: the one last set for it
  // (and, on a cross symbol, accepted by the venue), else 1.
  uint32_t leverage(const Symbol& symbol) const;
  // The margin mode futures orders for `symbol` carry: the one the venue last
  // accepted for it, else the connect option.
  MarginMode margin_mode(const Symbol& symbol) const;

  // ---- requests ----
  // Unsigned GET "{base}{path}?{query}"; the envelope's data.
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  // Signed with the five KC-API headers; an empty query or body means none.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                     std::string_view body);

  // ---- market data ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;

  // ---- streams ----
  // Public streams: one connection per adapter, opened with a token from
  // /api/v1/bullet-public; one subscribe message per call.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  // `topic` is the spot topic; a futures adapter subscribes the futures one.
  Status subscribe(const Symbol& symbol, std::string_view topic);
  // Drains both streams, revives a dropped private stream, recovers the
  // public stream and pings every connection at the interval its token gave.
  // Never waits, never fails.
  std::vector<Event> poll_events() override;
  // Private stream: a token from /api/v1/bullet-private, then the order and
  // balance topics, each acknowledged by the venue.
  Status subscribe_user_data() override;
  Status keepalive_user_data() override;
  // How the private subscriptions wait for the venue's acknowledgements.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  const toolkit::StreamSupervisor& streams() const { return streams_; }

  // ---- trading ----
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- derivatives ----
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;

  // ---- advanced orders ----
  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override;
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override;
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

  // ---- WebSocket order entry: KuCoin has none ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

 private:
  std::string next_client_order_id();
  // The JSON body of one order (plain or trigger) under `client_id`, as a
  // value or (Body = toolkit::FlatBody) straight as text.
  json::Value order_body(const OrderRequest& request, std::string_view client_id) const;
  template <class Body>
  void order_members(Body& body, const OrderRequest& request, std::string_view client_id) const;
  // Route and credential checks, then the signed request; the raw reply.
  Result<HttpResponse> send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                   std::string_view body);
  // The route check, then an unsigned request.
  Result<HttpResponse> send_public(HttpMethod method, std::string_view path, std::string_view query);
  // The body's verdict (the status is not consulted); a rate limit takes the
  // reply's Retry-After.
  static Result<json::Value> judge(const HttpResponse& response);
  // Unsigned GET whose data is read as T once, in place, when the venue
  // accepted it; any other reply as public_get judges it.
  template <class T>
  Result<T> public_read(std::string_view path, std::string_view query) {
    return toolkit::read_code_data<T>(send_public(HttpMethod::Get, path, query), "200000", &judge);
  }
  // Succeeds only on a market in `markets` (the routing refusal otherwise).
  Status route_to(std::initializer_list<MarketKind> markets) const;
  // The refusals and checks of one order, in the order they apply.
  Status check_order(const OrderRequest& request) const;
  // What the order path cannot express, refused rather than dropped.
  Status check_path(const OrderRequest& request) const;

  // The two sides of the trigger route. Spot stop orders live on their own
  // endpoint under ids of their own until they fire; futures stop orders share
  // the order endpoints, and only their untriggered list is apart.
  Status cancel_plain(const Symbol& symbol, std::string_view order_id);
  // `ask_orders`: the order endpoints were not asked yet, and a stop order
  // the stop side no longer knows may have fired into them.
  Status cancel_stop(const Symbol& symbol, std::string_view stop_id, bool ask_orders);
  Result<Order> query_plain(const Symbol& symbol, std::string_view order_id);
  Result<Order> query_stop(const Symbol& symbol, std::string_view stop_id, bool ask_orders);
  // Open spot orders of the high-frequency endpoints, pair by pair.
  Result<std::vector<Order>> hf_open_orders(const std::optional<Symbol>& symbol);
  // Untriggered stop orders: spot GET /api/v1/stop-order, futures GET /api/v1/stopOrders.
  Result<std::vector<Order>> stop_open_orders(const std::optional<Symbol>& symbol);
  // Spot OCO pairs, on endpoints and ids of their own ("oco:" ids).
  Status cancel_oco(std::string_view oco_id);
  Result<Order> query_oco(const Symbol& symbol, std::string_view oco_id);
  // The pairs still waiting; the venue ids of their legs go to `legs`.
  Result<std::vector<Order>> oco_open_orders(const std::optional<Symbol>& symbol,
                                             std::set<std::string, std::less<>>& legs);
  // The venue's symbol filter for a list, empty without a symbol.
  std::string symbol_filter(const std::optional<Symbol>& symbol) const;
  // The caller's Symbol for a row of a list.
  Symbol row_symbol(const std::optional<Symbol>& symbol, std::string_view row) const;

  // A stream connection opened with a fresh token, the clock reading that
  // names it, and its ping interval.
  struct Opened {
    std::unique_ptr<WsConnection> connection;
    int64_t connect_id = 0;
    int64_t ping_interval_ms = 0;
  };
  // What a token request gave: the token (wiped when it goes), the stream
  // server and its ping interval.
  struct Bullet {
    std::string token;
    std::string endpoint;
    int64_t ping_interval_ms = 0;
    Bullet() = default;
    Bullet(const Bullet&) = default;
    Bullet(Bullet&&) = default;
    Bullet& operator=(const Bullet&) = default;
    Bullet& operator=(Bullet&&) = default;
    ~Bullet();
  };
  // The token request and the server check. Uses only the transport, the
  // credentials and the endpoints: a stream's fetch runs it off the caller's
  // thread.
  Result<Bullet> fetch_bullet(bool private_stream);
  // The connection, named by the clock, with a fetched token; never waits.
  Result<Opened> dial(const Bullet& bullet);
  // Token request, instance server check, then the connection.
  Result<Opened> open_stream(bool private_stream);
  class PublicConnector;
  Result<std::unique_ptr<WsConnection>> open_public();
  // One attempt at the private stream: a token, the connection and both
  // subscriptions, complete once the venue acknowledged both.
  Result<toolkit::Opening> open_private();
  // A revival's token request (off the caller's thread), and the opening
  // a later poll makes with it.
  Result<toolkit::RevivedStream::Opener> prepare_private();
  Result<toolkit::Opening> open_private_with(const Bullet& bullet);
  // A connection's keep-alive at the ping interval its token gave.
  toolkit::KeepAlive keepalive(int64_t ping_interval_ms);

  toolkit::VenueState state_;
  Endpoints endpoints_;
  // Margin modes the venue accepted, by futures symbol.
  std::map<std::string, MarginMode, std::less<>> symbol_margin_modes_;
  // Leverages set, by futures symbol.
  std::map<std::string, uint32_t, std::less<>> leverages_;
  // ---- streams ----
  toolkit::StreamSupervisor streams_;
  int64_t public_ping_ms_ = 0;   // from the public connection's token
  int64_t private_ping_ms_ = 0;  // from the private connection's token
  // The orders stop orders placed, read on the private stream as their stops.
  toolkit::TriggerLinks trigger_links_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

}  // namespace rr::kucoin
