// The device that survives its output going away (see the header).
#include "audio/recovering_device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "audio/background_work.h"

namespace kosound {

namespace {

class RecoveringBuffer;

// What a buffer was created with, shared by the buffer and its duplicates:
// enough to make it again on another device.
struct SampleSet {
  std::uint8_t format[kWaveFormatBytes] = {};
  std::uint32_t flags = 0;
  std::uint32_t bytes = 0;  // rounded up to whole frames, as the back end holds them
  // The samples kept aside while the device is gone, for a back end whose old
  // device must go before a new one opens; empty otherwise.
  std::vector<std::uint8_t> parked;
};

// A device being opened off the caller's thread. The work is declared last,
// so that it is waited for before what it writes goes.
// One sample set made again on the new device, off the caller's thread: from
// its samples kept aside, or from the old device's buffer (source), which the
// caller's thread leaves alone while the device is gone.
struct Prepared {
  std::shared_ptr<SampleSet> samples;
  SoundBuffer* source = nullptr;
  BufferPtr fresh;  // the new device's buffer, with the samples
};

// A device being opened off the caller's thread, with a buffer for each
// sample set of the bank made on it there. The work is declared last, so
// that it is waited for before what it writes goes.
struct Opening {
  Result result = kErrNoDriver;
  DevicePtr device;
  std::vector<Prepared> prepared;
  std::unique_ptr<BackgroundWork> work;
};

// Creates a buffer of the sample set on device and copies its samples from
// where they are kept now; false when the device makes none.
bool makeAgain(SoundDevice& device, SampleSet& samples, SoundBuffer* source, BufferPtr* out) {
  BufferDescription description;
  description.flags = samples.flags;
  description.bufferBytes = samples.bytes;
  description.format = samples.format;
  description.formatBytes = kWaveFormatBytes;
  if (device.createSoundBuffer(description, out) != kOk || !*out) return false;
  void* from = nullptr;
  std::uint32_t fromBytes = 0;
  bool locked = false;
  if (!samples.parked.empty()) {
    from = samples.parked.data();
    fromBytes = static_cast<std::uint32_t>(samples.parked.size());
  } else if (source != nullptr) {
    locked = source->lock(0, 0, &from, &fromBytes, nullptr, nullptr, kLockEntireBuffer) == kOk;
    if (!locked) from = nullptr;
  }
  if (from != nullptr) {
    void* to = nullptr;
    std::uint32_t toBytes = 0;
    if ((*out)->lock(0, 0, &to, &toBytes, nullptr, nullptr, kLockEntireBuffer) == kOk) {
      if (to != nullptr) std::memcpy(to, from, std::min(fromBytes, toBytes));
      (*out)->unlock(to, toBytes, nullptr, 0);
    }
  }
  if (locked) source->unlock(from, fromBytes, nullptr, 0);
  return true;
}

// Shared by the device and its buffers, so that a buffer may outlive the
// device object as on every back end; the back end's device goes only after
// its last buffer.
struct Recovery {
  DeviceFactory open;
  TickClock clock;
  RecoveryOptions options;
  DevicePtr device;
  std::vector<RecoveringBuffer*> buffers;  // alive, in creation order
  void* window = nullptr;
  std::uint32_t level = 0;
  bool levelSet = false;

  bool lost = false;
  std::uint32_t calls = 0;
  std::uint32_t lastCheck = 0;
  std::uint32_t nextAttempt = 0;
  std::uint32_t retryDelay = 0;
  RecoveryStatus status;
  std::unique_ptr<Opening> opening;

  ~Recovery() {
    opening.reset();  // waits for an opening that still runs
  }

  std::uint32_t now() { return clock ? clock() : 0; }
  void notify(DeviceEvent event) {
    if (options.events) options.events(event);
  }
  // On status and play calls: reads the tick counter every few calls, asks
  // the back end whether it plays every checkIntervalMs, and while it is
  // gone collects or starts an opening.
  void maintain() {
    if (++calls < options.callsPerClockRead) return;
    calls = 0;
    try {
      step(now());
    } catch (const std::bad_alloc&) {
      // Tried again at the next check.
    }
  }
  void step(std::uint32_t tick);
  void startOpening();
  bool migrate(Opening& opening);
  void park();
  // Waits for an opening that runs, and drops it; before a buffer of the old
  // device may go.
  void settleOpening() {
    if (!opening) return;
    opening.reset();
    status.opening = false;
    nextAttempt = now();
  }
};

class RecoveringBuffer final : public SoundBuffer {
 public:
  RecoveringBuffer(std::shared_ptr<Recovery> recovery, std::shared_ptr<SampleSet> samples, BufferPtr inner)
      : recovery_(std::move(recovery)), samples_(std::move(samples)), inner_(std::move(inner)) {
    recovery_->buffers.push_back(this);
  }
  ~RecoveringBuffer() override {
    recovery_->settleOpening();  // the opening may be reading this buffer's samples
    inner_.reset();
    auto& all = recovery_->buffers;
    all.erase(std::find(all.begin(), all.end(), this));
  }

