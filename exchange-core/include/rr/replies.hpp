#pragma once
// Judging a venue's HTTP reply beyond its body: the delay it asks for, and a
// decode failure refined by the reply's status.
#include <optional>

#include "rr/error.hpp"
#include "rr/transport.hpp"

namespace rr {

// The first retry-after header, as seconds; none when absent or unreadable.
std::optional<Duration> read_retry_after(const HttpResponse& response);
std::optional<Duration> read_retry_after_value(std::string_view value);
// A decode failure becomes a status error for a non-2xx reply, or quotes the
// start of the body; other errors pass unchanged.
ExchangeError enrich_decode_error(const HttpResponse& response, ExchangeError error);

}  // namespace rr
