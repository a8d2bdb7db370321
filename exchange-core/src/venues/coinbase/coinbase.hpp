#pragma once
// Coinbase Advanced Trade, spot only: signed REST and the market-data stream.
// Every request and every subscription carries an ES256 token signed under
// the caller's EC key. Private to the library.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rr/interfaces.hpp"
#include "rr/jwt.hpp"
#include "rr/streams.hpp"
#include "rr/toolkit.hpp"
#include "rr/venue_state.hpp"
#include "rr/venues.hpp"
#include "venues/coinbase/wire.hpp"

namespace rr::coinbase {

inline constexpr const VenueEntry& kVenue = venue("coinbase");

// ---- hosts -------------------------------------------------------------------------

// Host names by role; the schemes are added by Endpoints.
struct Hosts {
  std::string rest;
  std::string stream;
};

// Coinbase's hosts (the venue has no test environment).
const Hosts& hosts();

// The two base URLs one adapter uses (no trailing slash; REST paths are
// appended, the stream has none).
struct Endpoints {
  std::string rest_base;
  std::string stream_base;

  static Endpoints from_hosts(const Hosts& hosts);
};

// ---- products ----------------------------------------------------------------------

// BTC/USD -> "BTC-USD".
std::string product_id(const Symbol& symbol);
// "BTC-USD" -> BTC/USD; without a separator between two parts, the whole
// text is the base and the quote is empty.
Symbol split_symbol(std::string_view product_id);

// ---- tokens ------------------------------------------------------------------------

// The refusal of a private key that is neither an ECDSA P-256 key nor an
// Ed25519 key (or does not read as either).
inline constexpr std::string_view kKeyRefusal =
    "invalid private key: Coinbase signs with an ECDSA (P-256) key in PEM form or an Ed25519 key; create an ECDSA "
    "API key on the Coinbase Developer Platform and pass its PEM text as private_key";

// Seconds from a token's "nbf" to its "exp".
inline constexpr int64_t kTokenLifetimeSeconds = 120;

// The token's header and claims, compact, keys in byte order. `alg` is the
// key's ("ES256" or "EdDSA"); the nonce is the clock reading in 16
// hexadecimal digits; "uri" only when given.
std::string token_header(std::string_view alg, std::string_view key_name, int64_t nonce_ms);
std::string token_claims(std::string_view key_name, int64_t not_before_s, std::optional<std::string_view> uri);

// ---- replies -----------------------------------------------------------------------

// Judges a reply whose status is not 2xx by its "error" and "message".
ExchangeError map_error(const HttpResponse& response);

// A decimal the venue may leave out: none when the member is absent, not a
// string or empty; a text that does not read fails.
Result<std::optional<Decimal>> optional_decimal(const json::Lenient<std::string>& field);

Result<Side> side_from_text(std::string_view text);
Result<OrderStatus> status_from_text(std::string_view text);

// A candle interval in the venue's words.
struct Granularity {
  std::string_view name;  // "ONE_MINUTE", ...
  int64_t seconds;
};
// The venue's granularity; an interval it has none for is refused.
Result<Granularity> granularity_for(std::string_view interval);
// Most candles one request may ask for.
inline constexpr uint32_t kMaxCandles = 350;

Result<Candle> candle_from_raw(const RawCandle& row);
Result<BookLevel> level_from_raw(const RawBookLevel& level);
Result<Order> order_from_raw(const RawOrder& row, Symbol symbol);
Result<Balance> balance_from_raw(const RawAccount& row);

// One stream message: its events in order (possibly none), or why the whole
// message was dropped. With `delivered`, trades already delivered (by product
// and trade id) are left out, and the trades of a message that reads are
// remembered. `symbols`, when given, keeps the product ids split.
Result<std::vector<Event>> parse_stream_message(std::string_view text, toolkit::RecentIds* delivered = nullptr,
                                                toolkit::SplitSymbols* symbols = nullptr);

// ---- order bodies ------------------------------------------------------------------

// The "order_configuration" object of an order (one member, named after the
// configuration), or the refusal of what the venue cannot express.
Result<json::Value> order_configuration(const OrderRequest& request);

// ---- adapter -----------------------------------------------------------------------

class Coinbase : public Exchange {
 public:
  Coinbase(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (tests, loopback).
  Coinbase(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
           Endpoints endpoints);

  static Coinbase from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                              std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Coinbase with_ws_connector(std::unique_ptr<WsConnector> connector) &&;

  std::string_view name() const override { return kVenue.id; }

  toolkit::VenueState& state() { return state_; }
  const toolkit::VenueState& state() const { return state_; }
  const Endpoints& endpoints() const { return endpoints_; }

  // ---- signing and requests ----
  // A fresh token; `uri` ("GET host/path") for REST requests, none for
  // subscriptions. Credential and key errors come before any clock reading.
  Result<std::string> build_jwt(std::optional<std::string_view> uri) const;
  // A signed request; the body of a 2xx reply, else the mapped error. The
  // path goes into the token as sent; the query does not.
  Result<std::string> signed_get(std::string_view path, std::string_view query);
  Result<std::string> signed_post(std::string_view path, std::string_view body);
  // A new client order id, unique across adapters and processes (a UUID).
  std::string next_client_order_id();
  // Where client order ids come from (tests give a fixed sequence).
  void set_client_ids(toolkit::UuidSource source) { client_ids_ = std::move(source); }

  // ---- Exchange ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  // Drains the stream, then recovers it when it has dropped. Never waits,
  // never fails.
  std::vector<Event> poll_events() override;
  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- the stream, as tests look at it ----
  // One subscription to `channel` for the symbol: the stream is opened on
  // demand, and its first subscription is always to the heartbeats.
  Status subscribe(const Symbol& symbol, std::string_view channel);
  std::string stream_url() const { return endpoints_.stream_base; }
  const toolkit::RebuiltStream& stream() const { return stream_; }

 private:
  // The caller's key (an ECDSA P-256 key in PEM form, or an Ed25519 key),
  // read at the first use and kept in a wiping buffer, as the text is; a key
  // that does not read is refused on every call.
  Result<const JwtKey*> signing_key() const;
  Result<std::string> send(HttpMethod method, std::string_view path, std::string_view query,
                           std::optional<std::string_view> body);
  template <class T>
  Result<T> get(std::string_view path, std::string_view query);
  // The subscribe message of a recorded key, with a fresh token.
  Result<std::string> subscribe_message(std::string_view key) const;
  toolkit::RebuiltStream::Builder message_builder() const;
  static toolkit::KeepAlive keepalive();

  toolkit::VenueState state_;
  Endpoints endpoints_;
  std::string rest_host_;  // the REST base without its scheme, as the token names it
  toolkit::RebuiltStream stream_;
  // Each subscription starts with the venue's recent trades again.
  toolkit::RecentIds delivered_trades_;
  toolkit::SplitSymbols stream_symbols_;
  toolkit::UuidSource client_ids_ = toolkit::random_uuid;
  // Calls come from several threads at once: the first to sign reads the
  // key, the others wait for it. Held by pointer, as the adapter moves.
  struct KeyCell {
    std::once_flag read;
    std::optional<JwtKey> key;
  };
  std::unique_ptr<KeyCell> key_ = std::make_unique<KeyCell>();
};

// A reply body read as T; a body that is JSON but not an object reads as T
// without members.
template <class T>
Result<T> read_reply(std::string_view body) {
  Result<json::Lenient<T>> reply = json::read<json::Lenient<T>>(body);
  if (!reply.ok()) return std::move(reply).error();
  std::optional<T>& read = reply->value;
  return read ? Result<T>(std::move(*read)) : Result<T>(T{});
}

template <class T>
Result<T> Coinbase::get(std::string_view path, std::string_view query) {
  RR_TRY(std::string body, signed_get(path, query));
  return read_reply<T>(body);
}

}  // namespace rr::coinbase
