#include "rr/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>

#include "rr/text.hpp"
#include "unprintable_ranges.hpp"

namespace rr {

// ---- enums ------------------------------------------------------------------

std::string_view text(MarketKind v) {
  switch (v) {
    case MarketKind::Spot: return "the spot market";
    case MarketKind::UsdMFutures: return "USD-margined (linear) futures";
    case MarketKind::CoinMFutures: return "coin-margined (inverse) futures";
    case MarketKind::Margin: return "the margin market";
  }
  return "the spot market";
}
std::string_view text(Side v) { return v == Side::Sell ? "sell" : "buy"; }
std::string_view text(OrderType v) {
  switch (v) {
    case OrderType::Market: return "market";
    case OrderType::Limit: return "limit";
    case OrderType::StopMarket: return "stop_market";
    case OrderType::StopLimit: return "stop_limit";
  }
  return "market";
}
std::string_view text(TimeInForce v) {
  switch (v) {
    case TimeInForce::Gtc: return "GTC";
    case TimeInForce::Ioc: return "IOC";
    case TimeInForce::Fok: return "FOK";
  }
  return "GTC";
}
std::string_view text(SelfTradePrevention v) {
  switch (v) {
    case SelfTradePrevention::None: return "none";
    case SelfTradePrevention::ExpireMaker: return "expire_maker";
    case SelfTradePrevention::ExpireTaker: return "expire_taker";
    case SelfTradePrevention::ExpireBoth: return "expire_both";
  }
  return "none";
}
std::string_view text(OrderStatus v) {
  switch (v) {
    case OrderStatus::New: return "new";
    case OrderStatus::PartiallyFilled: return "partially_filled";
    case OrderStatus::Filled: return "filled";
    case OrderStatus::Canceled: return "canceled";
    case OrderStatus::Rejected: return "rejected";
    case OrderStatus::Expired: return "expired";
  }
  return "new";
}
std::string_view text(MarginMode v) { return v == MarginMode::Isolated ? "isolated" : "cross"; }
std::string_view text(PositionMode v) { return v == PositionMode::Hedge ? "hedge" : "one_way"; }
std::string_view text(PositionSide v) { return v == PositionSide::Short ? "short" : "long"; }

std::string_view debug_name(MarketKind v) {
  switch (v) {
    case MarketKind::Spot: return "Spot";
    case MarketKind::UsdMFutures: return "UsdMFutures";
    case MarketKind::CoinMFutures: return "CoinMFutures";
    case MarketKind::Margin: return "Margin";
  }
  return "Spot";
}
std::string_view debug_name(Side v) { return v == Side::Sell ? "Sell" : "Buy"; }
std::string_view debug_name(OrderType v) {
  switch (v) {
    case OrderType::Market: return "Market";
    case OrderType::Limit: return "Limit";
    case OrderType::StopMarket: return "StopMarket";
    case OrderType::StopLimit: return "StopLimit";
  }
  return "Market";
}
std::string_view debug_name(TimeInForce v) {
  switch (v) {
    case TimeInForce::Gtc: return "Gtc";
    case TimeInForce::Ioc: return "Ioc";
    case TimeInForce::Fok: return "Fok";
  }
  return "Gtc";
}
std::string_view debug_name(SelfTradePrevention v) {
  switch (v) {
    case SelfTradePrevention::None: return "None";
    case SelfTradePrevention::ExpireMaker: return "ExpireMaker";
    case SelfTradePrevention::ExpireTaker: return "ExpireTaker";
    case SelfTradePrevention::ExpireBoth: return "ExpireBoth";
  }
  return "None";
}
std::string_view debug_name(OrderStatus v) {
  switch (v) {
    case OrderStatus::New: return "New";
    case OrderStatus::PartiallyFilled: return "PartiallyFilled";
    case OrderStatus::Filled: return "Filled";
    case OrderStatus::Canceled: return "Canceled";
    case OrderStatus::Rejected: return "Rejected";
    case OrderStatus::Expired: return "Expired";
  }
  return "New";
}
std::string_view debug_name(MarginMode v) { return v == MarginMode::Isolated ? "Isolated" : "Cross"; }
std::string_view debug_name(PositionMode v) { return v == PositionMode::Hedge ? "Hedge" : "OneWay"; }
std::string_view debug_name(PositionSide v) { return v == PositionSide::Short ? "Short" : "Long"; }

// ---- Symbol -----------------------------------------------------------------

namespace {
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}
}  // namespace

Symbol Symbol::make(std::string_view base, std::string_view quote) {
  return Symbol{ascii_upper(base), ascii_upper(quote)};
}

