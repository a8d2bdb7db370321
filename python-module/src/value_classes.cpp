// Credentials and OrderRequest: the two value classes.
#include <string>

#include "convert.hpp"
#include "docs.hpp"
#include "methods.hpp"
#include "objects.hpp"

namespace rrpy {

namespace {

// ---- Credentials -----------------------------------------------------------

const MethodDesc kCredentialsNew{"Credentials", "__new__", {"api_key", "api_secret", "passphrase", "private_key"}, 4, 2};

// ---- OrderRequest constructors ----------------------------------------------

const MethodDesc kMarketBuy{"OrderRequest", "market_buy", {"market", "quantity"}, 2, 2};
const MethodDesc kMarketSell{"OrderRequest", "market_sell", {"market", "quantity"}, 2, 2};
const MethodDesc kLimitBuy{"OrderRequest", "limit_buy", {"market", "quantity", "price"}, 3, 3};
const MethodDesc kLimitSell{"OrderRequest", "limit_sell", {"market", "quantity", "price"}, 3, 3};

PyObject* build_order(const MethodDesc& d, PyObject* args, PyObject* kwargs, rr::Side side, rr::OrderType type) {
  return guarded([&] {
    Bound a = bind(d, args, kwargs);
    const bool priced = type == rr::OrderType::Limit;
    std::string_view market = read_arg(a, 0, read_text);
    rr::Decimal quantity = read_arg(a, 1, extract_decimal);
    std::optional<rr::Decimal> price;
    if (priced) price = read_arg(a, 2, extract_decimal);
    rr::OrderRequest r;
    r.symbol = parse_market_symbol(market);
    r.side = side;
    r.order_type = type;
    r.quantity = quantity;
    r.price = price;
    return create_order_request_object(std::move(r)).release();
  });
}

PyObject* market_buy(PyObject*, PyObject* args, PyObject* kwargs) {
  return build_order(kMarketBuy, args, kwargs, rr::Side::Buy, rr::OrderType::Market);
}
PyObject* market_sell(PyObject*, PyObject* args, PyObject* kwargs) {
  return build_order(kMarketSell, args, kwargs, rr::Side::Sell, rr::OrderType::Market);
}
PyObject* limit_buy(PyObject*, PyObject* args, PyObject* kwargs) {
  return build_order(kLimitBuy, args, kwargs, rr::Side::Buy, rr::OrderType::Limit);
}
PyObject* limit_sell(PyObject*, PyObject* args, PyObject* kwargs) {
  return build_order(kLimitSell, args, kwargs, rr::Side::Sell, rr::OrderType::Limit);
}

// ---- OrderRequest builders ---------------------------------------------------

OrderRequestObject* as_request(PyObject* self) { return reinterpret_cast<OrderRequestObject*>(self); }

// Reads one argument under a shared borrow of `self`, copies the record,
// applies `change` and returns the new object.
template <class Read, class Change>
PyObject* build_copy(const MethodDesc& d, PyObject* self, PyObject* args, PyObject* kwargs, Read&& read,
                     Change&& change) {
  return guarded([&] {
    Bound a = bind(d, args, kwargs);
    OrderRequestObject* o = as_request(self);
    SharedBorrow borrow(o->borrow);
    auto value = read_arg(a, 0, read);
    rr::OrderRequest copy = o->record;
    change(copy, value);
    return create_order_request_object(std::move(copy)).release();
  });
}

const MethodDesc kWithStopPrice{"OrderRequest", "with_stop_price", {"stop_price"}, 1, 1};
const MethodDesc kWithTimeInForce{"OrderRequest", "with_time_in_force", {"tif"}, 1, 1};
const MethodDesc kWithClientOrderId{"OrderRequest", "with_client_order_id", {"id"}, 1, 1};
const MethodDesc kWithStp{"OrderRequest", "with_stp", {"stp"}, 1, 1};

PyObject* with_stop_price(PyObject* self, PyObject* args, PyObject* kwargs) {
  return build_copy(kWithStopPrice, self, args, kwargs, extract_decimal, [](rr::OrderRequest& r, rr::Decimal v) {
    r.stop_price = v;
    if (r.order_type == rr::OrderType::Market) r.order_type = rr::OrderType::StopMarket;
    else if (r.order_type == rr::OrderType::Limit) r.order_type = rr::OrderType::StopLimit;
  });
}

PyObject* with_time_in_force(PyObject* self, PyObject* args, PyObject* kwargs) {
  return build_copy(kWithTimeInForce, self, args, kwargs, read_text,
                    [](rr::OrderRequest& r, std::string_view v) { r.time_in_force = parse_time_in_force(v); });
}

PyObject* with_client_order_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  return build_copy(kWithClientOrderId, self, args, kwargs, read_text,
                    [](rr::OrderRequest& r, std::string_view v) { r.client_order_id = std::string(v); });
}

PyObject* with_stp(PyObject* self, PyObject* args, PyObject* kwargs) {
  return build_copy(kWithStp, self, args, kwargs, read_text,
                    [](rr::OrderRequest& r, std::string_view v) { r.stp = parse_stp(v); });
}

template <bool rr::OrderRequest::*Flag>
PyObject* set_flag(PyObject* self, PyObject*) {
  return guarded([&] {
    OrderRequestObject* o = as_request(self);
    SharedBorrow borrow(o->borrow);
    rr::OrderRequest copy = o->record;
    copy.*Flag = true;
    return create_order_request_object(std::move(copy)).release();
  });
}

std::string opt_decimal_text(const std::optional<rr::Decimal>& d) { return d ? d->to_string() : "None"; }

PyMethodDef kOrderRequestMethods[] = {
    {"market_buy", kw_method(market_buy), METH_VARARGS | METH_KEYWORDS | METH_STATIC, kOrderRequest_market_buy_Doc},
    {"market_sell", kw_method(market_sell), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     kOrderRequest_market_sell_Doc},
    {"limit_buy", kw_method(limit_buy), METH_VARARGS | METH_KEYWORDS | METH_STATIC, kOrderRequest_limit_buy_Doc},
    {"limit_sell", kw_method(limit_sell), METH_VARARGS | METH_KEYWORDS | METH_STATIC, kOrderRequest_limit_sell_Doc},
    {"with_stop_price", kw_method(with_stop_price), METH_VARARGS | METH_KEYWORDS, kOrderRequest_with_stop_price_Doc},
    {"with_time_in_force", kw_method(with_time_in_force), METH_VARARGS | METH_KEYWORDS,
     kOrderRequest_with_time_in_force_Doc},
    {"with_client_order_id", kw_method(with_client_order_id), METH_VARARGS | METH_KEYWORDS,
     kOrderRequest_with_client_order_id_Doc},
    {"reduce_only", set_flag<&rr::OrderRequest::reduce_only>, METH_NOARGS, kOrderRequest_reduce_only_Doc},
    {"post_only", set_flag<&rr::OrderRequest::post_only>, METH_NOARGS, kOrderRequest_post_only_Doc},
    {"with_stp", kw_method(with_stp), METH_VARARGS | METH_KEYWORDS, kOrderRequest_with_stp_Doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* credentials_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    Bound a = bind(kCredentialsNew, args, kwargs);
    auto secret_arg = [&](int i) {
      return read_arg(a, i, [&](PyObject* v) { return read_secret_text(v, a.name(i)); });
    };
    std::string_view key = secret_arg(0);
    std::string_view secret = secret_arg(1);
    std::optional<std::string_view> passphrase, private_key;
    if (a.present(2)) passphrase = secret_arg(2);
    if (a.present(3)) private_key = secret_arg(3);
    rr::Credentials record;
    record.api_key = rr::SecretString(key);
    record.api_secret = rr::SecretString(secret);
    if (passphrase) record.passphrase.emplace(*passphrase);
    if (private_key) record.private_key.emplace(*private_key);
    return create_credentials_object(std::move(record)).release();
  });
}

PyObject* order_request_repr(PyObject* self) {
  return guarded([&] {
    OrderRequestObject* o = as_request(self);
    SharedBorrow borrow(o->borrow);
    const rr::OrderRequest& r = o->record;
    std::string s = "OrderRequest(market=";
    s += r.symbol.display();
    s += ", side=";
    s += rr::text(r.side);
    s += ", type=";
    s += rr::text(r.order_type);
    s += ", quantity=";
    s += r.quantity.to_string();
    s += ", price=";
    s += opt_decimal_text(r.price);
    s += ", stop_price=";
    s += opt_decimal_text(r.stop_price);
    s += ", time_in_force=";
    s += rr::text(r.time_in_force);
    s += ", client_order_id=";
    s += r.client_order_id ? "Some(" + rr::debug_str(*r.client_order_id) + ")" : std::string("None");
    s += ", reduce_only=";
    s += r.reduce_only ? "true" : "false";
    s += ", post_only=";
    s += r.post_only ? "true" : "false";
    s += ", stp=";
    s += rr::text(r.stp);
    s += ")";
    return make_str(s).release();
  });
}

PyMethodDef* order_request_methods() { return kOrderRequestMethods; }

}  // namespace rrpy
