#include "support/fake_transport.hpp"

#include <gtest/gtest.h>

#include "rr/interrupt.hpp"

namespace rr::fixtures {

TransportScript& TransportScript::reply(uint16_t status, std::string body, HeaderList headers) {
  std::lock_guard<std::mutex> lock(mu);
  HttpResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  outcomes.emplace_back(std::move(response));
  return *this;
}

TransportScript& TransportScript::fail(ExchangeError error) {
  std::lock_guard<std::mutex> lock(mu);
  outcomes.emplace_back(std::move(error));
  return *this;
}

std::size_t TransportScript::remaining() const {
  std::lock_guard<std::mutex> lock(mu);
  return outcomes.size();
}

void TransportScript::hold() {
  std::lock_guard<std::mutex> lock(mu);
  held = true;
}

void TransportScript::release() {
  std::lock_guard<std::mutex> lock(mu);
  held = false;
  changed.notify_all();
}

std::size_t TransportScript::received() const {
  std::lock_guard<std::mutex> lock(mu);
  return requests.size();
}

bool TransportScript::await_received(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu);
  return changed.wait_for(lock, limit, [&] { return requests.size() >= count; });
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
  std::unique_lock<std::mutex> lock(script_->mu);
  script_->requests.push_back(request);
  script_->changed.notify_all();
  while (script_->held) {
    if (interrupted()) return ExchangeError::network("request interrupted");
    script_->changed.wait_for(lock, std::chrono::milliseconds(5));
  }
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
