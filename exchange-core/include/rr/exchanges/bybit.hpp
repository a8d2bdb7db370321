#pragma once
// Bybit v5 (spot and linear) over signed REST.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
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

namespace bybit {

// The body of every REST reply.
struct Envelope {
  int64_t ret_code = 0;
  std::string ret_msg;
  json::Value result;
};

struct RawTicker {
  std::string last_price;
  std::string bid1_price;
  std::string ask1_price;
  std::string volume24h;
};

struct TickerList {
  std::vector<RawTicker> list;
};

struct KlineList {
  std::vector<std::vector<std::string>> list;
};

struct RawDepth {
  uint64_t u = 0;
  int64_t ts = 0;
  std::vector<toolkit::TextLevel> b;
  std::vector<toolkit::TextLevel> a;
};

struct CreateResult {
  std::string order_id;
  std::string order_link_id;
};

struct BatchCreateResult {
  std::vector<CreateResult> list;
};

struct RawOrder {
  std::string symbol;
  std::string order_id;
  std::string order_link_id;
  std::string side;
  std::string order_type;
  std::string order_status;
  std::string qty;
  std::string cum_exec_qty;
  std::string price;
  std::string avg_price;
};

struct OrderList {
  std::vector<RawOrder> list;
};

struct CoinBalance {
  std::string coin;
  std::string available_to_withdraw;
  std::string locked;
};

struct WalletAccount {
  std::vector<CoinBalance> coin;
};

struct WalletBalance {
  std::vector<WalletAccount> list;
};

struct RawBybitPosition {
  std::string symbol;
  std::string side;
  std::string size;
  std::string avg_price;
  std::string mark_price;
  std::string leverage;
  std::string unrealised_pnl;
  int64_t trade_mode = 0;
};

struct PositionList {
  std::vector<RawBybitPosition> list;
};

// The envelope once more, with `result` read as a typed record straight from
// the body text, so that a member given twice inside it is still caught.
template <class T>
struct EnvelopeOf {
  json::Value ret_code;
  json::Value ret_msg;
  T result;
};

// One per-order outcome of a batch reply (beside `result`, in `retExtInfo`).
struct ExtOutcome {
  int64_t code = 0;
  std::string msg;
};

struct ExtInfo {
  std::vector<ExtOutcome> list;
};

using json::field;
using json::field_default;
using json::field_or;
using json::record;
using json::Tag;

constexpr auto describe_json(Tag<Envelope>) {
  return record<Envelope>("Envelope", field("retCode", &Envelope::ret_code),
                          field_default("retMsg", &Envelope::ret_msg), field_default("result", &Envelope::result));
}

constexpr auto describe_json(Tag<RawTicker>) {
  return record<RawTicker>("RawTicker", field("lastPrice", &RawTicker::last_price),
                           field("bid1Price", &RawTicker::bid1_price), field("ask1Price", &RawTicker::ask1_price),
                           field("volume24h", &RawTicker::volume24h));
}

constexpr auto describe_json(Tag<TickerList>) {
  return record<TickerList>("TickerList", field("list", &TickerList::list));
}

constexpr auto describe_json(Tag<KlineList>) {
  return record<KlineList>("KlineList", field("list", &KlineList::list));
}

constexpr auto describe_json(Tag<RawDepth>) {
  return record<RawDepth>("RawDepth", field("u", &RawDepth::u), field_or("ts", &RawDepth::ts, int64_t{0}),
                          field("b", &RawDepth::b), field("a", &RawDepth::a));
}

constexpr auto describe_json(Tag<CreateResult>) {
  return record<CreateResult>("CreateResult", field("orderId", &CreateResult::order_id),
                              field_default("orderLinkId", &CreateResult::order_link_id));
}

constexpr auto describe_json(Tag<BatchCreateResult>) {
  return record<BatchCreateResult>("BatchCreateResult", field("list", &BatchCreateResult::list));
}

constexpr auto describe_json(Tag<RawOrder>) {
  return record<RawOrder>(
      "RawOrder", field_default("symbol", &RawOrder::symbol), field("orderId", &RawOrder::order_id),
      field_default("orderLinkId", &RawOrder::order_link_id), field("side", &RawOrder::side),
      field("orderType", &RawOrder::order_type), field("orderStatus", &RawOrder::order_status),
      field("qty", &RawOrder::qty), field_default("cumExecQty", &RawOrder::cum_exec_qty),
      field_default("price", &RawOrder::price), field_default("avgPrice", &RawOrder::avg_price));
}

constexpr auto describe_json(Tag<OrderList>) {
  return record<OrderList>("OrderList", field("list", &OrderList::list));
}

constexpr auto describe_json(Tag<CoinBalance>) {
  return record<CoinBalance>("CoinBalance", field("coin", &CoinBalance::coin),
                             field_default("availableToWithdraw", &CoinBalance::available_to_withdraw),
                             field_default("locked", &CoinBalance::locked));
}

constexpr auto describe_json(Tag<WalletAccount>) {
  return record<WalletAccount>("WalletAccount", field("coin", &WalletAccount::coin));
}

constexpr auto describe_json(Tag<WalletBalance>) {
  return record<WalletBalance>("WalletBalance", field("list", &WalletBalance::list));
}

constexpr auto describe_json(Tag<RawBybitPosition>) {
  return record<RawBybitPosition>(
      "RawBybitPosition", field("symbol", &RawBybitPosition::symbol), field("side", &RawBybitPosition::side),
      field("size", &RawBybitPosition::size), field("avgPrice", &RawBybitPosition::avg_price),
      field("markPrice", &RawBybitPosition::mark_price), field("leverage", &RawBybitPosition::leverage),
      field("unrealisedPnl", &RawBybitPosition::unrealised_pnl),
      field_or("tradeMode", &RawBybitPosition::trade_mode, int64_t{0}));
}

constexpr auto describe_json(Tag<PositionList>) {
  return record<PositionList>("PositionList", field("list", &PositionList::list));
}

template <class T>
constexpr auto describe_json(Tag<EnvelopeOf<T>>) {
  return record<EnvelopeOf<T>>("Envelope", field("retCode", &EnvelopeOf<T>::ret_code),
                               field_default("retMsg", &EnvelopeOf<T>::ret_msg),
                               field("result", &EnvelopeOf<T>::result));
}

constexpr auto describe_json(Tag<ExtOutcome>) {
  return record<ExtOutcome>("ExtOutcome", field("code", &ExtOutcome::code), field_default("msg", &ExtOutcome::msg));
}

constexpr auto describe_json(Tag<ExtInfo>) {
  return record<ExtInfo>("ExtInfo", field_default("list", &ExtInfo::list));
}

}  // namespace bybit

