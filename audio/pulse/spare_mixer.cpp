// The mixer kept for the next stream (see the header).
#include "audio/pulse/spare_mixer.h"

namespace kosound {

SpareMixer& SpareMixer::get() {
  static SpareMixer* const spare = new SpareMixer;
  return *spare;
}

Mixer SpareMixer::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(mixer_);
}

void SpareMixer::keep(Mixer mixer) {
  if (!mixer.loopback || !mixer.stage || !mixer.loopback->idle()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (mixer_.loopback || closed_) return;  // closed on the way out, the lock let go
  mixer_ = std::move(mixer);
}

void SpareMixer::close() {
  Mixer mixer;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  mixer = std::move(mixer_);
}  // the lock let go first, then the mixer

namespace {
// Closes the spare as the module is unloaded (or the process exits).
struct SpareClosedAtUnload {
  ~SpareClosedAtUnload() { SpareMixer::get().close(); }
} spareClosedAtUnload;
}  // namespace

}  // namespace kosound
