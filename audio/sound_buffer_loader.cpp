// Turns a WAV file into a device buffer, with the plug-in's trace lines.
#include "audio/sound_buffer_loader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kosound {

namespace {

void traceRegions(const void* region1, std::uint32_t length1, const void* region2, std::uint32_t length2) {
  std::printf("%08" PRIXPTR " %d %08" PRIXPTR " %d\n", reinterpret_cast<std::uintptr_t>(region1),
              static_cast<std::int32_t>(length1), reinterpret_cast<std::uintptr_t>(region2),
              static_cast<std::int32_t>(length2));
}

}  // namespace

BufferPtr loadSoundBuffer(SoundDevice& device, const char* fileName, LoadReport* report, std::uint32_t limit) {
  LoadReport local;
  LoadReport& r = report ? *report : local;
  r = LoadReport{};

  // The samples are read from the file straight into the locked buffer: no
  // copy of a file's samples is made on the way.
  BufferPtr buffer;
  void* region1 = nullptr;
  void* region2 = nullptr;
  std::uint32_t length1 = 0;
  std::uint32_t length2 = 0;
  auto intoBuffer = [&](const WaveData& wave) -> void* {
    r.dataLength = wave.dataLength;
    r.format = readWaveFormat(wave.formatBlock, wave.formatLength);
    std::fputs("Wave Loaded\n", stdout);

    // The device never reads more of the format than the chunk supplied:
    // cbSize is clamped to the bytes that follow the 18-byte record.
    std::uint8_t format[WaveData::kFormatBlockBytes];
    std::memcpy(format, wave.formatBlock, sizeof format);
    const std::uint16_t extra =
        wave.formatLength > kWaveFormatBytes ? static_cast<std::uint16_t>(wave.formatLength - kWaveFormatBytes) : 0;
    const std::uint16_t cbSize = static_cast<std::uint16_t>(format[16] | format[17] << 8);
    const std::uint16_t clamped = std::min(cbSize, extra);
    format[16] = static_cast<std::uint8_t>(clamped);
    format[17] = static_cast<std::uint8_t>(clamped >> 8);

    BufferDescription description;
    description.size = 36;
    description.flags = kBufferLocDefer | kBufferCtrlVolume | kBufferCtrlFrequency;
    description.bufferBytes = static_cast<std::uint32_t>(wave.dataLength);
    description.reserved = 0;
    description.format = format;
    description.formatBytes = sizeof format;

    r.deviceResult = device.createSoundBuffer(description, &buffer);
    if (r.deviceResult != kOk || !buffer) {
      r.failedAt = LoadStage::Create;
      if (r.deviceResult == kOk) r.deviceResult = kErrGeneric;
      return nullptr;
    }
    r.deviceResult = buffer->lock(0, 0, &region1, &length1, &region2, &length2, kLockEntireBuffer);
    if (r.deviceResult != kOk || region1 == nullptr ||
        length1 < static_cast<std::uint32_t>(std::max(wave.dataLength, 0))) {
      r.failedAt = LoadStage::Lock;
      if (r.deviceResult == kOk) r.deviceResult = kErrGeneric;
      buffer.reset();  // releases the new buffer
      return nullptr;
    }
    std::fputs("Buffer Locked\n", stdout);
    traceRegions(region1, length1, region2, length2);
    return region1;
  };
  WaveData wave;
  if (!wave.readWaveFile(fileName, &r.wave, limit, intoBuffer)) {
    if (r.failedAt == LoadStage::Loaded) r.failedAt = LoadStage::Reader;
    buffer.reset();
    return nullptr;
  }
  // On OpenAL the samples reach the device here; a buffer that was refused
  // them would play silence, so the load fails and the buffer goes.
  r.deviceResult = buffer->unlock(region1, length1, region2, length2);
  if (r.deviceResult != kOk) {
    r.failedAt = LoadStage::Upload;
    return nullptr;
  }
  return buffer;
}

}  // namespace kosound
