// Whether the plug-in streams to a server (see the header).
#include "audio/pulse/server_choice.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "audio/pulse/pulse_library.h"
#include "audio/pulse/pulse_stream.h"

namespace kosound {

namespace {
std::atomic<bool> streamedOnce{false};
}  // namespace

void noteStreamPlayed() { streamedOnce.store(true, std::memory_order_relaxed); }
bool streamPlayedBefore() { return streamedOnce.load(std::memory_order_relaxed); }

// PULSE_SERVER, else the runtime directory's pulse/native (as
// XDG_RUNTIME_DIR or /run/user/UID gives it).
bool serverSocketThere() {
  auto socketAt = [](const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
  };
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server) {
    const std::string named = server;
    if (named.rfind("unix:", 0) == 0) return socketAt(named.substr(5));
    return named[0] != '/' || socketAt(named);  // a host to reach over the network: tried
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime != nullptr && *runtime ? runtime : "/run/user/" + std::to_string(getuid());
  return socketAt(dir + "/pulse/native");
}

bool driversAllowPulse() {
  // ALSOFT_DRIVERS names the drivers OpenAL Soft may play on: one that
  // leaves PulseAudio out asks for another way to the sound.
  const char* drivers = std::getenv("ALSOFT_DRIVERS");
  if (drivers == nullptr || *drivers == 0) return true;
  const std::string list = drivers;
  bool pulse = false;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    std::string name = list.substr(at, end - at);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    pulse = pulse || name == "pulse";
    at = end + 1;
  }
  return pulse;
}

bool pulseStreamChosen() {
#if defined(KOSOUND_HAVE_PULSE_HEADERS)
  if (!driversAllowPulse()) return false;
  return PulseCalls::get() != nullptr && (streamPlayedBefore() || serverSocketThere());
#else
  return false;
#endif
}

}  // namespace kosound
