// Sends standard output to the null device while it lives, and gives it back
// afterwards: the plug-in writes its trace lines there, which a tool's own
// report must not mix with.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kosound::tools {

class SilencedStdout {
 public:
  SilencedStdout() {
    std::fflush(stdout);
    saved_ = dup(fileno(stdout));
#ifdef _WIN32
    const int sink = open("NUL", O_WRONLY);
#else
    const int sink = open("/dev/null", O_WRONLY);
#endif
    if (sink >= 0) {
      dup2(sink, fileno(stdout));
      close(sink);
    }
  }
  ~SilencedStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, fileno(stdout));
      close(saved_);
    }
  }
  SilencedStdout(const SilencedStdout&) = delete;
  SilencedStdout& operator=(const SilencedStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace kosound::tools
