#include "support/venue_harness.hpp"

namespace rr::fixtures {

Credentials credentials(std::string_view key, std::string_view secret) {
  Credentials c;
  c.api_key = SecretString(key);
  c.api_secret = SecretString(secret);
  return c;
}

std::string url_path(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (start == std::string::npos) return "/";
  return url.substr(start, url.find('?', start) - start);
}

toolkit::ReplyWait instant_wait(std::chrono::milliseconds timeout) {
  toolkit::ReplyWait wait;
  wait.timeout = timeout;
  auto now = std::make_shared<int64_t>(0);
  wait.now_ms = [now] { return *now; };
  wait.sleep = [now](std::chrono::milliseconds pause) { *now += pause.count(); };
  return wait;
}

std::vector<EventKind> kinds(const std::vector<Event>& events) {
  std::vector<EventKind> out;
  out.reserve(events.size());
  for (const Event& e : events) out.push_back(event_kind(e));
  return out;
}

std::string order_path_refusal(std::string_view label, std::string_view feature, std::string_view reason) {
  return "exchange error (code unsupported): " + std::string(label) + ": " + std::string(feature) +
         " cannot be expressed on this order path (" + std::string(reason) + ");" + std::string(18, ' ') +
         "sending the order without it would place a different order than requested";
}

}  // namespace rr::fixtures