// ---- hosts -------------------------------------------------------------------------

// Host names by role; the schemes are added by BybitEndpoints.
struct BybitHosts {
  std::string rest;
  std::string rest_testnet;
  std::string stream;
  std::string stream_testnet;
};

// Bybit's production and testnet hosts.
const BybitHosts& bybit_hosts();

// The two base URLs one adapter uses (no trailing slash; paths are appended).
struct BybitEndpoints {
  std::string rest_base;
  std::string stream_base;

  static BybitEndpoints from_hosts(const BybitHosts& hosts, bool testnet);
};

// ---- free conversions ----------------------------------------------------------------

// BTCUSDT -> BTC/USDT by the known quote suffixes; an unknown quote leaves it empty.
Symbol split_bybit_symbol(std::string_view text);

// Coin rows of the wallet (REST reply and private stream alike), zero rows kept.
std::vector<Balance> bybit_balances_from_rows(const std::vector<bybit::CoinBalance>& rows);

// ---- adapter -----------------------------------------------------------------------

class Bybit : public Exchange, public UserData, public Derivatives, public AdvancedOrders, public WsExecution {
 public:
  static constexpr std::string_view kLabel = "Bybit";

  Bybit(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials);
  // With whole base URLs in place of the host table (tests, loopback).
  Bybit(std::unique_ptr<Transport> transport, const TransportConfig& config, std::optional<Credentials> credentials,
        BybitEndpoints endpoints);
  Bybit(Bybit&&) = default;
  Bybit& operator=(Bybit&&) = default;
  ~Bybit() override = default;

