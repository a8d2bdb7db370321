#pragma once
// Kraken spot and Kraken Futures. The two venues share a name and a nonce
// counter and nothing else: each has its own REST host, signer, error style,
// and (in the streams) its own WebSocket protocol. The adapter's market picks
// one of them for every operation. Private to the library.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rr/interfaces.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/streams.hpp"
#include "rr/toolkit.hpp"
#include "rr/transport.hpp"
#include "rr/venue_state.hpp"
#include "rr/venues.hpp"
#include "venues/kraken/wire.hpp"

namespace rr::kraken {

inline constexpr const VenueEntry& kVenue = venue("kraken");
inline constexpr std::string_view kLabel = kVenue.label;
// 2027-03-01T00:00:00Z: the end of Kraken's Derivatives REST API.
inline constexpr int64_t kDerivativesApiEndMs = 1803859200000;

// ---- hosts -------------------------------------------------------------------------

// Host names by role; the schemes and paths are added by Endpoints.
struct Hosts {
  std::string spot_rest;
  std::string futures_rest;
  std::string spot_stream;
  std::string spot_auth_stream;
  std::string unified_stream;
};

// Kraken's production hosts. Kraken offers no test environment for either venue.
const Hosts& hosts();

// Whole base URLs (no trailing slash): REST paths are appended to the REST
// bases, the stream URLs are complete.
struct Endpoints {
  std::string spot_rest;
  std::string futures_rest;
  std::string spot_stream;
  std::string spot_auth_stream;
  // The Unified WebSocket's public and private endpoints: every Kraken
  // Futures stream, order and snapshot, as the "derivatives" asset class.
  std::string unified_public;
  std::string unified_private;

