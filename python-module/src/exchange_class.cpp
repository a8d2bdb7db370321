// The Exchange class: offline constructors, set_price and the market data and
// trading methods shared by every backend.
#include <memory>
#include <string>
#include <vector>

#include "connect.hpp"
#include "convert.hpp"
#include "docs.hpp"
#include "methods.hpp"
#include "objects.hpp"
#include "results.hpp"

namespace rrpy {

namespace {

constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

// Runs one backend operation; live venues give up the interpreter lock while
// they wait on the network.
template <class F>
auto native(ExchangeObject& o, F&& f) {
  return run_native(o.backend.is_live(), std::forward<F>(f));
}

template <class Body>
PyObject* method(PyObject* self, const MethodDesc& d, PyObject* args, PyObject* kwargs, Body&& body) {
  return client_method<ExchangeObject>(self, d, args, kwargs, kExchangePath, std::forward<Body>(body));
}

template <class Body>
PyObject* method_noargs(PyObject* self, Body&& body) {
  return client_method_noargs<ExchangeObject>(self, kExchangePath, std::forward<Body>(body));
}

double fee_arg(const Bound& a, int i) { return a.given(i) ? read_arg(a, i, read_float) : 0.0; }

// Rates are converted maker, taker, slippage; the maker rate is checked but
// no paper operation uses it.
void apply_rates(rr::Paper& paper, double maker, double taker, double slippage) {
  (void)float_to_decimal(maker);
  paper.set_taker_bps(float_to_decimal(taker));
  paper.set_slippage_bps(float_to_decimal(slippage));
}

// A mark or tape price, refused at or below zero once it is a decimal (so a
// float too small for the decimal counts as zero).
rr::Decimal positive_price(double v, const char* what) {
  rr::Decimal d = float_to_decimal(v);
  if (!d.is_positive()) raise(PyExc_ValueError, std::string(what) + " must be positive, got " + format_float_plain(v));
  return d;
}

// Every amount is checked before any is seeded; a negative one is refused as a
// value error naming its asset.
void seed_balances(rr::Paper& paper, const std::vector<std::pair<std::string, double>>& balances) {
  std::vector<rr::Decimal> amounts;
  amounts.reserve(balances.size());
  for (const auto& [asset, amount] : balances) {
    amounts.push_back(float_to_decimal(amount));
    if (amounts.back().is_negative())
      raise(PyExc_ValueError, "balance of " + asset + " must not be negative, got " + format_float_plain(amount));
  }
  for (size_t i = 0; i < balances.size(); ++i) take(paper.with_balance(balances[i].first, amounts[i]));
}

// ---- constructors ------------------------------------------------------------

const MethodDesc kPaper{"Exchange", "paper", {"balances", "maker_bps", "taker_bps", "slippage_bps"}, 4, 1};

PyObject* paper(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Bound a = bind(kPaper, args, kwargs);
    auto balances = read_arg(a, 0, read_float_map);
    const double maker = fee_arg(a, 1), taker = fee_arg(a, 2), slippage = fee_arg(a, 3);
    auto account = std::make_unique<rr::Paper>();
    apply_rates(*account, maker, taker, slippage);
    seed_balances(*account, balances);
    return create_exchange_object(ExchangeBackend::paper(std::move(account))).release();
  });
}

const MethodDesc kReplayTrades{
    "Exchange", "replay_trades", {"market", "tape", "balances", "maker_bps", "taker_bps", "slippage_bps"}, 6, 3};

PyObject* replay_trades(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Bound a = bind(kReplayTrades, args, kwargs);
    std::string_view market = read_arg(a, 0, read_text);
    std::vector<double> tape = read_arg(a, 1, read_float_seq);
    auto balances = read_arg(a, 2, read_float_map);
    const double maker = fee_arg(a, 3), taker = fee_arg(a, 4), slippage = fee_arg(a, 5);

    const rr::Symbol symbol = parse_market_symbol(market);
    rr::Paper account;
    apply_rates(account, maker, taker, slippage);
    seed_balances(account, balances);
    std::vector<rr::Event> events;
    events.reserve(tape.size());
    for (size_t i = 0; i < tape.size(); ++i) {
      rr::TradePrint t;
      t.symbol = symbol;
      t.price = positive_price(tape[i], "tape prices");
      t.quantity = rr::Decimal::from_i64(1);
      t.aggressor = rr::Side::Buy;
      t.timestamp = int64_t(i);
      events.emplace_back(std::move(t));
    }
    auto replay = std::make_unique<rr::Replay>(std::move(events), std::move(account));
    return create_exchange_object(ExchangeBackend::replay(std::move(replay))).release();
  });
}

