// The tick counter on Windows: GetTickCount, milliseconds since system start,
// wrapping after 2^32.
#include <windows.h>

#include "audio/sound_device.h"

namespace kosound {

std::uint32_t systemTickCount() { return GetTickCount(); }

}  // namespace kosound
