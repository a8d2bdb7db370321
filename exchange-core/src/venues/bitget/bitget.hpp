#pragma once
// Bitget v2, spot and USDT-margined futures (which the venue calls "mix"):
// signed REST and the public and private WebSockets. Private to the library.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rr/interfaces.hpp"
#include "rr/streams.hpp"
#include "rr/toolkit.hpp"
#include "rr/trigger_orders.hpp"
#include "rr/venue_state.hpp"
#include "rr/venues.hpp"
#include "venues/bitget/wire.hpp"

namespace rr::bitget {

inline constexpr const VenueEntry& kVenue = venue("bitget");

inline constexpr std::string_view kProductType = "USDT-FUTURES";
inline constexpr std::string_view kMarginCoin = "USDT";
inline constexpr std::string_view kBatchIdPrefix = "obatch";
// Client ids given to closing orders sent without one.
inline constexpr std::string_view kCloseIdPrefix = "oclose";

// ---- hosts -------------------------------------------------------------------------

// One production host per role; the venue has no test environment.
struct Hosts {
  std::string rest;
  std::string stream;
};

const Hosts& hosts();

// The bases one adapter uses (no trailing slash; paths are appended).
struct Endpoints {
  std::string rest_base;    // "https://{rest}"
  std::string stream_base;  // "wss://{stream}"

  static Endpoints from_hosts(const Hosts& hosts);
};

// ---- venue texts -------------------------------------------------------------------

// Exact and lower case: "buy" / "sell", "limit" / "market", and the status words.
Result<Side> side_from_text(std::string_view text);
Result<OrderType> order_type_from_text(std::string_view text);
Result<OrderStatus> status_from_text(std::string_view text);
// BTCUSDT -> BTC/USDT by the known quote suffixes, whatever the letter case of
// the text; an unknown quote leaves the whole text as base and the quote empty.
Symbol split_symbol(std::string_view text);

// ---- replies -----------------------------------------------------------------------

// The envelope of a reply body: its "data" on "00000", else the venue's error.
Result<json::Value> check_envelope(std::string_view body);
ExchangeError map_error(std::string code, std::string message);

// An amount the venue may leave blank: blank or "null" is 0; any other text
// must read as a decimal.
Result<Decimal> amount_or_zero(std::string_view text);
// A price that is absent when blank, "null" or not above zero; any other text
// must read as a decimal.
Result<std::optional<Decimal>> price_or_none(std::string_view text);
// The member's text, or empty when it is absent or not a string.
std::string_view text_member(const json::Value& object, std::string_view key);
// A millisecond time, signed or unsigned; 0 when the text is not one.
int64_t time_or_zero(std::string_view text);
uint64_t update_id_or_zero(std::string_view text);

// What an order row cannot say about itself.
struct RowContext {
  // A spot market buy's "size" is counted in the quote coin: its quantity is
  // the base size filled.
  bool spot = false;
  // Spot unfilled-order rows carry the order's price in "priceAvg".
  bool price_in_average = false;
  // "close" on a hedge-mode futures row: the side names the position closed,
  // so the order itself trades the other way.
  std::string_view trade_side;
};
Result<Order> order_from_raw(Symbol symbol, const RawOrder& raw, const RowContext& context);
// A plan order row under the id the caller holds for it (the trigger form of
// the venue's id): StopLimit when it executes at a limit price, else
// StopMarket; a closing hedge row names the position's side the other way
// round, as plain rows do. A row sized in the quote coin names no quantity.
// A row that fired reads as far as `placed`, the order it put in the book,
// and fails without it.
Result<Order> plan_order_from_raw(Symbol symbol, const RawPlanOrder& raw, const Order* placed = nullptr);
// The row says the plan order fired and placed its order.
bool plan_fired(const RawPlanOrder& raw);
// A batch cancel's answer (plain or plan orders) judged for the ids asked:
// the first refused or unanswered one fails it.
Status cancel_verdict(const json::Value& data, std::span<const std::string> ids);
// A page of plan order rows, and the cursor of the next one (none after the last).
struct PlanPage {
  std::vector<RawPlanOrder> rows;
  std::optional<std::string> next;
};
// Nothing for a flat row.
Result<std::optional<Position>> position_from_raw(const RawPosition& raw);

// ---- order bodies ------------------------------------------------------------------

// "gtc", "ioc", "fok" or "post_only"; post-only with IOC or FOK is refused.
Result<std::string_view> force_for(const OrderRequest& request);

// ---- streams -----------------------------------------------------------------------

// {"op":"subscribe","args":[{"instType":..,"channel":..,"instId":..}]}, every
// value escaped.
std::string subscribe_message(std::string_view inst_type, std::string_view channel, std::string_view inst_id);
// One message of either stream: its events (possibly none) appended, or the
// reason the whole message was dropped (then nothing is appended).
Status parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols, std::vector<Event>& events);
Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols);
// The venue's answer to a login: success, AuthenticationFailed with its text,
// or nothing for a message that is not the answer.
std::optional<Status> parse_login_answer(std::string_view text);

// ---- adapter -----------------------------------------------------------------------

