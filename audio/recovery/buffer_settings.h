// What the playback code last set on a buffer, kept by the recovering device
// so that a buffer answers while the device is gone and is set again on the
// new one.
#pragma once

#include <cstdint>

#include "audio/device/sound_device.h"

namespace kosound::recovery {

struct BufferSettings {
  std::int32_t volume = 0;
  std::uint32_t frequency = kFrequencyOriginal;
  bool looping = false;  // played looping, not stopped since

  // Set again on a buffer of the new device.
  void applyTo(SoundBuffer& buffer) const {
    buffer.setVolume(volume);
    buffer.setFrequency(frequency);
    if (looping) buffer.play(kPlayLooping);
  }
};

}  // namespace kosound::recovery
