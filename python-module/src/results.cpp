#include "results.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rrpy {

namespace {

// Interned key and enum-text strings, made once per process and kept.
enum Key : int {
  kId,
  kClientOrderId,
  kSymbol,
  kSide,
  kStatus,
  kQuantity,
  kFilledQuantity,
  kPrice,
  kAveragePrice,
  kEntryPrice,
  kMarkPrice,
  kLeverage,
  kUnrealizedPnl,
  kMarginMode,
  kLast,
  kBid,
  kAsk,
  kVolume,
  kTimestamp,
  kLastUpdateId,
  kBids,
  kAsks,
  kOpen,
  kHigh,
  kLow,
  kClose,
  kError,
  kType,
  kOrder,
  kBalances,
  kChannel,
  kTrade,
  kTicker,
  kOrderUpdate,
  kBalanceUpdate,
  kSubscribed,
  kKeyCount
};

constexpr std::array<const char*, kKeyCount> kKeyTexts = {
    "id",
    "client_order_id",
    "symbol",
    "side",
    "status",
    "quantity",
    "filled_quantity",
    "price",
    "average_price",
    "entry_price",
    "mark_price",
    "leverage",
    "unrealized_pnl",
    "margin_mode",
    "last",
    "bid",
    "ask",
    "volume",
    "timestamp",
    "last_update_id",
    "bids",
    "asks",
    "open",
    "high",
    "low",
    "close",
    "error",
    "type",
    "order",
    "balances",
    "channel",
    "trade",
    "ticker",
    "order_update",
    "balance_update",
    "subscribed",
};

PyObject* key(Key k) {
  static std::array<PyObject*, kKeyCount> cache{};
  PyObject*& slot = cache[size_t(k)];
  if (!slot) {
    slot = PyUnicode_InternFromString(kKeyTexts[size_t(k)]);
    if (!slot) throw_py();
  }
  return slot;
}

// Interned text of a small enum value.
template <class E, size_t N>
PyObject* enum_text(E v) {
  static std::array<PyObject*, N> cache{};
  const size_t i = size_t(v);
  if (i >= N) return make_str(rr::text(v)).release();
  PyObject*& slot = cache[i];
  if (!slot) {
    std::string_view t = rr::text(v);
    PyObject* s = PyUnicode_FromStringAndSize(t.data(), Py_ssize_t(t.size()));
    if (!s) throw_py();
    PyUnicode_InternInPlace(&s);
    slot = s;
  }
  Py_INCREF(slot);
  return slot;
}

PyRef text_of(rr::Side v) { return PyRef::steal(enum_text<rr::Side, 2>(v)); }
PyRef text_of(rr::OrderStatus v) { return PyRef::steal(enum_text<rr::OrderStatus, 6>(v)); }
PyRef text_of(rr::PositionSide v) { return PyRef::steal(enum_text<rr::PositionSide, 2>(v)); }
PyRef text_of(rr::MarginMode v) { return PyRef::steal(enum_text<rr::MarginMode, 2>(v)); }

PyRef float_of(double v) { return PyRef::checked(PyFloat_FromDouble(v)); }
// Prices and amounts repeat (a trade at the last trade's price, an order's
// quantity in each of its updates, a round lot): each decimal's float is kept
// in a small table, by its digits, and shared (a float never changes). A
// different decimal that falls on the same place takes it over. Read and
// written under the GIL; never destroyed, as its references must not be
// dropped after the interpreter is gone.
class SharedFloats {
 public:
  PyRef get(const rr::Decimal& d) {
    const rr::u128 m = d.mantissa();
    const uint32_t scale = d.scale();
    const bool negative = d.is_negative();
    constexpr uint64_t kMix = 0x9E3779B97F4A7C15ULL;
    const uint64_t h = (uint64_t(m) ^ (uint64_t(m >> 64) * kMix) ^ (uint64_t(scale) << 1 | uint64_t(negative))) * kMix;
    Slot& slot = slots_[size_t(h >> (64 - kBits))];
    if (slot.value != nullptr && slot.mantissa == m && slot.scale == scale && slot.negative == negative)
      return PyRef::borrow(slot.value);
    PyRef made = float_of(decimal_to_float(d));
    Py_XDECREF(slot.value);
    slot = Slot{m, scale, negative, PyRef::borrow(made.get()).release()};
    return made;
  }

