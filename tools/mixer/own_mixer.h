// The tools' own mixer: a device with DirectSound 8's semantics whose voices
// are mixed as OpenAL Soft 1.19 mixes them on a stereo float loopback device
// (the Linux tools' renderer), so that a render made where there is no
// OpenAL Soft (the Windows tools) is the Linux render, sample for sample.
//
// What it reproduces of the library, and only that (the renderer's own use
// of it: sources at the listener, no HRTF, no effects, no limiter):
//  - time advances only when it renders, in updates of at most 2048 frames;
//    what a voice is told between two renders takes effect at the start of
//    the next update, as a context's property updates do;
//  - a voice's step through its samples is fixed point, 12 bits of fraction,
//    at most 255 samples a frame; the resamplers are the library's (nearest,
//    linear, cubic and the band-limited sincs of 12 and 24 points, whose
//    tables it computes as the library's generator does);
//  - a mono voice is panned to the front as the library's stereo panning
//    does (0.596 on each channel), a stereo one channel to a side; a gain
//    that changes fades over one update, a voice's first update plays at
//    its gain at once;
//  - a voice played to its end is stopped and plays again from its start;
//    stop is a pause; a position set while it plays jumps there.
// Its buffers hold their samples in one place that lock hands out, as a
// mapped AL buffer does. Every call is safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "audio/sound_device.h"

namespace kosound::mixer {

struct MixerCore;

class OwnMixer {
 public:
  static constexpr int kDefaultRate = 44100;

  // A mixer at rate frames a second. resampler: the name of one of the
  // library's ("Nearest", "Linear", "Cubic", "11th order Sinc", "23rd order
  // Sinc") to play every voice through (empty: the best, the last). Fails
  // (kErrInvalidParam) on a rate outside 8000 to 192000 or a name it does
  // not know.
  static std::unique_ptr<OwnMixer> open(int rate = kDefaultRate, Result* error = nullptr,
                                        const std::string& resampler = {});
  ~OwnMixer();

  // Devices on this mixer; the mixer must outlive them.
  DeviceFactory factory();

  // Mixes the next frames into out, stereo interleaved, float.
  void render(float* out, std::size_t frames);

  int rate() const;
  // The resampler every voice plays through, by the library's name.
  const std::string& resampler() const;
  // The gain a mono voice takes so that it sounds at its file's level on
  // each channel (1 / the panning's 0.596).
  float monoGain() const;

 private:
  explicit OwnMixer(std::shared_ptr<MixerCore> core);
  std::shared_ptr<MixerCore> core_;
};

}  // namespace kosound::mixer
