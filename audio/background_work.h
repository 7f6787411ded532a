// One piece of work run on a thread of its own, for the one call that may
// block for long: opening an audio device again after it went away (tens to
// hundreds of milliseconds on an audio server), which must not stall the
// host's frame.
//
// The thread runs the work once and ends. Destroying the object waits for the
// work to return. On Windows the thread holds a reference to the module while
// it runs, so a host that unloads the module without Terminate (the state is
// then abandoned, never destroyed) does not unmap code the thread still runs:
// the module goes when the thread ends.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace kosound {

class BackgroundWork {
 public:
  // Starts the work; when no thread can be started, runs it here and now.
  explicit BackgroundWork(std::function<void()> work);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Whether the work has returned (what it wrote is then visible).
  bool done() const { return done_.load(std::memory_order_acquire); }

  // The thread's body: the work, then done.
  static void run(BackgroundWork* self);

 private:
  struct Thread;

  std::function<void()> work_;
  std::atomic<bool> done_{false};
  std::unique_ptr<Thread> thread_;
};

}  // namespace kosound