 private:
  static constexpr unsigned kBits = 8;
  struct Slot {
    rr::u128 mantissa = 0;
    uint32_t scale = 0;
    bool negative = false;
    PyObject* value = nullptr;  // a reference owned by the table
  };
  std::array<Slot, size_t(1) << kBits> slots_{};
};

PyRef float_of(const rr::Decimal& d) {
  static SharedFloats& shared = *new SharedFloats;
  return shared.get(d);
}
PyRef int_of(int64_t v) { return PyRef::checked(PyLong_FromLongLong(v)); }
PyRef uint_of(uint64_t v) { return PyRef::checked(PyLong_FromUnsignedLongLong(v)); }
PyRef none_ref() { return PyRef::borrow(Py_None); }
PyRef opt_float(const std::optional<rr::Decimal>& d) { return d ? float_of(*d) : none_ref(); }
PyRef opt_str(const std::optional<std::string>& s) { return s ? make_str(*s) : none_ref(); }

// Events name the same symbols and assets over and over: each text is made
// into a str once and shared (a str never changes, and keeps its hash), found
// again by a hash of its text however many others are interleaved. A table
// that reaches its bound starts afresh, so texts that never repeat cannot
// grow it without end. Read and written under the GIL; never destroyed, as
// its references must not be dropped after the interpreter is gone.
class SharedStrs {
 public:
  explicit SharedStrs(size_t bound) : bound_(bound) {}
  PyRef get(std::string_view text) {
    // Short texts are looked for first among the recent ones, by a few
    // words compared in place: hashing the text for the table costs more
    // than the rest of the lookup.
    Recent* recent = nullptr;
    Words words{};
    if (text.size() <= sizeof(Words)) {
      std::memcpy(words.data(), text.data(), text.size());
      uint64_t h = words[0] ^ (words[1] * 31) ^ (words[2] * 131) ^ (words[3] * 257) ^ text.size();
      h *= 0x9E3779B97F4A7C15ULL;
      recent = &recent_[size_t(h >> (64 - kRecentBits))];
      if (recent->value != nullptr && recent->words == words && recent->size == text.size())
        return PyRef::borrow(recent->value);
    }
    PyRef found = find_or_make(text);
    if (recent != nullptr) {
      Py_XDECREF(recent->value);
      *recent = Recent{words, text.size(), PyRef::borrow(found.get()).release()};
    }
    return found;
  }

 private:
  using Words = std::array<uint64_t, 4>;
  static constexpr unsigned kRecentBits = 9;
  struct Recent {
    Words words;  // the text, zeros after it
    size_t size = 0;
    PyObject* value = nullptr;  // a reference owned by the slot
  };
  PyRef find_or_make(std::string_view text) {
    auto it = strs_.find(text);
    if (it != strs_.end()) return PyRef::borrow(it->second);
    PyRef made = make_str(text);
    if (strs_.size() >= bound_) forget_all();
    strs_.emplace(std::string(text), PyRef::borrow(made.get()).release());
    return made;
  }
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  void forget_all() {
    for (auto& entry : strs_) Py_DECREF(entry.second);
    strs_.clear();
  }
  size_t bound_;
  std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>> strs_;  // references owned by the table
  std::array<Recent, size_t(1) << kRecentBits> recent_{};
};

constexpr size_t kSharedStrBound = 4096;

PyRef symbol_str(const rr::Symbol& s) {
  static SharedStrs& shared = *new SharedStrs(kSharedStrBound);
  const size_t n = s.base.size() + 1 + s.quote.size();
  if (n <= 64) {
    char text[64];
    s.base.copy(text, s.base.size());
    text[s.base.size()] = '/';
    s.quote.copy(text + s.base.size() + 1, s.quote.size());
    return shared.get(std::string_view(text, n));
  }
  return make_str(s.base + "/" + s.quote);
}

PyRef asset_str(const std::string& asset) {
  static SharedStrs& shared = *new SharedStrs(kSharedStrBound);
  return shared.get(asset);
}

class DictBuilder {
 public:
  DictBuilder() : d_(PyRef::checked(PyDict_New())) {}
  // A dict starts as a copy of a dict that already holds its keys (mapped
  // to None, or to the event's name): sized once, values only replaced, a
  // None left as it is.
  explicit DictBuilder(PyObject* shape) : d_(PyRef::checked(PyDict_Copy(shape))), shaped_(true) {}
  DictBuilder& set(Key k, const PyRef& v) {
    if (shaped_ && v.get() == Py_None) return *this;
    if (PyDict_SetItem(d_.get(), key(k), v.get()) < 0) throw_py();
    return *this;
  }
  PyRef done() { return std::move(d_); }

