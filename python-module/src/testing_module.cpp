// `_ririru_revoroze_testing`: a test-only build of the same classes plus hooks
// that reach what the offline accounts cannot: stand-in live venues, every
// event variant, faults, and conversion timing for the benchmarks. Built only
// with RR_PY_TESTING; never part of the released wheel.
#include <chrono>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "convert.hpp"
#include "frame.hpp"
#include "methods.hpp"
#include "objects.hpp"
#include "registration.hpp"
#include "results.hpp"
#include "rr/crypto.hpp"
#include "rr/decimal.hpp"
#include "rr/interrupt.hpp"
#include "rr/json.hpp"
#include "rr/throttle.hpp"
#include "rr/transports/ws_client.hpp"
#include "rr/venues.hpp"
#include "venue_factory.hpp"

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
    b.bids.push_back(
        {*rr::Decimal::from_parts(rr::u128(10050 - i), 2, false), *rr::Decimal::from_parts(1234 + i, 3, false)});
    b.asks.push_back(
        {*rr::Decimal::from_parts(rr::u128(10051) + i, 2, false), *rr::Decimal::from_parts(987 + i, 3, false)});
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
  v.emplace_back(
      std::vector<rr::Balance>{{"USDT", d("10"), d("1")}, {"BTC", d("0.5"), d("0")}, {"USDT", d("12.5"), d("0")}});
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
    // Stands for a network wait, which says so first as the transports' do.
    if (delay_ms_ > 0) {
      rr::before_waiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    }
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
    rr::Position p{btc_usdt(), rr::PositionSide::Short, d("0.10"), d("100"), d("101"), d("5"),
                   d("-0.1"),  rr::MarginMode::Isolated};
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
      if (r.post_only)
        out.emplace_back(rr::ExchangeError::invalid_order("leg refused"));
      else
        out.emplace_back(sample_order());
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

// ---- stand-in venues wired through the real factory ----------------------------

// What the last stand-in was built with, and how many are alive.
struct StandinBuild {
  rr::TransportConfig config;
  bool throttled = false;
  bool ws_connector = false;
  std::string api_key;
  bool has_passphrase = false;
  bool has_private_key = false;
};
std::optional<StandinBuild> g_standin_build;
long g_standins_alive = 0;
std::string g_standin_ws_url;

rr::ExchangeError standin_refusal() { return rr::ExchangeError::exchange("unsupported", "stand-in venue"); }

