// KuCoin private stream: a token from a signed request, the order and
// balance topics (each acknowledged by the venue), and its keep-alive ping.
#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "rr/interrupt.hpp"
#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin {

namespace {

// A connection that first hands out texts read before it was adopted.
class PrefixedConnection final : public WsConnection {
 public:
  PrefixedConnection(std::vector<std::string> first, std::unique_ptr<WsConnection> inner)
      : first_(std::make_move_iterator(first.begin()), std::make_move_iterator(first.end())),
        inner_(std::move(inner)) {}
  Status send_text(std::string_view text) override { return inner_->send_text(text); }
  Result<std::optional<std::string>> try_recv() override {
    if (first_.empty()) return inner_->try_recv();
    std::string text = std::move(first_.front());
    first_.pop_front();
    return std::optional<std::string>(std::move(text));
  }
  bool is_open() const override { return inner_->is_open(); }
  void close() override { inner_->close(); }

 private:
  std::deque<std::string> first_;
  std::unique_ptr<WsConnection> inner_;
};

// A template message: the members keep this order.
std::string private_subscription(int64_t id, std::string_view topic) {
  return fmt::format(R"({{"id":"{}","type":"subscribe","topic":"{}","privateChannel":true,"response":true}})", id,
                     topic);
}

ExchangeError refusal(const StreamReply& reply) {
  if (const std::string* text = reply.data.as_string(); text != nullptr && !text->empty())
    return ExchangeError::authentication_failed(*text);
  return ExchangeError::authentication_failed(
      fmt::format("the venue refused the private subscription (code {})", json::write(reply.code)));
}

}  // namespace

Result<std::vector<std::string>> KuCoin::await_acks(WsConnection& connection, std::vector<std::string> ids) {
  // A wait built without its clock or sleep falls back to the real ones.
  const toolkit::ReplyWait real = toolkit::ReplyWait::system();
  const auto& now_ms = reply_wait_.now_ms ? reply_wait_.now_ms : real.now_ms;
  const auto& sleep = reply_wait_.sleep ? reply_wait_.sleep : real.sleep;
  const int64_t deadline = now_ms() + int64_t(reply_wait_.timeout.count());
  std::vector<std::string> others;
  while (!ids.empty()) {
    RR_TRY(std::optional<std::string> item, connection.try_recv());
    if (item) {
      Result<StreamReply> reply = json::read<StreamReply>(*item);
      const std::string* id = reply.ok() && reply->id.value ? &*reply->id.value : nullptr;
      const std::string* type = reply.ok() && reply->type.value ? &*reply->type.value : nullptr;
      auto pending = id != nullptr ? std::find(ids.begin(), ids.end(), *id) : ids.end();
      if (pending != ids.end() && type != nullptr && *type == "ack") {
        ids.erase(pending);
        continue;
      }
      if (pending != ids.end() && type != nullptr && *type == "error") return refusal(*reply);
      others.push_back(std::move(*item));
    } else if (!connection.is_open()) {
      return ExchangeError::not_connected();
    }
    // A caller who interrupts the wait gives up on the answers as on late ones.
    if (now_ms() >= deadline || interrupted()) return ExchangeError::timeout();
    if (!item) sleep(reply_wait_.interval);
  }
  return others;
}

Status KuCoin::subscribe_user_data() {
  RR_TRY_STATUS(state_.route_check());
  const std::string_view orders = futures() ? "/contractMarket/tradeOrders" : "/spotMarket/tradeOrders";
  const std::string_view balances = futures() ? "/contractAccount/wallet" : "/account/balance";
  RR_TRY(Opened opened, open_stream(true));
  WsConnection& connection = *opened.connection;
  const int64_t connect_id = opened.connect_id;
  RR_TRY_STATUS(connection.send_text(private_subscription(connect_id, orders)));
  RR_TRY_STATUS(connection.send_text(private_subscription(connect_id + 1, balances)));
  RR_TRY(std::vector<std::string> early,
         await_acks(connection, {std::to_string(connect_id), std::to_string(connect_id + 1)}));
  streams_.private_stream().adopt(std::make_unique<PrefixedConnection>(std::move(early), std::move(opened.connection)));
  private_keepalive_ = Keepalive{opened.ping_interval_ms, connect_id};
  return {};
}

Status KuCoin::keepalive_user_data() {
  const int64_t now = state_.clock();
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  private_keepalive_.last_ms = now;
  return connection->send_text(ping_message(now));
}

}  // namespace rr::kucoin
