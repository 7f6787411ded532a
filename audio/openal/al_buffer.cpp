// A loaded sound's format in AL's words, and what a voice of ours tells
// of itself: where it plays in its samples, its resampler, its storage.
#include "audio/openal/al_buffer.h"

namespace kosound {

ALenum alFormatOf(const WaveFormat& f) {
  if (f.formatTag == kFormatIeeeFloat) return f.channels == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
  if (f.bitsPerSample == 8) return f.channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
  return f.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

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
  return alGetError() == AL_NO_ERROR;
}

bool openAlSamplesMapped(SoundBuffer& buffer) {
  auto* al = dynamic_cast<OpenAlBuffer*>(&buffer);
  return al != nullptr && al->mapped();
}

}  // namespace kosound
