// The recording device: DirectSound 8 semantics with a log instead of sound.
#include "tests/support/recording_device.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kosound::testing {

namespace {

// Stands in for a sound device: calls made on the device and its buffers become entries in a
// Recorder, while the buffers keep just enough state to answer as if they played. The device
// checks and creates buffers, registering each with the Recorder, which gives it an id and tracks
// it until its destructor reports back. A buffer gets its readable name at unlock, once samples
// have been written into it. Time moves only through Recorder::advance. Failure counters set on
// the Recorder make chosen calls fail, and its recursive mutex lets these methods call one another
// while holding it.
std::string nameFromSamples(const std::vector<std::uint8_t>& samples) {
  std::string name;
  for (std::uint8_t b : samples) {
    if (b == 0) break;
    if (!(std::isalnum(b) || b == '_' || b == '-' || b == '.')) return {};
    name.push_back(static_cast<char>(b));
    if (name.size() > 24) return {};
  }
  // A name has 2 to 24 characters. Samples that open with a zero byte, or with one letter and then
  // a zero, give an empty string, and unlock then leaves the buffer as "#N".
  return name.size() >= 2 ? name : std::string{};
}

}  // namespace

// ---- RecordingBuffer ----

RecordingBuffer::RecordingBuffer(Recorder& recorder, int id, std::shared_ptr<std::vector<std::uint8_t>> samples,
                                 std::vector<std::uint8_t> format)
    : recorder_(recorder), id_(id), samples_(std::move(samples)), format_(std::move(format)) {}

RecordingBuffer::~RecordingBuffer() {
  recorder_.record("release", id_);
  recorder_.forget(this);
}

std::string RecordingBuffer::name() const { return recorder_.nameOf(id_); }

WaveFormat RecordingBuffer::format() const {
  return readWaveFormat(format_.data(), static_cast<std::uint32_t>(format_.size()));
}

std::uint32_t RecordingBuffer::frameBytes() const {
  const WaveFormat f = format();
  // A block size of zero becomes 1, since positions and frame counts are divided by this value.
  return f.blockAlign ? f.blockAlign : 1;
}

std::uint32_t RecordingBuffer::rate() const { return frequency_ != 0 ? frequency_ : format().samplesPerSec; }

Result RecordingBuffer::lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1,
                             void** region2, std::uint32_t* length2, std::uint32_t flags) {
  recorder_.record("lock", id_);
  if (recorder_.failLocks > 0) {
    --recorder_.failLocks;
    return kErrInvalidCall;
  }
  const Result locked =
      lockSamples(samples_->data(), sizeBytes(), offset, bytes, region1, length1, region2, length2, flags);
  if (locked != kOk) return locked;
  // The lock still reports success here, with a null region but its length left as lockSamples set
  // it, so a caller that checks only the result would write through null.
  if (recorder_.lockGivesNoRegion > 0) {
    --recorder_.lockGivesNoRegion;
    *region1 = nullptr;
  }
  return kOk;
}

Result RecordingBuffer::unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) {
  // The verdict on the samples is returned only at the end: a buffer whose samples are refused is
  // still named and logged, and an injected failure takes precedence over the verdict.
  const Result playable = refuseUnplayable(format(), region1, length1, region2, length2);
  // Only a name that still starts with '#' is replaced, so "damage+1" is not renamed "damage" when
  // its shared samples are unlocked.
  if (recorder_.nameOf(id_).front() == '#') {
    std::string name = nameFromSamples(*samples_);
    if (!name.empty()) recorder_.nameBuffer(id_, name);
  }
  recorder_.record("unlock", id_);
  if (recorder_.failUnlocks > 0) {
    --recorder_.failUnlocks;
    return kErrOutOfMemory;
  }
  return playable;
}

Result RecordingBuffer::getFormat(std::uint8_t* out, std::uint32_t size) {
  recorder_.record("format", id_);
  if (out == nullptr) return kErrInvalidParam;
  std::memcpy(out, format_.data(), std::min<std::size_t>(size, format_.size()));
  return kOk;
}

Result RecordingBuffer::getStatus(std::uint32_t* status) {
  recorder_.record("status", id_);
  if (failStatus || status == nullptr) return kErrInvalidCall;
  *status = (playing_ ? kStatusPlaying : 0) | (playing_ && looping_ ? kStatusLooping : 0);
  return kOk;
}

Result RecordingBuffer::play(std::uint32_t flags) {
  recorder_.record("play", id_, (flags & kPlayLooping) ? "looping" : "once");
  looping_ = (flags & kPlayLooping) != 0;
  // The position is left alone: a stopped buffer resumes where it stopped unless
  // setCurrentPosition comes first.
  playing_ = true;
  return kOk;
}

