// One WAV file into one new, stopped device buffer.
#pragma once

#include "audio/device/sound_device.h"
#include "audio/wave_data.h"

namespace kosound {

enum class LoadStage { Loaded, Reader, Create, Lock, Upload };

// What happened to one load, for kosound-check.
struct LoadReport {
  LoadStage failedAt = LoadStage::Loaded;
  WaveReadReport wave;
  Result deviceResult = kOk;  // of the failing create, lock or unlock
  std::int32_t dataLength = 0;
  WaveFormat format;  // as the file's format chunk gives it, once the reader accepted it
};

// Reads fileName, asks the device for a buffer of exactly the file's sample
// length in the file's format, copies the samples in and returns the buffer;
// none on any failure, with nothing left allocated. Prints the trace lines
// "Wave Loaded", "Buffer Locked" and the two locked regions on standard output.
// limit is the room the bank has left for samples (see kBankBytesMax): a
// file past it is refused by the reader, as BankFull.
BufferPtr loadSoundBuffer(SoundDevice& device, const char* fileName, LoadReport* report = nullptr,
                          std::uint32_t limit = kWaveBytesMax);

}  // namespace kosound
