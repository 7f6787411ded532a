// The taped device: forwards, and writes down while asked to.
#include "bench/call_tape.h"

#include <memory>

namespace kosound::bench {

namespace {

// Wraps a sound device so that the buffers it creates or duplicates come back inside a forwarding
// wrapper. tapedFactory hands one tape by reference to the device, which passes it on to each
// buffer. Status, play, position, stop, volume and frequency calls are noted before they are
// forwarded, so they are taped whatever their result; lock, unlock and getFormat leave no trace.
// The tape stores plain pointers to the wrappers, so these must still exist when replay runs.
class TapedBuffer final : public SoundBuffer {
 public:
  TapedBuffer(BufferPtr inner, CallTape& tape) : inner_(std::move(inner)), tape_(tape) {}

  Result lock(std::uint32_t o, std::uint32_t b, void** r1, std::uint32_t* l1, void** r2, std::uint32_t* l2,
              std::uint32_t f) override {
    return inner_->lock(o, b, r1, l1, r2, l2, f);
  }
  Result unlock(void* r1, std::uint32_t l1, void* r2, std::uint32_t l2) override {
    return inner_->unlock(r1, l1, r2, l2);
  }
  Result getFormat(std::uint8_t* out, std::uint32_t size) override { return inner_->getFormat(out, size); }
  Result getStatus(std::uint32_t* status) override {
    note(Op::Status, 0);
    return inner_->getStatus(status);
  }
  Result play(std::uint32_t flags) override {
    note(Op::Play, flags);
    return inner_->play(flags);
  }
  Result setCurrentPosition(std::uint32_t position) override {
    note(Op::Position, position);
    return inner_->setCurrentPosition(position);
  }
  Result stop() override {
    note(Op::Stop, 0);
    return inner_->stop();
  }
  Result setVolume(std::int32_t volume) override {
    note(Op::SetVolume, volume);
    return inner_->setVolume(volume);
  }
  Result getVolume(std::int32_t* volume) override {
    note(Op::GetVolume, 0);
    return inner_->getVolume(volume);
  }
  Result setFrequency(std::uint32_t frequency) override {
    note(Op::SetFrequency, frequency);
    return inner_->setFrequency(frequency);
  }

  SoundBuffer& inner() { return *inner_; }

 private:
  // The signed 64-bit argument holds both kinds of value unchanged: a volume of -1000 stays
  // negative, and flags or a frequency up to 4294967295 still fit. Calls without an input value
  // store 0.
  void note(Op op, std::int64_t argument) {
    // The call is replayed through this wrapper, so that the baseline pays
    // the same forwarding as the plug-in's own calls.
    if (tape_.recording) tape_.calls.push_back({this, op, argument});
  }
  BufferPtr inner_;
  CallTape& tape_;
};

class TapedDevice final : public SoundDevice {
 public:
  TapedDevice(DevicePtr inner, CallTape& tape) : inner_(std::move(inner)), tape_(tape) {}
  Result setCooperativeLevel(void* window, std::uint32_t level) override {
    return inner_->setCooperativeLevel(window, level);
  }
  // The inner result is returned as it is, and *out is written either way: null when the inner
  // device gave no buffer.
  Result createSoundBuffer(const BufferDescription& d, BufferPtr* out) override {
    BufferPtr inner;
    const Result r = inner_->createSoundBuffer(d, &inner);
    *out = inner ? std::make_unique<TapedBuffer>(std::move(inner), tape_) : nullptr;
    return r;
  }
  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    BufferPtr inner;
    // The cast is unchecked, so original must be a buffer this wrapper made. The inner device is
    // given its own buffer, not the wrapper around it.
    const Result r = inner_->duplicateSoundBuffer(static_cast<TapedBuffer&>(original).inner(), &inner);
    *out = inner ? std::make_unique<TapedBuffer>(std::move(inner), tape_) : nullptr;
    return r;
  }
  bool connected() override { return inner_->connected(); }
  bool reopensBesideItself() override { return inner_->reopensBesideItself(); }

 private:
  DevicePtr inner_;
  CallTape& tape_;
};

}  // namespace

// Results are dropped, and the two locals only receive what the getters write. With recording on,
// each replayed call would append to the vector this loop is walking, which can invalidate its
// iterators.
void CallTape::replay() const {
  std::uint32_t status = 0;
  std::int32_t volume = 0;
  for (const TapedCall& c : calls) {
    switch (c.op) {
      case Op::Status: c.buffer->getStatus(&status); break;
      case Op::Play: c.buffer->play(static_cast<std::uint32_t>(c.argument)); break;
      case Op::Position: c.buffer->setCurrentPosition(static_cast<std::uint32_t>(c.argument)); break;
      case Op::Stop: c.buffer->stop(); break;
      case Op::SetVolume: c.buffer->setVolume(static_cast<std::int32_t>(c.argument)); break;
      case Op::GetVolume: c.buffer->getVolume(&volume); break;
      case Op::SetFrequency: c.buffer->setFrequency(static_cast<std::uint32_t>(c.argument)); break;
    }
  }
}

// The returned factory copies inner but refers to tape, so the tape must outlive the factory, its
// devices and their buffers. If inner fails, *out is left untouched.
DeviceFactory tapedFactory(DeviceFactory inner, CallTape& tape) {
  return [inner, &tape](DevicePtr* out) -> Result {
    DevicePtr device;
    const Result r = inner(&device);
    if (r != kOk) return r;
    *out = std::make_unique<TapedDevice>(std::move(device), tape);
    return kOk;
  };
}

}  // namespace kosound::bench
