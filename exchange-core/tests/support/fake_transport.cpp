#include "support/fake_transport.hpp"

#include <gtest/gtest.h>

namespace rr::fixtures {

TransportScript& TransportScript::reply(uint16_t status, std::string body, HeaderList headers) {
  HttpResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  outcomes.emplace_back(std::move(response));
  return *this;
}

TransportScript& TransportScript::fail(ExchangeError error) {
  outcomes.emplace_back(std::move(error));
  return *this;
}

const HttpRequest& TransportScript::last() const {
  if (requests.empty()) {
    ADD_FAILURE() << "fake transport: no request was sent";
    static const HttpRequest none;
    return none;
  }
  return requests.back();
}

Result<HttpResponse> FakeTransport::execute(const HttpRequest& request) {
  script_->requests.push_back(request);
  if (script_->outcomes.empty()) {
    std::string what = "fake transport: no scripted reply left for request " +
                       std::to_string(script_->requests.size()) + " (" + std::string(method_text(request.method)) +
                       " " + request.url + ")";
    ADD_FAILURE() << what;
    return ExchangeError::network(what);
  }
  Result<HttpResponse> outcome = std::move(script_->outcomes.front());
  script_->outcomes.pop_front();
  return outcome;
}

FakeTransportPair make_fake_transport() {
  auto script = std::make_shared<TransportScript>();
  return {std::make_unique<FakeTransport>(script), script};
}

std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

}  // namespace rr::fixtures
