// Plain WAV writing and reading for the tools.
#include "tools/common/wav_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/wave_data.h"

namespace kosound::tools {

namespace {

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

long writeWav(const std::string& path, const WavFormat& f, const std::vector<float>& samples) {
  const bool isFloat = f.bits == 32;
  const std::uint16_t blockAlign = static_cast<std::uint16_t>(f.channels * f.bits / 8);
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * (f.bits / 8));
  const std::uint32_t formatBytes = isFloat ? 18 : 16;
  std::vector<std::uint8_t> b;
  b.reserve(48);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(b, 4 + (8 + formatBytes) + (8 + dataBytes + (dataBytes & 1)));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, formatBytes);
  put16(b, isFloat ? 3 : 1);
  put16(b, f.channels);
  put32(b, f.rate);
  put32(b, f.rate * blockAlign);
  put16(b, blockAlign);
  put16(b, f.bits);
  if (isFloat) put16(b, 0);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, dataBytes);
  const std::size_t header = b.size();
  b.resize(header + dataBytes + (dataBytes & 1), 0);
  std::uint8_t* out = b.data() + header;
  long clipped = 0;
  for (float s : samples) {
    if (!(std::fabs(s) <= 1.0f)) ++clipped;
    const float c = s != s ? 0.0f : (s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s));
    if (f.bits == 8) {
      *out++ = static_cast<std::uint8_t>(static_cast<int>(c * 127.0f + (c >= 0 ? 0.5f : -0.5f)) + 128);
    } else if (f.bits == 16) {
      const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(c * 32767.0f + (c >= 0 ? 0.5f : -0.5f)));
      *out++ = static_cast<std::uint8_t>(v);
      *out++ = static_cast<std::uint8_t>(v >> 8);
    } else {
      std::memcpy(out, &s, 4);  // little-endian hosts only, as every target is
      out += 4;
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  const bool ok = std::fwrite(b.data(), 1, b.size(), file) == b.size();
  return std::fclose(file) == 0 && ok ? clipped : -1;
}

bool readWavFloats(const std::string& path, WavFormat& f, std::vector<float>& samples) {
  WaveData wave;
  if (!wave.readWaveFile(path.c_str())) return false;
  const std::uint8_t* fb = wave.formatBlock;
  const std::uint16_t tag = static_cast<std::uint16_t>(fb[0] | fb[1] << 8);
  f.channels = static_cast<std::uint16_t>(fb[2] | fb[3] << 8);
  f.rate = static_cast<std::uint32_t>(fb[4] | fb[5] << 8 | fb[6] << 16 | static_cast<std::uint32_t>(fb[7]) << 24);
  f.bits = static_cast<std::uint16_t>(fb[14] | fb[15] << 8);
  const std::uint8_t* p = wave.sampleBytes.get();
  const std::size_t n = static_cast<std::size_t>(wave.dataLength);
  samples.clear();
  if (tag == 1 && f.bits == 8) {
    for (std::size_t i = 0; i < n; ++i) samples.push_back((p[i] - 128) / 128.0f);
  } else if (tag == 1 && f.bits == 16) {
    for (std::size_t i = 0; i + 1 < n; i += 2)
      samples.push_back(static_cast<std::int16_t>(p[i] | p[i + 1] << 8) / 32768.0f);
  } else if (tag == 3 && f.bits == 32) {
    for (std::size_t i = 0; i + 3 < n; i += 4) {
      float v;
      std::memcpy(&v, p + i, 4);
      samples.push_back(v);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace kosound::tools
