// HTX order placement on its four paths, order queries, open orders and
// balances, and the readers of the venue's order objects.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "venues/htx/htx.hpp"

namespace rr::htx {

namespace {

// Untriggered linear-swap trigger orders.
constexpr std::string_view kSwapTriggerOpenPath = "/linear-swap-api/v1/swap_cross_trigger_openorders";

ExchangeError refusal(std::string_view what, std::string_view why) {
  return unsupported_on_order_path(kLabel, what, why);
}

constexpr std::string_view kSpotHoldsNoPositions = "spot holds balances, not positions, and has none to reduce";
constexpr std::string_view kNonGtcPostOnly = "post_only together with a non-GTC time-in-force";

std::string_view side_word(Side side) { return side == Side::Buy ? "buy" : "sell"; }

// The request's quantity as a whole number of contracts.
Result<int64_t> contract_count(const OrderRequest& request) {
  if (request.quantity.trunc_dp(0) != request.quantity)
    return ExchangeError::invalid_order("quantity must be a whole number of contracts");
  std::optional<int64_t> count = request.quantity.to_i64();
  if (!count || *count <= 0) return ExchangeError::invalid_order("futures volume does not fit a contract count");
  return *count;
}

// The order a placement acknowledgement stands for.
Order placed_order(const OrderRequest& request, std::string id) {
  return toolkit::accepted_order(request, std::move(id), request.client_order_id);
}

Result<const json::Value*> order_data(const json::Value& reply) {
  const json::Value* data = reply.get("data");
  if (data == nullptr) return ExchangeError::deserialization("missing order data");
  return data;
}

// Algo and trigger acknowledgements: the first id member that reads, else
// "data" itself when it is a text.
Result<std::string> trigger_order_id(const json::Value& reply) {
  RR_TRY(const json::Value* data, order_data(reply));
  for (std::string_view key : {"order_id_str", "order_id", "clientOrderId"})
    if (std::optional<std::string> id = id_member(*data, key); id && !id->empty()) return *id;
  if (const std::string* text = data->as_string(); text != nullptr && !text->empty()) return *text;
  return toolkit::missing_order_id();
}

}  // namespace

// ---- venue texts -------------------------------------------------------------------

// Anything but digits could name several orders at once: the venue splits
// its id lists at commas.
Status check_swap_order_id(std::string_view id) {
  const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return ExchangeError::invalid_order("HTX linear-swap order ids are numbers");
  return {};
}

namespace {

// An id member as its text: a text as it is, an integer by its digits.
std::string id_text(const json::Value* member) {
  if (member == nullptr) return {};
  if (const std::string* text = member->as_string()) return *text;
  if (member->is_integer()) return json::write(*member);
  return {};
}

bool lists_id(const json::Value* successes, std::string_view id) {
  if (successes == nullptr) return false;
  if (const std::string* joined = successes->as_string()) {
    std::string_view rest = *joined;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == id) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return false;
  }
  if (const json::Array* ids = successes->as_array())
    return std::any_of(ids->begin(), ids->end(), [&](const json::Value& v) { return id_text(&v) == id; });
  return false;
}

Status refused_cancel(const json::Value& row) {
  const json::Value* c = row.get("err_code");
  std::string code = c == nullptr ? std::string() : c->is_string() ? *c->as_string() : json::write(*c);
  const std::string* message = text_member(row, "err_msg");
  std::string text = message != nullptr ? *message : std::string();
  // 1062 "Cancelling": the venue took the cancel and is carrying it out.
  if (code == "1062") return {};
  // 1061: "This order doesn't exist".
  if (code == "1061") return ExchangeError::not_found(std::move(text));
  return ExchangeError::order_rejected(std::move(code), std::move(text));
}

}  // namespace

// Each id asked for is judged by what the answer says of it; rows about other
// orders say nothing of it.
Status swap_cancel_verdict(const json::Value& reply, std::span<const std::string_view> ids) {
  const json::Value* data = reply.get("data");
  const json::Value* successes = data != nullptr ? data->get("successes") : nullptr;
  const json::Value* errors = data != nullptr ? data->get("errors") : nullptr;
  const json::Array* rows = errors != nullptr ? errors->as_array() : nullptr;
  const bool per_order = successes != nullptr || (rows != nullptr && !rows->empty());
  for (std::string_view id : ids) {
    const json::Value* own = nullptr;
    const json::Value* unnamed = nullptr;
    if (rows != nullptr) {
      for (const json::Value& row : *rows) {
        const std::string named = id_text(row.get("order_id"));
        if (named == id) {
          own = &row;
          break;
        }
        if (named.empty() && unnamed == nullptr) unnamed = &row;
      }
    }
    // A row that names no order can only be about the one order asked for.
    if (own == nullptr && ids.size() == 1) own = unnamed;
    if (own != nullptr) {
      RR_TRY_STATUS(refused_cancel(*own));
      continue;
    }
    if (lists_id(successes, id) || !per_order) continue;
    return ExchangeError::exchange(
        "no_answer", fmt::format("HTX's cancel answer says nothing of order {}; reconcile it with query_order", id));
  }
  return {};
}

