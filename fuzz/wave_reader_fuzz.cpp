// libFuzzer target: any bytes as a WAV file, through the reader and the
// loader onto the recording device.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "audio/sound_buffer_loader.h"
#include "tests/support/recording_device.h"

namespace {

const std::string& scratchPath() {
  static const std::string path = "/tmp/kosound-fuzz-wave-" + std::to_string(getpid()) + ".wav";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::freopen("/dev/null", "w", stdout);  // the loader's trace lines
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  kosound::WaveData wave;
  kosound::WaveReadReport report;
  const bool read = wave.readWaveFile(scratchPath().c_str(), &report);
  if (read) {
    // What was kept is never more than the file holds.
    if (wave.dataLength < 0 || static_cast<std::size_t>(wave.dataLength) > size) __builtin_trap();
    if (wave.formatLength < 16 || wave.formatLength > 20) __builtin_trap();
  }
  // The same bytes read from memory (as the tools read a file they mend)
  // come out the same.
  kosound::WaveData fromMemory;
  kosound::WaveReadReport memoryReport;
  if (fromMemory.readWaveBytes(data, size, &memoryReport) != read || memoryReport.problem != report.problem)
    __builtin_trap();
  if (read && (fromMemory.dataLength != wave.dataLength ||
               (wave.dataLength > 0 && std::memcmp(fromMemory.sampleBytes.get(), wave.sampleBytes.get(),
                                                   static_cast<std::size_t>(wave.dataLength)) != 0)))
    __builtin_trap();

  kosound::testing::Recorder recorder;
  recorder.logging = false;
  kosound::testing::RecordingDevice device(recorder);
  kosound::BufferPtr buffer = kosound::loadSoundBuffer(device, scratchPath().c_str());
  if (buffer) {
    std::uint32_t status = 0;
    buffer->getStatus(&status);
    buffer->play(kosound::kPlayOnce);
    recorder.advance(1000);
  }
  return 0;
}
