// The first opening, bounded (see the header).
#include "audio/recovery/bounded_opening.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "audio/recovery/orphan_openings.h"
#include "platform/background_thread.h"

namespace kosound {

namespace {

// Shared by the host's wait and the opening's thread.
struct Pending {
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false, abandoned = false;
  Result result = kErrNoDriver;
  DevicePtr device;
};

// The null back end's bookkeeping, said to be gone from the start.
class NotYetDevice final : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  bool connected() override { return false; }
};

}  // namespace

DeviceFactory boundedOpening(DeviceFactory open, std::chrono::milliseconds patience) {
  return [open = std::move(open), patience](DevicePtr* out) -> Result {
    // An opening an earlier session left inside the back end holds this
    // one's too: waited for within the patience, else none is started and
    // the recovering device opens once it has ended.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto notYet = [out]() -> Result {
      DevicePtr keeper;
      const Result kept = nullDeviceFactory()(&keeper);
      if (kept != kOk) return kept;
      *out = std::make_unique<NotYetDevice>(std::move(keeper));
      return kOk;
    };
    if (!recovery::waitNoOrphans(deadline)) return notYet();
    auto pending = std::make_shared<Pending>();
    const bool started = platform::startDetached([pending, open] {
      DevicePtr device;
      const Result result = open(&device);
      bool orphaned = false;
      {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->result = result;
        if (!pending->abandoned) pending->device = std::move(device);
        pending->done = true;
        pending->doneChanged.notify_all();
        orphaned = pending->abandoned;
      }
      // Abandoned: the device goes here, on this thread, and only then is
      // the opening counted as ended.
      device.reset();
      if (orphaned) recovery::orphanEnded();
    });
    if (!started) return open(out);
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (pending->doneChanged.wait_until(lock, deadline, [&] { return pending->done; })) {
      *out = std::move(pending->device);
      return pending->result;
    }
    pending->abandoned = true;
    recovery::orphanAdopted();
    lock.unlock();
    return notYet();
  };
}

}  // namespace kosound
