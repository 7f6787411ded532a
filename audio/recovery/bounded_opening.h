// The first opening of a device, bounded in time on the host's thread: a
// back end whose opening waits on a sound server (OpenAL Soft 1.19 asks
// its PulseAudio driver whether a server answers the first time the library
// is used, for half a minute when one takes the connection and never
// answers, and for as long as one is frozen) is opened on a thread of its
// own, and the host waits for it at most the patience. Past it the host
// gets a device that keeps every buffer and plays nothing, and says it is
// not connected: the recovering device then opens the back end again off
// the host's thread (recovering_device.h), with every sound as it was, once
// the server answers. The opening left running releases what it makes.
#pragma once

#include <chrono>

#include "audio/device/sound_device.h"

namespace kosound {

// The factory is called on the [owner thread], which waits at most the
// patience; open runs on an [opening thread] of its own.
DeviceFactory boundedOpening(DeviceFactory open, std::chrono::milliseconds patience);

}  // namespace kosound
