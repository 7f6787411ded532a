// One line for the tools' reports: which back end plays the bank on this
// platform and what resamples a sound whose rate is not the output's.
#pragma once

#include <string>

namespace kosound::tools {

std::string playbackLine();

}  // namespace kosound::tools
