// Plain WAV writing and reading for the tools.
#include "tools/common/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/wave_data.h"
#include "platform/regular_file.h"

namespace kosound::tools {

namespace {

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The float chunk ends in a two-byte extension size, which header writes as 0; hence 18 and not
// 16.
std::uint32_t formatBytes(const WavFormat& f) { return f.bits == 32 ? 18 : 16; }

// The length depends on the format alone, 44 bytes for PCM and 46 for float, so finish can write
// the true sizes over the header open put there without touching the samples.
std::vector<std::uint8_t> header(const WavFormat& f, std::uint32_t dataBytes) {
  const bool isFloat = f.bits == 32;
  const std::uint16_t blockAlign = static_cast<std::uint16_t>(f.channels * f.bits / 8);
  std::vector<std::uint8_t> b;
  b.reserve(48);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // Counts all that follows this field, with the pad byte that odd data needs. Three bytes of
  // 8-bit mono give 4 + 24 + 12 = 40 in a file of 48 bytes, while the data chunk's own size stays
  // 3.
  put32(b, 4 + (8 + formatBytes(f)) + (8 + dataBytes + (dataBytes & 1)));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, formatBytes(f));
  put16(b, isFloat ? 3 : 1);
  put16(b, f.channels);
  put32(b, f.rate);
  put32(b, f.rate * blockAlign);
  put16(b, blockAlign);
  put16(b, f.bits);
  if (isFloat) put16(b, 0);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, dataBytes);
  return b;
}

}  // namespace

std::uint64_t mostWavSamples(const WavFormat& f) {
  // The RIFF size (4 + the format chunk + 8 + the data and its pad) is 32 bits.
  const std::uint64_t most = 0xFFFFFFFFull - 4 - (8 + formatBytes(f)) - 8 - 1;
  // Only whole frames count, and the floor of 1 avoids a division by zero. For 16-bit stereo
  // 4294967258 / 4 gives 1073741814 frames, so 2147483628 samples.
  const std::uint64_t frameBytes = std::max<std::uint64_t>(1, f.channels * f.bits / 8u);
  return most / frameBytes * f.channels;
}

WavStream::~WavStream() { discard(); }

void WavStream::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    // Null means nothing is open, so a later discard, the destructor's included, does nothing.
    file_ = nullptr;
    std::remove(partial_.c_str());
  }
}

bool WavStream::open(const std::string& path, const WavFormat& format, std::string& reason) {
  discard();
  path_ = path;
  partial_ = path + ".partial";
  format_ = format;
  samples_ = 0;
  clipped_ = 0;
  failed_ = false;
  file_ = std::fopen(partial_.c_str(), "wb");
  if (file_ == nullptr) {
    reason = partial_ + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<std::uint8_t> h = header(format_, 0);
  if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
    reason = partial_ + ": " + std::strerror(errno);
    discard();
    return false;
  }
  return true;
}

bool WavStream::append(const float* samples, std::size_t count) {
  if (file_ == nullptr || failed_) return false;
  // Checked before any conversion, so a block that would pass the limit is refused whole. failed_
  // then stays set until the next open, and finish drops the file instead of keeping a part of it.
  if (samples_ + count > mostWavSamples(format_)) {
    failed_ = true;
    return false;
  }
  const std::size_t width = format_.bits / 8u;
  block_.resize(count * width);
  std::uint8_t* out = block_.data();
  for (std::size_t i = 0; i < count; ++i) {
    const float s = samples[i];
    // Written as a negation so that NaN, which fails every such comparison, is counted too.
    if (!(std::fabs(s) <= 1.0f)) ++clipped_;
    const float c = s != s ? 0.0f : (s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s));
    // The cast cuts toward zero, so half a step away from zero is added first to round to the
    // nearest. 0.5 gives 63.5 + 0.5 = 64, stored as 192; -1 is stored as 1 and silence as 128.
    if (format_.bits == 8) {
      *out++ = static_cast<std::uint8_t>(static_cast<int>(c * 127.0f + (c >= 0 ? 0.5f : -0.5f)) + 128);
    } else if (format_.bits == 16) {
      const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(c * 32767.0f + (c >= 0 ? 0.5f : -0.5f)));
      *out++ = static_cast<std::uint8_t>(v);
      *out++ = static_cast<std::uint8_t>(v >> 8);
    } else {
      // The sample itself is stored, not the limited c, so a float file keeps peaks above 1
      // although they were counted.
      std::memcpy(out, &s, 4);  // little-endian hosts only, as every target is
      out += 4;
    }
  }
  if (std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size()) failed_ = true;
  samples_ += count;
  return !failed_;
}

bool WavStream::finish(std::string& reason) {
  if (file_ == nullptr) {
    reason = path_ + ": never opened";
    return false;
  }
  const auto dataBytes = static_cast<std::uint32_t>(samples_ * (format_.bits / 8u));
  bool ok = !failed_;
  if (ok && (dataBytes & 1)) ok = std::fputc(0, file_) != EOF;
  const std::vector<std::uint8_t> h = header(format_, dataBytes);
  ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  // Flushing brings out the failure of a buffered write while the file at the destination is still
  // untouched.
  ok = std::fflush(file_) == 0 && ok;
  if (!ok) {
    reason = samples_ >= mostWavSamples(format_) ? path_ + ": longer than a WAV file holds"
                                                 : partial_ + ": " + std::strerror(errno);
    discard();
    return false;
  }
  // Closed before the move, since Windows does not rename a file held open this way.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || !platform::replaceFile(partial_.c_str(), path_.c_str())) {
    reason = path_ + ": " + std::strerror(errno);
    std::remove(partial_.c_str());
    return false;
  }
  return true;
}

long writeWav(const std::string& path, const WavFormat& f, const std::vector<float>& samples) {
  WavStream stream;
  std::string reason;
  if (!stream.open(path, f, reason)) return -1;
  constexpr std::size_t kBlock = 65536;
  // 100000 samples go as 65536 and 34464. On an early return the stream's destructor removes the
  // partial file; an empty vector skips the loop and gives a header with no data.
  for (std::size_t at = 0; at < samples.size(); at += kBlock)
    if (!stream.append(samples.data() + at, std::min(kBlock, samples.size() - at))) return -1;
  return stream.finish(reason) ? stream.clipped() : -1;
}

bool readWavFloats(const std::string& path, WavFormat& f, std::vector<float>& samples) {
  WaveData wave;
  if (!wave.readWaveFile(path.c_str())) return false;
  const WaveFormat format = wave.format();
  const std::uint16_t tag = format.formatTag;
  f.channels = format.channels;
  f.rate = format.samplesPerSec;
  f.bits = format.bitsPerSample;
  const std::uint8_t* p = wave.sampleBytes.get();
  const std::size_t n = static_cast<std::size_t>(wave.dataLength);
  samples.clear();
  // 8-bit samples are unsigned around 128. append scales by 127 and this divides by 128, so a
  // written 1.0 comes back as 127 / 128, about 0.992.
  if (tag == 1 && f.bits == 8) {
    for (std::size_t i = 0; i < n; ++i) samples.push_back((p[i] - 128) / 128.0f);
  } else if (tag == 1 && f.bits == 16) {
    // A trailing odd byte is dropped, not read as half a sample.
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
