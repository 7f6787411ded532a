// The device contract for the recording device, the OpenAL loopback renderer
// (its samples mapped, and copied).
#include <gtest/gtest.h>

#include <vector>

#include "audio/openal/openal_device.h"
#include "audio/recovery/recovering_device.h"
#include "tests/contract/device_contract.h"
#include "tests/support/recording_device.h"

namespace kosound::testing {
namespace {

// Adapts each device to ContractBackend, so that one suite can drive them all, and registers the
// makers at the end. They differ mainly in how advance lets time pass: the recorder is told the
// milliseconds, the loopback mixer renders that much sound into a buffer nobody hears, the
// real-time device is waited for, and the null device does nothing. RecoveringBackend wraps
// another back end and passes time on to it. A maker that returns null makes the fixture skip the
// test, which is how an unavailable OpenAL output is handled.
class RecordingBackend final : public ContractBackend {
 public:
  RecordingBackend() : device_(recorder_) {}
  SoundDevice& device() override { return device_; }
  void advance(std::uint32_t ms) override { recorder_.advance(ms); }

 private:
  // Declared before device_, which is constructed from it: members are built in this order and
  // destroyed in reverse.
  Recorder recorder_;
  RecordingDevice device_;
};

// Mixer has to offer factory(), rate() and render(), the last taking interleaved stereo floats and
// a count of frames.
template <typename Mixer>
class MixerBackend final : public ContractBackend {
 public:
  explicit MixerBackend(std::unique_ptr<Mixer> loopback) : loopback_(std::move(loopback)) {
    loopback_->factory()(&device_);
  }
  // The device goes before the loopback whose factory made it. The member order gives the same
  // result, so keep both if the members are moved.
  ~MixerBackend() override { device_.reset(); }
  SoundDevice& device() override { return *device_; }
  void advance(std::uint32_t ms) override {
    // Two floats a frame. At a rate of 48000, for example, 120 ms are 5760 frames and 11520
    // floats, and render gets the frame count, hence size / 2. The division drops a part frame: 1
    // ms at 44100 gives 44 frames.
    std::vector<float> out(static_cast<std::size_t>(loopback_->rate()) * ms / 1000 * 2);
    loopback_->render(out.data(), out.size() / 2);
  }

 private:
  std::unique_ptr<Mixer> loopback_;
  DevicePtr device_;
};
using LoopbackBackend = MixerBackend<OpenAlLoopback>;

// The device the module plays on: the recovering device around a back end,
// which must keep the contract while the back end's output is there.
class RecoveringBackend final : public ContractBackend {
 public:
  explicit RecoveringBackend(std::unique_ptr<ContractBackend> inner) : inner_(std::move(inner)) {
    // A plain pointer captured by value: the factory may be called after this constructor has
    // returned, when the local variable is gone. The device it points to belongs to inner_, which
    // outlives device_.
    SoundDevice* device = &inner_->device();
    // Every opening gets a new Borrowed around the same inner device. The recovering device can
    // own and destroy what it opened without ending the device that advance still drives.
    DeviceFactory borrowed = [device](DevicePtr* out) -> Result {
      *out = std::make_unique<Borrowed>(*device);
      return kOk;
    };
    recoveringDeviceFactory(borrowed, clock_.clock())(&device_);
  }
  ~RecoveringBackend() override { device_.reset(); }
  SoundDevice& device() override { return *device_; }
  void advance(std::uint32_t ms) override {
    // Two clocks have to move together: the manual one that the recovering device reads, and the
    // inner back end's playing time. Moving only one would let the recovering device's timing
    // drift from the sound.
    clock_.now += ms;
    inner_->advance(ms);
  }

 private:
  // The inner back end's device, lent to the recovering device.
  class Borrowed final : public SoundDevice {
   public:
    explicit Borrowed(SoundDevice& device) : device_(device) {}
    Result setCooperativeLevel(void* w, std::uint32_t l) override { return device_.setCooperativeLevel(w, l); }
    // The buffer comes back as the inner device made it, with no wrapper around it.
    Result createSoundBuffer(const BufferDescription& d, BufferPtr* out) override {
      return device_.createSoundBuffer(d, out);
    }
    Result duplicateSoundBuffer(SoundBuffer& o, BufferPtr* out) override {
      return device_.duplicateSoundBuffer(o, out);
    }
    // Passes on the inner device's own answer, so the wrapper hides no loss of output from the
    // recovering device.
    bool connected() override { return device_.connected(); }

