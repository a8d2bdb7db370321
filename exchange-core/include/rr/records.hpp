#pragma once
// Shared records and enums, with their exact debug text forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rr/decimal.hpp"
#include "rr/result.hpp"

namespace rr {

enum class MarketKind : uint8_t { Spot, UsdMFutures, CoinMFutures, Margin };
enum class Side : uint8_t { Buy, Sell };
enum class OrderType : uint8_t { Market, Limit, StopMarket, StopLimit };
enum class TimeInForce : uint8_t { Gtc, Ioc, Fok };
enum class SelfTradePrevention : uint8_t { None, ExpireMaker, ExpireTaker, ExpireBoth };
enum class OrderStatus : uint8_t { New, PartiallyFilled, Filled, Canceled, Rejected, Expired };
enum class MarginMode : uint8_t { Cross, Isolated };
enum class PositionMode : uint8_t { OneWay, Hedge };
enum class PositionSide : uint8_t { Long, Short };

// Text forms ("buy", "GTC", "partially_filled", ...); MarketKind gives its
// description ("the spot market", ...).
std::string_view text(MarketKind v);
std::string_view text(Side v);
std::string_view text(OrderType v);
std::string_view text(TimeInForce v);
std::string_view text(SelfTradePrevention v);
std::string_view text(OrderStatus v);
std::string_view text(MarginMode v);
std::string_view text(PositionMode v);
std::string_view text(PositionSide v);

// Debug names: the variant names ("Buy", "UsdMFutures", "Gtc", ...).
std::string_view debug_name(MarketKind v);
std::string_view debug_name(Side v);
std::string_view debug_name(OrderType v);
std::string_view debug_name(TimeInForce v);
std::string_view debug_name(SelfTradePrevention v);
std::string_view debug_name(OrderStatus v);
std::string_view debug_name(MarginMode v);
std::string_view debug_name(PositionMode v);
std::string_view debug_name(PositionSide v);

inline bool is_priced(OrderType t) { return t == OrderType::Limit || t == OrderType::StopLimit; }
inline bool is_trigger(OrderType t) { return t == OrderType::StopMarket || t == OrderType::StopLimit; }

struct Symbol {
  std::string base;
  std::string quote;

  // Copies both texts, upper-casing ASCII a-z only.
  static Symbol make(std::string_view base, std::string_view quote);
  // BASE-QUOTE or BASE/QUOTE, split at the first separator only.
  static Result<Symbol> parse(std::string_view text);
  // "BASE/QUOTE"
  std::string display() const;
  bool operator==(const Symbol&) const = default;
};

// The slash form, as refusal texts name a pair: BTC/USDT.
inline std::string symbol_display(const Symbol& s) { return s.display(); }

struct OrderRequest {
  Symbol symbol;
  Side side = Side::Buy;
  OrderType order_type = OrderType::Market;
  Decimal quantity;
  std::optional<Decimal> price;
  std::optional<Decimal> stop_price;
  TimeInForce time_in_force = TimeInForce::Gtc;
  std::optional<std::string> client_order_id;
  bool reduce_only = false;
  bool post_only = false;
  SelfTradePrevention stp = SelfTradePrevention::None;

  Status validate() const;
};

struct OcoRequest {
  Symbol symbol;
  Side side = Side::Buy;
  Decimal quantity;
  Decimal price;
  Decimal stop_price;
  std::optional<Decimal> stop_limit_price;
  std::optional<std::string> client_order_id;

