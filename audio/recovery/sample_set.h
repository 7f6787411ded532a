// What a buffer was created with, shared by the buffer and its duplicates:
// enough to make it again on another device, and the samples' own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/device/sound_device.h"

namespace kosound::recovery {

struct SampleSet {
  std::uint8_t format[kWaveFormatBytes] = {};
  std::uint32_t flags = 0;
  std::uint32_t bytes = 0;  // rounded up to whole frames, as the back end holds them
  // The samples kept aside while the device is gone, for a back end whose old
  // device must go before a new one opens; empty otherwise.
  std::vector<std::uint8_t> parked;
  // Held by the host's lock until its unlock, and by an opening while it
  // copies these samples, on either thread: the samples are read and written
  // by one at a time. Recursive: the host may lock a duplicate while the
  // original is locked.
  std::recursive_mutex samplesInUse;
};

// Creates a buffer of the set on device and copies the samples into it, from
// the copy kept aside or else from source (a buffer of the old device);
// false when the device makes none. The caller holds samplesInUse. [any
// thread]: the owner's, or an opening's.
bool makeAgain(SoundDevice& device, SampleSet& samples, SoundBuffer* source, BufferPtr* out);

}  // namespace kosound::recovery
