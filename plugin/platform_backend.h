// The back end a loaded module creates its device with.
#pragma once

#include "audio/sound_device.h"

namespace kosound {

DeviceFactory platformDeviceFactory();

}  // namespace kosound
