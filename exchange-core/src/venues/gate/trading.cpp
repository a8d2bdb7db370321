// Gate REST trading: order placement on the four order paths, cancels,
// queries and balances.
#include <fmt/format.h>

#include <array>
#include <type_traits>

#include "venues/gate/gate.hpp"

namespace rr::gate {

namespace {

constexpr std::string_view kSpotReduceFeature = "reduce_only on a spot order";
constexpr std::string_view kSpotReduceReason = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kPostOnlyTifFeature = "post_only together with a non-GTC time-in-force";
constexpr std::string_view kPostOnlyTifReason = "`poc` is Gate's post-only and is itself a time-in-force";
constexpr std::string_view kPostOnlyMarketFeature = "post_only on a market order";
constexpr std::string_view kPostOnlyMarketReason = "a market order takes liquidity and cannot rest as a maker";
constexpr std::string_view kMarketBuyFeature = "a spot market buy";
constexpr std::string_view kMarketBuyReason =
    "Gate counts a market buy's `amount` in the quote coin, so the base quantity asked for would be spent as quote";
constexpr std::string_view kTriggerReason =
    "Gate's price-triggered order is sent here with its trigger, pair, price and size only";

std::string_view side_text(Side side) { return side == Side::Sell ? "sell" : "buy"; }

std::optional<std::string_view> stp_text(SelfTradePrevention stp) {
  switch (stp) {
    case SelfTradePrevention::ExpireMaker: return "co";
    case SelfTradePrevention::ExpireTaker: return "cn";
    case SelfTradePrevention::ExpireBoth: return "cb";
    case SelfTradePrevention::None: break;
  }
  return std::nullopt;
}

// What a price-triggered order cannot carry, in the order checked.
Status check_trigger_features(const OrderRequest& request) {
  if (request.reduce_only)
    return unsupported_on_order_path(kVenue.label, "reduce_only on a price-triggered order", kTriggerReason);
  if (request.client_order_id)
    return unsupported_on_order_path(kVenue.label, "a client order id on a price-triggered order", kTriggerReason);
  if (request.stp != SelfTradePrevention::None)
    return unsupported_on_order_path(kVenue.label, "self-trade prevention on a price-triggered order", kTriggerReason);
  if (request.post_only)
    return unsupported_on_order_path(kVenue.label, "post_only on a price-triggered order", kTriggerReason);
  if (request.time_in_force != TimeInForce::Gtc)
    return unsupported_on_order_path(kVenue.label, "a non-GTC time-in-force on a price-triggered order",
                                     kTriggerReason);
  return {};
}

}  // namespace

// ---- order bodies ------------------------------------------------------------------

std::string client_text(std::string_view client_order_id) {
  if (client_order_id.starts_with("t-")) return std::string(client_order_id);
  return fmt::format("t-{}", client_order_id);
}

Result<std::optional<std::string_view>> time_in_force_text(const OrderRequest& request) {
  using Text = std::optional<std::string_view>;
  if (request.post_only) {
    if (request.time_in_force == TimeInForce::Gtc) return Text("poc");
    return unsupported_on_order_path(kVenue.label, kPostOnlyTifFeature, kPostOnlyTifReason);
  }
  switch (request.time_in_force) {
    case TimeInForce::Ioc: return Text("ioc");
    case TimeInForce::Fok: return Text("fok");
    case TimeInForce::Gtc: break;
  }
  return Text();
}

Result<std::string> trigger_order_id(const json::Value& answer) {
  const json::Value* id = answer.get("id");
  if (id != nullptr && id->is_string()) return *id->as_string();
  if (id != nullptr && id->is_integer()) return json::write(*id);
  return toolkit::missing_order_id();
}

namespace {

// A venue word written by this file: nothing in it to escape.
struct Word {
  std::string_view text;
};

// The members of a spot order object, in the order its keys sort, as a
// dynamic object writes them. Amounts go as decimals, so the text writer
// needs no intermediate text for them.
template <class Member>
void order_members(const OrderRequest& request, std::optional<std::string_view> time_in_force, Member&& member) {
  member("amount", request.quantity);
  member("currency_pair", pair_name(request.symbol));
  if (request.price) member("price", *request.price);
  member("side", Word{side_text(request.side)});
  if (auto stp = stp_text(request.stp)) member("stp_act", Word{*stp});
  if (request.client_order_id) member("text", client_text(*request.client_order_id));
  if (time_in_force) member("time_in_force", Word{*time_in_force});
  member("type", Word{is_priced(request.order_type) ? "limit" : "market"});
}

}  // namespace

json::Value order_body(const OrderRequest& request, std::optional<std::string_view> time_in_force) {
  json::Object body;
  order_members(request, time_in_force, [&](std::string_view key, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<Value, Decimal>)
      body.emplace(key, json::Value(decimal_to_string(value)));
    else if constexpr (std::is_same_v<Value, Word>)
      body.emplace(key, json::Value(value.text));
    else
      body.emplace(key, json::Value(std::string_view(value)));
  });
  return json::Value(std::move(body));
}

