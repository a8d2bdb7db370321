#pragma once
// Gate v4: the spot market and USDT-settled perpetual futures over one signed
// REST host. Private to the library.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/exchanges/streams.hpp"
#include "rr/exchanges/toolkit.hpp"
#include "rr/helpers.hpp"
#include "rr/interfaces.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"
#include "venues/gate/wire.hpp"

namespace rr {

// ---- hosts -------------------------------------------------------------------------

// Host names by role; the schemes and paths are added by GateEndpoints.
struct GateHosts {
  std::string rest;
  std::string spot_stream;
  std::string futures_stream;
};

// Gate's production hosts (the venue offers no test environment here).
const GateHosts& gate_hosts();

// The whole base URLs one adapter uses.
struct GateEndpoints {
  std::string rest_base;           // no trailing slash; "/api/v4/..." paths are appended
  std::string spot_stream_url;     // also the WebSocket order API
  std::string futures_stream_url;  // USDT-settled futures

  static GateEndpoints from_hosts(const GateHosts& hosts);
};

namespace gate {

// ---- pair texts --------------------------------------------------------------------

// BTC/USDT -> "BTC_USDT".
std::string gate_pair_name(const Symbol& symbol);
// A position row's pair: split at the first "_"; either part may be empty.
Symbol gate_pair_to_symbol(std::string_view text);
// A stream order's pair: split at the first "_" only when both parts are
// non-empty, else the whole text is the base.
Symbol gate_stream_pair_to_symbol(std::string_view text);

// ---- small readers -----------------------------------------------------------------

// Trimmed; "", "null" and unreadable text give 0.
Decimal gate_lenient_decimal(std::string_view text);
// Trimmed; "", "null", unreadable text and values not above zero give none.
std::optional<Decimal> gate_positive_decimal(std::string_view text);
// A size or price text: trimmed, "" and "null" give none, anything else must
// read as a decimal (a number that cannot be read is never taken as 0).
Result<std::optional<Decimal>> gate_optional_decimal(std::string_view text);
// "buy" or "sell", exactly.
Result<Side> gate_side(std::string_view text);
// One text of a spot candle row read as a float ("kline field not a number: {reason}").
Result<double> gate_kline_field(std::span<const std::string> row, size_t index);

// ---- record conversions ------------------------------------------------------------

Result<Order> gate_spot_order(Symbol symbol, const RawOrder& raw);
Result<Order> gate_futures_order(Symbol symbol, const RawFuturesOrder& raw);
Result<Position> gate_futures_position(const RawFuturesPosition& raw);
// [time, quote volume, close, high, low, open, base volume, closed]
Result<Candle> gate_spot_candle_row(std::span<const std::string> row);
Result<Candle> gate_futures_candle(const RawFuturesCandle& raw);
// The balance rows of the spot accounts list, zero rows kept.
std::vector<Balance> gate_balances_from_rows(const std::vector<RawAccount>& rows);
// The futures account as its one balance: locked is total minus available,
// never below 0.
Result<Balance> gate_futures_balance(const RawFuturesAccount& account);

// ---- order bodies ------------------------------------------------------------------

// The "text" member: a client order id keeps a leading "t-", any other gets one.
std::string gate_client_text(std::string_view client_order_id);
// The time in force of a resting order: none for GTC, "ioc", "fok", or "poc"
// for post-only (which refuses IOC and FOK).
Result<std::optional<std::string_view>> gate_time_in_force(const OrderRequest& request);
// The order id a price-triggered order's answer carries: a string, or an
// integer's digits.
Result<std::string> gate_trigger_order_id(const json::Value& answer);

}  // namespace gate

// ---- adapter -----------------------------------------------------------------------

class Gate : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  static constexpr std::string_view kLabel = "Gate";

