#pragma once
// The two seams through which adapters reach the network.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr {

enum class HttpMethod : uint8_t { Get, Post, Put, Patch, Delete };
// "GET", "POST", ...
std::string_view method_text(HttpMethod m);
// "Get", "Post", ...
std::string_view debug_name(HttpMethod m);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;  // whole URL, query included, exactly as sent
  HeaderList headers;
  std::optional<std::string> body;
  HttpMethod method = HttpMethod::Get;

  // Appends one header pair; headers leave in the order appended.
  HttpRequest& header(std::string_view name, std::string_view value) {
    // A signed request carries a handful: room for them at once, not a regrowth per pair.
    if (headers.empty()) headers.reserve(6);
    headers.emplace_back(std::string(name), std::string(value));
    return *this;
  }
};

struct HttpResponse {
  uint16_t status = 0;
  HeaderList headers;  // names in lower case
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<HttpResponse> execute(const HttpRequest& request) = 0;
};

// How far a connection has come, as its worker saw it.
struct WsProgress {
  bool opened = false;  // the opening handshake (TCP, TLS, upgrade) completed
  uint64_t frames = 0;  // messages, pings and pongs received so far (a close does not count)
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Queues one text; NotConnected once the worker has ended.
  virtual Status send_text(std::string_view text) = 0;
  // Never waits: a text, nothing (nullopt), or the connection's error.
  virtual Result<std::optional<std::string>> try_recv() = 0;
  virtual bool is_open() const = 0;
  virtual void close() = 0;
  // Never waits. Tells a connection still opening from one that is open, and
  // a silent connection from one that hears its peer.
  virtual WsProgress progress() const = 0;
};

class WsConnector {
 public:
  virtual ~WsConnector() = default;
  virtual Result<std::unique_ptr<WsConnection>> connect(std::string_view url) = 0;
};

// Options of one connect call; read-only after construction.
struct TransportConfig {
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy;
  std::chrono::milliseconds timeout{10000};
  uint64_t recv_window_ms = 5000;
  bool testnet = false;
  PositionMode position_mode = PositionMode::OneWay;
  MarginMode margin_mode = MarginMode::Cross;
  MarketKind market = MarketKind::Spot;
};

}  // namespace rr