Result RecordingBuffer::setCurrentPosition(std::uint32_t position) {
  recorder_.record("position", id_, std::to_string(position));
  if (position >= sizeBytes()) return kErrInvalidParam;
  // The integer division rounds down to a whole frame: with 4-byte frames, byte 10 becomes frame
  // 2, which position() gives back as byte 8.
  positionFrames_ = position / frameBytes();
  return kOk;
}

Result RecordingBuffer::stop() {
  recorder_.record("stop", id_);
  playing_ = false;
  return kOk;
}

Result RecordingBuffer::setVolume(std::int32_t volume) {
  recorder_.record("volume", id_, std::to_string(volume));
  // The attempt is in the log even when refused, and the old volume stays in force.
  if (!volumeInRange(volume)) return kErrInvalidParam;
  volume_ = volume;
  return kOk;
}

Result RecordingBuffer::getVolume(std::int32_t* volume) {
  recorder_.record("getvolume", id_);
  if (failGetVolume || volume == nullptr) return kErrInvalidCall;
  *volume = volume_;
  return kOk;
}

Result RecordingBuffer::setFrequency(std::uint32_t frequency) {
  recorder_.record("frequency", id_, std::to_string(frequency));
  if (!frequencyInRange(frequency)) return kErrInvalidParam;
  frequency_ = frequency;
  return kOk;
}

void RecordingBuffer::advance(std::uint32_t ms) {
  // With no frames, the wrap loop below would subtract zero forever.
  if (!playing_ || frames() == 0) return;
  // Kept as a double so that part frames add up: 1 ms at 22050 Hz is 22.05 frames. For 800 frames
  // at 8000 Hz, 150 ms reaches 1200: a looping buffer wraps to 400, a one-time sound stops and
  // rewinds.
  positionFrames_ += static_cast<double>(rate()) * ms / 1000.0;
  const double end = static_cast<double>(frames());
  if (positionFrames_ < end) return;
  if (looping_) {
    while (positionFrames_ >= end) positionFrames_ -= end;
  } else {
    playing_ = false;  // played to its end: the next play starts at the beginning
    positionFrames_ = 0.0;
  }
}

// ---- RecordingDevice ----

RecordingDevice::RecordingDevice(Recorder& recorder) : recorder_(recorder) {
  ++recorder_.devicesCreated;
  ++recorder_.devicesAlive;
  recorder_.record("device create");
}

RecordingDevice::~RecordingDevice() {
  recorder_.record("device release");
  --recorder_.devicesAlive;
}

bool RecordingDevice::connected() { return recorder_.connected; }
bool RecordingDevice::reopensBesideItself() { return recorder_.reopensBeside; }

Result RecordingDevice::setCooperativeLevel(void*, std::uint32_t level) {
  recorder_.record("cooperative", 0, std::to_string(level));
  return kOk;
}

Result RecordingDevice::createSoundBuffer(const BufferDescription& d, BufferPtr* out) {
  // Held for the whole call; the Recorder methods called below lock the same mutex again, which is
  // why it is recursive.
  std::lock_guard<std::recursive_mutex> hold(recorder_.mutex_);
  recorder_.lastDescription = d;
  // The description only points at the format bytes, so they are copied while the call lasts; a
  // null format gives an empty copy. Both are kept for refused calls too.
  recorder_.lastDescriptionFormat.assign(d.format, d.format + (d.format ? d.formatBytes : 0));
  if (out == nullptr) return kErrInvalidParam;
  *out = nullptr;
  if (recorder_.failCreateBuffers > 0) {
    --recorder_.failCreateBuffers;
    recorder_.record("create refused", 0, "injected");
    return kErrOutOfMemory;
  }
  WaveFormat f;
  std::uint32_t bytes = 0;
  const Result valid = validateDescription(d, &f, &bytes);
  if (valid != kOk) {
    recorder_.record("create refused", 0, valid == kErrBadFormat ? "format" : std::to_string(d.bufferBytes) + " bytes");
    return valid;
  }
  // Whole frames only, as DirectSound rounds; the added bytes are silence.
  const std::uint8_t silence = f.formatTag == kFormatPcm && f.bitsPerSample == 8 ? 0x80 : 0x00;
  auto samples = std::make_shared<std::vector<std::uint8_t>>(bytes, silence);
  std::vector<std::uint8_t> format(kWaveFormatBytes);
  writeWaveFormat(f, format.data());
  auto buffer = std::make_unique<RecordingBuffer>(recorder_, 0, std::move(samples), std::move(format));
  // The id comes after construction because registering needs the buffer's address. Moving the
  // unique_ptr into out does not change that address, so the Recorder's pointer stays good.
  buffer->id_ = recorder_.newBufferId(buffer.get());
  recorder_.record("create", buffer->id_, std::to_string(bytes) + " bytes");
  *out = std::move(buffer);
  return kOk;
}

