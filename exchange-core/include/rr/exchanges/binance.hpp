#pragma once
// Binance spot and USD-M futures over signed REST.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/streams.hpp"
#include "rr/toolkit.hpp"
#include "rr/interfaces.hpp"
#include "rr/json.hpp"
#include "rr/json_record.hpp"
#include "rr/records.hpp"
#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rr {

// ---- wire records ----------------------------------------------------------------

namespace binance {

struct BinanceError {
  int64_t code = 0;
  std::string msg;
};

struct RawOrder {
  std::string symbol;
  uint64_t order_id = 0;
  std::string client_order_id;
  std::string side;
  std::string type;
  std::string status;
  std::string orig_qty;
  std::string executed_qty;
  std::string cummulative_quote_qty;
  std::string avg_price;
  std::string price;
};

struct RawTicker {
  std::string last_price;
  std::string bid_price;
  std::string ask_price;
  std::string volume;
  int64_t close_time = 0;
};

struct RawFuturesTicker {
  std::string last_price;
  std::string volume;
  int64_t close_time = 0;
};

struct RawBookTicker {
  std::string bid_price;
  std::string ask_price;
};

struct RawDepth {
  uint64_t last_update_id = 0;
  std::vector<toolkit::TextLevel> bids;
  std::vector<toolkit::TextLevel> asks;
  int64_t t = 0;
};

struct RawBalance {
  std::string asset;
  std::string free;
  std::string locked;
};

struct RawAccount {
  std::vector<RawBalance> balances;
};

struct RawFuturesBalance {
  std::string asset;
  std::string balance;
  std::string available_balance;
};

struct RawPosition {
  std::string symbol;
  std::string position_amt;
  std::string entry_price;
  std::string mark_price;
  std::string unrealized_profit;
  std::string leverage;
  std::string margin_type;
};

using json::field;
using json::field_default;
using json::field_or;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<BinanceError>) {
  return record<BinanceError>("BinanceError", field("code", &BinanceError::code), field("msg", &BinanceError::msg));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>("RawOrder", field_default("symbol", &RawOrder::symbol),
                          field("orderId", &RawOrder::order_id),
                          field_default("clientOrderId", &RawOrder::client_order_id),
                          field("side", &RawOrder::side), field("type", &RawOrder::type),
                          field("status", &RawOrder::status), field("origQty", &RawOrder::orig_qty),
                          field("executedQty", &RawOrder::executed_qty),
                          field_default("cummulativeQuoteQty", &RawOrder::cummulative_quote_qty),
                          field_default("avgPrice", &RawOrder::avg_price), field("price", &RawOrder::price));
}

constexpr auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field("lastPrice", &RawTicker::last_price),
                           field("bidPrice", &RawTicker::bid_price), field("askPrice", &RawTicker::ask_price),
                           field("volume", &RawTicker::volume), field_or("closeTime", &RawTicker::close_time, int64_t{0}));
}

constexpr auto describe_json(Tag<RawFuturesTicker>) {
  return record<RawFuturesTicker>("RawFuturesTicker", field("lastPrice", &RawFuturesTicker::last_price),
                                  field("volume", &RawFuturesTicker::volume),
                                  field_or("closeTime", &RawFuturesTicker::close_time, int64_t{0}));
}

constexpr auto describe_json(Tag<RawBookTicker>) {
  return record<RawBookTicker>("RawBookTicker", field("bidPrice", &RawBookTicker::bid_price),
                               field("askPrice", &RawBookTicker::ask_price));
}

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field("lastUpdateId", &RawDepth::last_update_id), field("bids", &RawDepth::bids),
                          field("asks", &RawDepth::asks), field_or("T", &RawDepth::t, int64_t{0}));
}

constexpr auto describe_json(Tag<RawBalance>) {
  return record<RawBalance>("RawBalance", field("asset", &RawBalance::asset), field("free", &RawBalance::free),
                            field("locked", &RawBalance::locked));
}

constexpr auto describe_json(Tag<RawAccount>) {
  return record<RawAccount>("RawAccount", field("balances", &RawAccount::balances));
}

constexpr auto describe_json(Tag<RawFuturesBalance>) {
  return record<RawFuturesBalance>("RawFuturesBalance", field("asset", &RawFuturesBalance::asset),
                                   field("balance", &RawFuturesBalance::balance),
                                   field("availableBalance", &RawFuturesBalance::available_balance));
}