std::string_view order_body_text(const OrderRequest& request, std::optional<std::string_view> time_in_force,
                                 OrderBodyRoom& room) {
  // One whose caller's texts need an escape, or do not fit, goes through the
  // writer of the same object.
  std::array<char, 384>& text = room.stack;
  char* to = text.data();
  bool plain = true;
  const auto copy = [&to](std::string_view s) { to = copy_text(to, s); };
  order_members(request, time_in_force, [&](std::string_view key, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    if (!plain) return;
    size_t value_room = Decimal::kMaxTextSize;
    if constexpr (std::is_same_v<Value, Word>)
      value_room = value.text.size();
    else if constexpr (!std::is_same_v<Value, Decimal>)
      value_room = value.size();
    // The member's separator, quotes and colon, and the closing brace.
    if (size_t(text.data() + text.size() - to) < key.size() + value_room + 7) {
      plain = false;
      return;
    }
    *to = to == text.data() ? '{' : ',';
    to[1] = '"';
    to += 2;
    copy(key);
    copy("\":\"");
    if constexpr (std::is_same_v<Value, Decimal>) {
      to += value.normalize().write_text(to);
    } else if constexpr (std::is_same_v<Value, Word>) {
      copy(value.text);
    } else {
      if (!json::quotes_verbatim(value)) {
        plain = false;
        return;
      }
      copy(value);
    }
    *to++ = '"';
  });
  if (!plain) {
    room.spill = json::write(order_body(request, time_in_force));
    return room.spill;
  }
  *to++ = '}';
  return {text.data(), size_t(to - text.data())};
}

Result<std::optional<std::string_view>> spot_time_in_force(const OrderRequest& request) {
  using Text = std::optional<std::string_view>;
  if (request.order_type == OrderType::Market) {
    if (request.side == Side::Buy) return unsupported_on_order_path(kVenue.label, kMarketBuyFeature, kMarketBuyReason);
    if (request.post_only)
      return unsupported_on_order_path(kVenue.label, kPostOnlyMarketFeature, kPostOnlyMarketReason);
    // The venue refuses a market order that would rest: it takes IOC or FOK only.
    return Text(request.time_in_force == TimeInForce::Fok ? "fok" : "ioc");
  }
  return time_in_force_text(request);
}

Result<json::Value> spot_order_body(const OrderRequest& request) {
  RR_TRY(std::optional<std::string_view> time_in_force, spot_time_in_force(request));
  return order_body(request, time_in_force);
}

Result<Decimal> contract_size(const OrderRequest& request, bool fractions) {
  if (!fractions && request.quantity.trunc_dp(0) != request.quantity)
    return ExchangeError::invalid_order("quantity must be a whole number of contracts");
  const Decimal count = request.quantity.normalize();
  return request.side == Side::Sell ? count.negated() : count;
}

// ---- order placement ---------------------------------------------------------------

Result<Order> Gate::place_order(const OrderRequest& request) {
  if (request.reduce_only && !futures())
    return unsupported_on_order_path(kVenue.label, kSpotReduceFeature, kSpotReduceReason);
  RR_TRY_STATUS(request.validate());
  RR_TRY_STATUS(refuse_priced_stop_market(kVenue.label, request));
  if (is_trigger(request.order_type)) return place_trigger_order(request);
  return futures() ? place_futures_order(request) : place_spot_order(request);
}