  static Bybit from_config(std::unique_ptr<Transport> transport, const TransportConfig& config,
                           std::optional<Credentials> credentials);
  // Installs the connector, releasing one installed before.
  Bybit with_ws_connector(std::unique_ptr<WsConnector> connector) &&;
  void set_ws_connector(std::unique_ptr<WsConnector> connector);
  // Replaces the clock that timestamps signed requests.
  void set_clock(Clock clock);

  std::string_view name() const override { return "bybit"; }

  // "spot", "linear" or "inverse" (the margin market trades on spot).
  static std::string_view category_for(MarketKind market);

  const BybitEndpoints& endpoints() const { return endpoints_; }
  const std::string& rest_base() const { return endpoints_.rest_base; }
  const std::string& stream_base() const { return endpoints_.stream_base; }
  std::string_view category() const { return category_; }
  MarketKind market() const { return market_; }
  bool testnet() const { return testnet_; }
  PositionMode position_mode() const { return position_mode_; }
  uint64_t recv_window_ms() const { return recv_window_ms_; }
  int64_t time_offset_ms() const { return time_offset_ms_; }
  bool has_credentials() const { return credentials_.has_value(); }
  bool has_ws_connector() const { return connector_ != nullptr; }

  // ---- requests ----
  // Unsigned GET "{base}{path}?{query}"; the envelope's result.
  Result<json::Value> public_get(std::string_view path, std::string_view query);
  // An empty query or body means none. The body, else the query, is signed.
  Result<json::Value> signed_request(HttpMethod method, std::string_view path, std::string_view query,
                                     std::string_view body);
  // The envelope's result when retCode is 0, else the venue's error.
  static Result<json::Value> check_envelope(std::string_view body);
  static ExchangeError map_ret_code(int64_t code, std::string message);

  // ---- record conversions ----
  static Result<Order> order_from_raw(Symbol symbol, const bybit::RawOrder& row);
  // Nothing for a flat row.
  static Result<std::optional<Position>> position_from_raw(const bybit::RawBybitPosition& row);
  static Decimal lenient_decimal(std::string_view text);
  static std::optional<Decimal> positive_decimal(std::string_view text);
  static Result<Side> side_from_text(std::string_view text);
  static Result<OrderType> order_type_from_text(std::string_view text);
  static Result<OrderStatus> status_from_text(std::string_view text);
  static Result<std::string> required_string_field(const json::Value& value, std::string_view name);
  static std::string string_member_or_empty(const json::Value& value, std::string_view name);

  // ---- market data ----
  // The caller's interval in the venue's words ("1h" -> "60"); others unchanged.
  static std::string_view interval_text(std::string_view interval);
  static Result<Candle> kline_row(std::span<const std::string> row) { return toolkit::kline_row_from_texts(row); }
  Result<Ticker> ticker(const Symbol& symbol) override;
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override;
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override;

