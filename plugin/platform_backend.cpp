// The back end a loaded module uses: OpenAL Soft where it is built in,
// DirectSound 8 on Windows; without either, initialization reports that no
// driver is present.
#include "plugin/platform_backend.h"

#if defined(KOSOUND_HAVE_DIRECTSOUND)
#include "audio/directsound/directsound_device.h"
#elif defined(KOSOUND_HAVE_OPENAL)
#include "audio/openal/openal_device.h"
#endif

namespace kosound {

DeviceFactory platformDeviceFactory() {
#if defined(KOSOUND_HAVE_DIRECTSOUND)
  return directSoundDeviceFactory();
#elif defined(KOSOUND_HAVE_OPENAL)
  return openAlDeviceFactory();
#else
  return [](DevicePtr*) { return kErrNoDriver; };
#endif
}

}  // namespace kosound
