// A loaded sound's samples and its voices (see the header), its format in
// AL's words, and what a voice of ours tells of itself: where it plays in its
// samples, its resampler, its storage.
#include "audio/openal/al_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kosound {

// Makes the buffer, gives it storage, then maps it once to fill it with silence. Each failure
// leaves buffer at 0 and mapped false, the state in which createSoundBuffer fills staging instead
// and unlock makes a buffer later.
bool AlSamples::createMapped(std::uint8_t silence) {
  if (context->bufferStorage == nullptr) return false;
  AlContext::Use use(*context);
  // Clears any earlier error, so that the check after alGenBuffers sees only that call's own.
  alGetError();
  alGenBuffers(1, &buffer);
  if (alGetError() != AL_NO_ERROR) {
    buffer = 0;
    return false;
  }
  context->bufferStorage(buffer, alFormat, nullptr, static_cast<ALsizei>(bytes),
                         static_cast<ALsizei>(format.samplesPerSec), kMapAccess);
  void* storage =
      alGetError() == AL_NO_ERROR ? context->mapBuffer(buffer, 0, static_cast<ALsizei>(bytes), kMapAccess) : nullptr;
  if (storage == nullptr) {
    alDeleteBuffers(1, &buffer);
    buffer = 0;
    // Drops the error of the failed attempt, so that it isn't taken for a later call's.
    alGetError();
    return false;
  }
  std::memset(storage, silence, bytes);
  context->unmapBuffer(buffer);
  mapped = true;
  return true;
}

// Runs when the last voice lets go of the samples. Each voice has deleted its source by then,
// which matters because AL refuses to delete a buffer that a source still holds.
AlSamples::~AlSamples() {
  if (buffer == 0) return;
  AlContext::Use use(*context);
  if (view != nullptr) context->unmapBuffer(buffer);
  alDeleteBuffers(1, &buffer);
}

OpenAlBuffer::OpenAlBuffer(std::shared_ptr<AlSamples> samples, ALuint source)
    : samples_(std::move(samples)), source_(source) {
  AlContext::Use use(*samples_->context);
  placeAlVoice(source_);
  if (samples_->format.channels == 1) {
    // Full volume is the file's own level on each channel: above OpenAL's
    // gain of 1, which a source's AL_MAX_GAIN would hold it to.
    alSourcef(source_, AL_MAX_GAIN, samples_->context->monoGain);
    // The gain of volume 0, which volume_ starts at: setVolume(0) on a new voice returns early and
    // relies on it. A stereo voice keeps AL's default gain of 1.
    alSourcef(source_, AL_GAIN, samples_->context->monoGain);
  }
  if (samples_->context->resampler >= 0) alSourcei(source_, AL_SOURCE_RESAMPLER_SOFT, samples_->context->resampler);
  // Copied samples have no AL buffer before their first upload; unlock attaches it then.
  if (samples_->buffer != 0) alSourcei(source_, AL_BUFFER, static_cast<ALint>(samples_->buffer));
}

// The source goes before samples_ is released, since that release may delete the buffer it plays.
OpenAlBuffer::~OpenAlBuffer() {
  AlContext::Use use(*samples_->context);
  alSourceStop(source_);
  alSourcei(source_, AL_BUFFER, 0);
  alDeleteSources(1, &source_);
}

Result OpenAlBuffer::lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1,
                          void** region2, std::uint32_t* length2, std::uint32_t flags) {
  AlSamples& s = *samples_;
  std::uint8_t* data = s.staging.data();
  if (s.mapped) {
    AlContext::Use use(*s.context);
    // A view that is still open is used again, so the storage is not mapped a second time.
    if (s.view == nullptr)
      s.view = static_cast<std::uint8_t*>(s.context->mapBuffer(s.buffer, 0, static_cast<ALsizei>(s.bytes), kMapAccess));
    if (s.view == nullptr) return kErrInvalidCall;
    data = s.view;
  }
  const Result locked = lockSamples(data, s.bytes, offset, bytes, region1, length1, region2, length2, flags);
  if (locked != kOk) return locked;
  s.locked = true;
  return kOk;
}