  // ---- order bodies ----
  // "GTC", "IOC", "FOK" or "PostOnly"; post-only with IOC/FOK is refused.
  static Result<std::string_view> time_in_force_text(const OrderRequest& request);
  static Result<std::vector<std::string_view>> leg_time_in_force_texts(const std::vector<OrderRequest>& requests);
  // The whole body of one order, category and trigger members included.
  json::Value order_body(const OrderRequest& request, std::string_view time_in_force) const;
  // One leg of a batch: the order body without category and trigger members.
  json::Value leg_body(const OrderRequest& request, std::string_view time_in_force) const;
  // The order a create acknowledgement stands for (nothing filled yet).
  static Order order_from_ack(const OrderRequest& request, const bybit::CreateResult& ack);
  static BatchResult orders_from_acks(const std::vector<OrderRequest>& requests,
                                      const std::vector<bybit::CreateResult>& acks);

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
  // Public streams: one connection of the adapter's category, one subscribe
  // message per call.
  Status subscribe_trades(const Symbol& symbol) override;
  Status subscribe_book(const Symbol& symbol) override;
  Status subscribe_ticker(const Symbol& symbol) override;
  Status subscribe(const Symbol& symbol, std::string_view topic);
  // Drains the public and private streams, revives a dropped private stream,
  // then recovers the public stream. Never waits, never fails.
  std::vector<Event> poll_events() override;
  std::string public_stream_url() const;
  std::string private_stream_url() const;
  std::string trade_url() const;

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
  static Result<std::vector<Event>> parse_stream_message(std::string_view text, const toolkit::StreamSymbols& symbols,
                                                         TickerMemory& tickers);
  static Symbol stream_symbol(std::string_view venue_text, const toolkit::StreamSymbols& symbols);
  const toolkit::StreamSupervisor& streams() const { return streams_; }
  const TickerMemory& tickers() const { return tickers_; }

  // Private stream: authenticated with a signed expiry, then subscribed to
  // the order and wallet topics.
  Status subscribe_user_data() override;
  Status keepalive_user_data() override;

  // Trade WebSocket: authenticated on first use, one request at a time.
  // The reply's "data" (null when absent).
  Result<json::Value> order_ws(std::string_view operation, json::Value arguments);
  // Judges one reply of the trade WebSocket.
  static Result<json::Value> ws_reply_result(const json::Value& reply);
  Result<Order> place_order_ws(const OrderRequest& request) override;
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override;
  // How a trade request waits for its reply.
  void set_reply_wait(toolkit::ReplyWait wait) { reply_wait_ = std::move(wait); }
  const toolkit::RequestChannel& trade_channel() const { return trade_; }

 private:
  Status route_check() const;
  bool spot() const { return category_ == "spot"; }
  bool hedge() const { return position_mode_ == PositionMode::Hedge; }
  // Route and credential checks, then the signed request; the raw reply.
  Result<HttpResponse> send_signed(HttpMethod method, std::string_view path, std::string_view query,
                                   std::string_view body);
  Result<HttpResponse> send_public(std::string_view path, std::string_view query);
  // The envelope's verdict on a reply, whatever its status.
  static Result<json::Value> judge(const HttpResponse& response);
  // The reply judged, then its result read as T from the body text.
  template <class T>
  static Result<T> read_result(Result<HttpResponse> outcome);
  template <class T>
  Result<T> signed_read(HttpMethod method, std::string_view path, std::string_view query, std::string_view body) {
    return read_result<T>(send_signed(method, path, query, body));
  }
  Result<json::Value> signed_post(std::string_view path, const json::Value& body);
  Result<bybit::PositionList> position_rows(const std::optional<Symbol>& symbol);

  std::unique_ptr<Transport> transport_;
  std::unique_ptr<WsConnector> connector_;
  std::optional<Credentials> credentials_;
  BybitEndpoints endpoints_;
  std::string category_;
  Clock clock_;
  uint64_t recv_window_ms_;
  int64_t time_offset_ms_ = 0;
  MarketKind market_;
  bool testnet_;
  PositionMode position_mode_;
  // ---- streams ----
  // The "{"op":"auth",...}" message; the expiry is clock + offset + window.
  std::string auth_message() const;

  toolkit::StreamSupervisor streams_;  // public stream, private stream
  TickerMemory tickers_;
  toolkit::RequestChannel trade_;
  toolkit::ReplyWait reply_wait_ = toolkit::ReplyWait::system();
};

template <class T>
Result<T> Bybit::read_result(Result<HttpResponse> outcome) {
  if (!outcome.ok()) return std::move(outcome).error();
  const HttpResponse& response = outcome.value();
  RR_TRY_STATUS(judge(response));
  RR_TRY(bybit::EnvelopeOf<T> envelope, json::read<bybit::EnvelopeOf<T>>(response.body));
  return std::move(envelope.result);
}

}  // namespace rr