class Bitget : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  Bitget(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole bases in place of the host table (tests, loopback).
  Bitget(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
         Endpoints endpoints);

  static Bitget from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                            std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Bitget with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }
  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  const Endpoints& endpoints() const { return endpoints_; }
  // The margin mode futures orders of `symbol` carry.
  MarginMode margin_mode(const Symbol& symbol) const;

  // Unsigned GET "{base}{path}?{query}"; the envelope's data.
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  // An empty query or body means none; the signature covers
  // timestamp + method + path[?query] + body.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                     std::string_view body);

  // ---- Exchange ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  // One public connection for every channel; instType SPOT or USDT-FUTURES.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  // Drains both streams, revives a dropped private stream, recovers the
  // public stream and keeps both alive (see toolkit::StreamSupervisor).
  // Never waits.
  std::vector<Event> poll_events() override;
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- AdvancedOrders: batches of plain orders; no amend, no OCO ----
  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override;
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override;
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

  // ---- Derivatives: always the USDT-margined futures endpoints ----
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;

  // ---- UserData: a login on its own connection, answered before the order
  // and account channels are subscribed ----
  Status subscribe_user_data() override;
  // The venue's text "ping" on the private connection (none: nothing to do).
  Status keepalive_user_data() override;

  // ---- WsExecution: the venue has no WebSocket order entry ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

  // ---- granularity and streams, as tests look at them ----
  // The caller's interval in the granularity words of the adapter's market.
  std::string_view granularity(std::string_view interval) const;
  Status subscribe(const Symbol& symbol, std::string_view channel);
  std::string public_stream_url() const { return endpoints_.stream_base + "/v2/ws/public"; }
  std::string private_stream_url() const { return endpoints_.stream_base + "/v2/ws/private"; }
  const toolkit::StreamSupervisor& streams() const { return streams_; }
  // How the login waits for its answer.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  // Every Bitget connection's keep-alive.
  static toolkit::KeepAlive keepalive();

 private:
  // The testnet refusal (for an adapter built around the factory), then the route.
  Status route_check() const;
  bool futures() const { return state_.market == MarketKind::UsdMFutures || state_.market == MarketKind::CoinMFutures; }
  std::string_view inst_type() const { return futures() ? "USDT-FUTURES" : "SPOT"; }
  Result<json::Value> judge(Result<HttpResponse> outcome) const;
  Result<HttpResponse> send_public(std::string_view path, std::string_view query);
  // Unsigned GET whose data is read as T once, in place, when the venue
  // accepted it; any other reply as public_get judges it.
  template <class T>
  Result<T> public_read(std::string_view path, std::string_view query);
  Result<json::Value> signed_post(std::string_view path, const json::Value& body);
  // The signed request as signed_request sends it; the raw reply.
  Result<HttpResponse> send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                   std::string_view body);
  // Reduce-only on spot, refused before anything else is looked at.
  Status check_reduce_only(const OrderRequest& request) const;
  // What the order's path cannot express (after the shared validation).
  Status check_order(const OrderRequest& request) const;
  // The members an order and a batch leg share, side and trade side
  // included; `plain` adds force, price and stpMode. Body: json::Object, or
  // toolkit::FlatBody for the text straight away.
  Result<json::Object> order_members(const OrderRequest& request, bool plain) const;
  template <class Body>
  Status order_members(Body& body, const OrderRequest& request, bool plain) const;
  Result<std::vector<RawPosition>> position_rows();
  std::string next_batch_id();
  std::string next_close_id();
  Status cancel_plain(const Symbol& symbol, std::string_view order_id);
  Result<Order> query_plain(const Symbol& symbol, std::string_view order_id);
  // Plan orders by the venue's ids: spot ones one by one, futures ones in one
  // request judged per order. Never sent without ids (the venue would cancel
  // every plan order of the symbol).
  Status cancel_plans(const Symbol& symbol, const std::vector<std::string>& ids);
  // A plan order by the venue's id: the waiting ones, then the venue's
  // history; a triggered one as far as the order it placed got.
  Result<Order> query_plan(const Symbol& symbol, std::string_view order_id);
  // The order a fired plan order placed, if the venue still names it.
  Result<std::optional<Order>> plan_placed_order(const Symbol& symbol, std::string_view order_id);
  // One page of plan order rows, waiting or ended: all of them, or (futures)
  // the one asked by id; `cursor` names the page ("" the first).
  Result<PlanPage> plan_page(const std::optional<Symbol>& symbol, bool history, std::string_view order_id,
                             std::string_view cursor);
  Result<std::vector<Order>> open_plain_orders(const std::optional<Symbol>& symbol);
  Result<std::vector<Order>> open_plan_orders(const std::optional<Symbol>& symbol);
  // A futures order found by the client id it was sent with.
  Result<Order> futures_order_by_client_id(const Symbol& symbol, std::string_view client_id);

  // One attempt at the private stream: connected, the login sent; the
  // subscription follows the venue's acceptance, and its answers complete it.
  Result<toolkit::Opening> open_private();

  toolkit::VenueState state_;
  Endpoints endpoints_;
  // Margin modes the venue accepted for single symbols, by venue symbol.
  std::map<std::string, MarginMode, std::less<>> symbol_margin_modes_;
  toolkit::StreamSupervisor streams_;  // public stream, private stream
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

template <class T>
Result<T> Bitget::public_read(std::string_view path, std::string_view query) {
  return toolkit::read_code_data<T>(send_public(path, query), "00000",
                                    [this](const HttpResponse& response) { return judge(response); });
}

}  // namespace rr::bitget