  Result lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1, void** region2,
              std::uint32_t* length2, std::uint32_t flags) override {
    if (!inner_) {
      std::vector<std::uint8_t>& parked = samples_->parked;
      if (parked.empty()) return kErrInvalidCall;
      return lockSamples(parked.data(), static_cast<std::uint32_t>(parked.size()), offset, bytes, region1, length1,
                         region2, length2, flags);
    }
    return inner_->lock(offset, bytes, region1, length1, region2, length2, flags);
  }
  Result unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) override {
    if (!inner_) return samples_->parked.empty() ? kErrInvalidCall : kOk;
    return inner_->unlock(region1, length1, region2, length2);
  }
  Result getFormat(std::uint8_t* out, std::uint32_t size) override {
    if (!recovery_->lost) return inner_->getFormat(out, size);
    if (out == nullptr) return kErrInvalidParam;
    std::memcpy(out, samples_->format, std::min<std::uint32_t>(size, kWaveFormatBytes));
    return kOk;
  }
  Result getStatus(std::uint32_t* status) override {
    recovery_->maintain();
    if (!recovery_->lost) return inner_->getStatus(status);
    if (status == nullptr) return kErrInvalidParam;
    *status = looping_ ? kStatusPlaying | kStatusLooping : 0;
    return kOk;
  }
  Result play(std::uint32_t flags) override {
    recovery_->maintain();
    const bool looping = (flags & kPlayLooping) != 0;
    if (recovery_->lost) {
      looping_ = looping;  // a sound played once on a device that plays nothing has ended
      return kOk;
    }
    const Result result = inner_->play(flags);
    if (result == kOk) looping_ = looping;
    return result;
  }
  Result setCurrentPosition(std::uint32_t position) override {
    if (!recovery_->lost) return inner_->setCurrentPosition(position);
    return position < samples_->bytes ? kOk : kErrInvalidParam;
  }
  Result stop() override {
    if (!recovery_->lost) {
      const Result result = inner_->stop();
      if (result == kOk) looping_ = false;
      return result;
    }
    looping_ = false;
    return kOk;
  }
  Result setVolume(std::int32_t volume) override {
    if (!recovery_->lost) {
      const Result result = inner_->setVolume(volume);
      if (result == kOk) volume_ = volume;
      return result;
    }
    if (!volumeInRange(volume)) return kErrInvalidParam;
    volume_ = volume;
    return kOk;
  }
  Result getVolume(std::int32_t* volume) override {
    if (!recovery_->lost) return inner_->getVolume(volume);
    if (volume == nullptr) return kErrInvalidParam;
    *volume = volume_;
    return kOk;
  }
  Result setFrequency(std::uint32_t frequency) override {
    if (!recovery_->lost) {
      const Result result = inner_->setFrequency(frequency);
      if (result == kOk) frequency_ = frequency;
      return result;
    }
    if (!frequencyInRange(frequency)) return kErrInvalidParam;
    frequency_ = frequency;
    return kOk;
  }

  // A duplicate starts with what its original was set to, as on DirectSound.
  void inherit(const RecoveringBuffer& original) {
    frequency_ = original.frequency_;
    volume_ = original.volume_;
    std::int32_t volume = 0;
    if (inner_ && inner_->getVolume(&volume) == kOk) volume_ = volume;
  }
  void readVolume() {
    std::int32_t volume = 0;
    if (inner_->getVolume(&volume) == kOk) volume_ = volume;
  }

  SoundBuffer* inner() { return inner_.get(); }
  // Lets go of the old device's buffer, once its samples are kept aside.
  BufferPtr takeInner() { return std::move(inner_); }
  const std::shared_ptr<SampleSet>& samples() const { return samples_; }
  // Takes the new device's buffer, handing back the old one.
  BufferPtr replaceInner(BufferPtr fresh) {
    std::swap(inner_, fresh);
    return fresh;
  }
  // What the playback code set last, set again on the new buffer.
  void restore() {
    inner_->setVolume(volume_);
    inner_->setFrequency(frequency_);
    if (looping_) inner_->play(kPlayLooping);
  }

 private:
  std::shared_ptr<Recovery> recovery_;
  std::shared_ptr<SampleSet> samples_;
  BufferPtr inner_;
  std::int32_t volume_ = 0;
  std::uint32_t frequency_ = kFrequencyOriginal;
  bool looping_ = false;  // played looping, not stopped since
};

