// The process's resident memory, from /proc/self/statm (Linux).
#pragma once

#include <fstream>

#include <unistd.h>

namespace kosound::testing {

inline long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace kosound::testing