Result<std::string> order_kind(const OrderRequest& request) {
  const bool market = !is_priced(request.order_type);
  switch (request.time_in_force) {
    case TimeInForce::Fok:
      if (market) return refusal("a FOK time-in-force on a market order", "HTX has no `<side>-market-fok` order kind");
      if (request.post_only) return refusal(kNonGtcPostOnly, "both live in the one `<side>-<kind>` slot");
      return std::string("limit-fok");
    case TimeInForce::Ioc:
    case TimeInForce::Gtc: break;
  }
  if (market) {
    if (request.post_only)
      return refusal("post_only on a market order", "HTX's post-only is the `limit-maker` order kind");
    return std::string("market");
  }
  if (request.post_only) {
    if (request.time_in_force == TimeInForce::Gtc) return std::string("limit-maker");
    return refusal(kNonGtcPostOnly, "both live in the one `<side>-<kind>` slot");
  }
  return std::string(request.time_in_force == TimeInForce::Ioc ? "ioc" : "limit");
}

Result<OrderStatus> order_state(std::string_view text) {
  static constexpr std::array<toolkit::TextMapEntry<OrderStatus>, 10> kStates{{
      {"created", OrderStatus::New},
      {"submitted", OrderStatus::New},
      {"partial-filled", OrderStatus::PartiallyFilled},
      {"filled", OrderStatus::Filled},
      {"canceled", OrderStatus::Canceled},
      {"canceling", OrderStatus::Canceled},
      {"cancelling", OrderStatus::Canceled},
      {"partial-canceled", OrderStatus::Canceled},
      {"rejected", OrderStatus::Rejected},
      {"triggered", OrderStatus::New},
  }};
  return toolkit::map_text<OrderStatus>(kStates, text, "state");
}

OrderStatus swap_status(const json::Value* status) {
  return swap_status(status != nullptr && status->is_integer() ? status->to_i64() : std::nullopt);
}

OrderStatus swap_status(std::optional<int64_t> code) {
  switch (code.value_or(0)) {
    case 4: return OrderStatus::PartiallyFilled;  // partially matched
    case 5: return OrderStatus::Canceled;         // cancelled after a partial fill
    case 6: return OrderStatus::Filled;
    case 7: return OrderStatus::Canceled;
    case 11: return OrderStatus::Canceled;  // being cancelled
    default: return OrderStatus::New;       // 1, 2 ready, 3 submitted
  }
}

OrderType swap_order_type(const json::Value* order_price_type) {
  return swap_order_type(order_price_type != nullptr ? order_price_type->as_string() : nullptr);
}

OrderType swap_order_type(const std::string* text) {
  if (text == nullptr) return OrderType::Market;
  if (*text == "limit" || *text == "post_only" || *text == "ioc" || *text == "fok") return OrderType::Limit;
  return OrderType::Market;
}

// ---- order readers -----------------------------------------------------------------

Result<Order> read_spot_order(const Symbol& symbol, const json::Value& data) {
  const std::string* type = text_member(data, "type");
  const std::string* state = text_member(data, "state");
  Order order;
  RR_TRY(order.side, side_from_type(type != nullptr ? *type : std::string()));
  RR_TRY(order.order_type, order_type_from_type(*type));
  RR_TRY(order.status, order_state(state != nullptr ? *state : std::string()));
  RR_TRY(order.quantity, decimal_field(data, "amount"));
  std::optional<std::string> id = id_member(data, "id");
  if (!id) return toolkit::missing_order_id();
  order.id = std::move(*id);
  if (const std::string* client = text_member(data, "client-order-id"); client != nullptr && !client->empty())
    order.client_order_id = *client;
  // Open-order rows spell the fill "filled-amount", older replies "field-amount".
  RR_TRY(order.filled_quantity,
         decimal_or_absent_zero(data, data.get("filled-amount") != nullptr ? "filled-amount" : "field-amount"));
  RR_TRY(order.price, positive_decimal(data, "price"));
  order.symbol = symbol;
  return order;
}

namespace {

std::optional<std::string> swap_order_id(const json::Value& data) {
  if (const std::string* text = text_member(data, "order_id_str")) return *text;
  const json::Value* id = data.get("order_id");
  if (id != nullptr && id->is_integer()) {
    if (std::optional<int64_t> signed_id = id->to_i64()) return std::to_string(*signed_id);
  }
  return std::nullopt;
}

std::optional<std::string> swap_client_id(const json::Value& data) {
  const json::Value* id = data.get("client_order_id");
  if (id == nullptr) return std::nullopt;
  if (const std::string* text = id->as_string()) return text->empty() ? std::nullopt : std::optional(*text);
  if (id->is_integer()) {
    if (std::optional<int64_t> number = id->to_i64()) return std::to_string(*number);
  }
  return std::nullopt;
}

// The amounts every linear-swap order object carries.
Status read_swap_amounts(const json::Value& data, Order& order) {
  RR_TRY(order.quantity, decimal_field(data, "volume"));
  RR_TRY(order.filled_quantity, decimal_or_absent_zero(data, "trade_volume"));
  RR_TRY(order.price, positive_decimal(data, "price"));
  RR_TRY(order.average_price, positive_decimal(data, "trade_avg_price"));
  return {};
}

}  // namespace

Result<Order> read_swap_order(const Symbol& symbol, const json::Value& data) {
  Order order;
  const std::string* direction = text_member(data, "direction");
  RR_TRY(order.side, side_from_type(direction != nullptr ? *direction : std::string()));
  std::optional<std::string> id = swap_order_id(data);
  if (!id) return toolkit::missing_order_id();
  order.id = std::move(*id);
  order.client_order_id = swap_client_id(data);
  order.order_type = swap_order_type(data.get("order_price_type"));
  order.status = swap_status(data.get("status"));
  RR_TRY_STATUS(read_swap_amounts(data, order));
  order.symbol = symbol;
  return order;
}