Result<Symbol> Symbol::parse(std::string_view text) {
  size_t sep = text.find_first_of("-/");
  if (sep == std::string_view::npos || sep == 0 || sep + 1 == text.size()) {
    return ExchangeError::invalid_symbol(std::string(text));
  }
  return make(text.substr(0, sep), text.substr(sep + 1));
}

std::string Symbol::display() const {
  std::string out;
  out.reserve(base.size() + 1 + quote.size());
  out += base;
  out += '/';
  out += quote;
  return out;
}

// ---- validation -------------------------------------------------------------

Status OrderRequest::validate() const {
  if (!quantity.is_positive()) return ExchangeError::invalid_order("quantity must be positive");
  if (is_priced(order_type)) {
    if (!price) return ExchangeError::invalid_order("limit order requires a price");
    if (!price->is_positive()) return ExchangeError::invalid_order("price must be positive");
  }
  if (is_trigger(order_type) && !stop_price) {
    return ExchangeError::invalid_order("stop order requires a stop price");
  }
  return {};
}

Status OcoRequest::validate() const {
  if (!quantity.is_positive()) return ExchangeError::invalid_order("quantity must be positive");
  if (!price.is_positive() || !stop_price.is_positive()) {
    return ExchangeError::invalid_order("OCO prices must be positive");
  }
  if (stop_limit_price && !stop_limit_price->is_positive()) {
    return ExchangeError::invalid_order("stop limit price must be positive");
  }
  return {};
}

// ---- book -------------------------------------------------------------------

std::optional<Decimal> OrderBookSnapshot::mid_price() const {
  if (bids.empty() || asks.empty()) return std::nullopt;
  auto sum = bids.front().price.checked_add(asks.front().price);
  if (!sum) return std::nullopt;
  return sum->checked_div(Decimal::from_i64(2));
}

// ---- debug forms ------------------------------------------------------------

namespace {

void append_utf8(std::string& out, std::string_view s, size_t pos, size_t len) { out.append(s.substr(pos, len)); }

constexpr bool sorted_and_disjoint() {
  const auto& r = unprintable::kRanges;
  for (size_t i = 0; i < std::size(r); ++i)
    if (r[i].first > r[i].last || (i > 0 && r[i - 1].last >= r[i].first)) return false;
  return true;
}
static_assert(sorted_and_disjoint(), "the search below needs sorted, disjoint ranges");

// Controls, format characters, separators, spaces other than the ASCII one,
// private-use and unassigned code points: whatever a reader could not see or
// that would turn the surrounding text around.
bool printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  const auto* begin = std::begin(unprintable::kRanges);
  const auto* end = std::end(unprintable::kRanges);
  const auto* it =
      std::upper_bound(begin, end, uint32_t(c), [](uint32_t v, const unprintable::Range& r) { return v < r.first; });
  return it == begin || uint32_t(c) > (it - 1)->last;
}

// The debug form's escapes; `quoted` escapes quotes and backslashes too.
void put_escaped(std::string& out, std::string_view s, bool quoted) {
  size_t i = 0;
  while (i < s.size()) {
    const Utf8Step st = utf8_step(s, i);
    const char32_t c = st.code_point;
    // A venue's text reaches us decoded with U+FFFD in place of each byte that
    // was not UTF-8, so in a shown text that character stands for lost bytes
    // and reads as they do.
    if (!st.valid || (!quoted && c == 0xFFFD)) {
      out += "\\u{fffd}";
    } else if (quoted && c == '"') {
      out += "\\\"";
    } else if (quoted && c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (!printable(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", uint32_t(c));
    } else {
      append_utf8(out, s, i, st.length);
    }
    i += st.length;
  }
}

void put_str(std::string& out, std::string_view s) {
  out += '"';
  put_escaped(out, s, true);
  out += '"';
}

void put(std::string& out, const Decimal& d) { d.append_to(out); }
void put(std::string& out, const std::string& s) { put_str(out, s); }
void put(std::string& out, bool b) { out += b ? "true" : "false"; }
template <class Integer>
void put_integer(std::string& out, Integer v) {
  char buf[24];
  out.append(buf, size_t(std::to_chars(buf, buf + sizeof(buf), v).ptr - buf));
}
void put(std::string& out, int64_t v) { put_integer(out, v); }
void put(std::string& out, uint64_t v) { put_integer(out, v); }
void put(std::string& out, double v) {
  const size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", v);
  // Whole values keep a fractional part so they read as floating point.
  if (out.find_first_not_of("-0123456789", start) == std::string::npos) out += ".0";
}
template <class E, class = std::enable_if_t<std::is_enum_v<E>>>
void put(std::string& out, E e) {
  out += debug_name(e);
}
void put(std::string& out, const Symbol& s);
void put(std::string& out, const BookLevel& l);
void put(std::string& out, const std::vector<BookLevel>& levels);
void put(std::string& out, const Balance& b);

template <class T>
void put(std::string& out, const std::optional<T>& o) {
  if (!o) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *o);
  out += ')';
}
template <class T>
void put(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    put(out, v[i]);
  }
  out += ']';
}

