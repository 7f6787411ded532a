// The tick counter on Windows: GetTickCount, milliseconds since system start,
// wrapping after 2^32.
#include "platform/tick_clock.h"

#include <windows.h>

namespace kosound {

std::uint32_t systemTickCount() { return GetTickCount(); }

}  // namespace kosound
