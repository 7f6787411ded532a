// The back end a loaded module uses: OpenAL Soft where it is built in (its
// loopback renderer streamed to the sound server, or its own device),
// DirectSound 8 on Windows, either one recovering from a lost output; without
// either, initialization reports that no driver is present.
#include "plugin/platform_backend.h"

#include "platform/tick_clock.h"

#if defined(KOSOUND_HAVE_DIRECTSOUND)
#include "audio/directsound/directsound_device.h"
#elif defined(KOSOUND_HAVE_OPENAL)
#include "audio/openal/openal_device.h"
#include "audio/openal/pulse_stream.h"
#endif

namespace kosound {

DeviceFactory platformDeviceFactory(DeviceEventSink events) {
#if defined(KOSOUND_HAVE_DIRECTSOUND) || defined(KOSOUND_HAVE_OPENAL)
#if defined(KOSOUND_HAVE_DIRECTSOUND)
  DeviceFactory backend = directSoundDeviceFactory();
#else
  // The plug-in's own stream where a sound server is there; OpenAL Soft's
  // own device where none is (ALSA alone, JACK) or another is asked for.
  // Chosen at each opening: a server started later is streamed to then.
  DeviceFactory backend = [stream = pulseStreamDeviceFactory(), own = openAlDeviceFactory()](DevicePtr* out) {
    return pulseStreamChosen() ? stream(out) : own(out);
  };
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