  static Endpoints from_hosts(const Hosts& hosts);
};

// ---- naming and readers --------------------------------------------------------------

// BTC is XBT at Kraken; every other asset keeps its name.
std::string asset(std::string_view name);
// Kraken's legacy asset names as everyone else writes them (XXBT and XBT ->
// BTC, ZUSD -> USD, XDG -> DOGE, ...), a suffix after a dot kept (XBT.M ->
// BTC.M); every other name unchanged.
std::string common_asset(std::string_view name);
// BTC/USDT -> XBTUSDT (the quote is not rewritten).
std::string spot_pair(const Symbol& symbol);
// BTC/USDT and BTC/USD -> PF_XBTUSD.
std::string futures_product(const Symbol& symbol);
// XBTUSDT -> BTC/USDT; a pair without a known quote suffix keeps the whole
// text as base and an empty quote. Never fails.
Symbol split_symbol(std::string_view pair);
// PF_XBTUSD -> BTC/USD, the same way. Never fails.
Symbol split_product(std::string_view product);
// Whether a spot pair as the venue writes it (ETHXBT, XDGUSD, XXBTZUSD) names
// the symbol (ETH/BTC, DOGE/USD, BTC/USD).
bool same_spot_pair(std::string_view pair, const Symbol& symbol);

// Loosely typed members (see wire.hpp).
// A JSON text or number as a decimal, exactly as written; any other value
// fails "not a number: {its JSON}".
Result<Decimal> json_decimal(const json::Loose& value);
// As json_decimal; an absent member fails "missing field {key quoted}".
Result<Decimal> json_decimal_field(const json::Loose& value, std::string_view key);
// Element `index` of an array member; otherwise "missing {key}[{index}]".
Result<Decimal> json_decimal_at(const json::Loose& value, std::string_view key, size_t index);
// The decimal when the member reads as one, else nothing.
std::optional<Decimal> json_decimal_opt(const json::Loose& value);
// Absent or null: the venue left the member out. Anything else must read:
// a size or price that is there but unreadable fails, it never becomes 0.
bool given(const json::Loose& value);
// 0 when not given, else json_decimal.
Result<Decimal> decimal_or_zero(const json::Loose& value);
// Nothing when not given or not above zero, else the decimal.
Result<std::optional<Decimal>> positive_decimal(const json::Loose& value);
// The text of a JSON text member; "" for any other value.
std::string_view text_of(const json::Loose& value);
// A v2 time (an RFC 3339 text) in milliseconds since the epoch; 0 when the
// message gives none; any other value fails "bad timestamp {its JSON}".
Result<int64_t> v2_time(const json::Loose& value);
// The same of a time read as it came.
Result<int64_t> v2_time(const toolkit::TextTime& time);
// A JSON integer that fits 64 bits signed, else nothing.
std::optional<int64_t> integer_of(const json::Loose& value);

// Every level of a side; an absent side fails "missing depth levels".
Result<std::vector<BookLevel>> depth_levels_from_raw(std::optional<BookSide>&& side);
// One spot OHLC row [time, open, high, low, close, vwap, volume, count].
Result<Candle> ohlc_candle_from_raw(const json::Loose& row);

// Record conversions. Sizes and prices that cannot be read fail the record;
// members the venue may leave out read as 0.
// A spot order of QueryOrders or OpenOrders, stop types included.
Result<Order> spot_order_from_raw(Symbol symbol, std::string_view id, const RawSpotOrder& record);
// limit, market, the stop and take-profit types (with or without a limit),
// iceberg; anything else fails "unknown order type".
Result<OrderType> order_type_from_text(std::string_view text);
// buy or sell; anything else fails "unknown side".
Result<Side> side_from_text(std::string_view text);
// A Kraken Futures order of the order status endpoint or of openorders.
Result<Order> futures_order_from_raw(Symbol symbol, std::string_view id, const RawFuturesOrder& record);
// "lmt", "post" -> Limit; "stop", "stp", "take_profit" -> StopLimit with a
// limit price, else StopMarket; anything else Market.
OrderType futures_order_type_from_text(std::string_view text, bool has_limit_price);
// A lower-cased Kraken Futures status read by the words it holds.
OrderStatus futures_status_from_text(std::string_view text);
// free = balance - hold (never below 0), locked = hold; the asset under its common name.
Result<Balance> spot_balance_from_raw(std::string_view asset, const RawSpotBalance& entry);
// A futures row of the positions channel with margin figures: the side by
// the sign of its size, marked at the venue's mark price with the venue's
// PnL (the contract's own where the venue leaves it out: linear (mark -
// entry) x size; inverse PI_/FI_ size x (1/entry - 1/mark); negated when
// short). An isolated position reports its fixed leverage; a cross position
// has no leverage of its own and reports 0.
Result<Position> position_from_raw(const RawV2Position& record, bool isolated);
// The unrealised PnL of `position` (its mark price set) on `product`.
Result<Decimal> futures_pnl(std::string_view product, const Position& position);
// The first position whose product equals `product`, ASCII case ignored.
std::optional<Position> find_position(std::vector<Position> positions, std::string_view product);
bool same_product(std::string_view a, std::string_view b);
// The order a history event of `kind` leaves behind, or nothing for a kind
// that says nothing of the order's state.
Result<std::optional<Order>> history_order_from_raw(Symbol symbol, std::string_view id, std::string_view kind,
                                                    const RawHistoryEvent& event);

// The refusals every order path shares.
ExchangeError spot_reduce_only_refusal();
ExchangeError hedge_refusal();
ExchangeError stp_refusal();
// oflags=post is for limit orders only: post-only on a spot market or stop
// order is refused.
Status check_spot_post_only(const OrderRequest& request);

// Spot time in force: GTC sends nothing, IOC "IOC", FOK is refused.
Result<std::optional<std::string_view>> time_in_force(TimeInForce tif);
// The Kraken Futures orderType of a request, or why it cannot be sent.
Result<std::string_view> futures_order_type_text(const OrderRequest& request);
// ("orders[]", id) per id, in order.
toolkit::Query cancel_batch_params(const std::vector<std::string>& ids);

// ---- streams ----
// The last known state of each open order, so that updates which carry only
// what changed (a status, a fill) still give whole orders.
class OrderMemory {
 public:
  const Order* find(std::string_view id) const;
  // Kept while the order can still change; forgotten once it is done.
  void remember(const Order& order);
  void forget(std::string_view id);
  size_t size() const { return orders_.size(); }
  // An order lately seen to its end (filled, cancelled, ...).
  bool finished(std::string_view id) const { return finished_.contains({}, id); }

