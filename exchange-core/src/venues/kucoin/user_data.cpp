// KuCoin private stream: a token from a signed request, the order and
// balance topics (each acknowledged by the venue), and its keep-alive ping.
#include <fmt/format.h>

#include <algorithm>

#include "venues/kucoin/kucoin.hpp"

namespace rr::kucoin {

namespace {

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

// Every subscription acknowledged, by their ids; an error answer is a refusal.
struct Acknowledgements {
  std::vector<std::string> ids;

  Result<toolkit::Answer> operator()(std::string_view text, WsConnection& /*connection*/) {
    Result<StreamReply> reply = json::read<StreamReply>(text);
    const std::string* id = reply.ok() && reply->id.value ? &*reply->id.value : nullptr;
    const std::string* type = reply.ok() && reply->type.value ? &*reply->type.value : nullptr;
    auto pending = id != nullptr ? std::find(ids.begin(), ids.end(), *id) : ids.end();
    if (pending == ids.end() || type == nullptr) return toolkit::Answer::Other;
    if (*type == "error") return refusal(*reply);
    if (*type != "ack") return toolkit::Answer::Other;
    ids.erase(pending);
    return ids.empty() ? toolkit::Answer::Complete : toolkit::Answer::Taken;
  }
};

}  // namespace

Result<toolkit::Opening> KuCoin::open_private() {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(const Bullet bullet, fetch_bullet(true));
  return open_private_with(bullet);
}

Result<toolkit::RevivedStream::Opener> KuCoin::prepare_private() {
  RR_TRY_STATUS(state_.route_check());
  RR_TRY(Bullet bullet, fetch_bullet(true));
  return toolkit::RevivedStream::Opener([this, bullet = std::move(bullet)] { return open_private_with(bullet); });
}

Result<toolkit::Opening> KuCoin::open_private_with(const Bullet& bullet) {
  // Spot: the order topic's second version, which also reports an order's entry ("new").
  const std::string_view orders = futures() ? "/contractMarket/tradeOrders" : "/spotMarket/tradeOrdersV2";
  const std::string_view balances = futures() ? "/contractAccount/wallet" : "/account/balance";
  RR_TRY(Opened opened, dial(bullet));
  WsConnection& connection = *opened.connection;
  const int64_t connect_id = opened.connect_id;
  std::vector<std::string_view> topics{orders, balances};
  // Spot stop orders report on a topic of their own until they fire.
  if (!futures()) topics.emplace_back("/spotMarket/advancedOrders");
  std::vector<std::string> ids;
  for (const std::string_view topic : topics) {
    const int64_t id = connect_id + int64_t(ids.size());
    RR_TRY_STATUS(connection.send_text(private_subscription(id, topic)));
    ids.push_back(std::to_string(id));
  }
  private_ping_ms_ = opened.ping_interval_ms;
  return toolkit::Opening{std::move(opened.connection), Acknowledgements{std::move(ids)}};
}

Status KuCoin::subscribe_user_data() {
  return streams_.private_stream().open([this] { return open_private(); }, reply_wait_, state_.steady());
}

Status KuCoin::keepalive_user_data() {
  const int64_t now = state_.clock();
  WsConnection* connection = streams_.private_stream().connection();
  if (connection == nullptr) return {};
  return connection->send_text(ping_message(now));
}

}  // namespace rr::kucoin
