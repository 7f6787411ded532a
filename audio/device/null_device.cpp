// The null back end: DirectSound's bookkeeping without any sound. Buffers keep
// their samples, format, volume, rate and state; time never passes, so a
// buffer that plays goes on playing until it is stopped.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/device/sound_device.h"

namespace kosound {

namespace {

// Answers every buffer and device call from memory alone. The factory makes a device, the device
// checks a description and fills a byte vector with silence, and lock hands out pointers straight
// into that vector. Duplicates hold the same vector through a shared pointer, so a write through
// one shows in the others and the bytes live until the last holder goes. The playing flag, looping
// flag and volume belong to each buffer alone.
class NullBuffer final : public SoundBuffer {
 public:
  NullBuffer(std::shared_ptr<std::vector<std::uint8_t>> samples, const WaveFormat& format)
      : samples_(std::move(samples)), format_(format) {}

  Result lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1, void** region2,
              std::uint32_t* length2, std::uint32_t flags) override {
    return lockSamples(samples_->data(), static_cast<std::uint32_t>(samples_->size()), offset, bytes, region1, length1,
                       region2, length2, flags);
  }
  Result unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) override {
    // The caller wrote straight into the vector, so nothing is copied back; what remains is the
    // check, which may overwrite both regions in place.
    return refuseUnplayable(format_, region1, length1, region2, length2);
  }
  Result getFormat(std::uint8_t* out, std::uint32_t size) override {
    if (out == nullptr) return kErrInvalidParam;
    std::uint8_t record[kWaveFormatBytes];
    writeWaveFormat(format_, record);
    // A size of 16 gets the record without cbSize; one above 18 leaves the bytes past the record
    // untouched.
    std::memcpy(out, record, std::min<std::uint32_t>(size, kWaveFormatBytes));
    return kOk;
  }
  Result getStatus(std::uint32_t* status) override {
    if (status == nullptr) return kErrInvalidParam;
    *status = playing_ ? kStatusPlaying | (looping_ ? kStatusLooping : 0) : 0;
    return kOk;
  }
  Result play(std::uint32_t flags) override {
    playing_ = true;
    looping_ = (flags & kPlayLooping) != 0;
    return kOk;
  }
  Result setCurrentPosition(std::uint32_t position) override {
    // There is no cursor to move, so only the range is checked: with 8 bytes, 7 is accepted and 8
    // refused.
    return position < samples_->size() ? kOk : kErrInvalidParam;
  }
  Result stop() override {
    // looping_ may stay set, since getStatus reports it only while playing and play assigns it
    // anew.
    playing_ = false;
    return kOk;
  }
  Result setVolume(std::int32_t volume) override {
    if (!volumeInRange(volume)) return kErrInvalidParam;
    volume_ = volume;
    return kOk;
  }
  Result getVolume(std::int32_t* volume) override {
    if (volume == nullptr) return kErrInvalidParam;
    *volume = volume_;
    return kOk;
  }
  Result setFrequency(std::uint32_t frequency) override {
    if (!frequencyInRange(frequency)) return kErrInvalidParam;
    return kOk;
  }

  const std::shared_ptr<std::vector<std::uint8_t>>& samples() const { return samples_; }
  const WaveFormat& format() const { return format_; }
  std::int32_t volume() const { return volume_; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> samples_;
  WaveFormat format_;
  bool playing_ = false;
  bool looping_ = false;
  std::int32_t volume_ = 0;
};

class NullDevice final : public SoundDevice {
 public:
  Result setCooperativeLevel(void*, std::uint32_t) override { return kOk; }
  Result createSoundBuffer(const BufferDescription& d, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    WaveFormat f;
    std::uint32_t bytes = 0;
    const Result valid = validateDescription(d, &f, &bytes);
    if (valid != kOk) return valid;
    // 8-bit PCM is unsigned with its midpoint at 0x80; for 16-bit PCM and float, zero bytes are
    // silence.
    const std::uint8_t silence = f.formatTag == kFormatPcm && f.bitsPerSample == 8 ? 0x80 : 0x00;
    auto samples = std::make_shared<std::vector<std::uint8_t>>(bytes, silence);
    *out = std::make_unique<NullBuffer>(std::move(samples), f);
    return kOk;
  }
  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    auto* source = dynamic_cast<NullBuffer*>(&original);
    // Another back end's buffer has no vector to share.
    if (source == nullptr) return kErrInvalidParam;
    auto copy = std::make_unique<NullBuffer>(source->samples(), source->format());
    // The source's volume has already passed the range check, so this cannot be refused. The copy
    // starts stopped, whatever the source is doing.
    copy->setVolume(source->volume());
    *out = std::move(copy);
    return kOk;
  }
};

}  // namespace

DeviceFactory nullDeviceFactory() {
  return [](DevicePtr* out) -> Result {
    *out = std::make_unique<NullDevice>();
    return kOk;
  };
}

}  // namespace kosound
