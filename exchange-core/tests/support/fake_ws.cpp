#include "support/fake_ws.hpp"

#include <gtest/gtest.h>

namespace rr::fixtures {

void FakeWsState::push_error(ExchangeError error) {
  inbox.emplace_back(std::move(error));
  worker_running = false;
}

void FakeWsState::push_end() {
  inbox.emplace_back(WsEnd{});
  worker_running = false;
}

void FakeWsState::set_open(bool open) {
  closed = !open;
  worker_running = open;
  if (open) stopped = false;
}

FakeWsState& FakeWsHub::connection(std::size_t i) {
  if (i >= connections.size()) {
    ADD_FAILURE() << "fake connector: connection " << i << " requested, " << connections.size() << " made";
    static FakeWsState none;
    none = FakeWsState{};
    return none;
  }
  return *connections[i];
}

FakeWsState& FakeWsHub::last_connection() { return connection(connections.empty() ? 0 : connections.size() - 1); }

Status FakeWsConnection::send_text(std::string_view text) {
  FakeWsState& s = *state_;
  ++s.send_calls;
  if (s.fail_send && s.send_calls == *s.fail_send) s.worker_running = false;
  if (!s.worker_running) return ExchangeError::not_connected();
  s.sent.emplace_back(text);
  if (s.responder) {
    const std::string copy(text);
    s.responder(s, copy);
  }
  return ok_status();
}

Result<std::optional<std::string>> FakeWsConnection::try_recv() {
  FakeWsState& s = *state_;
  ++s.recv_calls;
  if (s.inbox.empty()) {
    if (!s.worker_running) s.closed = true;
    return std::optional<std::string>();
  }
  WsItem item = std::move(s.inbox.front());
  s.inbox.pop_front();
  if (auto* text = std::get_if<std::string>(&item)) return std::optional<std::string>(std::move(*text));
  s.closed = true;
  if (auto* error = std::get_if<ExchangeError>(&item)) return std::move(*error);
  return std::optional<std::string>();
}

Result<std::unique_ptr<WsConnection>> FakeWsConnector::connect(std::string_view url) {
  return connect_with_headers(url, {});
}

Result<std::unique_ptr<WsConnection>> FakeWsConnector::connect_with_headers(std::string_view url,
                                                                            const HeaderList& headers) {
  hub_->urls.emplace_back(url);
  hub_->upgrade_headers.push_back(headers);
  if (hub_->fail_every_connect || hub_->failing_connects.count(hub_->urls.size()) > 0) return hub_->connect_error;
  auto state = std::make_shared<FakeWsState>();
  state->url = std::string(url);
  state->fail_send = hub_->fail_send;
  state->responder = hub_->responder;
  state->opened = hub_->opens;
  if (hub_->refuse_every_connection) {
    state->opened = false;
    state->push_error(ExchangeError::network("IO error: Connection refused (os error 111)"));
  }
  hub_->connections.push_back(state);
  return std::unique_ptr<WsConnection>(std::make_unique<FakeWsConnection>(std::move(state)));
}

FakeWsPair make_fake_ws() {
  auto hub = std::make_shared<FakeWsHub>();
  return {std::make_unique<FakeWsConnector>(hub), hub};
}

}  // namespace rr::fixtures
