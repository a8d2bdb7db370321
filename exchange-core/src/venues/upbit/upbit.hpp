#pragma once
// Upbit spot over REST, signed with HS512 web tokens, and its public stream.
// The venue offers only the base Exchange interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/exchanges/streams.hpp"
#include "rr/exchanges/toolkit.hpp"
#include "rr/helpers.hpp"
#include "rr/interfaces.hpp"
#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"
#include "rr/wsutil.hpp"
#include "venues/upbit/wire.hpp"

namespace rr::upbit {

inline constexpr std::string_view kLabel = "Upbit";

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

// ---- free conversions --------------------------------------------------------------

// Quote first: BTC/KRW is KRW-BTC.
std::string market_code(const Symbol& symbol);
// KRW-BTC is BTC/KRW; a text without an inner "-" is all base.
Symbol split_symbol(std::string_view code);

// The error a reply with a status outside 200-299 stands for.
ExchangeError map_error(const HttpResponse& response);

// A decimal from a JSON number or text. Missing: "missing field {key}";
// another kind: "not a number: {value as JSON}".
Result<Decimal> field_decimal(const Member& member, std::string_view key);
// Nothing when missing or null, else field_decimal.
Result<std::optional<Decimal>> optional_decimal(const Member& member, std::string_view key);
// A binary float from a JSON number or text. Missing: "missing field {key}";
// otherwise unreadable: "field {key} not a number".
Result<double> field_f64(const Member& member, std::string_view key);
// A JSON integer that fits 64 bits signed; 0 for anything else.
int64_t integer_or_zero(const Member& member);
// The member's text, or `fallback` when it holds no JSON string.
std::string_view text_or(const Member& member, std::string_view fallback);

Result<Candle> candle_from_raw(const RawCandle& raw);
// The order a reply describes, for `symbol` (the venue's market is not read).
Result<Order> order_from_raw(const RawOrder& raw, Symbol symbol);
Result<Balance> balance_from_raw(const RawAccount& raw);

// The events one stream message carries (none for messages the adapter does
// not read), or why the whole message was dropped.
Result<std::optional<Event>> parse_stream_message(std::string_view text);

// ---- adapter -----------------------------------------------------------------------

// The pairs of a signed request, in the order the query or body lists them.
using Params = std::vector<std::pair<std::string, std::string>>;

class Upbit : public Exchange {
 public:
  Upbit(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole URLs in place of the host table (tests, loopback).
  Upbit(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
        Endpoints endpoints);
  Upbit(Upbit&&) = default;
  Upbit& operator=(Upbit&&) = default;
  ~Upbit() override = default;

  // Installs the connector, releasing one installed before.
  Upbit with_ws_connector(std::unique_ptr<WsConnector> connector) &&;
  void set_ws_connector(std::unique_ptr<WsConnector> connector);
  // The clock of stream tickets and keep-alive pings.
  void set_clock(Clock clock);
  // Where token nonces come from (random UUIDs by default).
  void set_uuid_source(toolkit::UuidSource source);

  std::string_view name() const override { return "upbit"; }
  const Endpoints& endpoints() const { return endpoints_; }
  MarketKind market() const { return market_; }

  // ---- requests ----
  // Unsigned GET "{base}{path}?{query}"; the reply's JSON.
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  // Signed with a bearer token whose query hash covers the pairs. GET and
  // DELETE carry them in the URL, percent-encoded; POST as a JSON body.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, const Params& params);
  // The bearer token for one request whose pairs read `query` (unencoded
  // "k=v&..." text; empty for none), with this nonce.
  std::string token(std::string_view query, std::string_view nonce) const;

  // ---- market data ----
  // The candle path of a caller's interval; nothing for an interval the venue lacks.
  static std::optional<std::string_view> candle_path(std::string_view interval);
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;

  // ---- trading ----
  // The pairs of a new order, or why it cannot be placed.
  static Result<Params> order_params(const OrderRequest& request);
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- streams ----
  // One subscription of the public stream: a message type and a market code.
  struct Subscription {
    std::string type;
    std::string code;
    bool operator==(const Subscription&) const = default;
  };
  // Every subscription in one message: the venue keeps only the last
  // message a connection sent.
  static std::string subscribe_message(const std::vector<Subscription>& subscriptions, int64_t ticket_ms);
  // The text that keeps an idle connection open, and how long it may stay quiet.
  static constexpr std::string_view kPing = "PING";
  static constexpr int64_t kPingAfterMs = 60000;

  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  Status subscribe(const Symbol& symbol, std::string_view type);
  // Events queued by the stream, then stream recovery. Never waits, never fails.
  std::vector<Event> poll_events() override;
  const std::vector<Subscription>& subscriptions() const { return subscriptions_; }

 private:
  Status route_check() const;
  Result<json::Value> check_response(Result<HttpResponse> outcome);
  void take_messages(WsConnection& connection, std::vector<Event>& events);

  std::unique_ptr<Transport> transport_;
  std::unique_ptr<WsConnector> connector_;
  std::optional<Credentials> credentials_;
  Endpoints endpoints_;
  Clock clock_;
  toolkit::UuidSource uuids_;
  MarketKind market_;
  // ---- streams ----
  StreamSlot stream_;
  std::vector<Subscription> subscriptions_;
  // The last subscribe message sent: the one a new connection is sent again.
  std::vector<std::string> replay_;
  int64_t last_sent_ms_ = 0;
  // Events of a connection that a subscribe call replaced, for the next poll.
  std::vector<Event> pending_;
};

}  // namespace rr::upbit
