// The mono gain probe: how loud OpenAL Soft plays a mono voice here.
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "audio/openal/al_context.h"

namespace kosound {

namespace {

// How loud OpenAL Soft plays a mono source at the listener's position on
// each channel of a stereo output, measured on a loopback device of its own
// with the same attributes as ours (1.19's stereo panning gives 0.596 there,
// -4.5 dB; other versions and configurations differ): a mono sound of
// constant level, rendered, read back. The gain that brings it to the file's
// own level, or 1 where it cannot be measured. The probe plays one voice, so
// it has room for one: a device with room for a mixer's every voice holds
// some 8 MB while it is open, and its heap stays with the process.
float probeMonoGain() {
  const std::shared_ptr<AlContext> made = openAlLoopbackContext(OpenAlLoopback::kDefaultRate, false, 1);
  if (!made) return 1.0f;
  AlContext& probe = *made;
  constexpr int kFrames = 256;
  constexpr float kLevel = 0.5f;
  std::vector<float> out(2 * kFrames);
  {
    AlContext::Use use(probe);
    alGetError();
    const std::vector<float> constant(kFrames, kLevel);
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, constant.data(), kFrames * sizeof(float),
                 OpenAlLoopback::kDefaultRate);
    alGenSources(1, &source);
    placeAlVoice(source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    const bool played = alGetError() == AL_NO_ERROR;
    probe.renderSamples(probe.device, out.data(), kFrames);
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    if (!played) return 1.0f;
  }
  // Past any ramp at its start, each channel; a centred source has both alike.
  const float centre = 0.5f * (out[kFrames] + out[kFrames + 1]) / kLevel;
  if (!(centre > 0.05f && centre <= 1.0f)) return 1.0f;
  return 1.0f / centre;
}

}  // namespace

// The library and its configuration are the process's, so is the gain: once.
// The probe's device is gone by then; what its heap held is given back to
// the system (4 MiB that stayed resident beside the bank).
float measureAlMonoGain() {
  static const float gain = [] {
    const float measured = probeMonoGain();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return measured;
  }();
  return gain;
}

}  // namespace kosound
