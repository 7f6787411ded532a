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
#include "audio/pulse/default_sink.h"
#include "audio/pulse/pulse_stream.h"
#include "audio/recovery/bounded_opening.h"
#include "platform/background_thread.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#endif

namespace kosound {

#if defined(KOSOUND_HAVE_OPENAL) && !defined(KOSOUND_HAVE_DIRECTSOUND)
// A healthy opening takes some 100 ms (OpenAL Soft's first use, a loopback
// device, a stream's thread started); past this the sound starts when the
// server answers.
constexpr std::chrono::milliseconds kFirstOpeningPatience{750};
#endif

DeviceFactory platformDeviceFactory(DeviceEventSink events, DeviceNoteSink notes) {
#if defined(KOSOUND_HAVE_DIRECTSOUND) || defined(KOSOUND_HAVE_OPENAL)
#if defined(KOSOUND_HAVE_DIRECTSOUND)
  DeviceFactory backend = directSoundDeviceFactory();
#else
  // The plug-in's own stream where a sound server is there; OpenAL Soft's
  // own device where none is (ALSA alone, JACK) or another is asked for.
  // Chosen at each opening: a server started later is streamed to then, and
  // one that belongs in the session is awaited (server_choice.cpp).
  // OpenAL Soft's own device follows the desktop's default output as the
  // server names it (default_output.h).
  const DeviceFactory ownDevice = openAlDeviceFactory(SampleStorage::Mapped, {}, pulseDefaultSinkQuestion());
  PulseStreamOptions streamOptions;
  streamOptions.whenRefused = ownDevice;
  DeviceFactory backend = serverOrOwnDeviceFactory(pulseStreamDeviceFactory(streamOptions), ownDevice);
#endif
  RecoveryOptions options;
  options.events = std::move(events);
  options.notes = std::move(notes);
#if defined(KOSOUND_HAVE_OPENAL) && !defined(KOSOUND_HAVE_DIRECTSOUND)
  // The host waits for the first opening a moment at most: OpenAL Soft's
  // first use asks the server whether it answers (bounded_opening.h).
  options.firstOpening = boundedOpening(backend, kFirstOpeningPatience);
#if defined(__GLIBC__)
  // A lost device's mixing buffers and samples were made on the threads
  // that opened and played it, in their heaps: given back to the system once
  // released, so that a player's memory stays flat across the server's
  // restarts.
  options.released = [] { platform::startDetached([] { malloc_trim(0); }); };
#endif
#endif
  return recoveringDeviceFactory(std::move(backend), systemTickCount, std::move(options));
#else
  (void)events;
  (void)notes;
  return [](DevicePtr*) { return kErrNoDriver; };
#endif
}

}  // namespace kosound
