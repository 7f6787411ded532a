// Whether the plug-in streams to a server (see the header).
#include "audio/pulse/server_choice.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "audio/pulse/pulse_library.h"
#include "audio/pulse/pulse_stream.h"
#include "platform/background_thread.h"

namespace kosound {

namespace {
std::atomic<bool> streamedOnce{false};
// OpenAL Soft's own device would not open while a server that belongs here
// was awaited: not tried again until the server has stood (each try of it
// has ALSA's library write its own lines on the host's standard error).
std::atomic<bool> ownFailedWhileAwaited{false};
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

bool serverExpected() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return false;
  struct stat s;
  if (::stat(runtime, &s) != 0 || !S_ISDIR(s.st_mode) || s.st_uid != getuid()) return false;
  const std::string dir = runtime;
  for (const std::string& path : {dir + "/pulse", dir + "/pipewire-0", std::string("/usr/bin/pulseaudio"),
                                  std::string("/usr/bin/pipewire-pulse")})
    if (::stat(path.c_str(), &s) == 0) return true;
  return false;
}

bool awaitServerSocket(std::chrono::milliseconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  for (;;) {
    if (serverSocketThere()) return true;
    if (std::chrono::steady_clock::now() >= deadline || platform::processEnding()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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

namespace {

// OpenAL Soft's own device, or where none opens the null back end, taken
// while a server that belongs here is not there yet: it gives way (says it
// is gone, so that the recovery opens again) once the server's socket
// stands.
class UntilServerDevice final : public ForwardingDevice {
 public:
  UntilServerDevice(DevicePtr inner, bool silent) : ForwardingDevice(std::move(inner)), silent_(silent) {}
  bool connected() override { return inner_->connected() && !serverSocketThere(); }
  // Where it plays, as the device says it, and why there.
  std::string news() override {
    std::string said = inner_->news();
    if (told_) return said;
    if (silent_) {
      told_ = true;
      return "no sound yet: the sound server that belongs in this session is not there (its socket is not yet) "
             "and no other device plays; the sound starts once it is";
    }
    if (!said.empty()) {
      told_ = true;
      said += ", until the sound server that belongs in this session is there (its socket is not yet)";
    }
    return said;
  }

 private:
  bool silent_;
  bool told_ = false;
};

// How long an opening waits for the socket of a server that belongs here:
// a server restarting, or starting after the game, is streamed to the
// moment it stands, with no connection tried before. Under the recovery's
// patience for an opening (recovering_device.h).
constexpr std::chrono::milliseconds kSocketPatience{1000};

}  // namespace

DeviceFactory serverOrOwnDeviceFactory(DeviceFactory stream, DeviceFactory own) {
  return [stream = std::move(stream), own = std::move(own)](DevicePtr* out) -> Result {
#if defined(KOSOUND_HAVE_PULSE_HEADERS)
    if (!driversAllowPulse() || PulseCalls::get() == nullptr) return own(out);
    if (streamPlayedBefore()) {
      awaitServerSocket(kSocketPatience);  // restarting
      return stream(out);
    }
    auto streamToServer = [&] {
      ownFailedWhileAwaited.store(false, std::memory_order_relaxed);
      return stream(out);
    };
    if (serverSocketThere()) return streamToServer();
    if (serverExpected()) {
      if (awaitServerSocket(kSocketPatience)) return streamToServer();
      // Not there yet: OpenAL Soft's own device until it is, where one
      // plays; where none does, the null back end, which keeps the bank
      // and says why nothing sounds, so that no opening is tried again
      // until the server stands (each would have ALSA write its lines again).
      DevicePtr device;
      const bool silent = ownFailedWhileAwaited.load(std::memory_order_relaxed) || own(&device) != kOk;
      if (silent) {
        ownFailedWhileAwaited.store(true, std::memory_order_relaxed);
        device.reset();
        const Result kept = nullDeviceFactory()(&device);
        if (kept != kOk) return kept;
      }
      *out = std::make_unique<UntilServerDevice>(std::move(device), silent);
      return kOk;
    }
#endif
    return own(out);
  };
}

}  // namespace kosound
