// The stream's render thread (see the header).
#include "audio/pulse/stream_thread.h"

#include <algorithm>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "audio/pulse/pulse_library.h"
#include "audio/pulse/server_choice.h"
#include "audio/pulse/stream_connection.h"

namespace kosound {

// How long releasing the device waits for its thread to let go of OpenAL
// Soft: the thread turns its loop in steps of a few milliseconds and never
// waits on the server, so this is a bound never reached; a host that exits
// right after Terminate finds no thread of ours inside the library then.
constexpr std::chrono::milliseconds kEndPatience{250};

void letGo(StreamShared& s) {
  s.stop.store(true);  // the thread ends on its next turn
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.notify_all();  // or stops waiting for its mixer
  if (!s.changed.wait_for(lock, kEndPatience, [&] { return s.ended; })) {
    s.abandoned = true;
    return;
  }
  Mixer mixer = std::move(s.mixer);
  lock.unlock();
  SpareMixer::get().keep(std::move(mixer));
}

namespace {

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
// The render thread asks for real-time scheduling where the system grants
// it within its limit (RLIMIT_RTPRIO, or as root), and plays at ordinary
// priority otherwise. Its own thread only: nothing process-wide changes.
void askForRealTime() {
  struct rlimit limit {};
  int most = 0;
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0)
    most = limit.rlim_cur == RLIM_INFINITY ? 99 : static_cast<int>(limit.rlim_cur);
  if (geteuid() == 0) most = 99;
  if (most <= 0) return;
  sched_param param{};
  param.sched_priority = std::min(most, std::min(10, sched_get_priority_max(SCHED_RR)));
  (void)pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

void streamThread(const std::shared_ptr<StreamShared>& s) {
  const PulseCalls* pa = PulseCalls::get();
  if (pa == nullptr) {
    s->failed.store(true, std::memory_order_release);
    return;
  }
  askForRealTime();
  {
    ServerStream stream(*pa);
    const auto deadline = s->began + s->options.patience;
    int rate = 0;
    bool given = false;
    if (stream.connect(*s, deadline, &rate)) {
      std::unique_lock<std::mutex> lock(s->mutex);
      s->rate = rate;
      s->connected = true;
      s->changed.notify_all();
      given = s->changed.wait_until(lock, deadline, [&] { return s->mixerGiven || toldToEnd(*s); }) && s->mixerGiven &&
              !toldToEnd(*s);
    }
    if (given && stream.open(*s, deadline) && !toldToEnd(*s)) {
      noteStreamPlayed();
      s->playing.store(true, std::memory_order_release);
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->started = true;
      }
      s->changed.notify_all();
      stream.play(*s);
    }
  }
  s->playing.store(false, std::memory_order_release);
  if (!s->stop.load()) s->failed.store(true, std::memory_order_release);
}

#else
void streamThread(const std::shared_ptr<StreamShared>& s) { s->failed.store(true, std::memory_order_release); }
#endif

}  // namespace

void runStream(const std::shared_ptr<StreamShared>& s) {
  streamThread(s);
  // Told to end, it was not refused either.
  const bool inTime = std::chrono::steady_clock::now() < s->began + s->options.patience && !toldToEnd(*s);
  std::unique_lock<std::mutex> lock(s->mutex);
  s->ended = true;
  s->endedInTime = inTime;
  if (s->abandoned) {
    Mixer mixer = std::move(s->mixer);
    lock.unlock();
    mixer = Mixer{};
    malloc_trim(0);  // its buffers were made in this thread's heap
    return;
  }
  lock.unlock();
  s->changed.notify_all();
}

}  // namespace kosound