Result<Order> Gate::place_spot_order(const OrderRequest& request) {
  RR_TRY(std::optional<std::string_view> time_in_force, spot_time_in_force(request));
  OrderBodyRoom body;
  // Read where it lies: the wide record is not moved out of the result.
  Result<RawOrder> raw = read_reply<RawOrder>(
      signed_body(HttpMethod::Post, "/api/v4/spot/orders", "", order_body_text(request, time_in_force, body)));
  if (!raw.ok()) return std::move(raw).error();
  return order_from_raw(request.symbol, raw.value());
}

Result<Decimal> Gate::futures_size(const OrderRequest& request) {
  if (request.quantity.trunc_dp(0) == request.quantity) return contract_size(request, false);
  RR_TRY(const bool fractions, takes_fractions(request.symbol));
  return contract_size(request, fractions);
}

Result<bool> Gate::takes_fractions(const Symbol& symbol) {
  const std::string contract = pair_name(symbol);
  if (fractional_contracts_.contains(contract)) return true;
  // Asked again while the venue says no: contracts are opened to fractions one by one.
  RR_TRY(RawFuturesContract raw,
         read_reply<RawFuturesContract>(public_body("/api/v4/futures/usdt/contracts/" + percent_encode(contract), "")));
  if (raw.enable_decimal) fractional_contracts_.insert(contract);
  return raw.enable_decimal;
}

Result<Order> Gate::place_futures_order(const OrderRequest& request, std::optional<std::string_view> auto_size) {
  RR_TRY(const Decimal size, futures_size(request));
  json::Object body;
  body.emplace("contract", pair_name(request.symbol));
  // Sizes go as decimal texts, the form the size header asks the venue for.
  if (auto_size) {
    // Closing a whole side of a dual-mode position: the venue sizes the order.
    body.emplace("auto_size", *auto_size);
    body.emplace("size", "0");
  } else {
    // A reduce-only order reduces by its own size, in either mode.
    body.emplace("size", decimal_to_string(size));
  }
  body.emplace("reduce_only", request.reduce_only);
  if (request.order_type == OrderType::Limit) {
    body.emplace("price", decimal_to_string(*request.price));
    RR_TRY(std::optional<std::string_view> time_in_force, time_in_force_text(request));
    if (time_in_force) body.emplace("tif", *time_in_force);
  } else {
    if (request.time_in_force == TimeInForce::Fok)
      return unsupported_on_order_path(kVenue.label, "a FOK time-in-force on a futures market order",
                                       "the futures market order is a zero-price IOC");
    if (request.post_only)
      return unsupported_on_order_path(kVenue.label, kPostOnlyMarketFeature, kPostOnlyMarketReason);
    body.emplace("price", "0");
    body.emplace("tif", "ioc");
  }
  if (request.client_order_id) body.emplace("text", client_text(*request.client_order_id));
  if (auto stp = stp_text(request.stp)) body.emplace("stp_act", *stp);
  RR_TRY(RawFuturesOrder raw, read_reply<RawFuturesOrder>(signed_body(HttpMethod::Post, "/api/v4/futures/usdt/orders",
                                                                      "", json::write(json::Value(std::move(body))))));
  return futures_order_from_raw(request.symbol, raw);
}

