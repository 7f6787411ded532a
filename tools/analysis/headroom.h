// The bank's headroom: a flight (the demo flight unless another is named)
// rendered through the bank as kosound-replay renders it, and what its mix
// does past full scale: through DirectSound those samples clip on the
// player's output; on Linux OpenAL Soft's limiter lowers the mix instead.
#pragma once

#include <string>

#include "tools/analysis/bank_measures.h"

namespace kosound::analysis {

struct HeadroomFlight {
  std::string bank = ".";
  std::string flight;       // a scenario or a recording; empty: the demo flight
  bool quietRender = true;  // the plug-in's trace lines of the render silenced
};

// What the flight did, in measures.headroom (and in words, headroomLine),
// and its finding, kind Headroom, in measures.mix when the mix went past
// full scale. False when the flight could not be rendered (a flight that
// does not read, a bank that does not load).
bool measureHeadroom(const HeadroomFlight& flight, BankMeasures& measures);

}  // namespace kosound::analysis