// Keeps what the factory handed over; reaches the network only through it,
// and only where a test asks: query_order GETs and cancel_order POSTs the
// order id taken as a URL, subscribe_user_data opens the stand-in stream URL.
class StandinVenue final : public rr::Exchange,
                           public rr::UserData,
                           public rr::Derivatives,
                           public rr::AdvancedOrders,
                           public rr::WsExecution {
 public:
  explicit StandinVenue(rr::AdapterParts p)
      : transport_(std::move(p.transport)), connector_(std::move(p.connector)), credentials_(std::move(p.credentials)) {
    StandinBuild b;
    b.config = p.config;
    b.throttled = dynamic_cast<rr::Throttle*>(transport_.get()) != nullptr;
    b.ws_connector = dynamic_cast<rr::WsClientConnector*>(connector_.get()) != nullptr;
    b.api_key = credentials_.api_key.str();
    b.has_passphrase = credentials_.passphrase.has_value();
    b.has_private_key = credentials_.private_key.has_value();
    g_standin_build = std::move(b);
    ++g_standins_alive;
  }
  ~StandinVenue() override { --g_standins_alive; }

  std::string_view name() const override { return "standin"; }
  rr::Result<rr::Ticker> ticker(const rr::Symbol&) override { return standin_refusal(); }
  rr::Result<std::vector<rr::Candle>> klines(const rr::Symbol&, std::string_view, uint32_t) override {
    return standin_refusal();
  }
  rr::Result<rr::OrderBookSnapshot> order_book(const rr::Symbol&, uint32_t) override { return standin_refusal(); }
  rr::Status subscribe_trades(const rr::Symbol&) override { return standin_refusal(); }
  rr::Status subscribe_book(const rr::Symbol&) override { return standin_refusal(); }
  rr::Status subscribe_ticker(const rr::Symbol&) override { return standin_refusal(); }
  std::vector<rr::Event> poll_events() override { return {}; }
  rr::Result<rr::Order> place_order(const rr::OrderRequest&) override { return standin_refusal(); }
  rr::Status cancel_order(const rr::Symbol&, std::string_view url) override {
    rr::HttpRequest req;
    req.method = rr::HttpMethod::Post;
    req.url = std::string(url);
    req.body = "{}";
    auto r = transport_->execute(req);
    if (!r.ok()) return std::move(r).error();
    return rr::ok_status();
  }
  rr::Result<rr::Order> query_order(const rr::Symbol& s, std::string_view url) override {
    rr::HttpRequest req;
    req.url = std::string(url);
    auto r = transport_->execute(req);
    if (!r.ok()) return std::move(r).error();
    rr::Order o = sample_order();
    o.symbol = s;
    o.id = r->body;
    return o;
  }
  rr::Result<std::vector<rr::Order>> open_orders(const std::optional<rr::Symbol>&) override {
    return standin_refusal();
  }
  rr::Result<std::vector<rr::Balance>> balances() override { return standin_refusal(); }
  rr::Status subscribe_user_data() override {
    auto c = connector_->connect(g_standin_ws_url);
    if (!c.ok()) return std::move(c).error();
    stream_ = std::move(c).value();
    return rr::ok_status();
  }
  rr::Status keepalive_user_data() override { return standin_refusal(); }
  rr::Result<std::vector<rr::Position>> positions(const std::optional<rr::Symbol>&) override {
    return std::vector<rr::Position>{};
  }
  rr::Status set_leverage(const rr::Symbol&, uint32_t) override { return standin_refusal(); }
  rr::Status set_margin_mode(const rr::Symbol&, rr::MarginMode) override { return standin_refusal(); }
  rr::Result<rr::Order> close_position(const rr::Symbol&) override { return standin_refusal(); }
  rr::Result<rr::Order> amend_order(const rr::Symbol&, std::string_view, const std::optional<rr::Decimal>&,
                                    const std::optional<rr::Decimal>&) override {
    return standin_refusal();
  }
  rr::Result<rr::BatchResult> place_batch(const std::vector<rr::OrderRequest>&) override { return rr::BatchResult{}; }
  rr::Status cancel_batch(const rr::Symbol&, const std::vector<std::string>&) override { return standin_refusal(); }
  rr::Result<std::vector<rr::Order>> place_oco(const rr::OcoRequest&) override { return standin_refusal(); }
  rr::Result<rr::Order> place_order_ws(const rr::OrderRequest&) override { return standin_refusal(); }
  rr::Status cancel_order_ws(const rr::Symbol&, std::string_view) override { return standin_refusal(); }

 private:
  std::unique_ptr<rr::Transport> transport_;
  std::unique_ptr<rr::WsConnector> connector_;
  rr::Credentials credentials_;
  std::unique_ptr<rr::WsConnection> stream_;
};

void register_standin_venues() {
  rr::register_venue(rr::venue_entry<rr::kAllSurfaces>(
      "standin", [](rr::AdapterParts p) { return std::make_unique<StandinVenue>(std::move(p)); }));
  rr::register_venue(rr::venue_entry<rr::kExchangeOnly>(
      "standin-exonly", [](rr::AdapterParts p) { return std::make_unique<StandinVenue>(std::move(p)); }));
  // A venue without a test environment.
  rr::register_venue(rr::venue_entry<rr::kAllSurfaces>(
      "standin-notestnet", [](rr::AdapterParts p) { return std::make_unique<StandinVenue>(std::move(p)); },
      /*testnet=*/false));
  // A constructor that stops on the clock fault after the transport was built.
  rr::register_venue(
      rr::venue_entry<rr::kAllSurfaces>("standin-fault", [](rr::AdapterParts p) -> std::unique_ptr<StandinVenue> {
        throw rr::Fault("system clock is before the Unix epoch");
      }));
}

PyObject* standin_build(PyObject*, PyObject*) {
  return guarded([]() -> PyObject* {
    if (!g_standin_build) return none();
    const StandinBuild& b = *g_standin_build;
    const rr::TransportConfig& c = b.config;
    return Py_BuildValue("{s:s,s:s,s:s,s:O,s:k,s:k,s:O,s:O,s:O,s:O,s:s,s:O,s:O}", "market",
                         std::string(rr::debug_name(c.market)).c_str(), "margin_mode",
                         std::string(rr::debug_name(c.margin_mode)).c_str(), "position_mode",
                         std::string(rr::debug_name(c.position_mode)).c_str(), "testnet",
                         c.testnet ? Py_True : Py_False, "timeout_ms", static_cast<unsigned long>(c.timeout.count()),
                         "recv_window_ms", static_cast<unsigned long>(c.recv_window_ms), "user_agent",
                         c.user_agent ? Py_True : Py_False, "proxy", c.proxy ? Py_True : Py_False, "throttled",
                         b.throttled ? Py_True : Py_False, "ws_connector", b.ws_connector ? Py_True : Py_False,
                         "api_key", b.api_key.c_str(), "passphrase", b.has_passphrase ? Py_True : Py_False,
                         "private_key", b.has_private_key ? Py_True : Py_False);
  });
}

