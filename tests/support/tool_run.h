// Runs a command line the way a user's shell would, for tests of the tools:
// its exit status and everything it printed (standard output and error).
//
// A case that starts a program is labelled for it (e2e, tests/CMakeLists.txt:
// kosound_gtests); the in-process ones run with --in-process, and a program
// started there fails the case, so that no label says less than a case does.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace kosound::testing {

// Whether this run is of the binary's in-process cases only.
inline bool inProcessOnly() {
  static const bool only = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(in, argument, '\0'))
      if (argument == "--in-process") return true;
    return false;
  }();
  return only;
}

inline void startingAProgram(const std::string& command) {
  if (inProcessOnly())
    ADD_FAILURE() << "a case run as in-process (ctest label unit) starts a program: " << command
                  << "\n(name the case in its folder's PROGRAMS, tests/CMakeLists.txt: kosound_gtests)";
}

// std::system, for a program whose output the case does not read.
inline int shell(const std::string& command) {
  startingAProgram(command);
  return std::system(command.c_str());
}

// popen, for a program whose output the case reads as it comes.
inline std::FILE* programOutput(const std::string& command) {
  startingAProgram(command);
  return popen(command.c_str(), "r");
}

struct ToolRun {
  int status;
  std::string output;
};

inline ToolRun runTool(const std::string& command) {
  ToolRun r{-1, {}};
  std::FILE* pipe = programOutput(command + " 2>&1");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int status = pclose(pipe);
#ifdef _WIN32
  r.status = status;
#else
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return r;
}

}  // namespace kosound::testing
