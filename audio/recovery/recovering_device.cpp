// The device that survives its output going away (see the header): the
// buffers and the device the playback code holds, and the one place that
// decides what happens next (Recovery::step).
#include "audio/recovery/recovering_device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "audio/recovery/backoff.h"
#include "audio/recovery/orphan_openings.h"
#include "audio/recovery/buffer_settings.h"
#include "audio/recovery/opening.h"
#include "audio/recovery/sample_set.h"
#include "platform/background_thread.h"

namespace kosound {

namespace {

using recovery::Backoff;
using recovery::BufferSettings;
using recovery::Opening;
using recovery::OpeningRequest;
using recovery::Prepared;
using recovery::SampleSet;

class RecoveringBuffer;

// Where the device stands: its output plays; it went and the next opening
// waits for its turn; an opening runs.
enum class Phase { Playing, Lost, Opening };

// Shared by the device and its buffers, so that a buffer may outlive the
// device object as on every back end; the back end's device goes only after
// its last buffer.
struct Recovery {
  DeviceFactory open;
  TickClock clock;
  RecoveryOptions options;
  DevicePtr device;                        // none while the old one is released and no new one opened
  std::vector<RecoveringBuffer*> buffers;  // alive, in creation order
  void* window = nullptr;
  std::uint32_t level = 0;
  bool levelSet = false;

  Phase phase = Phase::Playing;
  std::uint32_t calls = 0;
  std::uint32_t lastCheck = 0;
  Backoff backoff;
  std::unique_ptr<Opening> opening;
  std::uint32_t openingStarted = 0;
  // Openings given up on, still inside the back end: dropped once they end
  // (each releases what it made on its own thread).
  std::vector<std::unique_ptr<Opening>> leftRunning;
  RecoveryStatus status;

  // Closed: the openings still inside the back end are orphans now, and
  // hold off every new opening of the process until they end.
  ~Recovery() {
    if (opening) opening->orphan();
    for (const std::unique_ptr<Opening>& o : leftRunning) o->orphan();
  }

  bool present() const { return phase == Phase::Playing; }
  std::uint32_t now() { return clock ? clock() : 0; }
  void notify(DeviceEvent event) {
    if (options.events) options.events(event);
  }
  // On status and play calls: reads the tick counter every few calls.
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
  void lose(std::uint32_t tick);
  void startOpening(std::uint32_t tick);
  void finishOpening(std::uint32_t tick);
  void giveUpOpening(std::uint32_t tick);
  void dropEndedOpenings();
  bool migrate(recovery::OpeningWork& opened);
  void park();
};

class RecoveringBuffer final : public SoundBuffer {
 public:
  RecoveringBuffer(std::shared_ptr<Recovery> recovery, std::shared_ptr<SampleSet> samples,
                   std::shared_ptr<SoundBuffer> inner)
      : recovery_(std::move(recovery)), samples_(std::move(samples)), inner_(std::move(inner)) {
    recovery_->buffers.push_back(this);
  }
  ~RecoveringBuffer() override {
    while (locksHeld_ > 0) {
      --locksHeld_;
      samples_->samplesInUse.unlock();
    }
    inner_.reset();
    auto& all = recovery_->buffers;
    all.erase(std::find(all.begin(), all.end(), this));
  }

  // Each call: forwarded while the device is there, answered as a device
  // that plays nothing would otherwise; what it sets is remembered when it
  // takes.
  Result lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1, void** region2,
              std::uint32_t* length2, std::uint32_t flags) override {
    // Held until unlock: an opening may be copying these samples meanwhile.
    samples_->samplesInUse.lock();
    Result result = kErrInvalidCall;
    if (inner_) {
      result = inner_->lock(offset, bytes, region1, length1, region2, length2, flags);
    } else if (!samples_->parked.empty()) {
      std::vector<std::uint8_t>& parked = samples_->parked;
      result = lockSamples(parked.data(), static_cast<std::uint32_t>(parked.size()), offset, bytes, region1, length1,
                           region2, length2, flags);
    }
    if (result == kOk)
      ++locksHeld_;
    else
      samples_->samplesInUse.unlock();
    return result;
  }
  Result unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) override {
    Result result = kErrInvalidCall;
    if (inner_)
      result = inner_->unlock(region1, length1, region2, length2);
    else if (!samples_->parked.empty())
      result = refuseUnplayable(readWaveFormat(samples_->format, kWaveFormatBytes), region1, length1, region2, length2);
    if (locksHeld_ > 0) {
      --locksHeld_;
      samples_->samplesInUse.unlock();
    }
    return result;
  }
  Result getFormat(std::uint8_t* out, std::uint32_t size) override {
    if (recovery_->present()) return inner_->getFormat(out, size);
    if (out == nullptr) return kErrInvalidParam;
    std::memcpy(out, samples_->format, std::min<std::uint32_t>(size, kWaveFormatBytes));
    return kOk;
  }
  Result getStatus(std::uint32_t* status) override {
    recovery_->maintain();
    if (recovery_->present()) return inner_->getStatus(status);
    if (status == nullptr) return kErrInvalidParam;
    *status = settings_.looping ? kStatusPlaying | kStatusLooping : 0;
    return kOk;
  }
  Result play(std::uint32_t flags) override {
    recovery_->maintain();
    // A sound played once on a device that plays nothing has ended at once.
    const Result result = recovery_->present() ? inner_->play(flags) : kOk;
    if (result == kOk) settings_.looping = (flags & kPlayLooping) != 0;
    return result;
  }
  Result setCurrentPosition(std::uint32_t position) override {
    if (recovery_->present()) return inner_->setCurrentPosition(position);
    return position < samples_->bytes ? kOk : kErrInvalidParam;
  }
  Result stop() override {
    const Result result = recovery_->present() ? inner_->stop() : kOk;
    if (result == kOk) settings_.looping = false;
    return result;
  }
  Result setVolume(std::int32_t volume) override {
    const Result result = recovery_->present()    ? inner_->setVolume(volume)
                          : volumeInRange(volume) ? kOk
                                                  : kErrInvalidParam;
    if (result == kOk) settings_.volume = volume;
    return result;
  }
  Result getVolume(std::int32_t* volume) override {
    if (recovery_->present()) return inner_->getVolume(volume);
    if (volume == nullptr) return kErrInvalidParam;
    *volume = settings_.volume;
    return kOk;
  }
  Result setFrequency(std::uint32_t frequency) override {
    const Result result = recovery_->present()          ? inner_->setFrequency(frequency)
                          : frequencyInRange(frequency) ? kOk
                                                        : kErrInvalidParam;
    if (result == kOk) settings_.frequency = frequency;
    return result;
  }

