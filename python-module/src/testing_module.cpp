// `_ririru_revoroze_testing`: a test-only build of the same classes plus hooks
// that reach what the offline accounts cannot: stand-in live venues, every
// event variant, faults, and conversion timing for the benchmarks. Built only
// with RR_PY_TESTING; never part of the released wheel.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "convert.hpp"
#include "frame.hpp"
#include "methods.hpp"
#include "objects.hpp"
#include "registration.hpp"
#include "results.hpp"
#include "rr/decimal.hpp"

namespace rrpy {
namespace {

rr::Symbol btc_usdt() { return rr::Symbol::make("BTC", "USDT"); }
rr::Decimal d(std::string_view s) { return rr::dec(s); }

// Last native call seen by a stand-in venue, and where stand-ins were dropped.
std::string g_last_call;
unsigned long g_drop_thread = 0;
long g_drops = 0;

rr::Order sample_order() {
  rr::Order o;
  o.id = "fake-1";
  o.client_order_id = "cid\"1";
  o.symbol = btc_usdt();
  o.side = rr::Side::Sell;
  o.order_type = rr::OrderType::Limit;
  o.status = rr::OrderStatus::PartiallyFilled;
  o.quantity = d("0.10");
  o.filled_quantity = d("0.05");
  o.price = d("100.5");
  o.average_price = std::nullopt;
  return o;
}

rr::OrderBookSnapshot sample_book(size_t levels) {
  rr::OrderBookSnapshot b;
  b.symbol = btc_usdt();
  b.last_update_id = 18446744073709551615ULL;
  b.timestamp = 5;
  for (size_t i = 0; i < levels; ++i) {
    b.bids.push_back({*rr::Decimal::from_parts(rr::u128(10050 - i), 2, false), *rr::Decimal::from_parts(1234 + i, 3, false)});
    b.asks.push_back({*rr::Decimal::from_parts(rr::u128(10051 + i), 2, false), *rr::Decimal::from_parts(987 + i, 3, false)});
  }
  return b;
}

std::vector<rr::Event> sample_events() {
  std::vector<rr::Event> v;
  v.emplace_back(rr::TradePrint{btc_usdt(), d("100.5"), d("2"), rr::Side::Sell, 7});
  v.emplace_back(rr::Ticker{btc_usdt(), d("101"), d("100.9"), d("101.1"), d("55"), 9});
  rr::OrderBookSnapshot snap;
  snap.symbol = btc_usdt();
  snap.last_update_id = 7;
  snap.bids.push_back({d("100.5"), d("2")});
  snap.timestamp = 5;
  v.emplace_back(snap);
  rr::BookDelta delta;
  delta.symbol = btc_usdt();
  delta.first_update_id = 8;
  delta.final_update_id = 9;
  delta.asks.push_back({d("101.25"), d("0")});
  delta.timestamp = 6;
  v.emplace_back(delta);
  v.emplace_back(sample_order());
  v.emplace_back(std::vector<rr::Balance>{{"USDT", d("10"), d("1")}, {"BTC", d("0.5"), d("0")}, {"USDT", d("12.5"), d("0")}});
  v.emplace_back(rr::SubscribedEvent{"trades:BTC/USDT"});
  v.emplace_back(rr::DisconnectedEvent{});
  v.emplace_back(rr::ReconnectedEvent{});
  v.emplace_back(rr::DerivativesEvent{rr::FundingRate{btc_usdt(), d("0.0001"), d("100.5"), 11}});
  v.emplace_back(rr::DerivativesEvent{rr::Liquidation{btc_usdt(), rr::Side::Buy, d("99"), d("3"), 12}});
  return v;
}

// A stand-in live venue serving every interface; it records its calls.
class FakeVenue final : public rr::Exchange,
                        public rr::UserData,
                        public rr::Derivatives,
                        public rr::AdvancedOrders,
                        public rr::WsExecution {
 public:
  explicit FakeVenue(int delay_ms) : delay_ms_(delay_ms) {}
  ~FakeVenue() override {
    g_drop_thread = PyThread_get_thread_ident();
    ++g_drops;
  }

  std::string_view name() const override { return "fakevenue"; }
  rr::Result<rr::Ticker> ticker(const rr::Symbol& s) override {
    // Stands for a network wait.
    if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    record("ticker " + s.display());
    return rr::Ticker{s, d("1.10"), d("1"), d("1.2"), d("3"), 1700000000000};
  }
  rr::Result<std::vector<rr::Candle>> klines(const rr::Symbol& s, std::string_view interval, uint32_t limit) override {
    record("klines " + s.display() + " " + std::string(interval) + " " + std::to_string(limit));
    return std::vector<rr::Candle>{{1.5, 2.5, 1.0, 2.0, 10.25, 60000}};
  }
  rr::Result<rr::OrderBookSnapshot> order_book(const rr::Symbol& s, uint32_t depth) override {
    record("order_book " + s.display() + " " + std::to_string(depth));
    return sample_book(2);
  }
  rr::Status subscribe_trades(const rr::Symbol& s) override { return rec_ok("subscribe_trades " + s.display()); }
  rr::Status subscribe_book(const rr::Symbol& s) override { return rec_ok("subscribe_book " + s.display()); }
  rr::Status subscribe_ticker(const rr::Symbol& s) override { return rec_ok("subscribe_ticker " + s.display()); }
  std::vector<rr::Event> poll_events() override {
    record("poll_events");
    return sample_events();
  }
  rr::Result<rr::Order> place_order(const rr::OrderRequest& r) override {
    record("place_order " + rr::debug(r));
    if (r.client_order_id == "fault") throw rr::Fault("broken invariant in the venue");
    if (r.client_order_id == "std") throw std::logic_error("logic error in the venue");
    if (r.client_order_id == "other") throw 42;
    if (r.client_order_id == "reject") return rr::ExchangeError::order_rejected("-2010", "rejected");
    return sample_order();
  }
  rr::Status cancel_order(const rr::Symbol& s, std::string_view id) override {
    record("cancel_order " + s.display() + " " + std::string(id));
    return rr::ExchangeError::not_found("order " + std::string(id));
  }
  rr::Result<rr::Order> query_order(const rr::Symbol& s, std::string_view id) override {
    record("query_order " + s.display() + " " + std::string(id));
    return sample_order();
  }
  rr::Result<std::vector<rr::Order>> open_orders(const std::optional<rr::Symbol>& s) override {
    record("open_orders " + (s ? s->display() : std::string("None")));
    return std::vector<rr::Order>{sample_order(), sample_order()};
  }
  rr::Result<std::vector<rr::Balance>> balances() override {
    record("balances");
    return std::vector<rr::Balance>{{"USDT", d("10"), d("1")}, {"USDT", d("12.5"), d("0")}};
  }
  rr::Status subscribe_user_data() override { return rec_ok("subscribe_user_data"); }
  rr::Status keepalive_user_data() override {
    record("keepalive_user_data");
    return rr::ExchangeError::invalid_credentials("user-data stream requires credentials");
  }
  rr::Result<std::vector<rr::Position>> positions(const std::optional<rr::Symbol>& s) override {
    record("positions " + (s ? s->display() : std::string("None")));
    rr::Position p{btc_usdt(), rr::PositionSide::Short, d("0.10"), d("100"), d("101"), d("5"), d("-0.1"),
                   rr::MarginMode::Isolated};
    return std::vector<rr::Position>{p};
  }
  rr::Status set_leverage(const rr::Symbol& s, uint32_t leverage) override {
    return rec_ok("set_leverage " + s.display() + " " + std::to_string(leverage));
  }
  rr::Status set_margin_mode(const rr::Symbol& s, rr::MarginMode mode) override {
    return rec_ok("set_margin_mode " + s.display() + " " + std::string(rr::text(mode)));
  }
  rr::Result<rr::Order> close_position(const rr::Symbol& s) override {
    record("close_position " + s.display());
    return rr::ExchangeError::not_found("no open position for " + s.display());
  }
  rr::Result<rr::Order> amend_order(const rr::Symbol& s, std::string_view id, const std::optional<rr::Decimal>& price,
                                    const std::optional<rr::Decimal>& qty) override {
    record("amend_order " + s.display() + " " + std::string(id) + " " + (price ? price->to_string() : "None") + " " +
           (qty ? qty->to_string() : "None"));
    return sample_order();
  }
  rr::Result<rr::BatchResult> place_batch(const std::vector<rr::OrderRequest>& requests) override {
    std::string c = "place_batch";
    rr::BatchResult out;
    for (const auto& r : requests) {
      c += " " + rr::debug(r.symbol) + ":" + r.quantity.to_string();
      if (r.post_only) out.emplace_back(rr::ExchangeError::invalid_order("leg refused"));
      else out.emplace_back(sample_order());
    }
    record(c);
    return out;
  }
  rr::Status cancel_batch(const rr::Symbol& s, const std::vector<std::string>& ids) override {
    std::string c = "cancel_batch " + s.display();
    for (const auto& id : ids) c += " " + id;
    return rec_ok(c);
  }
  rr::Result<std::vector<rr::Order>> place_oco(const rr::OcoRequest& r) override {
    record("place_oco " + rr::debug(r));
    return std::vector<rr::Order>{sample_order(), sample_order()};
  }
  rr::Result<rr::Order> place_order_ws(const rr::OrderRequest& r) override {
    record("place_order_ws " + rr::debug(r));
    return sample_order();
  }
  rr::Status cancel_order_ws(const rr::Symbol& s, std::string_view id) override {
    return rec_ok("cancel_order_ws " + s.display() + " " + std::string(id));
  }

 private:
  // Calls may run without the interpreter lock; the record is read with it,
  // after the call returned.
  static void record(std::string c) { g_last_call = std::move(c); }
  static rr::Status rec_ok(std::string c) {
    record(std::move(c));
    return rr::ok_status();
  }
  int delay_ms_;
};

int int_arg(PyObject* args, Py_ssize_t i, int dflt) {
  if (!args || PyTuple_Size(args) <= i) return dflt;
  long v = PyLong_AsLong(PyTuple_GetItem(args, i));
  if (v == -1 && PyErr_Occurred()) throw_py();
  return int(v);
}

PyObject* fake_exchange(PyObject*, PyObject* args) {
  return guarded([&] {
    auto venue = std::make_unique<FakeVenue>(int_arg(args, 0, 0));
    return create_exchange_object(ExchangeBackend::live(std::move(venue))).release();
  });
}

PyObject* fake_client(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const int kind = int_arg(args, 0, 0);
    switch (kind) {
      case 0: return create_derivatives_object(std::make_unique<FakeVenue>(0)).release();
      case 1: return create_advanced_orders_object(std::make_unique<FakeVenue>(0)).release();
      case 2: return create_user_data_object(std::make_unique<FakeVenue>(0)).release();
      default: return create_ws_execution_object(std::make_unique<FakeVenue>(0)).release();
    }
  });
}

