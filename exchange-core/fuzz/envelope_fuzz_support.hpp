#pragma once
// Checks of the REST fuzz targets of venues whose reply body carries its own
// verdict (an envelope with a code) whatever the HTTP status.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "rr/json.hpp"
#include "rr/records.hpp"
#include "rr/replies.hpp"
#include "rr/toolkit.hpp"

namespace fuzzsupport {

struct Verdict {
  bool envelope_ok;  // the body decodes as an envelope (any code)
  rr::Result<rr::json::Value> checked;
  std::vector<rr::ErrorKind> mapped;  // the kinds the venue maps a refused envelope's code to
};

inline void check_error(const rr::ExchangeError& error, const rr::HttpResponse& reply, const Verdict& verdict) {
  (void)error.to_string();
  switch (error.kind) {
    case rr::ErrorKind::Deserialization:
      // Either the envelope failed on a 2xx reply, or it was accepted and
      // what it carried did not read.
      if (!verdict.checked.ok() && (verdict.envelope_ok || !rr::toolkit::is_success_status(reply.status)))
        fail("decoding failure where the envelope or the status decides");
      return;
    case rr::ErrorKind::Exchange:
      if (!verdict.envelope_ok && error.code != std::to_string(reply.status)) fail("status error without the status");
      return;
    case rr::ErrorKind::NotFound:
    case rr::ErrorKind::OrderRejected: return;
    default: break;
  }
  if (std::find(verdict.mapped.begin(), verdict.mapped.end(), error.kind) == verdict.mapped.end())
    fail("failure of an unexpected kind");
  if (verdict.checked.ok()) fail("venue error from an accepted envelope");
  if (error.kind == rr::ErrorKind::RateLimited && error.retry_after != rr::read_retry_after(reply))
    fail("rate limit without the reply's delay");
}

template <class T>
bool check(const rr::Result<T>& outcome, const rr::HttpResponse& reply, const Verdict& verdict) {
  if (outcome.ok()) {
    if (!verdict.checked.ok()) fail("a refused envelope gave a value");
    return true;
  }
  check_error(outcome.error(), reply, verdict);
  return false;
}

inline void check_status(const rr::Status& outcome, const rr::HttpResponse& reply, const Verdict& verdict) {
  if (outcome.ok()) {
    if (!verdict.checked.ok()) fail("a refused envelope gave success");
    return;
  }
  check_error(outcome.error(), reply, verdict);
}

inline void check_order(const rr::Order& order) {
  if (order.price && !order.price->is_positive()) fail("non-positive price kept");
  if (order.average_price && !order.average_price->is_positive()) fail("non-positive average price kept");
  (void)rr::debug(order);
}

}  // namespace fuzzsupport
