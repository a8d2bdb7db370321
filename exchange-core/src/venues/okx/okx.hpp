#pragma once
// OKX v5 (spot and USD-margined swaps): signed REST, the public and private
// WebSockets and WebSocket order entry. Private to the library.
#include <cstdint>
#include <deque>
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
#include "venues/okx/wire.hpp"

namespace rr::okx {

inline constexpr const VenueEntry& kVenue = venue("okx");
inline constexpr std::string_view kNeedsPassphrase = "OKX requires a passphrase";

// ---- hosts -------------------------------------------------------------------------

// Host names by role. One REST host serves live and demo trading (demo is a
// request header); the WebSocket hosts differ.
struct Hosts {
  std::string rest;
  std::string stream;       // with its port
  std::string stream_demo;  // with its port
};

// OKX's production hosts.
const Hosts& hosts();

// The whole URLs one adapter uses.
struct Endpoints {
  std::string rest_base;  // no trailing slash; REST paths are appended
  std::string public_stream;
  std::string private_stream;   // the private stream and order entry
  std::string business_stream;  // the logged-in stream of algo (trigger) orders

  static Endpoints from_hosts(const Hosts& hosts, bool testnet);
};

// ---- naming ------------------------------------------------------------------------

// "SPOT" or "SWAP" for the market (the margin market reads as spot).
std::string_view inst_type_for(MarketKind market);
// "cash" on spot, else the margin mode's "cross" or "isolated".
std::string_view td_mode_for(MarketKind market, MarginMode mode);
// "BASE-QUOTE", with "-SWAP" appended when inst_type is "SWAP".
std::string inst_id(std::string_view inst_type, const Symbol& symbol);
// BTC-USDT-SWAP and BTC-USDT give BTC/USDT; a text without a base and a
// quote segment gives the whole text as base and an empty quote. Never fails.
Symbol split_symbol(std::string_view text);
// The caller's interval in the venue's bar words; anything else unchanged.
std::string_view bar_text(std::string_view interval);

// ---- venue texts and fields --------------------------------------------------------

// "buy" / "sell"; Deserialization "unknown side {quoted}" otherwise.
Result<Side> side_from_text(std::string_view text);
Result<OrderType> order_type_from_text(std::string_view text);
Result<OrderStatus> status_from_text(std::string_view text);
// An algo order's state: untriggered (live, pause) is New; effective means
// triggered, and what came of it is the triggered order's to tell.
Result<OrderStatus> algo_status_from_text(std::string_view text);
// Whether an algo state says the order fired and placed its order (in whole
// or in part): what came of it is then the placed order's to tell.
bool algo_fired(std::string_view state);
// "isolated" in any ASCII case is Isolated; anything else Cross.
MarginMode margin_mode_from_text(std::string_view text);
// A signed 64-bit decimal integer with one optional sign and nothing else.
std::optional<int64_t> parse_ts(std::string_view text);
// The same, unsigned: an optional "+", never "-".
// A book sequence number, as a JSON integer or integer text; 0 when absent or unreadable.
uint64_t sequence_or_zero(const json::Loose& value);

// ---- replies -----------------------------------------------------------------------

// The venue's error for a code other than "0".
ExchangeError map_error(std::string code, std::string message);
// The envelope's data when its code is "0", else the mapped error.
Result<json::Value> check_envelope(std::string_view body);
// check_envelope for order calls: with code "1" (all failed) or "2" (some
// failed) the rows carry each order's own verdict, so a non-empty data list
// is handed over for the caller to judge.
Result<json::Value> check_order_envelope(std::string_view body);
// The envelope's verdict on a reply, whatever its status.
Result<json::Value> judge(const HttpResponse& response);
// The first row whose sCode is not "0", as OrderRejected; success without one.
Status first_refusal(const std::vector<RawPlaceResult>& rows);
// Exchange "empty": an order answer without a row.
ExchangeError empty_order_response();

// ---- conversions -------------------------------------------------------------------

// The caller names the symbol: the one asked for, or one read from instId.
Result<Order> order_from_raw(Symbol symbol, const RawOrder& row);
// An algo row as the caller holds it: the trigger id, a trigger type, the
// limit price it executes at. A size in the quote coin gives no base quantity.
Result<Order> order_from_algo_row(Symbol symbol, const RawAlgoOrder& row);
// The price an algo row's order executes at once triggered ("-1": at market).
const std::string& algo_limit_price(const RawAlgoOrder& row);
// The order a triggered algo row placed; empty while untriggered.
std::string_view triggered_order_id(const RawAlgoOrder& row);
// Nothing for a flat row.
Result<std::optional<Position>> position_from_raw(const RawPosition& row);
// One balance per detail row, zero rows kept; an amount left empty is 0, one
// that does not read fails the list.
Result<std::vector<Balance>> balances_from_rows(const std::vector<RawCoinDetail>& rows);
// The data of an accepted envelope as rows.
Result<std::vector<RawPlaceResult>> place_rows(const json::Value& data);
Result<std::vector<RawOrder>> order_rows(const json::Value& data);
Result<Candle> candle_from_raw(std::span<const std::string> row);

// ---- order bodies ------------------------------------------------------------------

// "market", "limit", "ioc", "fok" or "post_only" for a regular order, or the
// refusal of a combination the venue's one ordType cannot carry.
Result<std::string_view> ord_type(const OrderRequest& request);
// Trigger orders carry no time in force (IOC on a stop-market aside, which a
// market execution does anyway), no post-only flag and no self-trade mode.
Status check_trigger_request(const OrderRequest& request);
// "long" or "short": the side a hedge-mode order opens, or closes when reduce-only.
std::string_view pos_side(const OrderRequest& request);
// The order a request became once the venue acknowledged it: nothing filled yet.
Order acknowledged(const OrderRequest& request, std::string id, std::optional<std::string> client_order_id);
// The order an acknowledgement row stands for; a success row without an order
// id is a decoding failure.
Result<Order> order_from_ack(const OrderRequest& request, const RawPlaceResult& row);

// ---- streams -----------------------------------------------------------------------

// An instrument id whose derivatives events the public parser reports, and
// which kind (kWatchLiquidations: its liquidation rows).
using WatchedDerivative = std::pair<std::string, uint8_t>;
inline constexpr uint8_t kWatchLiquidations = 2;

// The event member of a message that has one (answers to a login or a
// subscription) with its code and msg; all empty for a message without one.
struct StreamNotice {
  std::string event;
  std::string code;
  std::string msg;
};

// One message of either stream: its events in order (possibly none), or why
// the whole message was dropped. Rows name their instrument; a subscribed one
// maps back to the caller's symbol, others are read from the id itself.
// `links`, when given, reads the orders that algo orders placed as those
// algo orders (the "orders-algo" channel tells which, as do the orders' own
// pushes).
Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& instruments,
                                                std::span<const WatchedDerivative> watched,
                                                StreamNotice* notice = nullptr, toolkit::TriggerLinks* links = nullptr);

