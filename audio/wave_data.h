// One WAV file in memory: the format chunk's payload and the sample bytes.
//
// The reader treats every file as hostile: each read is checked, nothing is
// allocated beyond what the file holds, and a reason is kept beside the result
// so that kosound-check can say why a file was refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/device/sound_device.h"
#include "platform/regular_file.h"

namespace kosound {

// The most sample bytes one file may hold (a sound buffer's most, as
// sound_device.h's kBufferBytesMax).
constexpr std::uint32_t kWaveBytesMax = 0x0FFFFFFF;

enum class WaveProblem {
  None,
  CannotOpen,         // missing, unreadable, or not a regular file (fileRefusal says which)
  NotWave,            // the 8 bytes at offset 8 are not "WAVEFMT " after folding
  ChunkBeforeFormat,  // "WAVE" is there, but another chunk stands before "fmt "
  HeaderTruncated,    // the file ends inside the header or the format chunk
  FormatTooShort,     // format chunk of fewer than 16 bytes
  FormatTooLong,      // format chunk of more than 20 bytes (WAVE_FORMAT_EXTENSIBLE)
  NoDataChunk,        // no "data" chunk before the end of the file
  TooLarge,           // more samples than a sound buffer takes (0x0FFFFFFF bytes)
  BankFull,           // fewer than that, but more than the room the bank has left
  OutOfMemory,        // the sample array could not be obtained
};

struct WaveReadReport {
  WaveProblem problem = WaveProblem::None;
  std::uint32_t formatLength = 0;  // as declared
  std::uint16_t formatTag = 0;     // first two bytes of the format chunk, if present
  std::uint32_t declaredDataLength = 0;
  std::uint64_t missingBytes = 0;                                   // declared sample bytes the file does not hold
  platform::FileRefusal fileRefusal = platform::FileRefusal::None;  // why it was not opened
  std::uint64_t fileSize = 0;                                       // of the file opened
};

const char* describeWaveProblem(WaveProblem problem);

struct WaveData {
  static constexpr std::uint32_t kFormatBlockBytes = 20;

  std::int32_t dataLength = 0;
  std::unique_ptr<std::uint8_t[]> sampleBytes;
  std::uint32_t formatLength = 0;
  std::uint8_t formatBlock[kFormatBlockBytes] = {};

  // Reads the file at fileName (relative to the working directory) into this
  // freshly constructed record. True when the file is a WAVE file with a format
  // chunk of 16 to 20 bytes and a data chunk; the samples the file really holds
  // are kept, rounded down to whole frames. Only a regular file is read, and
  // never more samples than a sound buffer takes: the size is checked before
  // anything is allocated. Never blocks, prints nothing.
  // A sparse file reads whole, its holes as the zeros they are.
  // limit, at most the buffer's, is the room the caller has left: a file
  // within the buffer's limit but past it is refused as BankFull.
  bool readWaveFile(const char* fileName, WaveReadReport* report = nullptr, std::uint32_t limit = kWaveBytesMax);
  // The same, the samples read straight into the place the caller gives:
  // asked once the header is read (the format and dataLength set), for
  // dataLength bytes; sampleBytes stays empty. A place of nullptr stops the
  // read, false with no problem of the file's (the caller's own failure).
  using SamplePlace = std::function<void*(const WaveData& header)>;
  bool readWaveFile(const char* fileName, WaveReadReport* report, std::uint32_t limit, const SamplePlace& place);
  // The same, from a file's bytes already in memory.
  bool readWaveBytes(const std::uint8_t* bytes, std::size_t size, WaveReadReport* report = nullptr,
                     std::uint32_t limit = kWaveBytesMax);

  // The format chunk read, typed.
  WaveFormat format() const { return readWaveFormat(formatBlock, formatLength); }

 private:
  template <typename Cursor>
  bool read(Cursor& in, WaveReadReport* report, std::uint32_t limit, const SamplePlace* place = nullptr);
};

}  // namespace kosound
