// The device contract for the recording device and the OpenAL loopback renderer.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(
    Backends, DeviceContract,
    ::testing::Values(ContractBackendMaker{"Recording", [] { return std::unique_ptr<ContractBackend>(new RecordingBackend); }},
                      ContractBackendMaker{"OpenAlLoopback",
                                           []() -> std::unique_ptr<ContractBackend> {
                                             auto loopback = OpenAlLoopback::open();
                                             if (!loopback) return nullptr;
                                             return std::make_unique<LoopbackBackend>(std::move(loopback));
                                           }}),
    [](const ::testing::TestParamInfo<ContractBackendMaker>& info) { return info.param.name; });

}  // namespace
}  // namespace kosound::testing