Result<Order> read_spot_order_push(const RawPushObject& data) {
  if (!data.symbol.value) return ExchangeError::deserialization("missing order symbol");
  if (!data.type.value) return ExchangeError::deserialization("missing order type");
  if (!data.order_status.value) return ExchangeError::deserialization("missing orderStatus");
  if (!data.order_id.is_string() && !data.order_id.is_number())
    return ExchangeError::deserialization("missing orderId");
  Order order;
  order.id = data.order_id.text;
  if (data.client_order_id.value && !data.client_order_id.value->empty())
    order.client_order_id = *data.client_order_id.value;
  order.symbol = split_symbol(*data.symbol.value);
  RR_TRY(order.side, side_from_type(*data.type.value));
  RR_TRY(order.order_type, order_type_from_type(*data.type.value));
  RR_TRY(order.status, order_state(*data.order_status.value));
  RR_TRY(order.quantity, decimal_or_zero_member(data.order_size));
  RR_TRY(order.filled_quantity, decimal_or_zero_member(data.exec_amt));
  RR_TRY(order.price, positive_member(data.order_price));
  // tradePrice is this fill's price: the order's average only while this
  // fill is all that was filled.
  RR_TRY(std::optional<Decimal> trade_price, positive_member(data.trade_price));
  RR_TRY(std::optional<Decimal> trade_volume, positive_member(data.trade_volume));
  if (trade_price && trade_volume && *trade_volume == order.filled_quantity) order.average_price = trade_price;
  return order;
}

Result<std::optional<Order>> read_swap_order_push(const RawSwapOrderPush& message) {
  std::optional<std::string> id;
  if (message.order_id_str.value) {
    id = *message.order_id_str.value;
  } else if (std::optional<int64_t> number = integer_member(message.order_id)) {
    id = std::to_string(*number);
  }
  if (!message.contract_code.value || !message.direction.value || !id) return std::optional<Order>();
  Order order;
  order.id = std::move(*id);
  order.symbol = split_contract_code(*message.contract_code.value);
  order.side = *message.direction.value == "sell" ? Side::Sell : Side::Buy;
  order.order_type = swap_order_type(message.order_price_type.value ? &*message.order_price_type.value : nullptr);
  if (message.client_order_id.is_string()) {
    if (!message.client_order_id.text.empty()) order.client_order_id = message.client_order_id.text;
  } else if (std::optional<int64_t> number = integer_member(message.client_order_id)) {
    order.client_order_id = std::to_string(*number);
  }
  order.status = swap_status(integer_member(message.status));
  RR_TRY(order.quantity, decimal_member(message.volume, "volume"));
  RR_TRY(order.filled_quantity, decimal_or_zero_member(message.trade_volume));
  RR_TRY(order.price, positive_member(message.price));
  RR_TRY(order.average_price, positive_member(message.trade_avg_price));
  return std::optional<Order>(std::move(order));
}

// ---- shared requests -----------------------------------------------------------------

Result<std::string> Htx::account_id() {
  if (account_id_) return *account_id_;
  RR_TRY(json::Value reply, signed_on(false, HttpMethod::Get, "/v1/account/accounts", {}, ""));
  const json::Value* data = reply.get("data");
  const json::Array* accounts = data != nullptr ? data->as_array() : nullptr;
  if (accounts == nullptr) return ExchangeError::deserialization("missing accounts");
  for (const json::Value& account : *accounts) {
    const std::string* type = text_member(account, "type");
    if (type == nullptr || *type != "spot") continue;
    // The first spot account decides; a later one is not tried.
    std::optional<std::string> id = id_member(account, "id");
    if (!id || id->empty()) break;
    account_id_ = *id;
    return *id;
  }
  return ExchangeError::not_found("no spot account");
}

namespace {

std::optional<uint32_t> lever_of(const json::Value& row) {
  const json::Value* rate = row.get("lever_rate");
  if (rate == nullptr) return std::nullopt;
  std::optional<uint64_t> value = rate->to_u64();
  if (!value) {
    // Some replies carry it as a text.
    Result<Decimal> read = decimal(*rate);
    if (!read.ok() || read->trunc_dp(0) != *read) return std::nullopt;
    std::optional<int64_t> whole = read->to_i64();
    if (!whole || *whole < 0) return std::nullopt;
    value = uint64_t(*whole);
  }
  if (*value == 0 || *value > UINT32_MAX) return std::nullopt;
  return uint32_t(*value);
}

}  // namespace

Result<uint32_t> Htx::lever_rate(const Symbol& symbol) {
  const std::string code = contract_code(symbol);
  if (auto known = leverage_.find(code); known != leverage_.end()) return known->second;
  // The cross account lists each contract with its lever rate, which a held
  // position and every open order must match.
  RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_account_info", json::Object{}));
  if (const json::Array* accounts = reply.get("data") != nullptr ? reply.get("data")->as_array() : nullptr) {
    for (const json::Value& account : *accounts) {
      const json::Value* details = account.get("contract_detail");
      const json::Array* rows = details != nullptr ? details->as_array() : nullptr;
      if (rows == nullptr) continue;
      for (const json::Value& row : *rows) {
        const std::string* row_code = text_member(row, "contract_code");
        if (row_code == nullptr || *row_code != code) continue;
        if (std::optional<uint32_t> rate = lever_of(row)) return *rate;
      }
    }
  }
  // Without a contract row, a held position still tells.
  RR_TRY(json::Value positions,
         swap_post("/linear-swap-api/v1/swap_cross_position_info", json::Object{{"contract_code", json::Value(code)}}));
  if (const json::Array* rows = positions.get("data") != nullptr ? positions.get("data")->as_array() : nullptr) {
    for (const json::Value& row : *rows) {
      const std::string* row_code = text_member(row, "contract_code");
      if (row_code != nullptr && *row_code == code)
        if (std::optional<uint32_t> rate = lever_of(row)) return *rate;
    }
  }
  return uint32_t{1};
}