  // A duplicate starts with what its original was set to, as on DirectSound;
  // the back end's own duplicate says which volume it took.
  void inherit(const RecoveringBuffer& original) {
    settings_.frequency = original.settings_.frequency;
    settings_.volume = original.settings_.volume;
    readVolume();
  }
  void readVolume() {
    std::int32_t volume = 0;
    if (inner_ && inner_->getVolume(&volume) == kOk) settings_.volume = volume;
  }

  const std::shared_ptr<SoundBuffer>& inner() const { return inner_; }
  const std::shared_ptr<SampleSet>& samples() const { return samples_; }
  // Takes the new device's buffer, handing back the old one.
  std::shared_ptr<SoundBuffer> replaceInner(std::shared_ptr<SoundBuffer> fresh) {
    std::swap(inner_, fresh);
    return fresh;
  }
  void restore() { settings_.applyTo(*inner_); }

 private:
  std::shared_ptr<Recovery> recovery_;
  std::shared_ptr<SampleSet> samples_;
  std::shared_ptr<SoundBuffer> inner_;  // none while the old device is released
  BufferSettings settings_;
  int locksHeld_ = 0;
};

// The one place where the device's phase changes.
void Recovery::step(std::uint32_t tick) {
  switch (phase) {
    case Phase::Playing:
      if (static_cast<std::uint32_t>(tick - lastCheck) < options.checkIntervalMs) return;
      lastCheck = tick;
      if (!leftRunning.empty()) dropEndedOpenings();
      if (device->connected()) {
        if (status.recoveries > 0 || status.attempts > 0) platform::collectEndedThreads();
        if (options.notes) {
          const std::string news = device->news();
          if (!news.empty()) options.notes(news);
        }
        return;
      }
      lose(tick);
      [[fallthrough]];
    case Phase::Lost:
      dropEndedOpenings();
      // None beside an opening a closed device left in the back end: it
      // holds this one's too (orphan_openings.h).
      if (backoff.due(tick) && leftRunning.size() < RecoveryOptions::kMostLeftOpenings &&
          recovery::orphansRunning() == 0)
        startOpening(tick);
      return;
    case Phase::Opening:
      if (opening->done())
        finishOpening(tick);
      else if (static_cast<std::uint32_t>(tick - openingStarted) >= options.openingPatienceMs)
        giveUpOpening(tick);
      return;
  }
}

// The opening hangs in the back end: left to end on its own thread (what it
// makes is then released there), and the next one is tried as after a
// failure.
void Recovery::giveUpOpening(std::uint32_t tick) {
  leftRunning.push_back(std::move(opening));
  status.opening = false;
  status.leftRunning = static_cast<std::uint32_t>(leftRunning.size());
  phase = Phase::Lost;
  backoff.failed(tick);
}

void Recovery::dropEndedOpenings() {
  leftRunning.erase(std::remove_if(leftRunning.begin(), leftRunning.end(),
                                   [](const std::unique_ptr<Opening>& o) { return o->done(); }),
                    leftRunning.end());
  status.leftRunning = static_cast<std::uint32_t>(leftRunning.size());
}

void Recovery::lose(std::uint32_t tick) {
  phase = Phase::Lost;
  status.lost = true;
  ++status.losses;
  backoff.reset(tick);
  if (!device->reopensBesideItself()) park();
  notify(DeviceEvent::Lost);
}

