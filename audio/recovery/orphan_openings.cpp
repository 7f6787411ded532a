// The process's count of openings left behind by their owners (see the
// header).
#include "audio/recovery/orphan_openings.h"

#include <condition_variable>
#include <mutex>

namespace kosound::recovery {

namespace {

struct Orphans {
  std::mutex mutex;
  std::condition_variable none;
  std::size_t running = 0;
};

// Never destroyed: an orphan's thread may end after the process's statics.
Orphans& orphans() {
  static Orphans* all = new Orphans;
  return *all;
}

}  // namespace

void orphanAdopted() {
  Orphans& o = orphans();
  std::lock_guard<std::mutex> lock(o.mutex);
  ++o.running;
}

void orphanEnded() {
  Orphans& o = orphans();
  std::lock_guard<std::mutex> lock(o.mutex);
  if (o.running > 0) --o.running;
  if (o.running == 0) o.none.notify_all();
}

std::size_t orphansRunning() {
  Orphans& o = orphans();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.running;
}

bool waitNoOrphans(std::chrono::steady_clock::time_point deadline) {
  Orphans& o = orphans();
  std::unique_lock<std::mutex> lock(o.mutex);
  return o.none.wait_until(lock, deadline, [&] { return o.running == 0; });
}

}  // namespace kosound::recovery
