// One opening of a lost device, off the host's thread: the back end's
// factory, then each sample set of the bank made again on the new device.
//
// The work owns everything it reads and makes (OpeningWork): the factory, the
// sample sets, the old buffers it copies from and what it opens. The Opening
// the recovering device holds shares it and never waits for it: dropped while
// the work runs, it leaves the work to finish on its own thread, which then
// releases what it made. Nothing the work touches belongs to anyone else.
// A work whose device has closed is counted as an orphan until it has ended
// and let go of what it made (orphan_openings.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/recovery/sample_set.h"
#include "audio/device/sound_device.h"

namespace kosound::recovery {

// A sample set to make again, and a buffer of the old device that holds its
// samples (none where they are kept aside).
struct Prepared {
  std::shared_ptr<SampleSet> samples;
  std::shared_ptr<SoundBuffer> source;
  BufferPtr fresh;  // the new device's buffer, with the samples
};

struct OpeningRequest {
  DeviceFactory factory;
  bool setLevel = false;  // the cooperative level the host set, set again
  void* window = nullptr;
  std::uint32_t level = 0;
  std::vector<Prepared> sets;
};

struct OpeningWork {
  explicit OpeningWork(OpeningRequest asked) : request(std::move(asked)) {}
  // [opening thread]
  void run();
  // The one way out of a failed opening: nothing made is kept.
  void fail(Result why);
  // Its device let it go: counted among the orphans unless it has ended.
  // [owner thread]
  void orphan();
  // The work has ended: done() is true from here; whether it was orphaned.
  // [opening thread]
  bool end();

  // Declared first, so released last: after the new buffers, which are the
  // request's.
  DevicePtr device;
  OpeningRequest request;
  Result result = kErrNoDriver;
  std::atomic<bool> done{false};

 private:
  std::mutex ending_;
  bool orphaned_ = false;
};

class Opening {
 public:
  // Starts the work on a thread of its own, or, where none starts, runs it
  // here and now.
  explicit Opening(OpeningRequest request);
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;

  // Whether the work has ended (what it made is then visible).
  bool done() const { return work_->done.load(std::memory_order_acquire); }
  // The ended work: its result, the new device and the sets made on it.
  OpeningWork& ended() { return *work_; }
  // The device that started it has closed while it may still run.
  void orphan() { work_->orphan(); }

 private:
  std::shared_ptr<OpeningWork> work_;
};

}  // namespace kosound::recovery
