// The device contract every back end keeps, as a value-parameterised suite.
// A back end joins by providing a ContractBackend: its device, and a way to
// let playing time pass.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <ostream>
#include <memory>
#include <string>

#include "audio/device/sound_device.h"

namespace kosound::testing {

class ContractBackend {
 public:
  virtual ~ContractBackend() = default;
  virtual SoundDevice& device() = 0;
  // Lets ms milliseconds of playing time pass.
  virtual void advance(std::uint32_t ms) = 0;
  // False for a device on which time never passes (the null device): the
  // cases about a buffer's end are not its to keep.
  virtual bool timePasses() const { return true; }
};

struct ContractBackendMaker {
  std::string name;
  std::function<std::unique_ptr<ContractBackend>()> make;
};

// Asks the device for a buffer of bytes in format f, flagged as the plug-in
// flags its buffers.
inline Result createBuffer(SoundDevice& device, const WaveFormat& f, std::uint32_t bytes, BufferPtr* out) {
  std::uint8_t raw[kWaveFormatBytes];
  writeWaveFormat(f, raw);
  BufferDescription d;
  d.flags = kBufferLocDefer | kBufferCtrlVolume | kBufferCtrlFrequency;
  d.bufferBytes = bytes;
  d.format = raw;
  d.formatBytes = kWaveFormatBytes;
  return device.createSoundBuffer(d, out);
}

// For real-time back ends: a silent looping probe buffer (one second of 16-bit
// mono at 8000 Hz) whose play position tells how far the mixer has gone, and
// a wait for the mixer, bounded in time, measured on it. position reads the
// probe's position in units (unitsPerMs a millisecond, wrapping at wrap).
inline BufferPtr makeProbe(SoundDevice& device) {
  BufferPtr probe;
  if (createBuffer(device, WaveFormat{kFormatPcm, 1, 8000, 16000, 2, 16, 0}, 16000, &probe) != kOk) return nullptr;
  void* p = nullptr;
  std::uint32_t n = 0;
  if (probe->lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer) == kOk) probe->unlock(p, n, nullptr, 0);
  probe->setVolume(kVolumeMin);
  probe->play(kPlayLooping);
  return probe;
}

inline void waitForMixer(const std::function<bool(std::uint32_t*)>& position, std::uint32_t unitsPerMs,
                         std::uint32_t wrap, std::uint32_t ms) {
  const std::uint32_t want = ms * unitsPerMs;
  std::uint32_t moved = 0, last = 0;
  position(&last);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * ms + 2000);
  while (moved < want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::uint32_t now = 0;
    if (!position(&now)) break;
    moved += (now + wrap - last) % wrap;
    last = now;
  }
}

// Test names and messages show the back end's name, not the record's bytes.
inline void PrintTo(const ContractBackendMaker& maker, std::ostream* os) { *os << maker.name; }

class DeviceContract : public ::testing::TestWithParam<ContractBackendMaker> {
 protected:
  void SetUp() override {
    backend = GetParam().make();
    if (!backend) GTEST_SKIP() << GetParam().name << " is not available here";
  }
  // For the cases that let playing time pass.
  bool timeless() const { return !backend->timePasses(); }
  // A 16-bit mono buffer of ms milliseconds at 8000 Hz, samples 1, 2, 3, ...
  BufferPtr makeBuffer(std::uint32_t ms, std::uint16_t channels = 1, std::uint16_t bits = 16, std::uint32_t bytes = 0) {
    WaveFormat f;
    f.formatTag = kFormatPcm;
    f.channels = channels;
    f.samplesPerSec = 8000;
    f.bitsPerSample = bits;
    f.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
    writeWaveFormat(f, format);  // what get-format must give back
    BufferPtr buffer;
    lastCreate = createBuffer(backend->device(), f, bytes ? bytes : 8 * ms * f.blockAlign, &buffer);
    if (!buffer) return nullptr;
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    if (buffer->lock(0, 0, &p1, &n1, &p2, &n2, kLockEntireBuffer) == kOk) {
      auto* bytesOut = static_cast<std::uint8_t*>(p1);
      for (std::uint32_t i = 0; i < n1; ++i) bytesOut[i] = static_cast<std::uint8_t>(i * 7 + 1);
      buffer->unlock(p1, n1, p2, n2);
    }
    return buffer;
  }
  static std::uint32_t status(SoundBuffer& b) {
    std::uint32_t s = 0xDEAD;
    EXPECT_EQ(b.getStatus(&s), kOk);
    return s;
  }
  std::unique_ptr<ContractBackend> backend;
  std::uint8_t format[kWaveFormatBytes];
  Result lastCreate = kOk;
};

}  // namespace kosound::testing