// A message with "event" "login" or "error": the answer to a login.
bool is_login_answer(const json::Value& message);
// Success for a login answer with code "0", else AuthenticationFailed with the venue's text.
Status judge_login(const json::Value& answer);
// The data of an order-entry reply with code "0" (null when absent), the rows
// of one with code "1" or "2", else OrderRejected with its code ("1" when
// none) and msg.
Result<json::Value> ws_reply_result(const json::Value& reply);

// ---- adapter -----------------------------------------------------------------------

class Okx : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  Okx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole URLs in place of the host table (tests, loopback).
  Okx(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
      Endpoints endpoints);

  static Okx from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                         std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Okx with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }

  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  const Endpoints& endpoints() const { return endpoints_; }
  std::string_view inst_type() const { return inst_type_; }
  // The trade mode every order carries; set_margin_mode rewrites it.
  std::string_view td_mode() const { return td_mode_; }

  // Unsigned GET "{base}{path}?{query}"; the envelope's data.
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  Result<HttpResponse> send_public(std::string_view path, std::string_view query);
  // Signed with the four OK-ACCESS headers; an empty query or body means none.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                     std::string_view body);

  // ---- Exchange ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  // One subscribe message per call on the public stream.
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

  // ---- UserData: a new connection, logged in (the answer awaited), then
  // subscribed to the orders and account channels ----
  Status subscribe_user_data() override;
  Status keepalive_user_data() override;

  // ---- WsExecution: a logged-in connection, reopened when it closed ----
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;

  // ---- bodies and streams, as tests look at them ----
  // The regular order object; its only failure is the ord_type refusal.
  Result<json::Value> order_body(const OrderRequest& request) const;
  // Its members into a json::Object, or a toolkit::FlatBody for the text
  // straight away.
  template <class Body>
  Status order_members(Body& body, const OrderRequest& request) const;
  // The conditional (stop-loss trigger) algo order object.
  json::Value trigger_body(const OrderRequest& request) const;
  Status subscribe(const Symbol& symbol, std::string_view channel);
  const toolkit::StreamSupervisor& streams() const { return streams_; }
  const toolkit::RevivedStream& business_stream() const { return business_; }
  // The login message: seconds and their signature (the REST offset is not applied).
  Result<SecretString> ws_login() const;
  // The reply's data for one request on the logged-in order connection.
  Result<json::Value> order_ws(std::string_view op, json::Value arguments);
  // How a login or an order request waits for its answer.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  const toolkit::RequestChannel& order_channel() const { return order_; }

 private:
  bool spot() const { return state_.market == MarketKind::Spot; }
  bool hedge() const { return !spot() && state_.hedge(); }
  std::string inst_id(const Symbol& symbol) const { return okx::inst_id(inst_type_, symbol); }
  // Route and credential checks, then the signed request; the raw reply.
  Result<HttpResponse> send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                   std::string_view body);
  // A signed POST of an order call, judged by check_order_envelope.
  Result<json::Value> order_post(std::string_view path, const json::Value& body);
  // An order placement's rows: an accepted reply read once, any other judged as order_post does.
  Result<std::vector<RawPlaceResult>> place_post(std::string_view path, std::string_view body);
  // The plain and the algo (trigger, OCO) side of the trigger route.
  Result<Order> query_plain(const Symbol& symbol, std::string_view order_id);
  Result<Order> query_algo(const Symbol& symbol, std::string_view algo_id);
  Status cancel_plain(const Symbol& symbol, std::vector<std::string> order_ids);
  Status cancel_algos(const Symbol& symbol, std::vector<std::string> algo_ids);
  Result<Order> amend_algo(const Symbol& symbol, std::string_view algo_id, const std::optional<Decimal>& new_price,
                           const std::optional<Decimal>& new_quantity);
  // One set-leverage request per position side the mode needs.
  Status post_leverage(const std::string& instrument, MarginMode mode, std::string_view long_lever,
                       std::string_view short_lever);
  std::string private_subscription() const;
  // The algo orders' channel, which the venue serves on its business stream.
  std::string algo_subscription() const;
  // One attempt at a logged-in stream: connected, the login sent; the
  // subscription goes out once the venue accepted the login.
  Result<toolkit::Opening> open_logged_in(const std::string& url, std::string subscription);
  Result<toolkit::Opening> open_private() { return open_logged_in(endpoints_.private_stream, private_subscription()); }
  Result<toolkit::Opening> open_business() { return open_logged_in(endpoints_.business_stream, algo_subscription()); }
  // Every OKX connection's keep-alive.
  static toolkit::KeepAlive keepalive();
  void on_public_message(std::string_view text, std::vector<Event>& events);

  // An order book of the public stream, started from the REST book (the
  // venue's book channel sends no first snapshot) and kept whole by the
  // venue's sequence: each update names the state it follows (prevSeqId).
  struct BookStart {
    Symbol symbol;
    std::string instrument;
    toolkit::Fetch<OrderBookSnapshot> rest;  // the REST book, fetched off the caller's thread
    std::deque<BookDelta> waiting;           // updates that came while it was on its way
    std::optional<uint64_t> last;            // the state delivered last; none: no book yet
    bool from_rest = false;                  // ... and it is the REST book's
    toolkit::Backoff backoff;                // between REST books that failed
  };
  // The REST book of one instrument, with its sequence. Uses the transport
  // and the endpoints only: it runs off the caller's thread.
  Result<OrderBookSnapshot> rest_book(const Symbol& symbol, const std::string& instrument, uint32_t depth);
  // The book starts again: what it had is let go and the REST book asked for.
  void restart_book(BookStart& book, int64_t now_ms);
  void ask_rest_book(BookStart& book);
  // One book event of the stream, judged by the sequence.
  void book_event(BookStart& book, Event event, std::vector<Event>& events, int64_t now_ms);
  // REST books that arrived (each followed by the updates that waited for
  // it), and those that are due again; every book restarts after a gap of
  // the public stream.
  void take_rest_books(std::vector<Event>& events, int64_t now_ms);
  void restart_books_after_gap(int64_t now_ms);
  BookStart* book_of(const Symbol& symbol);
  // A message of a logged-in stream (`stream`: the private or the business one).
  void on_logged_in_message(toolkit::RevivedStream& stream, std::string_view text, std::vector<Event>& events);
  // A new order connection, logged in; none is kept when the login fails.
  Status open_order_channel();
  // The venue's integer code of an instrument, asked once; none when it has none.
  Result<std::optional<int64_t>> inst_id_code(const std::string& instrument);

  toolkit::VenueState state_;
  Endpoints endpoints_;
  std::string inst_type_;
  std::string td_mode_;
  toolkit::StreamSupervisor streams_;  // public stream and instruments, private stream
  std::vector<WatchedDerivative> watched_derivatives_;
  toolkit::RequestChannel order_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
  int64_t last_request_id_ = 0;
  std::map<std::string, std::optional<int64_t>, std::less<>> inst_id_codes_;
  // The business stream (algo orders), opened and revived beside the private one.
  toolkit::RevivedStream business_;
  // The orders that algo orders placed, read on the streams as those algo orders.
  toolkit::TriggerLinks trigger_links_;
  // After every member a REST book uses: one still on its way ends first.
  std::vector<std::unique_ptr<BookStart>> books_;
  uint64_t book_gaps_ = 0;  // the public stream's gaps the books have restarted for
};

}  // namespace rr::okx
