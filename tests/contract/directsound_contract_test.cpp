// The device contract for the DirectSound 8 back end, run on Windows or under
// Wine. Time is the mixer's: a looping probe buffer's play cursor says how far
// the mixer has gone, since Wine on a null output mixes faster than the clock.
#include <gtest/gtest.h>

#include "audio/directsound/directsound_device.h"
#include "tests/contract/device_contract.h"

namespace kosound::testing {
namespace {

class DirectSoundBackend final : public ContractBackend {
 public:
  static std::unique_ptr<ContractBackend> make() {
    auto backend = std::make_unique<DirectSoundBackend>();
    if (directSoundDeviceFactory()(&backend->device_) != kOk) return nullptr;
    backend->probe_ = makeProbe(*backend->device_);
    if (!backend->probe_) return nullptr;
    return backend;
  }
  ~DirectSoundBackend() override {
    probe_.reset();
    device_.reset();
  }
  SoundDevice& device() override { return *device_; }
  void advance(std::uint32_t ms) override {
    waitForMixer([this](std::uint32_t* bytes) { return directSoundPlayCursor(*probe_, bytes); }, 16, 16000, ms);
    // Wine's mixer moves its buffers one after another: on one CPU the probe
    // can have moved on while another buffer's end is not written yet
    // (measured in the emulated machine). A few milliseconds let the pass end;
    // the mixer's next step is tens of milliseconds away.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  DevicePtr device_;
  BufferPtr probe_;
};

INSTANTIATE_TEST_SUITE_P(Backends, DeviceContract,
                         ::testing::Values(ContractBackendMaker{"DirectSound", DirectSoundBackend::make}),
                         [](const ::testing::TestParamInfo<ContractBackendMaker>& info) { return info.param.name; });

}  // namespace
}  // namespace kosound::testing