// ---- placement -----------------------------------------------------------------------

Result<Order> Htx::place_order(const OrderRequest& request) { return place(request, std::nullopt); }

Result<Order> Htx::place(const OrderRequest& request, std::optional<uint32_t> lever) {
  if (request.reduce_only && !swap()) return refusal("reduce_only on a spot order", kSpotHoldsNoPositions);
  RR_TRY_STATUS(request.validate());
  RR_TRY_STATUS(refuse_priced_stop_market(kLabel, request));
  const bool trigger = is_trigger(request.order_type);
  if (swap()) return trigger ? place_swap_trigger(request, lever) : place_swap(request, lever);
  return trigger ? place_spot_trigger(request) : place_spot(request);
}

Result<Order> Htx::place_spot(const OrderRequest& request) {
  if (request.stp != SelfTradePrevention::None)
    return refusal("a self-trade-prevention policy", "HTX's spot order API carries no STP field");
  RR_TRY(std::string kind, order_kind(request));
  if (request.order_type == OrderType::Market && request.side == Side::Buy)
    return refusal("a spot market buy", "HTX sizes it in the quote coin, and the quantity is in the base coin");
  RR_TRY(std::string account, account_id());
  json::Object body{{"account-id", json::Value(std::move(account))},
                    {"amount", json::Value(decimal_to_string(request.quantity))},
                    {"symbol", json::Value(spot_symbol(request.symbol))},
                    {"type", json::Value(std::string(side_word(request.side)) + "-" + kind)}};
  if (request.client_order_id) body.emplace("client-order-id", *request.client_order_id);
  if (request.price) body.emplace("price", decimal_to_string(*request.price));
  RR_TRY(json::Value reply,
         signed_on(false, HttpMethod::Post, "/v1/order/orders/place", {}, json::write(json::Value(std::move(body)))));
  std::optional<std::string> id = id_member(reply, "data");
  if (!id || id->empty()) return toolkit::missing_order_id();
  return placed_order(request, std::move(*id));
}

namespace {

// What no trigger path carries. IOC on a market trigger is what it does anyway.
Status check_trigger_extras(const OrderRequest& request) {
  const bool market_ioc = request.order_type == OrderType::StopMarket && request.time_in_force == TimeInForce::Ioc;
  if (request.time_in_force != TimeInForce::Gtc && !market_ioc)
    return refusal("a time-in-force on a trigger order", "HTX's trigger orders carry none");
  if (request.post_only) return refusal("post_only on a trigger order", "HTX's trigger orders carry no post-only flag");
  if (request.stp != SelfTradePrevention::None)
    return refusal("a self-trade-prevention policy", "HTX's trigger orders carry no STP field");
  return {};
}

}  // namespace

Result<Order> Htx::place_spot_trigger(const OrderRequest& request) {
  RR_TRY_STATUS(check_trigger_extras(request));
  if (request.order_type == OrderType::StopMarket && request.side == Side::Buy)
    return refusal("a spot stop-market buy", "HTX sizes it in the quote coin, and the quantity is in the base coin");
  RR_TRY(std::string account, account_id());
  const bool limit = request.order_type == OrderType::StopLimit;
  json::Object body{
      {"accountId", json::Value(std::move(account))},
      {"clientOrderId", json::Value(request.client_order_id ? *request.client_order_id : next_client_order_id())},
      {"orderSide", json::Value(side_word(request.side))},
      {"orderSize", json::Value(decimal_to_string(request.quantity))},
      {"orderType", json::Value(limit ? "limit" : "market")},
      {"stopPrice", json::Value(decimal_to_string(*request.stop_price))},
      {"symbol", json::Value(spot_symbol(request.symbol))}};
  if (limit) body.emplace("orderPrice", decimal_to_string(*request.price));
  RR_TRY(json::Value reply,
         signed_on(false, HttpMethod::Post, "/v2/algo-orders", {}, json::write(json::Value(std::move(body)))));
  RR_TRY(std::string id, trigger_order_id(reply));
  // Untriggered, the venue knows the order by its client id, on its own endpoints.
  return placed_order(request, toolkit::trigger_order_id(id));
}