PyObject* standins_alive(PyObject*, PyObject*) { return PyLong_FromLong(g_standins_alive); }

PyObject* set_standin_ws_url(PyObject*, PyObject* args) {
  return guarded([&] {
    PyObject* url;
    if (!PyArg_ParseTuple(args, "O", &url)) throw_py();
    g_standin_ws_url = std::string(read_text(url));
    return none();
  });
}

// check_market(name, kind): kind 0 Spot, 1 UsdMFutures, 2 CoinMFutures, 3 Margin;
// None when routed, else the refusal's text.
PyObject* check_market_hook(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject* name;
    int kind;
    if (!PyArg_ParseTuple(args, "Oi", &name, &kind)) throw_py();
    if (kind < 0 || kind > 3) raise(PyExc_ValueError, "market kind out of range");
    rr::Status s = check_market(read_text(name), rr::MarketKind(kind));
    if (s.ok()) return none();
    return make_str(s.error().to_string()).release();
  });
}

// The built-in venue registry, one dict per entry in its order: name, id,
// label, surfaces and markets as lists of names, testnet, built.
PyObject* venues_hook(PyObject*, PyObject*) {
  return guarded([]() -> PyObject* {
    static constexpr const char* kSurfaceNames[] = {"Exchange", "AdvancedOrders", "UserData", "Derivatives",
                                                    "WsExecution"};
    static constexpr const char* kMarketNames[] = {"Spot", "UsdMFutures", "CoinMFutures", "Margin"};
    auto names = [](unsigned bits, const char* const* table, int count) {
      PyRef list = PyRef::checked(PyList_New(0));
      for (int i = 0; i < count; ++i) {
        if (!(bits & (1u << i))) continue;
        PyRef text = make_str(table[i]);
        if (PyList_Append(list.get(), text.get()) < 0) throw_py();
      }
      return list;
    };
    PyRef out = PyRef::checked(PyList_New(0));
    for (const rr::VenueEntry& e : rr::kVenues) {
      PyRef surfaces = names(e.surfaces, kSurfaceNames, 5);
      PyRef routed = names(e.routed, kMarketNames, 4);
      PyRef connect = names(e.connect_markets, kMarketNames, 4);
      PyRef name = make_str(e.name), id = make_str(e.id), label = make_str(e.label);
      PyRef row = PyRef::checked(
          Py_BuildValue("{s:O,s:O,s:O,s:O,s:O,s:O,s:O,s:O}", "name", name.get(), "id", id.get(), "label", label.get(),
                        "surfaces", surfaces.get(), "routed", routed.get(), "connect_markets", connect.get(), "testnet",
                        e.testnet ? Py_True : Py_False, "built", e.build != nullptr ? Py_True : Py_False));
      if (PyList_Append(out.get(), row.get()) < 0) throw_py();
    }
    return out.release();
  });
}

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

// ---- Binance over queued frames ------------------------------------------------

// Frames waiting to be received, shared by the connections of one connector.
struct FrameFeed {
  std::mutex mu;
  std::deque<std::string> frames;
  // Frames still to be taken before the one whose taking raises SIGINT (0: none).
  std::size_t interrupt_in = 0;
};
std::shared_ptr<FrameFeed> g_feed;