constexpr auto describe_json(Tag<RawPosition>) {
  return record<RawPosition>("RawPosition", field("symbol", &RawPosition::symbol),
                             field("positionAmt", &RawPosition::position_amt),
                             field("entryPrice", &RawPosition::entry_price),
                             field("markPrice", &RawPosition::mark_price),
                             field("unRealizedProfit", &RawPosition::unrealized_profit),
                             field("leverage", &RawPosition::leverage), field("marginType", &RawPosition::margin_type));
}

}  // namespace binance

// ---- hosts -------------------------------------------------------------------------

// Host names by role; schemes, ports and paths are added by BinanceEndpoints.
struct BinanceHosts {
  std::string spot_rest;
  std::string spot_testnet;  // REST and streams
  std::string futures_rest;
  std::string futures_testnet_rest;  // also the testnet WebSocket API
  std::string spot_stream;
  std::string futures_stream;
  std::string futures_testnet_stream;
  std::string spot_ws_api;
  std::string spot_ws_api_testnet;
  std::string futures_ws_api;
};

// Binance's production and testnet hosts.
const BinanceHosts& binance_hosts();

// The three base URLs one adapter uses.
struct BinanceEndpoints {
  std::string rest_base;   // no trailing slash; REST paths are appended
  std::string stream_base;  // ends in /ws
  std::string ws_api_url;

  static BinanceEndpoints from_hosts(const BinanceHosts& hosts, MarketKind market, bool testnet);
};

// ---- text maps ---------------------------------------------------------------------

Result<OrderStatus> binance_order_status(std::string_view text);
// Spot order types.
Result<OrderType> binance_order_type(std::string_view text);
// USD-M futures order types (STOP and TAKE_PROFIT rest with a limit price).
Result<OrderType> binance_futures_order_type(std::string_view text);
// The table of the adapter's market.
Result<OrderType> binance_order_type_for_market(std::string_view text, MarketKind market);
Result<Side> binance_side(std::string_view text);
// Words for outgoing orders; no STP word for None, so the venue's default applies.
std::string_view binance_side_text(Side side);
std::optional<std::string_view> binance_stp_text(SelfTradePrevention stp);

// BTCUSDT -> BTC/USDT by the known quote suffixes; an unknown quote leaves it empty.
Symbol split_binance_symbol(std::string_view text);

// ---- adapter -----------------------------------------------------------------------

