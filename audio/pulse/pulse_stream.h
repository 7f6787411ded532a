// The plug-in's own stream on the desktop's sound server, on Linux.
//
// OpenAL Soft mixes, the plug-in streams: the voices play on a loopback
// device of OpenAL Soft's (the renders' own: the same resampler, levels and
// output stage with its limiter), which a thread of the plug-in's renders into
// one PulseAudio stream of its own (PipeWire through pipewire-pulse). The
// stream names no sink, so the server moves it with the default output and a
// mixer can move it by hand; it is named as a game's ("KoSound", media.role
// "game" where the server keys no memory on the role alone), and the player's
// per-stream volume, mute and sink are the server's to keep under a key of
// the host program's own. It plays at its default sink's rate, is corked
// through a long silence, and its target latency is small, grows when it
// runs dry and comes back down once it has played steadily
// (target_latency.h).
//
// The thread connects and says the default sink's rate; the factory then
// makes the mixer at that rate (or takes the spare one) and gives it to the
// thread, which opens the stream; the factory gives a device once the
// stream plays, or fails when
// the server refuses or does not answer in time. It waits on the thread that
// opens, which is never the host's (the first opening is bounded there:
// bounded_opening.h). A stream that fails later (the server restarted, the
// sink gone with nowhere to move) makes the device say it is not connected,
// and the recovering device opens another (recovering_device.h), with every
// sound as it was. Releasing the device tells the thread to end and waits
// for it to let go of OpenAL Soft, 250 ms at most (a bound never reached:
// the thread turns its loop in steps of a few milliseconds and never waits
// on the server); its mixer is kept for the next device. [owner thread]
// for the factory and the device; the stream's own thread is the [render
// thread] (docs/threads.md).
#pragma once

#include <chrono>

#include "audio/device/sound_device.h"

namespace kosound {

struct PulseStreamOptions {
  // The stream's target latency, and the most it grows to when it runs dry.
  std::chrono::milliseconds target{10};
  std::chrono::milliseconds most{64};
  // How long the server may take to take the stream before the opening
  // fails (and another is tried).
  std::chrono::milliseconds patience{2000};
  // Where a server refuses the stream before any stream of ours has played
  // in this process (a socket left behind by a server that is gone), the
  // device this gives, if any: OpenAL Soft's own.
  DeviceFactory whenRefused;
};

// The way to the sound on Linux, looking at files only (never connecting):
// the stream where the library loads, OpenAL Soft is not told
// (ALSOFT_DRIVERS) to play on another driver, and a server's socket stands
// where libpulse looks for it (or PULSE_SERVER names one); where a server
// belongs in the session but is not there yet (serverExpected), its socket
// awaited a moment, then OpenAL Soft's own device until the server stands
// (where none opens, the null back end, saying why nothing sounds; OpenAL
// Soft's own is not tried again before the server has stood);
// OpenAL Soft's own device otherwise. Once a stream of ours has played in
// this process, a server restarting is waited for, not replaced: its socket
// awaited a moment before the stream is tried, with no connection made
// meanwhile. [opening thread]
DeviceFactory serverOrOwnDeviceFactory(DeviceFactory stream, DeviceFactory own);

// The device as above; kErrNoDriver where the library or a loopback device
// is missing.
DeviceFactory pulseStreamDeviceFactory(PulseStreamOptions options = {});

// What a device of pulseStreamDeviceFactory does now; false for any other.
struct PulseStreamStatus {
  bool playing = false;      // the stream plays
  bool failed = false;       // the connection or the stream failed
  unsigned underruns = 0;    // times it ran dry
  int targetMs = 0;          // its target latency now
  unsigned long frames = 0;  // frames written to it
};
bool pulseStreamStatus(SoundDevice& device, PulseStreamStatus* out);

}  // namespace kosound
