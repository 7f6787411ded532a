// The samples of a loaded sound and its voices, for the back end's own
// files: in the AL buffer's mapped storage or in a copy that unlock uploads,
// each voice an AL source on them with DirectSound 8's semantics
// (al_buffer.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/openal/al_context.h"

namespace kosound {

constexpr AlBitfield kMapAccess = kMapRead | kMapWrite | kMapPersistent;

// The samples of one loaded sound, shared by the sound's voices: in the AL
// buffer's mapped storage, or in a copy (staging) that unlock uploads.
struct AlSamples {
  std::shared_ptr<AlContext> context;
  ALuint buffer = 0;
  ALenum alFormat = 0;
  WaveFormat format;
  std::uint32_t bytes = 0;
  std::vector<std::uint8_t> staging;  // the copied samples; empty when mapped
  bool mapped = false;                // the samples live in the AL buffer
  std::uint8_t* view = nullptr;       // mapped: the storage, while locked
  bool locked = false;

  // Creates the AL buffer's storage, mappable, filled with silence. False,
  // with nothing kept, when OpenAL cannot: the caller keeps a copy instead.
  bool createMapped(std::uint8_t silence);
  ~AlSamples();
};

// The AL format of a sound's samples.
ALenum alFormatOf(const WaveFormat& f);

// A voice: one AL source on a sound's samples. [owner thread]
class OpenAlBuffer final : public SoundBuffer {
 public:
  OpenAlBuffer(std::shared_ptr<AlSamples> samples, ALuint source);
  ~OpenAlBuffer() override;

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

  const std::shared_ptr<AlSamples>& samples() const { return samples_; }
  bool mapped() const { return samples_->mapped; }
  std::int32_t volume() const { return volume_; }
  ALuint source() const { return source_; }
  std::uint32_t frequency() const { return frequency_; }

 private:
  std::shared_ptr<AlSamples> samples_;
  ALuint source_;
  bool looping_ = false;
  std::int32_t volume_ = 0;
  std::uint32_t frequency_ = 0;
};

}  // namespace kosound