Result<Order> Gate::place_trigger_order(const OrderRequest& request) {
  json::Object body;
  json::Object trigger;
  trigger.emplace("price", decimal_to_string(*request.stop_price));
  std::string_view path;
  if (!futures()) {
    const bool market = request.order_type == OrderType::StopMarket;
    // A triggered market buy spends its amount as quote, as the plain one does.
    if (market && request.side == Side::Buy)
      return unsupported_on_order_path(kVenue.label, kMarketBuyFeature, kMarketBuyReason);
    RR_TRY_STATUS(check_trigger_features(request));
    RR_TRY(std::string_view account, trigger_account());
    json::Object put;
    put.emplace("account", account);
    put.emplace("amount", decimal_to_string(request.quantity));
    if (!market) put.emplace("price", decimal_to_string(*request.price));
    put.emplace("side", side_text(request.side));
    // The venue takes a market order as IOC only.
    put.emplace("time_in_force", market ? "ioc" : "gtc");
    put.emplace("type", market ? "market" : "limit");
    trigger.emplace("expiration", int64_t{0});
    trigger.emplace("rule", request.side == Side::Buy ? ">=" : "<=");
    body.emplace("market", pair_name(request.symbol));
    body.emplace("put", std::move(put));
    path = "/api/v4/spot/price_orders";
  } else {
    RR_TRY_STATUS(check_trigger_features(request));
    RR_TRY(const Decimal size, futures_size(request));
    json::Object initial;
    initial.emplace("contract", pair_name(request.symbol));
    initial.emplace("price", request.price ? decimal_to_string(*request.price) : std::string("0"));
    initial.emplace("size", decimal_to_string(size));
    // A zero price is a market order, which the venue takes as IOC only.
    if (!request.price) initial.emplace("tif", "ioc");
    trigger.emplace("price_type", int64_t{0});
    trigger.emplace("rule", int64_t{request.side == Side::Buy ? 1 : 2});
    trigger.emplace("strategy_type", int64_t{0});
    body.emplace("initial", std::move(initial));
    path = "/api/v4/futures/usdt/price_orders";
  }
  body.emplace("trigger", std::move(trigger));
  RR_TRY(json::Value answer, signed_request(HttpMethod::Post, path, "", json::write(json::Value(std::move(body)))));
  RR_TRY(std::string id, trigger_order_id(answer));
  // Price-triggered orders are counted apart from plain orders; the id says which.
  return toolkit::accepted_order(request, toolkit::trigger_order_id(id), request.client_order_id);
}

Result<std::string_view> Gate::trigger_account() {
  if (!unified_account_) {
    RR_TRY(RawAccountDetail detail,
           read_reply<RawAccountDetail>(signed_body(HttpMethod::Get, "/api/v4/account/detail", "", "")));
    // Mode 2 is the unified (portfolio margin) account; 1 the classic one.
    unified_account_ = detail.key && detail.key->mode == 2;
  }
  return std::string_view(*unified_account_ ? "unified" : "normal");
}

// ---- queries and balances ----------------------------------------------------------

namespace {

std::string order_path(bool futures, std::string_view order_id) {
  return (futures ? "/api/v4/futures/usdt/orders/" : "/api/v4/spot/orders/") + percent_encode(order_id);
}

std::string price_order_path(bool futures, std::string_view order_id) {
  return (futures ? "/api/v4/futures/usdt/price_orders/" : "/api/v4/spot/price_orders/") + percent_encode(order_id);
}

// The venue's largest page, and a generous bound on the pages one call follows.
constexpr size_t kPageSize = 100;
constexpr size_t kMaxPages = 100;

// An answer of the venue itself (not of the network, the keys or the rate limit).
std::string spot_pair_query(const Symbol& symbol) {
  return toolkit::Query().add_text("currency_pair", pair_name(symbol)).str();
}

}  // namespace

Status Gate::cancel_order(const Symbol& symbol, std::string_view order_id) {
  // Price-triggered orders are counted apart from plain orders; the id says which.
  return toolkit::route_by_id(
      order_id, toolkit::BareId::Plain, [&](std::string_view id) { return cancel_plain(symbol, id); },
      [&](std::string_view id) { return cancel_price_order(symbol, id); });
}

Result<Order> Gate::query_order(const Symbol& symbol, std::string_view order_id) {
  return toolkit::route_by_id(
      order_id, toolkit::BareId::Plain, [&](std::string_view id) { return query_plain(symbol, id); },
      [&](std::string_view id) { return query_price_order(symbol, id); });
}

Status Gate::cancel_plain(const Symbol& symbol, std::string_view order_id) {
  const std::string query = futures() ? std::string() : spot_pair_query(symbol);
  // The answer is not read: a cancel the venue refuses comes back as an error label.
  RR_TRY_STATUS(signed_request(HttpMethod::Delete, order_path(futures(), order_id), query, ""));
  return {};
}