Result<Order> Htx::place_swap(const OrderRequest& request, std::optional<uint32_t> lever) {
  if (request.stp != SelfTradePrevention::None)
    return refusal("a self-trade-prevention policy", "HTX's linear-swap order API carries no STP field");
  std::optional<uint64_t> client_id;
  if (request.client_order_id) {
    client_id = toolkit::plus_u64(*request.client_order_id);
    if (!client_id) return refusal("a non-numeric client order id", "HTX's linear-swap client_order_id is a number");
  }
  std::string_view price_type;
  if (request.order_type == OrderType::Market) {
    if (request.time_in_force == TimeInForce::Fok)
      return refusal("a FOK time-in-force on a futures market order",
                     "the futures market order is `optimal_5`, which is IOC-shaped");
    if (request.post_only)
      return refusal("post_only on a market order", "the futures market order is `optimal_5`, which takes liquidity");
    price_type = "optimal_5";
  } else if (request.post_only) {
    if (request.time_in_force != TimeInForce::Gtc)
      return refusal(kNonGtcPostOnly, "both are values of the one `order_price_type` field");
    price_type = "post_only";
  } else {
    price_type = request.time_in_force == TimeInForce::Ioc   ? "ioc"
                 : request.time_in_force == TimeInForce::Fok ? "fok"
                                                             : "limit";
  }
  RR_TRY(int64_t volume, contract_count(request));
  RR_TRY(uint32_t rate, lever ? Result<uint32_t>(*lever) : lever_rate(request.symbol));
  json::Object body{{"contract_code", json::Value(contract_code(request.symbol))},
                    {"direction", json::Value(side_word(request.side))},
                    {"lever_rate", json::Value(uint64_t(rate))},
                    {"offset", json::Value(request.reduce_only ? "close" : "open")},
                    {"order_price_type", json::Value(price_type)},
                    {"volume", json::Value(volume)}};
  if (client_id) body.emplace("client_order_id", *client_id);
  if (request.order_type == OrderType::Limit) body.emplace("price", decimal_to_string(*request.price));
  RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_order", json::Value(std::move(body))));
  RR_TRY(const json::Value* data, order_data(reply));
  std::optional<std::string> id = swap_order_id(*data);
  if (!id || id->empty() || id->front() == '-') return toolkit::missing_order_id();
  return placed_order(request, std::move(*id));
}

Result<Order> Htx::place_swap_trigger(const OrderRequest& request, std::optional<uint32_t> lever) {
  if (request.client_order_id)
    return refusal("a client order id", "HTX's linear-swap trigger orders carry no client id");
  RR_TRY_STATUS(check_trigger_extras(request));
  RR_TRY(int64_t volume, contract_count(request));
  RR_TRY(uint32_t rate, lever ? Result<uint32_t>(*lever) : lever_rate(request.symbol));
  const bool limit = request.order_type == OrderType::StopLimit;
  json::Object body{{"contract_code", json::Value(contract_code(request.symbol))},
                    {"direction", json::Value(side_word(request.side))},
                    {"lever_rate", json::Value(uint64_t(rate))},
                    {"offset", json::Value(request.reduce_only ? "close" : "open")},
                    {"order_price_type", json::Value(limit ? "limit" : "optimal_5")},
                    {"trigger_price", json::Value(decimal_to_string(*request.stop_price))},
                    {"trigger_type", json::Value(request.side == Side::Buy ? "ge" : "le")},
                    {"volume", json::Value(volume)}};
  if (limit) body.emplace("order_price", decimal_to_string(*request.price));
  RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_trigger_order", json::Value(std::move(body))));
  RR_TRY(std::string id, trigger_order_id(reply));
  // Trigger orders are counted apart from plain orders; the id says which it is.
  return placed_order(request, toolkit::trigger_order_id(id));
}

// ---- queries -----------------------------------------------------------------------

Status Htx::cancel_order(const Symbol& symbol, std::string_view order_id) {
  return toolkit::route_by_id(
      order_id, toolkit::BareId::Plain, [&](std::string_view id) { return cancel_plain(symbol, id); },
      [&](std::string_view id) { return cancel_trigger(symbol, id); });
}

Status Htx::cancel_plain(const Symbol& symbol, std::string_view order_id) {
  if (swap()) {
    RR_TRY_STATUS(state_.route_check());
    RR_TRY_STATUS(check_swap_order_id(order_id));
    RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_cancel",
                                        json::Object{{"contract_code", json::Value(contract_code(symbol))},
                                                     {"order_id", json::Value(order_id)}}));
    const std::array<std::string_view, 1> asked{order_id};
    return swap_cancel_verdict(reply, asked);
  }
  const std::string path = "/v1/order/orders/" + percent_encode(order_id) + "/submitcancel";
  RR_TRY_STATUS(signed_on(false, HttpMethod::Post, path, {}, "{}"));
  return {};
}

Result<Order> Htx::query_order(const Symbol& symbol, std::string_view order_id) {
  return toolkit::route_by_id(
      order_id, toolkit::BareId::Plain, [&](std::string_view id) { return query_plain(symbol, id); },
      [&](std::string_view id) { return query_trigger(symbol, id); });
}

Result<Order> Htx::query_plain(const Symbol& symbol, std::string_view order_id) {
  if (swap()) {
    RR_TRY_STATUS(state_.route_check());
    RR_TRY_STATUS(check_swap_order_id(order_id));
    RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_order_info",
                                        json::Object{{"contract_code", json::Value(contract_code(symbol))},
                                                     {"order_id", json::Value(order_id)}}));
    const json::Value* data = reply.get("data");
    const json::Value* first = data != nullptr ? data->at(0) : nullptr;
    if (first == nullptr) return ExchangeError::not_found(fmt::format("order {}", order_id));
    return read_swap_order(symbol, *first);
  }
  RR_TRY(json::Value reply, signed_on(false, HttpMethod::Get, "/v1/order/orders/" + percent_encode(order_id), {}, ""));
  RR_TRY(const json::Value* data, order_data(reply));
  return read_spot_order(symbol, *data);
}