void Recovery::step(std::uint32_t tick) {
  if (!lost) {
    if (static_cast<std::uint32_t>(tick - lastCheck) < options.checkIntervalMs) return;
    lastCheck = tick;
    if (device->connected()) return;
    lost = true;
    status.lost = true;
    ++status.losses;
    retryDelay = 0;
    nextAttempt = tick;
    if (!device->reopensBesideItself()) park();
    notify(DeviceEvent::Lost);
  }
  if (opening) {
    if (!opening->work->done()) return;
    std::unique_ptr<Opening> finished = std::move(opening);
    status.opening = false;
    finished->work.reset();
    if (finished->result == kOk && finished->device && migrate(*finished)) {
      lost = false;
      status.lost = false;
      ++status.recoveries;
      lastCheck = tick;
      notify(DeviceEvent::Back);
      return;
    }
    retryDelay = retryDelay == 0 ? 100 : std::min<std::uint32_t>(retryDelay * 2, 1000);
    nextAttempt = tick + retryDelay;
    return;
  }
  if (static_cast<std::int32_t>(tick - nextAttempt) < 0) return;
  startOpening();
}

// The samples of every sample set copied aside, then every buffer of the old
// device and the device itself released: one copy of the samples, as before.
void Recovery::park() {
  for (RecoveringBuffer* buffer : buffers) {
    SampleSet& samples = *buffer->samples();
    SoundBuffer* inner = buffer->inner();
    if (!samples.parked.empty() || inner == nullptr) continue;
    void* from = nullptr;
    std::uint32_t fromBytes = 0;
    if (inner->lock(0, 0, &from, &fromBytes, nullptr, nullptr, kLockEntireBuffer) != kOk) continue;
    if (from != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(from);
      samples.parked.assign(bytes, bytes + std::min(fromBytes, samples.bytes));
      samples.parked.resize(samples.bytes);
    }
    inner->unlock(from, fromBytes, nullptr, 0);
  }
  for (RecoveringBuffer* buffer : buffers) buffer->takeInner().reset();
  device.reset();
}

void Recovery::startOpening() {
  auto fresh = std::make_unique<Opening>();
  for (RecoveringBuffer* buffer : buffers) {
    const std::shared_ptr<SampleSet>& samples = buffer->samples();
    auto known = std::find_if(fresh->prepared.begin(), fresh->prepared.end(),
                              [&](const Prepared& p) { return p.samples == samples; });
    if (known == fresh->prepared.end()) fresh->prepared.push_back(Prepared{samples, buffer->inner(), nullptr});
    else if (known->source == nullptr) known->source = buffer->inner();
  }
  Opening* target = fresh.get();
  DeviceFactory factory = open;
  const bool setLevel = levelSet;
  void* const windowAsked = window;
  const std::uint32_t levelAsked = level;
  fresh->work = std::make_unique<BackgroundWork>([target, factory, setLevel, windowAsked, levelAsked] {
    try {
      target->result = factory(&target->device);
      if (target->result != kOk || !target->device) return;
      if (!target->device->connected()) {
        target->result = kErrNoDriver;
        target->device.reset();
        return;
      }
      if (setLevel) target->device->setCooperativeLevel(windowAsked, levelAsked);
      for (Prepared& p : target->prepared) {
        if (makeAgain(*target->device, *p.samples, p.source, &p.fresh)) continue;
        target->prepared.clear();
        target->result = kErrOutOfMemory;
        target->device.reset();
        return;
      }
    } catch (...) {
      target->prepared.clear();
      target->result = kErrOutOfMemory;
      target->device.reset();
    }
  });
  opening = std::move(fresh);
  status.opening = true;
  ++status.attempts;
}

// Every buffer on the new device, or nothing changed: false leaves the old
// device and its buffers as they were. The opening made one buffer for each
// sample set it knew of; the others of a set are its duplicates, and a set
// made since the opening started is made here.
bool Recovery::migrate(Opening& opened) {
  SoundDevice& fresh = *opened.device;
  std::vector<BufferPtr> made(buffers.size());
  std::vector<std::pair<SampleSet*, SoundBuffer*>> firsts;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    RecoveringBuffer& buffer = *buffers[i];
    SampleSet* samples = buffer.samples().get();
    auto first = std::find_if(firsts.begin(), firsts.end(), [&](const auto& f) { return f.first == samples; });
    if (first != firsts.end()) {
      if (fresh.duplicateSoundBuffer(*first->second, &made[i]) != kOk || !made[i]) return false;
      continue;
    }
    auto prepared = std::find_if(opened.prepared.begin(), opened.prepared.end(),
                                 [&](const Prepared& p) { return p.samples.get() == samples && p.fresh; });
    if (prepared != opened.prepared.end()) {
      made[i] = std::move(prepared->fresh);
    } else if (!makeAgain(fresh, *samples, buffer.inner(), &made[i])) {
      return false;
    }
    firsts.emplace_back(samples, made[i].get());
  }
  // The old buffers go before the old device that made them.
  std::vector<BufferPtr> old(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) old[i] = buffers[i]->replaceInner(std::move(made[i]));
  old.clear();
  opened.prepared.clear();
  device = std::move(opened.device);
  for (RecoveringBuffer* buffer : buffers) std::vector<std::uint8_t>().swap(buffer->samples()->parked);
  for (RecoveringBuffer* buffer : buffers) buffer->restore();
  return true;
}

