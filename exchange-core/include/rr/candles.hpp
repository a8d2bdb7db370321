#pragma once
// The check every candle read from a venue passes.
#include <cstdint>
#include <string>
#include <variant>

#include "rr/records.hpp"
#include "rr/result.hpp"

namespace rr {

struct AnalyticsError {
  std::string check;  // one of the six fixed check texts
  std::string to_string() const { return "invalid candle: " + check; }
};
// Returns the candle, or the first failed check.
std::variant<Candle, AnalyticsError> candle_validate(double open, double high, double low, double close,
                                                     double volume, int64_t timestamp);
// candle_validate with a failure folded into Deserialization.
Result<Candle> checked_candle(double open, double high, double low, double close, double volume,
                              int64_t timestamp);

}  // namespace rr