// An always-open connection that hands out the queued frames and drops what is
// sent. A subscription carrying a request id (Gate's, whose subscribe call
// waits for the answer) is accepted as the venue does, before any frame.
class FeedConnection final : public rr::WsConnection {
 public:
  explicit FeedConnection(std::shared_ptr<FrameFeed> feed) : feed_(std::move(feed)) {}
  rr::Status send_text(std::string_view text) override {
    if (text.find(R"("event":"subscribe")") == std::string_view::npos) return rr::ok_status();
    rr::Result<rr::json::Value> request = rr::json::parse(text);
    if (!request.ok() || !request->get("id") || !request->get("channel")) return rr::ok_status();
    answers_.push_back(R"({"time":1700000000,"id":)" + rr::json::write(*request->get("id")) + R"(,"channel":)" +
                       rr::json::write(*request->get("channel")) +
                       R"(,"event":"subscribe","error":null,"result":{"status":"success"}})");
    return rr::ok_status();
  }
  rr::Result<std::optional<std::string>> try_recv() override {
    if (!answers_.empty()) {
      std::optional<std::string> answer(std::move(answers_.front()));
      answers_.pop_front();
      ++taken_;
      return answer;
    }
    std::lock_guard lock(feed_->mu);
    if (feed_->frames.empty()) return std::optional<std::string>();
    std::optional<std::string> text(std::move(feed_->frames.front()));
    feed_->frames.pop_front();
    ++taken_;
    // A Ctrl-C at a known point of the poll: the interpreter's handler only notes it here.
    if (feed_->interrupt_in > 0 && --feed_->interrupt_in == 0) std::raise(SIGINT);
    return text;
  }
  bool is_open() const override { return true; }
  void close() override {}
  rr::WsProgress progress() const override { return {true, taken_}; }

 private:
  std::shared_ptr<FrameFeed> feed_;
  std::deque<std::string> answers_;
  uint64_t taken_ = 0;
};

class FeedConnector final : public rr::WsConnector {
 public:
  explicit FeedConnector(std::shared_ptr<FrameFeed> feed) : feed_(std::move(feed)) {}
  rr::Result<std::unique_ptr<rr::WsConnection>> connect(std::string_view) override {
    return std::unique_ptr<rr::WsConnection>(std::make_unique<FeedConnection>(feed_));
  }

 private:
  std::shared_ptr<FrameFeed> feed_;
};

// No REST but a stream token: KuCoin asks for one before it subscribes, and
// gets a real-shaped public answer whose server the feed connector accepts.
class OfflineTransport final : public rr::Transport {
 public:
  rr::Result<rr::HttpResponse> execute(const rr::HttpRequest& request) override {
    if (request.method == rr::HttpMethod::Post && request.url.ends_with("/api/v1/bullet-public")) {
      rr::HttpResponse response;
      response.status = 200;
      response.headers.emplace_back("content-type", "application/json");
      response.body = R"({"code":"200000","data":{"token":"feed-test-token","instanceServers":[{"endpoint":)"
                      R"("wss://ws-api-spot.kucoin.com/","encrypt":true,"protocol":"websocket","pingInterval":18000,)"
                      R"("pingTimeout":10000}]}})";
      return response;
    }
    return rr::ExchangeError::network("offline test transport");
  }
};

