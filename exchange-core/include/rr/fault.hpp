#pragma once
// The internal fault: the few stops that are not ExchangeErrors (a wall clock
// before the epoch, a thread that cannot be started, a broken invariant).
// Only the Python entry guard catches it.
#include <stdexcept>
#include <string>

namespace rr {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace rr