Result OpenAlBuffer::unlock(void* region1, std::uint32_t length1, void* region2, std::uint32_t length2) {
  if (!samples_->locked) return kErrInvalidCall;
  samples_->locked = false;
  AlSamples& s = *samples_;
  // Checked before the unmapping below, while the regions still point at readable memory. The
  // result is only returned at the end: the samples are unmapped or uploaded whatever it says.
  const Result playable = refuseUnplayable(s.format, region1, length1, region2, length2);
  AlContext::Use use(*s.context);
  if (s.mapped) {
    // Written in place: the voices play what the lock wrote.
    if (s.view != nullptr) s.context->unmapBuffer(s.buffer);
    s.view = nullptr;
    return playable;
  }
  alGetError();
  if (s.buffer == 0) {
    alGenBuffers(1, &s.buffer);
    if (alGetError() != AL_NO_ERROR) {
      s.buffer = 0;
      return kErrOutOfMemory;
    }
  }
  // Uploads the whole staging copy, not just the regions that were locked.
  alBufferData(s.buffer, s.alFormat, s.staging.data(), static_cast<ALsizei>(s.staging.size()),
               static_cast<ALsizei>(s.format.samplesPerSec));
  if (alGetError() != AL_NO_ERROR) return kErrInvalidCall;
  ALint attached = 0;
  alGetSourcei(source_, AL_BUFFER, &attached);
  // Only a source without a buffer gets one, as AL refuses to change the buffer of a playing or
  // paused source.
  if (attached == 0) alSourcei(source_, AL_BUFFER, static_cast<ALint>(s.buffer));
  return playable;
}

Result OpenAlBuffer::getFormat(std::uint8_t* out, std::uint32_t size) {
  if (out == nullptr) return kErrInvalidParam;
  std::uint8_t record[kWaveFormatBytes];
  writeWaveFormat(samples_->format, record);
  // A smaller size gets a truncated record, and size 0 copies nothing yet still succeeds.
  std::memcpy(out, record, std::min<std::uint32_t>(size, kWaveFormatBytes));
  return kOk;
}

Result OpenAlBuffer::getStatus(std::uint32_t* status) {
  if (status == nullptr) return kErrInvalidParam;
  AlContext::Use use(*samples_->context);
  ALint state = AL_INITIAL;
  alGetSourcei(source_, AL_SOURCE_STATE, &state);
  *status = 0;
  // Paused, ended and never started voices all report 0; looping is told only while the voice
  // plays.
  if (state == AL_PLAYING) *status = kStatusPlaying | (looping_ ? kStatusLooping : 0);
  return kOk;
}