Result<Order> Gate::query_plain(const Symbol& symbol, std::string_view order_id) {
  if (futures()) {
    RR_TRY(RawFuturesOrder raw,
           read_reply<RawFuturesOrder>(signed_body(HttpMethod::Get, order_path(true, order_id), "", "")));
    return futures_order_from_raw(symbol, raw);
  }
  RR_TRY(RawOrder raw,
         read_reply<RawOrder>(signed_body(HttpMethod::Get, order_path(false, order_id), spot_pair_query(symbol), "")));
  return order_from_raw(symbol, raw);
}

Result<PriceOrder> Gate::price_order(const Symbol& symbol, std::string_view order_id) {
  const std::string path = price_order_path(futures(), order_id);
  if (futures()) {
    RR_TRY(RawFuturesPriceOrder raw, read_reply<RawFuturesPriceOrder>(signed_body(HttpMethod::Get, path, "", "")));
    return price_order_from_raw(symbol, raw);
  }
  RR_TRY(RawSpotPriceOrder raw, read_reply<RawSpotPriceOrder>(signed_body(HttpMethod::Get, path, "", "")));
  return price_order_from_raw(symbol, raw);
}

Status Gate::cancel_price_order(const Symbol& symbol, std::string_view order_id) {
  return toolkit::cancel_trigger_or_placed(
      [&]() -> Status {
        RR_TRY_STATUS(signed_body(HttpMethod::Delete, price_order_path(futures(), order_id), "", ""));
        return {};
      },
      [&]() -> Result<std::optional<std::string>> {
        RR_TRY(PriceOrder found, price_order(symbol, order_id));
        return std::move(found.placed_id);
      },
      [&](std::string_view placed) { return cancel_plain(symbol, placed); });
}

Result<Order> Gate::query_price_order(const Symbol& symbol, std::string_view order_id) {
  RR_TRY(PriceOrder found, price_order(symbol, order_id));
  if (!found.fired) return std::move(found.order);
  std::optional<Order> placed;
  if (found.placed_id) {
    Result<Order> read = query_plain(symbol, *found.placed_id);
    if (read.ok()) {
      placed = std::move(*read);
    } else if (read.error().kind != ErrorKind::NotFound) {
      return std::move(read).error();
    }
  }
  RR_TRY_STATUS(toolkit::read_fired(found.order, placed ? &*placed : nullptr));
  return std::move(found.order);
}

Result<std::vector<Order>> Gate::open_orders(const std::optional<Symbol>& symbol) {
  if (!symbol) return ExchangeError::invalid_order("Gate open_orders requires a symbol");
  RR_TRY(std::vector<Order> plain, open_plain_orders(*symbol));
  // Untriggered price-triggered orders wait on their own list.
  RR_TRY(std::vector<Order> triggers, open_price_orders(*symbol));
  return toolkit::plain_then_trigger(std::move(plain), std::move(triggers));
}

Result<std::vector<Order>> Gate::open_plain_orders(const Symbol& symbol) {
  // Newest first: spot counts pages from 1, futures rows from offset 0. The
  // shared walk checks every page boundary, so that an order ending while
  // the pages are read hides no other.
  return toolkit::walk_offset_pages<Order>(
      "open orders", {.pages = kMaxPages}, {.page_size = kPageSize, .numbered = !futures()},
      [&](const toolkit::PageSlice& slice, bool) -> Result<std::vector<toolkit::ListedRow<Order>>> {
        toolkit::Query query;
        std::vector<toolkit::ListedRow<Order>> page;
        if (futures()) {
          query.add_text("contract", pair_name(symbol)).add("status", "open").add_int("limit", int64_t(slice.limit));
          if (slice.offset > 0) query.add_int("offset", int64_t(slice.offset));
          RR_TRY(std::vector<RawFuturesOrder> rows,
                 read_reply<std::vector<RawFuturesOrder>>(
                     signed_body(HttpMethod::Get, "/api/v4/futures/usdt/orders", query.str(), "")));
          page.reserve(rows.size());
          for (const RawFuturesOrder& row : rows) {
            RR_TRY(Order order, futures_order_from_raw(symbol, row));
            page.push_back(toolkit::listed(std::move(order)));
          }
        } else {
          query.add_text("currency_pair", pair_name(symbol))
              .add("status", "open")
              .add_int("limit", int64_t(slice.limit));
          if (slice.offset > 0) query.add_int("page", int64_t(slice.number()));
          RR_TRY(std::vector<RawOrder> rows, read_reply<std::vector<RawOrder>>(
                                                 signed_body(HttpMethod::Get, "/api/v4/spot/orders", query.str(), "")));
          page.reserve(rows.size());
          for (const RawOrder& row : rows) {
            RR_TRY(Order order, order_from_raw(symbol, row));
            page.push_back(toolkit::listed(std::move(order)));
          }
        }
        return page;
      });
}