PyObject* last_call(PyObject*, PyObject*) { return guarded([] { return make_str(g_last_call).release(); }); }

PyObject* drops(PyObject*, PyObject*) { return Py_BuildValue("(lk)", g_drops, g_drop_thread); }

PyObject* sample_event_dicts(PyObject*, PyObject*) {
  return guarded([] { return events_to_list(sample_events()).release(); });
}

PyObject* book_dict(PyObject*, PyObject* args) {
  return guarded([&] { return book_to_dict(sample_book(size_t(int_arg(args, 0, 20)))).release(); });
}

PyObject* order_dict(PyObject*, PyObject*) { return guarded([] { return order_to_dict(sample_order()).release(); }); }

// Converts the sample book (or order) `n` times; returns the seconds spent.
PyObject* time_conversions(PyObject*, PyObject* args) {
  return guarded([&] {
    const int n = int_arg(args, 0, 1000);
    const int what = int_arg(args, 1, 0);
    const auto book = sample_book(20);
    const auto order = sample_order();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      PyRef r = what == 0 ? book_to_dict(book) : order_to_dict(order);
    }
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    return PyFloat_FromDouble(dt.count());
  });
}

PyObject* connect_options(PyObject*, PyObject* args) {
  return guarded([&] {
    PyObject *testnet, *market, *margin, *position;
    if (!PyArg_ParseTuple(args, "OOOO", &testnet, &market, &margin, &position)) throw_py();
    const bool t = read_flag(testnet);
    const auto m = read_text(market), mm = read_text(margin), pm = read_text(position);
    const rr::TransportConfig c = parse_connect_options(t, m, mm, pm);
    return Py_BuildValue("(Ossskk)", c.testnet ? Py_True : Py_False, std::string(rr::debug_name(c.market)).c_str(),
                         std::string(rr::debug_name(c.margin_mode)).c_str(),
                         std::string(rr::debug_name(c.position_mode)).c_str(),
                         static_cast<unsigned long>(c.timeout.count()),
                         static_cast<unsigned long>(c.recv_window_ms));
  });
}

