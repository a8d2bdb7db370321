#pragma once
// Bitget v2 (spot and USDT-margined futures, which the venue calls "mix")
// over signed REST and its public and private WebSockets.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rr/exchanges/streams.hpp"
#include "rr/exchanges/toolkit.hpp"
#include "rr/helpers.hpp"
#include "rr/interfaces.hpp"
#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"
#include "venues/bitget/wire.hpp"

namespace rr {

// ---- hosts -------------------------------------------------------------------------

// Bitget has one production host per role and no test environment.
struct BitgetHosts {
  std::string rest;
  std::string stream;
};

const BitgetHosts& bitget_hosts();

// The bases one adapter uses (no trailing slash; paths are appended).
struct BitgetEndpoints {
  std::string rest_base;    // "https://{rest}"
  std::string stream_base;  // "wss://{stream}"

  static BitgetEndpoints from_hosts(const BitgetHosts& hosts);
};

namespace bitget {

inline constexpr std::string_view kLabel = "Bitget";
inline constexpr std::string_view kProductType = "USDT-FUTURES";
inline constexpr std::string_view kMarginCoin = "USDT";
inline constexpr std::string_view kBatchIdPrefix = "obatch";

// ---- symbols ----
// BTC/USDT -> BTCUSDT on spot and futures alike.
std::string venue_symbol(const Symbol& symbol);
// The reverse by the known quote suffixes, ignoring the letter case of the
// text; an unknown quote leaves the whole text as base and the quote empty.
Symbol parse_symbol(std::string_view text);

// ---- replies ----
// The envelope of a reply body: its "data" on "00000", else the venue's error.
Result<json::Value> check_envelope(std::string_view body);
ExchangeError map_code(std::string code, std::string message);

// ---- field readers ----
// An amount the venue may leave blank: blank or "null" is 0; any other text
// must read as a decimal.
Result<Decimal> amount_or_zero(std::string_view text);
// A price that is absent when blank, "null" or not above zero; any other
// text must read as a decimal.
Result<std::optional<Decimal>> positive_decimal(std::string_view text);
// "buy" / "sell", exactly.
Result<Side> parse_side(std::string_view text);
Result<OrderType> parse_order_type(std::string_view text);
Result<OrderStatus> parse_status(std::string_view text);
std::string string_field_or_empty(const json::Value& object, std::string_view key);
// Deserialization "missing string field {key}" when absent or not a string.
Result<std::string> string_field(const json::Value& object, std::string_view key);
// A signed or unsigned millisecond time; 0 when the text is not one.
int64_t time_or_zero(std::string_view text);
uint64_t update_id_or_zero(std::string_view text);

// ---- order rows ----
// What a row cannot say about itself.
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
// Nothing for a flat row.
Result<std::optional<Position>> position_from_raw(const RawBitgetPosition& raw);

// ---- order bodies ----
// "gtc", "ioc", "fok" or "post_only"; post-only with IOC or FOK is refused.
Result<std::string_view> force_for(const OrderRequest& request);
// The order the venue accepted under `id`: the request's own fields, new,
// nothing filled yet.
Order accepted_order(const OrderRequest& request, std::string id, std::optional<std::string> client_order_id);

// ---- streams ----
// {"op":"subscribe","args":[{"instType":..,"channel":..,"instId":..}]}, every
// value escaped.
std::string subscribe_message(std::string_view inst_type, std::string_view channel, std::string_view inst_id);
// One message of either stream: its events (possibly none) appended, or the
// reason the whole message was dropped (then nothing is appended).
Status parse_ws_into(std::string_view text, const toolkit::StreamSymbols& symbols, std::vector<Event>& events);
Result<std::vector<Event>> parse_ws(std::string_view text, const toolkit::StreamSymbols& symbols);

}  // namespace bitget

// ---- adapter -----------------------------------------------------------------------

class Bitget : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  static constexpr std::string_view kLabel = bitget::kLabel;

  Bitget(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole bases in place of the host table (tests, loopback).
  Bitget(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
         BitgetEndpoints endpoints);
  Bitget(Bitget&&) = default;
  Bitget& operator=(Bitget&&) = default;
  ~Bitget() override = default;

  static Bitget from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                            std::optional<Credentials> credentials);
  // The refusal of a configuration this venue cannot serve (testnet): the
  // factory asks before building anything.
  static Status check_config(const TransportConfig& config);
  // Installs the connector, releasing one installed before.
  Bitget with_ws_connector(std::unique_ptr<WsConnector> connector) &&;
  void set_ws_connector(std::unique_ptr<WsConnector> connector);
  // Replaces the clock that timestamps signed requests and the login.
  void set_clock(Clock clock);