 private:
  std::map<std::string, Order, std::less<>> orders_;
  toolkit::RecentIds finished_;
};

// The symbol of a v2 element: "BTC/USD" read by Symbol::parse; a Kraken
// Futures product ("PF_XBTUSD", as the Unified WebSocket names derivatives)
// read as split_product reads it.
Result<Symbol> split_ws_symbol(const json::Loose& symbol);
// A v2 execution, completed from what is known of the order; nothing when
// neither the message nor the memory tells its side, type or symbol.
Result<std::optional<Order>> execution_from_raw(const RawV2Execution& entry, OrderMemory& orders);

// "1h" -> "60", the minutes of the spot candles and of the v2 ohlc channel;
// an interval the venue does not offer is refused.
Result<std::string_view> spot_interval(std::string_view interval);

// ---- replies -----------------------------------------------------------------------

// Spot: the envelope's result, or its first error text mapped.
Result<json::Value> check_response(std::string_view body);
// The first member (in key order) of a spot result object; "empty result" when it has none.
Result<const json::Value*> first_member(const json::Value& result);
ExchangeError map_error(std::string_view text);
// Kraken Futures: success unless the reply says "result":"error"; then its code mapped.
Status check_futures_response(std::string_view body);
ExchangeError map_futures_error(std::string_view code);
// One v2 message, spot's or the Unified WebSocket's: its events (possibly
// none), or why the whole message was dropped. Derivatives messages name
// their product, which `products` turns back into the subscribed symbol.
// Balances are those of `wallet_type`: spot's, or Kraken Futures'
// multi-collateral wallet.
// `symbols`, when given, keeps the element symbols split.
Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& products,
                                                OrderMemory& orders, std::string_view wallet_type = "spot",
                                                toolkit::SplitSymbols* symbols = nullptr);
// The wallet Kraken Futures' balances are those of: the multi-collateral (flex) wallet.
inline constexpr std::string_view kMultiCollateralWallet = "derivatives_multi_collateral";
// The members of a v2 request's params, by name, each a raw JSON value;
// written in ascending key order.
using V2Params = std::map<std::string, std::string>;
// The add_order params of `request` on `symbol` (as the endpoint names it):
// limit, market, stop-loss and stop-loss-limit (the stop price as the
// trigger's, on the index price), reduce-only, post-only, IOC and the client
// id as given; FOK is refused.
Result<V2Params> v2_order_params(const OrderRequest& request, std::string_view symbol);
// `members` as a JSON object, in key order.
void append_v2_object(std::string& text, const V2Params& members);
// A v2 request, {"method":..,"params":{..}[,"req_id":..]}, the params'
// members in key order.
std::string v2_request(std::string_view method, const V2Params& params, std::optional<int64_t> req_id = std::nullopt);
// The candles of a v2 ohlc message, oldest first as sent; each candle's
// time is the start of its interval in milliseconds.
Result<std::vector<Candle>> parse_ohlc_message(std::string_view text);
// The orders of an executions snapshot (its open orders): each must say
// its id, side, type, symbol and size.
Result<std::vector<Order>> parse_open_orders_snapshot(std::string_view text);
// The products a margin channel's multi-collateral message lists as
// margined in isolation.
Result<std::vector<std::string>> parse_isolated_products(std::string_view text);
// The balances of one wallet type (spot, derivatives_multi_collateral, ...)
// of a balances snapshot, an asset without such a wallet left out: free is
// the wallet's quantity, locked 0 (the channel gives no held part).
Result<std::vector<Balance>> parse_wallet_balances(std::string_view text, std::string_view wallet_type);
// The answer of a WebSocket order request: its result when it says
// "success", else the venue's refusal.
Result<json::Value> ws_reply_result(const json::Value& reply);
// The venue's error text on a WebSocket order: NotFound for an unknown
// order, else OrderRejected.
ExchangeError ws_refusal(const std::string& text);
// The answer to each leg of an accepted batch_add from its `result`, entries
// in the legs' order: an entry's error is that leg's refusal, else its
// order_id the leg's order; a leg without an entry gets the no-answer error.
BatchResult batch_add_results(std::span<const OrderRequest> legs, const json::Value& result);

// ---- adapter -----------------------------------------------------------------------

