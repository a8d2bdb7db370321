#include "convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace rrpy {

namespace {

std::string i128_to_string(rr::i128 v) {
  const bool neg = v < 0;
  rr::u128 m = neg ? rr::u128(0) - rr::u128(v) : rr::u128(v);
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = char('0' + int(m % 10));
    m /= 10;
  } while (m != 0);
  if (neg) *--p = '-';
  return std::string(p, size_t(buf + sizeof buf - p));
}

// The int value when it fits a signed 128-bit integer; a Python error is
// raised only for interpreter failures (the caller decides what to keep).
std::optional<rr::i128> int_to_i128(PyObject* idx) {
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(idx, &overflow);
  if (x == -1 && PyErr_Occurred()) return std::nullopt;
  if (!overflow) return rr::i128(x);
  // Split into a signed high word and an unsigned low word.
  PyRef sixty_four = PyRef::steal(PyLong_FromLong(64));
  PyRef mask = PyRef::steal(PyLong_FromUnsignedLongLong(~0ULL));
  if (!sixty_four || !mask) return std::nullopt;
  PyRef hi = PyRef::steal(PyNumber_Rshift(idx, sixty_four.get()));
  PyRef lo = PyRef::steal(PyNumber_And(idx, mask.get()));
  if (!hi || !lo) return std::nullopt;
  int of2 = 0;
  long long h = PyLong_AsLongLongAndOverflow(hi.get(), &of2);
  if (h == -1 && PyErr_Occurred()) return std::nullopt;
  if (of2) return std::nullopt;
  unsigned long long l = PyLong_AsUnsignedLongLong(lo.get());
  if (l == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  rr::u128 u = (rr::u128(static_cast<unsigned long long>(h)) << 64) | rr::u128(l);
  return static_cast<rr::i128>(u);
}

// numpy's boolean scalar: `numpy.bool` since numpy 2, `numpy.bool_` before.
bool is_numpy_bool(PyObject* v) {
  std::string module, qual;
  PyObject* t = reinterpret_cast<PyObject*>(Py_TYPE(v));
  return read_str_attr(t, "__module__", module) && module == "numpy" && read_str_attr(t, "__qualname__", qual) &&
         (qual == "bool" || qual == "bool_");
}

[[noreturn]] void raise_not_finite(double v) {
  raise(PyExc_ValueError, format_float_plain(v) + " is not a finite number");
}

}  // namespace

[[noreturn]] void type_error_not_instance(PyObject* v, std::string_view expected) {
  std::string shown = type_qualname(v);
  std::string tail = "'";
  // Another class that shares the expected name must not read as that class.
  if (shown == expected) {
    std::string module;
    if (read_str_attr(reinterpret_cast<PyObject*>(Py_TYPE(v)), "__module__", module) && module != "builtins")
      shown = module + "." + shown;
    else
      tail = "' (another class of that name)";
  }
  raise(PyExc_TypeError, "'" + shown + "' object is not an instance of '" + std::string(expected) + tail);
}

// ---- readers ---------------------------------------------------------------

