// The back end a loaded module uses: OpenAL Soft where it is built in,
// DirectSound 8 on Windows, either one recovering from a lost output; without
// either, initialization reports that no driver is present.
#include "plugin/platform_backend.h"

#include "platform/tick_clock.h"

#if defined(KOSOUND_HAVE_DIRECTSOUND)
#include "audio/directsound/directsound_device.h"
#elif defined(KOSOUND_HAVE_OPENAL)
#include "audio/openal/openal_device.h"
#endif

namespace kosound {

DeviceFactory platformDeviceFactory(DeviceEventSink events) {
#if defined(KOSOUND_HAVE_DIRECTSOUND) || defined(KOSOUND_HAVE_OPENAL)
#if defined(KOSOUND_HAVE_DIRECTSOUND)
  DeviceFactory backend = directSoundDeviceFactory();
#else
  DeviceFactory backend = openAlDeviceFactory();
#endif
  RecoveryOptions options;
  options.events = std::move(events);
  return recoveringDeviceFactory(std::move(backend), systemTickCount, std::move(options));
#else
  (void)events;
  return [](DevicePtr*) { return kErrNoDriver; };
#endif
}

}  // namespace kosound