   private:
    SoundDevice& device_;
  };
  // The order matters: device_ is last because it uses the clock and the inner device, and so must
  // be destroyed before them.
  std::unique_ptr<ContractBackend> inner_;
  ManualClock clock_;
  DevicePtr device_;
};

// The real-time device on the default output (OpenAL Soft's null driver in
// CI, ALSOFT_DRIVERS=null). Time is the mixer's: a silent looping probe's play
// position says how far it has gone, whatever the machine's load.
class RealTimeBackend final : public ContractBackend {
 public:
  // A static maker rather than a constructor, because opening the output or starting the probe can
  // fail. Either failure returns null, and the test is skipped instead of failing on a machine
  // without sound.
  static std::unique_ptr<ContractBackend> make() {
    auto backend = std::make_unique<RealTimeBackend>();
    if (openAlDeviceFactory()(&backend->device_) != kOk) return nullptr;
    backend->probe_ = makeProbe(*backend->device_);
    if (!backend->probe_) return nullptr;
    return backend;
  }
  ~RealTimeBackend() override {
    // The probe is a buffer of this device, so it is released first.
    probe_.reset();
    device_.reset();
  }
  SoundDevice& device() override { return *device_; }
  void advance(std::uint32_t ms) override {
    // The probe has 8 frames a millisecond and 8000 in all, so 120 ms means waiting for 960
    // frames. A step from 7900 to 100 counts as (100 + 8000 - 7900) % 8000 = 200. Movement is
    // known only modulo one second, so a longer gap between two polls is counted short. At the
    // deadline, 5 * ms + 2000 milliseconds, the wait ends without reporting it.
    waitForMixer([this](std::uint32_t* frames) { return openAlSampleOffset(*probe_, frames); }, 8, 8000, ms);
  }

 private:
  DevicePtr device_;
  BufferPtr probe_;
};

// The null device: kosound-check's device and the first opening's stand-in,
// DirectSound's bookkeeping on which no time passes.
class NullBackend final : public ContractBackend {
 public:
  NullBackend() { nullDeviceFactory()(&device_); }
  SoundDevice& device() override { return *device_; }
  // Still called, by the looping and duplicate cases, which run on this device too.
  void advance(std::uint32_t) override {}
  // This answer makes the fixture's timeless() true; returning true here would fail every case
  // that waits for a buffer to end.
  bool timePasses() const override { return false; }

 private:
  DevicePtr device_;
};

// The makers are only stored here and run in SetUp, so no device is opened while tests are being
// registered. The names become part of the test names: googletest wants them unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Backends, DeviceContract,
    ::testing::Values(ContractBackendMaker{"Recording",
                                           [] { return std::unique_ptr<ContractBackend>(new RecordingBackend); }},
                      ContractBackendMaker{"Null", [] { return std::unique_ptr<ContractBackend>(new NullBackend); }},
                      ContractBackendMaker{"OpenAlLoopback",
                                           []() -> std::unique_ptr<ContractBackend> {
                                             auto loopback = OpenAlLoopback::open();
                                             // The lambda spells out its return type because
                                             // nullptr and the unique_ptr below would otherwise
                                             // deduce two different types.
                                             if (!loopback) return nullptr;
                                             return std::make_unique<LoopbackBackend>(std::move(loopback));
                                           }},
                      // The samples in a copy, as where OpenAL Soft cannot map buffers.
                      ContractBackendMaker{"OpenAlLoopbackCopied",
                                           []() -> std::unique_ptr<ContractBackend> {
                                             auto loopback = OpenAlLoopback::open(OpenAlLoopback::kDefaultRate, nullptr,
                                                                                  SampleStorage::Copied);
                                             if (!loopback) return nullptr;
                                             return std::make_unique<LoopbackBackend>(std::move(loopback));
                                           }},
                      ContractBackendMaker{"OpenAlRealTime", RealTimeBackend::make},
                      ContractBackendMaker{"RecoveringRecording",
                                           [] {
                                             return std::unique_ptr<ContractBackend>(
                                                 new RecoveringBackend(std::make_unique<RecordingBackend>()));
                                           }},
                      ContractBackendMaker{"RecoveringOpenAlLoopback",
                                           []() -> std::unique_ptr<ContractBackend> {
                                             auto loopback = OpenAlLoopback::open();
                                             // Checked before wrapping, so a missing loopback
                                             // skips the test and RecoveringBackend never receives
                                             // a back end without a mixer.
                                             if (!loopback) return nullptr;
                                             return std::make_unique<RecoveringBackend>(
                                                 std::make_unique<LoopbackBackend>(std::move(loopback)));
                                           }}),
    [](const ::testing::TestParamInfo<ContractBackendMaker>& info) { return info.param.name; });

}  // namespace
}  // namespace kosound::testing
