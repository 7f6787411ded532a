// A device between the plug-in and its back end that remembers, for each
// buffer, the frequency the plug-in set last and the buffer's own rate, so
// that kosound-studio can show every voice's pitch; every call is passed on
// unchanged.
#pragma once

#include "audio/device/sound_device.h"

namespace kosound::studio {

DeviceFactory watchedFactory(DeviceFactory inner);

// The frequency a buffer of watchedFactory plays at, in Hz (its own rate
// until set); 0 for any other buffer.
std::uint32_t watchedFrequency(SoundBuffer& buffer);

}  // namespace kosound::studio