class Kraken : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  Kraken(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (tests, loopback).
  Kraken(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
         Endpoints endpoints);
  Kraken(Kraken&&) = default;
  Kraken& operator=(Kraken&&) = default;
  ~Kraken() override = default;

  static Kraken from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                            std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Kraken with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }
  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  // How a WebSocket request or login waits for its answer.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }

  const Endpoints& endpoints() const { return endpoints_; }
  // The REST base of the adapter's market.
  const std::string& base_url() const { return futures_ ? endpoints_.futures_rest : endpoints_.spot_rest; }
  // Kraken Futures (USD-margined or coin-margined) rather than spot.
  bool futures() const { return futures_; }

  // Strictly increasing across spot and futures requests: the clock in
  // milliseconds, or one more than the last nonce when that is larger.
  uint64_t next_nonce();
  // The base64 tag of `message` under the decoded api secret.
  Result<std::string> sign(std::string_view message) const;

  // ---- spot REST ----
  // A POST form "nonce={N}&{params}" to "/0/private/...", signed; the
  // envelope's result. `params` holds encoded pairs (see toolkit::Query).
  Result<json::Value> signed_request(std::string_view path, const toolkit::Query& params);
  // A spot private request whose POST data `write` makes around each
  // attempt's nonce, sent as `content_type`; the reply unjudged.
  Result<HttpResponse> send_spot_private(std::string_view path, std::string_view content_type,
                                         FunctionRef<std::string(uint64_t nonce)> write);
  // GET "{base}{path}?{query}"; the envelope's result.
  Result<json::Value> public_get(std::string_view path, std::string_view query);

  // ---- futures REST ----
  // A request to "/derivatives/api/v3/...", signed over postData, nonce and
  // path; the reply's body once its envelope has been judged.
  Result<std::string> futures_request(HttpMethod method, std::string_view path, const toolkit::Query& params);
  Result<std::string> futures_public_get(std::string_view path, std::string_view query);

  // ---- market data ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;

  // ---- trading ----
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- advanced orders ----
  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override;
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override;
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

  // ---- derivatives (always Kraken Futures) ----
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  // Sent for a symbol margined in isolation and remembered once the venue
  // accepts it; for a cross symbol (where the venue keeps no leverage, and
  // setting one would switch it to isolated) kept for when set_margin_mode
  // switches it to isolated.
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;
  // The leverage set for the symbol, none before one was.
  std::optional<uint32_t> leverage(const Symbol& symbol) const;

  // ---- public streams ----
  // Spot on its v2 stream, Kraken Futures on the Unified WebSocket (the v2
  // protocol, asset class "derivatives"); one public connection per
  // adapter, opened by the first subscribe.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  Status subscribe(const Symbol& symbol, std::string_view channel);
  // Drains the public, then the private connection; revives a dropped
  // private stream, keeps the futures connections alive and recovers the
  // public stream. Never fails.
  std::vector<Event> poll_events() override;
  const std::string& public_stream_url() const;
  const toolkit::ReplayedStream& public_stream() const { return public_; }

  // ---- private streams ----
  // A token from GetWebSocketsToken (futures too, on the Unified
  // WebSocket). Returns once the venue has accepted the subscriptions; a
  // dropped stream is revived by the polls, its token fetched off the
  // caller's thread.
  Status subscribe_user_data() override;
  Status keepalive_user_data() override;
  bool private_stream_open() const { return private_.connected(); }

  // ---- WebSocket order API ----
  // Kraken Futures' place_order, cancel_order, amend_order and cancel_batch
  // use it as well.
  // Sends {"method":..,"params":{..,"token":..},"req_id":..} and returns the
  // answer's result. `params` are (key, raw JSON value) members.
  Result<json::Value> order_ws(std::string_view method, V2Params params);
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;
  bool order_connection_held() const { return order_channel_.connected(); }

 private:
  // The routing check, and the refusal of a test environment for an adapter
  // built without the factory.
  Status route_check() const;
  // Kraken decommissions its Derivatives REST API on 2027-03-01: from then
  // on every call only it serves fails, saying why.
  Status derivatives_api_open() const;
  Result<Order> place_spot_order(const OrderRequest& request);
  // The add_order params of a Kraken Futures order, once every check
  // place_order makes has passed; place_batch's legs are built by it too.
  Result<V2Params> futures_order_params(const OrderRequest& request) const;
  // add_order of `request`, as `params` say, on the WebSocket order connection.
  Result<Order> add_order(const OrderRequest& request, V2Params params);
  // batch_add on the Unified WebSocket, up to the venue's number of orders a
  // request, every group tried; one answer per leg, in the caller's order.
  Result<BatchResult> place_futures_batch(const std::vector<OrderRequest>& requests);
  // A futures order the status endpoint no longer reports (it keeps finished
  // orders 5 s): its latest event in the order history, walked newest first
  // to the history's end within the bounds of every listing.
  Result<Order> finished_futures_order(const Symbol& symbol, std::string_view order_id);
  // The leverage preferences held at the venue: a symbol listed there is
  // margined in isolation.
  Result<std::optional<RawLeveragePreference>> leverage_preference(const Symbol& symbol);
  // set_preference on the Unified WebSocket: a fixed maximum leverage
  // margins the symbol in isolation, none (null) in cross.
  Status set_leverage_preference(const Symbol& symbol, std::optional<uint32_t> max_leverage);
  Result<std::string> fetch_ws_token(int64_t* lifetime_ms);
  // The token of the WebSocket order connection and the one-shot private
  // snapshots, fetched anew once it ran out.
  Status ensure_ws_token();
  // One snapshot of a v2 channel on a connection of its own: subscribed
  // with `params` (the channel, asset class and symbol or token), the
  // channel's first message of `type` taken ("" for a channel whose every
  // message is whole and untyped), then unsubscribed and closed. The
  // venue's refusal of the subscription, or an error the channel sends in
  // its place, is its error; the wait is the call's reply wait. A private
  // channel carries the token.
  Result<std::string> snapshot_once(const std::string& url, std::string_view channel, V2Params params, bool with_token,
                                    std::string_view type = "snapshot");
  // The wallet whose balances the account stream reports.
  std::string_view balance_wallet() const;
  // The asset class and product of a Unified WebSocket market channel.
  V2Params unified_market_params(const Symbol& symbol) const;
  // The first event of a public channel's snapshot for `symbol`, read as the stream reads it.
  Result<Event> unified_public_snapshot(const Symbol& symbol, std::string_view channel, V2Params params);
  // Kraken Futures' open orders, from the Unified WebSocket's executions snapshot.
  Result<std::vector<Order>> unified_open_orders();
  // One attempt at the private stream, with a fresh token; complete once
  // the venue accepted its subscriptions.
  Result<toolkit::Opening> open_private();
  // A revival's REST part, run off the caller's thread: the token, for the
  // connection a later poll makes. The token request uses only the
  // transport, the credentials, the nonces and the endpoints.
  Result<toolkit::RevivedStream::Opener> prepare_private();
  // Connects and subscribes with a fetched token; never waits.
  Result<toolkit::Opening> connect_private(const SecretString& token);
  // The keep-alive of every v2 connection (spot, and the Unified WebSocket).
  toolkit::KeepAlive keepalive() const;
  // parse_stream_message's events appended; a message it cannot read gives none.
  void read_message(std::string_view text, std::vector<Event>& events);
  Result<HttpResponse> send_spot_public(std::string_view path, std::string_view query);
  template <class T>
  Result<T> futures_read(HttpMethod method, std::string_view path, const toolkit::Query& params);
  // The first member of a spot public reply's result, read as T; the reply
  // read once, in place, when the venue accepted it, any other judged as public_get does.
  template <class T>
  Result<T> spot_public_first(std::string_view path, std::string_view query);

  toolkit::VenueState state_;
  Endpoints endpoints_;
  bool futures_;
  std::unique_ptr<NonceSource> nonces_ = std::make_unique<NonceSource>();
  std::map<std::string, uint32_t, std::less<>> leverages_;  // by upper-case product id

  // ---- streams ----
  toolkit::ReplayedStream public_;
  toolkit::StreamSymbols products_;  // futures product ids subscribed
  OrderMemory orders_;
  toolkit::SplitSymbols ws_symbols_;
  toolkit::RevivedStream private_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
  // ---- WebSocket order API ----
  toolkit::RequestChannel order_channel_;
  std::optional<SecretString> ws_token_;
  int64_t token_issued_ms_ = 0;
  int64_t token_lifetime_ms_ = 0;
  std::unique_ptr<NonceSource> request_ids_ = std::make_unique<NonceSource>();
};