  Status validate() const;
};

struct Order {
  std::string id;
  std::optional<std::string> client_order_id;
  Symbol symbol;
  Side side = Side::Buy;
  OrderType order_type = OrderType::Market;
  OrderStatus status = OrderStatus::New;
  Decimal quantity;
  Decimal filled_quantity;
  std::optional<Decimal> price;
  std::optional<Decimal> average_price;
  bool operator==(const Order&) const = default;
};

struct Ticker {
  Symbol symbol;
  Decimal last, bid, ask, volume;
  int64_t timestamp = 0;
  bool operator==(const Ticker&) const = default;
};

struct Balance {
  std::string asset;
  Decimal free, locked;
  bool operator==(const Balance&) const = default;
};

// Built only through candle_validate.
struct Candle {
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
  int64_t timestamp = 0;
  bool operator==(const Candle&) const = default;
};

struct BookLevel {
  Decimal price, quantity;
  bool operator==(const BookLevel&) const = default;
};

struct OrderBookSnapshot {
  Symbol symbol;
  uint64_t last_update_id = 0;
  std::vector<BookLevel> bids, asks;
  int64_t timestamp = 0;
  // (best bid + best ask) / 2; absent when a side is empty or on overflow.
  std::optional<Decimal> mid_price() const;
  bool operator==(const OrderBookSnapshot&) const = default;
};

struct BookDelta {
  Symbol symbol;
  uint64_t first_update_id = 0, final_update_id = 0;
  std::vector<BookLevel> bids, asks;
  int64_t timestamp = 0;
  bool operator==(const BookDelta&) const = default;
};

struct TradePrint {
  Symbol symbol;
  Decimal price, quantity;
  Side aggressor = Side::Buy;
  int64_t timestamp = 0;
  bool operator==(const TradePrint&) const = default;
};

struct Position {
  Symbol symbol;
  PositionSide side = PositionSide::Long;
  Decimal quantity, entry_price, mark_price, leverage, unrealized_pnl;
  MarginMode margin_mode = MarginMode::Cross;
  bool operator==(const Position&) const = default;
};

struct FundingRate {
  Symbol symbol;
  Decimal rate, mark_price;
  int64_t timestamp = 0;
  bool operator==(const FundingRate&) const = default;
};
struct OpenInterest {
  Symbol symbol;
  Decimal open_interest;
  int64_t timestamp = 0;
  bool operator==(const OpenInterest&) const = default;
};
struct Liquidation {
  Symbol symbol;
  Side side = Side::Buy;
  Decimal price, quantity;
  int64_t timestamp = 0;
  bool operator==(const Liquidation&) const = default;
};
struct LongShortRatio {
  Symbol symbol;
  Decimal long_size, short_size;
  int64_t timestamp = 0;
  bool operator==(const LongShortRatio&) const = default;
};
struct MarkIndex {
  Symbol symbol;
  Decimal mark_price, index_price;
  int64_t timestamp = 0;
  bool operator==(const MarkIndex&) const = default;
};

// Variant order is the specified order: Funding, OpenInterest, Liquidation,
// LongShortRatio, MarkIndex.
using DerivativesEvent = std::variant<FundingRate, OpenInterest, Liquidation, LongShortRatio, MarkIndex>;

// Payload-less and single-field event variants need their own types.
struct SubscribedEvent {
  std::string channel;
  bool operator==(const SubscribedEvent&) const = default;
};
struct DisconnectedEvent {
  bool operator==(const DisconnectedEvent&) const = default;
};
struct ReconnectedEvent {
  bool operator==(const ReconnectedEvent&) const = default;
};

// Variant order: Trade, Ticker, BookSnapshot, BookDelta, OrderUpdate,
// BalanceUpdate, Subscribed, Disconnected, Reconnected, Derivatives.
using Event = std::variant<TradePrint, Ticker, OrderBookSnapshot, BookDelta, Order, std::vector<Balance>,
                           SubscribedEvent, DisconnectedEvent, ReconnectedEvent, DerivativesEvent>;

enum class EventKind : uint8_t {
  Trade,
  Ticker,
  BookSnapshot,
  BookDelta,
  OrderUpdate,
  BalanceUpdate,
  Subscribed,
  Disconnected,
  Reconnected,
  Derivatives
};
inline EventKind event_kind(const Event& e) { return EventKind(e.index()); }

// Debug text forms, e.g.
// BookSnapshot(OrderBookSnapshot { symbol: Symbol { base: "BTC", quote: "USDT" }, ... })
std::string debug(const Symbol& v);
std::string debug(const OrderRequest& v);
std::string debug(const OcoRequest& v);
std::string debug(const Order& v);
std::string debug(const Ticker& v);
std::string debug(const Balance& v);
std::string debug(const Candle& v);
std::string debug(const BookLevel& v);
std::string debug(const OrderBookSnapshot& v);
std::string debug(const BookDelta& v);
std::string debug(const TradePrint& v);
std::string debug(const Position& v);
std::string debug(const FundingRate& v);
std::string debug(const OpenInterest& v);
std::string debug(const Liquidation& v);
std::string debug(const LongShortRatio& v);
std::string debug(const MarkIndex& v);
std::string debug(const DerivativesEvent& v);
std::string debug(const Event& v);
// The same text appended to `out`, so a caller can keep one buffer across
// events.
void append_debug(std::string& out, const Event& v);
// A text in its quoted, escaped debug form: "a\"b". Code points that are not
// printable show as \u{hex}.
std::string debug_str(std::string_view s);
// A text as an error shows it: the debug form's escapes without its quotes
// (quotes and backslashes stay as they are), at most `limit` bytes of it and
// then "...[cut: {size} bytes in all]".
void append_shown_text(std::string& out, std::string_view s, size_t limit);
// The Unicode version that decides which code points are printable.
std::string_view debug_text_unicode_version();

// Secrets; every buffer that held one is zeroed when released.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) : s_(s) {}
  // Takes the bytes' buffer over without copying it (a key decoded in place).
  static SecretString adopt(std::string&& bytes) {
    SecretString out;
    out.s_ = std::move(bytes);
    return out;
  }
  SecretString(const SecretString& o) : s_(o.s_) {}
  SecretString(SecretString&& o) noexcept;
  SecretString& operator=(const SecretString& o);
  SecretString& operator=(SecretString&& o) noexcept;
  ~SecretString() { wipe(); }
  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  // Zero the bytes up to the length, set length 0, zero the whole buffer.
  void wipe();

 private:
  std::string s_;
};

// Volatile zeroing that the compiler may not elide.
void secure_zero(void* p, size_t n);

// Test seam: when set, called after each secret buffer was zeroed, with the
// buffer, the length it held and its capacity. It never sees a secret byte.
using WipeObserver = void (*)(const char* buffer, size_t held, size_t capacity);
void set_wipe_observer(WipeObserver observer);

struct Credentials {
  SecretString api_key;
  SecretString api_secret;
  std::optional<SecretString> passphrase;
  std::optional<SecretString> private_key;

  // Wipes every buffer; optional fields end absent.
  void wipe();
  ~Credentials() { wipe(); }
  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials(Credentials&&) = default;
  Credentials& operator=(const Credentials&) = default;
  Credentials& operator=(Credentials&&) = default;
};

}  // namespace rr

template <>
struct std::hash<rr::Symbol> {
  size_t operator()(const rr::Symbol& s) const noexcept {
    return std::hash<std::string>{}(s.base) * 31 ^ std::hash<std::string>{}(s.quote);
  }
};
