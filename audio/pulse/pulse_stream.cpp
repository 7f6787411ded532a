// The plug-in's own stream: its device and its factory (see the header).
#include "audio/pulse/pulse_stream.h"

#include <memory>
#include <mutex>
#include <string>

#include "audio/openal/openal_device.h"
#include "audio/pulse/pulse_library.h"
#include "audio/pulse/server_choice.h"
#include "audio/pulse/spare_mixer.h"
#include "audio/pulse/stream_thread.h"
#include "platform/background_thread.h"

namespace kosound {

namespace {

class PulseStreamDevice final : public ForwardingDevice {
 public:
  PulseStreamDevice(std::shared_ptr<StreamShared> shared, DevicePtr voices)
      : ForwardingDevice(std::move(voices)), shared_(std::move(shared)) {}
  ~PulseStreamDevice() override {
    inner_.reset();
    letGo(*shared_);
  }

  // Gone once the stream failed: another device is then tried.
  bool connected() override { return !shared_->failed.load(std::memory_order_acquire); }

  // Where it plays, once it does; then each time its target grew, or came
  // back down.
  std::string news() override {
    if (!shared_->playing.load(std::memory_order_acquire)) return {};
    std::string said;
    const int target = shared_->targetMs.load();
    if (!toldWhere_) {
      toldWhere_ = true;
      toldTarget_ = target;
      said = "the sound plays on its own stream to " + shared_->server + ", " + std::to_string(target) + " ms ahead";
    }
    if (target > toldTarget_) {
      toldTarget_ = target;
      const unsigned dry = shared_->underruns.load();
      said += (said.empty() ? "" : "; ") + std::string("the stream ran dry (") +
              (dry == 1 ? std::string("once") : std::to_string(dry) + " times") + " so far): it now plays " +
              std::to_string(target) + " ms ahead";
    } else if (target < toldTarget_) {
      toldTarget_ = target;
      said += (said.empty() ? "" : "; ") + std::string("the stream played steadily: it now plays ") +
              std::to_string(target) + " ms ahead";
    }
    return said;
  }

  const StreamShared& shared() const { return *shared_; }

 private:
  std::shared_ptr<StreamShared> shared_;
  bool toldWhere_ = false;
  int toldTarget_ = 0;
};

#if defined(KOSOUND_HAVE_PULSE_HEADERS)
// The mixer at the rate given: the one a released stream left, where it
// plays at that rate, or a new one; and the voices' device on it, for the
// thread that waits for it.
Result giveMixer(StreamShared& s, int rate, DevicePtr* voices) {
  Mixer mixer = SpareMixer::get().take();
  if (mixer.loopback && mixer.loopback->rate() == rate) {
    mixer.stage->flush();
  } else {
    mixer = Mixer{};
    Result error = kOk;
    mixer.loopback = OpenAlLoopback::open(rate, &error);
    if (!mixer.loopback) return error != kOk ? error : kErrNoDriver;
    mixer.stage = OpenAlOutputStage::open(rate);
    if (!mixer.stage) return kErrNoDriver;
  }
  const Result made = mixer.loopback->factory()(voices);
  if (made != kOk) return made;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mixer = std::move(mixer);
    s.mixerGiven = true;
  }
  s.changed.notify_all();
  return kOk;
}
#endif

}  // namespace

DeviceFactory pulseStreamDeviceFactory(PulseStreamOptions options) {
  return [options](DevicePtr* out) -> Result {
#if defined(KOSOUND_HAVE_PULSE_HEADERS)
    if (PulseCalls::get() == nullptr) return kErrNoDriver;
    auto shared = std::make_shared<StreamShared>();
    shared->options = options;
    if (!platform::startDetached([shared] { runStream(shared); })) return kErrNoDriver;
    // The thread connects first, and says the rate the server's default sink
    // plays at: the mixer renders at that rate, so that the server resamples
    // nothing. This waits on the thread that opens (the host waits for a
    // first opening a moment at most: bounded_opening.h); a device only
    // once its stream plays, as the recovery takes a device for the sound
    // come back.
    int rate = 0;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait_until(lock, shared->began + options.patience,
                                 [&] { return shared->connected || shared->ended; });
      if (shared->connected) rate = shared->rate > 0 ? shared->rate : OpenAlLoopback::kDefaultRate;
    }
    DevicePtr voices;
    if (rate > 0) {
      const Result made = giveMixer(*shared, rate, &voices);
      if (made != kOk) {
        letGo(*shared);
        return made;
      }
    }
    bool refused = false;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait_until(lock, shared->began + options.patience,
                                 [&] { return shared->started || shared->ended; });
      if (!shared->started) refused = shared->ended && shared->endedInTime;
    }
    if (!shared->playing.load(std::memory_order_acquire)) {
      voices.reset();
      letGo(*shared);
      // Refused (no answer is waited out instead): a server's socket left
      // behind, or a server that turns streams away, before any stream of
      // ours has played here. OpenAL Soft's own device then, as where there is
      // no server.
      if (refused && !streamPlayedBefore() && options.whenRefused) return options.whenRefused(out);
      return kErrNoDriver;
    }
    *out = std::make_unique<PulseStreamDevice>(shared, std::move(voices));
    return kOk;
#else
    (void)options;
    (void)out;
    return kErrNoDriver;
#endif
  };
}

bool pulseStreamStatus(SoundDevice& device, PulseStreamStatus* out) {
  auto* d = dynamic_cast<PulseStreamDevice*>(&device);
  if (d == nullptr || out == nullptr) return false;
  const StreamShared& s = d->shared();
  out->playing = s.playing.load();
  out->failed = s.failed.load();
  out->underruns = s.underruns.load();
  out->targetMs = s.targetMs.load();
  out->frames = s.frames.load();
  return true;
}

}  // namespace kosound