  std::string_view name() const override { return "bitget"; }

  const BitgetEndpoints& endpoints() const { return endpoints_; }
  MarketKind market() const { return market_; }
  PositionMode position_mode() const { return position_mode_; }
  // The margin mode futures orders of `symbol` carry.
  MarginMode margin_mode(const Symbol& symbol) const;
  int64_t time_offset_ms() const { return time_offset_ms_; }
  // The number the next generated batch-leg id carries.
  uint64_t id_counter() const { return id_counter_->load(); }
  bool has_credentials() const { return credentials_.has_value(); }
  bool has_ws_connector() const { return connector_ != nullptr; }

  // ---- requests ----
  // Unsigned GET "{base}{path}?{query}"; the envelope's data.
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  // An empty query or body means none; the signature covers
  // timestamp + method + path[?query] + body.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                     std::string_view body);

  // ---- market data ----
  // The caller's interval in the granularity words of the adapter's market.
  std::string_view granularity(std::string_view interval) const;
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;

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

  // ---- streams ----
  // One public connection for every channel; instType SPOT or USDT-FUTURES.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  Status subscribe(const Symbol& symbol, std::string_view channel);
  // Drains both streams, revives a dropped private stream (again on later
  // polls while that fails), recovers the public stream, and sends the
  // venue's "ping" on a connection that has been quiet for a while.
  std::vector<Event> poll_events() override;
  // Logs in on a new private connection, waits for the venue's answer, then
  // subscribes to the order and account channels.
  Status subscribe_user_data() override;
  // The venue's text "ping" on the private connection (none: nothing to do).
  Status keepalive_user_data() override;
  std::string public_stream_url() const { return endpoints_.stream_base + "/v2/ws/public"; }
  std::string private_stream_url() const { return endpoints_.stream_base + "/v2/ws/private"; }
  const toolkit::StreamSupervisor& streams() const { return streams_; }
  // How the login waits for its answer.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  // How long a connection may stay without a ping before a poll sends one.
  static constexpr int64_t kPingEveryMs = 25000;

  // ---- WebSocket order entry (the venue has none) ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

 private:
  Status route_check() const;
  bool futures() const { return market_ == MarketKind::UsdMFutures || market_ == MarketKind::CoinMFutures; }
  bool hedge() const { return position_mode_ == PositionMode::Hedge; }
  Result<json::Value> judge(Result<HttpResponse> outcome) const;
  Result<json::Value> signed_post(std::string_view path, const json::Value& body);
  // The members an order and a batch leg share, side and trade side
  // included; `plain` adds force, price and stpMode.
  Result<json::Object> order_members(const OrderRequest& request, bool plain) const;
  // Reduce-only on spot, refused before anything else is looked at.
  Status check_reduce_only(const OrderRequest& request) const;
  // What the order's path cannot express (after the shared validation).
  Status check_order(const OrderRequest& request) const;
  Result<std::vector<bitget::RawBitgetPosition>> position_rows();
  std::string next_batch_id();
  std::string_view inst_type() const { return futures() ? "USDT-FUTURES" : "SPOT"; }

  // When each connection last had a ping (or was first seen).
  struct PingClock {
    const WsConnection* connection = nullptr;
    int64_t last_ms = 0;
  };
  void ping_if_due(WsConnection* connection, PingClock& ping, int64_t now_ms);

  std::unique_ptr<Transport> transport_;
  std::unique_ptr<WsConnector> connector_;
  std::optional<Credentials> credentials_;
  BitgetEndpoints endpoints_;
  Clock clock_;
  int64_t time_offset_ms_ = 0;
  MarketKind market_;
  bool testnet_;
  PositionMode position_mode_;
  MarginMode margin_mode_;
  // Margin modes the venue accepted for single symbols, by venue symbol.
  std::map<std::string, MarginMode, std::less<>> symbol_margin_modes_;
  // Boxed so the adapter stays movable.
  std::unique_ptr<std::atomic<uint64_t>> id_counter_;
  toolkit::StreamSupervisor streams_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
  PingClock public_ping_;
  PingClock private_ping_;
};

}  // namespace rr
