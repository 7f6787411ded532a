// The stream's render thread, and what it shares with its device: the
// thread may outlive the device (docs/threads.md).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "audio/pulse/pulse_stream.h"
#include "audio/pulse/spare_mixer.h"
#include "platform/background_thread.h"

namespace kosound {

// What the device and its thread share; the thread may outlive the device.
struct StreamShared {
  Mixer mixer;
  PulseStreamOptions options;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::atomic<bool> playing{false}, failed{false};
  std::atomic<unsigned> underruns{0};
  std::atomic<int> targetMs{0};
  std::atomic<unsigned long> frames{0};
  std::atomic<bool> ranDry{false};
  // The server's name and version, as it gives them; set before playing.
  std::string server;
  // The thread connects and says the rate the server plays at; the device
  // then gives it the mixer at that rate, and the thread opens its stream.
  int rate = 0;            // 0: the server did not say
  bool connected = false;  // under the mutex, as the two below
  bool mixerGiven = false;
  // Said by the thread once its stream plays and as it ends; abandoned by
  // one that waited for its end in vain, the thread then closing the mixer
  // itself.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool ended = false;
  // Ended before its wait for the server was over: the server said no (a
  // socket left behind, a stream turned away). One that ended at that
  // deadline had no answer, which is no refusal; nor is one told to end.
  bool endedInTime = false;
  bool abandoned = false;
};

// Told to end: by its device, or by the process's end. [any thread]
inline bool toldToEnd(const StreamShared& s) {
  return s.stop.load(std::memory_order_relaxed) || platform::processEnding();
}

// The thread's work: the stream, then the end said; the mixer is the
// device's to keep, or the thread's to close when the device left first.
// [render thread]
void runStream(const std::shared_ptr<StreamShared>& s);

// Tells the thread to end and, once it has let go of the mixer, keeps that
// for the next device; waits 250 ms at most. [owner thread]
void letGo(StreamShared& s);

}  // namespace kosound
