// An opening of a lost device, on a thread of its own (see the header).
#include "audio/recovery/opening.h"

#include <algorithm>
#include <cstring>

#include "audio/recovery/orphan_openings.h"
#include "platform/background_thread.h"

namespace kosound::recovery {

// Callers hold samplesInUse, because the host may be writing the same samples. Samples kept aside
// win over source, which is then not locked.
bool makeAgain(SoundDevice& device, SampleSet& samples, SoundBuffer* source, BufferPtr* out) {
  BufferDescription description;
  description.flags = samples.flags;
  description.bufferBytes = samples.bytes;
  description.format = samples.format;
  description.formatBytes = kWaveFormatBytes;
  if (device.createSoundBuffer(description, out) != kOk || !*out) return false;
  void* from = nullptr;
  std::uint32_t fromBytes = 0;
  bool locked = false;
  if (!samples.parked.empty()) {
    from = samples.parked.data();
    fromBytes = static_cast<std::uint32_t>(samples.parked.size());
  } else if (source != nullptr) {
    locked = source->lock(0, 0, &from, &fromBytes, nullptr, nullptr, kLockEntireBuffer) == kOk;
    if (!locked) from = nullptr;
  }
  if (from != nullptr) {
    void* to = nullptr;
    std::uint32_t toBytes = 0;
    if ((*out)->lock(0, 0, &to, &toBytes, nullptr, nullptr, kLockEntireBuffer) == kOk) {
      // The smaller size bounds the copy: 4000 bytes into a 4096-byte region leaves the last 96 as
      // created.
      if (to != nullptr) std::memcpy(to, from, std::min(fromBytes, toBytes));
      (*out)->unlock(to, toBytes, nullptr, 0);
    }
  }
  if (locked) source->unlock(from, fromBytes, nullptr, 0);
  return true;
}

void OpeningWork::fail(Result why) {
  // Buffers go before the device that made them.
  for (Prepared& p : request.sets) p.fresh.reset();
  device.reset();
  result = why;
}

void OpeningWork::run() {
  try {
    // The process ending: nothing opened, and what the opening holds of the
    // lost device let go of at once.
    result = platform::processEnding() ? kErrNoDriver : request.factory(&device);
    if (result == kOk && !device) result = kErrNoDriver;
    // A device that opens on an output already gone again is no device.
    if (result == kOk && !device->connected()) result = kErrNoDriver;
    if (result == kOk && request.setLevel) device->setCooperativeLevel(request.window, request.level);
    for (Prepared& p : request.sets) {
      if (result == kOk && platform::processEnding()) result = kErrNoDriver;
      if (result != kOk) break;
      std::lock_guard<std::recursive_mutex> copying(p.samples->samplesInUse);
      if (!makeAgain(*device, *p.samples, p.source.get(), &p.fresh)) result = kErrOutOfMemory;
    }
  } catch (...) {
    result = kErrOutOfMemory;
  }
  if (result != kOk) fail(result);
  // The old buffers are the recovering device's again alone.
  for (Prepared& p : request.sets) p.source.reset();
}

void OpeningWork::orphan() {
  std::lock_guard<std::mutex> lock(ending_);
  if (done.load(std::memory_order_acquire) || orphaned_) return;
  orphaned_ = true;
  orphanAdopted();
}

bool OpeningWork::end() {
  std::lock_guard<std::mutex> lock(ending_);
  done.store(true, std::memory_order_release);
  return orphaned_;
}

Opening::Opening(OpeningRequest request) : work_(std::make_shared<OpeningWork>(std::move(request))) {
  std::shared_ptr<OpeningWork> work = work_;
  const bool started = platform::startDetached([work]() mutable {
    work->run();
    const bool orphaned = work->end();
    // An orphan's work is this thread's alone: what it made goes here, and
    // only then is it counted as ended.
    work.reset();
    if (orphaned) orphanEnded();
  });
  if (!started) {
    work_->run();
    work_->end();
  }
}

}  // namespace kosound::recovery
