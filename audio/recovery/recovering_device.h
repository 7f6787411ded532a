// A device that survives its output going away: a headset unplugged, a
// Bluetooth speaker dropping out, the audio server restarted.
//
// It wraps a back end's factory. Every buffer the playback code holds is a
// buffer of this device, which remembers what the playback code last set
// (volume, frequency, whether it loops) and forwards each call to the back
// end's buffer while the device is there. A few times a second, read by the
// tick counter, it asks the back end whether it still plays
// (SoundDevice::connected). Once it does not:
//  - every buffer answers as on a device that plays nothing: a loop goes on
//    "playing", a sound played once ends at once, volume and frequency are
//    kept with their ranges checked; locks reach the samples, on the back
//    end's old buffer or in a copy kept aside (a lock waits while an opening
//    copies the same samples); new buffers are made on the old device, or
//    kept aside where it is released;
//  - the back end's factory is tried again on a thread of its own
//    (platform/background_thread.h), at once and then after 0.1, 0.2, 0.4,
//    0.8 and every 1 s (backoff.h);
//  - an opening that hangs in the back end (openingPatienceMs) is left to
//    end on its own, and the next one tried beside it;
//  - when it opens, the same thread makes each sound again on the new device
//    with its samples copied from the old buffer (or, for a back end that
//    must release its old device first, from a copy kept aside); the next
//    status or play call makes the duplicates, swaps the buffers, releases
//    the old ones, sets each volume and frequency again and plays every loop
//    again. Sounds played once are not resumed.
// Nothing waits for an opening: the opening owns what it reads and makes
// (opening.h), so releasing a buffer or the device, Terminate and a new
// Initialize return at once even while an opening hangs in the back end;
// what it made is released on its own thread when it ends.
// The playback code never learns of it; while the device is there, every
// call reaches the back end unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/device/sound_device.h"

namespace kosound {

enum class DeviceEvent { Lost, Back };
using DeviceEventSink = std::function<void(DeviceEvent)>;
// Told what the device has to say (SoundDevice::news), a line at a time.
using DeviceNoteSink = std::function<void(const std::string&)>;

struct RecoveryOptions {
  // How often the back end is asked whether it still plays, and how often an
  // opening is looked at while it is gone, in ticks (milliseconds).
  std::uint32_t checkIntervalMs = 250;
  // Status and play calls between two reads of the tick counter: the update
  // makes a dozen a frame, so the clock is read about once a frame.
  std::uint32_t callsPerClockRead = 16;
  // An opening still inside the back end after this long is left to end on
  // its own thread, and the next one is tried beside it: a server whose
  // session hangs a client that came too early (PipeWire) serves a later one.
  // At most kMostLeftOpenings are left running at once.
  // (A healthy opening takes well under a second: DirectSoundCreate8 8 to
  // 140 ms, OpenAL Soft on a sound server some 100 ms. An opening given up
  // on holds no copy of the samples while it hangs in the back end's open.)
  std::uint32_t openingPatienceMs = 3000;
  static constexpr std::size_t kMostLeftOpenings = 4;
  // Told, on the caller's thread, when the device goes and when it is back.
  DeviceEventSink events;
  // Told, on the caller's thread, what the device says of itself.
  DeviceNoteSink notes;
  // Called on the caller's thread once a lost device and its buffers, or
  // what a failed opening made, are released, for a back end to give their
  // memory back (off that thread).
  std::function<void()> released;
  // How the first device opens, on the caller's thread (none: as the
  // others), for a back end whose first opening is bounded in time there
  // (bounded_opening.h); every later one opens through the factory itself.
  DeviceFactory firstOpening;
};

// Opens the first device with open, on the caller's thread: a failure is
// returned as it is, with no device. The device it gives recovers as above.
// The device and its buffers are the [owner thread]'s; each opening again
// runs on an [opening thread] of its own (opening.h), which touches only
// what the opening owns.
DeviceFactory recoveringDeviceFactory(DeviceFactory open, TickClock clock, RecoveryOptions options = {});

struct RecoveryStatus {
  bool lost = false;
  std::uint32_t losses = 0;       // times the device went away
  std::uint32_t recoveries = 0;   // times a new one took its place
  std::uint32_t attempts = 0;     // openings tried while it was gone
  bool opening = false;           // an opening runs now
  std::uint32_t leftRunning = 0;  // openings given up on that have not ended yet
};

// The status of a device of recoveringDeviceFactory; false for any other.
// [owner thread]
bool recoveryStatus(SoundDevice& device, RecoveryStatus* out);

}  // namespace kosound