// ---- methods -----------------------------------------------------------------

PyObject* name(PyObject* self, PyObject*) {
  return guarded([&] {
    auto* o = reinterpret_cast<ExchangeObject*>(self);
    ensure_owner_thread(o->owner, kExchangePath);
    SharedBorrow borrow(o->borrow);
    if (o->backend.is_paper()) return make_str("paper").release();
    if (o->backend.is_replay()) return make_str("replay").release();
    return make_str(o->backend.iface().name()).release();
  });
}

const MethodDesc kSetPrice{"Exchange", "set_price", {"market", "price"}, 2, 2};

PyObject* set_price(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, kSetPrice, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    const double price = read_arg(a, 1, read_float);
    rr::Paper* account = o.backend.paper_account();
    if (!account) raise(PyExc_ValueError, "set_price is only supported on a paper exchange");
    const rr::Symbol symbol = parse_market_symbol(market);
    take(account->set_price(symbol, positive_price(price, "price")));
    return none();
  });
}

const MethodDesc kPlaceOrder{"Exchange", "place_order", {"request"}, 1, 1};

PyObject* place_order(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, kPlaceOrder, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    auto request = read_arg(a, 0, read_order_request);
    const rr::OrderRequest& r = request.obj->record;
    return order_to_dict(take(native(o, [&] { return o.backend.iface().place_order(r); }))).release();
  });
}

const MethodDesc kCancelOrder{"Exchange", "cancel_order", {"market", "order_id"}, 2, 2};

PyObject* cancel_order(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, kCancelOrder, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    std::string_view id = read_arg(a, 1, read_text);
    const rr::Symbol symbol = parse_market_symbol(market);
    take(native(o, [&] { return o.backend.iface().cancel_order(symbol, id); }));
    return none();
  });
}

const MethodDesc kQueryOrder{"Exchange", "query_order", {"market", "order_id"}, 2, 2};

PyObject* query_order(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, kQueryOrder, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    std::string_view id = read_arg(a, 1, read_text);
    const rr::Symbol symbol = parse_market_symbol(market);
    return order_to_dict(take(native(o, [&] { return o.backend.iface().query_order(symbol, id); }))).release();
  });
}

const MethodDesc kTicker{"Exchange", "ticker", {"market"}, 1, 1};

PyObject* ticker(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, kTicker, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    const rr::Symbol symbol = parse_market_symbol(market);
    return ticker_to_dict(take(native(o, [&] { return o.backend.iface().ticker(symbol); }))).release();
  });
}

PyObject* balances(PyObject* self, PyObject*) {
  return method_noargs(self, [](ExchangeObject& o) {
    return balances_to_dict(take(native(o, [&] { return o.backend.iface().balances(); }))).release();
  });
}

const MethodDesc kSubscribeTrades{"Exchange", "subscribe_trades", {"market"}, 1, 1};
const MethodDesc kSubscribeBook{"Exchange", "subscribe_book", {"market"}, 1, 1};
const MethodDesc kSubscribeTicker{"Exchange", "subscribe_ticker", {"market"}, 1, 1};

template <rr::Status (rr::MarketData::*Op)(const rr::Symbol&)>
PyObject* subscribe(const MethodDesc& d, PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, d, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    const rr::Symbol symbol = parse_market_symbol(market);
    rr::Exchange& ex = o.backend.iface();
    take(native(o, [&] { return (ex.*Op)(symbol); }));
    return none();
  });
}