Result<std::vector<Order>> Htx::open_orders(const std::optional<Symbol>& symbol) {
  if (swap()) {
    if (!symbol) return ExchangeError::invalid_order("HTX futures open_orders requires a symbol");
    RR_TRY(std::vector<Order> plain,
           swap_open_rows("/linear-swap-api/v1/swap_cross_openorders", *symbol, read_swap_order));
    RR_TRY(std::vector<Order> triggers, swap_open_rows(kSwapTriggerOpenPath, *symbol, read_swap_trigger_order));
    return toolkit::plain_then_trigger(std::move(plain), std::move(triggers));
  }
  RR_TRY(std::vector<Order> plain, spot_open_orders(symbol));
  RR_TRY(std::vector<Order> algos, spot_algo_open_orders(symbol));
  return toolkit::plain_then_trigger(std::move(plain), std::move(algos));
}

namespace {

// Generous bounds on how many pages one call follows.
constexpr size_t kMaxPages = 100;
constexpr int kSpotPageSize = 500;
constexpr int kSwapPageSize = 50;

}  // namespace

Result<Htx::SwapPage> Htx::swap_page(std::string_view path, const json::Object& filter, int64_t page, int64_t size) {
  json::Object body = filter;
  body.insert_or_assign("page_index", json::Value(page));
  body.insert_or_assign("page_size", json::Value(size));
  RR_TRY(json::Value reply, swap_post(path, json::Value(std::move(body))));
  const json::Value* data = reply.get("data");
  const json::Value* rows_member = data != nullptr ? data->get("orders") : nullptr;
  const json::Array* rows = rows_member != nullptr ? rows_member->as_array() : nullptr;
  if (rows == nullptr) return ExchangeError::deserialization("missing orders");
  const json::Value* pages = data->get("total_page");
  const bool more = !rows->empty() && pages != nullptr && pages->is_integer() && pages->to_i64().value_or(0) > page;
  return SwapPage{*rows, more};
}

Status Htx::swap_walk(std::string_view path, const json::Object& filter,
                      const std::function<Result<bool>(const json::Value&)>& visit) {
  // The same bounds as every listing: pages, rows, bytes and time, and a
  // page the venue serves again fails the search rather than loop on it.
  toolkit::PageCount count("order history", {.pages = kMaxPages});
  for (int64_t page = 1;; ++page) {
    RR_TRY_STATUS(count.start(std::to_string(page)));
    RR_TRY(SwapPage found, swap_page(path, filter, page, kSwapPageSize));
    for (const json::Value& row : found.rows) {
      const std::string key = swap_order_id(row).value_or("");
      RR_TRY(bool fresh, count.keep(key, sizeof(json::Value) + key.size()));
      if (!fresh) continue;
      RR_TRY(bool done, visit(row));
      if (done) return {};
    }
    RR_TRY_STATUS(count.finish(found.more));
    if (!found.more) return {};
  }
}

Result<std::vector<Order>> Htx::swap_open_rows(std::string_view path, const Symbol& symbol,
                                               Result<Order> (*read)(const Symbol&, const json::Value&)) {
  // The venue pages its order lists by number, newest first (20 by
  // default): every page is read, and the shared walk checks each page
  // boundary so that an order ending meanwhile hides no other.
  const json::Object filter{{"contract_code", json::Value(contract_code(symbol))}};
  return toolkit::walk_offset_pages<Order>(
      "open orders", {.pages = kMaxPages}, {.page_size = kSwapPageSize, .numbered = true},
      [&](const toolkit::PageSlice& slice, bool) -> Result<std::vector<toolkit::ListedRow<Order>>> {
        RR_TRY(SwapPage found, swap_page(path, filter, int64_t(slice.number()), int64_t(slice.limit)));
        std::vector<toolkit::ListedRow<Order>> page;
        page.reserve(found.rows.size());
        for (const json::Value& row : found.rows) {
          RR_TRY(Order order, read(symbol, row));
          page.push_back(toolkit::listed(std::move(order)));
        }
        return page;
      });
}

Result<std::vector<Order>> Htx::spot_open_orders(const std::optional<Symbol>& symbol) {
  RR_TRY(std::string account, account_id());
  // Each later page starts after the last order of the one before.
  return toolkit::walk_pages<Order>(
      "open orders", {.pages = kMaxPages},
      [&](const std::string& from, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
        Params params{{"account-id", account}, {"size", std::to_string(kSpotPageSize)}};
        if (symbol) params.emplace_back("symbol", spot_symbol(*symbol));
        if (!from.empty()) {
          params.emplace_back("from", from);
          params.emplace_back("direct", "next");
        }
        RR_TRY(json::Value reply, signed_on(false, HttpMethod::Get, "/v1/order/openOrders", params, ""));
        const json::Value* data = reply.get("data");
        const json::Array* rows = data != nullptr ? data->as_array() : nullptr;
        if (rows == nullptr) return ExchangeError::deserialization("missing orders");
        std::string last;
        for (const json::Value& row : *rows) {
          const std::string* own = text_member(row, "symbol");
          RR_TRY(Order order, read_spot_order(symbol ? *symbol : split_symbol(own != nullptr ? *own : ""), row));
          last = order.id;
          RR_TRY_STATUS(walk.add(std::move(order)));
        }
        // A full page may have a next one.
        if (rows->size() < size_t(kSpotPageSize)) return std::optional<std::string>();
        return std::optional<std::string>(std::move(last));
      });
}

// ---- trigger orders ----------------------------------------------------------------