std::string_view read_text(PyObject* v) {
  if (!PyUnicode_Check(v)) {
    if (v == Py_None) raise(PyExc_TypeError, "'None' is not an instance of 'str'");
    type_error_not_instance(v, "str");
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(v, &n);
  if (!s) throw_py();
  return {s, size_t(n)};
}

std::string_view read_secret_text(PyObject* v, const char* name) {
  if (!PyUnicode_Check(v)) return read_text(v);
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(v, &n);
  if (!s) {
    PyErr_Clear();
    raise(PyExc_ValueError, std::string(name) + " holds a character that cannot be encoded as UTF-8");
  }
  return {s, size_t(n)};
}

bool read_flag(PyObject* v) {
  if (v == Py_True) return true;
  if (v == Py_False) return false;
  if (v == Py_None) raise(PyExc_TypeError, "'None' is not an instance of 'bool'");
  if (is_numpy_bool(v)) {
    int r = PyObject_IsTrue(v);
    if (r < 0) throw_py();
    return r != 0;
  }
  type_error_not_instance(v, "bool");
}

uint32_t read_u32(PyObject* v) {
  PyRef idx = PyRef::checked(PyNumber_Index(v));
  long long x = PyLong_AsLongLong(idx.get());
  if (x == -1 && PyErr_Occurred()) throw_py();
  if (x < 0) raise(PyExc_OverflowError, "number too small to fit in target type");
  if (x > 4294967295LL) raise(PyExc_OverflowError, "number too large to fit in target type");
  return uint32_t(x);
}

double read_float(PyObject* v) {
  double d = PyFloat_AsDouble(v);
  if (d == -1.0 && PyErr_Occurred()) throw_py();
  return d;
}

rr::Decimal extract_decimal(PyObject* v) {
  // 1. bool
  if (PyBool_Check(v)) raise(PyExc_ValueError, "expected a number, not a bool");
  // 2. str
  if (PyUnicode_Check(v)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(v, &n);
    if (s) {
      std::string_view text(s, size_t(n));
      if (auto d = decimal_from_str(text)) return *d;
      raise(PyExc_ValueError, rr::debug_str(text) + " is not a decimal number");
    }
    PyErr_Clear();
  }
  // 3. an integer form that fits 128 bits
  if (PyLong_Check(v) || PyIndex_Check(v)) {
    PyRef idx = PyRef::steal(PyNumber_Index(v));
    if (idx) {
      if (auto i = int_to_i128(idx.get())) {
        const rr::u128 mag = *i < 0 ? rr::u128(0) - rr::u128(*i) : rr::u128(*i);
        if (mag > rr::Decimal::kMaxMantissa) raise(PyExc_ValueError, i128_to_string(*i) + " does not fit a decimal");
        if (auto d = rr::Decimal::from_i128(*i)) return *d;
      }
    }
    PyErr_Clear();
  }
  // 4. a float form, unless it is the standard decimal class
  const bool is_float = PyFloat_Check(v) || PyLong_Check(v);
  const bool is_decimal = !is_float && type_full_name(Py_TYPE(v)) == "decimal.Decimal";
  if (!is_decimal) {
    double d = PyFloat_AsDouble(v);
    if (!(d == -1.0 && PyErr_Occurred())) return float_to_decimal(d);
    PyErr_Clear();
  }
  // 5. decimal.Decimal through its text
  if (is_decimal) {
    PyRef s = PyRef::checked(PyObject_Str(v));
    std::string_view text = read_text(s.get());
    if (auto d = decimal_from_str(text)) return *d;
    raise(PyExc_ValueError, rr::debug_str(text) + " is not a finite decimal");
  }
  // 6.
  raise(PyExc_ValueError, "expected a float, int, str or decimal.Decimal");
}

void read_sequence(PyObject* v, const std::function<void(PyObject*)>& each) {
  if (PyUnicode_Check(v)) raise(PyExc_TypeError, "a str cannot be read as a list");
  if (!PySequence_Check(v)) type_error_not_instance(v, "Sequence");
  PyRef it = PyRef::checked(PyObject_GetIter(v));
  for (;;) {
    PyRef item = PyRef::steal(PyIter_Next(it.get()));
    if (!item) {
      if (PyErr_Occurred()) throw_py();
      return;
    }
    each(item.get());
  }
}

std::vector<double> read_float_seq(PyObject* v) {
  std::vector<double> out;
  if (PyList_Check(v) || PyTuple_Check(v)) out.reserve(size_t(PySequence_Size(v)));
  read_sequence(v, [&](PyObject* e) { out.push_back(read_float(e)); });
  return out;
}

std::vector<std::string> read_text_seq(PyObject* v) {
  std::vector<std::string> out;
  read_sequence(v, [&](PyObject* e) { out.emplace_back(read_text(e)); });
  return out;
}

std::vector<std::pair<std::string, double>> read_float_map(PyObject* v) {
  if (!PyDict_Check(v)) type_error_not_instance(v, "dict");
  // Read from a snapshot that holds its own references, so that Python code
  // run by a value's conversion cannot pull entries out from under us; then
  // refuse the result when the dict no longer matches the snapshot.
  PyRef items = PyRef::checked(PyDict_Items(v));
  const Py_ssize_t n = PyList_Size(items.get());
  std::vector<std::pair<std::string, double>> out;
  out.reserve(size_t(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);  // the snapshot is ours alone
    PyObject* key = PyTuple_GetItem(pair, 0);
    PyObject* value = PyTuple_GetItem(pair, 1);
    std::string k(read_text(key));
    out.emplace_back(std::move(k), read_float(value));
  }
  bool changed = PyDict_Size(v) != n;
  for (Py_ssize_t i = 0; i < n && !changed; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    PyObject* now = PyDict_GetItemWithError(v, PyTuple_GetItem(pair, 0));
    if (!now && PyErr_Occurred()) throw_py();
    changed = now != PyTuple_GetItem(pair, 1) || PyDict_Size(v) != n;
  }
  if (changed) raise(PyExc_RuntimeError, "dict changed while its values were being read");
  return out;
}

// ---- parsers ---------------------------------------------------------------

std::string format_float_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, size_t(res.ptr - buf));  // [-]d[.ddd]e(+|-)XX
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  const int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  // value = 0.d1d2d3... * 10^(exp + 1)
  const int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(size_t(-point), '0');
    out += digits;
  } else if (size_t(point) >= digits.size()) {
    out += digits;
    out.append(size_t(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, size_t(point));
    out += '.';
    out += digits.substr(size_t(point));
  }
  return out;
}