PyObject* subscribe_trades(PyObject* self, PyObject* args, PyObject* kwargs) {
  return subscribe<&rr::MarketData::subscribe_trades>(kSubscribeTrades, self, args, kwargs);
}
PyObject* subscribe_book(PyObject* self, PyObject* args, PyObject* kwargs) {
  return subscribe<&rr::MarketData::subscribe_book>(kSubscribeBook, self, args, kwargs);
}
PyObject* subscribe_ticker(PyObject* self, PyObject* args, PyObject* kwargs) {
  return subscribe<&rr::MarketData::subscribe_ticker>(kSubscribeTicker, self, args, kwargs);
}

const MethodDesc kKlines{"Exchange", "klines", {"market", "interval", "limit"}, 3, 3};

PyObject* klines(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, kKlines, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    std::string_view interval = read_arg(a, 1, read_text);
    const uint32_t limit = read_arg(a, 2, read_u32);
    const rr::Symbol symbol = parse_market_symbol(market);
    return candles_to_list(take(native(o, [&] { return o.backend.iface().klines(symbol, interval, limit); })))
        .release();
  });
}

const MethodDesc kOrderBook{"Exchange", "order_book", {"market", "depth"}, 2, 2};

PyObject* order_book(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, kOrderBook, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    std::string_view market = read_arg(a, 0, read_text);
    const uint32_t depth = read_arg(a, 1, read_u32);
    const rr::Symbol symbol = parse_market_symbol(market);
    return book_to_dict(take(native(o, [&] { return o.backend.iface().order_book(symbol, depth); }))).release();
  });
}

const MethodDesc kOpenOrders{"Exchange", "open_orders", {"market"}, 1, 0};

PyObject* open_orders(PyObject* self, PyObject* args, PyObject* kwargs) {
  return method(self, kOpenOrders, args, kwargs, [](const Bound& a, ExchangeObject& o) {
    std::optional<std::string_view> market;
    if (a.present(0)) market = read_arg(a, 0, read_text);
    std::optional<rr::Symbol> symbol;
    if (market) symbol = parse_market_symbol(*market);
    return orders_to_list(take(native(o, [&] { return o.backend.iface().open_orders(symbol); }))).release();
  });
}

PyObject* poll_events(PyObject* self, PyObject*) {
  return client_poll<ExchangeObject>(self, kExchangePath, [](ExchangeObject& o) {
    // The batch is kept before a Ctrl-C can raise, and waits for the next call then.
    native(o, [&] {
      if (o.backlog.has_room()) o.backlog.keep(o.backend.iface().poll_events());
      return 0;
    });
  });
}

PyMethodDef kExchangeMethods[] = {
    {"paper", kw_method(paper), kArgs | METH_STATIC, kExchange_paper_Doc},
    {"replay_trades", kw_method(replay_trades), kArgs | METH_STATIC, kExchange_replay_trades_Doc},
    {"connect", kw_method(exchange_connect), kArgs | METH_STATIC, kExchange_connect_Doc},
    {"name", name, METH_NOARGS, kExchange_name_Doc},
    {"set_price", kw_method(set_price), kArgs, kExchange_set_price_Doc},
    {"place_order", kw_method(place_order), kArgs, kExchange_place_order_Doc},
    {"cancel_order", kw_method(cancel_order), kArgs, kExchange_cancel_order_Doc},
    {"ticker", kw_method(ticker), kArgs, kExchange_ticker_Doc},
    {"balances", balances, METH_NOARGS, kExchange_balances_Doc},
    {"subscribe_trades", kw_method(subscribe_trades), kArgs, kExchange_subscribe_trades_Doc},
    {"subscribe_book", kw_method(subscribe_book), kArgs, kExchange_subscribe_book_Doc},
    {"subscribe_ticker", kw_method(subscribe_ticker), kArgs, kExchange_subscribe_ticker_Doc},
    {"klines", kw_method(klines), kArgs, kExchange_klines_Doc},
    {"order_book", kw_method(order_book), kArgs, kExchange_order_book_Doc},
    {"query_order", kw_method(query_order), kArgs, kExchange_query_order_Doc},
    {"open_orders", kw_method(open_orders), kArgs, kExchange_open_orders_Doc},
    {"poll_events", poll_events, METH_NOARGS, kExchange_poll_events_Doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* exchange_methods() { return kExchangeMethods; }

}  // namespace rrpy
