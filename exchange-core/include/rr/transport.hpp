#pragma once
// The two seams through which adapters reach the network.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

  // Appends one header pair; headers leave in the order appended. Both texts
  // are built where the pair stays.
  HttpRequest& header(std::string_view name, std::string_view value) {
    room_for_headers();
    headers.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
    return *this;
  }
  // A value made for this request (a signature) is taken, not copied.
  template <class S>
  requires std::same_as<S, std::string> HttpRequest& header(std::string_view name, S&& value) {
    room_for_headers();
    headers.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                         std::forward_as_tuple(std::forward<S>(value)));
    return *this;
  }

 private:
  // A signed request carries a handful: room for them at once, not a regrowth per pair.
  void room_for_headers() {
    if (headers.empty()) headers.reserve(6);
  }
};

struct HttpResponse {
  uint16_t status = 0;
  HeaderList headers;  // names in lower case
  std::string body;
};

// Overwrites every header value of a request that has been sent: the values
// of a signed request hold the key, a passphrase, a signature or a token.
void wipe_header_values(HttpRequest& request);

// A reference to a callable that outlives the call it is passed to; empty
// when default-built.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  FunctionRef() = default;
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, std::remove_reference_t<F>&, Args...>)
      FunctionRef(F&& f)  // NOLINT(bugprone-forwarding-reference-overload,google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  explicit operator bool() const { return call_ != nullptr; }
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

// Builds one attempt of a signed request, with its own time, nonce or token.
using RequestBuilder = FunctionRef<Result<HttpRequest>()>;
// The wait a venue asks for in a reply of its own form (a code in a 200 body,
// a header of its own), or none when the reply is no rate limit.
using RateLimitSignal = FunctionRef<std::optional<Duration>(const HttpResponse&)>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request as it is; a repeat sends the same bytes again. For
  // requests that carry no time, nonce or token.
  virtual Result<HttpResponse> execute(const HttpRequest& request) = 0;
  // Sends the request `build` makes. A transport that repeats a request
  // builds each repeat afresh, so it is signed again with a new time, nonce
  // or token that the venue has not yet seen. The header values of every
  // attempt are wiped once it has been sent.
  // A transport that repeats a rate-limited reply also repeats one that
  // `rate_limit` names, after the wait it gives.
  virtual Result<HttpResponse> execute_signed(RequestBuilder build, RateLimitSignal rate_limit = {});
};

// How far a connection has come, as its worker saw it.
struct WsProgress {
  bool opened = false;  // the opening handshake (TCP, TLS, upgrade) completed
  uint64_t frames = 0;  // messages, pings and pongs received so far (a close does not count)
};

// What reaches the streams of this process from the threads behind them: a
// connection's worker counts each text it hands over, its handshake, each
// control frame and its end; a fetch counts its outcome. Counted only once
// what it counts can be seen by the poll that reads the count after it, so a
// poll that finds the count unchanged since one that found nothing has nothing
// new to find but the passing of time (rr::toolkit::QuietPolls).
void note_arrival() noexcept;
uint64_t arrivals() noexcept;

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
  // As connect, the upgrade request carrying these header fields too (a venue
  // that takes an option of the connection from them). Connectors that reach
  // no venue (test fakes, replays) may leave them out: this default does.
  virtual Result<std::unique_ptr<WsConnection>> connect_with_headers(std::string_view url, const HeaderList& headers) {
    (void)headers;
    return connect(url);
  }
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
