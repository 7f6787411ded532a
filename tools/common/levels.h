// Levels in decibels of full scale, as the tools measure and report them.
#pragma once

#include <cmath>

namespace kosound::tools {

// The level given to silence, where no logarithm is: every report, text or
// JSON, says -200 for it.
constexpr double kSilentDbfs = -200.0;

// An amplitude (of full scale 1) in dBFS; kSilentDbfs for none.
inline double dbfs(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude) : kSilentDbfs; }

// Whether a level is silence's (within a decibel of kSilentDbfs).
inline bool silentLevel(double db) { return db <= kSilentDbfs + 1.0; }

}  // namespace kosound::tools
