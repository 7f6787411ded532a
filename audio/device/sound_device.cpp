// Format helpers shared by every back end, and the system tick counter.
#include "audio/device/sound_device.h"

#include <cmath>
#include <cstring>

namespace kosound {

namespace {

// Turns raw format bytes into a WaveFormat and back, and holds the checks that keep back ends
// agreeing on what they accept. A buffer description goes through readWaveFormat, then
// checkFormat, then the rate and size limits, and comes out as a format and a whole number of
// frames. Later, lockSamples splits a request into at most two regions of the sample memory, and
// refuseUnplayable inspects those regions once they are written. Nothing here keeps state between
// calls.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift, so a top byte of 0x80 or more never lands in the sign bit
// of an int. Bytes 44 AC 00 00 give 0xAC44, which is 44100.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

WaveFormat readWaveFormat(const std::uint8_t* bytes, std::uint32_t length) {
  // Zeroed first, so a 16-byte format reads as one with cbSize 0, and null bytes give an all-zero
  // format that checkFormat refuses by its tag.
  std::uint8_t raw[kWaveFormatBytes] = {};
  if (bytes != nullptr) std::memcpy(raw, bytes, length < kWaveFormatBytes ? length : kWaveFormatBytes);
  WaveFormat f;
  f.formatTag = get16(raw);
  f.channels = get16(raw + 2);
  f.samplesPerSec = get32(raw + 4);
  f.avgBytesPerSec = get32(raw + 8);
  f.blockAlign = get16(raw + 12);
  f.bitsPerSample = get16(raw + 14);
  f.cbSize = get16(raw + 16);
  return f;
}

void writeWaveFormat(const WaveFormat& f, std::uint8_t out[kWaveFormatBytes]) {
  put16(out, f.formatTag);
  put16(out + 2, f.channels);
  put32(out + 4, f.samplesPerSec);
  put32(out + 8, f.avgBytesPerSec);
  put16(out + 12, f.blockAlign);
  put16(out + 14, f.bitsPerSample);
  put16(out + 16, f.cbSize);
}

// Reports the first problem found, so a format with several faults names just one. The tag comes
// first because it decides which bit depths are allowed. avgBytesPerSec and cbSize are not
// examined.
FormatProblem checkFormat(const WaveFormat& f) {
  if (f.formatTag == kFormatPcm) {
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return FormatProblem::Bits;
  } else if (f.formatTag == kFormatIeeeFloat) {
    if (f.bitsPerSample != 32) return FormatProblem::Bits;
  } else {
    return FormatProblem::Tag;
  }
  if (f.channels != 1 && f.channels != 2) return FormatProblem::Channels;
  if (f.samplesPerSec == 0) return FormatProblem::Rate;
  // Stereo 16-bit needs 2 * 16 / 8 = 4. Passing this also means blockAlign is not zero, which the
  // rounding in validateDescription divides by.
  if (f.blockAlign != f.channels * f.bitsPerSample / 8) return FormatProblem::BlockAlign;
  return FormatProblem::None;
}

const char* describeFormatProblem(FormatProblem problem) {
  switch (problem) {
    case FormatProblem::None: return "format accepted";
    case FormatProblem::Tag: return "format tag is neither PCM (1) nor IEEE float (3)";
    case FormatProblem::Channels: return "channels other than 1 or 2";
    case FormatProblem::Rate: return "sample rate of 0";
    case FormatProblem::Bits: return "bits per sample other than 8 or 16 (PCM) or 32 (float)";
    case FormatProblem::BlockAlign: return "block align is not channels x bits / 8";
  }
  return "unknown format problem";
}

Result validateDescription(const BufferDescription& d, WaveFormat* format, std::uint32_t* roundedBytes) {
  // The shortest format accepted is 16 bytes, the record without its cbSize.
  if (d.size != 36 || d.format == nullptr || d.formatBytes < kWaveFormatBytes - 2) return kErrInvalidParam;
  const WaveFormat f = readWaveFormat(d.format, d.formatBytes);
  if (checkFormat(f) != FormatProblem::None) return kErrBadFormat;
  // Only rates DirectSound can play (DSBFREQUENCY_MIN..MAX): a buffer made at
  // another would sound at a rate no set-frequency call can give it.
  if (!rateInRange(f.samplesPerSec)) return kErrInvalidParam;
  if (d.bufferBytes < kBufferBytesMin || d.bufferBytes > kBufferBytesMax) return kErrInvalidParam;
  std::uint32_t bytes = d.bufferBytes;
  // With 4-byte frames, 10 bytes leave a remainder of 2 and become 12. The largest size with
  // 8-byte frames becomes 0x10000000, so the sum cannot overflow.
  if (bytes % f.blockAlign) bytes += f.blockAlign - bytes % f.blockAlign;
  // Both outputs are optional, and are written only once every check has passed.
  if (format) *format = f;
  if (roundedBytes) *roundedBytes = bytes;
  return kOk;
}

bool playableFloat(float sample) { return std::fabs(sample) <= kFloatSampleMost; }

Result refuseUnplayable(const WaveFormat& format, void* region1, std::uint32_t length1, void* region2,
                        std::uint32_t length2) {
  // Every bit pattern of an integer sample is a playable value, so only floats need scanning.
  if (format.formatTag != kFormatIeeeFloat || format.bitsPerSample != 32) return kOk;
  auto playable = [](const void* region, std::uint32_t length) {
    if (region == nullptr) return true;
    const auto* bytes = static_cast<const std::uint8_t*>(region);
    for (std::uint32_t i = 0; i + 4 <= length; i += 4) {
      float v;
      // Copied rather than cast, as a lock may start at any byte offset and leave the region
      // unaligned for float.
      std::memcpy(&v, bytes + i, 4);
      if (!playableFloat(v)) return false;  // NaN compares false, and so fails too
    }
    return true;
  };
  if (playable(region1, length1) && playable(region2, length2)) return kOk;
  if (region1 != nullptr) std::memset(region1, 0, length1);
  if (region2 != nullptr) std::memset(region2, 0, length2);
  return kErrBadFormat;
}

Result lockSamples(std::uint8_t* data, std::uint32_t size, std::uint32_t offset, std::uint32_t bytes, void** region1,
                   std::uint32_t* length1, void** region2, std::uint32_t* length2, std::uint32_t flags) {
  if (region1 == nullptr || length1 == nullptr) return kErrInvalidParam;
  if (flags & kLockEntireBuffer) {
    offset = 0;
    bytes = size;
  }
  // Refusing offset >= size first keeps size - offset from wrapping below zero, and also turns
  // away an empty buffer, even with kLockEntireBuffer.
  if (offset >= size || bytes == 0 || bytes > size) return kErrInvalidParam;
  // For size 100, offset 80 and bytes 50, the first region has 20 bytes and the second has 30 from
  // the start. As bytes never exceeds size, the second region ends at or before offset and the two
  // never overlap.
  const std::uint32_t first = bytes < size - offset ? bytes : size - offset;
  *region1 = data + offset;
  *length1 = first;
  if (region2 != nullptr) *region2 = bytes > first ? data : nullptr;
  if (length2 != nullptr) *length2 = bytes - first;
  return kOk;
}

}  // namespace kosound
