// The tick counter: the monotonic clock in milliseconds, truncated to 32 bits.
#include "platform/tick_clock.h"

#include <chrono>

namespace kosound {

std::uint32_t systemTickCount() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

}  // namespace kosound