class RecoveringDevice final : public SoundDevice {
 public:
  explicit RecoveringDevice(std::shared_ptr<Recovery> recovery) : recovery_(std::move(recovery)) {}
  ~RecoveringDevice() override { recovery_->settleOpening(); }

  Result setCooperativeLevel(void* window, std::uint32_t level) override {
    recovery_->window = window;
    recovery_->level = level;
    recovery_->levelSet = true;
    return recovery_->device ? recovery_->device->setCooperativeLevel(window, level) : kOk;
  }

  Result createSoundBuffer(const BufferDescription& description, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    WaveFormat format;
    std::uint32_t bytes = 0;
    const Result valid = validateDescription(description, &format, &bytes);
    if (valid != kOk) return valid;
    auto samples = std::make_shared<SampleSet>();
    writeWaveFormat(format, samples->format);
    samples->flags = description.flags;
    samples->bytes = bytes;
    BufferPtr inner;
    if (!recovery_->device) {
      // The old device is released: the samples wait aside for the new one.
      const std::uint8_t silence = format.formatTag == kFormatPcm && format.bitsPerSample == 8 ? 0x80 : 0x00;
      samples->parked.assign(bytes, silence);
      auto buffer = std::make_unique<RecoveringBuffer>(recovery_, std::move(samples), nullptr);
      *out = std::move(buffer);
      return kOk;
    }
    const Result made = recovery_->device->createSoundBuffer(description, &inner);
    if (made != kOk || !inner) return made != kOk ? made : kErrGeneric;
    auto buffer = std::make_unique<RecoveringBuffer>(recovery_, std::move(samples), std::move(inner));
    buffer->readVolume();
    *out = std::move(buffer);
    return kOk;
  }

  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override {
    if (out == nullptr) return kErrInvalidParam;
    *out = nullptr;
    auto* source = dynamic_cast<RecoveringBuffer*>(&original);
    if (source == nullptr) return kErrInvalidParam;
    BufferPtr inner;
    if (!recovery_->device || source->inner() == nullptr) {
      auto buffer = std::make_unique<RecoveringBuffer>(recovery_, source->samples(), nullptr);
      buffer->inherit(*source);
      *out = std::move(buffer);
      return kOk;
    }
    const Result made = recovery_->device->duplicateSoundBuffer(*source->inner(), &inner);
    if (!inner) return made != kOk ? made : kErrGeneric;
    auto buffer = std::make_unique<RecoveringBuffer>(recovery_, source->samples(), std::move(inner));
    buffer->inherit(*source);
    *out = std::move(buffer);
    return made;
  }

  bool connected() override { return !recovery_->lost; }

  const RecoveryStatus& status() const { return recovery_->status; }

 private:
  std::shared_ptr<Recovery> recovery_;
};

}  // namespace

DeviceFactory recoveringDeviceFactory(DeviceFactory open, TickClock clock, RecoveryOptions options) {
  return [open, clock, options](DevicePtr* out) -> Result {
    if (out == nullptr) return kErrInvalidParam;
    DevicePtr first;
    const Result opened = open ? open(&first) : kErrNoDriver;
    if (opened != kOk) return opened;
    if (!first) return kErrNoDriver;
    auto recovery = std::make_shared<Recovery>();
    recovery->open = open;
    recovery->clock = clock;
    recovery->options = options;
    if (recovery->options.callsPerClockRead == 0) recovery->options.callsPerClockRead = 1;
    recovery->device = std::move(first);
    recovery->lastCheck = recovery->now();
    *out = std::make_unique<RecoveringDevice>(std::move(recovery));
    return kOk;
  };
}

bool recoveryStatus(SoundDevice& device, RecoveryStatus* out) {
  auto* recovering = dynamic_cast<RecoveringDevice*>(&device);
  if (recovering == nullptr || out == nullptr) return false;
  *out = recovering->status();
  return true;
}

}  // namespace kosound
