// Arbitrary header values into the Retry-After reader: it must never crash,
// and any delay it returns must agree with the number the text spells.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rr/replies.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "retry-after invariant broken: %s (input %s)\n", what, rr::debug_str(text).c_str());
  std::abort();
}

bool plain_ascii_number(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<rr::Duration> d = rr::read_retry_after_value(text);

  rr::HttpResponse response;
  response.headers = {{"Retry-After", text}, {"retry-after", "1"}};
  if (rr::read_retry_after(response) != d) fail("header and value readers disagree", text);

  if (!d) return 0;
  if (d->nanos >= 1000000000u) fail("nanoseconds out of range", text);
  const double secs = d->as_secs_f64();
  if (!std::isfinite(secs) || secs < 0) fail("delay not finite", text);

  if (plain_ascii_number(text)) {
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) fail("accepted a text the C reader does not read whole", text);
    if (!(std::fabs(expected) <= 1.9e19)) fail("accepted a value out of range", text);
    if (std::fabs(secs - std::fabs(expected)) > 1e-9 + std::fabs(expected) * 1e-15) fail("wrong delay", text);
  }
  return 0;
}
