// The device that remembers each buffer's frequency (see the header).
#include "tools/studio/watched_device.h"

namespace kosound::studio {

namespace {

// Wraps a sound device so that the frequency each buffer plays at can be read back. The factory
// wraps the device it opens, that device wraps each buffer it creates or duplicates, and
// watchedFrequency finds the wrapper again by a cast. Everything else is forwarded to the wrapped
// object, which the wrapper owns.
class WatchedBuffer final : public SoundBuffer {
 public:
  explicit WatchedBuffer(BufferPtr inner) : inner_(std::move(inner)) {
    std::uint8_t record[kWaveFormatBytes] = {};
    // Where the format cannot be read own_ stays 0, and so does the reported frequency until one
    // is set.
    if (inner_->getFormat(record, kWaveFormatBytes) == kOk)
      own_ = readWaveFormat(record, kWaveFormatBytes).samplesPerSec;
  }
  Result lock(std::uint32_t o, std::uint32_t b, void** r1, std::uint32_t* l1, void** r2, std::uint32_t* l2,
              std::uint32_t f) override {
    return inner_->lock(o, b, r1, l1, r2, l2, f);
  }
  Result unlock(void* r1, std::uint32_t l1, void* r2, std::uint32_t l2) override {
    return inner_->unlock(r1, l1, r2, l2);
  }
  Result getFormat(std::uint8_t* out, std::uint32_t size) override { return inner_->getFormat(out, size); }
  Result getStatus(std::uint32_t* status) override { return inner_->getStatus(status); }
  Result play(std::uint32_t flags) override { return inner_->play(flags); }
  Result setCurrentPosition(std::uint32_t position) override { return inner_->setCurrentPosition(position); }
  Result stop() override { return inner_->stop(); }
  Result setVolume(std::int32_t volume) override { return inner_->setVolume(volume); }
  Result getVolume(std::int32_t* volume) override { return inner_->getVolume(volume); }
  Result setFrequency(std::uint32_t frequency) override {
    const Result result = inner_->setFrequency(frequency);
    // A refused frequency is not remembered: after 22050 was accepted, a failed call still leaves
    // 22050.
    if (result == kOk) frequency_ = frequency;
    return result;
  }

  SoundBuffer& inner() { return *inner_; }
  // kFrequencyOriginal stands for the buffer's own rate: an 11025 Hz buffer set to 22050 reads
  // 22050, and 11025 again once set back to kFrequencyOriginal.
  std::uint32_t frequency() const { return frequency_ != kFrequencyOriginal ? frequency_ : own_; }
  void inherit(const WatchedBuffer& original) { frequency_ = original.frequency_; }

 private:
  BufferPtr inner_;
  std::uint32_t own_ = 0;
  std::uint32_t frequency_ = kFrequencyOriginal;
};

class WatchedDevice final : public SoundDevice {
 public:
  explicit WatchedDevice(DevicePtr inner) : inner_(std::move(inner)) {}
  Result setCooperativeLevel(void* window, std::uint32_t level) override {
    return inner_->setCooperativeLevel(window, level);
  }
  Result createSoundBuffer(const BufferDescription& d, BufferPtr* out) override {
    BufferPtr inner;
    const Result r = inner_->createSoundBuffer(d, &inner);
    // The wrapper's constructor uses the buffer at once, so a null one is never wrapped; the
    // caller gets null and the device's own result.
    if (out) *out = inner ? std::make_unique<WatchedBuffer>(std::move(inner)) : nullptr;
    return r;
  }
  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    auto* watched = dynamic_cast<WatchedBuffer*>(&original);
    // A buffer from elsewhere has no inner buffer to hand on, so it is refused before the device
    // is asked, and *out is left as it was.
    if (watched == nullptr || out == nullptr) return kErrInvalidParam;
    BufferPtr inner;
    // The wrapped device must get the buffer it made itself, not the wrapper around it.
    const Result r = inner_->duplicateSoundBuffer(watched->inner(), &inner);
    if (!inner) {
      *out = nullptr;
      return r;
    }
    auto copy = std::make_unique<WatchedBuffer>(std::move(inner));
    // Without this a copy of a buffer set to 22050 would report its format's rate until its own
    // first setFrequency.
    copy->inherit(*watched);
    *out = std::move(copy);
    return r;
  }
  bool connected() override { return inner_->connected(); }
  bool reopensBesideItself() override { return inner_->reopensBesideItself(); }

 private:
  DevicePtr inner_;
};

}  // namespace

DeviceFactory watchedFactory(DeviceFactory inner) {
  // The inner factory is captured by value, so the result may outlive the argument. On failure the
  // code is passed on and *out is not touched.
  return [inner](DevicePtr* out) -> Result {
    DevicePtr device;
    const Result r = inner(&device);
    if (r != kOk) return r;
    *out = std::make_unique<WatchedDevice>(std::move(device));
    return kOk;
  };
}

std::uint32_t watchedFrequency(SoundBuffer& buffer) {
  auto* watched = dynamic_cast<WatchedBuffer*>(&buffer);
  return watched ? watched->frequency() : 0;
}

}  // namespace kosound::studio
