#pragma once
// Bybit v5, spot and linear: signed REST, the public and private streams and
// the trade WebSocket. Private to the library.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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
#include "venues/bybit/wire.hpp"

namespace rr::bybit {

inline constexpr const VenueEntry& kVenue = venue("bybit");

// ---- hosts -------------------------------------------------------------------------

// Host names by role; the schemes are added by Endpoints.
struct Hosts {
  std::string rest;
  std::string rest_testnet;
  std::string stream;
  std::string stream_testnet;
};

// Bybit's production and testnet hosts.
const Hosts& hosts();

// The two base URLs one adapter uses (no trailing slash; paths are appended).
struct Endpoints {
  std::string rest_base;
  std::string stream_base;

  static Endpoints from_hosts(const Hosts& hosts, bool testnet);
};

// "spot", "linear" or "inverse" (the margin market trades on spot).
std::string_view category_for(MarketKind market);
// The caller's interval in the venue's words ("1h" -> "60"); others unchanged.
std::string_view interval_text(std::string_view interval);

// ---- venue texts -------------------------------------------------------------------

Result<Side> side_from_text(std::string_view text);
Result<OrderType> order_type_from_text(std::string_view text);
Result<OrderStatus> status_from_text(std::string_view text);
// BTCUSDT -> BTC/USDT by the known quote suffixes; an unknown quote leaves it empty.
Symbol split_symbol(std::string_view text);

// ---- replies -----------------------------------------------------------------------

// The envelope's result when retCode is 0, else the venue's error.
Result<json::Value> check_envelope(std::string_view body);
ExchangeError map_ret_code(int64_t code, std::string message);
Result<Order> order_from_raw(Symbol symbol, const RawOrder& row);
// Nothing for a flat row.
Result<std::optional<Position>> position_from_raw(const RawPosition& row);
// Coin rows of the wallet (REST reply and private stream alike), zero rows
// kept. Free is availableToWithdraw, or where a unified account leaves it
// empty, the wallet less what is locked (never below 0).
Result<std::vector<Balance>> balances_from_rows(const std::vector<CoinBalance>& rows);
// The order a create acknowledgement stands for (nothing filled yet).
Order order_from_ack(const OrderRequest& request, const CreateResult& ack);
// One entry per leg, in leg order: the leg's outcome (beside the result, in
// retExtInfo) when it refuses the leg, else its acknowledgement; a leg the
// answer does not cover has no answer.
BatchResult orders_from_acks(const std::vector<OrderRequest>& requests, const std::vector<CreateResult>& acks,
                             const std::vector<ExtOutcome>& outcomes);
// Judges one reply of the trade WebSocket: its "data", or the refusal.
Result<json::Value> ws_reply_result(const json::Value& reply);
// The verdict of the answer to an authentication (either stream's form):
// nothing for any other message, AuthenticationFailed with the venue's text
// on a refusal.
std::optional<Status> auth_verdict(std::string_view message);

// The last ticker read for each venue symbol: linear tickers come as one
// snapshot and then deltas that leave out whatever did not change.
class TickerMemory {
 public:
  const Ticker* find(std::string_view venue_symbol) const;
  void remember(std::string_view venue_symbol, const Ticker& ticker);
  std::size_t size() const { return last_.size(); }

 private:
  std::map<std::string, Ticker, std::less<>> last_;
};

// One message of any stream: its events in order (possibly none), or why
// the whole message was dropped.
Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                TickerMemory& tickers);

// ---- order bodies ------------------------------------------------------------------

// "GTC", "IOC", "FOK" or "PostOnly"; post-only with IOC/FOK is refused.
Result<std::string_view> time_in_force_text(const OrderRequest& request);
Result<std::vector<std::string_view>> leg_time_in_force_texts(const std::vector<OrderRequest>& requests);

// ---- adapter -----------------------------------------------------------------------