 private:
  PyRef d_;
  bool shaped_ = false;
};

// The first key maps to `first`, the others to None.
template <size_t N>
PyObject* shape_of(PyObject*& cache, const std::array<Key, N>& keys, PyObject* first = Py_None) {
  if (!cache) {
    PyRef d = PyRef::checked(PyDict_New());
    for (size_t i = 0; i < N; ++i)
      if (PyDict_SetItem(d.get(), key(keys[i]), i == 0 ? first : Py_None) < 0) throw_py();
    cache = d.release();  // kept for the life of the process, never changed
  }
  return cache;
}

template <Key... Keys>
PyObject* shape() {
  static PyObject* cache = nullptr;
  return shape_of(cache, std::array<Key, sizeof...(Keys)>{Keys...});
}

// An event's shape, its "type" already holding the event's name (interned,
// the same object every event of the kind holds): one store fewer per event.
template <Key Type, Key... Keys>
PyObject* event_shape() {
  static PyObject* cache = nullptr;
  return shape_of(cache, std::array<Key, 1 + sizeof...(Keys)>{kType, Keys...}, key(Type));
}

template <class T, class F>
PyRef list_of(const std::vector<T>& v, F&& convert) {
  PyRef list = PyRef::checked(PyList_New(Py_ssize_t(v.size())));
  for (size_t i = 0; i < v.size(); ++i) {
    // PyList_SetItem steals the reference, also on failure.
    if (PyList_SetItem(list.get(), Py_ssize_t(i), convert(v[i]).release()) < 0) throw_py();
  }
  return list;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

double decimal_to_float(const rr::Decimal& d) {
  // Both the mantissa and the power of ten are exact doubles here, so the one
  // division is correctly rounded; the rest takes the decimal's own path.
  const rr::u128 m = d.mantissa();
  if (m < (rr::u128(1) << 53) && d.scale() <= 22) {
    double x = double(uint64_t(m)) / kPow10[d.scale()];
    return d.is_negative() ? -x : x;
  }
  return d.to_double();
}

PyRef order_to_dict(const rr::Order& o) {
  return DictBuilder(
             shape<kId, kClientOrderId, kSymbol, kSide, kStatus, kQuantity, kFilledQuantity, kPrice, kAveragePrice>())
      .set(kId, make_str(o.id))
      .set(kClientOrderId, opt_str(o.client_order_id))
      .set(kSymbol, symbol_str(o.symbol))
      .set(kSide, text_of(o.side))
      .set(kStatus, text_of(o.status))
      .set(kQuantity, float_of(o.quantity))
      .set(kFilledQuantity, float_of(o.filled_quantity))
      .set(kPrice, opt_float(o.price))
      .set(kAveragePrice, opt_float(o.average_price))
      .done();
}

PyRef position_to_dict(const rr::Position& p) {
  return DictBuilder(
             shape<kSymbol, kSide, kQuantity, kEntryPrice, kMarkPrice, kLeverage, kUnrealizedPnl, kMarginMode>())
      .set(kSymbol, symbol_str(p.symbol))
      .set(kSide, text_of(p.side))
      .set(kQuantity, float_of(p.quantity))
      .set(kEntryPrice, float_of(p.entry_price))
      .set(kMarkPrice, float_of(p.mark_price))
      .set(kLeverage, float_of(p.leverage))
      .set(kUnrealizedPnl, float_of(p.unrealized_pnl))
      .set(kMarginMode, text_of(p.margin_mode))
      .done();
}

PyRef book_level_to_dict(const rr::BookLevel& l) {
  return DictBuilder().set(kPrice, float_of(l.price)).set(kQuantity, float_of(l.quantity)).done();
}

PyRef candle_to_dict(const rr::Candle& c) {
  return DictBuilder(shape<kOpen, kHigh, kLow, kClose, kVolume, kTimestamp>())
      .set(kOpen, float_of(c.open))
      .set(kHigh, float_of(c.high))
      .set(kLow, float_of(c.low))
      .set(kClose, float_of(c.close))
      .set(kVolume, float_of(c.volume))
      .set(kTimestamp, int_of(c.timestamp))
      .done();
}

PyRef batch_leg_to_dict(const rr::Result<rr::Order>& leg) {
  if (leg.ok()) return order_to_dict(leg.value());
  return DictBuilder().set(kError, make_str(leg.error().to_string())).done();
}

PyRef ticker_to_dict(const rr::Ticker& t) {
  return DictBuilder(shape<kSymbol, kLast, kBid, kAsk, kVolume, kTimestamp>())
      .set(kSymbol, symbol_str(t.symbol))
      .set(kLast, float_of(t.last))
      .set(kBid, float_of(t.bid))
      .set(kAsk, float_of(t.ask))
      .set(kVolume, float_of(t.volume))
      .set(kTimestamp, int_of(t.timestamp))
      .done();
}

PyRef book_to_dict(const rr::OrderBookSnapshot& b) {
  return DictBuilder()
      .set(kSymbol, symbol_str(b.symbol))
      .set(kLastUpdateId, uint_of(b.last_update_id))
      .set(kBids, list_of(b.bids, book_level_to_dict))
      .set(kAsks, list_of(b.asks, book_level_to_dict))
      .done();
}

PyRef balances_to_dict(const std::vector<rr::Balance>& balances) {
  // A repeated asset keeps its first position and the later amount.
  PyRef d = PyRef::checked(PyDict_New());
  for (const rr::Balance& b : balances) {
    PyRef k = asset_str(b.asset);
    PyRef v = float_of(b.free);
    if (PyDict_SetItem(d.get(), k.get(), v.get()) < 0) throw_py();
  }
  return d;
}

PyRef event_to_dict(const rr::Event& e) {
  switch (rr::event_kind(e)) {
    case rr::EventKind::Trade: {
      const auto& t = std::get<rr::TradePrint>(e);
      return DictBuilder(event_shape<kTrade, kSymbol, kPrice, kQuantity, kSide, kTimestamp>())
          .set(kSymbol, symbol_str(t.symbol))
          .set(kPrice, float_of(t.price))
          .set(kQuantity, float_of(t.quantity))
          .set(kSide, text_of(t.aggressor))
          .set(kTimestamp, int_of(t.timestamp))
          .done();
    }
    case rr::EventKind::Ticker: {
      const auto& t = std::get<rr::Ticker>(e);
      return DictBuilder(event_shape<kTicker, kSymbol, kLast>())
          .set(kSymbol, symbol_str(t.symbol))
          .set(kLast, float_of(t.last))
          .done();
    }
    case rr::EventKind::OrderUpdate:
      return DictBuilder(event_shape<kOrderUpdate, kOrder>()).set(kOrder, order_to_dict(std::get<rr::Order>(e))).done();
    case rr::EventKind::BalanceUpdate:
      return DictBuilder(event_shape<kBalanceUpdate, kBalances>())
          .set(kBalances, balances_to_dict(std::get<std::vector<rr::Balance>>(e)))
          .done();
    case rr::EventKind::Subscribed:
      return DictBuilder(event_shape<kSubscribed, kChannel>())
          .set(kChannel, make_str(std::get<rr::SubscribedEvent>(e).channel))
          .done();
    default: {
      // Events without a shape of their own travel as their debug text,
      // written into one buffer kept by the thread: a book's ~10 KB text
      // costs no allocation of its own.
      thread_local std::string text;
      constexpr size_t kKeepBytes = size_t(1) << 20;
      text.clear();
      rr::append_debug(text, e);
      PyRef str = make_str(text);
      if (text.capacity() > kKeepBytes) std::string().swap(text);
      return DictBuilder().set(kType, str).done();
    }
  }
}

PyRef orders_to_list(const std::vector<rr::Order>& v) { return list_of(v, order_to_dict); }
PyRef positions_to_list(const std::vector<rr::Position>& v) { return list_of(v, position_to_dict); }
PyRef candles_to_list(const std::vector<rr::Candle>& v) { return list_of(v, candle_to_dict); }
PyRef batch_to_list(const rr::BatchResult& v) { return list_of(v, batch_leg_to_dict); }
PyRef events_to_list(const std::vector<rr::Event>& v) { return list_of(v, event_to_dict); }

PyRef hand_out_events(rr::toolkit::EventBacklog& backlog) {
  if (backlog.waiting() == 0) return PyRef::checked(PyList_New(0));
  std::vector<rr::Event> events = backlog.take();
  try {
    PyRef list = events_to_list(events);
    // A handler left pending (a Ctrl-C during the poll, or while the list was
    // built) would run as this call returns, before the caller holds the list.
    if (!events.empty() && PyErr_CheckSignals() != 0) throw_py();
    return list;
  } catch (...) {
    backlog.put_back(std::move(events));
    throw;
  }
}

}  // namespace rrpy