template <class T>
Result<T> Kraken::futures_read(HttpMethod method, std::string_view path, const toolkit::Query& params) {
  RR_TRY(std::string body, futures_request(method, path, params));
  return json::read<T>(body);
}

template <class T>
Result<T> Kraken::spot_public_first(std::string_view path, std::string_view query) {
  // Accepted: no error text listed and a result with a member.
  auto accepted = [](const RawSpotFirst<T>& reply) {
    const Loose* first_error = reply.error.at(0);
    return (first_error == nullptr || !first_error->is_string()) && reply.result && !reply.result->empty();
  };
  auto as_ever = [](const HttpResponse& response) -> Result<RawSpotFirst<T>> {
    RR_TRY(json::Value result, toolkit::refine_body_verdict(response, check_response(response.body)));
    RR_TRY(const json::Value* member, first_member(result));
    RR_TRY(T first, json::read<T>(*member));
    RawSpotFirst<T> reply;
    reply.result.emplace().emplace(std::string(), std::move(first));
    return reply;
  };
  RR_TRY(RawSpotFirst<T> reply,
         toolkit::read_accepted<RawSpotFirst<T>>(send_spot_public(path, query), accepted, as_ever));
  return std::move(reply.result->begin()->second);
}

// The factory's constructor of the registry entry.
BoxedAdapter build(AdapterParts&& parts, Surface surface);

}  // namespace rr::kraken
