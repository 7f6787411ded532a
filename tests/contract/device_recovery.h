// Helpers for a device that goes away and comes back: a back end whose output
// can be switched off and on, and a wait for the recovering device's opening
// thread, bounded in time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "audio/recovering_device.h"
#include "audio/sound_device.h"
#include "tests/support/recording_device.h"

namespace kosound::testing {

class LosableBackend {
 public:
  virtual ~LosableBackend() = default;
  // The back end's own factory; it opens nothing while the output is gone.
  virtual DeviceFactory factory() = 0;
  // The output there (true) or gone.
  virtual void setConnected(bool connected) = 0;
  // Lets ms milliseconds of playing time pass on the current device.
  virtual void advance(std::uint32_t ms) = 0;
};

struct LosableBackendMaker {
  std::string name;
  std::function<std::unique_ptr<LosableBackend>()> make;
};
inline void PrintTo(const LosableBackendMaker& maker, std::ostream* os) { *os << maker.name; }

// Asks the device (through a status call, as the update does) until done()
// holds, moving the manual clock on by step each time and waiting for an
// opening that runs; false when 5 s of real time pass first.
inline bool pollUntil(SoundDevice& device, SoundBuffer& buffer, ManualClock& clock,
                      const std::function<bool(const RecoveryStatus&)>& done, std::uint32_t step = 50) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    RecoveryStatus status;
    if (!recoveryStatus(device, &status)) return false;
    if (done(status)) return true;
    if (status.opening) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.now += step;
    std::uint32_t ignored = 0;
    buffer.getStatus(&ignored);
  }
  return false;
}

// Options that check on every call, so that a test decides when by the clock.
inline RecoveryOptions everyCall(DeviceEventSink events = {}) {
  RecoveryOptions options;
  options.callsPerClockRead = 1;
  options.events = std::move(events);
  return options;
}

}  // namespace kosound::testing