Result RecordingDevice::duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) {
  std::lock_guard<std::recursive_mutex> hold(recorder_.mutex_);
  // The original is looked up among the live buffers, so one that this Recorder does not know is
  // refused.
  RecordingBuffer* source = recorder_.byAddress(&original);
  if (out == nullptr || source == nullptr) return kErrInvalidParam;
  *out = nullptr;
  if (recorder_.failDuplicates > 0) {
    --recorder_.failDuplicates;
    recorder_.record("duplicate refused", source->id_);
    return kErrOutOfMemory;
  }
  // The copy shares the sample memory itself, so a write through either buffer shows in both.
  // Volume and frequency are copied below, but the copy starts stopped at position 0.
  auto copy = std::make_unique<RecordingBuffer>(recorder_, 0, source->samples_, source->format_);
  copy->id_ = recorder_.newBufferId(copy.get());
  copy->volume_ = source->volume_;
  copy->frequency_ = source->frequency_;
  recorder_.nameBuffer(copy->id_, recorder_.duplicateName(source->id_));
  recorder_.record("duplicate", source->id_, "-> " + copy->name());
  *out = std::move(copy);
  return kOk;
}

// ---- Recorder ----

Recorder::~Recorder() = default;

DeviceFactory Recorder::factory() {
  return [this](DevicePtr* out) -> Result {
    // Read at each opening, not when the factory is made, and read once, so that the value tested
    // is the value returned. The lambda holds this, so the Recorder must outlive the factory.
    const Result result = createResult;
    if (result != kOk) {
      record("device create failed");
      return result;
    }
    *out = std::make_unique<RecordingDevice>(*this);
    return kOk;
  };
}

void Recorder::record(std::string op, int buffer, std::string args) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!logging) return;
  entries_.push_back(Entry{std::move(op), buffer, std::move(args)});
}

int Recorder::newBufferId(RecordingBuffer* buffer) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Ids start at 1, leaving 0 for entries that belong to no buffer.
  const int id = nextId_++;
  live_[id] = buffer;
  ++buffersCreated;
  return id;
}

void Recorder::forget(RecordingBuffer* buffer) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // The name stays in names_, so log lines about a released buffer can still be written with it.
  if (live_.erase(buffer->id())) ++buffersReleased;
}

std::string Recorder::duplicateName(int originalId) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // The count never goes down: after "damage+1" is released, the next duplicate is "damage+2". A
  // duplicate of "damage+1" is "damage+1+1".
  return nameOf(originalId) + "+" + std::to_string(++duplicateCounts_[originalId]);
}

std::string Recorder::nameOf(int id) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  auto it = names_.find(id);
  return it != names_.end() ? it->second : "#" + std::to_string(id);
}

std::vector<std::string> Recorder::log() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::vector<std::string> lines;
  lines.reserve(entries_.size());
  for (const Entry& e : entries_) {
    std::string line = e.op;
    // Names are looked up when the log is read, not when the call was made: the create entry of a
    // buffer named at unlock reads "create gun2 800 bytes". Text in args, such as "-> damage+1",
    // is fixed at the call.
    if (e.buffer != 0) line += " " + nameOf(e.buffer);
    if (!e.args.empty()) line += " " + e.args;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> Recorder::actions() const {
  std::vector<std::string> lines = log();
  lines.erase(
      std::remove_if(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.rfind("status ", 0) == 0 || l.rfind("getvolume ", 0) == 0; }),
      lines.end());
  return lines;
}

void Recorder::advance(std::uint32_t ms) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  for (auto& [id, buffer] : live_) buffer->advance(ms);
}

std::vector<RecordingBuffer*> Recorder::buffers() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::vector<RecordingBuffer*> out;
  for (auto& [id, buffer] : live_) out.push_back(buffer);
  return out;
}

// Buffers loaded from the same samples share a name; the one with the lowest id is found.
RecordingBuffer* Recorder::find(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  for (auto& [id, buffer] : live_)
    if (nameOf(id) == name) return buffer;
  return nullptr;
}

RecordingBuffer* Recorder::byAddress(const SoundBuffer* buffer) const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  for (auto& [id, b] : live_)
    if (b == buffer) return b;
  return nullptr;
}

}  // namespace kosound::testing
