// Doubles to 32-bit integers without undefined behaviour: truncation toward
// zero, saturating at the int32 range, NaN giving 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kosound {

inline std::int32_t truncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace kosound