  Gate(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (tests, loopback).
  Gate(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
       GateEndpoints endpoints);
  Gate(Gate&&) = default;
  Gate& operator=(Gate&&) = default;
  ~Gate() override = default;

  // The connect options this venue cannot honour: Gate has no test
  // environment, so testnet is refused rather than trading live.
  static Status check_config(const TransportConfig& config);
  static Gate from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                          std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Gate with_ws_connector(std::unique_ptr<WsConnector> connector) &&;
  void set_ws_connector(std::unique_ptr<WsConnector> connector);
  // Replaces the clock that timestamps signed requests.
  void set_clock(Clock clock);

  std::string_view name() const override { return "gate"; }

  const GateEndpoints& endpoints() const { return endpoints_; }
  MarketKind market() const { return market_; }
  PositionMode position_mode() const { return position_mode_; }
  int64_t time_offset_ms() const { return time_offset_ms_; }
  bool has_credentials() const { return credentials_.has_value(); }
  bool has_ws_connector() const { return connector_ != nullptr; }
  // USD- and coin-margined markets take the futures form of every operation.
  bool futures() const { return market_ == MarketKind::UsdMFutures || market_ == MarketKind::CoinMFutures; }

  // ---- requests ----
  // Signed with HMAC-SHA512 over METHOD, path, query, SHA-512 of the body and
  // the time in seconds. An empty query or body means none. The reply as one
  // JSON value.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                     std::string_view body);
  // Unsigned GET "{base}{path}?{query}".
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  // A 2xx reply's body as one JSON value, else the venue's error.
  static Result<json::Value> map_error(const HttpResponse& response);
  // The error a non-2xx reply stands for, by its label.
  static ExchangeError error_from_reply(const HttpResponse& response);

  // ---- market data ----
  // "1w" is sent as "7d"; every other interval unchanged.
  static std::string_view interval_text(std::string_view interval);
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;

  // ---- order bodies ----
  // The spot order object (placement, batch legs, the WebSocket order API),
  // after the refusals that object cannot express: a market buy, which Gate
  // counts in the quote coin, post-only on a market order, post-only with IOC
  // or FOK. Market orders say "ioc" (or "fok") as the venue requires.
  static Result<json::Value> spot_order(const OrderRequest& request);
  // The members of that object; checks nothing.
  static json::Value order_body(const OrderRequest& request, std::optional<std::string_view> time_in_force);
  // The signed contract count: the quantity must be a whole number of contracts.
  static Result<int64_t> contract_size(const OrderRequest& request);

  // ---- trading ----
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  // A symbol is required.
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- advanced orders (spot) ----
  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override;
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override;
  // Fails with the first order the venue did not cancel.
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

  // ---- derivatives (USDT-settled futures) ----
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  // Sends the leverage as given (0 is Gate's cross margin) and remembers it
  // once the venue has accepted it.
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  // Keeps the leverage the venue holds for the contract: isolated is sent at
  // that leverage, cross with it as the cross limit.
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;
  // The leverage last accepted by the venue through set_leverage, never
  // below 1; 1 until then. Used when the venue reports none.
  uint32_t leverage() const { return leverage_; }
  // POST ".../positions/{contract}/leverage?leverage={value}", plus
  // `cross_leverage_limit` when given.
  Status post_leverage(const Symbol& symbol, std::string_view value, std::optional<std::string_view> cross_limit);

  // ---- public streams ----
  // One connection of the adapter's market; one subscribe message per call,
  // each carrying the time in seconds.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  // `channel` in its spot spelling ("spot.trades"); futures adapters say "futures.".
  Status subscribe(const Symbol& symbol, std::string_view channel);
  // Drains the public then the private stream, revives a dropped private
  // stream, then recovers the public one. Never waits, never fails.
  std::vector<Event> poll_events() override;
  // The stream URL of the adapter's market (public and private alike).
  const std::string& stream_url() const { return futures() ? endpoints_.futures_stream_url : endpoints_.spot_stream_url; }
  const toolkit::ReplayedStream& public_stream() const { return public_; }
  const toolkit::StreamSymbols& stream_symbols() const { return symbols_; }

  // A private subscription's answer, as the parser reports it.
  struct SubscribeAnswer {
    std::string channel;
    Status verdict;
  };
  // One message of either stream: its events in order (possibly none), or why
  // the whole message is dropped. The answer to a subscription is given to
  // `answer` when asked for.
  static Result<std::vector<Event>> parse_ws(std::string_view text, const toolkit::StreamSymbols& symbols,
                                             std::optional<SubscribeAnswer>* answer = nullptr);

  // ---- private stream ----
  // A new connection subscribed, with the api key's signature, to the order
  // and balance channels; waits (bounded) for both answers.
  Status subscribe_user_data() override;
  // The venue's ping request on the private connection; a refusal of the
  // private stream read by a poll is returned here once.
  Status keepalive_user_data() override;
  const std::optional<std::string>& futures_user_id() const { return futures_user_id_; }
  bool private_connected() const { return private_.connected(); }

  // ---- WebSocket order API (spot) ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;
  // One request on the logged-in order connection (opened, or reopened once
  // closed, and logged in first); the result of its reply.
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
  Result<Order> place_spot_order(const OrderRequest& request);
  Result<Order> place_futures_order(const OrderRequest& request);
  Result<Order> place_trigger_order(const OrderRequest& request);
  // The private connection with both subscriptions sent; with `wait`, once
  // the venue has accepted both.
  Result<std::unique_ptr<WsConnection>> open_private(bool wait, std::vector<Event>* early);
  // Reads the new private connection until the venue has answered both
  // subscriptions; updates that come first are kept in `early`.
  Status await_private_answers(WsConnection& connection, const std::string (&channels)[2], std::vector<Event>& early);
  Status revive_private();
  // Parses every message queued on the public connection into `events`.
  void drain_public(std::vector<Event>& events);
  // Replaces a public connection that has closed, keeping what it held.
  Status reopen_public();
  Result<std::string> fetch_futures_user_id();
  // Every futures position row, flat ones included.
  Result<std::vector<gate::RawFuturesPosition>> position_rows();
  // A record read straight from the reply text.
  template <class T>
  static Result<T> read_reply(Result<std::string> body) {
    if (!body.ok()) return std::move(body).error();
    return json::read<T>(body.value());
  }

  std::unique_ptr<Transport> transport_;
  std::unique_ptr<WsConnector> connector_;
  std::optional<Credentials> credentials_;
  GateEndpoints endpoints_;
  Clock clock_;
  int64_t time_offset_ms_ = 0;
  MarketKind market_;
  PositionMode position_mode_;
  bool testnet_;
  uint32_t leverage_ = 1;
  // ---- streams ----
  toolkit::ReplayedStream public_;
  toolkit::StreamSymbols symbols_;
  // Messages and recovery events of a public connection replaced by a
  // subscribe call, for the next poll.
  std::vector<Event> pending_public_;
  toolkit::RevivedStream private_;
  std::optional<std::string> futures_user_id_;
  // The caller asked for the private stream and the venue has not refused it.
  bool private_wanted_ = false;
  // A revival failed: later polls try again.
  bool private_revival_due_ = false;
  std::optional<ExchangeError> private_refusal_;
  // Updates that arrived while a subscription awaited its answers.
  std::vector<Event> pending_private_;
  toolkit::RequestChannel order_channel_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

}  // namespace rr