namespace {

// A price-triggered order as the open listing holds it: one that fired
// since no longer waits, but still holds its place among the rows.
template <class Raw>
Result<std::vector<toolkit::ListedRow<Order>>> waiting_price_orders(const Symbol& symbol,
                                                                    const std::vector<Raw>& rows) {
  std::vector<toolkit::ListedRow<Order>> page;
  page.reserve(rows.size());
  for (const Raw& row : rows) {
    RR_TRY(PriceOrder read, price_order_from_raw(symbol, row));
    std::string key = read.order.id;
    page.push_back({std::move(key), read.fired ? std::nullopt : std::optional<Order>(std::move(read.order))});
  }
  return page;
}

}  // namespace

Result<std::vector<Order>> Gate::open_price_orders(const Symbol& symbol) {
  // Spot price orders of a unified account are listed under that account
  // only; a classic account's list takes no account, as before.
  std::string_view account;
  if (!futures()) {
    RR_TRY(account, trigger_account());
  }
  const bool unified = account == "unified";
  return toolkit::walk_offset_pages<Order>(
      "open price-triggered orders", {.pages = kMaxPages}, {.page_size = kPageSize},
      [&](const toolkit::PageSlice& slice, bool) -> Result<std::vector<toolkit::ListedRow<Order>>> {
        toolkit::Query query;
        query.add("status", "open").add_text(futures() ? "contract" : "market", pair_name(symbol));
        if (unified) query.add_text("account", account);
        query.add_int("limit", int64_t(slice.limit));
        if (slice.offset > 0) query.add_int("offset", int64_t(slice.offset));
        if (futures()) {
          RR_TRY(std::vector<RawFuturesPriceOrder> rows,
                 read_reply<std::vector<RawFuturesPriceOrder>>(
                     signed_body(HttpMethod::Get, "/api/v4/futures/usdt/price_orders", query.str(), "")));
          return waiting_price_orders(symbol, rows);
        }
        RR_TRY(std::vector<RawSpotPriceOrder> rows,
               read_reply<std::vector<RawSpotPriceOrder>>(
                   signed_body(HttpMethod::Get, "/api/v4/spot/price_orders", query.str(), "")));
        return waiting_price_orders(symbol, rows);
      });
}

std::vector<Balance> balances_from_raw(const std::vector<RawAccount>& rows) {
  std::vector<Balance> balances;
  balances.reserve(rows.size());
  for (const RawAccount& row : rows)
    balances.push_back(Balance{row.currency, toolkit::lenient_decimal(row.available).value_or(Decimal()),
                               toolkit::lenient_decimal(row.locked).value_or(Decimal())});
  return balances;
}

Result<Balance> futures_balance_from_raw(const RawFuturesAccount& account) {
  const Decimal total = toolkit::lenient_decimal(account.total).value_or(Decimal());
  const Decimal available = toolkit::lenient_decimal(account.available).value_or(Decimal());
  std::optional<Decimal> locked = total.checked_sub(available);
  if (!locked) return ExchangeError::deserialization("locked balance out of the decimal range");
  return Balance{account.currency, available, locked->is_negative() ? Decimal() : *locked};
}

Result<std::vector<Balance>> Gate::balances() {
  if (futures()) {
    RR_TRY(RawFuturesAccount account,
           read_reply<RawFuturesAccount>(signed_body(HttpMethod::Get, "/api/v4/futures/usdt/accounts", "", "")));
    RR_TRY(Balance balance, futures_balance_from_raw(account));
    return std::vector<Balance>{std::move(balance)};
  }
  RR_TRY(std::vector<RawAccount> rows,
         read_reply<std::vector<RawAccount>>(signed_body(HttpMethod::Get, "/api/v4/spot/accounts", "", "")));
  return balances_from_raw(rows);
}

}  // namespace rr::gate