class Bybit : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  Bybit(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (tests, loopback).
  Bybit(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
        Endpoints endpoints);

  static Bybit from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                           std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Bybit with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }

  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  const Endpoints& endpoints() const { return endpoints_; }
  std::string_view category() const { return category_; }

  // Unsigned GET "{base}{path}?{query}"; the envelope's result.
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  // An empty query or body means none. The body, else the query, is signed.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                     std::string_view body);

  // ---- Exchange ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  // Drains the public and private streams, revives a dropped private stream,
  // then recovers the public stream. Never waits, never fails.
  std::vector<Event> poll_events() override;
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- AdvancedOrders ----
  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override;
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override;
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override;

  // ---- Derivatives ----
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;

  // ---- UserData: authenticated with a signed expiry, then subscribed to the
  // order and wallet topics ----
  Status subscribe_user_data() override;
  Status keepalive_user_data() override;

  // ---- WsExecution: authenticated on first use, one request at a time ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

  // ---- bodies and streams, as tests look at them ----
  // The whole body of one order, category and trigger members included.
  json::Value order_body(const OrderRequest& request, std::string_view time_in_force) const;
  // One leg of a batch: the order body without category and trigger members.
  json::Value leg_body(const OrderRequest& request, std::string_view time_in_force) const;
  // The members of those two into a json::Object, or a toolkit::FlatBody for
  // the text straight away.
  template <class Body>
  void order_members(Body& body, const OrderRequest& request, std::string_view time_in_force) const;
  template <class Body>
  void leg_members(Body& body, const OrderRequest& request, std::string_view time_in_force) const;
  // One subscribe message for `topic` on the public stream of the category.
  Status subscribe(const Symbol& symbol, std::string_view topic);
  std::string public_stream_url() const;
  std::string private_stream_url() const;
  std::string trade_url() const;
  const toolkit::StreamSupervisor& streams() const { return streams_; }
  const TickerMemory& tickers() const { return tickers_; }
  // Sends one trade request; the reply's "data" (null when absent).
  Result<json::Value> order_ws(std::string_view operation, json::Value arguments);
  // How a trade request waits for its reply, and a login for its answer.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  const toolkit::RequestChannel& trade_channel() const { return trade_; }

 private:
  bool spot() const { return category_ == "spot"; }
  // Route and credential checks, then the signed request; the raw reply.
  Result<HttpResponse> send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                   std::string_view body);
  Result<HttpResponse> send_public(std::string_view path, std::string_view query);
  // The reply judged, then its result read as T from the body text.
  template <class T>
  static Result<T> read_result(Result<HttpResponse> outcome);
  // The same, the whole envelope: EnvelopeOf<T>, or TimedEnvelopeOf<T> for its time too.
  template <class Envelope>
  static Result<Envelope> read_envelope(Result<HttpResponse> outcome);
  template <class T>
  Result<T> signed_read(HttpMethod method, std::string_view path, std::string_view query, std::string_view body) {
    return read_result<T>(send_signed(method, path, query, body));
  }
  Result<json::Value> signed_post(std::string_view path, const json::Value& body);
  Result<PositionList> position_rows(const std::optional<Symbol>& symbol);
  // One order by its id; `filter` names the kind on spot ("StopOrder" for a
  // conditional order), none the venue's default.
  Status cancel_one(const Symbol& symbol, std::string_view order_id, std::optional<std::string_view> filter);
  Result<Order> query_one(const Symbol& symbol, std::string_view order_id, std::optional<std::string_view> filter);
  Result<std::vector<Order>> order_list(const std::optional<Symbol>& symbol, std::optional<std::string_view> filter);
  // The per-order outcomes of a batch reply that was accepted as a whole.
  static Result<std::vector<ExtOutcome>> batch_outcomes(const HttpResponse& response);
  // The "{"op":"auth",...}" message; the expiry is clock + offset + window.
  std::string auth_message() const { return auth_message(0, nullptr); }
  // A login whose expiry is at least `lasts_ms` away (the receive window at
  // least), the expiry kept in `expiry_ms` when given.
  std::string auth_message(int64_t lasts_ms, int64_t* expiry_ms) const;
  // A new connection to `url`, logged in: the login answer awaited, a
  // refusal AuthenticationFailed. Credentials are checked first.
  Result<std::unique_ptr<WsConnection>> logged_in(std::string_view url, std::string_view needs_credentials);
  // A new trade connection, logged in, in place of the one held.
  Status open_trade();
  // One attempt at the private stream: connected, the login sent; the
  // subscription follows the venue's acceptance.
  Result<toolkit::Opening> open_private();
  // Every Bybit connection's keep-alive.
  static toolkit::KeepAlive keepalive();

  toolkit::VenueState state_;
  Endpoints endpoints_;
  std::string category_;
  toolkit::StreamSupervisor streams_;  // public stream, private stream
  TickerMemory tickers_;
  toolkit::RequestChannel trade_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

// The envelope's verdict on a reply, whatever its status; a 403 that carries
// no envelope is the venue's ban of the caller's address.
Result<json::Value> judge(const HttpResponse& response);
// The wait a reply of the API rate limit (retCode 10006) asks for: until the
// venue's reset time, else its Retry-After, else a second. None for any other reply.
std::optional<Duration> api_limit_wait(const HttpResponse& response, int64_t now_ms);

template <class Envelope>
Result<Envelope> Bybit::read_envelope(Result<HttpResponse> outcome) {
  // Accepted: retCode 0 and retMsg a text; any other reply is judged first.
  auto accepted = [](const Envelope& envelope) {
    return envelope.ret_code.is_integer() && envelope.ret_code.to_i64() == 0 && envelope.ret_msg.is_string();
  };
  return toolkit::read_accepted<Envelope>(std::move(outcome), accepted,
                                          [](const HttpResponse& response) { return judge(response); });
}

template <class T>
Result<T> Bybit::read_result(Result<HttpResponse> outcome) {
  RR_TRY(EnvelopeOf<T> envelope, read_envelope<EnvelopeOf<T>>(std::move(outcome)));
  return std::move(envelope.result);
}

}  // namespace rr::bybit
