#pragma once
// Upbit spot: REST signed with HS512 web tokens, and the public stream. The
// venue offers only the base Exchange interface. Private to the library.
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
#include "rr/venue_state.hpp"
#include "rr/venues.hpp"
#include "venues/upbit/wire.hpp"

namespace rr::upbit {

inline constexpr const VenueEntry& kVenue = venue("upbit");

// ---- hosts -------------------------------------------------------------------------

// Host names by role; schemes and paths are added by Endpoints.
struct Hosts {
  std::string rest;
  std::string stream;
};

// Upbit's production hosts (the venue has no test environment).
const Hosts& hosts();

struct Endpoints {
  std::string rest_base;   // scheme and host, no trailing slash
  std::string stream_url;  // the whole URL of the public stream

  static Endpoints from_hosts(const Hosts& hosts);
};

// ---- codes and replies -------------------------------------------------------------

// Quote first: BTC/KRW is KRW-BTC.
std::string market_code(const Symbol& symbol);
// KRW-BTC is BTC/KRW; a text without an inner "-" is all base.
Symbol split_symbol(std::string_view code);

// The error a reply with a status outside 200-299 stands for.
ExchangeError map_error(const HttpResponse& response);

// ---- field readers -----------------------------------------------------------------

// A decimal from a JSON number or text. Missing: "missing field {key}";
// another kind: "not a number: {value as JSON}".
Result<Decimal> field_decimal(const Numeric& member, std::string_view key);
// Nothing when missing or null, else field_decimal.
Result<std::optional<Decimal>> optional_decimal(const Numeric& member, std::string_view key);
// A binary float from a JSON number or text. Missing: "missing field {key}";
// otherwise unreadable: "field {key} not a number".
Result<double> field_f64(const Numeric& member, std::string_view key);
// The member's text, or `fallback` when it holds no JSON string.
std::string_view text_or(const json::Lenient<std::string>& member, std::string_view fallback);

// ---- records -----------------------------------------------------------------------

// The venue's ticker has no best bid or ask: both are the last price.
Result<Ticker> ticker_from_raw(const RawTicker& raw, Symbol symbol);
Result<Candle> candle_from_raw(const RawCandle& raw);
// One bid and one ask level per unit, best first, at most `depth` of each;
// no units, no levels.
Result<OrderBookSnapshot> book_from_raw(const RawOrderbook& raw, Symbol symbol, size_t depth);
// The same from units read straight into levels.
Result<OrderBookSnapshot> book_from_units(RawRestOrderbook&& raw, Symbol symbol, size_t depth);
// A unit's bid and ask levels, read in that order.
Result<std::pair<BookLevel, BookLevel>> unit_levels(const RawUnit& unit);
// The order a reply describes, for `symbol` (the venue's market is not read).
Result<Order> order_from_raw(const RawOrder& raw, Symbol symbol);
Result<Balance> balance_from_raw(const RawAccount& raw);

// The event one stream message carries (none for a message the adapter does
// not read), or why the whole message was dropped.
Result<std::optional<Event>> parse_stream_message(std::string_view text);

// ---- adapter -----------------------------------------------------------------------

// The pairs of a signed request, in the order the query or body lists them.
using Params = std::vector<std::pair<std::string, std::string>>;

// One subscription of the public stream: a message type and a market code.
struct Subscription {
  std::string type;
  std::string code;
  bool operator==(const Subscription&) const = default;
};

// Every subscription in one message, the ticket from the clock: the venue
// keeps only the last subscribe message a connection sent. Trades are asked
// for live only, without the snapshot of the last one.
std::string subscribe_message(const std::vector<Subscription>& subscriptions, int64_t ticket_ms);

// The candle path of a caller's interval; none for an interval the venue lacks.
std::optional<std::string_view> candle_path(std::string_view interval);

// The pairs of a new order, or why it cannot be placed.
Result<Params> order_params(const OrderRequest& request);

class Upbit : public Exchange {
 public:
  // The text that keeps a quiet connection open, and how long one may stay
  // quiet before it is sent (the venue closes it after 120 s).
  static constexpr std::string_view kPing = "PING";
  static constexpr int64_t kPingAfterMs = 60000;

  Upbit(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole URLs in place of the host table (tests, loopback).
  Upbit(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
        Endpoints endpoints);

  // Installs the connector, releasing one installed before.
  Upbit with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }

  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  const Endpoints& endpoints() const { return endpoints_; }
  // Where token nonces come from: a random UUID per request unless replaced.
  void set_uuid_source(toolkit::UuidSource source) { uuids_ = std::move(source); }

  // Unsigned GET "{base}{path}?{query}"; the reply's JSON.
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  Result<HttpResponse> send_public(std::string_view path, std::string_view query);
  // Signed with a bearer token whose query hash covers the pairs: GET and
  // DELETE carry them in the URL, percent-encoded; POST as a JSON body.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, const Params& params);
  // The same request; the body of a reply the venue accepted, unread, for a
  // caller that reads its record straight from the text.
  Result<std::string> signed_body(HttpMethod method, std::string_view path, const Params& params);
  // The bearer token of one request whose pairs read `query` (the unencoded
  // "k=v&..." text, empty for none), with this nonce.
  std::string token(std::string_view query, std::string_view nonce) const;

  // ---- Exchange ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  // Events the stream queued, then its keep-alive and recovery. Never
  // waits, never fails.
  std::vector<Event> poll_events() override;
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- streams, as tests look at them ----
  Status subscribe(const Symbol& symbol, std::string_view type);
  const std::vector<Subscription>& subscriptions() const { return subscriptions_; }
  const toolkit::ReplayedStream& stream() const { return stream_; }
  static toolkit::KeepAlive keepalive();

 private:
  Result<json::Value> check_response(Result<HttpResponse> outcome);

  toolkit::VenueState state_;
  Endpoints endpoints_;
  toolkit::UuidSource uuids_ = &toolkit::random_uuid;
  // ---- the public stream: its one recorded text is the last subscribe message ----
  toolkit::ReplayedStream stream_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace rr::upbit