Result<Order> read_spot_algo_order(const Symbol& symbol, const json::Value& data) {
  const std::string* side = text_member(data, "orderSide");
  const std::string* type = text_member(data, "orderType");
  const std::string* status = text_member(data, "orderStatus");
  const std::string* client = text_member(data, "clientOrderId");
  if (client == nullptr || client->empty()) return toolkit::missing_order_id();
  Order order;
  order.id = *client;
  order.client_order_id = *client;
  RR_TRY(order.side, side_from_type(side != nullptr ? *side : std::string()));
  static constexpr std::array<toolkit::TextMapEntry<OrderStatus>, 4> kAlgoStates{{
      {"created", OrderStatus::New},
      {"triggered", OrderStatus::New},
      {"canceled", OrderStatus::Canceled},
      {"rejected", OrderStatus::Rejected},
  }};
  RR_TRY(order.status, toolkit::map_text<OrderStatus>(kAlgoStates, status != nullptr ? *status : "", "orderStatus"));
  // A market buy is sized by its value, which is no base quantity.
  RR_TRY(order.quantity, decimal_or_absent_zero(data, "orderSize"));
  RR_TRY(order.price, positive_decimal(data, "orderPrice"));
  order.symbol = symbol;
  toolkit::mark_trigger(order, type != nullptr && *type == "limit");
  return order;
}

Result<Order> read_swap_trigger_order(const Symbol& symbol, const json::Value& data) {
  Order order;
  const std::string* direction = text_member(data, "direction");
  RR_TRY(order.side, side_from_type(direction != nullptr ? *direction : std::string()));
  std::optional<std::string> id = swap_order_id(data);
  if (!id) return toolkit::missing_order_id();
  order.id = std::move(*id);
  RR_TRY(order.quantity, decimal_field(data, "volume"));
  RR_TRY(order.price, positive_decimal(data, "order_price"));
  // Trigger rows count 1-3 as waiting, 4 as triggered, 5 as failed, 6 as cancelled.
  const json::Value* status = data.get("status");
  switch (status != nullptr && status->is_integer() ? status->to_i64().value_or(0) : 0) {
    case 5: order.status = OrderStatus::Rejected; break;
    case 6: order.status = OrderStatus::Canceled; break;
    default: order.status = OrderStatus::New; break;
  }
  order.symbol = symbol;
  toolkit::mark_trigger(order, swap_order_type(data.get("order_price_type")) == OrderType::Limit);
  return order;
}

Status Htx::cancel_trigger(const Symbol& symbol, std::string_view trigger_id) {
  if (swap()) {
    RR_TRY_STATUS(state_.route_check());
    RR_TRY_STATUS(check_swap_order_id(trigger_id));
  }
  return toolkit::cancel_trigger_or_placed(
      [&]() -> Status {
        if (swap()) {
          RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_trigger_cancel",
                                              json::Object{{"contract_code", json::Value(contract_code(symbol))},
                                                           {"order_id", json::Value(trigger_id)}}));
          const std::array<std::string_view, 1> asked{trigger_id};
          return swap_cancel_verdict(reply, asked);
        }
        json::Array ids;
        ids.emplace_back(trigger_id);
        RR_TRY(json::Value reply,
               signed_on(false, HttpMethod::Post, "/v2/algo-orders/cancellation", {},
                         json::write(json::Value(json::Object{{"clientOrderIds", json::Value(std::move(ids))}}))));
        const json::Value* data = reply.get("data");
        const json::Value* accepted = data != nullptr ? data->get("accepted") : nullptr;
        if (const json::Array* list = accepted != nullptr ? accepted->as_array() : nullptr) {
          for (const json::Value& id : *list)
            if (const std::string* text = id.as_string(); text != nullptr && *text == trigger_id) return {};
        }
        return ExchangeError::order_rejected("rejected",
                                             fmt::format("HTX refused to cancel algo order {}", trigger_id));
      },
      [&]() -> Result<std::optional<std::string>> {
        RR_TRY(std::optional<TriggerRecord> record, trigger_record(symbol, trigger_id));
        if (!record || !record->fired || record->placed_id.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(record->placed_id));
      },
      [&](std::string_view placed) { return cancel_plain(symbol, placed); });
}

namespace {

// What a trigger record names as the order it placed: a text or a number;
// the linear-swap history gives "-1" (or nothing) before the trigger fired.
std::string placed_order_id(const json::Value* member) {
  std::string id = id_text(member);
  return id == "-1" ? std::string() : id;
}

}  // namespace

Result<std::optional<Htx::TriggerRecord>> Htx::trigger_record(const Symbol& symbol, std::string_view trigger_id) {
  if (swap()) {
    // The venue has no lookup by id: the open list, then the history.
    RR_TRY(std::vector<Order> open, swap_open_rows(kSwapTriggerOpenPath, symbol, read_swap_trigger_order));
    const std::string held = toolkit::trigger_order_id(trigger_id);
    for (Order& order : open)
      if (order.id == held) return std::optional<TriggerRecord>(TriggerRecord{std::move(order), false, {}});
    std::optional<TriggerRecord> found;
    // Sent under both names the venue has given this filter (`contract_code`, later
    // `contract`): the same code, whichever it reads.
    RR_TRY_STATUS(
        swap_walk("/linear-swap-api/v1/swap_cross_trigger_hisorders",
                  json::Object{{"contract", json::Value(contract_code(symbol))},
                               {"contract_code", json::Value(contract_code(symbol))},
                               {"create_date", json::Value(int64_t{90})},
                               {"status", json::Value("0")},
                               {"trade_type", json::Value(int64_t{0})}},
                  [&](const json::Value& row) -> Result<bool> {
                    if (swap_order_id(row) != std::optional<std::string>(trigger_id)) return false;
                    RR_TRY(Order order, read_swap_trigger_order(symbol, row));
                    // Status 4: triggered, its order placed.
                    const json::Value* status = row.get("status");
                    const bool fired = status != nullptr && status->is_integer() && status->to_i64() == 4;
                    found = TriggerRecord{std::move(order), fired, placed_order_id(row.get("relation_order_id"))};
                    return true;
                  }));
    return found;
  }
  Result<json::Value> reply =
      signed_on(false, HttpMethod::Get, "/v2/algo-orders/specific", {{"clientOrderId", std::string(trigger_id)}}, "");
  if (!reply.ok()) {
    if (reply.error().kind == ErrorKind::NotFound) return std::optional<TriggerRecord>();
    return std::move(reply).error();
  }
  RR_TRY(const json::Value* data, order_data(*reply));
  RR_TRY(Order order, read_spot_algo_order(symbol, *data));
  const std::string* status = text_member(*data, "orderStatus");
  const bool fired = status != nullptr && *status == "triggered";
  return std::optional<TriggerRecord>(TriggerRecord{std::move(order), fired, placed_order_id(data->get("orderId"))});
}

