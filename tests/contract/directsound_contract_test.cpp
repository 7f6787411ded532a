// The device contract for the DirectSound 8 back end, run on Windows or under
// Wine. Time is the mixer's: a looping probe buffer's play cursor says how far
// the mixer has gone, since Wine on a null output mixes faster than the clock.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "audio/directsound/directsound_device.h"
#include "tests/contract/device_contract.h"

namespace kosound::testing {
namespace {

class DirectSoundBackend final : public ContractBackend {
 public:
  static std::unique_ptr<ContractBackend> make() {
    auto backend = std::make_unique<DirectSoundBackend>();
    if (directSoundDeviceFactory()(&backend->device_) != kOk) return nullptr;
    // The probe: one second of silence at 8000 Hz, 16-bit mono, looping.
    WaveFormat f{kFormatPcm, 1, 8000, 16000, 2, 16, 0};
    std::uint8_t raw[kWaveFormatBytes];
    writeWaveFormat(f, raw);
    BufferDescription d;
    d.flags = kBufferLocDefer | kBufferCtrlVolume | kBufferCtrlFrequency;
    d.bufferBytes = 16000;
    d.format = raw;
    d.formatBytes = kWaveFormatBytes;
    if (backend->device_->createSoundBuffer(d, &backend->probe_) != kOk) return nullptr;
    backend->probe_->setVolume(kVolumeMin);
    backend->probe_->play(kPlayLooping);
    return backend;
  }
  ~DirectSoundBackend() override {
    probe_.reset();
    device_.reset();
  }
  SoundDevice& device() override { return *device_; }
  void advance(std::uint32_t ms) override {
    const std::uint32_t want = ms * 16;  // bytes of the probe
    std::uint32_t moved = 0;
    std::uint32_t last = 0;
    directSoundPlayCursor(*probe_, &last);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * ms + 2000);
    while (moved < want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::uint32_t now = 0;
      if (!directSoundPlayCursor(*probe_, &now)) break;
      moved += (now + 16000 - last) % 16000;
      last = now;
    }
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
