#pragma once
// The concrete WebSocket connector: one detached worker thread per
// connection, with its own event loop, talking to the handle through two
// unbounded queues and a stop flag.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rr {

// Options that never come from Python.
struct WsConnectorOptions {
  // Extra trusted root certificates (PEM), beside the built-in ones.
  std::string extra_root_pem;
  // Bound on name lookup, connecting, TLS and the upgrade handshake.
  std::chrono::milliseconds handshake_timeout{10000};
  // Starts the worker as a detached thread; empty means std::thread.
  // Throwing std::system_error reports a refused thread.
  std::function<void(std::function<void()>)> start_thread;
};

class WsClientConnector final : public WsConnector {
 public:
  explicit WsClientConnector(WsConnectorOptions options = {});
  // Never fails; throws Fault("failed to spawn thread") when no worker can start.
  Result<std::unique_ptr<WsConnection>> connect(std::string_view url) override;

 private:
  WsConnectorOptions options_;
};

}  // namespace rr
