// The device contract for the recording device and the OpenAL loopback renderer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "audio/openal/openal_device.h"
#include "tests/contract/device_contract.h"
#include "tests/support/recording_device.h"

namespace kosound::testing {
namespace {

class RecordingBackend final : public ContractBackend {
 public:
  RecordingBackend() : device_(recorder_) {}
  SoundDevice& device() override { return device_; }
  void advance(std::uint32_t ms) override { recorder_.advance(ms); }

 private:
  Recorder recorder_;
  RecordingDevice device_;
};

class LoopbackBackend final : public ContractBackend {
 public:
  explicit LoopbackBackend(std::unique_ptr<OpenAlLoopback> loopback) : loopback_(std::move(loopback)) {
    loopback_->factory()(&device_);
  }
  ~LoopbackBackend() override { device_.reset(); }
  SoundDevice& device() override { return *device_; }
  void advance(std::uint32_t ms) override {
    std::vector<float> out(static_cast<std::size_t>(loopback_->rate()) * ms / 1000 * 2);
    loopback_->render(out.data(), out.size() / 2);
  }

 private:
  std::unique_ptr<OpenAlLoopback> loopback_;
  DevicePtr device_;
};

// The real-time device on the default output (OpenAL Soft's null driver in
// CI, ALSOFT_DRIVERS=null). Time is the mixer's: a silent looping probe's play
// position says how far it has gone, whatever the machine's load.
class RealTimeBackend final : public ContractBackend {
 public:
  static std::unique_ptr<ContractBackend> make() {
    auto backend = std::make_unique<RealTimeBackend>();
    if (openAlDeviceFactory()(&backend->device_) != kOk) return nullptr;
    WaveFormat f{kFormatPcm, 1, 8000, 16000, 2, 16, 0};
    std::uint8_t raw[kWaveFormatBytes];
    writeWaveFormat(f, raw);
    BufferDescription d;
    d.bufferBytes = 16000;
    d.format = raw;
    d.formatBytes = kWaveFormatBytes;
    if (backend->device_->createSoundBuffer(d, &backend->probe_) != kOk) return nullptr;
    void* p = nullptr;
    std::uint32_t n = 0;
    backend->probe_->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer);
    backend->probe_->unlock(p, n, nullptr, 0);
    backend->probe_->setVolume(kVolumeMin);
    backend->probe_->play(kPlayLooping);
    return backend;
  }
  ~RealTimeBackend() override {
    probe_.reset();
    device_.reset();
  }
  SoundDevice& device() override { return *device_; }
  void advance(std::uint32_t ms) override {
    const std::uint32_t want = ms * 8;  // frames of the 8000 Hz probe
    std::uint32_t moved = 0, last = 0;
    openAlSampleOffset(*probe_, &last);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * ms + 2000);
    while (moved < want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::uint32_t now = 0;
      if (!openAlSampleOffset(*probe_, &now)) break;
      moved += (now + 8000 - last) % 8000;
      last = now;
    }
  }

 private:
  DevicePtr device_;
  BufferPtr probe_;
};

INSTANTIATE_TEST_SUITE_P(
    Backends, DeviceContract,
    ::testing::Values(ContractBackendMaker{"Recording", [] { return std::unique_ptr<ContractBackend>(new RecordingBackend); }},
                      ContractBackendMaker{"OpenAlLoopback",
                                           []() -> std::unique_ptr<ContractBackend> {
                                             auto loopback = OpenAlLoopback::open();
                                             if (!loopback) return nullptr;
                                             return std::make_unique<LoopbackBackend>(std::move(loopback));
                                           }},
                      ContractBackendMaker{"OpenAlRealTime", RealTimeBackend::make}),
    [](const ::testing::TestParamInfo<ContractBackendMaker>& info) { return info.param.name; });

}  // namespace
}  // namespace kosound::testing
