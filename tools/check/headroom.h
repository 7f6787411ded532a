// The bank's headroom: a flight (the demo flight unless another is named)
// rendered through the bank as kosound-replay renders it, and what its mix
// does past full scale: through DirectSound those samples clip on the
// player's output; on Linux OpenAL Soft's limiter lowers the mix instead.
#pragma once

#include "tools/check/check.h"

namespace kosound::check {

// What the flight did, for the report's "headroom" (null where nothing was
// rendered), and its finding, kind "headroom", among the report's sounds
// when the mix went past full scale.
void checkHeadroom(const CheckOptions& options, CheckReport& report);

}  // namespace kosound::check