// Writes `Name { a: x, b: y }`.
class RecordWriter {
 public:
  RecordWriter(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += std::string_view(" {");
  }
  template <class T>
  RecordWriter& field(std::string_view name, const T& v) {
    out_ += first_ ? std::string_view(" ") : std::string_view(", ");
    first_ = false;
    out_ += name;
    out_ += std::string_view(": ");
    put(out_, v);
    return *this;
  }
  void finish() { out_ += first_ ? std::string_view("}") : std::string_view(" }"); }

 private:
  std::string& out_;
  bool first_ = true;
};

void put(std::string& out, const Symbol& s) {
  RecordWriter(out, "Symbol").field("base", s.base).field("quote", s.quote).finish();
}
void put(std::string& out, const BookLevel& l) {
  RecordWriter(out, "BookLevel").field("price", l.price).field("quantity", l.quantity).finish();
}
// Books carry hundreds of levels: they are written into a stack buffer that
// is appended whenever it might not hold one more level.
constexpr std::string_view kLevelOpen = "BookLevel { price: ";
constexpr std::string_view kLevelMiddle = ", quantity: ";
constexpr std::string_view kLevelClose = " }";
constexpr size_t kMaxLevelText =
    2 + kLevelOpen.size() + kLevelMiddle.size() + kLevelClose.size() + 2 * Decimal::kMaxTextSize;

