// Runs a command line the way a user's shell would, for tests of the tools:
// its exit status and everything it printed (standard output and error).
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace kosound::testing {

struct ToolRun {
  int status;
  std::string output;
};

inline ToolRun runTool(const std::string& command) {
  ToolRun r{-1, {}};
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace kosound::testing
