#pragma once
// The concrete HTTP transport: one libcurl handle per client, so the
// connections of one adapter are kept alive between its requests. Each
// request is bounded end to end by the configured time-out (redirects and a
// proxy's answer included), and its waits end early when the calling thread
// is interrupted (rr/interrupt.hpp).
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rr/result.hpp"
#include "rr/transport.hpp"

namespace rr {

// Options that never come from Python.
struct HttpClientOptions {
  // Extra trusted root certificates (PEM), beside the built-in ones.
  std::string extra_root_pem;
  // Largest reply body taken; a longer one fails the request. Far above any
  // venue's largest reply.
  size_t max_body_bytes = size_t(64) << 20;
};

class HttpClient final : public Transport {
 public:
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<HttpResponse> execute(const HttpRequest& request) override;

  struct Impl;

 private:
  friend Result<std::unique_ptr<HttpClient>> build_http_client(const TransportConfig&,
                                                               const HttpClientOptions&);
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// No network I/O. Network "builder error" when the proxy or the user agent
// cannot be used, or the client cannot be set up.
Result<std::unique_ptr<HttpClient>> build_http_client(const TransportConfig& config,
                                                      const HttpClientOptions& options = {});

}  // namespace rr