// A voice paused by stop resumes where it was; one that ran to its end starts over.
Result OpenAlBuffer::play(std::uint32_t flags) {
  AlContext::Use use(*samples_->context);
  looping_ = (flags & kPlayLooping) != 0;
  alSourcei(source_, AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
  ALint state = AL_INITIAL;
  alGetSourcei(source_, AL_SOURCE_STATE, &state);
  // Play on a playing voice changes only the looping flag.
  if (state != AL_PLAYING) alSourcePlay(source_);
  return kOk;
}

Result OpenAlBuffer::setCurrentPosition(std::uint32_t position) {
  AlContext::Use use(*samples_->context);
  if (position >= samples_->bytes) return kErrInvalidParam;
  // AL counts in frames, so a position inside a frame rounds down: with a blockAlign of 4, byte 10
  // becomes frame 2, which starts at byte 8. The fallback to 1 avoids dividing by zero.
  const std::uint32_t frame = samples_->format.blockAlign ? samples_->format.blockAlign : 1;
  alSourcei(source_, AL_SAMPLE_OFFSET, static_cast<ALint>(position / frame));
  return kOk;
}

Result OpenAlBuffer::stop() {
  AlContext::Use use(*samples_->context);
  ALint state = AL_INITIAL;
  alGetSourcei(source_, AL_SOURCE_STATE, &state);
  // Pausing keeps the play position, as DirectSound's Stop does; alSourceStop would lose it.
  if (state == AL_PLAYING) alSourcePause(source_);
  return kOk;
}

Result OpenAlBuffer::setVolume(std::int32_t volume) {
  if (!volumeInRange(volume)) return kErrInvalidParam;
  // The engine sets its volume every frame; an unchanged value costs no
  // call into OpenAL Soft, which locks the context for each.
  if (volume == volume_) return kOk;
  AlContext::Use use(*samples_->context);
  volume_ = volume;
  // -10000 is silence in DirectSound, not just -100 dB.
  const float level = samples_->format.channels == 1 ? samples_->context->monoGain : 1.0f;
  // Volume is in hundredths of a decibel, hence the 2000: -2000 is -20 dB, a factor of 0.1. With a
  // monoGain of 1.5 a mono voice then gets 0.15.
  const float gain = volume == kVolumeMin ? 0.0f : level * static_cast<float>(std::pow(10.0, volume / 2000.0));
  alSourcef(source_, AL_GAIN, gain);
  return kOk;
}

Result OpenAlBuffer::getVolume(std::int32_t* volume) {
  if (volume == nullptr) return kErrInvalidParam;
  *volume = volume_;
  return kOk;
}

Result OpenAlBuffer::setFrequency(std::uint32_t frequency) {
  if (!frequencyInRange(frequency)) return kErrInvalidParam;
  if (frequency == frequency_) return kOk;
  AlContext::Use use(*samples_->context);
  frequency_ = frequency;
  const double own = samples_->format.samplesPerSec;
  // Pitch is relative to the file's own rate: 33075 on a 22050 Hz sound gives 1.5.
  const double pitch = frequency == kFrequencyOriginal ? 1.0 : frequency / own;
  alSourcef(source_, AL_PITCH, static_cast<float>(pitch));
  return kOk;
}

// Expects a format that validateDescription has accepted: any channel count but 1 is taken as
// stereo, and any non-float depth but 8 as 16 bits.
ALenum alFormatOf(const WaveFormat& f) {
  if (f.formatTag == kFormatIeeeFloat) return f.channels == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
  if (f.bitsPerSample == 8) return f.channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
  return f.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

// Gives frames, not bytes. A buffer of another back end fails the cast and returns false, with the
// output left as it was.
bool openAlSampleOffset(SoundBuffer& buffer, std::uint32_t* frames) {
  auto* al = dynamic_cast<OpenAlBuffer*>(&buffer);
  if (al == nullptr || frames == nullptr) return false;
  AlContext::Use use(*al->samples()->context);
  ALint offset = 0;
  alGetSourcei(al->source(), AL_SAMPLE_OFFSET, &offset);
  *frames = static_cast<std::uint32_t>(offset);
  return true;
}

bool openAlSourceResampler(SoundBuffer& buffer, int* resampler) {
  auto* al = dynamic_cast<OpenAlBuffer*>(&buffer);
  if (al == nullptr || resampler == nullptr) return false;
  AlContext::Use use(*al->samples()->context);
  ALint value = -1;
  alGetSourcei(al->source(), AL_SOURCE_RESAMPLER_SOFT, &value);
  *resampler = value;
  // The output is written even when the query fails, so callers must go by the return value.
  return alGetError() == AL_NO_ERROR;
}

bool openAlSamplesMapped(SoundBuffer& buffer) {
  auto* al = dynamic_cast<OpenAlBuffer*>(&buffer);
  return al != nullptr && al->mapped();
}

}  // namespace kosound