// The samples of every sample set copied aside, then every buffer of the old
// device and the device itself released: one copy of the samples, as before.
void Recovery::park() {
  for (RecoveringBuffer* buffer : buffers) {
    SampleSet& samples = *buffer->samples();
    SoundBuffer* inner = buffer->inner().get();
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
  for (RecoveringBuffer* buffer : buffers) buffer->replaceInner(nullptr).reset();
  device.reset();
}

// One entry for each sample set of the bank, with a buffer of the old device
// to copy it from where the device is still there.
void Recovery::startOpening(std::uint32_t tick) {
  OpeningRequest request;
  request.factory = open;
  request.setLevel = levelSet;
  request.window = window;
  request.level = level;
  for (RecoveringBuffer* buffer : buffers) {
    const std::shared_ptr<SampleSet>& samples = buffer->samples();
    auto known =
        std::find_if(request.sets.begin(), request.sets.end(), [&](const Prepared& p) { return p.samples == samples; });
    if (known == request.sets.end())
      request.sets.push_back(Prepared{samples, buffer->inner(), nullptr});
    else if (!known->source)
      known->source = buffer->inner();
  }
  opening = std::make_unique<Opening>(std::move(request));
  openingStarted = tick;
  phase = Phase::Opening;
  status.opening = true;
  ++status.attempts;
}

void Recovery::finishOpening(std::uint32_t tick) {
  std::unique_ptr<Opening> ended = std::move(opening);
  status.opening = false;
  recovery::OpeningWork& work = ended->ended();
  if (work.result == kOk && work.device && migrate(work)) {
    phase = Phase::Playing;
    status.lost = false;
    ++status.recoveries;
    lastCheck = tick;
    notify(DeviceEvent::Back);
    return;
  }
  // What a failed opening made goes with it.
  ended.reset();
  if (options.released) options.released();
  phase = Phase::Lost;
  backoff.failed(tick);
}

// Every buffer on the new device, or nothing changed: false leaves the old
// device and its buffers as they were. The opening made one buffer for each
// sample set it knew of; the others of a set are its duplicates, and a set
// made since the opening started is made here.
bool Recovery::migrate(recovery::OpeningWork& opened) {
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
    auto prepared = std::find_if(opened.request.sets.begin(), opened.request.sets.end(),
                                 [&](const Prepared& p) { return p.samples.get() == samples && p.fresh; });
    if (prepared != opened.request.sets.end()) {
      made[i] = std::move(prepared->fresh);
    } else {
      std::lock_guard<std::recursive_mutex> copying(samples->samplesInUse);
      if (!recovery::makeAgain(fresh, *samples, buffer.inner().get(), &made[i])) return false;
    }
    firsts.emplace_back(samples, made[i].get());
  }
  // The old buffers go before the old device that made them.
  std::vector<std::shared_ptr<SoundBuffer>> old(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) old[i] = buffers[i]->replaceInner(std::move(made[i]));
  old.clear();
  opened.request.sets.clear();
  device = std::move(opened.device);
  if (options.released) options.released();
  // An opening left running (one that hung) may still be copying from the
  // kept samples: they go under the same lock it copies under.
  for (RecoveringBuffer* buffer : buffers) {
    std::lock_guard<std::recursive_mutex> copying(buffer->samples()->samplesInUse);
    std::vector<std::uint8_t>().swap(buffer->samples()->parked);
  }
  for (RecoveringBuffer* buffer : buffers) buffer->restore();
  return true;
}

class RecoveringDevice final : public SoundDevice {
 public:
  explicit RecoveringDevice(std::shared_ptr<Recovery> recovery) : recovery_(std::move(recovery)) {}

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
    if (!recovery_->device) {
      // The old device is released: the samples wait aside for the new one.
      const std::uint8_t silence = format.formatTag == kFormatPcm && format.bitsPerSample == 8 ? 0x80 : 0x00;
      samples->parked.assign(bytes, silence);
      *out = std::make_unique<RecoveringBuffer>(recovery_, std::move(samples), nullptr);
      return kOk;
    }
    BufferPtr inner;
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
    if (!recovery_->device || !source->inner()) {
      auto buffer = std::make_unique<RecoveringBuffer>(recovery_, source->samples(), nullptr);
      buffer->inherit(*source);
      *out = std::move(buffer);
      return kOk;
    }
    BufferPtr inner;
    const Result made = recovery_->device->duplicateSoundBuffer(*source->inner(), &inner);
    if (!inner) return made != kOk ? made : kErrGeneric;
    auto buffer = std::make_unique<RecoveringBuffer>(recovery_, source->samples(), std::move(inner));
    buffer->inherit(*source);
    *out = std::move(buffer);
    return made;
  }

  bool connected() override { return recovery_->present(); }

  const RecoveryStatus& status() const { return recovery_->status; }

 private:
  std::shared_ptr<Recovery> recovery_;
};

}  // namespace

DeviceFactory recoveringDeviceFactory(DeviceFactory open, TickClock clock, RecoveryOptions options) {
  return [open, clock, options](DevicePtr* out) -> Result {
    if (out == nullptr) return kErrInvalidParam;
    DevicePtr first;
    const DeviceFactory& firstOpen = options.firstOpening ? options.firstOpening : open;
    const Result opened = firstOpen ? firstOpen(&first) : kErrNoDriver;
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
