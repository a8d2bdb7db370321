#pragma once
// HTX: spot REST and the cross-margined linear-swap REST. Private to the
// library.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/interfaces.hpp"
#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/streams.hpp"
#include "rr/toolkit.hpp"
#include "rr/transport.hpp"
#include "rr/trigger_orders.hpp"
#include "rr/venue_state.hpp"
#include "rr/venues.hpp"
#include "venues/htx/wire.hpp"

namespace rr::htx {

inline constexpr const VenueEntry& kVenue = venue("htx");
inline constexpr std::string_view kLabel = kVenue.label;

// ---- hosts -------------------------------------------------------------------------

// Host names by role; the schemes are added by Endpoints.
struct Hosts {
  std::string spot_rest;
  std::string swap_rest;
  std::string spot_stream;
  std::string swap_stream;
};

// HTX's production hosts; the venue has no test environment.
const Hosts& hosts();

// Whole base URLs (scheme and host, no trailing slash; paths are appended).
struct Endpoints {
  std::string spot_rest;
  std::string swap_rest;
  std::string spot_stream;
  std::string swap_stream;

  static Endpoints from_hosts(const Hosts& hosts);
};

// The host of a base URL as signatures name it: no scheme, no port, no path.
std::string_view signing_host(std::string_view base_url);

// ---- symbols -----------------------------------------------------------------------

// The linear-swap paths serve both futures kinds; spot and margin the spot paths.
bool is_swap(MarketKind market);
// btcusdt
std::string spot_symbol(const Symbol& symbol);
// BTC-USDT
std::string contract_code(const Symbol& symbol);
// The contract code on the swap markets, the spot symbol otherwise.
std::string venue_symbol(MarketKind market, const Symbol& symbol);
// btcusdt -> BTC/USDT by the known quote suffixes; an unknown quote leaves it empty.
Symbol split_symbol(std::string_view text);
// BTC-USDT -> BTC/USDT at the first hyphen; without one the quote is empty.
Symbol split_contract_code(std::string_view text);

// ---- value readers -----------------------------------------------------------------

// A JSON number (by its JSON text) or a JSON string holding a decimal; any
// other value fails "not a number: {json}".
Result<Decimal> decimal(const json::Value& value);
// The same of a stream member (a number by its own digits, never through a
// double).
Result<Decimal> decimal(const json::Loose& value);
// Stream members: absent fails "missing field {key}".
Result<Decimal> decimal_member(const json::Loose& member, std::string_view key);
// Absent or null: 0.
Result<Decimal> decimal_or_zero_member(const json::Loose& member);
// Absent or null: nothing.
Result<std::optional<Decimal>> optional_member(const json::Loose& member);
// Absent or null: nothing; a value kept only above 0.
Result<std::optional<Decimal>> positive_member(const json::Loose& member);
// A JSON integer that fits 64 bits signed; nothing for any other value.
std::optional<int64_t> integer_member(const json::Loose& member);
// The member through `decimal`; absent fails "missing field {key}".
Result<Decimal> decimal_field(const json::Value& object, std::string_view key);
// The member through `decimal` when present and not null, else nothing; a
// member that is there but does not read fails.
Result<std::optional<Decimal>> optional_decimal(const json::Value& object, std::string_view key);
// optional_decimal with an absent member read as 0.
Result<Decimal> decimal_or_absent_zero(const json::Value& object, std::string_view key);
// optional_decimal keeping only a value above 0.
Result<std::optional<Decimal>> positive_decimal(const json::Value& object, std::string_view key);
// Never fails: a string by parse_decimal, a number through its double; 0 otherwise.
Decimal decimal_or_zero(const json::Value& object, std::string_view key);
// A number, or a string holding one; "field {key} not a number", "missing field {key}".
Result<double> f64_field(const json::Value& object, std::string_view key);
// The first element of an array member when it is a number; 0 otherwise.
Decimal first_decimal(const json::Value& object, std::string_view key);
// The member's text, or nullptr.
const std::string* text_member(const json::Value& object, std::string_view key);
// An id member: a text as it is, a non-negative integer as its digits.
std::optional<std::string> id_member(const json::Value& object, std::string_view key);
// buy-limit -> Buy: the text before the first hyphen.
Result<Side> side_from_type(std::string_view text);
// The kind after the side: market, limit, ioc, limit-maker, limit-fok,
// stop-limit, stop-limit-fok.
Result<OrderType> order_type_from_type(std::string_view text);

// ---- signing and replies -------------------------------------------------------------

// YYYY-MM-DDThh:mm:ss in UTC, milliseconds dropped.
std::string format_timestamp(int64_t ms);
// Both sides percent-encoded, joined by "=".
std::string query_pair(std::string_view key, std::string_view value);
// The whole reply when the venue reports success, else its error.
Result<json::Value> check_response(std::string_view body);
// The venue's error code and message as the core's error.
ExchangeError map_error(std::string_view code, std::string message);

// ---- market data -------------------------------------------------------------------

// "1h" -> "60min"; texts outside the table unchanged.
std::string_view period(std::string_view interval);
// One element of a klines "data" array.
Result<Candle> kline_row(const json::Value& row);
// Every level of an array; absent or not an array: "missing depth levels".
Result<std::vector<BookLevel>> depth_levels(const json::Value* levels);

// ---- orders ------------------------------------------------------------------------

// The kind after "buy-"/"sell-" of a spot order ("limit", "limit-maker", "ioc",
// "limit-fok", "market"), or the refusal of what no kind expresses.
Result<std::string> order_kind(const OrderRequest& request);
// Spot "state" texts (and the private stream's "orderStatus").
Result<OrderStatus> order_state(std::string_view text);
// Linear-swap "status" numbers; anything unknown reads as New.
OrderStatus swap_status(const json::Value* status);
OrderStatus swap_status(std::optional<int64_t> code);
// Linear-swap "order_price_type": the priced kinds read as Limit.
OrderType swap_order_type(const json::Value* order_price_type);
OrderType swap_order_type(const std::string* order_price_type);
// A spot order object of the REST API.
Result<Order> read_spot_order(const Symbol& symbol, const json::Value& data);
// A linear-swap order object of the REST API.
Result<Order> read_swap_order(const Symbol& symbol, const json::Value& data);
// The "data" of a spot "orders#*" push.
Result<Order> read_spot_order_push(const RawPushObject& data);
// An "orders_cross" notification: nothing when it names no contract, side or id.
Result<std::optional<Order>> read_swap_order_push(const RawSwapOrderPush& message);
// Linear-swap order ids are numbers.
Status check_swap_order_id(std::string_view id);
// A swap cancel answer judged for the ids asked, in order: the first refused
// ("errors" row naming it; 1062 "Cancelling" is acceptance) or unanswered one.
Status swap_cancel_verdict(const json::Value& reply, std::span<const std::string_view> ids);
// A spot algo order ("/v2/algo-orders" rows) under its trigger id; a
// triggered one says so by its orderId, read by the caller.
Result<Order> read_spot_algo_order(const Symbol& symbol, const json::Value& data);
// A linear-swap trigger order row under its trigger id.
Result<Order> read_swap_trigger_order(const Symbol& symbol, const json::Value& data);
// A cross position row.
Result<Position> read_position(const json::Value& row);

// ---- streams -----------------------------------------------------------------------

// {"sub":"{topic}","id":"{venue symbol}"}, both texts escaped.
std::string subscribe_message(std::string_view topic, std::string_view venue_symbol);
// The answer to a venue ping, in the form it came in; nothing for any other message.
std::optional<std::string> pong(const StreamMessage& message);
std::optional<std::string> pong(std::string_view text);
// A message of the market stream or of the spot private stream.
Result<std::vector<Event>> read_market_message(const StreamMessage& message, json::Message& text,
                                               const toolkit::StreamSymbols& symbols);
Result<std::vector<Event>> read_market_message(std::string_view text, const toolkit::StreamSymbols& symbols);
// The "data" of a spot accounts.update push.
Result<Balance> read_account_update(const RawPushObject& data);
// One row of an "accounts_cross" notification; nothing without a margin asset.
Result<std::optional<Balance>> read_swap_balance_push(const RawSwapBalance& row);
// A message of the linear-swap notification stream.
Result<std::vector<Event>> read_notification(const StreamMessage& message, json::Message& text);
Result<std::vector<Event>> read_notification(std::string_view text);
// The venue's answer on the spot account topic ("accounts.update#2"):
// accepted (200), the notice that asks for a new subscription (500, "系统异常",
// the system exception), or a refusal (AuthenticationFailed with the venue's
// text). Nothing for any other message.
struct AccountTopicAnswer {
  bool resubscribe = false;
  Status verdict;
};
std::optional<AccountTopicAnswer> account_topic_answer(const StreamMessage& message);
// The verdict on the answer to the private stream's login; nothing for any other message.
std::optional<Status> auth_verdict(const StreamMessage& message);

// ---- adapter -----------------------------------------------------------------------

using Params = std::vector<std::pair<std::string, std::string>>;

class Htx : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  Htx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (tests, loopback).
  Htx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
      Endpoints endpoints);

  static Htx from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                         std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Htx with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }
  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  bool swap() const { return is_swap(state_.market); }
  const Endpoints& endpoints() const { return endpoints_; }
  // The REST base of the adapter's market, and the host its signatures name.
  const std::string& rest_base() const { return swap() ? endpoints_.swap_rest : endpoints_.spot_rest; }
  std::string_view host() const { return signing_host(rest_base()); }

  // "zaravu-{n}", one more each call.
  std::string next_client_order_id();

  // ---- requests ----
  // Routed, signed with the sorted, encoded query, sent and checked.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, const Params& params,
                                     std::string_view body);
  // Unsigned GET "{base}{path}?{query}", checked like a signed reply.
  Result<json::Value> public_get(std::string_view path, std::string_view query);

  // The spot account id: asked once, then kept for the adapter's life.
  Result<std::string> account_id();
  // The lever rate a swap order on `symbol` carries: the one set through
  // set_leverage, else the one the venue reports for the contract.
  Result<uint32_t> lever_rate(const Symbol& symbol);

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

  // ---- streams ----
  // The market stream: one connection for the adapter's market.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  Status subscribe(const Symbol& symbol, std::string_view topic);
  // Drains both streams (answering pings), revives a dropped private stream,
  // then recovers the market stream. Never fails.
  std::vector<Event> poll_events() override;
  std::string market_stream_url() const;
  std::string user_stream_url() const;
  // The private stream: logged in, then subscribed to order and balance
  // changes, every answer awaited.
  Status subscribe_user_data() override;
  Status keepalive_user_data() override;
  // The login message of the private stream, signed now.
  std::string auth_message(const Credentials& credentials) const;
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  const toolkit::StreamSupervisor& streams() const { return streams_; }

  // ---- WebSocket orders: HTX has none ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

  // ---- derivatives: always the linear-swap paths ----
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;

 private:
  Result<json::Value> send_checked(const HttpRequest& request);
  Result<HttpResponse> send_public(std::string_view path, std::string_view query);
  // signed_request on the spot or the linear-swap host.
  Result<json::Value> signed_on(bool swap_host, HttpMethod method, std::string_view path, const Params& params,
                                std::string_view body);
  Result<json::Value> swap_post(std::string_view path, const json::Value& body);
  Result<Order> place_spot(const OrderRequest& request);
  Result<Order> place_spot_trigger(const OrderRequest& request);
  // `lever` is the rate to send when the caller already knows it.
  Result<Order> place_swap(const OrderRequest& request, std::optional<uint32_t> lever);
  Result<Order> place_swap_trigger(const OrderRequest& request, std::optional<uint32_t> lever);
  Result<Order> place(const OrderRequest& request, std::optional<uint32_t> lever);
  Result<std::vector<Order>> spot_open_orders(const std::optional<Symbol>& symbol);
  // Every open row of a linear-swap order list (plain or trigger) for `symbol`, read by `read`.
  Result<std::vector<Order>> swap_open_rows(std::string_view path, const Symbol& symbol,
                                            Result<Order> (*read)(const Symbol&, const json::Value&));
  // One page of a linear-swap order list under `filter`: its rows, and
  // whether the venue says another follows.
  struct SwapPage {
    json::Array rows;
    bool more = false;
  };
  Result<SwapPage> swap_page(std::string_view path, const json::Object& filter, int64_t page, int64_t size);
  // Every page of a linear-swap order list under `filter`, each row handed to
  // `visit`, which answers true when it needs no more.
  Status swap_walk(std::string_view path, const json::Object& filter,
                   const std::function<Result<bool>(const json::Value&)>& visit);
  // The plain and the trigger side of the trigger route: spot algo orders
  // (by client id) and linear-swap trigger orders (by their own order id).
  Status cancel_plain(const Symbol& symbol, std::string_view order_id);
  Status cancel_plain_batch(const Symbol& symbol, const std::vector<std::string>& order_ids);
  Result<Order> query_plain(const Symbol& symbol, std::string_view order_id);
  Status cancel_trigger(const Symbol& symbol, std::string_view trigger_id);
  Result<Order> query_trigger(const Symbol& symbol, std::string_view trigger_id);
  // A trigger order as its own record gives it, and once it fired the id of
  // the order it placed (empty where the record names none).
  struct TriggerRecord {
    Order order;
    bool fired = false;
    std::string placed_id;
  };
  // The record of a spot algo order (by client id), or of a linear-swap
  // trigger order among the open ones and then the history; none when the
  // venue lists it nowhere.
  Result<std::optional<TriggerRecord>> trigger_record(const Symbol& symbol, std::string_view trigger_id);
  Result<std::vector<Order>> spot_algo_open_orders(const std::optional<Symbol>& symbol);
  void read_market(std::string_view text, std::vector<Event>& events);
  void read_private(std::string_view text, std::vector<Event>& events);
  // One attempt at the private stream: connected, the login sent; both
  // subscriptions go out once it is accepted, and their answers complete it.
  Result<toolkit::Opening> open_private();
  // The market or the private connection's keep-alive.
  toolkit::KeepAlive keepalive(bool market) const;

  toolkit::VenueState state_;
  Endpoints endpoints_;
  // A private subscription refused while the private stream was drained.
  std::optional<ExchangeError> private_refused_;
  // The venue dropped the account topic and its new subscription is not yet
  // accepted: Disconnected reported, Reconnected owed.
  bool account_gap_ = false;
  std::optional<std::string> account_id_;
  // Lever rates the venue accepted through set_leverage, by contract code.
  std::map<std::string, uint32_t, std::less<>> leverage_;
  toolkit::StreamSupervisor streams_;  // market stream, private stream
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

}  // namespace rr::htx