Result<Order> Htx::query_trigger(const Symbol& symbol, std::string_view trigger_id) {
  if (swap()) RR_TRY_STATUS(check_swap_order_id(trigger_id));
  RR_TRY(std::optional<TriggerRecord> record, trigger_record(symbol, trigger_id));
  if (!record) return ExchangeError::not_found(fmt::format("order {}", toolkit::trigger_order_id(trigger_id)));
  if (!record->fired) return std::move(record->order);
  // Fired: the order it placed tells how far it got, and without it there is nothing to tell.
  RR_TRY_STATUS(toolkit::read_fired_through(record->order, record->placed_id,
                                            [&] { return query_plain(symbol, record->placed_id); }));
  return std::move(record->order);
}

Result<std::vector<Order>> Htx::spot_algo_open_orders(const std::optional<Symbol>& symbol) {
  // The venue names the next page's first order; none means this was the last.
  return toolkit::walk_pages<Order>(
      "open orders", {.pages = kMaxPages},
      [&](const std::string& from, toolkit::PageWalk<Order>& walk) -> Result<std::optional<std::string>> {
        Params params{{"limit", std::to_string(kSpotPageSize)}};
        if (symbol) params.emplace_back("symbol", spot_symbol(*symbol));
        if (!from.empty()) params.emplace_back("fromId", from);
        RR_TRY(json::Value reply, signed_on(false, HttpMethod::Get, "/v2/algo-orders/opening", params, ""));
        const json::Value* data = reply.get("data");
        const json::Array* rows = data != nullptr ? data->as_array() : nullptr;
        if (rows == nullptr) return ExchangeError::deserialization("missing orders");
        for (const json::Value& row : *rows) {
          const std::string* own = text_member(row, "symbol");
          RR_TRY(Order order, read_spot_algo_order(symbol ? *symbol : split_symbol(own != nullptr ? *own : ""), row));
          RR_TRY_STATUS(walk.add(std::move(order)));
        }
        std::optional<std::string> next = id_member(reply, "nextId");
        if (rows->empty() || !next || next->empty()) return std::optional<std::string>();
        return next;
      });
}

Result<std::vector<Balance>> Htx::balances() {
  if (swap()) {
    RR_TRY(json::Value reply, swap_post("/linear-swap-api/v1/swap_cross_account_info", json::Object{}));
    const json::Value* data = reply.get("data");
    const json::Array* rows = data != nullptr ? data->as_array() : nullptr;
    if (rows == nullptr) return ExchangeError::deserialization("missing account data");
    std::vector<Balance> balances;
    balances.reserve(rows->size());
    for (const json::Value& row : *rows) {
      Balance balance;
      const std::string* asset = text_member(row, "margin_asset");
      balance.asset = asset != nullptr ? *asset : "USDT";
      // Cross rows carry no top-level margin_available: what can leave is free.
      RR_TRY(balance.free, decimal_field(row, "withdraw_available"));
      RR_TRY(balance.locked, decimal_or_absent_zero(row, "margin_frozen"));
      balances.push_back(std::move(balance));
    }
    return balances;
  }
  RR_TRY(std::string account, account_id());
  RR_TRY(json::Value reply,
         signed_on(false, HttpMethod::Get, "/v1/account/accounts/" + percent_encode(account) + "/balance", {}, ""));
  const json::Value* data = reply.get("data");
  const json::Value* list = data != nullptr ? data->get("list") : nullptr;
  const json::Array* rows = list != nullptr ? list->as_array() : nullptr;
  if (rows == nullptr) return ExchangeError::deserialization("missing balance list");
  std::map<std::string, std::pair<Decimal, Decimal>> sums;
  for (const json::Value& row : *rows) {
    const std::string* currency = text_member(row, "currency");
    const std::string* type = text_member(row, "type");
    RR_TRY(Decimal amount, decimal_field(row, "balance"));
    auto& [free, locked] = sums[currency != nullptr ? *currency : std::string()];
    Decimal& sum = type != nullptr && *type == "frozen" ? locked : free;
    std::optional<Decimal> total = sum.checked_add(amount);
    if (!total) return ExchangeError::deserialization("balance sum overflows");
    sum = *total;
  }
  std::vector<Balance> balances;
  balances.reserve(sums.size());
  for (auto& [asset, amounts] : sums) balances.push_back(Balance{asset, amounts.first, amounts.second});
  return balances;
}

}  // namespace rr::htx
