#pragma once
// Scripted fake WsConnector / WsConnection.
//
// The adapter owns the connector and the handles; the test keeps the shared
// FakeWsHub, which records every URL passed to connect and keeps each
// connection's state (FakeWsState) alive after the adapter has dropped the
// handle. Each state has an inbox the test fills (texts, errors, the end
// marker), the log of texts sent, and flags mirroring the real handle:
//   - try_recv takes one inbox item; a text is returned, the end marker gives
//     no text and sets `closed`, an error is returned and sets `closed`; an
//     empty inbox gives no text, and also sets `closed` once the worker is gone.
//   - is_open is !closed && !stopped; close() sets `stopped`.
//   - send_text returns NotConnected once the worker is gone (after the end
//     marker or an error was pushed, after a failed send, or set_open(false)).
//   - progress() reports `opened` (true from the start unless the hub says
//     otherwise; complete_handshake() sets it) and `frames`, counted as items
//     are pushed (push_ping adds a control frame that carries no text).
// hub->opens = false makes each new connection wait for its handshake;
// hub->refuse_every_connection makes each one fail before it (a refusing peer).
// Failures are scripted by number: hub->fail_connect(2) fails the second
// connect call, hub->fail_send = 3 makes the third send on each new connection
// fail (the worker is then gone). A responder, called after each accepted
// send, can answer a request by pushing into the same connection's inbox.
//
//   auto [connector, hub] = rr::fixtures::make_fake_ws();
//   adapter.with_ws_connector(std::move(connector));
//   ... subscribe ...
//   hub->connection(0).push_end();
//   EXPECT_EQ(hub->connection(1).sent, (std::vector<std::string>{...}));
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rr/transport.hpp"

namespace rr::fixtures {

struct WsEnd {};
using WsItem = std::variant<std::string, ExchangeError, WsEnd>;

struct FakeWsState {
  using Responder = std::function<void(FakeWsState& connection, const std::string& sent)>;

  std::string url;
  std::deque<WsItem> inbox;
  std::vector<std::string> sent;  // accepted texts, in order
  std::size_t send_calls = 0;     // accepted and refused
  std::size_t recv_calls = 0;
  bool worker_running = true;
  bool closed = false;                   // the handle's closed flag
  bool stopped = false;                  // close() was called
  bool dropped = false;                  // the adapter released the handle
  bool opened = true;                    // the handshake completed
  uint64_t frames = 0;                   // frames the peer has sent
  std::optional<std::size_t> fail_send;  // 1-based send call that fails
  Responder responder;

  void push_text(std::string text) {
    ++frames;
    opened = true;
    inbox.emplace_back(std::move(text));
  }
  // A WebSocket ping from the peer: answered by the worker, seen only as a frame.
  void push_ping() {
    ++frames;
    opened = true;
  }
  void complete_handshake() { opened = true; }
  // The worker's last item: it ends after sending it.
  void push_error(ExchangeError error);
  void push_end();
  // Forces the handle's state: false marks it closed with the worker gone,
  // true revives both.
  void set_open(bool open);
};

struct FakeWsHub {
  std::vector<std::string> urls;                          // every connect call, failed ones too
  std::vector<HeaderList> upgrade_headers;                // the header fields of each connect call
  std::vector<std::shared_ptr<FakeWsState>> connections;  // every handle made, in order
  std::set<std::size_t> failing_connects;                 // 1-based connect calls that fail
  bool fail_every_connect = false;
  bool opens = true;                     // new connections complete their handshake at once
  bool refuse_every_connection = false;  // new connections fail before their handshake
  ExchangeError connect_error = ExchangeError::network("fake connector: connect refused");
  std::optional<std::size_t> fail_send;  // copied into each new connection
  FakeWsState::Responder responder;      // copied into each new connection

  void fail_connect(std::size_t nth) { failing_connects.insert(nth); }
  std::size_t connect_calls() const { return urls.size(); }
  // The i-th connection made (0-based); fails the test when there is none.
  FakeWsState& connection(std::size_t i);
  FakeWsState& last_connection();
};

class FakeWsConnection : public WsConnection {
 public:
  explicit FakeWsConnection(std::shared_ptr<FakeWsState> state) : state_(std::move(state)) {}
  ~FakeWsConnection() override { state_->dropped = true; }
  Status send_text(std::string_view text) override;
  Result<std::optional<std::string>> try_recv() override;
  bool is_open() const override { return !state_->closed && !state_->stopped; }
  void close() override { state_->stopped = true; }
  WsProgress progress() const override { return {state_->opened, state_->frames}; }

 private:
  std::shared_ptr<FakeWsState> state_;
};

class FakeWsConnector : public WsConnector {
 public:
  explicit FakeWsConnector(std::shared_ptr<FakeWsHub> hub) : hub_(std::move(hub)) {}
  Result<std::unique_ptr<WsConnection>> connect(std::string_view url) override;
  Result<std::unique_ptr<WsConnection>> connect_with_headers(std::string_view url, const HeaderList& headers) override;

 private:
  std::shared_ptr<FakeWsHub> hub_;
};

struct FakeWsPair {
  std::unique_ptr<WsConnector> connector;
  std::shared_ptr<FakeWsHub> hub;
};
FakeWsPair make_fake_ws();

}  // namespace rr::fixtures
