// The first opening, bounded (see the header).
#include "audio/recovery/bounded_opening.h"

#include <condition_variable>
#include <memory>
#include <mutex>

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
    auto pending = std::make_shared<Pending>();
    const bool started = platform::startDetached([pending, open] {
      DevicePtr device;
      const Result result = open(&device);
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->result = result;
      if (!pending->abandoned) pending->device = std::move(device);
      pending->done = true;
      pending->doneChanged.notify_all();
      // Abandoned: the device goes here, on this thread, as the lock ends.
    });
    if (!started) return open(out);
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (pending->doneChanged.wait_for(lock, patience, [&] { return pending->done; })) {
      *out = std::move(pending->device);
      return pending->result;
    }
    pending->abandoned = true;
    lock.unlock();
    DevicePtr keeper;
    const Result kept = nullDeviceFactory()(&keeper);
    if (kept != kOk) return kept;
    *out = std::make_unique<NotYetDevice>(std::move(keeper));
    return kOk;
  };
}

}  // namespace kosound