void put(std::string& out, const std::vector<BookLevel>& levels) {
  char buf[4096];
  char* const last = buf + sizeof(buf) - kMaxLevelText - 1;
  char* p = buf;
  *p++ = '[';
  for (size_t i = 0; i < levels.size(); ++i) {
    if (p > last) {
      out.append(buf, size_t(p - buf));
      p = buf;
    }
    if (i) {
      std::memcpy(p, ", ", 2);
      p += 2;
    }
    std::memcpy(p, kLevelOpen.data(), kLevelOpen.size());
    p += kLevelOpen.size();
    p += levels[i].price.write_text(p);
    std::memcpy(p, kLevelMiddle.data(), kLevelMiddle.size());
    p += kLevelMiddle.size();
    p += levels[i].quantity.write_text(p);
    std::memcpy(p, kLevelClose.data(), kLevelClose.size());
    p += kLevelClose.size();
  }
  *p++ = ']';
  out.append(buf, size_t(p - buf));
}
void put(std::string& out, const Balance& b) {
  RecordWriter(out, "Balance").field("asset", b.asset).field("free", b.free).field("locked", b.locked).finish();
}
void put(std::string& out, const OrderRequest& v) {
  RecordWriter(out, "OrderRequest")
      .field("symbol", v.symbol)
      .field("side", v.side)
      .field("order_type", v.order_type)
      .field("quantity", v.quantity)
      .field("price", v.price)
      .field("stop_price", v.stop_price)
      .field("time_in_force", v.time_in_force)
      .field("client_order_id", v.client_order_id)
      .field("reduce_only", v.reduce_only)
      .field("post_only", v.post_only)
      .field("stp", v.stp)
      .finish();
}
void put(std::string& out, const OcoRequest& v) {
  RecordWriter(out, "OcoRequest")
      .field("symbol", v.symbol)
      .field("side", v.side)
      .field("quantity", v.quantity)
      .field("price", v.price)
      .field("stop_price", v.stop_price)
      .field("stop_limit_price", v.stop_limit_price)
      .field("client_order_id", v.client_order_id)
      .finish();
}
void put(std::string& out, const Order& v) {
  RecordWriter(out, "Order")
      .field("id", v.id)
      .field("client_order_id", v.client_order_id)
      .field("symbol", v.symbol)
      .field("side", v.side)
      .field("order_type", v.order_type)
      .field("status", v.status)
      .field("quantity", v.quantity)
      .field("filled_quantity", v.filled_quantity)
      .field("price", v.price)
      .field("average_price", v.average_price)
      .finish();
}
void put(std::string& out, const Ticker& v) {
  RecordWriter(out, "Ticker")
      .field("symbol", v.symbol)
      .field("last", v.last)
      .field("bid", v.bid)
      .field("ask", v.ask)
      .field("volume", v.volume)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const Candle& v) {
  RecordWriter(out, "Candle")
      .field("open", v.open)
      .field("high", v.high)
      .field("low", v.low)
      .field("close", v.close)
      .field("volume", v.volume)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const OrderBookSnapshot& v) {
  RecordWriter(out, "OrderBookSnapshot")
      .field("symbol", v.symbol)
      .field("last_update_id", v.last_update_id)
      .field("bids", v.bids)
      .field("asks", v.asks)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const BookDelta& v) {
  RecordWriter(out, "BookDelta")
      .field("symbol", v.symbol)
      .field("first_update_id", v.first_update_id)
      .field("final_update_id", v.final_update_id)
      .field("bids", v.bids)
      .field("asks", v.asks)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const TradePrint& v) {
  RecordWriter(out, "TradePrint")
      .field("symbol", v.symbol)
      .field("price", v.price)
      .field("quantity", v.quantity)
      .field("aggressor", v.aggressor)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const Position& v) {
  RecordWriter(out, "Position")
      .field("symbol", v.symbol)
      .field("side", v.side)
      .field("quantity", v.quantity)
      .field("entry_price", v.entry_price)
      .field("mark_price", v.mark_price)
      .field("leverage", v.leverage)
      .field("unrealized_pnl", v.unrealized_pnl)
      .field("margin_mode", v.margin_mode)
      .finish();
}
void put(std::string& out, const FundingRate& v) {
  RecordWriter(out, "FundingRate")
      .field("symbol", v.symbol)
      .field("rate", v.rate)
      .field("mark_price", v.mark_price)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const OpenInterest& v) {
  RecordWriter(out, "OpenInterest")
      .field("symbol", v.symbol)
      .field("open_interest", v.open_interest)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const Liquidation& v) {
  RecordWriter(out, "Liquidation")
      .field("symbol", v.symbol)
      .field("side", v.side)
      .field("price", v.price)
      .field("quantity", v.quantity)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const LongShortRatio& v) {
  RecordWriter(out, "LongShortRatio")
      .field("symbol", v.symbol)
      .field("long_size", v.long_size)
      .field("short_size", v.short_size)
      .field("timestamp", v.timestamp)
      .finish();
}
void put(std::string& out, const MarkIndex& v) {
  RecordWriter(out, "MarkIndex")
      .field("symbol", v.symbol)
      .field("mark_price", v.mark_price)
      .field("index_price", v.index_price)
      .field("timestamp", v.timestamp)
      .finish();
}

void put(std::string& out, const DerivativesEvent& v);

template <class T>
void put_variant(std::string& out, std::string_view name, const T& payload) {
  out += name;
  out += '(';
  put(out, payload);
  out += ')';
}

void put(std::string& out, const DerivativesEvent& v) {
  static constexpr std::string_view kNames[] = {"Funding", "OpenInterest", "Liquidation", "LongShortRatio",
                                                "MarkIndex"};
  std::visit([&](const auto& p) { put_variant(out, kNames[v.index()], p); }, v);
}

// Room for `BookLevel { price: P, quantity: Q }, ` per level: a bound, not
// the exact size, which would cost a pass over every decimal.
size_t levels_size(const std::vector<BookLevel>& levels) { return levels.size() * kMaxLevelText; }

// Book texts are sized from their levels so the text is written into one
// allocation; the fixed parts of every event fit in 256 bytes with the symbol.
size_t debug_size_bound(const Event& v) {
  constexpr size_t kFixed = 256;
  if (const auto* book = std::get_if<OrderBookSnapshot>(&v))
    return kFixed + book->symbol.base.size() + book->symbol.quote.size() + levels_size(book->bids) +
           levels_size(book->asks);
  if (const auto* delta = std::get_if<BookDelta>(&v))
    return kFixed + delta->symbol.base.size() + delta->symbol.quote.size() + levels_size(delta->bids) +
           levels_size(delta->asks);
  return 160;
}

template <class T>
std::string render(const T& v) {
  std::string out;
  out.reserve(128);
  put(out, v);
  return out;
}

}  // namespace