// A P-256 key made for this feed alone, as an unencrypted SEC1 PEM document:
// Coinbase signs every subscription.
std::string throwaway_p256_pem() {
  // SEC1 ECPrivateKey: version 1, the 32-byte scalar, the named curve P-256.
  std::string der("\x30\x31\x02\x01\x01\x04\x20", 7);
  std::random_device random;
  std::string scalar(32, '\0');
  for (char& byte : scalar) byte = char(random() & 0xFF);
  scalar[0] = char((scalar[0] & 0x7F) | 0x01);  // 1 <= d < n
  der += scalar;
  der += std::string("\xa0\x0a\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 12);
  return "-----BEGIN EC PRIVATE KEY-----\n" + rr::base64_encode(der) + "\n-----END EC PRIVATE KEY-----\n";
}

rr::Credentials feed_credentials(std::string_view venue) {
  rr::Credentials credentials;
  if (venue != "coinbase") return credentials;
  credentials.api_key = rr::SecretString("organizations/feed/apiKeys/feed");
  credentials.private_key = rr::SecretString(throwaway_p256_pem());
  return credentials;
}

// An Exchange over a built-in venue's adapter (on the market named, spot by
// default) subscribed to BTC/USDT trades, ticker and book, whose stream
// connection receives what feed_frames queues.
PyObject* feed_exchange(PyObject*, PyObject* args) {
  return guarded([&] {
    const char* name = nullptr;
    const char* market = "spot";
    if (!PyArg_ParseTuple(args, "s|s", &name, &market)) throw_py();
    const rr::VenueEntry* entry = rr::find_venue(name);
    if (entry == nullptr || entry->build == nullptr) raise(PyExc_ValueError, std::string("no built venue ") + name);
    const rr::TransportConfig config = parse_connect_options(false, market, "cross", "one_way");
    g_feed = std::make_shared<FrameFeed>();
    rr::BoxedAdapter boxed =
        entry->build(rr::AdapterParts{std::make_unique<OfflineTransport>(), std::make_unique<FeedConnector>(g_feed),
                                      config, feed_credentials(entry->id)},
                     rr::Surface::Exchange);
    std::unique_ptr<rr::Exchange> adapter = std::move(std::get<std::unique_ptr<rr::Exchange>>(boxed));
    for (rr::Status s : {adapter->subscribe_trades(btc_usdt()), adapter->subscribe_ticker(btc_usdt()),
                         adapter->subscribe_book(btc_usdt())}) {
      if (!s.ok()) raise(PyExc_RuntimeError, s.error().to_string());
    }
    PyRef exchange = create_exchange_object(ExchangeBackend::live(std::move(adapter)));
    // Queued frames are counted as the real transports count theirs.
    reinterpret_cast<ExchangeObject*>(exchange.get())->polls.enable();
    return exchange.release();
  });
}

// feed_frames(frames, times=1, interrupt_at=0): queues the frames, in order,
// `times` over; with interrupt_at, the interrupt_at-th frame taken from now on
// raises SIGINT as it is taken.
PyObject* feed_frames(PyObject*, PyObject* args) {
  return guarded([&] {
    if (!g_feed) raise(PyExc_RuntimeError, "no feed exchange built");
    PyObject* seq = args && PyTuple_Size(args) > 0 ? PyTuple_GetItem(args, 0) : nullptr;
    if (!seq) raise(PyExc_TypeError, "feed_frames(frames, times=1, interrupt_at=0)");
    const std::vector<std::string> frames = read_text_seq(seq);
    const int times = int_arg(args, 1, 1);
    const int interrupt_at = int_arg(args, 2, 0);
    std::lock_guard lock(g_feed->mu);
    if (interrupt_at > 0) g_feed->interrupt_in = std::size_t(interrupt_at);
    for (int i = 0; i < times; ++i)
      for (const std::string& f : frames) g_feed->frames.push_back(f);
    rr::note_arrival();
    return PyLong_FromSize_t(g_feed->frames.size());
  });
}

PyObject* last_call(PyObject*, PyObject*) {
  return guarded([] { return make_str(g_last_call).release(); });
}

PyObject* drops(PyObject*, PyObject*) { return Py_BuildValue("(lk)", g_drops, g_drop_thread); }

PyObject* sample_event_dicts(PyObject*, PyObject*) {
  return guarded([] { return events_to_list(sample_events()).release(); });
}

PyObject* book_dict(PyObject*, PyObject* args) {
  return guarded([&] { return book_to_dict(sample_book(size_t(int_arg(args, 0, 20)))).release(); });
}

PyObject* order_dict(PyObject*, PyObject*) {
  return guarded([] { return order_to_dict(sample_order()).release(); });
}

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
                         static_cast<unsigned long>(c.timeout.count()), static_cast<unsigned long>(c.recv_window_ms));
  });
}

PyObject* raise_fault(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const int kind = int_arg(args, 0, 0);
    if (kind == 0) throw rr::Fault("");
    throw rr::Fault("system clock is before the Unix epoch");
  });
}

// ---- secret wipes ----------------------------------------------------------------

// (length held, whole buffer zeroed) of every wipe of a non-empty secret.
// Never destroyed: a secret may still be released while the process exits.
struct WipeLog {
  std::mutex mu;
  std::vector<std::pair<size_t, bool>> entries;
};
WipeLog& wipe_entries() {
  static WipeLog* log = new WipeLog;
  return *log;
}

void observe_wipe(const char* buffer, size_t held, size_t capacity) {
  if (held == 0) return;
  bool zeroed = true;
  for (size_t i = 0; i < capacity; ++i) zeroed = zeroed && buffer[i] == 0;
  WipeLog& log = wipe_entries();
  std::lock_guard lock(log.mu);
  log.entries.emplace_back(held, zeroed);
}

PyObject* wipe_log(PyObject*, PyObject*) {
  return guarded([] {
    std::vector<std::pair<size_t, bool>> wipes;
    {
      WipeLog& log = wipe_entries();
      std::lock_guard lock(log.mu);
      wipes.swap(log.entries);
    }
    PyRef out = PyRef::checked(PyList_New(0));
    for (const auto& [held, zeroed] : wipes) {
      PyRef item = PyRef::checked(Py_BuildValue("(nO)", Py_ssize_t(held), zeroed ? Py_True : Py_False));
      if (PyList_Append(out.get(), item.get()) < 0) throw_py();
    }
    return out.release();
  });
}

