// A device that plays nothing and writes down every call, in order.
//
// Buffers behave as DirectSound 8 buffers do (see audio/device/sound_device.h) and
// move through their samples when the test advances time. A buffer is named
// after the text its samples begin with ("gun2" for a file whose first bytes
// are "gun2\0"), so a test reads the log as "play gun2 looping"; a duplicate
// of "damage" is "damage+1", "damage+2", ...; any other buffer is "#N".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/device/sound_device.h"

namespace kosound::testing {

class Recorder;

class RecordingBuffer final : public SoundBuffer {
 public:
  RecordingBuffer(Recorder& recorder, int id, std::shared_ptr<std::vector<std::uint8_t>> samples,
                  std::vector<std::uint8_t> format);
  ~RecordingBuffer() override;

  Result lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1, void** region2,
              std::uint32_t* length2, std::uint32_t flags) override;
  Result unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) override;
  Result getFormat(std::uint8_t* out, std::uint32_t size) override;
  Result getStatus(std::uint32_t* status) override;
  Result play(std::uint32_t flags) override;
  Result setCurrentPosition(std::uint32_t position) override;
  Result stop() override;
  Result setVolume(std::int32_t volume) override;
  Result getVolume(std::int32_t* volume) override;
  Result setFrequency(std::uint32_t frequency) override;

  // Test controls, not logged.
  void setState(bool playing, bool looping) {
    playing_ = playing;
    looping_ = looping;
  }
  void setVolumeDirect(std::int32_t volume) { volume_ = volume; }
  void setPositionDirect(std::uint32_t bytes) { positionFrames_ = bytes / frameBytes(); }
  bool failStatus = false;     // getStatus returns an error and sets nothing
  bool failGetVolume = false;  // getVolume returns an error and sets nothing

  int id() const { return id_; }
  std::string name() const;
  bool playing() const { return playing_; }
  bool looping() const { return looping_; }
  std::int32_t volume() const { return volume_; }
  std::uint32_t frequency() const { return frequency_; }  // 0: the buffer's own rate
  std::uint32_t position() const { return static_cast<std::uint32_t>(positionFrames_) * frameBytes(); }
  std::uint32_t sizeBytes() const { return static_cast<std::uint32_t>(samples_->size()); }
  const std::vector<std::uint8_t>& samples() const { return *samples_; }
  const std::shared_ptr<std::vector<std::uint8_t>>& sharedSamples() const { return samples_; }
  const std::vector<std::uint8_t>& formatBytes() const { return format_; }
  WaveFormat format() const;

  void advance(std::uint32_t ms);

 private:
  friend class RecordingDevice;
  std::uint32_t frameBytes() const;
  std::uint32_t rate() const;
  std::uint64_t frames() const { return sizeBytes() / frameBytes(); }

  Recorder& recorder_;
  int id_;
  std::shared_ptr<std::vector<std::uint8_t>> samples_;
  std::vector<std::uint8_t> format_;
  bool playing_ = false;
  bool looping_ = false;
  std::int32_t volume_ = 0;
  std::uint32_t frequency_ = 0;
  double positionFrames_ = 0.0;
};

class RecordingDevice final : public SoundDevice {
 public:
  explicit RecordingDevice(Recorder& recorder);
  ~RecordingDevice() override;
  Result setCooperativeLevel(void* window, std::uint32_t level) override;
  Result createSoundBuffer(const BufferDescription& description, BufferPtr* out) override;
  Result duplicateSoundBuffer(SoundBuffer& original, BufferPtr* out) override;
  // Recorder::connected, not logged.
  bool connected() override;
  bool reopensBesideItself() override;

 private:
  Recorder& recorder_;
};

// Owns the log and knows every buffer alive; outlives the devices it makes.
// A recovering device opens devices and makes buffers on a thread of its
// own: the log, the buffers alive and the counters are safe from any thread.
class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Creates RecordingDevices, or fails with createResult when it is non-zero.
  DeviceFactory factory();
  std::atomic<Result> createResult{kOk};
  std::atomic<int> devicesCreated{0};
  std::atomic<int> devicesAlive{0};

  // Failure injection for the next calls of a kind: each counts down to 0.
  // Set by a test while no opening runs.
  int failCreateBuffers = 0;
  int failLocks = 0;
  int lockGivesNoRegion = 0;
  int failDuplicates = 0;
  int failUnlocks = 0;  // the samples do not reach the device

  // What every device of this recorder says when asked whether it still
  // plays: false is an output that went away (createResult then says whether
  // a new device opens).
  std::atomic<bool> connected{true};
  // False: as DirectSound under Wine, a new device opens only once the old
  // one is released.
  std::atomic<bool> reopensBeside{true};

  // When false, calls are not written down (and nothing is allocated for them).
  std::atomic<bool> logging{true};

  // The log, one line per call: "play gun2 looping", "status engine", ...
  std::vector<std::string> log() const;
  // The same without status and volume queries, the calls that only look.
  std::vector<std::string> actions() const;
  void clearLog() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    entries_.clear();
  }
  std::size_t logSize() const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return entries_.size();
  }

  // Plays every playing buffer on by ms milliseconds.
  void advance(std::uint32_t ms);

  std::vector<RecordingBuffer*> buffers() const;         // alive, in creation order
  RecordingBuffer* find(const std::string& name) const;  // first alive with that name
  RecordingBuffer* byAddress(const SoundBuffer* buffer) const;
  std::size_t liveBuffers() const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return live_.size();
  }
  std::atomic<int> buffersReleased{0};
  std::atomic<int> buffersCreated{0};
  BufferDescription lastDescription;
  std::vector<std::uint8_t> lastDescriptionFormat;

  // Logging, for the device and its buffers.
  void record(std::string op, int buffer = 0, std::string args = {});
  int newBufferId(RecordingBuffer* buffer);
  void forget(RecordingBuffer* buffer);
  void nameBuffer(int id, std::string name) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    names_[id] = std::move(name);
  }
  std::string duplicateName(int originalId);
  std::string nameOf(int id) const;

 private:
  friend class RecordingDevice;
  struct Entry {
    std::string op;
    int buffer;
    std::string args;
  };
  mutable std::recursive_mutex mutex_;
  std::vector<Entry> entries_;
  std::map<int, std::string> names_;
  std::map<int, int> duplicateCounts_;
  std::map<int, RecordingBuffer*> live_;
  int nextId_ = 1;
};

// A tick clock the test sets by hand.
struct ManualClock {
  std::uint32_t now = 0;
  TickClock clock() {
    return [this] { return now; };
  }
};

}  // namespace kosound::testing
