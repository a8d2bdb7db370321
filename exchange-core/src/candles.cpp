#include "rr/candles.hpp"

#include <cmath>

namespace rr {

std::variant<Candle, AnalyticsError> candle_validate(double open, double high, double low, double close,
                                                     double volume, int64_t timestamp) {
  if (!std::isfinite(open) || !std::isfinite(high) || !std::isfinite(low) || !std::isfinite(close)) {
    return AnalyticsError{"open, high, low, close must all be finite"};
  }
  if (!std::isfinite(volume)) return AnalyticsError{"volume must be finite"};
  if (volume < 0) return AnalyticsError{"volume must be non-negative"};
  if (low > high) return AnalyticsError{"high must be >= low"};
  if (open > high || close > high) return AnalyticsError{"high must be >= open and >= close"};
  if (low > open || low > close) return AnalyticsError{"low must be <= open and <= close"};
  return Candle{open, high, low, close, volume, timestamp};
}

Result<Candle> checked_candle(double open, double high, double low, double close, double volume,
                              int64_t timestamp) {
  auto checked = candle_validate(open, high, low, close, volume, timestamp);
  if (auto* failure = std::get_if<AnalyticsError>(&checked)) {
    return ExchangeError::deserialization(failure->to_string());
  }
  return std::get<Candle>(checked);
}

}  // namespace rr