PyObject* raise_fault(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const int kind = int_arg(args, 0, 0);
    if (kind == 0) throw rr::Fault("");
    throw rr::Fault("system clock is before the Unix epoch");
  });
}

PyMethodDef kHooks[] = {
    {"fake_exchange", fake_exchange, METH_VARARGS, "fake_exchange(delay_ms=0): Exchange over a stand-in venue."},
    {"fake_client", fake_client, METH_VARARGS, "fake_client(kind): 0 Derivatives, 1 AdvancedOrders, 2 UserData, 3 WsExecution."},
    {"last_call", last_call, METH_NOARGS, "The last call the stand-in venues saw."},
    {"drops", drops, METH_NOARGS, "(count, thread ident) of stand-in venue releases."},
    {"sample_event_dicts", sample_event_dicts, METH_NOARGS, "One dict per sample event."},
    {"book_dict", book_dict, METH_VARARGS, "book_dict(levels=20)"},
    {"order_dict", order_dict, METH_NOARGS, "The sample order as a dict."},
    {"time_conversions", time_conversions, METH_VARARGS, "time_conversions(n, what): 0 book, 1 order."},
    {"connect_options", connect_options, METH_VARARGS, "connect_options(testnet, market, margin_mode, position_mode)"},
    {"raise_fault", raise_fault, METH_VARARGS, "raise_fault(kind)"},
    {nullptr, nullptr, 0, nullptr},
};

int testing_exec(PyObject* module) {
  return guarded_int([&] {
    if (init_module(module) < 0) throw_py();
    PyObject* fault = fault_exception_type();
    if (!fault) throw_py();
    Py_INCREF(fault);
    if (PyModule_AddObject(module, "FaultException", fault) < 0) {
      Py_DECREF(fault);
      throw_py();
    }
  });
}

PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(testing_exec)}, {0, nullptr}};

PyModuleDef kDef = {PyModuleDef_HEAD_INIT, "_ririru_revoroze_testing", "Test hooks.", 0, kHooks, kSlots,
                    nullptr, nullptr, nullptr};

}  // namespace
}  // namespace rrpy

extern "C" PyMODINIT_FUNC PyInit__ririru_revoroze_testing() { return PyModuleDef_Init(&rrpy::kDef); }
