// Writes plain WAV files (a 16-byte PCM or 18-byte float format chunk and the
// data chunk) from float samples, for the demo bank and offline renders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kosound::tools {

struct WavFormat {
  std::uint16_t channels = 1;
  std::uint32_t rate = 22050;
  std::uint16_t bits = 16;  // 8 and 16: PCM; 32: IEEE float
};

// Samples interleaved, nominally -1..1; PCM clips at full scale. Returns the
// number of samples that clipped, or -1 when the file could not be written.
long writeWav(const std::string& path, const WavFormat& format, const std::vector<float>& samples);

// Reads a WAV file written by writeWav (or any plain PCM/float file with the
// canonical layout) as floats; false when it is not such a file.
bool readWavFloats(const std::string& path, WavFormat& format, std::vector<float>& samples);

}  // namespace kosound::tools
