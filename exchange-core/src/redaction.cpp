#include "rr/redaction.hpp"

#include <memory>
#include <type_traits>
#include <utility>

namespace rr {

Redactor::Redactor(const Credentials& credentials) { hold_.keep(credentials); }

void Redactor::apply(std::string& text) const { hold_.redact(text); }

void Redactor::apply(ExchangeError& error) const {
  apply(error.message);
  apply(error.code);
}

namespace {

// Holds the adapter and hands back what it returns with the errors cleaned.
template <class Iface>
class Forwarder : public Iface {
 public:
  Forwarder(std::unique_ptr<Iface> inner, Redactor redactor)
      : inner_(std::move(inner)), redactor_(std::move(redactor)) {}

 protected:
  template <class T>
  Result<T> clean(Result<T> result) const {
    if (!result.ok()) redactor_.apply(result.error());
    return result;
  }
  Status clean(Status status) const {
    if (!status.ok()) redactor_.apply(status.error());
    return status;
  }

  std::unique_ptr<Iface> inner_;
  Redactor redactor_;
};

template <class Iface>
class MarketDataForwarder : public Forwarder<Iface> {
 public:
  using Forwarder<Iface>::Forwarder;

  Result<Ticker> ticker(const Symbol& symbol) override { return this->clean(this->inner_->ticker(symbol)); }
  Result<std::vector<Candle>> klines(const Symbol& symbol, std::string_view interval, uint32_t limit) override {
    return this->clean(this->inner_->klines(symbol, interval, limit));
  }
  Result<OrderBookSnapshot> order_book(const Symbol& symbol, uint32_t depth) override {
    return this->clean(this->inner_->order_book(symbol, depth));
  }
  Status subscribe_trades(const Symbol& symbol) override { return this->clean(this->inner_->subscribe_trades(symbol)); }
  Status subscribe_book(const Symbol& symbol) override { return this->clean(this->inner_->subscribe_book(symbol)); }
  Status subscribe_ticker(const Symbol& symbol) override { return this->clean(this->inner_->subscribe_ticker(symbol)); }
  std::vector<Event> poll_events() override { return this->inner_->poll_events(); }
};

class ExchangeForwarder final : public MarketDataForwarder<Exchange> {
 public:
  using MarketDataForwarder::MarketDataForwarder;

  Result<Order> place_order(const OrderRequest& request) override { return clean(inner_->place_order(request)); }
  Status cancel_order(const Symbol& symbol, std::string_view order_id) override {
    return clean(inner_->cancel_order(symbol, order_id));
  }
  Result<Order> query_order(const Symbol& symbol, std::string_view order_id) override {
    return clean(inner_->query_order(symbol, order_id));
  }
  Result<std::vector<Order>> open_orders(const std::optional<Symbol>& symbol) override {
    return clean(inner_->open_orders(symbol));
  }
  Result<std::vector<Balance>> balances() override { return clean(inner_->balances()); }
  std::string_view name() const override { return inner_->name(); }
};

class UserDataForwarder final : public MarketDataForwarder<UserData> {
 public:
  using MarketDataForwarder::MarketDataForwarder;

  Status subscribe_user_data() override { return clean(inner_->subscribe_user_data()); }
  Status keepalive_user_data() override { return clean(inner_->keepalive_user_data()); }
};

class DerivativesForwarder final : public Forwarder<Derivatives> {
 public:
  using Forwarder::Forwarder;

  Result<std::vector<Position>> positions(const std::optional<Symbol>& symbol) override {
    return clean(inner_->positions(symbol));
  }
  Status set_leverage(const Symbol& symbol, uint32_t leverage) override {
    return clean(inner_->set_leverage(symbol, leverage));
  }
  Status set_margin_mode(const Symbol& symbol, MarginMode mode) override {
    return clean(inner_->set_margin_mode(symbol, mode));
  }
  Result<Order> close_position(const Symbol& symbol) override { return clean(inner_->close_position(symbol)); }
};

class AdvancedOrdersForwarder final : public Forwarder<AdvancedOrders> {
 public:
  using Forwarder::Forwarder;

  Result<Order> amend_order(const Symbol& symbol, std::string_view order_id, const std::optional<Decimal>& new_price,
                            const std::optional<Decimal>& new_quantity) override {
    return clean(inner_->amend_order(symbol, order_id, new_price, new_quantity));
  }
  Result<BatchResult> place_batch(const std::vector<OrderRequest>& requests) override {
    Result<BatchResult> batch = clean(inner_->place_batch(requests));
    if (batch.ok()) {
      for (Result<Order>& leg : *batch) {
        if (!leg.ok()) redactor_.apply(leg.error());
      }
    }
    return batch;
  }
  Status cancel_batch(const Symbol& symbol, const std::vector<std::string>& order_ids) override {
    return clean(inner_->cancel_batch(symbol, order_ids));
  }
  Result<std::vector<Order>> place_oco(const OcoRequest& request) override { return clean(inner_->place_oco(request)); }
};

class WsExecutionForwarder final : public Forwarder<WsExecution> {
 public:
  using Forwarder::Forwarder;

  Result<Order> place_order_ws(const OrderRequest& request) override { return clean(inner_->place_order_ws(request)); }
  Status cancel_order_ws(const Symbol& symbol, std::string_view order_id) override {
    return clean(inner_->cancel_order_ws(symbol, order_id));
  }
};

template <class Wrapper, class Iface>
BoxedAdapter wrap(std::unique_ptr<Iface> inner, Redactor&& redactor) {
  if (!inner) return inner;
  return std::unique_ptr<Iface>(std::make_unique<Wrapper>(std::move(inner), std::move(redactor)));
}

BoxedAdapter redact_with(BoxedAdapter adapter, Redactor&& redactor) {
  return std::visit(
      [&](auto& inner) -> BoxedAdapter {
        using Iface = typename std::decay_t<decltype(inner)>::element_type;
        if constexpr (std::is_same_v<Iface, Exchange>) {
          return wrap<ExchangeForwarder>(std::move(inner), std::move(redactor));
        } else if constexpr (std::is_same_v<Iface, UserData>) {
          return wrap<UserDataForwarder>(std::move(inner), std::move(redactor));
        } else if constexpr (std::is_same_v<Iface, Derivatives>) {
          return wrap<DerivativesForwarder>(std::move(inner), std::move(redactor));
        } else if constexpr (std::is_same_v<Iface, AdvancedOrders>) {
          return wrap<AdvancedOrdersForwarder>(std::move(inner), std::move(redactor));
        } else {
          static_assert(std::is_same_v<Iface, WsExecution>, "an interface without its forwarder");
          return wrap<WsExecutionForwarder>(std::move(inner), std::move(redactor));
        }
      },
      adapter);
}

}  // namespace

BoxedAdapter redact_errors(BoxedAdapter adapter, const Credentials& credentials) {
  return redact_with(std::move(adapter), Redactor(credentials));
}

BoxedAdapter build_redacted(const VenueEntry& entry, AdapterParts&& parts, Surface surface) {
  Redactor redactor(parts.credentials);
  BoxedAdapter built;
  {
    // The tokens the adapter will fetch are kept where this redactor looks.
    const SharedSecrets shared(redactor.hold());
    built = entry.build(std::move(parts), surface);
  }
  return redact_with(std::move(built), std::move(redactor));
}

}  // namespace rr
