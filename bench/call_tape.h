// A device wrapper that can write down the buffer calls the plug-in makes, so
// that a baseline can make exactly the same calls directly on the same
// buffers, without the plug-in's logic around them.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/device/sound_device.h"

namespace kosound::bench {

enum class Op : std::uint8_t { Status, Play, Position, Stop, SetVolume, GetVolume, SetFrequency };

struct TapedCall {
  SoundBuffer* buffer;  // the wrapper the plug-in called, which forwards
  Op op;
  std::int64_t argument;
};

class CallTape {
 public:
  bool recording = false;
  std::vector<TapedCall> calls;

  // Makes every taped call again on the same buffers (recording must be off).
  void replay() const;
};

// Wraps a device: its buffers forward every call to the inner device's
// buffers and, while the tape records, write the call down.
DeviceFactory tapedFactory(DeviceFactory inner, CallTape& tape);

}  // namespace kosound::bench
