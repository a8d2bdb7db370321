#pragma once
// Recording fake Transport. The adapter owns the FakeTransport; the test keeps
// the shared TransportScript, queues the outcomes to hand out (in order) and
// reads back every request the adapter sent. Running past the script fails the
// current test and answers Network "fake transport: no scripted reply left ...".
//
//   auto [transport, script] = rr::fixtures::make_fake_transport();
//   script->reply(200, R"({"ok":true})");
//   auto adapter = Venue(std::move(transport), ...);
//   ... adapter.call() ...
//   EXPECT_EQ(script->requests.at(0).url, "https://...");
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rr/transport.hpp"

namespace rr::fixtures {

struct TransportScript {
  std::deque<Result<HttpResponse>> outcomes;  // still to hand out
  std::vector<HttpRequest> requests;          // every request received, in order

  TransportScript& reply(uint16_t status, std::string body, HeaderList headers = {});
  TransportScript& fail(ExchangeError error);
  std::size_t remaining() const;
  // A peer that does not answer: from now on every request waits (a fetch
  // off the caller's thread) until release(), or until its thread is
  // interrupted (Network "interrupted", as the HTTP client ends it).
  void hold();
  void release();
  // Requests received so far, counted under the lock (a fetch may be sending).
  std::size_t received() const;
  // Waits, really, until `count` requests were received, at most `limit`.
  bool await_received(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // The script is read and written by fetches off the test's thread too.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool held = false;
  // The last request; fails the test when none was sent.
  const HttpRequest& last() const;
};

class FakeTransport : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<TransportScript> script) : script_(std::move(script)) {}
  Result<HttpResponse> execute(const HttpRequest& request) override;

 private:
  std::shared_ptr<TransportScript> script_;
};

struct FakeTransportPair {
  std::unique_ptr<Transport> transport;
  std::shared_ptr<TransportScript> script;
};
FakeTransportPair make_fake_transport();

// Value of the first header with this exact name.
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name);

}  // namespace rr::fixtures
