#include "venues/kraken/support.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace rr::fixtures {

KrakenHarness make_kraken(const KrakenOptions& options) {
  VenueSetup setup{.market = options.market, .mode = options.mode, .testnet = options.testnet, .ws = true};
  if (options.credentials) setup.credentials = credentials(options.key, options.secret);
  KrakenHarness h{make_venue<kraken::Kraken>(std::move(setup)), std::make_shared<int64_t>(kKrakenNow)};
  h->state().clock = [now = h.now] { return *now; };
  h->set_reply_wait(instant_wait(std::chrono::milliseconds(10000)));
  return h;
}

KrakenHarness make_kraken_futures(KrakenOptions options) {
  options.market = MarketKind::UsdMFutures;
  return make_kraken(options);
}

std::string kraken_ok(std::string_view result) { return R"({"error":[],"result":)" + std::string(result) + "}"; }

std::string kraken_token_reply(std::string_view token, std::string_view expires) {
  return R"({"error":[],"result":{"token":")" + std::string(token) + R"(","expires":)" + std::string(expires) + "}}";
}

namespace {

std::string req_id_of(const std::string& sent) {
  const size_t at = sent.find(R"("req_id":)") + 9;
  return sent.substr(at, sent.find('}', at) - at);
}

}  // namespace

void answer_like_kraken(FakeWsState& connection, const std::string& sent) {
  auto has = [&](std::string_view part) { return sent.find(part) != std::string::npos; };
  if (has(R"("method":"subscribe")") && has(R"("token")")) {
    const std::string channel = has(R"("channel":"executions")") ? "executions" : "balances";
    connection.push_text(R"({"method":"subscribe","result":{"channel":")" + channel +
                         R"(","snapshot":true},"success":true,"time_in":"x","time_out":"y"})");
  } else if (has(R"("event":"challenge")")) {
    connection.push_text(R"({"event":"challenge","message":"226aee50-88fc-4618-a42a-34f7709570b2"})");
  } else if (has(R"("event":"subscribe")") && has(R"("signed_challenge")")) {
    const std::string feed = has(R"("feed":"open_orders")") ? "open_orders"
                             : has(R"("feed":"fills")")     ? "fills"
                                                            : "balances";
    connection.push_text(R"({"event":"subscribed","feed":")" + feed + R"("})");
  } else if (has(R"("method":"add_order")") || has(R"("method":"cancel_order")") || has(R"("method":"amend_order")")) {
    connection.push_text(R"({"method":"x","req_id":)" + req_id_of(sent) +
                         R"(,"result":{"order_id":"OWS-1"},"success":true})");
  }
}

FakeWsState::Responder answer_requests_with(std::vector<std::string> answers) {
  auto next = std::make_shared<size_t>(0);
  return [answers = std::move(answers), next](FakeWsState& connection, const std::string& sent) {
    if (answers.empty() || sent.find(R"("req_id":)") == std::string::npos) return;
    const std::string& members = answers[std::min(*next, answers.size() - 1)];
    ++*next;
    connection.push_text(R"({"req_id":)" + req_id_of(sent) + "," + members + "}");
  };
}

FakeWsState::Responder answer_subscriptions_with(std::map<std::string, std::string> snapshots) {
  return [snapshots = std::move(snapshots)](FakeWsState& connection, const std::string& sent) {
    const size_t at = sent.find(R"("channel":")");
    if (at == std::string::npos) return;
    const size_t begin = at + 11;
    const std::string channel = sent.substr(begin, sent.find('"', begin) - begin);
    const bool subscribe = sent.starts_with(R"({"method":"subscribe")");
    connection.push_text(R"({"method":")" + std::string(subscribe ? "subscribe" : "unsubscribe") +
                         R"(","result":{"channel":")" + channel + R"("},"success":true})");
    if (!subscribe) return;
    if (auto it = snapshots.find(channel); it != snapshots.end()) connection.push_text(it->second);
  };
}

}  // namespace rr::fixtures