class Binance : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  static constexpr std::string_view kLabel = "Binance";
  static constexpr std::string_view kApiKeyHeader = "X-MBX-APIKEY";

  Binance(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (loopback tests).
  Binance(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
          BinanceEndpoints endpoints);
  Binance(Binance&&) = default;
  Binance& operator=(Binance&&) = default;
  ~Binance() override = default;

  static Binance from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                             std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Binance with_ws_connector(std::unique_ptr<WsConnector> connector) &&;
  void set_ws_connector(std::unique_ptr<WsConnector> connector);
  // Replaces the clock that timestamps signed requests.
  void set_clock(Clock clock);

  std::string_view name() const override { return "binance"; }

  const BinanceEndpoints& endpoints() const { return endpoints_; }
  const std::string& rest_base() const { return endpoints_.rest_base; }
  MarketKind market() const { return market_; }
  bool testnet() const { return testnet_; }
  PositionMode position_mode() const { return position_mode_; }
  uint64_t recv_window_ms() const { return recv_window_ms_; }
  int64_t time_offset_ms() const { return time_offset_ms_; }
  bool has_credentials() const { return credentials_.has_value(); }
  bool has_ws_connector() const { return connector_ != nullptr; }

  // ---- requests ----
  // Signs "{params}&recvWindow=..&timestamp=.." and returns a 2xx body.
  Result<std::string> signed_request(HttpMethod method, std::string_view path, std::string_view params);
  Result<std::string> public_get(std::string_view path, std::string_view query);

  // ---- replies ----
  static ExchangeError map_error(const HttpResponse& response);
  Result<Order> parse_order_reply(std::string_view body, const Symbol& symbol) const;
  Result<Order> order_from_raw(const binance::RawOrder& raw, Symbol symbol) const;
  Result<Order> parse_batch_leg(const json::Value& value) const;
  Result<std::vector<Order>> orders_from_values(const std::vector<json::Value>& values, const Symbol& symbol) const;

  // ---- market data ----
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;
  static Result<Candle> kline_row(std::span<const json::Value> row) { return toolkit::kline_row(row); }
  static Result<double> kline_number(const json::Value& field) { return toolkit::kline_number(field); }

  // ---- trading ----
  // The venue's type for a request, and the timeInForce to send with it.
  struct OrderTypeChoice {
    std::string_view type;
    std::optional<std::string_view> time_in_force;
  };
  Result<OrderTypeChoice> order_type_for(const OrderRequest& request) const;
  using ParamPairs = std::vector<std::pair<std::string_view, std::string_view>>;
  static Result<ParamPairs> order_side_params(bool hedge, MarketKind market, Side side, bool reduce_only);
  // One leg of the futures batch as compact JSON, keys in byte order.
  Result<std::string> batch_order_json(const OrderRequest& request, bool hedge) const;

  Result<Order> place_order(const OrderRequest& request) override;
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override;
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override;
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override;
  Result<std::vector<Balance>> balances() override;

  // ---- advanced orders and derivatives ----
  // Spot: cancel-and-replace keeping the resting order's own terms; futures:
  // modified in place.
  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override;
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override;
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override;
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override;
  // Always the USD-M futures endpoints.
  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override;
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override;
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override;
  Result<Order> close_position(const Symbol& symbol) override;
  // ---- end of advanced orders and derivatives ----

  // ---- streams ----
  // Market streams: one connection, one subscribe message per call.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  Status subscribe(const Symbol& symbol, std::string_view stream);
  // Drains the market and user-data streams, revives a dropped user-data
  // stream, then recovers the market stream. Never waits, never fails.
  std::vector<Event> poll_events() override;
  // One message of either stream: no event, one event, or why it was dropped.
  static Result<std::optional<Event>> parse_stream_message(std::string_view text,
                                                           const toolkit::StreamSymbols& symbols);
  static Symbol stream_symbol(std::string_view venue_text, const toolkit::StreamSymbols& symbols);
  static Result<std::vector<BookLevel>> depth_levels(const json::Value* levels);
  // "B" of `object`; without a locked key every balance has locked 0.
  static Result<std::vector<Balance>> balance_list(const json::Value& object, std::string_view free_key,
                                                   std::optional<std::string_view> locked_key);
  // An execution report (spot) or the "o" object of an order update (futures).
  static Result<Order> order_from_report(const json::Value& payload, Symbol symbol, bool futures);
  const toolkit::StreamSupervisor& streams() const { return streams_; }

  // User-data stream: a listen key by REST, then its own connection.
  Status subscribe_user_data() override;
  Status keepalive_user_data() override;
  const std::optional<std::string>& listen_key() const { return listen_key_; }
  std::string user_data_url(std::string_view listen_key) const;

  // WebSocket order API.
  using WsParams = std::vector<std::pair<std::string, std::string>>;
  // Signs and sends one request; the reply's "result" (null when absent).
  Result<json::Value> order_ws(std::string_view method, WsParams params);
  // Judges one reply of the WebSocket order API.
  static Result<json::Value> ws_reply_result(const json::Value& reply);
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;
  // How a WebSocket order request waits for its reply.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  const toolkit::RequestChannel& ws_api() const { return ws_api_; }

 private:
  Status route_check() const;
  bool futures() const { return market_ == MarketKind::UsdMFutures; }
  bool hedge() const { return position_mode_ == PositionMode::Hedge; }

  std::unique_ptr<Transport> transport_;
  std::unique_ptr<WsConnector> connector_;
  std::optional<Credentials> credentials_;
  BinanceEndpoints endpoints_;
  Clock clock_;
  uint64_t recv_window_ms_;
  int64_t time_offset_ms_ = 0;
  MarketKind market_;
  bool testnet_;
  PositionMode position_mode_;
  // ---- streams ----
  toolkit::StreamSupervisor streams_;  // market stream (public), user-data stream (private)
  std::optional<std::string> listen_key_;
  toolkit::RequestChannel ws_api_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

}  // namespace rr
