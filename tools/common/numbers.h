// Numbers read from a command line, a query or a body: whole, in a range, or
// finite, read whole (no leading digits of a longer word).
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kosound::tools {

// A whole number low..high, at most nine digits.
inline bool wholeNumber(const std::string& text, long low, long high, long& out) {
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && out >= low && out <= high;
}

// A finite number, at most 32 characters.
inline bool finiteNumber(const std::string& text, double& out) {
  if (text.empty() || text.size() > 32) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

}  // namespace kosound::tools
