// The back end a loaded module creates its device with.
#pragma once

#include "audio/recovery/recovering_device.h"
#include "audio/device/sound_device.h"

namespace kosound {

// The platform's back end on the default output, recovering when the output
// goes away; events are told when it goes and when it is back, notes what
// the device says of itself (where it plays, a buffer grown).
DeviceFactory platformDeviceFactory(DeviceEventSink events = {}, DeviceNoteSink notes = {});

}  // namespace kosound
