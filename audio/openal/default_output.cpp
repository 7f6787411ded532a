// The default output's watch (see the header).
#include "audio/openal/default_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "platform/background_thread.h"

namespace kosound {

// Owned jointly by the watch and its thread's function, so the watch can be destroyed while a
// question is still under way.
struct DefaultOutputWatch::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;  // guarded by mutex
  // Goes from false to true at most once and is never reset.
  std::atomic<bool> moved{false};
  std::atomic<unsigned long> questions{0};
};

namespace {
constexpr std::chrono::milliseconds kEndingSlice{50};
}  // namespace

std::shared_ptr<DefaultOutputWatch> DefaultOutputWatch::start(DefaultName defaultName,
                                                              std::chrono::milliseconds interval) {
  if (!defaultName) return nullptr;
  auto state = std::make_shared<State>();
  const bool started = platform::startDetached([state, defaultName = std::move(defaultName), interval] {
    // Told to stop, or the process ending, which is seen within a slice.
    auto stopped = [&](std::chrono::milliseconds wait) {
      const auto until = std::chrono::steady_clock::now() + wait;
      std::unique_lock<std::mutex> lock(state->mutex);
      for (;;) {
        if (state->stop || platform::processEnding()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        state->wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, kEndingSlice));
      }
    };
    auto ask = [&] {
      state->questions.fetch_add(1, std::memory_order_relaxed);
      return defaultName();
    };
    // The default the device opened on; no answer: nothing to watch.
    const std::string ours = ask();
    if (ours.empty()) return;
    while (!stopped(interval)) {
      const std::string now = ask();
      if (!now.empty() && now != ours) {
        // The device is replaced by one on the default: this watch is done.
        state->moved.store(true, std::memory_order_release);
        return;
      }
    }
  });
  if (!started) return nullptr;
  return std::shared_ptr<DefaultOutputWatch>(new DefaultOutputWatch(std::move(state)));
}

DefaultOutputWatch::~DefaultOutputWatch() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Set under the mutex, so the change cannot fall between the thread's test of stop and its
    // going to sleep, which would lose the wake-up.
    state_->stop = true;
  }
  state_->wake.notify_all();
}

bool DefaultOutputWatch::moved() const { return state_->moved.load(std::memory_order_acquire); }

unsigned long DefaultOutputWatch::questions() const { return state_->questions.load(std::memory_order_relaxed); }

}  // namespace kosound
