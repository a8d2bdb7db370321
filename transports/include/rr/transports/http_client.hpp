#pragma once
// The concrete HTTP transport: one libcurl easy handle per client, so the
// connections of one adapter are kept alive between its requests.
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
