// Helpers for a device that goes away and comes back: a back end whose output
// can be switched off and on, and a wait for the recovering device's opening
// thread, bounded in time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/recovery/recovering_device.h"
#include "audio/device/sound_device.h"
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

// A back end whose next opening hangs (a wedged audio server that accepts
// and never answers) until the test releases it.
struct HangingFactory {
  Recorder recorder;
  std::mutex mutex;
  std::condition_variable changed;
  bool hangNextCall = false;
  bool hangEveryCall = false;
  bool released = false;
  int hanging = 0;  // openings inside the factory now
  std::atomic<int> openings{0};

  DeviceFactory factory() {
    return [this](DevicePtr* out) -> Result {
      ++openings;
      std::unique_lock<std::mutex> lock(mutex);
      if (hangNextCall || hangEveryCall) {
        hangNextCall = false;
        ++hanging;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        --hanging;
      }
      lock.unlock();
      const Result result = recorder.createResult;
      if (result != kOk) return result;
      *out = std::make_unique<RecordingDevice>(recorder);
      return kOk;
    };
  }
  void hangNext() {
    std::lock_guard<std::mutex> lock(mutex);
    hangNextCall = true;
  }
  void hangEvery() {
    std::lock_guard<std::mutex> lock(mutex);
    hangEveryCall = true;
  }
  int hangingNow() {
    std::lock_guard<std::mutex> lock(mutex);
    return hanging;
  }
  bool waitHanging() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [this] { return hanging > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  // No opening inside the factory, and the devices and buffers alive are
  // these; false when 5 s pass first.
  bool waitSettled(int devices, std::size_t buffers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (hanging == 0 && recorder.devicesAlive == devices && recorder.liveBuffers() == buffers) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// Runs close on a thread of the test's and says whether it returned while
// the opening still hung (it must not wait for it); releases the opening
// after, so that a close that waits ends the test all the same.
inline bool returnsWhileHanging(HangingFactory& f, const std::function<void()>& close) {
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread closer([&] {
    close();
    returned.set_value();
  });
  const bool prompt = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  f.release();
  closer.join();
  return prompt;
}

}  // namespace kosound::testing