std::string debug(const Symbol& v) { return render(v); }
std::string debug(const OrderRequest& v) { return render(v); }
std::string debug(const OcoRequest& v) { return render(v); }
std::string debug(const Order& v) { return render(v); }
std::string debug(const Ticker& v) { return render(v); }
std::string debug(const Balance& v) { return render(v); }
std::string debug(const Candle& v) { return render(v); }
std::string debug(const BookLevel& v) { return render(v); }
std::string debug(const OrderBookSnapshot& v) { return render(v); }
std::string debug(const BookDelta& v) { return render(v); }
std::string debug(const TradePrint& v) { return render(v); }
std::string debug(const Position& v) { return render(v); }
std::string debug(const FundingRate& v) { return render(v); }
std::string debug(const OpenInterest& v) { return render(v); }
std::string debug(const Liquidation& v) { return render(v); }
std::string debug(const LongShortRatio& v) { return render(v); }
std::string debug(const MarkIndex& v) { return render(v); }
std::string debug(const DerivativesEvent& v) { return render(v); }

std::string debug(const Event& v) {
  std::string out;
  append_debug(out, v);
  return out;
}

void append_debug(std::string& out, const Event& v) {
  out.reserve(out.size() + debug_size_bound(v));
  switch (event_kind(v)) {
    case EventKind::Trade: put_variant(out, "Trade", std::get<TradePrint>(v)); break;
    case EventKind::Ticker: put_variant(out, "Ticker", std::get<Ticker>(v)); break;
    case EventKind::BookSnapshot: put_variant(out, "BookSnapshot", std::get<OrderBookSnapshot>(v)); break;
    case EventKind::BookDelta: put_variant(out, "BookDelta", std::get<BookDelta>(v)); break;
    case EventKind::OrderUpdate: put_variant(out, "OrderUpdate", std::get<Order>(v)); break;
    case EventKind::BalanceUpdate: put_variant(out, "BalanceUpdate", std::get<std::vector<Balance>>(v)); break;
    case EventKind::Subscribed:
      RecordWriter(out, "Subscribed").field("channel", std::get<SubscribedEvent>(v).channel).finish();
      break;
    case EventKind::Disconnected: out += "Disconnected"; break;
    case EventKind::Reconnected: out += "Reconnected"; break;
    case EventKind::Derivatives: put_variant(out, "Derivatives", std::get<DerivativesEvent>(v)); break;
  }
}

std::string_view debug_text_unicode_version() { return unprintable::kUnicodeVersion; }

std::string debug_str(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  put_str(out, s);
  return out;
}

void append_shown_text(std::string& out, std::string_view s, size_t limit) {
  size_t cut = s.size();
  if (cut > limit) {
    // Back to the start of the code point the limit falls in.
    cut = limit;
    for (int back = 0; back < 3 && cut > 0 && (uint8_t(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  }
  put_escaped(out, s.substr(0, cut), false);
  if (cut < s.size()) fmt::format_to(std::back_inserter(out), "...[cut: {} bytes in all]", s.size());
}

// ---- secrets ----------------------------------------------------------------

// A byte at a time through volatile cost more than the signing it follows;
// explicit_bzero writes whole words and is never elided.
void secure_zero(void* p, size_t n) {
  if (n != 0) explicit_bzero(p, n);
}

namespace {
std::atomic<WipeObserver> g_wipe_observer{nullptr};
}  // namespace

void set_wipe_observer(WipeObserver observer) { g_wipe_observer.store(observer, std::memory_order_release); }

void SecretString::wipe() {
  const size_t held = s_.size();
  secure_zero(s_.data(), s_.size());
  s_.clear();
  // Grow to the whole reserved buffer (never reallocates) so that every byte,
  // the inline small-string bytes included, is zeroed through defined access.
  s_.resize(s_.capacity());
  secure_zero(s_.data(), s_.size());
  s_.clear();
  if (WipeObserver observe = g_wipe_observer.load(std::memory_order_acquire)) observe(s_.data(), held, s_.capacity());
}

SecretString::SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }

SecretString& SecretString::operator=(const SecretString& o) {
  if (this != &o) {
    wipe();
    s_ = o.s_;
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& o) noexcept {
  if (this != &o) {
    wipe();
    s_ = std::move(o.s_);
    o.wipe();
  }
  return *this;
}

namespace {
void wipe_optional(std::optional<SecretString>& field) {
  if (field) field->wipe();
  field.reset();
  // Clear what the dead value left in the field's own storage as well.
  std::destroy_at(&field);
  secure_zero(static_cast<void*>(&field), sizeof field);
  std::construct_at(&field);
}
}  // namespace

void Credentials::wipe() {
  api_key.wipe();
  api_secret.wipe();
  wipe_optional(passphrase);
  wipe_optional(private_key);
}

}  // namespace rr