// ---- class objects ------------------------------------------------------------------

long g_entries_left = 0;

// Refuses the dictionary entry once g_entries_left entries went in.
int failing_entry(PyObject* type, const char* name, PyObject* value) {
  if (g_entries_left-- == 0) {
    PyErr_NoMemory();
    return -1;
  }
  return PyObject_SetAttrString(type, name, value);
}

PyObject* build_class(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* name;
    long fail_at;
    if (!PyArg_ParseTuple(args, "sl", &name, &fail_at)) throw_py();
    for (int i = 0; i < kClassCount; ++i) {
      if (std::string_view(class_name(ClassId(i))) != name) continue;
      g_entries_left = fail_at;
      PyTypeObject* type = build_class_object(ClassId(i), failing_entry);
      if (!type) throw_py();
      return reinterpret_cast<PyObject*>(type);
    }
    raise(PyExc_ValueError, std::string("no class ") + name);
  });
}

PyObject* unicode_version(PyObject*, PyObject*) {
  return guarded([] { return make_str(rr::debug_text_unicode_version()).release(); });
}

PyMethodDef kHooks[] = {
    {"fake_exchange", fake_exchange, METH_VARARGS, "fake_exchange(delay_ms=0): Exchange over a stand-in venue."},
    {"fake_client", fake_client, METH_VARARGS,
     "fake_client(kind): 0 Derivatives, 1 AdvancedOrders, 2 UserData, 3 WsExecution."},
    {"last_call", last_call, METH_NOARGS, "The last call the stand-in venues saw."},
    {"drops", drops, METH_NOARGS, "(count, thread ident) of stand-in venue releases."},
    {"sample_event_dicts", sample_event_dicts, METH_NOARGS, "One dict per sample event."},
    {"book_dict", book_dict, METH_VARARGS, "book_dict(levels=20)"},
    {"order_dict", order_dict, METH_NOARGS, "The sample order as a dict."},
    {"time_conversions", time_conversions, METH_VARARGS, "time_conversions(n, what): 0 book, 1 order."},
    {"connect_options", connect_options, METH_VARARGS, "connect_options(testnet, market, margin_mode, position_mode)"},
    {"raise_fault", raise_fault, METH_VARARGS, "raise_fault(kind)"},
    {"standin_build", standin_build, METH_NOARGS, "What the last stand-in venue was built with, or None."},
    {"standins_alive", standins_alive, METH_NOARGS, "Stand-in venues currently alive."},
    {"set_standin_ws_url", set_standin_ws_url, METH_VARARGS, "set_standin_ws_url(url): the stand-in private stream."},
    {"feed_exchange", feed_exchange, METH_VARARGS,
     "feed_exchange(venue, market='spot'): Exchange over that venue subscribed to BTC/USDT trades, ticker and "
     "book, fed by feed_frames."},
    {"feed_frames", feed_frames, METH_VARARGS,
     "feed_frames(frames, times=1, interrupt_at=0): queue stream frames (the interrupt_at-th taken raises SIGINT); "
     "returns the queue length."},
    {"check_market", check_market_hook, METH_VARARGS, "check_market(name, kind): None or the refusal text."},
    {"venues", venues_hook, METH_NOARGS, "The built-in venue registry, one dict per entry."},
    {"wipe_log", wipe_log, METH_NOARGS,
     "(length held, zeroed) of each non-empty secret wiped since the last call; clears the log."},
    {"build_class", build_class, METH_VARARGS,
     "build_class(name, fail_at): a fresh class object whose dictionary refuses entry fail_at."},
    {"unicode_version", unicode_version, METH_NOARGS, "The Unicode version of the debug-text escapes."},
    {nullptr, nullptr, 0, nullptr},
};

int testing_exec(PyObject* module) {
  return guarded_int([&] {
    if (init_module(module) < 0) throw_py();
    register_standin_venues();
    rr::set_wipe_observer(observe_wipe);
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

PyModuleDef kDef = {
    PyModuleDef_HEAD_INIT, "_ririru_revoroze_testing", "Test hooks.", 0, kHooks, kSlots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace rrpy

extern "C" PyMODINIT_FUNC PyInit__ririru_revoroze_testing() { return PyModuleDef_Init(&rrpy::kDef); }
