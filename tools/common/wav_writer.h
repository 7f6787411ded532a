// Writes plain WAV files (a 16-byte PCM or 18-byte float format chunk and the
// data chunk) from float samples, for the demo bank and offline renders: as
// they are made, in blocks, so that a render of any length takes the same
// memory, into a file beside the destination that is renamed into place
// once it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kosound::tools {

struct WavFormat {
  std::uint16_t channels = 1;
  std::uint32_t rate = 22050;
  std::uint16_t bits = 16;  // 8 and 16: PCM; 32: IEEE float
};

// The most samples (of all channels) a WAV file of the format holds: its
// sizes are 32-bit, about 6 h 45 min of 44100 Hz stereo 16-bit.
std::uint64_t mostWavSamples(const WavFormat& format);

class WavStream {
 public:
  WavStream() = default;
  ~WavStream();  // a stream never finished leaves nothing behind
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  // Starts the file that will stand at path; false with the reason.
  bool open(const std::string& path, const WavFormat& format, std::string& reason);
  // Samples interleaved, nominally -1..1; PCM clips at full scale, a sample
  // that is no number (NaN) is written as silence. False when the file cannot
  // take them (a write failed, or the format's most samples are reached).
  bool append(const float* samples, std::size_t count);
  // Completes the header and moves the file into place; false with the reason.
  bool finish(std::string& reason);

  long clipped() const { return clipped_; }
  std::uint64_t samples() const { return samples_; }

 private:
  void discard();

  std::FILE* file_ = nullptr;
  std::string path_, partial_;
  WavFormat format_;
  std::uint64_t samples_ = 0;
  long clipped_ = 0;
  bool failed_ = false;
  std::vector<std::uint8_t> block_;
};

// The whole file at once. Returns the number of samples that clipped, or -1
// when the file could not be written.
long writeWav(const std::string& path, const WavFormat& format, const std::vector<float>& samples);

// Reads a WAV file written by writeWav (or any plain PCM/float file with the
// canonical layout) as floats; false when it is not such a file.
bool readWavFloats(const std::string& path, WavFormat& format, std::vector<float>& samples);

}  // namespace kosound::tools
