#pragma once
// The concrete WebSocket connector: one detached worker thread per
// connection, with its own event loop, talking to the handle through two
// queues and a stop flag.
#include <chrono>
#include <cstddef>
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
  // Largest message taken from a peer, a gzip frame's inflated text included.
  size_t max_message_bytes = size_t(64) << 20;
  // Received texts that the handle has not yet taken, by count and by size.
  // Past either bound the consumer has fallen behind: the connection ends
  // with a Network error after the texts queued so far.
  size_t max_queued_messages = 4000000;
  size_t max_queued_bytes = size_t(256) << 20;
  // Starts the worker as a detached thread; empty means std::thread.
  // Throwing std::system_error reports a refused thread.
  std::function<void(std::function<void()>)> start_thread;
};

class WsClientConnector final : public WsConnector {
 public:
  explicit WsClientConnector(WsConnectorOptions options = {});
  // Never fails; throws Fault("failed to spawn thread") when no worker can start.
  Result<std::unique_ptr<WsConnection>> connect(std::string_view url) override;
  // A name or value that could end its line early (CR, LF, NUL), or a name
  // that is empty or holds a colon, is refused before anything is opened.
  Result<std::unique_ptr<WsConnection>> connect_with_headers(std::string_view url, const HeaderList& headers) override;

 private:
  WsConnectorOptions options_;
};

}  // namespace rr
