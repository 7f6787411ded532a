// The DirectSound 8 back end (Windows builds only): the device interface on
// the platform's own DirectSound, the default playback device.
#pragma once

#include "audio/device/sound_device.h"

namespace kosound {

// DirectSoundCreate8 on the default device: 0 and a device, or its failure
// code. [any thread], as every factory; the device is its [owner thread]'s,
// which must be in COM's apartment (platform/background_thread.h).
DeviceFactory directSoundDeviceFactory();

}  // namespace kosound

namespace kosound {

// The play cursor of a buffer of this back end, in bytes; for tests that
// measure the mixer's own time (Wine's mixer need not keep wall-clock time).
// [owner thread]
bool directSoundPlayCursor(SoundBuffer& buffer, std::uint32_t* bytes);

}  // namespace kosound
