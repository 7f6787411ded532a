// The system's tick counter: milliseconds as an unsigned 32-bit count that
// wraps (GetTickCount on Windows, a monotonic clock truncated to 32 bits
// elsewhere).
#pragma once

#include <cstdint>

namespace kosound {

std::uint32_t systemTickCount();

}  // namespace kosound
