#include "rr/transport.hpp"

namespace rr {

void wipe_header_values(HttpRequest& request) {
  for (auto& [name, value] : request.headers) secure_zero(value.data(), value.size());
}

Result<HttpResponse> Transport::execute_signed(RequestBuilder build, RateLimitSignal /*rate_limit*/) {
  RR_TRY(HttpRequest request, build());
  Result<HttpResponse> outcome = execute(request);
  wipe_header_values(request);
  return outcome;
}

std::string_view method_text(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

std::string_view debug_name(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "Get";
    case HttpMethod::Post: return "Post";
    case HttpMethod::Put: return "Put";
    case HttpMethod::Patch: return "Patch";
    case HttpMethod::Delete: return "Delete";
  }
  return "Get";
}

}  // namespace rr