rr::Decimal float_to_decimal(double v) {
  if (auto d = rr::Decimal::from_double(v)) return *d;
  // A caller's float finer than the decimal's last place is 0 as a decimal;
  // only a venue's number that fine is refused.
  if (std::isfinite(v) && std::fabs(v) < 1e-28)
    return *rr::Decimal::from_parts(0, rr::Decimal::kMaxScale, std::signbit(v));
  raise_not_finite(v);
}

std::optional<rr::Decimal> decimal_from_str(std::string_view s) {
  auto plain = rr::Decimal::parse_plain(s);
  if (auto* d = std::get_if<rr::Decimal>(&plain)) return *d;
  if (s.find_first_of("eE") != std::string_view::npos) {
    auto sci = rr::Decimal::parse_scientific(s);
    if (auto* d = std::get_if<rr::Decimal>(&sci)) return *d;
  }
  return std::nullopt;
}

rr::Symbol parse_market_symbol(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size())
    raise(PyExc_ValueError, "market must be 'BASE/QUOTE', got " + rr::debug_str(text));
  return rr::Symbol::make(text.substr(0, slash), text.substr(slash + 1));
}

rr::MarginMode parse_margin_mode(std::string_view text) {
  if (text == "cross") return rr::MarginMode::Cross;
  if (text == "isolated") return rr::MarginMode::Isolated;
  raise(PyExc_ValueError, "margin_mode must be 'cross' or 'isolated', got " + rr::debug_str(text));
}

rr::Side parse_side(std::string_view text) {
  if (text == "buy") return rr::Side::Buy;
  if (text == "sell") return rr::Side::Sell;
  raise(PyExc_ValueError, "side must be 'buy' or 'sell', got " + rr::debug_str(text));
}

rr::TimeInForce parse_time_in_force(std::string_view text) {
  std::string up(text);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (up == "GTC") return rr::TimeInForce::Gtc;
  if (up == "IOC") return rr::TimeInForce::Ioc;
  if (up == "FOK") return rr::TimeInForce::Fok;
  raise(PyExc_ValueError, "unknown time-in-force " + rr::debug_str(up) + "; expected GTC, IOC or FOK");
}

rr::SelfTradePrevention parse_stp(std::string_view text) {
  std::string low(text);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (low == "none") return rr::SelfTradePrevention::None;
  if (low == "expire_maker") return rr::SelfTradePrevention::ExpireMaker;
  if (low == "expire_taker") return rr::SelfTradePrevention::ExpireTaker;
  if (low == "expire_both") return rr::SelfTradePrevention::ExpireBoth;
  raise(PyExc_ValueError, "unknown self-trade-prevention policy " + rr::debug_str(low) +
                              "; expected none, expire_maker, expire_taker or expire_both");
}

rr::TransportConfig parse_connect_options(bool testnet, std::string_view market, std::string_view margin_mode,
                                          std::string_view position_mode) {
  rr::TransportConfig cfg;
  if (market == "spot")
    cfg.market = rr::MarketKind::Spot;
  else if (market == "usdm_futures")
    cfg.market = rr::MarketKind::UsdMFutures;
  else
    raise(PyExc_ValueError, "market must be 'spot' or 'usdm_futures', got " + rr::debug_str(market));
  cfg.margin_mode = parse_margin_mode(margin_mode);
  if (position_mode == "one_way")
    cfg.position_mode = rr::PositionMode::OneWay;
  else if (position_mode == "hedge")
    cfg.position_mode = rr::PositionMode::Hedge;
  else
    raise(PyExc_ValueError, "position_mode must be 'one_way' or 'hedge', got " + rr::debug_str(position_mode));
  cfg.user_agent.reset();
  cfg.proxy.reset();
  cfg.timeout = std::chrono::milliseconds(10000);
  cfg.recv_window_ms = 5000;
  cfg.testnet = testnet;
  return cfg;
}

}  // namespace rrpy
